/*
 * Provides an agent tool that runs a nested AND/OR attribute query over the rows of one layer and
 * can filter or highlight the matches on the map. The query JSON becomes a tree of nodes, whose
 * fields are checked against the table before the tree is tested row by row. A highlight, or a
 * filter that hides some rows, is reported as applied only after a fresh snapshot confirms it. Row
 * positions double as feature indices in the mask, the highlight and the listed results.
 */
#include "features/agent_tools/advanced_query_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "core/agent/viewport_bounds_match.h"
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/tool_args.h"

#include <algorithm>
#include <functional>

namespace terrakit {

namespace advanced_query_tools {

namespace {

// The text must match exactly, including case. The same operators stand in the enum of
// parameters(), so change both together.
bool isKnownOperator(const QString& op) {
  static const QStringList kOps{
      QStringLiteral("="), QStringLiteral("!="), QStringLiteral(">"),       QStringLiteral(">="),
      QStringLiteral("<"), QStringLiteral("<="), QStringLiteral("contains")};
  return kOps.contains(op);
}

Json boundsJson(const BoundsWgs84& b) { return Json::array({b[0], b[1], b[2], b[3]}); }

}  // namespace

// Builds the tree from the top down, parsing each group one level deeper. The depth check bounds
// the recursion, and a node that is not an object or uses an unsupported operator rejects the
// whole query by throwing _QueryError.
_Node _Node::parse(const Json& value, int depth) {
  if (depth > kMaxDepth) throw _QueryError(QStringLiteral("查询嵌套过深。"));
  if (!value.is_object()) throw _QueryError(QStringLiteral("query 必须是对象。"));
  _Node node;
  // A missing logic means AND, and so does a text other than OR; the case of the letters does not
  // matter.
  const QString logic =
      value.contains("logic") ? conditionText(value["logic"]) : QStringLiteral("AND");
  node.andJoin = logic.toUpper() != QLatin1String("OR");
  if (const auto it = value.find("conditions"); it != value.end() && it->is_array()) {
    for (const Json& item : *it) {
      // An incomplete condition is skipped, not refused, so a node can end up with fewer
      // conditions than were sent, or with none.
      if (!item.is_object() || !item.contains("field") || !item.contains("op") ||
          !item.contains("value"))
        continue;
      AttributeCondition c{conditionText(item["field"]), conditionText(item["op"]),
                           conditionText(item["value"])};
      if (!isKnownOperator(c.op)) {
        throw _QueryError(QStringLiteral("不支持的运算符 \"") + c.op +
                          QStringLiteral("\"（空间条件请用空间分析工具）。"));
      }
      node.conditions << std::move(c);
    }
  }
  if (const auto it = value.find("groups"); it != value.end() && it->is_array())
    for (const Json& group : *it) node.groups << parse(group, depth + 1);
  return node;
}

// Counts the conditions and groups that hold: AND needs all of them, OR at least one. For "(A OR
// B) AND C" the root has one condition and one group; a row with B and C true gives held = 2 of 2
// and matches, while a row with only B gives 1 of 2 and does not. An empty group holds for each
// row, so it is neutral under AND but makes an OR parent true.
bool _Node::test(const AttrMap& row) const {
  if (isEmpty()) return true;
  int held = 0;
  for (const AttributeCondition& c : conditions) held += c.test(row) ? 1 : 0;
  for (const _Node& g : groups) held += g.test(row) ? 1 : 0;
  return andJoin ? held == conditions.size() + groups.size() : held > 0;
}

// Adds each field name once, in order of first use, with a node's own conditions before its
// groups. The caller's list is extended, not cleared.
void _Node::collectFields(QStringList& out) const {
  for (const AttributeCondition& c : conditions)
    if (!out.contains(c.field)) out << c.field;
  for (const _Node& g : groups) g.collectFields(out);
}

// Accepts either of two signs. The selection on this layer may contain more than the wanted
// indices: {3, 5, 9} confirms {3, 9}, but {3, 5} does not. Failing that, the viewport is matched
// against the bounds of the whole layer, with null JSON standing in for bounds the snapshot lacks.
bool _highlightVerified(const MapSnapshot& snapshot, const QString& layerId,
                        const QList<int>& indices) {
  if (const std::optional<SelectionInfo>& s = snapshot.selection;
      s && s->layerId == layerId && !s->featureIndices.isEmpty() &&
      std::all_of(indices.cbegin(), indices.cend(),
                  [&](int i) { return s->featureIndices.contains(i); }))
    return true;
  const LayerSummary* layer = map_state_tools::_layerById(snapshot, layerId);
  if (!layer) return false;
  const Json viewport = snapshot.viewport ? boundsJson(snapshot.viewport->boundsWgs84) : Json();
  const Json target = layer->boundsWgs84 ? boundsJson(*layer->boundsWgs84) : Json();
  return matchZoomBounds(viewport, target).matched;
}

}  // namespace advanced_query_tools

namespace {

using advanced_query_tools::_Node;
using advanced_query_tools::_QueryError;

Json intList(const QList<int>& values) {
  Json out = Json::array();
  for (int v : values) out.push_back(v);
  return out;
}

Json rowJson(const AttrMap& row) {
  Json out = Json::object();
  for (auto it = row.cbegin(); it != row.cend(); ++it) out[toStd(it.key())] = toStd(it.value());
  return out;
}

class AdvancedQueryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("advanced_query"); }
  QString description() const override {
    return QStringLiteral(
        "多条件组合查询：支持 AND/OR 与括号嵌套（如\"(地类=乔木林 OR 地类=灌木林) AND "
        "面积>10\"）。apply 可选：filter=仅显示匹配要素、highlight=高亮匹配要素、none=仅返回结果"
        "（默认）。当前仅支持属性条件；空间条件（相交/距离等）请用空间分析工具。");
  }
  Json parameters() const override {
    const Json condition{{"type", "object"},
                         {"properties",
                          {{"field", {{"type", "string"}}},
                           {"op",
                            {{"type", "string"},
                             {"enum", Json::array({"=", "!=", ">", ">=", "<", "<=", "contains"})}}},
                           {"value", {{"type", "string"}}}}},
                         {"required", Json::array({"field", "op", "value"})}};
    // Groups are declared as plain objects instead of a recursive schema; parse() is what checks
    // the nested nodes.
    const Json query{
        {"type", "object"},
        {"description", "递归查询节点：logic(AND/OR) + conditions[] + 可选 groups[](嵌套节点)"},
        {"properties",
         {{"logic",
           tool_args::enumProperty({"AND", "OR"}, "本节点内条件与子组的组合方式（默认 AND）")},
          {"conditions", {{"type", "array"}, {"items", condition}}},
          {"groups",
           {{"type", "array"},
            {"items", {{"type", "object"}}},
            {"description", "嵌套子查询节点（结构同 query）"}}}}}};
    return tool_args::schema(
        Json{{"layer_id", tool_args::property("string", "目标图层 id")},
             {"query", query},
             {"apply", tool_args::enumProperty({"filter", "highlight", "none"},
                                               "对结果的处理方式（默认 none）")}},
        {"layer_id", "query"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    return tool_args::startCall(run(&map, context, args));
  }

private:
  // Takes the context and arguments by value because the coroutine can be suspended after
  // execute() has returned, when references to the caller's objects could dangle. The map is not
  // owned and must stay alive until the result is ready.
  static Task<ToolResult> run(AgentMapBridge* map, ToolContext context, Json args) {
    const QString id = tool_args::text(args, "layer_id");
    Task<std::optional<tool_args::LayerTable>> reading = tool_args::readLayerTable(map, id);
    const std::optional<tool_args::LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    const auto& [fields, rows] = *table;
    // A missing query becomes null JSON, which parse() refuses as a non-object, so it ends in a
    // failure result like other malformed queries.
    const Json query = args.contains("query") ? args["query"] : Json();
    _Node root;
    try {
      root = _Node::parse(query);
    } catch (const _QueryError& e) {
      co_return ToolResult::failure(e.message());
    }
    // An empty root would hold for each row and so filter or highlight the whole layer; it is
    // refused before the rows are tested.
    if (root.isEmpty()) co_return ToolResult::failure(QStringLiteral("查询条件为空。"));
    QStringList used;
    root.collectFields(used);
    // Collects all unknown fields before failing, so one reply names them together and a misspelt
    // name is not mistaken for a query without matches.
    QStringList missing;
    for (const QString& f : used)
      if (!fields.contains(f)) missing << f;
    if (!missing.isEmpty())
      co_return ToolResult::failure(tool_texts::fieldsMissing(missing, fields));

    const int rowCount = int(rows.size());
    QList<int> matches;
    for (int i = 0; i < rowCount; ++i)
      if (root.test(rows[i])) matches << i;
    const int matched = int(matches.size());

    const QString apply = tool_args::optionalText(args, "apply").value_or(QStringLiteral("none"));
    // Tracks what was really done, apart from what was asked: it stays "none" when nothing matched
    // or when apply holds an unknown value, and the map is then left as it was.
    QString applied = QStringLiteral("none");
    if (apply == QLatin1String("filter") && matched > 0) {
      // One flag per row: with 5 rows and matches 1 and 3 the mask is false, true, false, true,
      // false.
      QList<bool> mask(rowCount, false);
      for (int i : matches) mask[i] = true;
      if (!map->applyFilter(id, mask, Json::array({Json{{"advanced", query}}}))) {
        co_return ToolResult::failure(QStringLiteral("应用筛选失败：图层不存在或要素数不匹配。"));
      }
      // A filter that keeps all rows hides nothing, so there is no change to confirm.
      if (matched < rowCount) {
        const MapSnapshot after = map->snapshot();
        const LayerSummary* layer = map_state_tools::_layerById(after, id);
        // Without a visible count the layer's full count stands in: 4 matches among 10 features
        // then compare 10 with 4 and fail. A layer absent from the snapshot gives an empty
        // optional, which is unequal to any number and fails too, without "actual_visible".
        const std::optional<int> visible =
            layer ? std::optional<int>(layer->visibleFeatureCount.value_or(layer->featureCount))
                  : std::nullopt;
        if (visible != matched) {
          Json data{{"layer_id", toStd(id)}, {"expected_visible", matched}};
          if (visible) data["actual_visible"] = *visible;
          co_return ToolResult::failure(
              QStringLiteral("已发起筛选操作，但未能确认地图显示已更新。"), std::move(data));
        }
      }
      applied = QStringLiteral("filter");
    } else if (apply == QLatin1String("highlight") && matched > 0) {
      // Takes the first matches in row order up to the cap. The check below uses this same
      // shortened list, while "total" still counts all matches.
      const QList<int> sent = matches.mid(0, advanced_query_tools::kMaxHighlighted);
      if (!map->highlightFeatures(id, sent)) {
        co_return ToolResult::failure(
            QStringLiteral("高亮匹配要素失败：图层不存在或匹配序号无效。"));
      }
      // The view flies to the features in an animation that has only begun: read the map
      // until it shows them, as "zoom_to" does.
      // (Named first: a temporary inside the co_await expression is not safe with GCC 12.)
      std::function<bool(const MapSnapshot&)> shown = [id, sent](const MapSnapshot& s) {
        return advanced_query_tools::_highlightVerified(s, id, sent);
      };
      Task<MapSnapshot> settle = map_state_tools::_waitForMapToSettle(map, context, shown);
      const MapSnapshot after = co_await std::move(settle);
      // The wait returns only a snapshot, not whether the condition was met, so that snapshot is
      // tested again before success is reported.
      if (!advanced_query_tools::_highlightVerified(after, id, sent)) {
        co_return ToolResult::failure(
            QStringLiteral("已发起高亮匹配要素操作，但未能确认地图状态已更新。"),
            Json{
                {"action", "advanced_query_highlight"},
                {"expected_layer_id", toStd(id)},
                {"expected_feature_indices", intList(sent)},
                {"actual_selection", after.selection ? after.selection->toJson() : Json()},
                {"actual_viewport_bounds",
                 after.viewport
                     ? Json::array({after.viewport->boundsWgs84[0], after.viewport->boundsWgs84[1],
                                    after.viewport->boundsWgs84[2], after.viewport->boundsWgs84[3]})
                     : Json()}});
      }
      applied = QStringLiteral("highlight");
    }

    Json features = Json::array();
    // Caps the rows sent back; "returned" below "total" tells the caller that the list was cut.
    const int listed = std::min(matched, advanced_query_tools::kMaxListed);
    for (int m = 0; m < listed; ++m)
      features.push_back(Json{{"index", matches[m]}, {"attributes", rowJson(rows[matches[m]])}});
    QString summary =
        QStringLiteral("匹配到 ") + QString::number(matched) + QStringLiteral(" 个要素");
    if (applied == QLatin1String("filter")) summary += QStringLiteral("，已筛选显示");
    if (applied == QLatin1String("highlight")) summary += QStringLiteral("，已高亮");
    summary += u'。';
    co_return ToolResult::success(summary, Json{{"total", matched},
                                                {"returned", listed},
                                                {"applied", toStd(applied)},
                                                {"features", std::move(features)}});
  }
};

}  // namespace

void provideAdvancedQueryTools() {
  // The tool keeps no state and execute() is const, so the factory can hand out this one shared
  // instance each time.
  const auto tool = std::make_shared<const AdvancedQueryTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
