// The selection, view and style tools on the in-memory map. The view lands after a set number
// of reads; the reads are paced by a manual clock, so a test counts the tool's waits instead of
// timing them.
#include "features/agent_tools/map_state_tools.h"
#include "core/agent/viewport_bounds_match.h"
#include "core/app_clock.h"
#include "settling_call.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Calls the map-state tools by name and checks the summary text, the JSON data and the state left
// on the fake map. Calls that may wait go through run(), which steps a manual clock until the
// result is there and counts pauses and snapshots. The map's switches, such as viewportReadsToLand
// or ignoreStyleIds, must be set before the call, because the tools confirm their work by reading
// the map again. A few tests skip the fixture and hand ready-made snapshots or JSON straight to
// the helper functions.
constexpr BoundsWgs84 kLayerBox{116, 39, 116.1, 39.1};
// Does not overlap kLayerBox, so a view that starts here cannot pass for one that has already
// reached the layer.
constexpr BoundsWgs84 kFarBox{100, 10, 100.1, 10.1};

// Gives each test two layers: "a" is a vector layer with 100 features, so its valid indices are 0
// to 99, and "r" is a raster that the feature tools must refuse.
class MapStateToolsTest : public ToolFixture {
protected:
  // The manual clock has to be current before a tool starts, or its pauses would not be counted by
  // it. The view is put on the far box so that a zoom has somewhere to go.
  void SetUp() override {
    ToolFixture::SetUp();
    AppClock::setCurrent(&clock);
    map.viewport = viewAt(kFarBox);
    map.addLayer("a", QStringLiteral("甲")).featureCount = 100;
    map.addLayer("r", QStringLiteral("影像"), "raster");
  }
  // The current clock is a global pointer to a member of this fixture. It is cleared here because
  // the member dies with the fixture.
  void TearDown() override { AppClock::setCurrent(nullptr); }

  // What one tool call gave back, together with what it cost in pauses and map reads.
  struct Run {
    ToolResult result;
    bool finishedAtOnce = false;
    int waits = 0;  // clock steps of one settle pause each
    int reads = 0;  // snapshots taken
  };

  // Reads are the difference of the map's running counter before and after the call, so several
  // runs in one test do not add up.
  Run run(const QString& name, const Json& args = Json::object()) {
    const int readsBefore = map.snapshotCount;
    const SettledCall c = callSettling(registry, name, args, context, clock);
    return Run{c.result, c.finishedAtOnce, c.waits, map.snapshotCount - readsBefore};
  }

  ManualClock clock;
};

// ---- select_features / clear_selection ------------------------------------------------------

