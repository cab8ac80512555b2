// Geometry operations, measures, predicates and conversions on WKT and GeoJSON.
#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "engine.h"
#include "geometry.h"
#include "geos_util.h"
#include "mivo.h"

namespace mivo {
namespace {

// Reprojection between EPSG codes, in longitude/latitude and easting/northing order whatever
// the axis order of the CRS definitions. Transformations are slow to build, so each thread
// keeps the ones it has used.
class Transforms {
public:
  Transforms() : _ctx(projContext()) {}
  // Runs when the owning thread ends, because the one instance is thread_local in transformFor.
  // Pointers handed out by get() are borrowed from this cache and must be neither destroyed by the
  // caller nor kept beyond the thread.
  ~Transforms() {
    for (auto& [key, pj] : _cache) proj_destroy(pj);
  }
  // The key is ordered: 4326 to 3857 and 3857 to 4326 are two entries. A pair that cannot be built
  // is not remembered, so asking for it again goes through PROJ again.
  PJ* get(int source, int target) {
    const auto key = std::make_pair(source, target);
    if (auto it = _cache.find(key); it != _cache.end()) return it->second;
    const std::string src = "EPSG:" + std::to_string(source);
    const std::string dst = "EPSG:" + std::to_string(target);
    // This raw transformation follows the axis order of the CRS definitions, which for EPSG:4326
    // is latitude first; it must not be used before the normalisation below.
    PJ* raw = proj_create_crs_to_crs(_ctx, src.c_str(), dst.c_str(), nullptr);
    if (!raw) return nullptr;
    // Normalising makes a new object and leaves `raw` to be destroyed here, whether or not it
    // succeeded.
    PJ* normalised = proj_normalize_for_visualization(_ctx, raw);
    proj_destroy(raw);
    if (!normalised) return nullptr;
    _cache.emplace(key, normalised);
    return normalised;
  }

private:
  PJ_CONTEXT* _ctx;
  std::map<std::pair<int, int>, PJ*> _cache;
};

}  // namespace

// A PJ must not be used by two threads at once. Since each thread has its own cache, callers need
// no lock, but they must call this on the thread that does the transforming.
PJ* transformFor(int source, int target) {
  thread_local Transforms transforms;
  return transforms.get(source, target);
}

namespace {

// The callback GEOS runs on each vertex, with the PJ passed as `userdata`. PROJ marks a failed
// point with infinite coordinates, so the range check also catches failures of proj_trans.
// Returning 0 leaves x and y as they were and makes the caller give up the whole geometry.
int transformPoint(double* x, double* y, void* userdata) {
  auto* pj = static_cast<PJ*>(userdata);
  // Height and time are fixed at 0: only x and y take part, so z cannot influence the result.
  PJ_COORD c = proj_coord(*x, *y, 0, 0);
  c = proj_trans(pj, PJ_FWD, c);
  // What comes out goes on to GEOS as any input would.
  if (!inCoordinateRange(c.xy.x) || !inCoordinateRange(c.xy.y)) return 0;
  *x = c.xy.x;
  *y = c.xy.y;
  return 1;
}

}  // namespace

// The input is left untouched; one vertex refused by transformPoint makes the whole result null
// rather than a partly moved copy.
GeomPtr transformXY(const GEOSGeometry* g, PJ* pj) {
  return own(GEOSGeom_transformXY_r(geosContext(), g, transformPoint, pj));
}

// Stops at the first position that fails, with the earlier ones already overwritten: if the third
// of five fails, pairs 0 and 1 are reprojected and 2 to 4 are not. After false the buffer must
// therefore be discarded or refilled. Zero positions give true.
bool transformXYInPlace(double* xy, size_t positions, PJ* pj) {
  for (size_t i = 0; i < positions; ++i)
    if (!transformPoint(xy + 2 * i, xy + 2 * i + 1, pj)) return false;
  return true;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The common path of the one-geometry functions: read, apply `op`, write as WKT. `op` never sees
// null, only borrows its argument, and must return a new owned geometry; a null from it passes
// through wktResult as a null string.
template <typename Op>
char* unaryOp(const char* wkt, Op&& op) noexcept {
  return guarded<char*>(nullptr, [&]() -> char* {
    GeomPtr g = readWkt(wkt);
    if (!g) return nullptr;
    return wktResult(op(g.get()));
  });
}

// As unaryOp, for two inputs: either one being unreadable gives null without `op` being run.
template <typename Op>
char* binaryOp(const char* a, const char* b, Op&& op) noexcept {
  return guarded<char*>(nullptr, [&]() -> char* {
    GeomPtr ga = readWkt(a);
    GeomPtr gb = readWkt(b);
    if (!ga || !gb) return nullptr;
    return wktResult(op(ga.get(), gb.get()));
  });
}

using GeosPredicate = char (*)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);

// 1 holds, 0 does not; -1 for unreadable input or a GEOS failure.
int32_t predicate(const char* a, const char* b, GeosPredicate fn) noexcept {
  return guarded<int32_t>(-1, [&]() -> int32_t {
    GeomPtr ga = readWkt(a);
    GeomPtr gb = readWkt(b);
    if (!ga || !gb) return -1;
    const char r = fn(geosContext(), ga.get(), gb.get());
    // GEOS predicates answer 2 when they fail inside, which must not pass for true.
    return r == 0 || r == 1 ? r : -1;
  });
}

// `m` has the shape of GEOSArea_r and GEOSLength_r: it writes its value through the pointer and
// returns 1 on success. Any other return becomes NaN, so a failure cannot be mistaken for the
// initial 0.
template <typename Measure>
double measure(const char* wkt, Measure&& m) noexcept {
  return guarded<double>(kNaN, [&]() -> double {
    GeomPtr g = readWkt(wkt);
    if (!g) return kNaN;
    double v = 0;
    if (m(geosContext(), g.get(), &v) != 1) return kNaN;
    return v;
  });
}

// Geodesic area of one ring on WGS 84, taken positive; closing vertex optional.
double ringGeodesicArea(const geod_geodesic& geod, const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned int n = 0;
  // A ring that cannot be read or has under three positions encloses nothing and adds 0, not NaN.
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n) || n < 3) return 0;
  std::vector<double> lats;
  std::vector<double> lons;
  lats.reserve(n);
  lons.reserve(n);
  for (unsigned int i = 0; i < n; ++i) {
    double x = 0, y = 0;
    GEOSCoordSeq_getXY_r(h, seq, i, &x, &y);
    lons.push_back(x);
    lats.push_back(y);
  }
  // geod_polygonarea closes the ring itself, so the repeated vertex is dropped: a square stored as
  // 5 positions is passed as 4.
  if (lons.front() == lons.back() && lats.front() == lats.back()) {
    lons.pop_back();
    lats.pop_back();
  }
  // Checked again because the count may have shrunk: a closed A, B, A has 3 positions and passes
  // the first test, but only 2 remain.
  if (lons.size() < 3) return 0;
  double area = 0;
  double perimeter = 0;
  // Latitudes go first here, while the coordinates are stored longitude first; swapping the arrays
  // would compile and give wrong areas.
  geod_polygonarea(&geod, lats.data(), lons.data(), static_cast<int>(lats.size()), &area,
                   &perimeter);
  // The sign follows the winding direction. Dropping it lets the caller subtract holes whichever
  // way the shell and holes run.
  return std::fabs(area);
}

