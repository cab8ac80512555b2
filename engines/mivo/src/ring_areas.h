#pragma once
// Ring and feature areas over flat coordinate arrays, shared by the vector loader and the
// per-feature area functions. Coordinates are interleaved (x, y) pairs.
#include <geodesic.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mivo {

// The ring's finite vertices: `xy` itself when every vertex is finite, else a copy in `scratch`
// without the others (a point that did not reproject, a NaN in the source); `count` becomes the
// number kept. Areas and bounds are taken over these, so one bad vertex neither poisons a total
// nor drops its feature from it.
const double* finiteVertices(const double* xy, size_t& count, std::vector<double>& scratch);

// Signed shoelace area of a ring in the units of its coordinates squared; counter-clockwise is
// positive. A closing vertex may be present or not.
double planarRingSignedArea(const double* xy, size_t count);

// Ellipsoidal area on WGS 84 of rings with geodesic edges, given as (longitude, latitude)
// degrees. Short edges are integrated in closed form on the ellipsoid (chord plus the
// geodesic's bulge, exact to fifth order in the edge length); longer edges take the geodesic's
// own contribution from PROJ. The result matches PROJ's geodesic polygon area while costing a
// sine and a logarithm per vertex instead of an inverse geodesic problem per edge.
class EllipsoidArea {
public:
  EllipsoidArea();
  // Signed area in m², counter-clockwise positive.
  double ringSigned(const double* lonLat, size_t count) const;

private:
  double authalicQ(double sinPhi) const;

  geod_geodesic _geod;
  double _e = 0;
  double _e2 = 0;
  double _a2 = 0;
};

// WGS 84 for PROJ's geodesic routines.
const geod_geodesic& wgs84Geodesic();

// Exact geodesic area of one ring with PROJ's geodesic polygon routine, in m², unsigned.
double geodesicRingArea(const double* lonLat, size_t count);

// Whether the point lies inside the ring (even-odd rule; the closing edge is implied).
bool pointInRing(double x, double y, const double* xy, size_t count);

// Area of one feature from the unsigned areas of its rings. Flat arrays carry no hole flags,
// so a ring's role follows from nesting: a ring inside an odd number of the feature's other
// rings is a hole and is subtracted. Ring i of the feature has `counts[i]` vertices starting at
// `rings[i]` and the unsigned area `areas[i]`.
double featureAreaByNesting(const double* const* rings, const uint32_t* counts, const double* areas,
                            size_t ringCount);

// The nesting featureAreaByNesting reads, made once for a feature (arguments as there, which
// it reads until it is gone) and then asked by any number of threads, so that a feature of
// hundreds of thousands of rings (a country with its lakes) is measured in pieces.
class RingNesting {
public:
  RingNesting(const double* const* rings, const uint32_t* counts, const double* areas,
              size_t ringCount);
  ~RingNesting();
  RingNesting(const RingNesting&) = delete;
  RingNesting& operator=(const RingNesting&) = delete;

  // Sets `subtracted[i]` for each ring i of [begin, end) that lies inside an odd number of the
  // feature's larger rings, and clears it for the others; threads may mark ranges apart at once.
  void mark(size_t begin, size_t end, char* subtracted) const;
  // The feature's area: its rings' areas added in ring order, those marked subtracted taken away.
  double area(const char* subtracted) const;

private:
  struct Index;
  std::unique_ptr<Index> _index;
};

}  // namespace mivo
