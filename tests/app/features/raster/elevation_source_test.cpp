// The DEM source over the built engine: statistics and the nodata rule, the sample taken at
// open, cell sizes, height tiles, and dispose.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>

#include "features/raster/elevation_source.h"
#include "raster_source_test_support.h"

namespace terrakit {
namespace {

using test::RasterSpec;

// Writes small GeoTIFFs with known heights, opens them as elevation sources through a scripted
// engine, and compares what comes back with values worked out from the pixel formula. Opening
// takes a reduced sample, the statistics are computed from that sample, and tiles are read later
// on demand, so the tests follow the same path from open to tile to dispose. The script records
// band reads and can make them fail, which lets a test tell an answer given without the engine
// from one that needed it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Radius of the sphere behind the EPSG:3857 plane, used to place the sparse DEM.
constexpr double kEarthRadius = 6378137;

TEST(ElevationStats, PercentilesInterpolateBetweenSortedValues) {
  // Percentile p sits at rank p / 100 × (n − 1) of the sorted values: for 10 and 20, p = 25 gives
  // rank 0.25 and so 12.5. The input is in descending order, so it has to be sorted first.
  const auto two = ElevationStats::fromSamples({20, 10}, std::nullopt);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->min, 10);
  EXPECT_EQ(two->max, 20);
  EXPECT_EQ(two->percentiles[0], 10);
  EXPECT_EQ(two->percentiles[25], 12.5);
  EXPECT_EQ(two->percentiles[50], 15);
  EXPECT_EQ(two->percentiles[100], 20);

  // With 101 values the rank is p itself, so percentile p is exactly p + 1 and nothing is
  // interpolated.
  Float64Array ramp(101);
  std::iota(ramp.begin(), ramp.end(), 1.0);
  std::reverse(ramp.begin(), ramp.end());
  const auto hundred = ElevationStats::fromSamples(ramp, std::nullopt);
  ASSERT_TRUE(hundred);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(hundred->percentiles[size_t(i)], i + 1) << i;

  // Invalid values stay out: NaN, infinities and nodata.
  const auto mixed = ElevationStats::fromSamples(
      {kNaN, -9999, 5, std::numeric_limits<double>::infinity(), 7, -9999.005}, -9999.0);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->min, 5);
  EXPECT_EQ(mixed->max, 7);
  EXPECT_EQ(mixed->percentiles[50], 6);

  // Without a valid height the result is empty rather than a set of zeros.
  EXPECT_FALSE(ElevationStats::fromSamples({kNaN, -9999, kNaN, -9999.001}, -9999.0));
  EXPECT_FALSE(ElevationStats::fromSamples({}, std::nullopt));
}

