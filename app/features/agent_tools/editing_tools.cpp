/*
 * Gives the assistant its tools for changing vector layers in memory: geometry edits, edit-session
 * actions and attribute writes. Most calls follow one pattern: check the arguments, get the map
 * bridge, test the layer's edit session, start the bridge operation, and turn its answer into a
 * ToolResult in a continuation. One-shot edits and attribute writers refuse a layer with an open
 * session, while manage_geometry_parts demands one. Several tools then read a count, position or
 * field value back and compare it with what was expected, so that an edit the map did not take is
 * reported as a failure.
 */
#include "features/agent_tools/editing_tools.h"

#include "core/agent/tool_registry.h"
#include "features/agent_tools/feature_naming.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/undo_tools.h"

#include <QHash>
#include <QSet>

#include <charconv>
#include <cmath>
#include <memory>

namespace terrakit {

namespace editing_tools {

// Returns the failure to hand back, or nothing when the edit may go on. The one-shot editors call
// it before the bridge operation, because a session keeps pending changes of its own that are
// written back to the layer on commit.
std::optional<ToolResult> _failIfLayerEditing(AgentMapBridge& map, const QString& layerId) {
  if (!map.hasActiveEditSessionForLayer(layerId)) return std::nullopt;
  return ToolResult::failure(tool_texts::layerBeingEdited());
}

std::optional<int> _featureCount(AgentMapBridge& map, const QString& layerId) {
  // Taken anew at each call, so counts read before and after an edit come from different
  // snapshots. It is kept in a local because the pointer from _layerById refers into it.
  const MapSnapshot snapshot = map.snapshot();
  if (const LayerSummary* layer = map_state_tools::_layerById(snapshot, layerId))
    return layer->featureCount;
  return std::nullopt;
}

std::optional<ToolResult> _verifyFeatureCount(AgentMapBridge& map, const QString& layerId,
                                              int expected, const QString& failureText) {
  const std::optional<int> actual = _featureCount(map, layerId);
  // Comparing an empty optional with a number gives false, so a layer that has vanished counts as
  // unverified. With 10 features before and 3 deleted, expected is 7; finding 10 again leads to
  // the failure below.
  if (actual == expected) return std::nullopt;
  // Hands both counts to the assistant; actual_feature_count is null when the layer could not be
  // found.
  return ToolResult::failure(failureText,
                             Json{{"layer_id", toStd(layerId)},
                                  {"expected_feature_count", expected},
                                  {"actual_feature_count", actual ? Json(*actual) : Json()}});
}

// Compares the first two numbers with a tolerance of 1e-12, which for longitude and latitude in
// degrees is about a ten-thousandth of a millimetre. A list with fewer than two numbers equals
// nothing, so a caller reads it as different.
bool _samePoint(const QList<double>& a, const QList<double>& b) {
  if (a.size() < 2 || b.size() < 2) return false;
  return std::abs(a[0] - b[0]) < 1e-12 && std::abs(a[1] - b[1]) < 1e-12;
}

std::optional<QStringList> _fields(AgentMapBridge& map, const QString& layerId) {
  // An empty list from the bridge is taken as the answer; the snapshot is asked only when the
  // bridge gives none. No result at all means that neither knows the layer.
  if (auto fields = map.layerFields(layerId)) return fields;
  const MapSnapshot snapshot = map.snapshot();
  if (const LayerSummary* layer = map_state_tools::_layerById(snapshot, layerId))
    return layer->fieldNames;
  return std::nullopt;
}

// Writes the shortest text that reads back as the same number, with a decimal part for whole
// values: 5 becomes 5.0, -12 becomes -12.0 and 2.5 stays 2.5. Text with an exponent is left as it
// is, so 100000 comes out as 1e+05.
QString _offsetText(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return QString::number(value);
  // to_chars writes no terminating zero, so the length has to come from the end pointer.
  QString text = QString::fromLatin1(buffer, int(end - buffer));
  // The finite test keeps inf and nan from turning into inf.0 and nan.0.
  if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
    text += QStringLiteral(".0");
  return text;
}

}  // namespace editing_tools

namespace {

using namespace editing_tools;

using tool_args::ready;

// Strings as they are, null as the empty text, anything else as its JSON text.
QString valueText(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_null()) return QString();
  // The number 12 becomes the text 12 and true becomes the text true, so attribute values need not
  // arrive as strings although they are passed on as text.
  return fromStd(value.dump());
}

// A missing key and an explicit null give the same empty text, so a caller cannot tell them apart.
QString argValueText(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it == args.end() ? QString() : valueText(*it);
}

bool isObject(const Json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_object();
}

// The length of a list argument; none when the argument is not a list.
std::optional<size_t> listSize(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  return it->size();
}

// Keeps an argument that was not given (none) apart from a list that yielded no index (empty),
// since for geometry_cut and fill_holes a missing list means no restriction.
std::optional<QList<int>> optionalIndexList(const Json& args, const char* key) {
  if (!listSize(args, key)) return std::nullopt;
  return tool_args::indexList(args, key);
}

// Reads counters out of a bridge answer. A missing or non-numeric entry gives 0, which the
// callers' minimum tests treat as nothing done; 3.0 gives 3, and a fraction is cut off.
int intOf(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return 0;
  return it->is_number_integer() ? int(it->get<qint64>()) : int(it->get<double>());
}

Json textProp(const char* description) {
  return Json{{"type", "string"}, {"description", description}};
}
Json intListProp(const char* description) {
  return Json{{"type", "array"}, {"items", {{"type", "integer"}}}, {"description", description}};
}
using tool_args::schema;

const char* const kLayerId = "目标图层 id";
const char* const kPolygonLayerId = "目标面图层 id";

// The sample polygon repeats its first position at the end, since a GeoJSON ring has to be closed.
Json geometryProp() {
  return Json{{"type", "object"},
              {"description",
               "GeoJSON 几何（经纬度 WGS84）。例：{\"type\":\"Point\",\"coordinates\":[116.4,39.9]}"
               " 或 {\"type\":\"Polygon\",\"coordinates\":[[[116.4,39.9],[116.41,39.9],"
               "[116.41,39.91],[116.4,39.9]]]}"}};
}

// ---- One-shot geometry edits -----------------------------------------------------------------

class AddFeatureTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("add_feature"); }
  QString description() const override {
    return QStringLiteral(
        "向矢量图层新增一个要素。geometry 为 GeoJSON 几何对象（经纬度 WGS84），类型须与图层主类型"
        "相容：点图层用 Point、线图层用 LineString、面图层用 Polygon。attrs 为属性键值（字符串）。"
        "破坏性：仅改内存图层，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema(
        {{"layer_id", textProp(kLayerId)},
         {"geometry", geometryProp()},
         {"attrs", {{"type", "object"}, {"description", "属性键值对（值为字符串），可选"}}}},
        {"layer_id", "geometry"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    if (layerId.isEmpty() || !isObject(args, "geometry"))
      return ready(ToolResult::failure(QStringLiteral("需要 layer_id 与 GeoJSON geometry 对象。")));
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AttrMap attrs;
    // An attrs argument that is not an object is passed over rather than refused, and the feature
    // is then added without attributes.
    if (isObject(args, "attrs")) {
      const Json& given = args.at("attrs");
      // Values go through valueText, so a floors value of 5 is handed on as the text 5.
      for (auto it = given.begin(); it != given.end(); ++it)
        attrs.insert(fromStd(it.key()), valueText(it.value()));
    }
    const Json geometry = args.at("geometry");
    return map.addFeatureToLayer(layerId, geometry, attrs)
        .then(QtFuture::Launch::Sync, [layerId](std::optional<int> index) {
          // The index the bridge answers is taken as proof; there is no read-back here as there is
          // for deleting and merging. None covers an unknown layer and an unsuitable geometry
          // alike.
          if (!index)
            return ToolResult::failure(
                QStringLiteral("新增失败：图层不存在，或几何类型与图层不相容/非法。"));
          return ToolResult::success(QStringLiteral("已新增 1 个要素（序号 %1）。").arg(*index),
                                     Json{{"layer_id", toStd(layerId)}, {"feature_index", *index}});
        });
  }
};

class DeleteFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("delete_features"); }
  QString description() const override {
    return QStringLiteral(
        "删除矢量图层中指定序号（feature_indices）的要素。破坏性：仅改内存图层，删除后要素重新连续"
        "编号，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp(kLayerId)},
                   {"feature_indices", intListProp("要删除的要素序号列表")}},
                  {"layer_id", "feature_indices"});
  }
  bool destructive() const override { return true; }
  // The card names the features that will go: their index and the layer's key field.
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override {
    // Takes the pointer, which may be null, instead of calling requireBridge, so that the approval
    // card can still be built without a map.
    AgentMapBridge* bridge = context.bridge;
    return AgentTool::preflight(args, context)
        .then(QtFuture::Launch::Sync, [bridge](ToolPreflight p) {
          // Reads the arguments back from the preflight the base class built, so the names on the
          // card belong to the arguments it carries.
          const QString layerId = tool_args::text(p.args, "layer_id");
          const QList<int> indices = tool_args::indexList(p.args, "feature_indices");
          if (!bridge || layerId.isEmpty() || indices.isEmpty()) return p;
          // Rows and fields fall back to empty lists, so the card gets its line even when the
          // bridge has no attributes to offer.
          const QList<AttrMap> rows = bridge->layerAttributes(layerId).value_or(QList<AttrMap>());
          const QStringList fields = bridge->layerFields(layerId).value_or(QStringList());
          p.details << QStringLiteral("将删除：") +
                           feature_naming::labels(indices, feature_naming::keyField(fields, rows),
                                                  rows);
          return p;
        });
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    if (layerId.isEmpty() || listSize(args, "feature_indices").value_or(0) == 0)
      return ready(ToolResult::failure(QStringLiteral("需要 layer_id 与非空 feature_indices。")));
    const QList<int> indices = tool_args::indexList(args, "feature_indices");
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    // Has to be read before the delete starts, as the expected count is derived from it. If the
    // layer is not in the snapshot it stays empty and the count check is left out.
    const std::optional<int> before = _featureCount(map, layerId);
    // The continuation holds a plain pointer, so the bridge has to outlive the operation; other
    // tools below rely on the same.
    AgentMapBridge* bridge = &map;
    return map.deleteFeatures(layerId, indices)
        .then(QtFuture::Launch::Sync, [bridge, layerId, before](std::optional<int> deleted) {
          if (!deleted)
            return ToolResult::failure(QStringLiteral("删除失败：图层不存在或非矢量。"));
          const Json data{{"layer_id", toStd(layerId)}, {"deleted", *deleted}};
          // None means the operation was not possible, 0 that it ran and removed nothing. Both are
          // failures, so the assistant does not claim a deletion that did not happen.
          if (*deleted < 1)
            return ToolResult::failure(QStringLiteral("没有实际删除任何要素。"), data);
          if (before) {
            // Counts with the number the bridge reports, not with the length of the request: for
            // indices 2, 2 and 99 in a layer of 10, a reported 1 makes 9 the expected count.
            if (auto unverified = _verifyFeatureCount(
                    *bridge, layerId, *before - *deleted,
                    QStringLiteral("已发起删除要素操作，但未能确认图层要素数已更新。")))
              return *unverified;
          }
          return ToolResult::success(QStringLiteral("已删除 %1 个要素。").arg(*deleted), data);
        });
  }
};

class MoveFeatureTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("move_feature"); }
  QString description() const override {
    return QStringLiteral(
        "平移矢量图层中某个要素：dx_meters 向东、dy_meters 向北（负值反向，按米近似换算）。破坏性："
        "仅改内存图层，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema(
        {{"layer_id", textProp(kLayerId)},
         {"feature_index", {{"type", "integer"}, {"description", "要素序号"}}},
         {"dx_meters", {{"type", "number"}, {"description", "东向位移（米，向西为负）"}}},
         {"dy_meters", {{"type", "number"}, {"description", "北向位移（米，向南为负）"}}}},
        {"layer_id", "feature_index", "dx_meters", "dy_meters"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    // These reads serve to tell a missing argument from a zero; the index itself is taken as an
    // int further down, where the fallback of 0 can no longer hide a missing one.
    const std::optional<double> index = tool_args::optionalNumber(args, "feature_index");
    const std::optional<double> dx = tool_args::optionalNumber(args, "dx_meters");
    const std::optional<double> dy = tool_args::optionalNumber(args, "dy_meters");
    if (layerId.isEmpty() || !index || !dx || !dy)
      return ready(ToolResult::failure(
          QStringLiteral("需要 layer_id、feature_index、dx_meters、dy_meters。")));
    const int featureIndex = tool_args::integer(args, "feature_index", 0);
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    // Read before the move, since it is the reference for the comparison afterwards.
    const auto before = map.featureCenter(layerId, featureIndex);
    AgentMapBridge* bridge = &map;
    const double east = *dx, north = *dy;
    return map.moveFeatureByMeters(layerId, featureIndex, east, north)
        .then(QtFuture::Launch::Sync, [=](bool moved) {
          if (!moved)
            return ToolResult::failure(QStringLiteral("移动失败：图层不存在或序号越界。"));
          const auto after = bridge->featureCenter(layerId, featureIndex);
          // Fails only when both centres are known and are the same. If either is unknown, the
          // bridge's own answer stands.
          if (before && after &&
              _samePoint({(*before)[0], (*before)[1]}, {(*after)[0], (*after)[1]}))
            return ToolResult::failure(
                QStringLiteral("已发起平移要素操作，但未能确认要素位置已更新。"),
                Json{{"layer_id", toStd(layerId)}, {"feature_index", featureIndex}});
          return ToolResult::success(QStringLiteral("已平移要素 %1（东 %2m，北 %3m，近似）。")
                                         .arg(featureIndex)
                                         .arg(_offsetText(east), _offsetText(north)));
        });
  }
};

class MergeFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("merge_features"); }
  QString description() const override {
    return QStringLiteral(
        "合并要素：把图层中 feature_indices 指定的多个要素几何并为单一要素（并集），属性取 "
        "attr_from_index（缺省取首个）。与 merge_split(op=merge) "
        "的整层融合不同，本工具只合并明确指定的几个要素。破坏性：仅改内存图层，需另行导出/保存落盘"
        "。");
  }
  Json parameters() const override {
    return schema(
        {{"layer_id", textProp(kLayerId)},
         {"feature_indices", intListProp("要合并的要素序号（≥2 个）")},
         {"attr_from_index",
          {{"type", "integer"}, {"description", "合并后属性取自哪个要素序号（缺省取首个）"}}}},
        {"layer_id", "feature_indices"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    if (layerId.isEmpty() || listSize(args, "feature_indices").value_or(0) < 2)
      return ready(
          ToolResult::failure(QStringLiteral("需要 layer_id 与至少 2 个 feature_indices。")));
    const QList<int> indices = tool_args::indexList(args, "feature_indices");
    // The earlier test saw the raw list; this one counts what indexList made of it, which can be
    // fewer.
    if (indices.size() < 2)
      return ready(ToolResult::failure(QStringLiteral("需要至少 2 个有效的 feature_indices。")));
    // Left empty when the argument is missing, so that the bridge can choose; the description
    // promises the first feature. Index 0 is a choice the caller can make, so it cannot serve as a
    // marker for missing.
    std::optional<int> keepAttrsOf;
    if (tool_args::optionalNumber(args, "attr_from_index"))
      keepAttrsOf = tool_args::integer(args, "attr_from_index", 0);
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AgentMapBridge* bridge = &map;
    return map.mergeFeatures(layerId, indices, keepAttrsOf)
        .then(QtFuture::Launch::Sync, [bridge, layerId](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(
                QStringLiteral("合并失败：图层不存在、要素少于 2 个或几何并集为空。"));
          // A missing merged_count reads as 0 and so fails here too, as does 1, which would mean a
          // feature merged with nothing.
          const int merged = intOf(*out, "merged_count");
          if (merged < 2)
            return ToolResult::failure(QStringLiteral("没有实际合并多个要素。"), *out);
          // Checked only if present: intOf would turn a missing entry into 0, and a layer that
          // still has features would then fail the comparison.
          if (out->contains("new_feature_count")) {
            if (auto unverified = _verifyFeatureCount(
                    *bridge, layerId, intOf(*out, "new_feature_count"),
                    QStringLiteral("已发起合并要素操作，但未能确认图层要素数已更新。")))
              return *unverified;
          }
          return ToolResult::success(QStringLiteral("已合并 %1 个要素为 1 个。").arg(merged), *out);
        });
  }
};

class GeometryCutTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("geometry_cut"); }
  QString description() const override {
    return QStringLiteral(
        "用一个切割器几何对面图层做几何编辑：op=erase/hole(擦除)/shrink(收边,去掉与切割器相交部分)/"
        "local_clip 或 clip(局部裁剪,只裁命中候选)/layer_clip(图层裁剪,整层只留切割器内)/"
        "expand(扩边,并入切割器)/split_poly(用面切割)/split_line(用线切割)。cutter 为 GeoJSON "
        "几何（经纬度）：split_line 用 LineString，其余用 Polygon。feature_indices "
        "限定目标；shrink/expand 必须且只能指定 1 个目标面，其它操作缺省=与切割器相交的全部面要素"
        "。破坏性：仅改内存图层，需另行导出。");
  }
  // Feeds both the enum in the schema and the check in execute, so an operation added here is
  // offered and accepted at once. The bridge gets the name unchanged, which means it has to know
  // it as well.
  static const QStringList& ops() {
    static const QStringList list{"hole",       "erase",  "shrink",     "clip",      "local_clip",
                                  "layer_clip", "expand", "split_poly", "split_line"};
    return list;
  }
  Json parameters() const override {
    Json opEnum = Json::array();
    for (const QString& op : ops()) opEnum.push_back(toStd(op));
    return schema(
        {{"layer_id", textProp(kPolygonLayerId)},
         {"op", {{"type", "string"}, {"enum", opEnum}, {"description", "几何编辑操作"}}},
         {"cutter",
          {{"type", "object"},
           {"description", "切割器 GeoJSON 几何（Polygon 或 LineString，经纬度）"}}},
         {"feature_indices", intListProp("限定目标要素序号；收边/扩边必须且只能传 1 个目标面")}},
        {"layer_id", "op", "cutter"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString op = tool_args::text(args, "op");
    if (layerId.isEmpty() || op.isEmpty() || !isObject(args, "cutter"))
      return ready(
          ToolResult::failure(QStringLiteral("需要 layer_id、op 与 cutter（GeoJSON 几何）。")));
    // Tested here although the schema lists the same names, so that a wrong name gets its own
    // message and does not reach the bridge.
    if (!ops().contains(op))
      return ready(ToolResult::failure(
          QStringLiteral("几何编辑类型无效，请使用 erase、hole、shrink、clip、local_clip、"
                         "layer_clip、expand、split_poly 或 split_line。")));
    const std::optional<QList<int>> indices = optionalIndexList(args, "feature_indices");
    // A missing list, an empty one and one with two entries are all refused for these two
    // operations; [4] passes. For the others a missing list is passed on as none, which the
    // description explains as all polygons that meet the cutter.
    if ((op == QLatin1String("shrink") || op == QLatin1String("expand")) &&
        (!indices || indices->size() != 1))
      return ready(ToolResult::failure(QStringLiteral("扩边和收边需要明确指定一个目标面。")));
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AgentMapBridge* bridge = &map;
    const Json cutter = args.at("cutter");
    return map.geometryCut(layerId, op, cutter, indices)
        .then(QtFuture::Launch::Sync, [bridge, layerId, op](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(
                QStringLiteral("几何编辑失败：图层不存在、非面图层或未命中要素。"));
          // As with merging, the count is compared only when the answer carries one. result_count
          // has to be the total of the whole layer after the edit, since that is what
          // _verifyFeatureCount compares it with.
          if (out->contains("result_count")) {
            if (auto unverified = _verifyFeatureCount(
                    *bridge, layerId, intOf(*out, "result_count"),
                    QStringLiteral("已发起几何编辑，但未能确认图层要素数已更新。")))
              return *unverified;
          }
          return ToolResult::success(QStringLiteral("已对 %1 个要素执行 %2，结果 %3 个要素。")
                                         .arg(intOf(*out, "affected"))
                                         .arg(op)
                                         .arg(intOf(*out, "result_count")),
                                     *out);
        });
  }
};

class FillHolesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("fill_holes"); }
  QString description() const override {
    return QStringLiteral(
        "填洞：去掉面图层中要素的内部洞环（仅留外环）。feature_indices "
        "限定目标（缺省=全部面要素）。破坏性：仅改内存图层，需另行导出。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp(kPolygonLayerId)},
                   {"feature_indices", intListProp("限定目标要素序号（可选）")}},
                  {"layer_id"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    if (layerId.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要 layer_id。")));
    // None stands for all polygons of the layer, as the description tells the assistant.
    const std::optional<QList<int>> indices = optionalIndexList(args, "feature_indices");
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    return map.fillHoles(layerId, indices)
        .then(QtFuture::Launch::Sync, [](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(QStringLiteral("填洞失败：图层不存在或非矢量。"));
          const int filled = intOf(*out, "filled");
          // Zero is reported as a failure along with the bridge's data, so that a layer without
          // holes is not described as changed.
          if (filled < 1) return ToolResult::failure(QStringLiteral("没有实际填补任何洞。"), *out);
          return ToolResult::success(QStringLiteral("已为 %1 个要素填洞。").arg(filled), *out);
        });
  }
};

// ---- Tools of the open edit session ------------------------------------------------------------

class ManageGeometryPartsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("manage_geometry_parts"); }
  QString description() const override {
    return QStringLiteral(
        "在当前编辑会话中管理面要素的洞和多部件：action=delete_hole "
        "删除指定洞；action=explode_parts "
        "把多部件面拆成多个面。需要目标图层已进入编辑。破坏性：进入编辑撤销栈，提交后才写回图层。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp("正在编辑的目标面图层 id")},
                   {"action", {{"type", "string"}, {"enum", {"delete_hole", "explode_parts"}}}},
                   {"feature_index", {{"type", "integer"}, {"description", "目标要素序号"}}},
                   {"hole_index",
                    {{"type", "integer"}, {"description", "要删除的洞序号；仅 delete_hole 需要"}}}},
                  {"layer_id", "action", "feature_index"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString action = tool_args::text(args, "action");
    const bool hasIndex = tool_args::optionalNumber(args, "feature_index").has_value();
    if (layerId.isEmpty() || action.isEmpty() || !hasIndex)
      return ready(ToolResult::failure(QStringLiteral("需要 layer_id、action 与 feature_index。")));
    // Once any other name is ruled out, this flag alone tells the two actions apart, both for the
    // hole_index rule and for the closing message.
    const bool deleteHole = action == QLatin1String("delete_hole");
    if (!deleteHole && action != QLatin1String("explode_parts"))
      return ready(ToolResult::failure(
          QStringLiteral("操作类型无效，请使用 delete_hole 或 explode_parts。")));
    // Stays empty when not given, because a default of 0 could not be told from a hole chosen by
    // the caller. explode_parts passes it along too if one was sent.
    std::optional<int> holeIndex;
    if (tool_args::optionalNumber(args, "hole_index"))
      holeIndex = tool_args::integer(args, "hole_index", 0);
    if (deleteHole && !holeIndex)
      return ready(ToolResult::failure(QStringLiteral("删除洞需要指定 hole_index。")));
    const int featureIndex = tool_args::integer(args, "feature_index", 0);
    AgentMapBridge& map = context.requireBridge();
    // The reverse of _failIfLayerEditing: the change is meant to join the session's undo stack, so
    // without an open session the call is refused.
    if (!map.hasActiveEditSessionForLayer(layerId))
      return ready(ToolResult::failure(QStringLiteral("该图层未进入编辑，不能管理洞或部件。")));
    return map.manageGeometryParts(layerId, action, featureIndex, holeIndex)
        .then(QtFuture::Launch::Sync, [deleteHole](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(
                QStringLiteral("处理失败：请确认目标要素、洞序号或多部件状态是否正确。"));
          // The bridge may answer with an object and still have changed nothing; a missing or zero
          // updated entry is a failure.
          if (intOf(*out, "updated") < 1)
            return ToolResult::failure(QStringLiteral("没有实际更新任何面要素。"), *out);
          return ToolResult::success(
              deleteHole ? QStringLiteral("已删除指定洞。") : QStringLiteral("已拆分多部件面。"),
              *out);
        });
  }
};

class GetEditHistoryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("get_edit_history"); }
  QString description() const override {
    return QStringLiteral(
        "读取当前编辑会话的撤销和重做历史摘要。需要目标图层已进入编辑，不修改数据。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp("正在编辑的目标图层 id")}}, {"layer_id"});
  }
  // Reads directly and answers with a finished future, as no edit is started. destructive is not
  // overridden here, in contrast to the tools that write.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    if (layerId.isEmpty()) return ready(ToolResult::failure(QStringLiteral("需要 layer_id。")));
    const std::optional<Json> history = context.requireBridge().editHistory(layerId);
    if (!history || !history->is_object())
      return ready(ToolResult::failure(QStringLiteral("该图层当前没有编辑历史。")));
    // An entry that is missing or is not a list counts as 0 steps. The lambda captures by
    // reference and must not outlive this call.
    auto count = [&](const char* key) {
      const auto it = history->find(key);
      return it != history->end() && it->is_array() ? int(it->size()) : 0;
    };
    return ready(ToolResult::success(
        QStringLiteral("当前可撤销 %1 步，可重做 %2 步。").arg(count("undo")).arg(count("redo")),
        *history));
  }
};

class AddPreciseSketchPointTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("add_precise_sketch_point"); }
  QString description() const override {
    return QStringLiteral(
        "在当前编辑/绘制草图中按距离和角度追加下一点，用于定长定角绘制。需要已经有一个草图起点。"
        "破坏性：只改变当前草图，未完成草图前不写入图层。");
  }
  Json parameters() const override {
    return schema(
        {{"distance_m",
          {{"type", "number"}, {"description", "从当前最后一个草图点出发的距离，单位米"}}},
         {"angle_deg", {{"type", "number"}, {"description", "角度，0 表示向东，90 表示向北"}}}},
        {"distance_m", "angle_deg"});
  }
  bool destructive() const override { return true; }
  // Takes no layer id: the point goes to the current sketch. The bridge gets both numbers as
  // given; by the description 0 is east and 90 north, so distance 10 and angle 90 ask for a point
  // 10 m north of the last one.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const std::optional<double> distance = tool_args::optionalNumber(args, "distance_m");
    const std::optional<double> angle = tool_args::optionalNumber(args, "angle_deg");
    // The angle is not limited to a range, only infinite and NaN values are refused; a distance of
    // 0 would merely repeat the last point.
    if (!distance || !angle || !std::isfinite(*distance) || !std::isfinite(*angle) ||
        *distance <= 0)
      return ready(ToolResult::failure(
          QStringLiteral("需要有效的 distance_m 与 angle_deg，距离必须大于 0。")));
    if (!context.requireBridge().addPreciseSketchPoint(*distance, *angle))
      return ready(
          ToolResult::failure(QStringLiteral("追加失败：请先进入绘制状态并放置一个草图起点。")));
    return ready(ToolResult::success(QStringLiteral("已向当前草图追加 1 个点。")));
  }
};

