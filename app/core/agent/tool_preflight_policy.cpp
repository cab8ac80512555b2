/*
 * Turns a call of a listed tool into a high-risk verdict that needs approval. A fixed table pairs
 * each tool name with a policy, a function of the JSON arguments and a map snapshot. The policies
 * fill in missing arguments, resolve the target, work out how many items are touched and end in
 * one helper that sets the risk and the approval flag. For attribute changes, preview lines read
 * from the layer's rows are then appended, built from the verdict's normalised arguments rather
 * than the raw ones.
 */
#include "core/agent/tool_preflight_policy.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/map_snapshot.h"

#include <cmath>
#include <functional>
#include <utility>

namespace terrakit {

namespace {

using Policy = std::function<ToolPreflight(const Json&, const MapSnapshot&)>;
using E = ToolEffectKind;

// Shared by the verdict and the preview so that both assume the same scope when the call names
// none.
const QString kAll = QStringLiteral("all");

// A value as the card shows it: a text as it is, anything else as its JSON.
QString textOf(const Json& value) {
  // Taken directly because dump() would put quotes around a text: "geojson" shows as geojson,
  // while the number 4326 shows as 4326.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // The replace handler swaps invalid UTF-8 for a replacement character; the default strict
  // handler would throw and lose the whole verdict over one display line.
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The trimmed text of an argument, when it is a text that is not blank.
std::optional<QString> trimmedText(const Json& args, const char* key) {
  const auto it = args.find(key);
  // A value of the wrong type counts as absent here, so callers that must reject it check the type
  // themselves, as targetLayerId does.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The layer a call acts on: a non-blank "layer_id" wins, while a missing, null or blank one falls
// back to the active layer. Any other type throws instead of falling back, so that a malformed id
// never shows the active layer as the target. The result is empty when no layer is active either,
// and a returned id need not exist in the snapshot.
std::optional<QString> targetLayerId(const Json& args, const MapSnapshot& snapshot) {
  const auto it = args.find("layer_id");
  if (it != args.end() && !it->is_null() && !it->is_string())
    throw ToolStateError(QStringLiteral("参数 layer_id 必须是文本。"));
  if (auto id = trimmedText(args, "layer_id")) return id;
  return snapshot.activeLayerId;
}

// The pointer leads into the snapshot's own list, so it must not outlive that snapshot. It is null
// both for no id and for an id the snapshot does not hold.
const LayerSummary* layerById(const MapSnapshot& snapshot, const std::optional<QString>& id) {
  if (!id) return nullptr;
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == *id) return &layer;
  return nullptr;
}

const LayerSummary* targetLayer(const Json& args, const MapSnapshot& snapshot) {
  return layerById(snapshot, targetLayerId(args, snapshot));
}

// Empty means the layer is unknown, which is different from a known layer with 0 features.
std::optional<int> layerFeatureCount(const Json& args, const MapSnapshot& snapshot) {
  if (const LayerSummary* layer = targetLayer(args, snapshot)) return layer->featureCount;
  return std::nullopt;
}

// Integer parts of the numeric items; other items are dropped.
QList<qint64> integerItems(const Json& list) {
  QList<qint64> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    // Integers are read directly because a detour through double would lose precision above 2^53.
    if (item.is_number_integer()) {
      out << item.get<qint64>();
    } else if (item.is_number_float()) {
      const double d = item.get<double>();
      // The bound keeps the value inside the qint64 range, which ends near 9.22e18; converting a
      // double outside it is undefined behaviour. The fraction is cut towards zero, so 2.9 gives 2
      // and -1.5 gives -1.
      if (std::isfinite(d) && std::fabs(d) < 9e18) out << qint64(std::trunc(d));
    }
  }
  return out;
}

// Rewrites "feature_indices" as plain integers: [1, 2.9, "3"] becomes [1, 2]. Order and duplicates
// are kept, and a missing or non-array value is left as it is. Policies that count the items call
// this first, so dropped items are not counted.
Json normalizeIndices(Json args) {
  const auto it = args.find("feature_indices");
  if (it != args.end() && it->is_array()) {
    Json list = Json::array();
    for (qint64 i : integerItems(*it)) list.push_back(i);
    *it = std::move(list);
  }
  return args;
}

// An empty array gives 0 and a missing or non-array value gives nothing; fill_holes relies on that
// difference.
std::optional<int> listCount(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  return int(it->size());
}

// Only a missing key is filled in; a key present with null keeps its null.
Json withDefault(Json args, const char* key, const Json& value) {
  if (!args.contains(key)) args[key] = value;
  return args;
}

// Every policy ends here, directly or through layerPolicy, and this is where the high risk and the
// approval flag are set. A new entry that builds its verdict another way must set both itself.
ToolPreflight highRisk(Json args, const QString& summary, std::optional<ToolTargetSummary> target,
                       QStringList details = {}, ToolEffectKind effect = E::updateLayer) {
  ToolPreflight p;
  p.args = std::move(args);
  p.effectKind = effect;
  p.risk = ToolRiskLevel::high;
  p.summary = summary;
  p.target = std::move(target);
  p.details = std::move(details);
  p.requiresApproval = true;
  return p;
}

// Builds the verdict for a call that acts on one layer. An absent "layer_id" is written into the
// arguments, so the verdict carries the layer shown on the card even if the active layer changes
// later. The caller supplies the count because only it knows what the tool touches. The name stays
// empty for an id that is not in the snapshot.
ToolPreflight layerPolicy(Json args, const MapSnapshot& snapshot, std::optional<int> count,
                          const QString& summary, QStringList details = {},
                          ToolEffectKind effect = E::updateLayer) {
  const std::optional<QString> id = targetLayerId(args, snapshot);
  // A present but blank "layer_id" stays as the model gave it.
  if (!args.contains("layer_id") && id) args["layer_id"] = id->toStdString();
  ToolTargetSummary target;
  target.kind = QStringLiteral("layer");
  target.id = id;
  if (const LayerSummary* layer = layerById(snapshot, id)) target.name = layer->name;
  target.count = count;
  return highRisk(std::move(args), summary, std::move(target), std::move(details), effect);
}

// Adds the "scope" handling to layerPolicy. The trimmed scope is written back, with "all" for a
// missing or blank one, so the arguments agree with the scope line on the card. Any text other
// than "selected" and "filtered" is counted and labelled as the whole layer but keeps its own
// wording in the arguments.
ToolPreflight scopedLayerPolicy(Json args, const MapSnapshot& snapshot, QStringList details,
                                const QString& summary, ToolEffectKind effect = E::updateLayer) {
  const QString scope = trimmedText(args, "scope").value_or(kAll);
  args["scope"] = scope.toStdString();
  const std::optional<QString> id = targetLayerId(args, snapshot);
  const LayerSummary* layer = layerById(snapshot, id);
  std::optional<int> count;
  QString scopeLabel;
  if (scope == QStringLiteral("selected")) {
    // A selection counts only when it belongs to the target layer. With 5 features selected in
    // layer a and layer b as target, the count stays empty rather than showing 5.
    if (snapshot.selection && id && snapshot.selection->layerId == *id)
      count = int(snapshot.selection->featureIndices.size());
    scopeLabel = QStringLiteral("当前选中要素");
  } else if (scope == QStringLiteral("filtered")) {
    // Without a visible count the full feature count is used, so 200 features with no visible
    // count show as 200.
    if (layer) count = layer->visibleFeatureCount.value_or(layer->featureCount);
    scopeLabel = QStringLiteral("当前筛选结果");
  } else {
    if (layer) count = layer->featureCount;
    scopeLabel = QStringLiteral("全部要素");
  }
  details << QStringLiteral("范围：") + scopeLabel;
  return layerPolicy(std::move(args), snapshot, count, summary, std::move(details), effect);
}

// Missing or blank names add no line, so the same helper serves tools that take only one of the
// two arguments.
QStringList fieldDetails(const Json& args) {
  QStringList out;
  if (auto field = trimmedText(args, "field")) out << QStringLiteral("字段：") + *field;
  if (auto name = trimmedText(args, "new_name")) out << QStringLiteral("新字段名：") + *name;
  return out;
}

QStringList optionalLine(const Json& args, const char* key, const QString& label) {
  if (auto text = trimmedText(args, key)) return {label + *text};
  return {};
}

// A table entry whose count is the number of items of "feature_indices".
Policy indexed(const QString& summary, QStringList (*details)(const Json&) = nullptr) {
  return [summary, details](const Json& args, const MapSnapshot& snapshot) {
    // The cleaned list is both counted and handed on, so the number on the card matches the list
    // in the verdict: [4, "x", 7] is shown as 2 features and passed on as [4, 7].
    const Json normalized = normalizeIndices(args);
    return layerPolicy(normalized, snapshot, listCount(normalized, "feature_indices"), summary,
                       details ? details(normalized) : QStringList());
  };
}

// For tools that touch one item per call: the count is fixed at 1 and the arguments do not affect
// it.
Policy single(const QString& summary, ToolEffectKind effect = E::updateLayer) {
  return [summary, effect](const Json& args, const MapSnapshot& snapshot) {
    return layerPolicy(args, snapshot, 1, summary, {}, effect);
  };
}

// Only the wording depends on "op"; the argument itself is passed on unchanged, and an unknown or
// missing value gets the general sentence at the end.
QString geometryCutSummary(const Json& args) {
  const QString op = trimmedText(args, "op").value_or(QString());
  if (op == QStringLiteral("hole") || op == QStringLiteral("erase"))
    return QStringLiteral("将擦除目标要素与切割器相交的区域。");
  if (op == QStringLiteral("shrink")) return QStringLiteral("将对目标要素收边。");
  if (op == QStringLiteral("clip") || op == QStringLiteral("local_clip"))
    return QStringLiteral("将对命中的目标要素做局部裁剪。");
  if (op == QStringLiteral("layer_clip")) return QStringLiteral("将对目标图层做图层裁剪。");
  if (op == QStringLiteral("expand")) return QStringLiteral("将对目标要素扩边。");
  if (op == QStringLiteral("split_poly")) return QStringLiteral("将用面切割器分割目标要素。");
  if (op == QStringLiteral("split_line")) return QStringLiteral("将用线切割器分割目标要素。");
  return QStringLiteral("将修改目标要素的几何形状。");
}

QString manageFieldsSummary(const Json& args) {
  const auto it = args.find("op");
  const QString op = it == args.end() ? QString() : textOf(*it);
  if (op == QStringLiteral("add")) return QStringLiteral("将在目标图层新增字段。");
  if (op == QStringLiteral("rename")) return QStringLiteral("将重命名目标图层的字段。");
  if (op == QStringLiteral("delete")) return QStringLiteral("将从目标图层删除字段及其数据。");
  return QStringLiteral("将修改目标图层的字段结构。");
}

struct Entry {
  QString tool;
  Policy policy;
};

// Built once, on first use, and never changed afterwards, which is why pointers to its policies
// stay valid. It is a list and not a map so that explicitPreflightToolNames keeps the order
// written here. Lookup takes the first match, so a second entry with the same name would have no
// effect.
const QList<Entry>& policyTable() {
  static const QList<Entry> table = {
      {"add_feature", single(QStringLiteral("将向目标图层新增 1 个要素。"))},
      {"delete_features", indexed(QStringLiteral("将从目标图层删除指定要素。"))},
      {"move_feature", single(QStringLiteral("将平移目标要素的位置。"))},
      {"edit_attributes", indexed(QStringLiteral("将修改指定要素的字段值。"), fieldDetails)},
      {"batch_assign_field",
       [](const Json& args, const MapSnapshot& s) {
         return scopedLayerPolicy(args, s, fieldDetails(args),
                                  QStringLiteral("将批量修改目标范围内的字段值。"));
       }},
      {"field_calculator",
       [](const Json& args, const MapSnapshot& s) {
         return scopedLayerPolicy(args, s, fieldDetails(args),
                                  QStringLiteral("将按计算规则批量更新目标字段。"));
       }},
      {"merge_features", indexed(QStringLiteral("将合并指定要素并改变目标图层。"))},
      {"geometry_cut",
       [](const Json& args, const MapSnapshot& s) {
         const Json normalized = normalizeIndices(args);
         return layerPolicy(normalized, s, listCount(normalized, "feature_indices"),
                            geometryCutSummary(normalized));
       }},
      {"fill_holes",
       [](const Json& args, const MapSnapshot& s) {
         const Json normalized = normalizeIndices(args);
         std::optional<int> count = listCount(normalized, "feature_indices");
         // Without a list of indices the whole layer's feature count is shown. An empty list is
         // still a list and shows 0.
         if (!count) count = layerFeatureCount(normalized, s);
         return layerPolicy(normalized, s, count, QStringLiteral("将删除目标面要素的内部洞。"));
       }},
      {"manage_geometry_parts",
       [](const Json& args, const MapSnapshot& s) {
         const auto action = args.find("action");
         const bool deleteHole = action != args.end() && action->is_string() &&
                                 action->get<std::string>() == "delete_hole";
         return layerPolicy(args, s, 1,
                            deleteHole ? QStringLiteral("将删除目标要素的指定内洞。")
                                       : QStringLiteral("将拆分目标要素的多部件几何。"));
       }},
      {"add_precise_sketch_point",
       [](const Json& args, const MapSnapshot& s) {
         ToolTargetSummary target;
         target.kind = QStringLiteral("sketch");
         // The target is the active layer; a "layer_id" in the arguments plays no part in this
         // entry.
         if (const LayerSummary* active = layerById(s, s.activeLayerId)) {
           target.id = active->id;
           target.name = active->name;
         }
         target.count = 1;
         return highRisk(args, QStringLiteral("将在当前编辑草图中新增 1 个精确节点。"), target);
       }},
      {"export_layer",
       [](const Json& args, const MapSnapshot& s) {
         Json a = withDefault(args, "format", "geojson");
         a = withDefault(std::move(a), "scope", "all");
         a = withDefault(std::move(a), "target_epsg", 4326);
         // The details read from the arguments after the defaults are in and before they are moved
         // into the policy. A call without arguments shows geojson and EPSG:4326.
         const QStringList details{QStringLiteral("输出格式：") + textOf(a["format"]),
                                   QStringLiteral("目标坐标系：EPSG:") + textOf(a["target_epsg"])};
         return scopedLayerPolicy(std::move(a), s, details,
                                  QStringLiteral("将把目标图层写入用户选择的输出文件。"),
                                  E::writeFile);
       }},
      {"renumber_features",
       [](const Json& args, const MapSnapshot& s) {
         Json a = withDefault(args, "row_tolerance_m", 0.0);
         a = withDefault(std::move(a), "start_from", 1);
         // Count and details are taken before the move in the call below, because the order in
         // which call arguments are evaluated is not fixed and they could otherwise read a
         // moved-from value.
         const std::optional<int> count = layerFeatureCount(a, s);
         const QStringList details = fieldDetails(a);
         return layerPolicy(std::move(a), s, count,
                            QStringLiteral("将重写目标图层的连续编号字段。"), details);
       }},
      {"remove_layer",
       [](const Json& args, const MapSnapshot& s) {
         return layerPolicy(args, s, layerFeatureCount(args, s),
                            QStringLiteral("将从当前地图移除目标图层。"), {}, E::removeLayer);
       }},
      {"clear_markers",
       [](const Json& args, const MapSnapshot& s) {
         ToolTargetSummary target;
         target.kind = QStringLiteral("markers");
         target.name = QStringLiteral("地图标记");
         target.count = int(s.markers.size());
         return highRisk(args, QStringLiteral("将清空当前地图上的全部标记。"), target);
       }},
      {"rename_layer",
       [](const Json& args, const MapSnapshot& s) {
         return layerPolicy(args, s, 1, QStringLiteral("将修改目标图层的名称。"),
                            optionalLine(args, "name", QStringLiteral("新名称：")));
       }},
      {"batch_rename_layers",
       [](const Json& args, const MapSnapshot& s) {
         QStringList ids;
         const auto given = args.find("layer_ids");
         if (given != args.end() && given->is_array()) {
           // Nulls and blanks are skipped and other values become trimmed text, so [7, null, " b
           // "] gives the ids 7 and b.
           for (const Json& item : *given) {
             if (item.is_null()) continue;
             const QString id = textOf(item).trimmed();
             if (!id.isEmpty()) ids << id;
           }
         }
         // With no usable id left, the call applies to the layers selected in the snapshot, and
         // those ids are written into the arguments so that the verdict names them outright.
         if (ids.isEmpty()) ids = s.selectedLayerIds;
         Json a = args;
         Json list = Json::array();
         for (const QString& id : ids) list.push_back(id.toStdString());
         a["layer_ids"] = std::move(list);
         a = withDefault(std::move(a), "start_index", 1);
         QStringList names;
         for (const QString& id : ids)
           if (const LayerSummary* layer = layerById(s, id)) names << layer->name;
         ToolTargetSummary target;
         target.kind = QStringLiteral("layers");
         if (!names.isEmpty()) target.name = names.join(QStringLiteral("、"));
         // Counts the ids, not the names found: three ids of which one is unknown give two names
         // and a count of 3.
         target.count = int(ids.size());
         return highRisk(std::move(a), QStringLiteral("将批量修改选定图层的名称。"), target);
       }},
      {"manage_fields",
       [](const Json& args, const MapSnapshot& s) {
         return layerPolicy(args, s, 1, manageFieldsSummary(args), fieldDetails(args));
       }},
      {"build_raster_overviews",
       single(QStringLiteral("将为目标影像构建金字塔，可能生成配套文件。"), E::writeFile)},
      {"fix_topology",
       [](const Json& args, const MapSnapshot& s) {
         return layerPolicy(args, s, layerFeatureCount(args, s),
                            QStringLiteral("将修复目标图层的拓扑问题并替换几何。"),
                            optionalLine(args, "type", QStringLiteral("修复类型：")));
       }},
  };
  return table;
}

const Policy* policyFor(const QString& tool) {
  for (const Entry& e : policyTable())
    if (e.tool == tool) return &e.policy;
  return nullptr;
}

// Looks up the current values of the first touched features and pairs them with the new value.
// Each missing piece, such as the field, the layer, its rows or the touched features, ends in an
// empty list. Feature indices are used as positions in the layer's rows.
QStringList previewLines(const Json& args, AgentMapBridge& map, const QString& tool) {
  const QString field = trimmedText(args, "field").value_or(QString());
  if (field.isEmpty()) return {};
  const MapSnapshot snapshot = map.snapshot();
  const QString layerId =
      trimmedText(args, "layer_id").value_or(snapshot.activeLayerId.value_or(QString()));
  if (layerId.isEmpty()) return {};
  const std::optional<QList<AttrMap>> rows = map.layerAttributes(layerId);
  if (!rows || rows->isEmpty()) return {};

  // The first indices the call touches and how many it touches in all.
  QList<qint64> indices;
  qint64 total = 0;
  if (tool == QStringLiteral("edit_attributes")) {
    const auto it = args.find("feature_indices");
    if (it != args.end()) indices = integerItems(*it);
    // Indices outside the rows count towards the total as well; they are only left out when the
    // lines are written.
    total = indices.size();
  } else {
    const QString scope = trimmedText(args, "scope").value_or(kAll);
    if (scope == QStringLiteral("selected")) {
      if (snapshot.selection && snapshot.selection->layerId == layerId)
        for (int i : snapshot.selection->featureIndices) indices << i;
      total = indices.size();
    } else if (scope != QStringLiteral("filtered")) {
      total = rows->size();
      for (qint64 i = 0; i < qMin<qint64>(3, total); ++i) indices << i;
    }
  }
  if (total == 0) return {};

  QString newValue = QStringLiteral("按公式计算");
  const auto value = args.find("value");
  // A calculated value differs from feature to feature, so field_calculator keeps the fixed phrase
  // even if a "value" is given.
  if (tool != QStringLiteral("field_calculator") && value != args.end()) {
    const QString text = textOf(*value);
    newValue = text.trimmed().isEmpty() ? QStringLiteral("（空）") : text;
  }

  QStringList lines;
  for (qint64 index : indices.mid(0, 3)) {
    // A skipped index is not replaced by a later one. With 10 rows, [0, 99, 1, 2] gives lines for
    // 0 and 1 only, and the closing line then says 2 shown out of 4.
    if (index < 0 || index >= rows->size()) continue;
    QString current = (*rows)[index].value(field).trimmed();
    if (current.isEmpty()) current = QStringLiteral("（空）");
    // The three texts go into one arg() call, which replaces them in a single pass; in chained
    // calls a field value containing "%4" would itself be taken for a place marker.
    lines << QStringLiteral("要素 #%1：%2 %3 → %4").arg(index).arg(field, current, newValue);
  }
  if (lines.isEmpty()) return {};
  if (lines.size() < total)
    lines
        << QStringLiteral("……以上为前 %1 条示例，共将修改 %2 个要素").arg(lines.size()).arg(total);
  return lines;
}

}  // namespace

QStringList explicitPreflightToolNames() {
  QStringList names;
  for (const Entry& e : policyTable()) names << e.tool;
  return names;
}

// A null bridge gives an empty snapshot, so the verdict is still built but lacks names and counts
// that come from the map. Arguments that are not an object are treated as an empty object, since
// the policies write keys into them.
std::optional<ToolPreflight> explicitLegacyPreflight(const QString& toolName, const Json& args,
                                                     const ToolContext& context) {
  const Policy* policy = policyFor(toolName);
  if (!policy) return std::nullopt;
  const MapSnapshot snapshot = context.bridge ? context.bridge->snapshot() : MapSnapshot{};
  ToolPreflight verdict = (*policy)(args.is_object() ? args : Json::object(), snapshot);
  // Must follow the policy call: the preview reads verdict.args, where the layer, scope and
  // indices are already filled in.
  verdict.details << attributeChangePreviewLines(verdict.args, context.bridge, toolName);
  return verdict;
}

QStringList attributeChangePreviewLines(const Json& args, AgentMapBridge* map,
                                        const QString& toolName) {
  // These tools set the values of a named field, which the preview needs for its current and new
  // value.
  static const QStringList tools{"edit_attributes", "batch_assign_field", "field_calculator"};
  if (!map || !tools.contains(toolName) || !args.is_object()) return {};
  // A preview that cannot be built never fails the verdict; the card simply shows none.
  try {
    return previewLines(args, *map, toolName);
  } catch (...) {
    return {};
  }
}

}  // namespace terrakit
