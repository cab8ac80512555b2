// The toolbar's geometry operations on a map that is never shown, through their real dialogs,
// the progress runner and the engine.
#include "screen/geometry_ops/layer_geometry_operations.h"

#include "core/agent/agent_tool.h"
#include "core/async/running_tasks.h"
#include "core/mivo/mivo_native.h"
#include "core/mivo/mivo_progress.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_task_progress.h"
#include "features/geometry_ops/dissolve_layer_dialog.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/workbench/map_task_panel.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"
#include "screen/open/map_opening.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/task_feedback_sampler.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <mutex>
#include <numeric>
#include <vector>

using namespace terrakit;
using terrakit::test::boxRing;

namespace {

// The sum of every feature's ellipsoidal area: the figure the status bar shows for a layer.
double measuredTotalArea(const LayerData& d) {
  // Features are measured by index, so the list runs from 0 to featureCount - 1: 0, 1, 2 for three
  // features. An empty layer gives an empty list.
  QList<int> all(d.featureCount);
  std::iota(all.begin(), all.end(), 0);
  return sumPositiveFinite(layerFeatureAreasM2(d, all, AreaBasis::ellipsoidal()));
}

// The fixture behind these tests. Each one starts an operation on the fixture's map state, answers
// whatever dialog it opens, spins the event loop until the future is finished, then reads the
// outcome from the last toast and the layer list. Time moves only where a test advances `clock`,
// so an operation behind the progress runner stays pending until then.
class LayerOps : public test::MapViewFixture {
protected:
  // The order matters: dialogs still open are rejected first, because an operation waiting for an
  // answer could not finish otherwise, then the running tasks drain, and the base fixture goes
  // last.
  void TearDown() override {
    // topLevelWidgets() returns its list by value, so closing a dialog does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
    // The list of running tasks is the process's: no test leaves one behind for the next.
    EXPECT_TRUE(
        QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
    MapViewFixture::TearDown();
  }
  // A polygon layer of the given features, named `name`, on top of the list.
  std::shared_ptr<MapLayer> addPolygons(const QString& id, const QString& name,
                                        const std::vector<test::LngLatFeature>& features) {
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    // One record per feature, with its index as "id", so no record has to be read from a file.
    // Tests that need other fields or unread records change `attrs` afterwards.
    for (int i = 0; i < int(features.size()); ++i)
      data->attrs << AttrMap{{"id", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    // The newest layer is on top, so after two calls layers()[0] is the second layer added and
    // layers()[1] the first.
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // Spins the event loop rather than blocking, since the dialogs and the steps on the UI thread
  // need it to go on. It returns false on a timeout, so callers assert it before result(), which
  // would block. A failed or cancelled future counts as finished too: its exception surfaces only
  // in result() or waitForFinished().
  template <typename T>
  bool wait(const QFuture<T>& f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
  }
  // Lets the progress runner's 16 ms pass once its dialog is up.
  void passRunnerWait() {
    // A failed ASSERT leaves this helper only, not the calling test. The test then goes on to its
    // own wait, which times out and fails there.
    ASSERT_NE(test::waitForOpenDialog<AppProgressDialog>(), nullptr);
    clock.advance(16);
  }
  // Static, so that the waiting lambdas can call it without capturing the fixture.
  static bool progressShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<AppProgressDialog*>(w) && w->isVisible()) return true;
    return false;
  }
  // Holds the last toast until another replaces it, so a test that expects no toast, or the same
  // one again, has to clear it first.
  QString toast() { return state().panels().lastToast; }
  UserMessageKind toastKind() { return state().panels().lastToastKind; }
  int layerCount() { return int(state().layers().size()); }
  QString topName() { return state().layers().first()->name(); }
  // Answers the one-field prompt with `text`.
  void answerPrompt(const QString& text) {
    // Call this after starting the operation, which stays suspended until its prompt is answered.
    // The text is confirmed as it is: judging the number is left to the operation.
    auto* d = test::waitForOpenDialog<AppFormDialogShell>();
    ASSERT_NE(d, nullptr);
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("promptField"));
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    d->findChild<QPushButton*>(QStringLiteral("promptConfirm"))->click();
  }
  // The buttons of a choice dialog are found by object name: the key "clip" looks for
  // "choice_clip". A key without a button fails the assertion here, and the operation stays
  // unanswered until TearDown rejects its dialog.
  void choose(const QString& key) {
    auto* d = test::waitForOpenDialog<AppDialog>();
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<QPushButton*>(QStringLiteral("choice_") + key);
    ASSERT_NE(b, nullptr);
    b->click();
  }
};

// A square with a vertex in the middle of its bottom edge that simplifying removes.
test::LngLatFeature squareWithExtraVertex() {
  // (116.005, 39) lies on the straight line from (116, 39) to (116.01, 39), so dropping it leaves
  // the shape unchanged. The ring is given without repeating its first point: five positions.
  return {{{{116, 39}, {116.005, 39}, {116.01, 39}, {116.01, 39.01}, {116, 39.01}}, false}};
}

}  // namespace

TEST_F(LayerOps, SimplifyRefusesToleranceAtOrBelowZeroAndIgnoresText) {
  auto layer = addPolygons("L", QStringLiteral("地块"), {squareWithExtraVertex()});
  const struct {
    const char* text;
    // Whether the text brings the warning. "abc" is no number and ends the operation silently, as
    // if nothing had been asked.
    bool warns;
  } cases[] = {{"0", true}, {"-1", true}, {"abc", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this the "abc" case would still see the warning of "-1" and fail.
    state().panels().lastToast.clear();
    auto run = _runSimplifyLayer(state(), layer);
    answerPrompt(c.text);
    // The clock is not advanced here: a refused tolerance ends the operation before the progress
    // runner and its 16 ms wait.
    ASSERT_TRUE(wait(run));
    EXPECT_EQ(toast(), c.warns ? QStringLiteral("清理容差必须大于 0 米") : QString());
    EXPECT_EQ(layerCount(), 1);
  }
}

TEST_F(LayerOps, SimplifyRunsUnderTheProgressDialogAndAddsAResultLayer) {
  auto layer = addPolygons("L", QStringLiteral("地块"), {squareWithExtraVertex()});
  auto run = _runSimplifyLayer(state(), layer);
  answerPrompt(QStringLiteral("0.5"));
  auto* progress = test::waitForOpenDialog<AppProgressDialog>();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->message(), QStringLiteral("正在优化顶点…"));
  // The work waits for the dialog's first paint: nothing runs before 16 ms on the test's clock,
  // however many turns the event loop takes.
  clock.advance(15);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(run.isFinished());
  // The sixteenth millisecond, 15 + 1, is what releases the work.
  clock.advance(1);
  ASSERT_TRUE(wait(run));
  // The dialog may close a few turns of the event loop after the future finishes, so this is
  // waited for rather than checked at once.
  EXPECT_TRUE(QTest::qWaitFor([] { return !progressShown(); }, test::kHangGuardMs));
  // The toast counts the closing point of the ring as well: 5 + 1 = 6 before and 4 + 1 = 5 after.
  // The layer's own vertexCount() leaves it out, which is why the untouched source has 5 below.
  EXPECT_EQ(toast(), QStringLiteral("已生成优化顶点图层，去除 1 个顶点（6 → 5，影响 1 个要素）"));
  ASSERT_EQ(layerCount(), 2);
  EXPECT_EQ(topName(), QStringLiteral("地块_优化顶点"));
  // The result is not only on top but also becomes the active layer.
  EXPECT_EQ(state().layers().active(), state().layers().first());
  EXPECT_EQ(layer->data->vertexCount(), 5);  // the source stays as it was
}

TEST_F(LayerOps, MakeValidReportsCleanLayersAndRepairsBowTies) {
  auto clean = addPolygons("C", QStringLiteral("干净"),
                           {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(117, 39, 117.01, 39.01)}});
  auto run = _runMakeValidLayer(state(), clean);
  passRunnerWait();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已检查 2 个要素，未发现需要修复的无效几何"));
  // With nothing to repair no copy of the layer is made: the only layer is still the source.
  EXPECT_EQ(layerCount(), 1);

