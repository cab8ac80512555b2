/*
 * Checks the verdict a tool call gets before it runs: cleaned arguments, target, effect, risk,
 * approval and the Chinese text for the confirmation card. A fake bridge supplies the map state
 * and attribute rows, and a stub tool supplies a name and a destructive flag to the inherited
 * `preflight`. Tools named in the explicit table get their own wording and argument defaults,
 * while others fall back to a plain verdict based on the flag. Tests change the fixture's map or
 * context first and then run the preflight, which reads that state through the context's bridge
 * pointer.
 */
#include "core/agent/tool_preflight_policy.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/map_snapshot.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Tests edit both fields directly. `snapshot` returns a copy of `picture`, so a change shows up at
// the next call and not in a snapshot already handed out.
class FakeBridge : public AgentMapBridge {
public:
  MapSnapshot picture;
  QMap<QString, QList<AttrMap>> tables;
  MapSnapshot snapshot() override { return picture; }
  std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) override {
    // Keeps "no table for this layer" (nullopt) apart from "a table without rows" (empty list). It
    // also stops `operator[]` from inserting an empty entry for an unknown id.
    if (!tables.contains(layerId)) return std::nullopt;
    return tables[layerId];
  }
};

class Tool : public AgentTool {
public:
  // `destructive` defaults to false, so when a table tool still asks for approval, that comes from
  // its table entry and not from this flag.
  explicit Tool(QString name, bool destructive = false)
      : _name(std::move(name)), _destructive(destructive) {}
  QString name() const override { return _name; }
  QString description() const override { return QStringLiteral("测试工具"); }
  bool destructive() const override { return _destructive; }
  QFuture<ToolResult> execute(const Json&, const ToolContext&) const override {
    return QtFuture::makeReadyFuture(ToolResult::success("ok"));
  }

private:
  QString _name;
  bool _destructive;
};

// Leaving `visible` unset stands for a layer without a filtered count; a "filtered" scope then
// falls back to `count`.
LayerSummary layer(const QString& id, const QString& name, int count,
                   std::optional<int> visible = std::nullopt) {
  LayerSummary l;
  l.id = id;
  l.name = name;
  l.featureCount = count;
  l.visibleFeatureCount = visible;
  return l;
}

// L1 is active with 5 features, 3 of them visible; L2 has 8 and no visible count. The differing
// numbers show which layer and which count a verdict used.
struct PreflightFixture : ::testing::Test {
  FakeBridge map;
  ToolContext ctx;
  void SetUp() override {
    map.picture.layers = {layer("L1", "地块", 5, 3), layer("L2", "道路", 8)};
    map.picture.activeLayerId = QStringLiteral("L1");
    ctx.bridge = &map;
  }
  // `result` blocks until the future is finished, so the temporary tool lives long enough, and it
  // rethrows an exception stored in the future.
  ToolPreflight run(const QString& tool, const Json& args = Json::object()) {
    return Tool(tool).preflight(args, ctx).result();
  }
};

}  // namespace

TEST_F(PreflightFixture, TheTargetLayerComesFromTheArgumentsOrTheActiveLayer) {
  ToolPreflight p =
      run("delete_features", Json{{"feature_indices", Json::array({1, 2.7, "x", -1.5})}});
  // Fractions are cut toward zero (2.7 to 2, -1.5 to -1) and the text entry is dropped. The target
  // count of 3 is taken after this cleaning.
  EXPECT_EQ(p.args, (Json{{"feature_indices", Json::array({1, 2, -1})}, {"layer_id", "L1"}}));
  ASSERT_TRUE(p.target);
  EXPECT_EQ(p.target->kind, "layer");
  EXPECT_EQ(p.target->id, "L1");
  EXPECT_EQ(p.target->name, "地块");
  EXPECT_EQ(p.target->count, 3);
  EXPECT_EQ(p.summary, "将从目标图层删除指定要素。");
  EXPECT_EQ(p.effectKind, ToolEffectKind::updateLayer);
  EXPECT_EQ(p.risk, ToolRiskLevel::high);
  EXPECT_TRUE(p.requiresApproval);
  EXPECT_TRUE(p.requiredPathGrants.isEmpty());

  // Present but blank: the target still resolves, the argument stays as given.
  p = run("delete_features", Json{{"layer_id", ""}});
  EXPECT_EQ(p.args, (Json{{"layer_id", ""}}));
  EXPECT_EQ(p.target->id, "L1");
  // Without an index list the number of features to delete is unknown, so no count is shown
  // instead of the layer's total.
  EXPECT_EQ(p.target->count, std::nullopt);

  // The id is trimmed for looking up the target, but the argument keeps its spaces. An index value
  // that is not an array is passed on unchanged.
  p = run("delete_features", Json{{"layer_id", " L2 "}, {"feature_indices", "all"}});
  EXPECT_EQ(p.target->name, "道路");
  EXPECT_EQ(p.args["layer_id"], " L2 ");
  EXPECT_EQ(p.args["feature_indices"], "all");

  p = run("remove_layer", Json{{"layer_id", "gone"}});
  // A layer absent from the snapshot keeps its id as target, with name and count left open.
  EXPECT_EQ(p.target->id, "gone");
  EXPECT_EQ(p.target->name, std::nullopt);
  EXPECT_EQ(p.target->count, std::nullopt);

  // A "layer_id" that is not a text fails the verdict.
  QFuture<ToolPreflight> failed = Tool("delete_features").preflight(Json{{"layer_id", 5}}, ctx);
  // `preflight` itself returns normally and carries the error in its future, so it surfaces on
  // waiting. The direct call below throws at once.
  EXPECT_THROW(failed.waitForFinished(), ToolStateError);
  EXPECT_THROW(explicitLegacyPreflight("rename_layer", Json{{"layer_id", Json::array()}}, ctx),
               ToolStateError);
}

