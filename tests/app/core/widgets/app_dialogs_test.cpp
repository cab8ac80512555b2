/*
 * Opens modal dialogs over a real host window and checks what each way of closing them answers. A
 * confirm dialog reports through a QFuture or a blocking exec, and while it is open a barrier
 * covers the host and takes its clicks and keys. Form and progress dialogs are opened with
 * openAppModal, and the progress dialog leaves only when its opener calls finish. Banners and tone
 * styles are tested for the colours they share with the dialogs. Closed dialogs are deleted later,
 * so tests call settle between an action and its check.
 */
#include "core/widgets/app_dialogs.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_message_banner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace terrakit;

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own host. Members are
// destroyed after TearDown, so leftover dialogs go first, while the host still exists.
struct DialogFixture : ::testing::Test {
  AppUiScope host{AppWorkbenchThemeId::a};
  QWidget* context = nullptr;
  void SetUp() override {
    context = new QWidget;
    host.setChild(context);
    host.resize(900, 640);
    host.show();
    QApplication::processEvents();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) delete w;
  }
  AppConfirmDialog* openDialog() const { return host.findChild<AppConfirmDialog*>(); }
  QWidget* barrier() const { return appModalBarrierOf(&host); }
  static void settle() {
    QApplication::processEvents();
    // processEvents alone leaves deleteLater requests pending here. Sending them makes a closed
    // dialog really disappear, so that openDialog cannot return it for the next case.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

QColor sampleButton(QPushButton* b) {
  const QImage img = b->grab().toImage();
  // Near the left edge at mid-height, so the sample is the fill and not a letter of the label.
  return img.pixelColor(6, img.height() / 2);
}

}  // namespace

TEST_F(DialogFixture, ConfirmAnswersYesOnlyForTheConfirmButton) {
  enum class Close { confirm, cancel, barrier, escape };
  const struct {
    Close how;
    bool want;
  } cases[] = {{Close::confirm, true},
               {Close::cancel, false},
               {Close::barrier, false},
               {Close::escape, false}};
  for (const auto& c : cases) {
    QFuture<bool> answer = showAppConfirmDialog(
        context, {.title = "删除图层", .message = "确定删除？", .confirmLabel = "删除"});
    AppConfirmDialog* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(barrier(), nullptr);
    EXPECT_EQ(dlg->cancelButton()->text(), QString("取消"));
    switch (c.how) {
      case Close::confirm:
        dlg->confirmButton()->click();
        break;
      case Close::cancel:
        dlg->cancelButton()->click();
        break;
      case Close::barrier:
        QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
        break;
      case Close::escape:
        QTest::keyClick(dlg, Qt::Key_Escape);
        break;
    }
    settle();
    // Fatal on failure, because result() on a future that has not finished would block the test
    // for good.
    ASSERT_TRUE(answer.isFinished()) << int(c.how);
    EXPECT_EQ(answer.result(), c.want) << int(c.how);
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_EQ(barrier(), nullptr);
  }
}

TEST_F(DialogFixture, ExecWaitsForTheAnswer) {
  // Queued first, because exec does not return until there is an answer; the timer fires inside
  // its event loop, when the dialog already exists.
  QTimer::singleShot(0, [this] { openDialog()->confirmButton()->click(); });
  EXPECT_TRUE(execAppConfirmDialog(
      context, {.title = "退出登录", .message = "确定退出？", .confirmLabel = "退出"}));
  QTimer::singleShot(0, [this] { openDialog()->reject(); });
  EXPECT_FALSE(execAppConfirmDialog(
      context, {.title = "退出登录", .message = "确定退出？", .confirmLabel = "退出"}));
}

