#pragma once
// Label placement for labelled vector layers. Placement itself arrives with the label
// subsystem; the part keeps the view of the last placement and its triggers.
#include <QPointF>
#include <QSizeF>

namespace terrakit {

class MapViewState;

class MapLabelPart {
public:
  explicit MapLabelPart(MapViewState& map);
  MapLabelPart(const MapLabelPart&) = delete;
  MapLabelPart& operator=(const MapLabelPart&) = delete;

  // Places the labels of all labelled layers for the current view.
  void _reselectLabels();
  // Places them again when any vector layer of the list has labels switched on.
  void _reselectIfLabeled();
  // Places them again when the view moved far enough since the last placement.
  void _maybeReselectLabels();

  int placements() const { return _placements; }

  int _labelGeneration = 0;
  QPointF _lastLabelCenter{0, 0};
  double _lastLabelRotation = 0;
  QSizeF _lastLabelSize{0, 0};
  double _lastLabelScale = 0;

private:
  MapViewState& _map;
  int _placements = 0;
};

}  // namespace terrakit
