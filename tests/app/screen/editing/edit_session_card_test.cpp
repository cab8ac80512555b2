// The edit session card in the layer panel: its status line, hint and buttons follow the
// session, and its buttons reach the history, apply and exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_history_dialog.h"
#include "features/editing/edit_session.h"
#include "features/layer_panel/layer_panel.h"
#include "screen/editing/edit_session_card.h"
#include "screen/editing/map_edit_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

// Tests share one layer of two box-shaped features with the card already found in the panel.
// open() attaches a session and step() adds undoable edits, so a test can set exact counts and
// read them back from the card.
class EditSessionCardTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    // Set before the base SetUp runs, so the flag is already in place when the view is built.
    withLayerPanel = true;
    MapViewFixture::SetUp();
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(
        {{test::boxRing(116, 40, 116.01, 40.01)}, {test::boxRing(116.02, 40, 116.03, 40.01)}}));
    layer = std::make_shared<MapLayer>("a", QStringLiteral("小班"), QColor(Qt::red), data);
    state().setState([&] { state().layers().insertOnTop(LRef::vector(layer)); });
    auto* panel = qobject_cast<LayerPanel*>(view->layerPanel());
    ASSERT_TRUE(panel);
    card = panel->editSessionCardHost()->findChild<EditSessionCard*>();
    ASSERT_TRUE(card);
  }
  // The mode is set before the session enters the state, so the card's first refresh already sees
  // select mode.
  void open() {
    session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    state().setState([&] { state().edit()._editSession = session; });
  }
  // Shifts the first vertex of feature 0 slightly and applies it as one command, so n calls leave
  // n steps to undo. The two clones keep the old geometry intact while the new one is changed.
  void step() {
    EditableFeature before = session->working[0].clone();
    EditableFeature after = before.clone();
    after.rings[0][0].moveTo(after.rings[0][0].x() + 1e-6, after.rings[0][0].y());
    session->apply(std::make_unique<GeometryEditCmd>(0, before, after, QStringLiteral("移动")));
  }
  std::shared_ptr<MapLayer> layer;
  std::shared_ptr<EditSession> session;
  EditSessionCard* card = nullptr;
};

TEST_F(EditSessionCardTest, FollowsTheSession) {
  EXPECT_TRUE(card->isHidden()) << "no session, no card";
  open();
  EXPECT_FALSE(card->isHidden());
  for (int i = 0; i < 3; ++i) step();
  // The selection is written straight to the session, so the empty setState() below is what makes
  // the card read it.
  session->selected = {0, 1};
  state().setState();
  EXPECT_EQ(card->model().title, QStringLiteral("正在编辑：小班"));
  EXPECT_EQ(card->statusLine()->accessibleName(),
            QStringLiteral("选择模式 · 未保存 3 · 已选 2 · 捕捉 开 · 12px"));
  // Part 1 is the unsaved count: amber while steps are pending, green once there are none.
  EXPECT_EQ(card->statusLine()->parts().value(1).color, QColor(0xD9, 0x8C, 0x00));
  EXPECT_TRUE(card->hintLabel()->isHidden());

  // A tool with a hint; history opens on the session.
  state().setState([&] { session->mode = EditMode::cutHole; });
  EXPECT_FALSE(card->hintLabel()->isHidden());
  EXPECT_EQ(card->hintLabel()->text(), QStringLiteral("勾绘面，右键或长按完成"));
  // The stub replaces the history dialog and returns a finished future; asked turns true only if
  // it was called with three undo rows.
  bool asked = false;
  state().edit()._askEditHistory = [&](const EditHistoryView& v, EditHistoryStep) {
    asked = v.undo.rows.size() == 3;
    return QtFuture::makeReadyFuture();
  };
  card->button("history")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(asked);

  // Nothing unsaved, snapping off.
  while (session->undo()) {
  }
  state().setState([&] { state().edit()._snapConfig.enabled = false; });
  // The mode is still cutHole and undoing keeps the selection. With snapping off, the pixel
  // tolerance leaves the line too.
  EXPECT_EQ(card->statusLine()->accessibleName(),
            QStringLiteral("擦除 · 无未保存 · 已选 2 · 捕捉 关"));
  EXPECT_EQ(card->statusLine()->parts().value(1).color, QColor(0x10, 0xB9, 0x81));
  EXPECT_TRUE(card->button("history")->isEnabled()) << "three steps to redo";

  // The fixture still holds the session, so the card hides because the state has none, not because
  // the session was destroyed.
  state().setState([&] { state().edit()._editSession.reset(); });
  EXPECT_TRUE(card->isHidden());
}

TEST_F(EditSessionCardTest, ApplyAndExitWaitForGeometryOperationsOnly) {
  open();
  EXPECT_FALSE(card->button("history")->isEnabled());
  // A running topology task alone must not block leaving the session; _editBusy does.
  state().setState([&] { state().topology()._topoBusy = true; });
  EXPECT_TRUE(card->button("apply")->isEnabled());
  EXPECT_TRUE(card->button("exit")->isEnabled());
  state().setState([&] { state().edit()._editBusy = true; });
  EXPECT_FALSE(card->button("apply")->isEnabled());
  EXPECT_FALSE(card->button("exit")->isEnabled());
  // Cleared before the click below, since Qt ignores click() on a disabled button.
  state().setState([&] {
    state().edit()._editBusy = false;
    state().topology()._topoBusy = false;
  });
  // Exit on an unchanged session leaves at once.
  card->button("exit")->click();
  EXPECT_FALSE(state().edit().hasSession());
}

}  // namespace
}  // namespace terrakit
