#pragma once
// One batch of features on its way into the compact vector record: flat rings in the source
// CRS, then reprojected, with the batch's share of the area totals and its attribute JSON.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

class OGRCoordinateTransformation;

namespace mivo {

// Ring roles while reading. Rings of lines and points are kept as they are; which role a ring
// finally has depends on the layer's kind, which may only be known after the last feature.
enum RingRole : uint8_t { kOuterRing = 0, kHoleRing = 1, kOpenRing = 2 };

// Geometry kinds as the record counts them.
enum GeomKind : int { kPointKind = 0, kLineKind = 1, kPolygonKind = 2 };

struct Batch {
  std::vector<double> xy;              // (x, y) pairs; source CRS while reading, target after
  std::vector<uint32_t> ringCounts;    // vertices per ring
  std::vector<uint8_t> ringRoles;      // RingRole per ring
  std::vector<uint32_t> featureRings;  // rings per feature
  std::vector<int64_t> fids;
  std::string attrs;                   // feature objects joined by ','
  uint64_t kindCounts[3] = {0, 0, 0};  // features by kind of their geometry
  uint64_t unreadable = 0;             // features whose geometry could not be read
  double planarArea = 0;               // polygon area in source units², holes subtracted
  double geodesicArea = 0;             // m², holes subtracted
  double bounds[4] = {
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

  size_t featureCount() const { return featureRings.size(); }

  // Empties the batch for reuse, keeping its memory.
  void clear() {
    xy.clear();
    ringCounts.clear();
    ringRoles.clear();
    featureRings.clear();
    fids.clear();
    attrs.clear();
    kindCounts[0] = kindCounts[1] = kindCounts[2] = 0;
    unreadable = 0;
    planarArea = geodesicArea = 0;
    bounds[0] = bounds[1] = std::numeric_limits<double>::infinity();
    bounds[2] = bounds[3] = -std::numeric_limits<double>::infinity();
  }
};

// Appends one feature's geometry, given as WKB (ISO or extended flavours, any byte order,
// Z/M dropped), to the batch. Curves and other types without a flat form are linearised by OGR.
// An empty or missing geometry gives a feature without rings; so does an unreadable one
// (truncated, nested deeper than 32 collections), which is also counted in `unreadable`. With
// `planar`, the areas of polygon parts (finite vertices only) are added to `planarArea` from
// the coordinates as read.
void appendWkbFeature(Batch& batch, const uint8_t* wkb, size_t size, bool planar);

// Reprojects the batch's vertices in place. Points that do not transform become NaN.
void transformBatch(Batch& batch, OGRCoordinateTransformation* ct);

// Adds the WGS 84 ellipsoidal area of the batch's polygon rings (vertices in longitude/latitude)
// and widens the bounds, both over finite vertices only. Call after transformBatch.
void finishBatch(Batch& batch, bool ellipsoidalArea);

// JSON text helpers for attribute objects.
void appendJsonString(std::string& out, std::string_view text);  // quoted, escaped, valid UTF-8
void appendJsonDouble(std::string& out, double value);  // shortest form, stays a real; NaN null
void appendJsonInt(std::string& out, int64_t value);

}  // namespace mivo
