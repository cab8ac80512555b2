#pragma once
// The map in 3D: which terrain is shown (a local DEM raster or the visible online service), how
// the map enters and leaves 3D, the viewer that replaces the 2D canvas and what is draped on it,
// the viewer's reports, and the online terrain services bound to the map (the one open source,
// the services that failed to open, the panel's and toolbar's actions).
//
// Everything runs on the UI thread. Operations that wait check afterwards that the map is still
// mounted; opening a source is single-flight.
#include "features/map/map_terrain_3d.h"
#include "features/terrain/online_terrain_source.h"
#include "features/terrain/terrain_3d_source_selector.h"
#include "features/terrain/terrain_view.h"
#include "features/terrain/terrain_workbench_state.h"

#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace terrakit {

class MapViewState;
class OnlineTerrainStore;
class TerrainRgbElevationSource;
class ImageryDrapeSource;
class GeoTiffSource;
class ElevationSource;
struct BaseMapSource;
struct RasterOverlay;
struct OnlineTerrainSourceDraft;

class MapTerrain3DPart : public MapTerrain3D {
public:
  static constexpr double kEarthRadiusM = 6378137.0;
  // 2·tan 22.5°: the viewer's 45° vertical field of view turns a distance into a 2D scale.
  static constexpr double kDistanceFactor = 0.82842712;
  static constexpr int kLogBudget = 12;
  static inline const QString kNoSourceText =
      QStringLiteral("请先启用一个地形图层，或加载 DEM/高程栅格图层");
  static inline const QString kAutoExitText = QStringLiteral("地形图层已隐藏，已退出 3D");
  static inline const QString kOnlineUnavailableText = QStringLiteral("在线地形服务暂时不可用");

  explicit MapTerrain3DPart(MapViewState& map);
  MapTerrain3DPart(const MapTerrain3DPart&) = delete;
  MapTerrain3DPart& operator=(const MapTerrain3DPart&) = delete;
  ~MapTerrain3DPart() override;

  // ---- Choosing the terrain ---------------------------------------------------------------
  Terrain3DSourceChoice _desired3DChoice() const;
  // Visible DEM candidates from the top of the layer list.
  QStringList _visibleLocalDemIds() const;
  // The active entry when it is a visible DEM candidate.
  std::optional<QString> _activeLocalDemId() const;
  // An open elevation source and not known to be unusable.
  bool _is3DLocalDemCandidate(const RasterOverlay& raster) const;
  // The visible DEM candidate with that id.
  std::shared_ptr<RasterOverlay> _local3DRasterById(const std::optional<QString>& id) const;
  // 3D is on and this raster is the shown or the pinned terrain.
  bool _isRaster3DActive(const RasterOverlay& raster) const;

  // ---- Entering and leaving ---------------------------------------------------------------
  QFuture<void> _toggle3D();
  QFuture<void> _toggleLocalDem3D(const std::shared_ptr<RasterOverlay>& raster);
  // Brings the shown local terrain in line with the choice, or leaves 3D.
  QFuture<void> _sync3DSource();
  // Leaves 3D; the 2D view is restored from the viewer's last camera.
  void _exit3D();
  bool _shouldShowTerrain3DToggle() const;
  bool terrain3DOn() const override { return _terrain3DOn; }
  void _bumpDrapeEpoch() override;
  void _flyTo3D(double x, double y, double distance) override;

  // ---- Draped data ------------------------------------------------------------------------
  // [minX, minY, maxX, maxY] of the service's TileJSON bounds (unit-sphere Mercator).
  static std::array<double, 4> _onlineTerrainMercBounds(const TerrainRgbElevationSource& source);
  std::shared_ptr<RasterOverlay> _drape3DRasterOverlay() const;
  std::shared_ptr<GeoTiffSource> _drape3DRasterSource() const;
  std::optional<std::array<double, 4>> _drape3DRasterMercBounds() const;
  std::shared_ptr<BaseMapSource> _drape3DImageryBaseMapSource() const;
  // An online source, or an MBTiles file whose "format" is not "pbf" or "mvt".
  static bool _isRasterTileSource(const BaseMapSource& source);
  std::shared_ptr<ImageryDrapeSource> _drape3DImagerySource();
  std::optional<std::array<double, 4>> _drape3DOverlayBounds() const;
  void _disposeImageryDrapeSource();

  // ---- The viewer's reports ---------------------------------------------------------------
  void _onTerrain3DPick(double x, double y, double elevation);
  void _onTerrain3DCamera(double targetX, double targetY, double distance, double yaw);
  void _onTerrain3DFps(double fps);

  // ---- The terrain canvas -----------------------------------------------------------------
  // Brings the viewer inside `canvas` in line with the state (made, kept or dropped by its
  // key) while 3D is on; drops it in 2D. Asks for the syncs a mismatch needs after the frame.
  void _buildTerrainCanvas(QWidget* canvas);
  // What the canvas shows instead of a viewer; none while a viewer is shown.
  const std::optional<QString>& terrainMessage() const { return _terrainMessage; }
  TerrainView* terrainView() const { return _terrainView; }
  const QString& terrainViewKey() const { return _terrainViewKey; }
  // Makes the viewer's engine and drape renderer (tests put the recording library here).
  TerrainView::EngineFactory _engineFactory;
  TerrainView::DrapeRendererFactory _drapeRendererFactory;