// ---- Attribute writers -----------------------------------------------------------------------

Json updatedData(const QString& layerId, const QString& field, int updated) {
  return Json{{"layer_id", toStd(layerId)}, {"field", toStd(field)}, {"updated", updated}};
}

// Goes from coarse to fine: the reported count, then the column, then the value in each requested
// row, stopping at the first that does not match. order gives the rows to visit and values the
// text expected in each. An empty result means that no contradiction was found.
std::optional<ToolResult> _verifyExactFieldValues(AgentMapBridge& map, const QString& layerId,
                                                  const QString& field, const QList<int>& order,
                                                  const QHash<int, QString>& values, int count) {
  if (count < 1)
    return ToolResult::failure(QStringLiteral("没有实际更新任何要素。"),
                               updatedData(layerId, field, count));
  const QString unverified = QStringLiteral("已发起属性编辑，但未能确认属性已写入图层。");
  const std::optional<QStringList> fields = _fields(map, layerId);
  if (!fields || !fields->contains(field))
    return ToolResult::failure(unverified, updatedData(layerId, field, count));
  const std::optional<QList<AttrMap>> rows = map.layerAttributes(layerId);
  // With no rows to read there is nothing to compare, so the count and the column test stand
  // alone.
  if (!rows || rows->isEmpty()) return std::nullopt;
  for (int index : order) {
    // An index outside the rows cannot be compared and is passed over, rather than counted as a
    // mismatch.
    if (index < 0 || index >= rows->size()) continue;
    const AttrMap& row = rows->at(index);
    const auto it = row.constFind(field);
    // The row must carry the field and hold exactly the text written; a row without the field is a
    // mismatch even if empty text was expected.
    if (it != row.constEnd() && *it == values.value(index)) continue;
    return ToolResult::failure(
        unverified, Json{{"layer_id", toStd(layerId)},
                         {"field", toStd(field)},
                         {"feature_index", index},
                         {"expected_value", toStd(values.value(index))},
                         {"actual_value", it != row.constEnd() ? Json(toStd(*it)) : Json()}});
  }
  return std::nullopt;
}

