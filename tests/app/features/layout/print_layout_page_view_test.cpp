// The print page on screen without a map: the touch summary, the items' frames and handles,
// their menu, wheel and two-finger gestures, and the live map kept while items move.
#include "features/layout/print_layout_page_view.h"
#include "features/layout/map_decoration_overlay.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace terrakit;

namespace {

// Records what the view asks its owner to do. The callbacks set in SetUp append here and change
// nothing on the page, so a test that needs a real lock, selection or move feeds a changed page
// back through setPage.
struct Calls {
  // Entries read "verb:id", except the legend edit, which is plain "edit". Resizes land here
  // without their handle or offset.
  QStringList log;
  // The deltas of moves, whose ids are in log at the same step, and of pans, which leave log alone
  // so that exact comparisons of log are not disturbed by them.
  QList<QPointF> moves, pans;
  // The anchor in view coordinates and the scale factor of each zoom.
  QList<QPair<QPointF, double>> zooms;
};

class PageViewTest : public ::testing::Test {
protected:
  // The callbacks are in place before the page is set and the window shown. The wait at the end
  // matters because widgetAt asks about windows on screen; if it times out, the fatal assertion
  // keeps the test body from running.
  void SetUp() override {
    view.resize(800, 600);
    PrintLayoutItemActions items{
        .select = [this](const QString& id) { calls.log << "select:" + id; },
        .move = [this](const QString& id,
                       QPointF d) { calls.log << "move:" + id, calls.moves << d; },
        .resize = [this](const QString& id, DecorationResizeHandle,
                         QPointF) { calls.log << "resize:" + id; },
        .editLegend = [this] { calls.log << "edit"; },
        .remove = [this](const QString& id) { calls.log << "delete:" + id; },
        .hide = [this](const QString& id) { calls.log << "hide:" + id; },
        .toggleLock = [this](const QString& id) { calls.log << "lock:" + id; },
        .bringToFront = [this](const QString& id) { calls.log << "front:" + id; },
        .sendToBack = [this](const QString& id) { calls.log << "back:" + id; }};
    view.setActions({.zoomAt =
                         [this](QPointF a, double f) {
                           calls.zooms.append({a, f});
                         },
                     .pan = [this](QPointF d) { calls.pans << d; },
                     .items = items});
    setPage(PrintLayoutPage::defaultLayout(PrintLayoutSpec(), std::nullopt));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::kHangGuardMs));
  }

  // Starts from the view's present inputs, so that fields other than the page and the map painter
  // carry over. Each call installs a new painter callback, even when only an item has moved.
  void setPage(const PrintLayoutPage& page) {
    PrintLayoutPageViewInputs inputs = view.inputs();
    inputs.page = page;
    inputs.mapFrame = [this](QPainter& p, QSizeF size) {
      // Counts real map paints, which is how a test tells a reused picture from a newly painted
      // one.
      ++mapPaints;
      p.fillRect(QRectF(QPointF(0, 0), size), Qt::darkGreen);
    };
    view.setInputs(inputs);
  }
  PrintLayoutPage page() const { return view.inputs().page; }
  // The page with one item changed.
  void change(const QString& id, const PrintLayoutItemChanges& changes,
              std::optional<QString> selected = std::nullopt) {
    // Works on a copy of the items and rebuilds the page around it, keeping its settings and map
    // context. Leaving out selected passes no selection at all, so a caller that wants an item to
    // stay selected must name it again.
    QList<PrintLayoutItem> items = page().items();
    for (PrintLayoutItem& item : items)
      if (item.id == id) item = item.copyWith(changes);
    setPage(PrintLayoutPage(page().settings(), items, selected, page().mapFrameContext()));
  }
  // Gives null for an item that has no frame, such as a hidden one. Look the frame up again after
  // change() where the item may have been hidden.
  _DecorationFrame* frame(const char* id) const {
    return view.overlay()->frame(QString::fromLatin1(id));
  }
  // The centre of an item in the view's coordinates.
  QPoint centreOf(const char* id) const { return frame(id)->geometry().center(); }
  // Goes through screen coordinates to find the widget that input would hit there, so a frame that
  // lets clicks through is passed over in favour of what lies below it.
  QWidget* widgetAt(QPoint viewPos) const {
    return QApplication::widgetAt(view.mapToGlobal(viewPos));
  }

  PrintLayoutPageView view;
  Calls calls;
  // Keeps counting across setPage calls, so tests compare it with a value taken earlier.
  int mapPaints = 0;
};

}  // namespace

