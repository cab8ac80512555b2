/*
 * Changes what the map shows and holds: visibility, opening, removal and stacking order. The
 * map_state_tools helpers turn a loose name, an id or a file path into a layer of a given
 * snapshot, and the tools build on them. A tool typically checks its arguments, acts through the
 * bridge, then takes a fresh snapshot and reports success only if that shows the wanted state.
 * Opening a file is the one action that finishes later, in a continuation, and the one with its
 * own preflight.
 */
#include "core/agent/agent_fs_config.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/layer_tools.h"
#include "features/agent_tools/tool_args.h"

#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace terrakit {

namespace map_state_tools {

// Steps run from the outside in. For 「D:\数据\小班.shp」图层, lower-casing and dropping the brackets
// gives d:\数据\小班.shp图层, the suffix goes next, and the last segment without its extension is 小班.
// The suffix has to go before the extension is cut, or it would be taken as part of the extension.
QString _layerNameToken(const QString& text) {
  QString t = text.trimmed().toLower();
  static const QString kMarks = QStringLiteral("「」『』“”\"'’");
  t.removeIf([](QChar c) { return kMarks.contains(c); });
  static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
  t.remove(kBlanks);
  // The two suffix tests run once each and in this order: 小班文件图层 loses both endings, while 小班图层文件
  // loses only 文件.
  if (t.endsWith(QStringLiteral("图层"))) t.chop(2);
  if (t.endsWith(QStringLiteral("文件"))) t.chop(2);
  // Both searches give -1 when the separator is absent, so a text without one yields mid(0), the
  // whole text. Taking the larger index handles Windows, Unix and mixed paths.
  const qsizetype slash = std::max(t.lastIndexOf(u'/'), t.lastIndexOf(u'\\'));
  QString segment = t.mid(slash + 1);
  const qsizetype dot = segment.lastIndexOf(u'.');
  // Only the last extension is cut, so a.b.shp becomes a.b. Requiring a dot past position 0 leaves
  // a name such as .shp whole, and also covers the -1 of a name without a dot.
  if (dot > 0) segment.truncate(dot);
  // A text ending in a separator has an empty last segment; data/ is then returned as it is, not
  // as an empty token.
  return segment.isEmpty() ? t : segment;
}

QList<LayerSummary> _layersByName(const MapSnapshot& snapshot, const QString& name) {
  const QString wanted = _layerNameToken(name);
  // Every string contains the empty string, so without this exit a request such as "图层", whose
  // token is empty, would match all layers.
  if (wanted.isEmpty()) return {};
  QList<LayerSummary> exact, partial;
  for (const LayerSummary& layer : snapshot.layers) {
    const QString idToken = _layerNameToken(layer.id);
    const QString nameToken = _layerNameToken(layer.name);
    // Ids and names are reduced in the same way as the request, so 小班 equals a layer called 小班.shp
    // but is only contained in 小班2023.shp.
    if (idToken == wanted || nameToken == wanted)
      exact << layer;
    else if (idToken.contains(wanted) || nameToken.contains(wanted))
      partial << layer;
  }
  // Partial matches count only when nothing matched exactly. With both layers above loaded, 小班
  // therefore gives one candidate instead of an ambiguous two.
  return exact.isEmpty() ? partial : exact;
}

namespace {

Json idNameList(const QList<LayerSummary>& layers) {
  Json list = Json::array();
  for (const LayerSummary& layer : layers)
    list.push_back(Json{{"id", toStd(layer.id)}, {"name", toStd(layer.name)}});
  return list;
}

}  // namespace

// The first argument given decides, with the id ahead of the name, and there is no falling
// through: an unknown id fails even if a usable name came with it. The layer is returned by value,
// so it doesn't depend on the snapshot's lifetime.
std::variant<LayerSummary, ToolResult> _resolveShowOnlyTarget(const MapSnapshot& snapshot,
                                                              const QString& layerId,
                                                              const QString& layerName) {
  if (!layerId.isEmpty()) {
    if (const LayerSummary* layer = _layerById(snapshot, layerId)) return *layer;
    return ToolResult::failure(tool_texts::layerNotFound(layerId));
  }
  if (!layerName.isEmpty()) {
    const QList<LayerSummary> candidates = _layersByName(snapshot, layerName);
    if (candidates.isEmpty()) {
      return ToolResult::failure(
          QStringLiteral("没有找到名称包含「") + layerName + QStringLiteral("」的图层。"),
          Json{{"available_layers", idNameList(snapshot.layers)}});
    }
    // Several candidates are never settled by guessing; their ids and names go back so the agent
    // can ask again more precisely.
    if (candidates.size() > 1) {
      return ToolResult::failure(QStringLiteral("找到多个名称相近的图层，请指定更完整的图层名。"),
                                 Json{{"candidates", idNameList(candidates)}});
    }
    return candidates.first();
  }
  // With no id or name given, three fallbacks run in turn: the snapshot's active id if it resolves
  // to a layer, the first layer flagged active, and a layer that is the only one loaded.
  if (snapshot.activeLayerId) {
    if (const LayerSummary* layer = _layerById(snapshot, *snapshot.activeLayerId)) return *layer;
  }
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.active) return layer;
  if (snapshot.layers.size() == 1) return snapshot.layers.first();
  return ToolResult::failure(QStringLiteral("没有明确要保留显示的图层，请指定图层名或图层 id。"));
}

