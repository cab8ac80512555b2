/*
 * Decides which action buttons a layer entry gets and what a tap on each starts. The entry's
 * toolbar type selects an ordered list of slots; each slot becomes a descriptor with a tier and a
 * deferred builder, and the 3D row runs the builders of tier a only. A builder asks the factory
 * for icon, label, accent and operation, and an empty operation marks an action that the entry
 * cannot carry out. Operations hold copies of the map pointer and the entry and look at the map
 * again when tapped, so a button does not depend on the factory that made it.
 */
#include "features/layer_panel/layer_action_catalog.h"

#include "core/widgets/layer_action_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/layer_dialogs/layer_style_actions.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/attributes/field_calculator_host.h"
#include "screen/attributes/field_manager_host.h"
#include "screen/attributes/layer_filter_host.h"
#include "screen/editing/map_edit_part.h"
#include "screen/export/layer_export.h"
#include "screen/geometry_ops/layer_geometry_operations.h"
#include "screen/topology/map_topology_part.h"

#include <array>

namespace terrakit {

namespace {

using I = LayerActionId;

// One place in a type's catalog. No group means that the action stands on its own and not in a
// named menu group.
struct ActionSlot {
  LayerActionId id;
  std::optional<QString> group;
};

// The order of the ids here is the order of the buttons, since the catalog and the 3D row keep it.
// An action missing from a type's list gets no button for that type, even if operationOf() could
// serve it.
QList<ActionSlot> slotsOf(ToolbarLayerType type) {
  const auto plain = [](std::initializer_list<LayerActionId> ids) {
    QList<ActionSlot> out;
    for (LayerActionId id : ids) out << ActionSlot{id, std::nullopt};
    return out;
  };
  switch (type) {
    case ToolbarLayerType::vector: {
      // The ungrouped actions come first and the four groups follow. The group names are plain
      // strings carried through to the descriptor, so a changed title also changes what a reader
      // of ToolbarActionDescriptor::group compares with.
      QList<ActionSlot> out =
          plain({I::locate, I::attributeTable, I::opacity, I::styleColor, I::filter, I::clearFilter,
                 I::edit, I::draw, I::ai, I::rename, I::remove});
      const auto grouped = [&](const QString& group, std::initializer_list<LayerActionId> ids) {
        for (LayerActionId id : ids) out << ActionSlot{id, group};
      };
      grouped(QStringLiteral("样式"), {I::border, I::label, I::classify, I::clearClassify});
      grouped(QStringLiteral("处理"), {I::dissolve, I::extractOutline, I::simplifyVertices,
                                       I::fieldCalculator, I::fieldManager});
      grouped(QStringLiteral("质检"),
              {I::makeValid, I::gapDetect, I::gapRepair, I::overlapDetect, I::overlapRepair,
               I::spikeDetect, I::spikeRepair, I::kinkDetect, I::kinkRepair});
      grouped(QStringLiteral("输出"), {I::exportLayer, I::duplicate});
      return out;
    }
    // The raster and tile types have no groups. Elevation rasters get neither opacity nor info,
    // although the factory could build both for a raster entry.
    case ToolbarLayerType::rasterImagery:
      return plain({I::opacity, I::locate, I::rename, I::info, I::remove});
    case ToolbarLayerType::rasterElevation:
      return plain({I::locate, I::rename, I::remove});
    case ToolbarLayerType::tile:
      return plain({I::opacity, I::locate, I::info, I::rename, I::remove});
    // The online types use ids such as visibility and sendToBack that have no case in iconOf() or
    // operationOf(). Their buttons therefore show the three dots and have no operation, while
    // locate works as it does for other types.
    case ToolbarLayerType::onlineSatellite:
      return plain({I::visibility, I::locate, I::info, I::sendToBack});
    case ToolbarLayerType::onlineTerrain:
      return plain({I::visibility, I::locate, I::generateContour, I::enterTerrain3D});
  }
  // Reached only by a value outside the listed types; it gives an empty catalog and so no buttons.
  return {};
}

// Ids without a case get the three dots, so a newly added action still has a button, only without
// a picture of its own. edit and draw share the pencil and differ by label alone.
AppIconDescription iconOf(LayerActionId id) {
  namespace L = LayerActionIcons;
  switch (id) {
    case I::locate:
      return L::viewfinder();
    case I::attributeTable:
      return L::tableGrid();
    case I::opacity:
      return L::drop();
    case I::styleColor:
      return L::paintRoller();
    case I::border:
      return L::borderSquare();
    case I::label:
      return L::letterT();
    case I::classify:
      return L::tags();
    case I::clearClassify:
      return L::circleCross();
    case I::filter:
      return L::funnel();
    case I::clearFilter:
      return L::funnelCross();
    case I::fieldCalculator:
      return L::arithmetic();
    case I::fieldManager:
      return L::columnsGear();
    case I::dissolve:
      return L::branchingNodes();
    case I::extractOutline:
      return L::overlappingRounded();
    case I::simplifyVertices:
      return L::speechBubble();
    case I::makeValid:
      return L::stamp();
    case I::exportLayer:
      return L::trayDown();
    case I::rename:
      return L::pagePen();
    case I::duplicate:
      return L::twoSquares();
    case I::ai:
      return L::sparkles();
    case I::remove:
      return L::wasteBin();
    case I::edit:
    case I::draw:
      return L::pencil();
    case I::gapDetect:
      return L::dashedCircle();
    case I::gapRepair:
      return L::wrench();
    case I::overlapDetect:
      return L::stackedSquares();
    case I::overlapRepair:
      return L::mergedSquares();
    case I::spikeDetect:
      return L::warningTriangle();
    case I::spikeRepair:
      return L::boxTreeCross();
    case I::kinkDetect:
      return L::unpluggedConnector();
    case I::kinkRepair:
      return L::dashedSquares();
    case I::info:
      return L::infoCircle();
    default:
      return L::threeDots();
  }
}

}  // namespace

QString layerActionLabel(LayerActionId id) {
  // Indexed by the numeric value of the id, so the order must match the declaration order of
  // LayerActionId. An id inserted among the first 32 needs its label at the same position,
  // otherwise every later action shows its neighbour's text. The array size has to grow too: with
  // too few initialisers the last entries would be null without any compile error.
  static const std::array<const char*, 32> labels = {"定位",
                                                     "属性表",
                                                     "不透明度",
                                                     "颜色",
                                                     "边线",
                                                     "标注",
                                                     "分类着色",
                                                     "清除着色",
                                                     "筛选",
                                                     "清除筛选",
                                                     "字段计算器",
                                                     "字段管理",
                                                     "融合",
                                                     "提取轮廓线",
                                                     "优化顶点",
                                                     "修复无效几何",
                                                     "导出",
                                                     "重命名",
                                                     "复制图层",
                                                     "AI 处理",
                                                     "移除",
                                                     "编辑",
                                                     "勾绘",
                                                     "缝隙检测",
                                                     "缝隙修复",
                                                     "重叠检测",
                                                     "重叠修复",
                                                     "突刺/细长条检测",
                                                     "突刺/细长条修复",
                                                     "扭结检测",
                                                     "扭结修复",
                                                     "信息"};
  const int i = int(id);
  // The first 32 ids, 0 to 31, take the Chinese text; 32 and up fall through to the id's own name.
  if (i >= 0 && i < int(labels.size())) return QString::fromUtf8(labels[i]);
  return layerActionName(id);
}

// ---- LayerActionWidgetFactory -----------------------------------------------------------------

LayerActionWidgetFactory::LayerActionWidgetFactory(MapViewState& map, LRefPtr entry)
    : _map(&map), _entry(std::move(entry)) {}

std::pair<AppIconDescription, QString> LayerActionWidgetFactory::_iconLabel(LayerActionId id) {
  return {iconOf(id), layerActionLabel(id)};
}

// Gives a colour per family of actions, as 0xAARRGGBB with full alpha: one for table and geometry
// processing, one for styling, one for output and AI, one for removal, one for editing and one for
// the quality checks. An id without a case gets the general blue.
QRgb LayerActionWidgetFactory::accentOf(LayerActionId id) {
  switch (id) {
    case I::attributeTable:
    case I::filter:
    case I::clearFilter:
    case I::fieldCalculator:
    case I::fieldManager:
    case I::dissolve:
    case I::extractOutline:
    case I::simplifyVertices:
    case I::makeValid:
      return 0xFF20C7E8;
    case I::styleColor:
    case I::border:
    case I::label:
    case I::classify:
    case I::clearClassify:
      return 0xFF0B3B8A;
    case I::exportLayer:
    case I::duplicate:
    case I::ai:
      return 0xFF10B981;
    case I::remove:
      return 0xFFE05243;
    case I::edit:
    case I::draw:
      return 0xFF0B61F4;
    case I::gapDetect:
    case I::gapRepair:
    case I::overlapDetect:
    case I::overlapRepair:
    case I::spikeDetect:
    case I::spikeRepair:
    case I::kinkDetect:
    case I::kinkRepair:
      return 0xFFD98C00;
    default:  // locate, opacity, rename and every id from info on
      return 0xFF0B63F6;
  }
}

// Opacity is split off first because it needs a slider value and a callback that takes a number,
// which the plain button's operation without arguments cannot carry.
QWidget* LayerActionWidgetFactory::buildEnabled(LayerActionId id) const {
  if (id == I::opacity) {
    // An entry is of one kind, so one of the three tests replaces the default. The value is read
    // once, when the button is built; an opacity changed elsewhere later does not reach this
    // button.
    double value = 1.0;
    if (_entry->isVector()) value = _entry->layer()->opacity;
    if (_entry->isRaster()) value = _entry->overlay()->opacity;
    if (_entry->isTile()) value = _entry->source()->opacity;
    // The callback keeps its own copies instead of the factory's this, because the button can
    // outlive the factory. The QPointer turns null when the map state is destroyed.
    QPointer<MapViewState> map = _map;
    LRefPtr entry = _entry;
    return new ToolbarOpacityBtn(value, QColor::fromRgba(0xFF0B61F4), [map, entry](double v) {
      // The button may still be on screen while the map view is being taken down, so both the
      // object and its mounted state are tested on each change.
      if (!map || !map->mounted()) return;
      LayerToolbarPart part(*map);
      if (entry->isVector()) part._applyVectorOpacity(entry->layer(), v);
      if (entry->isRaster()) part._applyRasterOpacity(entry->overlay(), v);
      if (entry->isTile()) part._applyTileOpacity(entry->source(), v);
    });
  }
  auto [icon, label] = _iconLabel(id);
  // operationOf() runs now, while the button is made, so whether the action is available is fixed
  // at this point; what the operation does is decided on the tap.
  return new ToolbarBtn(std::move(icon), label, QColor::fromRgba(accentOf(id)), operationOf(id));
}

// Returns a closure per action and starts nothing itself. Most cases go through onMap, which adds
// the check of the map at tap time, so the cases only name the call. An empty function is a
// meaningful result: it tells the button that there is nothing to run.
std::function<void()> LayerActionWidgetFactory::operationOf(LayerActionId id) const {
  QPointer<MapViewState> map = _map;
  const LRefPtr entry = _entry;
  // Held by shared pointer in the closures, so the layer object stays alive for the button even if
  // it is taken off the map in the meantime.
  const std::shared_ptr<MapLayer> layer = entry->layer();
  // Runs `fn` while the map view is shown.
  const auto onMap = [map](auto fn) -> std::function<void()> {
    // fn is copied into the closure, and the map is passed in by reference only after both tests.
    // A lambda given to onMap should use that argument and not capture a map of its own, which
    // would bypass the check.
    return [map, fn] {
      if (map && map->mounted()) fn(*map);
    };
  };
  // The clearing actions are the layer toolbar's: a layer that left the map meanwhile gets a
  // warning instead of the success notice.
  const auto clearing = [onMap, layer](bool classification) {
    return onMap([layer, classification](MapViewState& m) {
      if (classification)
        LayerToolbarPart(m)._clearLayerClassification(layer);
      else
        LayerToolbarPart(m)._clearLayerFilter(layer);
    });
  };

  switch (id) {
    case I::locate:
      return onMap([entry](MapViewState& m) { LayerToolbarPart(m)._locateRef(entry); });
    case I::attributeTable:
      return onMap([](MapViewState& m) {
        // The table is opened by writing the shared flag, not for a particular layer; without a
        // flag the tap has no effect.
        if (m.params().showTable) m.params().showTable->setValue(true);
      });
    // Never reached through buildEnabled(), which returns the opacity button before it asks for an
    // operation.
    case I::opacity:
      return {};
    case I::styleColor:
      // The returned future is dropped on purpose here and below: the tap does not wait for the
      // dialog, and dropping a QFuture does not cancel the work.
      return onMap([layer](MapViewState& m) { (void)pickLayerColor(m, layer); });
    case I::border:
      return onMap([layer](MapViewState& m) { (void)openBorderStyleDialog(m, layer); });
    case I::clearClassify:
      return clearing(true);
    case I::clearFilter:
      return clearing(false);
    case I::rename:
      return onMap([entry](MapViewState& m) { (void)renameLayerEntry(m, entry); });
    case I::remove:
      return onMap([entry](MapViewState& m) { (void)m.panels()._confirmRemoveItem(entry); });
    case I::edit:
      return onMap([layer](MapViewState& m) { (void)m.edit()._enterEdit(layer); });
    case I::draw:
      // No operation for any entry, so a draw button is built but stays disabled.
      return {};
    case I::info:
      // The answer depends on the kind of the entry: tiles and rasters each have their own
      // information view, and a vector entry gets none. The source or overlay is taken out here
      // and held by the closure, like the layer above.
      if (entry->isVector()) return {};
      if (entry->isTile()) {
        const std::shared_ptr<BaseMapSource> source = entry->source();
        return onMap([source](MapViewState& m) { LayerToolbarPart(m)._showTileInfo(source); });
      }
      if (entry->isRaster()) {
        const std::shared_ptr<RasterOverlay> overlay = entry->overlay();
        return onMap([overlay](MapViewState& m) { m.raster()._showRasterInfo(overlay); });
      }
      return {};
    case I::label:
      return onMap([layer](MapViewState& m) { (void)_openLabelConfig(m, layer); });
    case I::classify:
      return onMap([layer](MapViewState& m) { (void)_runClassifyLayer(m, layer); });
    case I::filter:
      return onMap([layer](MapViewState& m) { (void)_runFilterLayer(m, layer); });
    case I::fieldCalculator:
      return onMap([layer](MapViewState& m) { (void)_runFieldCalculator(m, layer); });
    case I::fieldManager:
      return onMap([layer](MapViewState& m) { (void)_runFieldManager(m, layer); });
    case I::dissolve:
      return onMap([layer](MapViewState& m) { (void)_runDissolveLayer(m, layer); });
    case I::extractOutline:
      return onMap([layer](MapViewState& m) { (void)_runExtractOutlineLineLayer(m, layer, true); });
    case I::simplifyVertices:
      return onMap([layer](MapViewState& m) { (void)_runSimplifyLayer(m, layer); });
    case I::makeValid:
      return onMap([layer](MapViewState& m) { (void)_runMakeValidLayer(m, layer); });
    case I::ai:
      return onMap([layer](MapViewState& m) { _runAiOnLayer(m, layer); });
    case I::exportLayer:
      return onMap([layer](MapViewState& m) { (void)_exportLayerDialog(m, layer); });
    case I::duplicate:
      return onMap([layer](MapViewState& m) { (void)LayerToolbarPart(m)._duplicateLayer(layer); });
    // The four checks and their four repairs are paired by problem. Detection and repair are
    // separate calls on the topology part, and a repair here does not require that the detection
    // was run before.
    case I::gapDetect:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runGapDetect(layer); });
    case I::overlapDetect:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runOverlapDetect(layer); });
    case I::spikeDetect:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runSpikeDetect(layer); });
    case I::kinkDetect:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runKinkDetect(layer); });
    case I::gapRepair:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runGapFix(layer); });
    case I::overlapRepair:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runOverlapFix(layer); });
    case I::spikeRepair:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runSpikeFix(layer); });
    case I::kinkRepair:
      return onMap([layer](MapViewState& m) { (void)m.topology()._runKinkFix(layer); });
    // A new id without a case ends up here and gives a disabled button, not an error.
    default:  // the display actions from sendToBack on
      return {};
  }
}

