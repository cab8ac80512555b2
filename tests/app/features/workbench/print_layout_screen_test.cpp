// Print-layout mode on the map screen: zooming the sheet by wheel and buttons, items moved on
// the page through the print part, the banner's actions, and what a capture leaves out.
#include "features/workbench/print_layout_screen.h"
#include "core/app_prefs.h"
#include "features/layout/map_decoration_overlay.h"
#include "features/layout/print_layout_banner.h"
#include "features/layout/print_layout_export_dialog.h"
#include "features/layout/print_layout_page_view.h"
#include "features/map/parts/map_print_part.h"
#include "features/workbench/map_canvas.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace terrakit;

namespace {

// Works the print page on the map screen with mouse, wheel and button events, then compares the
// print part's state with what the widgets show. The fixture adds a layer before setting up the
// decorations, and that setup is what enters print-layout mode. Zoom, pan, selection and the page
// itself are held by the print part, and the page view draws from inputs derived from them. Tests
// therefore act on a widget and read the part, or change the part and read the view. Raising the
// capturing flag switches those inputs to a neutral view without banner or selection marks.
class PrintLayoutScreenTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    AppPrefs::instance().resetForTesting(prefsDir.path());
    view->resize(900, 700);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
    addVector(QStringLiteral("a"), 0, 0, 0.02, 0.02);
    print()._ensurePrintLayoutDecorations();
    // Each test relies on the mode being active and the screen visible, so a failed setup stops
    // here instead of showing up as unrelated errors.
    ASSERT_TRUE(print()._printLayoutMode);
    ASSERT_TRUE(screen()->isVisible());
  }
  void TearDown() override {
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  MapPrintPart& print() { return state().print(); }
  PrintLayoutScreen* screen() { return view->canvas()->printScreen(); }
  PrintLayoutPageView* page() { return screen()->pageView(); }
  PrintLayoutBanner* banner() { return screen()->banner(); }
  QString zoomLabel() {
    return banner()->findChild<QLabel*>(QStringLiteral("print_layout_zoom_label"))->text();
  }
  void click(const char* name) {
    auto* button = banner()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    button->click();
  }
  PrintLayoutViewportTransform transform() {
    // Worked out anew from the part's current page, zoom and pan on each call, so calls before and
    // after an action can give different mappings.
    return print()._printLayoutTransform(*print()._printLayoutPage);
  }
  void wheel(QPointF at, QPoint angle) {
    // The pixel delta is left empty, so only the angle counts; 120 units are one notch of an
    // ordinary wheel. sendEvent delivers at once and does not take ownership, so the event can
    // live on the stack.
    QWheelEvent e(at, page()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(page(), &e);
  }
  PrintLayoutItem item(const char* id) {
    // Returns a copy, so an item read before an action keeps its old position for comparison. An
    // unknown id yields a default item.
    for (const PrintLayoutItem& i : print()._printLayoutPage->items())
      if (i.id == QLatin1String(id)) return i;
    return {};
  }

  test::TempDir prefsDir;
};

}  // namespace

TEST_F(PrintLayoutScreenTest, WheelZoomKeepsThePagePointUnderThePointer) {
  const QPointF at(250, 180);
  // The page point under the pointer is noted before zooming; afterwards it has to map back to the
  // same screen position within half a pixel.
  const QPointF pageMm = transform().screenToPage(at);
  wheel(at, {0, 120});
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 1.12);
  // The point is passed as a rectangle with no width or height, whose top left corner is then the
  // mapped point.
  const QPointF back =
      transform().pageToScreenRect({pageMm.x(), pageMm.y(), pageMm.x(), pageMm.y()}).topLeft();
  EXPECT_NEAR(back.x(), at.x(), 0.5);
  EXPECT_NEAR(back.y(), at.y(), 0.5);
  EXPECT_EQ(zoomLabel(), QStringLiteral("112%"));
  EXPECT_EQ(page()->inputs().zoom, 1.12);
  // Sideways scrolling changes nothing.
  const QPointF pan = print()._printLayoutPan;
  wheel(at, {120, 0});
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 1.12);
  EXPECT_EQ(print()._printLayoutPan, pan);
}

