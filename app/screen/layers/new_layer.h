#pragma once
// The new-layer command of the map view: an empty sketch polygon layer whose CRS follows the
// user's preference, put on top and opened in the editor with the polygon tool.
#include "features/layers/map_crs.h"

#include <QFuture>

namespace terrakit {

class MapLayer;
class MapViewState;

// An empty sketch polygon layer on top, active and selected, with an edit session on it.
QFuture<void> newSketchLayer(MapViewState& map);
// The system a new layer is made in, as the preference and the selected layers decide.
LayerCrsSpec resolveNewLayerCrsSpec(const MapViewState& map);
// What the layer's data tells of its system, for the choice of a new layer's system.
LayerCrsCandidate layerCrsCandidate(const MapViewState& map, const MapLayer& layer);

}  // namespace terrakit