// Looks for a single row holding the value, because which rows the scope covered is not known
// here. After assigning A to 3 of 10 features, the first row with A ends the search; this shows
// that the value is in the layer, not that all 3 rows received it.
std::optional<ToolResult> _verifyAssignedFieldVisible(AgentMapBridge& map, const QString& layerId,
                                                      const QString& field, const QString& value,
                                                      int count) {
  if (count < 1)
    return ToolResult::failure(QStringLiteral("没有实际更新任何要素。"),
                               updatedData(layerId, field, count));
  const QString unverified = QStringLiteral("已发起批量赋值，但未能确认属性已写入图层。");
  const std::optional<QStringList> fields = _fields(map, layerId);
  if (!fields || !fields->contains(field))
    return ToolResult::failure(unverified, updatedData(layerId, field, count));
  const std::optional<QList<AttrMap>> rows = map.layerAttributes(layerId);
  if (!rows || rows->isEmpty()) return std::nullopt;
  for (const AttrMap& row : *rows) {
    const auto it = row.constFind(field);
    if (it != row.constEnd() && *it == value) return std::nullopt;
  }
  return ToolResult::failure(unverified, Json{{"layer_id", toStd(layerId)},
                                              {"field", toStd(field)},
                                              {"expected_value", toStd(value)},
                                              {"updated", count}});
}

