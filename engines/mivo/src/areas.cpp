// Per-feature planar and ellipsoidal areas over flat polygon arrays.
#include "engine.h"
#include "mivo.h"

// Both report failure with 0.
int32_t mivo_feature_planar_areas_f64_v1(const double*, const uint32_t*, const uint32_t*, uint32_t,
                                         uint32_t, int32_t, double*) {
  return 0;
}
int32_t mivo_feature_geodesic_areas_f64_v1(const double*, const uint32_t*, const uint32_t*,
                                           uint32_t, uint32_t, double*) {
  return 0;
}
