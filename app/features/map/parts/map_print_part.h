#pragma once
// Print layout on the map: the mode and its page, the page settings and legend that outlive
// the mode, what the page reads from the open map (frame extent, print context, legend), the
// map-frame preview, and the export of the page as PNG, JPEG or PDF.
#include "core/app_clock.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_layout_page_painter.h"
#include "features/layout/print_layout_template.h"
#include "features/layout/print_legend_generator.h"
#include "features/layout/print_legend_model.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

class MapLayer;
class MapViewState;

class MapPrintPart {
public:
  explicit MapPrintPart(MapViewState& map);
  MapPrintPart(const MapPrintPart&) = delete;
  MapPrintPart& operator=(const MapPrintPart&) = delete;

  // The shell's print action: refused with a message while an edit session is open, else
  // `_showPrintLegendOnMap`.
  void _onPrintLayoutSignal();
  // Enters the mode and opens the page settings over the new page; refused with a warning
  // while the map has no layer.
  void _showPrintLegendOnMap();
  // The page settings dialog: templates apply at once, exports start from it, and "应用"
  // adopts its settings.
  QFuture<void> _editPrintLayoutDecoration();
  // The legend editor over the map's legend; "应用" makes its legend the map's.
  QFuture<void> _editPrintLegendDecoration();
  void dispose();

  // ---- The mode --------------------------------------------------------------------------
  // Enters the mode: the stored page (or a default page for the settings) on the layout tab.
  // Refused with a message while an edit session is open.
  void _ensurePrintLayoutDecorations();
  // Saves the layout, stops the refresh and leaves the mode; the layer panel shows its layers.
  void _exitPrintLayoutMode();
  // New page settings: the page is rescaled (customised) or laid out afresh.
  void _applyPrintLayoutSpec(const PrintLayoutSpec& settings);
  void _applyPrintLayoutTemplate(const PrintLayoutTemplate& layoutTemplate);
  // Fills the placeholders "坐标系说明" and "制图日期"; other texts stay.
  PrintLayoutSpec _autofillPrintLayoutSpec(const PrintLayoutSpec& settings) const;
  // The active vector layer's CRS name, else the first visible vector layer's that has one.
  std::optional<QString> _printLayoutCrsDescription() const;
  std::optional<PrintLayoutSpec> _restorePersistedPrintLayoutSpec();
  std::optional<PrintLayoutPage> _restorePersistedPrintLayoutPage();
  void _persistPrintLayoutState();
  // Installs the page (and its selection) and saves the layout.
  void _replacePrintLayoutPage(const PrintLayoutPage& page);
  void _restorePrintLayoutElement(MapDecorationType type);
  // After confirmation, the default layout of the current settings (texts and settings kept).
  QFuture<void> _resetPrintLayoutPage();

  // ---- Item commands (page view, item panel) ---------------------------------------------
  void _moveDecoration(const QString& id, QPointF deltaPx);
  void _resizeDecoration(const QString& id, DecorationResizeHandle handle, QPointF deltaPx);
  void _toggleDecorationVisible(const QString& id);
  void _hideDecoration(const QString& id);
  void _toggleDecorationLock(const QString& id);
  void _bringDecorationToFront(const QString& id);
  void _sendDecorationToBack(const QString& id);
  void _deleteDecoration(const QString& id);
  void _panPrintLayoutView(QPointF deltaPx);
  // Zooms the sheet by `factor` keeping the page point under `anchorPx` fixed; the zoom stays
  // within 0.25..6 and a factor that is not a positive finite number is ignored.
  void _zoomPrintLayoutViewAt(QPointF anchorPx, double factor);
  // Zooms about the middle of the map area.
  void _zoomPrintLayoutViewBy(double factor);
  // Zoom 1 and no pan: the sheet fitted and centred.
  void _resetPrintLayoutView();
  QList<MapDecorationItem> _printLayoutScreenItems() const;

  // ---- The map-frame preview ---------------------------------------------------------------
  // The map view's redraw request: restarts the 400 ms refresh of the map frame.
  void _schedulePrintLayoutAutoRefresh();
  void _refreshPrintLayoutMapPreview();
  void _schedulePrintLayoutMapPreviewCapture();
  void _capturePrintLayoutMapPreview(int generation);
  void _invalidatePrintLayoutMapPreview();
  // Takes the preview picture; it is released after the next frame unless `immediate`.
  void _disposePrintLayoutMapPreview(bool immediate = false);
  // The map screen drew a frame: work that waited for it runs now.
  void _onFramePainted();

