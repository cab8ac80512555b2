#pragma once
// Polygon features read straight from their GeoJSON text, without a parsed tree: on layer-sized
// work a tree per feature costs more than the geometry work itself.
#include <cstdint>
#include <string_view>
#include <vector>

namespace mivo {

// The rings of a Polygon or MultiPolygon: x, y of every position, ring after ring.
struct PolygonalCoords {
  bool multi = false;
  std::vector<double> xy;
  std::vector<uint32_t> ringEnds;     // end of each ring, counted in positions
  std::vector<uint32_t> polygonEnds;  // end of each polygon, counted in rings
  void clear() {
    multi = false;
    xy.clear();
    ringEnds.clear();
    polygonEnds.clear();
  }
};

// A feature as far as the plain reading goes.
struct FeatureScan {
  bool hasGeometry = false;     // a geometry that is not null
  std::string_view properties;  // the text of "properties", for the caller to parse; empty
                                // when there is none
};

// Reads the text of a Feature object whose "geometry" is absent, null, or a Polygon or
// MultiPolygon of closed rings of at least four two-number positions within the engine's range
// (see kMaxCoordinate), and whose other members, "properties" aside, are valid JSON. The numbers
// are the very values the JSON library reads. False for anything else (escapes in a key, a member
// given twice, another geometry, positions with z, text that is not plain JSON, ...): the caller
// then reads the feature with the JSON library, which also reports what is wrong with it.
bool scanPolygonalFeature(std::string_view text, FeatureScan& scan, PolygonalCoords& coords);

}  // namespace mivo
