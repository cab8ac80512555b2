#pragma once
// The 3D terrain viewer: a widget that owns one native terrain engine, keeps the tiles the engine
// holds in step with the camera (coarsest tiles that still look sharp, read nearest first, fed
// without holes while the terrain refines) and shows frames rendered at a scaled resolution.
//
// Everything runs on the UI thread; reads of the source come back as futures and are never
// waited for. The frame loop and the tile synchronisation are single-flight: a request while one
// runs only asks for another round. Debounces and retries run on an AppClock.
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "core/app_clock.h"
#include "core/engine/terrain_engine.h"
#include "features/terrain/terrain_elevation_source.h"
#include "features/terrain/terrain_lod.h"

namespace terrakit {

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
  int rampIndex = 0;
  double lightAzimuthDeg = 315;
  double lightAltitudeDeg = 45;
};

class TerrainView : public QWidget {
  Q_OBJECT

public:
  // Makes the native engine at a pixel size; null when none can be had.
  using EngineFactory = std::function<std::unique_ptr<TerrainEngine>(int width, int height)>;

  static constexpr int kMaxEngineSide = 8192;
  static constexpr qint64 kSyncDelayMs = 120;
  static constexpr qint64 kRetryDelayMs = 3000;
  static constexpr qint64 kResizeQuietMs = 250;
  static constexpr int kReadGroup = 8;
  static constexpr qint64 kFeedSliceMs = 8;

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

private:
  struct SyncPass;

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

  double _yaw = -1.5707963267948966;
  double _pitch = 1.5207963267948965;  // pi/2 - 0.05
  double _distance = 0;                // 0 = not chosen yet
  std::optional<double> _surfaceZ;
  double _panX = 0, _panY = 0;
};

}  // namespace terrakit
