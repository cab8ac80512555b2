#pragma once
// Snapping settings of the map view.

namespace terrakit {

// The snap settings of a map view, kept for its whole life.
struct SnapConfig {
  bool enabled = true;
  double tolerance = 12;  // snap radius on screen, logical pixels

  bool operator==(const SnapConfig&) const = default;
};

}  // namespace terrakit