  // ---- The 3D toolbar ---------------------------------------------------------------------
  // What is draped: the first visible raster, else the imagery base map, while draping is on.
  TerrainDrapeStatus _terrainDrapeStatus() const;
  TerrainWorkbenchSummary _terrainWorkbenchSummary() const;
  // The terrain-source menu: the online services in the store's order, then every raster of
  // the layer list from the top.
  QList<TerrainWorkbenchSourceEntry> _terrainWorkbenchSourceEntries() const;
  // Makes the entry's source the terrain: an online service becomes the visible one (dropping
  // the pinned DEM); a raster is pinned, opening its heights first when it has none.
  void _activateTerrainSource(const TerrainWorkbenchSourceEntry& entry);
  // The viewer returns to its first camera.
  void _resetTerrain3DView();

  // ---- Online terrain ---------------------------------------------------------------------
  void _loadOnlineTerrainSources();
  void _onOnlineTerrainChanged();
  QFuture<void> _syncOnlineTerrainSource();
  void _disposeOnlineTerrainElevation();
  std::optional<OnlineTerrainSource> _visibleOnlineTerrainSource() const;
  void _setOnlineTerrainVisible(const OnlineTerrainSource& source, bool visible);
  QFuture<void> _addOnlineTerrainSource();
  QFuture<void> _editOnlineTerrainSource(const OnlineTerrainSource& source);
  QFuture<void> _removeOnlineTerrainSource(const OnlineTerrainSource& source);
  QFuture<void> _fitOnlineTerrainSource(const OnlineTerrainSource& source);
  QFuture<void> _toggleOnlineTerrain3D(const OnlineTerrainSource& source);
  QFuture<void> _showOnlineTerrainInfo(const OnlineTerrainSource& source);
  std::optional<OnlineTerrainSource> _onlineTerrainSourceById(const QString& id) const override;
  // The open source when it belongs to the visible service (what the contours are drawn from).
  std::shared_ptr<TerrainRgbElevationSource> _visibleOpenOnlineTerrain() const override;
  // Opens a service (tests replace it; the default reads the service over HTTP).
  std::function<QFuture<std::shared_ptr<TerrainRgbElevationSource>>(const OnlineTerrainSource&)>
      _openOnlineTerrain;

  // ---- Fields -----------------------------------------------------------------------------
  OnlineTerrainStore& _onlineTerrainStore;
  std::shared_ptr<TerrainRgbElevationSource> _onlineTerrainElevation;
  std::optional<QString> _onlineTerrainElevationId;
  bool _onlineTerrainOpening = false;
  QFuture<void> _onlineTerrainOpen;  // the running open, while `_onlineTerrainOpening`
  QSet<QString> _failedOnlineTerrainIds;
  bool _terrain3DOn = false;
  std::shared_ptr<RasterOverlay> _terrain3DRaster;
  bool _terrain3DSyncing = false;
  QSet<QString> _failedDemIds;
  double _terrainExaggeration = 1.0;
  int _terrainRampIndex = 0;  // 0 地形, 1 光谱, 2 灰度, 3 蓝黄
  double _terrainLightAzimuthDeg = 315.0;
  double _terrainLightAltitudeDeg = 45.0;
  bool _drapeEnabled = false;
  std::optional<QString> _pinnedDemId;
  std::shared_ptr<ImageryDrapeSource> _drapeImagery;
  std::optional<QString> _drapeImageryKey;
  int _terrainLogBudget = kLogBudget;
  int _drapeEpoch = 0;
  int _selectionHighlightEpoch = 0;
  std::optional<std::array<double, 4>> _selectionHighlightBounds;
  struct Camera {
    double targetX = 0, targetY = 0, distance = 0, yaw = 0;
  };
  std::optional<Camera> _lastTerrainCamera;
  std::shared_ptr<TerrainViewController> _terrainController;
  // The last fly-to asked for (x, y, distance), whether or not a viewer took it.
  std::optional<std::array<double, 3>> _lastFlyTo;

private:
  // Runs `fn` after the next frame while the map is still mounted.
  void _afterFrame(std::function<void()> fn);
  TerrainViewOptions _viewerOptions(std::shared_ptr<TerrainElevationSource> source,
                                    const std::array<double, 4>& mercBounds);
  void _showViewer(QWidget* canvas, const QString& key,
                   std::shared_ptr<TerrainElevationSource> source,
                   const std::array<double, 4>& mercBounds);
  void _dropViewer();

  MapViewState& _map;
  QPointer<TerrainView> _terrainView;
  QString _terrainViewKey;
  std::optional<QString> _terrainMessage;
  bool _syncAfterFrameAsked = false;
  bool _onlineSyncAfterFrameAsked = false;
};

}  // namespace terrakit
