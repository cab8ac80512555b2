// The raster source over the built engine: the tile pyramid and Mercator windows it reads, its
// open failures, the overview build with its progress tick and reopen, and dispose with reads
// in flight.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QTest>

#include <optional>
#include <vector>

#include "core/app_clock.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_pyramid.h"
#include "raster_source_test_support.h"

// Runs the pyramid arithmetic on its own first, then a source against a worker whose engine logs
// each call it gets. A test opens a source on a small written raster, asks for tiles, windows or
// an overview build, and compares both the answer and the logged engine calls, so a needless read
// shows up as well as a wrong one. Gates hold the worker inside a chosen call and a manual clock
// moves the timers, which makes the concurrent cases repeatable. A gate has to be armed before the
// request it should catch.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {
namespace {

using test::RasterSpec;

// A tile at level L covers 256 · 2^L source pixels a side, cut at the raster's edge, and its
// output size is the cut size divided by 2^L, rounded up. For 5000 × 3 at level 1, tile 9 starts
// at 9 · 512 = 4608, keeps 5000 − 4608 = 392 columns and yields 196 × 2.
TEST(RasterPyramid, TileWindowsAndLevels) {
  using W = RasterTileWindow;
  // In the largest case a level 20 tile spans 268,435,456 pixels. Tile 7 starts at 1,879,048,192,
  // which fits an int, but tile 8 would start at 2,147,483,648, one past the largest 32-bit int,
  // so the start must be computed in a wider type before it is compared with the width.
  const struct {
    int width, height, level, tx, ty;
    std::optional<W> window;
  } cases[] = {
      {300, 200, 0, 0, 0, W{0, 0, 256, 200, 256, 200}},
      {300, 200, 0, 1, 0, W{256, 0, 44, 200, 44, 200}},
      {300, 200, 0, 0, 1, std::nullopt},
      {300, 200, 0, -1, 0, std::nullopt},
      {300, 200, 1, 0, 0, W{0, 0, 300, 200, 150, 100}},
      {300, 200, 2, 0, 0, W{0, 0, 300, 200, 75, 50}},
      {300, 200, 2, 1, 0, std::nullopt},
      {300, 200, -1, 0, 0, std::nullopt},
      {300, 200, 31, 0, 0, std::nullopt},
      // A one-pixel strip keeps one output pixel at any level; odd sizes round up.
      {5000, 1, 3, 0, 0, W{0, 0, 2048, 1, 256, 1}},
      {5000, 3, 1, 9, 0, W{4608, 0, 392, 3, 196, 2}},
      // Far tiles of a large raster do not overflow.
      {2'000'000'000, 10, 20, 7, 0, W{1'879'048'192, 0, 120'951'808, 10, 116, 1}},
      {2'000'000'000, 10, 20, 8, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " L" << c.level << " (" << c.tx
                                    << "," << c.ty << ")");
    EXPECT_EQ(rasterTileWindow(c.width, c.height, c.level, c.tx, c.ty), c.window);
  }
  // The top level is the first at which the longer side fits one tile of 256: 10000 / 32 = 312.5
  // is still too wide, 10000 / 64 = 156.25 fits, hence 6.
  EXPECT_EQ(rasterMaxLevel(256, 256), 0);
  EXPECT_EQ(rasterMaxLevel(257, 1), 1);
  EXPECT_EQ(rasterMaxLevel(300, 200), 1);
  EXPECT_EQ(rasterMaxLevel(10000, 10000), 6);
}

