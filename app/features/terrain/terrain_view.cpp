/*
 * Shows terrain in 3D inside a Qt widget: it supplies an engine with elevation tiles, textures and
 * overlays for the current camera and paints the images the engine renders. Input changes a camera
 * held as pan, distance and angles; a move updates the engine, asks for a frame and, after a
 * delay, for a tile sync. A sync works in passes: select tiles, read them in groups, feed them in
 * time slices, drop stale ones, then make overlays. Long work is split over turns of the event
 * loop, so its continuations check that the view is live and that their pass is still the current
 * one.
 */
#include "features/terrain/terrain_view.h"

#include <QFutureWatcher>
#include <QGestureEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/async/when_finished.h"
#include "core/error.h"
#include "features/raster/geotiff_source.h"
#include "features/terrain/imagery_drape_source.h"

namespace terrakit {

// Diagnostics of the 3D view, off by default (QT_LOGGING_RULES="terrakit.3d.debug=true").
Q_LOGGING_CATEGORY(lcTerrain3d, "terrakit.3d", QtWarningMsg)

namespace {

constexpr double kPi = std::numbers::pi;

// Whatever a finished read holds: its tile, or none for an empty answer or a failure.
std::optional<ElevationTile> takeTile(const QFuture<std::optional<ElevationTile>>& f,
                                      QString* error) {
  try {
    // Answered here because result() needs at least one stored result to return.
    if (f.isCanceled() || f.resultCount() < 1) return std::nullopt;
    return f.result();
  } catch (...) {
    if (error) *error = errorText(std::current_exception());
    return std::nullopt;
  }
}

}  // namespace

// One round of the tile synchronisation: what is wanted, what is read and fed.
struct TerrainView::SyncPass {
  // All tiles the camera selects for this pass, fed or not; missing holds those not fed at its
  // start, nearest first.
  QSet<TileId> wanted;
  QList<TileId> missing;
  qsizetype next = 0;  // first missing tile not yet read
  // The tiles read together at present; results has one slot for each index of this list.
  QList<TileId> group;
  QList<std::optional<ElevationTile>> results;
  // Reads of the group not yet back. At zero the group is fed.
  int pending = 0;
  qsizetype feedAt = 0;  // next tile of the group to feed
  int added = 0;
  // Tiles that came back empty or too small to use. Above zero, _finishPass starts the retry
  // timer.
  int failed = 0;
  qint64 startedMs = 0;
  qint64 sliceMs = 0;  // start of the current slice of feeding
  // Time from sending a group until its last read is back, summed over the groups; like feedMs it
  // serves the log line.
  qint64 readMs = 0;
  qint64 feedMs = 0;
  qint64 groupSentMs = 0;
  QList<TileId> outdated;  // overlays to make after the reads
  qsizetype outdatedAt = 0;
};

// A null clock or empty factory falls back to the app's current clock and to
// TerrainEngine::create. No engine is made here, because the widget has no known size yet; _layout
// starts it once there is one.
TerrainView::TerrainView(TerrainViewOptions options, QWidget* parent, AppClock* clock,
                         EngineFactory factory)
    : QWidget(parent),
      _options(std::move(options)),
      _clock(clock ? clock : AppClock::current()),
      _factory(factory ? std::move(factory)
                       : EngineFactory([](int w, int h) { return TerrainEngine::create(w, h); })),
      _createdMs(_clock->nowMs()),
      _resizeTimer(_clock),
      _syncTimer(_clock),
      _retryTimer(_clock),
      _interactTimer(_clock),
      _flyTimer(_clock) {
  // paintEvent fills the whole rectangle itself, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  grabGesture(Qt::PinchGesture);
  _attachController(_options.controller);
  // Modifier keys count wherever the keyboard focus is.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  // The cast gives null under a plain core application, which has no activation state to follow.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { _onAppActive(state == Qt::ApplicationActive); });
}

TerrainView::~TerrainView() { dispose(); }

// The lambdas hold a bare this, so _detachController has to clear them before the view goes away;
// dispose sees to that. Attaching a controller that another view holds takes it over.
void TerrainView::_attachController(const std::shared_ptr<TerrainViewController>& controller) {
  if (!controller) return;
  controller->_owner = this;
  controller->_flyTo = [this](double x, double y, double d) { _flyTo(x, y, d); };
  controller->_resetView = [this] { _resetView(); };
}

void TerrainView::_detachController(const std::shared_ptr<TerrainViewController>& controller) {
  // Only the current owner clears the hooks. If another view has attached the same controller
  // since, its hooks must stay.
  if (!controller || controller->_owner != this) return;
  controller->_owner = nullptr;
  controller->_flyTo = nullptr;
  controller->_resetView = nullptr;
}

// Takes the view out of service; a second call returns at once, so the destructor may follow an
// explicit call. The controller, event filter and timers go first, so that none of them calls into
// the view while the renderer and the engine are torn down.
void TerrainView::dispose() {
  if (_disposed) return;
  _disposed = true;
  _detachController(_options.controller);
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  _syncTimer.stop();
  _retryTimer.stop();
  _resizeTimer.stop();
  _flyTimer.stop();
  _interactTimer.stop();
  _imageryWaiters.clear();
  _pass.reset();
  // Reads still under way and steps already queued carry the old serial and return when they
  // compare it.
  ++_passSerial;
  _frame = QImage();
  if (_drapeRenderer) {
    _drapeRenderer->dispose();
    _drapeRenderer.reset();
  }
  if (_engine) {
    // This also runs from the destructor, where an escaping exception would end the program.
    try {
      _engine->dispose();
    } catch (const std::exception& e) {
      qCWarning(lcTerrain3d) << "[3D] dispose failed" << e.what();
    }
    _engine.reset();
  }
}

// Stores the new options and passes on just what differs from the old ones. Before an engine
// exists storing is enough, since _initEngine reads its settings from _options. The old options
// are kept until the end so that the controller and the drape settings can be compared as well.
void TerrainView::setOptions(TerrainViewOptions options) {
  const TerrainViewOptions old = std::move(_options);
  _options = std::move(options);
  if (_disposed) return;
  if (_options.controller != old.controller) {
    _detachController(old.controller);
    _attachController(_options.controller);
  }
  if (!live()) return;
  try {
    if (_options.exaggeration != old.exaggeration) {
      _engine->setExaggeration(_options.exaggeration);
      _updateCamera();  // the target's height changes with it
      scheduleRender();
    }
    if (_options.rampIndex != old.rampIndex) {
      _engine->setRamp(_options.rampIndex);
      scheduleRender();
    }
    // The options hold degrees and the engine takes radians, so 45 becomes 45 * pi / 180, about
    // 0.785.
    if (_options.lightAzimuthDeg != old.lightAzimuthDeg ||
        _options.lightAltitudeDeg != old.lightAltitudeDeg) {
      _engine->setLight(_options.lightAzimuthDeg * kPi / 180,
                        _options.lightAltitudeDeg * kPi / 180);
      scheduleRender();
    }
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] settings failed" << e.what();
  }
  _applyDrapeChanges(old);
}

// --- Geometry of the camera ------------------------------------------------------------------

double TerrainView::_worldSpan() const {
  // The longer side of the terrain in metres. The bounds run min x, min y, max x, max y, and
  // kMercatorMetres turns their units into metres.
  const auto& b = _options.mercBounds;
  return std::max(std::abs(b[2] - b[0]), std::abs(b[3] - b[1])) * kMercatorMetres;
}

// One five-hundredth of the span, held between 2 and 100 m. A span of 10,000 m gives 20 m; 500 m
// gives 1, raised to 2; 100,000 m gives 200, cut to 100.
double TerrainView::_minDist() const {
  return std::max(std::min(_worldSpan() * 0.002, 100.0), 2.0);
}

// A span of 10,000 m gives 180,000 m. The added 100,000 keeps this above _minDist, which
// std::clamp needs of its two limits.
double TerrainView::_maxDist() const { return _worldSpan() * 8 + 100000; }

// The pan is an offset from the middle of the terrain, not a position. Code that is given an
// absolute target subtracts the same middle to get the pan.
std::array<double, 2> TerrainView::centerXY() const {
  const auto& b = _options.mercBounds;
  return {(b[0] + b[2]) / 2 * kMercatorMetres + _panX, (b[1] + b[3]) / 2 * kMercatorMetres + _panY};
}

// Height of the camera's target. The surface height found at start, reset or during a flight comes
// first, and panning does not sample it anew. Without one, the middle of the source's range
// serves: 200 and 600 give 400, or 800 at an exaggeration of 2. With neither, the height is 0.
double TerrainView::centerZ() const {
  double h = 0;
  if (_surfaceZ) {
    h = *_surfaceZ;
  } else if (_options.source) {
    if (const auto stats = _options.source->stats()) h = (stats->min + stats->max) / 2;
  }
  return _options.exaggeration * h;
}

