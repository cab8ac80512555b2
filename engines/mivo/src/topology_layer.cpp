/*
 * Holds polygon layers as flat arrays of rings and supplies the geometry, measuring and threading
 * helpers for work on them. A FlatLayer either borrows the caller's arrays or fills its own from
 * GEOS geometries; both ways end in index(), which checks the offsets and computes a box per
 * feature. The flat form does not record which ring is a hole, so polygon() works that out from
 * nesting. BoxTree finds candidates by envelope, LocalFrame converts between degrees and local
 * metres, and parallelChunks spreads a loop over threads while passing on cancellation and errors.
 */
#include "topology_layer.h"

#include <geodesic.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "cancel.h"
#include "engine.h"
#include "progress.h"
#include "ring_areas.h"

namespace mivo::topo {

namespace {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// Signed area, positive for counter-clockwise rings; the ring must not be empty. Coordinates are
// taken relative to the first vertex, which keeps digits for small rings far from the origin and
// makes the terms of the closing edge zero. For the unit square (0,0), (1,0), (1,1), (0,1) the two
// steps add 1 and 1, giving 2 / 2 = 1.
double shoelace(const std::vector<Pt>& r) {
  double twice = 0;
  const Pt o = r[0];
  for (size_t i = 1; i + 1 < r.size(); ++i)
    twice += (r[i].x - o.x) * (r[i + 1].y - o.y) - (r[i + 1].x - o.x) * (r[i].y - o.y);
  return twice / 2;
}

// Even-odd test: counts the edges crossed by a ray from `p` towards larger x. Comparing with a
// strict > on both ends counts a vertex at the ray's height consistently for its two edges, and
// skips horizontal edges, so the division never has a zero divisor.
bool inRing(const Pt& p, const std::vector<Pt>& r) {
  bool inside = false;
  size_t j = r.size() - 1;
  for (size_t i = 0; i < r.size(); j = i++) {
    if ((r[i].y > p.y) != (r[j].y > p.y) &&
        p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
      inside = !inside;
  }
  return inside;
}

Box boxOf(const std::vector<Pt>& r) {
  Box b;
  for (const Pt& p : r) b.add(p.x, p.y);
  return b;
}

// Needs at least one point. Returns null below four positions, counting the closing one: three
// open points become four and pass, while A, B, A counts as closed and fails.
GEOSGeometry* makeRing(GEOSContextHandle_t h, const std::vector<Pt>& pts) {
  // Open rings (as cleanRing leaves them) are closed here.
  const bool closed = pts.size() > 1 && pts.front() == pts.back();
  std::vector<double> buf = interleaved(pts);
  if (!closed) {
    buf.push_back(pts.front().x);
    buf.push_back(pts.front().y);
  }
  const unsigned size = unsigned(buf.size() / 2);
  if (size < 4) return nullptr;
  GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, buf.data(), size, 0, 0);
  if (!seq) return nullptr;
  // The new ring takes ownership of the sequence, so it is not destroyed here.
  return GEOSGeom_createLinearRing_r(h, seq);
}

struct FrameData {
  double lon0, lat0, kx, ky;
};

// Callback for GEOSGeom_transformXY_r, changing each coordinate in place; returning 1 reports
// success. With lon0 = 10 and kx = 100000, a longitude of 10.5 becomes 50000 m. toDegreesCb undoes
// this with the same FrameData.
int toMetresCb(double* x, double* y, void* user) {
  const auto* f = static_cast<const FrameData*>(user);
  *x = (*x - f->lon0) * f->kx;
  *y = (*y - f->lat0) * f->ky;
  return 1;
}

int toDegreesCb(double* x, double* y, void* user) {
  const auto* f = static_cast<const FrameData*>(user);
  *x = f->lon0 + *x / f->kx;
  *y = f->lat0 + *y / f->ky;
  return 1;
}

// Gathers clones of the non-empty polygons, going down through nested collections. Points and
// lines, which overlay operations can leave beside polygons, are dropped. The clones do not depend
// on the life of `g`.
void collectPolygons(const GEOSGeometry* g, std::vector<GeomPtr>& out) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) != 1) out.push_back(clone(g));
    return;
  }
  if (type >= GEOS_MULTIPOINT) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) collectPolygons(GEOSGetGeometryN_r(h, g, i), out);
  }
}

