/*
 * Runs the render loop of the 2D map, its fallback to CPU painting, and the status-bar statistics
 * and pointer picking that depend on the same view. A request sets a flag and starts the loop; one
 * step feeds the layers, renders and hands the read-back bytes to a worker, and the decoded image
 * returns through the event loop before the next step begins. A frame serial number tells a
 * current frame from a dropped one, and the engine must not be touched until the worker has
 * finished copying. Hovering, tapping and edit changes update the shared readout or selection
 * first and publish statistics afterwards, because the figures are read from that state.
 */
#include "features/map/parts/map_render_part.h"

#include "core/engine/render_engine.h"

#include "core/async/parallel.h"
#include "features/editing/edit_session.h"
#include "features/editing/status_metrics.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_tool.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/open/native_dependency_issue.h"
#include "features/raster/raster_overlay.h"

#include <QDebug>
#include <QMetaObject>
#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numbers>

namespace terrakit {

namespace {

// Applied while the camera moves or a resize settles, trading sharpness for speed: a 1000 x 800
// viewport is then rendered at 400 x 320.
constexpr double kInteractiveRenderScale = 0.4;
constexpr int kMaxOutputSide = 8192;
constexpr double kIdlePixelBudget = 3'200'000;
constexpr int kFeedPollMs = 32;

// What the user is told once when the map leaves the GPU. Without a usable GPU (a software
// rasteriser, no display for the engine, no read-back) the map simply draws on the CPU; only a
// render library that cannot be loaded is a fault of the installation.
const QString kNoGpuNotice = QStringLiteral("未检测到可用的 GPU 硬件加速，已改为使用 CPU 绘制。");
const QString kGpuFailedNotice = QStringLiteral("GPU 绘制出错，已改为使用 CPU 绘制。");

// The error text is searched for the library that failed to load; when none can be recognised, the
// render library itself is named.
QString renderLibraryNotice(const QString& error) {
  // The library the loader could not open, which may be one the render engine needs.
  const auto issue = NativeDependencyIssue::fromMessage(error);
  const QString name = issue ? issue->missing.first() : QStringLiteral("libmivo_render.so");
  return name + QStringLiteral(" 缺失或不可用，已切换为 CPU 渲染。");
}

// Frames are decoded on threads of their own, so that long work on the shared pool (loading,
// label anchors, geometry operations) never holds a frame back.
QThreadPool* decodePool() {
  // Created on first use and shared by all map views of the process.
  static QThreadPool* pool = makeDedicatedPool(2);
  return pool;
}

}  // namespace

// Returns a reference to one function-local static, so assigning through it changes what later
// views copy into their own `_engineFactory`; views that already exist keep theirs.
MapRenderPart::EngineFactory& MapRenderPart::defaultEngineFactory() {
  static EngineFactory factory = [](int width, int height) {
    return RenderEngine::create(width, height);
  };
  return factory;
}

MapRenderPart::MapRenderPart(MapViewState& map) : _map(map) {
  // A steady clock keeps frame durations right when the system time is adjusted.
  _frameClockUs = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // Asked anew at each use, since the window may move to another display; without a mounted host
  // the ratio is 1.
  _devicePixelRatio = [this] {
    QWidget* host = _map.host();
    return host && _map.mounted() ? host->devicePixelRatioF() : 1.0;
  };
}

// The worker may still be reading the engine's buffer, so the copy has to end before the members
// are destroyed.
MapRenderPart::~MapRenderPart() { _dropPendingFrame(); }

// Labels, print layout and the CPU painters are served on every request, before the checks that
// decide whether the GPU takes part at all.
void MapRenderPart::_scheduleGpu() {
  _map.labels()._maybeReselectLabels();
  _map.print()._schedulePrintLayoutAutoRefresh();
  ++_renderRequests;
  // The CPU painters and the composition around the GPU frame paint with the widget.
  if (QWidget* host = _map.host()) host->update();
  if (!_map._gpuOn() || _cpuFallback) return;
  if (!_engineFactory && !_renderEngine) return;  // no engine in this view: CPU painting
  // Set before `_runGpu()`: if the loop is already running that call returns at once, and the flag
  // is what makes the loop draw again after its current frame.
  _renderRequested = true;
  _runGpu();
}

// `_loopRunning` stays true after `_gpuStep()` returns with a decode in flight. It is cleared when
// the loop stops or fails, or when a stale frame arrives.
void MapRenderPart::_runGpu() {
  if (_loopRunning) return;
  _loopRunning = true;
  _gpuStep();
}

// The flag is cleared first, because the poll may find the engine failing and end in
// `_loopFailed()`, or later restart the loop through `_runGpu()`.
void MapRenderPart::_stopLoop() {
  _loopRunning = false;
  _scheduleFeedPoll();
}

// An error ends GPU drawing for this view rather than being retried; `libraryFault` only selects
// which notice the user gets.
void MapRenderPart::_loopFailed(const char* what, bool libraryFault) {
  _loopRunning = false;
  const QString text = QString::fromUtf8(what);
  qDebug().noquote() << QStringLiteral("[map] GPU 渲染失败：") + text;
  _switchToCpuRender(libraryFault ? CpuSwitchCause::library : CpuSwitchCause::failed, text);
}

// Every way out either leaves a decode in flight, whose `_finishFrame()` continues the loop, or
// releases `_loopRunning`; a return that did neither would block all later renders.
void MapRenderPart::_gpuStep() {
  try {
    if (!_renderRequested) return _stopLoop();
    // Cleared before drawing, so a request made while this frame is under way is kept for the next
    // step.
    _renderRequested = false;
    const QSizeF viewport = _map.camera().viewSize();
    // Written as negated comparisons so that a NaN size stops the loop too.
    if (!_map._gpuOn() || !(viewport.width() > 0) || !(viewport.height() > 0)) return _stopLoop();
    const qint64 startUs = _frameClockUs();

    const double renderScale = _map.camera().interacting() || _resizeSettling
                                   ? kInteractiveRenderScale
                                   : _idleRenderScale();
    const QSize out = _outputSize(viewport, renderScale);

    bool created = false;
    if (!_renderEngine) {
      std::unique_ptr<RenderEngine> engine =
          _engineFactory ? _engineFactory(out.width(), out.height()) : nullptr;
      if (!engine) {
        // The switch comes before `_stopLoop()`, which then finds no engine and starts no feed
        // poll.
        _switchToCpuRender();
        return _stopLoop();
      }
      if (engine->outputPath() == RenderOutputPath::unavailable) {
        engine->dispose();
        _switchToCpuRender();
        return _stopLoop();
      }
      // A new engine holds no layer buffers and no point atlas: start the feed afresh.
      _renderState = GpuRenderState{};
      _resetPointSymbolAtlasState(_renderState.atlas);
      _renderEngine = std::move(engine);
      // Checked after the engine has become `_renderEngine`, so that the switch to the CPU
      // disposes of it.
      if (_renderEngine->isSoftware()) {
        qDebug().noquote() << QStringLiteral("[map] 检测到软件光栅器（WARP），改走自绘兜底");
        _switchToCpuRender();
        return _stopLoop();
      }
      created = true;
    }
    RenderEngine& engine = *_renderEngine;
    if (engine.width() != out.width() || engine.height() != out.height())
      engine.resize(out.width(), out.height());

    // Evaluated once before feeding, because the feed updates the very state this test reads.
    const bool refeed = _needRefeed();
    // Pending layer changes alone feed with `viewChanged` false; a new engine or an outgrown view
    // refills the visible buffers.
    if (_map.layers().pendingChanges() || created || refeed) {
      _feedLayers(created || refeed);
      // Cleared only after the feed returned; if it throws, the changes stay pending.
      _map.layers().clearPendingChanges();
    }

    const MapViewport view = _map.viewport();
    // The view scale counts logical pixels, so it is multiplied by the render scale to show the
    // same extent on the smaller or larger output.
    engine.setView(view.focus.x(), view.focus.y(), view.scale * renderScale, view.bearing);
    engine.setPixelRatio(renderScale);
    if (!engine.capabilities().hasReadback()) {
      _switchToCpuRender();
      return _stopLoop();
    }
    const QByteArray bytes = engine.renderView();
    if (bytes.isNull()) return _stopLoop();  // the last frame stays; the next request retries
    // The bytes are a view of the engine's buffer: nothing uses the engine until the worker
    // has copied them (the loop waits for the frame; disposal waits for the copy). Requests
    // made meanwhile only set the request flag.
    const quint64 frame = ++_frameSerial;
    _decoding = _decodeRaw(bytes, out.width(), out.height());
    // The continuation takes the future instead of the image, so an exception in the decode also
    // reaches `_finishFrame()`, where `result()` rethrows it.
    _decoding.then(&_map, [this, frame, startUs](QFuture<QImage> decoded) {
      // The frame is taken on a later turn of the event loop, never from inside the call that
      // saw the decode finish (a wait for it may finish it on this thread).
      QMetaObject::invokeMethod(
          &_map, [this, frame, decoded, startUs] { _finishFrame(frame, decoded, startUs); },
          Qt::QueuedConnection);
    });
  } catch (const RenderEngineError& e) {
    // The library cannot be opened or lacks a function it must have.
    _loopFailed(e.what(), true);
  } catch (const std::exception& e) {
    _loopFailed(e.what());
  } catch (...) {
    _loopFailed("unknown error");
  }
}

void MapRenderPart::_finishFrame(quint64 frame, const QFuture<QImage>& decoded, qint64 startUs) {
  // A frame made stale by the CPU switch or the view's disposal is dropped, and so is any
  // frame older than the newest one handed out.
  if (frame != _frameSerial || !_map.mounted()) {
    // The loop was waiting for this frame, so the flag is released even though the image is
    // dropped.
    _loopRunning = false;
    return;
  }
  try {
    QImage image = decoded.result();
    // Measured from the start of the step, so it covers feeding, rendering, decoding and the wait
    // in the event queue.
    const double frameMs = double(_frameClockUs() - startUs) / 1000.0;
    _updateFrameRate(frameMs);
    // A short read-back keeps the last frame on screen.
    if (!image.isNull()) _map.setState([&] { _gpuImage = std::move(image); });
    _pushStats();
  } catch (const std::exception& e) {
    return _loopFailed(e.what());
  } catch (...) {
    return _loopFailed("unknown error");
  }
  // Draws again if a request came in meanwhile; otherwise this call stops the loop.
  _gpuStep();
}

void MapRenderPart::_awaitDecode() {
  if (_decoding.isValid()) _decoding.waitForFinished();
}

void MapRenderPart::_dropPendingFrame() {
  // Raised before waiting, so the frame is already stale if the wait completes it: with frame 7 in
  // flight the serial becomes 8, and `_finishFrame(7)` discards its image.
  ++_frameSerial;
  _awaitDecode();
}

// An exponential average that starts with the first measured rate: at 50 fps, a 40 ms frame (25
// fps) gives 0.8 * 50 + 0.2 * 25 = 45. A duration of 0 or less counts as 0 fps.
void MapRenderPart::_updateFrameRate(double frameMs) {
  const double instant = frameMs > 0 ? 1000.0 / frameMs : 0.0;
  double& fps = _map.readout().fps;
  fps = fps == 0 ? instant : 0.8 * fps + 0.2 * instant;
}

double MapRenderPart::_idleRenderScale() const {
  const double area = _map.camera().viewSize().width() * _map.camera().viewSize().height();
  if (!(area > 0)) return 1;
  const double ratio = _devicePixelRatio ? _devicePixelRatio() : 1.0;
  if (!(ratio > 1)) return 1;
  // For 1600 x 1000 at ratio 2 the limit is sqrt(3.2M / 1.6M) = 1.41, giving about 2263 x 1414
  // pixels. The inner max stops very large viewports from dropping below scale 1 and keeps the
  // upper bound valid for `std::clamp`.
  return std::clamp(ratio, 1.0, std::max(1.0, std::sqrt(kIdlePixelBudget / area)));
}

// Each side is limited on its own to 1..8192: 10000 at scale 1 becomes 8192, while a side that
// rounds to 0 or is not finite becomes 1.
QSize MapRenderPart::_outputSize(QSizeF viewport, double renderScale) {
  const auto side = [&](double logical) {
    const double v = std::round(logical * renderScale);  // half away from zero
    return int(std::clamp(std::isfinite(v) ? v : 1.0, 1.0, double(kMaxOutputSide)));
  };
  return {side(viewport.width()), side(viewport.height())};
}

bool MapRenderPart::_needRefeed() const {
  const GpuRenderState& s = _renderState;
  if (!s.fedRect) return true;
  const bool interacting = _map.camera().interacting();
  // What was fed during a gesture is replaced once when the gesture ends.
  if (!interacting && s.fedWhileInteracting) return true;
  // Ratio of the current scale to the fed one: 2 means zoomed in twofold since the last feed.
  const double c = s.fedScale > 0 ? _map.camera().scale() / s.fedScale : 1.0;
  // When the fed rectangle covered all layers, panning or zooming out cannot uncover unfed
  // geometry, so only strong zooming in counts.
  if (interacting && s.fedRectCoveredAll) return c > 2;
  const MercatorRect view = _viewRectMerc(1.0);
  const MercatorRect& fed = *s.fedRect;
  if (view.left < fed.left || view.top < fed.top || view.right > fed.right ||
      view.bottom > fed.bottom)
    return true;
  // A gesture tolerates more zoom than a resting view: at 1.8 times the fed scale the layers are
  // fed again at rest but not while interacting.
  return interacting ? (c > 2 || c < 0.5) : (c > 1.6 || c < 0.625);
}

// Polling sustains itself: a tick requests a frame, the loop stops after it, and `_stopLoop()`
// comes back here until the engine reports nothing pending. The `isActive()` check prevents a
// second timer.
void MapRenderPart::_scheduleFeedPoll() {
  if (!_map.mounted() || !_map._gpuOn() || !_renderEngine || _feedPollTimer.isActive()) return;
  try {
    if (!_renderEngine->feedPending()) return;
  } catch (const std::exception& e) {
    return _loopFailed(e.what());
  } catch (...) {
    return _loopFailed("unknown error");
  }
  _feedPollTimer.start(kFeedPollMs, [this] {
    if (!_map.mounted() || !_map._gpuOn() || !_renderEngine) return;
    // Sets the flag directly instead of calling `_scheduleGpu()`, so a poll neither counts as a
    // render request nor refreshes labels and print layout.
    _renderRequested = true;
    _runGpu();
  });
}

QImage MapRenderPart::_decodeRawNow(const QByteArray& rgba, int width, int height) {
  // Rows are tightly packed at 4 bytes per pixel, so 100 x 50 needs 20000 bytes. The product is
  // formed in `qsizetype` to avoid overflowing int.
  if (width <= 0 || height <= 0 || rgba.size() < qsizetype(width) * height * 4) return {};
  const QImage view(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                    QImage::Format_RGBA8888_Premultiplied);
  // `view` only wraps the caller's bytes; the copy owns its pixels and outlives the engine's
  // buffer.
  return view.copy();
}

QFuture<QImage> MapRenderPart::_decodeRaw(const QByteArray& rgba, int width, int height) {
  return QtConcurrent::run(decodePool(),
                           [rgba, width, height] { return _decodeRawNow(rgba, width, height); });
}

// The pending copy is finished before the engine is disposed of, since the worker reads the
// engine's memory. `_cpuFallback` is set before the notice and the `gpuOn` change, so a
// `_scheduleGpu()` triggered by either stays on the CPU.
void MapRenderPart::_switchToCpuRender(CpuSwitchCause cause, const QString& error) {
  _dropPendingFrame();
  if (_renderEngine) {
    try {
      _renderEngine->dispose();
    } catch (...) {
      // The engine goes either way.
    }
    _renderEngine.reset();
  }
  _resetPointSymbolAtlasState(_renderState.atlas);
  _cpuFallback = true;
  if (!_fallbackNoticeGiven && _map.mounted()) {
    _fallbackNoticeGiven = true;
    if (cause == CpuSwitchCause::library) {
      _map.setState([&] {
        if (!_map.errorText() || _map.errorText()->isEmpty())
          _map.setErrorText(renderLibraryNotice(error));
      });
    } else {
      _map.messages().toast(cause == CpuSwitchCause::noGpu ? kNoGpuNotice : kGpuFailedNotice);
    }
  }
  if (_map.mounted() && _map.params().gpuOn) _map.params().gpuOn->setValue(false);
}

void MapRenderPart::_pushStats() {
  ++_statsPushes;
  _publishStats();
}

void MapRenderPart::_onFramePainted() {
  // The CPU path has no render loop; a painted frame with another view refreshes the scale.
  ValueNotifier<MapStats>* stats = _map.params().stats;
  if (!stats) return;
  const MapStats& s = stats->value();
  // Unchanged figures are not published again on each paint. This path skips `_pushStats()`, so it
  // is not counted in `_statsPushes`.
  if (s.zoom != viewZoom() || s.scaleDenominator != viewScaleDenominator()) _publishStats();
}

std::optional<double> MapRenderPart::viewZoom() const {
  if (!(_map.camera().scale() > 0)) return std::nullopt;
  // The world is 2π Mercator units wide, and zoom 0 shows it 256 pixels wide. A scale of 325.95
  // gives 2048 pixels, which is zoom 3.
  return std::log2(_map.camera().scale() * 2 * std::numbers::pi / 256);
}

std::optional<double> MapRenderPart::viewScaleDenominator() const {
  if (!(_map.camera().scale() > 0)) return std::nullopt;
  // The latitude under the pointer wins over the view centre, so the figure can change while
  // hovering without any zoom.
  const double lat = _map.readout().pointerLat ? *_map.readout().pointerLat
                                               : mercatorToLngLat(_map.camera().focus()).y();
  // Cosine of latitude times the Earth's equatorial radius over the scale is ground metres per
  // pixel. At 1 m per pixel the result is about 3571; at 60° the same scale gives half the
  // equator's value.
  return std::cos(lat * std::numbers::pi / 180) * 6378137.0 / _map.camera().scale() / 0.00028;
}

const EditSession* MapRenderPart::_editSession() const {
  const MapTool* tool = _map.activeTool();
  return tool ? tool->editSession() : nullptr;
}

MapRenderPart::EditStatsKey MapRenderPart::_editStatsKey() const {
  const EditSession* session = _editSession();
  // The empty key differs from that of any open session, so opening or closing one is noticed as a
  // change.
  if (!session) return {};
  return {session, session->version, _map.activeTool()->editLiveRevision(), session->primary,
          session->selected};
}

void MapRenderPart::_pushStatsIfEditChanged() {
  // Without a notifier `_publishStats()` never stores the key, so the comparison below would keep
  // reporting a change.
  if (!_map.params().stats) return;
  if (_editStatsKey() != _publishedEditKey) _pushStats();
}

// Holds one measurement; the returned reference is valid until a call with another key replaces
// it.
const StatusEditWorkingTotals& MapRenderPart::_editWorkingTotals(const MapLayer& layer,
                                                                 const EditSession& session) {
  const MapTool* tool = _map.activeTool();
  const EditTotalsKey key{&session, session.version, tool ? tool->editLiveRevision() : 0,
                          layer.data.get()};
  if (!_editTotals || _editTotals->first != key)
    _editTotals.emplace(key, statusEditWorkingTotals(layer, session));
  return _editTotals->second;
}

void MapRenderPart::_publishStats() {
  ValueNotifier<MapStats>* stats = _map.params().stats;
  if (!stats) return;
  // Stored before the notifier fires, so a state change caused by its listeners finds the key
  // current and does not publish again.
  _publishedEditKey = _editStatsKey();
  const EditSession* session = _editSession();
  QList<StatusLayerMetricInput> metrics;
  QList<StatusVectorAreaInput> areas;
  QList<StatusCrsLabelInput> crs;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isVector() || !ref->layer()) {
      // Rasters and rows without a loaded layer still take part in the layer count, with no
      // features.
      metrics.append({ref->id(), 0});
      // A raster names its file's own system, never the display projection it is drawn in.
      if (ref->isRaster() && ref->overlay())
        crs.append({ref->id(), ref->overlay()->sourceCrs.label()});
      continue;
    }
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    metrics.append({ref->id(), statusLayerFeatureCount(*layer, session)});
    QList<int> selected;
    // The layer being edited takes its selection from the session; the others take it from the
    // map's feature selection.
    if (session && session->layer == layer) {
      selected = session->selected;
    } else {
      selected = _map.selection().idsOn(*layer);
    }
    const bool edited = session && session->layer == layer;
    areas.append(statusVectorAreaInputForLayer(
        session, *layer, selected, edited ? &_editWorkingTotals(*layer, *session) : nullptr));
    crs.append({ref->id(), layer->data ? statusCrsLabelOf(*layer->data) : std::nullopt});
  }
  const QStringList& ids = _map.layers().selectedIds().values();
  const QSet<QString> selectedIds(ids.begin(), ids.end());
  const StatusLayerMetricResult counts = statusLayerMetricsForSelection(metrics, selectedIds);
  const StatusVectorAreaResult area = statusVectorAreaForSelection(areas, selectedIds);

  MapStats s;
  s.cursorLng = _map.readout().pointerLng;
  s.cursorLat = _map.readout().pointerLat;
  s.fps = _map.readout().fps;
  s.layerCount = counts.layerCount;
  s.totalFeatures = counts.totalFeatures;
  s.zoom = viewZoom();
  s.scaleDenominator = viewScaleDenominator();
  s.rasterAreaM2 = _statusRasterAreaM2();
  s.vectorAreaM2 = area.vectorAreaM2;
  s.planarAreaM2 = area.planarAreaM2;
  s.planarApproximate = area.planarApproximate;
  s.selectedFeatureCount = area.selectedFeatureCount;
  s.crsLabel = statusCrsLabelForSelection(crs, selectedIds);
  stats->setValue(s);
}