// The base class waits for the worker count to reach zero before and after each test. A source
// held in a test's local variable is gone by the time that last wait starts.
class GeoTiffSourceTest : public test::RasterSourceTest {
protected:
  // 300 × 200 RGB: red is x mod 256, green y, blue 100 from column 256 on.
  QString makeRgb() {
    RasterSpec s;
    s.width = 300;
    s.height = 200;
    s.bands = 3;
    s.interp = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    // Bands count from 1. Red wraps at column 256, so columns 0 and 256 look alike in red, and the
    // blue step there tells the second tile from the first.
    s.value = [](int band, int x, int y) -> double {
      if (band == 1) return x % 256;
      if (band == 2) return y;
      return x >= 256 ? 100 : 0;
    };
    return makeFixture(QStringLiteral("rgb.tif"), s);
  }
  // A single band of `width` × `height` bytes.
  QString makeGrey(const QString& name, int width, int height) {
    RasterSpec s;
    s.width = width;
    s.height = height;
    s.value = [](int, int x, int y) { return double((x + y) % 200); };
    return makeFixture(name, s);
  }
  // An open that fails throws here, out of the future's result. A clock passed in must outlive the
  // source, so the tests declare it first.
  std::shared_ptr<GeoTiffSource> open(const QString& path, AppClock* clock = nullptr) {
    return resultOf(GeoTiffSource::open(path, options(clock)));
  }
  // Rows are packed without padding, four bytes a pixel. In a 44 × 200 tile, pixel (43, 199)
  // starts at (199 · 44 + 43) · 4 = 35196, the last four of 35200 bytes. The cast to uchar keeps
  // 255 from reading as −1 where char is signed. The position must lie inside the tile.
  static std::array<int, 4> pixel(const GeoTiffTile& t, int x, int y) {
    const auto* p = reinterpret_cast<const uchar*>(t.bytes.constData()) + (y * t.w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(GeoTiffSourceTest, TilesReadTheirPyramidWindow) {
  const auto source = open(makeRgb());
  EXPECT_EQ(source->width(), 300);
  EXPECT_EQ(source->height(), 200);
  EXPECT_EQ(source->overviewCount(), 0);

  // The window text is x, y, width and height in source pixels, then the output size after the
  // arrow, as windowText writes it into the log.
  const struct {
    int level, tx, ty;
    const char* window;  // the engine's read, or none
    int w, h;
  } cases[] = {
      {0, 0, 0, "0,0,256,200>256,200", 256, 200},
      {0, 1, 0, "256,0,44,200>44,200", 44, 200},
      {0, 0, 1, nullptr, 0, 0},
      {1, 0, 0, "0,0,300,200>150,100", 150, 100},
      {2, 0, 0, "0,0,300,200>75,50", 75, 50},
  };
  std::vector<std::optional<GeoTiffTile>> tiles;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "L" << c.level << " (" << c.tx << "," << c.ty << ")");
    // The log grows through the whole test, so each case looks only at the entries added after
    // this count.
    const int readsBefore = script->callsOf(QStringLiteral("readRgbaWindow")).size();
    const std::optional<GeoTiffTile> tile = resultOf(source->readTile(c.level, c.tx, c.ty));
    const QStringList reads = script->callsOf(QStringLiteral("readRgbaWindow")).mid(readsBefore);
    if (!c.window) {
      EXPECT_FALSE(tile);
      EXPECT_TRUE(reads.isEmpty()) << reads.join(u' ').toStdString();
    } else {
      ASSERT_TRUE(tile);
      EXPECT_EQ(tile->w, c.w);
      EXPECT_EQ(tile->h, c.h);
      EXPECT_EQ(tile->bytes.size(), c.w * c.h * 4);
      EXPECT_EQ(reads, QStringList{QStringLiteral("readRgbaWindow ") + QLatin1String(c.window)});
    }
    // Tiles without a window are stored too, which keeps the indexes used below equal to the case
    // numbers.
    tiles.push_back(tile);
  }
  // The pixels are the file's, from the window's corner on.
  EXPECT_EQ(pixel(*tiles[0], 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
  // The alpha of 255 is added by the read, as the file has three colour bands.
  EXPECT_EQ(pixel(*tiles[0], 255, 199), (std::array<int, 4>{255, 199, 0, 255}));
  EXPECT_EQ(pixel(*tiles[1], 0, 10), (std::array<int, 4>{0, 10, 100, 255}));
  // Column 43 of the second tile is column 256 + 43 = 299 of the file, and 299 mod 256 is 43
  // again.
  EXPECT_EQ(pixel(*tiles[1], 43, 199), (std::array<int, 4>{43, 199, 100, 255}));
}

TEST_F(GeoTiffSourceTest, MercatorWindowsCoverTheWantedBox) {
  const auto source = open(makeRgb());
  // The raster spans Mercator [0, 3] × [0, 2]: 100 pixels per unit.
  const std::array<double, 4> bounds{0, 0, 3, 2};
  // Mercator y grows northwards while rows count from the top, so y 0.5 to 1.5 becomes rows (2 −
  // 1.5) · 100 = 50 up to 150. The windows follow the box passed by the caller: the fixture's own
  // position, near x = 11,000,000, plays no part.
  const struct {
    std::array<double, 4> wanted;
    const char* window;  // none: null without a command
  } cases[] = {
      {{0, 0, 1.5, 2}, "0,0,150,200>256,256"},
      {{2.564, 0.5, 2.9, 1.5}, "256,50,34,100>256,256"},  // 256.4 → 256; rows from the top
      {{-1, -1, 10, 10}, "0,0,300,200>256,256"},          // clipped to the raster
      {{1.0, 1.0, 1.0, 1.0}, "100,100,1,1>256,256"},      // at least one pixel
      {{3.5, 0, 4, 2}, nullptr},                          // wholly east
      {{0, -2, 3, -0.5}, nullptr},                        // wholly south
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window ? c.window : "outside");
    const int before = script->callsOf(QStringLiteral("readRgbaWindow")).size();
    const QFuture<std::optional<GeoTiffTile>> f = source->readWindowByMercBounds(bounds, c.wanted);
    if (!c.window) {
      // Refused on this side: answered at once, and the worker is never asked.
      ASSERT_TRUE(f.isFinished());
      EXPECT_FALSE(f.result());
      continue;
    }
    const std::optional<GeoTiffTile> tile = resultOf(f);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->w, 256);
    EXPECT_EQ(tile->h, 256);
    EXPECT_EQ(script->callsOf(QStringLiteral("readRgbaWindow")).mid(before),
              QStringList{QStringLiteral("readRgbaWindow ") + QLatin1String(c.window)});
  }
  // A raster box of zero width has no pixels per unit to scale by, so it answers null as well.
  EXPECT_FALSE(resultOf(source->readWindowByMercBounds({1, 0, 1, 2}, {0, 0, 1, 1})));
  // The four boxes that touch the raster make up the whole count; the two outside and the
  // zero-width one added no read.
  EXPECT_EQ(script->callsOf(QStringLiteral("readRgbaWindow")).size(), 4);
}

TEST_F(GeoTiffSourceTest, OpenFailuresLeaveNoWorker) {
  // An image GDAL reads but cannot place on the earth.
  RasterSpec s;
  s.width = 8;
  s.height = 8;
  const QString png = dir.file(QStringLiteral("scan.png"));
  ASSERT_TRUE(test::makeRaster(png, s, "PNG"));
  // The status is asked of the engine, not written out, so the expected text holds whichever
  // reason it gives for the missing position.
  const QString status = QString::fromStdString(
      test::builtEngine().rasterInfo(png).value("transform_status", std::string("?")));
  ASSERT_NE(status, QStringLiteral("ok"));
  const QString missing = dir.file(QStringLiteral("gone.tif"));

  const struct {
    QString path;
    RasterEngineFactory engine;
    QString failure;
  } cases[] = {
      {png, {}, QStringLiteral("栅格无法可靠定位到 WGS84(transform_status=") + status + u')'},
      {missing, {}, QStringLiteral("无法读取栅格元数据：") + missing},
      {makeGrey(QStringLiteral("grey.tif"), 4, 4),
       []() -> std::unique_ptr<RasterEngine> {
         // The factory fails before any engine exists, and its message must reach the caller's
         // future unchanged.
         throw MivoError(QStringLiteral("libmivo.so: cannot open shared object file"));
       },
       QStringLiteral("libmivo.so: cannot open shared object file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.toStdString());
    RasterSourceOptions o = options();
    // An empty factory in the table keeps the recording engine from the options.
    if (c.engine) o.engine = c.engine;
    EXPECT_EQ(failureOf(GeoTiffSource::open(c.path, o)), c.failure);
    EXPECT_EQ(failureOf(ElevationSource::open(c.path, o)), c.failure);
    // Checked after each case, so a worker left by one failed open cannot be blamed on the next.
    waitForNoWorkers();
  }
}

TEST_F(GeoTiffSourceTest, OverviewBuildTicksJoinsAndReopens) {
  ManualClock clock;
  const auto source = open(makeGrey(QStringLiteral("long.tif"), 9000, 100), &clock);
  ASSERT_EQ(source->overviewCount(), 0);
  // Armed before the build is asked for, so the worker stops inside it and the ticks below see a
  // build that is still running.
  script->buildGate.arm();
  script->percent = 40;

  std::vector<double> first, second;
  const QFuture<bool> f1 = source->ensureOverviews([&](double p) { first.push_back(p); });
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return script->buildGate.waiting() == 1; }, test::kHangGuardMs));
  EXPECT_TRUE(source->isBuildingOverviews());
  // The tick comes every 500 ms: nothing at 499, the first report one millisecond later.
  clock.advance(499);
  EXPECT_TRUE(first.empty());
  clock.advance(1);
  EXPECT_EQ(first, std::vector<double>{40});
  EXPECT_EQ(source->buildProgress(), 40);

