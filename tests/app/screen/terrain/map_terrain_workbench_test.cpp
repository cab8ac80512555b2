// The 3D toolbar's side of the map: the terrain-source menu and its statuses, choosing a source
// from it, the drape status and the reset of the view, against a loopback terrain service.
#include <QLabel>
#include <QTest>

#include "core/app_prefs.h"
#include "core/async/when_finished.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/geotiff_source.h"
#include "features/terrain/online_terrain_store.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "features/toolbars/title_toolbar.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/loopback_http_server.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

// GoogleTest finds PrintTo through the namespace of the argument's type, so this overload sits
// outside terrakit, beside the global QString. A failed comparison then shows readable text rather
// than a list of characters.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace terrakit {

// Prints id, name, kind, the active mark and the status together, so a failed list comparison
// shows which entry differs and in which part.
static void PrintTo(const TerrainWorkbenchSourceEntry& e, std::ostream* os) {
  *os << '{' << e.id.toStdString() << ' ' << e.name.toStdString() << ' '
      << terrain3DSourceKindName(e.kind).toStdString() << (e.active ? " active " : " ")
      << e.status.toStdString() << '}';
}

namespace test {
namespace {

using K = Terrain3DSourceKind;

// Each test starts with three services in the store: "a" and "b" answer, "bad" fails. Opening one
// sends a real request to the loopback server, while the 3D engine is left out, so the tests read
// the part's state and never a rendered scene.
class TerrainWorkbench : public MapViewFixture {
protected:
  static constexpr const char* kPrefsKey = "onlineTerrainSources";

  void SetUp() override {
    // Choosing a service writes the list to the preferences: the test's services are taken out
    // again afterwards.
    test::settle(AppPrefs::instance().load());
    // Read only once the preferences have loaded, and given back in TearDown. The store is one
    // shared instance, so a list left in it would reach the next test.
    _storeBefore = store().value();
    AppPrefs::instance().set(kPrefsKey, nullptr);
    MapViewFixture::SetUp();
    // Both services give the same description: zoom levels up to 10 and bounds of 100°E to 110°E,
    // 20°N to 30°N. No tile image is routed; opening a service needs the description alone.
    for (const char* id : {"a", "b"}) {
      server.route(QByteArray("/") + id + "/tiles.json",
                   {200, "application/json",
                    R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":10,"bounds":[100,20,110,30]})"});
    }
    // The description itself is refused, so opening "bad" fails on its own request and the failure
    // handling runs as it would with a broken server.
    server.route("/bad/tiles.json", {500, "application/json", "{}"});
    // The order matters: the menu test expects the services in the order of this list.
    store().setValue(OnlineTerrainState({service("a"), service("b"), service("bad")}));
    // The factory gives back a null engine. What the tests check must therefore hold without one.
    part()._engineFactory = [](int, int) { return std::unique_ptr<TerrainEngine>(); };
    part()._openOnlineTerrain = [this](const OnlineTerrainSource& s) {
      opened << s.id;
      return TerrainRgbElevationSource::open(s, {support.path()});
    };
    // The camera gets the widget's size by hand, so the two agree without waiting for a layout
    // pass.
    view->resize(800, 600);
    state().camera().setViewSize(QSizeF(800, 600));
  }
  void TearDown() override {
    // An opening still under way uses this fixture through the hook above, so it has to end before
    // the view, the server and the temporary directory go.
    if (part()._onlineTerrainOpening) test::settle(part()._onlineTerrainOpen);
    MapViewFixture::TearDown();
    store().setValue(_storeBefore);
    AppPrefs::instance().set(kPrefsKey, nullptr);
  }

