#pragma once
// The 3D terrain viewer: a widget that owns one native terrain engine, keeps the tiles the engine
// holds in step with the camera (coarsest tiles that still look sharp, read nearest first, fed
// without holes while the terrain refines) and shows frames rendered at a scaled resolution.
//
// Everything runs on the UI thread; reads of the source come back as futures and are never
// waited for. The frame loop and the tile synchronisation are single-flight: a request while one
// runs only asks for another round. Debounces, retries and the fly-to animation run on an
// AppClock.
//
// The camera orbits a target on the terrain: a primary drag pans, a drag with Alt or Control
// held (or with the middle or secondary button) orbits, the wheel and pinches zoom, a twist
// turns, a tap picks the ground. Each tile can carry a base texture (base-map imagery or a
// draped raster, sharpened nearest first) and a vector overlay drawn by the map's builder.
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "core/app_clock.h"
#include "core/engine/terrain_engine.h"
#include "features/terrain/drape_renderer.h"
#include "features/terrain/terrain_elevation_source.h"
#include "features/terrain/terrain_lod.h"

class QGestureEvent;

namespace terrakit {

class GeoTiffSource;
class ImageryDrapeSource;
class TerrainView;

// The handle through which the map asks a running 3D view to fly somewhere or to reset. One
// view at a time attaches itself; without one both calls do nothing.
class TerrainViewController {
public:
  // Flies to (x, y) in Mercator metres at `distance` metres.
  void flyTo(double x, double y, double distance) const {
    if (_flyTo) _flyTo(x, y, distance);
  }
  void resetView() const {
    if (_resetView) _resetView();
  }
  bool isAttached() const { return _owner != nullptr; }

private:
  friend class TerrainView;
  const void* _owner = nullptr;
  std::function<void(double, double, double)> _flyTo;
  std::function<void()> _resetView;
};

// What the viewer shows and how. Source, bounds and the first camera are read when the engine
// starts; a caller that changes them makes a new view.
struct TerrainViewOptions {
  std::shared_ptr<TerrainElevationSource> source;
  std::array<double, 4> mercBounds{};  // unit-sphere Mercator: minX, minY, maxX, maxY
  double exaggeration = 1;
  std::function<void(double x, double y, double elevation)> onPick;
  double initialTargetX = 0, initialTargetY = 0;  // Mercator metres
  std::optional<double> initialDistance;          // metres
  double initialBearing = 0;  // of the 2D map, radians; the first yaw is bearing - pi/2
  std::function<void(double targetX, double targetY, double distance, double yaw)> onCamera;
  std::function<void(double fps)> onFps;
  std::shared_ptr<TerrainViewController> controller;
  int rampIndex = 0;
  double lightAzimuthDeg = 315;
  double lightAltitudeDeg = 45;
  // A raster draped on the terrain, with its Mercator bounds.
  std::shared_ptr<GeoTiffSource> drapeRasterSource;
  std::optional<std::array<double, 4>> drapeRasterBounds;
  // Base-map imagery draped on the terrain.
  std::shared_ptr<ImageryDrapeSource> imagerySource;
  // Vector overlays: on, how each tile's is drawn, and where there is anything to draw (none:
  // everywhere); unit-sphere Mercator boxes.
  bool drapeEnabled = false;
  DrapeOverlayBuilder overlayBuilder;
  std::optional<std::array<double, 4>> overlayBounds;
  // A new value invalidates every overlay.
  int drapeEpoch = 0;
  // A new value invalidates the overlays under `selectionDirtyBounds`.
  int selectionEpoch = 0;
  std::optional<std::array<double, 4>> selectionDirtyBounds;
  // Resetting the overlays failed; the old ones stay.
  std::function<void(const QString& error)> onDrapeRefreshError;
};

class TerrainView : public QWidget {
  Q_OBJECT

public:
  // Makes the native engine at a pixel size; null when none can be had.
  using EngineFactory = std::function<std::unique_ptr<TerrainEngine>(int width, int height)>;
  // Makes the overlay renderer; null when the render library cannot read back.
  using DrapeRendererFactory = std::function<std::unique_ptr<DrapeRenderer>()>;

  static constexpr int kMaxEngineSide = 8192;
  static constexpr qint64 kSyncDelayMs = 120;
  static constexpr qint64 kRetryDelayMs = 3000;
  static constexpr qint64 kResizeQuietMs = 250;
  static constexpr int kReadGroup = 8;
  static constexpr qint64 kFeedSliceMs = 8;
  static constexpr qint64 kInteractQuietMs = 260;
  static constexpr qint64 kFlyTickMs = 16;
  static constexpr qint64 kFlyDurationMs = 420;
  static constexpr double kMinPitch = 0.05;
  static constexpr double kMaxPitch = 1.5207963267948965;  // pi/2 - 0.05
  static constexpr int kImagerySlots = 6;
  static constexpr int kOverlaysPerSync = 4;
  static constexpr qint64 kOverlayCacheBytes = 67'108'864;

