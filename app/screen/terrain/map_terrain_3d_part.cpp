// The map in 3D: the terrain choice, entering and leaving, the viewer and its drapes.
#include "screen/terrain/map_terrain_3d_part.h"

#include <QDebug>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/user_messages.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/terrain/drape_overlay_builder.h"
#include "features/terrain/imagery_drape_source.h"
#include "features/terrain/online_terrain_extent.h"
#include "features/terrain/online_terrain_store.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

namespace {

// The elevation source of a DEM raster as the viewer reads it; one per raster so that the key
// and the source stay together.
std::shared_ptr<TerrainElevationSource> demTerrainSource(const RasterOverlay& raster) {
  // The raster's elevation source must already be open here. _buildTerrainCanvas keeps to that by
  // calling this only once `shownReady` holds.
  return std::make_shared<DemTerrainSource>(raster.elevationSource);
}

}  // namespace

// The controller is created once and handed to each viewer through _viewerOptions, so it outlives
// any single viewer and _flyTo3D can call it whether or not one is running. The default opener is
// only a stored function, which can be replaced after construction.
MapTerrain3DPart::MapTerrain3DPart(MapViewState& map)
    : _onlineTerrainStore(OnlineTerrainStore::instance()),
      _terrainController(std::make_shared<TerrainViewController>()),
      _map(map) {
  _openOnlineTerrain = [](const OnlineTerrainSource& source) {
    return TerrainRgbElevationSource::open(source);
  };
}

// The viewer's options hold callbacks that capture this part and a pointer to its log budget, so
// the viewer has to be disposed before those members go.
MapTerrain3DPart::~MapTerrain3DPart() { _dropViewer(); }

// The queued connection runs `fn` once control is back in the event loop, so state is not changed
// in the middle of a canvas build. With the map as the context object, Qt drops the call if the
// map is destroyed first; the mounted() test covers a map that still exists but is no longer
// shown.
void MapTerrain3DPart::_afterFrame(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      &_map,
      [this, fn = std::move(fn)] {
        if (_map.mounted()) fn();
      },
      Qt::QueuedConnection);
}

// ---- Choosing the terrain -----------------------------------------------------------------

bool MapTerrain3DPart::_is3DLocalDemCandidate(const RasterOverlay& raster) const {
  // A raster whose heights have not been opened yet does not qualify, even if its file holds
  // elevation; _toggleLocalDem3D opens them on request. That method also takes the id out of the
  // failed set, so an explicit choice gives a rejected raster another try.
  return raster.elevationSource != nullptr && !_failedDemIds.contains(raster.id);
}

QStringList MapTerrain3DPart::_visibleLocalDemIds() const {
  QStringList ids;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (ref->isRaster() && ref->visible() && _is3DLocalDemCandidate(*ref->overlay())) {
      ids << ref->overlay()->id;
    }
  }
  return ids;
}

std::optional<QString> MapTerrain3DPart::_activeLocalDemId() const {
  const LRefPtr& active = _map.layers().active();
  if (!active || !active->isRaster() || !active->visible()) return std::nullopt;
  if (!_is3DLocalDemCandidate(*active->overlay())) return std::nullopt;
  return active->overlay()->id;
}

std::shared_ptr<RasterOverlay> MapTerrain3DPart::_local3DRasterById(
    const std::optional<QString>& id) const {
  if (!id) return nullptr;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isRaster() || !ref->visible()) continue;
    const auto& overlay = ref->overlay();
    if (overlay->id == *id && _is3DLocalDemCandidate(*overlay)) return overlay;
  }
  return nullptr;
}

bool MapTerrain3DPart::_isRaster3DActive(const RasterOverlay& raster) const {
  if (!_terrain3DOn) return false;
  // The pin counts as well as the shown raster, because a raster may be pinned before a sync has
  // made it the shown one. An unset pin compares unequal to any id.
  return (_terrain3DRaster && _terrain3DRaster->id == raster.id) || _pinnedDemId == raster.id;
}

std::optional<OnlineTerrainSource> MapTerrain3DPart::_visibleOnlineTerrainSource() const {
  return _onlineTerrainStore.value().visibleSource();
}

