#pragma once
// Print layout: its mode, the decorations' selection, the map-frame preview and the legend
// with the layer records it is generated from.
#include "core/app_clock.h"
#include "features/layout/print_legend_generator.h"
#include "features/layout/print_legend_model.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace terrakit {

class MapLayer;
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

  // ---- Legend ----------------------------------------------------------------------------
  // One record per vector layer of the list, the bottom layer first, so a generated legend
  // lists the bottom layer first. Feature boxes are collected only with `extentFilter`.
  QList<PrintLegendLayerDraft> _legendLayerDrafts(bool extentFilter) const;
  // The classes of the layer's classification with their colours (the layer colour where a
  // colour text cannot be read); empty without a classification.
  QList<PrintLegendClassDraft> _legendClassDrafts(const MapLayer& layer) const;
  // The Mercator box of every feature the layer's filter lets through.
  QList<QRectF> _legendFeatureBounds(const MapLayer& layer) const;

  // The map's legend; replaced, never changed.
  PrintLegendTemplatePtr _printLegendTemplate = PrintLegendTemplate::standardTopographic();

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
