/*
 * Derives everything the edit toolbar displays from one snapshot of inputs: the ordered controls,
 * the assist menu and a text signature for spotting changes. The functions keep no state, so equal
 * inputs give equal results, and the equality operators let a rebuilt control be compared with the
 * one before it. The layer kind picks the drawing tools, while the busy state disables most
 * editing actions. An input that starts to affect a control must also show up in the signature, or
 * a change in it alone goes unnoticed.
 */
#include "features/editing/edit_toolbar_layout.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

#include "features/editing/edit_mode_icons.h"

namespace terrakit {

namespace {

// QRgb holds alpha in the top byte, so the leading FF makes these accents fully opaque.
constexpr QRgb kBlue = 0xFF0B61F4;
constexpr QRgb kGreen = 0xFF10B981;
constexpr QRgb kVertexBlue = 0xFF0B63F6;
constexpr QRgb kNavy = 0xFF0B3B8A;
constexpr QRgb kRed = 0xFFE05243;
constexpr QRgb kSky = 0xFF22A3FF;
constexpr QRgb kCyan = 0xFF20C7E8;
constexpr QRgb kAmber = 0xFFD98C00;

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// An absent value reads "null", which keeps "nothing selected" distinct from index 0 in the
// signature.
QString optText(const std::optional<int>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}

// Passing both end iterators makes icons of different length unequal instead of reading past the
// shorter one. Elements are compared by position, so the same shapes in another order count as a
// different icon.
bool sameIcon(const AppIconDescription& a, const AppIconDescription& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const AppSvgElement& x, const AppSvgElement& y) {
                      return x.tag == y.tag && x.attributes == y.attributes;
                    });
}

}  // namespace

// Matches substrings regardless of case, so "MultiPolygon" is a polygon, "LineString" a line and
// "MultiPoint" a point. The order of the tests decides when a text holds more than one of the
// words: polygon wins over line, and line over point.
EditLayerKind editLayerKind(const QString& geometryType) {
  const QString t = geometryType.toLower();
  if (t.contains(QLatin1String("polygon"))) return EditLayerKind::polygon;
  if (t.contains(QLatin1String("line"))) return EditLayerKind::line;
  if (t.contains(QLatin1String("point"))) return EditLayerKind::point;
  return EditLayerKind::other;
}

// Covers each displayed or acted-on field, the icon by content. A field added to the descriptor
// has to be added here too, or a change in it would compare as equal.
bool EditToolDescriptor::operator==(const EditToolDescriptor& o) const {
  return key == o.key && tooltip == o.tooltip && accent == o.accent && enabled == o.enabled &&
         active == o.active && command == o.command && mode == o.mode &&
         separatorAfter == o.separatorAfter && sameIcon(icon, o.icon);
}

bool EditAssistSwitch::operator==(const EditAssistSwitch& o) const {
  return setting == o.setting && label == o.label && on == o.on && sameIcon(icon, o.icon);
}