// Describes the same view that _updateCamera gives the engine. The viewport height is the widget's
// own, not that of the scaled frame, so the coarser frames drawn during a gesture do not change
// which tiles are chosen.
TerrainCamera TerrainView::cameraForLod() const {
  const auto c = centerXY();
  TerrainCamera cam;
  cam.yaw = _yaw;
  cam.pitch = _pitch;
  cam.distance = _distance;
  cam.targetX = c[0];
  cam.targetY = c[1];
  cam.targetZ = centerZ();
  cam.viewportHeightPx = _viewSize.height();
  return cam;
}

void TerrainView::setCamera(double yaw, double pitch, double distance) {
  // std::clamp lets a NaN through, and it would spread into the camera and the tile choice, so
  // such input is dropped as a whole.
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(distance)) return;
  _yaw = yaw;
  _pitch = pitch;
  _distance = std::clamp(distance, _minDist(), _maxDist());
  if (!live()) return;
  _updateCamera();
  scheduleTileSync();
}

// The camera of the engine follows the view's; until the view has chosen a distance it starts
// far enough out to see the whole terrain.
void TerrainView::_updateCamera() {
  if (!live()) return;
  // Zero stands for a distance not yet chosen; a clamped one is at least 2. A span of 10,000 m
  // starts at 15,000 m.
  if (_distance == 0) _distance = std::clamp(_worldSpan() * 1.4 + 1000, _minDist(), _maxDist());
  const auto c = centerXY();
  _engine->setCamera(_yaw, _pitch, _distance, c[0], c[1], centerZ());
  // The listener hears of every step here, those of a running flight included.
  if (_options.onCamera) _options.onCamera(c[0], c[1], _distance, _yaw);
  scheduleRender();
}

// --- Layout, engine start and output ---------------------------------------------------------

void TerrainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout(event->size());
}

// Records the new size at once but leaves engine work to a later turn of the event loop. An
// unchanged size is ignored, so repeated layouts cost nothing.
void TerrainView::_layout(QSize size) {
  size = QSize(std::max(size.width(), 0), std::max(size.height(), 0));
  if (size == _viewSize || _disposed) return;
  const bool hadSize = !_viewSize.isEmpty();
  _viewSize = size;
  // The first real size is no resize. After that, frames use the coarse _interactScale until the
  // timer ends, and its callback asks for a sharp one.
  if (hadSize && _engine) {
    _resizing = true;
    _resizeTimer.start(kResizeQuietMs, [this] {
      _resizing = false;
      if (live()) scheduleRender();
    });
  }
  // After the layout has settled: start the engine, or show the new size.
  QTimer::singleShot(0, this, [this] {
    // A turn has passed, so the state is looked at anew. Several layouts may have queued this
    // call; _initEngine returns early once an engine exists.
    if (!mounted() || _viewSize.isEmpty()) return;
    if (!_engine) {
      _initEngine();
    } else {
      scheduleRender();
      scheduleTileSync();
    }
  });
}

// Ends the start of the engine. While _failed is set _initEngine returns at once, so later resizes
// do not try again, and paintEvent shows the text in place of a frame.
void TerrainView::_fail(const QString& text) {
  _initializing = false;
  if (!mounted()) return;
  _failed = true;
  _failureText = text;
  update();
}

// Makes the engine and gives it its first state: range, exaggeration, camera, ramp and light, then
// the first tiles. A factory that fails, a software renderer and a failing setup call all end in
// _fail, which also clears _initializing.
void TerrainView::_initEngine() {
  if (_initializing || _failed || _engine || _viewSize.isEmpty() || !_options.source) return;
  _initializing = true;
  // Scale 1 will do for the start; _runStep resizes the engine to the scale of the frame before it
  // renders.
  const QSize size = engineSize(_viewSize, 1);
  std::unique_ptr<TerrainEngine> engine;
  try {
    engine = _factory(size.width(), size.height());
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] engine create failed" << e.what();
  }
  // A factory can fail by throwing or by returning null; both arrive here with no engine.
  if (!engine) return _fail(kNoGpuText);
  bool software = false;
  try {
    software = engine->isSoftware();
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] engine incomplete" << e.what();
    engine.reset();
    return _fail(kNoGpuText);
  }
  if (software) {
    engine->dispose();
    return _fail(kSoftwareText);
  }
  // The member has to be set before the setup below, because _updateCamera works through it.
  _engine = std::move(engine);
  if (_options.drapeEnabled)
    _drapeRenderer = _drapeFactory ? _drapeFactory() : DrapeRenderer::create();

  const TerrainElevationSource& source = *_options.source;
  const auto& b = _options.mercBounds;
  _meta = TerrainMeta{source.width(),         source.height(),        source.maxLevel(),
                      b[0] * kMercatorMetres, b[1] * kMercatorMetres, b[2] * kMercatorMetres,
                      b[3] * kMercatorMetres};
  try {
    if (const auto stats = source.stats()) {
      // The range runs from entry 2 to entry 98 of the percentiles, so a few extreme heights do
      // not stretch it. On flat ground both can be equal; the upper end is then raised by 1, so 50
      // and 50 become 50 to 51 and the range keeps a width.
      const double p2 = stats->percentiles[2], p98 = stats->percentiles[98];
      _engine->setElevationRange(p2, p2 < p98 ? p98 : p2 + 1);
    }
    _engine->setExaggeration(_options.exaggeration);
    if (_options.initialDistance)
      _distance = std::clamp(*_options.initialDistance, _minDist(), _maxDist());
    // The initial target is an absolute position in metres. With the terrain's middle at 5,000, a
    // target of 5,200 gives a pan of 200.
    _panX = _options.initialTargetX - (b[0] + b[2]) / 2 * kMercatorMetres;
    _panY = _options.initialTargetY - (b[1] + b[3]) / 2 * kMercatorMetres;
    // A bearing of 0 becomes a yaw of -pi/2. At that yaw _panBy turns a drag to the right into a
    // move along -x and a drag down into one along +y.
    _yaw = _options.initialBearing - kPi / 2;
    const auto c = centerXY();
    // Needs the pan set above, since centerXY includes it, and has to come before _updateCamera,
    // which takes the target's height from it.
    _surfaceZ = sampleSurfaceElevation(b, source.nodata(), source.sample(), source.sampleHeight(),
                                       source.sampleWidth(), c[0], c[1]);
    _engine->setRamp(_options.rampIndex);
    _engine->setLight(_options.lightAzimuthDeg * kPi / 180, _options.lightAltitudeDeg * kPi / 180);
    _updateCamera();
  } catch (const std::exception& e) {
    // A library that lacks a terrain function cannot show terrain.
    qCWarning(lcTerrain3d) << "[3D] engine setup failed" << e.what();
    // A second failure is swallowed so that the engine is still let go and the message still
    // shown.
    try {
      _engine->dispose();
    } catch (...) {
    }
    _engine.reset();
    _meta.reset();
    return _fail(kNoGpuText);
  }
  _initializing = false;
  qCDebug(lcTerrain3d).noquote() << QStringLiteral(
                                        "[3D] init terrain source=%1x%2 maxLevel=%3 "
                                        "bounds=[%4,%5,%6,%7]")
                                        .arg(source.width())
                                        .arg(source.height())
                                        .arg(source.maxLevel())
                                        .arg(_meta->minX, 0, 'f', 1)
                                        .arg(_meta->minY, 0, 'f', 1)
                                        .arg(_meta->maxX, 0, 'f', 1)
                                        .arg(_meta->maxY, 0, 'f', 1);
  // The first tiles are asked for directly, without the delay of scheduleTileSync.
  syncTiles();
  scheduleRender();
}

// Draws one of three states: the failure text, the waiting ring, or the last frame stretched over
// the widget. Because of the stretching, a coarse frame or one made for the previous size still
// fills the view until the next is ready.
void TerrainView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(0xFF0F1420));
  if (_failed) {
    QColor text(Qt::white);
    text.setAlphaF(0.7f);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
               _failureText && !_failureText->isEmpty() ? *_failureText : kUnavailableText);
    return;
  }
  if (_frame.isNull()) {
    // Waiting for the first frame: a ring of 28 px with a stroke of 2.
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(pen);
    const QRectF ring(width() / 2.0 - 13, height() / 2.0 - 13, 26, 26);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. This one
    // starts at the top and runs 270 degrees clockwise, leaving the upper left quarter open.
    p.drawArc(ring, 90 * 16, -270 * 16);
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(rect()), _frame);
}

// --- Frame loop ------------------------------------------------------------------------------

double TerrainView::idleRenderScale(QSizeF logicalSize, double devicePixelRatio) {
  // Uses the full device pixel ratio as long as the frame stays near 4.5 million pixels, and a
  // smaller scale above that. 1000 x 1000 at ratio 2 keeps 2, as its limit is 2.12. 2000 x 1500
  // has an area of 3,000,000 and gets sqrt(1.5), about 1.22. The result is at least 1, even for a
  // huge widget or an invalid ratio.
  const double area = logicalSize.width() * logicalSize.height();
  const double r = devicePixelRatio > 0 ? devicePixelRatio : 1;
  if (area <= 0 || r <= 1) return 1;
  return std::clamp(r, 1.0, std::max(1.0, std::sqrt(4500000.0 / area)));
}

