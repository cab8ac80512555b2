// The field manager's building blocks: the dialog frame, the field rows, the empty states.
#include "features/attributes/field_manager_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/widgets/app_reorderable_list_view.h"
#include "features/attributes/attribute_dialog_kit.h"
#include "features/attributes/field_manager.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Counts what the shell reports. The callbacks hold a reference to it, so it has to outlive the
// shell.
struct Calls {
  QStringList searches;
  int adds = 0, deletes = 0, closes = 0;
};

// canReorder also stands for the search state: when it is false, only 3 of the 12 fields count as
// shown.
FieldManagerDialogShellInputs shellInputs(Calls& calls, int selected, bool canReorder) {
  FieldManagerDialogShellInputs in;
  in.subtitle = QStringLiteral("小班<b>2024</b>");
  in.totalCount = 12;
  in.shownCount = canReorder ? 12 : 3;
  in.selectedCount = selected;
  in.canReorder = canReorder;
  in.searchChanged = [&calls](const QString& t) { calls.searches << t; };
  in.add = [&calls] { ++calls.adds; };
  // With nothing selected the callback stays empty, which goes along with the disabled delete
  // button checked below.
  if (selected > 0) in.deleteSelected = [&calls] { ++calls.deletes; };
  in.close = [&calls] { ++calls.closes; };
  return in;
}