// The result points into the snapshot passed in, so a caller that reads it must keep that snapshot
// alive. A temporary snapshot will do only for a null test within the same expression.
const LayerSummary* _loadedLayerForSourcePath(const MapSnapshot& snapshot, const QString& path) {
  const QString wanted = AgentFsConfig::canonicalPath(path);
  // A path without a canonical form ends the search here, since comparing empty forms could pair
  // unrelated files.
  if (wanted.isEmpty()) return nullptr;
  for (const LayerSummary& layer : snapshot.layers) {
    // Layers without an object for metadata, or with a blank sourcePath, can't be tied to a file
    // and are passed over.
    if (!layer.metadata.is_object()) continue;
    const std::optional<QString> source = jsonText(layer.metadata, "sourcePath");
    if (!source || source->trimmed().isEmpty()) continue;
    if (AgentFsConfig::canonicalPath(*source) == wanted) return &layer;
  }
  return nullptr;
}

}  // namespace map_state_tools

namespace {

using map_state_tools::_layerById;

using tool_args::ready;

Json idsJson(const QStringList& ids) {
  Json list = Json::array();
  for (const QString& id : ids) list.push_back(toStd(id));
  return list;
}

// An absent argument and a blank one both come out as an empty string, so callers need a single
// isEmpty() test.
QString trimmedText(const Json& args, const char* key) {
  return tool_args::optionalText(args, key).value_or(QString()).trimmed();
}

// Works from one snapshot taken before the change: the target is resolved in it, each layer whose
// visibility differs is switched, and a second snapshot must show the target as the only visible
// layer.
class ShowOnlyLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("show_only_layer"); }
  QString description() const override {
    return QStringLiteral(
        "只显示一个图层并隐藏其它已加载图层。适用于\"只显示某图层\"、\"关闭其它图层\"、"
        "\"只保留当前图层可见\"。可传 layer_id；只有图层名称时传 layer_name；两者都不传时默认"
        "保留当前活动图层。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"layer_id",
                   {{"type", "string"},
                    {"description", "要保留显示的图层 id（来自 list_layers 或当前地图快照）"}}},
                  {"layer_name",
                   {{"type", "string"},
                    {"description", "要保留显示的图层名称；允许输入名称片段，如\"茨坝\""}}}}}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const MapSnapshot before = map.snapshot();
    if (before.layers.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("当前没有已加载的图层。")));
    auto resolved = map_state_tools::_resolveShowOnlyTarget(before, trimmedText(args, "layer_id"),
                                                            trimmedText(args, "layer_name"));
    // The variant holds either the layer or a finished failure, and the failure is passed on
    // before anything has been changed.
    if (auto* failed = std::get_if<ToolResult>(&resolved)) return ready(std::move(*failed));
    const LayerSummary target = std::get<LayerSummary>(std::move(resolved));

    QStringList failedIds, hiddenIds;
    for (const LayerSummary& layer : before.layers) {
      const bool keep = layer.id == target.id;
      // Collects every layer except the target, including those already hidden. With five layers
      // of which the target and one other are visible, hidden_count is 4 although only one layer
      // is switched.
      if (!keep) hiddenIds << layer.id;
      // Skips layers already in the wanted state, so the bridge is called only for real changes.
      if (layer.visible == keep) continue;
      // A refusal is noted and the loop goes on, so one failure doesn't keep the other layers from
      // being switched. Changes already made are not rolled back.
      if (!map.setLayerVisible(layer.id, keep)) failedIds << layer.id;
    }
    if (!failedIds.isEmpty()) {
      return ready(ToolResult::failure(
          QStringLiteral("有图层未能完成显示状态切换。"),
          Json{{"target_layer_id", toStd(target.id)}, {"failed_layer_ids", idsJson(failedIds)}}));
    }
    map.setActiveLayer(target.id);

    const MapSnapshot after = map.snapshot();
    QStringList visibleIds;
    for (const LayerSummary& layer : after.layers)
      if (layer.visible) visibleIds << layer.id;
    // The list must hold exactly the target's id. Another visible layer, or a target that is
    // hidden or gone, leads to the unverified answer below.
    if (visibleIds == QStringList{target.id}) {
      const LayerSummary* now = _layerById(after, target.id);
      const QString name = now ? now->name : target.name;
      return ready(ToolResult::success(
          QStringLiteral("已只显示图层「") + name + QStringLiteral("」，其余 ") +
              QString::number(hiddenIds.size()) + QStringLiteral(" 个图层已隐藏。"),
          Json{{"action", "show_only_layer"},
               {"target_layer_id", toStd(now ? now->id : target.id)},
               {"target_layer_name", toStd(name)},
               {"hidden_count", hiddenIds.size()},
               {"hidden_layer_ids", idsJson(hiddenIds)},
               {"verified", true}}));
    }
    // Lists the visibility of every layer as it now stands, so the agent can correct the rest
    // without another query.
    Json layers = Json::array();
    for (const LayerSummary& layer : after.layers) {
      layers.push_back(
          Json{{"id", toStd(layer.id)}, {"name", toStd(layer.name)}, {"visible", layer.visible}});
    }
    return ready(ToolResult::failure(
        tool_texts::unverified(QStringLiteral("只显示图层操作"), QStringLiteral("地图状态已更新")),
        Json{{"target_layer_id", toStd(target.id)},
             {"expected_visible_layer_ids", idsJson({target.id})},
             {"actual_visible_layer_ids", idsJson(visibleIds)},
             {"layers", std::move(layers)}}));
  }
};