  // A second caller joins the build that runs.
  const QFuture<bool> f2 = source->ensureOverviews([&](double p) { second.push_back(p); });
  EXPECT_FALSE(f2.isFinished());
  script->percent = 70;
  clock.advance(500);
  EXPECT_EQ(first, (std::vector<double>{40, 70}));
  EXPECT_EQ(second, std::vector<double>{70});

  script->buildGate.release();
  EXPECT_TRUE(resultOf(f1));
  EXPECT_TRUE(resultOf(f2));
  EXPECT_GE(source->overviewCount(), 1);
  // The script still reports 70 per cent, so the 100 comes from the finished build and not from
  // another tick.
  EXPECT_EQ(source->buildProgress(), 100);
  EXPECT_FALSE(source->isBuildingOverviews());
  EXPECT_EQ(script->callsOf(QStringLiteral("rasterBuildOverviews")).size(), 1);
  EXPECT_EQ(script->callsOf(QStringLiteral("rasterOpen")).size(), 2);  // open, reopen
  // Neither the progress tick nor the reopen timeout may stay scheduled once the build is over.
  EXPECT_EQ(clock.pendingCount(), 0);

  // Tiles now come from the reopened handle.
  const std::optional<GeoTiffTile> tile = resultOf(source->readTile(6, 0, 0));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->w, 141);  // 9000 / 64, rounded up
  EXPECT_EQ(tile->h, 2);
}

