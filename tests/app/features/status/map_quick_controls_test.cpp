// The quick controls over the map, the compass menu, the background picker and the figures the
// map view publishes for the status bar.
#include "features/status/map_quick_controls.h"
#include "core/widgets/color_picker_dialog.h"

#include "core/app_prefs.h"
#include "features/editing/edit_session.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <cmath>
#include <numbers>

namespace terrakit {
namespace {

// Shows a real map view on top of a private preference store, so that the tests can send mouse
// events to the buttons and read laid-out geometry.
class QuickControlsTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    // The store is pointed at the temporary directory and loaded before the base set-up runs, so a
    // view built there starts from this test's preferences and not from those left by an earlier
    // one.
    AppPrefs::instance().resetForTesting(_dir.path());
    AppPrefs::instance().load();
    MapViewFixture::SetUp();
    view->resize(800, 600);
    view->show();
    // Delivers the pending show and resize events; the tests read positions and visibility
    // straight after set-up.
    QApplication::processEvents();
  }
  void TearDown() override {
    // Menus and colour dialogs are top-level windows, and a failed ASSERT leaves a test before its
    // own close() call. They are closed here while the view that owns them still exists.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMenu*>(w) || qobject_cast<ColorPickerDialog*>(w)) w->close();
    }
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }
  MapQuickControls& controls() { return *view->canvas()->quickControls(); }
  QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << a->text();
    return out;
  }
  // Matches the whole text and returns null when no item has it.
  QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == text) return a;
    }
    return nullptr;
  }

  test::TempDir _dir;
};

TEST_F(QuickControlsTest, ButtonsFollowTheMapState) {
  EXPECT_EQ(controls().objectName(), QStringLiteral("map-quick-controls"));
  EXPECT_EQ(controls().northButton()->objectName(), QStringLiteral("map-north-control"));
  EXPECT_EQ(controls().zoomInButton()->toolTip(), QStringLiteral("放大地图"));
  EXPECT_TRUE(controls().zoomInButton()->isEnabled());
  EXPECT_FALSE(controls().fitAllButton()->isEnabled());  // empty map
  EXPECT_EQ(controls().fitAllButton()->iconColor(), QColor::fromRgba(0xFFB9D3FF));

  auto ref = addVector(QStringLiteral("a"));
  // Changes nothing itself: the empty setState makes the controls take up the layer added just
  // before.
  state().setState();
  EXPECT_TRUE(controls().fitAllButton()->isEnabled());
  EXPECT_EQ(controls().fitAllButton()->iconColor(), QColor::fromRgba(0xFF344054));

  const double scale = state().camera().scale();
  QTest::mouseClick(controls().zoomInButton(), Qt::LeftButton);
  // One click multiplies the scale by 1.25, so 400 would become 500. The tolerance is relative
  // because the starting scale depends on the view.
  EXPECT_NEAR(state().camera().scale(), scale * 1.25, scale * 1e-9);

  // An edit session disables the zoom buttons.
  state().setState(
      [&] { state().edit()._editSession = std::make_shared<EditSession>(ref->layer()); });
  EXPECT_FALSE(controls().zoomInButton()->isEnabled());
  EXPECT_FALSE(controls().zoomOutButton()->isEnabled());
  EXPECT_TRUE(controls().northButton()->isEnabled());

  // Print layout hides the whole column, whereas an edit session only disables the two zoom
  // buttons.
  state().setState([&] { state().print()._printLayoutMode = true; });
  EXPECT_FALSE(controls().isVisible());
}

TEST_F(QuickControlsTest, ColumnSitsAboveTheAttributeTable) {
  QWidget* area = view->canvas();
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: in an area 600 high,
  // a column ending at row 531 leaves a gap of 68. The same holds for right() below.
  const auto bottomGap = [&] { return area->height() - controls().geometry().bottom() - 1; };
  EXPECT_EQ(controls().geometry().right() + 1, area->width() - 16);
  EXPECT_EQ(bottomGap(), 68);
  state().panels()._attrTableSize.setHeight(300);
  bus.showTable.setValue(true);
  state().setState();
  // The column stands 16 above the table: 300 + 16 = 316. The gap of 68 applies only while the
  // table is hidden.
  EXPECT_EQ(bottomGap(), 316);
  // The table's height is clamped to 0.65 of the map area's height.
  state().panels()._attrTableSize.setHeight(5000);
  state().setState();
  // An area 600 high would cap the table at 390, giving a gap of 406, however large the stored
  // height is.
  EXPECT_EQ(bottomGap(), int(std::lround(area->height() * 0.65)) + 16);
  bus.showTable.setValue(false);
  state().setState();
  EXPECT_EQ(bottomGap(), 68);
}

TEST_F(QuickControlsTest, CompassMenuUnlocksAndStoresThePreference) {
  // Locking through the gestures also writes the default preference, which the next line requires
  // before the unlock can prove anything.
  view->canvas()->gestures()._setRotationLocked(true);
  ASSERT_TRUE(MapPreferences::instance().mapRotationLockedDefault().value());
  QTest::mousePress(controls().northButton(), Qt::RightButton);
  QMenu* menu = controls().findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  // The second item names the action on offer, not the state: it reads unlock while rotation is
  // locked, and lock once it is free.
  EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("复位正北"), QStringLiteral("解锁旋转")}));
  action(menu, QStringLiteral("解锁旋转"))->trigger();
  EXPECT_FALSE(state().camera().gestures().rotationLocked);
  EXPECT_FALSE(MapPreferences::instance().mapRotationLockedDefault().value());
  EXPECT_EQ(AppPrefs::instance().getBool(QStringLiteral("mapRotationLockedDefault")), false);
  menu->close();
  // Completes the press that opened the menu, so no button is left held down for the rest of the
  // test.
  QTest::mouseRelease(controls().northButton(), Qt::RightButton);
  QApplication::processEvents();

  menu = controls()._showCompassMenu(QPoint(10, 10));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("复位正北"), QStringLiteral("锁定旋转")}));
  action(menu, QStringLiteral("锁定旋转"))->trigger();
  EXPECT_TRUE(state().camera().gestures().rotationLocked);
}