TEST_F(DialogFixture, BarrierStaysWhenNotDismissible) {
  QFuture<bool> answer = showAppConfirmDialog(
      context,
      {.title = "提示", .message = "必须选择", .confirmLabel = "好", .barrierDismissible = false});
  ASSERT_NE(barrier(), nullptr);
  QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_FALSE(answer.isFinished());
  ASSERT_NE(openDialog(), nullptr);
  EXPECT_TRUE(openDialog()->isVisible());
  openDialog()->confirmButton()->click();
  settle();
  EXPECT_TRUE(answer.result());
}

TEST_F(DialogFixture, BarrierKeepsKeysFromTheCoveredWindow) {
  auto* field = new QLineEdit(context);
  field->show();
  showAppConfirmDialog(context, {.title = "提示", .message = "内容", .confirmLabel = "好"});
  // keyClicks sends to the field directly, whatever has the focus, so the empty text is the
  // barrier's work and not a matter of focus.
  QTest::keyClicks(field, "abc");
  EXPECT_TRUE(field->text().isEmpty());
  openDialog()->cancelButton()->click();
  settle();
  QTest::keyClicks(field, "abc");
  EXPECT_EQ(field->text(), QString("abc"));
}

TEST_F(DialogFixture, DangerConfirmIsRedOtherTonesKeepThePrimary) {
  const struct {
    AppFeedbackTone tone;
    // Warning and info share the primary colour of theme A; their tone still shows in the icon,
    // checked below.
    QRgb want;
  } cases[] = {{AppFeedbackTone::danger, 0xFFE05243},
               {AppFeedbackTone::warning, 0xFF0B61F4},
               {AppFeedbackTone::info, 0xFF0B61F4}};
  for (const auto& c : cases) {
    showAppConfirmDialog(
        context,
        {.title = "重置", .message = "将重置布局", .confirmLabel = "确定重置", .tone = c.tone});
    AppConfirmDialog* dlg = openDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(sampleButton(dlg->confirmButton()).rgba(), c.want) << int(c.tone);
    EXPECT_EQ(dlg->toneIcon()->effectiveColor(), appFeedbackToneStyle(false, c.tone).foreground);
    dlg->reject();
    settle();
  }
}

TEST_F(DialogFixture, ImpactBannerOnlyForNonBlankImpact) {
  showAppConfirmDialog(context, {.title = "修复",
                                 .message = "修复拓扑",
                                 .confirmLabel = "修复",
                                 .tone = AppFeedbackTone::warning,
                                 .impact = "  影响 12 个要素  "});
  AppConfirmDialog* dlg = openDialog();
  ASSERT_NE(dlg->impactBanner(), nullptr);
  EXPECT_EQ(dlg->impactBanner()->tone(), AppFeedbackTone::warning);
  EXPECT_EQ(dlg->impactBanner()->titleLabel()->text(), QString("影响范围"));
  EXPECT_EQ(dlg->impactBanner()->messageLabel()->text(), QString("影响 12 个要素"));
  dlg->reject();
  settle();
  showAppConfirmDialog(
      context, {.title = "修复", .message = "修复拓扑", .confirmLabel = "修复", .impact = "   "});
  // Spaces alone count as no impact. This dialog is left open for TearDown to delete.
  EXPECT_EQ(openDialog()->impactBanner(), nullptr);
}

