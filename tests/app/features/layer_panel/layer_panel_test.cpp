/*
 * Runs the layer panel against a real map state and checks both directions between them. Most
 * tests change the state, call the fixture's refresh() and read the rows, or send mouse and wheel
 * events to the rows and read the state back. Refreshing can replace the row widgets, so row
 * pointers have to be fetched again after it. Taps and fades run on the fixture's clock, which the
 * tests advance by hand, so nothing depends on real waiting. An edit session is put straight into
 * the state to check which controls it locks.
 */
#include "features/layer_panel/layer_panel.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "core/widgets/app_vertical_resize_handle.h"
#include "core/widgets/content_scale.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

// Holds a panel of its own, 288 by 720, built on the fixture's map state. The view may dock
// another panel; the tests use this one unless they ask the view for its own.
class LayerPanelTest : public MapViewFixture {
protected:
  void SetUp() override {
    // Has to be set before the base SetUp, which creates the view.
    withLayerPanel = true;
    MapViewFixture::SetUp();
    // The scale is a shared preference, not part of the panel. It is reset here and in TearDown so
    // that a test which zooms does not affect the next.
    appUiPreferences().setLayerPanelScale(1.0);
    state().camera().setViewSize(QSizeF(800, 600));
    panel = std::make_unique<LayerPanel>(state());
    panel->resize(288, 720);
    panel->show();
    refresh();
  }
  void TearDown() override {
    // The panel works on state(), so it has to go before the base fixture is torn down.
    panel.reset();
    appUiPreferences().setLayerPanelScale(1.0);
    MapViewFixture::TearDown();
  }

  void refresh() {
    // Processing events does not deliver deferred deletes outside a running event loop, so they
    // are sent explicitly. Several rounds are run because handling one event can post another.
    panel->refresh();
    // Queued refreshes, deferred deletes and layout requests.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // A polygon layer of `count` features.
  LRefPtr addPolygons(const QString& id, int count) {
    auto ref = addVector(id);
    // Changes the figures the panel reads; the layer gets no further shapes.
    ref->layer()->data->featureCount = count;
    ref->layer()->data->geometryType = QStringLiteral("Polygon");
    return ref;
  }

  // Starts a session whose working set may differ in size from the layer, so a test can tell which
  // of the two numbers a row shows. The panel is refreshed before returning, so earlier row
  // pointers should not be used afterwards.
  void openEditSession(const LRefPtr& ref, int working) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->working.setLength(working);
    // Shapeless features of the layer's kind: the status figures read every slot.
    for (int i = 0; i < working; ++i) {
      EditableFeature f;
      f.geometryType = session->geometryType;
      session->working.set(i, std::move(f));
    }
    state().edit()._editSession = session;
    refresh();
  }

  // Sends a mouse event with matching local and global positions.
  static void send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button,
                   Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Qt separates the button that caused the event from those held during it: a move has no
    // causing button but the left one held, and a release names the left button with none held any
    // more.
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
  }

  // Sends a wheel turn to the middle of the widget; 120 is one notch of an ordinary mouse wheel,
  // and a positive value turns away from the user.
  void wheel(QWidget* w, int angleY, Qt::KeyboardModifiers mods) {
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angleY), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  std::unique_ptr<LayerPanel> panel;
};

}  // namespace