TEST_F(QuickControlsTest, LongPressOpensTheMenuInsteadOfResettingNorth) {
  // Starts away from north, since a bearing of 0 could not show whether a reset had happened.
  state().camera().jumpTo({.bearing = 1.0});
  QuickControlButton* north = controls().northButton();
  QTest::mousePress(north, Qt::LeftButton);
  // The fixture's clock is moved by exactly the threshold, so the long press needs no real waiting
  // and the boundary itself counts as long.
  clock.advance(MapQuickControls::kLongPressMs);
  QMenu* menu = controls().findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  menu->close();
  QTest::mouseRelease(north, Qt::LeftButton);
  // The release after a long press must not act as a tap: the bearing is still 1.0.
  EXPECT_DOUBLE_EQ(state().camera().bearing(), 1.0);
  menu = controls()._showCompassMenu(QPoint(5, 5));
  ASSERT_NE(menu, nullptr);
  action(menu, QStringLiteral("复位正北"))->trigger();
  EXPECT_DOUBLE_EQ(state().camera().bearing(), 0.0);

  // A short tap resets north at once.
  state().camera().jumpTo({.bearing = 0.5});
  QTest::mouseClick(north, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(state().camera().bearing(), 0.0);
}

TEST_F(QuickControlsTest, BackgroundPickerSetsTheColourOnlyWhenChosen) {
  const QColor before = bus.mapBgColor.value();
  bus.pickBgSignal.raise();
  QPointer<ColorPickerDialog> dialog = view->findChild<ColorPickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->color(), before);
  dialog->reject();
  EXPECT_EQ(bus.mapBgColor.value(), before);
  // Deferred deletes are sent explicitly because processEvents() alone may leave a closed dialog
  // waiting for deletion, and the next search would then find it.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();

  bus.pickBgSignal.raise();
  QList<ColorPickerDialog*> open = view->findChildren<ColorPickerDialog*>();
  ASSERT_FALSE(open.isEmpty());
  // Sibling widgets are listed in the order they were added, so the last one is the newest even if
  // the rejected dialog is still there.
  dialog = open.last();
  dialog->setChannel(ColorPickerDialog::red, 12);
  dialog->setChannel(ColorPickerDialog::green, 34);
  dialog->setChannel(ColorPickerDialog::blue, 56);
  // QColor comparison includes alpha, and the colour expected below is opaque.
  dialog->setChannel(ColorPickerDialog::alpha, 255);
  dialog->accept();
  EXPECT_EQ(bus.mapBgColor.value(), QColor(12, 34, 56));
}

TEST_F(QuickControlsTest, PublishedFiguresFollowLayersAndSelection) {
  auto a = addVector(QStringLiteral("a"));
  // The trailing space is deliberate input: the published label further down comes without it.
  a->layer()->data->crsName = QStringLiteral("CGCS2000 ");
  a->layer()->data->featureCount = 4;
  auto b = addVector(QStringLiteral("b"));
  b->layer()->data->epsg = 4326;
  addRaster(QStringLiteral("r"));
  // A new entry is the only selected one: only the raster counts.
  state().render()._pushStats();
  EXPECT_EQ(bus.stats.value().layerCount, 1);
  EXPECT_EQ(bus.stats.value().totalFeatures, 0);
  EXPECT_EQ(bus.stats.value().crsLabel, std::nullopt);
  // Nothing selected: every entry counts.
  state().layers().setSelectedIds({});
  state().render()._pushStats();
  MapStats s = bus.stats.value();
  EXPECT_EQ(s.layerCount, 3);
  // Layer a brings its 4 features and b the remaining 1; the raster adds to the layer count but
  // not to the features.
  EXPECT_EQ(s.totalFeatures, 5);
  // Two layers with different coordinate systems give this collective label in place of either
  // name.
  EXPECT_EQ(s.crsLabel, QStringLiteral("多坐标系"));
  ASSERT_TRUE(s.scaleDenominator.has_value());
  ASSERT_TRUE(s.zoom.has_value());
  // The world is 2π times the scale wide, measured in 256-pixel tiles. Doubling the scale
  // therefore adds exactly one to the zoom and halves the denominator checked next.
  EXPECT_NEAR(*s.zoom, std::log2(state().camera().scale() * 2 * std::numbers::pi / 256), 1e-9);
  EXPECT_NEAR(*s.scaleDenominator, 6378137.0 / state().camera().scale() / 0.00028, 1e-6);

  state()._selectItem(a);
  state().render()._pushStats();
  s = bus.stats.value();
  EXPECT_EQ(s.layerCount, 1);
  EXPECT_EQ(s.totalFeatures, 4);
  EXPECT_EQ(s.crsLabel, QStringLiteral("CGCS2000"));

  // A zoom repaints the map, and the painted frame brings the new scale.
  const double before = *s.scaleDenominator;
  QTest::mouseClick(controls().zoomInButton(), Qt::LeftButton);
  // repaint() paints at once, without waiting for the event loop. _pushStats() is not called here,
  // so the new figure can only come from the painted frame.
  view->canvas()->repaint();
  EXPECT_NEAR(*bus.stats.value().scaleDenominator, before / 1.25, before * 1e-9);
}

}  // namespace
}  // namespace terrakit
