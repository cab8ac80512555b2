/*
 * Checks the tools that read layers, viewport and selection from the map, and the one that changes
 * the active layer. Each test sets state on the fixture's in-memory map, calls a tool by name
 * through the fixture and compares status, summary and data. Tools read the map when they are
 * called, so a test can change the map between calls and see the next answer follow. An empty map
 * or selection counts as success, while an unknown layer, an absent viewport or an unconfirmed
 * change is a failure.
 */
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

using LayerInfoTools = ToolFixture;

// Having no active layer is an answer and not an error; the data is then an empty object, not
// null.
TEST_F(LayerInfoTools, EmptyMapHasNoLayersAndNoActiveLayer) {
  const ToolResult list = call("list_layers");
  EXPECT_EQ(list.status, ToolExecutionStatus::success);
  EXPECT_EQ(list.summary, QStringLiteral("当前有 0 个图层。"));
  EXPECT_EQ(list.data["count"], 0);
  EXPECT_EQ(list.data["layers"], Json::array());

  const ToolResult active = call("get_active_layer");
  EXPECT_EQ(active.status, ToolExecutionStatus::success);
  EXPECT_EQ(active.summary, QStringLiteral("当前没有活动图层。"));
  EXPECT_EQ(active.data, Json::object());
}

// The same arguments go to all six tools. Those that take no layer id still get as far as the map
// check, so the extra key does not cause a refusal.
TEST_F(LayerInfoTools, EveryToolNeedsTheMap) {
  for (const char* name : {"list_layers", "get_layer_info", "get_viewport", "get_selected_feature",
                           "get_active_layer", "set_active_layer"}) {
    const ToolResult r = callWithoutMap(name, Json{{"layer_id", "a"}});
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << name;
    EXPECT_EQ(r.summary, kNoMap) << name;
  }
}

TEST_F(LayerInfoTools, ListAndInfoReportTheSnapshotsLayerJson) {
  map.addLayer("a", QStringLiteral("小班"));
  map.addLayer("r", QStringLiteral("影像"), "raster");
  const ToolResult list = call("list_layers");
  EXPECT_EQ(list.summary, QStringLiteral("当前有 2 个图层。"));
  ASSERT_EQ(list.data["layers"].size(), 2u);
  // The expected value comes from the snapshot's own serialisation, so this holds when fields are
  // added to the layer's Json.
  EXPECT_EQ(list.data["layers"][0], map.snapshot().layers[0].toJson());

  const ToolResult info = call("get_layer_info", Json{{"layer_id", "a"}});
  EXPECT_EQ(info.summary, QStringLiteral("图层「小班」详情。"));
  EXPECT_EQ(info.data["geometryType"], "Polygon");
  // Ids are compared exactly: case and blanks count.
  for (const char* id : {"A", " a", ""}) {
    const ToolResult missing = call("get_layer_info", Json{{"layer_id", id}});
    EXPECT_EQ(missing.status, ToolExecutionStatus::failure);
    EXPECT_EQ(missing.summary, QStringLiteral("找不到 id 为 \"%1\" 的图层。").arg(id));
    EXPECT_EQ(missing.data, Json::object());
  }
}

// Until the map has a viewport the call fails; once one is set, the centre is given as longitude,
// then latitude.
TEST_F(LayerInfoTools, ViewportOnlyOnceLaidOut) {
  const ToolResult before = call("get_viewport");
  EXPECT_EQ(before.status, ToolExecutionStatus::failure);
  EXPECT_EQ(before.summary, QStringLiteral("当前视口不可用（可能尚未渲染）。"));
  map.viewport = ViewportInfo{116.5, 39.5, {116, 39, 117, 40}};
  const ToolResult after = call("get_viewport");
  EXPECT_EQ(after.summary, QStringLiteral("当前视口。"));
  EXPECT_EQ(after.data["center"], Json::array({116.5, 39.5}));
}

