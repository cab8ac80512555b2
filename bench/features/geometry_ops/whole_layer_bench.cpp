// Whole-layer work as the user waits for it, on two generated polygon layers over the same area:
//   g: 199,809 rings of 51 positions (50 distinct), apart from each other;
//   h: 90,000 rings of 41 positions, each overlapping its neighbours;
// and, for `dissolve large`, a country layer of 250 multipolygons with 8 million vertices, the
// largest three of 1.5 million each, and for `dissolve real-like` a layer of 250 multipolygons as
// public boundary data sets hold them: two thirds crossing themselves, thousands of lakes and
// islands, neighbours whose borders cross, three large countries whose self-crossing shells hold
// 88,000 to 191,000 lakes each (some touching each other or the shell, some crossing it), 9.6
// million vertices (polygon_layers.h); its result is checked after the line against GEOS's own
// union. Each line runs what the toolbar and the
// assistant run, through the map hub of a shown 1280 x 720 map view that holds the layers: the
// features copied with their records, the operation, the result layer inserted (its area and
// statistics for the status bar) and the view drawn once; the export writes from a layer loaded
// from a GeoPackage (so from the source's own coordinates) until the file is written and closed;
// `area 1M` writes the field values. A line whose work the hub does not run says what it leaves
// out. Prints one line per piece of work, `buffer end-to-end 3.1 s peak 1.2 GB` (`dissolve large
// 58.2 s peak 1.1 GB`): the wall time and the peak resident memory above what the process held
// with the layers loaded, and that peak against the memory the loaded input layers hold (heap in
// use before and after they were made): no operation on g may peak above 3x its loaded layers. The
// GeoJSON path of `length 1M` is one small task per feature, as the calculator measured before:
// expect it to take many minutes at full size.
//
// While the work runs on its workers, this thread turns the map's event loop, and the line ends
// with the longest gap between two ticks of a 10 ms timer on it.
//
// Each line is followed by its engine-only companion, run right after it on the same layers and
// threads: the operation's own LayerData-to-LayerData call (for the export the engine's write,
// for `area 1M` and `length 1M` the measures), with no copy of the features, no insertion and no
// drawing, and the line's time over it: `buffer end-to-end 5.7 s ... engine only 5.1 s (N out,
// peak 0.8 GB) → 1.12×`. The goal is at most 1.2×.
//
// Environment: TERRAKIT_BENCH_CANCEL_AT=2 presses "取消" on the work's task 2 s after it starts
// (operations that take a task) and prints how long the work went on after that instead;
// TERRAKIT_BENCH_SCALE=0.25 makes the layers (and the 1 M rows of the area run) that fraction of
// their size; TERRAKIT_BENCH_GEOJSON=1 runs every operation through its GeoJSON path, the figures
// to compare with. Goals on a quiet 8-core machine at full size: buffer <= 3.5 s and <= 1.5 GB,
// intersection <= 15 s, dissolve <= 6 s, relate <= 8 s, join <= 11 s, export gpkg <= 4.5 s, shp
// <= 2 s, area 1M <= 6 s, dissolve large and dissolve real-like <= 60 s and <= 3x their layer.
// Lines with a task end with how long its count stood still at most, from when, at which count
// and in which named step.
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <malloc.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <thread>

#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"
#include "features/agent_tools/crs_export_tools.h"
#include "features/attributes/field_expression.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_from_arrays.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/workbench/map_view.h"
#include "polygon_layers.h"
#include "screen/geometry_ops/layer_operations.h"
#include "step_starts.h"

namespace {

using namespace terrakit;
using terrakit::bench::PeakRss;
using terrakit::bench::RingGrid;

double scale() {
  const char* s = std::getenv("TERRAKIT_BENCH_SCALE");
  const double v = s ? std::atof(s) : 1.0;
  return v > 0 && v <= 1 ? v : 1.0;
}
int scaled(int n) { return std::max(1, int(n * scale())); }

constexpr int kGSide = 448;
constexpr int kHSide = 300;
const RingGrid kGGrid{kGSide, 110, 22, 0.01, 0.004, 50};
const RingGrid kHGrid{kHSide, 110, 22, 0.01 * kGSide / kHSide, 0.6 * 0.01 * kGSide / kHSide, 40};

// The first `count` rings of a grid as a loaded polygon layer with an id and a name each.
LayerData gridLayer(const RingGrid& grid, int count) {
  Float64Array lngLat;
  lngLat.reserve(qsizetype(count) * 2 * (grid.points + 1));
  Uint32Array counts, offsets{0};
  QList<AttrMap> attrs;
  for (int i = 0; i < count; ++i) {
    const auto ring = grid.ring(i);
    for (const auto& [x, y] : ring) lngLat << x << y;
    counts << quint32(ring.size());
    offsets << quint32(counts.size());
    attrs << AttrMap{{QStringLiteral("id"), QString::number(i)},
                     {QStringLiteral("name"), QStringLiteral("小班 %1").arg(i)}};
  }
  return layerDataFromLngLat(QStringLiteral("Polygon"), std::move(lngLat), std::move(counts),
                             std::move(offsets), {QStringLiteral("id"), QStringLiteral("name")},
                             std::move(attrs));
}

// Bytes the heap holds in use: what a layer made in between takes, whatever pages the
// allocator had kept from earlier work.
double heapMiB() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1 << 20);
}

// A layer made once, with the memory it holds.
struct LoadedLayer {
  LayerData data;
  double mib = 0;
};

LoadedLayer loaded(const RingGrid& grid, int count) {
  const double before = heapMiB();
  LoadedLayer out{gridLayer(grid, count), 0};
  out.mib = heapMiB() - before;
  return out;
}

const LoadedLayer& gLoaded() {
  static const LoadedLayer l = loaded(kGGrid, scaled(199809));
  return l;
}
const LoadedLayer& hLoaded() {
  static const LoadedLayer l = loaded(kHGrid, scaled(90000));
  return l;
}
const LayerData& g() { return gLoaded().data; }
const LayerData& h() { return hLoaded().data; }