  static inline const QString kNoGpuText = QStringLiteral("当前环境无可用 GPU，3D 地形不可用");
  static inline const QString kSoftwareText =
      QStringLiteral("仅检测到软件光栅器，3D 地形已禁用（无法软件兜底）");
  static inline const QString kUnavailableText = QStringLiteral("3D 地形不可用");

  // `clock` (default: the current AppClock) drives the debounces and retries; `factory`
  // (default: TerrainEngine::create) makes the engine.
  explicit TerrainView(TerrainViewOptions options, QWidget* parent = nullptr,
                       AppClock* clock = nullptr, EngineFactory factory = {});
  ~TerrainView() override;

  // New parameters of a running view: callbacks, exaggeration, ramp and light take effect.
  void setOptions(TerrainViewOptions options);
  const TerrainViewOptions& options() const { return _options; }

  // Orbit camera: heading, elevation angle (radians) and distance (metres, clamped to the
  // terrain's range). Moves the engine's camera and asks for the tiles of the new view.
  void setCamera(double yaw, double pitch, double distance);
  double yaw() const { return _yaw; }
  double pitch() const { return _pitch; }
  double distance() const { return _distance; }
  // The camera target in Mercator metres and its height (exaggerated).
  std::array<double, 2> centerXY() const;
  double centerZ() const;
  TerrainCamera cameraForLod() const;

  // Camera moves as the gestures make them (each cancels a running fly-to, starts an interaction
  // and asks for a frame and tiles).
  void _orbit(double dx, double dy);
  void _zoomBy(double factor);
  void _panBy(double dx, double dy);
  // A two-finger gesture: start, then updates with the scale and rotation since the start and
  // the focal point's movement since the last update. One pointer pans.
  void _onScaleStart();
  void _onScaleUpdate(int pointerCount, QPointF focalDelta, double scale, double rotation);
  // Picks the ground under a tap at a logical position; `onPick` gets a hit.
  void _onTapUp(QPointF position);
  // Alt and Control as the platform keyboard reports them; never consumes the event.
  void _onHardwareKey(int key, bool down);
  // The application left (or came back to) the foreground.
  void _onAppActive(bool active);
  // The animated flight to (x, y) Mercator metres at `distance` metres: 420 ms in 16 ms ticks.
  void _flyTo(double x, double y, double distance);
  void _resetView();
  bool isFlying() const { return _flyTimer.isActive(); }
  bool isInteracting() const { return _interacting; }
  bool isOrbiting() const { return _orbiting; }
  bool altDown() const { return _altDown; }
  bool ctrlDown() const { return _ctrlDown; }
  double minDist() const { return _minDist(); }
  double maxDist() const { return _maxDist(); }
  std::array<double, 2> pan() const { return {_panX, _panY}; }
  std::optional<double> surfaceZ() const { return _surfaceZ; }

  // Drapes.
  void setDrapeRendererFactory(DrapeRendererFactory factory) { _drapeFactory = std::move(factory); }
  bool _canDrape() const;
  int _desiredDrapeEdge(const TileWorldBox& box) const;
  bool _boxIntersectsOverlayBounds(const TileWorldBox& box) const;
  bool _drapeOverlayOutdated(const TileId& id) const;
  void _generateDrapeOverlay(const TileId& id);
  void _feedImageryTexture(const TileId& id, const TileWorldBox& box, int cap = 1024);
  DrapeRenderer* drapeRenderer() const { return _drapeRenderer.get(); }
  const QHash<TileId, int>& imageryRequested() const { return _imageryRequested; }
  const QHash<TileId, int>& imageryFed() const { return _imageryFed; }
  const QHash<TileId, int>& overlayEdge() const { return _overlayEdge; }
  qint64 overlayCacheBytes() const { return _overlayCacheBytes; }
  int overlayCacheCount() const { return int(_overlayCache.size()); }
  bool overlayCached(const TileId& id, int edge) const;
  struct OverlayEntry {
    int height = 0;
    QByteArray rgba;
    int width = 0;
  };
  using OverlayKey = std::pair<TileId, int>;
  // Keeps a rendered overlay as the newest entry; the oldest go while the cache holds more
  // than 64 MiB.
  void _storeOverlay(const OverlayKey& key, OverlayEntry entry);
  int imageryJobs() const { return _imageryJobs; }
  int imageryWaiting() const { return int(_imageryWaiters.size()); }

  // Releases the engine and stops every timer; work still in flight is dropped when it returns.
  // Idempotent; the destructor calls it.
  void dispose();

  bool hasFailed() const { return _failed; }
  QString failureText() const { return _failureText.value_or(QString()); }
  TerrainEngine* engine() const { return _engine.get(); }
  const QImage& frame() const { return _frame; }
  const QSet<TileId>& fedTiles() const { return _fedTiles; }
  double fps() const { return _fps; }
  double renderScale() const { return _renderScale; }
  bool isSyncRunning() const { return _syncRunning; }

