#include "features/terrain/terrain_view.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.h"

namespace terrakit {

// Diagnostics of the 3D view, off by default (QT_LOGGING_RULES="terrakit.3d.debug=true").
Q_LOGGING_CATEGORY(lcTerrain3d, "terrakit.3d", QtWarningMsg)

namespace {

constexpr double kPi = std::numbers::pi;

// Whatever a finished read holds: its tile, or none for an empty answer or a failure.
std::optional<ElevationTile> takeTile(const QFuture<std::optional<ElevationTile>>& f,
                                      QString* error) {
  try {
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
  QSet<TileId> wanted;
  QList<TileId> missing;
  qsizetype next = 0;  // first missing tile not yet read
  QList<TileId> group;
  QList<std::optional<ElevationTile>> results;
  int pending = 0;
  qsizetype feedAt = 0;  // next tile of the group to feed
  int added = 0;
  int failed = 0;
  qint64 startedMs = 0;
  qint64 sliceMs = 0;  // start of the current slice of feeding
  qint64 readMs = 0;
  qint64 feedMs = 0;
  qint64 groupSentMs = 0;
};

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
      _retryTimer(_clock) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TerrainView::~TerrainView() { dispose(); }

void TerrainView::dispose() {
  if (_disposed) return;
  _disposed = true;
  _syncTimer.stop();
  _retryTimer.stop();
  _resizeTimer.stop();
  _pass.reset();
  ++_passSerial;
  _frame = QImage();
  if (_engine) {
    try {
      _engine->dispose();
    } catch (const std::exception& e) {
      qCWarning(lcTerrain3d) << "[3D] dispose failed" << e.what();
    }
    _engine.reset();
  }
}

void TerrainView::setOptions(TerrainViewOptions options) {
  const TerrainViewOptions old = std::move(_options);
  _options = std::move(options);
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
    if (_options.lightAzimuthDeg != old.lightAzimuthDeg ||
        _options.lightAltitudeDeg != old.lightAltitudeDeg) {
      _engine->setLight(_options.lightAzimuthDeg * kPi / 180,
                        _options.lightAltitudeDeg * kPi / 180);
      scheduleRender();
    }
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] settings failed" << e.what();
  }
}

// --- Geometry of the camera ------------------------------------------------------------------

double TerrainView::_worldSpan() const {
  const auto& b = _options.mercBounds;
  return std::max(std::abs(b[2] - b[0]), std::abs(b[3] - b[1])) * kMercatorMetres;
}

double TerrainView::_minDist() const {
  return std::max(std::min(_worldSpan() * 0.002, 100.0), 2.0);
}

double TerrainView::_maxDist() const { return _worldSpan() * 8 + 100000; }

std::array<double, 2> TerrainView::centerXY() const {
  const auto& b = _options.mercBounds;
  return {(b[0] + b[2]) / 2 * kMercatorMetres + _panX, (b[1] + b[3]) / 2 * kMercatorMetres + _panY};
}

double TerrainView::centerZ() const {
  double h = 0;
  if (_surfaceZ) {
    h = *_surfaceZ;
  } else if (_options.source) {
    if (const auto stats = _options.source->stats()) h = (stats->min + stats->max) / 2;
  }
  return _options.exaggeration * h;
}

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
  if (_distance == 0) _distance = std::clamp(_worldSpan() * 1.4 + 1000, _minDist(), _maxDist());
  const auto c = centerXY();
  _engine->setCamera(_yaw, _pitch, _distance, c[0], c[1], centerZ());
  if (_options.onCamera) _options.onCamera(c[0], c[1], _distance, _yaw);
  scheduleRender();
}

// --- Layout, engine start and output ---------------------------------------------------------

void TerrainView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout(event->size());
}

void TerrainView::_layout(QSize size) {
  size = QSize(std::max(size.width(), 0), std::max(size.height(), 0));
  if (size == _viewSize || _disposed) return;
  const bool hadSize = !_viewSize.isEmpty();
  _viewSize = size;
  if (hadSize && _engine) {
    _resizing = true;
    _resizeTimer.start(kResizeQuietMs, [this] {
      _resizing = false;
      if (live()) scheduleRender();
    });
  }
  // After the layout has settled: start the engine, or show the new size.
  QTimer::singleShot(0, this, [this] {
    if (!mounted() || _viewSize.isEmpty()) return;
    if (!_engine) {
      _initEngine();
    } else {
      scheduleRender();
      scheduleTileSync();
    }
  });
}

void TerrainView::_fail(const QString& text) {
  _initializing = false;
  if (!mounted()) return;
  _failed = true;
  _failureText = text;
  update();
}

