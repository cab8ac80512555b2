/*
 * Builds the right-click menu of a layer entry and carries out the chosen item. The items are
 * first made as plain data from the entry and a few facts about the map, then turned into a menu
 * whose actions carry a string id, and that id is dispatched to the map's parts. The menu does not
 * block: its choice arrives through a future, and the future handed to the caller finishes only
 * after the chosen action has finished, or at once when the menu is dismissed. The id strings must
 * match between the item lists and the dispatch.
 */
#include "features/layer_panel/layer_context_menu.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/layers/layer_measurement_crs.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace terrakit {

namespace {

// Names what a click will do, so a visible layer is offered hiding.
QString visibilityLabel(const LRef& entry) {
  return entry.visible() ? QStringLiteral("隐藏图层") : QStringLiteral("显示图层");
}

}  // namespace

LayerMenuItem layerMenuItem(const QString& action, const QString& label, bool enabled) {
  return LayerMenuItem{action, label, enabled, false};
}

LayerMenuItem layerMenuDivider() { return LayerMenuItem{QString(), QString(), false, true}; }

// Depends on nothing but its arguments; whatever the menu needs to know of the map has to come in
// through facts. The order of the list is the order of the menu.
QList<LayerMenuItem> layerContextMenuItems(const LRef& entry, const LayerMenuFacts& facts) {
  const auto item = [](const char* action, const char* label, bool enabled = true) {
    return layerMenuItem(QString::fromUtf8(action), QString::fromUtf8(label), enabled);
  };
  switch (entry.kind()) {
    case LKind::vector: {
      const auto& data = entry.layer()->data;
      // A layer whose data is missing counts as not polygonal, which greys out the area coordinate
      // system instead of dereferencing null.
      const bool polygon = data && data->isPolygon();
      // While an edit is being prepared the edit item stays in its place with the same id, but
      // with another text and disabled.
      return {item("zoom", "缩放至图层"),
              item("table", "打开属性表"),
              facts.editPreparing ? item("edit", "准备编辑中", false) : item("edit", "开始编辑"),
              layerMenuDivider(),
              layerMenuItem(QStringLiteral("toggle_visible"), visibilityLabel(entry)),
              item("rename", "重命名"),
              item("duplicate", "复制图层"),
              item("export", "导出图层"),
              item("measure_crs", "设置面积坐标系", polygon),
              layerMenuDivider(),
              item("remove", "移除图层")};
    }
    case LKind::raster:
      return {
          item("zoom", "缩放至影像"),
          item("info", "影像信息"),
          item("raster_enhance", "显示增强"),
          item("raster_overviews", "重建金字塔"),
          item("hillshade", "生成山体阴影"),
          item("terrain_slope", "坡度分析"),
          item("terrain_aspect", "坡向分析"),
          facts.elevationColoring ? item("elev_color", "关闭高程着色")
                                  : item("elev_color", "高程着色（晕渲融合）"),
          facts.raster3DActive ? item("terrain_3d", "退出 3D 地形") : item("terrain_3d", "3D 地形"),
          item("contour", "生成等高线"),
          layerMenuDivider(),
          layerMenuItem(QStringLiteral("toggle_visible"), visibilityLabel(entry)),
          item("rename", "重命名"),
          layerMenuDivider(),
          item("remove", "移除图层")};
    case LKind::tile:
      return {layerMenuItem(QStringLiteral("toggle_visible"), visibilityLabel(entry)),
              item("zoom", "缩放至范围"),
              item("info", "瓦片信息"),
              item("send_bottom", "置底"),
              item("rename", "重命名"),
              layerMenuDivider(),
              item("remove", "移除图层")};
  }
  return {};
}

QMenu* buildLayerContextMenu(const QList<LayerMenuItem>& items, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("layerContextMenu"));
  menu->setStyleSheet(
      QStringLiteral("QMenu::item { min-height: 36px; padding: 0 16px; }"
                     "QMenu::separator { height: 1px; margin: 7px 0; }"));
  for (const LayerMenuItem& i : items) {
    if (i.divider) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(i.label);
    a->setObjectName(i.action);
    // The id travels in the action's data, which showLayerContextMenu() reads back; the label is
    // for display and may change freely.
    a->setData(i.action);
    a->setEnabled(i.enabled);
  }
  return menu;
}

// ---- The map view's operations -------------------------------------------------------------