// Rounds each side and holds it between 1 and kMaxEngineSide. A value that is not finite becomes
// 1, because converting it to int would be undefined.
QSize TerrainView::engineSize(QSizeF logicalSize, double scale) {
  const auto side = [&](double v) {
    const double s = std::round(v * scale);
    return int(std::clamp(std::isfinite(s) ? s : 1.0, 1.0, double(kMaxEngineSide)));
  };
  return {side(logicalSize.width()), side(logicalSize.height())};
}

// A moving average: 0.8 of the old value plus 0.2 of the new rate. With 60 before and a frame of
// 25 ms, which is 40 per second, the result is 56. A previous value of 0 means nothing was
// measured yet, so the new rate is taken as it is.
double TerrainView::smoothedFps(double previous, double elapsedMs) {
  const double rate = elapsedMs > 0 ? 1000.0 / elapsedMs : 0.0;
  return previous != 0 ? 0.8 * previous + 0.2 * rate : rate;
}

double TerrainView::_idleRenderScale() const {
  return idleRenderScale(QSizeF(_viewSize), devicePixelRatioF());
}

void TerrainView::scheduleRender() {
  _renderDirty = true;
  _run();
}

// _rendering stays set for as long as the loop runs, so at most one step is queued. A request that
// arrives meanwhile just sets _renderDirty, and the next step finds it.
void TerrainView::_run() {
  if (_rendering || _disposed) return;
  _rendering = true;
  // Every frame is made on its own turn of the event loop, so requests made meanwhile (fed
  // tiles, camera moves) end up in one frame.
  QTimer::singleShot(0, this, [this] { _runStep(); });
}

// One turn of the frame loop: render if a frame is due, then queue the next turn. Every way out
// that does not queue a turn must clear _rendering, or _run would never start the loop again.
void TerrainView::_runStep() {
  if (!_renderDirty || !mounted()) {
    _rendering = false;
    return;
  }
  // Cleared before rendering, so that a request made during it, for instance from the onFps
  // callback, leads to another frame.
  _renderDirty = false;
  if (_viewSize.isEmpty() || !_engine) {
    _rendering = false;
    return;
  }
  try {
    // Coarse while the camera or the size is changing, sharp once the quiet timers have ended.
    const double scale = _interacting || _resizing ? _interactScale : _idleRenderScale();
    const QSize size = engineSize(QSizeF(_viewSize), scale);
    if (size.width() != _engine->width() || size.height() != _engine->height())
      _engine->resize(size.width(), size.height());
    _renderScale = scale;
    const qint64 started = _clock->nowMs();
    const QByteArray rgba = _engine->renderView();
    // The image below reads width * height * 4 bytes, so a shorter answer would be read past its
    // end. Such a frame is dropped and the last good one stays on screen. The cast makes the
    // product 64 bits wide on 64-bit systems before it can overflow an int.
    if (rgba.isEmpty() || rgba.size() < qsizetype(size.width()) * size.height() * 4) {
      _rendering = false;
      return;
    }
    // The bytes belong to the engine until its next render: the image takes a copy.
    QImage image = QImage(reinterpret_cast<const uchar*>(rgba.constData()), size.width(),
                          size.height(), size.width() * 4, QImage::Format_RGBA8888_Premultiplied)
                       .copy();
    _updateFps(started);
    _frame = std::move(image);
    update();
  } catch (const std::exception& e) {
    _rendering = false;
    qCWarning(lcTerrain3d) << "[3D] frame failed" << e.what();
    return;
  }
  // One more turn follows even a good frame; it ends the loop when nothing new was asked for.
  QTimer::singleShot(0, this, [this] { _runStep(); });
}

// Measures the time taken to render and copy a frame, not the gap between frames, so idle pauses
// do not lower the rate. _beginInteract picks the scale for gestures from it.
void TerrainView::_updateFps(qint64 startedMs) {
  _fps = smoothedFps(_fps, double(_clock->nowMs() - startedMs));
  if (_options.onFps) _options.onFps(_fps);
}

// --- Tile synchronisation --------------------------------------------------------------------

bool TerrainView::tilesOverlap(const TileId& a, const TileId& b) {
  // Level 0 is the finest, and each level up halves the grid, so shifting the finer tile's indices
  // by the level difference gives the tile that contains it. Tile 5,3 on level 1 against 1,0 on
  // level 3: the shift is 2, 5 becomes 1 and 3 becomes 0, so they overlap.
  const TileId& fine = a.level <= b.level ? a : b;
  const TileId& coarse = a.level <= b.level ? b : a;
  const qint64 shift = coarse.level - fine.level;
  // Shifting a 64-bit value by 64 or more is undefined. This far up, a non-negative index has
  // shrunk to 0 anyway.
  if (shift >= 63) return coarse.x == 0 && coarse.y == 0;
  return (fine.x >> shift) == coarse.x && (fine.y >> shift) == coarse.y;
}

void TerrainView::scheduleTileSync() {
  if (_disposed) return;
  _syncTimer.start(kSyncDelayMs, [this] { syncTiles(); });
}

// A retry already waiting is kept, so a run of failures cannot push it back. Failed tiles were not
// entered in _fedTiles, so the sync that follows counts them as missing and reads them again if
// they are still wanted.
void TerrainView::_scheduleRetry() {
  if (_retryTimer.isActive() || _disposed) return;
  _retryTimer.start(kRetryDelayMs, [this] {
    if (mounted()) scheduleTileSync();
  });
}

// Entry point of the synchronisation, of which one runs at a time. A call during a run sets
// _syncAgain, which makes _finishPass start another pass. During a gesture the work is put off,
// since the camera would outdate the choice of tiles.
void TerrainView::syncTiles() {
  if (!live() || !_meta || _viewSize.isEmpty()) return;
  if (_syncRunning) {
    _syncAgain = true;
    return;
  }
  if (_interacting) {
    _syncAgain = false;
    scheduleTileSync();
    return;
  }
  _syncRunning = true;
  // The overlay budget belongs to the sync, not to the pass: passes chained through _syncAgain
  // share it.
  _overlayJobs = 0;
  _beginPass();
}

// Drops the pass from any stage. The new serial silences its outstanding callbacks, and clearing
// _syncRunning lets the next syncTiles begin.
void TerrainView::_abortSync() {
  _pass.reset();
  ++_passSerial;
  _syncRunning = false;
}

// Chooses the tiles for the camera as it is now, drops stale ones that nothing is waiting for, and
// puts the missing ones in reading order. _readGroup then takes over.
void TerrainView::_beginPass() {
  try {
    _syncAgain = false;
    auto pass = std::make_unique<SyncPass>();
    pass->startedMs = _clock->nowMs();
    const QList<TileId> wanted = selectTiles(cameraForLod(), *_meta);
    pass->wanted = QSet<TileId>(wanted.begin(), wanted.end());
    // Stale tiles with no unfed wanted tile over them can go now; _endPass looks again once
    // feeding has covered more ground.
    _removeCoveredStale(pass->wanted);
    const auto target = centerXY();
    QList<std::pair<double, TileId>> order;
    for (const TileId& id : wanted) {
      if (_fedTiles.contains(id)) continue;
      const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
      // The sort key is the squared distance from the camera's target, measured in tile widths, so
      // of two tiles equally far away the larger comes first. At 1,000 m, a tile 500 m wide gets 4
      // and one 2,000 m wide gets 0.25. Ties keep the order of selectTiles, as the sort is stable.
      const double cx = (box.minX + box.maxX) / 2 - target[0];
      const double cy = (box.minY + box.maxY) / 2 - target[1];
      const double w2 = box.width() > 0 ? box.width() * box.width() : 1.0;
      order.append({(cx * cx + cy * cy) / w2, id});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, id] : order) pass->missing.append(id);
    pass->sliceMs = _clock->nowMs();
    if (_syncLogBudget > 0) {
      --_syncLogBudget;
      qCDebug(lcTerrain3d).noquote()
          << QStringLiteral("[3D] syncTiles desired=%1 fed=%2 missing=%3")
                 .arg(pass->wanted.size())
                 .arg(_fedTiles.size())
                 .arg(pass->missing.size());
    }
    _pass = std::move(pass);
    // A serial of its own for each pass, so a late callback of an earlier one cannot take this
    // pass for its own.
    ++_passSerial;
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] sync failed" << e.what();
    _abortSync();
    if (live()) scheduleRender();
    return;
  }
  _readGroup();
}

