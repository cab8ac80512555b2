#pragma once
// Raster overlays, elevation and the 3D terrain view: what the map core needs of them.
#include "core/value_notifier.h"

#include <QFuture>
#include <QStringList>

#include <array>
#include <optional>

namespace terrakit {

class MapViewState;
struct RasterOverlay;

class MapRasterPart {
public:
  explicit MapRasterPart(MapViewState& map);
  MapRasterPart(const MapRasterPart&) = delete;
  MapRasterPart& operator=(const MapRasterPart&) = delete;

  // In 3D mode only: draped textures are rebuilt.
  void _bumpDrapeEpoch();
  // Moves the 3D camera (x, y in metres, distance in metres) when a 3D view is attached.
  void _flyTo3D(double x, double y, double distance);
  void _loadOnlineTerrainSources();
  // Opens a raster file (or an ESRI grid folder) as a raster entry of the layer list; success
  // shows as a longer list, a failure as the map's error text.
  QFuture<void> _loadRasterPath(const QString& path);
  void _disposeRasterEntry(RasterOverlay& overlay);
  void _disposeImageryDrapeSource();
  void _disposeOnlineTerrainElevation();

  // Ids of the online terrain sources the layer panel lists; its change is the store's
  // change signal.
  ValueNotifier<QStringList>& onlineTerrainStore() { return _onlineTerrainSourceIds; }

  bool _is3DMode = false;
  int _drapeEpoch = 0;
  // The last 3D camera move asked for (x, y, distance), while no 3D view exists.
  std::optional<std::array<double, 3>> _lastFlyTo;

private:
  MapViewState& _map;
  ValueNotifier<QStringList> _onlineTerrainSourceIds;
};

}  // namespace terrakit
