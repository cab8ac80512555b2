#pragma once
// What the map's own code needs of its 3D mode: whether it is on, the camera moves it passes on,
// the drapes it asks to be made again, and the online terrain services bound to the map. The
// map's 3D part answers it; the hub hands it to the code below that part.
#include "features/terrain/online_terrain_source.h"

#include <QString>

#include <memory>
#include <optional>

namespace terrakit {

class TerrainRgbElevationSource;

class MapTerrain3D {
public:
  virtual ~MapTerrain3D() = default;

  // The 3D viewer replaces the 2D canvas.
  virtual bool terrain3DOn() const = 0;
  // In 3D only: every draped vector texture is made again.
  virtual void _bumpDrapeEpoch() = 0;
  // A camera move of the map in 3D: the viewer flies to (x, y) Mercator metres at `distance`.
  virtual void _flyTo3D(double x, double y, double distance) = 0;
  // The stored online terrain service with this id.
  virtual std::optional<OnlineTerrainSource> _onlineTerrainSourceById(const QString& id) const = 0;
  // The visible online terrain service's open elevation source; null when none is open.
  virtual std::shared_ptr<TerrainRgbElevationSource> _visibleOpenOnlineTerrain() const = 0;
};

}  // namespace terrakit