TEST_F(PreflightFixture, ScopesCountWhatTheCallTouches) {
  // The selection belongs to L2 while L1 is active. The first call targets L1, so the two selected
  // features must not be counted for it.
  map.picture.selection = SelectionInfo{"L2", {0, 4}, std::nullopt, std::nullopt};
  ToolPreflight p = run("batch_assign_field",
                        Json{{"scope", " selected "}, {"field", " 树种 "}, {"value", "杉木"}});
  EXPECT_EQ(p.args["scope"], "selected");
  EXPECT_EQ(p.target->count, std::nullopt);
  EXPECT_EQ(p.details, (QStringList{"字段：树种", "范围：当前选中要素"}));
  EXPECT_EQ(p.summary, "将批量修改目标范围内的字段值。");

  const struct {
    Json scope;
    const char* layerId;
    // "selected" counts the selection (2) if it is on the target layer. "filtered" uses the
    // visible count (3 for L1) or else the total (8 for L2). Unknown, blank and non-text scopes
    // are treated as all features, and an unknown layer has no count.
    std::optional<int> count;
    const char* line;
  } cases[] = {
      {"selected", "L2", 2, "范围：当前选中要素"},
      {"filtered", "L1", 3, "范围：当前筛选结果"},
      {"filtered", "L2", 8, "范围：当前筛选结果"},
      {"everything", "L1", 5, "范围：全部要素"},
      {"  ", "L2", 8, "范围：全部要素"},
      {7, "L1", 5, "范围：全部要素"},
      {"all", "none", std::nullopt, "范围：全部要素"},
  };
  for (const auto& c : cases) {
    p = run("field_calculator", Json{{"layer_id", c.layerId}, {"scope", c.scope}});
    EXPECT_EQ(p.target->count, c.count) << c.scope.dump();
    EXPECT_EQ(p.details, QStringList{c.line}) << c.scope.dump();
  }

  // With no arguments at all, the format, scope and EPSG code are filled in along with the active
  // layer, and the details show these defaults.
  p = run("export_layer");
  EXPECT_EQ(
      p.args,
      (Json{{"format", "geojson"}, {"scope", "all"}, {"target_epsg", 4326}, {"layer_id", "L1"}}));
  EXPECT_EQ(p.details,
            (QStringList{"输出格式：geojson", "目标坐标系：EPSG:4326", "范围：全部要素"}));
  EXPECT_EQ(p.effectKind, ToolEffectKind::writeFile);
  EXPECT_EQ(p.target->count, 5);
}