  // For "a" this gives the name "地形a" and the address /a/tiles.json on the loopback server. The id
  // must be one routed in SetUp for the service to open.
  OnlineTerrainSource service(const QString& id) const {
    OnlineTerrainSource s;
    s.id = id;
    s.name = QStringLiteral("地形") + id;
    s.tileJsonUrl = server.baseUrl() + "/" + id + "/tiles.json";
    return s;
  }
  MapTerrain3DPart& part() { return state().terrain3D(); }
  OnlineTerrainStore& store() { return OnlineTerrainStore::instance(); }
  // Built anew at each call, so a status read after a change shows the state of that moment.
  QList<TerrainWorkbenchSourceEntry> entries() { return part()._terrainWorkbenchSourceEntries(); }
  TerrainWorkbenchSourceEntry entry(const QString& id) {
    for (const auto& e : entries())
      if (e.id == id) return e;
    // A missing id fails the test without stopping it. The caller goes on with a default entry, so
    // further failures may follow from this one.
    ADD_FAILURE() << "no entry " << id.toStdString();
    return {};
  }
  QString statusOf(const QString& id) { return entry(id).status; }
  // Passes the entry as the menu lists it right now, the way a click on it would.
  void choose(const QString& id) { part()._activateTerrainSource(entry(id)); }
  bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kHangGuardMs);
  }
  // Both halves are needed: the id says which service supplies the heights, the flag that no
  // opening is still running.
  bool openFor(const QString& id) {
    return waitFor(
        [&] { return part()._onlineTerrainElevationId == id && !part()._onlineTerrainOpening; });
  }
  // An 8 × 8 Float32 GeoTIFF near (110°E, 30°N) whose every pixel is nodata: an image the map
  // can drape, without a single height.
  QString writeEmptyDem(const QString& name) {
    RasterSpec s;
    s.width = 8;
    s.height = 8;
    s.type = GDT_Float32;
    s.epsg = 4326;
    // The top left corner is (110, 30.008) and a pixel is 0.001° wide, so 8 pixels reach east to
    // 110.008 and south to 30.0.
    s.gt = std::array<double, 6>{110, 0.001, 0, 30.008, 0, -0.001};
    s.nodata = -9999;
    s.value = [](int, int, int) { return -9999.0; };
    const QString path = support.file(name);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(makeRaster(path, s));
    return path;
  }
  // The raster gets a path but no open source, which is the state of an image whose heights were
  // never asked for.
  LRefPtr addRasterFile(const QString& id, const QString& name, const QString& path) {
    const LRefPtr ref = addRaster(id);
    ref->overlay()->name = name;
    ref->overlay()->path = path;
    return ref;
  }

  LoopbackHttpServer server;
  TempDir support;
  // One id for each attempt, noted before the opening starts, so failed and repeated attempts
  // count too.
  QStringList opened;

private:
  OnlineTerrainState _storeBefore;
};

TEST_F(TerrainWorkbench, TheMenuListsTheServicesThenEveryRasterWithItsStatus) {
  store().setVisible("a", true);
  // The failure is planted by hand, so this test needs no request.
  part()._failedOnlineTerrainIds.insert("bad");
  addRaster("img");  // a picture never opened for its heights
  const LRefPtr d1 = addDem("d1");
  addDem("d2");
  state()._setLayerItemVisible(d1, false);
  const auto e = [](const char* id, const QString& name, K kind, bool active, const char* status) {
    return TerrainWorkbenchSourceEntry{id, name, kind, active, status};
  };
  // Services come first in store order, then the rasters with the last added on top: d2, d1, img.
  // The hidden d1 keeps its place.
  EXPECT_EQ(entries(), (QList<TerrainWorkbenchSourceEntry>{
                           e("a", "地形a", K::onlineTerrain, true, "开启"),
                           e("b", "地形b", K::onlineTerrain, false, "隐藏"),
                           e("bad", "地形bad", K::onlineTerrain, false, "不可用"),
                           e("d2", "影像d2", K::localDem, false, "可用"),
                           e("d1", "影像d1", K::localDem, false, "隐藏"),
                           e("img", "影像img", K::localDem, false, "点击启用"),
                       }));

  // The pinned DEM is the choice now.
  part()._pinnedDemId = "d2";
  // Service "a" is still visible here; the active mark follows the pin, not the visibility.
  EXPECT_FALSE(entry("a").active);
  EXPECT_TRUE(entry("d2").active);

  // While a service opens, the visible one reads as loading unless it is the open one.
  part()._onlineTerrainOpening = true;
  EXPECT_EQ(statusOf("a"), QString("加载中"));
  EXPECT_EQ(statusOf("b"), QString("隐藏"));
  part()._onlineTerrainElevationId = "a";
  EXPECT_EQ(statusOf("a"), QString("开启"));
  // The flag was raised by hand with no opening behind it. Left up, it would make TearDown wait
  // for one.
  part()._onlineTerrainOpening = false;
  part()._onlineTerrainElevationId.reset();
}