// GEOS rings are closed, so the last point repeats the first, unlike in the rings that cleanRing
// returns.
std::vector<Pt> ringPoints(const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned size = 0;
  GEOSCoordSeq_getSize_r(h, seq, &size);
  std::vector<double> buf(2 * size_t(size));
  if (size) GEOSCoordSeq_copyToBuffer_r(h, seq, buf.data(), 0, 0);
  std::vector<Pt> pts(size);
  for (unsigned i = 0; i < size; ++i) pts[i] = {buf[2 * i], buf[2 * i + 1]};
  return pts;
}

}  // namespace

void Box::add(double x, double y) {
  minX = std::min(minX, x);
  minY = std::min(minY, y);
  maxX = std::max(maxX, x);
  maxY = std::max(maxY, y);
}

void Box::add(const Box& b) {
  if (b.empty()) return;
  add(b.minX, b.minY);
  add(b.maxX, b.maxY);
}

Box boxOf(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  Box b;
  double minX, minY, maxX, maxY;
  // GEOS reports failure for an empty geometry, and the box then stays empty.
  if (GEOSGeom_getXMin_r(h, g, &minX) == 1 && GEOSGeom_getYMin_r(h, g, &minY) == 1 &&
      GEOSGeom_getXMax_r(h, g, &maxX) == 1 && GEOSGeom_getYMax_r(h, g, &maxY) == 1) {
    b.add(minX, minY);
    b.add(maxX, maxY);
  }
  return b;
}

// Makes an open ring without non-finite points or consecutive repeats: A, B, B, C, A gives A, B,
// C. The result may have fewer than three points, or none, so callers must check its size.
std::vector<Pt> cleanRing(const double* xy, size_t count) {
  std::vector<Pt> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Pt p{xy[2 * i], xy[2 * i + 1]};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // Compares with the last point kept, not the last one read, so A, NaN, A leaves a single A.
    if (!out.empty() && out.back() == p) continue;
    out.push_back(p);
  }
  while (out.size() > 1 && out.front() == out.back()) out.pop_back();
  return out;
}

std::vector<Pt> cleanRing(const std::vector<Pt>& ring) {
  const std::vector<double> xy = interleaved(ring);
  return cleanRing(xy.data(), ring.size());
}

