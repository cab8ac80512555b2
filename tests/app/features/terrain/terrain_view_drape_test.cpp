// Textures on the terrain tiles: base-map imagery that starts small and sharpens without ever
// going back, the vector overlays with their cache and the changes that invalidate them, against
// the recording stand-in of the render library.
#include <gtest/gtest.h>

#include <QPromise>

#include "app/features/terrain/terrain_view_fixture.h"
#include "core/async/when_finished.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_engine.h"
#include "features/raster/raster_worker.h"
#include "features/terrain/imagery_drape_source.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;
using test::FakeSource;

// Windows on demand: every read waits until the test answers it.
class FakeImagery : public ImageryDrapeSource {
public:
  FakeImagery() : ImageryDrapeSource(BaseMapSource{}) {}
  struct Read {
    std::array<double, 4> bounds;
    int size;
    std::shared_ptr<QPromise<std::optional<ImageryWindow>>> promise;
  };
  QFuture<std::optional<ImageryWindow>> readWindow(const std::array<double, 4>& bounds, int width,
                                                   int) override {
    auto promise = std::make_shared<QPromise<std::optional<ImageryWindow>>>();
    promise->start();
    reads.append({bounds, width, promise});
    return promise->future();
  }
  // Answers the oldest open read of `size` over `bounds` with an opaque window.
  bool answer(const std::array<double, 4>& bounds, int size) {
    for (qsizetype i = 0; i < reads.size(); ++i) {
      if (reads[i].size != size || reads[i].bounds != bounds) continue;
      auto promise = reads.takeAt(i).promise;
      promise->addResult(ImageryWindow{QByteArray(size * size * 4, '\x7f'), size, size});
      promise->finish();
      return true;
    }
    return false;
  }
  QList<Read> reads;
};

// A 256 x 256 raster over the test terrain whose windows are grey, or empty when asked.
class FakeRasterEngine : public RasterEngine {
public:
  explicit FakeRasterEngine(std::shared_ptr<std::atomic<bool>> empty) : _empty(std::move(empty)) {}
  Json rasterInfo(const QString&) override {
    return Json{{"transform_status", "ok"}, {"bounds_wgs84", Json::array({0, 0, 0.05, 0.05})}};
  }
  RasterHandle rasterOpen(const QString&) override { return this; }
  void rasterClose(RasterHandle) override {}
  int rasterWidth(RasterHandle) override { return 256; }
  int rasterHeight(RasterHandle) override { return 256; }
  int rasterOverviewCount(RasterHandle) override { return 1; }
  QByteArray readRgbaWindow(RasterHandle, int, int, int, int, int ow, int oh) override {
    return _empty->load() ? QByteArray() : QByteArray(qsizetype(ow) * oh * 4, '\x55');
  }
  Float64Array readBandF64(RasterHandle, int, int, int, int, int, int) override { return {}; }
  std::optional<double> bandNodata(RasterHandle) override { return std::nullopt; }
  int rasterBuildOverviews(const QString&) override { return 0; }
  int rasterLastPercent() override { return 0; }

private:
  std::shared_ptr<std::atomic<bool>> _empty;
};

const TerrainMeta kMeta{512, 512, 1, 0, 0, 0.001 * kMercatorMetres, 0.001 * kMercatorMetres};

std::array<double, 4> mercBox(const TileId& id) {
  const TileWorldBox b = kMeta.tileWorldBox(id.level, id.x, id.y);
  return {b.minX / kMercatorMetres, b.minY / kMercatorMetres, b.maxX / kMercatorMetres,
          b.maxY / kMercatorMetres};
}

class TerrainViewDrapeTest : public test::TerrainViewFixture {
protected:
  // A 512 x 512 terrain seen from 300 m above its centre: its four finest tiles are wanted.
  TerrainView* start(FakeRenderLibrary& fake,
                     const std::function<void(TerrainViewOptions&)>& edit) {
    source = std::make_shared<FakeSource>(512, 512, 1);
    TerrainView* view = makeView(fake, source, [&](TerrainViewOptions& o) {
      o.initialDistance = 300;
      if (edit) edit(o);
    });
    waitStarted(view);
    feedAll(view, *source);
    return view;
  }
  static QStringList keysOf(const QStringList& calls) {
    QStringList keys;
    for (const QString& c : calls)
      for (const QString& w : c.split(' '))
        if (w.startsWith("key=")) keys.append(w.mid(4));
    keys.sort();
    return keys;
  }

  std::shared_ptr<FakeSource> source;
};

