// The online terrain's contour overlay: level and tiles for a view, the tile budget, loads and
// their generation, the previous view's tiles while the new ones load, and tiles placed on the
// Web-Mercator square by their XYZ numbers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

#include "app/features/terrain/fake_terrain_source.h"
#include "features/terrain/online_terrain_contour_layer.h"
#include "features/terrain/online_terrain_extent.h"
#include "support/wait.h"

namespace terrakit::test {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kMaxZoom = 14;
const std::array<double, 4> kWorld = kWebMercatorSquare;

// The scale at which the view's zoom is `z` (half way between two levels).
double scaleForZoom(int z) { return 256.0 * std::ldexp(1.0, z) / (2 * kPi * 1.5); }
double tileSpan(int z) { return 2 * kPi / std::ldexp(1.0, z); }

std::shared_ptr<FakeSource> source14() {
  return std::make_shared<FakeSource>(256 << kMaxZoom, 256 << kMaxZoom, kMaxZoom);
}

// A view at zoom `z` of `columns` × `rows` tiles of that zoom, focused on the west edge of
// column `column` and the middle of row `row`.
MapViewport viewAt(int z, double columns, double rows, int column, int row) {
  const double s = scaleForZoom(z);
  MapViewport v;
  v.scale = s;
  v.size = QSizeF(columns * tileSpan(z) * s, rows * tileSpan(z) * s);
  v.focus = QPointF(-kPi + column * tileSpan(z), kPi - (row + 0.5) * tileSpan(z));
  return v;
}

bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kHangGuardMs);
}

// Answers every open read with a sloped grid (so that it has contour lines).
void answerAll(FakeSource& source) {
  while (!source.reads.isEmpty()) {
    ElevationTile t = grid(8, 8);
    for (int i = 0; i < t.heights.size(); ++i) t.heights[i] = 50.0 * (i % 8);
    source.answer(source.reads.first().first, t);
  }
}

TEST(OnlineContourLayer, BelowZoomEightThereAreNoContours) {
  OnlineTerrainContourLayer layer;
  auto source = source14();
  layer.build(source, kWorld, viewAt(7, 4, 3, 100, 40));
  EXPECT_EQ(layer.signature(), QString("disabled:7"));
  EXPECT_TRUE(layer.wanted().isEmpty());
  EXPECT_TRUE(source->allReads.isEmpty());
  // A service whose deepest zoom is 6 draws its level 0 at zoom 6.
  auto shallow = std::make_shared<FakeSource>(256 << 6, 256 << 6, 6);
  layer.build(shallow, kWorld, viewAt(6, 2, 2, 30, 20));
  ASSERT_TRUE(layer.signature());
  EXPECT_TRUE(layer.signature()->startsWith("0|"));
}

TEST(OnlineContourLayer, TilesWithinTheBudgetComeRowByRowAndTooManyCoarsenTheLevel) {
  OnlineTerrainContourLayer layer;
  auto source = source14();
  // 6 × 5 tiles at zoom 11 (budget 40): all of them, row by row.
  const MapViewport thirty = viewAt(11, 5, 4, 1000, 600);
  const auto range = OnlineTerrainContourLayer::_visibleTileRange(kMaxZoom, 3, kWorld, thirty);
  ASSERT_TRUE(range);
  ASSERT_EQ(range->count(), 30);
  layer.build(source, kWorld, thirty);
  QStringList expected;
  for (int r = range->firstRow; r <= range->lastRow; ++r)
    for (int c = range->firstColumn; c <= range->lastColumn; ++c)
      expected << QString("3/%1/%2").arg(c).arg(r);
  EXPECT_EQ(QStringList(layer.wanted()), expected);
  EXPECT_EQ(layer.loading().size(), OnlineTerrainContourLayer::kMaxLoads);

  // 10 × 5 tiles at zoom 11 are too many: zoom 10 (budget 24) takes over.
  const MapViewport fifty = viewAt(11, 9, 4, 1000, 600);
  ASSERT_EQ(OnlineTerrainContourLayer::_visibleTileCount(kMaxZoom, 3, kWorld, fifty), 50);
  layer.build(source, kWorld, fifty);
  ASSERT_TRUE(layer.signature());
  EXPECT_TRUE(layer.signature()->startsWith("4|"));
  EXPECT_LE(layer.wanted().size(), 24);
}

TEST(OnlineContourLayer, TooManyTilesAtTheCoarsestLevelGoNearestTheCentreFirst) {
  ContourTileRange range{0, 9, 0, 9, 5.5, 5.5};
  const QList<ContourTile> tiles = OnlineTerrainContourLayer::_visibleTiles(range, 5);
  ASSERT_EQ(tiles.size(), 5);
  EXPECT_EQ(tiles[0], (ContourTile{5, 5}));
  // The next ring, nearest the fractional centre first, ties in row order.
  EXPECT_EQ(tiles[1], (ContourTile{5, 4}));
  EXPECT_EQ(tiles[2], (ContourTile{4, 5}));
  EXPECT_EQ(tiles[3], (ContourTile{6, 5}));
  EXPECT_EQ(tiles[4], (ContourTile{5, 6}));
  // The view turned by 90°: 800 × 600 pixels cover 600 pixels' width and 800 of height.
  MapViewport v = viewAt(12, 4, 3, 2000, 1500);
  v.size = QSizeF(800, 600);
  MapViewport turned = v;
  turned.bearing = kPi / 2;
  MapViewport upright = v;
  upright.size = QSizeF(600, 800);
  const auto a = OnlineTerrainContourLayer::_visibleTileRange(kMaxZoom, 2, kWorld, turned);
  const auto b = OnlineTerrainContourLayer::_visibleTileRange(kMaxZoom, 2, kWorld, upright);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->firstColumn, b->firstColumn);
  EXPECT_EQ(a->lastColumn, b->lastColumn);
  EXPECT_EQ(a->firstRow, b->firstRow);
  EXPECT_EQ(a->lastRow, b->lastRow);
}