TEST_F(TerrainWorkbench, SwitchingServicesReadsLoadingThenOpenAndAFailureUnavailable) {
  choose("a");
  // Read before the event loop runs again, so the server's answer cannot have been handled yet.
  EXPECT_EQ(statusOf("a"), QString("加载中"));
  ASSERT_TRUE(openFor("a"));
  EXPECT_EQ(statusOf("a"), QString("开启"));
  EXPECT_TRUE(entry("a").active);

  choose("b");
  EXPECT_EQ(statusOf("b"), QString("加载中"));
  // The services exclude each other: choosing "b" hides "a" at once, before "b" has opened.
  EXPECT_EQ(statusOf("a"), QString("隐藏"));
  EXPECT_TRUE(entry("b").active);
  ASSERT_TRUE(openFor("b"));
  EXPECT_EQ(statusOf("b"), QString("开启"));

  choose("bad");
  ASSERT_TRUE(waitFor([&] { return part()._failedOnlineTerrainIds.contains("bad"); }));
  EXPECT_EQ(statusOf("bad"), QString("不可用"));
  // After the failure the earlier service does not come back by itself.
  EXPECT_EQ(statusOf("b"), QString("隐藏"));
  // Chosen again, it is tried again.
  choose("bad");
  EXPECT_EQ(statusOf("bad"), QString("加载中"));
  // Waits for the flag and not for the failed id, as the second attempt is over only when the flag
  // drops.
  ASSERT_TRUE(waitFor([&] { return !part()._onlineTerrainOpening; }));
  EXPECT_EQ(statusOf("bad"), QString("不可用"));
  EXPECT_EQ(opened, (QStringList{"a", "b", "bad", "bad"}));
}

TEST_F(TerrainWorkbench, ChoosingAServiceWhileADemIsPinnedDropsThePin) {
  const LRefPtr dem = addDem("d1");
  (void)part()._toggleLocalDem3D(dem->overlay());
  ASSERT_TRUE(part()._terrain3DOn);
  ASSERT_EQ(part()._pinnedDemId, QString("d1"));
  store().setVisible("a", true);
  // With a visible service and a pinned DEM both on offer, the pin wins.
  EXPECT_EQ(part()._desired3DChoice(), (Terrain3DSourceChoice{K::localDem, "d1"}));
  // Lowered from its full value, so that the check below can tell a refilled budget from an
  // untouched one.
  part()._terrainLogBudget = 3;

  choose("a");
  EXPECT_FALSE(part()._pinnedDemId);
  EXPECT_FALSE(part()._terrain3DRaster);
  EXPECT_EQ(part()._terrainLogBudget, MapTerrain3DPart::kLogBudget);
  EXPECT_EQ(part()._desired3DChoice(), (Terrain3DSourceChoice{K::onlineTerrain, "a"}));
  EXPECT_TRUE(entry("a").active);
  EXPECT_FALSE(entry("d1").active);
  // The opener has been called within the choice itself, before any waiting, and once only.
  EXPECT_EQ(opened, QStringList{"a"});
  ASSERT_TRUE(openFor("a"));
  // The 3D view stays on through the change of source.
  EXPECT_TRUE(part()._terrain3DOn);
}

TEST_F(TerrainWorkbench, ChoosingARasterWithHeightsPinsAndShowsIt) {
  const LRefPtr d1 = addDem("d1");
  addDem("d2");
  addVector("v");
  state()._setLayerItemVisible(d1, false);
  state().setState([&] { part()._terrain3DOn = true; });
  part()._terrainLogBudget = 3;

  choose("d1");
  // Choosing a hidden raster also shows it; otherwise the pin would point at a layer that is not
  // on the map.
  EXPECT_TRUE(d1->visible());
  EXPECT_EQ(part()._pinnedDemId, QString("d1"));
  ASSERT_TRUE(part()._terrain3DRaster);
  EXPECT_EQ(part()._terrain3DRaster->id, QString("d1"));
  EXPECT_EQ(part()._terrainLogBudget, MapTerrain3DPart::kLogBudget);
  EXPECT_EQ(part()._desired3DChoice(), (Terrain3DSourceChoice{K::localDem, "d1"}));
  EXPECT_EQ(statusOf("d1"), QString("可用"));
  EXPECT_TRUE(entry("d1").active);

  // An entry that names no raster changes nothing.
  for (const char* id : {"v", "gone"}) {
    // The entries are made by hand: "v" is a vector layer and "gone" is no layer at all. In both
    // cases the earlier pin on d1 must survive.
    part()._activateTerrainSource({id, id, K::localDem, false, "可用"});
    EXPECT_EQ(part()._pinnedDemId, QString("d1")) << id;
  }
}

