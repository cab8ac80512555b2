/*
 * Follows toasts from the AppToast calls to the widget on screen and its removal. The fixture puts
 * a page inside an AppToastScope driven by a ManualClock, so lifetimes pass through advance() and
 * not by waiting. A toast raised from the page turns up in the scope as a floating card or as a
 * snack bar, depending on the scope's size. After a toast ends, settle() has to run before the
 * scope is checked, because removal may still be queued.
 */
#include "core/widgets/app_toast.h"
#include "core/theme/app_ui_scope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

using namespace terrakit;

namespace {

// The clock is declared before the scope because members are destroyed in reverse order, and the
// scope is handed the clock's address in SetUp().
struct ToastFixture : ::testing::Test {
  ManualClock clock;
  AppToastScope scope;
  QWidget* page = nullptr;

  void SetUp() override {
    scope.setClock(&clock);
    page = new QWidget;
    scope.setChild(page);
    resize(1280, 720);
    scope.show();
  }
  // Runs the events queued by the new size before a toast is raised, so later geometry checks see
  // the finished layout.
  void resize(int w, int h) {
    scope.resize(w, h);
    QApplication::processEvents();
  }
  AppToastCard* card() const { return scope.floatingToast(); }
  AppSnackBar* bar() const { return scope.snackBar(); }
  // processEvents() alone does not carry out deleteLater() requests made outside a running event
  // loop, so the DeferredDelete events are sent by hand.
  void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace

// The shorter side decides, whichever way the window is turned: 1000 x 580 and 580 x 1000 both
// give the snack bar, while 1000 x 600 gives the floating card.
TEST(AppToastRules, SurfaceAndDurations) {
  EXPECT_EQ(appToastSurfaceForSize({1000, 580}), AppToastSurface::mobileSnackBar);
  EXPECT_EQ(appToastSurfaceForSize({580, 1000}), AppToastSurface::mobileSnackBar);
  EXPECT_EQ(appToastSurfaceForSize({1000, 600}), AppToastSurface::floatingNotification);
  EXPECT_EQ(appToastDurationMs(AppToastKind::info), 2000);
  EXPECT_EQ(appToastDurationMs(AppToastKind::success), 2000);
  EXPECT_EQ(appToastDurationMs(AppToastKind::warning), 4000);
  EXPECT_EQ(appToastDurationMs(AppToastKind::error), 5000);
  EXPECT_EQ(appToastDurationMs(AppToastKind::processing), 30000);
  EXPECT_EQ(appToastKindColor(AppToastKind::processing).rgba(), 0xFF47AFFFu);
  EXPECT_EQ(appToastKindColor(AppToastKind::error).rgba(), 0xFFFF3A30u);
}

// Text made only of spaces, tabs or line breaks counts as blank for either call, and neither
// surface may appear.
TEST_F(ToastFixture, BlankTextShowsNothingAndTextIsTrimmed) {
  AppToast::info(page, "  ");
  AppToast::error(page, "\n\t");
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(bar(), nullptr);
  AppToast::success(page, " 已完成 ");
  ASSERT_NE(card(), nullptr);
  EXPECT_EQ(card()->text(), QString("已完成"));
  EXPECT_EQ(card()->displayedText(), QString("已完成"));
}

TEST_F(ToastFixture, SurfaceFollowsTheWindowSize) {
  resize(1000, 580);
  AppToast::info(page, "保存成功");
  ASSERT_NE(bar(), nullptr);
  EXPECT_EQ(card(), nullptr);
  EXPECT_EQ(bar()->text(), QString("保存成功"));
  // Along the bottom, across the page.
  EXPECT_EQ(bar()->geometry().bottom(), scope.height() - 1);
  EXPECT_EQ(bar()->width(), scope.width());
  // The bar is closed before the window grows, so the check for no bar further down concerns only
  // the second toast.
  bar()->dismiss();
  settle();

  resize(1000, 600);
  AppToast::info(page, "保存成功");
  ASSERT_NE(card(), nullptr);
  EXPECT_EQ(bar(), nullptr);
  // Top-right corner: 16 from the right, 56 from the top, 240..380 wide.
  EXPECT_EQ(card()->geometry().right(), scope.width() - 16 - 1);
  EXPECT_EQ(card()->y(), 56);
  EXPECT_GE(card()->width(), 240);
  EXPECT_LE(card()->width(), 380);
}

TEST_F(ToastFixture, EachKindStaysForItsTime) {
  const struct {
    AppToastKind kind;
    qint64 ms;
  } cases[] = {{AppToastKind::info, 2000},
               {AppToastKind::success, 2000},
               {AppToastKind::warning, 4000},
               {AppToastKind::error, 5000},
               {AppToastKind::processing, 30000}};
  // Runs every kind on both surfaces, since 1280 x 720 gives a card and 900 x 500 a bar.
  for (const auto& c : cases) {
    for (auto size : {QSize(1280, 720), QSize(900, 500)}) {
      resize(size.width(), size.height());
      AppToast::show(page, "处理中", c.kind);
      settle();
      // Falls through to bar() when there is no card; if neither exists the pointer is null and
      // the assertion stops the test.
      QWidget* shown = card() ? static_cast<QWidget*>(card()) : bar();
      ASSERT_NE(shown, nullptr);
      // Stops one millisecond short of the limit: an info toast is still up at 1999 ms and gone at
      // 2000 ms.
      clock.advance(c.ms - 1);
      settle();
      EXPECT_TRUE(card() || bar()) << int(c.kind) << " " << size.width();
      clock.advance(1);
      settle();
      EXPECT_EQ(card(), nullptr) << int(c.kind);
      EXPECT_EQ(bar(), nullptr) << int(c.kind);
    }
  }
}

TEST_F(ToastFixture, ANewToastReplacesTheShownOne) {
  for (auto size : {QSize(1280, 720), QSize(900, 500)}) {
    resize(size.width(), size.height());
    AppToast::info(page, "第一条");
    AppToast::warning(page, "第二条");
    settle();
    // Counts the real child widgets, because the scope's accessors return one toast each and would
    // not reveal an old one left behind.
    const auto cards = scope.findChildren<AppToastCard*>();
    const auto bars = scope.findChildren<AppSnackBar*>();
    ASSERT_EQ(cards.size() + bars.size(), 1) << size.width();
    EXPECT_EQ(card() ? card()->text() : bar()->text(), QString("第二条"));
    // Clears the toast so that the round with the other surface starts empty.
    scope.dismissAll();
    settle();
  }
}

TEST_F(ToastFixture, LongTextShowsThreeLinesAndAnEllipsis) {
  // Five explicit lines are cut to three, and the ellipsis at the end of the third stands for the
  // rest.
  AppToast::error(page, "第一行\n第二行\n第三行\n第四行\n第五行");
  ASSERT_NE(card(), nullptr);
  const QStringList lines = card()->displayedText().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QString("第一行"));
  EXPECT_TRUE(lines[2].endsWith(QChar(0x2026))) << lines[2].toStdString();

