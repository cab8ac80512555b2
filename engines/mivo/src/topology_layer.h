#pragma once
// The polygon layer as the topology checks see it: flat longitude/latitude rings grouped by
// feature, turned into GEOS polygons on demand, plus the shared tools of the checks: boxes and
// a GEOS STRtree over them, a local metric frame, geodesic measures and a small thread pool.
#include <geos_c.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "geos_util.h"

namespace mivo::topo {

struct Pt {
  double x = 0;  // longitude, degrees
  double y = 0;  // latitude, degrees
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
};

struct Box {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();

  bool empty() const { return !(minX <= maxX && minY <= maxY); }
  void add(double x, double y);
  void add(const Box& b);
  bool intersects(const Box& b) const {
    return !(b.minX > maxX || b.maxX < minX || b.minY > maxY || b.maxY < minY);
  }
  bool within(const Box& b) const {
    return minX >= b.minX && maxX <= b.maxX && minY >= b.minY && maxY <= b.maxY;
  }
};

// Box of a geometry; empty when GEOS cannot tell.
Box boxOf(const GEOSGeometry* g);

// A ring without its closing vertex and without repeated consecutive vertices.
std::vector<Pt> cleanRing(const double* xy, size_t count);
std::vector<Pt> cleanRing(const std::vector<Pt>& ring);
// x, y, x, y, ... of the points.
std::vector<double> interleaved(const std::vector<Pt>& pts);

// A polygon layer in flat arrays. The arrays are borrowed (detectors) or owned (repairs, which
// flatten their GEOS geometries). Every feature's box is computed up front.
class FlatLayer {
public:
  // Throws std::invalid_argument when the offsets or counts are inconsistent.
  FlatLayer(const double* xy, const uint32_t* ringCounts, const uint32_t* featureRingOffsets,
            uint32_t featureCount, uint32_t ringCount);
  // Owned arrays built from one polygonal geometry (or none) per feature.
  explicit FlatLayer(const std::vector<const GEOSGeometry*>& features);

  FlatLayer(const FlatLayer&) = delete;
  FlatLayer& operator=(const FlatLayer&) = delete;

  uint32_t featureCount() const { return _featureCount; }
  uint32_t ringBegin(uint32_t f) const { return _offsets[f]; }
  uint32_t ringEnd(uint32_t f) const { return _offsets[f + 1]; }
  const double* ringXy(uint32_t r) const { return _xy + 2 * _ringStart[r]; }
  uint32_t ringSize(uint32_t r) const { return _counts[r]; }
  // Empty for a feature without a usable ring.
  const Box& box(uint32_t f) const { return _boxes[f]; }
  Box extent() const;

  // The feature as a GEOS Polygon or MultiPolygon on the calling thread's context; null when it
  // has no ring of three distinct vertices. Flat arrays carry no hole flags: a ring inside an
  // odd number of the feature's other rings is a hole of the smallest shell around it.
  GeomPtr polygon(uint32_t f) const;

private:
  void index();

  std::vector<double> _ownXy;
  std::vector<uint32_t> _ownCounts;
  std::vector<uint32_t> _ownOffsets;
  const double* _xy = nullptr;
  const uint32_t* _counts = nullptr;
  const uint32_t* _offsets = nullptr;
  uint32_t _featureCount = 0;
  uint32_t _ringCount = 0;
  std::vector<uint64_t> _ringStart;
  std::vector<Box> _boxes;
};

// The rings of a polygonal geometry (collections searched), each closed as GEOS keeps it.
void appendRings(const GEOSGeometry* g, std::vector<std::vector<Pt>>& rings);

// GEOS polygon from rings given as closed or open point lists; null when the shell is unusable.
GeomPtr makePolygon(const std::vector<Pt>& shell, const std::vector<const std::vector<Pt>*>& holes);

// A GEOS STRtree over boxes. Queries run on the thread that built it.
class BoxTree {
public:
  BoxTree();
  ~BoxTree();
  BoxTree(const BoxTree&) = delete;
  BoxTree& operator=(const BoxTree&) = delete;

  void insert(const Box& box, size_t id);
  // Ids whose boxes intersect `box`, ascending.
  std::vector<size_t> query(const Box& box) const;

private:
  GEOSSTRtree* _tree = nullptr;
};

// An equirectangular frame in metres around a point, scaled by the WGS 84 radii of curvature
// there: conformal at its centre, accurate to well under 1e-4 over a few kilometres.
class LocalFrame {
public:
  LocalFrame(double lon0, double lat0);
  static LocalFrame around(const Box& b) {
    return LocalFrame((b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2);
  }
  double metresPerDegLon() const { return _kx; }
  double metresPerDegLat() const { return _ky; }
  double toX(double lon) const { return (lon - _lon0) * _kx; }
  double toY(double lat) const { return (lat - _lat0) * _ky; }
  double toLon(double x) const { return _lon0 + x / _kx; }
  double toLat(double y) const { return _lat0 + y / _ky; }
  GeomPtr toMetres(const GEOSGeometry* g) const;
  GeomPtr toDegrees(const GEOSGeometry* g) const;

private:
  double _lon0;
  double _lat0;
  double _kx;
  double _ky;
};

// Metres per degree of latitude and of longitude at a latitude, on WGS 84.
double metresPerDegLat(double lat);
double metresPerDegLon(double lat);

// Ellipsoidal area of a longitude/latitude polygonal geometry in m² (holes subtracted).
double geodesicAreaM2(const GEOSGeometry* g);
// Geodesic distance between two longitude/latitude points in metres.
double geodesicDistanceM(const Pt& a, const Pt& b);
// Forward azimuth in degrees from a towards b.
double geodesicAzimuthDeg(const Pt& a, const Pt& b);

// Polygons of `g` as single parts (MultiPolygon and collections split), owned copies.
std::vector<GeomPtr> polygonParts(const GEOSGeometry* g);
// Polygon for one part, MultiPolygon for several, null for none.
GeomPtr polygonsToGeometry(std::vector<GeomPtr> polys);

// Work split over up to 8 threads, each with its own GEOS context: workers take chunks of
// [0, n) in turn. `workers` threads are used (see workerCount); body(worker, begin, end) may
// keep per-worker state indexed by `worker`. An exception in any chunk is rethrown.
size_t workerCount(size_t n, size_t chunk);
void parallelChunks(size_t n, size_t chunk,
                    const std::function<void(size_t worker, size_t begin, size_t end)>& body);

}  // namespace mivo::topo
