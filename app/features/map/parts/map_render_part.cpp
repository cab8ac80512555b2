#include "features/map/parts/map_render_part.h"

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_print_part.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace terrakit {

MapRenderPart::MapRenderPart(MapViewState& map) : _map(map) {}

void MapRenderPart::_scheduleGpu() {
  _map.labels()._maybeReselectLabels();
  _map.print()._restartPreviewRefresh();
  ++_renderRequests;
  // No GPU renderer yet: the widget paints on the CPU.
  if (QWidget* host = _map.host()) host->update();
}

void MapRenderPart::_pushStats() {
  ++_statsPushes;
  ValueNotifier<MapStats>* stats = _map.params().stats;
  if (!stats) return;
  MapStats s = stats->value();
  s.cursorLng = _map._pointerLng;
  s.cursorLat = _map._pointerLat;
  s.fps = _map._fps;
  stats->setValue(s);
}

void MapRenderPart::_onHover(QPointF p) {
  const QPointF ll = mercatorToLngLat(_map._screenToMercator(p));
  _map._pointerLng = ll.x();
  _map._pointerLat = ll.y();
  _pushStats();
}

void MapRenderPart::_onTap(QPointF p) { _pickSelectFeatureAt(p); }

void MapRenderPart::_pickSelectFeatureAt(QPointF p) {
  const QPointF m = _map._screenToMercator(p);
  for (const LRefPtr& ref : std::as_const(_map._layers)) {
    if (!ref->isVector() || !ref->visible()) continue;
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    if (!layer->data || !layer->data->isPolygon()) continue;
    const std::optional<int> hit = pickFeature(*layer->data, m.x(), m.y());
    if (!hit) continue;
    const bool toggle = _map._multiSelectModifier() && _map._selectedFeatureLayer == layer;
    _map.setState([&] {
      if (toggle) {
        if (_map._selectedFeatureIds.removeOne(*hit)) {
          if (_map._selectedFeatureIndex == *hit) _map._selectedFeatureIndex.reset();
        } else {
          _map._selectedFeatureIds << *hit;
          _map._selectedFeatureIndex = *hit;
        }
      } else {
        _map._selectedFeatureIds = {*hit};
        _map._selectedFeatureIndex = *hit;
      }
      _map._selectedFeatureLayer = layer;
      _map._applyFeaturePickSelection(ref, toggle);
    });
    _pushStats();
    return;
  }
}

void MapRenderPart::dispose() {
  _feedPollTimer.stop();
  _gpuImage = QImage();
  _textureId.reset();
}

const QByteArray& defaultPointSymbolAtlas() {
  static const QByteArray atlas = [] {
    QByteArray bytes(8 * 8 * 4, char(0));
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const double d = std::hypot(j - 3.5, i - 3.5);
        const int alpha = int(std::lround(255 * std::clamp(4 - d, 0.0, 1.0)));
        const int o = (i * 8 + j) * 4;
        bytes[o] = char(255);
        bytes[o + 1] = char(255);
        bytes[o + 2] = char(255);
        bytes[o + 3] = char(alpha);
      }
    }
    return bytes;
  }();
  return atlas;
}

}  // namespace terrakit
