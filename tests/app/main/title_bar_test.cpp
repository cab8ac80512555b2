/*
 * Drives a shown title bar with synthetic mouse, hover and resize input and checks its layout, its
 * colours and the calls it makes. State comes in through value notifiers for the map statistics
 * and the published toolbar. Requests go out through the callbacks in the arguments or, for window
 * operations, through the registered window manager, which a recording fake replaces. The event
 * loop is pumped after showing, resizing or publishing a toolbar, so that layout has run before
 * geometry is read.
 */
#include "main/title_bar.h"
#include "app/main/shell_test_support.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/toolbar_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace terrakit;

TEST(TitleBar, BrandWidthFollowsTheWindowWidth) {
  const struct {
    double window;
    double brand;
  } cases[] = {{900, 190}, {1200, 190}, {1350, 239}, {1500, 288}, {2400, 288}};
  // The samples fit a ramp held between two limits: 1200 still gives 190, 1500 already gives 288,
  // and 1350, halfway between them, gives 190 + 49 = 239.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(titleBrandWidthFor(c.window), c.brand) << c.window;

  TitleBar bar(TitleBarArgs{});
  bar.resize(1350, 64);
  bar.show();
  QApplication::processEvents();
  EXPECT_EQ(bar.brand()->width(), 239);
  bar.resize(1600, 64);
  QApplication::processEvents();
  EXPECT_EQ(bar.brand()->width(), 288);
}

TEST(TitleBar, PrintLayoutIsEnabledOnlyWithALayer) {
  // The arguments carry only a pointer to the notifier, so it is declared before the bar and
  // outlives it.
  ValueNotifier<MapStats> stats;
  int printRequests = 0;
  TitleBarArgs args;
  args.stats = &stats;
  args.onPrintLayout = [&] { ++printRequests; };
  args.onSettings = args.onScreenshot = args.onAi = [] {};
  TitleBar bar(args);
  bar.resize(1280, 64);
  bar.show();
  QApplication::processEvents();
  auto* print = bar.actionButton(QStringLiteral("title-action-print-layout"));
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->toolTip(), "出图");
  const auto& theme = AppWorkbenchTheme::forId(AppWorkbenchThemeId::a);
  EXPECT_FALSE(print->isEnabled());
  EXPECT_EQ(print->currentForeground(), theme.textMuted);
  EXPECT_EQ(print->currentBackground(), theme.fieldFill);
  // This click must be swallowed. The same click further down, with a layer present, raises the
  // counter to one, which shows that it does land on the button.
  QTest::mouseClick(print, Qt::LeftButton);
  EXPECT_EQ(printRequests, 0);

  MapStats one;
  one.layerCount = 1;
  // No events are pumped after this, so the button has to change state within setValue() itself.
  stats.setValue(one);
  EXPECT_TRUE(print->isEnabled());
  EXPECT_EQ(print->currentForeground(), theme.textSecondary);
  QTest::mouseClick(print, Qt::LeftButton);
  EXPECT_EQ(printRequests, 1);

  // Default statistics hold no layer, so the button must also find its way back to disabled.
  stats.setValue(MapStats{});
  EXPECT_FALSE(print->isEnabled());

  // The other actions are always enabled; the assistant's is the filled capsule.
  auto* ai = bar.actionButton(QStringLiteral("title-action-ai"));
  EXPECT_EQ(ai->label(), "AI");
  EXPECT_EQ(ai->toolTip(), "打开 Terrakit");
  EXPECT_EQ(ai->currentBackground(), theme.primary);
  EXPECT_EQ(bar.actionButton(QStringLiteral("title-action-settings"))->toolTip(), "设置");
  EXPECT_EQ(bar.actionButton(QStringLiteral("title-action-screenshot"))->toolTip(), "截图");
}

TEST(TitleBar, WindowButtonsAndTheDragRegionDriveTheWindow) {
  // Declared before the bar, so the previous window manager is put back only after the bar is
  // gone.
  test::ScopedFakeWindowManager fake;
  auto& wm = fake.wm;
  int closeRequests = 0;
  TitleBarArgs args;
  args.onClose = [&] { ++closeRequests; };
  TitleBar bar(args);
  bar.resize(1280, 64);
  bar.show();
  QApplication::processEvents();

  // Double clicks on the free middle and on the brand maximise, then restore.
  QTest::mouseDClick(bar.middle(), Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_TRUE(wm.maximized);
  // The fake's maximize() set the flag that isMaximized() reports, so this second double click
  // meets a maximised window and has to restore it.
  QTest::mouseDClick(bar.brand(), Qt::LeftButton, {}, QPoint(60, 20));
  EXPECT_FALSE(wm.maximized);
  EXPECT_EQ(wm.maximizeCalls, 1);
  EXPECT_EQ(wm.unmaximizeCalls, 1);

  // Pressing and moving past the drag distance hands the drag to the platform once.
  const QPoint at(30, 20);
  QTest::mousePress(bar.middle(), Qt::LeftButton, {}, at);
  // One pixel stays below the drag distance and must not start a drag, while 40 pixels exceed it.
  // The further move to 80 checks that a drag already handed over is not started again.
  QTest::mouseMove(bar.middle(), at + QPoint(1, 0));
  EXPECT_EQ(wm.dragCalls, 0);
  QTest::mouseMove(bar.middle(), at + QPoint(40, 0));
  QTest::mouseMove(bar.middle(), at + QPoint(80, 0));
  QTest::mouseRelease(bar.middle(), Qt::LeftButton, {}, at + QPoint(80, 0));
  EXPECT_EQ(wm.dragCalls, 1);

  const auto buttons = bar.windowButtons();
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0]->toolTip(), "关闭");
  EXPECT_EQ(buttons[1]->toolTip(), "最小化");
  EXPECT_EQ(buttons[2]->toolTip(), "最大化");
  // rgba() is laid out as 0xAARRGGBB, so the leading FF also checks that the fill is opaque.
  EXPECT_EQ(buttons[0]->fill().rgba(), 0xFFFF5F57u);
  EXPECT_EQ(buttons[1]->fill().rgba(), 0xFFFFBD2Eu);
  EXPECT_EQ(buttons[2]->fill().rgba(), 0xFF28C840u);
  // The close button runs the shell's close operation, not the window manager's close.
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(wm.closeCalls, 0);
  QTest::mouseClick(buttons[1], Qt::LeftButton);
  EXPECT_TRUE(wm.minimized);
  // The double clicks above left the window restored, so this click has to maximise it.
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  EXPECT_TRUE(wm.maximized);
}