TEST_F(PrintLayoutScreenTest, ZoomButtonsStopAtTheLimitsAndFitRecentres) {
  // Twenty presses starting from 1.0 are meant to overshoot the limit of 6.0, which takes a step
  // of at least about 1.094 per press.
  for (int i = 0; i < 20; ++i) click("print_layout_zoom_in");
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 6.0);
  EXPECT_EQ(zoomLabel(), QStringLiteral("600%"));
  // Zooming around the pointer normally shifts the pan as well. Once the limit holds the zoom
  // still, the pan must not creep either.
  const QPointF pan = print()._printLayoutPan;
  click("print_layout_zoom_in");
  wheel(QPointF(100, 100), {0, 120});
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 6.0);
  EXPECT_EQ(print()._printLayoutPan, pan);
  EXPECT_EQ(zoomLabel(), QStringLiteral("600%"));

  // The way from 6.0 down to 0.25 is a factor of 24, hence more presses than on the way up.
  for (int i = 0; i < 30; ++i) click("print_layout_zoom_out");
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 0.25);
  EXPECT_EQ(zoomLabel(), QStringLiteral("25%"));

  // Moves the sheet off centre, so that fitting has a pan to undo as well as a zoom.
  print()._panPrintLayoutView(QPointF(40, -30));
  click("print_layout_zoom_fit");
  EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 1.0);
  EXPECT_EQ(print()._printLayoutPan, QPointF(0, 0));
  EXPECT_EQ(zoomLabel(), QStringLiteral("100%"));
  // Centred: the sheet's middle is the page view's middle.
  EXPECT_EQ(page()->transform().pageRectPx().center(), QRectF(page()->rect()).center());

  // Bad factors are ignored.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // The zoom must stay at exactly 1.0 and not be clamped: limiting a factor of 0.0 would have
    // left 0.25.
    print()._zoomPrintLayoutViewBy(bad);
    EXPECT_DOUBLE_EQ(print()._printLayoutZoom, 1.0);
  }
}

TEST_F(PrintLayoutScreenTest, DraggingAnItemMovesItByTheDeltaInMillimetres) {
  const PrintLayoutItem before = item(PrintLayoutPage::kTitleId);
  // The first frame's preview capture settles first.
  page()->repaint();
  // A preview still under way could change the counters read below and make the drag look
  // responsible.
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return !print()._mapFramePreviewPending; }, test::kHangGuardMs));
  page()->repaint();
  // These three values are the baseline: live map paints, preview generations and frame refreshes.
  // Dragging an item must raise none of them.
  const int livePaints = page()->liveMapPaintCount();
  const int generation = print()._mapFramePreviewGeneration;
  const int refreshes = print()._printLayoutRefreshCount;
  _DecorationFrame* title = page()->overlay()->frame(QString(PrintLayoutPage::kTitleId));
  ASSERT_TRUE(title);
  const QPoint start = title->rect().center();
  QTest::mousePress(title, Qt::LeftButton, {}, start);
  // The press alone selects the item, before any movement.
  EXPECT_EQ(print()._selectedDecorationId, QString(PrintLayoutPage::kTitleId));
  // Each step is measured from where the pointer was, while the frame follows the item.
  const QPoint startGlobal = title->mapToGlobal(start);
  // The frame moves with the item, so the same global position has a different local one after
  // each step. Converting just before each event keeps the pointer path true.
  QTest::mouseMove(title, title->mapFromGlobal(startGlobal + QPoint(24, 0)));
  QTest::mouseMove(title, title->mapFromGlobal(startGlobal + QPoint(24, 16)));
  QTest::mouseRelease(title, Qt::LeftButton, {},
                      title->mapFromGlobal(startGlobal + QPoint(24, 16)));
  const PrintLayoutItem after = item(PrintLayoutPage::kTitleId);
  // Screen pixels become millimetres by dividing by this. At 2 pixels per millimetre, for example,
  // 24 pixels would be 12 mm.
  const double ppm = transform().pixelsPerMm();
  EXPECT_NEAR(after.rectMm.left - before.rectMm.left, 24 / ppm, 1e-6);
  EXPECT_NEAR(after.rectMm.top - before.rectMm.top, 16 / ppm, 1e-6);
  // The frame followed the item and the map layers were not painted again.
  EXPECT_EQ(page()->overlay()->frame(QString(PrintLayoutPage::kTitleId)), title);
  // Paints once more on purpose, so that a map layer repaint caused by the drag would show in the
  // count.
  page()->repaint();
  EXPECT_EQ(page()->liveMapPaintCount(), livePaints);
  EXPECT_EQ(print()._mapFramePreviewGeneration, generation);
  // Nor is a refresh of the map frame scheduled by the drag.
  clock.advance(1000);
  // Lets anything that came due with the advanced clock run before the refresh count is read.
  QApplication::processEvents();
  EXPECT_EQ(print()._printLayoutRefreshCount, refreshes);
}

