#pragma once
// Repairs of the topology faults on a layer of GeoJSON features. Every feature comes back in
// its place with its properties and other members; only the geometry of a repaired feature
// changes, and no feature is dropped or emptied.
#include <stdexcept>
#include <vector>

#include "geos_util.h"
#include "topology_json.h"

namespace mivo::topo {

// A feature whose geometry has a position that is not two or three finite numbers within the
// engine's range (see positionsWorkable); `feature` counts from 0.
struct BadPositions : std::invalid_argument {
  explicit BadPositions(size_t index)
      : std::invalid_argument("position out of range or malformed"), feature(index) {}
  size_t feature;
};

// The features of a FeatureCollection with a GEOS copy of each polygonal geometry.
class RepairLayer {
public:
  // Throws std::invalid_argument when the text is not a FeatureCollection, BadPositions when a
  // feature's positions are not workable: nothing of such a layer reaches GEOS.
  explicit RepairLayer(const char* featureCollection);
  // Features made from flat geometries alone, with their index as the only property.
  explicit RepairLayer(std::vector<GeomPtr> geometries);

  size_t size() const { return _geoms.size(); }
  // Null for a feature without polygons (it is passed through untouched).
  const GEOSGeometry* geometry(size_t i) const { return _geoms[i].get(); }
  std::vector<const GEOSGeometry*> geometries() const;
  void replace(size_t i, GeomPtr g);

  // The collection with the repaired geometries written in.
  std::string text() const;

private:
  Json _features = Json::array();
  std::vector<GeomPtr> _geoms;
  std::vector<bool> _changed;
};

struct GapRepairOptions {
  int method = 1;        // 1 longest shared edge, 2 smallest neighbour, 3 shared out
  double maxAreaM2 = 0;  // 0 = no limit
  double maxWidthM = 0;  // 0 = no limit
  double toleranceM = 0.5;
};

void repairGaps(RepairLayer& layer, const GapRepairOptions& options);
// Each overlap goes whole to one side; the other is cut along it, the slivers of the cut left
// out. A feature never comes back in more polygon parts than it had.
void repairOverlaps(RepairLayer& layer);
void repairSpikes(RepairLayer& layer, double angleDeg, double minLengthM);
void repairKinks(RepairLayer& layer, bool keepLargest);

}  // namespace mivo::topo
