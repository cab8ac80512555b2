// The 3D toolbar's side of the map's 3D part: the drape status, the terrain-source menu and
// what its entries and the reset button do.
#include "core/user_messages.h"
#include "features/basemaps/base_map_source.h"
#include "features/map/map_view_state.h"
#include "features/raster/raster_overlay.h"
#include "features/terrain/online_terrain_store.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

// The checks go from the top of the picture down and the first that applies is the answer, so a
// base map is reported only when no raster is draped.
TerrainDrapeStatus MapTerrain3DPart::_terrainDrapeStatus() const {
  if (!_drapeEnabled) return kNoTerrainDrape;
  // The draped raster lies over any base map, so it is what the terrain shows.
  if (const auto raster = _drape3DRasterOverlay()) {
    return {TerrainDrapeKind::orthophoto, raster->name};
  }
  if (const auto base = _drape3DImageryBaseMapSource()) {
    return {base->isMbtiles() ? TerrainDrapeKind::mbtiles : TerrainDrapeKind::onlineBasemap,
            base->name};
  }
  return kNoTerrainDrape;
}

TerrainWorkbenchSummary MapTerrain3DPart::_terrainWorkbenchSummary() const {
  return {_terrainDrapeStatus()};
}

QList<TerrainWorkbenchSourceEntry> MapTerrain3DPart::_terrainWorkbenchSourceEntries() const {
  const Terrain3DSourceChoice choice = _desired3DChoice();
  // Kind and id must both match, because a service and a raster layer are listed together and an
  // id alone does not say which of the two is meant.
  const auto isChoice = [&](Terrain3DSourceKind kind, const QString& id) {
    return choice.kind == kind && choice.id == id;
  };
  QList<TerrainWorkbenchSourceEntry> entries;
  for (const OnlineTerrainSource& source : _onlineTerrainStore.value().sources()) {
    QString status;
    // The order of the tests matters. A failed service reads as unavailable even though it is
    // still visible, and a hidden one never reads as loading while another service opens.
    if (_failedOnlineTerrainIds.contains(source.id)) {
      status = QStringLiteral("不可用");
    } else if (!source.visible) {
      status = QStringLiteral("隐藏");
    } else if (_onlineTerrainOpening && _onlineTerrainElevationId != source.id) {
      status = QStringLiteral("加载中");
    } else {
      status = QStringLiteral("开启");
    }
    entries << TerrainWorkbenchSourceEntry{
        source.id, source.name, Terrain3DSourceKind::onlineTerrain,
        isChoice(Terrain3DSourceKind::onlineTerrain, source.id), status};
  }
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isRaster()) continue;
    const RasterOverlay& raster = *ref->overlay();
    QString status;
    // A raster without an elevation source is listed all the same, because choosing its entry is
    // what starts setting one up.
    if (!raster.elevationSource) {
      status = QStringLiteral("点击启用");
    } else {
      status = ref->visible() ? QStringLiteral("可用") : QStringLiteral("隐藏");
    }
    entries << TerrainWorkbenchSourceEntry{raster.id, raster.name, Terrain3DSourceKind::localDem,
                                           isChoice(Terrain3DSourceKind::localDem, raster.id),
                                           status};
  }
  return entries;
}

void MapTerrain3DPart::_activateTerrainSource(const TerrainWorkbenchSourceEntry& entry) {
  if (entry.kind == Terrain3DSourceKind::onlineTerrain) {
    // A pinned DEM outranks the visible service; choosing the service drops the pin.
    _pinnedDemId.reset();
    // Removed before the sync below, which returns early for a service marked as failed.
    _failedOnlineTerrainIds.remove(entry.id);
    _onlineTerrainStore.setVisible(entry.id, true);
    _map.setState([this] {
      _terrain3DRaster.reset();
      _terrainLogBudget = kLogBudget;
    });
    (void)_syncOnlineTerrainSource();
    return;
  }
  // The layer may have been removed since the entry was made; then nothing happens.
  const LRefPtr ref = _map.layers().byId(entry.id);
  if (!ref || !ref->isRaster()) return;
  const std::shared_ptr<RasterOverlay> raster = ref->overlay();
  // No heights to show yet: _toggleLocalDem3D takes over from here, and the pinning below is left
  // out.
  if (!raster->elevationSource) {
    (void)_toggleLocalDem3D(raster);
    return;
  }
  // Read before setState makes the layer visible; afterwards it would always look shown and the
  // last step would be skipped.
  const bool wasHidden = !ref->visible();
  _failedDemIds.remove(raster->id);
  _map.setState([&] {
    ref->setVisible(true);
    _pinnedDemId = raster->id;
    _terrain3DRaster = raster;
    _terrainLogBudget = kLogBudget;
  });
  // What showing a layer does besides (drawing, the stored layer list, the drape).
  if (wasHidden) _map._setLayerItemVisible(ref, true);
}

void MapTerrain3DPart::_resetTerrain3DView() {
  _terrainController->resetView();
  _lastTerrainCamera.reset();
  _map.messages().toast(QStringLiteral("已复位 3D 视角"));
}

}  // namespace terrakit
