#pragma once
// Finding the four kinds of topology fault in a polygon layer: gaps (narrow uncovered space
// between or inside polygons), overlaps (area covered by two features), spikes and slivers
// (needle-thin protrusions or cracks of one ring) and kinks (self-intersections of a feature).
// Measures are metric on WGS 84: m², m and degrees.
#include <cstdint>
#include <string>
#include <vector>

#include "geos_util.h"
#include "topology_layer.h"

namespace mivo::topo {

// Below these a measured fault is floating-point noise, not a fault of the data.
constexpr double kMinGapAreaM2 = 1e-6;
constexpr double kMinGapWidthM = 1e-5;
constexpr double kMinOverlapAreaM2 = 1e-6;

// A gap exactly as wide as the tolerance is within it: the check has this much relative room,
// far below what a report shows and above the rounding of the local metric frames.
constexpr double kToleranceSlack = 1e-4;

struct GapIssue {
  GeomPtr geometry;  // Polygon, longitude/latitude
  double areaM2 = 0;
  double widthM = 0;               // diameter of the largest disc inside the gap
  Pt centre;                       // see centreOf, longitude/latitude
  std::vector<uint32_t> features;  // the features along its edge, ascending (two or more)
};

struct OverlapIssue {
  GeomPtr geometry;  // Polygon or MultiPolygon, longitude/latitude
  double areaM2 = 0;
  uint32_t first = 0;  // feature indexes, first < second
  uint32_t second = 0;
  Pt centre;  // see centreOf, longitude/latitude
};

// The largest disc inside a longitude/latitude polygonal geometry, measured in metres to a
// thousandth of its size, at a cost bounded by the geometry's vertices whatever its shape; a
// diameter of 0 when no disc of `minDiameterM` fits (told by one erosion).
struct InscribedDisc {
  double diameterM = 0;
  Pt centre;
};
InscribedDisc inscribedDisc(const GEOSGeometry* lonLatPolygon, double minDiameterM);
// Where a fault is said to be: its centroid, or the centre of its largest inscribed disc when
// the centroid falls outside it (a bent or ring-shaped piece); `disc` when already measured.
Pt centreOf(const GEOSGeometry* lonLatPolygon, const InscribedDisc* disc = nullptr);

struct PointIssue {
  uint32_t feature = 0;
  Pt point;
  std::vector<Pt> line;  // empty for a point issue
  double angleDeg = 0;
  double lengthM = 0;
  const char* kind = "";
};

// Gaps no wider than `toleranceM`: the pieces of uncovered space that a disc of that diameter
// cannot enter (a closing of the covered area fills them), bounded by two or more features. A
// notch or pocket of a single feature (the corners of a bow-tie, a ring touching itself) is
// that feature's shape, never a gap; nor is space inside a feature or the rounding along the
// edges of overlapping features (an overlap is an overlap, found by findOverlaps). Stops with
// Cancelled between pieces once cancelled. A gap's width is the diameter of the largest disc inside
// it: a straight strip's own width, a little more where a crack bends. Works tile by tile over
// a GEOS STRtree, on several threads.
std::vector<GapIssue> findGaps(const FlatLayer& layer, double toleranceM);
// Pairs of features whose interiors intersect, with the shared area.
std::vector<OverlapIssue> findOverlaps(const FlatLayer& layer);
std::vector<PointIssue> findSpikes(const FlatLayer& layer, double angleDeg, double minLengthM);
std::vector<PointIssue> findKinks(const FlatLayer& layer);

// A spike or sliver of one ring: the tip is `count` vertices from `first` (indexes wrap).
struct SpikeHit {
  size_t first = 0;
  size_t count = 1;
  double angleDeg = 0;
  double lengthM = 0;
};
// `ring` as cleanRing leaves it (open, no repeated vertices).
std::vector<SpikeHit> ringSpikes(const std::vector<Pt>& ring, double angleDeg, double minLengthM);

struct KinkHit {
  Pt point;
  double angleDeg = 0;
};
// Self-intersections among the rings of one feature: crossings and overlapping edges anywhere,
// and a ring touching itself. Rings touching each other at a point are allowed.
std::vector<KinkHit> featureKinks(const std::vector<std::vector<Pt>>& rings);

// GeoJSON FeatureCollection texts of the findings.
std::string gapsJson(const std::vector<GapIssue>& gaps);
std::string overlapsJson(const std::vector<OverlapIssue>& overlaps);
std::string pointIssuesJson(const std::vector<PointIssue>& issues);

}  // namespace mivo::topo
