// The WKT and GeoJSON geometry entry points: any text gives a result or the failure value.
// The first byte picks a number for the operations that take one, non-finite values included.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "mivo.h"

namespace {

void run(char* result) { mivo_free_string(result); }

double numberFor(uint8_t selector) {
  switch (selector % 8) {
    case 0:
      return 0.0;
    case 1:
      return 1.0;
    case 2:
      return -0.5;
    case 3:
      return 1e-9;
    case 4:
      return std::numeric_limits<double>::quiet_NaN();
    case 5:
      return std::numeric_limits<double>::infinity();
    case 6:
      return -std::numeric_limits<double>::infinity();
    default:
      return 1e300;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const double n = numberFor(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();
  // GeoJSON side.
  run(mivo_geom_from_geojson(t));
  // WKT side.
  run(mivo_as_geojson(t));
  run(mivo_make_valid(t));
  run(mivo_unary_union(t));
  run(mivo_boundary(t));
  run(mivo_centroid(t));
  run(mivo_point_on_surface(t));
  run(mivo_convex_hull(t));
  run(mivo_buffer(t, n));
  run(mivo_buffer_with_style_ex(t, n, 2, 2, 4, n));
  run(mivo_simplify_preserve_topology(t, n));
  run(mivo_clip_by_box(t, -n, -n, n, n));
  run(mivo_transform(t, 4326, 3857));
  run(mivo_intersection(t, "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))"));
  (void)mivo_area(t);
  (void)mivo_geodesic_area(t);
  (void)mivo_length(t);
  (void)mivo_is_valid(t);
  (void)mivo_intersects(t, "POINT (1 1)");
  return 0;
}