// Sends the next group of at most kReadGroup reads, or ends the pass when no missing tile is left.
// It alternates with _feedGroup, so just one group of heights is held at a time.
void TerrainView::_readGroup() {
  SyncPass& pass = *_pass;
  if (pass.next >= pass.missing.size()) return _endPass();
  const qsizetype n = std::min<qsizetype>(kReadGroup, pass.missing.size() - pass.next);
  pass.group = pass.missing.mid(pass.next, n);
  pass.next += n;
  // One empty slot for each read, filled by index because reads may come back in any order.
  pass.results = QList<std::optional<ElevationTile>>(n);
  pass.feedAt = 0;
  pass.pending = int(n);
  pass.groupSentMs = _clock->nowMs();
  const quint64 serial = _passSerial;
  // Reads of a group go out together; the group is fed once all of them are back.
  QList<QFuture<std::optional<ElevationTile>>> reads;
  for (qsizetype i = 0; i < n; ++i) {
    const TileId id = pass.group[i];
    // A throwing readTile is replaced by a finished, empty future. That keeps the indices of reads
    // and group in step and lets pending still reach zero.
    try {
      reads.append(_options.source->readTile(int(id.level), int(id.x), int(id.y)));
    } catch (...) {
      if (_detailLogBudget > 0) {
        --_detailLogBudget;
        qCDebug(lcTerrain3d).noquote()
            << "[3D] readTile failed tile=" + id.toString() << errorText(std::current_exception());
      }
      reads.append(QtFuture::makeReadyFuture(std::optional<ElevationTile>()));
    }
  }
  for (qsizetype i = 0; i < n; ++i) {
    auto* watcher = new QFutureWatcher<std::optional<ElevationTile>>(this);
    // Connected before setFuture, so that the signal of a read that has already finished is not
    // missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, i] {
      watcher->deleteLater();
      if (serial != _passSerial || !_pass) return;  // the pass was dropped meanwhile
      QString error;
      _pass->results[i] = takeTile(watcher->future(), &error);
      if (!error.isEmpty() && _detailLogBudget > 0) {
        --_detailLogBudget;
        qCDebug(lcTerrain3d).noquote()
            << "[3D] readTile failed tile=" + _pass->group[i].toString() << error;
      }
      // The last read to return starts the feeding, whatever its place in the group. The view is
      // checked first, because the reads may have outlasted the engine.
      if (--_pass->pending == 0) {
        _pass->readMs += _clock->nowMs() - _pass->groupSentMs;
        if (!live()) return _abortSync();
        _feedGroup();
      }
    });
    watcher->setFuture(reads[i]);
  }
}

// Feeds the group from feedAt on. When a slice has used up kFeedSliceMs, it queues itself and
// returns; the position lives in the pass, so the next slice goes on from there. After the last
// tile it hands back to _readGroup.
void TerrainView::_feedGroup() {
  SyncPass& pass = *_pass;
  try {
    while (pass.feedAt < pass.group.size()) {
      // Advanced before the work, so that a later slice starts with the following tile.
      const qsizetype i = pass.feedAt++;
      const TileId id = pass.group[i];
      const std::optional<ElevationTile>& tile = pass.results[i];
      // A grid needs two samples each way for a cell size to exist, and _feedTileToEngine reads
      // width * height heights. A tile that falls short is counted and skipped; the others are
      // still fed.
      const bool usable = tile && tile->width >= 2 && tile->height >= 2 &&
                          tile->heights.size() >= qsizetype(tile->width) * tile->height;
      if (!usable) {
        ++pass.failed;
        continue;
      }
      const qint64 feedStart = _clock->nowMs();
      _feedTileToEngine(id, *tile);
      pass.feedMs += _clock->nowMs() - feedStart;
      ++pass.added;
      if (!_firstTileLogged) {
        _firstTileLogged = true;
        qCDebug(lcTerrain3d).noquote()
            << QStringLiteral("[3D] first terrain tile at %1 ms").arg(_clock->nowMs() - _createdMs);
      }
      scheduleRender();
      // Makes the overlay together with its tile where the budget allows, so the tile need not
      // wait for the end of the pass. It draws on the same budget as _overlayStep.
      if (_canDrape() && !_interacting && _overlayJobs < kOverlaysPerSync &&
          _drapeOverlayOutdated(id)) {
        ++_overlayJobs;
        _generateDrapeOverlay(id);
      }
      if (_clock->nowMs() - pass.sliceMs >= kFeedSliceMs) {
        // Give gestures and frames a turn before feeding on.
        const quint64 serial = _passSerial;
        QTimer::singleShot(0, this, [this, serial] {
          if (serial != _passSerial || !_pass) return;
          if (!live()) return _abortSync();
          _pass->sliceMs = _clock->nowMs();
          _feedGroup();
        });
        return;
      }
    }
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] feeding failed" << e.what();
    _abortSync();
    if (live()) scheduleRender();
    return;
  }
  // Releases the heights before the next group is read.
  pass.results.clear();
  _readGroup();
}

// Called when no missing tile is left to read. The tiles fed by now may have replaced stale ones,
// so those go first; then the list of overlays is made and _overlayStep works through it.
void TerrainView::_endPass() {
  SyncPass& pass = *_pass;
  try {
    _removeCoveredStale(pass.wanted);
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] removing tiles failed" << e.what();
  }
  // Overlays of the fed tiles that are wanted and outdated, coarsest first.
  pass.outdated.clear();
  if (_canDrape() && !_interacting) {
    for (const TileId& id : std::as_const(_fedTiles))
      if (pass.wanted.contains(id) && _drapeOverlayOutdated(id)) pass.outdated.append(id);
    // A higher level is coarser, hence the greater-than.
    std::stable_sort(pass.outdated.begin(), pass.outdated.end(),
                     [](const TileId& a, const TileId& b) { return a.level > b.level; });
  }
  pass.outdatedAt = 0;
  _overlayStep();
}

// Makes one overlay for each turn of the event loop until the list or the budget runs out, then
// ends the pass.
void TerrainView::_overlayStep() {
  SyncPass& pass = *_pass;
  if (pass.outdatedAt < pass.outdated.size() && _overlayJobs < kOverlaysPerSync) {
    const TileId id = pass.outdated[pass.outdatedAt++];
    // Asked again because turns have gone by since the list was made, and the camera may have
    // moved in between.
    if (_drapeOverlayOutdated(id)) {
      // Counted before the attempt, so an overlay that fails uses up budget too.
      ++_overlayJobs;
      try {
        _generateDrapeOverlay(id);
      } catch (const std::exception& e) {
        qCWarning(lcTerrain3d) << "[3D] overlay failed" << e.what();
      }
      // A turn of the event loop after each overlay keeps gestures and frames going.
      const quint64 serial = _passSerial;
      QTimer::singleShot(0, this, [this, serial] {
        if (serial != _passSerial || !_pass) return;
        if (!live()) return _abortSync();
        _overlayStep();
      });
      return;
    }
    // A tile that needs nothing costs no turn; the next one is looked at right away.
    return _overlayStep();
  }
  _finishPass();
}

// Arranges what is left over, namely overlays beyond the budget, sharper imagery and failed reads,
// and then either chains another pass or ends the sync.
void TerrainView::_finishPass() {
  SyncPass& pass = *_pass;
  // Overlays beyond the budget need a new sync, which starts counting from zero. One outdated tile
  // is enough to ask for it.
  if (_canDrape() && !_interacting) {
    for (const TileId& id : std::as_const(_fedTiles))
      if (pass.wanted.contains(id) && _drapeOverlayOutdated(id)) {
        scheduleTileSync();
        break;
      }
  }
  // A draped raster is the base texture in place of imagery, so no sharper imagery is fetched over
  // it.
  if (_options.imagerySource && !_options.drapeRasterSource) _startImageryUpgrades(pass.wanted);
  if (pass.failed > 0) _scheduleRetry();
  if ((pass.added > 0 || pass.failed > 0) && _passLogBudget > 0) {
    --_passLogBudget;
    const qint64 now = _clock->nowMs();
    qCDebug(lcTerrain3d).noquote()
        << QStringLiteral(
               "[3D] sync round %1 ms added=%2 failed=%3 read=%4 ms feed=%5 ms fed=%6 "
               "since start=%7 ms")
               .arg(now - pass.startedMs)
               .arg(pass.added)
               .arg(pass.failed)
               .arg(pass.readMs)
               .arg(pass.feedMs)
               .arg(_fedTiles.size())
               .arg(now - _createdMs);
  }
  // The reference pass points into this object and must not be used after it.
  _pass.reset();
  // _syncRunning stays set across chained passes, so that no second sync can start in between.
  if (_syncAgain && live()) return _beginPass();
  _syncRunning = false;
  if (live()) scheduleRender();
}

