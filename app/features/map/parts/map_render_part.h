#pragma once
// Rendering of the 2D map: render requests, the status statistics, the render engine's
// resources and the feeding of the vector layers into the engine. Until the GPU render loop
// arrives, a render request repaints the map widget.
#include "core/app_clock.h"
#include "features/render/gpu_render_layers.h"
#include "features/render/point_render_lod.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>

#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class RenderEngine;

class MapRenderPart {
public:
  explicit MapRenderPart(MapViewState& map);
  ~MapRenderPart();
  MapRenderPart(const MapRenderPart&) = delete;
  MapRenderPart& operator=(const MapRenderPart&) = delete;

  // Asks for a new render of the 2D map; never fails, coalesced by the renderer.
  void _scheduleGpu();
  // Recomputes the status-bar statistics from the layer list, the selections and the view and
  // publishes them on the stats notifier.
  void _pushStats();
  // A frame was painted: republishes the statistics when the view's zoom or scale moved.
  void _onFramePainted();
  // The pointer hovers at a local screen point: remembers its longitude and latitude.
  void _onHover(QPointF p);
  // A tap on the map: offered to an open edit session first (once the editor exists), then
  // to marker placement (once markers exist), else it picks and selects a feature.
  void _onTap(QPointF p);
  // Selects the first feature of a visible polygon layer under the point, top layer first.
  void _pickSelectFeatureAt(QPointF p);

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

  // Counters of requests, for the map widget and tests.
  int renderRequests() const { return _renderRequests; }
  int statsPushes() const { return _statsPushes; }

  QImage _gpuImage;                  // last read-back image
  std::optional<qint64> _textureId;  // registered external texture
  bool _readbackOutput = false;      // output is shown through read-back images
  bool _resizeSettling = false;      // a resize is settling (250 ms)
  AppTimer _feedPollTimer;
  // The engine of this view and what was fed into it (registry, fed signatures, tile caches,
  // fed rectangle, point-symbol atlas state).
  std::unique_ptr<RenderEngine> _renderEngine;
  GpuRenderState _renderState;

private:
  void _publishStats();
  std::optional<double> viewZoom() const;
  std::optional<double> viewScaleDenominator() const;

  MapViewState& _map;
  int _renderRequests = 0;
  int _statsPushes = 0;
};

}  // namespace terrakit
