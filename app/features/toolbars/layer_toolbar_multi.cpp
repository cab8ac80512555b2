// The multi-selection rows of the layer toolbar and the batch display actions.
#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/color_picker_dialog.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/export/layer_export.h"
#include "screen/geometry_ops/layer_geometry_operations.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QEvent>
#include <QFuture>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>

namespace terrakit {

namespace {

constexpr QRgb kAccentBlue = 0xFF0B63F6;
constexpr QRgb kAccentNavy = 0xFF0B3B8A;
constexpr QRgb kAccentMenu = 0xFF0B61F4;
constexpr QRgb kDangerRed = 0xFFE05243;
constexpr QRgb kCountChipGrey = 0xFF667085;

// Icons of the batch row that the layer actions have no artwork for.
AppIconDescription bulletedList() {
  // The last three paths are only 0.01 long: what shows there as a bullet comes from the width and
  // caps of the stroke, not from its length.
  return appStrokedIcon({appSvgPath("M9 6.5h11"), appSvgPath("M9 12h11"), appSvgPath("M9 17.5h11"),
                         appSvgPath("M4.5 6.5h.01"), appSvgPath("M4.5 12h.01"),
                         appSvgPath("M4.5 17.5h.01")});
}
AppSvgElement dot(const char* cx, const char* cy) {
  using A = QPair<QString, QString>;
  return appSvgElement("circle", {A("cx", cx), A("cy", cy), A("r", "2.2")});
}
AppIconDescription connectedNodes() {
  return appStrokedIcon({dot("5.5", "12"), dot("18.5", "5.5"), dot("18.5", "18.5"),
                         appSvgPath("M7.5 11l9-4.5"), appSvgPath("M7.5 13l9 4.5")});
}
AppIconDescription penOverLine() {
  return appStrokedIcon({appSvgPath("M15.5 4.5l3 3L9 17l-4 1 1-4Z"), appSvgPath("M4 21h16")});
}

// "<noun> ×<count>" in grey, or "×<count>" while the toolbar shows icons only.
class CountChip : public QLabel, public ToolbarLabelledControl {
public:
  CountChip(int count, QString noun) : _count(count), _noun(std::move(noun)) {
    setObjectName(QStringLiteral("toolbarCountChip"));
    QFont f = font();
    f.setPixelSize(12);
    f.setBold(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kCountChipGrey));
    setPalette(pal);
    setAlignment(Qt::AlignVCenter);
    // No parent exists yet to ask about labels, so the chip starts with its long text; event()
    // corrects that once the chip is placed in a toolbar.
    applyShowLabels(true);
  }