// The memory of the loaded layers a piece of work takes in.
struct Inputs {
  const char* names;
  double mib;
};
Inputs onG() { return {"g", gLoaded().mib}; }
Inputs onH() { return {"h", hLoaded().mib}; }
Inputs onGH() { return {"g+h", gLoaded().mib + hLoaded().mib}; }

// TERRAKIT_BENCH_STILLS=1: every stretch of 0.3 s or more that a task's count stood still is
// printed as it ends, with where it stood and the steady clock's seconds at its end (to find the
// stretch in a profile recorded with `perf record -k CLOCK_MONOTONIC`).
bool stillsShown() { return std::getenv("TERRAKIT_BENCH_STILLS") != nullptr; }

bool geoJsonPath() { return std::getenv("TERRAKIT_BENCH_GEOJSON") != nullptr; }

double cancelAt() {
  const char* s = std::getenv("TERRAKIT_BENCH_CANCEL_AT");
  const double v = s ? std::atof(s) : 0.0;
  return v > 0 ? v : 0.0;
}

// What a line says after its name: "end-to-end" for most, nothing for the lines whose own
// words already say what the user waits for (`dissolve large 58.2 s peak 1.1 GB`).
constexpr const char* kEndToEnd = " end-to-end";

// Where a task's count stood still longest: from how long into the wait, on which count of
// which total, in which named step (the values of the stretch that runs now beside them).
struct Still {
  double fromS = 0, nowFromS = 0;
  qint64 at = 0, of = 0, nowAt = 0, nowOf = 0;
  QString step, nowStep;
  // When the task first counted, and the longest a step stood at 0 before its first count.
  double firstCountS = -1, longestStartS = 0;
  QString longestStartStep;
};

// Prints one run: the time from a cancel to the end of the work, or else the whole wait with
// the memory it took beside the loaded layers' and the UI timer's longest gap; with the count
// the work's task showed last, where it counted (`task showed 120 / 120`).
void report(const char* name, Inputs inputs, const PeakRss& rss, long long out, double secs,
            std::chrono::steady_clock::time_point cancelled,
            std::chrono::steady_clock::time_point ended, long long longestGapMs,
            const TaskFeedback& feedback, const char* wait = kEndToEnd,
            const QByteArray& companion = {}, qint64 longestStillMs = -1, const Still& still = {}) {
  QByteArray shown = feedback.total() > 0 ? QStringLiteral(", task showed %1 / %2")
                                                .arg(feedback.processed())
                                                .arg(feedback.total())
                                                .toUtf8()
                                          : QByteArray();
  if (!shown.isEmpty() && longestStillMs >= 0)
    shown += QStringLiteral(", its count longest still %1 s (from %2 s at %3 / %4%5)")
                 .arg(double(longestStillMs) / 1000.0, 0, 'f', 1)
                 .arg(still.fromS, 0, 'f', 1)
                 .arg(still.at)
                 .arg(still.of)
                 .arg(still.step.isEmpty() ? QString() : QStringLiteral(" in ") + still.step)
                 .toUtf8();
  if (!shown.isEmpty() && still.firstCountS >= 0)
    shown += QStringLiteral(
                 ", first count at %1 s, a step's longest wait for its first count %2 s"
                 " (%3)")
                 .arg(still.firstCountS, 0, 'f', 2)
                 .arg(still.longestStartS, 0, 'f', 2)
                 .arg(still.longestStartStep)
                 .toUtf8();
  if (cancelled != std::chrono::steady_clock::time_point{}) {
    std::printf(
        "%s cancel at %.2f s -> ended %.3f s later%s  [UI timer 10 ms longest gap %lld ms%s]\n",
        name, cancelAt(), std::chrono::duration<double>(ended - cancelled).count(),
        out < 0 ? "" : " (with its result)", longestGapMs, shown.constData());
  } else {
    const double ratio = inputs.mib > 0 ? rss.growthMiB() / inputs.mib : 0;
    std::printf(
        "%s%s %.1f s peak %.1f GB  [%.2f× loaded %s %.2f GB%s; %lld out%s, UI timer "
        "10 ms longest gap %lld ms%s]%s\n",
        name, wait, secs, rss.growthMiB() / 1024.0, ratio, inputs.names, inputs.mib / 1024.0,
        ratio > 3 ? " OVER 3×" : "", out, geoJsonPath() ? ", GeoJSON path" : "", longestGapMs,
        shown.constData(), companion.constData());
  }
  std::fflush(stdout);
}

// One timed piece of work on a worker thread: its result count (-1 when cancelled), wall time,
// peak memory, the UI timer's longest gap and the moment a cancel was pressed.
struct Timed {
  long long out = -1;
  double secs = 0;
  PeakRss rss;
  qint64 longestGapMs = 0;
  std::chrono::steady_clock::time_point cancelled{}, ended{};
  TaskFeedbackPtr feedback;
};

// Runs `work` on a thread of `runner` under a task's feedback while this thread turns its event
// loop with a 10 ms timer (and presses "取消" after cancelAt(), where `cancellable`).
template <typename Work>
void timeOnWorker(Timed& t, QThreadPool& runner, Work& work, bool cancellable) {
  t.rss.start();
  t.feedback = makeTaskFeedback();
  const TaskFeedbackPtr feedback = t.feedback;
  const auto t0 = std::chrono::steady_clock::now();
  QFuture<long long> running = QtConcurrent::run(&runner, [&work, feedback]() -> long long {
    TaskFeedbackScope scope(feedback);
    try {
      return work();
    } catch (const TaskCancelled&) {
      return -1;
    }
  });
  QEventLoop loop;
  QFutureWatcher<long long> watcher;
  QObject::connect(&watcher, &QFutureWatcher<long long>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(running);
  QTimer tick;
  tick.setInterval(10);
  tick.setTimerType(Qt::PreciseTimer);
  QElapsedTimer sinceTick;
  sinceTick.start();
  QObject::connect(&tick, &QTimer::timeout,
                   [&] { t.longestGapMs = std::max(t.longestGapMs, sinceTick.restart()); });
  tick.start();
  QTimer cancel;
  cancel.setSingleShot(true);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    t.cancelled = std::chrono::steady_clock::now();
    feedback->cancel();
  });
  if (cancellable && cancelAt() > 0) cancel.start(int(cancelAt() * 1000));
  if (!running.isFinished()) loop.exec();
  tick.stop();
  cancel.stop();
  t.out = running.result();
  t.ended = std::chrono::steady_clock::now();
  t.secs = std::chrono::duration<double>(t.ended - t0).count();
  t.rss.stop();
}

