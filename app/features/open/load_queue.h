#pragma once
// The loads under way, each with its ticket, and what the loading overlay shows of them: the
// newest running load. Cancelling one load never touches another that runs at the same time (a
// drop while a dialog's load still runs).
#include "features/open/data_set_opening.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

class LoadQueue {
public:
  // A new running load of `fileName`, started at `startedAtMs`; it becomes the one shown.
  FileLoadTicketPtr begin(const QString& fileName, qint64 startedAtMs, bool cancelable);
  // Ends the load; false when it was not running (already ended).
  bool finish(const FileLoadTicketPtr& ticket);
  // Cancels the running load `ticketId` when it can be and is not cancelled yet; the worker
  // stops at its next check. False otherwise.
  bool cancel(quint64 ticketId);
  // Whether cancel(ticketId) would cancel a load.
  bool canCancel(quint64 ticketId) const;

  // Whether any load runs.
  bool loading() const { return !_running.isEmpty(); }
  // Running loads, oldest first.
  const QList<FileLoadTicketPtr>& running() const { return _running; }
  // The load shown: the newest running one.
  FileLoadTicketPtr shown() const { return _running.isEmpty() ? nullptr : _running.last(); }

  // The shown load's facts. The name and the cancel request keep their values once every load
  // has ended, until the next one begins; the start time and the cancel offer do not.
  const QString& shownName() const { return _shownName; }
  std::optional<qint64> shownStartedAt() const { return _shownStartedAt; }
  bool shownCancelable() const { return _shownCancelable; }
  bool shownCancelRequested() const { return _shownCancelRequested; }

  // What the loading overlay renders.
  FileLoadingState state() const;

private:
  // The running load `ticketId` while it can be cancelled; null otherwise.
  FileLoadTicketPtr cancelableTicket(quint64 ticketId) const;
  void sync();

  QList<FileLoadTicketPtr> _running;
  quint64 _nextTicket = 1;
  QString _shownName;
  std::optional<qint64> _shownStartedAt;
  bool _shownCancelable = false;
  bool _shownCancelRequested = false;
};

}  // namespace terrakit
