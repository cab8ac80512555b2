// The map in 3D: the terrain choice, entering and leaving, the automatic exit, picks, drapes.
#include <QPromise>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

#include "features/layer_panel/layer_context_menu.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/terrain/imagery_drape_source.h"
#include "features/terrain/online_terrain_store.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "features/workbench/map_canvas.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/mbtiles_fixtures.h"

namespace terrakit::test {
namespace {

// Drives the map's 3D mode without a real 3D engine: which terrain is chosen, how the mode is
// entered and left, how the camera is carried both ways, and what picks and drapes do. The fixture
// empties the shared service store and replaces the two hooks that would build an engine or open a
// service. Tests add layers, toggle 3D on the terrain part and read its fields, rebuilding the
// canvas or waiting for a frame where the viewer has to catch up. Camera positions are Web
// Mercator in units of the earth radius, and the terrain side uses metres, hence the factor
// 6378137.
OnlineTerrainSource service(const QString& id, bool visible = false) {
  OnlineTerrainSource s;
  s.id = id;
  s.name = id;
  s.tileJsonUrl = QStringLiteral("http://127.0.0.1:9/") + id + QStringLiteral(".json");
  s.visible = visible;
  s.builtin = false;
  return s;
}

// A map view whose terrain viewer gets no engine (the map's side is what is tested here) and
// whose online opens never finish unless a test answers them.
class Terrain3D : public MapViewFixture {
protected:
  // The store outlives the test, so its value is kept for TearDown and replaced by an empty list;
  // otherwise a service left there could win the terrain choice.
  void SetUp() override {
    MapViewFixture::SetUp();
    _storeBefore = store().value();
    store().setValue(OnlineTerrainState(QList<OnlineTerrainSource>{}));
    part()._engineFactory = [](int, int) { return std::unique_ptr<TerrainEngine>(); };
    part()._openOnlineTerrain = [this](const OnlineTerrainSource& s) {
      opened << s.id;
      // QPromise can only be moved, so a shared pointer lets the list keep it while the future is
      // returned. The open stays pending until someone finishes the promise.
      auto promise = std::make_shared<QPromise<std::shared_ptr<TerrainRgbElevationSource>>>();
      promise->start();
      opens << promise;
      return promise->future();
    };
    view->resize(800, 600);
    // The size is set on the camera directly as well, so it holds without a layout pass. The scale
    // expected after leaving 3D relies on the 600.
    state().camera().setViewSize(QSizeF(800, 600));
  }
  void TearDown() override {
    // Open promises are finished without a result while the map still exists, so that nothing goes
    // on waiting for them once the base fixture is torn down.
    for (auto& p : opens) p->finish();
    opens.clear();
    MapViewFixture::TearDown();
    store().setValue(_storeBefore);
  }
  MapTerrain3DPart& part() { return state().terrain3D(); }
  OnlineTerrainStore& store() { return OnlineTerrainStore::instance(); }
  const QString& toast() { return state().panels().lastToast; }
  UserMessageKind toastKind() { return state().panels().lastToastKind; }
  // A few rounds, because one handled event may queue another. Inside this fixture the name hides
  // test::settle, which waits for a future and so must be called with its namespace.
  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QStringList opened;
  QList<std::shared_ptr<QPromise<std::shared_ptr<TerrainRgbElevationSource>>>> opens;

private:
  OnlineTerrainState _storeBefore;
};

// The order of preference is an online service, then the preferred DEM if it is visible, then the
// first visible DEM, then none. For example, preferred x with a and b visible gives a.
TEST(Terrain3DChoice, FollowsTheRule) {
  using K = Terrain3DSourceKind;
  const std::optional<QString> none;
  struct Case {
    std::optional<QString> preferred;
    QStringList visible;
    std::optional<QString> online;
    Terrain3DSourceChoice expected;
  } cases[] = {
      {QStringLiteral("a"), {"a", "b"}, QStringLiteral("o"), {K::onlineTerrain, "o"}},
      {QStringLiteral("b"), {"a", "b"}, none, {K::localDem, "b"}},
      {QStringLiteral("x"), {}, none, {K::none, none}},
      {none, {}, none, {K::none, none}},
      {QStringLiteral("x"), {"a", "b"}, none, {K::localDem, "a"}},
      {none, {"a"}, none, {K::localDem, "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseTerrain3DSource(c.preferred, c.visible, c.online), c.expected)
        << c.preferred.value_or("-").toStdString() << " " << c.visible.join(',').toStdString();
  }
  EXPECT_EQ(terrain3DSourceKindName(K::localDem), QString("localDem"));
  EXPECT_EQ(terrain3DSourceKindName(K::onlineTerrain), QString("onlineTerrain"));
  EXPECT_EQ(terrain3DSourceKindName(K::none), QString("none"));
}

// The pin is weighed before the plain rule: a pinned DEM wins over a visible service, but only
// while its layer is visible. Hiding d1 hands the choice back to o1 without clearing the pin.
TEST_F(Terrain3D, APinnedVisibleDemBeatsTheOnlineServiceUntilItIsHidden) {
  const LRefPtr dem = addDem("d1");
  addDem("d2");  // active and on top
  store().setValue(OnlineTerrainState({service("o1", true)}));
  EXPECT_EQ(part()._desired3DChoice(),
            (Terrain3DSourceChoice{Terrain3DSourceKind::onlineTerrain, "o1"}));
  part()._pinnedDemId = "d1";
  EXPECT_EQ(part()._desired3DChoice(),
            (Terrain3DSourceChoice{Terrain3DSourceKind::localDem, "d1"}));
  state()._setLayerItemVisible(dem, false);
  EXPECT_EQ(part()._desired3DChoice(),
            (Terrain3DSourceChoice{Terrain3DSourceKind::onlineTerrain, "o1"}));
  // Without the service the active DEM, then the top-most one.
  store().setValue(OnlineTerrainState({service("o1", false)}));
  EXPECT_EQ(part()._desired3DChoice(),
            (Terrain3DSourceChoice{Terrain3DSourceKind::localDem, "d2"}));
  // A raster that is not a DEM candidate is no terrain.
  part()._failedDemIds.insert("d2");
  // Nothing is left to choose: d1 is hidden, d2 is marked as failed and the service is off. The
  // toggle disappears with the last choice.
  EXPECT_EQ(part()._desired3DChoice().kind, Terrain3DSourceKind::none);
  EXPECT_FALSE(part()._shouldShowTerrain3DToggle());
}

TEST_F(Terrain3D, WithoutTerrainTheMapStaysFlatAndSaysWhy) {
  addRaster("img");  // a picture, no elevation
  EXPECT_FALSE(part()._shouldShowTerrain3DToggle());
  (void)part()._toggle3D();
  EXPECT_FALSE(part()._terrain3DOn);
  EXPECT_EQ(toast(), MapTerrain3DPart::kNoSourceText);
  EXPECT_EQ(toastKind(), UserMessageKind::warning);
}

// A round trip through 3D must not drift. The camera is handed to the viewer, reported back as it
// was, and has to give the old focus, scale and bearing again.
TEST_F(Terrain3D, InAndOutWithoutMovingKeepsTheView) {
  addDem("d1");
  state().camera().jumpTo({.focus = QPointF(0.3, -0.2), .scale = 12345, .bearing = 0});
  ASSERT_TRUE(part()._shouldShowTerrain3DToggle());
  (void)part()._toggle3D();
  ASSERT_TRUE(part()._terrain3DOn);
  EXPECT_TRUE(part()._drapeEnabled);
  EXPECT_EQ(toast(), QString("3D 模式：矢量/影像已贴合地形显示"));
  ASSERT_TRUE(part()._terrain3DRaster);
  EXPECT_EQ(part()._terrain3DRaster->id, QString("d1"));

  // The viewer was given the camera of the 2D view; it reports that camera back unchanged.
  auto* canvas = view->findChild<MapCanvas*>();
  ASSERT_TRUE(canvas);
  // Rebuilding by hand makes the canvas create the terrain view now instead of at the next frame.
  canvas->rebuild();
  ASSERT_TRUE(part().terrainView());
  EXPECT_EQ(part().terrainViewKey(), QString("terrain3d_d1"));
  const TerrainViewOptions& o = part().terrainView()->options();
  ASSERT_TRUE(o.initialDistance);
  // The focus goes over in metres: 0.3 × 6378137 is 1913441.1.
  EXPECT_DOUBLE_EQ(o.initialTargetX, 0.3 * 6378137);
  EXPECT_DOUBLE_EQ(o.initialTargetY, -0.2 * 6378137);
  // The viewer reports its angle a quarter turn behind the map's bearing, so a bearing of 0 comes
  // back as -π/2. Passing the bearing unshifted would turn the map on leaving.
  part()._onTerrain3DCamera(o.initialTargetX, o.initialTargetY, *o.initialDistance,
                            o.initialBearing - std::numbers::pi / 2);

  (void)part()._toggle3D();
  EXPECT_FALSE(part()._terrain3DOn);
  EXPECT_FALSE(part()._terrain3DRaster);
  EXPECT_NEAR(state().camera().focus().x(), 0.3, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), -0.2, 1e-12);
  EXPECT_NEAR(state().camera().scale(), 12345, 1e-6);
  EXPECT_NEAR(state().camera().bearing(), 0, 1e-12);
  canvas->rebuild();
  EXPECT_FALSE(part().terrainView());
}

TEST_F(Terrain3D, LeavingCentresTheMapWhereTheCameraLooked) {
  addDem("d1");
  (void)part()._toggle3D();
  part()._onTerrain3DCamera(0.1 * 6378137, 0.2 * 6378137, 1000, -std::numbers::pi / 2);
  part()._exit3D();
  EXPECT_NEAR(state().camera().focus().x(), 0.1, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), 0.2, 1e-12);
  // With the view 600 high and a distance of 1000, the scale is 600 × 6378137 / 828.42712, about
  // 4.62 million; half the distance would double it. The tolerance is so tight at this size that
  // the constant must agree with the code digit for digit.
  EXPECT_NEAR(state().camera().scale(), 600.0 * 6378137 / (1000 * 0.82842712), 1e-6);
  // The report is used up on leaving. If it stayed, the second visit below, which reports nothing,
  // would jump the map to an old position.
  EXPECT_FALSE(part()._lastTerrainCamera);
  // Without a camera report the view stays as it is.
  const QPointF focus = state().camera().focus();
  (void)part()._toggle3D();
  part()._exit3D();
  EXPECT_EQ(state().camera().focus(), focus);
}

TEST_F(Terrain3D, HidingTheOnlyTerrainLeaves3DOnTheNextFrame) {
  const LRefPtr dem = addDem("d1");
  (void)part()._toggle3D();
  ASSERT_TRUE(part()._terrain3DOn);
  state()._setLayerItemVisible(dem, false);
  EXPECT_TRUE(part()._terrain3DOn);  // not before the canvas has drawn the mismatch
  // The exit comes from a drawn frame, so the test has to let the event loop run; the toast tells
  // the user why the mode ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !part()._terrain3DOn; }, kHangGuardMs));
  EXPECT_EQ(toast(), MapTerrain3DPart::kAutoExitText);
}

// In 3D the toggle compares the given DEM with the one on show: another DEM replaces it and takes
// the pin, the same one leaves the mode.
TEST_F(Terrain3D, AnotherDemToggledIn3DSwitchesWithoutLeaving) {
  const LRefPtr d1 = addDem("d1");
  const LRefPtr d2 = addDem("d2");
  (void)part()._toggleLocalDem3D(d1->overlay());
  ASSERT_TRUE(part()._terrain3DOn);
  EXPECT_EQ(part()._pinnedDemId, QString("d1"));
  // Waits until d1 is really on show, so that the next toggle proves a switch from d1 to d2.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return part()._terrain3DRaster && part()._terrain3DRaster->id == "d1"; },
      kHangGuardMs));
  (void)part()._toggleLocalDem3D(d2->overlay());
  EXPECT_TRUE(part()._terrain3DOn);
  EXPECT_EQ(part()._pinnedDemId, QString("d2"));
  ASSERT_TRUE(part()._terrain3DRaster);
  EXPECT_EQ(part()._terrain3DRaster->id, QString("d2"));
  // The shown raster toggled again leaves 3D; the pin stays.
  (void)part()._toggleLocalDem3D(d2->overlay());
  EXPECT_FALSE(part()._terrain3DOn);
  EXPECT_EQ(part()._pinnedDemId, QString("d2"));
}

