#pragma once
// Panels and toolbars around the map: toasts, the attribute table's and panel's sizes, the
// base-map card, the title-bar toolbar and the layer-list actions of the toolbars.
#include "features/map/layer_ref.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace terrakit {

class MapViewState;

enum class MapToastKind { info, success, warning, error };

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
  void _sendItemToBottom(const LRefPtr& item);
  // Shows all when none is visible, else hides all.
  void _toggleSelectionVisible(const QList<LRefPtr>& items);
  // Re-derives the title-bar toolbar (on every build of the map screen).
  void _syncTitleToolbar();
  // Opens the map background colour picker.
  void _pickMapBgColor();
  // Captures the viewport to a file and the clipboard.
  void _captureToFileAndClipboard();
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
