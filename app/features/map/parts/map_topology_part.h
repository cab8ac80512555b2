#pragma once
// The topology quality-check workbench: its four issue lists, their focus and its settings.
#include "features/viewport/map_view_transform.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

class MapViewState;

// One found issue; the workbench fills in its own details.
struct TopologyIssue {
  MercatorRect bounds;
};

class MapTopologyPart {
public:
  explicit MapTopologyPart(MapViewState& map);
  MapTopologyPart(const MapTopologyPart&) = delete;
  MapTopologyPart& operator=(const MapTopologyPart&) = delete;

  // Empties the four issue lists and drops their focus.
  void clearTopologyResults();
  bool hasIssues() const;

  QList<TopologyIssue> _gapIssues;
  QList<TopologyIssue> _overlapIssues;
  QList<TopologyIssue> _spikeIssues;
  QList<TopologyIssue> _kinkIssues;  // self-intersections
  std::optional<int> _focusedGap;
  std::optional<int> _focusedOverlap;
  std::optional<int> _focusedSpike;
  std::optional<int> _focusedKink;

  int _issueFocus = 0;
  bool _topologyBusy = false;
  QString _topologyBusyText;
  bool _topologyWorkbenchOpen = false;
  std::optional<double> _gapTolerance;
  double _minGapArea = 0;
  double _minGapWidth = 0;
  double _minOverlapArea = 0.01;
  double _spikeAngle = 1.0;
  double _spikeMinLength = 0.5;

private:
  MapViewState& _map;
};

}  // namespace terrakit
