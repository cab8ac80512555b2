// The bridge's forwarding of feature centres, fitting the view, markers and labels to the hub's
// own parts, so the assistant's tools reach them through AgentMapBridge alone.
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/agent_bridge_part.h"

namespace terrakit {

std::optional<std::array<double, 2>> AgentBridgePart::featureCenter(const QString& layerId,
                                                                    int index) {
  const std::optional<QPointF> c = _map.featureCenter(layerId, index);
  // The empty optional must be returned before c is read; it is how the caller learns that the map
  // found no centre.
  if (!c) return std::nullopt;
  // x comes first and y second, and callers of the array rely on that order.
  return std::array<double, 2>{c->x(), c->y()};
}

void AgentBridgePart::fitWorkbenchLayers() { _map.panels()._fitWorkbenchLayers(); }

Json AgentBridgePart::markers() { return _map.markers().markers(); }

QString AgentBridgePart::addMarker(const AgentNewMarker& marker) {
  AddMarkerOptions options;
  options.iconKind = marker.iconKind;
  options.label = marker.label;
  options.size = marker.size;
  // The origin is set here and not taken from the caller, so each marker added through the bridge
  // is handed over as the assistant's.
  options.origin = MarkerOrigin::assistant;
  // Longitude goes before latitude. Colour, icon and position are separate arguments, and the
  // remaining settings travel in the options.
  return _map.markers().addMarker(marker.color, marker.icon, marker.lng, marker.lat, options);
}

bool AgentBridgePart::updateMarker(const QString& id, const AgentMarkerChange& change) {
  MarkerUpdate update;
  update.color = change.color;
  update.icon = change.icon;
  update.iconKind = change.iconKind;
  update.label = change.label;
  update.lat = change.lat;
  update.lng = change.lng;
  update.size = change.size;
  // A change made here carries the assistant as origin too, whatever the change itself contains.
  update.origin = MarkerOrigin::assistant;
  return _map.markers().updateMarker(id, update);
}

bool AgentBridgePart::removeMarker(const QString& id) { return _map.markers().removeMarker(id); }

int AgentBridgePart::clearMarkers() { return _map.markers().clearMarkers(); }

bool AgentBridgePart::zoomToMarker(const QString& id) { return _map.markers().zoomToMarker(id); }

QFuture<bool> AgentBridgePart::setLayerLabel(const QString& id, const QString& tmpl,
                                             const QString& styleId,
                                             const std::optional<QList<quint32>>& lineColors,
                                             const std::optional<QList<Json>>& lineMaps) {
  std::optional<QList<LabelColor>> colors;
  // Each number is converted to a LabelColor in order, so position in the list is kept. When
  // lineColors is absent, colors stays absent too, which is not the same as a present but empty
  // list.
  if (lineColors) colors = QList<LabelColor>(lineColors->begin(), lineColors->end());
  return _map.labels().setLayerLabel(id, tmpl, styleId, colors, lineMaps);
}

bool AgentBridgePart::clearLayerLabel(const QString& id) {
  return _map.labels().clearLayerLabel(id);
}

}  // namespace terrakit