TEST_F(PrintLayoutScreenTest, AMouseDragOnTheEmptyDeskNeitherPansNorSelects) {
  // Starts without a selection, so a selection at the end could only come from the drag.
  print()._replacePrintLayoutPage(print()._printLayoutPage->selectItem(std::nullopt));
  const QPointF pan = print()._printLayoutPan;
  const QPoint corner(4, page()->height() - 4);
  // Looks up whichever widget lies topmost at that spot, so the events go where a real pointer's
  // would, even if the overlay covers the page view.
  QWidget* target = QApplication::widgetAt(page()->mapToGlobal(corner));
  ASSERT_TRUE(target);
  const QPoint local = target->mapFrom(page(), corner);
  QTest::mousePress(target, Qt::LeftButton, {}, local);
  QTest::mouseMove(target, local + QPoint(-3, -80));
  QTest::mouseRelease(target, Qt::LeftButton, {}, local + QPoint(-3, -80));
  EXPECT_EQ(print()._printLayoutPan, pan);
  EXPECT_FALSE(print()._selectedDecorationId);
}

TEST_F(PrintLayoutScreenTest, BannerRefreshesExportsAndLeaves) {
  // The count may already be above zero after setup, so only the difference made by the button is
  // checked.
  const int refreshes = print()._printLayoutRefreshCount;
  click("print_layout_refresh");
  EXPECT_EQ(print()._printLayoutRefreshCount, refreshes + 1);

  click("print_layout_export");
  auto* summary = test::waitForOpenDialog<PrintLayoutExportDialog>(
      QStringLiteral("print_export_summary_dialog"));
  ASSERT_TRUE(summary);
  summary->cancelButton()->click();
  // Gives the cancelled export a chance to finish before the mode is left.
  QApplication::processEvents();

  click("print_layout_exit");
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_FALSE(screen()->isVisible());
}

TEST_F(PrintLayoutScreenTest, ACaptureShowsNeitherBannerNorSelectionAndFitsThePage) {
  // Zoom, pan and selection are all moved away from their defaults first; otherwise the neutral
  // values expected during the capture would prove nothing.
  print()._zoomPrintLayoutViewBy(1.2);
  print()._panPrintLayoutView(QPointF(30, 20));
  print()._replacePrintLayoutPage(
      print()._printLayoutPage->selectItem(QString(PrintLayoutPage::kTitleId)));
  // Changed inside setState so that the view picks up the new preview. Magenta serves as a marker
  // that can be searched for in the grabbed picture.
  state().setState([this] {
    print()._mapFramePreviewImage = QImage(4, 4, QImage::Format_ARGB32);
    print()._mapFramePreviewImage.fill(Qt::magenta);
  });
  ASSERT_TRUE(banner()->isVisible());
  EXPECT_FALSE(page()->inputs().mapFramePreview.isNull());
  _DecorationFrame* title = page()->overlay()->frame(QString(PrintLayoutPage::kTitleId));
  EXPECT_TRUE(title->selected());

  state().setState([this] { state().setCapturing(true); });
  EXPECT_FALSE(banner()->isVisible());
  EXPECT_FALSE(title->selected());
  // The handles are separate widgets, so each is checked as well as the frame's own selected
  // state.
  for (_ResizeHandle* handle : title->handles()) EXPECT_FALSE(handle->isVisible());
  EXPECT_EQ(page()->inputs().zoom, 1.0);
  EXPECT_EQ(page()->inputs().offset, QPointF(0, 0));
  // The live map, not the preview picture.
  EXPECT_TRUE(page()->inputs().mapFramePreview.isNull());
  // Grabbing the canvas renders its child widgets too, so a banner or handle left visible would
  // end up in this image.
  const QImage grabbed = view->canvas()->grab().toImage();
  const QColor accent = QColor::fromRgba(kPrintLayoutAccentColor);
  int accentPixels = 0, magentaPixels = 0;
  for (int y = 0; y < grabbed.height(); ++y) {
    for (int x = 0; x < grabbed.width(); ++x) {
      const QColor c = grabbed.pixelColor(x, y);
      // Exact matches only: a single pixel of pure accent or marker colour is enough to fail the
      // test.
      if (c == accent) ++accentPixels;
      if (c == QColor(Qt::magenta)) ++magentaPixels;
    }
  }
  EXPECT_EQ(accentPixels, 0);
  EXPECT_EQ(magentaPixels, 0);

  state().setState([this] { state().setCapturing(false); });
  // The banner and the selection return once the flag drops, so the capture hides the selection
  // and does not clear it.
  EXPECT_TRUE(banner()->isVisible());
  EXPECT_TRUE(title->selected());
}