std::vector<double> interleaved(const std::vector<Pt>& pts) {
  std::vector<double> xy;
  xy.reserve(2 * pts.size());
  for (const Pt& p : pts) {
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  return xy;
}

// --- FlatLayer -----------------------------------------------------------------------------

FlatLayer::FlatLayer(const double* xy, const uint32_t* ringCounts,
                     const uint32_t* featureRingOffsets, uint32_t featureCount, uint32_t ringCount)
    : _xy(xy),
      _counts(ringCounts),
      _offsets(featureRingOffsets),
      _featureCount(featureCount),
      _ringCount(ringCount) {
  if (featureCount > 0 && !featureRingOffsets) throw std::invalid_argument("no offsets");
  if (ringCount > 0 && !ringCounts) throw std::invalid_argument("no ring counts");
  // Summed in 64 bits, as the 32-bit counts together may exceed 32 bits.
  uint64_t vertices = 0;
  for (uint32_t r = 0; r < ringCount; ++r) vertices += ringCounts[r];
  if (vertices > 0 && !xy) throw std::invalid_argument("no positions");
  // Positions GEOS cannot work with never reach it (NaN and infinities are dropped per ring).
  if (!finiteValuesInRange(xy, 2 * vertices))
    throw std::invalid_argument("coordinates out of range");
  if (featureCount == 0) {
    // An empty layer may come with a single offset or none at all.
    static const uint32_t zero = 0;
    // Static because `_offsets` keeps pointing at it after the constructor returns; index() reads
    // entry 0 even when there are no features.
    _offsets = &zero;
  }
  index();
}

// Feature numbers match positions in `features`: a null or non-polygonal entry still gets an
// offset, just no rings. Features with one ring, null and two rings give offsets 0, 1, 1, 3.
FlatLayer::FlatLayer(const std::vector<const GEOSGeometry*>& features) {
  GEOSContextHandle_t h = geosContext();
  _ownOffsets.push_back(0);
  for (const GEOSGeometry* g : features) {
    if (g) {
      std::vector<GeomPtr> polys;
      collectPolygons(g, polys);
      for (const auto& p : polys) {
        const int holes = GEOSGetNumInteriorRings_r(h, p.get());
        // Index -1 stands for the shell, so one loop body serves shell and holes.
        for (int i = -1; i < holes; ++i) {
          const GEOSGeometry* ring =
              i < 0 ? GEOSGetExteriorRing_r(h, p.get()) : GEOSGetInteriorRingN_r(h, p.get(), i);
          const std::vector<Pt> pts = ringPoints(ring);
          if (pts.empty()) continue;
          for (const Pt& pt : pts) {
            _ownXy.push_back(pt.x);
            _ownXy.push_back(pt.y);
          }
          _ownCounts.push_back(uint32_t(pts.size()));
        }
      }
    }
    _ownOffsets.push_back(uint32_t(_ownCounts.size()));
  }
  // Taken only once the vectors are complete, since growth could move their storage and leave
  // these pointers dangling.
  _xy = _ownXy.data();
  _counts = _ownCounts.data();
  _offsets = _ownOffsets.data();
  _featureCount = uint32_t(features.size());
  _ringCount = uint32_t(_ownCounts.size());
  index();
}

void FlatLayer::index() {
  for (uint32_t f = 0; f < _featureCount; ++f) {
    // Offsets that never decrease, together with the check of the last one against the ring count,
    // keep each feature's ring range within the arrays.
    if (_offsets[f + 1] < _offsets[f]) throw std::invalid_argument("offsets decrease");
  }
  if (_offsets[_featureCount] > _ringCount) throw std::invalid_argument("offsets past rings");
  // Running vertex totals, one entry more than there are rings: counts 4 and 5 give 0, 4, 9, so
  // ring r covers the vertices from entry r up to entry r + 1.
  _ringStart.resize(size_t(_ringCount) + 1);
  _ringStart[0] = 0;
  for (uint32_t r = 0; r < _ringCount; ++r) _ringStart[r + 1] = _ringStart[r] + _counts[r];
  if (_ringStart.back() > 0 && !_xy) throw std::invalid_argument("no coordinates");
  _boxes.assign(_featureCount, Box{});
  for (uint32_t f = 0; f < _featureCount; ++f) {
    Box& b = _boxes[f];
    for (uint32_t r = _offsets[f]; r < _offsets[f + 1]; ++r) {
      // Too short to enclose area. The count here is of raw vertices, before cleaning, so a
      // feature with a non-empty box may still have no polygon: A, B, A counts as three here but
      // cleans to two.
      if (_counts[r] < 3) continue;
      const double* p = ringXy(r);
      for (uint32_t i = 0; i < _counts[r]; ++i) {
        if (std::isfinite(p[2 * i]) && std::isfinite(p[2 * i + 1])) b.add(p[2 * i], p[2 * i + 1]);
      }
    }
  }
}

Box FlatLayer::extent() const {
  Box e;
  for (const Box& b : _boxes) e.add(b);
  return e;
}

// Builds the feature from its rings whatever their order or winding. Rings at even depth are
// shells and those at odd depth are holes. Nested squares of area 100, 36 and 4 get depths 0, 1
// and 2: the second is a hole in the first, and the third is an island with a polygon of its own.
// Null when no ring keeps three points.
GeomPtr FlatLayer::polygon(uint32_t f) const {
  GEOSContextHandle_t h = geosContext();
  std::vector<std::vector<Pt>> rings;
  for (uint32_t r = ringBegin(f); r < ringEnd(f); ++r) {
    std::vector<Pt> pts = cleanRing(ringXy(r), ringSize(r));
    if (pts.size() >= 3) rings.push_back(std::move(pts));
  }
  if (rings.empty()) return nullptr;
  if (rings.size() == 1) return makePolygon(rings[0], {});

  // Nesting: a ring's depth is the number of larger rings of the feature around it.
  const size_t n = rings.size();
  std::vector<double> area(n);
  std::vector<Box> boxes(n);
  for (size_t i = 0; i < n; ++i) {
    area[i] = std::abs(shoelace(rings[i]));
    boxes[i] = boxOf(rings[i]);
  }
  auto contains = [&](size_t outer, size_t inner) {
    // The strict comparison keeps two identical rings from containing each other; the box test
    // spares most ring walks.
    if (!(area[outer] > area[inner]) || !boxes[inner].within(boxes[outer])) return false;
    // The midpoint of the first edge tests inside even when a hole touches its shell at a vertex.
    const Pt probe{(rings[inner][0].x + rings[inner][1].x) / 2,
                   (rings[inner][0].y + rings[inner][1].y) / 2};
    return inRing(probe, rings[outer]);
  };
  std::vector<int> depth(n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (i != j && contains(j, i)) ++depth[i];

  std::vector<GeomPtr> polys;
  for (size_t s = 0; s < n; ++s) {
    if (depth[s] % 2 != 0) continue;
    std::vector<const std::vector<Pt>*> holes;
    for (size_t k = 0; k < n; ++k) {
      // One level deeper and inside this shell: depth alone would also pick up the holes of other
      // shells.
      if (depth[k] != depth[s] + 1 || !contains(s, k)) continue;
      holes.push_back(&rings[k]);
    }
    if (GeomPtr p = makePolygon(rings[s], holes)) polys.push_back(std::move(p));
  }
  (void)h;
  return polygonsToGeometry(std::move(polys));
}

// The rings are appended closed, each shell followed by its holes, and what `rings` already held
// stays.
void appendRings(const GEOSGeometry* g, std::vector<std::vector<Pt>>& rings) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> polys;
  collectPolygons(g, polys);
  for (const auto& p : polys) {
    rings.push_back(ringPoints(GEOSGetExteriorRing_r(h, p.get())));
    const int holes = GEOSGetNumInteriorRings_r(h, p.get());
    for (int i = 0; i < holes; ++i)
      rings.push_back(ringPoints(GEOSGetInteriorRingN_r(h, p.get(), i)));
  }
}

// Null when the shell has too few points; a hole with too few is left out and the polygon is still
// made. The points are copied, so the vectors need not outlive the call.
GeomPtr makePolygon(const std::vector<Pt>& shell,
                    const std::vector<const std::vector<Pt>*>& holes) {
  GEOSContextHandle_t h = geosContext();
  GEOSGeometry* outer = makeRing(h, shell);
  if (!outer) return nullptr;
  std::vector<GEOSGeometry*> inner;
  for (const auto* hole : holes) {
    if (GEOSGeometry* r = makeRing(h, *hole)) inner.push_back(r);
  }
  GEOSGeometry* poly =
      GEOSGeom_createPolygon_r(h, outer, inner.data(), static_cast<unsigned>(inner.size()));
  if (!poly) {
    GEOSGeom_destroy_r(h, outer);
    for (auto* r : inner) GEOSGeom_destroy_r(h, r);
  }
  return own(poly);
}

std::vector<GeomPtr> polygonParts(const GEOSGeometry* g) {
  std::vector<GeomPtr> out;
  if (g) collectPolygons(g, out);
  return out;
}

// Gives the simplest type that fits: null for no polygons, the polygon itself for one, a
// MultiPolygon for more.
GeomPtr polygonsToGeometry(std::vector<GeomPtr> polys) {
  if (polys.empty()) return nullptr;
  if (polys.size() == 1) return std::move(polys[0]);
  return collect(GEOS_MULTIPOLYGON, std::move(polys));
}

// --- BoxTree -------------------------------------------------------------------------------

namespace {

// A geometry whose envelope is the box: the diagonal (a point for an empty extent).
GeomPtr boxGeometry(const Box& b) {
  GEOSContextHandle_t h = geosContext();
  // A box without width and height has no diagonal, so a point carries its envelope.
  if (b.minX == b.maxX && b.minY == b.maxY)
    return own(GEOSGeom_createPointFromXY_r(h, b.minX, b.minY));
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 2, 2);
  GEOSCoordSeq_setXY_r(h, seq, 0, b.minX, b.minY);
  GEOSCoordSeq_setXY_r(h, seq, 1, b.maxX, b.maxY);
  return own(GEOSGeom_createLineString_r(h, seq));
}

// Ids travel through the tree in the pointer itself and are never dereferenced, so id 0 is as good
// as the others.
void collectId(void* item, void* user) {
  static_cast<std::vector<size_t>*>(user)->push_back(reinterpret_cast<size_t>(item));
}

}  // namespace