  // Asks for a frame; frames are rendered one per turn of the event loop while asked for.
  void scheduleRender();
  // Asks for a tile synchronisation 120 ms after the last request.
  void scheduleTileSync();
  // A tile synchronisation now (or one more round after the running one).
  void syncTiles();

  // Render scale of idle frames: the device pixel ratio, lowered so that a frame stays near
  // 4.5 million pixels; 1 without a ratio above 1.
  static double idleRenderScale(QSizeF logicalSize, double devicePixelRatio);
  // The engine size for a logical size at a scale: each side rounded, within 1 ... 8192.
  static QSize engineSize(QSizeF logicalSize, double scale);
  // The frame rate after a frame of `elapsedMs`, smoothed over the previous one (0 = none).
  static double smoothedFps(double previous, double elapsedMs);
  // Same tile, or one inside the other.
  static bool tilesOverlap(const TileId& a, const TileId& b);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct SyncPass;

  void _beginInteract();
  void _cancelFly();
  void _afterMove();
  void _attachController(const std::shared_ptr<TerrainViewController>& controller);
  void _detachController(const std::shared_ptr<TerrainViewController>& controller);
  void _gestureEvent(QGestureEvent* event);
  void _overlayStep();
  void _finishPass();
  void _applyDrapeChanges(const TerrainViewOptions& old);
  void _acquireImagerySlot(std::function<void()> job);
  void _releaseImagerySlot();
  void _feedImageryTextureLocked(const TileId& id, const TileWorldBox& box,
                                 std::shared_ptr<ImageryDrapeSource> source, int edge,
                                 int previous);
  void _undoImageryRequest(const TileId& id, int edge, int previous);
  void _startImageryUpgrades(const QSet<TileId>& wanted);
  QList<TileId> _nearestFirst(const QList<TileId>& tiles) const;

  bool mounted() const { return !_disposed; }
  bool live() const { return !_disposed && _engine != nullptr; }
  void _layout(QSize size);
  void _initEngine();
  void _fail(const QString& text);
  void _updateCamera();
  double _idleRenderScale() const;
  void _run();
  void _runStep();
  void _updateFps(qint64 startedMs);
  void _beginPass();
  void _readGroup();
  void _feedGroup();
  void _endPass();
  void _abortSync();
  void _feedTileToEngine(const TileId& id, const ElevationTile& tile);
  void _removeCoveredStale(const QSet<TileId>& wanted);
  void _scheduleRetry();
  double _worldSpan() const;
  double _minDist() const;
  double _maxDist() const;

  TerrainViewOptions _options;
  AppClock* _clock;
  EngineFactory _factory;
  qint64 _createdMs;

  std::unique_ptr<TerrainEngine> _engine;
  QImage _frame;
  QSize _viewSize;
  bool _disposed = false;
  bool _rendering = false;
  bool _renderDirty = false;
  bool _initializing = false;
  bool _resizing = false;
  AppTimer _resizeTimer;
  bool _failed = false;
  std::optional<QString> _failureText;
  double _fps = 0;
  std::optional<TerrainMeta> _meta;
  QSet<TileId> _fedTiles;
  bool _syncRunning = false;
  bool _syncAgain = false;
  bool _interacting = false;  // set by camera gestures while they last
  double _interactScale = 0.6;
  double _renderScale = 1;
  AppTimer _syncTimer;
  AppTimer _retryTimer;

  std::unique_ptr<SyncPass> _pass;
  quint64 _passSerial = 0;

  int _syncLogBudget = 8;
  int _detailLogBudget = 256;
  int _passLogBudget = 20;
  bool _firstTileLogged = false;
  bool _firstImageryLogged = false;

  double _yaw = -1.5707963267948966;
  double _pitch = 1.5207963267948965;  // pi/2 - 0.05
  double _distance = 0;                // 0 = not chosen yet
  std::optional<double> _surfaceZ;
  double _panX = 0, _panY = 0;

  // Gestures.
  AppTimer _interactTimer;
  AppTimer _flyTimer;
  bool _orbiting = false;
  int _orbitPointer = 0;
  QPointF _lastPointerPos;
  bool _primaryOrbit = false;
  bool _altDown = false;
  bool _ctrlDown = false;
  double _scaleStartDistance = 0;
  double _scaleStartYaw = 0;
  bool _panning = false;
  QPointF _pressPos;
  bool _tapCandidate = false;
  QPointF _lastFocal;

  // Drapes.
  DrapeRendererFactory _drapeFactory;
  std::unique_ptr<DrapeRenderer> _drapeRenderer;
  QHash<TileId, int> _overlayEdge;
  std::list<std::pair<OverlayKey, OverlayEntry>> _overlayCache;  // oldest first
  qint64 _overlayCacheBytes = 0;
  QHash<TileId, int> _imageryRequested;
  QHash<TileId, int> _imageryFed;
  int _imageryJobs = 0;
  QList<std::function<void()>> _imageryWaiters;
  int _overlayJobs = 0;
};

}  // namespace terrakit
