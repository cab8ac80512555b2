#pragma once
// Rendering of the 2D map: render requests and the single-flight GPU render loop, the status
// statistics, the render engine's life and the feeding of the vector layers into the engine.
// Frames are read back from the engine and shown as an image; when the render library is
// missing or unsuitable the view switches to its CPU painters for good.
#include "core/app_clock.h"
#include "features/editing/snapping.h"
#include "features/editing/status_metrics.h"
#include "features/render/gpu_render_layers.h"
#include "features/render/point_render_lod.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class RenderEngine;
struct EditSession;

class MapRenderPart {
public:
  explicit MapRenderPart(MapViewState& map);
  ~MapRenderPart();
  MapRenderPart(const MapRenderPart&) = delete;
  MapRenderPart& operator=(const MapRenderPart&) = delete;

  using EngineFactory = std::function<std::unique_ptr<RenderEngine>(int width, int height)>;
  // What new map views create their engine with: RenderEngine::create by default. Test
  // programs set it empty so map views there stay on the CPU painters unless a test opts in.
  static EngineFactory& defaultEngineFactory();

  // Asks for a new render of the 2D map; never fails, coalesced by the renderer.
  void _scheduleGpu();
  // The single-flight render loop: draws frames while requests arrive; returns at once when
  // it is already running (the running loop then draws one more frame).
  void _runGpu();
  // The render scale at rest: the device pixel ratio, limited to about 3.2 million pixels.
  double _idleRenderScale() const;
  // The engine's output size for a viewport of logical size `viewport` at `renderScale`.
  static QSize _outputSize(QSizeF viewport, double renderScale);
  // Whether the layers must be fed again for the current view.
  bool _needRefeed() const;
  // Forgets the rectangle last fed, so that the next render refills every visible layer
  // (per-feature colours or a filter mask changed).
  void _requestFullRefeed() { _renderState.fedRect.reset(); }
  // While the engine still prepares geometry, asks for another frame in 32 ms.
  void _scheduleFeedPoll();
  // Decodes `width` x `height` premultiplied RGBA bytes on the decoding worker into an image
  // of its own (a deep copy); a null image when the bytes are too short. The bytes must stay
  // valid until the future finishes (an owning array always does).
  static QFuture<QImage> _decodeRaw(const QByteArray& rgba, int width, int height);
  // The same decoding on the calling thread.
  static QImage _decodeRawNow(const QByteArray& rgba, int width, int height);
  // Why the map leaves the GPU: no usable GPU (a software rasteriser, no engine, no
  // read-back), a render library that cannot be loaded or lacks a function, or a failure
  // while drawing.
  enum class CpuSwitchCause { noGpu, library, failed };
  // Drops the engine and paints on the CPU for the rest of this view's life. The first switch
  // tells the user once: a toast that the map draws on the CPU, or, for a library fault, the
  // missing library in the map's error panel (unless it already shows a text). `error` is the
  // library's failure text.
  void _switchToCpuRender(CpuSwitchCause cause = CpuSwitchCause::noGpu, const QString& error = {});
  // Folds the duration of one frame into the smoothed frame rate.
  void _updateFrameRate(double frameMs);
  // Recomputes the status-bar statistics from the layer list, the selections and the view and
  // publishes them on the stats notifier.
  void _pushStats();
  // Publishes the statistics again when the open edit session's features, their live shape
  // (a drag under way) or its selection differ from those last published: the area figure of
  // the status bar always belongs to the current selection as it is now. Run after every
  // state change of the map.
  void _pushStatsIfEditChanged();
  // A frame was painted: republishes the statistics when the view's zoom or scale moved.
  void _onFramePainted();
  // The pointer hovers at a local screen point: remembers its longitude, latitude and Mercator
  // point and, while the active tool shows it (sketching or placing points), where it would
  // snap.
  void _onHover(QPointF p);
  // A tap on the map: offered to the active tool first, then to marker placement, else it
  // picks and selects a feature.
  void _onTap(QPointF p);
  // Selects the top feature of a visible polygon layer under the Mercator point, top layer
  // first (Shift toggles it within the selected-feature layer); true when one was hit. A miss
  // clears the feature selection and the assistant's highlight.
  bool _pickSelectFeatureAt(QPointF merc);

  // The status figure of the rasters: the summed area of the boxes of the visible selected
  // rasters, else of every visible raster, in m²; none when 0.
  std::optional<double> _statusRasterAreaM2() const;
  // The area on the sphere of a Mercator box [x0, y0, x1, y1] in m²; 0 when malformed.
  static double _rasterBoundsAreaM2(std::span<const double> bounds);
  // The statistics keep no cached edit areas; kept for the editor's calls.
  void _clearEditAreaCache() {}