TEST(AppFeedbackTone, StylesForLightAndDark) {
  const auto info = appFeedbackToneStyle(false, AppFeedbackTone::info);
  EXPECT_EQ(info.background.rgba(), 0xFFEAF6FFu);
  EXPECT_EQ(info.foreground.rgba(), 0xFF0B63F6u);
  const auto darkInfo = appFeedbackToneStyle(true, AppFeedbackTone::info);
  EXPECT_EQ(darkInfo.foreground.rgba(), 0xFF7DD3FCu);
  // Dark backgrounds are a tint: the colour is compared without its alpha, and the alpha of 0.16
  // on its own, with room for rounding.
  EXPECT_EQ(darkInfo.background.rgb(), QColor::fromRgba(0xFF22A3FF).rgb());
  EXPECT_NEAR(darkInfo.background.alphaF(), 0.16, 0.003);
  EXPECT_NEAR(appFeedbackToneStyle(true, AppFeedbackTone::success).background.alphaF(), 0.14,
              0.003);
  EXPECT_EQ(appFeedbackToneStyle(false, AppFeedbackTone::danger).background.rgba(), 0xFFFFECE8u);
  EXPECT_EQ(appFeedbackToneStyle(true, AppFeedbackTone::danger).foreground.rgba(), 0xFFE05243u);
  // Only theme D is dark.
  AppUiScope d(AppWorkbenchThemeId::d);
  AppUiScope b(AppWorkbenchThemeId::b);
  // The overload that takes a widget works out light or dark from the widget's scope, so two
  // scopes side by side must give different styles.
  EXPECT_EQ(appFeedbackToneStyle(&d, AppFeedbackTone::info).foreground.rgba(), 0xFF7DD3FCu);
  EXPECT_EQ(appFeedbackToneStyle(&b, AppFeedbackTone::info).foreground.rgba(), 0xFF0B63F6u);
}

TEST(AppMessageBanner, ShowsWhatItIsGivenInTheToneColours) {
  AppUiScope scope(AppWorkbenchThemeId::d);
  int actions = 0;
  auto* full = new AppMessageBanner(
      AppFeedbackTone::info, " 标题 ", "消息", "重试", [&] { ++actions; }, &scope);
  ASSERT_NE(full->titleLabel(), nullptr);
  EXPECT_EQ(full->titleLabel()->text(), QString("标题"));
  ASSERT_NE(full->actionButton(), nullptr);
  full->actionButton()->click();
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(full->progressBar(), nullptr);
  scope.show();
  QApplication::processEvents();
  EXPECT_EQ(full->messageLabel()->palette().color(QPalette::WindowText).rgba(), 0xFF7DD3FCu);
  EXPECT_EQ(full->titleLabel()->font().weight(), 800);
  EXPECT_EQ(full->iconWidget()->effectiveColor().rgba(), 0xFF7DD3FCu);

  // An action button needs both a label and a callback. This banner has the label but a null
  // callback, the next has the callback but an empty label.
  auto* bare =
      new AppMessageBanner(AppFeedbackTone::success, "  ", "只有消息", "重试", nullptr, &scope);
  EXPECT_EQ(bare->titleLabel(), nullptr);
  EXPECT_EQ(bare->actionButton(), nullptr);
  auto* noLabel = new AppMessageBanner(
      AppFeedbackTone::success, "", "消息", "", [] {}, &scope);
  EXPECT_EQ(noLabel->actionButton(), nullptr);
}

TEST(AppMessageBanner, OnlyProcessingShowsAMovingBar) {
  // Declared before the scope so that it outlives the bar, which is given a pointer to it and dies
  // with the scope.
  ManualClock clock;
  AppUiScope scope(AppWorkbenchThemeId::a);
  for (auto tone : {AppFeedbackTone::info, AppFeedbackTone::success, AppFeedbackTone::warning,
                    AppFeedbackTone::danger}) {
    // On the stack with a parent: it is destroyed at the end of the pass and takes itself off the
    // scope, so the scope does not delete it again.
    AppMessageBanner banner(tone, "", "消息", "", nullptr, &scope);
    EXPECT_EQ(banner.progressBar(), nullptr);
  }
  auto* banner =
      new AppMessageBanner(AppFeedbackTone::processing, "", "正在处理", "", nullptr, &scope);
  AppIndeterminateBar* bar = banner->progressBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->height(), 3);
  EXPECT_EQ(bar->color().rgba(), 0xFF0B63F6u);
  EXPECT_NEAR(bar->trackColor().alphaF(), 0.14, 0.003);
  bar->setClock(&clock);
  // Taken after the clock is swapped, so the difference comes from the 300 ms advance and no real
  // waiting is needed.
  const double before = bar->phase();
  clock.advance(300);
  EXPECT_NE(bar->phase(), before);
}

