/*
 * Checks how a map view behaves from construction to disposal: key handling, leaving the
 * application, signals from the shell, camera fits, the first frame and the delayed saving of
 * recent layers. The tests act on the view through the notifiers of a bus, through direct calls on
 * its state and through simulated key presses, then read the result back from the parts of that
 * state. The key tests add an active window with a text field, because focus decides who receives
 * a key. Animations and delayed saves follow a clock that the tests advance by hand.
 */
#include "core/app_prefs.h"
#include "core/theme/app_ui_metrics.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/map_agent_service.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

// A window holding the map and a text field, shown and active, as in the workbench.
class MapViewKeys : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    field = new QLineEdit(window.get());
    layout->addWidget(field);
    // The layout makes the window the parent of the view, although the fixture's smart pointer
    // still owns it.
    layout->addWidget(view.get());
    window->resize(800, 600);
    window->show();
    window->activateWindow();
    // Keyboard focus takes effect only in an active window, so no test may start before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::kHangGuardMs));
  }
  void TearDown() override {
    // A widget deletes its children. Without this step the window would destroy the view and the
    // fixture's pointer would delete it a second time.
    view->setParent(nullptr);
    window.reset();
    MapViewFixture::TearDown();
  }

  // Hands the event straight to the map's handler, past the application and the focus widget's own
  // handling. The result tells whether the map consumed the key.
  bool key(int k, QEvent::Type type = QEvent::KeyPress, bool autoRepeat = false) {
    QKeyEvent e(type, k, Qt::NoModifier, QString(), autoRepeat);
    return state()._handleMapKeyEvent(&e);
  }
  // A session without a layer is enough where only its presence matters.
  void openSession() { state().edit()._editSession = std::make_shared<EditSession>(); }

  std::unique_ptr<QWidget> window;
  // Owned by the window, so it is not valid after TearDown has reset that.
  QLineEdit* field = nullptr;
};

}  // namespace

TEST_F(MapViewKeys, DeleteIsLeftToAFocusedTextField) {
  openSession();
  field->setText("abc");
  field->setFocus();
  // Setting the text leaves the cursor at the end, where Delete would have nothing to remove.
  field->setCursorPosition(0);
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(field->text(), QString("bc"));  // the field got the key
  EXPECT_TRUE(state().panels().lastToast.isEmpty());

  // With the map focused, Delete goes to the edit session.
  view->setFocus();
  EXPECT_TRUE(key(Qt::Key_Delete));
  // Nothing is selected in the empty session, so its hint to select a feature or vertex first
  // shows that the key arrived there.
  EXPECT_EQ(state().panels().lastToast, QString("请先选中要删除的要素或顶点"));
}

TEST_F(MapViewKeys, DeleteWithoutSessionAndOtherKeysAreNotConsumed) {
  // The map has the focus, so the refusals below come from the missing session and not from a text
  // field.
  view->setFocus();
  EXPECT_FALSE(key(Qt::Key_Delete));
  EXPECT_FALSE(key(Qt::Key_Backspace));
  EXPECT_FALSE(key(Qt::Key_A));
  openSession();
  EXPECT_FALSE(key(Qt::Key_Delete, QEvent::KeyRelease));
  EXPECT_FALSE(key(Qt::Key_Delete, QEvent::KeyPress, true));  // repeats are not key-downs
}

