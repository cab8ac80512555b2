// Overviews with the process-wide percent, and the DEM products, end to end through the binding
// and its background-worker wrappers over the built engine; GDAL reads back what was written.
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <cmath>
#include <set>

#include "core/mivo/mivo_native.h"
#include "features/raster/raster_source_reads.h"
#include "raster_fixtures.h"
#include "support/test_env.h"

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {
namespace {

using test::makeRaster;
using test::RasterSpec;

MivoNative& engine() { return MivoNative::instance(); }

template <typename T>
T await(QFuture<T> f) {
  f.waitForFinished();
  return f.result();
}

// The failure text of a future that must fail.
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

// A plane in UTM 50N rising 1 m per metre eastwards (10 m pixels): slope 45°, facing west.
QString makeSlope(const test::TempDir& dir, double base = 100) {
  const QString path = dir.file(QStringLiteral("坡面.tif"));
  RasterSpec s;
  s.width = 50;
  s.height = 40;
  s.type = GDT_Float32;
  s.epsg = 32650;
  s.gt = std::array<double, 6>{500000, 10, 0, 3320000, 0, -10};
  s.value = [base](int, int x, int) { return base + 10.0 * x + 5.0; };
  EXPECT_TRUE(makeRaster(path, s));
  return path;
}

double centreValue(const QString& path) {
  GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly);
  if (!ds) return NAN;
  double v = NAN;
  if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, GDALGetRasterXSize(ds) / 2,
                   GDALGetRasterYSize(ds) / 2, 1, 1, &v, 1, 1, GDT_Float64, 0, 0) != CE_None)
    v = NAN;
  GDALClose(ds);
  return v;
}

TEST(DemProducts, HillshadeSlopeAndAspectOfAKnownPlane) {
  test::TempDir dir;
  const QString dem = makeSlope(dir);
  const QString shade = dir.file(QStringLiteral("shade.tif"));
  EXPECT_EQ(await(generateHillshadeAsync(dem, shade)), shade);
  GDALDatasetH ds = GDALOpen(shade.toUtf8().constData(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(ds), 50);
  EXPECT_EQ(GDALGetRasterYSize(ds), 40);
  EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)), GDT_Byte);
  GDALClose(ds);
  // Light from 315° at 45° on a 45° slope facing west (270°):
  // sin 45° · cos 45° + cos 45° · sin 45° · cos 45° ≈ 0.854, scaled to 1..255.
  EXPECT_NEAR(centreValue(shade), 1 + 254 * (0.5 + 0.5 * std::cos(M_PI / 4)), 1);

  const QString slope = dir.file(QStringLiteral("slope.tif"));
  const QString aspect = dir.file(QStringLiteral("aspect.tif"));
  EXPECT_EQ(await(demProcessAsync(dem, slope, QStringLiteral("slope"))), slope);
  EXPECT_EQ(await(demProcessAsync(dem, aspect, QStringLiteral("aspect"))), aspect);
  EXPECT_NEAR(centreValue(slope), 45.0, 1e-3);
  EXPECT_NEAR(centreValue(aspect), 270.0, 1e-3);
  EXPECT_EQ(engine().rasterLastPercent(), 100);

  // Failures carry the engine's status: 1 for a refused path or mode, 2 for an unreadable input.
  EXPECT_EQ(failureOf(generateHillshadeAsync(dir.file("none.tif"), shade)),
            QStringLiteral("山体阴影生成失败 (code=1)"));
  QFile junk(dir.file(QStringLiteral("junk.tif")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a raster");
  junk.close();
  EXPECT_EQ(failureOf(generateHillshadeAsync(junk.fileName(), dir.file("h2.tif"))),
            QStringLiteral("山体阴影生成失败 (code=2)"));
  EXPECT_EQ(failureOf(demProcessAsync(dem, dir.file("x.tif"), QStringLiteral("curvature"))),
            QStringLiteral("地形分析失败 (code=1)"));
  EXPECT_EQ(
      failureOf(demProcessAsync(dem, dir.file("no/such/folder/x.tif"), QStringLiteral("slope"))),
      QStringLiteral("地形分析失败 (code=1)"));
  EXPECT_FALSE(QFile::exists(dir.file("h2.tif")));
  // Nothing half-written is left beside the products.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part-").size(), 0);
}

TEST(DemProducts, GeographicDemsTakeDegreesAsMetres) {
  // At the equator 0.0001° is 11.112 m; heights rising that much per pixel eastwards are a 45°
  // slope, not a cliff of nearly 90°.
  test::TempDir dir;
  const QString dem = dir.file(QStringLiteral("dem4326.tif"));
  RasterSpec s;
  s.width = 30;
  s.height = 30;
  s.type = GDT_Float32;
  s.epsg = 4326;
  s.gt = std::array<double, 6>{100, 0.0001, 0, 0.0015, 0, -0.0001};
  s.value = [](int, int x, int) { return 11.112 * x; };
  ASSERT_TRUE(makeRaster(dem, s));
  const QString slope = dir.file(QStringLiteral("slope.tif"));
  EXPECT_EQ(await(demProcessAsync(dem, slope, QStringLiteral("slope"))), slope);
  EXPECT_NEAR(centreValue(slope), 45.0, 0.1);
}

TEST(DemProducts, ContoursCarryTheirElevationInElev) {
  test::TempDir dir;
  const QString dem = makeSlope(dir);  // 105 .. 595
  const QString out = dir.file(QStringLiteral("等高线.gpkg"));
  const double base = 7, interval = 50;
  EXPECT_EQ(await(demContourAsync(dem, out, base, interval)), out);

  GDALDatasetH ds = GDALOpenEx(out.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(GDALDatasetGetLayerCount(ds), 1);
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  const int field = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), "ELEV");
  ASSERT_GE(field, 0);
  std::set<double> levels;
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(layer)) != nullptr) {
    const double elev = OGR_F_GetFieldAsDouble(f, field);
    const double k = (elev - base) / interval;
    EXPECT_NEAR(k, std::round(k), 1e-9) << elev;
    levels.insert(elev);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  EXPECT_EQ(levels, (std::set<double>{107, 157, 207, 257, 307, 357, 407, 457, 507, 557}));

  EXPECT_EQ(failureOf(demContourAsync(dem, dir.file("c0.gpkg"), 0, 0)),
            QStringLiteral("等高线生成失败 (code=1)"));
  // More levels than anyone draws over the range: refused rather than run for hours.
  EXPECT_EQ(failureOf(demContourAsync(dem, dir.file("c1.gpkg"), 0, 1e-6)),
            QStringLiteral("等高线生成失败 (code=1)"));
}