  // ---- What the page reads from the map ----------------------------------------------------
  // The sheet in the map area; zoom 1 and no pan while a capture runs or `useView` is false.
  PrintLayoutViewportTransform _printLayoutTransform(const PrintLayoutPage& page,
                                                     bool useView = true) const;
  PrintLayoutContext _printLayoutContext() const;
  PrintLegendTemplatePtr _withActualPrintScale(const PrintLegendTemplate& legend) const;
  PrintLegendTemplatePtr _effectivePrintLegendTemplate() const;
  PrintLegendTemplatePtr _generatePrintLegendDraft(const PrintLegendTemplate& legend) const;
  std::optional<QRectF> _printLegendBounds() const;
  void _regeneratePrintLegendFromLayers();
  std::optional<PrintRect> _legendViewportBounds() const;
  std::optional<PrintRect> _visibleDataMercatorBounds() const;
  std::optional<PrintRect> _selectedDataMercatorBounds() const;
  static std::optional<PrintRect> _rectFromMercatorBounds(const std::vector<double>& bounds);
  std::optional<PrintLayoutItem> _printLayoutMapFrameForSpec(const PrintLayoutSpec& settings) const;
  PrintMapFrameContext _currentPrintMapFrameContext(
      const std::optional<PrintLayoutSpec>& settings = std::nullopt) const;
  // The frame context for `frame` on a page of `settings`: the extent the frame shows.
  PrintMapFrameContext _printMapFrameContextFor(const PrintLayoutSpec& settings,
                                                const std::optional<PrintLayoutItem>& frame) const;
  // `page` with the extent made for its own map frame.
  PrintLayoutPage _withFrameContext(const PrintLayoutPage& page) const;
  // The map view's size, 960 × 640 while it has none.
  QSizeF _printViewportSize() const;
  // Paints the map of the page's frame extent into a frame of any size, with the CPU painters;
  // `parallel` draws the vectors in bands on every core (the export's large frames).
  PrintMapFramePainter _printLayoutMapFramePainter(const PrintLayoutPage& page,
                                                   bool parallel = false) const;
  // What the page's items draw: the page's settings, the legend as printed and the context.
  MapDecorationInputs _printLayoutDecorationInputs() const;

  // ---- Export ------------------------------------------------------------------------------
  // The summary, then the chosen format's export; `settings` are adopted first when given.
  QFuture<void> _exportPrintLayout(PrintExportFormat format,
                                   std::optional<PrintLayoutSpec> settings = std::nullopt);
  // The page as a picture of the settings' pixel size; null when it cannot be had.
  QImage _renderPrintLayoutPage() const;
  // The same as work for any thread: the map's layers are gathered now, on the UI thread.
  // Empty without a page.
  std::function<QImage()> _printLayoutPageRenderer() const;
  // The save dialog, the file written whole and granted to the assistant, and the message.
  void _savePrintLayoutPdf(const QByteArray& pdf);
  // PNG of the page (the map viewport's picture without a page); none on failure.
  QFuture<std::optional<QByteArray>> _capturePrintLayoutPagePng();
  QFuture<void> _exportPrintLayoutPdfFile();

  // ---- Legend ----------------------------------------------------------------------------
  // One record per vector layer of the list, the bottom layer first, so a generated legend
  // lists the bottom layer first. Feature boxes are collected only with `extentFilter`.
  QList<PrintLegendLayerDraft> _legendLayerDrafts(bool extentFilter) const;
  // The classes of the layer's classification with their colours (the layer colour where a
  // colour text cannot be read); empty without a classification.
  QList<PrintLegendClassDraft> _legendClassDrafts(const MapLayer& layer) const;
  // The Mercator box of every feature the layer's filter lets through.
  QList<QRectF> _legendFeatureBounds(const MapLayer& layer) const;

  // ---- State -------------------------------------------------------------------------------
  bool _printLayoutMode = false;
  // Kept after leaving the mode and used again on the next entry.
  PrintLayoutSpec _printLayoutSpec;
  // Exists exactly while the mode is on.
  std::optional<PrintLayoutPage> _printLayoutPage;
  // Always the installed page's selection.
  std::optional<QString> _selectedDecorationId;
  // The user changed items since the last default layout.
  bool _printLayoutCustomized = false;
  // The map's legend; replaced, never changed.
  PrintLegendTemplatePtr _printLegendTemplate = PrintLegendTemplate::standardTopographic();
  double _printLayoutZoom = 1.0;
  QPointF _printLayoutPan{0, 0};
  AppTimer _printLayoutRefreshTimer;
  // The captured map-frame content shown instead of the live map, or null.
  QImage _mapFramePreviewImage;
  bool _mapFramePreviewPending = false;
  // Every invalidation and every scheduled capture counts up; a capture of an older number
  // is dropped.
  int _mapFramePreviewGeneration = 0;
  // How many map-frame refreshes ran (tests read it).
  int _printLayoutRefreshCount = 0;

private:
  // Runs `fn` after the next frame the map screen draws.
  void afterNextFrame(std::function<void()> fn);
  // Marks the page customised and installs `page` (item commands).
  void installCustomised(const PrintLayoutPage& page);
  // A stored text that could not be read is left in the store until the user changes the
  // layout, so a value from a newer version or a hand edit is not lost to the defaults.
  bool _keepStoredSpecText = false;
  bool _keepStoredPageText = false;

  // Entering the layout is refused while an edit session is open.
  bool _editing() const;

  MapViewState& _map;
  QList<std::function<void()>> _afterFrame;
  QList<QImage> _retiredPreviews;
};

}  // namespace terrakit
