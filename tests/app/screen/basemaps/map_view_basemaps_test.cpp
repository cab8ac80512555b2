// The map view's base maps: the built-in list, user-defined sources in the preferences,
// MBTiles files opened as layers, their metadata, and the tile layers the canvas keeps.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <cmath>
#include <numbers>

#include "core/app_prefs.h"
#include "features/basemaps/satellite_layer.h"
#include "features/map/map_layer_stack.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "support/map_view_fixture.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit::test {
namespace {

constexpr double kPi = std::numbers::pi;

class MapViewBasemaps : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
    // The first frame's start-up work (one restore of the stored base maps) is behind us.
    view->canvas()->repaint();
    QCoreApplication::processEvents();
    AppPrefs::instance().load().waitForFinished();
  }
  void TearDown() override {
    AppPrefs::instance().set(PrefKeys::customBasemaps, Json(""));
    MapViewFixture::TearDown();
  }
  void store(const char* text) {
    AppPrefs::instance().set(PrefKeys::customBasemaps, Json(text));
    state()._loadCustomBasemaps().waitForFinished();
  }
  QString mbtiles(const QString& name, const QStringList& options = {}) {
    const QString path = dir.file(name);
    const QString error = writeGdalMbtiles(path, QColor(10, 120, 200), options);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return path;
  }

  TempDir dir;
};

TEST_F(MapViewBasemaps, StartsWithTheSevenBuiltInsHiddenAndInOrder) {
  ASSERT_GE(state().layers().baseMaps().size(), 7);
  EXPECT_EQ(state().layers().baseMaps()[0]->name, QStringLiteral("星图标注"));
  EXPECT_EQ(state().layers().baseMaps()[6]->name, QStringLiteral("吉林一号"));
  for (int i = 0; i < 7; ++i) {
    EXPECT_FALSE(state().layers().baseMaps()[i]->visible);
    EXPECT_FALSE(state().layers().baseMaps()[i]->userDefined);
  }
}

TEST_F(MapViewBasemaps, ABadStoredElementCostsOnlyItselfAndIsWrittenBack) {
  const qsizetype builtIns = state().layers().baseMaps().size();
  const int renders = state().render().renderRequests();
  store(R"([{"name":"好","url":"https://t/{z}/{x}/{y}","visible":true,"maxZoom":16.9},)"
        R"({"name":5,"url":"https://t/{z}"},{"name":"无地址"},7])");
  ASSERT_EQ(state().layers().baseMaps().size(), builtIns + 1);
  const auto& restored = state().layers().baseMaps().last();
  EXPECT_EQ(restored->name, QStringLiteral("好"));
  EXPECT_EQ(restored->maxZoom, 16);
  EXPECT_TRUE(restored->userDefined);
  EXPECT_GT(state().render().renderRequests(), renders);  // a visible one asks for a frame

  restored->opacity = 0.5;  // a change in the manager, then its persist
  state()._persistCustomBasemaps();
  const Json saved =
      Json::parse(AppPrefs::instance().getString(PrefKeys::customBasemaps).value().toStdString());
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0]["name"], "好");
  EXPECT_EQ(saved[0]["opacity"], 0.5);
  EXPECT_EQ(saved[1].dump(), R"({"name":5,"url":"https://t/{z}"})");
  EXPECT_EQ(saved[2].dump(), R"({"name":"无地址"})");
  EXPECT_EQ(saved[3], 7);
}

