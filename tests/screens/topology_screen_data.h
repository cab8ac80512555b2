#pragma once
// What the topology screens are shown with: a row of parcels and the engine's answers listing
// gaps and overlaps among them.
#include "support/layer_test_data.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace terrakit::test {

inline QString topologyCollection(const QStringList& features) {
  return QStringLiteral(R"({"type":"FeatureCollection","features":[)") + features.join(u',') +
         QStringLiteral("]}");
}

// A gap of 12.5 m² and the given width, as the gap check answers it.
inline QString topologyGapFeature(double widthM) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"area_m2":12.5,"width_m":%1},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113,23.001],[113,23]]]}})")
      .arg(widthM);
}

// An overlap of 3.25 m² between the first two parcels, as the overlap check answers it.
inline QString topologyOverlapFeature() {
  return QStringLiteral(
      R"({"type":"Feature","properties":{"area_m2":3.25,"a":0,"b":1},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113,23.001],[113,23]]]}})");
}

// `n` squares of 0.001° along 23°N from 113°E, 0.002° apart.
inline std::vector<LngLatFeature> parcelRow(int n) {
  std::vector<LngLatFeature> parcels;
  for (int i = 0; i < n; ++i)
    parcels.push_back({boxRing(113 + 0.002 * i, 23, 113.001 + 0.002 * i, 23.001)});
  return parcels;
}

}  // namespace terrakit::test
