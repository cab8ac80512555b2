// The edit toolbar of the open session: its inputs and change signature, keeping it in the
// title bar, and what its controls and assist menu do; and what the edit overlay reads of the
// box selection (part of MapEditPart).
#include "core/async/when_finished.h"
#include "features/editing/edit_gestures.h"
#include "features/editing/edit_session.h"
#include "features/editing/edit_toolbar_layout.h"
#include "features/editing/precise_sketch.h"
#include "features/layers/map_layer.h"
#include "features/map/map_topology.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/edit_help_dialog.h"
#include "screen/editing/edit_toolbar.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

// Gathers what the toolbar depends on into one plain value. The signature and the controls are
// both computed from it, so new state that should show in the toolbar has to be added here first.
// Without a layer, its id and name keep their defaults.
EditToolbarInputs MapEditPart::_editToolbarInputs(const EditSession& session) const {
  EditToolbarInputs in;
  if (session.layer) {
    in.layerId = session.layer->id;
    in.layerName = session.layer->name;
  }
  in.geometryType = session.geometryType;
  in.mode = session.mode;
  in.sketchMode = _isSketchMode(session.mode);
  in.minSketchPoints = editModeMinSketchPoints(session.mode);
  in.geometryOpRunning = _editBusy;
  in.topologyRunning = _map.topologyView().topologyBusy();
  in.primary = session.primary;
  in.selectedCount = int(session.selected.size());
  in.selectedRing = session.selectedRing;
  in.selectedVertex = session.selectedVertex;
  in.selectedVertexCount = int(session.vertexSelection.size());
  in.undoCount = int(session.undoStack.size());
  in.redoCount = int(session.redoStack.size());
  in.sketchPointCount = int(_sketchPoints.size());
  in.geometryPanelExpanded = _geometryPanelExpanded;
  in.snapEnabled = _snapConfig.enabled;
  in.snapTolerancePx = _snapConfig.tolerance;
  in.topologyLinking = _topologyLinking;
  in.edgeTracing = _edgeTracing;
  in.multiSelect = _editMultiSelect;
  in.measureLabels = _editMeasureLabels;
  in.clipboardEmpty = _editClipboard.isEmpty();
  in.referenceSelectionAvailable = _hasSelectedReferenceFeaturesForEdit(session);
  return in;
}

// Computes the signature from the present state and leaves _editToolbarSig alone, so asking for it
// does not mark the toolbar as refreshed.
QString MapEditPart::_editToolbarPublishSig(const EditSession& session) const {
  return editToolbarPublishSig(_editToolbarInputs(session));
}

// Creates the toolbar on first use and refreshes it only when the signature differs, so repeated
// calls with unchanged state leave the widget untouched. Returns null without a session.
EditToolbar* MapEditPart::_buildEditToolbarContent() {
  if (!_editSession) return nullptr;
  if (!_editToolbar) {
    // The host keeps the toolbar until the title bar takes it; the title bar deletes it once
    // it is replaced.
    _editToolbar = new EditToolbar(_map.host());
    _editToolbar->hide();
    _editToolbar->setHandlers({
        [this](const EditToolDescriptor& d) { _runEditTool(d); },
        [this](EditAssistSetting s) { _toggleEditAssist(s); },
        [this](double px) { _setEditSnapTolerance(px); },
    });
    // A signature left from an earlier toolbar could equal the new one; the test below would then
    // skip apply and the new widget would stay without its controls.
    _editToolbarSig.clear();
  }
  const EditToolbarInputs in = _editToolbarInputs(*_editSession);
  const QString sig = editToolbarPublishSig(in);
  if (sig != _editToolbarSig) {
    _editToolbarSig = sig;
    _editToolbar->apply(editToolbarDescriptors(in), editAssistMenuModel(in));
  }
  return _editToolbar;
}

// Brings the title bar in line with the session and returns whether one is open. With no session
// it only retires the old toolbar; publishing is left to the open case.
bool MapEditPart::_syncEditTitleToolbar() {
  if (!_editSession) {
    if (_editToolbar) {
      // The next toolbar replaces it in the tray; the title bar drops what it was showing as
      // well, and a second deferred delete is harmless.
      _editToolbar->deleteLater();
      // Deletion waits for the event loop, so the widget still exists for a moment. Clearing the
      // pointer makes the next session build a new toolbar instead of reusing the one about to go.
      _editToolbar.clear();
      _editToolbarSig.clear();
    }
    return false;
  }
  // Kept because _buildEditToolbarContent overwrites the signature. Comparing the two afterwards
  // counts just the calls that changed it, while publishing below happens on each call.
  const QString before = _editToolbarSig;
  EditToolbar* toolbar = _buildEditToolbarContent();
  if (_editToolbarSig != before) ++_editToolbarPublishes;
  // The same widget for the whole session: a changed signature only refreshes it in place.
  _map.panels()._publishTitleToolbar(toolbar, _editToolbarSig);
  return true;
}