// Gives the engine the tile's heights and then starts loading its base texture, which arrives
// later. The heights show without waiting for the picture.
void TerrainView::_feedTileToEngine(const TileId& id, const ElevationTile& tile) {
  if (!_engine || !_meta) return;
  const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
  const int w = tile.width, h = tile.height;
  // The tile's rows run north to south, the engine's from the south edge.
  std::vector<float> heights(size_t(w) * size_t(h));
  for (int i = 0; i < h; ++i) {
    // With three rows, the engine's row 0 is copied from row 2 of the tile, and its row 2 from row
    // 0.
    const double* src = tile.heights.constData() + qsizetype(h - 1 - i) * w;
    float* dst = heights.data() + size_t(i) * size_t(w);
    for (int c = 0; c < w; ++c) dst[c] = float(src[c]);
  }
  // The outer samples lie on the edges of the box, so there is one cell fewer than samples: 257
  // samples over 2,560 m make cells of 10 m.
  const double cellX = w >= 2 ? box.width() / (w - 1) : 1.0;
  const double cellY = h >= 2 ? box.height() / (h - 1) : 1.0;
  _engine->feedTile(quint32(id.level), quint32(id.x), quint32(id.y),
                    std::span<const float>(heights.data(), heights.size()), w, h, box.minX,
                    box.minY, cellX, cellY, _options.source->nodata());
  // Entered after feedTile has returned. If that throws, the tile still counts as missing and a
  // later sync reads it again.
  _fedTiles.insert(id);

  // Its base texture: the draped raster's window, else imagery, small first.
  if (_options.drapeRasterSource && _options.drapeRasterBounds) {
    const std::array<double, 4> wanted{box.minX / kMercatorMetres, box.minY / kMercatorMetres,
                                       box.maxX / kMercatorMetres, box.maxY / kMercatorMetres};
    std::shared_ptr<GeoTiffSource> raster = _options.drapeRasterSource;
    whenFinished(raster->readWindowByMercBounds(*_options.drapeRasterBounds, wanted), this,
                 [this, id, box](const QFuture<std::optional<GeoTiffTile>>& f) {
                   // The read takes time, and the tile may have been removed while it ran.
                   if (!live() || !_fedTiles.contains(id)) return;
                   const std::optional<GeoTiffTile> window = resultOf(f).value_or(std::nullopt);
                   // A window that is missing, empty or shorter than its size demands is not
                   // handed over; the tile gets imagery instead, if there is a source.
                   if (!window || window->w <= 0 || window->h <= 0 ||
                       window->bytes.size() < qsizetype(window->w) * window->h * 4)
                     return _feedImageryTexture(id, box, 256);
                   try {
                     _engine->feedTileRaster(quint32(id.level), quint32(id.x), quint32(id.y),
                                             window->bytes, window->w, window->h);
                   } catch (const std::exception& e) {
                     qCWarning(lcTerrain3d) << "[3D] raster texture failed" << e.what();
                     return;
                   }
                   scheduleRender();
                 });
    return;
  }
  // The cap of 256 lies below the 512 or 1024 that _desiredDrapeEdge gives, so a small picture
  // comes first. _startImageryUpgrades asks for the larger one later.
  _feedImageryTexture(id, box, 256);
}

// Removes fed tiles the camera no longer wants without opening holes in the ground. If three of
// the four finer tiles over an old coarse one are fed, the coarse one stays until the fourth is
// there. A stale tile that no wanted tile overlaps goes at once.
void TerrainView::_removeCoveredStale(const QSet<TileId>& wanted) {
  if (!_engine) return;
  // Collected first, because removing from _fedTiles inside the loop over it would invalidate the
  // loop.
  QList<TileId> gone;
  for (const TileId& fed : std::as_const(_fedTiles)) {
    if (wanted.contains(fed)) continue;
    // A stale tile keeps covering its ground until every wanted tile over it is fed.
    bool waiting = false;
    for (const TileId& w : wanted)
      if (tilesOverlap(fed, w) && !_fedTiles.contains(w)) {
        waiting = true;
        break;
      }
    if (!waiting) gone.append(fed);
  }
  for (const TileId& id : gone) {
    _engine->removeTile(quint32(id.level), quint32(id.x), quint32(id.y));
    // The records go with the tile. If they stayed, the tile would count as already textured and
    // draped when it is fed again. The overlay cache is left alone, so a returning tile can take
    // its overlay from there.
    _fedTiles.remove(id);
    _overlayEdge.remove(id);
    _imageryRequested.remove(id);
    _imageryFed.remove(id);
  }
  if (!gone.isEmpty()) scheduleRender();
}

// --- Camera gestures -------------------------------------------------------------------------

namespace {

// Slow at both ends and fast in the middle: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives
// 0.9375.
double easeInOutCubic(double t) {
  return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

constexpr double kHalfFovTan = 0.41421356;  // tan 22.5 deg: half the 45 deg field of view

}  // namespace

// Marks the view as moving, which makes frames coarse and holds back syncs and overlays until the
// timer ends. The scale is chosen only when a gesture begins, so the frame size does not jump
// about during it.
void TerrainView::_beginInteract() {
  if (!_interacting) {
    double scale = 0.4;
    // At 30 frames per second or more, or before any measurement, the scale is 0.4. Below that it
    // falls with the rate, but not under 0.35: 28 gives 0.373, while 26 would give 0.347 and gets
    // 0.35.
    if (_fps > 0 && _fps < 30) scale = std::clamp(0.4 * std::max(_fps, 10.0) / 30, 0.35, 0.4);
    _interactScale = scale;
  }
  _interacting = true;
  _interactTimer.start(kInteractQuietMs, [this] {
    _interacting = false;
    if (mounted()) {
      scheduleRender();
      scheduleTileSync();
    }
  });
}

void TerrainView::_cancelFly() { _flyTimer.stop(); }

// Every camera move ends the same way: the engine gets the camera, a frame and tiles follow.
void TerrainView::_afterMove() {
  _updateCamera();
  scheduleRender();
  scheduleTileSync();
}

void TerrainView::_orbit(double dx, double dy) {
  if (_disposed) return;
  _cancelFly();
  _beginInteract();
  // A drag of 100 px turns the view by 0.8 rad; the same drag downwards tilts it by 0.6 rad,
  // within the pitch limits.
  _yaw -= dx * 0.008;
  _pitch = std::clamp(_pitch + dy * 0.006, kMinPitch, kMaxPitch);
  _afterMove();
}

// Multiplies the distance, so a step has the same visible effect near and far. A factor above 1
// moves the eye away.
void TerrainView::_zoomBy(double factor) {
  if (_disposed) return;
  _cancelFly();
  _beginInteract();
  _distance = std::clamp(_distance * factor, _minDist(), _maxDist());
  _afterMove();
}

void TerrainView::_panBy(double dx, double dy) {
  if (_disposed) return;
  _cancelFly();
  _beginInteract();
  // The ground size of one pixel at the target; a flat look does not multiply a vertical drag
  // by the tiny sine.
  const double m = _distance * 2 * kHalfFovTan / std::max(double(_viewSize.height()), 1.0);
  // At a distance of 1,000 m and a height of 828 px, a pixel covers about 1 m of ground, so a drag
  // of 50 px moves the target by about 50 m.
  const double a = dx * m;
  const double b = dy * m / std::max(std::sin(_pitch), 0.15);
  // Turns the drag from screen to ground directions. At a yaw of -pi/2 this comes to _panX -= a
  // and _panY += b: the target moves against the pointer, so the ground seems to follow it.
  _panX += std::sin(_yaw) * a - std::cos(_yaw) * b;
  _panY += -std::cos(_yaw) * a - std::sin(_yaw) * b;
  _afterMove();
}

// Keeps the distance and yaw from the start of the gesture. _onScaleUpdate applies the gesture's
// total scale and rotation to them, so small errors of single updates do not add up.
void TerrainView::_onScaleStart() {
  if (_orbiting) return;
  _scaleStartDistance = _distance;
  _scaleStartYaw = _yaw;
}

// Serves mouse drags with one pointer and pinches with two. The scale and rotation are totals
// since the gesture began, while focalDelta is the step since the last update; mixing the two up
// would speed up or undo the motion.
void TerrainView::_onScaleUpdate(int pointerCount, QPointF focalDelta, double scale,
                                 double rotation) {
  if (_orbiting || _disposed) return;
  if (pointerCount < 2) return _panBy(focalDelta.x(), focalDelta.y());
  // A pinch or twist leaves a running fly-to alone.
  _beginInteract();
  // Fingers twice as far apart, a scale of 2, halve the distance held at the start. A scale of 0
  // or less cannot be divided by and leaves the distance as it is.
  if (scale != 1 && scale > 0)
    _distance = std::clamp(_scaleStartDistance / scale, _minDist(), _maxDist());
  _yaw = _scaleStartYaw + rotation;
  _pitch = std::clamp(_pitch + focalDelta.y() * 0.004, kMinPitch, kMaxPitch);
  _afterMove();
}

// Asks the engine what lies under a tap and reports it to onPick; without a hit nothing is
// reported. At a render scale of 2, a tap at 100,50 looks at engine pixel 200,100.
void TerrainView::_onTapUp(QPointF position) {
  if (!live()) return;
  std::optional<TerrainPick> hit;
  try {
    // The frame on screen is scaled: the engine's pixels are the tap times the render scale.
    hit = _engine->pick(position.x() * _renderScale, position.y() * _renderScale);
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] pick failed" << e.what();
    return;
  }
  if (hit && _options.onPick) _options.onPick(hit->x, hit->y, hit->elevation);
}

