#include "features/map_ops/map_agent_service.h"

#include "features/map/map_view_state.h"

#include <QFileInfo>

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

QFuture<bool> MapAgentService::openFile(const QString& path) {
  MapViewState* map = _map.data();
  const QFileInfo info(path);
  if (!map || !info.exists() || !(info.isFile() || info.isDir())) {
    return QtFuture::makeReadyFuture(false);
  }
  map->setState([map] { map->_errorText.reset(); });
  return map->_loadPath(path);
}

}  // namespace terrakit
