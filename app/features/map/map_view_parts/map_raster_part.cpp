/*
 * Records the map's 3D requests as plain state, a drape counter and the last camera target, and
 * releases raster overlays.
 */
#include "features/map/map_view_parts/map_raster_part.h"

#include "features/map/map_view_state.h"
#include "features/map/raster_overlay.h"

namespace terrakit {

MapRasterPart::MapRasterPart(MapViewState& map) : _map(map) {}

void MapRasterPart::_bumpDrapeEpoch() {
  if (_is3DMode) ++_drapeEpoch;
}

void MapRasterPart::_flyTo3D(double x, double y, double distance) {
  // Only the newest target is kept; a second call overwrites the first.
  _lastFlyTo = std::array<double, 3>{x, y, distance};
}

void MapRasterPart::_loadOnlineTerrainSources() {
  // The online terrain sources are restored by the terrain subsystem.
}

// Takes a reference, so the overlay object itself outlives this call.
void MapRasterPart::_disposeRasterEntry(RasterOverlay& overlay) { overlay.release(); }

void MapRasterPart::_disposeImageryDrapeSource() {}

void MapRasterPart::_disposeOnlineTerrainElevation() {}

}  // namespace terrakit
