// The hole and part manager on the map: its target, its content, splitting parts and deleting a
// hole as one undo step each, and its refusals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>

#include "features/editing/edit_session.h"
#include "features/editing/hole_part_manager_dialog.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"

namespace terrakit {
namespace {

using test::boxRing;

using test::settle;

// Each test gets a polygon layer with a session already open in select mode, set straight into the
// edit part instead of entered through it. answer() swaps the real dialog for a ready reply and
// keeps the view it was handed, so shown tells whether the manager got as far as asking: after a
// refusal it stays empty.
class MapEditHoles : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // 0: two parts, a hole in the second; 1: three parts; 2: one part, three holes.
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(
        {{boxRing(116, 40, 116.01, 40.01), boxRing(116.02, 40, 116.03, 40.01),
          boxRing(116.022, 40.002, 116.024, 40.004, true)},
         {boxRing(117, 40, 117.01, 40.01), boxRing(117.02, 40, 117.03, 40.01),
          boxRing(117.04, 40, 117.05, 40.01)},
         {boxRing(118, 40, 118.1, 40.1), boxRing(118.01, 40.01, 118.02, 40.02, true),
          boxRing(118.03, 40.03, 118.04, 40.04, true),
          boxRing(118.05, 40.05, 118.06, 40.06, true)}},
        QStringLiteral("MultiPolygon")));
    // One record per feature, in feature order, so a piece can be traced by its name to the
    // feature it came from.
    data->attrs = {AttrMap{{"name", "甲"}}, AttrMap{{"name", "乙"}}, AttrMap{{"name", "丙"}}};
    auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    edit()._editSession = session;
    // The session was put in place by hand, so the active tool has to be brought in line by hand
    // too, once session and mode are both set.
    edit()._syncActiveTool();
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }
  // Call this before opening the manager. A nullopt stands for closing without a choice. The
  // result is captured by value because the hook runs after this function has returned. shown is
  // overwritten at each ask but not cleared here.
  void answer(std::optional<HolePartManagerResult> result) {
    edit()._askHolePartAction = [this, result](const HolePartManagerView& v) {
      shown = v;
      return QtFuture::makeReadyFuture(result);
    };
  }
  std::shared_ptr<EditSession> session;
  std::optional<HolePartManagerView> shown;
};

TEST_F(MapEditHoles, DescribesPartsAndHoles) {
  session->selectOnly(0);
  answer(std::nullopt);
  settle(edit()._showHolePartManager());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->summary, QStringLiteral("要素 1 · 部件 2 个 · 洞 1 个"));
  EXPECT_EQ(shown->parts, (QList<HolePartRow>{{"部件 1", "外环 1 · 洞 0 个", std::nullopt},
                                              {"部件 2", "外环 2 · 洞 1 个", std::nullopt}}));
  // 环 3 is the hole's place among all three rings of the feature. The last field is its index
  // among the holes, counted from 0, which is what a delete takes; part rows carry none.
  EXPECT_EQ(shown->holes, (QList<HolePartRow>{{"洞 1", "属于部件 2 · 环 3", 0}}));
  EXPECT_TRUE(shown->canExplode);
  EXPECT_FALSE(session->dirty()) << "closing without a choice changes nothing";

  // The dialog itself: the rows, a 删除 per hole, 拆分部件 only for several parts.
  HolePartManagerDialog dialog(*shown);
  EXPECT_EQ(dialog.summaryLabel()->text(), shown->summary);
  ASSERT_TRUE(dialog.deleteButton(0));
  EXPECT_FALSE(dialog.deleteButton(1));
  EXPECT_TRUE(dialog.explodeButton()->isEnabled());
  // The dialog is never shown here: the click alone sets the choice.
  dialog.deleteButton(0)->click();
  EXPECT_EQ(dialog.choice(), (HolePartManagerResult{0, HolePartActionKind::deleteHole}));

  // The first argument is a feature index and affects only the text: 4 is shown as 要素 5, although
  // the rings are those of feature 2.
  const HolePartManagerView single =
      describeHolePartManager(4, describeEditableParts(session->working[2]));
  EXPECT_EQ(single.summary, QStringLiteral("要素 5 · 部件 1 个 · 洞 3 个"));
  HolePartManagerDialog one(single);
  EXPECT_FALSE(one.explodeButton()->isEnabled());
  EXPECT_LE(one.width(), 420);
  HolePartManagerDialog none(
      describeHolePartManager(1, describeEditableParts(session->working[1])));
  // With no holes, the first label of the holes section carries the notice instead of a row.
  EXPECT_TRUE(
      none.findChild<QWidget*>("hole_part_holes")->findChildren<QLabel*>().value(0)->text() ==
      QStringLiteral("该面没有洞。"));
}