// Checks all ids before touching the map, so an unknown id stops the whole batch. Each requested
// layer is then looked up in a new snapshot to confirm its state.
class SetLayersVisibilityTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_layers_visibility"); }
  QString description() const override {
    return QStringLiteral(
        "批量显示或隐藏多个已加载图层。适用于\"关闭前两个图层\"、\"隐藏非 tif 图层\"、"
        "\"只保留影像图层\"等明确的批量显隐请求。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"layer_ids",
           {{"type", "array"},
            {"items", {{"type", "string"}}},
            {"description", "需要设置可见性的图层 id 列表（来自当前地图快照或 list_layers）"}}},
          {"visible",
           {{"type", "boolean"}, {"description", "目标可见状态：true=显示，false=隐藏"}}}}},
        {"required", Json::array({"layer_ids", "visible"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    QStringList ids;
    if (const auto it = args.find("layer_ids"); it != args.end() && it->is_array()) {
      for (const Json& item : *it) {
        // Null items are dropped and other non-string items are taken as their JSON text, so the
        // number 12 becomes the id "12". Blank and repeated ids are left out while the order is
        // kept, so each layer is handled and counted once.
        if (item.is_null()) continue;
        const QString id =
            (item.is_string() ? fromStd(item.get<std::string>()) : fromStd(item.dump())).trimmed();
        if (!id.isEmpty() && !ids.contains(id)) ids << id;
      }
    }
    if (ids.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("没有提供需要处理的图层。")));
    // The optional separates false, a valid request to hide, from a value that is missing or
    // unusable.
    const std::optional<bool> visible = tool_args::strictBool(args, "visible");
    if (!visible)
      return ready(ToolResult::failure(QStringLiteral("visible 参数必须是 true 或 false。")));

    AgentMapBridge& map = context.requireBridge();
    const MapSnapshot before = map.snapshot();
    QStringList missing, available;
    for (const LayerSummary& layer : before.layers) available << layer.id;
    for (const QString& id : ids)
      if (!available.contains(id)) missing << id;
    // Must stay ahead of the switching loop: its message says that nothing was carried out, and
    // the loop dereferences the lookup of each id without a null test.
    if (!missing.isEmpty()) {
      return ready(ToolResult::failure(QStringLiteral("有图层不在当前地图中，未执行批量显隐。"),
                                       Json{{"missing_layer_ids", idsJson(missing)},
                                            {"available_layer_ids", idsJson(available)}}));
    }
    QStringList failedIds;
    for (const QString& id : ids) {
      if (_layerById(before, id)->visible == *visible) continue;
      if (!map.setLayerVisible(id, *visible)) failedIds << id;
    }
    if (!failedIds.isEmpty()) {
      return ready(ToolResult::failure(
          QStringLiteral("有图层未能完成显示状态切换。"),
          Json{{"failed_layer_ids", idsJson(failedIds)}, {"expected_visible", *visible}}));
    }

    const MapSnapshot after = map.snapshot();
    Json mismatches = Json::array();
    Json layers = Json::array();
    for (const QString& id : ids) {
      const LayerSummary* layer = _layerById(after, id);
      // A layer that vanished in the meantime also counts as a mismatch, with a null
      // actual_visible to tell it from one in the wrong state.
      if (!layer || layer->visible != *visible) {
        mismatches.push_back(
            Json{{"layer_id", toStd(id)},
                 {"expected_visible", *visible},
                 {"actual_visible", layer ? Json(layer->visible) : Json(nullptr)}});
        continue;
      }
      layers.push_back(Json{
          {"id", toStd(layer->id)}, {"name", toStd(layer->name)}, {"visible", layer->visible}});
    }
    if (!mismatches.empty()) {
      return ready(ToolResult::failure(tool_texts::unverified(QStringLiteral("批量图层显隐操作"),
                                                              QStringLiteral("地图状态已更新")),
                                       Json{{"mismatches", std::move(mismatches)}}));
    }
    // Counts the distinct ids requested, including layers that already had the wanted visibility.
    const QString summary =
        (*visible ? QStringLiteral("已显示 %1 个图层。") : QStringLiteral("已隐藏 %1 个图层。"))
            .arg(ids.size());
    return ready(ToolResult::success(summary, Json{{"action", "set_layers_visibility"},
                                                   {"layer_ids", idsJson(ids)},
                                                   {"visible", *visible},
                                                   {"verified", true},
                                                   {"layers", std::move(layers)}}));
  }
};

