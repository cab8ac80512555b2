#pragma once
// Panels and toolbars around the map: toasts, the attribute table's and panel's sizes, the
// base-map card, the title-bar toolbar and the layer-list actions of the toolbars.
#include "core/typed_arrays.h"
#include "core/user_messages.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_toast.h"
#include "features/attributes/attribute_table_source.h"
#include "features/layout/print_layout_exporter.h"
#include "features/map/layer_ref.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;

// The application's danger red: a toast given it reports an error.
inline constexpr QRgb kMapToastDangerRed = 0xFFE05243;

class MapPanelsPart : public UserMessages {
public:
  explicit MapPanelsPart(MapViewState& map);
  MapPanelsPart(const MapPanelsPart&) = delete;
  MapPanelsPart& operator=(const MapPanelsPart&) = delete;

  // Shows a toast while the map is on screen.
  void toast(const QString& message, UserMessageKind kind = UserMessageKind::info) override;
  // The same with the caller's icon and colour, which only choose the kind (_toastKind).
  void _toast(const QString& message, std::optional<QColor> icon,
              const AppIconDescription& iconData = AppIcons::infoCircle());
  // The success, warning and error icons give their kinds; otherwise the danger red gives an
  // error and anything else information.
  static AppToastKind _toastKind(const AppIconDescription& iconData, std::optional<QColor> icon);
  // Fits the camera to the visible entries, or to all when none is visible.
  void _fitWorkbenchLayers();
  // Takes an entry off the map (never touches its file), with every follow-up.
  void _removeItem(const LRefPtr& item);
  // Asks first ("移除图层"); only a confirmation removes the entry.
  QFuture<void> _confirmRemoveItem(const LRefPtr& item);
  void _sendItemToBottom(const LRefPtr& item);
  // Shows all when none is visible, else hides all.
  void _toggleSelectionVisible(const QList<LRefPtr>& items);
  void _setBaseMapCardShown(bool shown);
  // The base-map card's list: ticking a row, and dragging a row from `from` to the gap
  // `dropGap` (0 … count; the entry lands one place higher when it moves down).
  void _setBaseMapVisible(int index, bool visible);
  void _reorderBaseMaps(int from, int dropGap);

  // ---- Attribute table -------------------------------------------------------------------
  // The layer the table shows: the edited layer, the active vector entry, the layer of the
  // feature selection, the top visible polygon layer, the bottom-most vector layer; else null.
  std::shared_ptr<MapLayer> _tableLayer() const;
  // clamp(height, 180, max(180, 0.65 × available)).
  static double _clampAttrTableHeight(double height, double available);
  // The table's rows: `tableSourceHook`'s answer when it gives one, else the layer's own list
  // (its packed feature count; per row the edit session's unpacked feature, else `_attrsOf`).
  AttributeTableSource _tableSource(const std::shared_ptr<MapLayer>& layer);
  // Lets another part list other rows for a layer (the edit session's working list); an
  // answer of none keeps the layer's own list.
  std::function<std::optional<AttributeTableSource>(const std::shared_ptr<MapLayer>&)>
      tableSourceHook;
  AttrMap _tableAttrsOf(const std::shared_ptr<MapLayer>& layer, int index);
  const AttrMap* _tableAttrsForSearch(const std::shared_ptr<MapLayer>& layer, int index);
  // A tap on a row: selects the row's feature (or the session's feature) and fits the camera.
  void _selectFromTable(const std::shared_ptr<MapLayer>& layer, int index);
  // Writes the table of every feature as CSV where the user says, only when every record is
  // at hand; one toast tells how it went.
  QFuture<void> _exportTableCsv(const std::shared_ptr<MapLayer>& layer);
  // The table's field manager, field calculator and filter buttons open these dialogs.
  std::function<void(const std::shared_ptr<MapLayer>&)> onOpenFieldManager;
  std::function<void(const std::shared_ptr<MapLayer>&)> onOpenFieldCalculator;
  std::function<void(const std::shared_ptr<MapLayer>&)> onOpenFilter;
  // Zoom of the grid, kept within 0.6 … 2.5.
  void _setAttrTableZoom(double zoom);

  // ---- Title-bar toolbar -----------------------------------------------------------------
  // Hands `content` (none clears the tray) to the title bar after the current frame, only
  // when `sig` differs from the last published signature (two absent ones are equal).
  void _publishTitleToolbar(QWidget* content, const std::optional<QString>& sig);
  // The signature of the last publish; none before the first one.
  std::optional<QString> _lastTitleToolbarSig;
  // Puts a published toolbar in the tray. One with the key of the toolbar shown there waits
  // while a drop-down of the shown one is open (the opacity slider being dragged), so the
  // drop-down is not taken away under the pointer; the latest one waiting goes in when it
  // closes.
  void _showTitleToolbar(QWidget* content);
  QPointer<QWidget> _heldTitleToolbar;
  QPointer<QObject> _heldForMenu;

  void dispose();

  bool _baseMapCardShown = false;
  QSizeF _attrTableSize{560, 300};
  double _attrTableZoom = 1.0;
  QString _attrFilterText;  // the table's search text
  // The "选中小班" panel: where it was dragged (none: its default place) and its size.
  std::optional<QPointF> _attrPanelPos;
  QSizeF _attrPanelSize{300, 380};
  QStringList _fieldCalcHistory;

  // The last toast shown (also what tests read).
  QString lastToast;
  UserMessageKind lastToastKind = UserMessageKind::info;

private:
  MapViewState& _map;
};

}  // namespace terrakit