BoxTree::BoxTree() : _tree(GEOSSTRtree_create_r(geosContext(), 10)) {
  if (!_tree) throw std::runtime_error("STRtree");
}

BoxTree::~BoxTree() { GEOSSTRtree_destroy_r(geosContext(), _tree); }

// Insert everything before the first query: an STRtree is built at that point and takes no more
// items. An empty box is skipped, so its id never turns up in a result.
void BoxTree::insert(const Box& box, size_t id) {
  if (box.empty()) return;
  GeomPtr g = boxGeometry(box);
  if (!g) throw std::runtime_error("box geometry");
  // The tree keeps a copy of the envelope only.
  GEOSSTRtree_insert_r(geosContext(), _tree, g.get(), reinterpret_cast<void*>(id));
}

// Returns the ids whose boxes meet `box`, touching included. These are candidates only, as the
// shapes inside the boxes may still lie apart.
std::vector<size_t> BoxTree::query(const Box& box) const {
  std::vector<size_t> ids;
  if (box.empty()) return ids;
  GeomPtr g = boxGeometry(box);
  if (!g) throw std::runtime_error("box geometry");
  GEOSSTRtree_query_r(geosContext(), _tree, g.get(), collectId, &ids);
  // Ascending order makes the result independent of the tree's inner layout.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// --- measures --------------------------------------------------------------------------------

double metresPerDegLat(double lat) {
  const double e2 = kWgs84F * (2 - kWgs84F);
  const double s = std::sin(lat * kDegToRad);
  const double w = 1 - e2 * s * s;
  // Length of a degree along the meridian, from its radius of curvature a(1 - e²) / w^1.5. It
  // grows from about 110574 m at the equator to about 111694 m at the poles.
  return kWgs84A * (1 - e2) / (w * std::sqrt(w)) * kDegToRad;
}

double metresPerDegLon(double lat) {
  const double e2 = kWgs84F * (2 - kWgs84F);
  const double s = std::sin(lat * kDegToRad);
  // Length of a degree along the parallel: about 111320 m at the equator, about 55800 m at 60° and
  // practically nothing at the poles.
  return kWgs84A / std::sqrt(1 - e2 * s * s) * std::cos(lat * kDegToRad) * kDegToRad;
}

// The scales are fixed at the origin, so the frame is accurate only near it. The lower bound on
// `_kx` keeps toDegrees from dividing by zero at a pole, where a degree of longitude has no
// length.
LocalFrame::LocalFrame(double lon0, double lat0)
    : _lon0(lon0),
      _lat0(lat0),
      _kx(std::max(topo::metresPerDegLon(lat0), 1e-3)),
      _ky(topo::metresPerDegLat(lat0)) {}

GeomPtr LocalFrame::toMetres(const GEOSGeometry* g) const {
  FrameData d{_lon0, _lat0, _kx, _ky};
  return own(GEOSGeom_transformXY_r(geosContext(), g, toMetresCb, &d));
}

GeomPtr LocalFrame::toDegrees(const GEOSGeometry* g) const {
  FrameData d{_lon0, _lat0, _kx, _ky};
  return own(GEOSGeom_transformXY_r(geosContext(), g, toDegreesCb, &d));
}

double geodesicAreaM2(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  // Integrated relative to each ring's first vertex, so that a sliver a few micrometres wide
  // keeps its digits (PROJ's polygon sum carries an error far above such areas).
  static const EllipsoidArea ellipsoid;
  // The absolute value makes the result independent of the ring's winding.
  auto ringArea = [&](const GEOSGeometry* ring) {
    const std::vector<double> xy = interleaved(ringPoints(ring));
    return std::abs(ellipsoid.ringSigned(xy.data(), xy.size() / 2));
  };
  double total = 0;
  for (const auto& p : polygonParts(g)) {
    double a = ringArea(GEOSGetExteriorRing_r(h, p.get()));
    const int holes = GEOSGetNumInteriorRings_r(h, p.get());
    for (int i = 0; i < holes; ++i) a -= ringArea(GEOSGetInteriorRingN_r(h, p.get(), i));
    // Clamped per polygon, so that one whose holes measure larger than its shell cannot reduce the
    // area of the others.
    total += std::max(a, 0.0);
  }
  return total;
}

double geodesicDistanceM(const Pt& a, const Pt& b) {
  double s12 = 0;
  // The geodesic library takes latitude before longitude, hence y before x; results passed as null
  // are not returned.
  geod_inverse(&wgs84Geodesic(), a.y, a.x, b.y, b.x, &s12, nullptr, nullptr);
  return s12;
}

// Direction at `a` towards `b`, clockwise from north and between -180 and 180: due east is 90, due
// west -90.
double geodesicAzimuthDeg(const Pt& a, const Pt& b) {
  double azi1 = 0;
  geod_inverse(&wgs84Geodesic(), a.y, a.x, b.y, b.x, nullptr, &azi1, nullptr);
  return azi1;
}

// --- threads -------------------------------------------------------------------------------

size_t workerCount(size_t n, size_t chunk) {
  // hardware_concurrency may return 0 when the number is unknown.
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  // Rounds up: 100 items in chunks of 30 are (100 + 29) / 30 = 4 chunks, so no more than 4
  // workers. The result is never below 1, even for no items.
  const size_t chunks = (n + std::max<size_t>(chunk, 1) - 1) / std::max<size_t>(chunk, 1);
  return std::max<size_t>(1, std::min({hw, size_t(8), chunks}));
}

// Calls `body(worker, begin, end)` on half-open ranges that cover 0 to n once, unless an error or
// cancellation stops it early. Chunks may run at the same time and finish in any order, so `body`
// must not share unguarded state between workers. `worker` stays below workerCount(n, chunk),
// which lets a caller size per-worker storage beforehand.
void parallelChunks(size_t n, size_t chunk,
                    const std::function<void(size_t, size_t, size_t)>& body) {
  if (n == 0) return;
  chunk = std::max<size_t>(chunk, 1);
  const size_t threads = workerCount(n, chunk);
  if (threads <= 1) {
    for (size_t begin = 0; begin < n; begin += chunk) {
      throwIfCancelled();
      body(0, begin, std::min(n, begin + chunk));
    }
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // One slot per worker, written by that worker alone and read after the joins, so no lock is
  // needed.
  std::vector<std::exception_ptr> errors(threads);
  // The workers stop with the caller: they take its cancel flag and look at it between chunks.
  // They report their steps on its progress report too.
  const volatile int32_t* cancel = cancelFlag();
  ProgressReport* progress = progressReport();
  auto run = [&](size_t worker) {
    CancelFlagScope scope(cancel);
    ProgressScope progressScope(progress);
    try {
      for (;;) {
        if (failed.load()) return;
        throwIfCancelled();
        // The atomic step gives each chunk to one worker. With n = 100 and chunk = 30 the starts
        // are 0, 30, 60 and 90, the last range ends at 100, and a start of 120 ends a worker's
        // loop.
        const size_t begin = next.fetch_add(chunk);
        if (begin >= n) return;
        body(worker, begin, std::min(n, begin + chunk));
      }
    } catch (...) {
      // An exception leaving a std::thread would end the process, so it is stored for the caller.
      // The flag makes the other workers stop before their next chunk; chunks already running
      // finish.
      errors[worker] = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(run, t);
  // The calling thread works as worker 0, which is why the pool starts at 1.
  run(0);
  for (auto& th : pool) th.join();
  // Only after every join, because the workers use locals of this call. If several failed, the
  // error of the lowest worker number is thrown and the rest are dropped.
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace mivo::topo
