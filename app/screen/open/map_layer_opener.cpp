/*
 * Passes the hub's requests for a vector layer, name included, on to the map's own loading
 * function.
 */
#include "screen/open/map_layer_opener.h"

#include "screen/open/map_opening.h"

namespace terrakit {

QFuture<bool> MapLayerOpener::openVectorLayer(const QString& path, int layerIndex,
                                              std::optional<QString> name) {
  return loadVectorLayer(_map, path, layerIndex, std::move(name));
}

}  // namespace terrakit
