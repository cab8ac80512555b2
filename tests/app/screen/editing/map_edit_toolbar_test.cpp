// The edit toolbar on the map: posted to the title bar while a session is open and taken down
// when it ends, refreshed in place only when its signature changes, its controls driving the
// session, the assist menu, the 400 ms tooltip and the edit help.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/workbench/title_toolbar_sync.h"
#include "screen/editing/edit_help_dialog.h"
#include "screen/editing/edit_toolbar.h"
#include "screen/editing/map_edit_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

class MapEditToolbar : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(110, 30, 110.01, 30.01)}}));
    ref = LRef::vector(std::make_shared<MapLayer>("a", "地块", QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
  }
  EditSession& openSession(EditMode mode) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    state().setState([&] {
      edit()._editSession = session;
      edit()._syncActiveTool();
    });
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  // What the title bar shows once the frame is over.
  EditToolbar* posted() {
    QCoreApplication::sendPostedEvents(&state(), QEvent::MetaCall);
    return qobject_cast<EditToolbar*>(bus.titleToolbar.value().data());
  }
  LRefPtr ref;
};

TEST_F(MapEditToolbar, PostedWhileASessionIsOpenAndRefreshedOnlyOnChange) {
  EXPECT_EQ(posted(), nullptr);
  EditSession& s = openSession(EditMode::select);
  EditToolbar* bar = posted();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), "toolbar_edit");
  EXPECT_EQ(bar->layoutKeys().first(), "edit_select");
  EXPECT_TRUE(bar->button("edit_select")->descriptor().active);
  const int publishes = edit()._editToolbarPublishes;
  const int applies = bar->applyCount();

  // Rebuilds with the same values neither refresh nor repost it.
  state().setState();
  syncTitleToolbar(state());
  EXPECT_EQ(edit()._editToolbarPublishes, publishes);
  EXPECT_EQ(bar->applyCount(), applies);

  // A control switches the mode; the same widgets show the new state.
  EditToolBtn* polygon = bar->button("edit_create_polygon");
  ASSERT_NE(polygon, nullptr);
  QTest::mouseClick(polygon, Qt::LeftButton);
  EXPECT_EQ(s.mode, EditMode::createPolygon);
  EXPECT_EQ(posted(), bar);
  EXPECT_EQ(bar->button("edit_create_polygon"), polygon);
  EXPECT_TRUE(polygon->descriptor().active);
  EXPECT_EQ(edit()._editToolbarPublishes, publishes + 1);
  EXPECT_TRUE(bar->layoutKeys().contains("edit_finish"));
  EXPECT_FALSE(bar->button("edit_finish")->isEnabled());

  // Sketch points reach the toolbar: 撤销 takes them back one by one.
  state().setState([&] { edit()._sketchPoints = {QPointF(1.92, 0.53), QPointF(1.921, 0.53)}; });
  EditToolBtn* undo = bar->button("edit_undo");
  EXPECT_TRUE(undo->isEnabled());
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_EQ(edit()._sketchPoints.size(), 1);

  // The topology workbench running disables the row like a geometry operation.
  state().setState([&] { state().topology()._topoBusy = true; });
  EXPECT_FALSE(bar->button("edit_select")->isEnabled());
  EXPECT_TRUE(bar->button("edit_help")->isEnabled());
  QTest::mouseClick(bar->button("edit_select"), Qt::LeftButton);
  EXPECT_EQ(s.mode, EditMode::createPolygon);
  state().setState([&] { state().topology()._topoBusy = false; });

  // Discarding an unchanged session ends it and takes the toolbar down.
  QPointer<EditToolbar> guard(bar);
  QTest::mouseClick(bar->button("edit_discard"), Qt::LeftButton);
  EXPECT_FALSE(edit().hasSession());
  EXPECT_EQ(posted(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, test::kHangGuardMs));

  // The next session gets a fresh toolbar.
  openSession(EditMode::vertex);
  ASSERT_NE(posted(), nullptr);
  EXPECT_TRUE(posted()->button("edit_vertex")->descriptor().active);
}

TEST_F(MapEditToolbar, AttributesControlShowsThePanel) {
  EditSession& s = openSession(EditMode::select);
  EXPECT_FALSE(posted()->button("edit_attributes")->isEnabled());
  state().setState([&] { s.selectOnly(0); });
  EditToolBtn* attrs = posted()->button("edit_attributes");
  ASSERT_TRUE(attrs->isEnabled());
  QTest::mouseClick(attrs, Qt::LeftButton);
  EXPECT_TRUE(edit()._editAttrPanelShown);
  // A geometry operation running leaves it usable.
  state().setState([&] { edit()._editBusy = true; });
  EXPECT_TRUE(posted()->button("edit_attributes")->isEnabled());
  EXPECT_FALSE(posted()->button("edit_delete")->isEnabled());
  state().setState([&] { edit()._editBusy = false; });
}

