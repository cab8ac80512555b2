/*
 * Holds one process-wide service whose map pointer is set by setMap and reset by clearMap, which
 * ignores every map but the registered one.
 */
#include "core/agent/map_agent_service.h"

#include "features/map/map_view_state.h"

namespace terrakit {

MapAgentService& MapAgentService::instance() {
  static MapAgentService service;
  return service;
}

MapViewState* MapAgentService::map() const { return _map.data(); }

void MapAgentService::setMap(MapViewState* map) { _map = map; }

void MapAgentService::clearMap(MapViewState* map) {
  if (_map.data() == map) _map = nullptr;
}

}  // namespace terrakit