// One pick handler serves both cases: a hit on a polygon selects it and stays silent, a miss
// clears the selection and tells the coordinates and height of the ground.
TEST_F(Terrain3D, APickOutsidePolygonsToastsTheGroundAndInsideSelectsSilently) {
  addDem("d1");
  auto data = std::make_shared<LayerData>(
      packLngLatLayer({{boxRing(110, 30, 110.01, 30.01)}}, QStringLiteral("Polygon")));
  const auto layer = std::make_shared<MapLayer>("p", "p", QColor(Qt::red), data);
  state().layers().insertOnTop(LRef::vector(layer));
  (void)part()._toggle3D();
  // Entering 3D has just set a toast; without clearing it, the check for silence would fail.
  state().panels().lastToast.clear();

  const QPointF inside = lngLatToMercator(110.005, 30.005);
  part()._onTerrain3DPick(inside.x() * 6378137, inside.y() * 6378137, 50);
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().ids(), QList<int>{0});
  EXPECT_TRUE(toast().isEmpty());

  const double x = -0.5 * 6378137, y = 0.25 * 6378137;
  part()._onTerrain3DPick(x, y, 123.456);
  EXPECT_TRUE(state().selection().ids().isEmpty());
  const double lng = -0.5 * 180 / std::numbers::pi;
  // The inverse Mercator formula: y = 0.25 gives about 14.18° north, and x = -0.5 gives about
  // 28.65° west. The height 123.456 is rounded to one decimal.
  const double lat =
      (2 * std::atan(std::exp(0.25)) - std::numbers::pi / 2) * 180 / std::numbers::pi;
  EXPECT_EQ(toast(),
            QString("经度 %1  纬度 %2  高程 123.5 m").arg(lng, 0, 'f', 6).arg(lat, 0, 'f', 6));
}

