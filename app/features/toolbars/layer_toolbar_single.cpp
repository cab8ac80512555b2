// The vector row of the layer toolbar and the operations it shares: locating an entry,
// duplicating a vector layer, the vector opacity setter and the clearing of a filter or a
// classification.
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include "core/agent/agent_tool.h"
#include "core/async/when_finished.h"
#include "core/value_notifier.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/layer_dialogs/layer_style_actions.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_row_kit.h"
#include "screen/attributes/field_calculator_host.h"
#include "screen/attributes/field_manager_host.h"
#include "screen/attributes/layer_filter_host.h"
#include "screen/editing/map_edit_part.h"
#include "screen/export/layer_export.h"
#include "screen/geometry_ops/layer_geometry_operations.h"
#include "screen/geometry_ops/layer_operations.h"
#include "screen/topology/map_topology_part.h"

#include <QFuture>
#include <QPointer>

namespace terrakit {

namespace {

namespace A = LayerActionIcons;
namespace T = LayerToolbarIcons;

// Builds the row of controls for one selected vector layer and carries out some of the operations
// behind it: locating, duplicating, setting opacity, and clearing a filter or classification.
// Labels and active states are fixed when the row is built, whereas a press runs later, so each
// callback first checks that the map view still exists. Callbacks capture the layer or entry
// itself and therefore act on what the row was built for, even if the selection has since moved.
// Outcomes reach the user as toasts or map messages. Duplicating is asynchronous: the full records
// are read first and a continuation adds the copy.
constexpr QRgb kLocateAccent = 0xFF0B63F6;
constexpr QRgb kTableAccent = 0xFF20C7E8;
constexpr QRgb kEditAccent = 0xFF0B61F4;
constexpr QRgb kStyleAccent = 0xFF0B3B8A;
constexpr QRgb kCheckAccent = 0xFFD98C00;
constexpr QRgb kProcessAccent = 0xFF20C7E8;
constexpr QRgb kOutputAccent = 0xFF10B981;
constexpr QRgb kDangerRed = 0xFFE05243;

}  // namespace

// ---- Shared pieces of the rows (declared in layer_toolbar_row_kit.h) ----------------------

std::function<void()> layerToolbarOnMap(MapViewState& map, std::function<void(MapViewState&)> fn) {
  // A button can outlive the view or be pressed while it is being torn down. The QPointer turns
  // null once the view is destroyed, and mounted() covers a view that still exists but is no
  // longer in use; in both cases the press does nothing.
  QPointer<MapViewState> guard(&map);
  return [guard, fn = std::move(fn)] {
    if (guard && guard->mounted()) fn(*guard);
  };
}

QWidget* layerToolbarLocateButton(MapViewState& map, const LRefPtr& entry) {
  // The entry is captured by value and the LayerToolbarPart is created at press time, so the
  // button holds no reference to the part that built the row.
  return new ToolbarBtn(
      A::viewfinder(), QStringLiteral("定位"), QColor::fromRgba(kLocateAccent),
      layerToolbarOnMap(map, [entry](MapViewState& m) { LayerToolbarPart(m)._locateRef(entry); }));
}

QWidget* layerToolbarRemoveButton(MapViewState& map, const LRefPtr& entry) {
  // The button removes nothing itself: it hands the entry to the panels part and drops the result.
  return new ToolbarBtn(A::wasteBin(), QStringLiteral("移除"), QColor::fromRgba(kDangerRed),
                        layerToolbarOnMap(map, [entry](MapViewState& m) {
                          (void)m.panels()._confirmRemoveItem(entry);
                        }));
}

// ---- The vector row --------------------------------------------------------------------------

QList<QWidget*> LayerToolbarPart::_vectorSingleActions(const LRefPtr& entry) {
  // A null entry, one of another kind or one without its layer gives an empty row. Everything
  // below dereferences entry and layer without checking again, so this has to stay first.
  if (!entry || !entry->isVector() || !entry->layer()) return {};
  MapViewState& map = _map;
  const std::shared_ptr<MapLayer> layer = entry->layer();
  // showTable may be null, which counts as a hidden table here and makes the table button's press
  // do nothing.
  const bool tableShown = map.params().showTable && map.params().showTable->value();
  // Read once for both the label and the operation of the edit button. layerToolbarPublishSig
  // contains this flag and the table flag, so a change in either one yields a different signature.
  const bool preparing = map.edit()._editPreparing;
  // Holds the map by reference, so it may only be called while the row is being built. The
  // function it returns carries the guarded pointer instead and can be stored in a button.
  const auto on = [&map](std::function<void(MapViewState&)> fn) {
    return layerToolbarOnMap(map, std::move(fn));
  };
  const auto entryOf = [](AppIconDescription icon, const char* label, std::function<void()> op) {
    return ToolbarMoreEntry{std::move(icon), QString::fromUtf8(label), std::move(op)};
  };

  QList<QWidget*> row;
  row << layerToolbarLocateButton(map, entry);

  auto* table = new ToolbarBtn(A::tableGrid(),
                               tableShown ? QStringLiteral("收起表") : QStringLiteral("属性表"),
                               QColor::fromRgba(kTableAccent), on([tableShown](MapViewState& m) {
                                 // Sets the opposite of the value the button was drawn with, not
                                 // of the current one, so a press does what its label says: drawn
                                 // as "收起表", it sets false even if the table has been closed in
                                 // the meantime.
                                 if (m.params().showTable)
                                   m.params().showTable->setValue(!tableShown);
                               }));
  table->setActive(tableShown);
  row << table;

  // While a session is being prepared the button gets an empty function, so it cannot start a
  // second _enterEdit.
  row << new ToolbarBtn(
      A::pencil(), preparing ? QStringLiteral("准备编辑中") : QStringLiteral("编辑"),
      QColor::fromRgba(kEditAccent),
      preparing ? std::function<void()>()
                : on([layer](MapViewState& m) { (void)m.edit()._enterEdit(layer); }));

  // Every reported value is applied, an unchanged one too.
  row << new ToolbarOpacityBtn(layer->opacity, QColor::fromRgba(kEditAccent),
                               [guard = QPointer<MapViewState>(&map), layer](double v) {
                                 // This callback takes the new value as an argument, which the
                                 // no-argument wrapper from layerToolbarOnMap cannot pass on, so
                                 // it repeats the same two checks itself.
                                 if (!guard || !guard->mounted()) return;
                                 guard->setState([&] { layer->opacity = v; });
                                 guard->layers().markChanged(LayerChange::style);
                                 guard->render()._scheduleGpu();
                               });
  row << new ToolbarSep;

  // The clear entry is offered whether or not the layer is classified; _clearLayerClassification
  // reports how it went.
  row << new ToolbarMoreBtn(
      {entryOf(T::pipette(), "颜色",
               on([layer](MapViewState& m) { (void)pickLayerColor(m, layer); })),
       entryOf(A::borderSquare(), "边线",
               on([layer](MapViewState& m) { (void)openBorderStyleDialog(m, layer); })),
       entryOf(A::letterT(), "标注",
               on([layer](MapViewState& m) { (void)_openLabelConfig(m, layer); })),
       entryOf(T::swatches(), "分类着色",
               on([layer](MapViewState& m) { (void)_runClassifyLayer(m, layer); })),
       entryOf(A::circleCross(), "清除着色", on([layer](MapViewState& m) {
                 LayerToolbarPart(m)._clearLayerClassification(layer);
               }))},
      QColor::fromRgba(kStyleAccent), A::paintRoller(), QStringLiteral("样式"));

  // The topology workbench runs these on the layer; it refuses non-polygon layers itself.
  const auto topo = [&on](std::function<void(MapTopologyPart&)> fn) {
    // Two layers of wrapping: `on` checks the view at press time, and the inner lambda then
    // fetches the topology part from it, so no entry stores a reference to that part.
    return on([fn = std::move(fn)](MapViewState& m) { fn(m.topology()); });
  };
  // Detection and repair come in pairs acting on the captured layer. The report entry is the
  // exception: it passes no layer, so what gets exported is up to the topology part.
  row << new ToolbarMoreBtn(
      {entryOf(T::shieldCheck(), "拓扑质检",
               topo([layer](MapTopologyPart& t) { (void)t._runTopologyWorkbench(layer); })),
       entryOf(T::tuning(), "检测参数",
               topo([layer](MapTopologyPart& t) { (void)t._showTopologyParametersDialog(layer); })),
       entryOf(T::report(), "质检报告",
               topo([](MapTopologyPart& t) { (void)t._exportTopologyReport(); })),
       entryOf(A::dashedCircle(), "缝隙检测",
               topo([layer](MapTopologyPart& t) { (void)t._runGapDetect(layer); })),
       entryOf(A::wrench(), "缝隙修复",
               topo([layer](MapTopologyPart& t) { (void)t._runGapFix(layer); })),
       entryOf(A::stackedSquares(), "重叠检测",
               topo([layer](MapTopologyPart& t) { (void)t._runOverlapDetect(layer); })),
       entryOf(A::mergedSquares(), "重叠修复",
               topo([layer](MapTopologyPart& t) { (void)t._runOverlapFix(layer); })),
       entryOf(A::warningTriangle(), "突刺/细长条检测",
               topo([layer](MapTopologyPart& t) { (void)t._runSpikeDetect(layer); })),
       entryOf(A::boxTreeCross(), "突刺/细长条修复",
               topo([layer](MapTopologyPart& t) { (void)t._runSpikeFix(layer); })),
       entryOf(A::unpluggedConnector(), "扭结检测",
               topo([layer](MapTopologyPart& t) { (void)t._runKinkDetect(layer); })),
       entryOf(A::dashedSquares(), "扭结修复",
               topo([layer](MapTopologyPart& t) { (void)t._runKinkFix(layer); }))},
      QColor::fromRgba(kCheckAccent), T::bulletList(), QStringLiteral("质检"));

  // Both outline entries call the same function and differ only in the last argument: true
  // extracts the outer outline alone, false keeps the inner holes as well.
  row << new ToolbarMoreBtn(
      {entryOf(A::funnel(), "筛选",
               on([layer](MapViewState& m) { (void)_runFilterLayer(m, layer); })),
       entryOf(A::funnelCross(), "清除筛选",
               on([layer](MapViewState& m) { LayerToolbarPart(m)._clearLayerFilter(layer); })),
       entryOf(A::arithmetic(), "字段计算器",
               on([layer](MapViewState& m) { (void)_runFieldCalculator(m, layer); })),
       entryOf(A::columnsGear(), "字段管理",
               on([layer](MapViewState& m) { (void)_runFieldManager(m, layer); })),
       entryOf(A::branchingNodes(), "融合",
               on([layer](MapViewState& m) { (void)_runDissolveLayer(m, layer); })),
       entryOf(A::overlappingRounded(), "提取外部轮廓线",
               on([layer](MapViewState& m) { (void)_runExtractOutlineLineLayer(m, layer, true); })),
       entryOf(T::ringWithHole(), "提取轮廓线（保留内部洞）", on([layer](MapViewState& m) {
                 (void)_runExtractOutlineLineLayer(m, layer, false);
               })),
       entryOf(A::speechBubble(), "优化顶点",
               on([layer](MapViewState& m) { (void)_runSimplifyLayer(m, layer); })),
       entryOf(A::stamp(), "修复无效几何",
               on([layer](MapViewState& m) { (void)_runMakeValidLayer(m, layer); }))},
      QColor::fromRgba(kProcessAccent), T::sliders(), QStringLiteral("处理"));

  // Renaming takes the list entry, while the other three operations take the layer behind it.
  row << new ToolbarMoreBtn(
      {entryOf(A::trayDown(), "导出",
               on([layer](MapViewState& m) { (void)_exportLayerDialog(m, layer); })),
       entryOf(A::pagePen(), "重命名",
               on([entry](MapViewState& m) { (void)renameLayerEntry(m, entry); })),
       entryOf(A::twoSquares(), "复制图层",
               on([layer](MapViewState& m) { (void)LayerToolbarPart(m)._duplicateLayer(layer); })),
       entryOf(A::sparkles(), "AI 处理",
               on([layer](MapViewState& m) { _runAiOnLayer(m, layer); }))},
      QColor::fromRgba(kOutputAccent), T::openSquare(), QStringLiteral("输出"));

  row << layerToolbarRemoveButton(map, entry);
  return row;
}

// ---- Locate ----------------------------------------------------------------------------------

void LayerToolbarPart::_locateRef(const LRefPtr& entry) {
  if (!entry) return;
  bool fitted = false;
  // Raster and vector store their result in `fitted` and share the warning below. A missing
  // overlay or layer short-circuits to false, so it gives the same warning as bounds that could
  // not be fitted. A tile returns early, because falling through would add that warning to its own
  // report.
  switch (entry->kind()) {
    case LKind::tile:
      if (entry->source()) _fitTile(entry->source());
      return;  // reports its own outcome
    case LKind::raster:
      fitted = entry->overlay() && _map._fitBounds(entry->overlay()->mercBounds);
      break;
    case LKind::vector:
      fitted = entry->layer() && _map._fitLayer(*entry->layer());
      break;
  }
  if (!fitted) {
    _map.messages().warning(QStringLiteral("未找到可定位的范围，已保持当前视角"));
  }
}

// ---- Duplicate -------------------------------------------------------------------------------

QFuture<void> LayerToolbarPart::_duplicateLayer(const std::shared_ptr<MapLayer>& layer) {
  MapViewState& map = _map;
  const auto report = [](MapViewState& m, const QString& message) {
    m.panels()._toast(message, std::nullopt, LayerActionIcons::twoSquares());
  };
  // A null layer yields an empty list, so it takes the same failure path as a layer without
  // features and is never dereferenced.
  const QList<int> indices =
      layer ? LayerOperations(map)._selectScope(*layer, QStringLiteral("all")) : QList<int>();
  // The future returned here is already finished, so a caller can wait on the result without
  // treating this case separately.
  if (indices.isEmpty()) {
    report(map, QStringLiteral("复制失败"));
    return QtFuture::makeReadyFuture();
  }
  // Every record is read first: a copy must not carry empty attributes where the file had
  // values that were simply not loaded yet.
  Completer<void> done;
  QPointer<MapViewState> guard(&map);
  whenFinished(
      LayerOperations(map)._completeFeaturesGeoJson(layer, indices), &map,
      [guard, layer, report, done](const QFuture<QString>& f) {
        // The view went away during the read. Nothing is added or reported, but the future is
        // still completed so that nobody waits on it forever.
        if (!guard || !guard->mounted()) {
          done.complete();
          return;
        }
        MapViewState& m = *guard;
        QString geoJson;
        try {
          // The future has finished, so this does not block; it is called because it rethrows an
          // exception stored by the read. The copy is needed because f is const and
          // waitForFinished is not a const method.
          QFuture<QString>(f).waitForFinished();
          // A cancelled read can end without an exception and without a result, and result() must
          // not be called then. The throw leads to the general catch below, so its text is never
          // shown.
          if (f.isCanceled() || f.resultCount() < 1) throw std::runtime_error("cancelled");
          geoJson = f.result();
        } catch (const ToolStateError& e) {
          // Only this exception type has its message shown to the user; other failures get the
          // bare "复制失败".
          m.messages().error(QStringLiteral("复制失败：") + e.message());
          done.complete();
          return;
        } catch (...) {
          m.messages().error(QStringLiteral("复制失败"));
          done.complete();
          return;
        }
        // The suffix is appended without looking for an existing name: "道路" becomes "道路_副本", and
        // copying that copy gives "道路_副本_副本".
        const QString name = layer->name + QStringLiteral("_副本");
        // The source layer goes along as the last argument, and an empty return value means that
        // no layer was added.
        const bool added =
            LayerOperations(m)._addResultLayer(name, geoJson, nullptr, layer.get()).has_value();
        report(m, added ? QStringLiteral("已复制图层「") + layer->name + QStringLiteral("」")
                        : QStringLiteral("复制失败"));
        done.complete();
      });
  return done.future();
}

// ---- Opacity ---------------------------------------------------------------------------------

void LayerToolbarPart::_applyVectorOpacity(const std::shared_ptr<MapLayer>& layer, double opacity) {
  // The opacity is stored as given, without clamping, so the caller has to keep it in range.
  if (!layer) return;
  _map.setState([&] { layer->opacity = opacity; });
  _map.layers().markChanged(LayerChange::style);
  _map.render()._scheduleGpu();
  _map.terrain3D()._bumpDrapeEpoch();
}

// ---- Clearing --------------------------------------------------------------------------------

namespace {

// Common body of the two clearing methods; the flag selects the operation, the wording and the
// icon. A cleared filter, for example, shows "已清除筛选".
void clearLayerStyle(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                     bool classification) {
  const QString what = classification ? QStringLiteral("分类着色") : QStringLiteral("筛选");
  // The layer is addressed by its id, because it may have left the map between building the row
  // and the press. That case, like a null layer, ends in the warning instead of the success toast.
  const bool cleared =
      layer && (classification ? LayerOperations(map).clearClassification(layer->id)
                               : LayerOperations(map).clearFilter(layer->id));
  if (!cleared) {
    map.messages().warning(QStringLiteral("图层「") + (layer ? layer->name : QString()) +
                           QStringLiteral("」已不在地图中，未清除") + what);
    return;
  }
  map.panels()._toast(
      QStringLiteral("已清除") + what, std::nullopt,
      classification ? LayerActionIcons::circleCross() : LayerActionIcons::funnelCross());
}

}  // namespace

void LayerToolbarPart::_clearLayerFilter(const std::shared_ptr<MapLayer>& layer) {
  clearLayerStyle(_map, layer, false);
}

void LayerToolbarPart::_clearLayerClassification(const std::shared_ptr<MapLayer>& layer) {
  clearLayerStyle(_map, layer, true);
}

}  // namespace terrakit
