// The assistant's topology repair of a whole polygon layer: the engine repairs one kind of
// problem on every feature and the repaired features replace the layer's data.
#include "features/map_ops/industry_ops_part.h"

#include "core/agent/agent_tool.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "features/topology/topology_repair.h"

#include <numeric>

namespace terrakit {

namespace {

using industry_ops::Awaited;
using industry_ops::onPool;

bool onMap(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  return map.layers().vectorLayers().contains(layer);
}

Task<void> runRepair(MapViewState& map, std::shared_ptr<MapLayer> layer, QString layerId,
                     QString type, QString options, AgentTopologyEngine engine,
                     Completer<std::optional<Json>> done) {
  AgentBridgePart& bridge = map.agentBridge();
  // The data the repair starts from: it is swapped out only if it is still the layer's data
  // when the engine answers, so no change made meanwhile is overwritten.
  const std::shared_ptr<LayerData> before = layer->data;
  const quint64 serial = before->serial();
  // Field writes change the records in place: they count as a change too.
  const quint64 revision = before->recordRevision;
  const int countBefore = before->featureCount;
  QList<int> all(countBefore);
  std::iota(all.begin(), all.end(), 0);
  // Every record read first, each feature whole (its parts and holes): unread records would
  // go to the engine empty and be lost with the old data.
  Awaited<QString> written(bridge._completeFeaturesGeoJson(layer, all), &map);
  const QString collection = co_await written;

  QFuture<QString> answer;
  if (type == QLatin1String("gaps"))
    answer = engine.fixGaps(collection, options);
  else if (type == QLatin1String("overlaps"))
    answer = engine.fixOverlaps(collection);
  else if (type == QLatin1String("spikes"))
    answer = engine.fixSpikes(collection, options);
  else
    answer = engine.fixKinks(collection, options);
  Awaited<QString> repaired(answer, &map);
  const QString text = co_await repaired;
  // A large layer is a long text: it is read on a worker.
  Awaited<LayerData> read(
      onPool([facts = *before, text] { return repairedLayerData(facts, text); }), &map);
  auto data = std::make_shared<LayerData>(co_await read);

  if (!map.mounted() || !onMap(map, layer) || layer->data != before ||
      layer->data->serial() != serial || layer->data->recordRevision != revision ||
      bridge._isLayerInEditSession(*layer)) {
    done.complete(std::nullopt);
    co_return;
  }
  const int countAfter = data->featureCount;
  map.setState([&] {
    layer->data = std::move(data);
    layer->clearFilterAndClassify();
    // What was derived from the old features does not fit the new ones; the label settings
    // themselves stay.
    layer->labelAnchors.reset();
    layer->labelTexts.reset();
    map.selection().forgetLayer(*layer);
    map.layers().markChanged(LayerChange::data);
    // Every layer goes to the engine again, whatever the view.
    map.render()._requestFullRefeed();
  });
  // The file no longer holds what the map shows: closing asks about it.
  map._markLayerChanged(*layer);
  map.render()._scheduleGpu();
  map.render()._pushStats();
  done.complete(Json{{"layer_id", toStd(layerId)},
                     {"type", toStd(type)},
                     {"feature_count_before", countBefore},
                     {"feature_count_after", countAfter}});
}

}  // namespace

QFuture<std::optional<Json>> IndustryOpsPart::fixTopology(const QString& layerId,
                                                          const QString& type,
                                                          const Json& options) {
  Completer<std::optional<Json>> done;
  try {
    const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(layerId);
    if (!layer || !layer->data) return QtFuture::makeReadyFuture(std::optional<Json>());
    const LayerData& data = *layer->data;
    if (!data.geometryType.toLower().contains(QStringLiteral("polygon")))
      throw ToolStateError(QStringLiteral("拓扑修复仅支持多边形图层。"));
    if (data.truncated)
      throw ToolStateError(QStringLiteral("图层数据未全部加载，修复会丢失未加载要素，已中止。"));
    const bool known = type == QLatin1String("gaps") || type == QLatin1String("overlaps") ||
                       type == QLatin1String("spikes") || type == QLatin1String("kinks");
    if (!known) throw ToolStateError(QStringLiteral("未知拓扑修复类型：") + type);
    // An edit session reads the layer's data lazily by feature index: it must keep the data
    // it was opened on.
    if (_map.agentBridge()._isLayerInEditSession(*layer))
      return QtFuture::makeReadyFuture(std::optional<Json>());
    const AgentTopologyEngine& e = _topologyEngine;
    if (!e.fixGaps || !e.fixOverlaps || !e.fixSpikes || !e.fixKinks)
      throw ToolStateError(QStringLiteral("拓扑修复不可用"));
    const QString optionsJson = options.is_null() ? QStringLiteral("{}") : fromStd(options.dump());
    startDetached(runRepair(_map, layer, layerId, type, optionsJson, _topologyEngine, done),
                  [done](std::exception_ptr error) {
                    if (error) done.fail(error);
                  });
  } catch (...) {
    done.fail(std::current_exception());
  }
  return done.future();
}

}  // namespace terrakit