  // With a count of 3 and the noun "矢量" this gives "矢量 ×3", or "×3" without labels. The text is
  // rebuilt from the two fields each time, so switching back and forth loses nothing.
  void applyShowLabels(bool show) override {
    const QString times = QStringLiteral("×") + QString::number(_count);
    setText(show ? _noun + QLatin1Char(' ') + times : times);
  }

protected:
  bool event(QEvent* e) override {
    // A new parent can bring a different label setting, so the text is chosen again before QLabel
    // handles the event itself.
    if (e->type() == QEvent::ParentChange) applyShowLabels(ToolbarLabelScope::showLabelsOf(this));
    return QLabel::event(e);
  }

private:
  int _count;
  QString _noun;
};

// A row's operations reach the map through a guarded pointer: the tray may keep a row a moment
// longer than the map view lives.
using Action = std::function<void(MapViewState&, const QList<LRefPtr>&)>;

std::function<void()> tapAction(MapViewState& map, const QList<LRefPtr>& selection, Action action) {
  // The list is captured by value: the tap works on the entries the row was built for, whatever is
  // selected by then. The guard turns null once the map view is destroyed, and mounted() covers a
  // view that still exists but is no longer in use.
  return [guard = QPointer<MapViewState>(&map), selection, action = std::move(action)] {
    if (guard && guard->mounted()) action(*guard, selection);
  };
}

// One visible entry is enough, so a half-hidden selection gets the crossed-out eye. Null entries
// are skipped and an empty list counts as hidden.
bool anyVisible(const QList<LRefPtr>& selection) {
  return std::any_of(selection.begin(), selection.end(),
                     [](const LRefPtr& e) { return e && e->visible(); });
}

// The rows share everything but the chip's noun and the vector row's extras.
QList<QWidget*> multiRow(MapViewState& map, const QList<LRefPtr>& selection, const QString& noun,
                         bool vectors) {
  // None of these widgets is given a parent here, so the receiver of the row has to adopt them.
  // Icons and starting values are read once, while the row is built; a later change of the layers
  // shows only in a newly built row.
  QList<QWidget*> row;
  row << LayerToolbarPart::_toolbarCountChip(int(selection.size()), noun) << new ToolbarSep;
  row << new ToolbarBtn(anyVisible(selection) ? LayerPanelIcons::eyeOff() : LayerPanelIcons::eye(),
                        QStringLiteral("显隐"), QColor::fromRgba(kAccentBlue),
                        tapAction(map, selection, [](MapViewState& m, const QList<LRefPtr>& s) {
                          m.panels()._toggleSelectionVisible(s);
                        }));
  if (vectors) {
    row << new ToolbarBtn(LayerActionIcons::paintRoller(), QStringLiteral("批量颜色"),
                          QColor::fromRgba(kAccentNavy),
                          tapAction(map, selection, [](MapViewState& m, const QList<LRefPtr>& s) {
                            // A temporary part is enough because it holds nothing but the map
                            // reference. The colour dialog finishes after this part is gone, which
                            // is why its callback captures the map and the layers and never the
                            // part.
                            LayerToolbarPart(m)._pickSelectionColor(s);
                          }));
  }
  // The opacity callback takes a value, which tapAction cannot pass on, so the same two checks are
  // repeated here by hand.
  QPointer<MapViewState> guard(&map);
  row << new ToolbarOpacityBtn(LayerToolbarPart::_selectionOpacity(selection),
                               QColor::fromRgba(kAccentMenu), [guard, selection](double value) {
                                 if (guard && guard->mounted())
                                   LayerToolbarPart(*guard)._applyOpacityToSelection(selection,
                                                                                     value);
                               });
  row << new ToolbarBtn(
      LayerActionIcons::viewfinder(), QStringLiteral("定位"), QColor::fromRgba(kAccentBlue),
      tapAction(map, selection,
                [](MapViewState& m, const QList<LRefPtr>& s) { m._fitEntries(s); }));
  if (vectors) {
    // The helper captures by reference and is only called inside this block; what outlives the
    // block is the copy of the selection that tapAction makes for each entry. Labels are UTF-8
    // literals and need the explicit decoding.
    const auto entry = [&](AppIconDescription icon, const char* label, Action action) {
      return ToolbarMoreEntry{std::move(icon), QString::fromUtf8(label),
                              tapAction(map, selection, std::move(action))};
    };
    const QList<ToolbarMoreEntry> batch = {
        entry(LayerActionIcons::borderSquare(), "批量边线",
              [](MapViewState& m, const QList<LRefPtr>& s) {
                LayerToolbarPart(m)._pickSelectionBorderColor(s);
              }),
        entry(connectedNodes(), "合并图层",
              [](MapViewState& m, const QList<LRefPtr>& s) { _mergeSelectedVectors(m, s); }),
        entry(LayerActionIcons::overlappingRounded(), "叠加分析",
              [](MapViewState& m, const QList<LRefPtr>& s) { _runOverlaySelection(m, s); }),
        entry(penOverLine(), "批量重命名",
              [](MapViewState& m, const QList<LRefPtr>& s) { _batchRenameSelection(m, s); }),
        entry(LayerActionIcons::trayDown(), "批量导出",
              [](MapViewState& m, const QList<LRefPtr>& s) { _batchExportSelection(m, s); }),
    };
    row << new ToolbarMoreBtn(batch, QColor::fromRgba(kAccentMenu), bulletedList(),
                              QStringLiteral("批量"));
  }
  row << new ToolbarSep;
  row << new ToolbarBtn(LayerActionIcons::wasteBin(), QStringLiteral("批量移除"),
                        QColor::fromRgba(kDangerRed),
                        tapAction(map, selection, [](MapViewState& m, const QList<LRefPtr>& s) {
                          LayerToolbarPart(m)._confirmRemoveSelection(s);
                        }));
  return row;
}

// The kind is tested together with its object, so an entry whose layer, overlay or source is
// missing falls through to fully opaque instead of being dereferenced.
double entryOpacity(const LRef& entry) {
  if (entry.isVector() && entry.layer()) return entry.layer()->opacity;
  if (entry.isRaster() && entry.overlay()) return entry.overlay()->opacity;
  if (entry.isTile() && entry.source()) return entry.source()->opacity;
  return 1.0;
}

// Keeps the order of the selection, which matters because the first layer found supplies the
// colour dialog's starting colour. Null entries, other kinds and vector entries without a layer
// are dropped.
QList<std::shared_ptr<MapLayer>> vectorLayersOf(const QList<LRefPtr>& selection) {
  QList<std::shared_ptr<MapLayer>> out;
  for (const LRefPtr& e : selection)
    if (e && e->isVector() && e->layer()) out << e->layer();
  return out;
}

}  // namespace

