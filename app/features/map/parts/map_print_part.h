#pragma once
// Print layout: its mode, the decorations' selection and the map-frame preview.
#include "core/app_clock.h"

#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>

namespace terrakit {

class MapViewState;

class MapPrintPart {
public:
  explicit MapPrintPart(MapViewState& map);
  MapPrintPart(const MapPrintPart&) = delete;
  MapPrintPart& operator=(const MapPrintPart&) = delete;

  // The shell asked for print-layout mode.
  void _onPrintLayoutSignal();
  // Leaves print-layout mode; the layer panel shows its layers tab again.
  void _exitPrintLayout();
  // Restarts the map-frame preview refresh after a view change (in print-layout mode).
  void _restartPreviewRefresh();
  // Releases the map-frame preview image at once.
  void _disposePrintLayoutMapPreview();
  void dispose();

  bool _printLayoutMode = false;
  std::optional<QString> _selectedDecorationId;
  bool _printLayoutCustomized = false;
  double _printPageZoom = 1.0;
  QPointF _printPagePan{0, 0};
  QImage _printMapPreview;
  bool _printCapturePending = false;
  int _printPreviewGeneration = 0;
  AppTimer _printPreviewRefreshTimer;

private:
  MapViewState& _map;
};

}  // namespace terrakit
