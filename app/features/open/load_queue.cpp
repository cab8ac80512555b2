#include "features/open/load_queue.h"

#include <memory>

namespace terrakit {

FileLoadTicketPtr LoadQueue::begin(const QString& fileName, qint64 startedAtMs, bool cancelable) {
  auto ticket = std::make_shared<FileLoadTicket>();
  ticket->id = _nextTicket++;
  ticket->fileName = fileName;
  ticket->startedAtMs = startedAtMs;
  ticket->cancelable = cancelable;
  _running.append(ticket);
  sync();
  return ticket;
}

bool LoadQueue::finish(const FileLoadTicketPtr& ticket) {
  if (!_running.removeAll(ticket)) return false;
  sync();
  return true;
}

bool LoadQueue::cancel(quint64 ticketId) {
  for (const auto& ticket : std::as_const(_running)) {
    if (ticket->id != ticketId) continue;
    if (!ticket->cancelable || ticket->cancelRequested()) return false;
    ticket->feedback->cancel();
    sync();
    return true;
  }
  return false;
}

FileLoadingState LoadQueue::state() const {
  return FileLoadingState{_shownStartedAt ? _shownName : QString(),
                          _shownCancelable && !_shownCancelRequested};
}

void LoadQueue::sync() {
  if (_running.isEmpty()) {
    _shownCancelable = false;
    _shownStartedAt.reset();
    return;
  }
  const FileLoadTicket& shown = *_running.last();
  _shownName = shown.fileName;
  _shownStartedAt = shown.startedAtMs;
  _shownCancelable = shown.cancelable;
  _shownCancelRequested = shown.cancelRequested();
}

}  // namespace terrakit