TEST(ElevationStats, NodataRule) {
  // The tolerance is relative: −9998.98 is 0.02 away from −9999, more than 0.009999. A NaN nodata
  // needs its own case, as NaN does not equal itself.
  const struct {
    double value, nodata;
    bool matches;
  } cases[] = {
      {-9999.005, -9999, true},  // within |nd| × 10⁻⁶ = 0.009999
      {-9998.98, -9999, false},
      {-9999, -9999, true},
      {0, 0, true},  // nodata 0: only exact zeros
      {1e-12, 0, false},
      {-1e-12, 0, false},
      {kNaN, kNaN, true},
      {5, kNaN, false},
      {kNaN, -9999, false},
      {3.4028234663852886e38, 3.4028234663852886e38, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesNodata(c.value, c.nodata), c.matches) << c.value << " vs " << c.nodata;
}

class ElevationSourceTest : public test::RasterSourceTest {
protected:
  // Heights x + 1000 y as Float32.
  QString makeDem(const QString& name, int width, int height, std::optional<double> nodata = {}) {
    RasterSpec s;
    s.width = width;
    s.height = height;
    s.type = GDT_Float32;
    s.nodata = nodata;
    // The height spells out its position: 2007 is row 2, column 7. Float32 holds these whole
    // numbers exactly.
    s.value = [](int, int x, int y) { return double(x + 1000 * y); };
    return makeFixture(name, s);
  }
  std::shared_ptr<ElevationSource> open(const QString& path) {
    return resultOf(ElevationSource::open(path, options()));
  }
};

TEST_F(ElevationSourceTest, SampleAtOpenIsAtMost512OnTheLongSide) {
  const struct {
    int width, height;
    int sampleWidth, sampleHeight;
  } cases[] = {{300, 1200, 128, 512}, {400, 300, 400, 300}, {2000, 3, 512, 1}};
  // The long side shrinks to 512 and the other follows: 300 × 512 / 1200 = 128. For 2000 × 3 the
  // short side would be 0.77 and becomes 1, never an empty sample.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const auto dem = open(makeDem(QStringLiteral("dem%1x%2.tif").arg(c.width).arg(c.height),
                                  c.width, c.height, -9999.0));
    EXPECT_EQ(dem->width(), c.width);
    EXPECT_EQ(dem->height(), c.height);
    EXPECT_EQ(dem->nodata(), -9999.0);
    EXPECT_EQ(dem->sampleWidth(), c.sampleWidth);
    EXPECT_EQ(dem->sampleHeight(), c.sampleHeight);
    ASSERT_TRUE(dem->sample());
    EXPECT_EQ(dem->sample()->size(), c.sampleWidth * c.sampleHeight);
    // The sample is read as the full window scaled into the sample's size, not pieced together
    // from tiles.
    EXPECT_TRUE(
        script->callsOf(QStringLiteral("readBandF64"))
            .contains(QStringLiteral("readBandF64 ") +
                      test::windowText(0, 0, c.width, c.height, c.sampleWidth, c.sampleHeight)));
    ASSERT_TRUE(dem->stats());
    // A reduced sample need not hit the extreme pixels, so only the range of the formula is
    // checked here.
    EXPECT_GE(dem->stats()->min, 0);
    EXPECT_LE(dem->stats()->max, c.width - 1 + 1000.0 * (c.height - 1));
  }
  // At full size the sample is the file.
  const auto full = open(makeDem(QStringLiteral("dem400x300.tif"), 400, 300));
  EXPECT_EQ(full->nodata(), std::nullopt);
  EXPECT_EQ((*full->sample())[2 * 400 + 7], 7 + 2000);
  EXPECT_EQ(full->stats()->min, 0);
  EXPECT_EQ(full->stats()->max, 399 + 299000);
}

TEST_F(ElevationSourceTest, FailingSampleStillOpensWithoutStatistics) {
  // Set before the open, so the read of the sample fails while the open itself succeeds.
  script->failBandReads = true;
  const auto dem = open(makeDem(QStringLiteral("dem.tif"), 40, 30));
  EXPECT_EQ(dem->width(), 40);
  EXPECT_FALSE(dem->sample());
  EXPECT_EQ(dem->sampleWidth(), 0);
  EXPECT_EQ(dem->sampleHeight(), 0);
  EXPECT_FALSE(dem->stats());
  EXPECT_FALSE(resultOf(dem->readTile(0, 0, 0)));  // and reads fail as empty tiles
}

TEST_F(ElevationSourceTest, NoValidHeightsOpenWithoutStatistics) {
  RasterSpec s;
  s.width = 20;
  s.height = 10;
  s.type = GDT_Float32;
  s.nodata = -9999.0;
  // Odd columns are NaN and even ones nodata. The sample is there, unlike after a failed read, but
  // holds nothing to count.
  s.value = [](int, int x, int) { return x % 2 ? kNaN : -9999.0; };
  const auto dem = open(makeFixture(QStringLiteral("empty.tif"), s));
  ASSERT_TRUE(dem->sample());
  EXPECT_FALSE(dem->stats());
}

