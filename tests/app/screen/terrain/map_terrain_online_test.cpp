// Online terrain on the map: one open source for the visible service, failed services, the
// panel group's and the toolbar's actions, against a loopback terrain service.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/app_prefs.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/toolbar_controls.h"
#include "features/editing/edit_session.h"
#include "features/layer_panel/online_terrain_group.h"
#include "features/layers/layer_data.h"
#include "features/map/map_layer_stack.h"
#include "features/map/parts/map_panels_part.h"
#include "features/terrain/online_terrain_dialog.h"
#include "features/terrain/online_terrain_extent.h"
#include "features/terrain/online_terrain_store.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "features/toolbars/title_toolbar.h"
#include "features/workbench/title_toolbar_sync.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/loopback_http_server.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

namespace terrakit::test {
namespace {

// Runs the online terrain of a shown map against a small local server: opening, replacing and
// failing services, and the panel, dialog and toolbar that act on them. The store holds which
// service is visible; the terrain part follows it and keeps at most one opened elevation source,
// with flags for opening and failed services. Switching on only changes the store, and the opening
// follows on a later frame, so tests wait for it. Switching off or replacing disposes the old
// source at once.
class OnlineTerrain : public ShownMapViewFixture {
protected:
  void SetUp() override {
    // The map reads the stored services after its first frame: none are stored, so the
    // test's own stay in the store.
    test::settle(AppPrefs::instance().load());
    _storeBefore = store().value();
    AppPrefs::instance().set(kPrefsKey, nullptr);
    ShownMapViewFixture::SetUp();
    // The two good services share one answer with bounds 100–110°E, 20–30°N and maximum zoom 10;
    // the tests on tiles and on locating work from these numbers. The third route answers 500,
    // which makes its service fail.
    for (const char* id : {"a", "b"}) {
      server.route(QByteArray("/") + id + "/tiles.json",
                   {200, "application/json",
                    R"({"tiles":["{z}/{x}/{y}.png"],"maxzoom":10,)"
                    R"("bounds":[100,20,110,30]})"});
    }
    server.route("/bad/tiles.json", {500, "application/json", "{}"});
    store().setValue(OnlineTerrainState({service("a"), service("b"), service("bad")}));
    part()._engineFactory = [](int, int) { return std::unique_ptr<TerrainEngine>(); };
    // Notes the id and then really opens the service, so `opened` counts attempts, failed ones
    // included.
    part()._openOnlineTerrain = [this](const OnlineTerrainSource& s) {
      opened << s.id;
      return TerrainRgbElevationSource::open(s, {support.path()});
    };
  }
  void TearDown() override {
    // Runs in the reverse order of SetUp: the map fixture ends first, then the services and
    // preferences are put back.
    ShownMapViewFixture::TearDown();
    store().setValue(_storeBefore);
    AppPrefs::instance().set(kPrefsKey, nullptr);
  }
  static constexpr const char* kPrefsKey = "onlineTerrainSources";
  OnlineTerrainSource service(const QString& id) const {
    OnlineTerrainSource s;
    s.id = id;
    s.name = QStringLiteral("地形") + id;
    s.tileJsonUrl = server.baseUrl() + "/" + id + "/tiles.json";
    return s;
  }
  MapTerrain3DPart& part() { return state().terrain3D(); }
  OnlineTerrainStore& store() { return OnlineTerrainStore::instance(); }
  // Looks the service up again on each call, because a store change leaves earlier copies with an
  // old visible flag. The id must exist, as the result is dereferenced unchecked.
  OnlineTerrainSource current(const QString& id) { return *part()._onlineTerrainSourceById(id); }
  bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kHangGuardMs);
  }
  // The source, its id and the cleared opening flag are checked together; the source alone could
  // still belong to the service shown before.
  bool openFor(const QString& id) {
    return waitFor([&] {
      return part()._onlineTerrainElevation && part()._onlineTerrainElevationId == id &&
             !part()._onlineTerrainOpening;
    });
  }
  QString statusOf(const QString& id) {
    return OnlineTerrainGroup::_statusText(state(), current(id));
  }