// Polygons nested in collections are found through polygonalPart and summed one by one, so ground
// covered by two of them counts twice.
double geodesicArea(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  geod_geodesic geod;
  // The equatorial radius in metres and the flattening of WGS 84; the radius's unit is what makes
  // the areas square metres.
  geod_init(&geod, 6378137.0, 1.0 / 298.257223563);
  double total = 0;
  GeomPtr polys = polygonalPart(g);
  if (!polys) return 0;
  const int n = GEOSGetNumGeometries_r(h, polys.get());
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* poly = GEOSGetGeometryN_r(h, polys.get(), i);
    // Shell less holes: a shell of 100 with holes of 10 and 5 adds 85.
    double a = ringGeodesicArea(geod, GEOSGetExteriorRing_r(h, poly));
    const int holes = GEOSGetNumInteriorRings_r(h, poly);
    for (int k = 0; k < holes; ++k) a -= ringGeodesicArea(geod, GEOSGetInteriorRingN_r(h, poly, k));
    total += a;
  }
  return total;
}

// Distances, tolerances and box edges are lengths and positions like the coordinates: finite
// and within their range (GEOS is not prepared for NaN, infinity or squares beyond a double
// there, and no answer to them would mean anything).
bool allInRange(std::initializer_list<double> values) {
  for (double v : values)
    if (!inCoordinateRange(v)) return false;
  return true;
}

}  // namespace