// Each row has its own result, which is not known here, so the test is only that the field is
// listed and that at least one row carries it.
std::optional<ToolResult> _verifyCalculatedFieldVisible(AgentMapBridge& map, const QString& layerId,
                                                        const QString& field, int count) {
  if (count < 1)
    return ToolResult::failure(QStringLiteral("没有实际更新任何要素。"),
                               updatedData(layerId, field, count));
  const std::optional<QStringList> fields = _fields(map, layerId);
  // A missing field list, an unlisted field and rows that all lack the field end in the one
  // failure at the bottom.
  if (fields && fields->contains(field)) {
    const std::optional<QList<AttrMap>> rows = map.layerAttributes(layerId);
    if (!rows || rows->isEmpty()) return std::nullopt;
    for (const AttrMap& row : *rows)
      if (row.contains(field)) return std::nullopt;
  }
  return ToolResult::failure(QStringLiteral("已发起字段计算，但未能确认结果字段已写入图层。"),
                             updatedData(layerId, field, count));
}

Json scopeProp(const char* description) {
  return Json{
      {"type", "string"}, {"enum", {"all", "filtered", "selected"}}, {"description", description}};
}

// Has to accept the same three names that scopeProp offers in the schema.
bool validScope(const QString& scope) {
  return scope == QLatin1String("all") || scope == QLatin1String("filtered") ||
         scope == QLatin1String("selected");
}

