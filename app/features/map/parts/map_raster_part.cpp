#include "features/map/parts/map_raster_part.h"

#include "features/map/map_view_state.h"
#include "features/raster/raster_overlay.h"

namespace terrakit {

MapRasterPart::MapRasterPart(MapViewState& map) : _map(map) {}

void MapRasterPart::_bumpDrapeEpoch() {
  if (_is3DMode) ++_drapeEpoch;
}

void MapRasterPart::_flyTo3D(double x, double y, double distance) {
  _lastFlyTo = std::array<double, 3>{x, y, distance};
}

void MapRasterPart::_loadOnlineTerrainSources() {
  // The online terrain sources are restored by the terrain subsystem.
}

QFuture<void> MapRasterPart::_loadRasterPath(const QString& path) {
  // Stand-in until the raster reader arrives: the file is refused with a clear message.
  _map.setState([&] {
    _map._errorText =
        QStringLiteral("暂不支持加载栅格文件：") + MapViewState::_fileNameFromPath(path);
  });
  return QtFuture::makeReadyFuture();
}

void MapRasterPart::_disposeRasterEntry(RasterOverlay& overlay) { overlay.release(); }

void MapRasterPart::_disposeImageryDrapeSource() {}

void MapRasterPart::_disposeOnlineTerrainElevation() {}

}  // namespace terrakit
