// The merge tool on a map with an open session: refusals, the attribute dialog, the union
// through the engine, the toast and one undo step.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "features/editing/edit_session.h"
#include "features/editing/merge_dialogs.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::boxRing;

// Squares of 0.001° side; `gapM` metres (roughly, at this latitude) between neighbours in x.
constexpr double kSide = 0.001;
// Latitude of the lower edges in degrees. The metre figure in RefusedSelections holds only near
// this latitude.
constexpr double kLat = 30;

// The tests drive a merge from outside: they start it, keep its future, wait for the dialog it
// opens, click a button and then wait for the future. Waiting for the future before the click
// would hang until the guard time, because the merge goes on only after the dialog is answered.
class MapEditMerge : public test::MapViewFixture {
protected:
  // Features at the given lower-left corners (degrees), each a square.
  EditSession& open(const QList<QPointF>& corners, const QList<AttrMap>& attrs = {}) {
    std::vector<test::LngLatFeature> features;
    for (const QPointF& c : corners)
      features.push_back({boxRing(c.x(), c.y(), c.x() + kSide, c.y() + kSide)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"name", "code"};
    // value(i) gives an empty record when attrs is shorter than corners, so there is one record
    // per feature even when the caller passes none.
    for (qsizetype i = 0; i < corners.size(); ++i) data->attrs << attrs.value(i);
    auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    auto session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    edit()._editSession = session;
    edit()._syncActiveTool();
    // The reference outlives the local pointer because the edit part shares ownership; it holds as
    // long as the session stays open.
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }
  // A timeout ends only this helper: the test is marked as failed, but the caller runs on.
  void wait(const QFuture<void>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  // The refusal shown for a merge, closed again.
  QString refusal(const QFuture<void>& run) {
    // When no such dialog opens, the result is an empty string, so the caller's text comparison
    // fails instead of a null pointer being used.
    auto* d = test::waitForOpenDialog<MergeSelectionIssueDialog>();
    if (!d) return {};
    const QString text = d->messageLabel()->text();
    d->reselectButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.isFinished(); }, test::kHangGuardMs));
    return text;
  }
};

TEST_F(MapEditMerge, RefusedSelections) {
  // A degree of longitude at 30° is about 111 320 × cos 30° ≈ 96 400 m. The first two squares are
  // thus about one metre apart, enough to count as not adjacent, while the pairs from 110.01 and
  // from 110.02 share an edge.
  const double metre = 1.0 / 96000;  // degrees of longitude per metre, about, at 30°
  EditSession& s = open({{110, kLat},
                         {110 + kSide + metre, kLat},
                         {110.01, kLat},
                         {110.01 + kSide, kLat},
                         {110.02, kLat},
                         {110.02 + kSide, kLat}});
  s.selected = {0, 1};
  EXPECT_EQ(refusal(edit()._mergeSelectedFeatures()),
            QStringLiteral("选中的 2 个面彼此不相邻/不相交，无法合并。请重新选择一组相邻面。"));
  // Squares 2 and 3 form one group, 4 and 5 the other, with 0.008° between them. The mixed order
  // of the selection must not change the grouping.
  s.selected = {5, 2, 3, 4};
  EXPECT_EQ(refusal(edit()._mergeSelectedFeatures()),
            QStringLiteral(
                "选中的 4 个面分为 2 组相邻/相交区域，不能作为一次合并。请只保留其中一组后重试。"));
  // Fewer than two valid: nothing at all.
  s.selected = {2, 40};
  EXPECT_TRUE(edit()._mergeSelectedFeatures().isFinished());
  EXPECT_EQ(s.working.length(), 6);
  EXPECT_TRUE(s.undoStack.empty());
}