TEST_F(LayerInfoTools, SelectionOfNoneOneAndThree) {
  map.addLayer("a", QStringLiteral("小班"));
  const ToolResult none = call("get_selected_feature");
  EXPECT_EQ(none.status, ToolExecutionStatus::success);
  EXPECT_EQ(none.summary, QStringLiteral("当前没有选中任何要素。"));

  // A single selected feature brings its attributes along.
  map.selection = SelectionInfo{"a", {2}, AttrMap{{"name", "x"}}, std::nullopt};
  const ToolResult one = call("get_selected_feature");
  EXPECT_EQ(one.summary, QStringLiteral("当前选中要素。"));
  EXPECT_EQ(one.data["attributes"]["name"], "x");

  // Without attributes in the selection the key is left out altogether and not set to null.
  map.selection = SelectionInfo{"a", {0, 1, 2}, std::nullopt, std::nullopt};
  const ToolResult three = call("get_selected_feature");
  EXPECT_EQ(three.summary, QStringLiteral("当前选中 3 个要素。"));
  EXPECT_EQ(three.data["featureCount"], 3);
  EXPECT_FALSE(three.data.contains("attributes"));
}

TEST_F(LayerInfoTools, ActiveLayerAndMultiSelection) {
  map.addLayer("a", QStringLiteral("小班"));
  map.addLayer("b", QStringLiteral("村界"));
  map.activeLayerId = "a";
  // A selection of just the active layer is not listed; the key appears once a second layer is
  // selected.
  map.selectedLayerIds = {"a"};
  const ToolResult one = call("get_active_layer");
  EXPECT_EQ(one.summary, QStringLiteral("当前活动图层为「小班」。"));
  EXPECT_EQ(one.data["activeLayerId"], "a");
  EXPECT_EQ(one.data["activeLayer"]["id"], "a");
  EXPECT_FALSE(one.data.contains("selectedLayerIds"));

  map.selectedLayerIds = {"a", "b"};
  EXPECT_EQ(call("get_active_layer").data["selectedLayerIds"], Json::array({"a", "b"}));

  // An active id that is not in the list is named by itself.
  map.activeLayerId = "gone";
  const ToolResult gone = call("get_active_layer");
  EXPECT_EQ(gone.summary, QStringLiteral("当前活动图层为「gone」。"));
  EXPECT_FALSE(gone.data.contains("activeLayer"));
}

// Success depends on what the map shows after the request, not on the request having been made.
TEST_F(LayerInfoTools, SetActiveLayerVerifiesOnAFreshSnapshot) {
  map.addLayer("a", QStringLiteral("小班"));
  // This layer has an empty id, so the call below finds it by name, and that name becomes the
  // active id.
  map.addLayer("", QStringLiteral("天地图"), "tile");
  map.activeLayerId = "a";

  // Choosing the layer that is already active is verified and reported like a real change.
  const ToolResult same = call("set_active_layer", Json{{"layer_id", "a"}});
  EXPECT_EQ(same.status, ToolExecutionStatus::success);
  EXPECT_EQ(same.summary, QStringLiteral("已将该图层设为当前活动图层。"));
  EXPECT_EQ(same.data, (Json{{"action", "set_active_layer"},
                             {"target_layer_id", "a"},
                             {"target_layer_name", "小班"},
                             {"verified", true}}));

  const ToolResult tile = call("set_active_layer", Json{{"layer_id", "天地图"}});
  EXPECT_EQ(tile.data["verified"], true);
  EXPECT_EQ(map.activeLayerId, QStringLiteral("天地图"));

  const ToolResult missing = call("set_active_layer", Json{{"layer_id", "x"}});
  EXPECT_EQ(missing.summary, QStringLiteral("找不到 id 为 \"x\" 的图层。"));

  // From here the map ignores the request, so the check afterwards still finds the tile layer. The
  // failed lookup just before had left it active as well.
  map.ignoreActiveLayer = true;
  const ToolResult unverified = call("set_active_layer", Json{{"layer_id", "a"}});
  EXPECT_EQ(unverified.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unverified.summary,
            QStringLiteral("已发起切换当前图层操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(unverified.data,
            (Json{{"expected_active_layer_id", "a"}, {"actual_active_layer_id", "天地图"}}));
}

// The number 3 is turned away with the parameter message, not with the one for an unknown layer,
// so the tool never looked it up.
TEST_F(LayerInfoTools, AWronglyTypedIdIsRefusedBeforeTheTool) {
  map.addLayer("a", QStringLiteral("小班"));
  const ToolResult r = call("get_layer_info", Json{{"layer_id", 3}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_TRUE(r.summary.startsWith(QStringLiteral("参数不符合要求："))) << r.summary.toStdString();
}

}  // namespace
