#pragma once
// Panels and toolbars around the map: toasts, the attribute table's and panel's sizes, the
// base-map card, the title-bar toolbar and the layer-list actions of the toolbars.
#include "features/layout/print_layout_exporter.h"
#include "features/map/layer_ref.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class MapViewState;

enum class MapToastKind { info, success, warning, error };

// The wording and format of a capture; the defaults are the map screenshot's.
struct CaptureToFileOptions {
  QString captureFailureMessage = QStringLiteral("截图失败：地图视口不可用。");
  QString dialogTitle = QStringLiteral("保存地图截图");
  QString fileNamePrefix = QStringLiteral("地图截图");
  PrintExportFormat imageFormat = PrintExportFormat::png;
  bool printLayoutPage = false;
  QString savedMessagePrefix = QStringLiteral("已保存截图");
};

class MapPanelsPart {
public:
  explicit MapPanelsPart(MapViewState& map);
  MapPanelsPart(const MapPanelsPart&) = delete;
  MapPanelsPart& operator=(const MapPanelsPart&) = delete;

  // Shows a toast while the map is on screen.
  void _toast(const QString& message, MapToastKind kind = MapToastKind::info);
  // Fits the camera to the visible entries, or to all when none is visible.
  void _fitWorkbenchLayers();
  // Takes an entry off the map (never touches its file), with every follow-up.
  void _removeItem(const LRefPtr& item);
  // Asks first ("移除图层"); only a confirmation removes the entry.
  QFuture<void> _confirmRemoveItem(const LRefPtr& item);
  void _sendItemToBottom(const LRefPtr& item);
  // Shows all when none is visible, else hides all.
  void _toggleSelectionVisible(const QList<LRefPtr>& items);
  // Re-derives the title-bar toolbar (on every build of the map screen).
  void _syncTitleToolbar();
  // Opens the map background colour picker.
  void _pickMapBgColor();
  // The map screen (map, markers, labels, overlays; not the layer panel) as PNG bytes; none
  // when the map has no screen to capture yet.
  QFuture<std::optional<QByteArray>> _captureViewportPng();
  // Passes the export sign-in gate, copies the capture to the clipboard as PNG and saves it in
  // the chosen format where the user says; one toast tells how it went.
  QFuture<void> _captureToFileAndClipboard(const CaptureToFileOptions& options = {});
  // The sign-in gate of exports: false means do not export.
  QFuture<bool> _ensureExportAllowed();
  // "<prefix>_2024-05-01_13-45-30.<ext>" at the clock's local time.
  static QString captureFileName(const QString& prefix, qint64 nowMs, PrintExportFormat format);
  void _setBaseMapCardShown(bool shown);

  void dispose();

  bool _baseMapCardShown = false;
  QSizeF _attrTableSize{560, 300};
  double _attrTableZoom = 1.0;
  QString _attrFilterText;
  QSizeF _attrPanelSize{300, 380};
  QStringList _fieldCalcHistory;

  // The last toast shown (also what tests read).
  QString lastToast;
  MapToastKind lastToastKind = MapToastKind::info;

private:
  MapViewState& _map;
};

}  // namespace terrakit
