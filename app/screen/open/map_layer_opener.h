#pragma once
// The hub's loading step as the map's own code reaches it.
#include "features/map/layer_opener.h"

namespace terrakit {

class MapViewState;

class MapLayerOpener : public LayerOpener {
public:
  explicit MapLayerOpener(MapViewState& map) : _map(map) {}

  QFuture<bool> openVectorLayer(const QString& path, int layerIndex,
                                std::optional<QString> name) override;

private:
  MapViewState& _map;
};

}  // namespace terrakit
