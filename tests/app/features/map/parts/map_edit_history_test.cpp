// The edit history dialog on the map: it opens on the session's labels, and its undo and redo
// run after it closes through the session's undo and redo, busy refusal included.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_history_dialog.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_panels_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"

namespace terrakit {
namespace {

using test::settle;

// Puts a layer with one square into a running edit session. Tests either replace the dialog
// through answer(), which also records what it would have shown, or leave it alone and click the
// real one.
class MapEditHistory : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(116, 40, 116.01, 40.01)}}));
    auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
    state()._insertEntryOnTop(LRef::vector(layer));
    session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    edit()._editSession = session;
  }
  MapEditPart& edit() { return state().edit(); }
  // An edit labelled `label`: moves the first vertex a little.
  void step(const QString& label) {
    // The command needs both states to go either way. Starting from the working list makes
    // successive steps build on each other.
    EditableFeature before = session->working[0].clone();
    EditableFeature after = before.clone();
    after.rings[0][0].moveTo(after.rings[0][0].x() + 1e-6, after.rings[0][0].y());
    session->apply(std::make_unique<GeometryEditCmd>(0, before, after, label));
  }
  // Answers the dialog with `choice` and keeps what it was shown.
  void answer(EditHistoryChoice choice) {
    // The ready future stands for a user who answers at once.
    edit()._askEditHistory = [this, choice](const EditHistoryView& v) {
      shown = v;
      return QtFuture::makeReadyFuture(choice);
    };
  }
  std::shared_ptr<EditSession> session;
  std::optional<EditHistoryView> shown;
};

TEST_F(MapEditHistory, UndoAndRedoRunAfterTheDialogCloses) {
  step("一");
  step("二");
  step("三");
  // Leaves 一 and 二 to undo and 三 to redo. The list shows the newest first, so 二 is in row 0;
  // choosing undo takes it off and leaves one step, redo brings it back, and close changes
  // nothing.
  session->undo();
  answer(EditHistoryChoice::undo);
  settle(edit()._showEditHistoryDialog());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->undo.rows.size(), 2);
  EXPECT_EQ(shown->undo.rows[0].title, QStringLiteral("二"));
  EXPECT_EQ(shown->redo.rows.size(), 1);
  EXPECT_EQ(session->undoStack.size(), 1u) << "one more step undone";

  answer(EditHistoryChoice::redo);
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(session->undoStack.size(), 2u);
  answer(EditHistoryChoice::close);
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(session->undoStack.size(), 2u);
}

// The busy flag is set by hand. The choice made in the dialog must then end in a message, with the
// step still on the stack.
TEST_F(MapEditHistory, UndoWhileAnOperationRunsIsRefused) {
  step("一");
  edit()._editBusy = true;
  answer(EditHistoryChoice::undo);
  settle(edit()._showEditHistoryDialog());
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("正在处理几何编辑，请稍候"));
  EXPECT_EQ(session->undoStack.size(), 1u);
}

TEST_F(MapEditHistory, TheDialogOverTheMapRedoes) {
  step("一");
  session->undo();
  view->resize(900, 700);
  view->show();
  // The future stays open until the dialog is answered, so the click has to come before settle.
  const QFuture<void> done = edit()._showEditHistoryDialog();
  auto* dialog = test::waitForOpenDialog<EditHistoryDialog>();
  ASSERT_TRUE(dialog);
  // The single step is already undone, leaving nothing but redo.
  EXPECT_FALSE(dialog->undoButton()->isEnabled());
  dialog->redoButton()->click();
  settle(done);
  EXPECT_EQ(session->undoStack.size(), 1u);
  // Without a session nothing opens.
  edit()._editSession.reset();
  EXPECT_TRUE(edit()._showEditHistoryDialog().isFinished());
}

}  // namespace
}  // namespace terrakit