// The engine-only companion of a line: the operation alone from the loaded layers to its result
// (no copy with records, no insertion, no drawing), timed as run() times its work, once the
// pool is idle and the pages the line's own run left to the allocator went back. Printed after the
// line as ` engine only 5.1 s (N out) → 1.12×`, the line's time over this one; none when
// cancelling.
using EngineWork = std::function<long long()>;

QByteArray engineOnly(const EngineWork& work, double lineSecs) {
  if (!work || cancelAt() > 0) return {};
  // Whatever the line left running on the pool after the user's wait ended ends first.
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (workPool().activeThreadCount() > 0 && std::chrono::steady_clock::now() < by)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  malloc_trim(0);
  QThreadPool runner;
  Timed t;
  EngineWork w = work;
  timeOnWorker(t, runner, w, false);
  return QStringLiteral("  engine only %1 s (%2 out, peak %3 GB) → %4×")
      .arg(t.secs, 0, 'f', 1)
      .arg(t.out)
      .arg(t.rss.growthMiB() / 1024.0, 0, 'f', 1)
      .arg(t.secs > 0 ? lineSecs / t.secs : 0.0, 0, 'f', 2)
      .toUtf8();
}

// Runs `work` once per iteration on a thread of its own, under a task's feedback, while this
// thread turns its event loop with a 10 ms timer, and prints
// "<name> end-to-end <s> s peak <GB> GB" and the timer's longest gap; with a cancel time, the
// time from the cancel to the end of the work instead. With `engine`, its companion follows.
// Returns the last run's time.
template <typename Work>
double run(benchmark::State& state, const char* name, Inputs inputs, Work work,
           const EngineWork& engine = {}) {
  MivoNative::instance();  // the engine is loaded before the clock starts
  MivoNative::forceGeoJsonPathForTesting(geoJsonPath());
  QThreadPool runner;  // apart from the work pool, which the work fills
  double secs = 0;
  for (auto _ : state) {
    Timed t;
    timeOnWorker(t, runner, work, true);
    report(name, inputs, t.rss, t.out, t.secs, t.cancelled, t.ended, t.longestGapMs, *t.feedback,
           kEndToEnd, engineOnly(engine, t.secs));
    state.SetIterationTime(t.secs);
    secs = t.secs;
  }
  MivoNative::forceGeoJsonPathForTesting(false);
  return secs;
}

// ---- Through the map hub --------------------------------------------------------------------

// A shown map view of the workbench's size holding `layers`, fitted to the last and settled.
struct ShownMap {
  MapViewBus bus;
  MapView view{bus.params()};

  explicit ShownMap(const std::vector<std::shared_ptr<MapLayer>>& layers) {
    MapViewState& map = view.state();
    map.render()._engineFactory = {};  // the CPU painters, as without a GPU
    view.resize(1280, 720);
    view.show();
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < by)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (const auto& layer : layers) map.layers().insertOnTop(LRef::vector(layer));
    if (!layers.empty()) map._fitLayer(*layers.back());
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < settled)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    view.grab();
  }
  MapViewState& map() { return view.state(); }
};

// A map layer of id and name `id` sharing the arrays and records of `data`.
std::shared_ptr<MapLayer> mapLayer(const QString& id, const LayerData& data) {
  return std::make_shared<MapLayer>(id, id, QColor(37, 99, 235, 204),
                                    std::make_shared<LayerData>(data));
}

// Starts `start(feedback)` (a hub call) once per iteration on this thread, turns the event loop
// until its answer, lets the map take in the result and draws the view once; prints the line as
// run() does (`wait` after the name), with `engine`'s companion where given. `count` reads the
// answer's number of results.
template <typename Start, typename Count>
void hubRun(benchmark::State& state, const char* name, Inputs inputs, ShownMap& shown, Start start,
            Count count, const char* wait = kEndToEnd, const EngineWork& engine = {}) {
  MivoNative::instance();
  MivoNative::forceGeoJsonPathForTesting(geoJsonPath());
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    QTimer tick;
    tick.setInterval(10);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick, sinceCount, sinceStart;
    qint64 longestGapMs = 0, longestStillMs = 0, lastCount = -1;
    Still still;
    bench::StepStarts starts;
    sinceCount.start();
    sinceStart.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGapMs = std::max(longestGapMs, sinceTick.restart());
      starts.see(feedback->step(), double(sinceStart.elapsed()) / 1000.0);
      // How long the task's count stood on one value while the work ran, and where.
      if (feedback->processed() != lastCount) {
        if (stillsShown() && sinceCount.elapsed() >= 300)
          std::printf(
              "  still %.1f s from %.1f s at %lld / %lld %s (clock %.3f)\n",
              double(sinceCount.elapsed()) / 1000.0, still.nowFromS, still.nowAt, still.nowOf,
              still.nowStep.toUtf8().constData(),
              std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                  .count());
        lastCount = feedback->processed();
        sinceCount.restart();
        still.nowFromS = double(sinceStart.elapsed()) / 1000.0;
        still.nowAt = lastCount;
        still.nowOf = feedback->total();
        still.nowStep = feedback->stepName();
      }
      if (sinceCount.elapsed() > longestStillMs) {
        longestStillMs = sinceCount.elapsed();
        still.fromS = still.nowFromS;
        still.at = still.nowAt;
        still.of = still.nowOf;
        still.step = still.nowStep;
      }
    });
    std::chrono::steady_clock::time_point cancelled{};
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
      cancelled = std::chrono::steady_clock::now();
      feedback->cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    sinceTick.start();
    tick.start();
    if (cancelAt() > 0) cancel.start(int(cancelAt() * 1000));
    auto running = start(feedback);
    longestGapMs = std::max(longestGapMs, sinceTick.restart());
    while (!running.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    long long out = -1;
    try {
      out = count(running.result());
    } catch (const std::exception&) {
      out = -1;  // a cancelled or failed call
    }
    QCoreApplication::processEvents();
    shown.view.grab();
    const auto t1 = std::chrono::steady_clock::now();
    tick.stop();
    cancel.stop();
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    rss.stop();
    still.firstCountS = starts.firstCount;
    still.longestStartS = starts.longest;
    still.longestStartStep = starts.longestStep;
    report(name, inputs, rss, out, secs, cancelled, t1, longestGapMs, *feedback, wait,
           engineOnly(engine, secs), longestStillMs, still);
    state.SetIterationTime(secs);
  }
  MivoNative::forceGeoJsonPathForTesting(false);
}