TEST_F(MapViewKeys, ControlZUndoesAndControlYOrControlShiftZRedoInASession) {
  auto data =
      std::make_shared<LayerData>(test::packLngLatLayer({{test::boxRing(116, 40, 116.01, 40.01)}}));
  auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
  state().layers().insertOnTop(LRef::vector(layer));
  auto session = std::make_shared<EditSession>(layer);
  session->beginAsync();
  session->mode = EditMode::select;
  state().edit()._editSession = session;
  for (const char* label : {"一", "二", "三"}) {
    // The two clones keep separate states, so moving the first vertex of one leaves the other as
    // the state that undo returns to.
    EditableFeature before = session->working[0].clone();
    EditableFeature after = before.clone();
    after.rings[0][0].moveTo(after.rings[0][0].x() + 1e-6, after.rings[0][0].y());
    session->apply(std::make_unique<GeometryEditCmd>(0, before, after, label));
  }
  // Real key presses through the application, whatever has the focus but a text field.
  view->setFocus();
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  // Three edits less two undos leave one. Each of the two redo shortcuts then brings one back, for
  // two and then three.
  EXPECT_EQ(session->undoStack.size(), 1u);
  QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(session->undoStack.size(), 2u);
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session->undoStack.size(), 3u);
  // Plain Z, Alt+Z and a text field's own Ctrl+Z are left alone.
  QTest::keyClick(view.get(), Qt::Key_Z);
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
  field->setFocus();
  field->setText("abc");
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(session->undoStack.size(), 3u);
  // Without a session the keys go on.
  state().edit()._editSession.reset();
  view->setFocus();
  // Built by hand because key() sends no modifiers, and the return value is what matters here.
  QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(state()._handleMapKeyEvent(&undo));
}

TEST_F(MapViewKeys, EscapeIsConsumedOnlyWhileADecorationIsSelected) {
  EXPECT_FALSE(key(Qt::Key_Escape));
  state().print()._selectedDecorationId = QString("legend");
  QSignalSpy rebuilt(&state(), &MapViewState::changed);
  // Through the application, as a real key press: the filter consumes it.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_FALSE(state().print()._selectedDecorationId);
  EXPECT_EQ(rebuilt.count(), 1);
  EXPECT_FALSE(key(Qt::Key_Escape));
}

TEST_F(MapViewKeys, KeysAreDeclinedWhileADialogIsOnTop) {
  // With a decoration selected, Escape would normally be consumed, so the refusal below is due to
  // the dialog.
  state().print()._selectedDecorationId = QString("legend");
  QDialog dialog(window.get());
  dialog.setModal(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, test::kHangGuardMs));
  EXPECT_FALSE(key(Qt::Key_Escape));
  EXPECT_TRUE(state().print()._selectedDecorationId);
  // Modifier tracking goes on whatever is on top.
  key(Qt::Key_Control);
  EXPECT_TRUE(state().camera().gestures().ctrlDown);
  dialog.close();
}

TEST_F(MapViewKeys, ModifiersAreTrackedAndClearedWhenTheAppIsLeft) {
  key(Qt::Key_Alt);
  key(Qt::Key_Control);
  EXPECT_TRUE(state().camera().gestures().altDown);
  EXPECT_TRUE(state().camera().gestures().ctrlDown);
  key(Qt::Key_Control, QEvent::KeyRelease, true);  // auto-repeat release: still held
  EXPECT_TRUE(state().camera().gestures().ctrlDown);
  key(Qt::Key_Control, QEvent::KeyRelease);
  EXPECT_FALSE(state().camera().gestures().ctrlDown);

  // Alt released in another application never arrives; leaving the app clears it.
  state().camera().gestures().mouseRotating = true;
  state().camera().gestures().dragRotating = true;
  state().camera().gestures().pinchRotating = true;
  state().camera().gestures().mouseRotatePointer = 3;
  // Becoming active clears nothing. Only the change to inactive below drops the held keys and
  // every rotation in progress.
  state().didChangeAppLifecycleState(Qt::ApplicationActive);
  EXPECT_TRUE(state().camera().gestures().altDown);
  state().didChangeAppLifecycleState(Qt::ApplicationInactive);
  EXPECT_FALSE(state().camera().gestures().altDown);
  EXPECT_FALSE(state().camera().gestures().mouseRotating);
  EXPECT_FALSE(state().camera().gestures().dragRotating);
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
  EXPECT_FALSE(state().camera().gestures().mouseRotatePointer);
}

