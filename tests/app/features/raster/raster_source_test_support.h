#pragma once
// The raster sources' tests run their workers over the built engine through a recorder: every
// engine call is logged (so a test can see which windows were read, or that nothing was), and
// single calls can be held at a gate, scripted or made to fail. Fixtures are written with GDAL.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/mivo/mivo_native.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/raster/raster_engine.h"
#include "features/raster/raster_worker.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit::test {

// Holds the engine calls that reach it while armed, until released.
class Gate {
public:
  void arm() {
    std::lock_guard lock(_m);
    _armed = true;
  }
  void release() {
    {
      std::lock_guard lock(_m);
      _armed = false;
    }
    _cv.notify_all();
  }
  // Called by the engine's thread.
  void pass() {
    std::unique_lock lock(_m);
    if (!_armed) return;
    ++_waiting;
    _cv.wait(lock, [&] { return !_armed; });
    --_waiting;
  }
  int waiting() const {
    std::lock_guard lock(_m);
    return _waiting;
  }

private:
  mutable std::mutex _m;
  std::condition_variable _cv;
  bool _armed = false;
  int _waiting = 0;
};

// What the engines of one test did and are told to do; shared by every thread.
struct EngineScript {
  Gate windowGate;               // RGBA window reads
  Gate buildGate;                // overview builds, before they start
  Gate reopenGate;               // the second raster open (the reopen after a build)
  std::atomic<int> percent{-1};  // >= 0: the job percent the engine reports
  std::atomic<bool> failBandReads{false};
  std::atomic<int> buildStatus{0};  // non-zero: the build answers it without running
  std::atomic<bool> buildThrows{false};

  void record(const QString& call) {
    std::lock_guard lock(_m);
    _calls << call;
  }
  QStringList calls() const {
    std::lock_guard lock(_m);
    return _calls;
  }
  // The calls whose text starts with `name`.
  QStringList callsOf(const QString& name) const {
    std::lock_guard lock(_m);
    QStringList out;
    for (const QString& c : _calls)
      if (c.startsWith(name)) out << c;
    return out;
  }
  void releaseAll() {
    windowGate.release();
    buildGate.release();
    reopenGate.release();
  }

private:
  mutable std::mutex _m;
  QStringList _calls;
};

// This thread's binding of the engine built beside the test program (the program's other tests
// point the default search at a stand-in).
inline MivoNative& builtEngine() {
  thread_local std::unique_ptr<MivoNative> binding;
  if (!binding) {
    const QString dir = QCoreApplication::applicationDirPath();
    binding = std::make_unique<MivoNative>(dir + QStringLiteral("/libmivo.so"),
                                           MivoNative::resolveProjDir(dir).value_or(QString()));
  }
  return *binding;
}

inline QString windowText(int sx, int sy, int sw, int sh, int ow, int oh) {
  return QStringLiteral("%1,%2,%3,%4>%5,%6").arg(sx).arg(sy).arg(sw).arg(sh).arg(ow).arg(oh);
}

class RecordingEngine : public MivoRasterEngine {
public:
  explicit RecordingEngine(std::shared_ptr<EngineScript> script)
      : MivoRasterEngine(builtEngine()), _s(std::move(script)) {}

  Json rasterInfo(const QString& path) override {
    _s->record(QStringLiteral("rasterInfo"));
    return MivoRasterEngine::rasterInfo(path);
  }
  RasterHandle rasterOpen(const QString& path) override {
    _s->record(QStringLiteral("rasterOpen"));
    if (_s->callsOf(QStringLiteral("rasterOpen")).size() == 2) _s->reopenGate.pass();
    return MivoRasterEngine::rasterOpen(path);
  }
  void rasterClose(RasterHandle raster) override {
    _s->record(QStringLiteral("rasterClose"));
    MivoRasterEngine::rasterClose(raster);
  }
  QByteArray readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                            int oh) override {
    _s->record(QStringLiteral("readRgbaWindow ") + windowText(sx, sy, sw, sh, ow, oh));
    _s->windowGate.pass();
    return MivoRasterEngine::readRgbaWindow(raster, sx, sy, sw, sh, ow, oh);
  }
  Float64Array readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                           int oh) override {
    _s->record(QStringLiteral("readBandF64 ") + windowText(sx, sy, sw, sh, ow, oh));
    if (_s->failBandReads) throw MivoError(QStringLiteral("波段窗口读取失败"));
    return MivoRasterEngine::readBandF64(raster, sx, sy, sw, sh, ow, oh);
  }
  int rasterBuildOverviews(const QString& path) override {
    _s->record(QStringLiteral("rasterBuildOverviews"));
    _s->buildGate.pass();
    if (_s->buildThrows) throw MivoError(QStringLiteral("引擎不可用"));
    if (const int status = _s->buildStatus.load()) return status;
    return MivoRasterEngine::rasterBuildOverviews(path);
  }
  int rasterLastPercent() override {
    _s->record(QStringLiteral("rasterLastPercent"));
    const int scripted = _s->percent.load();
    return scripted >= 0 ? scripted : MivoRasterEngine::rasterLastPercent();
  }

private:
  std::shared_ptr<EngineScript> _s;
};

inline RasterEngineFactory recordingEngine(const std::shared_ptr<EngineScript>& script) {
  return [script] { return std::make_unique<RecordingEngine>(script); };
}

// Base of the source tests: a fresh folder and script per test, and no worker left behind.
class RasterSourceTest : public ::testing::Test {
protected:
  void SetUp() override { waitForNoWorkers(); }
  void TearDown() override {
    script->releaseAll();
    waitForNoWorkers();
  }
  static void waitForNoWorkers() {
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }
  RasterSourceOptions options(AppClock* clock = nullptr) const {
    return RasterSourceOptions{recordingEngine(script), clock};
  }

  // A raster on the map's plane (Web Mercator, 100 m pixels from about 99°E, 30°N), which the
  // engine serves pixel for pixel: other systems are served through a Mercator view of about the
  // same pixel count but another shape.
  QString makeFixture(const QString& name, RasterSpec fixture) const {
    if (!fixture.gt) fixture.gt = std::array<double, 6>{11'000'000, 100, 0, 3'500'000, 0, -100};
    if (!fixture.epsg) fixture.epsg = 3857;
    const QString path = dir.file(name);
    EXPECT_TRUE(makeRaster(path, fixture)) << name.toStdString();
    return path;
  }

  template <typename T>
  static T resultOf(const QFuture<T>& f) {
    settle(f);
    return f.result();
  }

  // The failure text of an open that must fail.
  template <typename T>
  static QString failureOf(const QFuture<T>& f) {
    settle(f);
    try {
      f.result();
    } catch (const Error& e) {
      return e.message();
    }
    return QStringLiteral("(opened)");
  }

  TempDir dir;
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
};

}  // namespace terrakit::test