// The number an answer of the hub gives under `key`; -1 for none.
std::function<long long(const std::optional<Json>&)> answered(const char* key) {
  return [key](const std::optional<Json>& a) -> long long {
    if (!a || !a->is_object() || !a->contains(key) || !(*a)[key].is_number()) return -1;
    return (*a)[key].get<long long>();
  };
}

// The "matched" count of a relate's record text; -1 for none.
long long matchedOf(const QString& record) {
  const Json r = Json::parse(record.toStdString(), nullptr, false);
  return r.is_object() && r.contains("matched") && r["matched"].is_number()
             ? r["matched"].get<long long>()
             : -1;
}

QList<int> everyFeature(const LayerData& data) {
  QList<int> all(data.featureCount);
  std::iota(all.begin(), all.end(), 0);
  return all;
}

std::vector<std::shared_ptr<MapLayer>> gAndH() {
  return {mapLayer(QStringLiteral("h"), h()), mapLayer(QStringLiteral("g"), g())};
}

void BM_Buffer(benchmark::State& s) {
  ShownMap shown({mapLayer(QStringLiteral("g"), g())});
  hubRun(
      s, "buffer", onG(), shown,
      [&](const TaskFeedbackPtr& f) {
        return LayerOperations(shown.map())
            .bufferLayer(QStringLiteral("g"), false, QStringLiteral("all"), 10.0, f);
      },
      answered("result_feature_count"), kEndToEnd,
      [] { return (long long)bufferLayerDataAsync(g(), 10.0).result().featureCount; });
}

void BM_Intersection(benchmark::State& s) {
  ShownMap shown(gAndH());
  hubRun(
      s, "intersection", onGH(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().overlayLayers(QStringLiteral("g"), QStringLiteral("h"),
                                                       QStringLiteral("intersection"), f);
      },
      answered("result_feature_count"), kEndToEnd,
      [] {
        return (long long)overlayLayerDataAsync(g(), h(), QStringLiteral("intersection"))
            .result()
            .featureCount;
      });
}
void BM_Clip(benchmark::State& s) {
  ShownMap shown(gAndH());
  hubRun(
      s, "clip", onGH(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().clipLayer(QStringLiteral("g"), QStringLiteral("h"), f);
      },
      answered("result_feature_count"), kEndToEnd,
      [] { return (long long)clipLayerDataAsync(g(), h()).result().featureCount; });
}
void BM_Erase(benchmark::State& s) {
  ShownMap shown(gAndH());
  hubRun(
      s, "erase", onGH(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().overlayLayers(QStringLiteral("g"), QStringLiteral("h"),
                                                       QStringLiteral("difference"), f);
      },
      answered("result_feature_count"), kEndToEnd,
      [] {
        return (long long)overlayLayerDataAsync(g(), h(), QStringLiteral("difference"))
            .result()
            .featureCount;
      });
}
void BM_Dissolve(benchmark::State& s) {
  ShownMap shown({mapLayer(QStringLiteral("h"), h())});
  hubRun(
      s, "dissolve", onH(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().dissolveLayer(QStringLiteral("h"), std::nullopt,
                                                       QStringLiteral("all"), f);
      },
      answered("result_feature_count"), kEndToEnd,
      [] { return (long long)dissolveLayerDataAsync(h(), std::nullopt).result().featureCount; });
}
void BM_MakeValid(benchmark::State& s) {
  ShownMap shown({mapLayer(QStringLiteral("g"), g())});
  // g is valid throughout: the answer counts its features and no layer is added.
  hubRun(
      s, "make-valid (no result layer: nothing to repair)", onG(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().makeValidLayer(QStringLiteral("g"), f);
      },
      answered("input_feature_count"), kEndToEnd,
      [] { return (long long)makeValidLayerDataAsync(g()).result().inputCount; });
}
void BM_Simplify(benchmark::State& s) {
  ShownMap shown({mapLayer(QStringLiteral("g"), g())});
  hubRun(
      s, "simplify 5 m", onG(), shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().simplifyLayer(QStringLiteral("g"), 5, f);
      },
      answered("result_vertex_count"), kEndToEnd,
      [] { return (long long)simplifyLayerDataAsync(g(), 5).result().outputVertices; });
}
void BM_Relate(benchmark::State& s) {
  ShownMap shown(gAndH());
  hubRun(
      s, "relate (no result layer: an answer)", onGH(), shown,
      [&](const TaskFeedbackPtr&) {
        return shown.map().industryOps().spatialRelateLayers(
            QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("intersects"),
            QStringLiteral("all"));
      },
      answered("matched"), kEndToEnd,
      [] {
        return matchedOf(
            spatialRelateLayerDataAsync(g(), h(), QStringLiteral("intersects")).result());
      });
}
void BM_Join(benchmark::State& s) {
  ShownMap shown(gAndH());
  hubRun(
      s, "join", onGH(), shown,
      [&](const TaskFeedbackPtr&) {
        return shown.map().industryOps().spatialJoin(QStringLiteral("g"), QStringLiteral("h"),
                                                     QStringLiteral("intersects"), {});
      },
      answered("matched"), kEndToEnd,
      [] {
        return (long long)spatialJoinLayerDataAsync(g(), h(), QStringLiteral("intersects"), {})
            .result()
            .matched;
      });
}

