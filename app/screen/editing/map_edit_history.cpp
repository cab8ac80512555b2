// The edit history dialog of the session, and (with the parts and holes of one polygon) the
// hole and part manager.
#include "features/editing/edit_history_dialog.h"
#include "features/editing/edit_session.h"
#include "features/map/map_view_state.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

QFuture<void> MapEditPart::_showEditHistoryDialog() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  const auto history = [session] {
    return describeEditHistory(session->undoHistoryLabels(), session->redoHistoryLabels());
  };
  // Each undo or redo is taken at once, through the session's own undo and redo (busy refusal
  // included), and the dialog stays open on the history as it is afterwards.
  EditHistoryStep step = [this, session, history](EditHistoryChoice choice) {
    if (_isOpen(session)) {
      if (choice == EditHistoryChoice::undo) _editUndo();
      if (choice == EditHistoryChoice::redo) _editRedo();
    }
    return history();
  };
  return _askEditHistory ? _askEditHistory(history(), std::move(step))
                         : showEditHistoryDialog(_map.host(), history(), std::move(step));
}

}  // namespace terrakit