TEST_F(TerrainViewDrapeTest, OverlaysAreMadeOncePerTileAndRemadeWhereTheyChange) {
  FakeRenderLibrary fake("full");
  int builds = 0;
  TerrainView* view = start(fake, [&](TerrainViewOptions& o) {
    o.drapeEnabled = true;
    o.overlayBuilder = [&](RenderEngine&, const std::array<double, 4>&) { ++builds; };
  });
  ASSERT_TRUE(view->drapeRenderer());
  ASSERT_EQ(view->fedTiles().size(), 4);
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile_overlay") == 4; }));
  EXPECT_EQ(builds, 4);
  EXPECT_EQ(keysOf(fake.callsOf("mivor_terrain_feed_tile_overlay")),
            (QStringList{"0,0,0", "0,0,1", "0,1,0", "0,1,1"}));
  const auto tex = fake.last("mivor_terrain_feed_tile_overlay");
  EXPECT_EQ(tex.value("width"), "512");
  EXPECT_EQ(tex.value("height"), "512");
  // Made once: later synchronisations leave them alone.
  clock.advance(5000);
  settleEvents();
  EXPECT_EQ(builds, 4);

  // A selection change whose box meets the two western tiles remakes exactly those, at once.
  TerrainViewOptions o = view->options();
  o.selectionEpoch += 1;
  o.selectionDirtyBounds = std::array<double, 4>{0.0001, 0.0001, 0.0003, 0.0009};
  fake.reset();
  view->setOptions(o);
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile_overlay") == 2; }));
  settleEvents();
  EXPECT_EQ(keysOf(fake.callsOf("mivor_terrain_feed_tile_overlay")),
            (QStringList{"0,0,0", "0,0,1"}));
  EXPECT_EQ(builds, 6);

  // A new drape epoch remakes them all after the usual delay.
  o = view->options();
  o.drapeEpoch += 1;
  fake.reset();
  view->setOptions(o);
  settleEvents();
  EXPECT_EQ(fake.count("mivor_terrain_feed_tile_overlay"), 0) << "the old overlays stay meanwhile";
  clock.advance(TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile_overlay") == 4; }));
  EXPECT_EQ(builds, 10);
  delete view;
}

TEST_F(TerrainViewDrapeTest, OverlaysStayWhereThereIsSomethingToDraw) {
  FakeRenderLibrary fake("full");
  TerrainView* view = start(fake, [&](TerrainViewOptions& o) {
    o.drapeEnabled = true;
    o.overlayBuilder = [](RenderEngine&, const std::array<double, 4>&) {};
    o.overlayBounds = std::array<double, 4>{0.0001, 0.0001, 0.0003, 0.0009};  // the west half
  });
  ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile_overlay") == 2; }));
  clock.advance(5000);
  settleEvents();
  EXPECT_EQ(keysOf(fake.callsOf("mivor_terrain_feed_tile_overlay")),
            (QStringList{"0,0,0", "0,0,1"}));

  // Switching the vector drape off clears every tile from the engine and reads them again.
  TerrainViewOptions o = view->options();
  o.drapeEnabled = false;
  view->setOptions(o);
  EXPECT_EQ(fake.count("mivor_terrain_clear_tiles"), 1);
  EXPECT_TRUE(view->fedTiles().isEmpty());
  EXPECT_TRUE(view->overlayEdge().isEmpty());
  clock.advance(TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return source->reads.size() == 4; }));
  delete view;
}

TEST_F(TerrainViewDrapeTest, TheOverlayCacheKeepsSixtyFourMebibytes) {
  FakeRenderLibrary fake("full");
  TerrainView* view = makeView(fake, std::make_shared<FakeSource>(256, 256, 0));
  const QByteArray mib4(1024 * 1024 * 4, '\0');
  for (int i = 0; i < 17; ++i) view->_storeOverlay({TileId{0, i, 0}, 1024}, {1024, mib4, 1024});
  EXPECT_EQ(view->overlayCacheCount(), 16);
  EXPECT_EQ(view->overlayCacheBytes(), 64LL * 1024 * 1024);
  EXPECT_FALSE(view->overlayCached(TileId{0, 0, 0}, 1024)) << "the oldest went";
  EXPECT_TRUE(view->overlayCached(TileId{0, 1, 0}, 1024));
  EXPECT_TRUE(view->overlayCached(TileId{0, 16, 0}, 1024));
  delete view;
}

