#pragma once
// Repairs of the topology faults on a layer of GeoJSON features. Every feature comes back in
// its place with its properties and other members; only the geometry of a repaired feature
// changes, and no feature is dropped or emptied.
#include <vector>

#include "geos_util.h"
#include "topology_json.h"

namespace mivo::topo {

// The features of a FeatureCollection with a GEOS copy of each polygonal geometry.
class RepairLayer {
public:
  // Throws std::invalid_argument when the text is not a FeatureCollection.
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