TEST_F(MapViewFixture, RegistersWithTheMapServiceAndNewerViewsKeepTheirPlace) {
  EXPECT_EQ(MapAgentService::instance().map(), &state());
  // Declared before the newer view so that it is destroyed after it, since the view's parameters
  // point at the notifiers in this bus.
  MapViewBus otherBus;
  auto newer = std::make_unique<MapView>(otherBus.params());
  EXPECT_EQ(MapAgentService::instance().map(), &newer->state());
  // A view that leaves may clear the registration only if it is still the registered one.
  // Otherwise closing the old view would disconnect the newer one.
  view.reset();  // the older one leaves
  EXPECT_EQ(MapAgentService::instance().map(), &newer->state());
  newer.reset();
  EXPECT_EQ(MapAgentService::instance().map(), nullptr);
}

TEST_F(MapViewFixture, DisposalClearsTheToolbarAndStopsTimersAndHandlers) {
  QWidget toolbar;
  bus.titleToolbar.setValue(QPointer<QWidget>(&toolbar));
  state().camera().setViewSize(QSizeF(400, 300));
  // An animation, an interaction and a delayed save are all started, so the empty clock further
  // down shows that disposal ended each of them.
  state().camera().easeTo({3, 3}, 50);
  state().camera().beginInteract();
  state()._scheduleRecentLayersPersist();
  state().dispose();
  EXPECT_FALSE(state().mounted());
  EXPECT_EQ(bus.titleToolbar.value(), nullptr);
  EXPECT_FALSE(state().camera().animating());
  EXPECT_EQ(clock.pendingCount(), 0);
  // Handlers are detached: a signal no longer reaches the state.
  const int pushes = state().render().statsPushes();
  // Flips the current value, because setting an equal one would raise no signal and prove nothing.
  bus.gpuOn.setValue(!bus.gpuOn.value());
  EXPECT_EQ(state().render().statsPushes(), pushes);
}

TEST_F(MapViewFixture, RotationLockFollowsThePreference) {
  bus.rotationLocked.setValue(false);  // same value: nothing
  EXPECT_FALSE(state().camera().gestures().rotationLocked);
  state().camera().gestures().pinchRotating = true;
  state().camera().gestures().pinchRotateBase = 0.3;
  // Turning the lock on also ends a pinch rotation in progress and resets its base angle, so the
  // gesture cannot continue from the old angle.
  bus.rotationLocked.setValue(true);
  EXPECT_TRUE(state().camera().gestures().rotationLocked);
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
  EXPECT_EQ(state().camera().gestures().pinchRotateBase, 0);

  // Already locked, but a rotation flag is still up: the same value clears it.
  state().camera().gestures().dragRotating = true;
  // Called directly, since setting the same value on the bus would not notify anyone.
  state()._onRotationLockToggle();
  EXPECT_FALSE(state().camera().gestures().dragRotating);
}

TEST_F(MapViewFixture, RotationLockIsReadAtStart) {
  MapViewBus lockedBus;
  // Set before the view exists, so no change signal reaches it and the constructor has to read the
  // value itself.
  lockedBus.rotationLocked.setValue(true);
  MapView locked(lockedBus.params());
  EXPECT_TRUE(locked.state().camera().gestures().rotationLocked);
}

