// The edit history dialog of the session, and (with the parts and holes of one polygon) the
// hole and part manager.
#include "core/async/when_finished.h"
#include "features/editing/edit_history_dialog.h"
#include "features/editing/edit_session.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"

namespace terrakit {

QFuture<void> MapEditPart::_showEditHistoryDialog() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  // The lists are read once: the dialog shows the history as it was when it opened.
  const EditHistoryView view =
      describeEditHistory(session->undoHistoryLabels(), session->redoHistoryLabels());
  const QFuture<EditHistoryChoice> asked =
      _askEditHistory ? _askEditHistory(view) : showEditHistoryDialog(_map.host(), view);
  Completer<void> done;
  whenFinished(asked, &_map, [this, session, done](const QFuture<EditHistoryChoice>& f) {
    const EditHistoryChoice choice = resultOf(f).value_or(EditHistoryChoice::close);
    // Undo and redo act on the session the dialog was opened for, and refuse while busy.
    if (_isOpen(session)) {
      if (choice == EditHistoryChoice::undo) _editUndo();
      if (choice == EditHistoryChoice::redo) _editRedo();
    }
    done.complete();
  });
  return done.future();
}

}  // namespace terrakit
