/*
 * Gives the editing tools their shared handling of pointer, key, paint and sketch events, with the
 * gesture state itself kept in MapEditPart. A press or tap in an open session goes on to
 * pressInSession or tapInSession, while a press without one may start a box selection for viewing.
 * Moves and releases then follow whichever gesture the part has marked active, so a press has to
 * come first. A finished sketch passes from finishSketch through commitSketch back to the part,
 * which creates the feature.
 */
#include "screen/editing/tools/edit_tool.h"

#include <QKeyEvent>
#include <QPainter>

#include "features/editing/edit_mode_groups.h"
#include "features/map/map_view_state.h"
#include "screen/editing/map_edit_overlay.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

EditTool::EditTool(MapEditPart& edit, EditMode mode) : _edit(edit), _map(edit.map()), _mode(mode) {}

bool EditTool::pointerPress(const MapToolPoint& p) {
  if (_edit.hasSession()) return pressInSession(p);
  if (!_edit._shouldBeginViewFeatureBoxSelect()) return false;
  _edit._beginFeatureBoxSelect(p.screen);
  return true;
}

// Tests the gestures in the same order as pointerRelease, so the one being updated is also the one
// that gets ended. False means no gesture is running and the move is free for others.
bool EditTool::pointerMove(const MapToolPoint& p) {
  if (_edit._editDrag.dragging) {
    _edit._updateEditDrag(p.screen);
  } else if (_edit._featureBox.active) {
    _edit._updateFeatureBoxSelect(p.screen);
  } else if (_edit._vertexBox.active) {
    _edit._updateVertexBoxSelect(p.screen);
  } else {
    return false;
  }
  return true;
}

bool EditTool::pointerRelease() {
  if (_edit._editDrag.dragging) {
    _edit._endEditDrag();
  } else if (_edit._featureBox.active) {
    // A feature box can run with or without a session, so the release has to choose the matching
    // ending.
    if (_edit.hasSession()) {
      _edit._finishFeatureBoxSelect();
    } else {
      _edit._finishViewFeatureBoxSelect();
    }
  } else if (_edit._vertexBox.active) {
    _edit._finishVertexBoxSelect();
  } else {
    return false;
  }
  return true;
}

// A tap during a running operation is refused but still reported as used, so it does not go on to
// anything else.
bool EditTool::tap(const MapToolPoint& p) {
  if (!_edit.hasSession()) return false;
  if (_edit._editBusy) {
    _edit._busyRefusal();
    return true;
  }
  return tapInSession(p.merc);
}

bool EditTool::keyPress(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Delete) {
    // Used only when a session took it; else the key goes on.
    return _edit._deleteSelectedEditTarget();
  }
  if (!_edit.hasSession()) return false;
  // Keeps just these four modifiers, so extra flags such as the keypad one do not spoil the exact
  // comparisons below. Being exact, they also keep Ctrl+Shift+Z from counting as undo.
  const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier |
                                                          Qt::AltModifier | Qt::MetaModifier);
  if (event.key() == Qt::Key_Z && mods == Qt::ControlModifier) {
    _edit._editUndo();
    return true;
  }
  if ((event.key() == Qt::Key_Y && mods == Qt::ControlModifier) ||
      (event.key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
    _edit._editRedo();
    return true;
  }
  return false;
}

std::optional<SnapResult> EditTool::hoverSnap(QPointF merc) { return _edit._snapAt(merc); }

bool EditTool::allowsRotation() const { return !_edit.hasSession(); }

// Either painter may be absent, and then its part is skipped. The selection box is painted last so
// that it lies over the edit overlay.
void EditTool::paintOverlay(QPainter& painter, const MapViewport& viewport) {
  if (std::optional<EditOverlayPainter> overlay = MapEditOverlay::painterFor(_map))
    overlay->paint(painter, viewport.size);
  if (std::optional<VertexBoxSelectPainter> box = MapEditOverlay::boxPainterFor(_map))
    box->paint(painter, viewport.size);
}

const EditSession* EditTool::editSession() const { return _edit._editSession.get(); }

quint64 EditTool::editLiveRevision() const { return _edit._editLiveRevision; }

// The finish point is added before the count, so it can complete the minimum: with a minimum of 3,
// two points and an added third are committed. If the count is still short, the points stay in the
// sketch and drawing can go on.
void EditTool::finishSketch(std::optional<QPointF> finishPoint) {
  if (finishPoint) _edit._appendSketchFinishPoint(*finishPoint);
  if (_edit._sketchPoints.size() < editModeGroups(_mode).minSketchPoints) return;
  commitSketch();
}

// Passing false makes an ordinary feature with the session's geometry type, not an auxiliary guide
// line.
void EditTool::commitSketch() { _edit._addSketchFeature(false); }

// Either the held modifier or the toolbar's setting is enough.
bool EditTool::multiSelect() const { return _map._multiSelectModifier() || _edit._editMultiSelect; }

}  // namespace terrakit
