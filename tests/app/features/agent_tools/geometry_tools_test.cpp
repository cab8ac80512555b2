// The measurement, relation and geoprocessing tools on the in-memory map: their argument rules,
// the switch to an identical earlier result, the confirmation of every result layer and the
// texts the model reads.
#include "geometry_tool_map.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Two tests loop over this list, so a name added here also needs a row in argsOf; without one it
// would run with a null Json. The order of this list is not itself checked: the registry's order
// is compared with that of ToolRegistry::builtInToolNames().
const QStringList kGeometryTools{
    "measure",          "spatial_relate", "spatial_join", "select_by_location", "buffer",
    "overlay",          "clip",           "dissolve",     "simplify",           "make_valid",
    "convert_geometry", "eliminate",      "merge_split"};

// Puts an in-memory map with two layers, "src" and "cut", behind the tools. googletest builds a
// new fixture for each test, so a result layer left by one test can't be found and reused by the
// next.
class GeometryTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    context.bridge = &geo;
    LayerSummary& src = geo.addLayer("src", QStringLiteral("小班"));
    // The signature is part of what makes two requests the same:
    // TheSameBufferTwiceMakesOneLayerAndSwitchesToIt changes it to "v2" and the reuse ends.
    src.metadata["contentSignature"] = "v1";
    src.fieldNames = {"XBH", "DL"};
    geo.addLayer("cut", QStringLiteral("范围"));
  }
  int layerCount() const { return int(geo.layers.size()); }

  // The tests steer the map through its members: extra replaces figures in an operation's answer,
  // answerNothing silences an operation, dropResultLayers keeps a result off the map, refuseActive
  // blocks the switch, and calls records the operations that reached the map.
  GeometryToolMap geo;
};

// The arguments each tool runs with here.
Json argsOf(const QString& tool) {
  static const QHash<QString, Json> args{
      {"measure", {{"layer_id", "src"}}},
      {"spatial_relate", {{"a_layer_id", "src"}, {"b_layer_id", "cut"}, {"predicate", "within"}}},
      {"spatial_join", {{"a_layer_id", "src"}, {"b_layer_id", "cut"}}},
      {"select_by_location", {{"a_layer_id", "src"}, {"b_layer_id", "cut"}}},
      {"buffer", {{"layer_id", "src"}, {"distance_m", 50}}},
      {"overlay", {{"a_layer_id", "src"}, {"b_layer_id", "cut"}, {"op", "union"}}},
      {"clip", {{"layer_id", "src"}, {"clipper_id", "cut"}}},
      {"dissolve", {{"layer_id", "src"}, {"field", "DL"}}},
      {"simplify", {{"layer_id", "src"}, {"tolerance_m", 0.5}}},
      {"make_valid", {{"layer_id", "src"}}},
      {"convert_geometry", {{"layer_id", "src"}, {"mode", "centroid"}}},
      {"eliminate", {{"layer_id", "src"}, {"max_area_m2", 100}}},
      {"merge_split", {{"op", "split"}, {"layer_id", "src"}, {"cutter_id", "cut"}}},
  };
  return args.value(tool);
}

TEST_F(GeometryTools, AllThirteenAreReadsWithoutApprovalAndNeedTheMap) {
  for (const QString& name : kGeometryTools) {
    const AgentToolPtr tool = registry.lookup(name);
    ASSERT_TRUE(tool) << name.toStdString();
    EXPECT_FALSE(tool->destructive()) << name.toStdString();
    EXPECT_TRUE(registry.validateArguments(name, argsOf(name)).isEmpty()) << name.toStdString();
    QFuture<ToolPreflight> pre = tool->preflight(argsOf(name), context);
    settle(pre);
    EXPECT_EQ(pre.result().effectKind, ToolEffectKind::read) << name.toStdString();
    EXPECT_EQ(pre.result().summary, QStringLiteral("将读取数据。")) << name.toStdString();
    EXPECT_FALSE(pre.result().requiresApproval) << name.toStdString();
    const ToolResult r = callWithoutMap(name, argsOf(name));
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << name.toStdString();
    EXPECT_EQ(r.summary, kNoMap) << name.toStdString();
  }
  // The registry keeps the order of its built-in names.
  QStringList order;
  // Both lists are cut down to the thirteen names and then compared whole, so a tool registered
  // twice or out of place among them shows as a difference. Tools of other groups may stand
  // between them.
  for (const AgentToolPtr& t : registry.tools())
    if (kGeometryTools.contains(t->name())) order << t->name();
  QStringList expected;
  for (const QString& n : ToolRegistry::builtInToolNames())
    if (kGeometryTools.contains(n)) expected << n;
  EXPECT_EQ(order, expected);
}

