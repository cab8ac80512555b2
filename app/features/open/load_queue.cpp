/*
 * Keeps the running loads in the order they began and a copy of the newest one's facts for the
 * overlay. begin(), finish() and cancel() each end with sync(), which refreshes that copy; a
 * change to a ticket made elsewhere shows only after the next sync().
 */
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
  const FileLoadTicketPtr ticket = cancelableTicket(ticketId);
  if (!ticket) return false;
  // The ticket stays in the running list after this; only finish() takes it out, once the load has
  // really ended.
  ticket->feedback->cancel();
  sync();
  return true;
}

bool LoadQueue::canCancel(quint64 ticketId) const { return cancelableTicket(ticketId) != nullptr; }

FileLoadTicketPtr LoadQueue::cancelableTicket(quint64 ticketId) const {
  for (const auto& ticket : _running)
    if (ticket->id == ticketId)
      return ticket->cancelable && !ticket->cancelRequested() ? ticket : nullptr;
  return nullptr;
}

FileLoadingState LoadQueue::state() const {
  return FileLoadingState{_shownStartedAt ? _shownName : QString(),
                          _shownCancelable && !_shownCancelRequested};
}

void LoadQueue::sync() {
  // The name is left as it is; state() hides it by checking the start time.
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