// Checks the texts first through the static functions, which need no rows, and then that the rows
// show the same. The entries cover each geometry kind, a raster, and both tile kinds.
TEST_F(LayerPanelTest, FactLinesStateLabelsAndTones) {
  auto poly = addPolygons("1", 120);
  auto line = addVector("2");
  line->layer()->data->geometryType = "MultiLineString";
  auto point = addVector("3");
  point->layer()->data->geometryType = "Point";
  // The low alpha is deliberate: the tone below keeps the red, green and blue but is fully opaque,
  // so a nearly transparent layer still has a readable marker.
  point->layer()->color = QColor(10, 20, 30, 40);
  auto other = addVector("4");
  auto raster = addRaster("5");
  // Shown as a whole percentage, rounded: 0.456 becomes 46%.
  raster->overlay()->opacity = 0.456;
  auto mb = addTile("本地瓦片");
  mb->source()->maxZoom = 14;
  auto xyz = addTile("在线");
  // Without a tile file path the entry counts as an online source, so its line reads XYZ instead
  // of MBTiles.
  xyz->source()->mbtilesPath.reset();

  const auto& map = state();
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *poly), QString("120 要素 · 面图层"));
  QList<bool> filter(120, false);
  // Marks indexes 0, 4, 8 and so on up to 116, 30 of the 120 features, giving "30/120".
  for (int i = 0; i < 30; ++i) filter[i * 4] = true;
  poly->layer()->filterMask = filter;
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *poly), QString("筛选 30/120 · 面图层"));
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *line), QString("1 要素 · 线图层"));
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *point), QString("1 要素 · 点图层"));
  // A layer with no known geometry kind falls back to the general word for vector.
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *other), QString("1 要素 · 矢量图层"));
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *raster), QString("影像 · 46%"));
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *mb), QString("MBTiles · 14级"));
  EXPECT_EQ(LayerPanel::_layerPanelMeta(map, *xyz), QString("XYZ · 18级"));

  // The last added entry is active; hidden entries say so whatever else holds.
  EXPECT_EQ(LayerPanel::_layerPanelStatusLabel(map, *xyz, true), QString("已加载"));
  EXPECT_EQ(LayerPanel::_layerPanelStatusLabel(map, *poly, false), QString("可见"));
  poly->setVisible(false);
  EXPECT_EQ(LayerPanel::_layerPanelStatusLabel(map, *poly, true), QString("隐藏"));

  EXPECT_EQ(LayerPanel::_layerPanelTone(*point), QColor(10, 20, 30, 255));
  EXPECT_EQ(LayerPanel::_layerPanelTone(*raster), QColor(0x0B63F6));
  EXPECT_EQ(LayerPanel::_layerPanelTone(*mb), QColor(0x20C7E8));
  EXPECT_EQ(LayerPanel::_layerPanelTone(*xyz), QColor(0x0B63F6));
  // The tone of a base map follows from its name, and an annotation word wins over the kind of
  // map: 天地图矢量 is purple, but adding 注记 makes it amber.
  BaseMapSource s;
  s.name = "天地图矢量注记";
  EXPECT_EQ(LayerPanel::_baseSourceTone(s), QColor(0xD98C00));
  s.name = "影像标注";
  EXPECT_EQ(LayerPanel::_baseSourceTone(s), QColor(0xD98C00));
  s.name = "天地图矢量";
  EXPECT_EQ(LayerPanel::_baseSourceTone(s), QColor(0x6A1B9A));

  // The rows show the same texts.
  refresh();
  ASSERT_TRUE(panel->rowFor("5"));
  EXPECT_EQ(panel->rowFor("5")->metaText(), QString("影像 · 46%"));
  EXPECT_EQ(panel->rowFor("1")->statusText(), QString("隐藏"));
  // A hidden row shows grey in place of the layer's own colour.
  EXPECT_EQ(panel->rowFor("1")->shownTone(), QColor(0x98A2B3));
  EXPECT_EQ(panel->rowFor(xyz->id())->statusText(), QString("已加载"));
  EXPECT_EQ(panel->rowFor("1")->objectName(), QString("item_1"));
  EXPECT_TRUE(panel->findChild<CompactLayerSwitch*>("layer_visible_1"));
  EXPECT_TRUE(panel->findChild<QWidget*>("layer_drag_strip_1"));
}