TEST_F(TerrainWorkbench, ARasterNeverOpenedForHeightsIsOpenedWhenChosen) {
  addRasterFile("img", "img", writeEmptyDem("img.tif"));
  EXPECT_EQ(statusOf("img"), QString("点击启用"));
  choose("img");
  ASSERT_TRUE(waitFor([&] { return !state().loads().loading(); }));
  // The load and the toast are waited for separately, so the test does not rely on which of them
  // comes first.
  ASSERT_TRUE(waitFor([&] { return !state().panels().lastToast.isEmpty(); }));
  // Without a valid height it stays as it was.
  EXPECT_EQ(state().panels().lastToast, QString("该影像不含有效高程数据"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_EQ(statusOf("img"), QString("点击启用"));
  EXPECT_FALSE(part()._terrain3DOn);
  EXPECT_FALSE(part()._pinnedDemId);
}

TEST_F(TerrainWorkbench, TheDrapeIsTheVisibleRasterBeforeAnyImageryBaseMap) {
  EXPECT_EQ(part()._terrainDrapeStatus(), kNoTerrainDrape);
  state().setState([&] { part()._drapeEnabled = true; });
  // Switching draping on is not enough; with no raster, tile or base map there is still nothing to
  // drape.
  EXPECT_EQ(part()._terrainDrapeStatus(), kNoTerrainDrape);

  auto base = std::make_shared<BaseMapSource>();
  base->name = QStringLiteral("影像底图");
  // Nothing has to answer here, because the status is taken from the layer list and not from
  // loaded tiles.
  base->url = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
  base->visible = true;
  state().setState([&] { state().layers().appendBaseMap(base); });
  EXPECT_EQ(part()._terrainDrapeStatus(),
            (TerrainDrapeStatus{TerrainDrapeKind::onlineBasemap, QStringLiteral("影像底图")}));
  addTile("卫星");
  EXPECT_EQ(part()._terrainDrapeStatus(),
            (TerrainDrapeStatus{TerrainDrapeKind::mbtiles, QStringLiteral("卫星")}));

  // A visible GeoTIFF lies over both.
  const QString path = writeEmptyDem("dem.tif");
  const auto opening = GeoTiffSource::open(path);
  test::settle(opening);
  // A failed opening becomes a null pointer, which the assertion on the next line catches.
  const std::shared_ptr<GeoTiffSource> tiles = resultOf(opening).value_or(nullptr);
  ASSERT_TRUE(tiles);
  const LRefPtr dem = addRasterFile("r1", "dem", path);
  // The source is handed to the overlay by hand, in place of the map's own loading, and from here
  // on the raster can drape.
  state().setState([&] { dem->overlay()->tiles = tiles; });
  EXPECT_EQ(part()._terrainDrapeStatus(),
            (TerrainDrapeStatus{TerrainDrapeKind::orthophoto, QStringLiteral("dem")}));
  EXPECT_EQ(part()._terrainWorkbenchSummary().drape.label(), QString("贴地影像：正射影像 · dem"));

  // The toolbar's chip names the kind; its tooltip the whole status.
  std::unique_ptr<QWidget> toolbar(TitleToolbars::_build3DToolbarContent(state()));
  // The toolbar is built on its own with no parent, so the unique_ptr deletes it.
  auto* chip = toolbar->findChild<QLabel*>("toolbar_3d_drape");
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->text(), QString("Drape · 正射影像"));
  EXPECT_EQ(chip->toolTip(), QString("贴地影像：正射影像 · dem"));
  EXPECT_LE(chip->maximumWidth(), 118);

  // Hidden, the raster no longer drapes; draping off drapes nothing.
  state()._setLayerItemVisible(dem, false);
  // The next in rank takes over: the tile layer, not the online base map, though both are visible.
  EXPECT_EQ(part()._terrainDrapeStatus().kind, TerrainDrapeKind::mbtiles);
  state().setState([&] { part()._drapeEnabled = false; });
  EXPECT_EQ(part()._terrainDrapeStatus(), kNoTerrainDrape);
  // The overlay still holds this source, so it is disposed only after the last status has been
  // read.
  tiles->dispose();
}

TEST_F(TerrainWorkbench, ResetForgetsTheCameraAndSaysSo) {
  // The four numbers are arbitrary; what counts is that a camera is remembered before the reset.
  part()._lastTerrainCamera = MapTerrain3DPart::Camera{1, 2, 3, 4};
  part()._resetTerrain3DView();
  EXPECT_FALSE(part()._lastTerrainCamera);
  EXPECT_EQ(state().panels().lastToast, QString("已复位 3D 视角"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);
}

}  // namespace
}  // namespace test
}  // namespace terrakit