TEST(TouchGestureSummary, CentroidAndMeanDistance) {
  // One finger or none gives no summary, which keeps a single touch from being read as a pan or
  // pinch.
  EXPECT_FALSE(_TouchGestureSummary::tryFromPositions({}));
  EXPECT_FALSE(_TouchGestureSummary::tryFromPositions({{1, 1}}));
  const auto two = _TouchGestureSummary::tryFromPositions({{0, 0}, {10, 0}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->centroid, QPointF(5, 0));
  // The spread is the mean distance from the centroid, not the distance between the fingers: the
  // points are 10 apart, but each lies 5 from (5, 0).
  EXPECT_DOUBLE_EQ(two->spread, 5);
  const auto three = _TouchGestureSummary::tryFromPositions({{0, 0}, {6, 0}, {3, 3}});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->centroid, QPointF(3, 1));
  // The two lower points lie √10 from (3, 1) and the third lies 2 away, so the mean is (2 × 3.162
  // + 2) / 3, about 2.775. The roots are inexact, hence the tolerance.
  EXPECT_NEAR(three->spread, (2 * std::hypot(3, 1) + 2) / 3, 1e-12);
}

TEST_F(PageViewTest, ClickSelectsAndDragMovesByThePointersDelta) {
  const QPoint at = centreOf(PrintLayoutPage::kTitleId);
  QWidget* target = frame(PrintLayoutPage::kTitleId);
  // The point is kept in view coordinates and mapped into the frame for each event, because QTest
  // expects positions relative to the widget it is given.
  QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(&view, at));
  // The press alone selects, before any movement or release, and it reports no move yet.
  EXPECT_EQ(calls.log, QStringList{"select:print_title"});
  QTest::mouseMove(target, target->mapFrom(&view, at + QPoint(30, 12)));
  QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(&view, at + QPoint(30, 12)));
  ASSERT_FALSE(calls.moves.isEmpty());
  QPointF total(0, 0);
  // The moves are deltas, not positions, and their number is left open. Only their sum has to
  // match the pointer's path, here (30, 12).
  for (const QPointF& d : calls.moves) total += d;
  EXPECT_EQ(total, QPointF(30, 12));
}

TEST_F(PageViewTest, LockedItemShowsPaleHandlesAndNeitherMovesNorResizes) {
  // The item is selected as well as locked, since the test needs its handles on show.
  change(PrintLayoutPage::kLegendId, {.locked = true}, QString(PrintLayoutPage::kLegendId));
  _DecorationFrame* legend = frame(PrintLayoutPage::kLegendId);
  ASSERT_TRUE(legend->selected());
  for (_ResizeHandle* handle : legend->handles()) {
    EXPECT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->fillColor().rgba(), kPrintLayoutLockedHandleColor);
  }
  // Tries to drag the body first and a handle next, as the two report through different callbacks.
  QTest::mousePress(legend, Qt::LeftButton, {}, legend->rect().center());
  QTest::mouseMove(legend, legend->rect().center() + QPoint(20, 20));
  QTest::mouseRelease(legend, Qt::LeftButton, {}, legend->rect().center() + QPoint(20, 20));
  _ResizeHandle* corner = legend->handles().at(4);
  // (12, 12) is the middle of a handle 24 pixels square.
  QTest::mousePress(corner, Qt::LeftButton, {}, QPoint(12, 12));
  QTest::mouseMove(corner, QPoint(30, 30));
  QTest::mouseRelease(corner, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_TRUE(calls.moves.isEmpty());
  // Only moves and resizes are ruled out. The press on a locked item may still log a selection, so
  // the whole log is not expected to be empty.
  EXPECT_FALSE(calls.log.join(',').contains("resize"));

  change(PrintLayoutPage::kLegendId, {.locked = false}, QString(PrintLayoutPage::kLegendId));
  // Unlocking brings the accent colour back while the item stays selected, so the pale fill comes
  // from the lock alone.
  EXPECT_EQ(frame(PrintLayoutPage::kLegendId)->handles().first()->fillColor().rgba(),
            kPrintLayoutAccentColor);
}