GeomPtr styledBuffer(const GEOSGeometry* g, double distance, int32_t cap, int32_t join,
                     int32_t quadrantSegments, double mitreLimit) {
  const auto validBufferStyle = [](int32_t code) { return code >= 1 && code <= 3; };
  if (!validBufferStyle(cap) || !validBufferStyle(join)) return nullptr;
  // Values below 1 mean the default: 0 and -5 both become 8, while 5000 is cut to 1000 below.
  if (quadrantSegments < 1) quadrantSegments = 8;
  // Billions of segments per quarter circle would only exhaust memory.
  quadrantSegments = std::min(quadrantSegments, 1000);
  return own(
      GEOSBufferWithStyle_r(geosContext(), g, distance, quadrantSegments, cap, join, mitreLimit));
}

GeomPtr sharedPathsOf(const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr la = linework(a);
  GeomPtr lb = linework(b);
  // No lines or outlines on one side, as with points, is an ordinary "nothing shared", not a
  // failure.
  if (!la || !lb) return own(GEOSGeom_createEmptyCollection_r(h, GEOS_MULTILINESTRING));
  // GEOS answers with a collection of two multilinestrings, paths running the same way in both
  // inputs and paths running opposite ways. partsOfDimension flattens them into one, which loses
  // that distinction.
  GeomPtr shared = own(GEOSSharedPaths_r(h, la.get(), lb.get()));
  if (!shared) return nullptr;
  GeomPtr lines = partsOfDimension(shared.get(), 1);
  if (!lines) return own(GEOSGeom_createEmptyCollection_r(h, GEOS_MULTILINESTRING));
  return lines;
}

}  // namespace mivo

using namespace mivo;

// --- conversions -------------------------------------------------------------------------------

char* mivo_as_geojson(const char* wkt) {
  return guarded<char*>(nullptr, [&]() -> char* {
    GeomPtr g = readWkt(wkt);
    if (!g) return nullptr;
    return makeString(writeGeoJson(g.get()));
  });
}

char* mivo_geom_from_geojson(const char* geojson) {
  return guarded<char*>(nullptr, [&]() -> char* {
    // readGeoJson takes a string_view, which cannot be built from a null pointer; readWkt tests
    // for null itself.
    if (!geojson) return nullptr;
    return wktResult(readGeoJson(geojson));
  });
}

char* mivo_geometry_type(const char* wkt) {
  return guarded<char*>(nullptr, [&]() -> char* {
    GeomPtr g = readWkt(wkt);
    if (!g) return nullptr;
    // GEOS allocates this name and it must go back through GEOSFree_r, so the caller receives a
    // separate copy from makeString.
    char* type = GEOSGeomType_r(geosContext(), g.get());
    if (!type) return nullptr;
    char* out = makeString(type);
    GEOSFree_r(geosContext(), type);
    return out;
  });
}

char* mivo_transform(const char* wkt, int32_t source_epsg, int32_t target_epsg) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (source_epsg <= 0 || target_epsg <= 0) return nullptr;
    GeomPtr g = readWkt(wkt);
    if (!g) return nullptr;
    // Equal codes skip PROJ entirely, so the coordinates are not disturbed by a round trip and the
    // code itself is not looked up.
    if (source_epsg == target_epsg) return wktResult(g);
    PJ* pj = transformFor(source_epsg, target_epsg);
    if (!pj) return nullptr;
    return wktResult(transformXY(g.get(), pj));
  });
}

// --- single-geometry operations ------------------------------------------------------------------