TEST_F(MapViewBasemaps, NothingUsableStoredAddsNothing) {
  const qsizetype builtIns = state().layers().baseMaps().size();
  for (const char* text : {"", "not json", "{}", R"([{"name":"a"},{"url":"https://t"}])"}) {
    store(text);
    EXPECT_EQ(state().layers().baseMaps().size(), builtIns) << text;
  }
}

TEST_F(MapViewBasemaps, AnMbtilesFileOpensOnTopAndFitsTheViewToItsBounds) {
  const QString path = mbtiles(QStringLiteral("world.mbtiles"));
  const QPointF before = state().camera().focus();
  settle(state()._loadMbtilesPath(path));
  ASSERT_FALSE(state().errorText()) << state().errorText()->toStdString();
  ASSERT_EQ(state().layers().size(), 1);
  const LRefPtr entry = state().layers()[0];
  ASSERT_TRUE(entry->isTile());
  EXPECT_EQ(entry->name(), QStringLiteral("world.mbtiles"));
  EXPECT_EQ(state().layers().active(), entry);
  EXPECT_TRUE(entry->source()->visible);
  EXPECT_EQ(entry->source()->mbtilesPath, path);
  const std::optional<Json> meta = MapViewState::_tileMeta(*entry->source());
  ASSERT_TRUE(meta);
  EXPECT_EQ(entry->source()->maxZoom, (*meta)["max_zoom"].get<int>());
  EXPECT_FALSE(state().loads().loading());
  clock.advance(2000);
  // (116°E, 40°N) is about (2.02, 0.76) in unit-sphere Mercator.
  EXPECT_NE(state().camera().focus(), before);
  EXPECT_NEAR(state().camera().focus().x(), 116.0 * kPi / 180, 0.05);

  // The same file again: a second entry of the same name with its own identity and tiles.
  settle(state()._loadMbtilesPath(path));
  ASSERT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers()[0]->name(), state().layers()[1]->name());
  EXPECT_NE(state().layers()[0]->id(), state().layers()[1]->id());
  QSet<QString> keys;
  for (const MapStackItem& item : buildMapLayers(state(), false))
    if (item.kind == MapStackKind::tile) keys.insert(item.key);
  EXPECT_EQ(keys.size(), 2);
}

TEST_F(MapViewBasemaps, MissingMaxZoomOddBoundsAndUnreadableFiles) {
  const QString bare =
      mbtiles(QStringLiteral("bare.mbtiles"), {QStringLiteral("WRITE_MINMAXZOOM=NO")});
  ASSERT_TRUE(
      execSqlite(bare, "UPDATE metadata SET value = '1,2,3,4,5' WHERE name = 'bounds'").isEmpty());
  const QPointF before = state().camera().focus();
  settle(state()._loadMbtilesPath(bare));
  ASSERT_EQ(state().layers().size(), 1);
  EXPECT_EQ(state().layers()[0]->source()->maxZoom, 18);
  clock.advance(2000);
  EXPECT_EQ(state().camera().focus(), before);

  // A file the library cannot read still becomes a layer; its name is the last part of the
  // path at either separator.
  settle(state()._loadMbtilesPath(QStringLiteral("C:\\data\\a.mbtiles")));
  EXPECT_FALSE(state().errorText());
  ASSERT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("a.mbtiles"));
  EXPECT_EQ(state().layers()[0]->source()->maxZoom, 18);
  EXPECT_FALSE(MapViewState::_tileMeta(*state().layers()[0]->source()));

  BaseMapSource online;
  online.url = QStringLiteral("https://t/{z}/{x}/{y}");
  EXPECT_FALSE(MapViewState::_tileMeta(online));
}

// Crafted MBTiles files open like any other: an endless metadata view reads as no metadata, an
// endless tiles view as no tiles; the window draws on and the tile reads end on their worker.
TEST_F(MapViewBasemaps, CraftedMbtilesFilesOpenAndDrawWithoutHanging) {
  const QString endlessMeta = dir.file(QStringLiteral("endless_meta.mbtiles"));
  ASSERT_EQ(writeCraftedMbtiles(endlessMeta, CraftedMbtiles::endlessMetadata), QString());
  const QPointF before = state().camera().focus();
  settle(state()._loadMbtilesPath(endlessMeta));
  EXPECT_FALSE(state().errorText());
  ASSERT_EQ(state().layers().size(), 1);
  EXPECT_EQ(state().layers()[0]->source()->maxZoom, 18);
  EXPECT_FALSE(MapViewState::_tileMeta(*state().layers()[0]->source()));
  clock.advance(2000);
  EXPECT_EQ(state().camera().focus(), before);

  const QString endlessTiles = dir.file(QStringLiteral("endless_tiles.mbtiles"));
  ASSERT_EQ(writeCraftedMbtiles(endlessTiles, CraftedMbtiles::endlessTiles), QString());
  settle(state()._loadMbtilesPath(endlessTiles));
  ASSERT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers()[0]->source()->maxZoom, 3);
  for (const LRefPtr& entry : state().layers()) {
    view->canvas()->repaint();
    SatelliteLayer* tiles =
        view->canvas()->tileLayer(QStringLiteral("tile_") + entry->source()->id);
    ASSERT_TRUE(tiles);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tiles->fetchingCount() == 0; }, test::kHangGuardMs));
  }
  // The file with an endless tiles view drew nothing; the other one drew its tile if in view.
  SatelliteLayer* none =
      view->canvas()->tileLayer(QStringLiteral("tile_") + state().layers()[0]->source()->id);
  EXPECT_EQ(none->imageCount(), 0);
}

