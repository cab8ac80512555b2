#include "features/map/parts/map_print_part.h"

#include "features/map/map_view_state.h"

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

}  // namespace terrakit
