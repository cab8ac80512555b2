#pragma once
// Markers on the map: the list, the selection, the placement style of marker mode and the
// operations that the user's clicks and the assistant's tools go through. Nothing is stored;
// markers end with the map view.
#include "features/map/markers/map_marker.h"

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

class QWidget;

namespace terrakit {

class MapViewState;

struct AddMarkerOptions {
  QString iconKind = QStringLiteral("preset");
  std::optional<QString> label;
  std::optional<double> size;  // none: 36
  // The map's own clicks and the editor pass `user`; every other caller is the assistant.
  MarkerOrigin origin = MarkerOrigin::assistant;
};

// The values an update changes; absent ones stay.
struct MarkerUpdate {
  std::optional<QString> color;
  std::optional<QString> icon;
  std::optional<QString> iconKind;
  std::optional<QString> label;  // empty removes the label
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> size;
  MarkerOrigin origin = MarkerOrigin::assistant;
};

class MapMarkerPart {
public:
  explicit MapMarkerPart(MapViewState& map);
  MapMarkerPart(const MapMarkerPart&) = delete;
  MapMarkerPart& operator=(const MapMarkerPart&) = delete;

  // The new marker's id; never fails (bad values fall back or are clamped).
  QString addMarker(const std::optional<QString>& color, const QString& icon, double lng,
                    double lat, const AddMarkerOptions& options = {});
  // False when no marker has the id.
  bool updateMarker(const QString& id, const MarkerUpdate& update);
  bool removeMarker(const QString& id);
  int clearMarkers();
  bool zoomToMarker(const QString& id);
  // Every marker's JSON, in list order.
  Json markers() const;
  std::optional<MapMarker> _markerById(const QString& id) const;

  // Marker mode's click on the map: a marker in the placement style, then selected.
  QString _addMarkerInternal(double lng, double lat);
  bool _markerMode() const;
  void _toggleMarkerModeFromToolbar();
  // A click on a marker: selects it, opens the editor and applies its answer.
  QFuture<void> _onMarkerTap(const QString& id);
  // A drag of a marker by `delta` screen pixels; the marker follows the pointer on a turned map.
  void _onMarkerDrag(const QString& id, QPointF delta);
  // The editor over `context`'s window; none when cancelled or dismissed.
  QFuture<std::optional<MarkerEditResult>> showMarkerEditor(QWidget* context,
                                                            const MapMarker& marker);

  QList<MapMarker> _markers;
  std::optional<QString> _selectedMarkerId;
  int _markerSeq = 0;
  MarkerIconKind _markerModeKind = MarkerIconKind::preset;
  QString _markerModeIcon = QStringLiteral("pin");
  QColor _markerModeColor = QColor::fromRgba(MapMarker::kDefaultColor);
  double _markerModeSize = MapMarker::kDefaultSize;

private:
  int indexOf(const QString& id) const;

  MapViewState& _map;
};

}  // namespace terrakit
