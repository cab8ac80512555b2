// The edit history dialog: its content from the session's labels, its buttons and its size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "features/editing/edit_history_dialog.h"

namespace terrakit {
namespace {

// Builds the dialog from two lists of step names and reads its labels back as plain text, so each
// test can compare a whole column at once. describeEditHistory turns the lists into rows and
// button states, and the dialog only shows them. A click is passed on as a signal, and the owner
// answers with a new view through setView. A missing column gives an empty list here, which fails
// the comparison instead of crashing.
QStringList labelsIn(const QWidget& w, const QString& objectName) {
  QStringList out;
  const QWidget* box = w.findChild<QWidget*>(objectName);
  if (!box) return out;
  for (const QLabel* l : box->findChildren<QLabel*>()) out << l->text();
  return out;
}

TEST(EditHistoryDialog, RowsNewestFirstWithTheNewestMarked) {
  // Three edits, one undone.
  const EditHistoryView v = describeEditHistory({"移动顶点", "合并要素"}, {"删除洞"});
  // Numbers count back from the newest step, so 1 is the next to be undone or redone, and only
  // that row has the mark.
  ASSERT_EQ(v.undo.rows.size(), 2);
  EXPECT_EQ(v.undo.rows[0], (EditHistoryRow{1, "移动顶点", "最新"}));
  EXPECT_EQ(v.undo.rows[1], (EditHistoryRow{2, "合并要素", ""}));
  ASSERT_EQ(v.redo.rows.size(), 1);
  EXPECT_EQ(v.redo.rows[0], (EditHistoryRow{1, "删除洞", "最新"}));
  EXPECT_TRUE(v.canUndo);
  EXPECT_TRUE(v.canRedo);

  EditHistoryDialog dialog(v);
  EXPECT_EQ(dialog.titleLabel()->text(), QStringLiteral("编辑历史"));
  // The heading comes first, then number, name and mark for each row. The second row's empty mark
  // adds no label, so the list ends at its name.
  EXPECT_EQ(labelsIn(dialog, "edit_history_undo"),
            (QStringList{"可撤销", "1", "移动顶点", "最新", "2", "合并要素"}));
  EXPECT_EQ(labelsIn(dialog, "edit_history_redo"), (QStringList{"可重做", "1", "删除洞", "最新"}));
  EXPECT_TRUE(dialog.undoButton()->isEnabled());
  EXPECT_TRUE(dialog.redoButton()->isEnabled());
}

TEST(EditHistoryDialog, AFreshSessionHasNothingToUndoOrRedo) {
  EditHistoryDialog dialog(describeEditHistory({}, {}));
  // An empty column shows only its heading, which then says that there is nothing.
  EXPECT_EQ(labelsIn(dialog, "edit_history_undo"), QStringList{"可撤销：无"});
  EXPECT_EQ(labelsIn(dialog, "edit_history_redo"), QStringList{"可重做：无"});
  EXPECT_FALSE(dialog.undoButton()->isEnabled());
  EXPECT_FALSE(dialog.redoButton()->isEnabled());
  EXPECT_TRUE(dialog.closeButton()->isEnabled());
}

TEST(EditHistoryDialog, StepsAskTheOwnerAndKeepTheDialogOpenAndALongHistoryScrolls) {
  QStringList many;
  // Sixty rows are meant to exceed the height limit, so the content area has to stop growing and
  // scroll.
  for (int i = 0; i < 60; ++i) many << QStringLiteral("步骤 %1").arg(i);
  EditHistoryDialog dialog(describeEditHistory(many, {"x"}));
  EXPECT_LE(dialog.contentArea()->height(), EditHistoryDialog::kMaxContentHeight);
  EXPECT_LE(dialog.width(), 360);
  QList<EditHistoryChoice> asked;
  QObject::connect(&dialog, &EditHistoryDialog::stepRequested,
                   [&](EditHistoryChoice c) { asked << c; });
  dialog.undoButton()->click();
  dialog.redoButton()->click();
  // The clicks only report the choice; the dialog changes no history itself.
  EXPECT_EQ(asked, (QList<EditHistoryChoice>{EditHistoryChoice::undo, EditHistoryChoice::redo}));
  EXPECT_EQ(dialog.result(), 0) << "still open";
  // The owner's new history replaces the old one.
  dialog.setView(describeEditHistory({}, {"甲", "乙"}));
  // Widgets released with deleteLater go only when their deferred delete event is handled, and no
  // event loop runs here. Without this call labelsIn could still find old rows.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(labelsIn(dialog, "edit_history_undo"), QStringList{"可撤销：无"});
  // The button states must follow the new view, not the sixty steps shown before.
  EXPECT_FALSE(dialog.undoButton()->isEnabled());
  EXPECT_TRUE(dialog.redoButton()->isEnabled());
  dialog.closeButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace terrakit