  // The two slanted edges cross at (116.005, 39.005), so the ring intersects itself and is
  // invalid.
  const test::LngLatFeature bowTie = {
      {{{116, 39}, {116.01, 39.01}, {116.01, 39}, {116, 39.01}}, false}};
  auto broken =
      addPolygons("B", QStringLiteral("自交"), {bowTie, {boxRing(117, 39, 117.01, 39.01)}});
  auto repair = _runMakeValidLayer(state(), broken);
  passRunnerWait();
  ASSERT_TRUE(wait(repair));
  // The bow tie comes back as two triangles, each a feature of the result layer: three in all.
  EXPECT_EQ(toast(),
            QStringLiteral("已生成修复无效几何图层，修复 1 个无效要素（检查 2 个，输出 3 个）"));
  EXPECT_EQ(topName(), QStringLiteral("自交_修复无效几何"));
  // Two triangles from the bow tie plus the valid square, which is carried over: 2 + 1 = 3.
  EXPECT_EQ(state().layers().first()->layer()->data->featureCount, 3);
}

TEST_F(LayerOps, WholeLayerOperationsStopWhenRecordsStayUnread) {
  auto layer = addPolygons("L", QStringLiteral("地块"),
                           {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(117, 39, 117.01, 39.01)}});
  // With no records in memory, a path to a source file and a file id for each feature, the
  // operation has to fetch the records before it can start.
  layer->data->attrs.clear();
  layer->sourcePath = QStringLiteral("/nowhere/a.shp");
  layer->data->srcFid = {0, 1};
  // Stands in for reading the file, so the path need not exist. Asked for ids 0 and 1 it gives one
  // row, which leaves feature 1 without a record; asked again for 1 alone it gives none. That is
  // the single record the message counts.
  state().attributes()._readAttrsByFid = [](const QString&, const Int64Array& fids, int) {
    QList<AttrMap> rows;  // the file gives up the first record only
    if (!fids.isEmpty() && fids.first() == 0) rows << AttrMap{{"id", "0"}};
    return QtFuture::makeReadyFuture(rows);
  };
  auto run = _runMakeValidLayer(state(), layer);
  passRunnerWait();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(),
            QStringLiteral("修复无效几何失败：图层「地块」有 1 条要素的属性未能读取，请稍后重试"));
  EXPECT_EQ(toastKind(), UserMessageKind::error);
  EXPECT_TRUE(QTest::qWaitFor([] { return !progressShown(); }, test::kHangGuardMs));
  EXPECT_EQ(layerCount(), 1);

  // The bridge itself refuses, so the assistant's calls stop the same way.
  auto dissolved = state().agentBridge().dissolveLayer("L", std::nullopt, "all");
  ASSERT_TRUE(wait(dissolved));
  // The failed call has already passed wait() as finished; waitForFinished() rethrows what stopped
  // it.
  EXPECT_THROW(QFuture<std::optional<Json>>(dissolved).waitForFinished(), ToolStateError);
}

