// The tile machinery of the raster layers over a scripted source: the level and the refusal of
// deep levels, the visible tiles, reads nearest the centre first with at most four in flight,
// the generation that separates wanted sets, the first-in-first-out cache and should-repaint.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <map>

#include "core/async/when_finished.h"
#include "features/raster/raster_tile_layer.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// A pyramid of any size whose reads wait until the test answers them.
class ScriptedTileLayer : public RasterTileLayer {
public:
  ScriptedTileLayer(int width, int height, int overviews) : _p{width, height, overviews} {}

  struct Read {
    RasterTileJob job;
    Completer<QImage> answer;
  };
  std::vector<Read> reads;  // every read asked for, in order

  std::vector<Read*> open() {
    std::vector<Read*> out;
    for (Read& r : reads)
      if (!r.answer.isCompleted()) out.push_back(&r);
    return out;
  }
  // Answers every open read with a tile image and lets the layer take them in (and ask for
  // more), until nothing is open.
  void answerAll() {
    for (;;) {
      const std::vector<Read*> waiting = open();
      if (waiting.empty()) return;
      for (Read* r : waiting) r->answer.complete(tileImage());
      ASSERT_TRUE(QTest::qWaitFor([&] { return inFlightCount() == 0 || !open().empty(); },
                                  test::kHangGuardMs));
    }
  }
  static QImage tileImage() {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
  }

  using RasterTileLayer::_evict;

protected:
  Pyramid _pyramid() const override { return _p; }
  QImage _preview() const override { return {}; }
  QFuture<QImage> _readImage(const RasterTileJob& job) override {
    reads.push_back({job, {}});
    return reads.back().answer.future();
  }

private:
  Pyramid _p;
};

// A 40000 × 30000 raster over the Mercator box [0, 0, 4, 3]: 10,000 source pixels per unit.
constexpr std::array<double, 4> kBounds{0, 0, 4, 3};

MapViewport viewAt(double r, QPointF focus = {2, 1.5}, QSizeF size = {1000, 800},
                   double bearing = 0) {
  // r source pixels per screen pixel.
  return MapViewport{focus, 10000 / r, bearing, size};
}

bool settled(ScriptedTileLayer& layer) {
  return QTest::qWaitFor([&] { return !layer.open().empty() || layer.inFlightCount() == 0; },
                         test::kHangGuardMs);
}

TEST(RasterTileLayer, DeepLevelsOfALargeRasterWithoutOverviewsAreRefused) {
  ScriptedTileLayer layer(40000, 30000, 0);
  RasterTilePainter p = layer.layout(kBounds, viewAt(20));
  EXPECT_EQ(p.level, 4);
  EXPECT_TRUE(p.tiles.isEmpty());
  EXPECT_EQ(layer.signature(), QStringLiteral("unservable:4"));
  EXPECT_EQ(layer.generation(), 1);
  EXPECT_TRUE(layer.visibleKeys().isEmpty());
  layer.layout(kBounds, viewAt(20, {2.1, 1.5}));
  EXPECT_EQ(layer.generation(), 1);  // the same refusal is no new wanted set
  EXPECT_TRUE(layer.reads.empty());

  // At r = 12 (level 3) it reads, nearest the centre first, four at a time.
  p = layer.layout(kBounds, viewAt(12));
  EXPECT_EQ(p.level, 3);
  ASSERT_GT(p.tiles.size(), 4);
  EXPECT_EQ(layer.generation(), 2);
  ASSERT_EQ(layer.reads.size(), 4u);
  EXPECT_EQ(layer.inFlightCount(), 4);
  EXPECT_EQ(int(layer.queue().size()), p.tiles.size() - 4);
  double cx = 0, cy = 0;
  for (const RasterVisTile& t : p.tiles) {
    cx += t.tx;
    cy += t.ty;
  }
  cx /= p.tiles.size();
  cy /= p.tiles.size();
  const auto distance = [&](int tx, int ty) {
    return (tx - cx) * (tx - cx) + (ty - cy) * (ty - cy);
  };
  std::vector<double> all;
  for (const RasterVisTile& t : p.tiles) all.push_back(distance(t.tx, t.ty));
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < 4; ++i) {
    const RasterTileJob& job = layer.reads[i].job;
    EXPECT_EQ(job.level, 3);
    EXPECT_DOUBLE_EQ(distance(job.tx, job.ty), all[i]) << job.key.toStdString();
  }
  // The queue waits in order of distance; an answer lets exactly one more read start.
  for (size_t i = 1; i < layer.queue().size(); ++i)
    EXPECT_LE(layer.queue()[i - 1].priority, layer.queue()[i].priority);
  layer.reads[0].answer.complete(ScriptedTileLayer::tileImage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer.reads.size() == 5; }, test::kHangGuardMs));
  EXPECT_EQ(layer.inFlightCount(), 4);
  EXPECT_TRUE(layer.isCached(layer.reads[0].job.key));
  EXPECT_EQ(layer.repaintCounter(), 1);
  layer.answerAll();
  EXPECT_EQ(int(layer.cachedKeys().size()), p.tiles.size());
  EXPECT_LE(layer.reads.size(), size_t(p.tiles.size()));  // none read twice
}

