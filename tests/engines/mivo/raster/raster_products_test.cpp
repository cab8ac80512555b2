// Overviews with the process-wide percent, and the DEM products, end to end through the binding
// and its background-worker wrappers over the built engine; GDAL reads back what was written.
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A GeoTIFF declaring `width` × `height` pixels that holds almost none of them: a small file that
// would ask a full-resolution product for gigabytes.
QString makeSparseDem(const QString& path, int width, int height) {
  // This may be the program's first use of GDAL: the engine registers its drivers only when
  // it is first called.
  GDALAllRegister();
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  const char* options[] = {"SPARSE_OK=TRUE", "TILED=YES", "BIGTIFF=YES", nullptr};
  GDALDatasetH ds = GDALCreate(gtiff, path.toUtf8().constData(), width, height, 1, GDT_Float32,
                               const_cast<char**>(options));
  EXPECT_NE(ds, nullptr);
  double gt[6] = {500000, 1, 0, 3320000, 0, -1};
  GDALSetGeoTransform(ds, gt);
  GDALClose(ds);
  return path;
}

TEST(DemProducts, InputsPastThePixelBudgetAreRefusedWithAClearMessage) {
  test::TempDir dir;
  const QString huge = makeSparseDem(dir.file(QStringLiteral("huge.tif")), 100'000, 100'000);
  const QString justOver = makeSparseDem(dir.file(QStringLiteral("over.tif")), 16'385, 16'384);
  ASSERT_LT(QFileInfo(huge).size(), 4 * 1024 * 1024);
  const struct {
    const char* name;
    QString input;
    QString mode;  // empty: the hillshade call
    QString message;
  } cases[] = {
      {"a 100,000² hillshade",
       huge,
       {},
       QStringLiteral(
           "山体阴影生成失败：栅格过大（超过 16384 × 16384 像元），请先裁剪或降低分辨率后再试"
           " (code=5)")},
      {"a 100,000² slope", huge, QStringLiteral("slope"),
       QStringLiteral(
           "地形分析失败：栅格过大（超过 16384 × 16384 像元），请先裁剪或降低分辨率后再试"
           " (code=5)")},
      {"one column past the budget", justOver, QStringLiteral("aspect"),
       QStringLiteral(
           "地形分析失败：栅格过大（超过 16384 × 16384 像元），请先裁剪或降低分辨率后再试"
           " (code=5)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = dir.file(QStringLiteral("out.tif"));
    EXPECT_EQ(failureOf(c.mode.isEmpty() ? generateHillshadeAsync(c.input, out)
                                         : demProcessAsync(c.input, out, c.mode)),
              c.message);
    EXPECT_FALSE(QFile::exists(out));
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part-").size(), 0);
}

// A job killed while writing leaves its hidden part file; the next job writing into the folder
// removes those of ended processes and keeps those of running ones.
TEST(DemProducts, PartsOfKilledJobsAreSweptAtTheNextRun) {
  test::TempDir dir;
  const QString dem = makeSlope(dir);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto touch = [&](const QString& name) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
    return name;
  };
  const QString dead = QString::number(ended), live = QString::number(::getppid()),
                self = QString::number(::getpid());
  const QStringList swept = {
      touch(QStringLiteral(".shade.tif.part-%1-0.tif").arg(dead)),
      touch(QStringLiteral(".slope.tif.part-%1-7.tif.aux.xml").arg(dead)),
      touch(QStringLiteral(".c.gpkg.part-%1-3.gpkg-journal").arg(dead)),
      touch(QStringLiteral(".noext.part-%1-2").arg(dead)),
  };
  const QStringList kept = {
      touch(QStringLiteral(".shade.tif.part-%1-0.tif").arg(live)),
      // Not counter 0: this process's first job would write that very name itself.
      touch(QStringLiteral(".shade.tif.part-%1-999999.tif").arg(self)),
      touch(QStringLiteral("shade.tif.part-%1-0.tif").arg(dead)),  // not hidden: not ours
      touch(QStringLiteral(".shade.tif.part-%1.tif").arg(dead)),   // no counter
      touch(QStringLiteral(".shade.tif.part-%1-x.tif").arg(dead)),
      touch(QStringLiteral(".notes.txt")),
  };
  // A link named like a part is never followed or removed.
  ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("plain")),
                          dir.file(QStringLiteral(".link.tif.part-%1-1.tif").arg(dead))));

  const QString shade = dir.file(QStringLiteral("shade.tif"));
  ASSERT_EQ(await(generateHillshadeAsync(dem, shade)), shade);
  for (const QString& name : swept)
    EXPECT_FALSE(QFile::exists(dir.file(name))) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(dir.file(name))) << name.toStdString();
  EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral(".link.tif.part-%1-1.tif").arg(dead))).isSymLink());

  // Contours sweep too.
  touch(swept[0]);
  ASSERT_EQ(await(demContourAsync(dem, dir.file(QStringLiteral("c.gpkg")), 0, 10)),
            dir.file(QStringLiteral("c.gpkg")));
  EXPECT_FALSE(QFile::exists(dir.file(swept[0])));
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