// A layer of countries (polygon_layers.h) loaded with a name each, with the memory it holds.
LoadedLayer loadedCountries(const std::function<bench::CountryLayer()>& make) {
  const double before = heapMiB();
  LoadedLayer out;
  {
    const bench::CountryLayer c = make();
    Float64Array lngLat(c.lngLat.begin(), c.lngLat.end());
    Uint32Array counts(c.ringCounts.begin(), c.ringCounts.end());
    Uint32Array offsets(c.featureRingOffsets.begin(), c.featureRingOffsets.end());
    QList<AttrMap> attrs;
    for (const std::string& n : c.names)
      attrs << AttrMap{{QStringLiteral("name"), QString::fromStdString(n)}};
    out.data = layerDataFromLngLat(QStringLiteral("Polygon"), std::move(lngLat), std::move(counts),
                                   std::move(offsets), {QStringLiteral("name")}, std::move(attrs));
    // Islands are parts of their country, not holes.
    out.data.ringHoles = Uint32Array(c.ringHoles.begin(), c.ringHoles.end());
  }
  malloc_trim(0);
  out.mib = heapMiB() - before;
  return out;
}

// The dissolve of a few very large polygons: a country layer (polygon_layers.h) dissolved all
// together, as `dissolve large N s peak M GB`; the task shows the layer's vertices processed.
void BM_DissolveLarge(benchmark::State& s) {
  static const LoadedLayer large = loadedCountries([] { return bench::countryLayer(scale()); });
  ShownMap shown({mapLayer(QStringLiteral("large"), large.data)});
  hubRun(
      s, "dissolve large", Inputs{"large", large.mib}, shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().dissolveLayer(QStringLiteral("large"), std::nullopt,
                                                       QStringLiteral("all"), f);
      },
      answered("result_feature_count"), "");
  // The result's exact positions as a digest: a change to how the union is held or scheduled
  // (copies, threads, memory) must leave it as it was. A change to how the union is made may
  // change it while the geometry stays the same: the tiled union, for one, puts a vertex where
  // an outline crosses a tile line and walks the rings from other starting points.
  const std::shared_ptr<MapLayer> result = shown.map().layers().first()->layer();
  if (result && result->data && result.get() != shown.map().layers().last()->layer().get()) {
    const LayerData& d = *result->data;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](const auto& list) {
      hash.addData(QByteArrayView(reinterpret_cast<const char*>(list.constData()),
                                  qsizetype(list.size() * sizeof(list.constData()[0]))));
    };
    add(d.srcXY);
    add(d.ringCounts);
    add(d.featureRingOffsets);
    std::printf("dissolve large result: %d features, %lld vertices, sha256 %s\n", d.featureCount,
                static_cast<long long>(d.srcXY.size() / 2),
                hash.result().toHex().left(16).constData());
    std::fflush(stdout);
  }
}

// The polygons of a dissolve's result (one polygon a feature, its first ring the shell) as a
// GEOS MultiPolygon.
GEOSGeometry* resultPolygons(GEOSContextHandle_t h, const LayerData& d) {
  const Float64Array xy = d.lngLatXY();
  std::vector<GEOSGeometry*> polys;
  qsizetype v = 0;
  for (int f = 0; f < d.featureCount; ++f) {
    std::vector<GEOSGeometry*> rings;
    for (quint32 r = d.featureRingOffsets[f]; r < d.featureRingOffsets[f + 1]; ++r) {
      rings.push_back(GEOSGeom_createLinearRing_r(
          h, GEOSCoordSeq_copyFromBuffer_r(h, xy.constData() + 2 * v, d.ringCounts[r], 0, 0)));
      v += d.ringCounts[r];
    }
    polys.push_back(
        GEOSGeom_createPolygon_r(h, rings[0], rings.data() + 1, unsigned(rings.size() - 1)));
  }
  return GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size()));
}

// Holes of the polygons among `pieces`.
int holesIn(GEOSContextHandle_t h, const std::vector<GEOSGeometry*>& pieces) {
  int holes = 0;
  for (const GEOSGeometry* g : pieces)
    for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
      const GEOSGeometry* p = GEOSGetGeometryN_r(h, g, i);
      if (GEOSGeomTypeId_r(h, p) == GEOS_POLYGON)
        holes += std::max(GEOSGetNumInteriorRings_r(h, p), 0);
    }
  return holes;
}

// The area of GEOS's union of `pieces` (taken over, each inside the box), added to `area`;
// false when GEOS failed. GEOS's union finds the shell of each hole of its result by a search
// that grows with the holes times the shell's vertices: a box with many holes (a country's
// lakes) is cut into quarters, each united on its own. The quarters share only their edges, so
// their areas add up to the box's.
bool referenceArea(GEOSContextHandle_t h, std::vector<GEOSGeometry*> pieces, double minX,
                   double minY, double maxX, double maxY, int depth, double& area) {
  constexpr int kMaxHoles = 500;
  constexpr int kMaxDepth = 6;
  if (depth < kMaxDepth && holesIn(h, pieces) > kMaxHoles) {
    const double midX = (minX + maxX) / 2, midY = (minY + maxY) / 2;
    const double quarters[4][4] = {{minX, minY, midX, midY},
                                   {midX, minY, maxX, midY},
                                   {minX, midY, midX, maxY},
                                   {midX, midY, maxX, maxY}};
    bool ok = true;
    for (const auto& q : quarters) {
      std::vector<GEOSGeometry*> in;
      for (GEOSGeometry* g : pieces)
        if (GEOSGeometry* c = GEOSClipByRect_r(h, g, q[0], q[1], q[2], q[3])) {
          if (GEOSisEmpty_r(h, c) == 1)
            GEOSGeom_destroy_r(h, c);
          else
            in.push_back(c);
        }
      ok = referenceArea(h, std::move(in), q[0], q[1], q[2], q[3], depth + 1, area) && ok;
    }
    for (GEOSGeometry* g : pieces) GEOSGeom_destroy_r(h, g);
    return ok;
  }
  GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, pieces.data(),
                                                  unsigned(pieces.size()));
  GEOSGeometry* u = all ? GEOSUnaryUnion_r(h, all) : nullptr;
  double a = 0;
  const bool ok = u && GEOSArea_r(h, u, &a) == 1;
  area += a;
  if (u) GEOSGeom_destroy_r(h, u);
  if (all) GEOSGeom_destroy_r(h, all);
  return ok;
}