const char* const kBadScope = "范围无效，请使用 all、filtered 或 selected。";

class EditAttributesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("edit_attributes"); }
  QString description() const override {
    return QStringLiteral(
        "编辑要素属性：把图层中 feature_indices 指定要素的 field 字段统一设为 "
        "value（字段不存在则新建列）。破坏性：仅改内存图层，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp(kLayerId)},
                   {"field", textProp("字段名")},
                   {"value", textProp("要写入的值")},
                   {"feature_indices", intListProp("要修改的要素序号列表")}},
                  {"layer_id", "field", "value", "feature_indices"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field");
    const QString value = argValueText(args, "value");
    if (layerId.isEmpty() || field.isEmpty() || listSize(args, "feature_indices").value_or(0) == 0)
      return ready(ToolResult::failure(
          QStringLiteral("需要 layer_id、field、value 与非空 feature_indices。")));
    // Holds one entry for each distinct index: [5, 2, 5] gives the order 5, 2. The separate list
    // keeps the order of the request, which a QHash does not, so a mismatch is reported for the
    // first one asked for.
    QHash<int, QString> values;
    QList<int> order;
    for (int index : tool_args::indexList(args, "feature_indices")) {
      if (values.contains(index)) continue;
      values.insert(index, value);
      order << index;
    }
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AgentMapBridge* bridge = &map;
    return map.setFeatureFieldValues(layerId, field, values)
        .then(QtFuture::Launch::Sync, [=](std::optional<int> written) {
          if (!written)
            return ToolResult::failure(QStringLiteral("编辑失败：图层不存在或非矢量。"));
          if (auto failed =
                  _verifyExactFieldValues(*bridge, layerId, field, order, values, *written))
            return *failed;
          return ToolResult::success(
              QStringLiteral("已更新 %1 个要素的 %2。").arg(*written).arg(field),
              updatedData(layerId, field, *written));
        });
  }
};

class BatchAssignFieldTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("batch_assign_field"); }
  QString description() const override {
    return QStringLiteral(
        "批量赋值：把图层在 scope（all/filtered/selected）内的要素 field 字段统一设为 "
        "value（字段不存在则新建列）。破坏性：仅改内存图层，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp(kLayerId)},
                   {"field", textProp("字段名")},
                   {"value", textProp("要写入的值")},
                   {"scope", scopeProp("赋值范围（默认 all）")}},
                  {"layer_id", "field", "value"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field");
    const QString value = argValueText(args, "value");
    // A missing scope means all features; an unknown name is refused below instead of falling
    // back, so that a typo cannot widen the edit to the whole layer.
    const QString scope = tool_args::optionalText(args, "scope").value_or(QStringLiteral("all"));
    if (layerId.isEmpty() || field.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("需要 layer_id 与 field。")));
    if (!validScope(scope)) return ready(ToolResult::failure(QString::fromUtf8(kBadScope)));
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AgentMapBridge* bridge = &map;
    return map.batchAssignField(layerId, field, value, scope)
        .then(QtFuture::Launch::Sync, [=](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(
                QStringLiteral("赋值失败：图层不存在、非矢量或范围内无要素。"));
          const int updated = intOf(*out, "updated");
          if (auto failed = _verifyAssignedFieldVisible(*bridge, layerId, field, value, updated))
            return *failed;
          // scope, field and value go in with one arg call, so a %3 or %4 inside the user's text
          // is not taken for a placeholder. Chained calls could replace it.
          return ToolResult::success(QStringLiteral("已为 %1 个要素（%2）赋值 %3=%4。")
                                         .arg(updated)
                                         .arg(scope, field, value),
                                     *out);
        });
  }
};

class FieldCalculatorTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("field_calculator"); }
  QString description() const override {
    return QStringLiteral(
        "字段计算器：对 scope（all/filtered/selected）内的要素逐个按 expression 求值写入 "
        "field。表达式支持 [字段名]、area（㎡，与状态栏同口径）、length（米）、+ - * / "
        "||（连接）与函数"
        "round/abs/sqrt/floor/ceil/min/max/upper/lower/trim/concat/length/substr/coalesce。例："
        "把面积写成亩 → field='MJ_MU', expression='round([area]/666.6667, 2)'（area "
        "自动取几何面积）。破坏性：仅改内存图层，需另行导出/保存落盘。");
  }
  Json parameters() const override {
    return schema({{"layer_id", textProp(kLayerId)},
                   {"field", textProp("写入字段名（不存在则新建）")},
                   {"expression", textProp("计算表达式")},
                   {"scope", scopeProp("计算范围（默认 all）")}},
                  {"layer_id", "field", "expression"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field");
    const QString expression = tool_args::text(args, "expression");
    const QString scope = tool_args::optionalText(args, "scope").value_or(QStringLiteral("all"));
    if (layerId.isEmpty() || field.isEmpty() || expression.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("需要 layer_id、field 与 expression。")));
    if (!validScope(scope)) return ready(ToolResult::failure(QString::fromUtf8(kBadScope)));
    AgentMapBridge& map = context.requireBridge();
    if (auto refused = _failIfLayerEditing(map, layerId)) return ready(*refused);
    AgentMapBridge* bridge = &map;
    // The expression is handed over as text and nothing here parses it, so trouble with it can
    // show only in the bridge's answer.
    return map.calculateField(layerId, field, expression, scope)
        .then(QtFuture::Launch::Sync, [=](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(
                QStringLiteral("计算失败：图层不存在、非矢量或范围内无要素。"));
          // An error entry is a refusal in the bridge's own words. It is tested before the counts,
          // since a missing updated would read as 0 and give the vaguer message that nothing
          // changed.
          if (const auto error = out->find("error"); error != out->end())
            return ToolResult::failure(valueText(*error));
          const int errors = intOf(*out, "errors");
          const int updated = intOf(*out, "updated");
          // Some failed rows do not fail the call: updated 8 and errors 2 can pass and get a note
          // in the summary, while updated 0 and errors 10 end here.
          if (auto failed = _verifyCalculatedFieldVisible(*bridge, layerId, field, updated))
            return *failed;
          QString summary =
              QStringLiteral("已为 %1 个要素（%2）计算写入 %3").arg(updated).arg(scope, field);
          if (errors >= 1) summary += QStringLiteral("（%1 个求值失败已跳过）").arg(errors);
          summary += QStringLiteral("。");
          return ToolResult::success(summary, *out);
        });
  }
};

template <class T>
void provide() {
  // Builds one instance and registers it under its own name; the factory gives out that same
  // object, so the tools have to stay free of state between calls.
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideEditingTools() {
  provide<AddFeatureTool>();
  provide<DeleteFeaturesTool>();
  provide<MoveFeatureTool>();
  provide<MergeFeaturesTool>();
  provide<GeometryCutTool>();
  provide<FillHolesTool>();
  provide<ManageGeometryPartsTool>();
  provide<GetEditHistoryTool>();
  provide<AddPreciseSketchPointTool>();
  provide<EditAttributesTool>();
  provide<BatchAssignFieldTool>();
  provide<FieldCalculatorTool>();
  // The undo tools come from their own unit and are registered along with these, so one call makes
  // the whole editing set available.
  provideUndoTools();
}

}  // namespace terrakit
