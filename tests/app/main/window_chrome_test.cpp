// Resizing the frameless main window from its edges and corners.
#include "main/window_chrome.h"
#include "main/app_main.h"
#include "platform/main_window.h"
#include "platform/qt_platform_services.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

using namespace terrakit;

namespace {

// Valid positions run from 0 to 999 and 0 to 699. Near a corner the grip reaches further along an
// edge than the border is thick: (997, 10) is 10 pixels below the top and still gives the top edge
// as well as the right one.
TEST(WindowEdgeResize, BorderAndCornerGripsGiveTheirEdges) {
  const QSize w(1000, 700);
  struct Case {
    QPoint pos;
    Qt::Edges edges;
  };
  const Case cases[] = {
      {{500, 350}, {}},
      {{0, 350}, Qt::LeftEdge},
      {{999, 350}, Qt::RightEdge},
      {{500, 2}, Qt::TopEdge},
      {{500, 697}, Qt::BottomEdge},
      {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
      {{997, 10}, Qt::RightEdge | Qt::TopEdge},      // along the right edge, near the corner
      {{990, 698}, Qt::RightEdge | Qt::BottomEdge},  // along the bottom edge, near the corner
      {{1000, 350}, {}},                             // outside
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowChrome::resizeEdgesAt(w, c.pos), c.edges) << c.pos.x() << "," << c.pos.y();
}

// Only the dragged edges move, so the 40 in the first case is ignored. Pulling the left edge in by
// 300 would leave a width of 700; the minimum of 900 stops it at x = 1100 - 900 = 200.
TEST(WindowEdgeResize, DraggedEdgesFollowThePointerWithinTheMinimum) {
  const QRect start(100, 100, 1000, 700);
  const QSize min(900, 560);
  struct Case {
    Qt::Edges edges;
    QPoint delta;
    QRect expected;
  };
  const Case cases[] = {
      {Qt::RightEdge, {100, 40}, QRect(100, 100, 1100, 700)},
      {Qt::LeftEdge, {-100, 0}, QRect(0, 100, 1100, 700)},
      {Qt::LeftEdge, {300, 0}, QRect(200, 100, 900, 700)},  // right edge stays
      {Qt::BottomEdge, {0, -500}, QRect(100, 100, 1000, 560)},
      {Qt::TopEdge | Qt::LeftEdge, {-20, -30}, QRect(80, 70, 1020, 730)},
      {Qt::BottomEdge | Qt::RightEdge, {-400, -400}, QRect(100, 100, 900, 560)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowChrome::resizedGeometry(start, c.edges, c.delta, min), c.expected);
}

struct EdgeResizeFixture : ::testing::Test {
  test::ScopedPlatformServices registry;
  MainWindow window;
  QWindow* handle = nullptr;
  void SetUp() override {
    registerQtPlatformServices(&window);
    window.setMinimumSize(WindowOptions::kMinWidth, WindowOptions::kMinHeight);
    window.setGeometry(100, 100, 1000, 700);
    window.show();
    // The native window exists only once the widget is shown, and drag() sends its events to that
    // window's handle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::kHangGuardMs));
    WindowChrome::enableEdgeResize(&window);
    handle = window.windowHandle();
  }
  // Drags from `from` (window coordinates at the press) by `delta` on the screen.
  void drag(QPoint from, QPoint delta) {
    // The target is fixed on the screen before the press. A drag of the left or top edge moves the
    // window itself, so the move and the release each subtract the top-left corner of that moment
    // to hit the same screen point.
    const QPoint global = window.mapToGlobal(from) + delta;
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, global - window.geometry().topLeft());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, global - window.geometry().topLeft());
    QCoreApplication::processEvents();
  }
};

TEST_F(EdgeResizeFixture, DraggingAnEdgeResizesTheWindowNeverBelowItsMinimum) {
  drag({998, 350}, {100, 0});  // right edge
  EXPECT_EQ(window.size(), QSize(1100, 700));
  EXPECT_EQ(window.geometry().topLeft(), QPoint(100, 100));

  // The window is 1100 by 700 by now, which puts this point in the corner grip. Following the
  // pointer would give 500 by 100, so both minimums apply.
  drag({1097, 698}, {-600, -600});  // bottom-right corner, far in
  EXPECT_EQ(window.size(), QSize(900, 560));

  // The width is already at its minimum, so the left edge has no room to move in and must not push
  // the whole window to the right.
  const int right = window.geometry().right();
  drag({2, 300}, {300, 0});  // left edge, inwards: the right edge stays
  EXPECT_EQ(window.width(), 900);
  EXPECT_EQ(window.geometry().right(), right);

  drag({450, 300}, {100, 100});  // the middle does not resize
  EXPECT_EQ(window.size(), QSize(900, 560));
}

TEST_F(EdgeResizeFixture, MaximisedWindowIsNotResizedFromItsEdges) {
  window.showMaximized();
  QCoreApplication::processEvents();
  const QSize size = window.size();
  // The press is placed from the actual maximised size, two pixels inside the right edge, where a
  // normal window would start to resize.
  drag({size.width() - 2, 300}, {-100, 0});
  EXPECT_EQ(window.size(), size);
}

}  // namespace
