/*
 * Lets the agent ask about the map's layers, view and selection, and switch the active layer. Each
 * tool takes its bridge from the context, reads a snapshot and wraps the answer in a ready future,
 * so the work is finished when execute returns. Only the switch changes the map, and it reads a
 * snapshot afterwards to confirm the result. One shared instance of each tool is registered at the
 * end.
 */
#include "core/agent/tool_registry.h"
#include "features/agent_tools/layer_tools.h"
#include "features/agent_tools/tool_args.h"

#include <memory>

namespace terrakit {

namespace {

using tool_args::ready;

// Shared by the two tools here that work on one named layer, so both ask for the id in the same
// way.
Json layerIdSchema() {
  return Json{
      {"type", "object"},
      {"properties",
       {{"layer_id", {{"type", "string"}, {"description", "目标图层 id（来自 list_layers）"}}}}},
      {"required", Json::array({"layer_id"})}};
}

class ListLayersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("list_layers"); }
  QString description() const override {
    return QStringLiteral(
        "列出当前已加载的所有图层（含 id、名称、几何类型、要素数、可见性、颜色、范围）。"
        "当用户问\"有哪些图层\"\"加载了什么数据\"或需要图层 id 时调用。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    const MapSnapshot snapshot = context.requireBridge().snapshot();
    Json layers = Json::array();
    for (const LayerSummary& layer : snapshot.layers) layers.push_back(layer.toJson());
    const int count = int(snapshot.layers.size());
    return ready(ToolResult::success(QStringLiteral("当前有 %1 个图层。").arg(count),
                                     Json{{"count", count}, {"layers", std::move(layers)}}));
  }
};

class GetLayerInfoTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("get_layer_info"); }
  QString description() const override {
    return QStringLiteral(
        "获取单个图层的详情：字段名、几何类型、EPSG、要素数、经纬度范围。需先用 list_layers "
        "拿到图层 id。");
  }
  Json parameters() const override { return layerIdSchema(); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const MapSnapshot snapshot = context.requireBridge().snapshot();
    // The pointer is used only while the local snapshot is alive, so keep the snapshot in a named
    // variable.
    const LayerSummary* layer = map_state_tools::_layerById(snapshot, id);
    if (!layer) return ready(ToolResult::failure(tool_texts::layerNotFound(id)));
    return ready(ToolResult::success(
        QStringLiteral("图层「") + layer->name + QStringLiteral("」详情。"), layer->toJson()));
  }
};

class GetViewportTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("get_viewport"); }
  QString description() const override {
    return QStringLiteral("获取当前地图视口：中心点经纬度与可视范围。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    const MapSnapshot snapshot = context.requireBridge().snapshot();
    // A missing view is reported as a failure, unlike a missing selection or active layer below,
    // which are valid states of the map and count as success.
    if (!snapshot.viewport)
      return ready(ToolResult::failure(QStringLiteral("当前视口不可用（可能尚未渲染）。")));
    return ready(ToolResult::success(QStringLiteral("当前视口。"), snapshot.viewport->toJson()));
  }
};

class GetSelectedFeatureTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("get_selected_feature"); }
  QString description() const override {
    return QStringLiteral(
        "获取当前在地图上选中的要素（小班）及其属性，支持多选。返回选中要素所属图层 id、"
        "要素序号列表 featureIndices 与数量 featureCount；单选时附带该要素属性。"
        "无选中时返回提示。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    const MapSnapshot snapshot = context.requireBridge().snapshot();
    // This success carries no data, so a caller has to tell it from a real selection by the absent
    // JSON.
    if (!snapshot.selection)
      return ready(ToolResult::success(QStringLiteral("当前没有选中任何要素。")));
    const int n = int(snapshot.selection->featureIndices.size());
    // The count appears only when it isn't one: three features give "当前选中 3 个要素。", one gives the
    // plain sentence.
    const QString summary =
        n == 1 ? QStringLiteral("当前选中要素。") : QStringLiteral("当前选中 %1 个要素。").arg(n);
    return ready(ToolResult::success(summary, snapshot.selection->toJson()));
  }
};

class GetActiveLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("get_active_layer"); }
  QString description() const override {
    return QStringLiteral(
        "获取当前活动图层（图层面板中高亮、单图层操作的默认目标）及用户多选的图层 id 列表。"
        "实时读取最新状态。当不确定\"这个图层\"\"当前图层\"指哪个，或用户可能中途切换了"
        "图层时调用。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    const MapSnapshot snapshot = context.requireBridge().snapshot();
    if (!snapshot.activeLayerId)
      return ready(ToolResult::success(QStringLiteral("当前没有活动图层。")));
    const QString id = *snapshot.activeLayerId;
    // The active id may have no entry in the layer list. The id is then still returned,
    // activeLayer is left out, and the summary shows the id in place of the name.
    const LayerSummary* layer = map_state_tools::_layerById(snapshot, id);
    Json data{{"activeLayerId", toStd(id)}};
    if (layer) data["activeLayer"] = layer->toJson();
    // A panel selection of one layer or none is left out, so the key's presence means that at
    // least two layers are selected.
    if (snapshot.selectedLayerIds.size() >= 2) {
      Json ids = Json::array();
      for (const QString& selected : snapshot.selectedLayerIds) ids.push_back(toStd(selected));
      data["selectedLayerIds"] = std::move(ids);
    }
    return ready(ToolResult::success(
        QStringLiteral("当前活动图层为「") + (layer ? layer->name : id) + QStringLiteral("」。"),
        std::move(data)));
  }
};

class SetActiveLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_active_layer"); }
  QString description() const override {
    return QStringLiteral(
        "把指定图层设为当前活动图层（图层面板高亮、单图层操作的默认目标），并把图层面板选中集"
        "同步为仅该图层。当用户说\"切到/操作某图层\"或后续操作需要明确目标图层时调用。");
  }
  Json parameters() const override { return layerIdSchema(); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    // A refused switch is answered as an unknown layer, before any second snapshot is taken.
    if (!map.setActiveLayer(id)) return ready(ToolResult::failure(tool_texts::layerNotFound(id)));
    // This snapshot has to come after the switch, since it is the evidence that the switch took
    // effect.
    const MapSnapshot after = map.snapshot();
    const LayerSummary* layer = map_state_tools::_layerById(after, id);
    // Either sign is enough: the snapshot's active id equals the requested one, or the layer's own
    // entry is flagged active. The comparison with an empty optional is simply false.
    const bool verified = after.activeLayerId == id || (layer && layer->active);
    if (!verified) {
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("切换当前图层操作"),
                                 QStringLiteral("地图状态已更新")),
          Json{{"expected_active_layer_id", toStd(id)},
               {"actual_active_layer_id",
                after.activeLayerId ? Json(toStd(*after.activeLayerId)) : Json(nullptr)}}));
    }
    Json data{{"action", "set_active_layer"}, {"target_layer_id", toStd(id)}};
    if (layer) data["target_layer_name"] = toStd(layer->name);
    data["verified"] = true;
    return ready(
        ToolResult::success(QStringLiteral("已将该图层设为当前活动图层。"), std::move(data)));
  }
};

// Builds one const tool and registers a factory that returns that same object each time. The
// lambda's shared pointer keeps it alive, and because calls share it, a tool must keep no state
// between them. Taking the key from name() keeps the registered name and the tool's own name
// equal.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideLayerInfoTools() {
  provide<ListLayersTool>();
  provide<GetLayerInfoTool>();
  provide<GetViewportTool>();
  provide<GetSelectedFeatureTool>();
  provide<GetActiveLayerTool>();
  provide<SetActiveLayerTool>();
}

}  // namespace terrakit