TEST(RasterTileLayer, LevelsFollowTheZoomUpToTheWholeRaster) {
  // 5000 × 5000 without overviews stays servable: its long side is not above 8192.
  ScriptedTileLayer layer(5000, 5000, 0);
  const std::array<double, 4> bounds{0, 0, 1, 1};  // 5000 source pixels per unit
  const struct {
    double r;
    int level;
    qsizetype tiles;
  } cases[] = {
      {0.25, 0, -1}, {1, 0, -1},  {1.9, 0, -1}, {2, 1, -1},
      {20, 4, -1},   {31, 4, -1}, {32, 5, 1},   {500, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "r = " << c.r);
    const RasterTilePainter p =
        layer.layout(bounds, MapViewport{{0.5, 0.5}, 5000 / c.r, 0, QSizeF(1000, 800)});
    EXPECT_EQ(p.level, c.level);
    EXPECT_FALSE(p.tiles.isEmpty());
    if (c.tiles > 0) {
      ASSERT_EQ(p.tiles.size(), c.tiles);
      EXPECT_EQ(p.tiles[0], (RasterVisTile{0, 0}));  // the whole raster is one tile
    }
  }
  EXPECT_FALSE(layer.levelFor(bounds, 0));
  EXPECT_FALSE(layer.levelFor({1, 0, 1, 1}, 100));
}

TEST(RasterTileLayer, AtMost128TilesTopRowsFirst) {
  ScriptedTileLayer layer(40000, 30000, 2);
  for (double bearing : {0.0, 0.7}) {
    // Level 0 over a 4000 × 3000 view wants far more than 128 tiles.
    const QList<RasterVisTile> tiles =
        layer._visibleTiles(kBounds, viewAt(0.99, {2, 1.5}, {4000, 3000}, bearing), 0);
    ASSERT_EQ(tiles.size(), 128);
    const int perRow = tiles.back().ty == tiles.front().ty ? 128 : [&] {
      int n = 0;
      while (tiles[n].ty == tiles.front().ty) ++n;
      return n;
    }();
    for (int i = 0; i < 128; ++i) {
      EXPECT_EQ(tiles[i].ty, tiles.front().ty + i / perRow) << i;
      EXPECT_EQ(tiles[i].tx, tiles.front().tx + i % perRow) << i;
    }
  }
  // A rotated view covers more of the raster than the same view unrotated.
  const auto count = [&](double bearing) {
    return layer._visibleTiles(kBounds, viewAt(4, {2, 1.5}, {1000, 500}, bearing), 2).size();
  };
  EXPECT_GT(count(0.5), count(0));
  // Off the raster: nothing.
  EXPECT_TRUE(layer._visibleTiles(kBounds, viewAt(1, {9, 9}), 0).isEmpty());
}