// Checks a dissolve of the real-like layer: valid, and of the area of GEOS's own union of the
// repaired features (each feature dissolved alone, by its name, which repairs it). GEOS's
// validity check and cascaded union of a polygon with tens of thousands of holes take many
// minutes, so both are made tile by tile on eight threads: the layer's extent is cut into 16 x 16
// tiles, the result clipped to each tile checked for validity (a crossing or a misplaced ring
// stays where it was; a clip can itself be invalid where an outline runs along the rectangle's
// side, so the polygons of invalid clips are checked whole afterwards, those of up to 200,000
// vertices, GEOS's check of larger ones taking too long), and the union of
// the repaired features clipped to each tile made by GEOS (a tile of many holes quarter by
// quarter, see referenceArea); the tiles are apart, so their areas add up to the reference
// union's. Prints one line.
void checkRealLike(const LayerData& result, const LayerData& layer) {
  const auto t0 = std::chrono::steady_clock::now();
  const LayerData repaired = dissolveLayerDataAsync(layer, QStringLiteral("name")).result();
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry* pieces = resultPolygons(h, result);
  GEOSGeometry* parts = resultPolygons(h, repaired);
  double area = 0, minX = 0, minY = 0, maxX = 0, maxY = 0;
  GEOSArea_r(h, pieces, &area);
  GEOSGeom_getXMin_r(h, parts, &minX);
  GEOSGeom_getYMin_r(h, parts, &minY);
  GEOSGeom_getXMax_r(h, parts, &maxX);
  GEOSGeom_getYMax_r(h, parts, &maxY);
  // Extents worked out here, before the threads read the geometries.
  struct Box {
    double minX, minY, maxX, maxY;
  };
  const auto boxes = [h](GEOSGeometry* g) {
    std::vector<Box> out;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i) {
      const GEOSGeometry* p = GEOSGetGeometryN_r(h, g, i);
      Box b{};
      GEOSGeom_getXMin_r(h, p, &b.minX);
      GEOSGeom_getYMin_r(h, p, &b.minY);
      GEOSGeom_getXMax_r(h, p, &b.maxX);
      GEOSGeom_getYMax_r(h, p, &b.maxY);
      out.push_back(b);
    }
    return out;
  };
  const std::vector<Box> pieceBoxes = boxes(pieces), partBoxes = boxes(parts);
  constexpr int kSide = 16;
  const double w = (maxX - minX) / kSide, hgt = (maxY - minY) / kSide;
  std::atomic<int> next{0}, invalid{0}, failed{0};
  // The polygons of invalid clips: a clip to a rectangle can itself be invalid where an outline
  // runs along the rectangle's side, so each is checked whole afterwards.
  std::mutex flaggedMutex;
  std::set<int> flagged;
  std::vector<double> tileArea(kSide * kSide, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      GEOSContextHandle_t mine = GEOS_init_r();
      for (int k = next++; k < kSide * kSide; k = next++) {
        const Box tile{minX + (k % kSide) * w, minY + (k / kSide) * hgt, minX + (k % kSide + 1) * w,
                       minY + (k / kSide + 1) * hgt};
        std::vector<int> from;  // the polygon each clip came from
        const auto clipped = [&](GEOSGeometry* all, const std::vector<Box>& b) {
          std::vector<GEOSGeometry*> in;
          from.clear();
          for (size_t i = 0; i < b.size(); ++i)
            if (b[i].minX < tile.maxX && b[i].maxX > tile.minX && b[i].minY < tile.maxY &&
                b[i].maxY > tile.minY)
              if (GEOSGeometry* c = GEOSClipByRect_r(mine, GEOSGetGeometryN_r(h, all, int(i)),
                                                     tile.minX, tile.minY, tile.maxX, tile.maxY)) {
                in.push_back(c);
                from.push_back(int(i));
              }
          return in;
        };
        const std::vector<GEOSGeometry*> clips = clipped(pieces, pieceBoxes);
        for (size_t k = 0; k < clips.size(); ++k) {
          if (GEOSisValid_r(mine, clips[k]) != 1) {
            ++invalid;
            const std::lock_guard<std::mutex> lock(flaggedMutex);
            flagged.insert(from[k]);
          }
          GEOSGeom_destroy_r(mine, clips[k]);
        }
        if (!referenceArea(mine, clipped(parts, partBoxes), tile.minX, tile.minY, tile.maxX,
                           tile.maxY, 0, tileArea[size_t(k)]))
          ++failed;
      }
      GEOS_finish_r(mine);
    });
  for (auto& t : threads) t.join();
  int invalidWhole = 0, notWhole = 0;
  for (const int i : flagged) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(h, pieces, i);
    if (GEOSGetNumCoordinates_r(h, p) > 200000)
      ++notWhole;
    else if (GEOSisValid_r(h, p) != 1)
      ++invalidWhole;
  }
  double referenceArea = 0;
  for (const double a : tileArea) referenceArea += a;
  const int n = GEOSGetNumGeometries_r(h, pieces);
  GEOSGeom_destroy_r(h, parts);
  GEOSGeom_destroy_r(h, pieces);
  GEOS_finish_r(h);
  std::printf(
      "dissolve real-like check: %d polygons, %d of their tile clips invalid (their polygons: "
      "%d invalid whole, %d too large to check whole), area %.9g deg² against the reference "
      "union's %.9g (%.2e relative%s), checked in %.1f s\n",
      n, invalid.load(), invalidWhole, notWhole, area, referenceArea,
      referenceArea > 0 ? std::abs(area - referenceArea) / referenceArea : -1.0,
      failed.load() ? ", SOME TILES FAILED" : "",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  std::fflush(stdout);
}

