#include "features/map/parts/map_label_part.h"

#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"

namespace terrakit {

MapLabelPart::MapLabelPart(MapViewState& map) : _map(map) {}

void MapLabelPart::_reselectLabels() {
  ++_placements;
  ++_labelGeneration;
  _lastLabelCenter = _map._focus;
  _lastLabelRotation = _map._bearing;
  _lastLabelSize = _map._viewSize;
  _lastLabelScale = _map._scale;
}

void MapLabelPart::_reselectIfLabeled() {
  for (const auto& layer : _map._vectorLayers()) {
    if (!layer->labelConfig.is_null()) {
      _reselectLabels();
      return;
    }
  }
}

void MapLabelPart::_maybeReselectLabels() {
  // Placement arrives with the label subsystem; until then there is nothing to move.
}

}  // namespace terrakit