char* mivo_make_valid(const char* wkt) {
  return unaryOp(wkt, [](const GEOSGeometry* g) { return makeValid(g); });
}
char* mivo_unary_union(const char* wkt) {
  // robustUnion tries the input as it is and repairs the parts only if that union fails.
  return unaryOp(wkt, [](const GEOSGeometry* g) { return robustUnion(g); });
}
char* mivo_convex_hull(const char* wkt) {
  return unaryOp(wkt,
                 [](const GEOSGeometry* g) { return own(GEOSConvexHull_r(geosContext(), g)); });
}
char* mivo_boundary(const char* wkt) {
  // The topological boundary: rings for a polygon but end points for a line, unlike
  // mivo_extract_boundary, which keeps lines.
  return unaryOp(wkt, [](const GEOSGeometry* g) { return own(GEOSBoundary_r(geosContext(), g)); });
}
// The outline of the polygons as lines; lines stay as they are.
char* mivo_extract_boundary(const char* wkt) {
  // linework gives null when there is neither a line nor a polygon, so a point yields null here,
  // not an empty geometry.
  return unaryOp(wkt, [](const GEOSGeometry* g) { return linework(g); });
}
char* mivo_envelope(const char* wkt) {
  return unaryOp(wkt, [](const GEOSGeometry* g) { return own(GEOSEnvelope_r(geosContext(), g)); });
}
char* mivo_centroid(const char* wkt) {
  // The centroid may fall outside the shape, as with a C-shaped polygon; mivo_point_on_surface is
  // the one to use for a point on it.
  return unaryOp(wkt,
                 [](const GEOSGeometry* g) { return own(GEOSGetCentroid_r(geosContext(), g)); });
}
char* mivo_point_on_surface(const char* wkt) {
  return unaryOp(wkt,
                 [](const GEOSGeometry* g) { return own(GEOSPointOnSurface_r(geosContext(), g)); });
}
char* mivo_simplify_preserve_topology(const char* wkt, double tolerance) {
  if (!inCoordinateRange(tolerance)) return nullptr;
  return unaryOp(wkt, [&](const GEOSGeometry* g) {
    return own(GEOSTopologyPreserveSimplify_r(geosContext(), g, tolerance));
  });
}
char* mivo_clip_by_box(const char* wkt, double min_x, double min_y, double max_x, double max_y) {
  if (!allInRange({min_x, min_y, max_x, max_y})) return nullptr;
  return unaryOp(wkt, [&](const GEOSGeometry* g) {
    return own(GEOSClipByRect_r(geosContext(), g, min_x, min_y, max_x, max_y));
  });
}

char* mivo_buffer(const char* wkt, double distance) {
  if (!inCoordinateRange(distance)) return nullptr;
  // Eight segments per quarter circle, so a buffered point becomes a ring of 32 sides. This
  // matches the default in styledBuffer.
  return unaryOp(
      wkt, [&](const GEOSGeometry* g) { return own(GEOSBuffer_r(geosContext(), g, distance, 8)); });
}
char* mivo_buffer_with_style(const char* wkt, double distance, int32_t join_style,
                             int32_t quadrant_segments, double mitre_limit) {
  // The mitre limit is checked whatever the join, so a NaN there gives null even for round joins.
  if (!allInRange({distance, mitre_limit})) return nullptr;
  return unaryOp(wkt, [&](const GEOSGeometry* g) {
    // The cap is fixed at 1, round; mivo_buffer_with_style_ex lets the caller choose it.
    return styledBuffer(g, distance, 1, join_style, quadrant_segments, mitre_limit);
  });
}
char* mivo_buffer_with_style_ex(const char* wkt, double distance, int32_t join_style,
                                int32_t cap_style, int32_t quadrant_segments, double mitre_limit) {
  if (!allInRange({distance, mitre_limit})) return nullptr;
  return unaryOp(wkt, [&](const GEOSGeometry* g) {
    // styledBuffer takes cap before join, the reverse of this function's parameters. Both are
    // int32_t, so a swap would compile unnoticed.
    return styledBuffer(g, distance, cap_style, join_style, quadrant_segments, mitre_limit);
  });
}

// --- overlays ------------------------------------------------------------------------------------

char* mivo_intersection(const char* wkt_a, const char* wkt_b) {
  // The two-geometry overlays pass their inputs to GEOS as read, without the repair that
  // robustUnion falls back on; an overlay that GEOS cannot complete gives null.
  return binaryOp(wkt_a, wkt_b, [](const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSIntersection_r(geosContext(), a, b));
  });
}
char* mivo_union(const char* wkt_a, const char* wkt_b) {
  return binaryOp(wkt_a, wkt_b, [](const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSUnion_r(geosContext(), a, b));
  });
}
char* mivo_difference(const char* wkt_a, const char* wkt_b) {
  // Order matters: what is left is the part of a outside b.
  return binaryOp(wkt_a, wkt_b, [](const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSDifference_r(geosContext(), a, b));
  });
}
char* mivo_sym_difference(const char* wkt_a, const char* wkt_b) {
  return binaryOp(wkt_a, wkt_b, [](const GEOSGeometry* a, const GEOSGeometry* b) {
    return own(GEOSSymDifference_r(geosContext(), a, b));
  });
}