Terrain3DSourceChoice MapTerrain3DPart::_desired3DChoice() const {
  const QStringList visible = _visibleLocalDemIds();
  // The pin takes the place of the active layer and no online service is offered beside it. A pin
  // whose raster is hidden or rejected is passed over but not cleared, so it counts again once
  // that raster is a visible candidate.
  if (_pinnedDemId && visible.contains(*_pinnedDemId)) {
    return chooseTerrain3DSource(_pinnedDemId, visible, std::nullopt);
  }
  std::optional<QString> online;
  if (auto source = _visibleOnlineTerrainSource()) online = source->id;
  return chooseTerrain3DSource(_activeLocalDemId(), visible, online);
}

// ---- Entering and leaving -----------------------------------------------------------------

QFuture<void> MapTerrain3DPart::_toggle3D() {
  // In 3D the toggle only leaves. _exit3D does not clear the pin, so the next entry prefers the
  // same DEM as long as it is visible.
  if (_terrain3DOn) {
    _exit3D();
    return QtFuture::makeReadyFuture();
  }
  const Terrain3DSourceChoice choice = _desired3DChoice();
  if (choice.kind == Terrain3DSourceKind::none) {
    _map.messages().warning(kNoSourceText);
    return QtFuture::makeReadyFuture();
  }
  // 3D must be switched on before the sync at the end, since _sync3DSource returns at once while
  // it is off. Draping is turned on and the log budget refilled at each entry, whatever the
  // previous 3D session left behind.
  _map.setState([this] {
    _terrain3DOn = true;
    _terrainLogBudget = kLogBudget;
    _drapeEnabled = true;
  });
  int vectors = 0, visibleVectors = 0;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isVector()) continue;
    ++vectors;
    if (ref->visible()) ++visibleVectors;
  }
  qInfo().noquote() << QStringLiteral(
                           "[3D] enter choice=%1/%2 drape=%3 visibleVectors=%4 "
                           "totalVectors=%5")
                           .arg(terrain3DSourceKindName(choice.kind), choice.id.value_or(QString()),
                                _drapeEnabled ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(visibleVectors)
                           .arg(vectors);
  _map.messages().toast(QStringLiteral("3D 模式：矢量/影像已贴合地形显示"));
  if (choice.kind == Terrain3DSourceKind::onlineTerrain) return _syncOnlineTerrainSource();
  return _sync3DSource();
}