// The order of the calls below is the order on screen. Drawing tools depend on the layer kind and
// the sketch controls on the mode, so positions shift between states and only the key identifies a
// control.
QList<EditToolDescriptor> editToolbarDescriptors(const EditToolbarInputs& in) {
  const bool idle = !in.busy();
  const EditLayerKind kind = editLayerKind(in.geometryType);
  QList<EditToolDescriptor> out;
  // The mode defaults to none, and only the mode buttons pass one; for the other commands it
  // carries no meaning.
  const auto add = [&](QString key, QString tooltip, AppIconDescription icon, QRgb accent,
                       bool enabled, bool active, EditToolCommand command,
                       EditMode mode = EditMode::none) {
    EditToolDescriptor d;
    d.key = std::move(key);
    d.tooltip = std::move(tooltip);
    d.icon = std::move(icon);
    d.accent = accent;
    d.enabled = enabled;
    d.active = active;
    d.command = command;
    d.mode = mode;
    out << d;
  };
  // A mode button is clickable only while nothing runs, yet it stays highlighted for the current
  // mode even when disabled.
  const auto modeButton = [&](const QString& key, const QString& tooltip, EditMode mode,
                              QRgb accent) {
    add(key, tooltip, editModeIcon(mode), accent, idle, in.mode == mode, EditToolCommand::setMode,
        mode);
  };
  // Marks the control added last, so it must follow at least one add() and sit exactly where a
  // group ends.
  const auto separate = [&] { out.last().separatorAfter = true; };

  modeButton(QStringLiteral("edit_select"), QStringLiteral("选择（只选不改）"), EditMode::select,
             kBlue);
  // Point and line layers get one drawing tool, polygon layers two, and a layer of any other kind
  // none.
  if (kind == EditLayerKind::point)
    modeButton(QStringLiteral("edit_create_point"), QStringLiteral("绘制点"), EditMode::createPoint,
               kGreen);
  if (kind == EditLayerKind::line)
    modeButton(QStringLiteral("edit_create_line"), QStringLiteral("绘制线"), EditMode::createLine,
               kGreen);
  if (kind == EditLayerKind::polygon) {
    modeButton(QStringLiteral("edit_create_polygon"), QStringLiteral("绘制面"),
               EditMode::createPolygon, kGreen);
    modeButton(QStringLiteral("edit_buffer_line"), QStringLiteral("绘制线"),
               EditMode::bufferDrawLine, kGreen);
  }
  modeButton(QStringLiteral("edit_vertex"), QStringLiteral("顶点编辑"), EditMode::vertex,
             kVertexBlue);
  modeButton(QStringLiteral("edit_move"), QStringLiteral("移动要素"), EditMode::move, kNavy);
  // Enabled by the idle state alone; the selection is not consulted here.
  add(QStringLiteral("edit_delete"), QStringLiteral("删除选中要素或顶点"), EditToolIcons::trash(),
      kRed, idle, false, EditToolCommand::deleteTarget);
  // Unlike its neighbours this does not wait for idle: it needs only a primary feature, so
  // attributes can be opened while an operation runs.
  add(QStringLiteral("edit_attributes"), QStringLiteral("编辑选中要素属性"), EditToolIcons::table(),
      kBlue, in.primary.has_value(), false, EditToolCommand::showAttributes);
  // The layer's own selection takes precedence over the reference layer's in the wording. With
  // nothing selected here but a reference selection available, the button stays enabled and its
  // tooltip names the reference layer.
  const bool ownSelection = in.selectedCount > 0;
  add(QStringLiteral("edit_copy"),
      ownSelection ? QStringLiteral("复制选中要素") : QStringLiteral("复制参考图层选中要素"),
      EditToolIcons::copy(), kSky, idle && (ownSelection || in.referenceSelectionAvailable), false,
      EditToolCommand::copyFeatures);
  add(QStringLiteral("edit_paste"), QStringLiteral("粘贴要素"), EditToolIcons::paste(), kSky,
      idle && !in.clipboardEmpty, false, EditToolCommand::pasteFeatures);
  separate();

  // These three exist only while the mode draws a sketch. With a minimum of 3 and two points
  // placed, the first two are enabled and finishing is not; the third point enables it.
  if (in.sketchMode) {
    const bool hasPoints = in.sketchPointCount > 0;
    add(QStringLiteral("edit_precise"), QStringLiteral("定长定角"), EditToolIcons::ruler(), kCyan,
        idle && hasPoints, false, EditToolCommand::preciseSketch);
    add(QStringLiteral("edit_undo_point"), QStringLiteral("撤销上一个点"),
        EditToolIcons::nodeCross(), kAmber, idle && hasPoints, false,
        EditToolCommand::undoSketchPoint);
    add(QStringLiteral("edit_finish"), QStringLiteral("完成（右键 / 长按亦可）"),
        EditToolIcons::tickCircle(), kGreen, idle && in.sketchPointCount >= in.minSketchPoints,
        false, EditToolCommand::finishSketch);
  }
  // Always enabled, and lit when at least one of the five switches is on. The default inputs have
  // snapping and topology linking on, so it starts lit.
  add(QStringLiteral("edit_assist"), QStringLiteral("辅助设置（捕捉/拓扑/追踪/多选/度量）"),
      EditToolIcons::sliders(), kCyan, true,
      in.snapEnabled || in.topologyLinking || in.edgeTracing || in.multiSelect || in.measureLabels,
      EditToolCommand::assistMenu);
  add(QStringLiteral("edit_help"), QStringLiteral("编辑帮助"), EditToolIcons::info(), kSky, true,
      false, EditToolCommand::help);
  separate();

  // Available even while an operation runs, provided there is something to undo or redo.
  add(QStringLiteral("edit_history"), QStringLiteral("编辑历史"), EditToolIcons::historyDoc(),
      kAmber, in.undoCount > 0 || in.redoCount > 0, false, EditToolCommand::history);
  // Undo also works on an unfinished sketch: with no recorded edits but two sketch points, it is
  // enabled in a sketch mode and disabled otherwise.
  add(QStringLiteral("edit_undo"), QStringLiteral("撤销"), EditToolIcons::undo(), kAmber,
      idle && (in.undoCount > 0 || (in.sketchMode && in.sketchPointCount > 0)), false,
      EditToolCommand::undo);
  add(QStringLiteral("edit_redo"), QStringLiteral("重做"), EditToolIcons::redo(), kAmber,
      idle && in.redoCount > 0, false, EditToolCommand::redo);
  separate();

  // Apply and discard need only the idle state; neither looks at whether any edit was made.
  add(QStringLiteral("edit_commit"), QStringLiteral("应用到当前图层（未写入源文件）"),
      EditToolIcons::floppy(), kGreen, idle, false, EditToolCommand::commit);
  add(QStringLiteral("edit_discard"), QStringLiteral("放弃编辑"), EditToolIcons::cross(), kRed,
      idle, false, EditToolCommand::discard);
  return out;
}