// The ELEV values and the x extents of the contour lines of a GeoPackage written by the engine.
struct ContourLine {
  double elev;
  double minX, maxX;
};
std::vector<ContourLine> readContours(const QString& path) {
  std::vector<ContourLine> out;
  GDALDatasetH ds =
      GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  const int field = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), "ELEV");
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(layer)) != nullptr) {
    OGREnvelope box;
    OGR_G_GetEnvelope(OGR_F_GetGeometryRef(f), &box);
    out.push_back({OGR_F_GetFieldAsDouble(f, field), box.MinX, box.MaxX});
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

// Above 16,777,216 pixels the lines come from a read of at most that size: detail finer than
// its pixels is gone, the lines stay where they belong, and an overview of the file is used
// where it has one.
TEST(DemProducts, LargeRastersAreContouredFromASmallerRead) {
  test::TempDir dir;
  const QString dem = dir.file(QStringLiteral("large.tif"));
  RasterSpec s;
  s.width = 8192;  // 67,108,864 px: read at 4096 × 4096
  s.height = 8192;
  s.epsg = 3857;
  s.gt = std::array<double, 6>{0, 1, 0, 0, 0, -1};
  s.options = {"TILED=YES", "COMPRESS=DEFLATE"};
  // A 200 m block, and a one-pixel checkerboard of 0 and 90 m that averages to 45 m, below
  // the 60 m line: at full resolution it would ring every raised pixel.
  s.value = [](int, int x, int y) {
    if (x >= 1024 && x < 2048 && y >= 1024 && y < 2048) return 200.0;
    if (x >= 4096 && x < 4160 && y >= 4096 && y < 4160) return (x + y) % 2 ? 90.0 : 0.0;
    return 0.0;
  };
  ASSERT_TRUE(makeRaster(dem, s));

  const auto linesAt60 = [](const std::vector<ContourLine>& all) {
    std::vector<ContourLine> out;
    for (const ContourLine& l : all)
      if (l.elev == 60) out.push_back(l);
    std::sort(out.begin(), out.end(),
              [](const ContourLine& a, const ContourLine& b) { return a.minX < b.minX; });
    return out;
  };
  const QString first = dir.file(QStringLiteral("first.gpkg"));
  ASSERT_EQ(await(demContourAsync(dem, first, 0, 60)), first);
  std::vector<ContourLine> lines = linesAt60(readContours(first));
  ASSERT_EQ(lines.size(), 1u);  // the block only
  EXPECT_NEAR(lines[0].minX, 1024, 3);
  EXPECT_NEAR(lines[0].maxX, 2048, 3);
  EXPECT_EQ(engine().rasterLastPercent(), 100);

  // With a pyramid the read comes from it: a block drawn into the overview alone shows.
  GDALDatasetH ds = GDALOpen(dem.toUtf8().constData(), GA_Update);
  ASSERT_NE(ds, nullptr);
  int level = 2;
  ASSERT_EQ(GDALBuildOverviews(ds, "AVERAGE", 1, &level, 0, nullptr, nullptr, nullptr), CE_None);
  GDALRasterBandH overview = GDALGetOverview(GDALGetRasterBand(ds, 1), 0);
  ASSERT_NE(overview, nullptr);
  std::vector<GByte> block(500 * 500, 200);
  ASSERT_EQ(GDALRasterIO(overview, GF_Write, 3000, 3000, 500, 500, block.data(), 500, 500, GDT_Byte,
                         0, 0),
            CE_None);
  GDALClose(ds);
  const QString second = dir.file(QStringLiteral("second.gpkg"));
  ASSERT_EQ(await(demContourAsync(dem, second, 0, 60)), second);
  lines = linesAt60(readContours(second));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(lines[1].minX, 6000, 3);  // overview pixels are 2 m
  EXPECT_NEAR(lines[1].maxX, 7000, 3);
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
