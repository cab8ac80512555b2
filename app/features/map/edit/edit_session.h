#pragma once
// An open edit session on one vector layer. The editor fills in its working list, mode and
// selection; the map core needs only to know that one is open and on which layer.
#include <memory>

namespace terrakit {

class MapLayer;

struct EditSession {
  std::shared_ptr<MapLayer> layer;
};

}  // namespace terrakit