TEST_F(MapViewFixture, ShellSignalsReachTheirHandlers) {
  // Background colour: a rebuild, the base-map card untouched.
  QSignalSpy rebuilt(&state(), &MapViewState::changed);
  bus.mapBgColor.setValue(QColor(Qt::black));
  EXPECT_EQ(rebuilt.count(), 1);
  EXPECT_FALSE(state().panels()._baseMapCardShown);
  bus.showBaseMapCard.setValue(true);
  EXPECT_TRUE(state().panels()._baseMapCardShown);

  // Layer panel open/close: the shell hears each change once.
  QList<bool> drawer;
  MapViewParams p = bus.params();
  p.onPanelDrawerChanged = [&](bool open) { drawer << open; };
  view->setParams(p);
  bus.openLayerPanelSignal.raise();
  // The panel is already open, so the second request changes nothing and is not reported.
  bus.openLayerPanelSignal.raise();
  bus.closeLayerPanelSignal.raise();
  EXPECT_EQ(drawer, (QList<bool>{true, false}));

  // Fit all with an empty map warns.
  bus.fitAllSignal.raise();
  EXPECT_EQ(state().panels().lastToast, QString("请先加载图层后再定位全图"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);

  // GPU switch: statistics pushed, a render asked for when switched on.
  const int renders = state().render().renderRequests();
  const int pushes = state().render().statsPushes();
  bus.gpuOn.setValue(false);
  bus.gpuOn.setValue(true);
  // Both changes push statistics, but only the one to true asks for a render.
  EXPECT_EQ(state().render().statsPushes(), pushes + 2);
  EXPECT_EQ(state().render().renderRequests(), renders + 1);
}

TEST_F(MapViewFixture, FitAllUsesVisibleEntriesOrAllWhenNoneIsVisible) {
  state().camera().setViewSize(QSizeF(1000, 500));
  auto hidden = LRef::vector(makeLayer("1", 10, 10, 11, 11));
  auto shown = LRef::vector(makeLayer("2", 0, 0, 1, 1));
  hidden->setVisible(false);
  state().layers().insertOnTop(hidden);
  state().layers().insertOnTop(shown);
  bus.fitAllSignal.raise();
  clock.advance(420);
  // The centre of the visible layer alone, which spans 0 to 1.
  EXPECT_NEAR(state().camera().focus().x(), 0.5, 1e-12);
  shown->setVisible(false);
  bus.fitAllSignal.raise();
  clock.advance(420);
  // With both layers hidden, their joint extent from 0 to 11 is used, with its centre at 5.5.
  EXPECT_NEAR(state().camera().focus().x(), 5.5, 1e-12);
}

TEST_F(MapViewFixture, ReplacedNotifiersAreRebound) {
  MapViewBus other;
  MapViewParams p = bus.params();
  p.showTable = &other.showTable;
  p.unsavedWork = &other.unsavedWork;
  // The spy has to be connected before the parameters are set, because the summary is published
  // during that call.
  QSignalSpy published(&other.unsavedWork, &NotifierBase::changed);
  view->setParams(p);
  EXPECT_EQ(published.count(), 1);  // the new notifier gets the current summary
  QSignalSpy rebuilt(&state(), &MapViewState::changed);
  bus.showTable.setValue(true);  // the old one is no longer heard
  EXPECT_EQ(rebuilt.count(), 0);
  other.showTable.setValue(true);
  EXPECT_EQ(rebuilt.count(), 1);
}

TEST_F(MapViewFixture, FirstFrameWorkRunsOnce) {
  // The published summary of unsaved work serves as the sign that the first-frame work has run.
  QSignalSpy published(&bus.unsavedWork, &NotifierBase::changed);
  view->resize(300, 200);
  view->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return published.count() == 1; }, test::kHangGuardMs));
  EXPECT_EQ(state().camera().viewSize(), QSizeF(300, 200));
  view->update();
  QCoreApplication::processEvents();
  // A further direct call must have no effect either.
  state().afterFirstFrame();
  EXPECT_EQ(published.count(), 1);
}

TEST(MapPointSymbol, SoftWhiteDot) {
  const QByteArray& atlas = defaultPointSymbolAtlas();
  // 8 by 8 pixels with four bytes each.
  ASSERT_EQ(atlas.size(), 256);
  // Alpha is the fourth byte of a pixel. The cast is needed because a plain char may be signed,
  // and 255 would then read as -1.
  auto alpha = [&](int row, int col) { return quint8(atlas[(row * 8 + col) * 4 + 3]); };
  EXPECT_EQ(alpha(3, 3), 255);
  EXPECT_EQ(alpha(0, 0), 0);    // corner, radius 4.95
  EXPECT_EQ(alpha(0, 3), 118);  // radius 3.54 fades to 46 %
  // The colour stays white even where the corner is fully transparent, so the shape comes from
  // alpha alone.
  EXPECT_EQ(quint8(atlas[0]), 255);
}

