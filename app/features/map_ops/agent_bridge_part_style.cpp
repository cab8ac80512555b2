// The bridge's per-feature colours of a vector layer: colours set feature by feature, and the
// layer's filter and classification as a style scheme.
#include "features/map_ops/agent_bridge_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"

#include <algorithm>

namespace terrakit {

namespace {

// Per-feature colours changed: every layer is fed again and the style version moves.
void redrawFeatureColors(MapViewState& map) {
  map.render()._requestFullRefeed();
  map.render()._scheduleGpu();
}

}  // namespace

int AgentBridgePart::setFeatureColors(const QString& layerId, const QMap<int, quint32>& colors) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data || colors.isEmpty()) return 0;
  const int n = layer->data->featureCount;
  // The colours the features show now: their own, or the layer colour for all.
  QList<int> next = layer->featureColors && layer->featureColors->size() == n
                        ? *layer->featureColors
                        : QList<int>(std::max(n, 0), int(layer->color.rgba()));
  int applied = 0;
  for (auto it = colors.cbegin(); it != colors.cend(); ++it) {
    if (it.key() < 0 || it.key() >= n) continue;
    next[it.key()] = int(it.value());
    ++applied;
  }
  if (applied == 0) return 0;
  _map.setState([&] {
    layer->featureColors = std::move(next);
    layer->classification.reset();  // the legend no longer tells the colours
    _map.layers().markChanged(LayerChange::style);
    _map.layers().bumpStyleRevision();
  });
  redrawFeatureColors(_map);
  return applied;
}

Json AgentBridgePart::layerStyleScheme(const QString& layerId) {
  Json out = Json::object();
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return out;
  if (!layer->filterSpec.is_null()) out["filter"] = layer->filterSpec;
  if (layer->classification) {
    // Colours are keyed by the value each class matched, so that a scheme made from a
    // translated classification colours the same features again; the labels go beside.
    Json valueColors = Json::object();
    Json valueLabels = Json::object();
    for (const ClassEntry& entry : layer->classification->classes) {
      const QString value = entry.code.isEmpty() ? entry.label : entry.code;
      valueColors[toStd(value)] = toStd(entry.colorText);
      if (value != entry.label) valueLabels[toStd(value)] = toStd(entry.label);
    }
    Json classify = Json::object();
    classify["field"] = toStd(layer->classification->field);
    classify["valueColors"] = std::move(valueColors);
    if (!valueLabels.empty()) classify["valueLabels"] = std::move(valueLabels);
    out["classify"] = std::move(classify);
  }
  return out;
}

}  // namespace terrakit
