#pragma once
// What the edit toolbar shows, as plain values: the controls in their order with their
// tooltips, icons, colours and enabled and active states, the assist menu's entries, and the
// change signature that decides whether a rebuilt toolbar must be posted again. Widgets apply
// these descriptors; nothing here touches a widget.
#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "core/widgets/app_icon.h"
#include "features/editing/edit_session.h"

namespace terrakit {

// What the edited layer holds, from its geometry-type text.
enum class EditLayerKind { other, point, line, polygon };
EditLayerKind editLayerKind(const QString& geometryType);

// Everything the toolbar reads of the session, the sketch and the edit settings.
struct EditToolbarInputs {
  QString layerId;
  QString layerName;
  QString geometryType;
  EditMode mode = EditMode::none;
  bool sketchMode = false;  // the mode draws a sketch
  int minSketchPoints = 3;  // points the mode's sketch needs to finish
  bool geometryOpRunning = false;
  bool topologyRunning = false;
  std::optional<int> primary;
  int selectedCount = 0;
  std::optional<int> selectedRing;
  std::optional<int> selectedVertex;
  int selectedVertexCount = 0;
  int undoCount = 0;
  int redoCount = 0;
  int sketchPointCount = 0;
  bool geometryPanelExpanded = false;
  bool snapEnabled = true;
  double snapTolerancePx = 12;
  bool topologyLinking = true;
  bool edgeTracing = false;
  bool multiSelect = false;
  bool measureLabels = false;
  bool clipboardEmpty = true;
  bool referenceSelectionAvailable = false;

  // A geometry operation or the topology workbench runs.
  bool busy() const { return geometryOpRunning || topologyRunning; }
};

// What a control does when tapped.
enum class EditToolCommand {
  setMode,
  deleteTarget,
  showAttributes,
  copyFeatures,
  pasteFeatures,
  preciseSketch,
  undoSketchPoint,
  finishSketch,
  assistMenu,
  help,
  history,
  undo,
  redo,
  commit,
  discard,
};

struct EditToolDescriptor {
  QString key;  // stable across rebuilds, so the widget showing it is kept
  QString tooltip;
  AppIconDescription icon;
  QRgb accent = 0;
  bool enabled = false;
  bool active = false;
  EditToolCommand command = EditToolCommand::setMode;
  EditMode mode = EditMode::none;  // for setMode
  bool separatorAfter = false;

  bool operator==(const EditToolDescriptor& o) const;
};

// The controls shown for these inputs, in order.
QList<EditToolDescriptor> editToolbarDescriptors(const EditToolbarInputs& in);

// The switches of the assist menu.
enum class EditAssistSetting { snapping, topologyLinking, edgeTracing, multiSelect, measureLabels };

struct EditAssistSwitch {
  EditAssistSetting setting = EditAssistSetting::snapping;
  QString label;
  AppIconDescription icon;
  bool on = false;
  bool operator==(const EditAssistSwitch& o) const;
};

struct EditAssistMenuModel {
  static constexpr int kSliderMin = 4;
  static constexpr int kSliderMax = 32;
  static constexpr int kSliderStep = 4;

  // In menu order: 捕捉吸附, then (after the tolerance block) 拓扑联动, 沿边追踪, the
  // multi-select switch, 度量标注.
  QList<EditAssistSwitch> switches;
  QString toleranceText;  // the rounded tolerance and "px"
  int sliderValue = 12;   // the tolerance clamped into 4..32, on a step of 4
  bool sliderEnabled = true;
  bool operator==(const EditAssistMenuModel&) const = default;
};

EditAssistMenuModel editAssistMenuModel(const EditToolbarInputs& in);

// The change signature: the 21 documented values joined with ":", then whether the edit
// clipboard is empty, whether reference features are selected and whether the topology
// workbench runs (they decide enabled states too).
QString editToolbarPublishSig(const EditToolbarInputs& in);

// The selection fill of the edit overlay: only for a selected polygon.
bool shouldPaintEditSelectionFill(bool isPolygon, bool selected);

// The name of a mode as the signature writes it ("vertex", "createPolygon", ...).
QString editModeName(EditMode mode);

}  // namespace terrakit
