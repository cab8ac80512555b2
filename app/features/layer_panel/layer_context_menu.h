#pragma once
// The context menu of a layer-list entry (right click on its row) and the rename dialog.
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>
#include <QPoint>
#include <QString>

#include <optional>

class QMenu;
class QWidget;

namespace terrakit {

class MapViewState;

struct LayerMenuItem {
  QString action;  // the value the menu answers with; empty for a divider
  QString label;
  bool enabled = true;
  bool divider = false;
};

// Facts the menu's texts depend on beyond the entry itself.
struct LayerMenuFacts {
  bool editPreparing = false;
  bool elevationColoring = false;  // the raster's elevation colouring is on
  bool raster3DActive = false;     // the raster is the terrain shown in 3D
};

LayerMenuItem layerMenuItem(const QString& action, const QString& label, bool enabled = true);
LayerMenuItem layerMenuDivider();
// The menu of the entry's kind, in order.
QList<LayerMenuItem> layerContextMenuItems(const LRef& entry, const LayerMenuFacts& facts);
// The popup menu of the items; each action's object name is its action string.
QMenu* buildLayerContextMenu(const QList<LayerMenuItem>& items, QWidget* parent);

// A secondary click on an entry row: activates it and offers its kind's operations.
QFuture<void> showLayerContextMenu(MapViewState& map, const LRefPtr& entry, QPoint globalPos);
QFuture<void> runLayerContextAction(MapViewState& map, const LRefPtr& entry, const QString& action);

}  // namespace terrakit