QList<QWidget*> LayerToolbarPart::_vectorMultiActions(const QList<LRefPtr>& selection) {
  return multiRow(_map, selection, QStringLiteral("矢量"), true);
}

QList<QWidget*> LayerToolbarPart::_rasterMultiActions(const QList<LRefPtr>& selection) {
  return multiRow(_map, selection, QStringLiteral("影像"), false);
}

QList<QWidget*> LayerToolbarPart::_tileMultiActions(const QList<LRefPtr>& selection) {
  return multiRow(_map, selection, QStringLiteral("瓦片"), false);
}

// The vector extras stay off even if some of the selected layers are vectors, since the batch
// colour and the batch menu are offered only by the pure vector row.
QList<QWidget*> LayerToolbarPart::_mixedMultiActions(const QList<LRefPtr>& selection) {
  return multiRow(_map, selection, QStringLiteral("图层"), false);
}

QWidget* LayerToolbarPart::_toolbarCountChip(int count, const QString& noun) {
  return new CountChip(count, noun);
}

double LayerToolbarPart::_selectionOpacity(const QList<LRefPtr>& selection) {
  // Only the first entry counts: layers at 0.4 and 0.9 start the control at 0.4, and a null first
  // entry gives 1 without looking further.
  if (selection.isEmpty() || !selection.first()) return 1.0;
  return entryOpacity(*selection.first());
}

// Writes one opacity into every usable entry in a single state change, then requests only the
// redraws that are needed. `changed` tracks vector layers alone, as they are the ones the engine
// draws.
void LayerToolbarPart::_applyOpacityToSelection(const QList<LRefPtr>& selection, double opacity) {
  bool changed = false;
  _map.setState([&] {
    for (const LRefPtr& e : selection) {
      if (!e) continue;
      if (e->isVector() && e->layer()) {
        MapLayer& layer = *e->layer();
        // Must be compared before the assignment below, which would make the difference zero. The
        // tolerance keeps a repeated value, such as 0.5 set again to 0.5, from costing an engine
        // frame. A hidden layer still receives the value but does not raise the flag.
        if (layer.visible && std::abs(layer.opacity - opacity) > 1e-6) changed = true;
        layer.opacity = opacity;
      } else if (e->isRaster() && e->overlay()) {
        e->overlay()->opacity = opacity;
      } else if (e->isTile() && e->source()) {
        e->source()->opacity = opacity;
      }
    }
    // Marked once after the loop, so ten changed layers produce one style change and not ten.
    if (changed) _map.layers().markChanged(LayerChange::style);
  });
  // Rasters and tiles are painted over the engine's picture; only a visible vector change
  // needs a new frame from it.
  if (changed) _map.render()._scheduleGpu();
  // Done even when `changed` is false, because the flag says nothing about rasters and tiles,
  // whose new opacity a draped 3D view has to pick up as well.
  _map.terrain3D()._bumpDrapeEpoch();
}