TEST(OnlineContourLayer, AfterAPanTheOldTilesStayUntilTheNewOnesAreReady) {
  OnlineTerrainContourLayer layer;
  auto source = source14();
  const MapViewport first = viewAt(12, 1, 1, 2000, 1500);  // 2 × 1 tiles
  layer.build(source, kWorld, first);
  const QStringList firstTiles = layer.wanted();
  ASSERT_FALSE(firstTiles.isEmpty());
  ASSERT_TRUE(waitFor([&] {
    answerAll(*source);
    layer.build(source, kWorld, first);
    return layer.paintList().size() == firstTiles.size();
  }));
  EXPECT_TRUE(layer.fallback().isEmpty());

  const MapViewport panned = viewAt(12, 1, 1, 2010, 1500);
  layer.build(source, kWorld, panned);
  EXPECT_EQ(layer.fallback(), firstTiles);
  EXPECT_EQ(layer.paintList().size(), firstTiles.size());  // the old ones, nothing new yet
  ASSERT_TRUE(waitFor([&] {
    answerAll(*source);
    layer.build(source, kWorld, panned);
    return layer.fallback().isEmpty();
  }));
  EXPECT_EQ(layer.paintList().size(), layer.wanted().size());

  // It paints without trouble.
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  layer.paint(p, QSizeF(200, 200));
}

TEST(OnlineContourLayer, ANewSourceDropsLateResults) {
  OnlineTerrainContourLayer layer;
  auto a = source14();
  auto b = source14();
  const MapViewport view = viewAt(12, 1, 1, 2000, 1500);
  layer.build(a, kWorld, view);
  ASSERT_FALSE(a->reads.isEmpty());
  const int generation = layer.generation();
  layer.build(b, kWorld, view);
  EXPECT_EQ(layer.generation(), generation + 1);
  answerAll(*a);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(layer.cacheKeys().isEmpty());
  // A 1 × 1 tile or a failed read leaves nothing behind and is asked for again later.
  ASSERT_FALSE(b->reads.isEmpty());
  const TileId tiny = b->reads.first().first;
  b->answer(tiny, grid(1, 1));
  while (!b->reads.isEmpty()) b->answer(b->reads.first().first, std::nullopt);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(layer.cacheKeys().isEmpty());
  EXPECT_TRUE(layer.loading().isEmpty());
  layer.build(b, kWorld, view);
  EXPECT_EQ(b->readLog(tiny), 2);
}

TEST(OnlineContourLayer, ARegionalServiceIsReadByItsXyzTilesInsideItsBounds) {
  // A service around 116–117°E, 39–40°N: its bounds limit the tiles, the numbers are XYZ.
  const auto mercator = [](double lng, double lat) {
    return QPointF(lng * kPi / 180, std::log(std::tan(kPi / 4 + lat * kPi / 360)));
  };
  const QPointF sw = mercator(116, 39), ne = mercator(117, 40);
  const std::array<double, 4> bounds{sw.x(), sw.y(), ne.x(), ne.y()};
  OnlineTerrainContourLayer layer;
  auto source = source14();
  MapViewport view;
  view.scale = scaleForZoom(11);
  view.size = QSizeF(3000, 3000);  // wider than the region
  view.focus = QPointF((sw.x() + ne.x()) / 2, (sw.y() + ne.y()) / 2);
  layer.build(source, bounds, view);
  ASSERT_FALSE(layer.wanted().isEmpty());
  const int level = layer.signature()->section('|', 0, 0).toInt();
  const int z = kMaxZoom - level;
  const double n = std::ldexp(1.0, z);
  const int westColumn = int(std::floor((116 + 180) / 360.0 * n));
  const int eastColumn = int(std::floor((117 + 180) / 360.0 * n));
  for (const QString& key : layer.wanted()) {
    const QStringList parts = key.split('/');
    const int column = parts[1].toInt(), row = parts[2].toInt();
    EXPECT_GE(column, westColumn) << key.toStdString();
    EXPECT_LE(column, eastColumn) << key.toStdString();
    EXPECT_TRUE(mercatorBoxesOverlap(
        OnlineTerrainContourLayer::_tileBox(kMaxZoom, level, column, row), bounds))
        << key.toStdString();
  }
  // Tile boxes lie on the square: the coarsest tile is the whole square.
  EXPECT_EQ(OnlineTerrainContourLayer::_tileBox(kMaxZoom, kMaxZoom, 0, 0), kWebMercatorSquare);
  for (const TileId& id : source->allReads) EXPECT_EQ(id.level, level);
}

}  // namespace
}  // namespace terrakit::test