  // Seven characters repeated 40 times make 280 with no line break, so here wrapping at the
  // maximum width of 380 produces the lines.
  AppToast::error(page, QString("很长的错误信息").repeated(40));
  ASSERT_NE(card(), nullptr);
  const QStringList wrapped = card()->displayedText().split('\n');
  EXPECT_EQ(wrapped.size(), 3);
  EXPECT_TRUE(wrapped.last().endsWith(QChar(0x2026)));
  EXPECT_EQ(card()->width(), 380);
}

TEST_F(ToastFixture, HoverPausesTheTimeAndClickCloses) {
  AppToast::info(page, "悬停暂停");
  ASSERT_NE(card(), nullptr);
  // Uses 1500 of the 2000 ms an info toast has, which leaves 500.
  clock.advance(1500);
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(card(), &enter);
  EXPECT_TRUE(card()->isPaused());
  // Ten seconds under the pointer cost nothing; the remaining time is still 500 ms afterwards.
  clock.advance(10'000);
  settle();
  ASSERT_NE(card(), nullptr);
  EXPECT_EQ(card()->remainingMs(), 500);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(card(), &leave);
  // After the pointer leaves, the count goes on from 500 and does not start over: 499 ms keep the
  // card, one more closes it.
  clock.advance(499);
  settle();
  ASSERT_NE(card(), nullptr);
  clock.advance(1);
  settle();
  EXPECT_EQ(card(), nullptr);

  AppToast::info(page, "点击关闭");
  ASSERT_NE(card(), nullptr);
  QTest::mouseClick(card(), Qt::LeftButton, {}, QPoint(40, 10));
  settle();
  EXPECT_EQ(card(), nullptr);

  AppToast::info(page, "关闭按钮");
  ASSERT_NE(card(), nullptr);
  QTest::mouseClick(reinterpret_cast<QWidget*>(card()->closeButton()), Qt::LeftButton);
  settle();
  EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastFixture, SwipeAwayClosesAShortDragSnapsBack) {
  // Press, move and release `dx` to the side, in global coordinates as a drag reports them.
  const auto drag = [](QWidget* w, int dx) {
    const QPointF local(20, 10);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // A move names no button of its own and lists the left one as held. The local point stays the
    // same, so only the global position carries the distance.
    QMouseEvent move(QEvent::MouseMove, local, global + QPointF(dx, 0), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPointF(dx, 0), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  };
  AppToast::info(page, "滑动关闭");
  AppToastCard* c = card();
  ASSERT_NE(c, nullptr);
  const int restX = c->x();
  // A drag of 30 pixels must leave the same card at its old x, while 200 pixels close it. After
  // the second drag c may be deleted, so only card() is asked.
  drag(c, 30);
  settle();
  ASSERT_EQ(card(), c);
  EXPECT_EQ(c->x(), restX);
  drag(c, 200);
  settle();
  EXPECT_EQ(card(), nullptr);
}

TEST_F(ToastFixture, ToastsTakeTheThemeOfTheScopeInside) {
  // The new scope replaces the fixture's page as the child, so the toast below is raised from the
  // label inside it.
  auto* ui = new AppUiScope(AppWorkbenchThemeId::d);
  scope.setChild(ui);
  auto* inner = new QLabel("页面", ui);
  ui->setChild(inner);
  settle();
  // Compares addresses: the toast scope must use the very theme object of the inner scope.
  EXPECT_EQ(&scope.theme(), &ui->theme());
  EXPECT_TRUE(scope.theme().isDark());
  AppToast::info(inner, "暗色提示");
  ASSERT_NE(card(), nullptr);
  // The card is painted on the dark surface.
  const QImage img = card()->grab().toImage();
  EXPECT_EQ(img.pixelColor(img.width() / 2, 4), scope.theme().surface);
}
