#include "features/map/parts/map_render_part.h"

#include "core/engine/render_engine.h"

#include "features/editing/edit_session.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/layers/status_metrics.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_print_part.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrakit {

MapRenderPart::MapRenderPart(MapViewState& map) : _map(map) {}

MapRenderPart::~MapRenderPart() = default;

void MapRenderPart::_scheduleGpu() {
  _map.labels()._maybeReselectLabels();
  _map.print()._restartPreviewRefresh();
  ++_renderRequests;
  // No GPU renderer yet: the widget paints on the CPU.
  if (QWidget* host = _map.host()) host->update();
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
  if (s.zoom != viewZoom() || s.scaleDenominator != viewScaleDenominator()) _publishStats();
}

std::optional<double> MapRenderPart::viewZoom() const {
  if (!(_map._scale > 0)) return std::nullopt;
  return std::log2(_map._scale * 2 * std::numbers::pi / 256);
}

std::optional<double> MapRenderPart::viewScaleDenominator() const {
  if (!(_map._scale > 0)) return std::nullopt;
  const double lat = _map._pointerLat ? *_map._pointerLat : mercatorToLngLat(_map._focus).y();
  return std::cos(lat * std::numbers::pi / 180) * 6378137.0 / _map._scale / 0.00028;
}

void MapRenderPart::_publishStats() {
  ValueNotifier<MapStats>* stats = _map.params().stats;
  if (!stats) return;
  const EditSession* session = _map.edit()._editSession.get();
  QList<StatusLayerMetricInput> metrics;
  QList<StatusVectorAreaInput> areas;
  QList<StatusCrsLabelInput> crs;
  for (const LRefPtr& ref : std::as_const(_map._layers)) {
    if (!ref->isVector() || !ref->layer()) {
      metrics.append({ref->id(), 0});
      continue;
    }
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    metrics.append({ref->id(), statusLayerFeatureCount(*layer, session)});
    QList<int> selected;
    if (session && session->layer == layer) {
      selected = session->selected;
    } else if (_map._selectedFeatureLayer == layer) {
      selected = _map._selectedFeatureIds;
    }
    areas.append(statusVectorAreaInputForLayer(session, *layer, selected));
    crs.append({ref->id(), layer->data ? statusCrsLabelOf(*layer->data) : std::nullopt});
  }
  const QStringList& ids = _map._selectedLayerIds.values();
  const QSet<QString> selectedIds(ids.begin(), ids.end());
  const StatusLayerMetricResult counts = statusLayerMetricsForSelection(metrics, selectedIds);
  const StatusVectorAreaResult area = statusVectorAreaForSelection(areas, selectedIds);

  MapStats s;
  s.cursorLng = _map._pointerLng;
  s.cursorLat = _map._pointerLat;
  s.fps = _map._fps;
  s.layerCount = counts.layerCount;
  s.totalFeatures = counts.totalFeatures;
  s.zoom = viewZoom();
  s.scaleDenominator = viewScaleDenominator();
  // The raster area of the counted rasters' bounds comes with the GPU renderer.
  s.vectorAreaM2 = area.vectorAreaM2;
  s.planarAreaM2 = area.planarAreaM2;
  s.planarApproximate = area.planarApproximate;
  s.selectedFeatureCount = area.selectedFeatureCount;
  s.crsLabel = statusCrsLabelForSelection(crs, selectedIds);
  stats->setValue(s);
}

void MapRenderPart::_onHover(QPointF p) {
  const QPointF ll = mercatorToLngLat(_map._screenToMercator(p));
  _map._pointerLng = ll.x();
  _map._pointerLat = ll.y();
  _pushStats();
}

void MapRenderPart::_onTap(QPointF p) {
  if (!_map.edit().hasSession() && _map.markers()._markerMode()) {
    const QPointF ll = mercatorToLngLat(_map._screenToMercator(p));
    _map.markers()._addMarkerInternal(ll.x(), ll.y());
    return;
  }
  _pickSelectFeatureAt(p);
}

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
  _renderEngine.reset();
  _resetPointSymbolAtlasState(_renderState.atlas);
}

GpuFeedView MapRenderPart::_feedView() const {
  return {_map._focus, _map._viewSize, _map._bearing, _map._scale, _map._interacting};
}

GpuFeedEdit MapRenderPart::_feedEdit() const {
  GpuFeedEdit edit;
  if (const EditSession* session = _map.edit()._editSession.get(); session && session->layer) {
    edit.layer = session->layer.get();
    edit.covered = session->coveredSourceIndices();
  }
  return edit;
}

MercatorRect MapRenderPart::_viewRectMerc(double margin) const {
  return terrakit::_viewRectMerc(_feedView(), margin);
}

bool MapRenderPart::_viewCoversAllVectorLayers(const MercatorRect& rect) const {
  return terrakit::_viewCoversAllVectorLayers(_map._vectorLayers(), rect);
}

void MapRenderPart::_feedLayers(bool viewChanged) {
  if (!_renderEngine) return;
  terrakit::_feedLayers(*_renderEngine, _renderState, _map._vectorLayers(), _feedView(),
                        _feedEdit(), viewChanged);
}

}  // namespace terrakit