TEST_F(MapStateToolsTest, SelectFeaturesSelectsTheIndicesInRange) {
  // Of the three indices only 2 and 5 lie below the feature count of 100. The index 9999 is
  // dropped silently, and the call still succeeds with a count of 2.
  const ToolResult r =
      call("select_features", Json{{"layer_id", "a"}, {"feature_indices", {2, 5, 9999}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已选中 2 个要素。"));
  EXPECT_EQ(r.data, (Json{{"layerId", "a"}, {"selectedCount", 2}}));
  EXPECT_EQ(map.selection->featureIndices, (QList<int>{2, 5}));
}

TEST_F(MapStateToolsTest, SelectFeaturesFailuresComeInTheirOrder) {
  // A raster layer, an unknown layer and a list with no index in range share one message. The
  // second case uses 100 and -1, the first values outside 0 to 99 on either side.
  const QString nothing = QStringLiteral("图层不存在、非矢量图层或要素序号全部越界。");
  const struct {
    Json args;
    QString summary;
  } cases[] = {
      {Json{{"layer_id", "r"}, {"feature_indices", {0}}}, nothing},
      {Json{{"layer_id", "a"}, {"feature_indices", {100, -1}}}, nothing},
      {Json{{"layer_id", "x"}, {"feature_indices", {0}}}, nothing},
      {Json{{"layer_id", "a"}, {"feature_indices", Json::array()}},
       QStringLiteral("feature_indices 为空或格式不正确。")},
  };
  for (const auto& c : cases) {
    const ToolResult r = call("select_features", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(r.summary, c.summary) << c.args.dump();
    EXPECT_EQ(r.data, Json::object());
  }
  // Missing indices are told before a missing map.
  EXPECT_EQ(
      callWithoutMap("select_features", Json{{"layer_id", "a"}, {"feature_indices", Json::array()}})
          .summary,
      QStringLiteral("feature_indices 为空或格式不正确。"));
  // The counterpart to the check above: with usable indices the same call does get as far as the
  // map and reports that there is none.
  EXPECT_EQ(
      callWithoutMap("select_features", Json{{"layer_id", "a"}, {"feature_indices", {1}}}).summary,
      kNoMap);
}

// The editor shows its own selection: the map answers a count, but the snapshot disagrees.
class EditorSelectionMap : public FakeMapBridge {
public:
  // The base call runs first, so the returned count is the honest one for the request. Only then
  // is the stored selection replaced by feature 0 of layer "b", which makes the return value and
  // the next snapshot contradict each other.
  int selectFeatures(const QString& id, const QList<int>& indices) override {
    const int n = FakeMapBridge::selectFeatures(id, indices);
    selection = SelectionInfo{QStringLiteral("b"), {0}, std::nullopt, std::nullopt};
    return n;
  }
};

TEST_F(MapStateToolsTest, SelectFeaturesReportsASelectionTheMapDoesNotShow) {
  EditorSelectionMap editor;
  editor.addLayer("a", QStringLiteral("甲"));
  editor.addLayer("b", QStringLiteral("乙"));
  // A context of its own is needed because the fixture's context leads to the fixture's map, not
  // to this one.
  ToolContext ctx;
  ctx.bridge = &editor;
  const ToolResult r =
      callWith(ctx, "select_features", Json{{"layer_id", "a"}, {"feature_indices", {1}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("未能确认要素已选中，地图状态未更新。"));
  // The failure carries both sides: the count the map answered, which is 1, and the selection read
  // back afterwards, which sits on "b". A count alone is not accepted as proof.
  EXPECT_EQ(r.data["reported_selected_count"], 1);
  EXPECT_EQ(r.data["expected_feature_indices"], Json::array({1}));
  EXPECT_EQ(r.data["actual_selection"]["layerId"], "b");
}

// The count in the message can only come from the selection as it stood before clearing, here the
// two features selected just before the second call.
TEST_F(MapStateToolsTest, ClearSelectionTellsWhetherThereWasOne) {
  EXPECT_EQ(call("clear_selection").summary, QStringLiteral("当前本来就没有选中要素。"));
  map.selectFeatures("a", {1, 2});
  const ToolResult r = call("clear_selection");
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已清除 2 个选中要素。"));
  EXPECT_FALSE(map.selection.has_value());
}

// ---- zoom_to ------------------------------------------------------------------------------

TEST_F(MapStateToolsTest, ZoomToShowsAHiddenLayerAndWaitsForTheCamera) {
  map.layer("a")->visible = false;
  map.viewportReadsToLand = 3;  // the camera arrives at the fourth read after the move
  // Written as this->run because the local variable is already in scope in its own initialiser and
  // hides the method of the same name.
  const Run run = this->run("zoom_to", Json{{"layer_id", "a"}});
  const ToolResult& r = run.result;
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_FALSE(run.finishedAtOnce);  // the UI thread was free while the view moved
  // Reads and pauses alternate, beginning with a read: three reads miss, each followed by a pause,
  // and the fourth read matches. That makes three waits, not four.
  EXPECT_EQ(run.waits, 3);
  EXPECT_EQ(r.summary, QStringLiteral("已显示并定位到图层「甲」。"));
  EXPECT_EQ(r.data["action"], "zoom_to_layer");
  EXPECT_EQ(r.data["made_visible"], true);
  // The key is present only when the fallback ran. Its absence shows that the zoom to the layer
  // was enough.
  EXPECT_FALSE(r.data.contains("fallback_used"));
  EXPECT_EQ(r.data["target_bounds"], Json::array({116, 39, 116.1, 39.1}));
  EXPECT_EQ(r.data["verified"], true);
  EXPECT_TRUE(map.layer("a")->visible);
  // Zooming to a layer also makes it the current one, and the tool confirms that before it looks
  // at the view.
  EXPECT_EQ(map.activeLayerId, QStringLiteral("a"));
}

TEST_F(MapStateToolsTest, ZoomToFitsTheBoundsWhenTheAnimationNeverArrives) {
  // Only the zoom to the layer is ignored here. Fitting the map to given bounds still works, so
  // the second attempt can succeed.
  map.ignoreZoomToLayer = true;
  const Run run = this->run("zoom_to", Json{{"layer_id", "a"}});
  const ToolResult& r = run.result;
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已定位到图层「甲」。"));
  EXPECT_EQ(r.data["fallback_used"], true);
  EXPECT_EQ(r.data["made_visible"], false);
  // All the pauses belong to the first attempt. The fallback finds the view in place at its first
  // read and adds none.
  EXPECT_EQ(run.waits, map_state_tools::kSettleWaits);
  // Two reads to prepare, nine for the missed wait, one for the fallback that matched.
  EXPECT_EQ(run.reads, 2 + map_state_tools::kSettleWaits + 1 + 1);
}

TEST_F(MapStateToolsTest, ZoomToExplainsAViewThatStaysAway) {
  // An empty value differs from 0: with 0 the view lands at the first read, with no value it never
  // lands, so both attempts run out.
  map.viewportReadsToLand.reset();  // the view never moves
  const Run run = this->run("zoom_to", Json{{"layer_id", "a"}});
  const ToolResult& r = run.result;
  ASSERT_EQ(r.status, ToolExecutionStatus::failure);
  // The layer's wait and the fallback's, each at most nine reads and eight pauses.
  EXPECT_EQ(run.waits, 2 * map_state_tools::kSettleWaits);
  // With eight pauses per attempt this comes to 2 + 2 * 9 = 20 reads: two to prepare, then nine
  // for the layer zoom and nine for the fallback.
  EXPECT_EQ(run.reads, 2 + 2 * (map_state_tools::kSettleWaits + 1));

  // The expected distance comes from the same function the records are built on, so the test
  // checks how it is passed on and rounded, not the geometry. Both boxes are given, so the result
  // can be dereferenced.
  const double km = *boundsCenterDistanceKm(std::optional<DegreeBounds>(kFarBox),
                                            std::optional<DegreeBounds>(kLayerBox));
  // The sentence shows the distance with one decimal, while the data below keeps two.
  EXPECT_EQ(r.summary, QStringLiteral("已将「甲」设为当前图层，但视图还没有移动到该图层范围。"
                                      " 这通常与坐标系或范围信息异常、底层视图未完成跳转有关。"
                                      "当前视图中心与目标中心约 %1 公里。")
                           .arg(km, 0, 'f', 1));
  EXPECT_EQ(r.data["action"], "zoom_to_layer_bounds_fallback");
  EXPECT_EQ(r.data["match_mode"], "miss");
  EXPECT_EQ(r.data["center_distance_km"], roundedForJson(km, 2));
  EXPECT_EQ(r.data["target_layer_epsg"], 4326);
  EXPECT_EQ(r.data["target_layer_active"], true);
  EXPECT_EQ(r.data["made_visible"], false);
  EXPECT_EQ(r.data["hint"],
            "目标图层已准备好，但视图未覆盖目标范围；请优先检查坐标系或范围信息是否正确。");
}

// Walks through the checks in the order the tool makes them: finding the layer, showing it, seeing
// that it is visible, seeing that it is current. Each switch is taken back before the next step,
// since an earlier failure would hide the later ones.
TEST_F(MapStateToolsTest, ZoomToLayerFailures) {
  EXPECT_EQ(call("zoom_to", Json{{"layer_id", "x"}}).summary,
            QStringLiteral("找不到 id 为 \"x\" 的图层。"));
  // A refused change is answered with a failure at once. An ignored one, further down, is accepted
  // but leaves the layer as it was, so only the read afterwards reveals it. The two cases have
  // different messages.
  map.refuseVisibilityIds = {"a"};
  map.layer("a")->visible = false;
  EXPECT_EQ(call("zoom_to", Json{{"layer_id", "a"}}).summary,
            QStringLiteral("找到了目标图层，但未能将它显示出来。"));
  map.refuseVisibilityIds.clear();
  map.ignoreVisibilityIds = {"a"};
  const ToolResult hidden = call("zoom_to", Json{{"layer_id", "a"}});
  EXPECT_EQ(hidden.summary, QStringLiteral("已发起显示目标图层操作，但未能确认它已经可见。"));
  EXPECT_EQ(hidden.data["actual_visible"], false);
  map.ignoreVisibilityIds.clear();
  // The earlier calls may have left a current layer. Without this reset the layer could already
  // read as current, and the reported value would not be null.
  map.activeLayerId.reset();
  map.ignoreActiveLayer = true;
  const ToolResult inactive = call("zoom_to", Json{{"layer_id", "a"}});
  EXPECT_EQ(inactive.summary,
            QStringLiteral("已发起切换当前图层操作，但未能确认目标图层已成为当前图层。"));
  EXPECT_EQ(inactive.data["actual_active_layer_id"], nullptr);
  map.ignoreActiveLayer = false;
  // A layer without bounds cannot be fitted and reads as missing.
  map.layer("a")->boundsWgs84.reset();
  EXPECT_EQ(call("zoom_to", Json{{"layer_id", "a"}}).summary,
            QStringLiteral("找不到 id 为 \"a\" 的图层。"));
  // The map is checked before anything else.
  EXPECT_EQ(callWithoutMap("zoom_to", Json{{"scope", "selected"}}).summary, kNoMap);
}

TEST_F(MapStateToolsTest, ZoomToAllWaitsForTheFitAtMostEightTimes) {
  // Hidden layers count for the target; the fit takes the visible ones.
  LayerSummary& hidden = map.addLayer("h", QStringLiteral("隐"));
  hidden.visible = false;
  // Adjoins the box of "a" on its eastern side. The target becomes the union, 116 to 116.2, while
  // the view fits only the visible half, 116 to 116.1, and this still counts as a match.
  hidden.boundsWgs84 = BoundsWgs84{116.1, 39, 116.2, 39.1};
  map.viewportReadsToLand = 2;
  const Run landed = run("zoom_to");
  ASSERT_EQ(landed.result.status, ToolExecutionStatus::success)
      << landed.result.summary.toStdString();
  EXPECT_FALSE(landed.finishedAtOnce);
  EXPECT_EQ(landed.result.summary, QStringLiteral("已缩放到全部图层。"));
  EXPECT_EQ(landed.waits, 2);
  EXPECT_EQ(landed.result.data["target_bounds"], Json::array({116, 39, 116.2, 39.1}));
  EXPECT_EQ(landed.result.data["viewport_bounds"], Json::array({116, 39, 116.1, 39.1}));
  // The fit is requested once. The pauses that follow only repeat the read, not the request.
  EXPECT_EQ(map.fitCalls, 1);

  // "fit_all" is "zoom_to" without arguments.
  map.viewport = viewAt(kFarBox);
  // The layer_id is passed on purpose: fit_all must disregard it, otherwise the result would be a
  // zoom to "r" and differ from the plain zoom_to above.
  const Run fit = run("fit_all", Json{{"layer_id", "r"}});
  EXPECT_EQ(fit.result.status, landed.result.status);
  EXPECT_EQ(fit.result.summary, landed.result.summary);
  EXPECT_EQ(fit.result.data, landed.result.data);

  // The view has to be moved away again, because the run before left it on the target and the next
  // one would match at once.
  map.viewport = viewAt(kFarBox);
  map.viewportReadsToLand.reset();
  const Run missed = run("zoom_to");
  EXPECT_EQ(missed.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(missed.result.summary,
            QStringLiteral("已发起全图定位，但视图还没有覆盖全部图层范围。"));
  EXPECT_EQ(missed.result.data["action"], "zoom_to_all");
  EXPECT_EQ(missed.result.data["match_mode"], "miss");
  EXPECT_EQ(missed.waits, map_state_tools::kSettleWaits);
  // One read to find the target and nine for the wait, ten in all. Zooming to all layers has no
  // second attempt, unlike the zoom to one layer.
  EXPECT_EQ(missed.reads, 1 + map_state_tools::kSettleWaits + 1);
}

TEST_F(MapStateToolsTest, ZoomToStopsWaitingWhenTheRunIsStopped) {
  map.viewportReadsToLand.reset();
  AgentCancellationController stop;
  context.cancellationToken = stop.token();
  // Dispatched directly, since run() would step the clock until the tool ended and leave no moment
  // for the cancel.
  const QFuture<ToolResult> f = registry.dispatch("zoom_to", Json{{"layer_id", "a"}}, context);
  // The tool must still be waiting here, or the cancel below would test nothing.
  ASSERT_FALSE(f.isFinished());
  stop.cancel();
  // One pause passes, so a tool that looks at the token after its pause gets the chance to do so.
  clock.advance(map_state_tools::kSettleWaitMs);
  settle(f);
  EXPECT_EQ(f.result().status, ToolExecutionStatus::cancelled);
  // No timer may be left on the clock: the cancelled tool has not planned another pause.
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(MapStateToolsTest, ZoomToAllWithoutBounds) {
  // Taking the bounds from "a" alone empties the target, so the raster contributes none of its
  // own.
  map.layer("a")->boundsWgs84.reset();
  for (const char* tool : {"zoom_to", "fit_all"}) {
    const ToolResult r = call(tool);
    EXPECT_EQ(r.summary, QStringLiteral("当前没有可定位的图层范围。")) << tool;
  }
  // Both tools give up before they ask the map to move.
  EXPECT_EQ(map.fitCalls, 0);
}

TEST_F(MapStateToolsTest, ZoomToSelection) {
  const Json selected{{"scope", "selected"}};
  EXPECT_EQ(call("zoom_to", selected).summary,
            QStringLiteral("当前没有选中要素，无法定位到选中范围。"));

  // Written straight into the map, so that features are selected but the selection has no bounds.
  // The tool then refuses instead of guessing a range.
  map.selection = SelectionInfo{QStringLiteral("a"), {1, 4}, std::nullopt, std::nullopt};
  const ToolResult noBox = call("zoom_to", selected);
  EXPECT_EQ(noBox.summary, QStringLiteral("当前选中要素缺少范围信息，无法可靠定位。"));
  EXPECT_EQ(noBox.data["reason"], "missing_selection_bounds");

  map.selection->boundsWgs84 = kLayerBox;
  map.viewportReadsToLand = 1;
  const Run run = this->run("zoom_to", selected);
  ASSERT_EQ(run.result.status, ToolExecutionStatus::success) << run.result.summary.toStdString();
  EXPECT_EQ(run.result.summary, QStringLiteral("已定位到当前选中的 2 个要素。"));
  EXPECT_EQ(run.result.data["feature_indices"], Json::array({1, 4}));
  // The zoom to a selection passes the selected indices on to the map's highlighting, so the same
  // features stay marked.
  EXPECT_EQ(map.highlightedIndices, (QList<int>{1, 4}));
  EXPECT_EQ(run.waits, 1);
}

// ---- highlight_features ----------------------------------------------------------------------

TEST_F(MapStateToolsTest, HighlightWaitsForTheCameraWhenSeveralFeaturesLeaveTheSelection) {
  map.viewportReadsToLand = 3;  // the camera arrives at the fourth poll
  const Run run =
      this->run("highlight_features", Json{{"layer_id", "a"}, {"feature_indices", {3, 7, 9}}});
  const ToolResult& r = run.result;
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已高亮 3 个要素并定位。"));
  // With several features the fake map keeps no selection, as the last check shows. The call
  // succeeds all the same, because the view reaching the target is proof enough by itself.
  EXPECT_EQ(r.data["selection_verified"], false);
  EXPECT_EQ(r.data["viewport_verified"], true);
  EXPECT_EQ(run.waits, 3);
  EXPECT_FALSE(map.selection.has_value());
}

// With a single feature the selection stays on the map and can be read back, so here it serves as
// proof.
TEST_F(MapStateToolsTest, HighlightOfOneFeatureIsVerifiedBySelection) {
  const ToolResult r =
      run("highlight_features", Json{{"layer_id", "a"}, {"feature_indices", {3}}}).result;
  ASSERT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.data["selection_verified"], true);
  EXPECT_EQ(r.data["feature_indices"], Json::array({3}));
}

TEST_F(MapStateToolsTest, HighlightFailures) {
  EXPECT_EQ(call("highlight_features", Json{{"layer_id", "r"}, {"feature_indices", {0}}}).summary,
            QStringLiteral("图层不存在或要素序号越界。"));
  // Bad indices are reported before a missing map, the same order as in select_features.
  EXPECT_EQ(callWithoutMap("highlight_features",
                           Json{{"layer_id", "a"}, {"feature_indices", Json::array()}})
                .summary,
            QStringLiteral("feature_indices 为空或格式不正确。"));
  // Two features leave no selection and the view never lands, so neither kind of proof is
  // available and the call fails after its full wait.
  map.viewportReadsToLand.reset();
  const Run run =
      this->run("highlight_features", Json{{"layer_id", "a"}, {"feature_indices", {1, 2}}});
  EXPECT_EQ(run.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(run.result.summary,
            QStringLiteral("已发起要素高亮定位操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(run.result.data["target_bounds"], Json::array({116, 39, 116.1, 39.1}));
  EXPECT_EQ(run.result.data["actual_selection"], nullptr);
  EXPECT_EQ(run.waits, map_state_tools::kSettleWaits);
}

// ---- mismatch records --------------------------------------------------------------------

TEST(ZoomMismatch, NamesWhatIsMissing) {
  MapSnapshot noView;
  const Json box = Json::array({116, 39, 116.1, 39.1});
  const Json viewOnly = *map_state_tools::_zoomMismatch("a", box, noView);
  EXPECT_EQ(viewOnly["reason"], "missing_viewport");
  EXPECT_EQ(viewOnly["actual_viewport_bounds"], nullptr);
  // With no view there was nothing to compare, so no match mode is given. The reason stands in for
  // it.
  EXPECT_FALSE(viewOnly.contains("match_mode"));

  MapSnapshot seen;
  seen.viewport = viewAt(kFarBox);
  EXPECT_EQ((*map_state_tools::_zoomMismatch("a", nullptr, seen))["reason"],
            "missing_layer_bounds");
  EXPECT_EQ((*map_state_tools::_boundsMismatch("zoom_to_all", nullptr, seen))["reason"],
            "missing_target_bounds");
  // Bounds given in any corner order are compared normalised.
  seen.viewport = viewAt(kLayerBox);
  // The corners 116.1, 39.1 and 116, 39 become 116, 39, 116.1, 39.1 after sorting, which is
  // exactly the view. The empty result means a match.
  EXPECT_FALSE(
      map_state_tools::_boundsMismatch("zoom_to_all", Json::array({116.1, 39.1, 116, 39}), seen));
}

// The summary is built from the enriched JSON alone, so the layer's name and both flags have to be
// put in there first. The opening words then depend on whether the layer was shown and whether it
// is current.
TEST(ZoomMismatch, SummaryFollowsWhatWasDone) {
  const struct {
    bool madeVisible;
    bool active;
    const char* start;
  } cases[] = {
      {true, true, "已显示并设为当前图层「甲」，但视图还没有移动到该图层范围。"},
      {false, true, "已将「甲」设为当前图层，但视图还没有移动到该图层范围。"},
      {false, false, "已发起定位「甲」，但视图还没有移动到该图层范围。"},
  };
  for (const auto& c : cases) {
    LayerSummary layer;
    layer.id = QStringLiteral("a");
    layer.name = QStringLiteral("甲");
    layer.active = c.active;
    MapSnapshot snapshot;  // no view: no distance to tell
    const Json enriched = map_state_tools::_enrichZoomMismatch(
        Json{{"layer_id", "a"}, {"target_bounds", nullptr}}, layer, c.madeVisible, snapshot);
    EXPECT_EQ(enriched["target_layer_active"], c.active);
    EXPECT_FALSE(enriched.contains("center_distance_km"));
    // The text stops after the hint about the likely cause. The sentence on the distance is left
    // out because the record has no distance.
    EXPECT_EQ(map_state_tools::_zoomMismatchSummary(enriched),
              QString::fromUtf8(c.start) +
                  QStringLiteral(" 这通常与坐标系或范围信息异常、底层视图未完成跳转有关。"));
  }
}

// ---- set_layer_style -------------------------------------------------------------------------

TEST_F(MapStateToolsTest, SetLayerStyleAppliesAndLabelsEachSetting) {
  // The labels repeat the request, not what the map keeps: a width of 20 is shown as 20.0px
  // although the map stores 12. Opacity is the exception and is limited first, so 1.5 reads 100%.
  // For the line, line_style wins over dash_pattern: "solid" with {4, 4} is solid and "dashed"
  // with an empty list is dashed.
  const struct {
    Json args;
    QString summary;
  } cases[] = {
      {Json{{"color", "红色"}}, QStringLiteral("已更新图层样式（填充=红色）。")},
      {Json{{"color", "#00FF00"}, {"opacity", 0.5}},
       QStringLiteral("已更新图层样式（填充=#00FF00，透明度=50%）。")},
      {Json{{"opacity", 1.5}}, QStringLiteral("已更新图层样式（透明度=100%）。")},
      {Json{{"border_color", "灰色"}, {"visible", false}},
       QStringLiteral("已更新图层样式（边线=灰色，可见=否）。")},
      {Json{{"border_color", " AUTO "}}, QStringLiteral("已更新图层样式（边线=自动）。")},
      {Json{{"line_style", "dashed"}}, QStringLiteral("已更新图层样式（线型=虚线）。")},
      {Json{{"dash_pattern", Json::array()}}, QStringLiteral("已更新图层样式（线型=实线）。")},
      {Json{{"line_width", 20}, {"dash_pattern", {10, 6, -1, 0}}},
       QStringLiteral("已更新图层样式（线宽=20.0px，线型=虚线）。")},
      {Json{{"line_width", 1}, {"line_style", "solid"}, {"dash_pattern", {4, 4}}},
       QStringLiteral("已更新图层样式（线宽=1.0px，线型=实线）。")},
      {Json{{"line_style", "dashed"}, {"dash_pattern", Json::array()}},
       QStringLiteral("已更新图层样式（线型=虚线）。")},
  };
  // The cases run on one layer without a reset, so styles pile up on the map. Each summary must
  // still name only the settings of its own call.
  for (const auto& c : cases) {
    Json args = c.args;
    args["layer_id"] = "a";
    const ToolResult r = call("set_layer_style", args);
    EXPECT_EQ(r.status, ToolExecutionStatus::success)
        << args.dump() << r.toModelJson().toStdString();
    EXPECT_EQ(r.summary, c.summary) << args.dump();
    EXPECT_EQ(r.data, Json::object());
  }
}

TEST_F(MapStateToolsTest, SetLayerStyleReachesTheMap) {
  // Takes the arguments by value so that it can add the layer id. The calls below build on each
  // other, since they style the same layer.
  const auto style = [&](Json args) {
    args["layer_id"] = "a";
    return call("set_layer_style", args);
  };
  style(Json{{"color", "红色"}});
  // A named colour becomes fully opaque red, with the alpha in the top byte.
  EXPECT_EQ(map.layerArgb["a"], 0xFFFF0000u);
  EXPECT_EQ(map.layer("a")->color, QStringLiteral("#FF0000"));
  // The opacity rides on the fill's alpha; the layer's own opacity stays.
  EXPECT_EQ(style(Json{{"color", "#00FF00"}, {"opacity", 0.5}}).status,
            ToolExecutionStatus::success);
  // Half opacity is 0.5 * 255 = 127.5, rounded to 128, which is the 0x80 in front of the green.
  EXPECT_EQ(map.layerArgb["a"], 0x8000FF00u);
  EXPECT_DOUBLE_EQ(map.layer("a")->opacity, 1.0);
  style(Json{{"color", "#80FF0000"}});
  // With eight digits the first pair is the alpha, so 80 is the transparency and FF0000 the
  // colour.
  EXPECT_EQ(map.layerArgb["a"], 0x80FF0000u);
  // Without a colour in the same call the opacity goes to the layer itself, limited to 1.
  style(Json{{"opacity", 1.5}});
  EXPECT_DOUBLE_EQ(map.layer("a")->opacity, 1.0);

  style(Json{{"border_color", "#123456"}});
  EXPECT_EQ(map.layer("a")->borderColor, QStringLiteral("#123456"));
  style(Json{{"border_color", " AUTO "}});
  // "auto" is trimmed and read in any case. It removes the stored border colour instead of storing
  // a word.
  EXPECT_FALSE(map.layer("a")->borderColor.has_value());

  style(Json{{"line_style", "dashed"}});
  // 10 and 6 are the dashes used when no pattern is given.
  EXPECT_EQ(map.layer("a")->lineDash, (QList<double>{10, 6}));
  style(Json{{"dash_pattern", {100, 0.5}}});
  // Each entry is limited to the range 1 to 80, so 100 becomes 80 and 0.5 becomes 1.
  EXPECT_EQ(map.layer("a")->lineDash, (QList<double>{80, 1}));
  // An empty pattern alone makes the line solid and is checked as solid.
  EXPECT_EQ(style(Json{{"dash_pattern", Json::array()}}).status, ToolExecutionStatus::success);
  EXPECT_FALSE(map.layer("a")->lineDash.has_value());
  // "dashed" with an empty pattern still draws dashes.
  EXPECT_EQ(style(Json{{"line_style", "dashed"}, {"dash_pattern", Json::array()}}).status,
            ToolExecutionStatus::success);
  EXPECT_EQ(map.layer("a")->lineDash, (QList<double>{10, 6}));
  style(Json{{"line_width", 20}});
  // The width is capped at 12. The call must compare with the capped value, since 20 never reaches
  // the map.
  EXPECT_EQ(map.layer("a")->lineWidth, 12.0);
}

TEST_F(MapStateToolsTest, SetLayerStyleFailuresKeepWhatWasApplied) {
  // Fill colour and line width need a vector layer, so for them the raster is reported as if it
  // did not exist.
  const QString missing = QStringLiteral("找不到 id 为 \"r\" 的图层。");
  const struct {
    Json args;
    QString summary;
  } cases[] = {
      {Json{{"layer_id", "a"}},
       QStringLiteral("请至少提供 color / opacity / border_color / line_width / line_style / "
                      "visible 之一。")},
      {Json{{"layer_id", "a"}, {"color", "透明"}},
       QStringLiteral("颜色格式无效：\"透明\"，应为 #RRGGBB 或 #AARRGGBB。")},
      {Json{{"layer_id", "a"}, {"border_color", "#12"}},
       QStringLiteral("边线色格式无效：\"#12\"，应为 #RRGGBB。")},
      {Json{{"layer_id", "r"}, {"color", "#FF0000"}}, missing},
      {Json{{"layer_id", "r"}, {"line_width", 2}}, missing},
  };
  for (const auto& c : cases) {
    const ToolResult r = call("set_layer_style", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(r.summary, c.summary) << c.args.dump();
  }
  // Opacity and visibility work on a raster.
  EXPECT_EQ(
      call("set_layer_style", Json{{"layer_id", "r"}, {"opacity", 0.3}, {"visible", false}}).status,
      ToolExecutionStatus::success);

  // Settings are applied one after the other, and the width of 0 is refused only when its turn
  // comes. Fill and border are on the map by then and are not rolled back, so a failure does not
  // mean that nothing changed.
  const ToolResult zero = call(
      "set_layer_style",
      Json{{"layer_id", "a"}, {"color", "#0000FF"}, {"border_color", "红"}, {"line_width", 0}});
  EXPECT_EQ(zero.summary, QStringLiteral("线宽必须是大于 0 的数字。"));
  EXPECT_EQ(map.layer("a")->color, QStringLiteral("#0000FF"));
  EXPECT_EQ(map.layer("a")->borderColor, QStringLiteral("#FF0000"));
}

TEST_F(MapStateToolsTest, SetLayerStyleReportsWhatTheMapDoesNotShow) {
  // The map takes the style calls but keeps its old values, so the difference shows only when the
  // tool reads the layer again.
  map.ignoreStyleIds = {"a"};
  // Each record names the expected and the actual value of the setting that failed. A value the
  // layer never had is null, except for the dashes, where it is an empty list.
  const struct {
    Json args;
    Json mismatch;
  } cases[] = {
      {Json{{"color", "#FF0000"}},
       Json{{"layer_id", "a"}, {"expected_color", "#FF0000"}, {"actual_color", "#3388FF"}}},
      {Json{{"opacity", 0.25}},
       Json{{"layer_id", "a"}, {"expected_opacity", 0.25}, {"actual_opacity", 1.0}}},
      {Json{{"border_color", "#00FF00"}}, Json{{"layer_id", "a"},
                                               {"expected_border_color", "#00FF00"},
                                               {"actual_border_color", nullptr}}},
      {Json{{"line_width", 3}},
       Json{{"layer_id", "a"}, {"expected_line_width", 3.0}, {"actual_line_width", nullptr}}},
      {Json{{"line_style", "dashed"}}, Json{{"layer_id", "a"},
                                            {"expected_line_style", "dashed"},
                                            {"actual_line_dash", Json::array()}}},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["layer_id"] = "a";
    const ToolResult r = call("set_layer_style", args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << args.dump();
    EXPECT_EQ(r.summary, QStringLiteral("已发起图层样式更新，但未能确认地图状态已更新。"));
    EXPECT_EQ(r.data, c.mismatch) << r.data.dump();
  }
  // A solid request against a dashed layer.
  map.ignoreStyleIds.clear();
  // The dashes are written directly into the layer. Without them it would already read as solid,
  // and the request would be confirmed although the map ignored it.
  map.layer("a")->lineDash = QList<double>{5, 5};
  map.ignoreStyleIds = {"a"};
  const ToolResult solid =
      call("set_layer_style", Json{{"layer_id", "a"}, {"dash_pattern", Json::array()}});
  EXPECT_EQ(solid.data["expected_line_style"], "solid");
  EXPECT_EQ(solid.data["actual_line_dash"], Json::array({5.0, 5.0}));
}

TEST(DashPattern, ReadsPositiveNumbers) {
  // No list at all gives no value, while an empty list gives an empty pattern. The difference
  // matters, because an empty pattern asks for a solid line and no value asks for nothing.
  EXPECT_EQ(map_state_tools::_parseDashPattern(Json("10,6")), std::nullopt);
  EXPECT_EQ(map_state_tools::_parseDashPattern(Json::array({10, 6, -1, 0})),
            (QList<double>{10, 6}));
  // Text that reads as a number is accepted, so "4.5" stays. Other text, null and true are skipped
  // without spoiling the rest, which leaves 4.5 and 2.
  EXPECT_EQ(map_state_tools::_parseDashPattern(Json::array({"4.5", "x", nullptr, true, 2})),
            (QList<double>{4.5, 2}));
  EXPECT_EQ(map_state_tools::_parseDashPattern(Json::array()), QList<double>());
}

}  // namespace