// The limited form of the help is asked for when something is selected; with no session, or an
// empty selection, the full form is used.
QFuture<void> MapEditPart::_showEditHelp() {
  const bool limited = _editSession && !_editSession->selected.isEmpty();
  return showEditHelpDialog(_map.host(), limited);
}

// A toolbar whose deletion is still pending can outlive its session, hence the session test.
// Disabled controls are ignored here as well, whatever the widget does with them.
void MapEditPart::_runEditTool(const EditToolDescriptor& control) {
  if (!_editSession || !control.enabled) return;
  switch (control.command) {
    case EditToolCommand::setMode:
      _setEditMode(control.mode);
      break;
    case EditToolCommand::deleteTarget:
      _deleteSelectedEditTarget();
      break;
    case EditToolCommand::showAttributes:
      _map.setState([this] { _editAttrPanelShown = true; });
      break;
    case EditToolCommand::copyFeatures:
      _copySelectedEditFeatures();
      break;
    case EditToolCommand::pasteFeatures:
      _pasteEditFeatures();
      break;
    case EditToolCommand::preciseSketch:
      // The returned future is not needed: the dialog's own callback appends the point once it is
      // answered.
      _showPreciseSketchDialog();
      break;
    case EditToolCommand::undoSketchPoint:
      _undoVertex();
      break;
    case EditToolCommand::finishSketch:
      // A toolbar click has no map position, so no finish point is passed and the sketch is
      // finished with the points it already has.
      _finishEditSketch();
      break;
    case EditToolCommand::assistMenu:
      break;  // the toolbar opens its menu itself
    case EditToolCommand::help:
      _showEditHelp();
      break;
    case EditToolCommand::history:
      _showEditHistoryDialog();
      break;
    case EditToolCommand::undo:
      _editUndo();
      break;
    case EditToolCommand::redo:
      _editRedo();
      break;
    case EditToolCommand::commit:
      _commitEdit();
      break;
    case EditToolCommand::discard:
      _confirmDiscardEdit();
      break;
  }
}

// Flips one setting inside setState. These flags are among the toolbar inputs, so the next sync
// can pick up the change; the toolbar is not touched from here.
void MapEditPart::_toggleEditAssist(EditAssistSetting setting) {
  _map.setState([&] {
    switch (setting) {
      case EditAssistSetting::snapping:
        _snapConfig.enabled = !_snapConfig.enabled;
        break;
      case EditAssistSetting::topologyLinking:
        _topologyLinking = !_topologyLinking;
        break;
      case EditAssistSetting::edgeTracing:
        _edgeTracing = !_edgeTracing;
        break;
      case EditAssistSetting::multiSelect:
        _editMultiSelect = !_editMultiSelect;
        break;
      case EditAssistSetting::measureLabels:
        _editMeasureLabels = !_editMeasureLabels;
        break;
    }
  });
}

// The value is in screen pixels, so its reach on the map shrinks when zooming in: 10 pixels are
// 0.01 Mercator units at scale 1000 and 0.005 at 2000. Setting the same value again causes no
// state change.
void MapEditPart::_setEditSnapTolerance(double px) {
  if (_snapConfig.tolerance == px) return;
  _map.setState([&] { _snapConfig.tolerance = px; });
}

// ---- Edit overlay ----------------------------------------------------------------------------

std::optional<std::pair<QPointF, QPointF>> MapEditPart::_editBoxSelectCorners() const {
  // The vertex box is looked at first. A box counts only when it is active and has both corners,
  // so one just begun without a current position yields nothing. The corners come as start and
  // current, not sorted into top left and bottom right.
  for (const EditBoxState* box : {&_vertexBox, &_featureBox})
    if (box->active && box->start && box->current)
      return std::make_pair(*box->start, *box->current);
  return std::nullopt;
}

}  // namespace terrakit