// The dissolve of a layer as surveyors bring it from public boundary data sets (polygon_layers.h:
// two thirds of its features crossing themselves, thousands of lakes and islands, neighbours
// whose borders cross), dissolved all together, as `dissolve real-like N s peak M GB`, then
// checked (TERRAKIT_BENCH_CHECK=0 leaves the check out).
void BM_DissolveRealLike(benchmark::State& s) {
  static const LoadedLayer layer = loadedCountries([] { return bench::realLikeLayer(scale()); });
  ShownMap shown({mapLayer(QStringLiteral("real-like"), layer.data)});
  hubRun(
      s, "dissolve real-like", Inputs{"real-like", layer.mib}, shown,
      [&](const TaskFeedbackPtr& f) {
        return shown.map().agentBridge().dissolveLayer(QStringLiteral("real-like"), std::nullopt,
                                                       QStringLiteral("all"), f);
      },
      answered("result_feature_count"), "",
      [] {
        return (long long)dissolveLayerDataAsync(layer.data, std::nullopt).result().featureCount;
      });
  const char* check = std::getenv("TERRAKIT_BENCH_CHECK");
  if (cancelAt() > 0 || (check && std::string_view(check) == "0")) return;
  const std::shared_ptr<MapLayer> result = shown.map().layers().first()->layer();
  if (result && result->data && result.get() != shown.map().layers().last()->layer().get())
    checkRealLike(*result->data, layer.data);
}

// The hub has no outline call of its own: these two lines time the operation alone.
void BM_Outlines(benchmark::State& s) {
  (void)g();
  run(s, "outlines (engine only: no copy, insertion or drawing)", onG(),
      [] { return outlineLayerDataAsync(g(), false).result().featureCount; });
}
void BM_OuterOutlines(benchmark::State& s) {
  (void)g();
  run(s, "outer outlines (engine only: no copy, insertion or drawing)", onG(),
      [] { return outlineLayerDataAsync(g(), true).result().featureCount; });
}
// Rings of g differ in area by their latitude: those north of the middle fall under the
// threshold and are each tested against their neighbours (which they do not touch).
void BM_Eliminate(benchmark::State& s) {
  ShownMap shown({mapLayer(QStringLiteral("g"), g())});
  hubRun(
      s, "eliminate", onG(), shown,
      [&](const TaskFeedbackPtr&) {
        return shown.map().industryOps().eliminateLayer(QStringLiteral("g"), 565000);
      },
      answered("result_feature_count"), kEndToEnd,
      [] { return (long long)eliminateLayerDataAsync(g(), 565000).result().data.featureCount; });
}

// The export writes from a layer loaded from a GeoPackage of g (written once, not timed), so the
// engine finds each feature unchanged in the source and writes the source's own coordinates; the
// line ends when the file is written and closed.
void exportTo(benchmark::State& s, const char* name, const char* driver, const char* file) {
  (void)g();
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source.gpkg"));
  {
    const auto layer = mapLayer(QStringLiteral("g"), g());
    QList<int> all(g().featureCount);
    std::iota(all.begin(), all.end(), 0);
    if (MivoNative::instance().exportVectorLayer(AgentBridgePart::_featuresForExport(*layer, all),
                                                 source, QStringLiteral("GPKG"),
                                                 QStringLiteral("EPSG:4326"), nullptr) != 0) {
      s.SkipWithError("source not written");
      return;
    }
  }
  auto loadedData = loadLayerDataAsync(source, 0).result();
  auto data = std::make_shared<LayerData>(std::move(loadedData.first));
  if (data->srcXY.isEmpty()) data->srcXY = std::move(loadedData.second);
  auto layer = std::make_shared<MapLayer>(QStringLiteral("g"), QStringLiteral("g"), Qt::red, data,
                                          Json(nullptr));
  layer->sourcePath = source;
  layer->layerIndex = 0;
  QList<int> all(data->featureCount);
  std::iota(all.begin(), all.end(), 0);
  const QString out = dir.filePath(QStringLiteral("out"));
  const auto write = [&](const VectorExportLayer& input) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const int status = MivoNative::instance().exportVectorLayer(
        input, out + u'/' + QString::fromUtf8(file), QString::fromUtf8(driver),
        QStringLiteral("EPSG:4326"), currentTaskFeedback().get());
    return status == 0 ? (long long)input.featureCount() : -1LL;
  };
  // The engine's write alone: the features handed over made before the clock starts.
  const VectorExportLayer prepared = AgentBridgePart::_featuresForExport(*layer, all);
  const double ours = run(
      s, name, onG(), [&] { return write(AgentBridgePart::_featuresForExport(*layer, all)); },
      [&] { return write(prepared); });
  if (cancelAt() > 0 || ours <= 0) return;
  // GDAL's own translation of the same source into the same format (ogr2ogr, with the options
  // the engine gives the driver), timed to its end, as the figure to compare with.
  QStringList args = {QStringLiteral("-f"), QString::fromUtf8(driver)};
  if (std::string_view(driver) == "ESRI Shapefile")
    args << QStringLiteral("-lco") << QStringLiteral("ENCODING=UTF-8") << QStringLiteral("-nlt")
         << QStringLiteral("PROMOTE_TO_MULTI");
  const QString theirs = dir.filePath(QStringLiteral("ogr2ogr"));
  QDir().mkpath(theirs);
  args << theirs + u'/' + QString::fromUtf8(file) << source;
  QProcess ogr2ogr;
  QElapsedTimer clock;
  clock.start();
  ogr2ogr.start(QStringLiteral("ogr2ogr"), args);
  const bool ended = ogr2ogr.waitForFinished(600'000) && ogr2ogr.exitCode() == 0;
  const double secs = double(clock.nsecsElapsed()) / 1e9;
  if (!ended) {
    std::printf("%s: ogr2ogr on the same source did not run\n", name);
  } else {
    std::printf("%s: ogr2ogr on the same source %.1f s; ours %.1f s = %.2f× ogr2ogr's\n", name,
                secs, ours, ours / secs);
  }
  std::fflush(stdout);
}

