// The editing tools and the undo of attribute edits on the map view's own bridge: polygons with
// holes and several parts, the edit session, field expressions, and undo checkpoints taken and
// kept the way the assistant's runner takes and keeps them.
#include "core/agent/agent_edit_checkpoint.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"
#include "features/editing/edit_session.h"
#include "features/map_ops/agent_bridge_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"
#include "tools_on_map.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Adds to the shared map fixture what the undo tests need: layers with predictable records, one
// checkpoint stack per test, and a write helper that files checkpoints. Tests that want a write to
// be undoable go through write(); a plain call() changes the layer and leaves the stack as it was.
class EditingOnMap : public ToolsOnTheMap<MapViewFixture> {
protected:
  // The context handed to the tools gets the same session object that write() pushes to. Without
  // this assignment undo_agent_edit would not find the checkpoints filed here.
  void SetUp() override {
    ToolsOnTheMap::SetUp();
    context.session = session;
  }

  AgentBridgePart& bridge() { return state().agentBridge(); }

  // Puts the layer on top of the stack with one record per feature, so that row i of the
  // attributes belongs to feature i. "n" holds the starting index as text, which lets a test see
  // later which features moved or went. "d" is "0" at every fourth feature, to make a division
  // fail there.
  std::shared_ptr<MapLayer> addFeatures(const QString& id, const QString& name,
                                        const std::vector<LngLatFeature>& fs) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(fs));
    data->fieldNames = {"n", "d"};
    for (size_t i = 0; i < fs.size(); ++i)
      data->attrs << AttrMap{{"n", QString::number(i)}, {"d", i % 4 == 0 ? "0" : "1"}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // `n` squares in a row from (116°E, 39°N).
  std::shared_ptr<MapLayer> addSquares(const QString& id, const QString& name, int n) {
    std::vector<LngLatFeature> fs;
    // Squares start 0.01° apart and are 0.005° wide, so neighbours never touch: square 1 runs from
    // 116.01 to 116.015.
    for (int i = 0; i < n; ++i)
      fs.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    return addFeatures(id, name, fs);
  }

  // As the runner does it: the checkpoint taken before the call, kept after a success.
  ToolResult write(const QString& name, const Json& args) {
    // The capture has to come first, because the call overwrites the very values it saves. It can
    // come back empty, for example when some records are not in memory yet.
    auto checkpoint = AttributeCheckpointCapture::capture(args, bridge(), name);
    ToolResult r = call(name, args);
    // The order of the tests matters: a failed call files nothing, the empty checkpoint is ruled
    // out before it is dereferenced, and keep() runs last because it looks at the layer as the
    // write left it. The checkpoint is moved away only after keep() has accepted it.
    if (r.status == ToolExecutionStatus::success && checkpoint &&
        AttributeCheckpointCapture::keep(*checkpoint, bridge()))
      session->checkpoints().push(std::move(*checkpoint));
    return r;
  }

  // Everything of the features but their order in the layer: geometry and records.
  static QString featuresText(const MapLayer& layer, const QList<int>& indices) {
    return AgentBridgePart::_featuresToGeoJson(layer, indices);
  }

  // Shared by the context and the fixture. GoogleTest builds a new fixture object for each test,
  // so every test starts with an empty stack.
  std::shared_ptr<AgentSessionState> session = std::make_shared<AgentSessionState>("c1");
};