TEST_F(MapEditHoles, TheTarget) {
  // Both features are polygons, but two of them give no single target, so the refusal comes before
  // any question.
  session->selected = {0, 1};
  answer(std::nullopt);
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("请先选中一个面要素"));
  EXPECT_FALSE(shown);

  // Nothing selected: the primary feature.
  session->selected.clear();
  session->primary = 2;
  settle(edit()._showHolePartManager());
  ASSERT_TRUE(shown);
  // Index 2 is shown as 3. The space after the number keeps a longer one, such as 30, from
  // matching.
  EXPECT_TRUE(shown->summary.startsWith(QStringLiteral("要素 3 ")));

  // A line left in the polygon layer is no polygon.
  EditableFeature line(QStringLiteral("LineString"), {{EditPoint(0, 0), EditPoint(1, 1)}}, {false},
                       {});
  session->working.add(line);
  // The layer's own features have indexes 0 to 2, so the added line is 3.
  session->selectOnly(3);
  // shown still holds the view of the primary feature; without the reset the last check would find
  // that one.
  shown.reset();
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("当前要素不是面，不能管理洞/部件"));
  EXPECT_FALSE(shown);
}

TEST_F(MapEditHoles, ExplodingPartsIsOneUndoStep) {
  session->selectOnly(1);
  const int n = session->working.length();
  answer(HolePartManagerResult{std::nullopt, HolePartActionKind::explodeParts});
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("已拆分为 3 个部件"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::success);
  // One feature with three parts becomes three features: 3 + 2 = 5.
  ASSERT_EQ(session->working.length(), n + 2);
  EXPECT_EQ(session->undoHistoryLabels(), QStringList{QStringLiteral("拆分部件")});
  // The pieces take the original's place from index 1 on, each with its own ring. Index 2, which
  // held 丙, is now a piece that carries a copy of 乙's record.
  EXPECT_EQ(session->working[1].rings.size(), 1);
  EXPECT_EQ(session->working[2].attrs.value("name"), QStringLiteral("乙"));
  edit()._editUndo();
  ASSERT_EQ(session->working.length(), n);
  EXPECT_EQ(session->working[1].rings.size(), 3);

  // A single-part polygon cannot be split.
  session->selectOnly(2);
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("该要素不是多部件面"));
  // The undo above took back the only step, so a clean session here shows that the refused split
  // added none.
  EXPECT_FALSE(session->dirty());
}

TEST_F(MapEditHoles, DeletingAHoleKeepsTheOthersInPlace) {
  session->selectOnly(2);
  const EditableFeature before = session->working[2];
  // The index counts holes only. Ring 0 is the outer ring, so hole 1 is ring 2; rings 0 and 1
  // stay, and old ring 3 moves down to index 2.
  answer(HolePartManagerResult{1, HolePartActionKind::deleteHole});
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("已删除洞"));
  const EditableFeature& after = session->working[2];
  ASSERT_EQ(after.rings.size(), 3);
  EXPECT_EQ(after.rings[0], before.rings[0]);
  EXPECT_EQ(after.rings[1], before.rings[1]);
  EXPECT_EQ(after.rings[2], before.rings[3]);
  EXPECT_EQ(after.holes, (QList<bool>{false, true, true}));
  EXPECT_EQ(session->undoHistoryLabels(), QStringList{QStringLiteral("删除洞")});

  // A hole that went meanwhile.
  session->selectOnly(2);
  // Two holes are left, so index 5 names none. The step of the first delete has to remain the only
  // one.
  answer(HolePartManagerResult{5, HolePartActionKind::deleteHole});
  settle(edit()._showHolePartManager());
  EXPECT_EQ(toast(), QStringLiteral("该洞已不存在"));
  EXPECT_EQ(session->undoStack.size(), 1u);
}

TEST_F(MapEditHoles, TheDialogOverTheMap) {
  session->selectOnly(0);
  view->resize(900, 700);
  view->show();
  // No answer is set, so the real dialog opens. The future stays pending until a button is
  // clicked, so it is kept and settled only after the click.
  const QFuture<void> done = edit()._showHolePartManager();
  auto* dialog = test::waitForOpenDialog<HolePartManagerDialog>();
  ASSERT_TRUE(dialog);
  dialog->explodeButton()->click();
  settle(done);
  EXPECT_EQ(toast(), QStringLiteral("已拆分为 2 个部件"));
}

}  // namespace
}  // namespace terrakit