// The switches are appended in menu order, and the tolerance values are filled in whether or not
// snapping is on, so the slider can show its position while disabled.
EditAssistMenuModel editAssistMenuModel(const EditToolbarInputs& in) {
  EditAssistMenuModel m;
  const auto add = [&](EditAssistSetting setting, QString label, AppIconDescription icon, bool on) {
    m.switches << EditAssistSwitch{setting, label, icon, on};
  };
  add(EditAssistSetting::snapping, QStringLiteral("捕捉吸附"),
      in.snapEnabled ? EditToolIcons::snapDish() : EditToolIcons::snapOff(), in.snapEnabled);
  add(EditAssistSetting::topologyLinking, QStringLiteral("拓扑联动"), EditToolIcons::linkedNodes(),
      in.topologyLinking);
  add(EditAssistSetting::edgeTracing, QStringLiteral("沿边追踪"), EditToolIcons::chainLink(),
      in.edgeTracing);
  // The label follows the edit mode, as vertices or whole features are picked, while the icon
  // follows the switch itself.
  add(EditAssistSetting::multiSelect,
      in.mode == EditMode::vertex ? QStringLiteral("多选顶点") : QStringLiteral("多选要素"),
      in.multiSelect ? EditToolIcons::checkList() : EditToolIcons::emptyBox(), in.multiSelect);
  add(EditAssistSetting::measureLabels, QStringLiteral("度量标注"), EditToolIcons::ruler(),
      in.measureLabels);
  // Rounding NaN or infinity to an integer has no defined result, so such a tolerance falls back
  // to 12.
  const double tol = std::isfinite(in.snapTolerancePx) ? in.snapTolerancePx : 12;
  // The text shows the unclamped tolerance, the slider the clamped one: 40 reads "40px" with the
  // slider at 32.
  m.toleranceText = QString::number(std::llround(tol)) + QStringLiteral("px");
  const double clamped = std::clamp(tol, double(EditAssistMenuModel::kSliderMin),
                                    double(EditAssistMenuModel::kSliderMax));
  // Snaps to the nearest step: 13.6 / 4 = 3.4 rounds to 3 and gives 12, and 10 / 4 = 2.5 rounds up
  // to 3, also 12. Both limits are multiples of the step, so rounding cannot leave the range.
  m.sliderValue = int(std::lround(clamped / EditAssistMenuModel::kSliderStep)) *
                  EditAssistMenuModel::kSliderStep;
  m.sliderEnabled = in.snapEnabled;
  return m;
}

