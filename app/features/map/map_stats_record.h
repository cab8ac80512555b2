#pragma once
// The status-bar statistics the map view publishes after every relevant change.
#include <QString>

#include <optional>

namespace terrakit {

struct MapStats {
  std::optional<double> cursorLng;
  std::optional<double> cursorLat;
  double fps = 0.0;
  int layerCount = 0;
  int totalFeatures = 0;
  std::optional<double> zoom;
  std::optional<double> scaleDenominator;
  std::optional<double> rasterAreaM2;
  std::optional<double> vectorAreaM2;
  std::optional<double> planarAreaM2;
  bool planarApproximate = false;
  int selectedFeatureCount = 0;
  std::optional<QString> crsLabel;

  bool operator==(const MapStats&) const = default;
};

}  // namespace terrakit