void BM_ExportGpkg(benchmark::State& s) { exportTo(s, "export gpkg", "GPKG", "g.gpkg"); }
void BM_ExportShp(benchmark::State& s) { exportTo(s, "export shp", "ESRI Shapefile", "g.shp"); }

// The field calculator over 1 M rows, as the assistant runs it: the measures, the expression and
// the field values written into the layer.
const LayerData& millionRows() {
  static const LayerData rows =
      gridLayer(RingGrid{1000, 110, 22, 0.004, 0.0015, 10}, scaled(1000000));
  return rows;
}

// The machine's load over the last minute, as the figures were taken under it.
double loadAverage() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// The assistant's file conversion (convert_vector_file's worker) of the 1 M rows of `area 1M`,
// written once as GeoJSON (not timed), into a shapefile: read into the compact form,
// assembled as GeoJSON text, its positions checked and the file written by the engine, timed
// until the worker answers. Then ogr2ogr on the same source, with the options the engine gives
// the driver. Goal: at most 1.2x ogr2ogr's time.
void BM_Convert1M(benchmark::State& s) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("rows.geojson"));
  {
    const auto layer = mapLayer(QStringLiteral("rows"), millionRows());
    QList<int> all(millionRows().featureCount);
    std::iota(all.begin(), all.end(), 0);
    if (MivoNative::instance().exportVectorLayer(AgentBridgePart::_featuresForExport(*layer, all),
                                                 source, QStringLiteral("GeoJSON"),
                                                 QStringLiteral("EPSG:4326"), nullptr) != 0) {
      s.SkipWithError("source not written");
      return;
    }
  }
  const QString out = dir.filePath(QStringLiteral("out"));
  double ours = 0;
  bool ok = false;
  for (auto _ : s) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    crs_export_tools::ConvertVectorJob job;
    job.inputPath = source;
    job.outputPath = out + QStringLiteral("/rows.shp");
    job.driver = QStringLiteral("ESRI Shapefile");
    QElapsedTimer clock;
    clock.start();
    QFuture<Json> answer = _defaultConvertRunner(
        job, [](const QString&) {}, AgentCancellationToken());
    while (!answer.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ours = double(clock.nsecsElapsed()) / 1e9;
    ok = answer.resultCount() > 0 && answer.result().value("ok", false);
    s.SetIterationTime(ours);
  }
  if (!ok) {
    std::printf("convert 1M: the conversion failed\n");
    return;
  }
  const QString theirs = dir.filePath(QStringLiteral("ogr2ogr"));
  QDir().mkpath(theirs);
  QProcess ogr2ogr;
  QElapsedTimer clock;
  clock.start();
  ogr2ogr.start(QStringLiteral("ogr2ogr"),
                {QStringLiteral("-f"), QStringLiteral("ESRI Shapefile"), QStringLiteral("-lco"),
                 QStringLiteral("ENCODING=UTF-8"), QStringLiteral("-nlt"),
                 QStringLiteral("PROMOTE_TO_MULTI"), theirs + QStringLiteral("/rows.shp"), source});
  const bool ended = ogr2ogr.waitForFinished(600'000) && ogr2ogr.exitCode() == 0;
  const double secs = double(clock.nsecsElapsed()) / 1e9;
  if (!ended)
    std::printf("convert 1M: ogr2ogr on the same source did not run\n");
  else
    std::printf(
        "convert 1M (the assistant's, to shp): ours %.1f s; ogr2ogr %.1f s = %.2f× "
        "ogr2ogr's; load average %.2f\n",
        ours, secs, ours / secs, loadAverage());
  std::fflush(stdout);
}

// `engine` is the measure alone: the rows' areas or lengths from the engine.
void calculate(benchmark::State& s, const char* name, const char* field, const char* expression,
               const EngineWork& engine) {
  ShownMap shown({mapLayer(QStringLiteral("rows"), millionRows())});
  hubRun(
      s, name, Inputs{"rows", 0}, shown,
      [&](const TaskFeedbackPtr&) {
        return shown.map().agentBridge().calculateField(
            QStringLiteral("rows"), QString::fromUtf8(field), QString::fromUtf8(expression),
            QStringLiteral("all"));
      },
      answered("updated"), kEndToEnd, engine);
}
// round($area/666.67,2) written into a field of 1 M rows.
void BM_Area1M(benchmark::State& s) {
  calculate(s, "area 1M", "mu", "round($area/666.67,2)", [] {
    const LayerData& rows = millionRows();
    const AreaBasis basis =
        layerAreaBasis(rows, MapPreferences::instance().areaMode().value() == 1);
    return (long long)computeLayerFeatureAreasM2Async(rows, everyFeature(rows), basis)
        .result()
        .size();
  });
}
// round($length,2) written into a field of 1 M rows.
void BM_Length1M(benchmark::State& s) {
  calculate(s, "length 1M", "len", "round($length,2)", [] {
    const LayerData& rows = millionRows();
    return (long long)layerFeatureLengthsAsync(rows, everyFeature(rows)).result().size();
  });
}

BENCHMARK(BM_Buffer)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Intersection)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Clip)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Erase)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Dissolve)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_DissolveLarge)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_DissolveRealLike)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_MakeValid)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Simplify)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Outlines)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_OuterOutlines)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Eliminate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Relate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Join)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportGpkg)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportShp)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Convert1M)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Area1M)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Length1M)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);  // the map view's event loop
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