TEST_F(MapEditMerge, MergesTheOneGroupAndSkipsTheRest) {
  // Squares 0 and 2 meet only in the corner at (110.001, 30.001), which is enough for a merge.
  // Square 1 lies apart and is the one skipped.
  EditSession& s =
      open({{110, kLat}, {110.01, kLat}, {110 + kSide, kLat + kSide}},
           {{{"name", ""}, {"code", "A"}}, {{"name", "D"}}, {{"name", "X"}, {"code", "B"}}});
  // A copy, since the merge moves this square from index 1 to index 0.
  const EditableFeature distant = s.working[1];
  s.selected = {2, 1, 0};
  QFuture<void> run = edit()._mergeSelectedFeatures();
  auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->statusLabel()->text(),
            QStringLiteral("可合并 2 个相邻/相交面；另有 1 个无法参与本次合并。"));
  EXPECT_EQ(d->confirmButton()->text(), QStringLiteral("仅合并可合并的 2 个"));
  d->policyButtons()[2]->click();  // each field's first non-empty value
  d->confirmButton()->click();
  wait(run);
  EXPECT_EQ(toast(), QStringLiteral("已合并 2 个要素，跳过 1 个"));
  ASSERT_EQ(s.working.length(), 2);
  EXPECT_TRUE(editableFeatureLooksSame(s.working[0], distant));
  const EditableFeature& merged = s.working[1];
  EXPECT_TRUE(merged.isPolygon());
  // The name of feature 0 is empty, so X comes from feature 2. Both have a code, and A wins
  // because the features are read in list order, not in the selection order 2, 1, 0.
  EXPECT_EQ(merged.attrs, (AttrMap{{"name", "X"}, {"code", "A"}}));
  EXPECT_NEAR(_editableFeatureLocalAreaM2(merged), _editableFeatureLocalAreaM2(distant) * 2,
              _editableFeatureLocalAreaM2(distant) * 1e-3)
      << "the corner-touching squares keep both areas";
  // The union becomes the selection, at its new index.
  EXPECT_EQ(s.selected, QList<int>{1});
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{QStringLiteral("合并要素")});
  EXPECT_FALSE(edit()._editBusy);

  // One undo takes the union out and puts both squares back at their old indexes, 0 and 2, around
  // the distant one.
  edit()._editUndo();
  ASSERT_EQ(s.working.length(), 3);
  EXPECT_EQ(s.working[0].attrs.value("code"), QStringLiteral("A"));
  EXPECT_EQ(s.working[2].attrs.value("code"), QStringLiteral("B"));
}

TEST_F(MapEditMerge, CancellingAddsNoStep) {
  EditSession& s = open({{110, kLat}, {110 + kSide, kLat}});
  s.selected = {0, 1};
  QFuture<void> run = edit()._mergeSelectedFeatures();
  auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  // Every selected square can take part, so the text says nothing of skipped ones.
  EXPECT_EQ(d->statusLabel()->text(), QStringLiteral("将合并 2 个面。"));
  d->cancelButton()->click();
  wait(run);
  EXPECT_EQ(s.working.length(), 2);
  EXPECT_TRUE(s.undoStack.empty());
  // Cancelling has to leave the guard free, or the next operation would be refused.
  EXPECT_FALSE(edit()._editBusy);
}

TEST_F(MapEditMerge, AnotherOperationRunningRefusesAfterTheDialog) {
  EditSession& s = open({{110, kLat}, {110 + kSide, kLat}});
  s.selected = {0, 1};
  // Set directly, to stand for an operation that is still running. The guard does not stop the
  // dialog from opening; the refusal comes after the confirm, as a toast.
  edit()._editBusy = true;
  QFuture<void> run = edit()._mergeSelectedFeatures();
  auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  d->confirmButton()->click();
  wait(run);
  EXPECT_EQ(toast(), QStringLiteral("正在处理几何编辑，请稍候"));
  EXPECT_EQ(s.working.length(), 2);
  EXPECT_TRUE(edit()._editBusy) << "the other operation still holds the guard";
}

}  // namespace
}  // namespace terrakit