// Switches 3D off when this raster is already the shown or pinned terrain, otherwise makes it the
// terrain, reading its heights first if it has none. Each branch has to complete `done`, or the
// returned future would never finish.
QFuture<void> MapTerrain3DPart::_toggleLocalDem3D(const std::shared_ptr<RasterOverlay>& raster) {
  if (!raster) return QtFuture::makeReadyFuture();
  if (_isRaster3DActive(*raster)) {
    _exit3D();
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  // Pins the raster and shows it (entering 3D when needed); `done` ends with that.
  auto show = [this, raster, done] {
    // This comes before the pin is set: while the id is in the failed set, _desired3DChoice would
    // ignore the pin.
    _failedDemIds.remove(raster->id);
    const LRefPtr ref = _map.layers().byId(raster->id);
    _map.setState([&] {
      raster->visible = true;
      _pinnedDemId = raster->id;
    });
    // The raster may have left the layer list while its heights were being read; then there is no
    // list entry to update.
    if (ref) _map._setLayerItemVisible(ref, true);
    // With 3D already on, the raster is swapped in directly, because _toggle3D would leave 3D
    // instead.
    if (_terrain3DOn) {
      _map.setState([&] {
        _terrain3DRaster = raster;
        _terrainLogBudget = kLogBudget;
      });
      done.complete();
      return;
    }
    whenFinished(_toggle3D(), &_map, [done](const QFuture<void>&) { done.complete(); });
  };
  if (raster->elevationSource) {
    show();
    return done.future();
  }

  const FileLoadTicketPtr ticket = _map._beginFileLoading(raster->path, /*cancelable=*/false);
  _map.setState([this] { _map.setErrorText(std::nullopt); });
  using Open = MapRasterPart::ElevationOpen;
  _map.raster()._openRasterElevation(
      raster, [this, ticket, done, show](Open outcome, QString error) {
        // For `gone` only the future is completed and the map is not touched, so this test has to
        // stay ahead of _finishFileLoading.
        if (outcome == Open::gone) {
          done.complete();
          return;
        }
        _map._finishFileLoading(ticket);
        switch (outcome) {
          case Open::attached:
            show();
            return;
          case Open::noElevation:
            _map.messages().warning(QStringLiteral("该影像不含有效高程数据"));
            break;
          case Open::failed:
            _map.setState([&] {
              _map.setErrorText(error.isEmpty() ? QStringLiteral("3D 地形开启失败") : error);
            });
            _map.messages().error(QStringLiteral("3D 地形开启失败"));
            break;
          // A removed raster ends quietly: the ticket is already finished above and there is
          // nothing left to report on. `gone` has returned earlier and is listed only to complete
          // the switch.
          case Open::removed:
          case Open::gone:
            break;
        }
        done.complete();
      });
  return done.future();
}

QFuture<void> MapTerrain3DPart::_sync3DSource() {
  // The syncing flag stops re-entry: the setState below may lead back here, and such a nested call
  // returns without doing anything.
  if (!_terrain3DOn || _terrain3DSyncing) return QtFuture::makeReadyFuture();
  const Terrain3DSourceChoice choice = _desired3DChoice();
  if (choice.kind == Terrain3DSourceKind::onlineTerrain) {
    _terrain3DRaster.reset();
    return _syncOnlineTerrainSource();
  }
  const std::shared_ptr<RasterOverlay> wanted =
      choice.kind == Terrain3DSourceKind::none ? nullptr : _local3DRasterById(choice.id);
  // No usable terrain remains, for example after the last DEM was hidden, so 3D is left and the
  // user is told why the view changed.
  if (!wanted) {
    if (_terrain3DOn && _map.mounted()) {
      _exit3D();
      _map.messages().toast(kAutoExitText);
    }
    return QtFuture::makeReadyFuture();
  }
  // The comparison is by pointer, so a new overlay object under the same id also counts as a
  // change.
  if (wanted != _terrain3DRaster) {
    _terrain3DSyncing = true;
    try {
      if (_map.mounted()) _map.setState([&] { _terrain3DRaster = wanted; });
    } catch (...) {
      // A raster that throws while being taken over is marked as failed, so the next choice passes
      // over it. The flag is cleared after the catch block, which lets later syncs run.
      _failedDemIds.insert(wanted->id);
    }
    _terrain3DSyncing = false;
  }
  return QtFuture::makeReadyFuture();
}

void MapTerrain3DPart::_exit3D() {
  const double h = _map.camera().viewSize().height();
  // Without a camera report, or with a view that has no height yet, the 2D camera stays where it
  // was before 3D.
  if (_lastTerrainCamera && _lastTerrainCamera->distance > 0 && h > 0) {
    const Camera c = *_lastTerrainCamera;
    // The viewer works in metres, the 2D camera in unit-sphere Mercator, hence the division by the
    // Earth radius. The scale is pixels per Mercator unit: at a distance of 10,000 m the view
    // covers about 8,284 m in height, which on 800 pixels gives a scale of about 615,927. The
    // bearing is the yaw plus a quarter turn, so a yaw of -π/2 goes into the snapping as 0.
    _map.camera().jumpTo({
        .focus = QPointF(c.targetX / kEarthRadiusM, c.targetY / kEarthRadiusM),
        .scale = std::clamp(h * kEarthRadiusM / (c.distance * kDistanceFactor), 0.01, 1e9),
        .bearing = snapMapBearing(c.yaw + std::numbers::pi / 2),
    });
  }
  // Cleared so that a later exit without a new camera report does not jump back to this old view.
  _lastTerrainCamera.reset();
  _map.setState([this] {
    _terrain3DOn = false;
    _terrain3DRaster.reset();
  });
  // Drawing and label selection are asked for last, when the camera has jumped and 3D is off, so
  // both work from the restored 2D view.
  _map.render()._scheduleGpu();
  _map.labels()._reselectLabels();
}

bool MapTerrain3DPart::_shouldShowTerrain3DToggle() const {
  if (_map.print()._printLayoutMode || _map.editSession()) return false;
  // While 3D is on the button stays even if no terrain is left, since it is the way out. Print
  // layout and an edit session hide it in either mode.
  if (_terrain3DOn) return true;
  return _desired3DChoice().kind != Terrain3DSourceKind::none;
}

void MapTerrain3DPart::_bumpDrapeEpoch() {
  // Nothing needs refreshing in 2D: a viewer made later reads the draped data afresh and takes the
  // current epoch from _viewerOptions.
  if (!_terrain3DOn) return;
  ++_drapeEpoch;
  // The change that asked for it has already updated the map; the viewer takes the new
  // version at once.
  if (_terrainView) {
    // setOptions takes a whole set, so the running options are copied and only the epoch is
    // changed; the camera start values and the source stay as they were.
    TerrainViewOptions o = _terrainView->options();
    o.drapeEpoch = _drapeEpoch;
    _terrainView->setOptions(std::move(o));
  }
}

void MapTerrain3DPart::_flyTo3D(double x, double y, double distance) {
  _lastFlyTo = std::array<double, 3>{x, y, distance};
  _terrainController->flyTo(x, y, distance);
}

// ---- Draped data --------------------------------------------------------------------------

std::array<double, 4> MapTerrain3DPart::_onlineTerrainMercBounds(
    const TerrainRgbElevationSource& source) {
  const auto& b = source.tileJson().bounds;
  const QPointF a = lngLatToMercator(b[0], b[1]);
  const QPointF c = lngLatToMercator(b[2], b[3]);
  // Taking the minimum and maximum puts the corners in order, so the box is valid even if a
  // service lists its bounds the other way round.
  return {std::min(a.x(), c.x()), std::min(a.y(), c.y()), std::max(a.x(), c.x()),
          std::max(a.y(), c.y())};
}

// Both _drape3DRasterSource and _drape3DRasterMercBounds go through this choice, which keeps the
// draped pixels and their extent on the same raster. A visible raster without tiles is passed over
// for the next one.
std::shared_ptr<RasterOverlay> MapTerrain3DPart::_drape3DRasterOverlay() const {
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (ref->isRaster() && ref->visible() && ref->overlay()->tiles) return ref->overlay();
  }
  return nullptr;
}