  LoopbackHttpServer server;
  TempDir support;
  QStringList opened;

private:
  OnlineTerrainState _storeBefore;
};

TEST_F(OnlineTerrain, ASecondServiceSwitchedOnReplacesTheFirst) {
  part()._setOnlineTerrainVisible(current("a"), true);
  EXPECT_FALSE(part()._onlineTerrainElevation);  // not before the next frame
  ASSERT_TRUE(openFor("a"));
  // Holding a reference keeps the object alive after the part lets go of it, so isDisposed can
  // still be asked.
  const auto first = part()._onlineTerrainElevation;
  EXPECT_EQ(part()._visibleOpenOnlineTerrain(), first);
  // Its contours join the 2D map above the base maps.
  const auto hasContours = [&] {
    for (const MapStackItem& item : buildMapLayers(state(), false))
      if (item.kind == MapStackKind::onlineContours) return true;
    return false;
  };
  EXPECT_TRUE(hasContours());

  part()._setOnlineTerrainVisible(current("b"), true);
  EXPECT_TRUE(first->isDisposed());  // at once, by the store's listener
  EXPECT_FALSE(part()._onlineTerrainElevation);
  // Only one service is visible at a time: switching b on switched a off in the same store change.
  EXPECT_FALSE(current("a").visible);
  ASSERT_TRUE(openFor("b"));
  EXPECT_EQ(opened, (QStringList{"a", "b"}));

  // Switched off, the open source goes; with no visible service a sync only disposes.
  part()._setOnlineTerrainVisible(current("b"), false);
  EXPECT_FALSE(part()._onlineTerrainElevation);
  EXPECT_FALSE(hasContours());
  test::settle(part()._syncOnlineTerrainSource());
  // The count stays at 2, which shows that a sync with no visible service opens nothing.
  EXPECT_EQ(opened.size(), 2);
}

// A failure marks the id, and the mark keeps later frames from asking a broken service again and
// again. Only the user's own switch lifts it.
TEST_F(OnlineTerrain, AFailedServiceIsMarkedOnceAndRetriedOnlyWhenSwitchedOn) {
  part()._setOnlineTerrainVisible(current("bad"), true);
  ASSERT_TRUE(waitFor([&] { return part()._failedOnlineTerrainIds.contains("bad"); }));
  EXPECT_EQ(statusOf("bad"), QString("不可用"));
  EXPECT_EQ(state().panels().lastToast, QString("在线地形服务暂时不可用"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);

  // Frames and store changes do not try again.
  state().panels().lastToast.clear();
  // Writing the same value back and syncing by hand are the two ways a retry could start by
  // accident.
  store().setValue(store().value());
  test::settle(part()._syncOnlineTerrainSource());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(opened, QStringList{"bad"});
  EXPECT_TRUE(state().panels().lastToast.isEmpty());

  // Switching it on again clears the mark and tries again; the second failure says so again.
  part()._setOnlineTerrainVisible(current("bad"), true);
  EXPECT_NE(statusOf("bad"), QString("不可用"));
  // Waits for the second attempt to be counted and also to end; the first condition alone would be
  // met while the request is still running.
  ASSERT_TRUE(waitFor([&] { return opened.size() == 2 && !part()._onlineTerrainOpening; }));
  EXPECT_TRUE(part()._failedOnlineTerrainIds.contains("bad"));
  EXPECT_EQ(state().panels().lastToast, QString("在线地形服务暂时不可用"));
}

// The status has an order: hidden, then loading while an open runs, then on. The opening flag is
// set by hand here, so the loading text does not depend on the speed of the server.
TEST_F(OnlineTerrain, RowStatusFollowsTheOpen) {
  EXPECT_EQ(statusOf("a"), QString("隐藏"));
  part()._setOnlineTerrainVisible(current("a"), true);
  EXPECT_EQ(statusOf("a"), QString("开启"));
  part()._onlineTerrainOpening = true;
  EXPECT_EQ(statusOf("a"), QString("加载中"));
  part()._onlineTerrainOpening = false;
  // An empty list still takes 56. Two services take 112, but three take 136 and not 168, so the
  // height stops growing by a full 56 after the second.
  EXPECT_EQ(OnlineTerrainGroup::listHeight(0), 56);
  EXPECT_EQ(OnlineTerrainGroup::listHeight(2), 112);
  EXPECT_EQ(OnlineTerrainGroup::listHeight(3), 136);
}

TEST_F(OnlineTerrain, AnAddedServiceIsOffAndLast) {
  auto added = part()._addOnlineTerrainSource();
  auto* d = waitForOpenDialog<OnlineTerrainSourceFormDialog>("onlineTerrainSourceDialog");
  ASSERT_TRUE(d);
  d->nameField()->setText("新地形");
  d->urlField()->setPlainText(server.baseUrl() + "/a/tiles.json");
  d->submitButton()->click();
  // Read after the click but before the future settles: the new service reaches the store only
  // when the waiting call goes on, so the size must not have changed yet.
  const qsizetype before = store().value().sources().size();
  test::settle(added);
  const auto& sources = store().value().sources();
  ASSERT_EQ(sources.size(), before + 1);
  const OnlineTerrainSource& s = sources.last();
  EXPECT_TRUE(s.id.startsWith("custom_terrain_"));
  EXPECT_EQ(s.name, QString("新地形"));
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.editable && s.removable && !s.builtin);
}