void TerrainView::_initEngine() {
  if (_initializing || _failed || _engine || _viewSize.isEmpty() || !_options.source) return;
  _initializing = true;
  const QSize size = engineSize(_viewSize, 1);
  std::unique_ptr<TerrainEngine> engine;
  try {
    engine = _factory(size.width(), size.height());
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] engine create failed" << e.what();
  }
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
  _engine = std::move(engine);

  const TerrainElevationSource& source = *_options.source;
  const auto& b = _options.mercBounds;
  _meta = TerrainMeta{source.width(),         source.height(),        source.maxLevel(),
                      b[0] * kMercatorMetres, b[1] * kMercatorMetres, b[2] * kMercatorMetres,
                      b[3] * kMercatorMetres};
  try {
    if (const auto stats = source.stats()) {
      const double p2 = stats->percentiles[2], p98 = stats->percentiles[98];
      _engine->setElevationRange(p2, p2 < p98 ? p98 : p2 + 1);
    }
    _engine->setExaggeration(_options.exaggeration);
    if (_options.initialDistance)
      _distance = std::clamp(*_options.initialDistance, _minDist(), _maxDist());
    _panX = _options.initialTargetX - (b[0] + b[2]) / 2 * kMercatorMetres;
    _panY = _options.initialTargetY - (b[1] + b[3]) / 2 * kMercatorMetres;
    _yaw = _options.initialBearing - kPi / 2;
    const auto c = centerXY();
    _surfaceZ = sampleSurfaceElevation(b, source.nodata(), source.sample(), source.sampleHeight(),
                                       source.sampleWidth(), c[0], c[1]);
    _engine->setRamp(_options.rampIndex);
    _engine->setLight(_options.lightAzimuthDeg * kPi / 180, _options.lightAltitudeDeg * kPi / 180);
    _updateCamera();
  } catch (const std::exception& e) {
    // A library that lacks a terrain function cannot show terrain.
    qCWarning(lcTerrain3d) << "[3D] engine setup failed" << e.what();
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
  syncTiles();
  scheduleRender();
}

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
    p.drawArc(ring, 90 * 16, -270 * 16);
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(rect()), _frame);
}

// --- Frame loop ------------------------------------------------------------------------------

double TerrainView::idleRenderScale(QSizeF logicalSize, double devicePixelRatio) {
  const double area = logicalSize.width() * logicalSize.height();
  const double r = devicePixelRatio > 0 ? devicePixelRatio : 1;
  if (area <= 0 || r <= 1) return 1;
  return std::clamp(r, 1.0, std::max(1.0, std::sqrt(4500000.0 / area)));
}

QSize TerrainView::engineSize(QSizeF logicalSize, double scale) {
  const auto side = [&](double v) {
    const double s = std::round(v * scale);
    return int(std::clamp(std::isfinite(s) ? s : 1.0, 1.0, double(kMaxEngineSide)));
  };
  return {side(logicalSize.width()), side(logicalSize.height())};
}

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

void TerrainView::_run() {
  if (_rendering || _disposed) return;
  _rendering = true;
  // Every frame is made on its own turn of the event loop, so requests made meanwhile (fed
  // tiles, camera moves) end up in one frame.
  QTimer::singleShot(0, this, [this] { _runStep(); });
}

void TerrainView::_runStep() {
  if (!_renderDirty || !mounted()) {
    _rendering = false;
    return;
  }
  _renderDirty = false;
  if (_viewSize.isEmpty() || !_engine) {
    _rendering = false;
    return;
  }
  try {
    const double scale = _interacting || _resizing ? _interactScale : _idleRenderScale();
    const QSize size = engineSize(QSizeF(_viewSize), scale);
    if (size.width() != _engine->width() || size.height() != _engine->height())
      _engine->resize(size.width(), size.height());
    _renderScale = scale;
    const qint64 started = _clock->nowMs();
    const QByteArray rgba = _engine->renderView();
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
  QTimer::singleShot(0, this, [this] { _runStep(); });
}

void TerrainView::_updateFps(qint64 startedMs) {
  _fps = smoothedFps(_fps, double(_clock->nowMs() - startedMs));
  if (_options.onFps) _options.onFps(_fps);
}

// --- Tile synchronisation --------------------------------------------------------------------

bool TerrainView::tilesOverlap(const TileId& a, const TileId& b) {
  const TileId& fine = a.level <= b.level ? a : b;
  const TileId& coarse = a.level <= b.level ? b : a;
  const qint64 shift = coarse.level - fine.level;
  if (shift >= 63) return coarse.x == 0 && coarse.y == 0;
  return (fine.x >> shift) == coarse.x && (fine.y >> shift) == coarse.y;
}

void TerrainView::scheduleTileSync() {
  if (_disposed) return;
  _syncTimer.start(kSyncDelayMs, [this] { syncTiles(); });
}

void TerrainView::_scheduleRetry() {
  if (_retryTimer.isActive() || _disposed) return;
  _retryTimer.start(kRetryDelayMs, [this] {
    if (mounted()) scheduleTileSync();
  });
}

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
  _beginPass();
}