QFuture<void> showLayerContextMenu(MapViewState& map, const LRefPtr& entry, QPoint globalPos) {
  // No menu opens during an edit session. The caller still gets a finished future, so it can wait
  // on the result in every case.
  if (!entry || map.edit().hasSession() || !map.host()) return QtFuture::makeReadyFuture();
  // Comes before the facts are read, so they describe the map as it is after the entry was
  // activated.
  map._activateItemForContextMenu(entry);
  LayerMenuFacts facts;
  facts.editPreparing = map.edit()._editPreparing;
  if (entry->isRaster() && entry->overlay())
    facts.elevationColoring = entry->overlay()->elevationColoring;
  if (entry->isRaster() && entry->overlay())
    facts.raster3DActive = map.terrain3D()._isRaster3DActive(*entry->overlay());
  QMenu* menu = buildLayerContextMenu(layerContextMenuItems(*entry, facts), map.host());
  // The menu frees itself when it closes, so nothing after popup() may rely on the pointer for
  // longer than the menu is open.
  menu->setAttribute(Qt::WA_DeleteOnClose);

  // Completed from three places: a triggered item, the hiding of the menu and its destruction. The
  // first one has to count, since a chosen item is followed by the other two with an empty value.
  Completer<std::optional<QString>> chosen;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    const QString action = a->data().toString();
    QObject::connect(a, &QAction::triggered, menu, [chosen, action] { chosen.complete(action); });
  }
  // A click closes the menu before its item reports; the close waits a turn of the loop.
  QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen] {
    // The timer has no context object, so it still fires when the menu has been deleted by then.
    QTimer::singleShot(0, [chosen] { chosen.complete(std::nullopt); });
  });
  // Covers a menu that is deleted without being closed, for example together with its parent, so
  // that the future does not stay open for ever.
  QObject::connect(menu, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
  menu->popup(globalPos);

  Completer<void> done;
  whenFinished(chosen.future(), &map,
               [&map, entry, done](const QFuture<std::optional<QString>>& f) {
                 // Two levels of optional become one: a future without a result and a dismissed
                 // menu both count as no choice.
                 const std::optional<QString> action = resultOf(f).value_or(std::nullopt);
                 // The map view may have been taken down while the menu was open.
                 if (!action || !map.mounted()) {
                   done.complete();
                   return;
                 }
                 // done waits for the action's own future, so a caller sees the end of a dialog or
                 // calculation and not just the click.
                 whenFinished(runLayerContextAction(map, entry, *action), &map,
                              [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

QFuture<void> runLayerContextAction(MapViewState& map, const LRefPtr& entry,
                                    const QString& action) {
  // Checked again because this function can be called without the menu, and a session may have
  // begun while the menu was open.
  if (!entry || map.edit().hasSession()) return QtFuture::makeReadyFuture();
  const bool vector = entry->isVector();
  const bool raster = entry->isRaster();
  // Each branch tests the kind of entry itself instead of relying on the menu, so an id that does
  // not fit the entry, such as "contour" on a vector layer, does nothing.
  if (action == QStringLiteral("zoom")) {
    if (vector) {
      map._fitLayer(*entry->layer());
    } else if (raster) {
      map._fitBounds(entry->overlay()->mercBounds);
    } else if (entry->isTile()) {
      LayerToolbarPart(map)._fitTile(entry->source());
    }
  } else if (action == QStringLiteral("duplicate")) {
    if (vector) return LayerToolbarPart(map)._duplicateLayer(entry->layer());
  } else if (action == QStringLiteral("info")) {
    if (entry->isTile()) LayerToolbarPart(map)._showTileInfo(entry->source());
    if (raster) map.raster()._showRasterInfo(entry->overlay());
  } else if (action == QStringLiteral("table")) {
    if (vector && map.params().showTable) map.params().showTable->setValue(true);
  } else if (action == QStringLiteral("edit")) {
    // The menu's disabled state was fixed when it was built, so the preparation flag is read
    // afresh before editing starts.
    if (vector && !map.edit()._editPreparing) return map.edit()._enterEdit(entry->layer());
  } else if (action == QStringLiteral("toggle_visible")) {
    // The panels operation works on a selection; here it gets a list with this one entry.
    map.panels()._toggleSelectionVisible({entry});
  } else if (action == QStringLiteral("rename")) {
    return renameLayerEntry(map, entry);
  } else if (action == QStringLiteral("remove")) {
    return map.panels()._confirmRemoveItem(entry);
  } else if (action == QStringLiteral("send_bottom")) {
    map.panels()._sendItemToBottom(entry);
  } else if (action == QStringLiteral("measure_crs")) {
    if (vector) return showLayerMeasurementCrsDialog(map, entry->layer());
  } else if (action == QStringLiteral("terrain_3d")) {
    if (raster) return map.terrain3D()._toggleLocalDem3D(entry->overlay());
  } else if (action == QStringLiteral("raster_overviews")) {
    if (raster) return map.raster()._runRebuildOverviews(entry->overlay());
  } else if (action == QStringLiteral("contour")) {
    if (raster) return map.raster()._runGenerateContour(entry->overlay());
  } else if (action == QStringLiteral("hillshade")) {
    if (raster) return map.raster()._runGenerateHillshade(entry->overlay());
  } else if (action == QStringLiteral("terrain_slope")) {
    // Slope and aspect share one raster operation and differ only in the name passed to it.
    if (raster)
      return map.raster()._runTerrainDerivative(entry->overlay(), QStringLiteral("slope"));
  } else if (action == QStringLiteral("terrain_aspect")) {
    if (raster)
      return map.raster()._runTerrainDerivative(entry->overlay(), QStringLiteral("aspect"));
  } else if (action == QStringLiteral("elev_color")) {
    if (raster) return map.raster()._toggleElevationColoring(entry->overlay());
  } else if (action == QStringLiteral("raster_enhance")) {
    if (raster) return map.raster()._runRasterEnhance(entry->overlay());
  }
  // Immediate actions, unknown ids and ids that do not fit the entry all end here, so a finished
  // future does not tell whether anything was done.
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