void TerrainView::_onHardwareKey(int key, bool down) {
  if (key == Qt::Key_Alt || key == Qt::Key_AltGr) _altDown = down;
  if (key == Qt::Key_Control) _ctrlDown = down;
}

void TerrainView::_onAppActive(bool active) {
  if (active) return;
  // Key releases are not seen while another application has the keyboard.
  _altDown = false;
  _ctrlDown = false;
  // A drag that was orbiting ends as well; further moves do nothing until a button is pressed
  // again.
  _orbiting = false;
  _primaryOrbit = false;
}

// Installed on the application, so it sees keys meant for other widgets too. It only notes them
// and passes the event on. One key press can come by several times on its way to its widget, which
// does no harm as it just sets flags.
bool TerrainView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    _onHardwareKey(key->key(), event->type() == QEvent::KeyPress);
  }
  return QWidget::eventFilter(watched, event);
}

// Decides what the drag will be. The middle or right button orbits, as does the left button alone
// with Alt or Ctrl held; a plain left button pans and may still turn out to be a tap.
void TerrainView::mousePressEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  const Qt::MouseButtons buttons = event->buttons();
  // Events that Qt synthesizes, for instance from touch, cannot start an orbit; with the left
  // button they pan.
  const bool mouse = event->source() == Qt::MouseEventNotSynthesized;
  _pressPos = pos;
  _tapCandidate = event->button() == Qt::LeftButton;
  bool orbit = false;
  if (mouse && (buttons & (Qt::MiddleButton | Qt::RightButton))) {
    orbit = true;
    _primaryOrbit = false;
  } else if (mouse && buttons == Qt::LeftButton && (_altDown || _ctrlDown)) {
    orbit = true;
    _primaryOrbit = true;
  }
  if (orbit) {
    _orbiting = true;
    _orbitPointer = 0;
    _lastPointerPos = pos;
    _panning = false;
    _tapCandidate = false;
  } else {
    _orbiting = false;
    if (buttons & Qt::LeftButton) {
      _panning = true;
      _lastFocal = pos;
      _onScaleStart();
    }
  }
  event->accept();
}

void TerrainView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  const Qt::MouseButtons buttons = event->buttons();
  // More than 4 px from the press, counted as horizontal plus vertical distance, rules out a tap:
  // 3 across and 2 down make 5. Coming back to the starting point does not restore it.
  if ((pos - _pressPos).manhattanLength() > 4) _tapCandidate = false;
  if (_orbiting) {
    const bool orbitButtons = buttons & (Qt::MiddleButton | Qt::RightButton);
    // The buttons are checked on every move, so an orbit also ends when the release was not
    // delivered here. The left button keeps it going only if it began the orbit.
    if (!orbitButtons && !(_primaryOrbit && (buttons & Qt::LeftButton))) {
      _orbiting = false;
      return;
    }
    const QPointF d = pos - _lastPointerPos;
    _lastPointerPos = pos;
    _orbit(d.x(), d.y());
    return;
  }
  if (_panning && (buttons & Qt::LeftButton)) {
    const QPointF d = pos - _lastFocal;
    _lastFocal = pos;
    // One pointer means a plain pan, for which the scale and rotation are not used.
    _onScaleUpdate(1, d, 1, 0);
  }
}

void TerrainView::mouseReleaseEvent(QMouseEvent* event) {
  // Worked out before the flags below are cleared, since it depends on them.
  const bool tap = _tapCandidate && event->button() == Qt::LeftButton && !_orbiting;
  if (_orbiting) _orbiting = false;
  if (event->button() == Qt::LeftButton) _panning = false;
  _tapCandidate = false;
  if (tap) _onTapUp(event->position());
}

void TerrainView::wheelEvent(QWheelEvent* event) {
  // Wheel towards the user (a positive scroll delta) moves the eye away.
  const double dy = -double(event->angleDelta().y());
  // The two factors are inverses, so a step out and a step in lead back to the same distance
  // unless a limit cut one of them short.
  _zoomBy(dy > 0 ? 1.1 : 1 / 1.1);
  event->accept();
}