void TerrainView::_abortSync() {
  _pass.reset();
  ++_passSerial;
  _syncRunning = false;
}

void TerrainView::_beginPass() {
  try {
    _syncAgain = false;
    auto pass = std::make_unique<SyncPass>();
    pass->startedMs = _clock->nowMs();
    const QList<TileId> wanted = selectTiles(cameraForLod(), *_meta);
    pass->wanted = QSet<TileId>(wanted.begin(), wanted.end());
    _removeCoveredStale(pass->wanted);
    const auto target = centerXY();
    QList<std::pair<double, TileId>> order;
    for (const TileId& id : wanted) {
      if (_fedTiles.contains(id)) continue;
      const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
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
    ++_passSerial;
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] sync failed" << e.what();
    _abortSync();
    if (live()) scheduleRender();
    return;
  }
  _readGroup();
}

void TerrainView::_readGroup() {
  SyncPass& pass = *_pass;
  if (pass.next >= pass.missing.size()) return _endPass();
  const qsizetype n = std::min<qsizetype>(kReadGroup, pass.missing.size() - pass.next);
  pass.group = pass.missing.mid(pass.next, n);
  pass.next += n;
  pass.results = QList<std::optional<ElevationTile>>(n);
  pass.feedAt = 0;
  pass.pending = int(n);
  pass.groupSentMs = _clock->nowMs();
  const quint64 serial = _passSerial;
  // Reads of a group go out together; the group is fed once all of them are back.
  QList<QFuture<std::optional<ElevationTile>>> reads;
  for (qsizetype i = 0; i < n; ++i) {
    const TileId id = pass.group[i];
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
      if (--_pass->pending == 0) {
        _pass->readMs += _clock->nowMs() - _pass->groupSentMs;
        if (!live()) return _abortSync();
        _feedGroup();
      }
    });
    watcher->setFuture(reads[i]);
  }
}

void TerrainView::_feedGroup() {
  SyncPass& pass = *_pass;
  try {
    while (pass.feedAt < pass.group.size()) {
      const qsizetype i = pass.feedAt++;
      const TileId id = pass.group[i];
      const std::optional<ElevationTile>& tile = pass.results[i];
      const bool usable = tile && tile->width >= 2 && tile->height >= 2 &&
                          tile->heights.size() >= qsizetype(tile->width) * tile->height;
      if (!usable) {
        ++pass.failed;
        continue;
      }
      const qint64 feedStart = _clock->nowMs();
      _feedTileToEngine(id, *tile);
      pass.feedMs += _clock->nowMs() - feedStart;
      _fedTiles.insert(id);
      ++pass.added;
      if (!_firstTileLogged) {
        _firstTileLogged = true;
        qCDebug(lcTerrain3d).noquote()
            << QStringLiteral("[3D] first terrain tile at %1 ms").arg(_clock->nowMs() - _createdMs);
      }
      scheduleRender();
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
  pass.results.clear();
  _readGroup();
}

void TerrainView::_endPass() {
  SyncPass& pass = *_pass;
  try {
    _removeCoveredStale(pass.wanted);
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] removing tiles failed" << e.what();
  }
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
  _pass.reset();
  if (_syncAgain && live()) return _beginPass();
  _syncRunning = false;
  if (live()) scheduleRender();
}

void TerrainView::_feedTileToEngine(const TileId& id, const ElevationTile& tile) {
  if (!_engine || !_meta) return;
  const TileWorldBox box = _meta->tileWorldBox(id.level, id.x, id.y);
  const int w = tile.width, h = tile.height;
  // The tile's rows run north to south, the engine's from the south edge.
  std::vector<float> heights(size_t(w) * size_t(h));
  for (int i = 0; i < h; ++i) {
    const double* src = tile.heights.constData() + qsizetype(h - 1 - i) * w;
    float* dst = heights.data() + size_t(i) * size_t(w);
    for (int c = 0; c < w; ++c) dst[c] = float(src[c]);
  }
  const double cellX = w >= 2 ? box.width() / (w - 1) : 1.0;
  const double cellY = h >= 2 ? box.height() / (h - 1) : 1.0;
  _engine->feedTile(quint32(id.level), quint32(id.x), quint32(id.y),
                    std::span<const float>(heights.data(), heights.size()), w, h, box.minX,
                    box.minY, cellX, cellY, _options.source->nodata());
}

void TerrainView::_removeCoveredStale(const QSet<TileId>& wanted) {
  if (!_engine) return;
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
    _fedTiles.remove(id);
  }
  if (!gone.isEmpty()) scheduleRender();
}

}  // namespace terrakit
