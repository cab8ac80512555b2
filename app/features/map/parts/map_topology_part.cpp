/*
 * Clears the four issue lists together with the focused issue of each kind, and answers whether at
 * least one list still has entries, whatever is focused.
 */
#include "features/map/parts/map_topology_part.h"

namespace terrakit {

MapTopologyPart::MapTopologyPart(MapViewState& map) : _map(map) {}

void MapTopologyPart::clearTopologyResults() {
  _gapIssues.clear();
  _overlapIssues.clear();
  _spikeIssues.clear();
  _kinkIssues.clear();
  _focusedGap.reset();
  _focusedOverlap.reset();
  _focusedSpike.reset();
  _focusedKink.reset();
}

bool MapTopologyPart::hasIssues() const {
  return !_gapIssues.isEmpty() || !_overlapIssues.isEmpty() || !_spikeIssues.isEmpty() ||
         !_kinkIssues.isEmpty();
}

}  // namespace terrakit