TEST_F(LayerOps, OverlayNeedsExactlyTwoVectorLayers) {
  const LRefPtr v1 = addVector("1");
  const LRefPtr r = addRaster("r");
  const LRefPtr v2 = addVector("2");
  const LRefPtr v3 = addVector("3");
  // Only vector layers count. The first list has two entries but one vector, the second has three
  // vectors beside the raster, and both are refused. No dialog is answered here, so the refusal
  // has to come before the choice of operation.
  for (const QList<LRefPtr>& entries : {QList<LRefPtr>{v1, r}, QList<LRefPtr>{v3, v2, r, v1}}) {
    state().panels().lastToast.clear();
    auto run = _runOverlaySelection(state(), entries);
    ASSERT_TRUE(wait(run));
    EXPECT_EQ(toast(), QStringLiteral("叠加分析需恰好选择 2 个矢量图层"));
  }
}

TEST_F(LayerOps, OverlayAndClipMakeNamedResultLayers) {
  auto b = addPolygons("B", QStringLiteral("乙"), {{boxRing(116.005, 39, 116.02, 39.01)}});
  auto a = addPolygons("A", QStringLiteral("甲"), {{boxRing(116, 39, 116.01, 39.01)}});
  // `a` was added last and is therefore on top, at index 0. Both references are taken now because
  // every result inserted later shifts the indices.
  const LRefPtr ra = state().layers()[0];
  const LRefPtr rb = state().layers()[1];
  const struct {
    const char* key;
    const char* name;
  } cases[] = {{"intersection", "甲_intersection_乙"}, {"clip", "甲_裁剪"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The first entry is the subject and the second the other operand, as the result names show: 甲
    // comes first, and the clip is named after it alone. The squares overlap from 116.005 to
    // 116.01, so either operation gives one feature.
    auto run = _runOverlaySelection(state(), {ra, rb});
    choose(c.key);
    ASSERT_TRUE(wait(run));
    EXPECT_EQ(toast(), QStringLiteral("已生成叠加结果（1 要素）"));
    EXPECT_EQ(topName(), QString::fromUtf8(c.name));
  }
  // A result in several pieces: the toast counts the features of the layer it made.
  auto c = addPolygons("C", QStringLiteral("丙"),
                       {{boxRing(116, 39, 116.004, 39.01)}, {boxRing(116.006, 39, 116.01, 39.01)}});
  // layers()[0] is now 丙, while `ra` still refers to 甲. Both strips of 丙 lie within 甲 with a gap
  // from 116.004 to 116.006 between them, so the intersection keeps two separate pieces.
  auto run = _runOverlaySelection(state(), {state().layers()[0], ra});
  choose("intersection");
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(state().layers().first()->layer()->data->featureCount, 2);
  EXPECT_EQ(toast(), QStringLiteral("已生成叠加结果（2 要素）"));
}

TEST_F(LayerOps, DissolveMergesNeighboursThroughItsDialog) {
  auto layer =
      addPolygons("L", QStringLiteral("地块"),
                  {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(116.01, 39, 116.02, 39.01)}});
  auto run = _runDissolveLayer(state(), layer);
  auto* d = test::waitForOpenDialog<DissolveLayerDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->scopeRows().size(), 1);  // no filter, no selection: "全部要素" only
  d->startButton()->click();
  ASSERT_TRUE(wait(run));
  // The two squares share the edge at 116.01, so they merge into one feature.
  EXPECT_EQ(toast(), QStringLiteral("已生成融合图层（2 → 1 要素，相邻面融合）"));
  EXPECT_EQ(topName(), QStringLiteral("地块_融合"));
}