// The lower limits belong to the larger form: 72 already shows the title and 220 the full message,
// while 71.9 and 219.9 do not. The message and the list replace each other, so one of them is
// visible at a time.
TEST_F(LayerPanelTest, EmptyListShowsByHeightAndBadgeReadsZero) {
  using Mode = EmptyLayerState::Mode;
  EXPECT_EQ(EmptyLayerState::modeForHeight(0), Mode::nothing);
  EXPECT_EQ(EmptyLayerState::modeForHeight(71.9), Mode::nothing);
  EXPECT_EQ(EmptyLayerState::modeForHeight(72), Mode::titleOnly);
  EXPECT_EQ(EmptyLayerState::modeForHeight(219.9), Mode::titleOnly);
  EXPECT_EQ(EmptyLayerState::modeForHeight(220), Mode::full);
  EXPECT_EQ(panel->badgeCount(), 0);
  EXPECT_EQ(panel->findChild<QLabel*>("layer_panel_count")->text(), QString("0"));
  EXPECT_TRUE(panel->emptyState()->isVisible());
  EXPECT_FALSE(panel->layerList()->isVisible());

  addVector("1");
  refresh();
  EXPECT_EQ(panel->findChild<QLabel*>("layer_panel_count")->text(), QString("1"));
  EXPECT_FALSE(panel->emptyState()->isVisible());
  EXPECT_TRUE(panel->layerList()->isVisible());
}

// Loading a file and editing each block the buttons that bring in data, since both are at work on
// the layers. Collapsing touches none of them and stays available.
TEST_F(LayerPanelTest, DataButtonsWaitForLoadingAndEditingButCollapseAlwaysWorks) {
  const QStringList data = {"layer_header_open_file", "layer_header_open_gdb",
                            "layer_header_recent_files", "layer_header_new_layer"};
  for (const auto& key : data)
    EXPECT_TRUE(panel->headerButton(key)->isEnabled()) << key.toStdString();
  EXPECT_TRUE(panel->headerButton("layer_header_open_file")->emphasized());
  EXPECT_FALSE(panel->headerButton("layer_header_open_gdb")->emphasized());

  QSignalSpy recent(panel.get(), &LayerPanel::recentFilesRequested);
  panel->headerButton("layer_header_recent_files")->click();
  ASSERT_EQ(recent.count(), 1);
  // The signal carries the button that was pressed, so the receiver can place its popup there.
  EXPECT_EQ(recent[0][0].value<QWidget*>(), panel->headerButton("layer_header_recent_files"));

  auto layer = addPolygons("1", 3);
  FileLoadTicketPtr load;
  // The two reasons are tried one after the other: loading is finished before the session opens,
  // so in the second phase the session alone must disable the buttons.
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 0) load = state()._beginFileLoading(QStringLiteral("a.shp"));
    if (phase == 1) {
      state()._finishFileLoading(load);
      openEditSession(layer, 3);
    }
    refresh();
    for (const auto& key : data) {
      EXPECT_FALSE(panel->headerButton(key)->isEnabled()) << key.toStdString() << phase;
    }
    EXPECT_TRUE(panel->headerButton("layer_header_collapse")->isEnabled());
  }

  // The session is still open here, so this also shows that collapsing works during editing.
  panel->headerButton("layer_header_collapse")->click();
  refresh();
  EXPECT_TRUE(state().panelLayout().collapsed);
  // Recorded apart from the collapsed flag, so a user's choice can be told from an automatic one.
  EXPECT_TRUE(state().panelLayout().collapseSetByUser);
  EXPECT_TRUE(panel->collapsedStrip()->isVisible());
  EXPECT_FALSE(panel->expandedFrame()->isVisible());
  EXPECT_EQ(panel->findChild<QLabel*>("layer_panel_collapsed_count")->text(), QString("1"));
  panel->findChild<HeaderIconBtn*>("layer_panel_expand")->click();
  refresh();
  EXPECT_FALSE(state().panelLayout().collapsed);
  EXPECT_TRUE(panel->expandedFrame()->isVisible());
}