TEST_F(PageViewTest, HandlesSitInsideTheItemWithTheirCursors) {
  const QSize size(200, 100);
  struct Case {
    DecorationResizeHandle handle;
    QPoint topLeft;
    Qt::CursorShape cursor;
  };
  // Handles are 24 pixels square and lie wholly within the 200 by 100 item. The far edges start at
  // 200 - 24 = 176 and 100 - 24 = 76, and the middles at 176 / 2 = 88 and 76 / 2 = 38. Opposite
  // corners share a diagonal cursor.
  for (const Case& c : {Case{DecorationResizeHandle::topLeft, {0, 0}, Qt::SizeFDiagCursor},
                        Case{DecorationResizeHandle::top, {88, 0}, Qt::SizeVerCursor},
                        Case{DecorationResizeHandle::topRight, {176, 0}, Qt::SizeBDiagCursor},
                        Case{DecorationResizeHandle::right, {176, 38}, Qt::SizeHorCursor},
                        Case{DecorationResizeHandle::bottomRight, {176, 76}, Qt::SizeFDiagCursor},
                        Case{DecorationResizeHandle::bottom, {88, 76}, Qt::SizeVerCursor},
                        Case{DecorationResizeHandle::bottomLeft, {0, 76}, Qt::SizeBDiagCursor},
                        Case{DecorationResizeHandle::left, {0, 38}, Qt::SizeHorCursor}}) {
    EXPECT_EQ(_ResizeHandle::placeIn(c.handle, size), QRect(c.topLeft, QSize(24, 24)));
    EXPECT_EQ(_ResizeHandle::_cursor(c.handle), c.cursor);
  }
}

TEST_F(PageViewTest, LockedUnselectedFramesGridAndNeatlineLetClicksThrough) {
  // Everything but the neatline, the grid and the map frame hidden: those three overlap.
  const PrintLayoutPage start = page();
  // Walks a copy of the page taken beforehand, since each change() replaces the page in the view.
  for (const PrintLayoutItem& item : start.items()) {
    // The title is kept too, for the check further down that a locked item of another type still
    // takes clicks.
    const bool keep =
        item.type == MapDecorationType::neatline || item.type == MapDecorationType::grid ||
        item.type == MapDecorationType::mapFrame || item.type == MapDecorationType::title;
    // Every item ends up locked and, as no selection is passed, unselected. Both conditions are
    // needed for a frame to let clicks through.
    change(item.id, {.visible = keep, .locked = true});
  }
  // The map frame's centre: the grid lies above it, the neatline below both.
  const QPoint frameCentre = centreOf(PrintLayoutPage::kMapFrameId);
  // The hit is the overlay itself, so none of the three frames stacked at this point took it.
  EXPECT_EQ(widgetAt(frameCentre), view.overlay());
  // A locked title still takes the click.
  EXPECT_EQ(widgetAt(centreOf(PrintLayoutPage::kTitleId)), frame(PrintLayoutPage::kTitleId));
  // Once selected, the locked map frame takes input again.
  change(PrintLayoutPage::kGridId, {.visible = false}, QString(PrintLayoutPage::kMapFrameId));
  // The earlier point still serves, because selecting a frame and hiding the grid do not move the
  // map frame.
  EXPECT_EQ(widgetAt(frameCentre), frame(PrintLayoutPage::kMapFrameId));
  // A hidden item loses its frame altogether rather than keeping an invisible one.
  EXPECT_FALSE(frame(PrintLayoutPage::kGridId));
}

