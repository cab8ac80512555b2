#pragma once
// Rendering of the 2D map: render requests, the status statistics and the render engine's
// resources. Until the GPU renderer arrives, a render request repaints the map widget.
#include "core/app_clock.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>

#include <optional>

namespace terrakit {

class MapViewState;

class MapRenderPart {
public:
  explicit MapRenderPart(MapViewState& map);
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
  bool _pointSymbolAtlasReady = false;
  bool _pointSymbolAtlasTried = false;

private:
  void _publishStats();
  std::optional<double> viewZoom() const;
  std::optional<double> viewScaleDenominator() const;

  MapViewState& _map;
  int _renderRequests = 0;
  int _statsPushes = 0;
};

// The point symbol handed to the render engine: 8 × 8 RGBA, rows top to bottom, a white dot
// fully opaque to radius 3 and fading out to radius 4. Built once.
const QByteArray& defaultPointSymbolAtlas();

}  // namespace terrakit