TEST_F(TerrainViewDrapeTest, ImageryStartsSmallAndALateSmallerPictureIsDropped) {
  FakeRenderLibrary fake("full");
  auto imagery = std::make_shared<FakeImagery>();
  TerrainView* view = start(fake, [&](TerrainViewOptions& o) { o.imagerySource = imagery; });
  // Every new tile asks for 256 pixels first; the pass then upgrades the nearest tiles to the
  // 512 they want, as far as the six slots go.
  const QList<TileId> tiles{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}};
  int small = 0;
  std::optional<TileId> upgraded;
  for (const auto& r : imagery->reads) {
    small += r.size == 256;
    if (r.size == 512)
      for (const TileId& t : tiles)
        if (mercBox(t) == r.bounds) upgraded = t;
  }
  ASSERT_EQ(small, 4);
  ASSERT_EQ(imagery->reads.size(), 6);
  ASSERT_TRUE(upgraded);
  const TileId v = *upgraded;
  EXPECT_EQ(view->imageryRequested().value(v), 512);
  EXPECT_EQ(view->imageryJobs(), 6);

  // Right above the tile it wants 1024 (it fills more than 512 pixels); that job waits for a
  // slot.
  const TileWorldBox box = kMeta.tileWorldBox(v.level, v.x, v.y);
  EXPECT_EQ(view->_desiredDrapeEdge(box), 512);
  view->_flyTo((box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2, 20);
  clock.advance(TerrainView::kFlyDurationMs + TerrainView::kFlyTickMs);
  ASSERT_FALSE(view->isFlying());
  ASSERT_EQ(view->_desiredDrapeEdge(box), 1024);
  view->_feedImageryTexture(v, box);
  EXPECT_EQ(view->imageryRequested().value(v), 1024);
  EXPECT_EQ(view->imageryWaiting(), 1);
  // Another tile's small picture frees a slot, which passes to the waiting job.
  const TileId w = v == tiles[0] ? tiles[1] : tiles[0];
  ASSERT_TRUE(imagery->answer(mercBox(w), 256));
  settleEvents();
  EXPECT_EQ(view->imageryWaiting(), 0);
  EXPECT_EQ(view->imageryJobs(), 6);

  fake.reset();
  ASSERT_TRUE(imagery->answer(mercBox(v), 1024));
  ASSERT_TRUE(imagery->answer(mercBox(v), 512));
  ASSERT_TRUE(imagery->answer(mercBox(v), 256));
  settleEvents();
  const QStringList fed = fake.callsOf("mivor_terrain_feed_tile_raster");
  ASSERT_EQ(fed.size(), 1) << fed.join('\n').toStdString();
  EXPECT_TRUE(
      fed[0].contains(QStringLiteral("key=0,%1,%2 width=1024 height=1024").arg(v.x).arg(v.y)))
      << fed[0].toStdString();
  EXPECT_EQ(view->imageryFed().value(v), 1024);

  // Imagery off: every fed tile gets a transparent 1 x 1 texture at once.
  fake.reset();
  TerrainViewOptions o = view->options();
  o.imagerySource = nullptr;
  view->setOptions(o);
  const QStringList cleared = fake.callsOf("mivor_terrain_feed_tile_raster");
  EXPECT_EQ(cleared.size(), 4);
  for (const QString& c : cleared)
    EXPECT_TRUE(c.contains("width=1 height=1 sum=0")) << c.toStdString();
  EXPECT_TRUE(view->imageryRequested().isEmpty());
  delete view;
}

TEST_F(TerrainViewDrapeTest, AnEmptyWindowUndoesTheRequestAndRetries) {
  FakeRenderLibrary fake("full");
  auto imagery = std::make_shared<FakeImagery>();
  TerrainView* view = start(fake, [&](TerrainViewOptions& o) { o.imagerySource = imagery; });
  ASSERT_EQ(imagery->reads.size(), 6);
  // No windows, the upgrades first: each undoes its request back to the one before.
  for (qsizetype i = imagery->reads.size() - 1; i >= 0; --i) {
    imagery->reads[i].promise->finish();
    settleEvents();
  }
  imagery->reads.clear();
  settleEvents();
  EXPECT_TRUE(view->imageryRequested().isEmpty());
  EXPECT_EQ(view->imageryJobs(), 0);
  // Three seconds later the tiles ask again, as far as the slots go.
  clock.advance(TerrainView::kRetryDelayMs + TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return imagery->reads.size() == 4; }));
  delete view;
}

TEST_F(TerrainViewDrapeTest, ADrapedRasterIsTheBaseTextureAndImageryOnlyItsFallback) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty windows" : "raster windows");
    auto flag = std::make_shared<std::atomic<bool>>(empty);
    const auto opened = GeoTiffSource::open(
        QStringLiteral("/raster.tif"),
        RasterSourceOptions{[flag] { return std::make_unique<FakeRasterEngine>(flag); }, &clock});
    test::settle(opened);
    const std::shared_ptr<GeoTiffSource> raster = resultOf(opened).value_or(nullptr);
    ASSERT_TRUE(raster);
    FakeRenderLibrary fake("full");
    auto imagery = std::make_shared<FakeImagery>();
    TerrainView* view = start(fake, [&](TerrainViewOptions& o) {
      o.imagerySource = imagery;
      o.drapeRasterSource = raster;
      o.drapeRasterBounds = std::array<double, 4>{0, 0, 0.001, 0.001};
    });
    if (!empty) {
      ASSERT_TRUE(waitFor([&] { return fake.count("mivor_terrain_feed_tile_raster") == 4; }));
      for (const QString& c : fake.callsOf("mivor_terrain_feed_tile_raster"))
        EXPECT_TRUE(c.contains("width=256 height=256")) << c.toStdString();
      // No imagery, not even upgrades.
      clock.advance(5000);
      settleEvents();
      EXPECT_TRUE(imagery->reads.isEmpty());
    } else {
      // Each tile falls back to a small imagery texture; the pass starts no upgrades.
      ASSERT_TRUE(waitFor([&] { return imagery->reads.size() == 4; }));
      for (const auto& r : imagery->reads) EXPECT_EQ(r.size, 256);
      EXPECT_EQ(fake.count("mivor_terrain_feed_tile_raster"), 0);
    }
    delete view;
    raster->dispose();
  }
  EXPECT_TRUE(waitFor([] { return rasterWorkerCount() == 0; }));
}

}  // namespace
}  // namespace terrakit