TEST_F(OnlineTerrain, DuringAnEditSessionThePanelDoesNothing) {
  // The session is put in place directly, which is enough to lock the panel without going through
  // the editor's own start.
  state().edit()._editSession = std::make_shared<EditSession>(makeLayer("e"));
  auto* group = new OnlineTerrainGroup(state(), view.get());
  group->refresh();
  auto* sw = group->findChild<CompactLayerSwitch*>("online_terrain_switch_a");
  ASSERT_TRUE(sw);
  sw->click();
  auto* add = group->findChild<HeaderIconBtn*>("online_terrain_add");
  ASSERT_TRUE(add);
  add->click();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(current("a").visible);
  // The blocked clicks must not select anything either, not only leave the switch off.
  EXPECT_FALSE(state().layers().nonLayerActive());
  state().edit()._editSession.reset();
  // The same switch works as soon as the session is gone, so the lock is checked at the click and
  // not fixed when the group is built.
  sw->click();
  EXPECT_TRUE(current("a").visible);
}

// An id that is no longer in the store still gets a toolbar: its buttons are there but have no
// operation, and the menu keeps only the entry that needs no service.
TEST_F(OnlineTerrain, TheToolbarOfAMissingServiceOffersOnlyAdding) {
  std::unique_ptr<QWidget> bar(TitleToolbars::_buildOnlineTerrainToolbarContent(state(), "gone"));
  ASSERT_TRUE(bar);
  auto* chip = bar->findChild<ToolbarSelectionChip*>();
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->text(), QString("在线地形"));
  for (const char* key : {"toolbar_online_terrain_contours", "toolbar_online_terrain_locate",
                          "toolbar_online_terrain_3d"}) {
    auto* b = bar->findChild<ToolbarBtn*>(key);
    ASSERT_TRUE(b) << key;
    EXPECT_FALSE(b->hasOperation()) << key;
  }
  auto* menu = bar->findChild<ToolbarMoreBtn*>("toolbar_online_terrain_menu");
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->entries().size(), 1);
  EXPECT_EQ(menu->entries().first().label, QString("添加地形源"));

  std::unique_ptr<QWidget> full(TitleToolbars::_buildOnlineTerrainToolbarContent(state(), "a"));
  auto* fullMenu = full->findChild<ToolbarMoreBtn*>("toolbar_online_terrain_menu");
  QStringList labels;
  for (const auto& e : fullMenu->entries()) labels << e.label;
  EXPECT_EQ(labels, (QStringList{"地形信息", "添加地形源", "编辑地形源", "删除地形源"}));
}