void MapRenderPart::_onHover(QPointF p) {
  const QPointF m = _map.camera().screenToMercator(p);
  const QPointF ll = mercatorToLngLat(m);
  _map.readout().pointerLng = ll.x();
  _map.readout().pointerLat = ll.y();
  // Position and snap are stored before publishing, because the statistics read the pointer's
  // coordinates.
  _hoverMerc = m;
  if (MapTool* tool = _map.activeTool(); tool && tool->showsHoverSnap()) {
    const std::optional<SnapResult> snap = tool->hoverSnap(m);
    _map.setState([&] { _hoverSnap = snap; });
  }
  _pushStats();
}

void MapRenderPart::_onTap(QPointF p) {
  const QPointF m = _map.camera().screenToMercator(p);
  if (MapTool* tool = _map.activeTool(); tool && tool->tap({p, m})) return;
  if (_map.markers()._markerMode()) {
    const QPointF ll = mercatorToLngLat(m);
    _map.markers()._addMarkerInternal(ll.x(), ll.y());
    return;
  }
  _pickSelectFeatureAt(m);
}

bool MapRenderPart::_pickSelectFeatureAt(QPointF m) {
  // Taken before the selection changes, so the 3D view can also redraw the area the old highlight
  // leaves.
  const std::optional<MercBox> before = _selectionBoundsMerc();
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isVector() || !ref->visible()) continue;
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    if (!layer || !layer->data || !layer->data->isPolygon()) continue;
    const std::optional<int> hit = pickFeature(*layer->data, m.x(), m.y());
    if (!hit) continue;
    // Toggling works only within the layer that already holds the selection; with the modifier on
    // another layer, the hit replaces the selection.
    const bool toggle = _map._multiSelectModifier() && _map.selection().layer() == layer;
    _map.setState([&] {
      if (toggle) {
        _map.selection().toggleFeature(layer, *hit);
      } else {
        _map.selection().selectFeature(layer, *hit);
      }
      _map.layers().pickFeatureOn(ref, toggle);
    });
    _pushStats();
    _bumpSelectionHighlight(before);
    return true;
  }
  _map.setState([&] { _map.selection().clearAll(); });
  _pushStats();
  _bumpSelectionHighlight(before);
  return false;
}

