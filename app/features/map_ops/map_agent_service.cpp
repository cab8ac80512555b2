/*
 * Keeps one weak pointer to the registered map view and routes file opening and the assistant's
 * bridge lookups through it.
 */
#include "features/map_ops/map_agent_service.h"

#include "core/agent/agent_map_provider.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"

namespace terrakit {

MapAgentService& MapAgentService::instance() {
  static MapAgentService service;
  return service;
}

// Null also after the view was destroyed without clearMap, because QPointer resets itself.
MapViewState* MapAgentService::map() const { return _map.data(); }

void MapAgentService::setMap(MapViewState* map) {
  _map = map;
  publishBridge();
}

void MapAgentService::publishBridge() {
  // Asked at every read, so the assistant follows the map as it comes and goes.
  AgentMapProvider::instance().install([]() -> AgentMapBridge* {
    MapViewState* map = MapAgentService::instance().map();
    return map ? &map->agentBridge() : nullptr;
  });
}

void MapAgentService::clearMap(MapViewState* map) {
  if (_map.data() == map) _map = nullptr;
}

QFuture<bool> MapAgentService::openFile(const QString& path) {
  MapViewState* map = _map.data();
  // Without a map the caller still gets a finished future holding false, so waiting on it returns
  // at once.
  if (!map) return QtFuture::makeReadyFuture(false);
  return map->agentBridge().openFile(path);
}

}  // namespace terrakit