// QWidget has no separate handler for gestures; they arrive here as general events.
bool TerrainView::event(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    _gestureEvent(static_cast<QGestureEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

void TerrainView::_gestureEvent(QGestureEvent* event) {
  auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
  if (!pinch) return;
  if (pinch->state() == Qt::GestureStarted) {
    _onScaleStart();
    _lastFocal = pinch->centerPoint();
  } else if (pinch->state() == Qt::GestureUpdated) {
    const QPointF focal = pinch->centerPoint();
    const QPointF d = focal - _lastFocal;
    _lastFocal = focal;
    // Both values are totals since the pinch began, matching the start values kept by
    // _onScaleStart. Qt gives the angle in degrees, the camera uses radians.
    _onScaleUpdate(2, d, pinch->totalScaleFactor(), pinch->totalRotationAngle() * kPi / 180);
  }
  event->accept(pinch);
}

// Moves the target, distance and height to a place over kFlyDurationMs. All start and end values
// are fixed up front, and each tick works out its position from the clock, so late ticks make the
// flight coarser but not longer. Orbiting, panning and zooming by wheel stop it through
// _cancelFly.
void TerrainView::_flyTo(double x, double y, double distance) {
  if (!live()) return;
  const auto& b = _options.mercBounds;
  const double panX0 = _panX, panY0 = _panY;
  // The small floor keeps the logarithm finite if no distance has been chosen yet.
  const double lnD0 = std::log(std::max(_distance, 0.000001));
  const std::optional<double> z0 = _surfaceZ;
  const double panX1 = x - (b[0] + b[2]) / 2 * kMercatorMetres;
  const double panY1 = y - (b[1] + b[3]) / 2 * kMercatorMetres;
  const double lnD1 = std::log(std::clamp(distance, _minDist(), _maxDist()));
  const TerrainElevationSource& source = *_options.source;
  std::optional<double> z1 = sampleSurfaceElevation(
      b, source.nodata(), source.sample(), source.sampleHeight(), source.sampleWidth(), x, y);
  // Where the goal has no height, the present one is kept for the whole flight.
  if (!z1) z1 = z0;
  _cancelFly();
  const qint64 startMs = _clock->nowMs();
  // The function has to reach itself to queue its next step. It holds only a weak pointer to
  // itself, since a strong one would form a cycle that is never freed; the timer's callback holds
  // the strong one.
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [this, startMs, panX0, panY0, lnD0, z0, panX1, panY1, lnD1, z1,
           weak = std::weak_ptr<std::function<void()>>(tick)] {
    if (!live()) return;
    const double t = std::min(double(_clock->nowMs() - startMs) / kFlyDurationMs, 1.0);
    // The same eased share drives pan, log distance and height. At 0.5, a flight from 10,000 m to
    // 100 m is at 1,000 m, where a straight blend of distances would give 5,050 m.
    const double e = easeInOutCubic(t);
    _beginInteract();
    _panX = panX0 + (panX1 - panX0) * e;
    _panY = panY0 + (panY1 - panY0) * e;
    // Log distances: a zoom that feels even at all scales.
    _distance = std::exp(lnD0 + (lnD1 - lnD0) * e);
    // With no height to start from, the goal's height applies from the first tick.
    if (z1) _surfaceZ = z0 ? *z0 + (*z1 - *z0) * e : *z1;
    _updateCamera();
    scheduleRender();
    if (t >= 1) {
      scheduleTileSync();
      return;
    }
    if (auto next = weak.lock()) _flyTimer.start(kFlyTickMs, [next] { (*next)(); });
  };
  _flyTimer.start(kFlyTickMs, [tick] { (*tick)(); });
}

// Jumps back to the view given by the options, without a flight. If they hold no distance, it
// takes the same 1.4 spans plus 1,000 m that _updateCamera starts with.
void TerrainView::_resetView() {
  if (!live()) return;
  _cancelFly();
  const auto& b = _options.mercBounds;
  _panX = _options.initialTargetX - (b[0] + b[2]) / 2 * kMercatorMetres;
  _panY = _options.initialTargetY - (b[1] + b[3]) / 2 * kMercatorMetres;
  _distance = std::clamp(_options.initialDistance.value_or(_worldSpan() * 1.4 + 1000), _minDist(),
                         _maxDist());
  _yaw = _options.initialBearing - kPi / 2;
  _pitch = kMaxPitch;
  const TerrainElevationSource& source = *_options.source;
  // An empty sample also replaces the old height, which belonged to another place; centerZ then
  // falls back to the middle of the source's range.
  _surfaceZ = sampleSurfaceElevation(b, source.nodata(), source.sample(), source.sampleHeight(),
                                     source.sampleWidth(), _options.initialTargetX,
                                     _options.initialTargetY);
  _beginInteract();
  _afterMove();
}

// --- Drapes ----------------------------------------------------------------------------------

bool TerrainView::_canDrape() const {
  return _options.drapeEnabled && _drapeRenderer && _options.overlayBuilder;
}

// Picks the overlay size from how large the tile looks on screen, judged by the distance from the
// eye to its middle. With a view 800 px high, a tile of 2,000 m seen from 4,000 m spans about 483
// px and gets 512; from 2,000 m it spans about 966 px and gets 1024.
int TerrainView::_desiredDrapeEdge(const TileWorldBox& box) const {
  const TerrainCamera cam = cameraForLod();
  const auto eye = cam.eye();
  const double cx = (box.minX + box.maxX) / 2 - eye[0];
  const double cy = (box.minY + box.maxY) / 2 - eye[1];
  const double cz = cam.targetZ - eye[2];
  const double d = std::sqrt(cx * cx + cy * cy + cz * cz);
  const double pixel =
      std::max(d, 1.0) * 2 * kHalfFovTan / std::max(double(cam.viewportHeightPx), 1.0);
  const double projected = std::max(box.width(), box.height()) / pixel;
  return projected <= 512 ? 512 : 1024;
}

// Without overlay bounds every tile counts as covered. Otherwise the two rectangles are compared
// in the units of the options, and tiles that merely touch the bounds, or miss them by no more
// than tol, still count.
bool TerrainView::_boxIntersectsOverlayBounds(const TileWorldBox& box) const {
  if (!_options.overlayBounds) return true;
  const auto& o = *_options.overlayBounds;
  constexpr double tol = 0.0001;
  return box.minX / kMercatorMetres <= o[2] + tol && box.maxX / kMercatorMetres >= o[0] - tol &&
         box.minY / kMercatorMetres <= o[3] + tol && box.maxY / kMercatorMetres >= o[1] - tol;
}

// Compares the edge recorded for the tile, 0 if there is none, with the one wanted now. Overlays
// are only renewed towards larger sizes: 512 is outdated once 1024 is wanted, but 1024 stays when
// the camera moves away.
bool TerrainView::_drapeOverlayOutdated(const TileId& id) const {
  if (!_meta) return false;
  const int e = _overlayEdge.value(id, 0);
  if (e >= 1024) return false;
  const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
  if (!_boxIntersectsOverlayBounds(box)) return false;
  return e < _desiredDrapeEdge(box);
}

// A plain lookup that, unlike a hit in _generateDrapeOverlay, does not change the age of the
// entry.
bool TerrainView::overlayCached(const TileId& id, int edge) const {
  for (const auto& [key, entry] : _overlayCache)
    if (key.first == id && key.second == edge) return true;
  return false;
}

// The list runs from oldest to newest, and entries are dropped from the front until the bytes fit
// the limit. An entry larger than the whole limit pushes out the others and then itself.
void TerrainView::_storeOverlay(const OverlayKey& key, OverlayEntry entry) {
  // Counted before the entry is moved from, after which its size could no longer be relied on.
  _overlayCacheBytes += entry.rgba.size();
  _overlayCache.emplace_back(key, std::move(entry));
  while (_overlayCacheBytes > kOverlayCacheBytes && !_overlayCache.empty()) {
    _overlayCacheBytes -= _overlayCache.front().second.rgba.size();
    _overlayCache.pop_front();
  }
}

// Gives the tile an overlay of the size wanted now, from the cache if possible and otherwise
// freshly rendered. Rendering happens within this call, which is why the callers limit how many
// they ask for in a sync.
void TerrainView::_generateDrapeOverlay(const TileId& id) {
  if (!live() || !_meta || !_drapeRenderer) return;
  const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
  const int edge = _desiredDrapeEdge(box);
  const OverlayKey key{id, edge};
  for (auto it = _overlayCache.begin(); it != _overlayCache.end(); ++it) {
    if (it->first != key) continue;
    // A hit becomes the newest entry.
    _overlayCache.splice(_overlayCache.end(), _overlayCache, it);
    const OverlayEntry& hit = _overlayCache.back().second;
    _overlayEdge.insert(id, edge);
    _engine->feedTileOverlay(quint32(id.level), quint32(id.x), quint32(id.y), hit.rgba, hit.width,
                             hit.height);
    scheduleRender();
    return;
  }
  std::optional<DrapeTileOverlay> overlay;
  try {
    overlay = _drapeRenderer->renderTileOverlay(
        _options.overlayBuilder, edge, box.minX / kMercatorMetres, box.minY / kMercatorMetres,
        box.maxX / kMercatorMetres, box.maxY / kMercatorMetres);
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] overlay render failed" << e.what();
  }
  // Remembered also when nothing came out: not tried again until the overlays are invalidated.
  _overlayEdge.insert(id, edge);
  const bool log = _detailLogBudget > 0 && lcTerrain3d().isDebugEnabled();
  if (_detailLogBudget > 0) --_detailLogBudget;
  const QString meterBox = QStringLiteral("[%1,%2,%3,%4]")
                               .arg(box.minX, 0, 'f', 2)
                               .arg(box.minY, 0, 'f', 2)
                               .arg(box.maxX, 0, 'f', 2)
                               .arg(box.maxY, 0, 'f', 2);
  if (!overlay) {
    if (log)
      qCDebug(lcTerrain3d).noquote()
          << "[3D] overlay tile=" + id.toString() + " bytes=null meterBox=" + meterBox;
    return;
  }
  _engine->feedTileOverlay(quint32(id.level), quint32(id.x), quint32(id.y), overlay->rgba,
                           overlay->width, overlay->height);
  if (log) {
    qsizetype opaque = 0;
    const uchar* px = reinterpret_cast<const uchar*>(overlay->rgba.constData());
    // Byte 3 of every four is the alpha value, so this counts the pixels that are not fully
    // transparent. It walks the whole picture and is therefore done for the log alone.
    for (qsizetype i = 3; i < overlay->rgba.size(); i += 4) opaque += px[i] != 0 ? 1 : 0;
    qCDebug(lcTerrain3d).noquote() << QStringLiteral(
                                          "[3D] overlay tile=%1 bytes=%2 size=%3x%4 nonzero=%5 "
                                          "meterBox=%6")
                                          .arg(id.toString())
                                          .arg(overlay->rgba.size())
                                          .arg(overlay->width)
                                          .arg(overlay->height)
                                          .arg(opaque)
                                          .arg(meterBox);
  }
  // Comes after the feeding and the log line, because it moves the bytes out of the overlay.
  _storeOverlay(key, OverlayEntry{overlay->height, std::move(overlay->rgba), overlay->width});
  scheduleRender();
}

// Uses the same measure as the reading order in _beginPass, the squared distance in tile widths.
// It reads _meta unchecked, so the caller has to make sure it is set.
QList<TileId> TerrainView::_nearestFirst(const QList<TileId>& tiles) const {
  const auto target = centerXY();
  QList<std::pair<double, TileId>> order;
  for (const TileId& id : tiles) {
    const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
    const double cx = (box.minX + box.maxX) / 2 - target[0];
    const double cy = (box.minY + box.maxY) / 2 - target[1];
    const double w2 = box.width() > 0 ? box.width() * box.width() : 1.0;
    order.append({(cx * cx + cy * cy) / w2, id});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<TileId> out;
  for (const auto& [key, id] : order) out.append(id);
  return out;
}

// Asks for sharper imagery for the tiles in view, nearest first, for no more tiles than there are
// free slots. Each finished job schedules a sync, which leads back here for the next ones, so the
// order follows the camera as it moves.
void TerrainView::_startImageryUpgrades(const QSet<TileId>& wanted) {
  // Waiting jobs count as well: two running and one waiting leave kImagerySlots - 3.
  int free = std::max(0, kImagerySlots - _imageryJobs - int(_imageryWaiters.size()));
  if (free <= 0 || !_meta) return;
  QList<TileId> tiles;
  for (const TileId& id : std::as_const(_fedTiles))
    if (wanted.contains(id)) tiles.append(id);
  for (const TileId& id : _nearestFirst(tiles)) {
    if (free <= 0) break;
    const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
    // Skips tiles whose picture of this size or larger has been asked for, whether it has arrived
    // or not.
    if (_imageryRequested.value(id, 0) >= std::min(_desiredDrapeEdge(box), 1024)) continue;
    _feedImageryTexture(id, box, 1024);
    --free;
  }
}

// Runs the job now if a slot is free, else puts it at the end of the queue. A started job must
// call _releaseImagerySlot exactly once; a missing call would keep the slot taken, a second one
// would let too many jobs run.
void TerrainView::_acquireImagerySlot(std::function<void()> job) {
  if (_imageryJobs >= kImagerySlots) {
    _imageryWaiters.append(std::move(job));
    return;
  }
  ++_imageryJobs;
  job();
}

void TerrainView::_releaseImagerySlot() {
  if (!_imageryWaiters.isEmpty()) {
    // The slot passes to the oldest waiting job.
    const std::function<void()> next = _imageryWaiters.takeFirst();
    // _imageryJobs stays as it is, since the slot changes hands without becoming free.
    next();
  } else {
    _imageryJobs = std::max(0, _imageryJobs - 1);
  }
  if (mounted()) scheduleTileSync();
}

// Takes back a request that brought no picture, so that the size can be asked for again. If the
// record no longer shows this edge, a later request has replaced it and is left alone.
void TerrainView::_undoImageryRequest(const TileId& id, int edge, int previous) {
  if (_imageryRequested.value(id, 0) != edge) return;
  if (previous > 0)
    _imageryRequested.insert(id, previous);
  else
    _imageryRequested.remove(id);
}

// Asks for a picture no larger than cap. The request is recorded before a slot is free, so a
// second call for the same size returns early while the first still waits. The previous edge
// travels along for _undoImageryRequest.
void TerrainView::_feedImageryTexture(const TileId& id, const TileWorldBox& box, int cap) {
  std::shared_ptr<ImageryDrapeSource> source = _options.imagerySource;
  if (!source || _disposed) return;
  const int edge = std::min(_desiredDrapeEdge(box), cap);
  const int previous = _imageryRequested.value(id, 0);
  if (previous >= edge) return;
  _imageryRequested.insert(id, edge);
  _acquireImagerySlot([this, id, box, source, edge, previous] {
    _feedImageryTextureLocked(id, box, source, edge, previous);
  });
}

// Runs with a slot held, so each way out, now or when the read is done, has to give it back.
void TerrainView::_feedImageryTextureLocked(const TileId& id, const TileWorldBox& box,
                                            std::shared_ptr<ImageryDrapeSource> source, int edge,
                                            int previous) {
  // The job may have waited in the queue while the tile was removed or the imagery source was
  // exchanged.
  if (!live() || !_fedTiles.contains(id) || _options.imagerySource != source) {
    _undoImageryRequest(id, edge, previous);
    return _releaseImagerySlot();
  }
  const std::array<double, 4> bounds{box.minX / kMercatorMetres, box.minY / kMercatorMetres,
                                     box.maxX / kMercatorMetres, box.maxY / kMercatorMetres};
  whenFinished(source->readWindow(bounds, edge, edge), this,
               [this, id, source, edge, previous](const QFuture<std::optional<ImageryWindow>>& f) {
                 const std::optional<ImageryWindow> window = resultOf(f).value_or(std::nullopt);
                 if (!window) {
                   _undoImageryRequest(id, edge, previous);
                   // The request has been withdrawn, so the sync that follows the retry delay can
                   // ask for this picture again.
                   if (mounted()) _scheduleRetry();
                   return _releaseImagerySlot();
                 }
                 // A late, smaller picture never replaces a sharper one.
                 if (live() && _options.imagerySource == source && _fedTiles.contains(id) &&
                     _imageryFed.value(id, 0) < edge) {
                   _imageryFed.insert(id, edge);
                   try {
                     _engine->feedTileRaster(quint32(id.level), quint32(id.x), quint32(id.y),
                                             window->rgba, window->width, window->height);
                   } catch (const std::exception& e) {
                     qCWarning(lcTerrain3d) << "[3D] imagery texture failed" << e.what();
                   }
                   if (!_firstImageryLogged) {
                     _firstImageryLogged = true;
                     qCDebug(lcTerrain3d).noquote()
                         << QStringLiteral(
                                "[3D] first imagery texture at %1 ms tile=%2 "
                                "edge=%3")
                                .arg(_clock->nowMs() - _createdMs)
                                .arg(id.toString())
                                .arg(edge);
                   }
                   scheduleRender();
                 }
                 // Also reached when the picture is no longer wanted, because the slot was taken
                 // all the same.
                 _releaseImagerySlot();
               });
}

// Brings tiles and overlays in line with changed drape options. Switching the drape starts over
// with all tiles, which covers a new imagery source as well, so that case is looked at only
// otherwise. The two epochs are checked on their own: one renews all overlays, the other those the
// selection touches.
void TerrainView::_applyDrapeChanges(const TerrainViewOptions& old) {
  if (!live()) return;
  if (_options.drapeEnabled != old.drapeEnabled) {
    if (_options.drapeEnabled && !_drapeRenderer)
      _drapeRenderer = _drapeFactory ? _drapeFactory() : DrapeRenderer::create();
    _syncLogBudget = 8;
    _detailLogBudget = 256;
    qCDebug(lcTerrain3d).noquote() << QStringLiteral(
                                          "[3D] drape update enabled=%1 renderer=%2 "
                                          "builder=%3")
                                          .arg(_options.drapeEnabled)
                                          .arg(_drapeRenderer != nullptr)
                                          .arg(bool(_options.overlayBuilder));
    // Every tile is read and fed again.
    try {
      _engine->clearTiles();
    } catch (const std::exception& e) {
      qCWarning(lcTerrain3d) << "[3D] clearing tiles failed" << e.what();
    }
    // With this empty, the next sync finds every wanted tile missing. The records below have to go
    // too, or the new tiles would count as already textured and draped.
    _fedTiles.clear();
    _overlayEdge.clear();
    _overlayCache.clear();
    _overlayCacheBytes = 0;
    _imageryRequested.clear();
    _imageryFed.clear();
    scheduleTileSync();
  } else if (_options.imagerySource != old.imagerySource) {
    // Without clearing these, pictures of the old source would count as fed and the new source
    // would not be asked for the same sizes.
    _imageryRequested.clear();
    _imageryFed.clear();
    if (!_options.imagerySource) {
      // A single pixel of four zero bytes, fully transparent, takes the place of each tile's
      // picture.
      const QByteArray clear(4, '\0');
      try {
        for (const TileId& id : std::as_const(_fedTiles))
          _engine->feedTileRaster(quint32(id.level), quint32(id.x), quint32(id.y), clear, 1, 1);
      } catch (const std::exception& e) {
        qCWarning(lcTerrain3d) << "[3D] clearing imagery failed" << e.what();
      }
      scheduleRender();
    } else {
      // The tiles keep their old imagery until the new one arrives.
      scheduleTileSync();
    }
  }
  if (_options.drapeEpoch != old.drapeEpoch && _canDrape()) {
    // Kept so that, if the refresh fails, the overlays on show still count as present.
    const QHash<TileId, int> kept = _overlayEdge;
    try {
      // Forgetting the edges is what marks the overlays as outdated. The engine is not told, so
      // the old ones stay visible until new ones are fed.
      _overlayEdge.clear();
      _overlayCache.clear();
      _overlayCacheBytes = 0;
      scheduleTileSync();
    } catch (...) {
      _overlayEdge = kept;
      if (_options.onDrapeRefreshError)
        _options.onDrapeRefreshError(errorText(std::current_exception()));
    }
  }
  if (_options.selectionEpoch != old.selectionEpoch && _canDrape()) {
    const auto& dirty = _options.selectionDirtyBounds;
    // Without a dirty rectangle, or without the terrain's measures to compare it with, any overlay
    // may be affected, so all are renewed.
    if (!dirty || !_meta) {
      _overlayEdge.clear();
      _overlayCache.clear();
      _overlayCacheBytes = 0;
    } else {
      constexpr double tol = 0.0001;
      const auto meets = [&](const TileId& id) {
        const TileWorldBox b = _meta->tileWorldBox(id.level, id.x, id.y);
        const auto& d = *dirty;
        return b.minX / kMercatorMetres <= d[2] + tol && b.maxX / kMercatorMetres >= d[0] - tol &&
               b.minY / kMercatorMetres <= d[3] + tol && b.maxY / kMercatorMetres >= d[1] - tol;
      };
      // Tiles outside the rectangle keep their record and are not drawn again.
      for (auto it = _overlayEdge.begin(); it != _overlayEdge.end();)
        it = meets(it.key()) ? _overlayEdge.erase(it) : std::next(it);
      // The cache needs its own pass, as it can hold several sizes of a tile and tiles that are no
      // longer fed. A copy left behind would bring the old selection back on the next hit.
      for (auto it = _overlayCache.begin(); it != _overlayCache.end();) {
        if (meets(it->first.first)) {
          _overlayCacheBytes -= it->second.rgba.size();
          it = _overlayCache.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The highlight follows the click without the usual delay.
    _syncTimer.stop();
    // If a sync is already running or a gesture is going on, syncTiles itself puts the work off.
    syncTiles();
  }
}

}  // namespace terrakit
