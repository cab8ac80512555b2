/*
 * Keeps the map's list of markers and changes it for callers that name a marker by its id. Each
 * change to the list or the selection runs inside the map state's setState. A tap selects a marker
 * and opens the editor, whose answer arrives later and is applied by looking the id up again. The
 * style accepted there also becomes the style of marker mode, which the next click on the map
 * hands to addMarker. That method replaces or clamps unusable values, so placing a marker always
 * gives an id.
 */
#include "features/map/parts/map_marker_part.h"

#include "core/async/when_finished.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/markers/marker_editor_dialog.h"
#include "features/map/parts/map_panels_part.h"

#include <QDateTime>

#include <algorithm>

namespace terrakit {

MapMarkerPart::MapMarkerPart(MapViewState& map) : _map(map) {}

// Positions shift when an earlier marker is removed, so code that waits for something must keep
// the id and ask again; -1 means the marker is gone.
int MapMarkerPart::indexOf(const QString& id) const {
  for (int i = 0; i < _markers.size(); ++i)
    if (_markers[i].id == id) return i;
  return -1;
}

QString MapMarkerPart::addMarker(const std::optional<QString>& color, const QString& icon,
                                 double lng, double lat, const AddMarkerOptions& options) {
  MapMarker m;
  // The kind is settled first because only preset icons are checked against the known keys. An
  // unknown preset key becomes "pin", while an icon of another kind is kept as given.
  m.iconKind = markerIconKindFromName(options.iconKind);
  m.icon = (m.iconKind == MarkerIconKind::preset && !isMarkerPresetKey(icon))
               ? QStringLiteral("pin")
               : icon;
  m.color = markerHexToColor(color).value_or(QColor::fromRgba(MapMarker::kDefaultColor));
  m.size = clampMarkerSize(options.size.value_or(MapMarker::kDefaultSize));
  if (options.label && !options.label->isEmpty()) m.label = *options.label;
  m.lng = lng;
  m.lat = lat;
  m.origin = options.origin;
  // The number is taken before it is raised, so the first id starts with "mk_0_". clearMarkers
  // leaves the counter running, which keeps ids distinct even within one millisecond.
  m.id = QStringLiteral("mk_%1_%2").arg(_markerSeq).arg(QDateTime::currentMSecsSinceEpoch() * 1000);
  _map.setState([&] {
    ++_markerSeq;
    _markers.append(m);
  });
  return m.id;
}

bool MapMarkerPart::updateMarker(const QString& id, const MarkerUpdate& u) {
  const int i = indexOf(id);
  if (i < 0) return false;
  _map.setState([&] {
    MapMarker& m = _markers[i];
    if (u.lng) m.lng = *u.lng;
    if (u.lat) m.lat = *u.lat;
    // Applied before the icon, so that a new icon is checked against the new kind, or against the
    // marker's present kind when the update has none.
    if (u.iconKind) m.iconKind = markerIconKindFromName(*u.iconKind);
    if (u.icon) {
      m.icon = (m.iconKind == MarkerIconKind::preset && !isMarkerPresetKey(*u.icon))
                   ? QStringLiteral("pin")
                   : *u.icon;
    }
    // Whoever last chose the picture source decides which file grants apply to it.
    if (u.iconKind || u.icon) m.origin = u.origin;
    if (u.color) {
      // A colour that can't be parsed leaves the old one in place, whereas addMarker falls back to
      // the default.
      if (auto c = markerHexToColor(u.color)) m.color = *c;
    }
    if (u.size) m.size = clampMarkerSize(*u.size);
    if (u.label) {
      if (u.label->isEmpty()) {
        m.label.reset();
      } else {
        m.label = *u.label;
      }
    }
  });
  return true;
}

bool MapMarkerPart::removeMarker(const QString& id) {
  const qsizetype before = _markers.size();
  _map.setState([&] {
    _markers.removeIf([&](const MapMarker& m) { return m.id == id; });
    // Cleared in the same state change as the removal, so the selection never names a marker that
    // has just left the list.
    if (_selectedMarkerId == id) _selectedMarkerId.reset();
  });
  return _markers.size() < before;
}

int MapMarkerPart::clearMarkers() {
  const int before = int(_markers.size());
  _map.setState([&] {
    _markers.clear();
    _selectedMarkerId.reset();
  });
  return before;
}

bool MapMarkerPart::zoomToMarker(const QString& id) {
  const auto m = _markerById(id);
  if (!m) return false;
  const QPointF c = lngLatToMercator(m->lng, m->lat);
  const double scale = _map.camera().scale() > 0 ? _map.camera().scale() : 1;
  // The box is 400 / scale units wide: at scale 2 half is 100 and the box spans 200 units. A scale
  // of zero or less counts as 1, which avoids dividing by zero.
  const double half = 200 / scale;
  const double box[4] = {c.x() - half, c.y() - half, c.x() + half, c.y() + half};
  _map._fitBounds(box);
  return true;
}

Json MapMarkerPart::markers() const {
  Json list = Json::array();
  for (const MapMarker& m : _markers) list.push_back(m.toJson());
  return list;
}

std::optional<MapMarker> MapMarkerPart::_markerById(const QString& id) const {
  const int i = indexOf(id);
  if (i < 0) return std::nullopt;
  return _markers[i];
}

QString MapMarkerPart::_addMarkerInternal(double lng, double lat) {
  AddMarkerOptions o;
  o.iconKind = markerIconKindName(_markerModeKind);
  o.size = _markerModeSize;
  o.origin = MarkerOrigin::user;
  const QString id = addMarker(markerColorHex(_markerModeColor), _markerModeIcon, lng, lat, o);
  // A second state change, because the id is known only once addMarker has returned.
  _map.setState([&] { _selectedMarkerId = id; });
  return id;
}

bool MapMarkerPart::_markerMode() const {
  return _map.params().markerMode && _map.params().markerMode->value();
}

void MapMarkerPart::_toggleMarkerModeFromToolbar() {
  if (auto* n = _map.params().markerMode) n->setValue(!n->value());
}

QFuture<void> MapMarkerPart::_onMarkerTap(const QString& id) {
  const auto marker = _markerById(id);
  if (!marker) return QtFuture::makeReadyFuture();
  _map.setState([&] { _selectedMarkerId = id; });
  Completer<void> done;
  whenFinished(showMarkerEditor(_map.host(), *marker), &_map,
               [this, id, done](const QFuture<std::optional<MarkerEditResult>>& f) {
                 // A future without a result and an editor closed without an answer both end up as
                 // none, which below only drops the selection.
                 const std::optional<MarkerEditResult> result = resultOf(f).value_or(std::nullopt);
                 if (_map.mounted()) {
                   _map.setState([&] {
                     if (!result) {
                       _selectedMarkerId.reset();
                     } else if (result->remove) {
                       _markers.removeIf([&](const MapMarker& m) { return m.id == id; });
                       _selectedMarkerId.reset();
                     } else if (result->marker) {
                       const MapMarker& e = *result->marker;
                       const int i = indexOf(id);
                       if (i >= 0) {
                         // The position is not copied from the answer, so a move made while the
                         // editor was open survives.
                         MapMarker& m = _markers[i];
                         m.iconKind = e.iconKind;
                         m.icon = e.icon;
                         m.color = e.color;
                         m.size = e.size;
                         m.label = e.label;
                         m.origin = MarkerOrigin::user;
                       }
                       // Runs even if the marker vanished in the meantime; the chosen style still
                       // serves the next placement.
                       _markerModeKind = e.iconKind;
                       _markerModeIcon = e.icon;
                       _markerModeColor = e.color;
                       _markerModeSize = e.size;
                       _selectedMarkerId.reset();
                     }
                   });
                 }
                 // Completed on an unmounted map too, so whoever waits on the future is released.
                 done.complete();
               });
  return done.future();
}

// The delta is added to the marker's present place, so each call must pass the step since the
// previous call and not the whole distance dragged.
void MapMarkerPart::_onMarkerDrag(const QString& id, QPointF delta) {
  const int i = indexOf(id);
  if (i < 0) return;
  _map.setState([&] {
    MapMarker& m = _markers[i];
    // Through the view transform both ways, so scale and bearing are undone exactly.
    const QPointF s = _map.camera().mercatorToScreen(lngLatToMercator(m.lng, m.lat));
    const QPointF ll = mercatorToLngLat(_map.camera().screenToMercator(s + delta));
    m.lng = ll.x();
    m.lat = ll.y();
  });
}

QFuture<std::optional<MarkerEditResult>> MapMarkerPart::showMarkerEditor(QWidget* context,
                                                                         const MapMarker& marker) {
  return openMarkerEditor(context, marker);
}

}  // namespace terrakit