TEST(RasterTileLayer, CacheIsFirstInFirstOutWith256Tiles) {
  ScriptedTileLayer layer(40000, 30000, 2);
  // Three views over level 0 (1 source pixel per screen pixel, 16 × 8 tiles each) far apart,
  // each read whole before the next.
  for (QPointF focus : {QPointF(0.3, 2.6), QPointF(2.0, 2.6), QPointF(0.3, 0.5)}) {
    const RasterTilePainter p =
        layer.layout(kBounds, MapViewport{focus, 10000, 0, QSizeF(4096 - 1, 2048 - 1)});
    EXPECT_LE(p.tiles.size(), 128);
    layer.answerAll();
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(layer.reads.size(), 3 * 128u);
  EXPECT_EQ(layer.cachedKeys().size(), 256u);
  // The oldest went first, in the order they were stored; nothing was read twice.
  const size_t gone = layer.reads.size() - 256;
  for (size_t i = 0; i < layer.reads.size(); ++i)
    EXPECT_EQ(layer.isCached(layer.reads[i].job.key), i >= gone) << i;
  EXPECT_EQ(layer.cachedKeys().front(), layer.reads[gone].job.key);
}

TEST(RasterTileLayer, AfterAPanOnlyTilesStillVisibleEnterTheCache) {
  ScriptedTileLayer layer(40000, 30000, 2);
  const MapViewport first{{2, 1.5}, 10000, 0, QSizeF(600, 600)};  // level 0, about 3 × 3 tiles
  layer.layout(kBounds, first);
  ASSERT_EQ(layer.reads.size(), 4u);
  const int firstGeneration = layer.generation();
  // A small pan keeps some of the tiles in flight in view; the wanted set changes anyway.
  MapViewport panned = first;
  panned.focus = QPointF(2 + 300.0 / 10000, 1.5);
  layer.layout(kBounds, panned);
  EXPECT_EQ(layer.generation(), firstGeneration + 1);
  for (const RasterTileJob& j : layer.queue()) EXPECT_EQ(j.generation, layer.generation());
  EXPECT_EQ(layer.reads.size(), 4u);  // the four still run; nothing more starts yet
  // A pan far away: none of those four is wanted any more.
  MapViewport far = first;
  far.focus = QPointF(0.5, 0.5);
  layer.layout(kBounds, far);
  for (const RasterTileJob& j : layer.queue()) EXPECT_EQ(j.generation, layer.generation());
  for (int i = 0; i < 4; ++i)
    layer.reads[size_t(i)].answer.complete(ScriptedTileLayer::tileImage());
  ASSERT_TRUE(settled(layer));
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer.reads.size() > 4; }, test::kHangGuardMs));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(layer.isCached(layer.reads[size_t(i)].job.key)) << i;
  EXPECT_EQ(layer.repaintCounter(), 0);

  // Back near the start, with older reads of still-visible tiles in flight: they are kept.
  ScriptedTileLayer again(40000, 30000, 2);
  again.layout(kBounds, first);
  again.layout(kBounds, panned);
  QSet<QString> visibleAfterPan(again.visibleKeys().begin(), again.visibleKeys().end());
  for (int i = 0; i < 4; ++i)
    again.reads[size_t(i)].answer.complete(ScriptedTileLayer::tileImage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return again.reads.size() > 4; }, test::kHangGuardMs));
  int kept = 0;
  for (int i = 0; i < 4; ++i) {
    const QString& key = again.reads[size_t(i)].job.key;
    EXPECT_EQ(again.isCached(key), visibleAfterPan.contains(key)) << key.toStdString();
    kept += again.isCached(key);
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 4);
}

TEST(RasterTileLayer, DisposedLayerDropsItsTilesAndReadsNothing) {
  ScriptedTileLayer layer(40000, 30000, 2);
  layer.layout(kBounds, MapViewport{{2, 1.5}, 10000, 0, QSizeF(600, 600)});
  layer.dispose();
  for (auto& r : layer.reads) r.answer.complete(ScriptedTileLayer::tileImage());
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer.inFlightCount() == 0; }, test::kHangGuardMs));
  EXPECT_TRUE(layer.cachedKeys().empty());
  EXPECT_EQ(layer.reads.size(), 4u);
  EXPECT_TRUE(
      layer.layout(kBounds, MapViewport{{2, 1.5}, 10000, 0, QSizeF(600, 600)}).tiles.isEmpty());
  EXPECT_EQ(layer.reads.size(), 4u);
}

TEST(RasterTilePainter, RepaintsOnlyWhenWhatShowsChanged) {
  RasterTilePainter a;
  a.preview = QImage(2, 2, QImage::Format_ARGB32);
  a.view = MapViewport{{1, 2}, 10, 0.1, QSizeF(5, 5)};
  a.tiles = {{0, 0}};
  RasterTilePainter b = a;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.view.size = QSizeF(9, 9);  // the size alone is the canvas's business
  EXPECT_FALSE(b.shouldRepaint(a));
  const auto changed = [&](auto change) {
    RasterTilePainter c = a;
    change(c);
    return c.shouldRepaint(a);
  };
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.view.focus = QPointF(1, 3); }));
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.view.scale = 11; }));
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.view.bearing = 0; }));
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.level = 2; }));
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.repaintCounter = 1; }));
  EXPECT_TRUE(changed([](RasterTilePainter& c) { c.tiles.append({1, 0}); }));
  EXPECT_TRUE(
      changed([](RasterTilePainter& c) { c.preview = QImage(2, 2, QImage::Format_ARGB32); }));
}

}  // namespace
}  // namespace terrakit
