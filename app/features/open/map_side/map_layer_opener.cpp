/*
 * Forwards a request to open a vector layer to the map's own loader and returns that loader's
 * future.
 */
#include "features/open/map_side/map_layer_opener.h"

#include "features/map/map_view_state.h"

namespace terrakit {

QFuture<bool> MapLayerOpener::openVectorLayer(const QString& path, int layerIndex,
                                              std::optional<QString> name) {
  return _map._loadVectorLayer(path, layerIndex, std::move(name));
}

}  // namespace terrakit
