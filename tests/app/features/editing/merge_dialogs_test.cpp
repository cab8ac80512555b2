// The merge dialogs: the attribute rule before a merge and the refusal of a selection.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include "features/editing/merge_dialogs.h"
#include "support/open_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Shows the two merge dialogs and checks their texts, their buttons and what they hand back. The
// content test builds the policy dialog directly, since its text depends only on the counts passed
// in. The other tests open a dialog through its show function, wait until it is on screen, click,
// and then wait for the returned future. That future finishes only through a button click, so the
// event loop has to run between the steps.
TEST(MergeAttrPolicyDialogTest, ContentFollowsTheSkippedCount) {
  MergeAttrPolicyDialog plain(0, 3, 3);
  EXPECT_EQ(plain.windowTitle(), QStringLiteral("合并选中面"));
  EXPECT_EQ(plain.maxWidth(), 460);
  EXPECT_FALSE(plain.statusIsWarning());
  EXPECT_EQ(plain.statusLabel()->text(), QStringLiteral("将合并 3 个面。"));
  EXPECT_EQ(plain.cancelButton()->text(), QStringLiteral("取消"));
  EXPECT_EQ(plain.confirmButton()->text(), QStringLiteral("合并 3 个"));
  ASSERT_EQ(plain.policyButtons().size(), 4);
  // The first rule is preselected, so confirming without touching the radio buttons still gives a
  // policy.
  EXPECT_TRUE(plain.policyButtons()[0]->isChecked());
  EXPECT_EQ(plain.policyButtons()[0]->text(), QStringLiteral("使用首个参与合并的要素属性"));
  EXPECT_EQ(plain.policyButtons()[3]->text(), QStringLiteral("合并后属性留空"));
  // The captions are collected from all child labels, so the check does not depend on their
  // position in the layout.
  const QStringList texts = [&] {
    QStringList out;
    for (const QLabel* l : plain.findChildren<QLabel*>()) out << l->text();
    return out;
  }();
  EXPECT_TRUE(texts.contains(QStringLiteral("合并后属性规则")));
  EXPECT_TRUE(texts.contains(QStringLiteral("尽量保留已有属性，空值向后补。")));

  // One polygon skipped, two mergeable, three selected. A skipped count above 0 switches the
  // status to a bold warning and changes both button texts.
  MergeAttrPolicyDialog skipped(1, 2, 3);
  EXPECT_TRUE(skipped.statusIsWarning());
  EXPECT_TRUE(skipped.statusLabel()->font().bold());
  EXPECT_EQ(skipped.statusLabel()->text(),
            QStringLiteral("可合并 2 个相邻/相交面；另有 1 个无法参与本次合并。"));
  EXPECT_EQ(skipped.cancelButton()->text(), QStringLiteral("取消并重新选择"));
  EXPECT_EQ(skipped.confirmButton()->text(), QStringLiteral("仅合并可合并的 2 个"));
}

TEST(MergeAttrPolicyDialogTest, AnswersTheChosenPolicyOrNone) {
  QWidget host;
  host.resize(800, 600);
  host.show();
  auto answer = showMergeAttrPolicyDialog(&host, 0, 2, 2);
  // The show function returns a future at once, so the open dialog has to be looked up before its
  // buttons can be clicked.
  auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  d->policyButtons()[2]->click();
  // The policy follows the radio button immediately, before the dialog is confirmed.
  EXPECT_EQ(d->policy(), MergeAttrPolicy::nonEmptyFirst);
  d->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(answer.result(), MergeAttrPolicy::nonEmptyFirst);

  answer = showMergeAttrPolicyDialog(&host, 0, 2, 2);
  d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  // A rule other than the default is picked before cancelling, to show that the choice is not
  // returned.
  d->policyButtons()[1]->click();
  d->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  // The result is an optional: cancelling leaves it empty, so the caller can tell it from every
  // real policy.
  EXPECT_FALSE(answer.result());
}

TEST(MergeSelectionIssueDialogTest, OneButtonCloses) {
  QWidget host;
  host.resize(800, 600);
  host.show();
  const QString message = mergeNoGroupMessage(2);
  QFuture<void> closed = showMergeSelectionIssueDialog(&host, message);
  auto* d = test::waitForOpenDialog<MergeSelectionIssueDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("无法一次合并"));
  // The dialog shows the text exactly as passed; choosing the wording is the caller's task.
  EXPECT_EQ(d->messageLabel()->text(), message);
  EXPECT_EQ(d->reselectButton()->text(), QStringLiteral("重新选择"));
  EXPECT_EQ(d->findChildren<QPushButton*>().size(), 1);
  // The future stays open as long as the dialog does, so code waiting on it continues only after
  // the click.
  EXPECT_FALSE(closed.isFinished());
  d->reselectButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isFinished(); }, test::kHangGuardMs));
}

}  // namespace
}  // namespace terrakit