TEST(FieldManagerDialogShell, CountersToolbarAndFooterFollowTheState) {
  Calls calls;
  FieldManagerDialogShell shell(shellInputs(calls, 0, true), new QLabel(QStringLiteral("body")));
  EXPECT_EQ(shell.objectName(), QStringLiteral("field_manager_dialog_shell"));
  EXPECT_EQ(shell.titleLabel()->text(), QStringLiteral("字段管理"));
  EXPECT_EQ(shell.subtitleLabel()->fullText(), QStringLiteral("小班<b>2024</b>"));
  // The subtitle holds markup on purpose: a layer's name must appear literally and not turn bold.
  EXPECT_EQ(shell.subtitleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(shell.closeButton()->toolTip(), QStringLiteral("关闭"));
  EXPECT_EQ(shell.totalChip()->text(), QStringLiteral("字段 12"));
  EXPECT_EQ(shell.shownChip()->text(), QStringLiteral("显示 12"));
  EXPECT_EQ(shell.selectedChip()->text(), QStringLiteral("已选 0"));
  EXPECT_FALSE(shell.selectedChip()->isHighlighted());
  EXPECT_EQ(shell.reorderChip()->text(), QStringLiteral("可拖拽排序"));
  EXPECT_EQ(shell.deleteSelectedButton()->text(), QStringLiteral("批量删除"));
  EXPECT_FALSE(shell.deleteSelectedButton()->isEnabled());
  EXPECT_EQ(shell.footerHint()->text(), QStringLiteral("拖动字段可调整属性表显示顺序"));
  EXPECT_EQ(shell.searchBox()->placeholderText(), QStringLiteral("搜索字段名"));
  EXPECT_EQ(shell.searchBox()->objectName(), QStringLiteral("field_manager_search"));
  EXPECT_EQ(shell.addButton()->objectName(), QStringLiteral("field_manager_toolbar_add"));
  EXPECT_EQ(shell.deleteSelectedButton()->objectName(),
            QStringLiteral("field_manager_toolbar_delete_selected"));

  // The host's update after three fields were selected and a search began.
  QPointer<QWidget> oldBody = shell.body();
  // Refreshes counters, texts and callbacks in place. The body isn't part of the inputs and is
  // exchanged by the separate call after it.
  shell.update(shellInputs(calls, 3, false));
  shell.setBody(FieldManagerEmptyState::noMatches());
  EXPECT_EQ(shell.selectedChip()->text(), QStringLiteral("已选 3"));
  EXPECT_TRUE(shell.selectedChip()->isHighlighted());
  EXPECT_EQ(shell.shownChip()->text(), QStringLiteral("显示 3"));
  EXPECT_EQ(shell.deleteSelectedButton()->text(), QStringLiteral("删除 3 个字段"));
  EXPECT_TRUE(shell.deleteSelectedButton()->isEnabled());
  EXPECT_EQ(shell.reorderChip()->text(), QStringLiteral("搜索时暂停排序"));
  EXPECT_EQ(shell.footerHint()->text(), QStringLiteral("清空搜索后可拖拽排序"));
  // The old body may be gone already or still await deletion. QPointer turns null in the first
  // case; in the second it must at least have no parent any more.
  EXPECT_EQ(oldBody.isNull() ? nullptr : oldBody->parentWidget(), nullptr);
  ASSERT_NE(shell.findChild<FieldManagerEmptyState*>(), nullptr);

  // Setting the text from code has to report as typing does, and each change reports once, hence
  // "m" and then "mj".
  shell.searchBox()->setText(QStringLiteral("m"));
  shell.searchBox()->setText(QStringLiteral("mj"));
  QTest::mouseClick(shell.addButton(), Qt::LeftButton);
  QTest::mouseClick(shell.deleteSelectedButton(), Qt::LeftButton);
  QTest::mouseClick(shell.closeButton(), Qt::LeftButton);
  QTest::mouseClick(shell.doneButton(), Qt::LeftButton);
  EXPECT_EQ(calls.searches, (QStringList{"m", "mj"}));
  EXPECT_EQ(calls.adds, 1);
  EXPECT_EQ(calls.deletes, 1);
  // The close button in the header and the done button share one callback, so the two clicks add
  // up to 2.
  EXPECT_EQ(calls.closes, 2);
}

TEST(FieldManagerDialogShell, SizedToTheWindowWithinItsBounds) {
  struct Case {
    QSize window;
    QSize expected;
  };
  // The dialog takes the window's size less 48 by 72, held between 360 x 420 and 560 x 640. So 500
  // x 600 gives 452 x 528, and a 300 x 300 window gets the minimum even though that is larger than
  // the window.
  const Case cases[] = {
      {{1280, 900}, {560, 640}}, {{300, 300}, {360, 420}}, {{500, 600}, {452, 528}}};
  for (const Case& c : cases) {
    QWidget window;
    window.resize(c.window);
    Calls calls;
    // Declared after its parent and so destroyed before it, which keeps the window from deleting a
    // child that lives on the stack.
    FieldManagerDialogShell shell(shellInputs(calls, 0, true), nullptr, {}, &window);
    EXPECT_EQ(shell.size(), c.expected) << c.window.width();
  }
}

TEST(FieldManagerFieldTile, RowsReportTheirActionsAndHaveHandlesOnlyWhenReordering) {
  bool selected = false;
  int renames = 0, deletes = 0;
  FieldManagerFieldTileInputs in;
  // Qt reads an ampersand in button and label texts as a shortcut mark, so this name shows whether
  // it comes through unchanged in the label and the object names.
  in.name = QStringLiteral("A&B");
  in.dragHandle = true;
  in.selectionChanged = [&](bool on) { selected = on; };
  in.rename = [&] { ++renames; };
  in.remove = [&] { ++deletes; };
  FieldManagerFieldTile tile(in);
  EXPECT_EQ(tile.objectName(), QStringLiteral("field_manager_field_A&B"));
  EXPECT_EQ(tile.height(), 44);
  EXPECT_EQ(tile.checkBox()->objectName(), QStringLiteral("field_manager_select_A&B"));
  ASSERT_NE(tile.dragHandle(), nullptr);
  EXPECT_EQ(tile.dragHandle()->objectName(), QStringLiteral("field_manager_drag_A&B"));
  EXPECT_EQ(tile.dragHandle()->width(), 30);
  EXPECT_EQ(tile.nameLabel()->fullText(), QStringLiteral("A&B"));
  EXPECT_EQ(tile.renameButton()->objectName(), QStringLiteral("field_manager_rename_A&B"));
  EXPECT_EQ(tile.renameButton()->toolTip(), QStringLiteral("重命名"));
  EXPECT_EQ(tile.deleteButton()->objectName(), QStringLiteral("field_manager_delete_A&B"));
  EXPECT_EQ(tile.deleteButton()->toolTip(), QStringLiteral("删除"));
  tile.checkBox()->click();
  EXPECT_TRUE(selected);
  tile.renameButton()->click();
  tile.deleteButton()->click();
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(deletes, 1);

  in.dragHandle = false;
  in.selected = true;
  FieldManagerFieldTile searching(in);
  // While searching, the handle isn't created at all, not merely hidden, so callers must expect
  // null here.
  EXPECT_EQ(searching.dragHandle(), nullptr);
  EXPECT_EQ(searching.findChild<QWidget*>(QStringLiteral("field_manager_drag_A&B")), nullptr);
  EXPECT_TRUE(searching.checkBox()->isChecked());
  EXPECT_TRUE(searching.property("selected").toBool());
  // The flag is still true from the first tile, so false proves that this tile's callback ran and
  // passed the new state.
  searching.checkBox()->click();
  EXPECT_FALSE(selected);
}

TEST(FieldManagerFieldTile, DragHandlesMoveRowsThroughTheReorderableList) {
  // The host's reorderable body: rows dragged by their handles, moves applied with
  // reorderFieldNames.
  QStringList names{"a", "b", "c", "d"};
  AppReorderableListView list;
  // Tall enough for all four rows of 44 pixels, so that the last one is in view as a drop target
  // without scrolling.
  list.resize(300, 400);
  // Reads the names when a row is built, so a reload after a move is enough to show the new order.
  list.setItemBuilder([&](int i) {
    FieldManagerFieldTileInputs in;
    in.name = names[i];
    in.dragHandle = true;
    return new FieldManagerFieldTile(in);
  });
  list.setOnReorder([&](int from, int to) {
    // Must come before the reload, which builds the rows from this list.
    names = reorderFieldNames(names, from, to);
    list.reload();
  });
  list.setItemCount(4);
  list.show();
  // The positions below are only meaningful once the window is on screen and laid out, so the test
  // stops here otherwise.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list, test::kHangGuardMs));
  auto* tile = qobject_cast<FieldManagerFieldTile*>(list.row(0));
  ASSERT_NE(tile, nullptr);
  QWidget* handle = tile->dragHandle();
  QWidget* target = list.row(3);
  const QPoint start = handle->rect().center();
  // All mouse events go to the handle, so the end point is converted into its coordinates. It lies
  // 2 pixels above the lower edge of the last row, which drops "a" after "d" and not before it.
  const QPoint end = handle->mapFrom(
      target->window(), target->mapTo(target->window(), QPoint(10, target->height() - 2)));
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  // A short first move of 12 pixels, more than Qt's default drag distance of 10, comes before the
  // jump to the end point.
  QTest::mouseMove(handle, start + QPoint(0, 12));
  QTest::mouseMove(handle, end);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, end);
  EXPECT_EQ(names, (QStringList{"b", "c", "d", "a"}));
}

TEST(FieldManagerEmptyState, TheTwoMessages) {
  // The factory returns a widget without a parent, so the test has to own it; in the shell test
  // above it is handed to setBody() instead.
  std::unique_ptr<FieldManagerEmptyState> none(FieldManagerEmptyState::noFields());
  EXPECT_EQ(none->titleLabel()->text(), QStringLiteral("暂无字段"));
  EXPECT_EQ(none->hintLabel()->text(), QStringLiteral("可以先添加字段，再为要素补充属性值。"));
  // Has its own hint because the way out differs: here fields exist and the search hides them, so
  // adding one wouldn't help.
  std::unique_ptr<FieldManagerEmptyState> noMatch(FieldManagerEmptyState::noMatches());
  EXPECT_EQ(noMatch->titleLabel()->text(), QStringLiteral("没有匹配的字段"));
  EXPECT_EQ(noMatch->hintLabel()->text(), QStringLiteral("换个关键词，或清空搜索后查看全部字段。"));
}

}  // namespace
}  // namespace terrakit