TEST(TitleBar, WindowButtonGlyphShowsOnlyUnderThePointer) {
  TitleBar bar(TitleBarArgs{});
  bar.resize(1280, 64);
  bar.show();
  QApplication::processEvents();
  auto* close = bar.windowButtons().first();
  // grab() renders the widget at the moment of the call, so the pixel shows the current hover
  // state without waiting for a repaint.
  auto grabCentre = [&] {
    return close->grab().toImage().pixelColor(close->width() / 2, close->height() / 2);
  };
  EXPECT_FALSE(close->hovered());
  const QColor plain = grabCentre();
  // Enter and leave are sent straight to the button, so the result does not depend on where the
  // real pointer is.
  QEnterEvent enter(QPointF(7, 7), QPointF(7, 7), QPointF(7, 7));
  QApplication::sendEvent(close, &enter);
  EXPECT_TRUE(close->hovered());
  const QColor hovered = grabCentre();
  EXPECT_NE(plain, hovered);  // the cross darkens the centre
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(close, &leave);
  EXPECT_FALSE(close->hovered());
}

TEST(TitleBar, AToolbarTooWideForTheMiddleDropsItsLabelsRatherThanScroll) {
  ValueNotifier<QPointer<QWidget>> toolbar;
  TitleBarArgs args;
  args.titleToolbar = &toolbar;
  TitleBar bar(args);
  bar.resize(1280, 64);
  bar.show();
  QApplication::processEvents();
  // Fourteen labelled buttons, as a vector layer's toolbar has.
  QList<ToolbarBtn*> buttons;
  // The row is built without a parent; publishing it through the notifier hands it to the bar.
  QPointer<QWidget> row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 14; ++i) {
    buttons << new ToolbarBtn(
        AppIcons::infoCircle(), QStringLiteral("属性表格"), Qt::blue, [] {}, row);
    h->addWidget(buttons.last());
  }
  toolbar.setValue(row);
  QApplication::processEvents();
  auto* scroll = bar.toolbarTray()->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  for (ToolbarBtn* b : buttons) EXPECT_FALSE(b->showsLabel());
  // A scroll bar maximum of zero means that the content is no wider than the viewport.
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "everything is in view";
  EXPECT_LE(bar.toolbarTray()->width(), bar.middle()->width());
  // With the labels gone, the tooltip is what still names a button.
  for (ToolbarBtn* b : buttons) EXPECT_FALSE(b->toolTip().isEmpty());

  // With room the labels come back.
  bar.resize(3000, 64);
  QApplication::processEvents();
  for (ToolbarBtn* b : buttons) EXPECT_TRUE(b->showsLabel());
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
}

TEST(TitleBar, TrayShowsThePublishedToolbarAndTakesItOver) {
  ValueNotifier<QPointer<QWidget>> toolbar;
  TitleBarArgs args;
  args.titleToolbar = &toolbar;
  TitleBar bar(args);
  bar.resize(1280, 64);
  bar.show();
  QApplication::processEvents();
  EXPECT_FALSE(bar.toolbarTray()->isVisible());

  QPointer<QWidget> first = new QLabel(QStringLiteral("标记"));
  toolbar.setValue(first);
  QApplication::processEvents();
  EXPECT_TRUE(bar.toolbarTray()->isVisible());
  EXPECT_TRUE(bar.toolbarTray()->isAncestorOf(first));
  EXPECT_TRUE(bar.toolbarTray()->property("toolbarShowLabels").toBool());
  // Centred in the free middle.
  const QRect tray = bar.toolbarTray()->geometry();
  // Both centres are rounded to whole pixels, hence the tolerance of one.
  EXPECT_NEAR(tray.center().x(), bar.middle()->width() / 2, 1);

  toolbar.setValue(QPointer<QWidget>());
  QApplication::processEvents();
  // processEvents() does not run deletions deferred at this loop level, so they are delivered
  // explicitly. Only then can the QPointer show that the bar deleted the toolbar it had taken
  // over.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(bar.toolbarTray()->isVisible());
  EXPECT_TRUE(first.isNull());
}
