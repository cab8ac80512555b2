#pragma once
// Shared by the benchmarks that write their polygon data sets with GDAL.
#include <ogr_api.h>

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

namespace terrakit::bench {

// Gives the feature (its fields already set) a polygon of one ring, with `count` (x, y) pairs
// from `xy`, writes it into the layer and destroys it. A failed write ends the run: a partly
// written data set would time the wrong thing.
inline void writeRingFeature(OGRLayerH layer, OGRFeatureH feature, const double* xy, size_t count) {
  OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
  for (size_t k = 0; k < count; ++k) OGR_G_AddPoint_2D(ring, xy[2 * k], xy[2 * k + 1]);
  OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
  OGR_G_AddGeometryDirectly(polygon, ring);
  OGR_F_SetGeometryDirectly(feature, polygon);
  if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) std::abort();
  OGR_F_Destroy(feature);
}

// The same for a ring given as (x, y) pairs, as RingGrid::ring makes them.
inline void writeRingFeature(OGRLayerH layer, OGRFeatureH feature,
                             const std::vector<std::pair<double, double>>& ring) {
  std::vector<double> xy;
  xy.reserve(2 * ring.size());
  for (const auto& [x, y] : ring) {
    xy.push_back(x);
    xy.push_back(y);
  }
  writeRingFeature(layer, feature, xy.data(), ring.size());
}

}  // namespace terrakit::bench