TEST_F(MapEditToolbar, CopyFromSessionOrReferenceLayerThenPaste) {
  // A second polygon layer whose feature is selected on the map is a reference selection.
  auto other =
      LRef::vector(std::make_shared<MapLayer>("b", "参考", QColor(Qt::blue),
                                              std::make_shared<LayerData>(test::packLngLatLayer(
                                                  {{test::boxRing(110.02, 30, 110.03, 30.01)}}))));
  state().layers().insertOnTop(other);
  EditSession& s = openSession(EditMode::select);
  EditToolBtn* copy = posted()->button("edit_copy");
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_EQ(copy->toolTip(), "复制参考图层选中要素");
  state().setState([&] { state().selection().selectFeatures(other->layer(), {0}); });
  ASSERT_TRUE(copy->isEnabled());
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(edit()._editClipboard.size(), 1);
  EditToolBtn* paste = posted()->button("edit_paste");
  ASSERT_TRUE(paste->isEnabled());
  const int n = s.working.length();
  QTest::mouseClick(paste, Qt::LeftButton);
  EXPECT_EQ(s.working.length(), n + 1);

  // With session features selected the control copies those.
  state().setState([&] { s.selectOnly(0); });
  EXPECT_EQ(copy->toolTip(), "复制选中要素");
  EXPECT_TRUE(posted()->button("edit_history")->isEnabled());
}

TEST_F(MapEditToolbar, AssistMenuSwitchesAndTolerance) {
  openSession(EditMode::select);
  EditToolbar* bar = posted();
  bar->toggleAssistMenu();
  ASSERT_TRUE(bar->isAssistMenuOpen());
  EditAssistMenu* menu = bar->assistMenu();
  EXPECT_EQ(menu->toleranceLabel()->text(), "12px");
  EXPECT_EQ(menu->slider()->value() * 4, 12);

  // Moving the slider sets the tolerance in steps of 4 px; the menu stays open.
  menu->slider()->setValue(5);
  EXPECT_EQ(edit()._snapConfig.tolerance, 20);
  EXPECT_EQ(menu->toleranceLabel()->text(), "20px");
  EXPECT_TRUE(bar->isAssistMenuOpen());
  EXPECT_TRUE(edit()._editToolbarSig.contains(":20.0:"));

  // Choosing a switch flips it and closes the menu.
  QWidget* measure = menu->switchRow(EditAssistSetting::measureLabels);
  ASSERT_NE(measure, nullptr);
  QTest::mouseClick(measure, Qt::LeftButton);
  EXPECT_TRUE(edit()._editMeasureLabels);
  EXPECT_FALSE(bar->isAssistMenuOpen());

  // Snapping off disables the slider.
  bar->toggleAssistMenu();
  QTest::mouseClick(bar->assistMenu()->switchRow(EditAssistSetting::snapping), Qt::LeftButton);
  EXPECT_FALSE(edit()._snapConfig.enabled);
  bar->toggleAssistMenu();
  EXPECT_FALSE(bar->assistMenu()->slider()->isEnabled());
  bar->toggleAssistMenu();
  EXPECT_FALSE(bar->isAssistMenuOpen());

  // The settings outlive the session.
  edit()._discardEdit();
  openSession(EditMode::select);
  EXPECT_TRUE(edit()._editMeasureLabels);
  EXPECT_FALSE(edit()._snapConfig.enabled);
}

TEST_F(MapEditToolbar, TooltipShowsAfter400Ms) {
  openSession(EditMode::select);
  EditToolbar* bar = posted();
  view->show();
  bar->setParent(view.get());
  bar->show();
  EditToolBtn* b = bar->button("edit_redo");  // disabled: the tooltip still shows
  ASSERT_FALSE(b->isEnabled());
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(b, &enter);
  QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), b->mapToGlobal(QPoint(4, 4)));
  QApplication::sendEvent(b, &help);
  clock.advance(399);
  EXPECT_FALSE(QToolTip::isVisible());
  clock.advance(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "重做");
  QToolTip::hideText();
}

TEST_F(MapEditToolbar, HelpOpensWithTheSelectionFlag) {
  view->resize(900, 700);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  EditSession& s = openSession(EditMode::select);
  for (bool selected : {false, true}) {
    state().setState([&] { s.selectOnly(selected ? std::optional<int>(0) : std::nullopt); });
    QTest::mouseClick(posted()->button("edit_help"), Qt::LeftButton);
    EditHelpDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = view->findChild<EditHelpDialog*>()); },
                                test::kHangGuardMs));
    EXPECT_EQ(dialog->vertexBoxLimitedToSelection(), selected);
    dialog->closeButton()->click();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !view->findChild<EditHelpDialog*>(); }, test::kHangGuardMs));
  }
}

}  // namespace
}  // namespace terrakit
