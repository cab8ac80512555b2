// The edit history dialog on the map: it opens on the session's labels, and its undo and redo
// run at once through the session's undo and redo, busy refusal included, while it stays open.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_history_dialog.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"

namespace terrakit {
namespace {

using test::settle;

class MapEditHistory : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(116, 40, 116.01, 40.01)}}));
    auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    edit()._editSession = session;
    edit()._syncActiveTool();
  }
  MapEditPart& edit() { return state().edit(); }
  // An edit labelled `label`: moves the first vertex a little.
  void step(const QString& label) {
    EditableFeature before = session->working[0].clone();
    EditableFeature after = before.clone();
    after.rings[0][0].moveTo(after.rings[0][0].x() + 1e-6, after.rings[0][0].y());
    session->apply(std::make_unique<GeometryEditCmd>(0, before, after, label));
  }
  // Presses the dialog's buttons in `choices` order, keeping what it was shown at first and
  // after each step, then closes it.
  void answer(QList<EditHistoryChoice> choices) {
    edit()._askEditHistory = [this, choices](const EditHistoryView& v, EditHistoryStep step) {
      shown = v;
      after.clear();
      for (EditHistoryChoice c : choices) after << step(c);
      return QtFuture::makeReadyFuture();
    };
  }
  std::shared_ptr<EditSession> session;
  std::optional<EditHistoryView> shown;
  QList<EditHistoryView> after;
};

TEST_F(MapEditHistory, UndoAndRedoRunAtOnceAndTheDialogShowsTheNewHistory) {
  step("一");
  step("二");
  step("三");
  session->undo();
  answer({EditHistoryChoice::undo, EditHistoryChoice::undo});
  settle(edit()._showEditHistoryDialog());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->undo.rows.size(), 2);
  EXPECT_EQ(shown->undo.rows[0].title, QStringLiteral("二"));
  EXPECT_EQ(shown->redo.rows.size(), 1);
  // Two undos in one opening of the dialog, each shown as it happened.
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].undo.rows.size(), 1);
  EXPECT_EQ(after[0].redo.rows.size(), 2);
  EXPECT_EQ(after[1].undo.rows.size(), 0);
  EXPECT_FALSE(after[1].canUndo);
  EXPECT_EQ(after[1].redo.rows[0].title, QStringLiteral("一"));
  EXPECT_TRUE(session->undoStack.empty());

  answer({EditHistoryChoice::redo});
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(session->undoStack.size(), 1u);
  answer({});
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(session->undoStack.size(), 1u);
}

TEST_F(MapEditHistory, UndoWhileAnOperationRunsIsRefused) {
  step("一");
  edit()._editBusy = true;
  answer({EditHistoryChoice::undo});
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("正在处理几何编辑，请稍候"));
  EXPECT_EQ(session->undoStack.size(), 1u);
}

TEST_F(MapEditHistory, TheDialogOverTheMapStaysOpenAcrossSteps) {
  step("一");
  step("二");
  view->resize(900, 700);
  view->show();
  const QFuture<void> done = edit()._showEditHistoryDialog();
  auto* dialog = test::waitForOpenDialog<EditHistoryDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->redoButton()->isEnabled());
  dialog->undoButton()->click();
  EXPECT_EQ(session->undoStack.size(), 1u);
  EXPECT_FALSE(done.isFinished()) << "one undo leaves the dialog open";
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->redoButton()->isEnabled());
  // Its keys: Ctrl+Z undoes the last step, Ctrl+Y and Ctrl+Shift+Z redo.
  QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(session->undoStack.empty());
  EXPECT_FALSE(dialog->undoButton()->isEnabled());
  QTest::keyClick(dialog, Qt::Key_Y, Qt::ControlModifier);
  QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session->undoStack.size(), 2u);
  EXPECT_FALSE(done.isFinished());
  dialog->closeButton()->click();
  settle(done);
  // Without a session nothing opens.
  edit()._editSession.reset();
  EXPECT_TRUE(edit()._showEditHistoryDialog().isFinished());
}

}  // namespace
}  // namespace terrakit