TEST(RasterOverviews, PercentPolledWhileAWorkerBuildsEndsAt100) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("large.tif"));
  RasterSpec s;
  s.width = 3000;
  s.height = 2000;
  s.type = GDT_Float32;
  s.epsg = 3857;
  s.gt = std::array<double, 6>{0, 1, 0, 0, 0, -1};
  s.value = [](int, int x, int y) { return std::sin(x * 0.01) * std::cos(y * 0.02); };
  ASSERT_TRUE(makeRaster(path, s));
  const qint64 sizeBefore = QFileInfo(path).size();

  RasterHandle r = engine().rasterOpen(path);
  EXPECT_EQ(engine().rasterOverviewCount(r), 0);

  // The build runs on a worker with its own binding; this thread polls the shared percent.
  QFuture<int> build = QtConcurrent::run([path] { return engine().rasterBuildOverviews(path); });
  QList<int> seen;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(500);
  QObject::connect(&poll, &QTimer::timeout, [&] { seen << engine().rasterLastPercent(); });
  QFutureWatcher<int> watcher;
  QObject::connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(build);
  poll.start();
  loop.exec();
  poll.stop();
  ASSERT_EQ(build.result(), 0);
  seen << engine().rasterLastPercent();
  EXPECT_EQ(seen.last(), 100);
  for (int p : seen) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  // Rising: once the job has reset the percent, no poll goes back.
  const auto start = std::find_if(seen.begin(), seen.end(), [](int p) { return p < 100; });
  EXPECT_TRUE(std::is_sorted(start, seen.end())) << QString::number(seen.size()).toStdString();

  // The open handle keeps its file as it was; reopened, it has the new pyramid.
  EXPECT_EQ(engine().rasterOverviewCount(r), 0);
  engine().rasterClose(r);
  r = engine().rasterOpen(path);
  EXPECT_EQ(engine().rasterOverviewCount(r), 4);  // 2, 4, 8, 16: 3000 / 16 < 256
  engine().rasterClose(r);
  // The pyramid is a sidecar: the user's file is not rewritten.
  EXPECT_TRUE(QFile::exists(path + QStringLiteral(".ovr")));
  EXPECT_EQ(QFileInfo(path).size(), sizeBefore);
}

}  // namespace
}  // namespace terrakit
