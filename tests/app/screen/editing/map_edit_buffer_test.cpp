// Buffer assist on a map with an open session, through its real dialogs and the engine: the
// target grows or shrinks, the neighbours lose the overlap or take the strip, one undo step.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/widgets/app_dialogs.h"
#include "features/editing/buffer_assist_dialog.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::boxRing;

// Parcels of 0.001° (about 96 m × 111 m) side by side.
constexpr double kSide = 0.001;
// At latitude 30 a degree of longitude is shorter by cos 30° ≈ 0.87, which turns 111 m into about
// 96 m.
constexpr double kLng = 110, kLat = 30;

double area(const EditableFeature& f) { return _editableFeatureLocalAreaM2(f); }

// A test opens a session, starts the assist, answers the confirmation if one is due, waits for the
// future and then compares areas with the snapshot. The future must stay unfinished while a dialog
// is open, so wait() comes after the answers.
class MapEditBuffer : public test::MapViewFixture {
protected:
  // `count` parcels in a row, west to east.
  EditSession& open(int count) {
    std::vector<test::LngLatFeature> features;
    // Parcel i ends at the longitude where parcel i + 1 begins, so neighbours share an edge
    // without gap or overlap.
    for (int i = 0; i < count; ++i)
      features.push_back({boxRing(kLng + i * kSide, kLat, kLng + (i + 1) * kSide, kLat + kSide)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"name"};
    for (int i = 0; i < count; ++i) data->attrs << AttrMap{{"name", QStringLiteral("p%1").arg(i)}};
    auto layer = std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    // The session is put together by hand instead of through _enterEdit, and is already in buffer
    // mode when the tool is synced.
    auto session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::bufferAssist;
    edit()._editSession = session;
    edit()._syncActiveTool();
    // Copies of the features as they were. The list is appended to, so open() is meant to be
    // called once in a test.
    for (int i = 0; i < count; ++i) before << session->working[i];
    // The edit part holds the session, so the reference is good for as long as that session stays
    // open.
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }

  // Starts the assist on `target` and fills in the dialog.
  QFuture<void> start(int target, const QString& distance, bool keepGap = false) {
    QFuture<void> run = edit()._runEditBufferAssist({target});
    auto* d = test::waitForOpenDialog<EditBufferDialog>();
    EXPECT_NE(d, nullptr);
    if (!d) return run;
    d->distanceField()->setText(distance);
    // The second button is the policy that leaves a gap; without the click the dialog keeps its
    // default.
    if (keepGap) d->shrinkButtons()[1]->click();
    d->confirmButton()->click();
    return run;
  }
  // The topology confirmation: its impact text and label, answered.
  std::pair<QString, QString> confirm(bool yes) {
    auto* c = test::waitForOpenDialog<AppConfirmDialog>();
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    EXPECT_EQ(c->options().title, QStringLiteral("拓扑联动确认"));
    EXPECT_EQ(c->options().message, QStringLiteral("请确认是否继续。"));
    EXPECT_NE(c->impactBanner(), nullptr);
    // Both texts are copied before the click, because the dialog may be gone after it.
    std::pair<QString, QString> texts{c->options().impact, c->confirmButton()->text()};
    (yes ? c->confirmButton() : c->cancelButton())->click();
    return texts;
  }
  void wait(const QFuture<void>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  // Index i must mean the same feature in both lists, which holds while no feature of the row is
  // removed or moved.
  bool unchanged(EditSession& s, int i) {
    return editableFeatureLooksSame(s.working[i], before[i]);
  }

  QList<EditableFeature> before;
};

TEST_F(MapEditBuffer, GrowingCutsBothNeighboursInOneStep) {
  EditSession& s = open(3);
  QFuture<void> run = start(1, QStringLiteral("4"));
  const auto [impact, label] = confirm(true);
  EXPECT_TRUE(impact.contains(QStringLiteral("裁剪 2 个相邻/相交面"))) << impact.toStdString();
  EXPECT_EQ(label, QStringLiteral("裁剪相邻面"));
  wait(run);
  EXPECT_EQ(toast(), QStringLiteral("已缓冲调整"));
  ASSERT_EQ(s.working.length(), 3);
  // 4 m around a perimeter of about 2 × (96 + 111) = 414 m adds some 1650 m², well over the limit
  // of 1000.
  EXPECT_GT(area(s.working[1]), area(before[1]) + 1000);
  EXPECT_EQ(s.working[1].attrs.value("name"), QStringLiteral("p1"));
  for (int n : {0, 2}) {
    const double lost = area(before[n]) - area(s.working[n]);
    // 4 × 111 = 444 m² lies between the two limits.
    EXPECT_GT(lost, 300) << n;  // a strip about 4 m × 111 m
    EXPECT_LT(lost, 600) << n;
    EXPECT_EQ(s.working[n].attrs.value("name"), QStringLiteral("p%1").arg(n));
  }
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{QStringLiteral("缓冲调整")});
  EXPECT_FALSE(edit()._editBusy);

  // A single undo must bring back all three parcels, as the target and both cuts are one command.
  edit()._editUndo();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(unchanged(s, i)) << i;
}

TEST_F(MapEditBuffer, WithoutLinkingOnlyTheTargetChangesAndNothingIsAsked) {
  EditSession& s = open(3);
  edit()._topologyLinking = false;
  // No confirmation is answered here: if one were asked, the future would not finish and wait()
  // would fail.
  wait(start(1, QStringLiteral("4")));
  EXPECT_EQ(toast(), QStringLiteral("已缓冲调整"));
  EXPECT_GT(area(s.working[1]), area(before[1]) + 1000);
  EXPECT_TRUE(unchanged(s, 0));
  EXPECT_TRUE(unchanged(s, 2));
}

// Shrinking with the policy "相邻面自动承接" (false) or "仅收缩目标" (true).
class MapEditBufferShrink : public MapEditBuffer, public ::testing::WithParamInterface<bool> {};

TEST_P(MapEditBufferShrink, HandsTheStripOverOrLeavesAGap) {
  const bool keepGap = GetParam();
  EditSession& s = open(3);
  QFuture<void> run = start(1, QStringLiteral("-4"), keepGap);
  // The button label differs by policy, which shows that the choice from the first dialog reached
  // the confirmation.
  EXPECT_EQ(confirm(true).second,
            keepGap ? QStringLiteral("继续收缩") : QStringLiteral("自动承接"));
  wait(run);
  EXPECT_EQ(toast(), QStringLiteral("已缓冲调整"));
  // Taking 4 m off each side leaves about 88 × 103 m, a loss of some 1600 m².
  EXPECT_LT(area(s.working[1]), area(before[1]) - 1000);
  for (int n : {0, 2}) {
    if (keepGap)
      EXPECT_TRUE(unchanged(s, n)) << n;
    else
      EXPECT_GT(area(s.working[n]), area(before[n]) + 300) << n;
  }
  edit()._editUndo();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(unchanged(s, i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Policies, MapEditBufferShrink, ::testing::Bool());

TEST_F(MapEditBuffer, FailuresAndRefusalsChangeNothing) {
  EditSession& s = open(3);
  // Shrinking past the half-width leaves nothing.
  wait(start(1, QStringLiteral("-60")));
  EXPECT_EQ(toast(), QStringLiteral("缓冲无结果"));
  // A declined confirmation.
  QFuture<void> run = start(1, QStringLiteral("4"));
  confirm(false);
  wait(run);
  // A cancelled dialog.
  run = edit()._runEditBufferAssist({1});
  auto* d = test::waitForOpenDialog<EditBufferDialog>();
  ASSERT_NE(d, nullptr);
  d->cancelButton()->click();
  wait(run);
  // Checked once after all three runs, since none of them may leave a change behind.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(unchanged(s, i)) << i;
  EXPECT_TRUE(s.undoStack.empty());
  EXPECT_FALSE(edit()._editBusy);

  // No target: neither one index nor one selected feature.
  s.selected = {0, 2};
  // The toast is checked right after the call, so this refusal has to come before any waiting.
  edit()._runEditBufferAssist({});
  EXPECT_EQ(toast(), QStringLiteral("请点击一个要缓冲调整的要素"));
  // Given indices are tried first: 7 is beyond the three parcels and drops out, which leaves 2 as
  // the one target.
  EXPECT_EQ(MapEditPart::_editBufferTargetIndex(s, {7, 2}), 2);
  // With no index given the selection counts, and it holds two valid features, so there is no
  // single target.
  EXPECT_EQ(MapEditPart::_editBufferTargetIndex(s, {}), std::nullopt);
  s.selected = {0, 9};
  // Of the selected 0 and 9 only 0 exists, so one target remains.
  EXPECT_EQ(MapEditPart::_editBufferTargetIndex(s, {}), 0);
}

TEST_F(MapEditBuffer, AuxiliaryLineBecomesACorridorCutFromBothParcels) {
  EditSession& s = open(2);
  const double y = kLat + kSide / 2;
  // From half a parcel west of the row to half a parcel east of it: 3 × 0.001° ≈ 290 m, crossing
  // both parcels fully at mid-height.
  EditRing line{EditPoint::fromLngLat(kLng - kSide / 2, y),
                EditPoint::fromLngLat(kLng + 2.5 * kSide, y)};
  // The line is appended as index 2. The snapshot was taken earlier and covers the two parcels
  // alone.
  s.apply(std::make_unique<AddFeatureCmd>(
      EditableFeature(QStringLiteral("LineString"), {line}, {false}, {})));
  QFuture<void> run = edit()._runEditBufferAssist({2});
  auto* d = test::waitForOpenDialog<EditBufferDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isLine());
  d->distanceField()->setText(QStringLiteral("3"));
  d->confirmButton()->click();
  EXPECT_TRUE(confirm(true).first.contains(QStringLiteral("裁剪 2 个相邻/相交面")));
  wait(run);
  // Still three features: the corridor takes the place of the line instead of being added beside
  // it.
  ASSERT_EQ(s.working.length(), 3);
  EXPECT_TRUE(s.working[2].isPolygon());
  EXPECT_GT(area(s.working[2]), 6 * 250);  // a 6 m wide corridor about 290 m long
  for (int n : {0, 1}) {
    const double lost = area(before[n]) - area(s.working[n]);
    // 3 m to each side of the line over a parcel 96 m wide takes about 6 × 96 = 576 m², between
    // 480 and 660.
    EXPECT_GT(lost, 6 * 80) << n;
    EXPECT_LT(lost, 6 * 110) << n;
  }
}

TEST_F(MapEditBuffer, ATapStartsTheAssistOnTheTappedFeature) {
  state().camera().setViewSize(QSizeF(800, 600));
  state().camera().jumpTo({.scale = 1e5});
  EditSession& s = open(3);
  // 1.5 parcels east and half a parcel north is the middle of parcel 1. Only the focus is given
  // here; the scale was set before.
  state().camera().jumpTo({.focus = lngLatToMercator(kLng + 1.5 * kSide, kLat + kSide / 2)});
  EXPECT_TRUE(edit()._onEditTap(state().camera().focus()));
  EXPECT_EQ(s.selected, QList<int>{1});
  auto* d = test::waitForOpenDialog<EditBufferDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->isLine());
  // Closes the dialog so that it does not stay open when the test ends.
  d->cancelButton()->click();
}

}  // namespace
}  // namespace terrakit