TEST_F(PreflightFixture, EveryTableToolNeedsApprovalWithItsOwnWording) {
  const struct {
    const char* tool;
    Json args;
    ToolEffectKind effect;
    // Single-item tools report 1, tools given an index list report its length, and whole-layer
    // tools report L1's 5 features. fill_holes uses the list when present and the layer total
    // otherwise, whereas geometry_cut without a list leaves the count open.
    std::optional<int> count;
    // The wording follows the trimmed `op` or `action`; "hole" shares the text of "erase". A
    // missing or non-text `op` falls back to a general sentence, and a missing `action` reads as
    // splitting parts.
    const char* summary;
    // Blank values give no line, so a `new_name` of " " adds nothing.
    QStringList details;
  } cases[] = {
      {"add_feature",
       Json::object(),
       ToolEffectKind::updateLayer,
       1,
       "将向目标图层新增 1 个要素。",
       {}},
      {"move_feature",
       Json::object(),
       ToolEffectKind::updateLayer,
       1,
       "将平移目标要素的位置。",
       {}},
      {"edit_attributes",
       Json{{"feature_indices", {0, 1}}, {"field", "a"}, {"new_name", " "}},
       ToolEffectKind::updateLayer,
       2,
       "将修改指定要素的字段值。",
       {"字段：a"}},
      {"merge_features",
       Json{{"feature_indices", {0, 1, 2}}},
       ToolEffectKind::updateLayer,
       3,
       "将合并指定要素并改变目标图层。",
       {}},
      {"geometry_cut",
       Json{{"op", " erase "}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将擦除目标要素与切割器相交的区域。",
       {}},
      {"geometry_cut",
       Json{{"op", "hole"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将擦除目标要素与切割器相交的区域。",
       {}},
      {"geometry_cut",
       Json{{"op", "shrink"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将对目标要素收边。",
       {}},
      {"geometry_cut",
       Json{{"op", "local_clip"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将对命中的目标要素做局部裁剪。",
       {}},
      {"geometry_cut",
       Json{{"op", "layer_clip"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将对目标图层做图层裁剪。",
       {}},
      {"geometry_cut",
       Json{{"op", "expand"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将对目标要素扩边。",
       {}},
      {"geometry_cut",
       Json{{"op", "split_poly"}},
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将用面切割器分割目标要素。",
       {}},
      {"geometry_cut",
       Json{{"op", "split_line"}, {"feature_indices", {4}}},
       ToolEffectKind::updateLayer,
       1,
       "将用线切割器分割目标要素。",
       {}},
      {"geometry_cut",
       Json::object(),
       ToolEffectKind::updateLayer,
       std::nullopt,
       "将修改目标要素的几何形状。",
       {}},
      {"fill_holes",
       Json::object(),
       ToolEffectKind::updateLayer,
       5,
       "将删除目标面要素的内部洞。",
       {}},
      {"fill_holes",
       Json{{"feature_indices", {1}}},
       ToolEffectKind::updateLayer,
       1,
       "将删除目标面要素的内部洞。",
       {}},
      {"manage_geometry_parts",
       Json{{"action", "delete_hole"}},
       ToolEffectKind::updateLayer,
       1,
       "将删除目标要素的指定内洞。",
       {}},
      {"manage_geometry_parts",
       Json::object(),
       ToolEffectKind::updateLayer,
       1,
       "将拆分目标要素的多部件几何。",
       {}},
      {"renumber_features",
       Json{{"field", "编号"}},
       ToolEffectKind::updateLayer,
       5,
       "将重写目标图层的连续编号字段。",
       {"字段：编号"}},
      {"remove_layer",
       Json::object(),
       ToolEffectKind::removeLayer,
       5,
       "将从当前地图移除目标图层。",
       {}},
      {"rename_layer",
       Json{{"name", " 新地块 "}},
       ToolEffectKind::updateLayer,
       1,
       "将修改目标图层的名称。",
       {"新名称：新地块"}},
      {"manage_fields",
       Json{{"op", "add"}, {"field", "f"}, {"new_name", "g"}},
       ToolEffectKind::updateLayer,
       1,
       "将在目标图层新增字段。",
       {"字段：f", "新字段名：g"}},
      {"manage_fields",
       Json{{"op", "rename"}},
       ToolEffectKind::updateLayer,
       1,
       "将重命名目标图层的字段。",
       {}},
      {"manage_fields",
       Json{{"op", "delete"}},
       ToolEffectKind::updateLayer,
       1,
       "将从目标图层删除字段及其数据。",
       {}},
      {"manage_fields",
       Json{{"op", 3}},
       ToolEffectKind::updateLayer,
       1,
       "将修改目标图层的字段结构。",
       {}},
      {"build_raster_overviews",
       Json::object(),
       ToolEffectKind::writeFile,
       1,
       "将为目标影像构建金字塔，可能生成配套文件。",
       {}},
      {"fix_topology",
       Json{{"type", " gaps "}},
       ToolEffectKind::updateLayer,
       5,
       "将修复目标图层的拓扑问题并替换几何。",
       {"修复类型：gaps"}},
  };
  for (const auto& c : cases) {
    const ToolPreflight p = run(c.tool, c.args);
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    EXPECT_TRUE(p.requiresApproval);
    EXPECT_EQ(p.risk, ToolRiskLevel::high);
    EXPECT_EQ(p.effectKind, c.effect);
    EXPECT_EQ(p.summary, c.summary);
    EXPECT_EQ(p.details, c.details);
    ASSERT_TRUE(p.target);
    EXPECT_EQ(p.target->kind, "layer");
    EXPECT_EQ(p.target->count, c.count);
    // No case passes a layer id, so this value must have been filled in from the active layer.
    EXPECT_EQ(p.args["layer_id"], "L1");
  }
  EXPECT_EQ(run("renumber_features").args,
            (Json{{"row_tolerance_m", 0.0}, {"start_from", 1}, {"layer_id", "L1"}}));
  // Thirteen of these names appear in the table above and seven in the other fixture tests. Adding
  // a tool to the explicit table means raising this number.
  EXPECT_EQ(explicitPreflightToolNames().size(), 20);
}

TEST_F(PreflightFixture, SketchMarkerAndMultiLayerTargets) {
  ToolPreflight p = run("add_precise_sketch_point", Json{{"x", 1}});
  // The sketch target names the active layer, yet no `layer_id` is written into the arguments.
  EXPECT_EQ(p.args, (Json{{"x", 1}}));
  EXPECT_EQ(p.target->kind, "sketch");
  EXPECT_EQ(p.target->id, "L1");
  EXPECT_EQ(p.target->name, "地块");
  EXPECT_EQ(p.target->count, 1);

  map.picture.markers = {Json{{"id", "m1"}}, Json{{"id", "m2"}}};
  p = run("clear_markers");
  EXPECT_EQ(p.target->kind, "markers");
  EXPECT_EQ(p.target->name, "地图标记");
  EXPECT_EQ(p.target->count, 2);
  // Approval must not depend on map state: without a bridge the markers count as 0 and the call is
  // still held for approval.
  ctx.bridge = nullptr;
  p = run("clear_markers");
  EXPECT_TRUE(p.requiresApproval);
  EXPECT_EQ(p.target->count, 0);
  EXPECT_EQ(p.summary, "将清空当前地图上的全部标记。");
  p = run("delete_features");
  EXPECT_EQ(p.args, Json::object());
  EXPECT_EQ(p.target->id, std::nullopt);

  ctx.bridge = &map;
  map.picture.selectedLayerIds = {"L2", "L1"};
  p = run("batch_rename_layers", Json{{"layer_ids", Json::array({" L2 ", "", 3, "zz"})}});
  // Ids are trimmed, blanks dropped and the number 3 turned into text. The count covers all three
  // remaining ids, but the name lists just the layers found on the map.
  EXPECT_EQ(p.args, (Json{{"layer_ids", {"L2", "3", "zz"}}, {"start_index", 1}}));
  EXPECT_EQ(p.target->kind, "layers");
  EXPECT_EQ(p.target->name, "道路");
  EXPECT_EQ(p.target->count, 3);
  p = run("batch_rename_layers", Json{{"layer_ids", Json::array({" "})}, {"start_index", 4}});
  // Once the blank id is dropped nothing is left, so the map's selected layers are used, in
  // selection order.
  EXPECT_EQ(p.args, (Json{{"layer_ids", {"L2", "L1"}}, {"start_index", 4}}));
  EXPECT_EQ(p.target->name, "道路、地块");
  p = run("batch_rename_layers", Json{{"layer_ids", {"x"}}});
  EXPECT_EQ(p.target->name, std::nullopt);
}

TEST_F(PreflightFixture, ToolsOutsideTheTableGetThePlainVerdict) {
  ToolPreflight p = Tool("zoom_to").preflight(Json{{"a", 1}}, ctx).result();
  EXPECT_EQ(p.args, (Json{{"a", 1}}));
  EXPECT_EQ(p.effectKind, ToolEffectKind::read);
  EXPECT_EQ(p.risk, ToolRiskLevel::none);
  EXPECT_EQ(p.summary, "将读取数据。");
  EXPECT_FALSE(p.requiresApproval);
  EXPECT_FALSE(p.target);
  EXPECT_TRUE(p.details.isEmpty());
  // nullopt means "not in the table", which is how the caller knows to build the plain verdict.
  EXPECT_EQ(explicitLegacyPreflight("zoom_to", Json::object(), ctx), std::nullopt);

  // Outside the table the destructive flag alone lifts the verdict from read without risk to a
  // high-risk update needing approval.
  p = Tool("undo_agent_edit", true).preflight(Json::object(), ctx).result();
  EXPECT_EQ(p.effectKind, ToolEffectKind::updateLayer);
  EXPECT_EQ(p.risk, ToolRiskLevel::high);
  EXPECT_EQ(p.summary, "将修改现有数据。");
  EXPECT_TRUE(p.requiresApproval);
}

TEST_F(PreflightFixture, AttributeChangesArePreviewedOnTheCard) {
  QList<AttrMap> rows;
  for (int i = 0; i < 1000; ++i) rows << AttrMap{{"f", QString("v%1").arg(i)}};
  // Row 1 holds a blank value and row 2 lacks the field; both must be shown as （空）.
  rows[1]["f"] = "  ";
  rows[2].remove("f");
  map.tables["L1"] = rows;
  map.tables["L2"] = rows.mid(0, 5);

  // field_calculator shows "calculated by formula" even though a `value` is passed. Three sample
  // rows are listed, and the closing line appears because 1000 features exceed the samples.
  ToolPreflight p = run("field_calculator", Json{{"field", "f"}, {"scope", "all"}, {"value", "x"}});
  EXPECT_EQ(p.details,
            (QStringList{"字段：f", "范围：全部要素", "要素 #0：f v0 → 按公式计算",
                         "要素 #1：f （空） → 按公式计算", "要素 #2：f （空） → 按公式计算",
                         "……以上为前 3 条示例，共将修改 1000 个要素"}));

  const struct {
    const char* tool;
    Json args;
    // In the first case ten indices meet five rows: 3 and 4.5 (cut to 4) give samples, the rest
    // are skipped, and the closing line says 2 of 10. If no index fits, as with -1 and 1000, even
    // the closing line is left out. Filtered scopes, blank fields, layers without a table and
    // tools such as add_feature give no preview.
    QStringList lines;
  } cases[] = {
      // Indices beyond the rows are skipped; the closing line names both counts.
      {"edit_attributes",
       Json{{"layer_id", "L2"},
            {"field", "f"},
            {"feature_indices", {3, 4.5, 5, 6, 7, 8, 9, 10, 11, 12}},
            {"value", "杉木"}},
       {"要素 #3：f v3 → 杉木", "要素 #4：f v4 → 杉木", "……以上为前 2 条示例，共将修改 10 个要素"}},
      {"edit_attributes",
       Json{{"field", "f"}, {"feature_indices", {0}}, {"value", " "}},
       {"要素 #0：f v0 → （空）"}},
      {"edit_attributes",
       Json{{"field", "f"}, {"feature_indices", {0}}, {"value", 5}},
       {"要素 #0：f v0 → 5"}},
      {"edit_attributes",
       Json{{"field", "f"}, {"feature_indices", {0}}},
       {"要素 #0：f v0 → 按公式计算"}},
      {"edit_attributes",
       Json{{"field", "f"}, {"feature_indices", {-1, 1000}}, {"value", "x"}},
       {}},
      {"edit_attributes", Json{{"field", "f"}, {"feature_indices", "all"}, {"value", "x"}}, {}},
      {"batch_assign_field",
       Json{{"field", "f"}, {"scope", "selected"}, {"value", "x"}},
       {"要素 #998：f v998 → x"}},
      {"batch_assign_field", Json{{"field", "f"}, {"scope", "filtered"}, {"value", "x"}}, {}},
      {"batch_assign_field", Json{{"field", " "}, {"value", "x"}}, {}},
      {"batch_assign_field", Json{{"field", "f"}, {"layer_id", "L9"}, {"value", "x"}}, {}},
      {"add_feature", Json{{"field", "f"}}, {}},
  };
  // Needed before the loop, since the "selected" case reads row 998 through this selection on L1.
  map.picture.selection = SelectionInfo{"L1", {998}, std::nullopt, std::nullopt};
  for (const auto& c : cases)
    EXPECT_EQ(attributeChangePreviewLines(c.args, &map, c.tool), c.lines) << c.args.dump();
  EXPECT_EQ(attributeChangePreviewLines(Json{{"field", "f"}}, nullptr, "field_calculator"),
            QStringList());
  // The table now exists but has no rows, a different path from the missing table of L9 with the
  // same empty result.
  map.tables["L1"] = {};
  EXPECT_EQ(attributeChangePreviewLines(Json{{"field", "f"}}, &map, "field_calculator"),
            QStringList());
}