TEST_F(GeometryTools, TheSameBufferTwiceMakesOneLayerAndSwitchesToIt) {
  const ToolResult first = call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50}});
  ASSERT_EQ(first.status, ToolExecutionStatus::success) << first.summary.toStdString();
  EXPECT_EQ(first.summary, QStringLiteral("已生成缓冲区图层（3 个要素，距离 50.0m）。"));
  const QString id = fromStd(first.data["new_layer_id"].get<std::string>());
  EXPECT_EQ(geo.layer(id)->name, QStringLiteral("小班_缓冲50.0m"));
  const int count = layerCount();

  // Makes the source active again, so that the check of activeLayerId below holds through the
  // second call's switch and not through something the first call left.
  geo.setActiveLayer("src");
  // The distance is 50.0 here and 50 above. Written out as JSON these differ, but they are the
  // same distance and must find the same result.
  const ToolResult second = call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50.0}});
  EXPECT_EQ(second.status, ToolExecutionStatus::success);
  EXPECT_EQ(second.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(second.data["reused"], true);
  EXPECT_EQ(second.data["layer"]["id"], toStd(id));
  EXPECT_EQ(geo.activeLayerId, id);
  EXPECT_EQ(layerCount(), count);
  // The one entry comes from the first call; the repeat was answered without running the
  // operation.
  EXPECT_EQ(geo.calls, QStringList{"buffer"});

  // A renamed result is still the same result.
  geo.layer(id)->name = QStringLiteral("我的缓冲");
  EXPECT_EQ(call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50}}).data["reused"], true);
  // Another distance, scope or dissolve flag is another request.
  EXPECT_EQ(call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50}, {"dissolve", true}})
                .data.contains("reused"),
            false);
  // A switch the map refuses.
  geo.refuseActive = true;
  // The earlier result is found but can't be made active. The answer is then a failure that names
  // the layer found, not a new buffer.
  const ToolResult refused = call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50}});
  EXPECT_EQ(refused.status, ToolExecutionStatus::failure);
  EXPECT_EQ(refused.summary, QStringLiteral("已有相同结果图层，但未能切换到该图层。"));
  EXPECT_EQ(refused.data, (Json{{"reused", false}, {"layer_id", toStd(id)}}));
  geo.refuseActive = false;

  // Once the source is edited the same request computes again.
  geo.layer("src")->metadata["contentSignature"] = "v2";
  // The record still holds the earlier buffers, so it is emptied to let the single entry below
  // prove that the edited source was computed anew.
  geo.calls.clear();
  const ToolResult edited = call("buffer", Json{{"layer_id", "src"}, {"distance_m", 50}});
  EXPECT_EQ(edited.summary, QStringLiteral("已生成缓冲区图层（3 个要素，距离 50.0m）。"));
  EXPECT_NE(edited.data["new_layer_id"], toStd(id));
  EXPECT_EQ(geo.calls, QStringList{"buffer"});
}

TEST_F(GeometryTools, EveryLayerToolReusesItsOwnResult) {
  for (const QString& name : kGeometryTools) {
    // These three answer with figures or a filter and make no layer, so they have nothing to
    // reuse.
    if (name == "measure" || name == "spatial_relate" || name == "select_by_location") continue;
    // Without these figures simplify and make_valid would report nothing changed, answer a null
    // new_layer_id and fail the assertion below. A count above zero makes them add a layer.
    if (name == "simplify") geo.extra["simplify"] = Json{{"removed_vertex_count", 4}};
    if (name == "make_valid") geo.extra["make_valid"] = Json{{"repaired_feature_count", 1}};
    const ToolResult first = call(name, argsOf(name));
    ASSERT_EQ(first.status, ToolExecutionStatus::success) << name.toStdString();
    ASSERT_TRUE(first.data["new_layer_id"].is_string()) << name.toStdString();
    const int count = layerCount();
    const ToolResult again = call(name, argsOf(name));
    EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"))
        << name.toStdString();
    EXPECT_EQ(layerCount(), count) << name.toStdString();
  }
}