// The result layer reaches the map with its total area measured: the status bar reads the total
// rather than measuring every feature of the new layer on the UI thread.
TEST_F(LayerOps, DissolveResultReachesTheMapWithItsTotalArea) {
  auto layer = addPolygons("L", QStringLiteral("地块"),
                           {{boxRing(116, 39, 116.01, 39.01)},
                            {boxRing(116.01, 39, 116.02, 39.01)},
                            {boxRing(116.05, 39, 116.06, 39.02)}});
  // The first two squares share an edge and the third stands apart. Without a field the pair
  // merges: 2 features. By "kind" the neighbours differ, a and b, and stay apart, while the two
  // squares of kind a do not touch and become a feature each: 3 features, not one per value.
  layer->data->attrs = {AttrMap{{"kind", "a"}}, AttrMap{{"kind", "b"}}, AttrMap{{"kind", "a"}}};
  layer->data->fieldNames = {QStringLiteral("kind")};
  const struct {
    const char* name;
    std::optional<QString> field;
    int features;
  } cases[] = {{"whole layer", std::nullopt, 2}, {"by field", QStringLiteral("kind"), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the bridge directly, with neither dialog nor progress runner, so no clock has to be
    // advanced. "L" is looked up by id, so the second case dissolves the source again and not the
    // result of the first.
    auto run = state().agentBridge().dissolveLayer("L", c.field, "all", makeTaskFeedback());
    ASSERT_TRUE(wait(run));
    ASSERT_NO_THROW(QFuture<std::optional<Json>>(run).waitForFinished());
    const std::shared_ptr<MapLayer> result = state().layers().first()->layer();
    ASSERT_TRUE(result && result->data);
    const LayerData& d = *result->data;
    ASSERT_EQ(d.featureCount, c.features);
    const double measured = measuredTotalArea(d);
    // Keeps the equalities below from passing on two zeros.
    EXPECT_GT(measured, 0);
    EXPECT_EQ(d.geodesicAreaM2, measured);  // the very figure the status bar would measure
    EXPECT_EQ(result->polygonAreaM2(), measured);
  }
}

// The one buffer of a layer, each feature apart or merged: the result is named after the source
// and the distance, and reaches the map with its total area measured as the status bar would.
TEST_F(LayerOps, BufferResultReachesTheMapWithItsTotalArea) {
  // The squares share an edge, so their 10 m buffers overlap. Kept apart they stay two features,
  // merged they become one.
  addPolygons("L", QStringLiteral("地块"),
              {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(116.01, 39, 116.02, 39.01)}});
  const struct {
    const char* name;
    bool dissolve;
    int features;
  } cases[] = {{"apart", false, 2}, {"merged", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = LayerOperations(state()).bufferLayer("L", c.dissolve, "all", 10);
    ASSERT_TRUE(wait(run));
    std::optional<Json> answer;
    // result() rethrows a failure, while an empty answer means there was nothing to buffer. The
    // two are checked separately, so a failing run tells which it was.
    ASSERT_NO_THROW(answer = QFuture<std::optional<Json>>(run).result());
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["dissolved"], c.dissolve);
    const std::shared_ptr<MapLayer> result = state().layers().first()->layer();
    ASSERT_TRUE(result && result->data);
    // The distance is written with one decimal: 10 becomes "10.0m".
    EXPECT_EQ(result->name, QStringLiteral("地块_缓冲10.0m"));
    EXPECT_EQ((*answer)["new_layer_id"], toStd(result->id));
    const LayerData& d = *result->data;
    ASSERT_EQ(d.featureCount, c.features);
    const double measured = measuredTotalArea(d);
    EXPECT_GT(measured, 0);
    // Compared exactly, with no tolerance: the stored total has to be the same double that
    // measuring the features again gives.
    EXPECT_EQ(d.geodesicAreaM2, measured);
  }
  // Nothing to buffer: an unknown layer, or an empty scope.
  auto missing = LayerOperations(state()).bufferLayer("nope", false, "all", 10);
  // No feature of the layer is selected, so the scope "selected" is empty. Like the unknown id, it
  // ends in an empty answer and not in an exception.
  auto none = LayerOperations(state()).bufferLayer("L", false, "selected", 10);
  ASSERT_TRUE(wait(missing) && wait(none));
  EXPECT_FALSE(missing.result());
  EXPECT_FALSE(none.result());
}

// The buffer of 3,000 parcels at odd coordinates, some with a hole, through the map's operation:
// what its card could show from the start to the result on the map never runs back within a step,
// and every count says what it counts.
TEST_F(LayerOps, BufferCountsOnlyForwardAndSaysWhatItCounts) {
  std::vector<test::LngLatFeature> parcels;
  for (int i = 0; i < 3000; ++i) {
    // A grid of 60 columns and 50 rows: parcel 61 is in column 1, row 1. A parcel is 0.00101 by
    // 0.00083 degrees on a pitch of 0.00113 by 0.00089, so neighbours never touch. The rows are
    // only some 7 m apart, so their 10 m buffers overlap, yet unmerged they still make 3,000
    // features.
    const double x = 116.0123456789 + (i % 60) * 0.00113, y = 39.0234567891 + (i / 60) * 0.00089;
    test::LngLatFeature parcel{boxRing(x, y, x + 0.00101, y + 0.00083)};
    // Every seventh parcel, from 0 to 2996, gets a hole: 429 of them. The last argument marks the
    // ring as a hole.
    if (i % 7 == 0) parcel.push_back(boxRing(x + 0.0003, y + 0.0003, x + 0.0005, y + 0.0005, true));
    parcels.push_back(parcel);
  }
  addPolygons("L", QStringLiteral("地块"), parcels);
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // Set up before the operation starts, so that its first step is not missed.
  test::TaskFeedbackSampler sampler(feedback);
  auto run = LayerOperations(state()).bufferLayer("L", false, "all", 10, feedback);
  ASSERT_TRUE(wait(run));
  const QList<TaskFeedback::Step>& seen = sampler.stop();
  std::optional<Json> answer;
  ASSERT_NO_THROW(answer = QFuture<std::optional<Json>>(run).result());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result_feature_count"], 3000);
  const QStringList labels = test::TaskFeedbackSampler::labels(seen);
  // Each fault is reported as a failure of its own, together with the whole sequence of steps,
  // since one label alone would not show where the count went wrong.
  for (const QString& fault : test::TaskFeedbackSampler::faults(seen))
    ADD_FAILURE() << fault.toStdString() << "\nsteps: " << labels.join(u" → ").toStdString();
  // It ends on the result's areas, measured to the last vertex.
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(test::TaskFeedbackSampler::label(seen.last()), QStringLiteral("计算面积（个顶点）"));
  EXPECT_EQ(seen.last().processed, seen.last().total);
  // The buffers have more vertices than the four corners of each parcel, so the count must pass
  // 12,000. A total of 3,000 would mean that features were counted under a label that says
  // vertices.
  EXPECT_GT(seen.last().total, 3000 * 4);
}

