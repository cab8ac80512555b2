/*
 * Keeps the list of running tasks and emits changed() when entries are added or removed, or a
 * cancel is requested for them.
 */
#include "core/async/running_tasks.h"

#include "core/app_clock.h"

namespace terrakit {

RunningTasks& RunningTasks::instance() {
  static RunningTasks* tasks = new RunningTasks;  // lives as long as the process
  return *tasks;
}

quint64 RunningTasks::add(const QString& title, TaskFeedbackPtr feedback, bool inDialog) {
  RunningTask t;
  t.id = _nextId++;
  t.title = title;
  // Every entry gets a feedback object, so cancelAll() can use it without a null check.
  t.feedback = feedback ? std::move(feedback) : makeTaskFeedback();
  t.startedAtMs = AppClock::current()->nowMs();
  t.inDialog = inDialog;
  _tasks.append(std::move(t));
  emit changed();
  return _tasks.last().id;
}

void RunningTasks::remove(quint64 id) {
  const auto removed = _tasks.removeIf([id](const RunningTask& t) { return t.id == id; });
  if (removed > 0) emit changed();
}

// Only requests cancellation: entries stay listed until remove() is called, and the result counts
// the tasks asked.
int RunningTasks::cancelAll() {
  for (const RunningTask& t : std::as_const(_tasks)) t.feedback->cancel();
  if (!_tasks.isEmpty()) emit changed();
  return int(_tasks.size());
}

}  // namespace terrakit
