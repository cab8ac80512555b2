// The bridge's filter operations on vector layers.
#include "features/map/parts/agent_bridge_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"

namespace terrakit {

bool AgentBridgePart::clearFilter(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return false;
  _map.setState([&] {
    layer->filterMask.reset();
    layer->filterSpec = nullptr;
    _map.markLayersChanged(LayerChange::filter);
    ++_map._styleRevision;
  });
  _map.render()._scheduleGpu();
  _map.render()._pushStats();
  _map.labels()._reselectIfLabeled();
  _map.raster()._bumpDrapeEpoch();
  return true;
}

bool AgentBridgePart::clearClassification(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return false;
  _map.setState([&] {
    layer->featureColors.reset();
    layer->classification.reset();
    _map.markLayersChanged(LayerChange::style);
    ++_map._styleRevision;
  });
  _map.render()._scheduleGpu();
  _map.raster()._bumpDrapeEpoch();
  return true;
}

}  // namespace terrakit