TEST_F(MapViewFixture, DensityChangesResetOnlyThePanelSizesTheUserDidNotSet) {
  state().didChangeUiMetrics(AppUiMetrics::compact());
  EXPECT_EQ(state().panelLayout().width, 260);
  EXPECT_EQ(state().panelLayout().baseMapGroupHeight, 200);

  state().panelLayout().width = 400;  // dragged by the user
  // This flag is what protects the width. The group height has no such mark here and follows the
  // new density.
  state().panelLayout().widthSetByUser = true;
  state().panelLayout().collapsed = true;
  state().didChangeUiMetrics(AppUiMetrics::comfortable());
  EXPECT_EQ(state().panelLayout().width, 400);
  EXPECT_EQ(state().panelLayout().baseMapGroupHeight, 264);
  // The collapsed state is reset along with the density, even when the width is kept.
  EXPECT_FALSE(state().panelLayout().collapsed);

  // An unlikely height that a reset would overwrite, so its survival shows that none took place.
  state().panelLayout().baseMapGroupHeight = 10;
  state().didChangeUiMetrics(AppUiMetrics::comfortable());  // same density: nothing
  EXPECT_EQ(state().panelLayout().baseMapGroupHeight, 10);
}

TEST_F(MapViewFixture, RecentLayersAreRecordedAfterTheListSettles) {
  auto fromFile = makeLayer("1");
  fromFile->sourcePath = QString("/data/roads.gpkg");
  fromFile->layerIndex = 2;
  auto vector = LRef::vector(fromFile);
  state().layers().insertOnTop(vector);
  state().layers().insertOnTop(LRef::vector(makeLayer("2")));  // new layer: not recorded
  auto overlay = std::make_shared<RasterOverlay>();
  overlay->id = "3";
  overlay->name = "dem";
  overlay->path = "/data/dem.tif";
  overlay->visible = false;
  state().layers().insertOnTop(LRef::raster(overlay));
  auto online = std::make_shared<BaseMapSource>();
  online->name = "online";
  online->url = "https://127.0.0.1/{z}/{x}/{y}.png";
  state().layers().insertOnTop(LRef::tile(online));  // online source: not recorded
  auto mbtiles = std::make_shared<BaseMapSource>();
  mbtiles->name = "world";
  mbtiles->mbtilesPath = QString("/data/world.mbtiles");
  state().layers().insertOnTop(LRef::tile(mbtiles));

  AppPrefs& prefs = AppPrefs::instance();
  prefs.load().waitForFinished();
  // A known starting value, so that a save made too early can be noticed.
  prefs.set(PrefKeys::recentLayers, "[]");
  state()._scheduleRecentLayersPersist();
  state()._scheduleRecentLayersPersist();  // restarts, never stacks
  // The save is due 300 ms after the latest request, so one millisecond before that the old value
  // must still be there.
  clock.advance(299);
  EXPECT_EQ(prefs.getString(PrefKeys::recentLayers), QString("[]"));
  clock.advance(1);
  const Json saved = Json::parse(prefs.getString(PrefKeys::recentLayers).value().toStdString());
  prefs.flush();
  // Five entries are in the list, but only the three backed by a file are saved, topmost first.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["path"], "/data/world.mbtiles");
  EXPECT_EQ(saved[0]["kind"], "mbtiles");
  EXPECT_EQ(saved[0]["order"], 0);
  EXPECT_EQ(saved[1]["path"], "/data/dem.tif");
  EXPECT_EQ(saved[1]["visible"], false);
  // The order is the position in the full list, where skipped entries count too. The online source
  // holds 1, so this raster gets 2.
  EXPECT_EQ(saved[1]["order"], 2);
  EXPECT_EQ(saved[2]["path"], "/data/roads.gpkg");
  EXPECT_EQ(saved[2]["layerIndex"], 2);
  EXPECT_EQ(saved[2]["name"], "图层1");
}
