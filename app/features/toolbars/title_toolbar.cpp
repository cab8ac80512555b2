// The layer toolbar's frame and signature, and the toolbars of the map's other modes as the
// title bar's choice sees them.
#include "features/toolbars/title_toolbar.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include "core/json.h"
#include "core/theme/app_ui_metrics.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_dialogs/layer_help_dialog.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/layout/print_layout_icons.h"
#include "features/layout/print_layout_model.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/toolbar_selection_state.h"
#include "features/raster/raster_overlay.h"
#include "features/terrain/online_terrain_store.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_selection.h"
#include "screen/editing/map_edit_part.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace terrakit {

namespace {

// Builds title bar toolbars as rows of widgets and computes signature strings from the state
// behind them. Comparing two signatures tells whether any of the listed state has changed. For
// layers, a ToolbarForm picks one of LayerToolbarPart's rows, which is framed by a selection chip
// and a help button; print layout and online terrain assemble their own controls, while the online
// base map has only a signature here. Each row is a snapshot: labels and active states are fixed
// when it is built, but a press goes through a QPointer to the map's current parts. All rows are
// laid out by _toolbarRow.
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// The row is created without a parent, so the caller takes ownership. Adding a control to the
// layout makes it a child of the row, and it is deleted along with it. Null controls are skipped.
QWidget* TitleToolbars::_toolbarRow(const QString& key, const QList<QWidget*>& controls) {
  auto* row = new QWidget;
  row->setObjectName(key);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (QWidget* w : controls)
    if (w) layout->addWidget(w);
  return row;
}

// ---- Layer toolbar -----------------------------------------------------------------------------

QString toolbarSelectionLabel(const QList<LRefPtr>& selection) {
  // One entry shows its name; any other count shows the number, so three entries read "3 个图层" and
  // none reads "0 个图层".
  if (selection.size() == 1) return selection.first()->name();
  return QString::number(selection.size()) + QStringLiteral(" 个图层");
}

QString layerToolbarPublishSig(MapViewState& map, ToolbarForm form,
                               const QList<LRefPtr>& selection) {
  const bool tableShown = map.params().showTable && map.params().showTable->value();
  QStringList items;
  items.reserve(selection.size());
  // Entries are added in selection order, so the same layers selected in another order give a
  // different signature. Each ref must be non-null and have the layer, overlay or source of its
  // kind, since these are dereferenced directly.
  for (const LRefPtr& ref : selection) {
    double opacity = 1.0;
    if (ref->isVector()) opacity = ref->layer()->opacity;
    if (ref->isRaster()) opacity = ref->overlay()->opacity;
    if (ref->isTile()) opacity = ref->source()->opacity;
    // Opacity is rounded to three decimals, so 0.8001 and 0.8004 both become "0.800" and do not
    // count as a change. A visible vector layer with id "a1", opacity 0.8 and name "道路" gives
    // "a1:true:0.800:道路".
    QString item = ref->id() + u':' + boolText(ref->visible()) + u':' +
                   QString::number(opacity, 'f', 3) + u':' + ref->name();
    // The raster row shows its elevation-colouring switch: the tray follows it at once.
    if (ref->isRaster()) item += u':' + boolText(ref->overlay()->elevationColoring);
    items << item;
  }
  // The vector row shows "准备编辑中" while a session is being prepared.
  return toolbarFormName(form) + u':' + boolText(tableShown) + u':' +
         boolText(map.edit()._editPreparing) + u':' + items.join(u'|');
}

QList<QWidget*> layerToolbarActions(MapViewState& map, ToolbarForm form,
                                    const QList<LRefPtr>& selection) {
  // The switch below picks a row by form alone, so 3D mode is checked first: if the resolver
  // offers nothing for this selection in 3D, no row is built at all.
  if (map.terrain3D()._terrain3DOn &&
      LayerToolbarSelection::_resolveToolbarSpec(selection, ViewMode::d3).isEmpty())
    return {};
  // This part exists only during the call, so the callbacks of the returned controls must hold the
  // map, layer or entry, never the part itself.
  LayerToolbarPart rows(map);
  // The single-entry cases call first(), so the selection must not be empty;
  // buildLayerToolbarContent checks that before calling. The form has to match the selection as
  // well: vector1 with an entry that is not a vector gives an empty row.
  switch (form) {
    case ToolbarForm::vector1:
      return rows._vectorSingleActions(selection.first());
    case ToolbarForm::raster1:
      return rows._rasterSingleActions(selection.first());
    case ToolbarForm::tile1:
      return rows._tileSingleActions(selection.first());
    case ToolbarForm::vectorN:
      return rows._vectorMultiActions(selection);
    case ToolbarForm::rasterN:
      return rows._rasterMultiActions(selection);
    case ToolbarForm::tileN:
      return rows._tileMultiActions(selection);
    case ToolbarForm::mixed:
      return rows._mixedMultiActions(selection);
    case ToolbarForm::none:
      break;
  }
  return {};
}

QWidget* buildLayerToolbarContent(MapViewState& map, ToolbarForm form,
                                  const QList<LRefPtr>& selection) {
  // The ids end up in the row's object name, joined by "|", so rows for different selections can
  // be told apart by name.
  QStringList ids;
  for (const LRefPtr& ref : selection) ids << ref->id();
  // The chip, separator and help button are present in every case. An empty selection or a form
  // without actions simply leaves nothing between them.
  QList<QWidget*> controls{new ToolbarSelectionChip(toolbarSelectionLabel(selection))};
  if (!selection.isEmpty()) controls << layerToolbarActions(map, form, selection);
  controls << new ToolbarSep;
  QPointer<MapViewState> guard(&map);
  controls << new ToolbarBtn(AppIcons::infoCircle(), QStringLiteral("帮助"),
                             QColor::fromRgba(0xFF22A3FF), [guard] {
                               if (guard && guard->mounted()) showLayerHelpDialog(guard->host());
                             });
  return TitleToolbars::_toolbarRow(
      QStringLiteral("toolbar_") + toolbarFormName(form) + u'_' + ids.join(u'|'), controls);
}

// ---- Print layout ------------------------------------------------------------------------------

QString TitleToolbars::_printLayoutPublishSig(MapViewState& map) {
  const MapPrintPart& print = map.print();
  // The settings are read back from their serialized form. The object is const, so a lookup cannot
  // insert a missing key: toJson has to write every key named below.
  const Json printSettings = print._printLayoutSpec.toJson();
  const auto field = [&printSettings](const char* key) {
    // Strings are taken as they are, because dump() would put quotes around them; other values use
    // dump(), so a number 5000 becomes "5000".
    const Json& value = printSettings[key];
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
  };
  QStringList parts{QStringLiteral("print_layout"),
                    field("pageSize"),
                    field("orientation"),
                    field("rangeMode"),
                    field("scaleMode"),
                    field("scaleDenominator"),
                    field("exportFormat")};
  QString extent;
  QStringList items;
  // Without a page, extent and items stay empty but are still appended, so the signature keeps its
  // nine parts and ends in "::".
  if (print._printLayoutPage) {
    const PrintRect& e = print._printLayoutPage->mapFrameContext().mapExtent;
    // Seventeen significant digits are enough to tell any two different doubles apart, so even the
    // slightest shift of the map extent changes the signature.
    extent = QStringList{QString::number(e.left, 'g', 17), QString::number(e.top, 'g', 17),
                         QString::number(e.right, 'g', 17), QString::number(e.bottom, 'g', 17)}
                 .join(u',');
    // Only id, visibility and stacking order are recorded for an item; its other properties do not
    // affect the signature.
    for (const PrintLayoutItem& item : print._printLayoutPage->items())
      items << item.id + u':' + boolText(item.visible) + u':' + QString::number(item.zIndex);
  }
  parts << extent << items.join(u'|');
  return parts.join(u':');
}

QString TitleToolbars::_printLayoutPaperLabel(const PrintLayoutSpec& settings) {
  // Portrait A4 gives "A4 纵向". A size other than a4 is labelled A3, and an orientation other than
  // portrait is labelled "横向".
  return QLatin1String(settings.pageSize() == PrintPageSize::a4 ? "A4" : "A3") + u' ' +
         (settings.orientation() == PrintPageOrientation::portrait ? QStringLiteral("纵向")
                                                                   : QStringLiteral("横向"));
}

QString TitleToolbars::_printLayoutScaleStatusLabel(MapViewState& map) {
  const MapPrintPart& print = map.print();
  const PrintLayoutSpec& printSettings = print._printLayoutSpec;
  // A fixed scale is labelled from the settings alone. Otherwise the denominator comes from the
  // scale bar of the current layout context, so the chip shows the scale used by that bar.
  if (printSettings.scaleMode() == PrintScaleMode::fixedScale) return printSettings.scaleLabel();
  return QStringLiteral("自动 1:") + PrintLayoutSpec::formatScaleDenominator(
                                         print._printLayoutContext().scaleBar().scaleDenominator());
}

QWidget* TitleToolbars::_printLayoutStatusChip(const QString& text) {
  auto* label = new QLabel(text);
  // The chips for paper, range and scale all get this same name, so a lookup of a single child by
  // name finds just one of them.
  label->setObjectName(QStringLiteral("print_layout_status"));
  label->setContentsMargins(6, 0, 6, 0);
  QFont font = label->font();
  // The conversion drops any fraction, since pixel sizes are whole numbers: 12.5 would become 12.
  font.setPixelSize(int(AppUiMetrics().labelFontSize));
  font.setWeight(QFont::ExtraBold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: #64748B;"));
  return label;
}

QWidget* TitleToolbars::_buildPrintLayoutTitleToolbarContent(MapViewState& map) {
  MapPrintPart& print = map.print();
  const PrintLayoutSpec& printSettings = print._printLayoutSpec;
  QString range;
  switch (printSettings.rangeMode()) {
    case PrintLayoutRangeMode::currentView:
      range = QStringLiteral("当前视图");
      break;
    case PrintLayoutRangeMode::visibleLayers:
      range = QStringLiteral("全部可见图层");
      break;
    case PrintLayoutRangeMode::selectedLayers:
      range = QStringLiteral("选中图层");
      break;
  }
  QPointer<MapViewState> guard(&map);
  // Each button acts on the map as it is when pressed.
  const auto on = [guard](std::function<void(MapPrintPart&)> fn) {
    return [guard, fn = std::move(fn)] {
      if (guard) fn(guard->print());
    };
  };
  // Captures `on` by reference, which works because it is only called while the list below is
  // being built. The function it returns holds its own copies of the guard and the element type.
  const auto restore = [&on](MapDecorationType type) {
    return on([type](MapPrintPart& p) { p._restorePrintLayoutElement(type); });
  };
  // The list order is the order on screen. The chips show the settings as they are now, whereas
  // the export button reads the export format when pressed, so a format changed after building
  // still applies.
  QList<QWidget*> controls{
      new ToolbarSelectionChip(QStringLiteral("制图布局")),
      _printLayoutStatusChip(_printLayoutPaperLabel(printSettings)),
      _printLayoutStatusChip(range),
      _printLayoutStatusChip(_printLayoutScaleStatusLabel(map)),
      new ToolbarSep,
      new ToolbarBtn(PrintLayoutIcons::stackedLayers(), QStringLiteral("图例"),
                     QColor::fromRgba(0xFF0B61F4), restore(MapDecorationType::legend)),
      new ToolbarBtn(PrintLayoutIcons::ruler(), QStringLiteral("比例尺"),
                     QColor::fromRgba(0xFF20C7E8), restore(MapDecorationType::scaleBar)),
      new ToolbarBtn(PrintLayoutIcons::compass(), QStringLiteral("指北针"),
                     QColor::fromRgba(0xFF0B63F6), restore(MapDecorationType::northArrow)),
      new ToolbarSep,
      new ToolbarBtn(PrintLayoutIcons::gear(), QStringLiteral("页面"), QColor::fromRgba(0xFF0B61F4),
                     on([](MapPrintPart& p) { p._editPrintLayoutDecoration(); })),
      new ToolbarBtn(PrintLayoutIcons::circularArrow(), QStringLiteral("重置版面"),
                     QColor::fromRgba(0xFFD98C00),
                     on([](MapPrintPart& p) { p._resetPrintLayoutPage(); })),
      new ToolbarBtn(
          PrintLayoutIcons::trayArrow(), QStringLiteral("导出"), QColor::fromRgba(0xFF10B981),
          on([](MapPrintPart& p) { p._exportPrintLayout(p._printLayoutSpec.exportFormat()); })),
      new ToolbarBtn(PrintLayoutIcons::cross(), QStringLiteral("退出"),
                     QColor::fromRgba(0xFFE05243),
                     on([](MapPrintPart& p) { p._exitPrintLayoutMode(); }))};
  QWidget* row = TitleToolbars::_toolbarRow(QStringLiteral("toolbar_print_layout"), controls);
  // Replaces the zero margins set by _toolbarRow, so it has to come after that call.
  row->layout()->setContentsMargins(2, 0, 2, 0);
  // Maximum makes the size hint the upper limit: the row may shrink horizontally but does not
  // stretch to fill the title bar.
  row->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  return row;
}

// ---- Online terrain source ---------------------------------------------------------------------

QString TitleToolbars::_onlineTerrainPublishSig(MapViewState& map, const QString& sourceId) {
  const MapTerrain3DPart& terrain = map.terrain3D();
  // The visible source need not be the one this toolbar is for. Recording its id means that
  // switching to another source changes this signature too; with none visible the field is empty.
  const auto visible = terrain._visibleOnlineTerrainSource();
  return QStringLiteral("online_terrain_toolbar:") + sourceId + u':' +
         boolText(terrain._terrain3DOn) + u':' + (visible ? visible->id : QString()) + u':' +
         boolText(terrain._onlineTerrainOpening);
}

QWidget* TitleToolbars::_buildOnlineTerrainToolbarContent(MapViewState& map,
                                                          const QString& sourceId) {
  MapTerrain3DPart& terrain = map.terrain3D();
  // Used only for drawing the row. If the id is not known, the chip falls back to "在线地形", the
  // three main buttons get empty functions and the menu offers nothing but adding a source.
  const std::optional<OnlineTerrainSource> source = terrain._onlineTerrainSourceById(sourceId);
  const QColor accent = QColor::fromRgba(0xFF10B981);
  QPointer<MapViewState> m(&map);
  // An operation on the service as the store holds it when the control is used.
  const auto onSource = [m, sourceId](auto fn) -> std::function<void()> {
    // Captures the id and not the source found above, so edits made since the row was built are
    // picked up. A source removed in the meantime is no longer found and the press does nothing.
    return [m, sourceId, fn] {
      if (!m || !m->mounted()) return;
      if (auto s = m->terrain3D()._onlineTerrainSourceById(sourceId)) fn(m->terrain3D(), *s);
    };
  };
  QList<QWidget*> controls{
      new ToolbarSelectionChip(source ? source->name : QStringLiteral("在线地形"))};
  const bool on = source && source->visible;
  // The press flips the visibility the source has at that moment, not the one drawn. If it was
  // hidden elsewhere after the row was built, the press shows it again.
  auto* contours =
      new ToolbarBtn(on ? LayerPanelIcons::eye() : LayerPanelIcons::eyeOff(),
                     on ? QStringLiteral("等高线") : QStringLiteral("显示等高线"), accent,
                     source ? onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
                       t._setOnlineTerrainVisible(s, !s.visible);
                     })
                            : std::function<void()>());
  contours->setObjectName(QStringLiteral("toolbar_online_terrain_contours"));
  contours->setActive(on);
  auto* locate =
      new ToolbarBtn(LayerActionIcons::viewfinder(), QStringLiteral("定位"), accent,
                     source ? onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
                       (void)t._fitOnlineTerrainSource(s);
                     })
                            : std::function<void()>());
  locate->setObjectName(QStringLiteral("toolbar_online_terrain_locate"));
  // Label and active state follow the map's 3D mode as a whole, not this source, so the toolbar of
  // any source reads "退出 3D" while 3D is on.
  auto* toggle3D = new ToolbarBtn(
      LayerToolbarIcons::mountain(),
      terrain._terrain3DOn ? QStringLiteral("退出 3D") : QStringLiteral("进入 3D"), accent,
      source ? onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
        (void)t._toggleOnlineTerrain3D(s);
      })
             : std::function<void()>());
  toggle3D->setObjectName(QStringLiteral("toolbar_online_terrain_3d"));
  toggle3D->setActive(terrain._terrain3DOn);
  controls << contours << locate << toggle3D;

  QList<ToolbarMoreEntry> entries;
  if (source) {
    entries << ToolbarMoreEntry{AppIcons::infoCircle(), QStringLiteral("地形信息"),
                                onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
                                  (void)t._showOnlineTerrainInfo(s);
                                })};
  }
  // Adding needs no existing source, so this entry checks the view itself instead of going through
  // onSource, which would do nothing for an unknown id. It is added in every case, so the menu is
  // never empty.
  entries << ToolbarMoreEntry{appStrokedIcon({appSvgPath("M12 5v14"), appSvgPath("M5 12h14")}),
                              QStringLiteral("添加地形源"), [m] {
                                if (m && m->mounted())
                                  (void)m->terrain3D()._addOnlineTerrainSource();
                              }};
  // Editing and removal each depend on a flag of the source, read when the row is built; a source
  // with neither flag keeps just the information and add entries.
  if (source && source->editable) {
    entries << ToolbarMoreEntry{LayerActionIcons::pencil(), QStringLiteral("编辑地形源"),
                                onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
                                  (void)t._editOnlineTerrainSource(s);
                                })};
  }
  if (source && source->removable) {
    entries << ToolbarMoreEntry{LayerActionIcons::wasteBin(), QStringLiteral("删除地形源"),
                                onSource([](MapTerrain3DPart& t, const OnlineTerrainSource& s) {
                                  (void)t._removeOnlineTerrainSource(s);
                                })};
  }
  auto* menu =
      new ToolbarMoreBtn(entries, accent, LayerToolbarIcons::mountain(), QStringLiteral("地形源"));
  menu->setObjectName(QStringLiteral("toolbar_online_terrain_menu"));
  controls << menu << new ToolbarSep;
  controls << new ToolbarBtn(AppIcons::infoCircle(), QStringLiteral("帮助"),
                             QColor::fromRgba(0xFF22A3FF), [m] {
                               if (m && m->mounted()) showLayerHelpDialog(m->host());
                             });
  // The row's name includes the source id, while the controls inside have fixed names, so a
  // control can be looked up the same way for every source.
  return TitleToolbars::_toolbarRow(QStringLiteral("toolbar_online_terrain_") + sourceId, controls);
}

// ---- Online base map ---------------------------------------------------------------------------

QString TitleToolbars::_onlineSatellitePublishSig(MapViewState& map, const QString& name) {
  // Stays -1 if no base map has this name. The search stops at the first match, so with duplicate
  // names the earlier one in the list counts.
  int position = -1;
  for (int i = 0; i < map.layers().baseMaps().size(); ++i) {
    if (map.layers().baseMaps()[i]->name == name) {
      position = i;
      break;
    }
  }
  // An unknown name leaves this field empty, which differs from both "true" and "false". For "影像"
  // the signature then ends in "影像::-1", and in "影像:true:0" when it is visible at the head of the
  // list. As the position is included, reordering the base maps changes the signature too.
  const QString visible =
      position < 0 ? QString() : boolText(map.layers().baseMaps()[position]->visible);
  return QStringLiteral("online_satellite_toolbar:") + name + u':' + visible + u':' +
         QString::number(position);
}

}  // namespace terrakit