// Follows one identity through two tools: merge_split with op "merge" and dissolve are the same
// request when layer, field and scope agree. The field is trimmed first, so a field of blanks and
// a field left out both mean no field.
TEST_F(GeometryTools, MergeReusesAnIdenticalDissolveAndBlankFieldsAreNone) {
  const ToolResult dissolved = call("dissolve", Json{{"layer_id", "src"}, {"field", "  "}});
  EXPECT_EQ(dissolved.summary, QStringLiteral("已生成融合图层（3 → 1 个要素）。"));
  const QString id = fromStd(dissolved.data["new_layer_id"].get<std::string>());
  EXPECT_EQ(geo.layer(id)->name, QStringLiteral("小班_融合"));
  const ToolResult merged = call("merge_split", Json{{"op", "merge"}, {"layer_id", "src"}});
  EXPECT_EQ(merged.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(merged.data["layer"]["id"], toStd(id));

  // " DL " is trimmed to "DL", as the layer name's ending shows. The merge without a field is
  // another request, so this one is computed.
  const ToolResult byField =
      call("merge_split", Json{{"op", "merge"}, {"layer_id", "src"}, {"field", " DL "}});
  EXPECT_EQ(byField.summary, QStringLiteral("已合并生成新图层（1 个要素）。"));
  EXPECT_EQ(geo.layer(fromStd(byField.data["new_layer_id"].get<std::string>()))->name,
            QStringLiteral("小班_融合_DL"));
  // The merge above gave no scope and this request says "all". It is still a repeat, so "all" is
  // what an omitted scope means.
  const ToolResult dissolveByField =
      call("dissolve", Json{{"layer_id", "src"}, {"field", "DL"}, {"scope", "all"}});
  EXPECT_EQ(dissolveByField.data["reused"], true);
  const ToolResult selected =
      call("dissolve", Json{{"layer_id", "src"}, {"field", "DL"}, {"scope", "selected"}});
  EXPECT_EQ(selected.summary, QStringLiteral("已生成融合图层（3 → 1 个要素，按 DL）。"));

  const ToolResult unknown = call("dissolve", Json{{"layer_id", "src"}, {"field", "XX"}});
  EXPECT_EQ(unknown.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unknown.summary, QStringLiteral("工具执行出错：字段不存在：XX（可用：XBH, DL）"));
}

TEST_F(GeometryTools, ArgumentRulesComeBeforeTheReuseCheck) {
  ASSERT_EQ(call("merge_split", argsOf("merge_split")).status, ToolExecutionStatus::success);
  ASSERT_EQ(call("simplify", Json{{"layer_id", "src"}, {"tolerance_m", 0.5}}).status,
            ToolExecutionStatus::success);
  // Emptied after the two valid runs; from here on, an entry would mean that a refused request had
  // reached the map.
  geo.calls.clear();
  struct Case {
    const char* tool;
    Json args;
    const char* summary;
  };
  // Zero is refused as well as negative sizes. The first merge_split row has an unknown layer and
  // an empty cutter_id, and the text speaks of the cutter: that rule is decided before the layer
  // is looked for. An empty cutter_id and one left out give the same text.
  const Case cases[] = {
      {"simplify", {{"layer_id", "src"}, {"tolerance_m", 0}}, "tolerance_m 需为正数（米）。"},
      {"simplify", {{"layer_id", "src"}, {"tolerance_m", -1.5}}, "tolerance_m 需为正数（米）。"},
      {"eliminate", {{"layer_id", "src"}, {"max_area_m2", 0}}, "max_area_m2 需为正数（平方米）。"},
      {"eliminate", {{"layer_id", "src"}, {"max_area_m2", -3}}, "max_area_m2 需为正数（平方米）。"},
      {"merge_split",
       {{"op", "split"}, {"layer_id", "nope"}, {"cutter_id", ""}},
       "op=split 需要 cutter_id（切割面图层）。"},
      {"merge_split",
       {{"op", "split"}, {"layer_id", "src"}},
       "op=split 需要 cutter_id（切割面图层）。"},
  };
  for (const Case& c : cases) {
    const ToolResult r = call(c.tool, c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.tool;
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary)) << c.tool;
    EXPECT_EQ(r.data, Json::object()) << c.tool;
  }
  EXPECT_TRUE(geo.calls.isEmpty());
  // A distance that is no number never gets past the schema; the tool's own rule holds too.
  const QFuture<ToolResult> noDistance =
      registry.lookup("buffer")->execute(Json{{"layer_id", "src"}}, context);
  settle(noDistance);
  EXPECT_EQ(noDistance.result().summary, QStringLiteral("缺少有效的 distance_m。"));
  EXPECT_EQ(call("buffer", Json{{"layer_id", "src"}, {"distance_m", "50"}}).status,
            ToolExecutionStatus::failure);
  EXPECT_TRUE(geo.calls.isEmpty());
}