std::shared_ptr<GeoTiffSource> MapTerrain3DPart::_drape3DRasterSource() const {
  const auto overlay = _drape3DRasterOverlay();
  return overlay ? overlay->tiles : nullptr;
}

std::optional<std::array<double, 4>> MapTerrain3DPart::_drape3DRasterMercBounds() const {
  const auto overlay = _drape3DRasterOverlay();
  if (!overlay || overlay->mercBounds.size() < 4) return std::nullopt;
  const auto& b = overlay->mercBounds;
  return std::array<double, 4>{b[0], b[1], b[2], b[3]};
}

// Whatever cannot be decided counts as raster: no metadata, no format entry, or one that is not a
// string. The value is trimmed and lowered first, so " PBF " is recognised as vector tiles while
// "png" stays raster.
bool MapTerrain3DPart::_isRasterTileSource(const BaseMapSource& source) {
  if (!source.isMbtiles()) return true;
  const std::optional<Json> meta = MapViewState::_tileMeta(source);
  if (!meta || !meta->is_object() || !meta->contains("format")) return true;
  const Json& format = (*meta)["format"];
  if (!format.is_string()) return true;
  const QString value = QString::fromStdString(format.get<std::string>()).trimmed().toLower();
  return value != QStringLiteral("pbf") && value != QStringLiteral("mvt");
}

// Tile layers in the layer list come before the base maps, so a visible imagery layer is draped in
// preference to the background.
std::shared_ptr<BaseMapSource> MapTerrain3DPart::_drape3DImageryBaseMapSource() const {
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (ref->isTile() && ref->visible() && _isRasterTileSource(*ref->source())) {
      return ref->source();
    }
  }
  for (const auto& source : std::as_const(_map.layers().baseMaps())) {
    if (source->visible) return source;
  }
  return nullptr;
}