namespace {

// The picker shared by the fill and the border actions: `preset` gives the dialog's starting
// colour from the first layer, `apply` writes the chosen colour into one layer.
QFuture<void> pickVectorColor(MapViewState& map, const QList<LRefPtr>& selection,
                              const std::function<QColor(const MapLayer&)>& preset,
                              const std::function<void(MapLayer&, const QColor&)>& apply) {
  const QList<std::shared_ptr<MapLayer>> layers = vectorLayersOf(selection);
  // Without a vector layer there is no starting colour, and without a host no parent for the
  // dialog; both cases return a finished future, so a caller waiting on it is not held up.
  if (layers.isEmpty() || !map.host()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(
      showColorPickerDialog(map.host(), preset(*layers.first()), QStringLiteral("图层颜色")), &map,
      [&map, layers, apply, done](const QFuture<std::optional<QColor>>& f) {
        // A future without a result and a dialog closed without a choice both end up as an empty
        // colour, which leaves the layers untouched.
        const std::optional<QColor> color = resultOf(f).value_or(std::nullopt);
        if (color && map.mounted()) {
          // All layers are recoloured and the style is marked within one state change; the engine
          // frame is requested afterwards, when the new colours are in place.
          map.setState([&] {
            for (const auto& layer : layers) apply(*layer, *color);
            map.layers().markChanged(LayerChange::style);
          });
          map.render()._scheduleGpu();
        }
        // Reached after a cancelled choice too, so the returned future means "the dialog is dealt
        // with", not "a colour was applied".
        done.complete();
      });
  return done.future();
}

}  // namespace

QFuture<void> LayerToolbarPart::_pickSelectionColor(const QList<LRefPtr>& selection) {
  return pickVectorColor(
      _map, selection, [](const MapLayer& l) { return l.color; },
      [](MapLayer& l, const QColor& c) { l.color = c; });
}

QFuture<void> LayerToolbarPart::_pickSelectionBorderColor(const QList<LRefPtr>& selection) {
  // A layer without a border colour of its own offers its fill colour as the start. Accepting a
  // colour stores one, and from then on the border no longer follows the fill.
  return pickVectorColor(
      _map, selection, [](const MapLayer& l) { return l.borderColor.value_or(l.color); },
      [](MapLayer& l, const QColor& c) { l.borderColor = c; });
}

QFuture<void> LayerToolbarPart::_confirmRemoveSelection(const QList<LRefPtr>& selection) {
  if (selection.isEmpty()) return QtFuture::makeReadyFuture();
  // A single layer goes through the panel's own confirmation, so the message with a count below is
  // used only for two or more.
  if (selection.size() == 1) return _map.panels()._confirmRemoveItem(selection.first());
  if (!_map.host()) return QtFuture::makeReadyFuture();
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("批量移除图层");
  o.message = QStringLiteral("确定要移除选中的 ") + QString::number(selection.size()) +
              QStringLiteral(" 个图层吗？\n该操作不会删除源文件，但需要重新加载才能恢复显示。");
  o.confirmLabel = QStringLiteral("移除");
  o.cancelLabel = QStringLiteral("取消");
  o.tone = AppFeedbackTone::danger;
  auto* dialog = new AppConfirmDialog(o, _map.host());
  dialog->toneIcon()->setIcon(LayerActionIcons::wasteBin());
  // Only the accepting button yields true; any other dialog code leaves the layers on the map.
  const QFuture<bool> answer = openAppModalForAnswer<bool>(
      dialog, [](int code) { return code == QDialog::Accepted; }, false);
  Completer<void> done;
  // The callback needs a reference that does not go through this part: the toolbar calls this
  // method on a temporary, which is gone long before the dialog is answered.
  MapViewState& map = _map;
  // The entries removed are a copy of the list the row was built with.
  whenFinished(answer, &map,
               [&map, entries = QList<LRefPtr>(selection), done](const QFuture<bool>& f) {
                 if (futureBool(f) && map.mounted()) {
                   for (const LRefPtr& e : entries) map.panels()._removeItem(e);
                 }
                 // Completes after a refusal as well, so waiting callers continue whichever way
                 // the question is answered.
                 done.complete();
               });
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// A namespace-scope constant, constructed during static initialisation without any call from the
// toolbar code. The icon builders are passed by address under the names they are listed by.
const AppIconRegistration kRegisteredIcons("layer_toolbar_multi",
                                           {{"bulletedList", &bulletedList},
                                            {"connectedNodes", &connectedNodes},
                                            {"penOverLine", &penOverLine}});
}  // namespace

}  // namespace terrakit