std::optional<QString> sessionIdOf(const ToolContext& context) {
  if (context.session) return context.session->id();
  return std::nullopt;
}

// Loads a local file, or switches to the layer already loaded from it. preflight decides whether
// the user must approve the call; execute repeats the loaded-layer test and asks the context for
// the permission itself, so the two must agree on when no approval is needed.
class OpenFileTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("open_file"); }
  QString description() const override {
    return QStringLiteral(
        "打开本地 GIS 文件并【加载为地图图层】。支持矢量（shp/geojson/gpkg/kml/kmz/gml/dxf/gdb/"
        "fgb/csv/gpx/tab/sqlite/db 等）、栅格（tif/img/vrt/jp2/jpg/png/webp/bmp/hgt/dem/asc "
        "等）、瓦片（mbtiles）。传入文件的绝对路径。多图层容器（gpkg/gdb/sqlite/db 等）会弹窗"
        "让用户选择图层。注意：若用户只是想\"了解\"文件信息（坐标系/要素数/几何类型/字段等）"
        "而非把它显示到地图上，请改用 peek_datasource 只读探查，不要用本工具加载。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"path",
                   {{"type", "string"},
                    {"description", "文件的绝对路径，如 D:\\\\GIS\\\\数据\\\\小班.shp"}}}}},
                {"required", Json::array({"path"})}};
  }

  // Reading a file the sandbox does not grant needs the user's approval, and the card names the
  // file; switching to a layer already loaded from it does not.
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override {
    ToolPreflight p = plainPreflight(args);
    const auto given = args.find("path");
    // Without a usable path the plain preflight goes back with no grant and no approval card;
    // execute reports a blank path itself.
    if (given == args.end() || !given->is_string()) return QtFuture::makeReadyFuture(std::move(p));
    const QString path = fromStd(given->get<std::string>()).trimmed();
    if (path.isEmpty()) return QtFuture::makeReadyFuture(std::move(p));
    const RequiredPathGrant grant = RequiredPathGrant::of(path, PathPermission::readFile);
    // The grant is recorded before the two exits below, so the file is named as required even when
    // no approval is asked for.
    p.requiredPathGrants = {grant};
    if (AgentFsConfig::instance().allows(path, PathPermission::readFile, sessionIdOf(context)))
      return QtFuture::makeReadyFuture(std::move(p));
    // The bridge is tested here because the preflight can run without one, whereas execute insists
    // on it. The temporary snapshot is fine, as only the null test uses the pointer.
    if (context.bridge &&
        map_state_tools::_loadedLayerForSourcePath(context.bridge->snapshot(), path))
      return QtFuture::makeReadyFuture(std::move(p));
    p.risk = ToolRiskLevel::medium;
    p.summary = QStringLiteral("将打开尚未授权的文件并加载到地图。");
    ToolTargetSummary target;
    target.kind = QStringLiteral("file");
    // The card shows the path held by the grant, not the raw argument, so the user approves the
    // same path that the grant covers.
    target.path = grant.path;
    p.target = std::move(target);
    p.details = {QStringLiteral("文件路径：") + grant.path};
    p.requiresApproval = true;
    return QtFuture::makeReadyFuture(std::move(p));
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString path = trimmedText(args, "path");
    if (path.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供文件路径。")));
    AgentMapBridge& map = context.requireBridge();
    const MapSnapshot before = map.snapshot();
    // Comes before the permission request because a loaded file isn't read again. Moving it below
    // would ask for a permission that the preflight had waived for this case.
    if (const LayerSummary* loaded = map_state_tools::_loadedLayerForSourcePath(before, path)) {
      map.setActiveLayer(loaded->id);
      return ready(ToolResult::success(QStringLiteral("已加载过该文件，已切换到已有图层。"),
                                       Json{{"reused", true}, {"layer", loaded->toJson()}}));
    }
    // A file outside the grants opens only with this call's approval; the approval is for this
    // one call and leaves no grant behind, so the next call that needs the file asks again.
    const QString checked = context.requirePathPermission(path, PathPermission::readFile);
    // Ids present before opening. New layers are found by difference: with a and b known and a, b
    // and c present afterwards, only c is reported. A container file may add several.
    QSet<QString> known;
    for (const LayerSummary& layer : before.layers) known.insert(layer.id);
    AgentMapBridge* bridge = &map;
    // The continuation can run after execute has returned, so it holds copies of path and known
    // and a plain pointer to the bridge, which must still exist then. Launch::Sync runs it in the
    // thread that finishes the future, or at once if it has already finished.
    return map.openFile(checked).then(QtFuture::Launch::Sync, [bridge, path, known](bool opened) {
      if (!opened) {
        return ToolResult::failure(QStringLiteral("打开失败：文件不存在或格式不支持（") + path +
                                   QStringLiteral("）。"));
      }
      const MapSnapshot after = bridge->snapshot();
      Json added = Json::array();
      for (const LayerSummary& layer : after.layers)
        if (!known.contains(layer.id)) added.push_back(layer.toJson());
      // The bridge's true isn't enough on its own: without a new layer id the call is a failure,
      // and the layer counts before and after go with it.
      if (added.empty()) {
        return ToolResult::failure(
            QStringLiteral("打开后地图没有新增图层，未能确认文件已加载成功。"),
            Json{{"path", toStd(path)},
                 {"added_count", 0},
                 {"layer_count_before", known.size()},
                 {"layer_count_after", after.layers.size()}});
      }
      // Read before added is moved into the result, as its size can't be relied on afterwards.
      const auto count = added.size();
      return ToolResult::success(QStringLiteral("已加载 %1 个图层。").arg(count),
                                 Json{{"added", std::move(added)}});
    });
  }
};

class RemoveLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("remove_layer"); }
  QString description() const override {
    return QStringLiteral("从地图移除指定图层。需先用 list_layers 拿到图层 id。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties", {{"layer_id", {{"type", "string"}, {"description", "要移除的图层 id"}}}}},
        {"required", Json::array({"layer_id"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    if (!map.removeLayer(id)) return ready(ToolResult::failure(tool_texts::layerNotFound(id)));
    // A second look confirms the removal. The pointer into the temporary snapshot is tested and
    // never read.
    if (_layerById(map.snapshot(), id)) {
      return ready(
          ToolResult::failure(QStringLiteral("已发起移除图层操作，但未能确认图层已从地图移除。"),
                              Json{{"layer_id", toStd(id)}}));
    }
    return ready(ToolResult::success(QStringLiteral("已移除图层。")));
  }
};

// Moves a layer and then compares its index in a new snapshot with the index the request should
// have led to.
class ReorderLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("reorder_layer"); }
  QString description() const override {
    return QStringLiteral("调整图层叠放顺序。to_index 为目标位置，0 表示置于最顶层（最先可见）。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"layer_id", {{"type", "string"}, {"description", "目标图层 id"}}},
                  {"to_index", {{"type", "integer"}, {"description", "目标叠放位置，0 = 顶层"}}}}},
                {"required", Json::array({"layer_id", "to_index"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    // Falls back to 0, the top of the stack.
    const int toIndex = tool_args::integer(args, "to_index", 0);
    AgentMapBridge& map = context.requireBridge();
    if (!map.reorderLayer(id, toIndex))
      return ready(ToolResult::failure(tool_texts::layerNotFound(id)));
    const MapSnapshot after = map.snapshot();
    // Stays -1 when the layer is no longer in the list.
    int actual = -1;
    for (int i = 0; i < after.layers.size(); ++i)
      if (after.layers[i].id == id) actual = i;
    const int last = int(after.layers.size()) - 1;
    // Out-of-range requests are held to the list: with four layers, 9 is expected at 3 and -2 at
    // 0. The test for an empty list keeps std::clamp from getting an upper bound below its lower
    // one, which is undefined.
    const int expected = last < 0 ? -1 : std::clamp(toIndex, 0, last);
    if (actual == expected) return ready(ToolResult::success(QStringLiteral("已调整图层顺序。")));
    return ready(ToolResult::failure(
        tool_texts::unverified(QStringLiteral("调整图层顺序操作"),
                               QStringLiteral("地图状态已更新")),
        Json{{"layer_id", toStd(id)}, {"expected_index", expected}, {"actual_index", actual}}));
  }
};

// The factory hands out one shared const instance per tool, so the classes above must stay free of
// per-call state.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideLayerListTools() {
  provide<ShowOnlyLayerTool>();
  provide<SetLayersVisibilityTool>();
  provide<OpenFileTool>();
  provide<RemoveLayerTool>();
  provide<ReorderLayerTool>();
}

}  // namespace terrakit