// Tells apart two failures that follow a valid request: the operation answers nothing, or it
// answers with a layer id that then can't be found on the map. The second carries
// expected_layer_id, so the model learns which layer was not confirmed.
TEST_F(GeometryTools, NothingAnsweredAndLayersMissingAfterwardsHaveTheirOwnTexts) {
  struct Case {
    const char* tool;
    const char* op;  // the operation's name in the fake
    const char* empty;
    const char* missing;
  };
  const Case cases[] = {
      {"buffer", "buffer", "缓冲失败：图层不存在或无可用要素。",
       "已发起缓冲区分析，但未能确认结果图层已加入地图。"},
      {"overlay", "overlay", "叠加失败：图层不存在，或结果为空。",
       "已发起叠加分析，但未能确认结果图层已加入地图。"},
      {"clip", "clip", "裁剪失败：图层不存在或结果为空。",
       "已发起裁剪，但未能确认结果图层已加入地图。"},
      {"dissolve", "dissolve", "融合失败：图层不存在或结果为空。",
       "已发起融合处理，但未能确认结果图层已加入地图。"},
      {"convert_geometry", "convert_geometry", "转换失败：图层不存在或结果为空。",
       "已发起要素转换，但未能确认结果图层已加入地图。"},
      {"eliminate", "eliminate", "消除失败：图层不存在或非多边形。",
       "已发起碎图斑消除，但未能确认结果图层已加入地图。"},
      {"spatial_join", "spatial_join", "空间连接失败：图层不存在或结果为空。",
       "已发起空间连接，但未能确认结果图层已加入地图。"},
      {"merge_split", "merge_split", "分割失败：图层不存在或结果为空。",
       "已发起分割处理，但未能确认结果图层已加入地图。"},
  };
  for (const Case& c : cases) {
    geo.dropResultLayers = false;
    geo.answerNothing = {c.op};
    const ToolResult empty = call(c.tool, argsOf(c.tool));
    EXPECT_EQ(empty.status, ToolExecutionStatus::failure) << c.tool;
    EXPECT_EQ(empty.summary, QString::fromUtf8(c.empty)) << c.tool;
    EXPECT_EQ(empty.data, Json::object()) << c.tool;
    geo.answerNothing.clear();
    geo.dropResultLayers = true;
    // The request is the same as the one before, but that call left no layer behind, so there is
    // no earlier result to switch to.
    const ToolResult missing = call(c.tool, argsOf(c.tool));
    EXPECT_EQ(missing.status, ToolExecutionStatus::failure) << c.tool;
    EXPECT_EQ(missing.summary, QString::fromUtf8(c.missing)) << c.tool;
    EXPECT_TRUE(missing.data["expected_layer_id"].is_string()) << c.tool;
  }
  // Merging goes through the map's dissolve operation: silencing "dissolve" makes merge_split
  // fail, with merge's own text. dropResultLayers is still set from the last round.
  geo.answerNothing = {"dissolve"};
  EXPECT_EQ(call("merge_split", Json{{"op", "merge"}, {"layer_id", "src"}}).summary,
            QStringLiteral("合并失败：图层不存在或结果为空。"));
  geo.answerNothing.clear();
  EXPECT_EQ(
      call("merge_split", Json{{"op", "merge"}, {"layer_id", "src"}, {"field", "XBH"}}).summary,
      QStringLiteral("已发起合并处理，但未能确认结果图层已加入地图。"));
  // Unknown layers: the operation answers nothing.
  EXPECT_EQ(call("measure", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("度量失败：图层不存在或范围内无要素。"));
  EXPECT_EQ(call("spatial_relate",
                 Json{{"a_layer_id", "nope"}, {"b_layer_id", "cut"}, {"predicate", "within"}})
                .summary,
            QStringLiteral("关系统计失败：图层不存在或无要素。"));
  EXPECT_EQ(call("select_by_location", Json{{"a_layer_id", "src"}, {"b_layer_id", "nope"}}).summary,
            QStringLiteral("按位置选择失败：图层不存在或无要素。"));
  EXPECT_EQ(call("simplify", Json{{"layer_id", "nope"}, {"tolerance_m", 1}}).summary,
            QStringLiteral("优化顶点失败：图层不存在或结果为空。"));
  EXPECT_EQ(call("make_valid", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("修复无效几何失败：图层不存在或无要素。"));
}

// Each simplify here has its own tolerance, 0.01, 1, 2 and 3, so that no call is answered from an
// earlier result layer.
TEST_F(GeometryTools, SimplifyWithoutRemovedVerticesAddsNoLayer) {
  const int count = layerCount();
  const ToolResult none = call("simplify", Json{{"layer_id", "src"}, {"tolerance_m", 0.01}});
  EXPECT_EQ(none.status, ToolExecutionStatus::success);
  EXPECT_EQ(none.summary, QStringLiteral("已完成优化顶点，去除 0 个顶点（40 → 40）。"));
  EXPECT_EQ(none.data["new_layer_id"], nullptr);
  EXPECT_EQ(layerCount(), count);

  // The source count is not given and keeps the fake's 40, so the text reads 40 → 34 after 6
  // vertices removed. The count above zero is also what makes the tool add a layer.
  geo.extra["simplify"] =
      Json{{"removed_vertex_count", 6}, {"result_vertex_count", 34}, {"changed_feature_count", 2}};
  const ToolResult some = call("simplify", Json{{"layer_id", "src"}, {"tolerance_m", 1}});
  EXPECT_EQ(some.summary, QStringLiteral("已完成优化顶点，去除 6 个顶点（40 → 34）。"));
  EXPECT_EQ(geo.layer(fromStd(some.data["new_layer_id"].get<std::string>()))->name,
            QStringLiteral("小班_优化顶点"));

  // Assigning a new object drops the 34 set before, and the null takes away the source count. The
  // text then leaves out the part in brackets.
  geo.extra["simplify"] = Json{{"removed_vertex_count", 6}, {"source_vertex_count", nullptr}};
  EXPECT_EQ(call("simplify", Json{{"layer_id", "src"}, {"tolerance_m", 2}}).summary,
            QStringLiteral("已完成优化顶点，去除 6 个顶点。"));
  // Six vertices are still reported as removed, so a layer is expected; its absence is a failure
  // and not the success of a run that removed nothing.
  geo.dropResultLayers = true;
  EXPECT_EQ(call("simplify", Json{{"layer_id", "src"}, {"tolerance_m", 3}}).summary,
            QStringLiteral("已发起优化顶点，但未能确认结果图层已加入地图。"));
}

// The rows cover the branches of the summary. A layer is expected where at least one feature was
// repaired: the last row has one invalid feature whose repair failed, so none is made, yet the
// call still succeeds.
TEST_F(GeometryTools, MakeValidSummaries) {
  struct Case {
    Json counts;
    const char* summary;
    bool layer;
  };
  // "2/3" appears when fewer features were repaired than were invalid; with 2 of 2 the text has
  // the single number. A null result_feature_count makes the output read 2, where the other rows
  // with a layer give the fake's 3.
  const Case cases[] = {
      {{{"invalid_feature_count", 2}, {"repaired_feature_count", 2}},
       "已生成修复无效几何图层，修复 2 个无效要素，输出 3 个要素。",
       true},
      {{{"invalid_feature_count", 3}, {"repaired_feature_count", 2}, {"failed_feature_count", 1}},
       "已生成修复无效几何图层，修复 2/3 个无效要素，1 个失败，输出 3 个要素。",
       true},
      {{{"invalid_feature_count", 2},
        {"repaired_feature_count", 2},
        {"result_feature_count", nullptr}},
       "已生成修复无效几何图层，修复 2 个无效要素，输出 2 个要素。",
       true},
      {Json::object(), "已检查 3 个要素，未发现需要修复的无效几何。", false},
      {{{"invalid_feature_count", 1}, {"failed_feature_count", 1}},
       "已检查 3 个要素，发现 1 个无效几何，1 个修复失败。",
       false},
  };
  for (const Case& c : cases) {
    // All rows send the same request. A result layer left from an earlier row would be found and
    // reused, and the answer would be the switch text instead of the row's summary.
    geo.layers.removeIf([](const LayerSummary& l) { return l.id.startsWith("result"); });
    geo.extra["make_valid"] = c.counts;
    const ToolResult r = call("make_valid", Json{{"layer_id", "src"}});
    EXPECT_EQ(r.status, ToolExecutionStatus::success) << c.summary;
    EXPECT_EQ(r.summary, QString::fromUtf8(c.summary));
    EXPECT_EQ(r.data["new_layer_id"].is_string(), c.layer) << c.summary;
  }
}

// The numbers in these texts are the fake map's defaults, as extra stays empty here; a change to
// those defaults shows up in this test.
TEST_F(GeometryTools, OtherSuccessTexts) {
  EXPECT_EQ(call("overlay", argsOf("overlay")).summary,
            QStringLiteral("已生成叠加结果图层（union）。"));
  EXPECT_EQ(call("clip", argsOf("clip")).summary,
            QStringLiteral("已生成裁剪结果图层（2 个要素）。"));
  EXPECT_EQ(call("convert_geometry", argsOf("convert_geometry")).summary,
            QStringLiteral("已生成 centroid 结果图层（3 个要素）。"));
  EXPECT_EQ(call("eliminate", argsOf("eliminate")).summary,
            QStringLiteral("已消除 1 个碎图斑，结果 2 个要素。"));
  EXPECT_EQ(call("merge_split", argsOf("merge_split")).summary,
            QStringLiteral("已分割生成新图层（5 个要素）。"));
  const ToolResult joined = call("spatial_join", argsOf("spatial_join"));
  EXPECT_EQ(joined.summary, QStringLiteral("已生成空间连接图层，2 个要素挂上了 B 属性。"));
  EXPECT_EQ(joined.data["predicate"], "intersects");
  // Omitting b_fields and an empty list are the same request.
  EXPECT_EQ(call("spatial_join",
                 Json{{"a_layer_id", "src"}, {"b_layer_id", "cut"}, {"b_fields", Json::array()}})
                .data["reused"],
            true);
  EXPECT_FALSE(call("spatial_join",
                    Json{{"a_layer_id", "src"}, {"b_layer_id", "cut"}, {"b_fields", {"XBH"}}})
                   .data.contains("reused"));
  // Buffers of other distances are written as decimals.
  EXPECT_EQ(call("buffer", Json{{"layer_id", "src"}, {"distance_m", -2.5}}).summary,
            QStringLiteral("已生成缓冲区图层（3 个要素，距离 -2.5m）。"));
  // An operation's own error reaches the model as a tool error.
  geo.layer("cut")->geometryType = "LineString";
  EXPECT_EQ(call("eliminate", Json{{"layer_id", "cut"}, {"max_area_m2", 5}}).summary,
            QStringLiteral("工具执行出错：碎图斑消除仅支持多边形图层。"));
}

TEST_F(GeometryTools, MeasureAndRelateTexts) {
  // One hectare, 10000 m², is 15 mu. The last digits of 15.000000000000002 are floating-point
  // residue, and the text rounds to two decimals for mu and four for hectares: 15.00 and 1.0000.
  geo.extra["measure"] = Json{{"count", 1},
                              {"is_polygon", true},
                              {"area_m2", 10000.0},
                              {"area_ha", 1.0},
                              {"area_mu", 15.000000000000002},
                              {"length_m", 400.0}};
  const ToolResult polygon = call("measure", Json{{"layer_id", "src"}, {"scope", "filtered"}});
  // A bridge that names no basis: the zone's figure, said so.
  EXPECT_EQ(
      polygon.summary,
      QStringLiteral(
          "1 个要素，总面积 15.00 亩（1.0000 公顷；面积口径：UTM 近似平面面积，非椭球面积）。"));
  EXPECT_EQ(polygon.data["scope"], "filtered");
  EXPECT_EQ(polygon.data["area_m2"], 10000.0);
  // is_polygon decides between the area text and the length text; 1234.567 m is rounded to
  // 1234.57.
  geo.extra["measure"] = Json{{"count", 4}, {"is_polygon", false}, {"length_m", 1234.567}};
  EXPECT_EQ(call("measure", Json{{"layer_id", "src"}}).summary,
            QStringLiteral("4 个要素，总长度 1234.57 米。"));
  geo.extra["measure"] = Json{{"count", 7}, {"is_polygon", false}};
  EXPECT_EQ(call("measure", Json{{"layer_id", "src"}}).summary,
            QStringLiteral("7 个要素，总长度 0.00 米。"));

  geo.extra["spatial_relate"] = Json{{"matched", 2}, {"total", 3}};
  const ToolResult relate = call("spatial_relate", argsOf("spatial_relate"));
  EXPECT_EQ(relate.summary, QStringLiteral("A 图层 3 个要素中，有 2 个与 B 图层 within。"));
  EXPECT_EQ(relate.data["a_layer"], "小班");
}

// Unlike the tools that add layers, select_by_location is computed again for a repeated request:
// the same arguments give three different answers here as the map's figures change.
TEST_F(GeometryTools, SelectByLocationConfirmsTheFilterOnTheMap) {
  const Json args{{"a_layer_id", "src"}, {"b_layer_id", "cut"}, {"predicate", "within"}};
  geo.layer("src")->featureCount = 300;
  geo.layer("src")->visibleFeatureCount = 40;  // an earlier filter
  // The fake matches nothing by default. An empty match must not become a filter that hides the
  // whole layer, so applied_as_filter is false and the 40 features of the earlier filter stay
  // visible.
  const ToolResult nothing = call("select_by_location", args);
  EXPECT_EQ(nothing.status, ToolExecutionStatus::success);
  EXPECT_EQ(nothing.summary, QStringLiteral("A 图层 300 个要素中选中 0 个。"));
  EXPECT_EQ(nothing.data["applied_as_filter"], false);
  EXPECT_EQ(geo.layer("src")->visibleFeatureCount, 40);

  // Only matched is given; the total of 300 is the layer's featureCount. The arguments don't ask
  // for a filter, so applying one is the default.
  geo.extra["select_by_location"] = Json{{"matched", 250}};
  const ToolResult all = call("select_by_location", args);
  EXPECT_EQ(all.summary, QStringLiteral("A 图层 300 个要素中选中 250 个，已设为筛选。"));
  EXPECT_EQ(
      all.data,
      (Json{
          {"matched", 250}, {"total", 300}, {"predicate", "within"}, {"applied_as_filter", true}}));

  // Changed in a copy, so that args keeps the default for the last call.
  Json noFilter = args;
  noFilter["apply_as_filter"] = false;
  EXPECT_EQ(call("select_by_location", noFilter).summary,
            QStringLiteral("A 图层 300 个要素中选中 250 个。"));

  // The operation matches 250 while the map then shows 249. The tool compares the two and reports
  // a failure with both numbers, and doesn't claim a filter it can't see on the map.
  geo.visibleAfterFilter = 249;
  const ToolResult unconfirmed = call("select_by_location", args);
  EXPECT_EQ(unconfirmed.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unconfirmed.summary,
            QStringLiteral("已发起按位置选择筛选操作，但未能确认地图显示已更新。"));
  EXPECT_EQ(unconfirmed.data,
            (Json{{"layer_id", "src"}, {"expected_visible", 250}, {"actual_visible", 249}}));
}

}  // namespace