// ---- catalog -----------------------------------------------------------------------------------

QString ToolbarActionDescriptor::toString() const {
  // The three values go into a single arg() call, which replaces all markers in one pass; chained
  // calls would treat a %1 inside a group name as a marker.
  return QStringLiteral("ToolbarActionDescriptor(id: %1, tier: %2, group: %3)")
      .arg(layerActionName(id), actionTierName(tier), group.value_or(QStringLiteral("null")));
}

// As a consequence every action of a non-vector type passes the tier filter of the 3D row, while a
// vector layer shows just the part of its long list that the resolver ranks as a or does not rank
// at all.
ActionTier _tierFor(ToolbarLayerType type, LayerActionId id) {
  if (type != ToolbarLayerType::vector) return ActionTier::a;
  return ToolbarResolver::tierOf(id).value_or(ActionTier::a);
}

QList<ToolbarActionDescriptor> buildLayerActionCatalog(
    const std::shared_ptr<LayerActionWidgetFactory>& factory, ToolbarLayerType type) {
  QList<ToolbarActionDescriptor> out;
  for (const ActionSlot& slot : slotsOf(type)) {
    const LayerActionId id = slot.id;
    // The builder shares ownership of the factory, so a descriptor can be kept and run after the
    // caller has let go of its own pointer. Each run makes a new button.
    out << ToolbarActionDescriptor{id, _tierFor(type, id),
                                   [factory, id] { return factory->buildEnabled(id); }, slot.group};
  }
  return out;
}

// ---- the 3D row -------------------------------------------------------------------------------

QList<QWidget*> singleLayerActions3D(MapViewState& map, const LRefPtr& entry) {
  // Filters by tier before build() is called, so no widget is made for an action that is left out.
  // The buttons are created without a parent, so the caller has to put them into a layout or
  // delete them. A null entry gives an empty list.
  QList<QWidget*> out;
  if (!entry) return out;
  const ToolbarLayerType type = AgentBridgePart::_layerTypeOf(*entry);
  // Lives as long as the descriptors of the loop below. The buttons remain valid afterwards
  // because their callbacks hold the map pointer and the entry directly.
  auto factory = std::make_shared<LayerActionWidgetFactory>(map, entry);
  for (const ToolbarActionDescriptor& d : buildLayerActionCatalog(factory, type))
    if (d.tier == ActionTier::a) out << d.build();
  return out;
}

}  // namespace terrakit