TEST_F(PageViewTest, DoubleClickEditsTheLegendOnly) {
  for (const char* id : {PrintLayoutPage::kTitleId, PrintLayoutPage::kLegendId}) {
    QTest::mouseDClick(frame(id), Qt::LeftButton, {}, frame(id)->rect().center());
  }
  // Counts only the edits, because the clicks that make up each double click may also log
  // selections. One edit from two items means the title's double click asked for none.
  EXPECT_EQ(calls.log.count("edit"), 1);
}

TEST_F(PageViewTest, ContextMenuOffersTheItemsCommands) {
  // The legend alone, of the two items compared here, has the edit entry at the top.
  EXPECT_EQ(frame(PrintLayoutPage::kLegendId)->menuEntries(),
            (QStringList{"编辑图例", "锁定", "置顶", "置底", "", "隐藏", "删除"}));
  change(PrintLayoutPage::kTitleId, {.locked = true});
  // A locked item offers 解锁 in place of 锁定; the other entries stay as they are for an unlocked
  // one.
  EXPECT_EQ(frame(PrintLayoutPage::kTitleId)->menuEntries(),
            (QStringList{"解锁", "置顶", "置底", "", "隐藏", "删除"}));

  // A right click selects, then the chosen entry runs once the menu has closed.
  _DecorationFrame* scaleBar = frame(PrintLayoutPage::kScaleBarId);
  QTest::mouseClick(scaleBar, Qt::RightButton, {}, scaleBar->rect().center());
  // The menu opens as a popup of its own, so it is waited for rather than read straight after the
  // click.
  QMenu* menu = test::waitForPopupMenu();
  ASSERT_TRUE(menu);
  // Opening the menu has so far only selected the item; no command has run.
  EXPECT_EQ(calls.log, QStringList{"select:print_scale_bar"});
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("置底")) action->trigger();
  }
  menu->close();
  // Triggering the action only makes the choice. The command follows once the menu is closed and
  // the event loop has run, so checking the log at once would be too early.
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls.log.size() == 2; }, test::kHangGuardMs));
  EXPECT_EQ(calls.log.last(), "back:print_scale_bar");
  for (const auto& [value, expected] : {std::pair{"lock", "lock:"},
                                        {"front", "front:"},
                                        {"hide", "hide:"},
                                        {"delete", "delete:"}}) {
    // Runs the remaining commands by their internal keys, without opening a menu for each. The
    // keys are not the captions the user reads.
    scaleBar->runMenuChoice(QString::fromLatin1(value));
    EXPECT_EQ(calls.log.last(), QString::fromLatin1(expected) + "print_scale_bar");
  }
}

TEST_F(PageViewTest, WheelZoomsAtThePointerAndHorizontalScrollDoesNothing) {
  const QPointF at(300, 200);
  // Sends the event straight to the view with an empty pixel delta, so only the angle can drive
  // the zoom. An angle of 120 is one notch of an ordinary wheel.
  const auto wheel = [&](QPoint angle) {
    QWheelEvent e(at, view.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &e);
  };
  wheel({0, 120});   // away from the user: a negative scroll offset
  wheel({0, -120});  // towards the user
  wheel({120, 0});   // sideways
  // Three events but two zooms: the sideways one has no vertical angle and is dropped, not passed
  // on with a factor of 1.
  ASSERT_EQ(calls.zooms.size(), 2);
  EXPECT_EQ(calls.zooms[0].first, at);
  EXPECT_DOUBLE_EQ(calls.zooms[0].second, 1.12);
  // The two factors are reciprocals, so a notch in and a notch out return to the same scale.
  EXPECT_DOUBLE_EQ(calls.zooms[1].second, 1 / 1.12);
}