// A GeoJSON polygon with a single ring. The first corner is repeated at the end because GeoJSON
// rings must be closed.
Json box(double x0, double y0, double x1, double y1) {
  return Json{{"type", "Polygon"},
              {"coordinates", {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}};
}

// Feature 0 has a hole, feature 1 two parts, feature 2 is a plain square apart from them.
std::vector<LngLatFeature> holesAndParts() {
  // The last argument of boxRing marks the ring as a hole; without it a further ring is another
  // part. That is what separates feature 0 from feature 1, both of which have two rings.
  return {{boxRing(116, 39, 116.01, 39.01), boxRing(116.004, 39.004, 116.006, 39.006, true)},
          {boxRing(116.02, 39, 116.03, 39.01), boxRing(116.04, 39, 116.05, 39.01)},
          {boxRing(116.1, 39, 116.11, 39.01)}};
}

// The steps build on one another: each expectation about an index depends on the additions and
// deletions before it, so a step cannot be moved or dropped alone.
TEST_F(EditingOnMap, OneShotGeometryToolsChangeOnlyWhatTheyName) {
  auto layer = addFeatures("a", QStringLiteral("小班"), holesAndParts());
  const QString parts = featuresText(*layer, {1});
  const QString plain = featuresText(*layer, {2});

  // No indices are given, so the whole layer is in scope. Only feature 0 has a hole, hence the
  // count of 1, and the second call finds nothing left to fill.
  const ToolResult filled = call("fill_holes", {{"layer_id", "a"}});
  EXPECT_EQ(filled.summary, QStringLiteral("已为 1 个要素填洞。"));
  EXPECT_EQ(featuresText(*layer, {1}), parts);
  EXPECT_EQ(featuresText(*layer, {2}), plain);
  EXPECT_EQ(call("fill_holes", {{"layer_id", "a"}}).summary,
            QStringLiteral("没有实际填补任何洞。"));

  // A clip by a cutter around the plain square leaves it as it is: nothing changes.
  const ToolResult clip =
      call("geometry_cut",
           {{"layer_id", "a"}, {"op", "clip"}, {"cutter", box(116.09, 38.99, 116.12, 39.02)}});
  // An edit without effect is reported as a failure, with the same text as a missing layer or a
  // scope without features. Features 0 and 1 lie outside the cutter and stay too: "clip" leaves
  // polygons it does not meet, unlike "layer_clip" below.
  EXPECT_EQ(clip.status, ToolExecutionStatus::failure);
  EXPECT_EQ(clip.summary, QStringLiteral("几何编辑失败：图层不存在、非面图层或未命中要素。"));
  EXPECT_EQ(featuresText(*layer, {2}), plain);

  const ToolResult moved =
      call("move_feature",
           {{"layer_id", "a"}, {"feature_index", 2}, {"dx_meters", 10}, {"dy_meters", -5}});
  EXPECT_EQ(moved.summary, QStringLiteral("已平移要素 2（东 10.0m，北 -5.0m，近似）。"));
  EXPECT_NE(featuresText(*layer, {2}), plain);
  EXPECT_EQ(featuresText(*layer, {1}), parts);

  const ToolResult added = call(
      "add_feature",
      {{"layer_id", "a"}, {"geometry", box(116.2, 39, 116.21, 39.01)}, {"attrs", {{"新", "甲"}}}});
  // The new feature goes to the end, so with three features present it gets index 3. Its unknown
  // attribute becomes a new field after the existing ones.
  EXPECT_EQ(added.summary, QStringLiteral("已新增 1 个要素（序号 3）。"));
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"n", "d", "新"}));
  const ToolResult line =
      call("add_feature",
           {{"layer_id", "a"},
            {"geometry", {{"type", "LineString"}, {"coordinates", {{116, 39}, {117, 40}}}}}});
  EXPECT_EQ(line.summary, QStringLiteral("新增失败：图层不存在，或几何类型与图层不相容/非法。"));

  // The index is given twice but must count once; deleting position 0 twice would also take the
  // feature that moved up into it.
  const ToolResult deleted =
      call("delete_features", {{"layer_id", "a"}, {"feature_indices", {0, 0}}});
  EXPECT_EQ(deleted.summary, QStringLiteral("已删除 1 个要素。"));
  // The former feature 1 has moved up to index 0 with its geometry and record intact. The added
  // feature was given no "n", so its value reads as an empty string.
  EXPECT_EQ(featuresText(*layer, {0}), parts);
  EXPECT_EQ(column(*layer, "n"), (QStringList{"1", "2", ""}));

  // A cutter that meets no polygon leaves none of them.
  const ToolResult cleared = call("geometry_cut", {{"layer_id", "a"},
                                                   {"op", "layer_clip"},
                                                   {"cutter", box(120, 30, 120.1, 30.1)},
                                                   {"feature_indices", {0}}});
  EXPECT_EQ(cleared.status, ToolExecutionStatus::success);
  // The call names only feature 0, yet three are affected: "layer_clip" works on the whole layer
  // and does not narrow itself to the indices. Three is what remains of 3 + 1 added - 1 deleted.
  EXPECT_EQ(cleared.data["affected"], 3);
  EXPECT_EQ(cleared.data["result_count"], 0);
  EXPECT_EQ(cleared.summary, QStringLiteral("已对 3 个要素执行 layer_clip，结果 0 个要素。"));
}