std::optional<double> MapRenderPart::_statusRasterAreaM2() const {
  QList<const RasterOverlay*> visible, selected;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isRaster() || !ref->visible() || !ref->overlay()) continue;
    visible << ref->overlay().get();
    if (_map.layers().selectedIds().contains(ref->id())) selected << ref->overlay().get();
  }
  double sum = 0;
  // Measured in the raster's own system (or on the ellipsoid); the Mercator box is only the
  // fallback for a raster whose file gives no grid to measure.
  for (const RasterOverlay* r : selected.isEmpty() ? visible : selected)
    sum += r->sourceCrs.areaM2 ? *r->sourceCrs.areaM2 : _rasterBoundsAreaM2(r->mercBounds);
  // A zero sum is reported as no figure rather than as an area of 0.
  if (sum > 0) return sum;
  return std::nullopt;
}

// Uses the exact area of a latitude band on a sphere, R² * Δλ * |sin φ1 - sin φ2|. From 0° to 90°
// longitude and 0° to 30° latitude that is R² * 1.571 * 0.5, about 3.2e13 m².
double MapRenderPart::_rasterBoundsAreaM2(std::span<const double> b) {
  if (b.size() < 4) return 0;
  const QPointF a = mercatorToLngLat({b[0], b[1]});
  const QPointF c = mercatorToLngLat({b[2], b[3]});
  constexpr double kRad = std::numbers::pi / 180;
  const double phiMax = std::max(a.y(), c.y()) * kRad, phiMin = std::min(a.y(), c.y()) * kRad;
  const double area = std::abs((c.x() - a.x()) * kRad) * 6378137.0 * 6378137.0 *
                      std::abs(std::sin(phiMax) - std::sin(phiMin));
  return std::isfinite(area) ? area : 0;
}

