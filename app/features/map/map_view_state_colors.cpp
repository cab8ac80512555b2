// The hub's reading of colour texts, shared by the parts that take colours from layer styles
// and classifications.
#include "features/map/map_view_state.h"

#include "features/map/markers/map_marker.h"

namespace terrakit {

std::optional<QColor> MapViewState::_hexToColor(const QString& text) {
  // Markers read their colour texts by the same rule.
  return markerHexToColor(text);
}

}  // namespace terrakit