TEST_F(Terrain3D, VectorTileMbtilesAreNotDrapedAndSameSourcesShareTheDrape) {
  QTemporaryDir dir;
  const QString pbf = dir.filePath("vector.mbtiles");
  const QString png = dir.filePath("image.mbtiles");
  ASSERT_EQ(writeGdalMbtiles(pbf, Qt::green), QString());
  ASSERT_EQ(writeGdalMbtiles(png, Qt::green), QString());
  // Both files are written alike, so this format entry alone makes the first one vector tiles. The
  // blanks and capitals require the check to trim and ignore case.
  ASSERT_EQ(execSqlite(pbf,
                       "DELETE FROM metadata WHERE name = 'format';"
                       "INSERT INTO metadata (name, value) VALUES ('format', ' PBF ');"),
            QString());
  BaseMapSource vector;
  vector.mbtilesPath = pbf;
  BaseMapSource image;
  image.mbtilesPath = png;
  BaseMapSource online;
  online.url = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
  EXPECT_FALSE(MapTerrain3DPart::_isRasterTileSource(vector));
  EXPECT_TRUE(MapTerrain3DPart::_isRasterTileSource(image));
  EXPECT_TRUE(MapTerrain3DPart::_isRasterTileSource(online));

  // Starts from no base maps, so that the one added below is the only candidate besides the tile
  // layer.
  state().layers().setBaseMaps({});
  auto base = std::make_shared<BaseMapSource>(online);
  base->name = QStringLiteral("底图");
  base->visible = true;
  state().layers().appendBaseMap(base);
  const LRefPtr tile = addTile("vec");
  tile->source()->mbtilesPath = pbf;
  EXPECT_EQ(part()._drape3DImageryBaseMapSource(), base);  // the vector tiles are passed over
  const auto first = part()._drape3DImagerySource();
  ASSERT_TRUE(first);
  // A separate object with equal content must keep the same drape: sources are compared by what
  // they hold, not by pointer.
  auto same = std::make_shared<BaseMapSource>(*base);
  state().layers().setBaseMaps({same});
  EXPECT_EQ(part()._drape3DImagerySource(), first);
  // The source is changed in place, so its pointer stays the same. The changed URL alone has to
  // bring a new drape and dispose the old one.
  same->url += QStringLiteral("?v=2");
  const auto second = part()._drape3DImagerySource();
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->isDisposed());
  same->visible = false;
  EXPECT_FALSE(part()._drape3DImagerySource());
  // Hiding the last imagery source also disposes its drape, without a new one to take its place.
  EXPECT_TRUE(second->isDisposed());
}

