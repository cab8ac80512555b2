// Tile choice of the 3D terrain: pyramid boxes, the quadtree descent with its 2-pixel error and
// 256-tile limit, and surface heights from a coarse sample.
#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/error.h"
#include "features/terrain/terrain_lod.h"

namespace terrakit {
namespace {

constexpr double kPi = std::numbers::pi;

// A grid over [0, w] x [0, h] metres (one metre per sample).
TerrainMeta grid(qint64 w, qint64 h, qint64 maxLevel) {
  return TerrainMeta{w, h, maxLevel, 0, 0, double(w), double(h)};
}

// Looking straight down at the grid's centre from `distance` metres.
TerrainCamera above(const TerrainMeta& m, double distance, qint64 viewportHeight = 720) {
  TerrainCamera c;
  c.yaw = -kPi / 2;
  c.pitch = kPi / 2;
  c.distance = distance;
  c.targetX = (m.minX + m.maxX) / 2;
  c.targetY = (m.minY + m.maxY) / 2;
  c.viewportHeightPx = viewportHeight;
  return c;
}

TEST(TerrainLod, TileIdsPrintCompareAndHash) {
  const TileId t{3, 1, 2};
  EXPECT_EQ(t.toString(), "T(3/1/2)");
  EXPECT_EQ(t, (TileId{3, 1, 2}));
  EXPECT_NE(t, (TileId{3, 2, 1}));
  EXPECT_EQ(qHash(t), qHash(TileId{3, 1, 2}));
  QSet<TileId> set{t, TileId{3, 1, 2}, TileId{0, 0, 0}};
  EXPECT_EQ(set.size(), 2);
}

TEST(TerrainLod, TileBoxesAreCutAtTheGridEdgeAndCountRowsFromTheNorth) {
  // 300 x 200 samples over x 1000 ... 1600, y 5000 ... 5400 (2 m per sample).
  const TerrainMeta m{300, 200, 1, 1000, 5000, 1600, 5400};
  EXPECT_DOUBLE_EQ(m.worldWidth(), 600);
  EXPECT_DOUBLE_EQ(m.worldHeight(), 400);
  struct Case {
    qint64 level, x, y;
    double minX, minY, maxX, maxY;
  };
  const Case cases[] = {
      {1, 0, 0, 1000, 5000, 1600, 5400},  // the root covers everything
      {0, 0, 0, 1000, 5000, 1512, 5400},  // columns 0 ... 256, all 200 rows
      {0, 1, 0, 1512, 5000, 1600, 5400},  // columns 256 ... 300
      {0, 0, 1, 1000, 5000, 1512, 5000},  // beyond the southern edge: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((TileId{c.level, c.x, c.y}.toString().toStdString()));
    const TileWorldBox b = m.tileWorldBox(c.level, c.x, c.y);
    EXPECT_DOUBLE_EQ(b.minX, c.minX);
    EXPECT_DOUBLE_EQ(b.minY, c.minY);
    EXPECT_DOUBLE_EQ(b.maxX, c.maxX);
    EXPECT_DOUBLE_EQ(b.maxY, c.maxY);
  }
  // A tile in the north-west quarter of a 512 x 512 grid lies at the top.
  const TileWorldBox nw = grid(512, 512, 1).tileWorldBox(0, 0, 0);
  EXPECT_DOUBLE_EQ(nw.minY, 256);
  EXPECT_DOUBLE_EQ(nw.maxY, 512);

  EXPECT_EQ(tileSpan(0), 256);
  EXPECT_EQ(tileSpan(3), 2048);
  EXPECT_EQ(tileSpan(64), 0);
  EXPECT_THROW(tileSpan(-1), Error);
  EXPECT_THROW(m.tileWorldBox(-1, 0, 0), Error);
}

TEST(TerrainLod, SmallGridGivesItsOneTileUnlessItIsBehindTheCamera) {
  const TerrainMeta m = grid(256, 200, 0);
  EXPECT_EQ(selectTiles(above(m, 10), m), QList<TileId>{TileId(0, 0, 0)});
  EXPECT_EQ(selectTiles(above(m, 1e7), m), QList<TileId>{TileId(0, 0, 0)});

  // Looking level, due east, from far west of the grid, then due west from the same place.
  TerrainCamera c;
  c.pitch = 0;
  c.distance = 100;
  c.targetX = -5000;
  c.targetY = 100;
  c.viewportHeightPx = 720;
  c.yaw = kPi;  // eye west of the target: looks east, at the grid
  EXPECT_EQ(selectTiles(c, m).size(), 1);
  c.yaw = 0;  // eye east of the target: looks west, away from it
  EXPECT_TRUE(selectTiles(c, m).isEmpty());
}

TEST(TerrainLod, SplittingPushesOnlyChildrenInsideTheGrid) {
  const TerrainMeta m{300, 200, 1, 0, 0, 300, 200};
  const QList<TileId> tiles = selectTiles(above(m, 1), m);
  // (1, 1) is examined first, so the eastern tile comes first.
  EXPECT_EQ(tiles, (QList<TileId>{TileId(0, 1, 0), TileId(0, 0, 0)}));
}

TEST(TerrainLod, AnErrorOfExactlyTwoPixelsDoesNotSplit) {
  // Root of 512 samples over 512 m: one of its 256 steps is 2 m. Seen straight down from d
  // metres with a viewport of H pixels its error is 2 / (d * 0.82842712 / H) pixels; find the
  // distance at which that is exactly 2.
  const TerrainMeta m = grid(512, 512, 1);
  const double k = 0.82842712 / 828.0;
  double d = 1.0 / k;
  for (int i = 0; i < 64 && 2.0 / (d * k) != 2.0; ++i)
    d = std::nextafter(d, 2.0 / (d * k) > 2.0 ? 1e9 : 0.0);
  ASSERT_EQ(2.0 / (d * k), 2.0);
  EXPECT_EQ(selectTiles(above(m, d, 828), m), QList<TileId>{TileId(1, 0, 0)});
  EXPECT_EQ(selectTiles(above(m, d * 0.999, 828), m).size(), 4);

  // A viewport height of 0 counts as 1 pixel, and a centre closer than 1 m as 1 m away: the
  // error is then 2 / 0.828 > 2 and the root splits.
  EXPECT_EQ(selectTiles(above(m, 0.5, 0), m).size(), 4);
  EXPECT_EQ(selectTiles(above(m, 0.5, 0), m), selectTiles(above(m, 0.5, 1), m));
}

TEST(TerrainLod, NeverMoreThanTwoHundredFiftySixTiles) {
  // 8192 x 8192 samples: 1024 tiles at level 0, all wanted from close above.
  const TerrainMeta m = grid(8192, 8192, 5);
  const QList<TileId> tiles = selectTiles(above(m, 1, 100000), m);
  EXPECT_EQ(tiles.size(), kMaxTerrainTiles);
  for (const TileId& t : tiles) EXPECT_EQ(t.level, 0);
}

TEST(TerrainLod, CloseTilesAreFinerThanFarOnes) {
  const TerrainMeta m = grid(4096, 4096, 4);
  TerrainCamera c = above(m, 600);
  c.pitch = 0.5;
  const QList<TileId> tiles = selectTiles(c, m);
  ASSERT_FALSE(tiles.isEmpty());
  qint64 finest = 99, coarsest = -1;
  for (const TileId& t : tiles) {
    finest = std::min(finest, t.level);
    coarsest = std::max(coarsest, t.level);
  }
  EXPECT_EQ(finest, 0);
  EXPECT_GT(coarsest, finest);
}

TEST(TerrainLod, SurfaceElevationReadsTheNearestSampleOrNothing) {
  // 4 x 3 samples over unit-sphere Mercator [0, 1] x [0, 0.75], i.e. R x 0.75 R metres.
  const double R = kMercatorMetres;
  const std::array<double, 4> bounds{0, 0, 1, 0.75};
  const Float64Array values{1, 2,  3,     4,  //
                            5, 6,  7,     8,  //
                            9, 10, -9999, std::numeric_limits<double>::quiet_NaN()};
  const std::optional<Float64Array> sample = values;
  // (u, v): across from the west edge, down from the north edge, as fractions of the extent.
  const auto x = [&](double u) { return u * R; };
  const auto y = [&](double v) { return (1 - v) * 0.75 * R; };
  struct Case {
    const char* name;
    double x, y;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"north-west corner", x(0), y(0), 1},
      {"eastern edge (u = 1): last column", x(1), y(0.1), 4},
      {"southern edge (v = 1): last row", x(0), y(1), 9},
      {"south-east corner", x(1), y(1), std::nullopt},  // NaN there
      {"inside", x(0.525), y(0.45), 7},
      {"1 mm east of the bounds", R + 0.001, y(0.1), std::nullopt},
      {"1 mm south of the bounds", x(0.1), -0.001, std::nullopt},
      {"1 mm west of the bounds", -0.001, y(0.1), std::nullopt},
      {"nodata", x(0.625), y(0.9), std::nullopt},
      {"NaN", x(0.875), y(0.9), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = sampleSurfaceElevation(bounds, -9999.0, sample, 3, 4, c.x, c.y);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
  // An infinite sample, a short sample, no sample and an empty extent give nothing.
  Float64Array inf = values;
  inf[0] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(sampleSurfaceElevation(bounds, std::nullopt, inf, 3, 4, x(0), y(0)));
  EXPECT_FALSE(sampleSurfaceElevation(bounds, std::nullopt, Float64Array{1, 2}, 3, 4, 0, 0));
  EXPECT_FALSE(sampleSurfaceElevation(bounds, std::nullopt, std::nullopt, 3, 4, 0, 0));
  EXPECT_FALSE(sampleSurfaceElevation(bounds, std::nullopt, sample, 0, 4, 0, 0));
  EXPECT_FALSE(sampleSurfaceElevation({0, 0, 0, 0.75}, std::nullopt, sample, 3, 4, 0, 0));
  // Without a nodata value, -9999 is a height like any other.
  EXPECT_EQ(sampleSurfaceElevation(bounds, std::nullopt, sample, 3, 4, x(0.625), y(0.9)), -9999);
}

TEST(TerrainLod, CameraEyeAndLook) {
  TerrainCamera c;
  c.yaw = 0;
  c.pitch = kPi / 6;
  c.distance = 100;
  c.targetX = 10;
  c.targetY = 20;
  c.targetZ = 5;
  const auto eye = c.eye();
  EXPECT_NEAR(eye[0], 10 + 100 * std::cos(kPi / 6), 1e-9);
  EXPECT_NEAR(eye[1], 20, 1e-9);
  EXPECT_NEAR(eye[2], 55, 1e-9);
  const auto look = c.look();
  EXPECT_NEAR(look[0], -std::cos(kPi / 6), 1e-12);
  EXPECT_NEAR(look[2], -0.5, 1e-12);
  EXPECT_NEAR(look[0] * look[0] + look[1] * look[1] + look[2] * look[2], 1, 1e-12);
}

}  // namespace
}  // namespace terrakit
