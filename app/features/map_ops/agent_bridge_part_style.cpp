// The bridge's display results on vector layers: a stored filter and classification colours.
#include "features/map/parts/agent_bridge_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

bool AgentBridgePart::applyFilter(const QString& layerId, const QList<bool>& mask,
                                  const Json& conditions) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return false;
  QList<bool> flags(layer->data->featureCount, false);
  for (int i = 0; i < flags.size() && i < mask.size(); ++i) flags[i] = mask[i];
  _map.setState([&] {
    layer->filterMask = flags;
    layer->filterSpec = conditions;
    _map.markLayersChanged(LayerChange::filter);
    ++_map._styleRevision;
  });
  _map.render()._scheduleGpu();
  _map.render()._pushStats();
  _map.labels()._reselectIfLabeled();
  _map.raster()._bumpDrapeEpoch();
  return true;
}

bool AgentBridgePart::applyClassification(const QString& layerId, const QList<int>& colors,
                                          const QString& field, const Json& classes) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data || colors.size() != layer->data->featureCount) return false;
  LayerClassification c;
  c.field = field;
  if (classes.is_array()) {
    for (const Json& e : classes) {
      if (!e.is_object()) continue;
      c.classes << ClassEntry{QString::fromStdString(e.value("label", std::string())),
                              QString::fromStdString(e.value("color", std::string()))};
    }
  }
  _map.setState([&] {
    layer->featureColors = colors;
    layer->classification = std::move(c);
    _map.markLayersChanged(LayerChange::style);
    ++_map._styleRevision;
  });
  _map.render()._scheduleGpu();
  return true;
}

}  // namespace terrakit
