// The workbench toolbar: what the title bar offers while no layer is selected, its
// signature and its measurement entry.
#include "features/toolbars/workbench_toolbar.h"

#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/viewport_capture.h"
#include "features/status/map_background_picker.h"
#include "features/status/status_icons.h"
#include "screen/editing/map_edit_part.h"
#include "screen/layers/layer_measurement_crs.h"
#include "screen/open/map_opening.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace terrakit {

namespace WorkbenchToolbarIcons {

AppIconDescription openFolder() {
  return appStrokedIcon({appSvgPath("M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1"),
                         appSvgPath("M3 17a2 2 0 0 0 2 2h7"), appSvgPath("M15 20a4 4 0 0 1 4-4h2"),
                         appSvgPath("m19 14 2 2-2 2")});
}

AppIconDescription ruler() {
  return appStrokedIcon({appSvgPath("M3 17 17 3l4 4L7 21z"), appSvgPath("m7.5 12.5 1.5 1.5"),
                         appSvgPath("m10.5 9.5 2 2"), appSvgPath("m13.5 6.5 1.5 1.5")});
}

AppIconDescription pinPlus() {
  return appStrokedIcon({appSvgPath("M12 21s-6-5.2-6-10a6 6 0 0 1 12 0c0 4.8-6 10-6 10z"),
                         appSvgPath("M12 8v5"), appSvgPath("M9.5 10.5h5")});
}

AppIconDescription framedPicture() {
  return appStrokedIcon(
      {appSvgPath("M4 8V5a1 1 0 0 1 1-1h3"), appSvgPath("M16 4h3a1 1 0 0 1 1 1v3"),
       appSvgPath("M20 16v3a1 1 0 0 1-1 1h-3"), appSvgPath("M8 20H5a1 1 0 0 1-1-1v-3"),
       appSvgPath("M8 8h8v8H8z"), appSvgPath("m8 15 3-3 2 2 1-1 2 2")});
}

AppIconDescription printer() {
  return appStrokedIcon({appSvgPath("M7 9V3h10v6"),
                         appSvgPath("M7 17H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v4a2 "
                                    "2 0 0 1-2 2h-2"),
                         appSvgPath("M7 14h10v7H7z")});
}

AppIconDescription sliders() {
  return appStrokedIcon({appSvgPath("M4 6h16"), appSvgPath("M4 12h16"), appSvgPath("M4 18h16"),
                         appSvgPath("M15 4v4"), appSvgPath("M9 10v4"), appSvgPath("M13 16v4")});
}

AppIconDescription pipette() {
  return appStrokedIcon(
      {appSvgPath("M19.5 4.5a2.1 2.1 0 0 0-3 0L14 7l3 3 2.5-2.5a2.1 2.1 0 0 0 0-3z"),
       appSvgPath("m13 8-8 8v3h3l8-8")});
}

}  // namespace WorkbenchToolbarIcons

namespace {

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// A button that is disabled (no operation) unless `enabled`, with its tooltip.
ToolbarBtn* button(const AppIconDescription& icon, const QString& label, QRgb accent, bool enabled,
                   std::function<void()> onTap, const QString& tooltip) {
  // A disabled button gets an empty function in place of its operation, so the callers below can
  // pass their operation whether or not it is available.
  auto* b = new ToolbarBtn(icon, label, QColor::fromRgba(accent),
                           enabled ? std::move(onTap) : std::function<void()>());
  b->setTooltipText(tooltip);
  return b;
}

}  // namespace