std::optional<MapRenderPart::MercBox> MapRenderPart::_selectionBoundsMerc() const {
  const std::shared_ptr<MapLayer>& layer = _map.selection().layer();
  const QList<int>& ids = _map.selection().ids();
  if (!layer || !layer->data || ids.isEmpty()) return std::nullopt;
  const Float32Array& boxes = layer->data->featureBboxes;
  // Boxes hold four values per feature, so feature 3 reads elements 12 to 15. The smaller count
  // guards against a box array shorter than the feature count, and ids outside it are skipped.
  const int n = int(std::min<qsizetype>(layer->data->featureCount, boxes.size() / 4));
  std::optional<MercBox> out;
  for (int i : ids) {
    if (i < 0 || i >= n) continue;
    const MercBox box{boxes[4 * i], boxes[4 * i + 1], boxes[4 * i + 2], boxes[4 * i + 3]};
    out = _unionBoundsMerc(out, box);
  }
  return out;
}

// An absent box leaves the other unchanged, so a union can start from nothing: [0, 0, 2, 2] with
// [1, -1, 3, 1] gives [0, -1, 3, 2].
std::optional<MapRenderPart::MercBox> MapRenderPart::_unionBoundsMerc(
    const std::optional<MercBox>& a, const std::optional<MercBox>& b) {
  if (!a) return b;
  if (!b) return a;
  return MercBox{std::min((*a)[0], (*b)[0]), std::min((*a)[1], (*b)[1]), std::max((*a)[2], (*b)[2]),
                 std::max((*a)[3], (*b)[3])};
}

