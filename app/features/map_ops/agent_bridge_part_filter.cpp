// The bridge's filter of a vector layer: the mask of the features shown and the filter that
// produced it.
#include "features/map/parts/agent_bridge_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/parts/map_terrain_3d_part.h"

namespace terrakit {

namespace {

// Everything that shows which features pass: every layer fed again (the mask is per
// feature), the status figures, labels and the 3D drape.
void redrawFiltered(MapViewState& map) {
  map.render()._requestFullRefeed();
  map.render()._scheduleGpu();
  map.render()._pushStats();
  map.labels()._reselectIfLabeled();
  map.terrain3D()._bumpDrapeEpoch();
}

}  // namespace

bool AgentBridgePart::applyFilter(const QString& layerId, const QList<bool>& mask,
                                  const Json& conditions) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return false;
  // Features beyond the given flags stay hidden; extra flags are ignored.
  QList<bool> flags(layer->data->featureCount, false);
  for (int i = 0; i < flags.size() && i < mask.size(); ++i) flags[i] = mask[i];
  _map.setState([&] {
    layer->filterMask = std::move(flags);
    layer->filterSpec = conditions;
    _map.markLayersChanged(LayerChange::filter);
    ++_map._styleRevision;
  });
  redrawFiltered(_map);
  return true;
}

bool AgentBridgePart::clearFilter(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return false;
  _map.setState([&] {
    layer->filterMask.reset();
    layer->filterSpec = nullptr;
    _map.markLayersChanged(LayerChange::filter);
    ++_map._styleRevision;
  });
  redrawFiltered(_map);
  return true;
}

}  // namespace terrakit
