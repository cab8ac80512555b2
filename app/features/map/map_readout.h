#pragma once
// What the status bar reads off the map besides the view: the frame rate of the last renders
// and where the pointer is.
#include <optional>

namespace terrakit {

struct MapReadout {
  double fps = 0;  // smoothed over the last frames; 0 before the first
  // The pointer's longitude and latitude; none while it is off the map.
  std::optional<double> pointerLng;
  std::optional<double> pointerLat;
};

}  // namespace terrakit