std::shared_ptr<ImageryDrapeSource> MapTerrain3DPart::_drape3DImagerySource() {
  const auto base = _drape3DImageryBaseMapSource();
  if (!base) {
    _disposeImageryDrapeSource();
    return nullptr;
  }
  // The key is what identifies the imagery: name, URL and MBTiles path. While it is unchanged the
  // same source object is returned on each canvas build; when any of the three changes, the old
  // source is disposed before a new one is made.
  const QString key = base->name + u'|' + base->url + u'|' + base->mbtilesPath.value_or(QString());
  if (_drapeImagery && _drapeImageryKey == key) return _drapeImagery;
  _disposeImageryDrapeSource();
  _drapeImagery = std::make_shared<ImageryDrapeSource>(*base);
  _drapeImageryKey = key;
  return _drapeImagery;
}

void MapTerrain3DPart::_disposeImageryDrapeSource() {
  // Disposed explicitly because the running viewer's options may still share ownership, in which
  // case dropping this pointer alone would not end it.
  if (_drapeImagery) _drapeImagery->dispose();
  _drapeImagery.reset();
  _drapeImageryKey.reset();
}

// The union of the visible, non-empty vector layers: [0, 0, 1, 1] and [0.5, -1, 2, 0.5] give [0,
// -1, 2, 1]. One layer with a non-finite bound makes the whole result unset, not just that layer's
// share, and no layers at all give the same result.
std::optional<std::array<double, 4>> MapTerrain3DPart::_drape3DOverlayBounds() const {
  std::optional<std::array<double, 4>> box;
  for (const auto& layer : _map.layers().vectorLayers()) {
    if (!layer->visible || !layer->data || layer->data->featureCount <= 0) continue;
    const auto& b = layer->data->bounds;
    if (!std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); })) {
      return std::nullopt;
    }
    if (!box) {
      box = b;
      continue;
    }
    (*box)[0] = std::min((*box)[0], b[0]);
    (*box)[1] = std::min((*box)[1], b[1]);
    (*box)[2] = std::max((*box)[2], b[2]);
    (*box)[3] = std::max((*box)[3], b[3]);
  }
  return box;
}

// ---- The viewer's reports -----------------------------------------------------------------

void MapTerrain3DPart::_onTerrain3DCamera(double targetX, double targetY, double distance,
                                          double yaw) {
  _lastTerrainCamera = Camera{targetX, targetY, distance, yaw};
}

void MapTerrain3DPart::_onTerrain3DPick(double x, double y, double elevation) {
  const QPointF merc(x / kEarthRadiusM, y / kEarthRadiusM);
  // Selecting a feature takes precedence; the coordinates are shown only when the click hit none.
  if (_map.render()._pickSelectFeatureAt(merc)) return;
  const double lng = merc.x() * 180 / std::numbers::pi;
  // The inverse of the Mercator projection: y = 0 gives latitude 0, and y = π gives about 85.0511
  // degrees.
  const double lat =
      (2 * std::atan(std::exp(merc.y())) - std::numbers::pi / 2) * 180 / std::numbers::pi;
  _map.messages().toast(QStringLiteral("经度 %1  纬度 %2  高程 %3 m")
                            .arg(lng, 0, 'f', 6)
                            .arg(lat, 0, 'f', 6)
                            .arg(elevation, 0, 'f', 1));
}

void MapTerrain3DPart::_onTerrain3DFps(double fps) {
  _map.readout().fps = fps;
  _map.render()._pushStats();
}

// ---- The terrain canvas -------------------------------------------------------------------