TEST_F(Terrain3D, OverlayBoundsUniteVisibleLayersWithFeatures) {
  EXPECT_FALSE(part()._drape3DOverlayBounds());
  addVector("a", 0, 0, 1, 1);
  addVector("b", -2, 0.5, 0.5, 3);
  const LRefPtr hidden = addVector("c", -9, -9, 9, 9);
  state()._setLayerItemVisible(hidden, false);
  const auto box = part()._drape3DOverlayBounds();
  ASSERT_TRUE(box);
  // The minima come from -2 of b and 0 of a, the maxima from 1 of a and 3 of b. The hidden layer c
  // would have stretched the box to -9 and 9.
  EXPECT_EQ(*box, (std::array<double, 4>{-2, 0, 1, 3}));
}

// Outside 3D a bump is ignored, since no drape is on show; in 3D each bump adds one.
TEST_F(Terrain3D, TheDrapeEpochMovesIn3DOnly) {
  const int epoch = part()._drapeEpoch;
  part()._bumpDrapeEpoch();
  EXPECT_EQ(part()._drapeEpoch, epoch);
  addDem("d1");
  (void)part()._toggle3D();
  part()._bumpDrapeEpoch();
  EXPECT_EQ(part()._drapeEpoch, epoch + 1);
}

}  // namespace
}  // namespace terrakit::test

namespace terrakit::test {
namespace {

TEST_F(Terrain3D, TheLayerMenuAndTheRasterToolbarTogglePinAndLeave) {
  const LRefPtr dem = addDem("d1");
  addVector("v");  // active now; the menu works on its own entry
  test::settle(runLayerContextAction(state(), dem, QStringLiteral("terrain_3d")));
  EXPECT_TRUE(part()._terrain3DOn);
  EXPECT_EQ(part()._pinnedDemId, QString("d1"));
  // The active state is asked for one raster, so the menu and the toolbar can mark exactly the DEM
  // that is on show.
  EXPECT_TRUE(part()._isRaster3DActive(*dem->overlay()));
  test::settle(runLayerContextAction(state(), dem, QStringLiteral("terrain_3d")));
  EXPECT_FALSE(part()._terrain3DOn);
  EXPECT_FALSE(part()._isRaster3DActive(*dem->overlay()));
}

}  // namespace
}  // namespace terrakit::test