TEST_F(EditingOnMap, SessionToolsWorkInTheSessionAndOneShotToolsStayOut) {
  auto layer = addFeatures("a", QStringLiteral("小班"), holesAndParts());
  const QString applied = featuresText(*layer, {0, 1, 2});
  const Json explode{{"layer_id", "a"}, {"action", "explode_parts"}, {"feature_index", 1}};
  EXPECT_EQ(call("manage_geometry_parts", explode).summary,
            QStringLiteral("该图层未进入编辑，不能管理洞或部件。"));

  // This local edit session hides the fixture's member of the same name, which holds the
  // checkpoints. It is begun and waited for before it is installed, so the tools meet a session
  // that is ready.
  auto session = std::make_shared<EditSession>(layer);
  session->beginAsync().waitForFinished();
  state().edit()._editSession = session;

  const ToolResult exploded = call("manage_geometry_parts", explode);
  EXPECT_EQ(exploded.summary, QStringLiteral("已拆分多部件面。"));
  EXPECT_EQ(exploded.data["part_count"], 2);
  // Feature 0 has a second ring, but that ring is a hole and not a part, so there is nothing to
  // split.
  const ToolResult single =
      call("manage_geometry_parts",
           {{"layer_id", "a"}, {"action", "explode_parts"}, {"feature_index", 0}});
  EXPECT_EQ(single.summary,
            QStringLiteral("处理失败：请确认目标要素、洞序号或多部件状态是否正确。"));
  // One step, not two: the refused split left no entry in the history.
  const ToolResult history = call("get_edit_history", {{"layer_id", "a"}});
  EXPECT_EQ(history.summary, QStringLiteral("当前可撤销 1 步，可重做 0 步。"));

  // Each of these would write straight into the layer, past the open session. All three must be
  // turned away with the same message; the tool name is printed to show which one was not.
  for (const std::pair<const char*, Json>& c :
       {std::pair<const char*, Json>{"delete_features",
                                     {{"layer_id", "a"}, {"feature_indices", {0}}}},
        {"fill_holes", {{"layer_id", "a"}}},
        {"batch_assign_field", {{"layer_id", "a"}, {"field", "n"}, {"value", "x"}}}}) {
    EXPECT_EQ(call(c.first, c.second).summary,
              QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。"))
        << c.first;
  }
  // The layer's own features wait for the user to apply the edit.
  EXPECT_EQ(featuresText(*layer, {0, 1, 2}), applied);
}

TEST_F(EditingOnMap, WritersReportSkippedEvaluationsAndScopesElsewhere) {
  auto layer = addSquares("a", QStringLiteral("小班"), 10);  // "d" is "0" at 0, 4 and 8
  const QStringList n = column(*layer, "n");
  // 6 / d fails for the three features where d is "0" and gives a value for the other seven.
  // Failed rows are skipped and counted, and the call still succeeds as a whole.
  const ToolResult calc =
      call("field_calculator", {{"layer_id", "a"}, {"field", "q"}, {"expression", "6 / d"}});
  EXPECT_EQ(calc.status, ToolExecutionStatus::success);
  EXPECT_EQ(calc.data["updated"], 7);
  EXPECT_EQ(calc.data["errors"], 3);
  EXPECT_EQ(calc.summary, QStringLiteral("已为 7 个要素（all）计算写入 q（3 个求值失败已跳过）。"));
  EXPECT_EQ(column(*layer, "n"), n);

  // An expression that cannot be parsed fails the whole call, unlike one that fails for single
  // features.
  const ToolResult bad =
      call("field_calculator", {{"layer_id", "a"}, {"field", "q"}, {"expression", "1 +"}});
  EXPECT_EQ(bad.status, ToolExecutionStatus::failure);
  EXPECT_TRUE(bad.summary.startsWith(QStringLiteral("表达式错误："))) << bad.summary.toStdString();

  auto other = addSquares("b", QStringLiteral("林班"), 2);
  // The selection belongs to layer b. Asking for "selected" on layer a must therefore find no
  // features, instead of applying index 0 to the wrong layer.
  state().selection().selectFeatures(other, {0});
  const ToolResult elsewhere =
      call("batch_assign_field",
           {{"layer_id", "a"}, {"field", "q"}, {"value", "v"}, {"scope", "selected"}});
  EXPECT_EQ(elsewhere.summary, QStringLiteral("赋值失败：图层不存在、非矢量或范围内无要素。"));
  const ToolResult assigned =
      call("batch_assign_field",
           {{"layer_id", "b"}, {"field", "q"}, {"value", "v"}, {"scope", "selected"}});
  EXPECT_EQ(assigned.summary, QStringLiteral("已为 1 个要素（selected）赋值 q=v。"));
  // Only the selected feature 0 gets the value; feature 1 has none in the new field and reads as
  // empty.
  EXPECT_EQ(column(*other, "q"), (QStringList{"v", ""}));
}

TEST_F(EditingOnMap, TwoUndosRestoreTwoWritesInReverse) {
  auto layer = addSquares("a", QStringLiteral("小班"), 3);
  const QString geometry = featuresText(*layer, {0, 1, 2});
  EXPECT_EQ(call("undo_agent_edit").summary,
            QStringLiteral("没有可撤销的修改。只有助手完成的批量属性修改才支持撤销。"));
  // The card for an undo with nothing to undo is asked for separately from the call, as it has its
  // own wording.
  const QFuture<ToolPreflight> empty =
      registry.lookup("undo_agent_edit")->preflight(Json::object(), context);
  settle(empty);
  EXPECT_EQ(empty.result().summary, QStringLiteral("当前没有可撤销的修改。"));

  // The first write covers three features and the second only feature 1, so the two checkpoints
  // differ in size and the order of the undos shows in the result.
  write("batch_assign_field", {{"layer_id", "a"}, {"field", "n"}, {"value", "甲"}});
  write("edit_attributes",
        {{"layer_id", "a"}, {"field", "n"}, {"value", "乙"}, {"feature_indices", {1}}});
  ASSERT_EQ(session->checkpoints().size(), 2);
  EXPECT_EQ(column(*layer, "n"), (QStringList{"甲", "乙", "甲"}));

  const QFuture<ToolPreflight> next =
      registry.lookup("undo_agent_edit")->preflight(Json::object(), context);
  settle(next);
  // The second write changed one feature: the undo restores that one and says so.
  EXPECT_EQ(next.result().summary,
            QStringLiteral("将把图层“小班”的 n 字段恢复为修改前的值（1 个要素）。"));
  EXPECT_EQ(next.result().details, QStringList{QStringLiteral("序号 1：n 乙 → 甲")});

  const ToolResult first = call("undo_agent_edit");
  EXPECT_EQ(first.status, ToolExecutionStatus::success);
  EXPECT_EQ(first.summary,
            QStringLiteral("已撤销最近一次修改：图层“小班”的 n 字段已恢复为修改前的值（1 "
                           "个要素）。还可继续撤销更早的 1 次修改。"));
  EXPECT_EQ(column(*layer, "n"), (QStringList{"甲", "甲", "甲"}));
  // This undo is accepted because the first one put the layer back exactly as the older write had
  // left it.
  const ToolResult second = call("undo_agent_edit");
  EXPECT_EQ(second.status, ToolExecutionStatus::success) << second.summary.toStdString();
  EXPECT_EQ(second.data["remaining_checkpoints"], 0);
  EXPECT_FALSE(second.summary.contains(QStringLiteral("还可继续")));
  EXPECT_EQ(column(*layer, "n"), (QStringList{"0", "1", "2"}));
  // "d" was not written by either call, and the full text compared below covers geometry and
  // records together.
  EXPECT_EQ(column(*layer, "d"), (QStringList{"0", "1", "1"}));
  EXPECT_EQ(featuresText(*layer, {0, 1, 2}), geometry);
}

TEST_F(EditingOnMap, AnUndoNeverWritesIntoFeaturesTheValuesDidNotComeFrom) {
  auto layer = addSquares("a", QStringLiteral("小班"), 4);
  write("batch_assign_field", {{"layer_id", "a"}, {"field", "n"}, {"value", "新"}});
  ASSERT_EQ(session->checkpoints().size(), 1);

  // A deletion in between shifts the features: the saved values would land one off.
  call("delete_features", {{"layer_id", "a"}, {"feature_indices", {0}}});
  const QStringList afterDelete = column(*layer, "n");
  const QString refused = QStringLiteral(
      "撤销失败：图层“小班”当前未加载或已发生变化，无法安全恢复。请先重新打开该图层后再试。");
  EXPECT_EQ(call("undo_agent_edit").summary, refused);
  EXPECT_EQ(column(*layer, "n"), afterDelete);
  // A refused undo keeps its checkpoint, so it can be tried again once the layer fits.
  EXPECT_EQ(session->checkpoints().size(), 1);
  // Emptied so that the sizes checked below count only the checkpoints of the next layers.
  session->checkpoints().clear();

  // Closed and opened again under a new id: the only layer of the name with the same features.
  auto b = addSquares("b", QStringLiteral("林班"), 3);
  write("batch_assign_field", {{"layer_id", "b"}, {"field", "n"}, {"value", "新"}});
  ASSERT_TRUE(bridge().removeLayer("b"));
  auto reopened = addSquares("b2", QStringLiteral("林班"), 3);
  // The reopened layer takes over the records as the write left them, all "新". The local pointer b
  // keeps the removed layer's data alive for this.
  reopened->data->attrs = b->data->attrs;
  // With the twin there are two layers of the same name and shape, so the undo cannot tell which
  // one is meant and refuses.
  auto twin = addSquares("b3", QStringLiteral("林班"), 3);
  EXPECT_EQ(
      call("undo_agent_edit").summary,
      QStringLiteral(
          "撤销失败：图层“林班”当前未加载或已发生变化，无法安全恢复。请先重新打开该图层后再试。"));
  EXPECT_EQ(session->checkpoints().size(), 1);
  EXPECT_EQ(column(*twin, "n"), (QStringList{"0", "1", "2"}));
  ASSERT_TRUE(bridge().removeLayer("b3"));
  const ToolResult found = call("undo_agent_edit");
  EXPECT_EQ(found.status, ToolExecutionStatus::success) << found.summary.toStdString();
  // With the twin gone one candidate is left, and the undo follows it to its new id.
  EXPECT_EQ(found.data["layer_id"], "b2");
  EXPECT_EQ(column(*reopened, "n"), (QStringList{"0", "1", "2"}));

  // Another data set of that name, here with one feature more, is not the same layer.
  auto c = addSquares("c", QStringLiteral("样地"), 3);
  write("batch_assign_field", {{"layer_id", "c"}, {"field", "n"}, {"value", "新"}});
  ASSERT_TRUE(bridge().removeLayer("c"));
  auto bigger = addSquares("c2", QStringLiteral("样地"), 4);
  EXPECT_EQ(call("undo_agent_edit").status, ToolExecutionStatus::failure);
  EXPECT_EQ(column(*bigger, "n"), (QStringList{"0", "1", "2", "3"}));
  EXPECT_EQ(session->checkpoints().size(), 1);
}

TEST_F(EditingOnMap, AChangeBetweenTwoWritesStopsTheOlderUndo) {
  auto layer = addSquares("a", QStringLiteral("小班"), 3);
  write("batch_assign_field", {{"layer_id", "a"}, {"field", "n"}, {"value", "甲"}});
  // Goes through call(), so the added feature files no checkpoint. The first checkpoint knows
  // three features, the second one four.
  call("add_feature", {{"layer_id", "a"}, {"geometry", box(116.2, 39, 116.21, 39.01)}});
  write("batch_assign_field", {{"layer_id", "a"}, {"field", "d"}, {"value", "乙"}});
  ASSERT_EQ(session->checkpoints().size(), 2);
  // The newest checkpoint goes first, and it was taken after the addition, so it still matches the
  // layer.
  EXPECT_EQ(call("undo_agent_edit").status, ToolExecutionStatus::success);
  EXPECT_EQ(column(*layer, "d"), (QStringList{"0", "1", "1", ""}));
  // The feature added after the first write would take no value back, the others would.
  EXPECT_EQ(call("undo_agent_edit").status, ToolExecutionStatus::failure);
  EXPECT_EQ(column(*layer, "n"), (QStringList{"甲", "甲", "甲", ""}));
  EXPECT_EQ(session->checkpoints().size(), 1);
}

TEST_F(EditingOnMap, AnUndoWaitsWhileTheLayerIsInTheEditSession) {
  auto layer = addSquares("a", QStringLiteral("小班"), 2);
  write("batch_assign_field", {{"layer_id", "a"}, {"field", "n"}, {"value", "甲"}});
  auto edit = std::make_shared<EditSession>(layer);
  edit->beginAsync().waitForFinished();
  state().edit()._editSession = edit;
  EXPECT_EQ(call("undo_agent_edit").summary,
            QStringLiteral("撤销失败：图层“小班”不存在或已关闭，无法恢复。"));
  EXPECT_EQ(session->checkpoints().size(), 1);
  // Dropping the session without applying it leaves the layer as the write made it, so the kept
  // checkpoint fits again.
  state().edit()._editSession.reset();
  EXPECT_EQ(call("undo_agent_edit").status, ToolExecutionStatus::success);
  EXPECT_EQ(column(*layer, "n"), (QStringList{"0", "1"}));
}

TEST_F(EditingOnMap, NoCheckpointWhileRowsAreStillOnDisk) {
  auto layer = addSquares("a", QStringLiteral("小班"), 4);
  makeLazy(layer);
  // Two of the four records were read so far.
  layer->data->attrs = {AttrMap{{"n", "0"}, {"d", "0"}}, AttrMap{{"n", "1"}, {"d", "1"}}};
  const Json args{{"layer_id", "a"}, {"field", "n"}, {"value", "新"}};
  // The old values of the two unread records are unknown, so a checkpoint could restore only part
  // of the layer. None is made.
  EXPECT_FALSE(AttributeCheckpointCapture::capture(args, bridge(), "batch_assign_field"));
  // The write itself goes ahead; it just cannot be undone.
  const ToolResult r = write("batch_assign_field", args);
  EXPECT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_TRUE(session->checkpoints().isEmpty());
}

// The cards say exactly what will change: the features a deletion takes (index and key field),
// the values an undo puts back (and nothing when the layer changed since), the text a write
// puts into the file.
TEST_F(EditingOnMap, ApprovalCardsNameWhatWillChange) {
  auto layer = addSquares("a", QStringLiteral("地块"), 12);
  layer->data->fieldNames = {"XBH", "权属人"};
  // Keys count from 1 and are padded to three digits, while indices count from 0: index 3 carries
  // XB-004.
  for (int i = 0; i < 12; ++i)
    layer->data->attrs[i] = AttrMap{{"XBH", QStringLiteral("XB-%1").arg(i + 1, 3, 10, QChar('0'))},
                                    {"权属人", QStringLiteral("张三")}};
  const auto preflight = [&](const QString& tool, const Json& args) {
    const QFuture<ToolPreflight> f = registry.lookup(tool)->preflight(args, context);
    settle(f);
    return f.result();
  };

  const ToolPreflight removal =
      preflight("delete_features", {{"layer_id", "a"}, {"feature_indices", {3, 7}}});
  EXPECT_TRUE(removal.requiresApproval);
  // Looks for one line among the details, since the card may carry others.
  EXPECT_TRUE(removal.details.contains(
      QStringLiteral("将删除：序号 3（XBH=XB-004）、序号 7（XBH=XB-008）")))
      << removal.details.join('|').toStdString();

  // One feature edited: the undo card counts one and names it with its old and new value.
  write("edit_attributes",
        {{"layer_id", "a"}, {"field", "权属人"}, {"value", "李四"}, {"feature_indices", {3}}});
  ASSERT_EQ(session->checkpoints().size(), 1);
  const ToolPreflight undo = preflight("undo_agent_edit", Json::object());
  EXPECT_TRUE(undo.requiresApproval);
  EXPECT_EQ(undo.summary,
            QStringLiteral("将把图层“地块”的 权属人 字段恢复为修改前的值（1 个要素）。"));
  // Both optionals are checked with a fatal assertion, because the next line dereferences them.
  ASSERT_TRUE(undo.target && undo.target->count);
  EXPECT_EQ(*undo.target->count, 1);
  EXPECT_EQ(undo.details, QStringList{QStringLiteral("序号 3（XBH=XB-004）：权属人 李四 → 张三")});

  // Changed by someone else since: the card says the undo will refuse and asks nothing.
  call("delete_features", {{"layer_id", "a"}, {"feature_indices", {11}}});
  const ToolPreflight refused = preflight("undo_agent_edit", Json::object());
  EXPECT_FALSE(refused.requiresApproval);
  EXPECT_TRUE(refused.summary.contains(QStringLiteral("撤销将被拒绝")))
      << refused.summary.toStdString();
  EXPECT_EQ(call("undo_agent_edit").status, ToolExecutionStatus::failure);
  EXPECT_EQ(column(*layer, "权属人").value(3), QStringLiteral("李四"));

  // The write card shows the text: its size, line count and first lines.
  QString content;
  // Every line ends in a line break, the eighth too, and the card must still count 8 lines and not
  // 9.
  for (int i = 0; i < 8; ++i) content += QStringLiteral("第%1行\n").arg(i + 1);
  const ToolPreflight writing =
      preflight("write_file", {{"path", "/tmp/report.md"}, {"content", content.toStdString()}});
  // The size is in UTF-8 bytes, not characters: each line takes 3 + 1 + 3 + 1 = 8 bytes, 64 in
  // all. Five of the eight lines are shown and the closing dots stand for the rest.
  const QStringList expected{QStringLiteral("大小：%1 字节，共 8 行").arg(content.toUtf8().size()),
                             QStringLiteral("内容（前 5 行）："),
                             QStringLiteral("│ 第1行"),
                             QStringLiteral("│ 第2行"),
                             QStringLiteral("│ 第3行"),
                             QStringLiteral("│ 第4行"),
                             QStringLiteral("│ 第5行"),
                             QStringLiteral("……")};
  EXPECT_EQ(writing.details, expected);
}

}  // namespace