TerrainViewOptions MapTerrain3DPart::_viewerOptions(std::shared_ptr<TerrainElevationSource> source,
                                                    const std::array<double, 4>& mercBounds) {
  TerrainViewOptions o;
  o.source = std::move(source);
  o.mercBounds = mercBounds;
  o.exaggeration = _terrainExaggeration;
  o.rampIndex = _terrainRampIndex;
  o.lightAzimuthDeg = _terrainLightAzimuthDeg;
  o.lightAltitudeDeg = _terrainLightAltitudeDeg;
  o.initialTargetX = _map.camera().focus().x() * kEarthRadiusM;
  o.initialTargetY = _map.camera().focus().y() * kEarthRadiusM;
  const double h = _map.camera().viewSize().height();
  // The reverse of the scale computed in _exit3D, so entering and leaving keep the same ground
  // extent: 800 pixels at a scale of 615,927 give about 10,000 m. Without a view size or scale the
  // option keeps its default.
  if (h > 0 && _map.camera().scale() > 0)
    o.initialDistance = h * (kEarthRadiusM / _map.camera().scale()) / kDistanceFactor;
  o.initialBearing = _map.camera().bearing();
  o.controller = _terrainController;
  o.drapeEnabled = _drapeEnabled;
  if (_drapeEnabled) {
    o.drapeRasterSource = _drape3DRasterSource();
    o.drapeRasterBounds = _drape3DRasterMercBounds();
    o.imagerySource = _drape3DImagerySource();
    // Layers and selection are read when the viewer calls the builder, not when the options are
    // made, so a rebuild after an epoch change drapes the state of that moment. The log budget is
    // passed by address, so all builds draw on the same allowance.
    o.overlayBuilder = [this](RenderEngine& engine, const std::array<double, 4>& bounds) {
      DrapeOverlayScene scene;
      for (const auto& layer : _map.layers().vectorLayers()) scene.vectorLayers << layer;
      scene.selectedLayer = _map.selection().layer();
      for (int id : _map.selection().ids()) scene.selectedFeatures.insert(id);
      scene.logBudget = &_terrainLogBudget;
      _buildDrapeOverlay(engine, bounds, scene);
    };
    o.overlayBounds = _drape3DOverlayBounds();
  } else {
    _drape3DImagerySource();  // keeps the cached source in step (or drops it)
  }
  o.drapeEpoch = _drapeEpoch;
  o.selectionEpoch = _selectionHighlightEpoch;
  o.selectionDirtyBounds = _selectionHighlightBounds;
  o.onPick = [this](double x, double y, double z) { _onTerrain3DPick(x, y, z); };
  o.onCamera = [this](double x, double y, double d, double yaw) {
    _onTerrain3DCamera(x, y, d, yaw);
  };
  o.onFps = [this](double fps) { _onTerrain3DFps(fps); };
  o.onDrapeRefreshError = [this](const QString&) {
    _map.messages().warning(QStringLiteral("三维贴合刷新失败，已保留原显示"));
  };
  return o;
}

void MapTerrain3DPart::_showViewer(QWidget* canvas, const QString& key,
                                   std::shared_ptr<TerrainElevationSource> source,
                                   const std::array<double, 4>& mercBounds) {
  _terrainMessage.reset();
  // Key and canvas must both match for the viewer to be kept, which preserves its camera and
  // loaded terrain while layers or settings change. The pointer is a QPointer and turns null if
  // the widget was deleted along with its canvas.
  if (_terrainView && _terrainViewKey == key && _terrainView->parentWidget() == canvas) {
    // The same terrain: the running viewer takes the new parameters (its source stays).
    TerrainViewOptions o = _viewerOptions(_terrainView->options().source, mercBounds);
    _terrainView->setOptions(std::move(o));
    _terrainView->setGeometry(canvas->rect());
    return;
  }
  // The old viewer goes first, so there are never two on the canvas sharing one controller.
  _dropViewer();
  auto* view = new TerrainView(_viewerOptions(std::move(source), mercBounds), nullptr, nullptr,
                               _engineFactory);
  if (_drapeRendererFactory) view->setDrapeRendererFactory(_drapeRendererFactory);
  view->setObjectName(QStringLiteral("terrain3d_view"));
  view->setParent(canvas);
  view->setGeometry(canvas->rect());
  // Placed at the bottom of the stack so that other child widgets of the canvas stay visible above
  // it.
  view->lower();
  view->show();
  _terrainView = view;
  _terrainViewKey = key;
}

void MapTerrain3DPart::_dropViewer() {
  if (_terrainView) {
    _terrainView->dispose();
    _terrainView->hide();
    // dispose() ends the viewer's work now, while deletion waits for the event loop; a drop that
    // starts inside one of the viewer's own callbacks therefore does not delete an object still on
    // the call stack.
    _terrainView->deleteLater();
  }
  _terrainView = nullptr;
  _terrainViewKey.clear();
}