// Removal has to clear the selection as well. Otherwise the title toolbar, whose signature carries
// the service id, would go on showing a service that no longer exists.
TEST_F(OnlineTerrain, DeletingTheSelectedServiceDropsItsSelection) {
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineTerrain, "b"});
  syncTitleToolbar(state());
  EXPECT_TRUE(
      state().panels()._lastTitleToolbarSig.value_or("").startsWith("online_terrain_toolbar:b:"));
  auto removed = part()._removeOnlineTerrainSource(current("b"));
  auto* d = waitForOpenDialog<AppConfirmDialog>(QString());
  ASSERT_TRUE(d);
  // The removal waits for this dialog, so the future can settle only after the click.
  d->confirmButton()->click();
  test::settle(removed);
  EXPECT_FALSE(part()._onlineTerrainSourceById("b"));
  EXPECT_FALSE(state().layers().nonLayerActive());
  syncTitleToolbar(state());
  EXPECT_FALSE(
      state().panels()._lastTitleToolbarSig.value_or("").startsWith("online_terrain_toolbar"));
}

// The toggle's future finishes only when the service is open, so the id and the 3D flag can be
// checked right after it without another wait.
TEST_F(OnlineTerrain, Entering3DOnAnOffServiceSwitchesItOnAndWaits) {
  auto entered = part()._toggleOnlineTerrain3D(current("a"));
  test::settle(entered);
  EXPECT_TRUE(current("a").visible);
  EXPECT_TRUE(part()._terrain3DOn);
  EXPECT_EQ(part()._onlineTerrainElevationId, QString("a"));
  // The canvas shows the service over its bounds.
  state().setState();
  ASSERT_TRUE(waitFor([&] { return part().terrainView() != nullptr; }));
  EXPECT_EQ(part().terrainViewKey(), QString("terrain3d_online_a"));
  // The viewer places the service's tiles on the whole square (their XYZ numbering) and skips
  // those outside the TileJSON bounds without asking the service.
  const TerrainViewOptions& o = part().terrainView()->options();
  EXPECT_EQ(o.mercBounds, kWebMercatorSquare);
  auto* bounded = dynamic_cast<BoundedTerrainSource*>(o.source.get());
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->bounds(),
            MapTerrain3DPart::_onlineTerrainMercBounds(*part()._onlineTerrainElevation));
  const qsizetype before = server.targets().size();
  // Level 7 of maximum zoom 10 is zoom 3: tile (0, 0) lies far from 100–110°E, 20–30°N.
  auto outside = bounded->readTile(7, 0, 0);
  // The read is complete on return, with no event loop run in between, and the server's request
  // count below stays the same: the tile was turned down locally.
  ASSERT_TRUE(outside.isFinished());
  EXPECT_FALSE(outside.result());
  EXPECT_EQ(server.targets().size(), before);
}

TEST_F(OnlineTerrain, LocatingFitsTheServiceBoundsOrTheWorldWhenItFailed) {
  test::settle(part()._fitOnlineTerrainSource(current("a")));
  EXPECT_TRUE(current("a").visible);
  ASSERT_EQ(part()._onlineTerrainElevationId, QString("a"));
  const QPointF sw = lngLatToMercator(100, 20), ne = lngLatToMercator(110, 30);
  // The camera glides to the box's centre.
  clock.advance(10'000);
  EXPECT_NEAR(state().camera().focus().x(), (sw.x() + ne.x()) / 2, 1e-6);
  // The centre is taken in Mercator, not in degrees: y is about 0.4528, where the middle latitude
  // of 25° would give 0.4509.
  EXPECT_NEAR(state().camera().focus().y(), (sw.y() + ne.y()) / 2, 1e-6);

  test::settle(part()._fitOnlineTerrainSource(current("bad")));
  EXPECT_TRUE(part()._failedOnlineTerrainIds.contains("bad"));
  clock.advance(10'000);
  // A service that fails to open has no bounds to fit, so the whole world is shown, centred on 0,
  // 0.
  EXPECT_NEAR(state().camera().focus().x(), 0, 1e-6);
  EXPECT_NEAR(state().camera().focus().y(), 0, 1e-6);
}

}  // namespace
}  // namespace terrakit::test