// A drag is measured from where it was pressed, not added up from move to move. From a width of
// 288, -30 gives 258, and -2000 stops at the lower limit of 240.
TEST_F(LayerPanelTest, WidthDragClampsAndSurvivesDensityChanges) {
  auto* handle = panel->resizeHandle();
  ASSERT_EQ(handle->objectName(), QString("layer_panel_resize_handle"));
  const QPoint start(5, 100);
  send(handle, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send(handle, QEvent::MouseMove, start + QPoint(-30, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().panelLayout().width, 258);
  send(handle, QEvent::MouseMove, start + QPoint(-2000, 0), Qt::NoButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().panelLayout().width, 240);
  send(handle, QEvent::MouseButtonRelease, start + QPoint(-2000, 0), Qt::LeftButton, Qt::NoButton);
  // Marks the width as the user's own; the change to compact metrics below then leaves it alone.
  EXPECT_TRUE(state().panelLayout().widthSetByUser);
  // Goes through the same limits without mouse events and stops at the upper one, 560.
  panel->dragWidthBy(5000);
  EXPECT_DOUBLE_EQ(state().panelLayout().width, 560);

  state().didChangeUiMetrics(AppUiMetrics::compact());
  EXPECT_DOUBLE_EQ(state().panelLayout().width, 560);
}

TEST_F(LayerPanelTest, ControlWheelScalesTheContentAndPlainWheelScrolls) {
  // Enough rows to overflow the 720 pixel panel; without a scroll range the plain wheel could not
  // be told from the scaling one.
  for (int i = 0; i < 30; ++i) addVector(QString::number(100 + i));
  refresh();
  QWidget* viewport = panel->layerList()->viewport();
  ASSERT_GT(panel->layerList()->verticalScrollBar()->maximum(), 0);
  // Each notch multiplies the scale by 1.1, so three give 1.331. The scroll position must stay at
  // 0 meanwhile.
  for (int i = 0; i < 3; ++i) wheel(viewport, 120, Qt::ControlModifier);
  EXPECT_NEAR(appUiPreferences().layerPanelScale(), 1.331, 1e-9);
  EXPECT_NEAR(panel->contentScale()->scale(), 1.331, 1e-9);
  EXPECT_EQ(panel->layerList()->verticalScrollBar()->value(), 0);

  // More notches than needed: five more would take 1.331 past 2.0, where the scale stops. Turning
  // back far enough ends at 0.85.
  for (int i = 0; i < 20; ++i) wheel(viewport, 120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(appUiPreferences().layerPanelScale(), 2.0);
  for (int i = 0; i < 40; ++i) wheel(viewport, -120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(appUiPreferences().layerPanelScale(), 0.85);

  appUiPreferences().setLayerPanelScale(1.0);
  refresh();
  // Fetched again after the refresh at normal scale. A negative turn scrolls down without touching
  // the scale.
  viewport = panel->layerList()->viewport();
  wheel(viewport, -120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(appUiPreferences().layerPanelScale(), 1.0);
  EXPECT_GT(panel->layerList()->verticalScrollBar()->value(), 0);
}

// A single tap waits for the double-tap time before it selects. A double tap must cancel that
// pending selection and move the camera instead, or fitting a layer would also change the active
// one.
TEST_F(LayerPanelTest, TapSelectsAfterTheDoubleTapTimeAndDoubleTapOnlyFits) {
  auto a = addVector("1", 0, 0, 1, 1);
  auto b = addVector("2", 4, 4, 6, 6);  // active
  refresh();
  QWidget* text = panel->rowFor("1")->textBlock();
  const QPoint at(text->width() / 2, text->height() / 2);
  QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(state().layers().active(), b);  // not yet: a second tap may follow
  clock.advance(QApplication::doubleClickInterval());
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"1"});

  // Leaves a gap after the first tap, so that the next click cannot be paired with it.
  clock.advance(1000);
  refresh();
  text = panel->rowFor("2")->textBlock();
  QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(text, Qt::LeftButton, Qt::NoModifier, at);
  // Long enough for a selection that was wrongly left pending to happen before the check.
  clock.advance(1000);
  EXPECT_EQ(state().layers().active(), a);             // selection unchanged
  // Layer b spans 4 to 6, so its middle is 5.
  EXPECT_NEAR(state().camera().focus().x(), 5, 1e-9);  // fitted to b

  QSignalSpy menu(panel.get(), &LayerPanel::contextMenuRequested);
  QTest::mouseClick(text, Qt::RightButton, Qt::NoModifier, at);
  ASSERT_EQ(menu.count(), 1);
  // A right click reports the entry under it; here that is b, while a is the active one.
  EXPECT_EQ(menu[0][0].value<LRefPtr>(), b);
}

TEST_F(LayerPanelTest, DraggingARowReordersTheListAndKeepsTheSelection) {
  auto a = addVector("1");
  auto b = addVector("2");
  auto c = addVector("3");  // order: c, b, a
  refresh();
  QWidget* grip = panel->rowFor("3")->dragHandle();
  EXPECT_EQ(grip->toolTip(), QString("拖动调整顺序"));
  QWidget* content = panel->layerList()->widget();
  // The drop point is 5 pixels below the last row of the list's content. It passes through global
  // coordinates because the events are addressed to the grip, which holds the mouse during the
  // drag.
  const QPoint bottom = grip->mapFromGlobal(
      content->mapToGlobal(QPoint(10, panel->rowFor("1")->geometry().bottom() + 5)));
  send(grip, QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton, Qt::LeftButton);
  send(grip, QEvent::MouseMove, bottom, Qt::NoButton, Qt::LeftButton);
  send(grip, QEvent::MouseButtonRelease, bottom, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(state().layers().size(), 3);
  // Layer c leaves index 0 and lands last; the other two move up in their order.
  EXPECT_EQ(state().layers()[0], b);
  EXPECT_EQ(state().layers()[1], a);
  EXPECT_EQ(state().layers()[2], c);
  // The selection goes with the entry, not with its position.
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"3"});
  EXPECT_TRUE(state().layers().pendingChanges() != 0);
  refresh();
  EXPECT_EQ(panel->layerList()->row(0), panel->rowFor("2"));
}

TEST_F(LayerPanelTest, DraggingARowByItsTextReordersAndDoesNotSelect) {
  auto a = addVector("1");
  auto b = addVector("2");
  auto c = addVector("3");  // order: c, b, a; c active
  // A layer other than the dragged one is active and selected, so an unwanted selection of the
  // dragged row would be seen.
  state().layers().setActive(a);
  state().layers().selectOnly("1");
  refresh();
  QWidget* text = panel->rowFor("3")->textBlock();
  QWidget* content = panel->layerList()->widget();
  const QPoint bottom = text->mapFromGlobal(
      content->mapToGlobal(QPoint(10, panel->rowFor("1")->geometry().bottom() + 5)));
  send(text, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  // A move of 4 pixels comes first and the long one after it, as in a hand-made drag that starts
  // slowly.
  send(text, QEvent::MouseMove, QPoint(5, 9), Qt::NoButton, Qt::LeftButton);
  send(text, QEvent::MouseMove, bottom, Qt::NoButton, Qt::LeftButton);
  send(text, QEvent::MouseButtonRelease, bottom, Qt::LeftButton, Qt::NoButton);
  // Lets the double-tap time pass; a press still taken for a tap would select layer 3 now.
  clock.advance(QApplication::doubleClickInterval());
  ASSERT_EQ(state().layers().size(), 3);
  EXPECT_EQ(state().layers()[0], b);
  EXPECT_EQ(state().layers()[1], a);
  EXPECT_EQ(state().layers()[2], c);
  EXPECT_EQ(state().layers().active(), a) << "a drag is not a tap";
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"1"});
}

// Because selection comes later than the click, the keys could have changed in between. The event
// carries the keys of the click, and modifiers stands for the keys held at the later moment; the
// two are set against each other in both directions.
TEST_F(LayerPanelTest, ShiftClickUsesTheKeysOfTheClickNotOfTheMomentItSelects) {
  auto a = addVector("1");
  auto b = addVector("2");
  refresh();
  // Looks the row up for each click, as the row may have been rebuilt since the last one.
  const auto click = [&](const QString& id, Qt::KeyboardModifiers mods) {
    QWidget* text = panel->rowFor(id)->textBlock();
    send(text, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton, mods);
    send(text, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton, mods);
  };
  click("1", Qt::NoModifier);
  clock.advance(QApplication::doubleClickInterval());
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"1"});
  // Shift is let go before the selection happens: the click still adds.
  click("2", Qt::ShiftModifier);
  modifiers = Qt::NoModifier;
  clock.advance(QApplication::doubleClickInterval());
  // Shift adds to the selection, and the clicked entry becomes the active one.
  EXPECT_EQ(state().layers().selectedIds().values(), (QStringList{"1", "2"}));
  EXPECT_EQ(state().layers().active(), b);
  // Shift pressed only after a plain click: the click replaces the selection.
  refresh();
  click("1", Qt::NoModifier);
  modifiers = Qt::ShiftModifier;
  clock.advance(QApplication::doubleClickInterval());
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"1"});
  EXPECT_EQ(state().layers().active(), a);
}