// Joins the values by position, so optional ones need a placeholder instead of being left out. The
// redo count enters only as a yes or no, which suffices because the controls test just whether it
// is above zero: going from 3 to 2 leaves the signature as it was.
QString editToolbarPublishSig(const EditToolbarInputs& in) {
  const QStringList parts{
      QStringLiteral("edit"),
      in.layerId,
      in.layerName,
      editModeName(in.mode),
      boolText(in.geometryOpRunning),
      optText(in.primary),
      QString::number(in.selectedCount),
      optText(in.selectedRing),
      optText(in.selectedVertex),
      QString::number(in.selectedVertexCount),
      QString::number(in.undoCount),
      boolText(in.undoCount > 0),
      boolText(in.redoCount > 0),
      QString::number(in.sketchPointCount),
      boolText(in.geometryPanelExpanded),
      boolText(in.snapEnabled),
      QString::number(in.snapTolerancePx, 'f', 1),
      boolText(in.topologyLinking),
      boolText(in.edgeTracing),
      boolText(in.multiSelect),
      boolText(in.measureLabels),
      boolText(in.clipboardEmpty),
      boolText(in.referenceSelectionAvailable),
      boolText(in.topologyRunning),
  };
  return parts.join(QLatin1Char(':'));
}

bool shouldPaintEditSelectionFill(bool isPolygon, bool selected) { return isPolygon && selected; }

// Names feed the signature, so two modes sharing one would hide a switch between them. Without a
// default case, compilers can warn when a new mode is not handled; the final return covers values
// outside the enum.
QString editModeName(EditMode mode) {
  switch (mode) {
    case EditMode::none:
      return QStringLiteral("none");
    case EditMode::select:
      return QStringLiteral("select");
    case EditMode::createPoint:
      return QStringLiteral("createPoint");
    case EditMode::createLine:
      return QStringLiteral("createLine");
    case EditMode::createPolygon:
      return QStringLiteral("createPolygon");
    case EditMode::move:
      return QStringLiteral("move");
    case EditMode::vertex:
      return QStringLiteral("vertex");
    case EditMode::cutHole:
      return QStringLiteral("cutHole");
    case EditMode::cutShrink:
      return QStringLiteral("cutShrink");
    case EditMode::cutClip:
      return QStringLiteral("cutClip");
    case EditMode::cutLayerClip:
      return QStringLiteral("cutLayerClip");
    case EditMode::cutExpand:
      return QStringLiteral("cutExpand");
    case EditMode::cutSplitPoly:
      return QStringLiteral("cutSplitPoly");
    case EditMode::cutSplitLine:
      return QStringLiteral("cutSplitLine");
    case EditMode::fillHoles:
      return QStringLiteral("fillHoles");
    case EditMode::reshapeBoundary:
      return QStringLiteral("reshapeBoundary");
    case EditMode::bufferAssist:
      return QStringLiteral("bufferAssist");
    case EditMode::bufferDrawLine:
      return QStringLiteral("bufferDrawLine");
  }
  return QStringLiteral("none");
}

}  // namespace terrakit