  using MercBox = std::array<double, 4>;  // min x, min y, max x, max y
  // The box over the selected features of the selected-feature layer; none without one.
  std::optional<MercBox> _selectionBoundsMerc() const;
  static std::optional<MercBox> _unionBoundsMerc(const std::optional<MercBox>& a,
                                                 const std::optional<MercBox>& b);
  // In 3D mode: marks the region of the draped selection highlight to redraw.
  void _bumpSelectionHighlight(const std::optional<MercBox>& before);
  // The 3D view's dirty region of the draped selection highlight, and its counter.
  std::optional<MercBox> _selectionHighlightDirty;
  int _selectionHighlightRevision = 0;

  // Brings the engine's geometry up to date for the current view (nothing without an engine).
  // `viewChanged` refills every visible layer buffer.
  void _feedLayers(bool viewChanged);
  // The viewport rectangle enlarged by `margin` about its centre, in Mercator units.
  MercatorRect _viewRectMerc(double margin) const;
  bool _viewCoversAllVectorLayers(const MercatorRect& rect) const;
  // The view as the feed sees it.
  GpuFeedView _feedView() const;
  // The open edit session's layer and the features its overlay draws itself.
  GpuFeedEdit _feedEdit() const;

  // Cancels the feed poll and releases the read-back image, the texture and the engine.
  void dispose();

  // Hover state: the last pointer position in Mercator (the sketch's rubber band follows it)
  // and, while sketching or placing points, where it snapped (none when nothing is near).
  std::optional<QPointF> _hoverMerc;
  std::optional<SnapResult> _hoverSnap;

  // Counters of requests, for the map widget and tests.
  int renderRequests() const { return _renderRequests; }
  int statsPushes() const { return _statsPushes; }

  // What the last published statistics saw of the edit session.
  struct EditStatsKey {
    const void* session = nullptr;
    int version = 0;
    quint64 liveRevision = 0;
    std::optional<int> primary;
    QList<int> selected;
    bool operator==(const EditStatsKey&) const = default;
  };
  EditStatsKey _editStatsKey() const;
  // The edit session of the active tool, or null.
  const EditSession* _editSession() const;
  EditStatsKey _publishedEditKey;
  // The edited layer's working totals, measured again only when the session's features or
  // the layer's data changed (not on every pointer move).
  struct EditTotalsKey {
    const void* session = nullptr;
    int version = 0;
    quint64 liveRevision = 0;
    const void* data = nullptr;
    bool operator==(const EditTotalsKey&) const = default;
  };
  std::optional<std::pair<EditTotalsKey, StatusEditWorkingTotals>> _editTotals;
  const StatusEditWorkingTotals& _editWorkingTotals(const MapLayer& layer,
                                                    const EditSession& session);

  QImage _gpuImage;                  // last read-back image
  std::optional<qint64> _textureId;  // registered external texture
  bool _readbackOutput = false;      // output is shown through read-back images
  bool _resizeSettling = false;      // a resize is settling (250 ms)
  AppTimer _feedPollTimer;
  // The engine of this view and what was fed into it (registry, fed signatures, tile caches,
  // fed rectangle, point-symbol atlas state).
  std::unique_ptr<RenderEngine> _renderEngine;
  GpuRenderState _renderState;

  // Render loop state.
  EngineFactory _engineFactory = defaultEngineFactory();
  std::function<qint64()> _frameClockUs;      // monotonic microseconds (injectable)
  std::function<double()> _devicePixelRatio;  // of the view's display (injectable)
  bool _cpuFallback = false;
  bool _fallbackNoticeGiven = false;
  bool _loopRunning = false;
  bool _renderRequested = false;

private:
  // One frame up to its read-back; the frame is decoded on a worker and shown on the UI
  // thread when that is done.
  void _gpuStep();
  void _finishFrame(quint64 frame, const QFuture<QImage>& decoded, qint64 startUs);
  // Waits for the read-back copy in flight: the engine's buffer must not change under it.
  void _awaitDecode();
  // Makes the frame being decoded stale: it is dropped when it arrives.
  void _dropPendingFrame();
  void _stopLoop();
  void _loopFailed(const char* what, bool libraryFault = false);
  void _publishStats();
  std::optional<double> viewZoom() const;
  std::optional<double> viewScaleDenominator() const;

  MapViewState& _map;
  QFuture<QImage> _decoding;  // the read-back copy in flight
  quint64 _frameSerial = 0;   // the newest frame handed to the decoder (or dropped)
  int _renderRequests = 0;
  int _statsPushes = 0;
};

}  // namespace terrakit