TEST_F(LayerPanelTest, WhileEditingRowsAreInertButSwitchesWork) {
  auto a = addPolygons("1", 12);
  auto b = addVector("2", 4, 4, 6, 6);
  // The active entry is b while a is edited, so the checks can tell the edited row from the active
  // layer.
  state()._selectItem(b);
  clock.advance(1000);
  // Seven working features against twelve in the layer: the row must report the 7 being edited.
  openEditSession(a, 7);

  LayerPanelRow* edited = panel->rowFor("1");
  ASSERT_TRUE(edited);
  // The edited row is highlighted although b is the state's active entry, and it takes no clicks.
  EXPECT_TRUE(edited->look().active);
  EXPECT_FALSE(edited->look().interactive);
  EXPECT_EQ(edited->statusText(), QString("编辑中"));
  EXPECT_EQ(edited->metaText(), QString("编辑中 · 7 面"));

  QSignalSpy menu(panel.get(), &LayerPanel::contextMenuRequested);
  const QPointF focus = state().camera().focus();
  QWidget* text = edited->textBlock();
  const QPoint at(text->width() / 2, text->height() / 2);
  QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(text, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseClick(text, Qt::RightButton, Qt::NoModifier, at);
  // Time passes before the checks, so a delayed selection would have happened by now.
  clock.advance(1000);
  EXPECT_EQ(state().layers().active(), b);
  EXPECT_EQ(state().camera().focus(), focus);
  EXPECT_EQ(menu.count(), 0);

  // Grips do not start drags, and a drop reported anyway moves nothing.
  EXPECT_TRUE(edited->dragHandle()->toolTip().isEmpty());
  // Called directly because the grips give no drag. The refusal sits in the handler too, so b
  // stays at index 0.
  panel->onLayerReorder(0, 1);
  EXPECT_EQ(state().layers()[0], b);

  // Visibility may still change during editing, since it does not touch the features or the order.
  edited->visibilitySwitch()->click();
  EXPECT_FALSE(a->visible());
  refresh();
  EXPECT_EQ(panel->rowFor("1")->visibilitySwitch()->toolTip(), QString("显示图层"));
  EXPECT_FALSE(panel->rowFor("1")->visibilitySwitch()->isChecked());
}

TEST_F(LayerPanelTest, BaseMapGroupHeightSelectionAndVisibility) {
  state().layers().setBaseMaps({});  // without the built-in sources
  for (const char* name : {"天地图影像", "天地图注记", "本地"}) {
    auto s = std::make_shared<BaseMapSource>();
    s->name = QString::fromUtf8(name);
    // The .invalid domain is reserved and does not resolve, so no test loads tiles from a real
    // server.
    s->url = "https://tiles.invalid/{z}/{x}/{y}";
    state().layers().appendBaseMap(s);
  }
  refresh();
  ASSERT_TRUE(panel->baseRowFor("天地图注记"));
  EXPECT_EQ(panel->baseRowFor("天地图注记")->statusText(), QString("隐藏"));
  EXPECT_EQ(panel->baseRowFor("天地图注记")->objectName(), QString("panelbase_天地图注记"));

  // Tap: the base map becomes the non-layer active item.
  auto first = addVector("1");
  refresh();
  // Unlike a layer row, a base map is selected at once: the clock is not advanced before the
  // checks.
  QTest::mouseClick(panel->baseRowFor("本地")->textBlock(), Qt::LeftButton);
  ASSERT_TRUE(state().layers().nonLayerActive());
  EXPECT_EQ(state().layers().nonLayerActive()->id, state().layers().baseMaps()[2]->id);
  // A base map and a layer are not active together; choosing the base map clears the layer.
  EXPECT_FALSE(state().layers().active());
  refresh();
  EXPECT_TRUE(panel->baseRowFor("本地")->isActive());

  // The switch changes only the visible flag.
  const int renders = state().render().renderRequests();
  panel->baseRowFor("本地")->visibilitySwitch()->click();
  EXPECT_TRUE(state().layers().baseMaps()[2]->visible);
  EXPECT_EQ(state().render().renderRequests(), renders);

  // The splitter: dragging up makes the list taller, within 96..max(140, body − 200).
  const double max = panel->baseMapListMaxHeight();
  EXPECT_GE(max, 140);
  auto* splitter = panel->baseMapSplitter();
  const QPoint mid(splitter->width() / 2, 4);
  send(splitter, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
  send(splitter, QEvent::MouseMove, mid + QPoint(0, 5000), Qt::NoButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().panelLayout().baseMapGroupHeight, 96);
  send(splitter, QEvent::MouseMove, mid + QPoint(0, -5000), Qt::NoButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().panelLayout().baseMapGroupHeight, max);
  // Released back at the starting point, yet the height stays at the limit: the moves set it, not
  // the release.
  send(splitter, QEvent::MouseButtonRelease, mid, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(state().panelLayout().baseMapGroupHeightSetByUser);
  EXPECT_DOUBLE_EQ(panel->baseMapListHeight(), max);
  panel->resize(288, 300);  // a short body: the list may still be 140 tall
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(panel->baseMapListMaxHeight(), 140);

  // Reordering: moved when not editing, ignored while editing.
  panel->onBaseMapReorder(0, 2);
  EXPECT_EQ(state().layers().baseMaps()[2]->name, QString("天地图影像"));
  openEditSession(first, 1);
  panel->onBaseMapReorder(2, 0);
  EXPECT_EQ(state().layers().baseMaps()[2]->name, QString("天地图影像"));
  // A tap is ignored during editing as well. The active source is still 本地, which the move above
  // brought from index 2 to 1.
  QTest::mouseClick(panel->baseRowFor("天地图影像")->textBlock(), Qt::LeftButton);
  EXPECT_EQ(state().layers().nonLayerActive()->id,
            state().layers().baseMaps()[1]->id);  // still 本地
}

// A source added through the manager (one refresh of the panel, nothing after it) leaves the
// "卫星影像" list as tall as its rows, up to its height: the new rows count from the start.
TEST_F(LayerPanelTest, AddingASourceKeepsTheBaseMapListInSight) {
  state().layers().setBaseMaps({});
  const auto add = [&](const char* name) {
    auto s = std::make_shared<BaseMapSource>();
    s->name = QString::fromUtf8(name);
    s->url = "https://tiles.invalid/{z}/{x}/{y}";
    state().layers().appendBaseMap(s);
  };
  add("天地图影像");
  refresh();
  add("自定义 XYZ");
  // The fixture's refresh() would also force out the deferred deletes; here only ordinary events
  // follow, so the list must get its height right without that help.
  panel->refresh();  // what the manager's change brings, once
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

  AppReorderableListView* list = panel->baseMapList();
  ASSERT_EQ(list->itemCount(), 2);
  int rows = 0;
  for (int i = 0; i < list->itemCount(); ++i) {
    ASSERT_TRUE(list->row(i));
    EXPECT_TRUE(list->row(i)->isVisible()) << i;
    rows += list->row(i)->sizeHint().height();
  }
  // The list is as tall as its rows together, unless they exceed the height it is allowed; beyond
  // that it may scroll.
  EXPECT_GE(list->height(), std::min<int>(rows, int(panel->baseMapListHeight())));
  EXPECT_TRUE(panel->baseRowFor("自定义 XYZ")->isVisible());
}

TEST_F(LayerPanelTest, PrintLayoutTabs) {
  EXPECT_FALSE(panel->tabBar()->isVisible());
  // Sets the mode directly; the tabs appear on the next refresh.
  state().print()._printLayoutMode = true;
  state().panelLayout().tab = LayerPanelTab::layout;
  refresh();
  EXPECT_TRUE(panel->tabBar()->isVisible());
  EXPECT_TRUE(panel->layoutItemPanelHost()->isVisible());

  // "图层" leaves print-layout mode.
  panel->chooseTab(0);
  refresh();
  EXPECT_FALSE(state().print()._printLayoutMode);
  EXPECT_EQ(state().panelLayout().tab, LayerPanelTab::layers);
  EXPECT_FALSE(panel->tabBar()->isVisible());

  // "布局" while editing does nothing.
  auto a = addVector("1");
  state().print()._printLayoutMode = true;
  openEditSession(a, 1);
  auto* layoutTab = panel->findChild<QPushButton*>("layer_panel_tab_layout");
  ASSERT_TRUE(layoutTab);
  EXPECT_FALSE(layoutTab->isEnabled());
  // Tab 0 is the layers and 1 the layout. The disabled button cannot be clicked, so the handler is
  // called directly to show that it refuses too.
  panel->chooseTab(1);
  EXPECT_EQ(state().panelLayout().tab, LayerPanelTab::layers);
}

namespace {

// Counts how often a file or folder is asked for and answers as a cancelled dialog would, so no
// window opens and nothing is loaded.
class CountingPicker : public FilePickerService {
public:
  int files = 0, folders = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    ++files;
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return std::nullopt;
  }
  std::optional<QString> pickDirectory(const QString&) override {
    ++folders;
    return std::nullopt;
  }
};

}  // namespace

TEST_F(LayerPanelTest, TheMapViewDocksThePanelAndItsOpenButtonsUseTheMapsDialogs) {
  // This is the view's own panel, not the fixture's, so its buttons are wired to the map's
  // dialogs.
  auto* docked = qobject_cast<LayerPanel*>(view->layerPanel());
  ASSERT_TRUE(docked);
  view->resize(1000, 600);
  view->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(docked->width(), 288);
  docked->setCollapsed(true);
  QCoreApplication::processEvents();
  // The collapsed width comes from the view's metrics, not from a fixed number.
  EXPECT_EQ(docked->width(), int(uiMetrics(view.get()).layerPanelCollapsedWidth));
  docked->setCollapsed(false);

  CountingPicker picker;
  // The registered picker lives on the stack, so it has to be taken out again before the test
  // ends. No ASSERT stands in between that could skip this.
  PlatformServices::instance().registerFilePicker(&picker);
  docked->refresh();
  docked->headerButton("layer_header_open_file")->click();
  docked->headerButton("layer_header_open_gdb")->click();
  PlatformServices::instance().registerFilePicker(nullptr);
  EXPECT_EQ(picker.files, 1);
  // A file geodatabase is a folder, so its button asks for a directory rather than for files.
  EXPECT_EQ(picker.folders, 1);
}

TEST_F(LayerPanelTest, ARowBuiltAgainEasesFromItsEarlierLook) {
  auto a = addVector("1");
  auto b = addVector("2");  // active
  refresh();
  // A copy of the look, because the row it comes from may be gone after the next refresh.
  const RowLook inactive = panel->rowFor("1")->targetLook();
  state()._selectItem(a);
  refresh();
  LayerPanelRow* row = panel->rowFor("1");
  ASSERT_TRUE(row->look().active);
  EXPECT_NE(row->targetLook().fill, inactive.fill);
  EXPECT_EQ(row->targetLook().shadow, 1);
  // Starts from the look the entry had and eases into the active one.
  const auto* fade = row->findChild<RowLookFade*>();
  ASSERT_TRUE(fade);
  // The clock has not moved since the row was built, so the fade still shows the old look.
  EXPECT_EQ(fade->current().fill, inactive.fill);
  EXPECT_EQ(fade->target().fill, row->targetLook().fill);
  // The fade runs on the injected clock: part way after 90 ms, at its target after 180.
  clock.advance(90);
  EXPECT_NE(fade->current().fill, inactive.fill);
  EXPECT_NE(fade->current().fill, row->targetLook().fill);
  clock.advance(90);
  EXPECT_EQ(fade->current().fill, row->targetLook().fill);
  EXPECT_EQ(fade->current().shadow, 1);
}
