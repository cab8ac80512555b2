#include "features/map/parts/map_print_part.h"

#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_state.h"

#include <algorithm>

namespace terrakit {

MapPrintPart::MapPrintPart(MapViewState& map) : _map(map) {}

void MapPrintPart::_onPrintLayoutSignal() {
  // Print-layout mode arrives with the print layout.
}

void MapPrintPart::_exitPrintLayout() {
  if (!_printLayoutMode) return;
  _map.setState([this] {
    _printLayoutMode = false;
    _map._layerPanelTab = LayerPanelTab::layers;
  });
}

void MapPrintPart::_restartPreviewRefresh() {
  // The map-frame preview exists only in print-layout mode, which is not built yet.
}

void MapPrintPart::_disposePrintLayoutMapPreview() {
  _printMapPreview = QImage();
  _printCapturePending = false;
}

void MapPrintPart::dispose() { _printPreviewRefreshTimer.stop(); }

namespace {

CartographicGeometryKind legendGeometryKind(const MapLayer& layer) {
  if (!layer.data) return CartographicGeometryKind::mixed;
  if (layer.data->isPoint()) return CartographicGeometryKind::point;
  if (layer.data->isLine()) return CartographicGeometryKind::line;
  if (layer.data->isPolygon()) return CartographicGeometryKind::polygon;
  return CartographicGeometryKind::mixed;
}

}  // namespace

QList<PrintLegendLayerDraft> MapPrintPart::_legendLayerDrafts(bool extentFilter) const {
  QList<PrintLegendLayerDraft> drafts;
  for (auto it = _map._layers.crbegin(); it != _map._layers.crend(); ++it) {
    const LRefPtr& ref = *it;
    if (!ref->isVector() || !ref->layer()) continue;
    const MapLayer& layer = *ref->layer();
    PrintLegendLayerDraft draft;
    draft.name = layer.name;
    draft.geometryKind = legendGeometryKind(layer);
    draft.fillArgb = layer.color.rgba();
    if (layer.borderColor) draft.strokeArgb = layer.borderColor->rgba();
    draft.visible = layer.visible;
    if (extentFilter) draft.featureBounds = _legendFeatureBounds(layer);
    draft.classes = _legendClassDrafts(layer);
    drafts.append(std::move(draft));
  }
  return drafts;
}

QList<PrintLegendClassDraft> MapPrintPart::_legendClassDrafts(const MapLayer& layer) const {
  QList<PrintLegendClassDraft> drafts;
  if (!layer.classification) return drafts;
  for (const ClassEntry& entry : layer.classification->classes) {
    const std::optional<QColor> colour = MapViewState::_hexToColor(entry.colorText);
    drafts.append({entry.label, (colour ? *colour : layer.color).rgba()});
  }
  return drafts;
}

QList<QRectF> MapPrintPart::_legendFeatureBounds(const MapLayer& layer) const {
  QList<QRectF> bounds;
  if (!layer.data) return bounds;
  const LayerData& data = *layer.data;
  const qsizetype boxes = data.featureBboxes.size() / 4;
  const qsizetype count = std::min<qsizetype>(data.featureCount, boxes);
  for (qsizetype i = 0; i < count; ++i) {
    if (layer.filterMask && (i >= layer.filterMask->size() || !(*layer.filterMask)[i])) continue;
    const qsizetype at = i * 4;
    bounds.append(QRectF(QPointF(data.featureBboxes[at], data.featureBboxes[at + 1]),
                         QPointF(data.featureBboxes[at + 2], data.featureBboxes[at + 3])));
  }
  return bounds;
}

}  // namespace terrakit