// The line paths that the outlines of a and b have in common, whichever way each runs, as one
// MultiLineString (empty when they share none). Polygons stand for their boundaries.
char* mivo_shared_paths(const char* wkt_a, const char* wkt_b) {
  return binaryOp(wkt_a, wkt_b,
                  [](const GEOSGeometry* a, const GEOSGeometry* b) { return sharedPathsOf(a, b); });
}

// --- measures
// -------------------------------------------------------------------------------------- An
// unreadable geometry measures NaN rather than a plausible 0.

double mivo_area(const char* wkt) { return measure(wkt, GEOSArea_r); }
// Planar and in the units of the coordinates, so degrees in give degrees out; a polygon measures
// the length of its rings, holes included.
double mivo_length(const char* wkt) { return measure(wkt, GEOSLength_r); }

// Square metres on the WGS 84 ellipsoid of the polygons of a longitude/latitude geometry; holes
// are subtracted, other geometry kinds measure 0.
double mivo_geodesic_area(const char* wkt) {
  return guarded<double>(kNaN, [&]() -> double {
    GeomPtr g = readWkt(wkt);
    if (!g) return kNaN;
    return geodesicArea(g.get());
  });
}

double mivo_distance(const char* wkt_a, const char* wkt_b) {
  return guarded<double>(kNaN, [&]() -> double {
    GeomPtr a = readWkt(wkt_a);
    GeomPtr b = readWkt(wkt_b);
    if (!a || !b) return kNaN;
    double d = 0;
    if (GEOSDistance_r(geosContext(), a.get(), b.get(), &d) != 1) return kNaN;
    return d;
  });
}

int32_t mivo_is_valid(const char* wkt) {
  return guarded<int32_t>(-1, [&]() -> int32_t {
    GeomPtr g = readWkt(wkt);
    if (!g) return -1;
    // An invalid geometry answers 0; the 2 that GEOS returns on an internal failure becomes -1.
    const char r = GEOSisValid_r(geosContext(), g.get());
    return r == 0 || r == 1 ? r : -1;
  });
}

int32_t mivo_npoints(const char* wkt) {
  return guarded<int32_t>(-1, [&]() -> int32_t {
    GeomPtr g = readWkt(wkt);
    if (!g) return -1;
    // Closing vertices count, so a triangle has 4 points. GEOS's own failure value is already -1
    // and needs no mapping.
    return GEOSGetNumCoordinates_r(geosContext(), g.get());
  });
}

// --- predicates
// ------------------------------------------------------------------------------------

int32_t mivo_intersects(const char* a, const char* b) { return predicate(a, b, GEOSIntersects_r); }
// Needs a point of b in a's interior: a point on the edge of a square is not contained, though
// mivo_covers holds for it.
int32_t mivo_contains(const char* a, const char* b) { return predicate(a, b, GEOSContains_r); }
int32_t mivo_within(const char* a, const char* b) { return predicate(a, b, GEOSWithin_r); }
int32_t mivo_touches(const char* a, const char* b) { return predicate(a, b, GEOSTouches_r); }
int32_t mivo_crosses(const char* a, const char* b) { return predicate(a, b, GEOSCrosses_r); }
int32_t mivo_overlaps(const char* a, const char* b) { return predicate(a, b, GEOSOverlaps_r); }
// Compares the point sets, not the vertices: a ring that starts elsewhere or has an extra vertex
// along a side is still equal.
int32_t mivo_equals(const char* a, const char* b) { return predicate(a, b, GEOSEquals_r); }
int32_t mivo_disjoint(const char* a, const char* b) { return predicate(a, b, GEOSDisjoint_r); }
int32_t mivo_covers(const char* a, const char* b) { return predicate(a, b, GEOSCovers_r); }
int32_t mivo_covered_by(const char* a, const char* b) { return predicate(a, b, GEOSCoveredBy_r); }
