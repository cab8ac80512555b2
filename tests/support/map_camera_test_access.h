#pragma once
// What tests set on the map camera that no caller of the App may: the interaction flag
// without its quiet timer.
#include "features/map/map_camera.h"

namespace terrakit {

struct MapCameraTestAccess {
  static void setInteracting(MapCamera& camera, bool on) { camera._interacting = on; }
};

}  // namespace terrakit