TEST_F(ElevationSourceTest, CellSizeFollowsTheLatitude) {
  // 1° × 1° around 60°N in 3600 × 3600 pixels on the map's plane, left sparse so that the file
  // stays small.
  const QString path = dir.file(QStringLiteral("arcsecond.tif"));
  {
    // The block closes the data set at its end, so the file is complete before it is opened below.
    GDALAllRegister();
    const auto mercX = [](double lon) { return lon * kEarthRadius * std::numbers::pi / 180; };
    const auto mercY = [](double lat) {
      return kEarthRadius * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
    };
    const char* opts[] = {"SPARSE_OK=TRUE", "TILED=YES", nullptr};
    test::GdalDataset ds(GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), 3600,
                                    3600, 1, GDT_Int16, const_cast<char**>(opts)));
    ASSERT_TRUE(ds);
    // Origin at the north-west corner; the pixel height is negative because rows run southwards.
    double gt[6] = {mercX(99.5), (mercX(100.5) - mercX(99.5)) / 3600, 0, mercY(60.5),
                    0,           -(mercY(60.5) - mercY(59.5)) / 3600};
    GDALSetGeoTransform(ds.get(), gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 3857);
    GDALSetSpatialRef(ds.get(), srs);
    // GDAL keeps its own copy of the reference, so this one can be released.
    OSRDestroySpatialReference(srs);
  }
  const auto dem = open(path);
  const auto [x, y] = dem->cellSizeMeters();
  // Ground metres, not metres on the plane: 111320 × cos 60° / 3600 = 15.46 across and 110540 /
  // 3600 = 30.71 down.
  EXPECT_NEAR(x, 15.46, 0.01);
  EXPECT_NEAR(y, 30.71, 0.01);
  EXPECT_EQ(dem->maxLevel(), 4);  // 256 × 16 ≥ 3600
}

TEST_F(ElevationSourceTest, TilesAreHeightsOfThePyramid) {
  const auto dem = open(makeDem(QStringLiteral("dem.tif"), 400, 300));
  // One halving is enough, as 256 × 2 ≥ 400.
  EXPECT_EQ(dem->maxLevel(), 1);

  const auto t0 = resultOf(dem->readTile(0, 0, 0));
  ASSERT_TRUE(t0);
  EXPECT_EQ(t0->width, 256);
  EXPECT_EQ(t0->height, 256);
  EXPECT_EQ(t0->heights[255 * 256 + 255], 255 + 255000);
  const auto t1 = resultOf(dem->readTile(0, 1, 1));
  ASSERT_TRUE(t1);
  // Edge tiles are cut to the grid and not padded: 400 − 256 = 144 and 300 − 256 = 44.
  EXPECT_EQ(t1->width, 144);
  EXPECT_EQ(t1->height, 44);
  EXPECT_EQ(t1->heights[0], 256 + 256000);
  const auto l1 = resultOf(dem->readTile(1, 0, 0));
  ASSERT_TRUE(l1);
  EXPECT_EQ(l1->width, 200);
  EXPECT_EQ(l1->height, 150);
  EXPECT_NEAR(l1->heights[0], 500.5, 1e-9);  // the mean of the 2 × 2 pixels it stands for

  // Tile column 2 would start at pixel 512 of 400, and level 1 is only 150 rows high. Both are
  // turned down without an engine call, which the unchanged count shows.
  const int reads = script->callsOf(QStringLiteral("readBandF64")).size();
  EXPECT_FALSE(resultOf(dem->readTile(0, 2, 0)));
  EXPECT_FALSE(resultOf(dem->readTile(1, 0, 1)));
  EXPECT_EQ(script->callsOf(QStringLiteral("readBandF64")).size(), reads);
}

TEST_F(ElevationSourceTest, DisposeCompletesTilesInFlight) {
  auto dem = open(makeDem(QStringLiteral("dem.tif"), 400, 300));
  std::vector<QFuture<std::optional<ElevationTile>>> reads;
  // Tile 0 is asked for twice, so two futures for one tile are open when dispose comes.
  for (int tx : {0, 1, 0}) reads.push_back(dem->readTile(0, tx, 0));
  dem->dispose();
  for (const auto& r : reads) {
    // No events run between dispose and this check, so dispose itself must complete the futures,
    // with empty results.
    ASSERT_TRUE(r.isFinished());
    EXPECT_FALSE(r.result());
  }
  // A read after dispose completes at once and empty instead of hanging.
  const auto after = dem->readTile(0, 0, 0);
  ASSERT_TRUE(after.isFinished());
  EXPECT_FALSE(after.result());
  // Drops the test's reference before waiting for the workers to end.
  dem.reset();
  waitForNoWorkers();
}

}  // namespace
}  // namespace terrakit