TEST_F(PageViewTest, TwoFingersPanAndPinchAndKeepMiceOffTheItems) {
  QPointingDevice* screen = QTest::createTouchDevice();
  const QPoint a(100, 300), b(700, 300);
  // A touch sequence is sent when its temporary object dies at the end of the statement, so every
  // statement here is one event and all points chained in it arrive together.
  QTest::touchEvent(&view, screen).press(0, a, &view);
  EXPECT_FALSE(view.touchViewing());
  // The first finger has to be listed as stationary, because an event describes all the points in
  // contact, not only the one that changed.
  QTest::touchEvent(&view, screen).stationary(0).press(1, b, &view);
  EXPECT_TRUE(view.touchViewing());

  // A mouse press while two fingers are down reaches no item.
  const QPoint legend = centreOf(PrintLayoutPage::kLegendId);
  EXPECT_NE(widgetAt(legend), frame(PrintLayoutPage::kLegendId));

  // Moving together pans.
  QTest::touchEvent(&view, screen)
      .move(0, QPoint(110, 305), &view)
      .move(1, QPoint(710, 305), &view);
  // Both fingers moved in one event, so the centroid goes from (400, 300) to (410, 305) in one pan
  // and the spread stays 300. Split over two events, the spread would change in between.
  ASSERT_EQ(calls.pans.size(), 1);
  EXPECT_EQ(calls.pans[0], QPointF(10, 5));
  EXPECT_TRUE(calls.zooms.isEmpty());
  // Spread 300 → 300.5 (under 0.2 %): a pan only.
  QTest::touchEvent(&view, screen).stationary(0).move(1, QPoint(711, 305), &view);
  // The fingers are now at x 110 and 711, so the centroid moves by only half a pixel, and that is
  // still reported as a pan.
  EXPECT_EQ(calls.pans.size(), 2);
  EXPECT_TRUE(calls.zooms.isEmpty());
  // Spread 300.5 → 360.6: a pinch about the new centroid.
  QTest::touchEvent(&view, screen).move(0, QPoint(50, 305), &view).move(1, QPoint(771, 305), &view);
  ASSERT_EQ(calls.zooms.size(), 1);
  // With the fingers at x 50 and 771 the centroid is (50 + 771) / 2 = 410.5.
  EXPECT_EQ(calls.zooms[0].first, QPointF(410.5, 305));
  // The new spread is 721 / 2 = 360.5, giving a factor of about 1.2. It is measured from 300.5, so
  // the small change that caused no zoom still became the new reference.
  EXPECT_NEAR(calls.zooms[0].second, 360.5 / 300.5, 1e-9);

  QTest::touchEvent(&view, screen).release(0, QPoint(50, 305), &view).stationary(1);
  // Lifting one of the two fingers ends the gesture, though the other is still down, and the items
  // take the mouse again.
  EXPECT_FALSE(view.touchViewing());
  EXPECT_EQ(widgetAt(legend), frame(PrintLayoutPage::kLegendId));
  QTest::touchEvent(&view, screen).release(1, QPoint(771, 305), &view);
}

TEST_F(PageViewTest, MovingItemsKeepsTheLiveMapPicture) {
  // repaint() paints at once, unlike update(), so the counter is settled when the next line reads
  // it.
  view.repaint();
  const int painted = mapPaints;
  EXPECT_GE(painted, 1);
  for (int i = 0; i < 3; ++i) {
    // Read again on each pass because the item was replaced by the last change. All four sides
    // shift by 1 mm, so the item moves without changing size.
    const PrintRect r = page().items().at(3).rectMm;
    change(page().items().at(3).id,
           {.rectMm = PrintRect{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}});
    view.repaint();
  }
  // The map frame itself moves: the same picture, placed elsewhere.
  const PrintLayoutItem mapFrame = *page().mapFrameItem();
  // Left and right shift by the same 2 mm. The frame keeps its width, so the picture still fits.
  const PrintRect r = mapFrame.rectMm;
  change(mapFrame.id, {.rectMm = PrintRect{r.left + 2, r.top, r.right + 2, r.bottom}});
  view.repaint();
  // Every change went through setPage and brought a new painter callback, so this also shows that
  // a new callback by itself does not cause a map paint.
  EXPECT_EQ(mapPaints, painted);
  EXPECT_EQ(view.liveMapPaintCount(), 1);
  // A new extent paints the map again.
  PrintMapFrameContext context = page().mapFrameContext();
  // Now what the map shows has changed, not just where it lies, so the kept picture is out of
  // date.
  context.mapExtent.right += 10;
  setPage(page().copyWith({.mapFrameContext = context}));
  view.repaint();
  EXPECT_EQ(mapPaints, painted + 1);
}