// A layer with parts of very many vertices is united pairwise, one long engine call: its progress
// counts the layer's vertices up to all of them, and a cancel midway stops it, adding nothing.
TEST_F(LayerOps, DissolveOfVeryLargePartsCountsItsVerticesAndStopsMidwayOnCancel) {
  // Two detailed squares past the size that takes the pairwise way (26,000 positions a side)
  // and a row of small squares across them.
  const auto detailed = [](double x0, double y0, double x1, double y1) {
    constexpr int kPerSide = 26000;
    test::LngLatRing ring;
    // The corners counter-clockwise from the lower left. Side s runs from corner s to corner (s +
    // 1) % 4, so the last one leads back to the first.
    const double xs[] = {x0, x1, x1, x0}, ys[] = {y0, y0, y1, y1};
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < kPerSide; ++k) {
        // t stops short of 1, at 25,999 / 26,000, because the next side emits that corner at its
        // own t = 0. No point is doubled, and a square has 4 × 26,000 = 104,000 positions.
        const double t = double(k) / kPerSide;
        ring.pts.emplace_back(xs[s] + (xs[(s + 1) % 4] - xs[s]) * t,
                              ys[s] + (ys[(s + 1) % 4] - ys[s]) * t);
      }
    return ring;
  };
  std::vector<test::LngLatFeature> features{{detailed(116, 39, 116.01, 39.01)},
                                            {detailed(116.01, 39, 116.02, 39.01)}};
  // Each small square is 0.0015 wide and starts 0.001 after the one before, so neighbours overlap
  // by 0.0005. From 39.009 to 39.012 they straddle the top edge of the detailed squares at 39.01.
  for (int k = 0; k < 20; ++k)
    features.push_back({boxRing(116 + 0.001 * k, 39.009, 116.0015 + 0.001 * k, 39.012)});
  auto layer = addPolygons("L", QStringLiteral("地块"), features);
  // A copy of the data, against which the source is compared after each case.
  const LayerData before = *layer->data;
  qint64 vertices = 0;
  // The total the progress has to reach: 208,000 positions of the two detailed squares plus those
  // of the small ones.
  for (const quint32 n : before.ringCounts) vertices += n;

  const struct {
    const char* name;
    bool cancelMidway;
  } cases[] = {{"to the end", false}, {"cancelled midway", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because the first one leaves its result on the map.
    const int layers = layerCount();
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    // Reports may come from the thread that does the work, so the hook and the checks below take
    // this lock around everything they share.
    std::mutex m;
    std::vector<double> shares;
    // What the task showed at the last report (later steps of the work count other things).
    qint64 shownProcessed = -1, shownTotal = -1;
    // The union's reports end at its 1.0; the result layer's step reports on its own after it.
    bool unionDone = false;
    // The hook is set for the process and captures this case's locals by reference, so it must be
    // gone before they are.
    MivoProgressScope::setReportHookForTesting([&](double done) {
      std::lock_guard lock(m);
      if (unionDone) return;
      // Set after the check above, so the report of 1.0 is itself still recorded and only those
      // after it are dropped.
      unionDone = done >= 1.0;
      shares.push_back(done);
      shownProcessed = feedback->processed();
      shownTotal = feedback->total();
      // Cancels from within a report strictly between 0 and 1, so the union is certainly under
      // way. The report of 0 alone would only show a cancel before the start.
      if (c.cancelMidway && done > 0 && done < 1) feedback->cancel();
    });
    auto run = state().agentBridge().dissolveLayer("L", std::nullopt, "all", feedback);
    // Kept in a variable instead of asserted at once: a failed ASSERT would leave the test with
    // the hook still installed.
    const bool finished = wait(run);
    MivoProgressScope::setReportHookForTesting({});
    ASSERT_TRUE(finished);
    std::lock_guard lock(m);
    // The first 0 and at least one report after it; front() and back() below need a list that is
    // not empty.
    ASSERT_GE(shares.size(), 2u);
    EXPECT_EQ(shares.front(), 0.0);
    // Looks for a neighbouring pair whose first value is not below its second. 0, 0.4, 0.4 would
    // be caught, so a repeated share fails as much as a falling one.
    EXPECT_EQ(std::adjacent_find(shares.begin(), shares.end(), std::greater_equal<double>()),
              shares.end());  // rising
    EXPECT_EQ(shownTotal, vertices);
    if (c.cancelMidway) {
      EXPECT_THROW(QFuture<std::optional<Json>>(run).waitForFinished(), TaskCancelled);
      EXPECT_LT(shares.back(), 1.0);  // stopped before the union was done
      EXPECT_LT(shownProcessed, vertices);
      // The cancelled run leaves the map with the layers it had when the case began.
      EXPECT_EQ(layerCount(), layers);
    } else {
      ASSERT_NO_THROW(QFuture<std::optional<Json>>(run).waitForFinished());
      EXPECT_EQ(shares.back(), 1.0);
      EXPECT_GE(shares.size(), 4u);  // the run of small squares, then each union of two
      EXPECT_EQ(shownProcessed, vertices);
      EXPECT_EQ(layerCount(), layers + 1);
      EXPECT_EQ(topName(), QStringLiteral("地块_融合"));
    }
    // The source layer is as it was.
    ASSERT_EQ(layer->data->featureCount, before.featureCount);
    EXPECT_EQ(layer->data->srcXY, before.srcXY);
    EXPECT_EQ(layer->data->ringCounts, before.ringCounts);
    EXPECT_EQ(layer->data->attrs, before.attrs);
  }
}

