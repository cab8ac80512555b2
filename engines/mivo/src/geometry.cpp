// Geometry operations, measures, predicates and conversions on WKT and GeoJSON.
#include "engine.h"
#include "mivo.h"

char* mivo_buffer(const char*, double) { return nullptr; }
char* mivo_buffer_with_style(const char*, double, int32_t, int32_t, double) { return nullptr; }
char* mivo_buffer_with_style_ex(const char*, double, int32_t, int32_t, int32_t, double) {
  return nullptr;
}
char* mivo_intersection(const char*, const char*) { return nullptr; }
char* mivo_union(const char*, const char*) { return nullptr; }
char* mivo_difference(const char*, const char*) { return nullptr; }
char* mivo_sym_difference(const char*, const char*) { return nullptr; }
char* mivo_unary_union(const char*) { return nullptr; }
char* mivo_convex_hull(const char*) { return nullptr; }
char* mivo_boundary(const char*) { return nullptr; }
char* mivo_extract_boundary(const char*) { return nullptr; }
char* mivo_extract_boundary_ex(const char*, int32_t) { return nullptr; }
char* mivo_envelope(const char*) { return nullptr; }
char* mivo_centroid(const char*) { return nullptr; }
char* mivo_point_on_surface(const char*) { return nullptr; }
char* mivo_make_valid(const char*) { return nullptr; }
char* mivo_simplify_preserve_topology(const char*, double) { return nullptr; }
char* mivo_clip_by_box(const char*, double, double, double, double) { return nullptr; }
char* mivo_as_geojson(const char*) { return nullptr; }
char* mivo_geom_from_geojson(const char*) { return nullptr; }
char* mivo_geometry_type(const char*) { return nullptr; }

double mivo_area(const char*) { return 0.0; }
double mivo_geodesic_area(const char*) { return 0.0; }
double mivo_length(const char*) { return 0.0; }
int32_t mivo_is_valid(const char*) { return mivo::kNotAvailable; }
int32_t mivo_npoints(const char*) { return mivo::kNotAvailable; }
double mivo_distance(const char*, const char*) { return 0.0; }

int32_t mivo_intersects(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_contains(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_within(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_touches(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_crosses(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_overlaps(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_equals(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_disjoint(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_covers(const char*, const char*) { return mivo::kNotAvailable; }
int32_t mivo_covered_by(const char*, const char*) { return mivo::kNotAvailable; }

char* mivo_transform(const char*, int32_t, int32_t) { return nullptr; }
char* mivo_clip_by_polygon_geojson(const char*, const char*) { return nullptr; }
char* mivo_erase_by_polygon_geojson(const char*, const char*) { return nullptr; }
char* mivo_merge_polygons_geojson(const char*) { return nullptr; }
char* mivo_shared_paths(const char*, const char*) { return nullptr; }
char* mivo_geos_split_polygon(const char*, const char*) { return nullptr; }
char* mivo_split_by_polygon_geojson(const char*, const char*) { return nullptr; }