void MapRenderPart::_bumpSelectionHighlight(const std::optional<MercBox>& before) {
  if (!_map.terrain3DView().terrain3DOn()) return;
  // Covers both the old and the new highlight; with only the new box, a deselected feature would
  // stay painted.
  const std::optional<MercBox> dirty = _unionBoundsMerc(before, _selectionBoundsMerc());
  if (!dirty) return;
  _map.setState([&] {
    _selectionHighlightDirty = dirty;
    ++_selectionHighlightRevision;
  });
}

// The copy in flight must end before the engine is released, and the raised serial keeps a late
// frame from restoring the image cleared here.
void MapRenderPart::dispose() {
  _dropPendingFrame();
  _feedPollTimer.stop();
  _gpuImage = QImage();
  _textureId.reset();
  _renderEngine.reset();
  _resetPointSymbolAtlasState(_renderState.atlas);
}

GpuFeedView MapRenderPart::_feedView() const {
  return {_map.viewport(), _map.camera().interacting()};
}

GpuFeedEdit MapRenderPart::_feedEdit() const {
  GpuFeedEdit edit;
  if (const EditSession* session = _editSession(); session && session->layer) {
    // A raw pointer borrowed from the session, so the result should be used at once and not
    // stored.
    edit.layer = session->layer.get();
    edit.covered = session->coveredSourceIndices();
  }
  return edit;
}

MercatorRect MapRenderPart::_viewRectMerc(double margin) const {
  // The `terrakit::` prefix is required: the member of the same name would otherwise hide the free
  // function.
  return terrakit::_viewRectMerc(_feedView(), margin);
}

bool MapRenderPart::_viewCoversAllVectorLayers(const MercatorRect& rect) const {
  return terrakit::_viewCoversAllVectorLayers(_map.layers().vectorLayers(), rect);
}

void MapRenderPart::_feedLayers(bool viewChanged) {
  if (!_renderEngine) return;
  terrakit::_feedLayers(*_renderEngine, _renderState, _map.layers().vectorLayers(), _feedView(),
                        _feedEdit(), viewChanged);
}

}  // namespace terrakit