TEST_F(DialogFixture, FormShellLaysOutTitleSubtitleFieldAndActions) {
  auto* field = new QLineEdit;
  auto* ok = new QPushButton("确定");
  auto* shell = new AppFormDialogShell("重命名图层", "  输入新的名称  ", field, {ok}, 520, context);
  openAppModal(shell);
  settle();
  EXPECT_EQ(shell->subtitleLabel()->text(), QString("输入新的名称"));
  EXPECT_EQ(shell->subtitleLabel()->palette().color(QPalette::WindowText).rgba(), 0xFF667085u);
  EXPECT_EQ(shell->field(), field);
  EXPECT_LE(shell->width(), 520);
  // 20 px in from the left edge of the dialog.
  EXPECT_EQ(field->mapTo(shell, QPoint(0, 0)).x(), 20);
  EXPECT_LT(field->mapTo(shell, QPoint(0, 0)).y(), ok->mapTo(shell, QPoint(0, 0)).y());
  shell->reject();
  settle();

  // In a narrow window the shell keeps 24 px clear on each side.
  host.resize(400, 640);
  settle();
  auto* narrow = new AppFormDialogShell("标题", "", new QLineEdit, {}, 520, context);
  openAppModal(narrow);
  settle();
  EXPECT_EQ(narrow->subtitleLabel(), nullptr);
  // 520 is an upper limit and not a fixed width: the room left in the host, 400 - 2 * 24 = 352, is
  // smaller and wins.
  EXPECT_EQ(narrow->width(), 400 - 48);
  narrow->reject();
}

TEST_F(DialogFixture, ProgressDialogClosesOnlyWhenFinished) {
  auto* progress = new AppProgressDialog("正在导出…", context);
  // With false the barrier ignores clicks. Escape, close() and a barrier click are then tried in
  // turn, and none of them may end the dialog before finish is called.
  openAppModal(progress, false);
  settle();
  QTest::keyClick(progress, Qt::Key_Escape);
  progress->close();
  QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
  settle();
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->message(), QString("正在导出…"));
  EXPECT_NE(progress->findChild<AppSpinner*>(), nullptr);
  progress->finish();
  settle();
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(barrier(), nullptr);
}

TEST_F(DialogFixture, ProgressDialogWithATaskShowsItsProgressAndCancelsIt) {
  ManualClock clock;
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  auto* progress = new AppProgressDialog("正在修复无效几何…", context);
  EXPECT_EQ(progress->cancelButton(), nullptr);  // a plain spinner until a task is attached
  // Adds the cancel button; the manual clock takes the place of real time for the detail line.
  progress->attachTask(feedback, &clock);
  openAppModal(progress, false);
  settle();
  ASSERT_NE(progress->cancelButton(), nullptr);
  // No step has begun, so there is no total and only the elapsed time is shown.
  EXPECT_EQ(progress->detailLabel()->text(), QString("已用时 0s"));
  feedback->beginStep(200);
  feedback->addProcessed(50);
  // One watcher interval has to pass before the new counts appear: 50 of 200 is 25%.
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(progress->detailLabel()->text(), QString("已处理 50 / 200（25%），已用时 0s"));

  QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
  // The click marks the shared feedback as cancelled but does not close the dialog; the work has
  // to notice the mark and stop. The button is disabled at once, so the request cannot be
  // repeated.
  EXPECT_TRUE(feedback->isCancelled());
  EXPECT_FALSE(progress->cancelButton()->isEnabled());
  EXPECT_EQ(progress->cancelButton()->text(), QString("正在取消…"));
  // The dialog stays until the work has stopped and its opener finishes it.
  settle();
  EXPECT_TRUE(progress->isVisible());
  progress->finish();
  settle();
  EXPECT_FALSE(progress->isVisible());
}