void MapTerrain3DPart::_buildTerrainCanvas(QWidget* canvas) {
  if (!_terrain3DOn) {
    _dropViewer();
    _terrainMessage.reset();
    // The 2D contours need the visible service open.
    const auto visible = _visibleOnlineTerrainSource();
    // A sync is asked for only when it can help: a service is visible, has not failed, is not the
    // one already open, and no request is pending. The last condition keeps repeated builds from
    // queueing the same work.
    if (visible && !_failedOnlineTerrainIds.contains(visible->id) &&
        !(_onlineTerrainElevation && _onlineTerrainElevationId == visible->id) &&
        !_onlineSyncAfterFrameAsked) {
      _onlineSyncAfterFrameAsked = true;
      _afterFrame([this] {
        // Reset before the sync runs, so that a build caused by the sync may ask for another one.
        _onlineSyncAfterFrameAsked = false;
        (void)_syncOnlineTerrainSource();
      });
    }
    return;
  }
  const Terrain3DSourceChoice choice = _desired3DChoice();
  if (choice.kind == Terrain3DSourceKind::onlineTerrain) {
    const auto visible = _visibleOnlineTerrainSource();
    const bool failed = visible && _failedOnlineTerrainIds.contains(visible->id);
    // The ids must match: a source still open for a previously visible service does not count as
    // open for this one.
    const bool open =
        visible && _onlineTerrainElevation && _onlineTerrainElevationId == visible->id;
    if (visible && !failed && !open && !_onlineSyncAfterFrameAsked) {
      _onlineSyncAfterFrameAsked = true;
      _afterFrame([this] {
        _onlineSyncAfterFrameAsked = false;
        (void)_syncOnlineTerrainSource();
      });
    }
    if (open) {
      // The service numbers its tiles on the whole Web-Mercator square; its TileJSON bounds
      // only say which tiles are worth reading.
      const QString key = QStringLiteral("terrain3d_online_") + visible->id;
      std::shared_ptr<TerrainElevationSource> source;
      if (!(_terrainView && _terrainViewKey == key)) {
        source = std::make_shared<BoundedTerrainSource>(
            _onlineTerrainElevation, _onlineTerrainMercBounds(*_onlineTerrainElevation));
      }
      _showViewer(canvas, key, std::move(source), kWebMercatorSquare);
      return;
    }
    _dropViewer();
    if (!visible) {
      _terrainMessage = QStringLiteral("未启用在线地形图层");
    } else if (failed) {
      _terrainMessage = kOnlineUnavailableText;
    } else {
      _terrainMessage = QStringLiteral("正在准备在线地形…");
    }
    return;
  }
  const auto wanted = _local3DRasterById(choice.id);
  // The shown raster may lag behind the wanted one until the queued sync has run. If it is ready
  // it keeps being drawn meanwhile, so switching between two DEMs does not blank the canvas.
  const bool shownReady = _terrain3DRaster && _terrain3DRaster->elevationSource;
  if ((wanted != _terrain3DRaster || !shownReady) && !_syncAfterFrameAsked) {
    _syncAfterFrameAsked = true;
    _afterFrame([this] {
      _syncAfterFrameAsked = false;
      (void)_sync3DSource();
    });
  }
  if (shownReady) {
    const QString key = QStringLiteral("terrain3d_") + _terrain3DRaster->id;
    const auto& b = _terrain3DRaster->mercBounds;
    std::array<double, 4> bounds{};
    if (b.size() >= 4) bounds = {b[0], b[1], b[2], b[3]};
    std::shared_ptr<TerrainElevationSource> source;
    if (!(_terrainView && _terrainViewKey == key)) source = demTerrainSource(*_terrain3DRaster);
    _showViewer(canvas, key, std::move(source), bounds);
    return;
  }
  // Nothing can be drawn yet. If a raster was found, the sync asked for above will take it over
  // and the message says it is being prepared; if none was found, that same sync looks again and
  // leaves 3D when there is still no terrain.
  _dropViewer();
  _terrainMessage =
      wanted ? QStringLiteral("正在准备 3D 地形…") : QStringLiteral("未找到 DEM/高程图层");
}

}  // namespace terrakit
