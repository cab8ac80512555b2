// The raster workers against a stand-in engine: what they pass on, the Mercator corners of the
// preview, and the failure texts with the engine's status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdio>

#include "core/mivo/mivo_native.h"
#include "features/layers/layer_data.h"
#include "features/raster/raster_source_reads.h"

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {
namespace {

// Workers keep their binding for the life of their thread, so every test of this program uses
// the one stand-in placed once in one folder.
class StandIn {
public:
  static StandIn& instance() {
    static StandIn s;
    return s;
  }
  void setStatus(int status) { call<void>("mivo_double_set_status", status); }
  void setRaster(const char* info, int w, int h) {
    call<void>("mivo_double_set_raster", info, w, h);
  }
  QString lastCall() {
    char buf[4096];
    call<void>("mivo_double_last_call", buf, int(sizeof buf));
    return QString::fromUtf8(buf);
  }

private:
  // The copy takes the file name the binding looks for, and the search folder has to be set before
  // the first worker binds. Loading the same file again in one process yields the same instance,
  // so values set through this handle are those the workers meet.
  StandIn() {
    const QString lib = _dir.filePath(QStringLiteral("libmivo.so"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(MIVO_DOUBLE_DIR "/libmivo_double_full.so"), lib));
    MivoNative::setSearchDirForTesting(_dir.path());
    _h = dlopen(QFile::encodeName(lib).constData(), RTLD_NOW);
    EXPECT_NE(_h, nullptr) << dlerror();
  }
  // The function's type is deduced from the arguments, so they must have exactly the C parameter
  // types. That is why lastCall casts its sizeof to int.
  template <typename R, typename... A>
  R call(const char* name, A... a) {
    return reinterpret_cast<R (*)(A...)>(dlsym(_h, name))(a...);
  }
  QTemporaryDir _dir;
  void* _h = nullptr;
};

// The placeholder returned without a failure matches no expected text, so a call that wrongly
// succeeds fails the comparison.
template <typename T>
QString failureOf(QFuture<T> f) {
  try {
    f.waitForFinished();
    f.result();
  } catch (const MivoError& e) {
    return e.message();
  }
  return QStringLiteral("(no failure)");
}

TEST(RasterWorkers, DemProductsYieldTheOutputOrTheStatus) {
  auto& d = StandIn::instance();
  const QString in = QStringLiteral("/d/dem.tif");
  // The contour function takes 5 and 20, yet the engine call lists 20 before 5; the table pins
  // that swap.
  const struct {
    std::function<QFuture<QString>()> run;
    const char* call;
    const char* failure;
  } cases[] = {
      {[&] { return generateHillshadeAsync(in, QStringLiteral("/t/h.tif")); },
       "mivo_dem_hillshade|/d/dem.tif|/t/h.tif|1|315|45", "山体阴影生成失败 (code=3)"},
      {[&] { return demProcessAsync(in, QStringLiteral("/t/s.tif"), QStringLiteral("aspect")); },
       "mivo_dem_process|/d/dem.tif|/t/s.tif|aspect|1|315|45|(null)", "地形分析失败 (code=3)"},
      {[&] { return demContourAsync(in, QStringLiteral("/t/c.gpkg"), 5, 20); },
       "mivo_dem_contour|/d/dem.tif|/t/c.gpkg|20|5|ELEV", "等高线生成失败 (code=3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    d.setStatus(0);
    QFuture<QString> ok = c.run();
    ok.waitForFinished();
    // Field 2, counted from zero between the bars, is the output path.
    EXPECT_EQ(ok.result(), QString::fromUtf8(c.call).section(u'|', 2, 2));
    EXPECT_EQ(d.lastCall(), QString::fromUtf8(c.call));
    d.setStatus(3);
    EXPECT_EQ(failureOf(c.run()), QString::fromUtf8(c.failure));
  }
  d.setStatus(0);
}

TEST(RasterWorkers, PreviewCornersBecomeMercator) {
  auto& d = StandIn::instance();
  d.setStatus(0);
  // The two boxes differ on purpose: the corners must come from the render bounds.
  d.setRaster(R"({"transform_status":"ok","bounds_wgs84":[1,2,3,4],
                  "render_bounds_wgs84":[100,20,101,21]})",
              4, 3);
  QFuture<RasterOverlayData> f = loadRasterAsync(QStringLiteral("/d/r.tif"));
  f.waitForFinished();
  const RasterOverlayData data = f.result();
  EXPECT_EQ(data.width, 4);
  EXPECT_EQ(data.height, 3);
  EXPECT_EQ(data.rgba.size(), 4 * 3 * 4);
  const QPointF a = lngLatToMercator(100, 20), b = lngLatToMercator(101, 21);
  EXPECT_EQ(data.bounds, (std::array<double, 4>{a.x(), a.y(), b.x(), b.y()}));

  d.setRaster(R"({"transform_status":"no_crs"})", 4, 3);
  EXPECT_EQ(failureOf(loadRasterAsync(QStringLiteral("/d/r.tif"))),
            QStringLiteral("栅格无法可靠定位到 WGS84(transform_status=no_crs)"));
}

}  // namespace
}  // namespace terrakit