// Reads the map's state once and fixes labels, tooltips and availability from it. The widgets
// don't follow later changes by themselves: a new row has to be built for that, and
// workbenchToolbarPublishSig() gives the text to compare. The row is returned without a parent.
QWidget* buildWorkbenchToolbarContent(MapViewState& map) {
  const int count = int(map.layers().size());
  const bool loading = map.loads().loading();
  const bool editing = map.edit().hasSession();
  // Either notifier may be absent, which counts as off. The signature below reads both in the same
  // way, so the two agree.
  const bool tableShown = map.params().showTable && map.params().showTable->value();
  const bool markerMode = map.params().markerMode && map.params().markerMode->value();
  // Hidden vector layers count too: the table button needs a vector layer to be loaded, not shown.
  const bool anyVector = std::any_of(map.layers().begin(), map.layers().end(),
                                     [](const LRefPtr& r) { return r->isVector(); });
  const bool measurable = workbenchMeasureTarget(map) != nullptr;
  // The operations reach the map only while it is on screen.
  QPointer<MapViewState> guard(&map);
  // Turns an operation on the map into a callback without arguments. The check runs at the click,
  // not when the toolbar is built, so a button that outlives the map's state does nothing.
  const auto onMap = [guard](std::function<void(MapViewState&)> fn) {
    return [guard, fn = std::move(fn)] {
      if (guard && guard->mounted()) fn(*guard);
    };
  };

  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("toolbar_workbench"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  // Without layers the chip reads "工作台"; with three it reads "工作台 · 3层".
  layout->addWidget(new ToolbarSelectionChip(
      count == 0 ? QStringLiteral("工作台")
                 : QStringLiteral("工作台 · ") + QString::number(count) + QStringLiteral("层")));

  const QString open = QStringLiteral("打开");
  // Opening is held back while a load is running and while an edit session exists, so neither
  // overlaps with a new set of files.
  layout->addWidget(button(WorkbenchToolbarIcons::openFolder(), open, 0xFF0B63F6,
                           !loading && !editing,
                           onMap([](MapViewState& m) { openDataSetFiles(m); }), open));

  const QString fit = QStringLiteral("全图");
  // While disabled, the tooltip gives the reason instead of repeating the label. The table and
  // measurement buttons do the same.
  layout->addWidget(button(StatusIcons::fit(), fit, 0xFF0B63F6, count > 0,
                           onMap([](MapViewState& m) { m.panels()._fitWorkbenchLayers(); }),
                           count > 0 ? fit : QStringLiteral("请先加载图层")));

  const QString table = tableShown ? QStringLiteral("收起表") : QStringLiteral("属性表");
  // The click writes the opposite of the state the button was built with, rather than flipping the
  // current value, so it does what its label says even if the table was shown or hidden by other
  // means in between.
  ToolbarBtn* tableBtn = button(LayerActionIcons::tableGrid(), table, 0xFF20C7E8, anyVector,
                                onMap([tableShown](MapViewState& m) {
                                  if (auto* n = m.params().showTable) n->setValue(!tableShown);
                                }),
                                anyVector ? table : QStringLiteral("请先加载矢量图层"));
  tableBtn->setActive(tableShown);
  layout->addWidget(tableBtn);

  // Enabled when a target exists now. The click looks for the target again, so a layer removed in
  // the meantime leads to a toast and not to a stale layer.
  layout->addWidget(button(WorkbenchToolbarIcons::ruler(), QStringLiteral("面积口径"), 0xFF20C7E8,
                           measurable,
                           onMap([](MapViewState& m) { measureFromWorkbenchToolbar(m); }),
                           measurable ? QStringLiteral("设置面积坐标系")
                                      : QStringLiteral("请选择一个矢量图层后再设置面积口径")));

  layout->addWidget(new ToolbarSep);

  const QString marker = markerMode ? QStringLiteral("退出标记") : QStringLiteral("标记");
  // Unavailable during an edit session. The label and the highlight both come from `markerMode`,
  // so while the mode is on the same button offers to leave it.
  ToolbarBtn* markerBtn =
      button(WorkbenchToolbarIcons::pinPlus(), marker, 0xFFD98C00, !editing,
             onMap([](MapViewState& m) { m.markers()._toggleMarkerModeFromToolbar(); }), marker);
  markerBtn->setActive(markerMode);
  layout->addWidget(markerBtn);

  // The one button here that is enabled in every state, as a picture of the map needs neither a
  // layer nor the end of an edit.
  layout->addWidget(
      button(WorkbenchToolbarIcons::framedPicture(), QStringLiteral("截图"), 0xFF0B61F4, true,
             onMap([](MapViewState& m) { m.viewportCapture().captureToFileAndClipboard(); }),
             QStringLiteral("地图截图")));

  // Needs at least one layer of whatever kind, visible or not, and no edit session.
  const bool printable = count > 0 && !editing;
  layout->addWidget(
      button(WorkbenchToolbarIcons::printer(), QStringLiteral("出图"), 0xFF10B981, printable,
             onMap([](MapViewState& m) { m.print()._showPrintLegendOnMap(); }),
             printable ? QStringLiteral("制图出图") : QStringLiteral("请先加载图层后再制图")));

  // These two entries have no condition of their own. They go through onMap() like the buttons, so
  // they too do nothing once the map is unmounted.
  layout->addWidget(new ToolbarMoreBtn(
      {
          {AppIcons::refresh(), QStringLiteral("正北朝上"),
           onMap([](MapViewState& m) { m.camera().resetNorth(); })},
          {WorkbenchToolbarIcons::pipette(), QStringLiteral("地图底色"), onMap([](MapViewState& m) {
             if (m.mounted()) pickMapBackgroundColor(m.host(), m.params().mapBgColor);
           })},
      },
      QColor::fromRgba(0xFF0B3B8A), WorkbenchToolbarIcons::sliders(), QStringLiteral("视图")));
  return row;
}

// One text for the state the toolbar is built from. With nothing loading, no edit, marker mode
// off, the table shown and one visible layer "a1" named "Roads" it is
// "workbench:false:false:false:true:a1:true:Roads". Layers are listed in the map's order, so
// reordering them changes it. Names go in unescaped, which is enough for a text that is compared
// as a whole.
QString workbenchToolbarPublishSig(MapViewState& map) {
  QStringList items;
  items.reserve(map.layers().size());
  for (const LRefPtr& ref : map.layers())
    items << ref->id() + u':' + boolText(ref->visible()) + u':' + ref->name();
  const bool tableShown = map.params().showTable && map.params().showTable->value();
  const bool markerMode = map.params().markerMode && map.params().markerMode->value();
  return QStringList{QStringLiteral("workbench"),
                     boolText(map.loads().loading()),
                     boolText(map.edit().hasSession()),
                     boolText(markerMode),
                     boolText(tableShown),
                     items.join(u'|')}
      .join(u':');
}

// The active layer wins even when hidden. Otherwise the choice has to be unambiguous: of three
// vector layers with one visible, that one is taken; with two visible there is none; a single
// vector layer is taken even when hidden.
std::shared_ptr<MapLayer> workbenchMeasureTarget(MapViewState& map) {
  if (map.layers().active() && map.layers().active()->isVector())
    return map.layers().active()->layer();
  std::shared_ptr<MapLayer> onlyVisible;
  std::shared_ptr<MapLayer> only;
  int visibleCount = 0;
  int vectorCount = 0;
  for (const LRefPtr& ref : map.layers()) {
    if (!ref->isVector()) continue;
    ++vectorCount;
    // Overwritten by each vector layer in turn, so after the loop it is meaningful only when the
    // count is 1. The same holds for `onlyVisible` and its own count.
    only = ref->layer();
    if (ref->visible()) {
      ++visibleCount;
      onlyVisible = ref->layer();
    }
  }
  // Visibility is tested first: with several vector layers loaded, hiding all but one is enough to
  // choose it.
  if (visibleCount == 1) return onlyVisible;
  if (vectorCount == 1) return only;
  return nullptr;
}

void measureFromWorkbenchToolbar(MapViewState& map) {
  // The target is looked up again: it may have gone since the toolbar was built.
  const std::shared_ptr<MapLayer> target = workbenchMeasureTarget(map);
  // Reached when the layer was removed, or the choice became ambiguous, after the button was
  // enabled. The user gets a message in place of a dialog without a layer.
  if (!target) {
    map.messages().toast(QStringLiteral("请选择一个矢量图层后再量算"));
    return;
  }
  showLayerMeasurementCrsDialog(map, target);
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// The names carry the namespace, as the functions do. A new icon in WorkbenchToolbarIcons needs
// its pair here to be included in that check.
const AppIconRegistration kRegisteredIcons(
    "workbench_toolbar",
    {{"WorkbenchToolbarIcons::openFolder", &WorkbenchToolbarIcons::openFolder},
     {"WorkbenchToolbarIcons::ruler", &WorkbenchToolbarIcons::ruler},
     {"WorkbenchToolbarIcons::pinPlus", &WorkbenchToolbarIcons::pinPlus},
     {"WorkbenchToolbarIcons::framedPicture", &WorkbenchToolbarIcons::framedPicture},
     {"WorkbenchToolbarIcons::printer", &WorkbenchToolbarIcons::printer},
     {"WorkbenchToolbarIcons::sliders", &WorkbenchToolbarIcons::sliders},
     {"WorkbenchToolbarIcons::pipette", &WorkbenchToolbarIcons::pipette}});
}  // namespace

}  // namespace terrakit