TEST_F(GeoTiffSourceTest, RasterWithOverviewsNeedsNoBuild) {
  const QString path = makeGrey(QStringLiteral("pyramid.tif"), 600, 400);
  {
    // The block closes the dataset before the source opens the file, so the overviews are written
    // out by then.
    test::GdalDataset ds(GDALOpen(path.toUtf8().constData(), GA_Update));
    ASSERT_TRUE(ds);
    int levels[] = {2, 4};
    ASSERT_EQ(GDALBuildOverviews(ds.get(), "AVERAGE", 2, levels, 0, nullptr, nullptr, nullptr),
              CE_None);
  }
  const auto source = open(path);
  EXPECT_EQ(source->overviewCount(), 2);
  const QFuture<bool> f = source->ensureOverviews();
  ASSERT_TRUE(f.isFinished());
  EXPECT_TRUE(f.result());
  EXPECT_TRUE(script->callsOf(QStringLiteral("rasterBuildOverviews")).isEmpty());
  EXPECT_TRUE(script->callsOf(QStringLiteral("rasterLastPercent")).isEmpty());
}

TEST_F(GeoTiffSourceTest, ReopenWaitGivesUpAfterThirtySeconds) {
  ManualClock clock;
  const auto source = open(makeGrey(QStringLiteral("slow.tif"), 9000, 100), &clock);
  // The first open has already passed, so this gate catches the reopen that follows the build.
  script->reopenGate.arm();
  const QFuture<bool> f = source->ensureOverviews();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return script->reopenGate.waiting() == 1; }, test::kHangGuardMs));
  // The clock has stood still since the build was asked for, so these steps measure the whole
  // wait, to the last millisecond.
  clock.advance(29'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  clock.advance(1);
  ASSERT_TRUE(f.isFinished());
  EXPECT_FALSE(f.result());
  EXPECT_EQ(source->overviewCount(), 0);
  EXPECT_FALSE(source->isBuildingOverviews());

  // The answer that comes after all still brings the file's count.
  script->reopenGate.release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return source->overviewCount() >= 1; }, test::kHangGuardMs));
}