// The metadata is read once, when the file opens: fitting, the info card and the assistant use
// that copy, so a file rewritten since (or a crafted table) is not read again on the UI thread.
TEST_F(MapViewBasemaps, MbtilesMetadataIsReadOnceWhenTheFileOpens) {
  const QString path = mbtiles(QStringLiteral("once.mbtiles"));
  settle(state()._loadMbtilesPath(path));
  ASSERT_EQ(state().layers().size(), 1);
  const auto source = state().layers()[0]->source();
  const std::optional<Json> first = MapViewState::_tileMeta(*source);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->contains("bounds"));
  ASSERT_EQ(execSqlite(path,
                       "UPDATE metadata SET value = '1,2,3,4' WHERE name = 'bounds';"
                       "INSERT INTO metadata VALUES ('added', 'later');"),
            QString());
  const std::optional<Json> again = MapViewState::_tileMeta(*source);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_FALSE(again->contains("added"));
  // A copy of the source shares what was read.
  const BaseMapSource copy = *source;
  EXPECT_EQ(MapViewState::_tileMeta(copy), first);
}

// A metadata table past the row budget (150,000 rows, 2.3 MB) reads as no metadata: the file
// opens as a layer with the defaults.
TEST_F(MapViewBasemaps, AnMbtilesFileWithEndlessMetadataRowsOpensWithoutThem) {
  const QString path = mbtiles(QStringLiteral("rows.mbtiles"));
  ASSERT_TRUE(execSqlite(path,
                         "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c "
                         "WHERE n < 150000) INSERT INTO metadata SELECT 'key' || n, "
                         "'value ' || n FROM c;")
                  .isEmpty());
  settle(state()._loadMbtilesPath(path));
  EXPECT_FALSE(state().errorText());
  ASSERT_EQ(state().layers().size(), 1);
  EXPECT_EQ(state().layers()[0]->source()->maxZoom, 18);
  EXPECT_FALSE(MapViewState::_tileMeta(*state().layers()[0]->source()));
}

TEST_F(MapViewBasemaps, TheEarlierBaseMapIsOnTopAndTheCanvasKeepsOneLayerPerKey) {
  state().layers().setBaseMaps({});
  auto a = std::make_shared<BaseMapSource>(), b = std::make_shared<BaseMapSource>();
  a->url = QStringLiteral("https://127.0.0.1:1/a/{z}/{x}/{y}");
  b->url = QStringLiteral("https://127.0.0.1:1/b/{z}/{x}/{y}");
  a->visible = b->visible = true;
  state().layers().setBaseMaps({a, b});
  const QList<MapStackItem> stack = buildMapLayers(state(), false);
  ASSERT_EQ(stack[1].kind, MapStackKind::baseMaps);

  TempDir support;
  SatelliteLayer layer(true, nullptr, support.path());
  QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
  red.fill(Qt::red);
  blue.fill(Qt::blue);
  layer.storeForTesting(SatelliteLayer::tileKey(*a, 0, 0, 0), red);
  layer.storeForTesting(SatelliteLayer::tileKey(*b, 0, 0, 0), blue);
  layer.build(stack[1].sources, MapViewport{QPointF(0, 0), 20, 0, QSizeF(40, 40)});
  QImage out(40, 40, QImage::Format_ARGB32);
  QPainter p(&out);
  layer.paint(p, QSizeF(40, 40));
  p.end();
  EXPECT_EQ(out.pixelColor(20, 20), QColor(Qt::red));

  // The canvas makes the "basemap" layer while a base map shows and drops it after.
  view->canvas()->repaint();
  EXPECT_TRUE(view->canvas()->tileLayer(QStringLiteral("basemap")));
  state().setState([&] { a->visible = b->visible = false; });
  view->canvas()->repaint();
  EXPECT_FALSE(view->canvas()->tileLayer(QStringLiteral("basemap")));
}

}  // namespace
}  // namespace terrakit::test