TEST_F(PageViewTest, OneFingerWorksTheItemsAsTheMouseDoes) {
  QPointingDevice* screen = QTest::createTouchDevice();
  const QPoint title = centreOf(PrintLayoutPage::kTitleId);
  QTest::touchEvent(&view, screen).press(0, title, &view);
  // The touch goes to the view, not to the frame, yet it selects the title on press just as a
  // mouse press does.
  EXPECT_EQ(calls.log, QStringList{"select:print_title"});
  QTest::touchEvent(&view, screen).move(0, title + QPoint(15, 6), &view);
  QTest::touchEvent(&view, screen).release(0, title + QPoint(15, 6), &view);
  ASSERT_EQ(calls.moves.size(), 1);
  EXPECT_EQ(calls.moves[0], QPointF(15, 6));
  // One finger on an item moves that item and leaves the page where it is.
  EXPECT_TRUE(calls.pans.isEmpty());

  // A finger on the bare desk does nothing; a second finger ends the item's drag.
  QTest::touchEvent(&view, screen).press(0, QPoint(3, 3), &view);
  QTest::touchEvent(&view, screen).release(0, QPoint(3, 3), &view);
  QTest::touchEvent(&view, screen).press(0, title, &view);
  // From here two fingers are down, so the drag begun on the title is given up.
  QTest::touchEvent(&view, screen).stationary(0).press(1, QPoint(700, 500), &view);
  QTest::touchEvent(&view, screen).move(0, title + QPoint(20, 0), &view).stationary(1);
  // The finger that started on the title moved by 20, but the only move is still the one from the
  // first drag.
  EXPECT_EQ(calls.moves.size(), 1);
  QTest::touchEvent(&view, screen)
      .release(0, title + QPoint(20, 0), &view)
      .release(1, QPoint(700, 500), &view);
  // One selection for each of the two presses on the title. The press on the desk in between and
  // the second finger added none.
  EXPECT_EQ(calls.log.count("select:print_title"), 2);
}

TEST_F(PageViewTest, AStylusCountsWithTheFingers) {
  QPointingDevice pen(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus,
                      QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 3);
  // Returns whether the view took the event. Qt makes a mouse event from a tablet event that
  // nobody accepts, so a refusal is what lets the items see the pen.
  const auto tablet = [&](QEvent::Type type, QPointF at) {
    // During a move no button changes but the left one is held; on release the left one changes
    // and none is held any more.
    QTabletEvent e(type, &pen, at, view.mapToGlobal(at), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                   type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton,
                   type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
    QApplication::sendEvent(&view, &e);
    return e.isAccepted();
  };
  // Alone, the stylus leaves its mouse events to the items.
  EXPECT_FALSE(tablet(QEvent::TabletPress, QPointF(100, 100)));
  EXPECT_FALSE(view.touchViewing());
  QPointingDevice* screen = QTest::createTouchDevice();
  QTest::touchEvent(&view, screen).press(0, QPoint(300, 100), &view);
  // The pen at (100, 100) and one finger at (300, 100) together make the two points that a gesture
  // needs.
  EXPECT_TRUE(view.touchViewing());
  QTest::touchEvent(&view, screen).move(0, QPoint(320, 100), &view);
  ASSERT_EQ(calls.pans.size(), 1);
  // The finger moves by 20 while the pen rests, so the centroid moves by 10.
  EXPECT_EQ(calls.pans[0], QPointF(10, 0));
  // Within a gesture the view accepts the pen's events, which keeps them from also reaching the
  // items as mouse events.
  EXPECT_TRUE(tablet(QEvent::TabletMove, QPointF(120, 100)));
  EXPECT_EQ(calls.pans.size(), 2);
  tablet(QEvent::TabletRelease, QPointF(120, 100));
  // Lifting the pen leaves one finger, too few to go on with the gesture.
  EXPECT_FALSE(view.touchViewing());
  QTest::touchEvent(&view, screen).release(0, QPoint(320, 100), &view);
}