TEST_F(GeoTiffSourceTest, FailedBuildsEndTheBuild) {
  const struct {
    int status;
    bool throws;
    const char* failure;  // none: the build answers false
  } cases[] = {{3, false, nullptr}, {0, true, "引擎不可用"}};
  // Gives each case a file of its own, so no overviews carry over between them.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    script->buildStatus = c.status;
    script->buildThrows = c.throws;
    const auto source = open(makeGrey(QStringLiteral("f%1.tif").arg(n++), 600, 400));
    const QFuture<bool> f = source->ensureOverviews();
    if (c.failure) {
      EXPECT_EQ(failureOf(f), QString::fromUtf8(c.failure));
    } else {
      EXPECT_FALSE(resultOf(f));
    }
    EXPECT_FALSE(source->isBuildingOverviews());
    EXPECT_EQ(source->overviewCount(), 0);
  }
  // No reopen followed either build.
  EXPECT_EQ(script->callsOf(QStringLiteral("rasterOpen")).size(), 2);
}

TEST_F(GeoTiffSourceTest, DisposeCompletesReadsInFlight) {
  auto source = open(makeRgb());
  script->windowGate.arm();
  std::vector<QFuture<std::optional<GeoTiffTile>>> reads;
  // The first read is held in the engine and the other two queue behind it, so dispose meets both
  // kinds.
  for (int tx : {0, 1, 0}) reads.push_back(source->readTile(0, tx, 0));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return script->windowGate.waiting() == 1; }, test::kHangGuardMs));

  // No events are processed before the checks below, so dispose itself must complete the futures,
  // with null.
  source->dispose();
  for (const auto& r : reads) {
    ASSERT_TRUE(r.isFinished());
    EXPECT_FALSE(r.result());
  }
  const QFuture<std::optional<GeoTiffTile>> after = source->readTile(0, 0, 0);
  ASSERT_TRUE(after.isFinished());
  EXPECT_FALSE(after.result());
  source->dispose();  // idempotent
  EXPECT_TRUE(source->isDisposed());

  // The worker finishes the read it is in, answers into the closed channel and ends without
  // taking the two reads queued behind it.
  script->windowGate.release();
  waitForNoWorkers();
  EXPECT_EQ(script->callsOf(QStringLiteral("readRgbaWindow")).size(), 1);
  EXPECT_EQ(script->callsOf(QStringLiteral("rasterClose")).size(), 1);
  source.reset();
  QCoreApplication::processEvents();  // the late answer finds no source
}

TEST_F(GeoTiffSourceTest, AnswersAreMatchedByRequestId) {
  const auto source = open(makeRgb());
  script->windowGate.arm();
  const auto a = source->readTile(0, 0, 0);  // id 1, held in the worker
  const auto b = source->readTile(0, 1, 0);  // id 2, queued
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return script->windowGate.waiting() == 1; }, test::kHangGuardMs));

  // Answers read 2 while the worker is still held in read 1, so completion must go by id and not
  // by order of asking.
  source->_onMessage({{"id", 2}, {"bytes", QByteArray(4, 'x')}, {"w", 1}, {"h", 1}});
  ASSERT_TRUE(b.isFinished());
  ASSERT_TRUE(b.result());
  EXPECT_EQ(b.result()->w, 1);
  source->_onMessage({{"id", QStringLiteral("1")}});  // not an int id
  source->_onMessage({{"reopened", QStringLiteral("3")}});
  EXPECT_FALSE(a.isFinished());
  EXPECT_EQ(source->overviewCount(), 0);

  script->windowGate.release();
  const std::optional<GeoTiffTile> tileA = resultOf(a);
  ASSERT_TRUE(tileA);
  EXPECT_EQ(tileA->w, 256);
  EXPECT_EQ(resultOf(b)->w, 1);  // the worker's own answer to id 2 came late and was dropped

  // Ids are never reused: answers to 1 and 2 do not complete the next read.
  const auto c = source->readTile(2, 0, 0);
  source->_onMessage({{"id", 1}});
  source->_onMessage({{"id", 2}});
  EXPECT_FALSE(c.isFinished());
  ASSERT_TRUE(resultOf(c));
  EXPECT_EQ(resultOf(c)->w, 75);
}

}  // namespace
}  // namespace terrakit