// Dissolve, overlay and clip hand the engine the layers' arrays; forced onto the GeoJSON path the
// bridge makes the very same result layers and answers.
TEST_F(LayerOps, DissolveOverlayAndClipMakeTheSameLayersOnBothPaths) {
  auto b = addPolygons(
      "B", QStringLiteral("乙"),
      {{boxRing(116.005, 39.002, 116.025, 39.008)},
       {boxRing(116.03, 39, 116.035, 39.005), boxRing(116.031, 39.001, 116.032, 39.002)}});
  auto a =
      addPolygons("A", QStringLiteral("甲"),
                  {{boxRing(116, 39, 116.01, 39.01)},
                   {boxRing(116.01, 39, 116.02, 39.01)},
                   {boxRing(116.03, 39, 116.04, 39.01), boxRing(116.032, 39.002, 116.034, 39.004)},
                   {boxRing(116.05, 39, 116.06, 39.01)}});
  // The field names are set by hand, since the rows filled in by addPolygons come without them.
  // The kinds put 林地 on two features that do not touch and leave the last one blank.
  a->data->fieldNames = {QStringLiteral("id"), QStringLiteral("类")};
  const QStringList kinds = {"林地", "耕地", "林地", ""};
  for (int i = 0; i < 4; ++i) a->data->attrs[i].insert(QStringLiteral("类"), kinds[i]);
  // Records read after loading: the third feature's only there.
  a->data->fetchedAttrs.insert(2, a->data->attrs[2]);
  // Done after the third record has been copied out, since it drops it here. Features 0 and 1 keep
  // theirs in `attrs`, feature 2 has its only in `fetchedAttrs` and feature 3 has none, so both
  // paths must look records up in the same way.
  a->data->attrs.resize(2);
  // Deliberately out of order and without feature 1, so the "selected" case also shows whether
  // both paths treat such a selection alike.
  state().selection().selectFeatures(a, {3, 0, 2});
  AgentBridgePart& bridge = state().agentBridge();
  using Run = std::function<QFuture<std::optional<Json>>()>;
  // Each case holds a function and not a future, because the same call has to be started twice,
  // once on each path.
  const struct {
    const char* name;
    Run run;
  } cases[] = {
      {"dissolve all", [&] { return bridge.dissolveLayer("A", std::nullopt, "all"); }},
      {"dissolve by field", [&] { return bridge.dissolveLayer("A", QStringLiteral("类"), "all"); }},
      {"dissolve selected",
       [&] { return bridge.dissolveLayer("A", QStringLiteral("类"), "selected"); }},
      {"intersection", [&] { return bridge.overlayLayers("A", "B", "intersection"); }},
      {"union", [&] { return bridge.overlayLayers("A", "B", "union"); }},
      {"difference", [&] { return bridge.overlayLayers("A", "B", "difference"); }},
      {"sym_difference", [&] { return bridge.overlayLayers("A", "B", "sym_difference"); }},
      {"clip", [&] { return bridge.clipLayer("A", "B"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Indexed by the flag of the loop below: 0 is the run on the arrays, 1 the run through
    // GeoJSON.
    std::shared_ptr<MapLayer> made[2];
    Json answers[2];
    for (const bool geoJson : {false, true}) {
      MivoNative::forceGeoJsonPathForTesting(geoJson);
      auto run = c.run();
      const bool finished = wait(run);
      // The switch applies to the whole process, so it is put back before any assertion can leave
      // the test.
      MivoNative::forceGeoJsonPathForTesting(false);
      ASSERT_TRUE(finished);
      const std::optional<Json> answer = run.result();
      ASSERT_TRUE(answer && (*answer)["new_layer_id"].is_string());
      made[geoJson] =
          bridge._vectorById(QString::fromStdString((*answer)["new_layer_id"].get<std::string>()));
      ASSERT_TRUE(made[geoJson] && made[geoJson]->data);
      answers[geoJson] = *answer;
      // Each run makes a layer of its own, so the id is taken out before the rest of the answers
      // is compared.
      answers[geoJson].erase("new_layer_id");
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(made[0]->name, made[1]->name);
    const LayerData& x = *made[0]->data;
    const LayerData& y = *made[1]->data;
    EXPECT_EQ(x.featureCount, y.featureCount);
    EXPECT_EQ(x.geometryType, y.geometryType);
    EXPECT_EQ(x.fieldNames, y.fieldNames);
    EXPECT_EQ(x.attrs, y.attrs);
    EXPECT_EQ(x.epsg, y.epsg);
    EXPECT_EQ(x.ringCounts, y.ringCounts);
    EXPECT_EQ(x.ringHoles, y.ringHoles);
    EXPECT_EQ(x.featureRingOffsets, y.featureRingOffsets);
    // Coordinates are compared exactly, in both arrays: going through GeoJSON may not change a
    // single digit.
    EXPECT_EQ(x.srcXY, y.srcXY);
    EXPECT_EQ(x.xy, y.xy);
    EXPECT_EQ(layerDataToGeoJson(x), layerDataToGeoJson(y));
  }
}

TEST_F(LayerOps, OutlinesNeedASingleLayerSourceFile) {
  auto inMemory = addPolygons("M", QStringLiteral("内存"), {{boxRing(116, 39, 116.01, 39.01)}});
  auto sub = addPolygons("S", QStringLiteral("子图层"), {{boxRing(116, 39, 116.01, 39.01)}});
  // This layer does have a source file, but it is not the file's first layer, and that is what the
  // second warning is about.
  sub->sourcePath = QStringLiteral("/data/a.gpkg");
  sub->layerIndex = 1;
  const struct {
    std::shared_ptr<MapLayer> layer;
    const char* warning;
  } cases[] = {{inMemory, "当前图层没有源文件，请先导出为单图层文件后再提取轮廓线"},
               {sub, "当前子图层暂不支持直接提取轮廓线，请先导出为单图层文件后再试"}};
  for (const auto& c : cases) {
    auto run = _runExtractOutlineLineLayer(state(), c.layer, true);
    // Checked without waiting: the refusal comes before any work is started, so the future is
    // finished on return.
    EXPECT_TRUE(run.isFinished());
    EXPECT_EQ(toast(), QString::fromUtf8(c.warning));
    EXPECT_EQ(toastKind(), UserMessageKind::warning);
  }
  EXPECT_EQ(layerCount(), 2);
}

TEST_F(LayerOps, OutlinesFollowTheFileOrTheLayerChangedInMemory) {
  test::TempDir dir;
  const QString path = dir.file("parcels.gpkg");
  // The fixture returns an error text, so an empty string means the file was written.
  ASSERT_EQ(test::writeSquares(path, "GPKG", {"a"}, 3), QString());
  auto loaded = loadVectorLayer(state(), path);
  ASSERT_TRUE(wait(loaded));
  ASSERT_TRUE(loaded.result());
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();

  // The flag asks for the outer outlines only; the call further down passes false and keeps the
  // holes. The toasts and layer names tell the two apart.
  auto fromFile = _runExtractOutlineLineLayer(state(), layer, true);
  ASSERT_TRUE(wait(fromFile));
  EXPECT_EQ(toast(), QStringLiteral("已生成外部轮廓线图层"));
  EXPECT_EQ(state().layers().first()->layer()->data->featureCount, 3);

  // An applied edit replaced the data: one square is left, with a hole.
  auto [edited, lngLat] = geoJsonToLayerData(QStringLiteral(
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"x"},)"
      R"("geometry":{"type":"Polygon","coordinates":[[[116,40],[116.01,40],[116.01,40.01],)"
      R"([116,40.01],[116,40]],[[116.002,40.002],[116.004,40.002],[116.004,40.004],)"
      R"([116.002,40.004],[116.002,40.002]]]}}]})"));
  // The layer keeps its source path, and the file still holds three squares. Getting a single
  // feature below therefore shows that the outlines came from the data in memory.
  layer->data = std::make_shared<LayerData>(edited);
  auto fromMemory = _runExtractOutlineLineLayer(state(), layer, false);
  ASSERT_TRUE(wait(fromMemory));
  EXPECT_EQ(toast(), QStringLiteral("已生成轮廓线_保留洞图层"));
  const LRefPtr top = state().layers().first();
  EXPECT_EQ(top->name(), layer->name + QStringLiteral("_轮廓线_保留洞"));
  ASSERT_EQ(top->layer()->data->featureCount, 1);
  // The two rings stay together in one feature, which keeps the properties of the polygon.
  EXPECT_EQ(top->layer()->data->ringCount(), 2);  // the outline and the hole's
  EXPECT_EQ(*top->layer()->data->attrsAt(0), (AttrMap{{"name", "x"}}));
}

TEST_F(LayerOps, HandingALayerToTheAssistantTwiceNotifiesTwice) {
  auto layer = addPolygons("L", QStringLiteral("地块"), {{boxRing(116, 39, 116.01, 39.01)}});
  QStringList heard;
  QObject::connect(&bus.aiPrompt, &NotifierBase::changed, [&] {
    // Only a prompt that is set is recorded, so a change that clears the value does not count as a
    // notification.
    if (bus.aiPrompt.value()) heard << *bus.aiPrompt.value();
  });
  _runAiOnLayer(state(), layer);
  // The same text a second time. A notifier that stays silent when the value is equal would be
  // heard once, and the second request would be lost.
  _runAiOnLayer(state(), layer);
  EXPECT_EQ(heard, QStringList(2, QStringLiteral("针对图层「地块」：")));
  EXPECT_EQ(toast(), QStringLiteral("已在 AI 对话中引用「地块」"));
}

TEST_F(LayerOps, RepairAndSimplifyStopFromTheirProgressDialogWithoutAResult) {
  const struct {
    const char* name;
    // Starts the operation and brings it to the point where its progress dialog is about to show;
    // for simplifying that includes answering the tolerance prompt.
    std::function<QFuture<void>(const std::shared_ptr<MapLayer>&)> start;
    const char* title;
    const char* cancelled;
  } cases[] = {
      {"make valid",
       [this](const std::shared_ptr<MapLayer>& l) { return _runMakeValidLayer(state(), l); },
       "正在修复无效几何…", "已取消修复无效几何"},
      {"simplify",
       [this](const std::shared_ptr<MapLayer>& l) {
         auto run = _runSimplifyLayer(state(), l);
         answerPrompt(QStringLiteral("0.5"));
         return run;
       },
       "正在优化顶点…", "已取消优化顶点"},
  };
  auto layer = addPolygons("L", QStringLiteral("地块"), {squareWithExtraVertex()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = c.start(layer);
    auto* progress = test::waitForOpenDialog<AppProgressDialog>();
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(progress->cancelButton(), nullptr);
    EXPECT_EQ(progress->cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_FALSE(progress->detailLabel()->text().isEmpty());
    // The work is listed as running, under the dialog that shows it.
    ASSERT_EQ(RunningTasks::instance().count(), 1);
    EXPECT_EQ(RunningTasks::instance().tasks()[0].title, QString::fromUtf8(c.title));
    EXPECT_TRUE(RunningTasks::instance().tasks()[0].inDialog);
    // Taken now, because the task leaves the list when it ends.
    const TaskFeedbackPtr feedback = RunningTasks::instance().tasks()[0].feedback;

    // The clock has not moved since the start, so the cancel lands while the runner is still
    // waiting. Advancing 16 ms afterwards ends that wait and lets the operation finish with its
    // message.
    progress->cancelButton()->click();
    EXPECT_TRUE(feedback->isCancelled());
    clock.advance(16);
    ASSERT_TRUE(wait(run));
    EXPECT_EQ(toast(), QString::fromUtf8(c.cancelled));
    EXPECT_EQ(layerCount(), 1);  // no result layer
    // The dialog and the task must be gone before the next case, which would otherwise find this
    // dialog or count two tasks.
    EXPECT_TRUE(QTest::qWaitFor([] { return !progressShown(); }, test::kHangGuardMs));
    EXPECT_TRUE(
        QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
  }
}

TEST_F(LayerOps, BackgroundOperationsShowTheirProgressOverTheMapAndStopOnCancel) {
  test::TempDir dir;
  const QString path = dir.file("parcels.gpkg");
  ASSERT_EQ(test::writeSquares(path, "GPKG", {"a"}, 3), QString());
  auto loaded = loadVectorLayer(state(), path);
  ASSERT_TRUE(wait(loaded));
  const std::shared_ptr<MapLayer> fileLayer = state().layers().first()->layer();
  auto b = addPolygons("B", QStringLiteral("乙"), {{boxRing(116.005, 39, 116.02, 39.01)}});
  auto a = addPolygons("A", QStringLiteral("甲"),
                       {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(116.01, 39, 116.02, 39.01)}});
  // As the last layer added, `a` is at index 0 and `b` at index 1. The layer loaded from the file
  // lies below them and serves the outlines case, which needs a source file.
  const LRefPtr ra = state().layers()[0];
  const LRefPtr rb = state().layers()[1];
  auto* panel = view->findChild<MapTaskPanel*>();
  ASSERT_NE(panel, nullptr);
  // With no task running the panel is hidden, the state every case must return to.
  EXPECT_TRUE(panel->isHidden());

  const struct {
    const char* name;
    std::function<QFuture<void>()> start;
    const char* title;
    const char* cancelled;
  } cases[] = {
      {"dissolve",
       [&] {
         auto run = _runDissolveLayer(state(), a);
         auto* d = test::waitForOpenDialog<DissolveLayerDialog>();
         // A plain check, because ASSERT cannot be used in a lambda that returns a value. If the
         // dialog is missing, the wait for the future fails the test instead.
         if (d) d->startButton()->click();
         return run;
       },
       "正在融合…", "已取消融合"},
      {"overlay",
       [&] {
         auto run = _runOverlaySelection(state(), {ra, rb});
         choose(QStringLiteral("intersection"));
         return run;
       },
       "正在叠加分析…", "已取消叠加分析"},
      {"outlines", [&] { return _runExtractOutlineLineLayer(state(), fileLayer, false); },
       "正在提取轮廓线…", "已取消提取轮廓线"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int layers = layerCount();
    // "取消" is pressed on the map's row as soon as the task shows up there.
    QString shownTitle;
    // Connected before the operation starts, so that a task listed during the start is not missed.
    // The lambda refers to this round's `shownTitle` and is disconnected once the run is over.
    QMetaObject::Connection pressOnArrival =
        QObject::connect(&RunningTasks::instance(), &RunningTasks::changed, panel, [&] {
          // Ignores changes that come while the panel has no row, and acts only once. The title is
          // stored before the click, so a change set off by the cancel itself finds it filled and
          // does not press again.
          if (panel->rows().isEmpty() || !shownTitle.isEmpty()) return;
          shownTitle = panel->rows().last()->titleLabel()->text();
          EXPECT_FALSE(panel->isHidden());
          panel->rows().last()->cancelButton()->click();
        });
    auto run = c.start();
    ASSERT_TRUE(wait(run));
    QObject::disconnect(pressOnArrival);
    // Also fails if the task never appeared on the map, since the title is then still empty.
    EXPECT_EQ(shownTitle, QString::fromUtf8(c.title));
    EXPECT_EQ(toast(), QString::fromUtf8(c.cancelled));
    EXPECT_EQ(layerCount(), layers);  // no result layer
    EXPECT_TRUE(
        QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
    EXPECT_TRUE(panel->rows().isEmpty());
    EXPECT_TRUE(panel->isHidden());
  }
}
