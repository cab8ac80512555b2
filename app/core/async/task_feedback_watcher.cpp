/*
 * Polls a TaskFeedback from a repeating timer and signals when a value differs from the last read.
 * The constructor takes the first snapshot without emitting, and each tick polls, then arms the
 * next.
 */
#include "core/async/task_feedback_watcher.h"

namespace terrakit {

TaskFeedbackWatcher::TaskFeedbackWatcher(TaskFeedbackPtr feedback, AppClock* clock, QObject* parent)
    : QObject(parent), _feedback(std::move(feedback)), _timer(clock) {
  _startedAtMs = _timer.clock()->nowMs();
  // Replaces a null feedback before the first read, so poll() can use it unchecked.
  if (!_feedback) _feedback = makeTaskFeedback();
  _fraction = _feedback->progress();
  const TaskFeedback::Step step = _feedback->step();
  _processed = step.processed;
  _total = step.total;
  _stepName = step.name;
  _stepUnit = step.unit;
  schedule();
}

void TaskFeedbackWatcher::schedule() {
  _timer.start(kIntervalMs, [this] {
    poll();
    schedule();
  });
}

void TaskFeedbackWatcher::poll() {
  const double fraction = _feedback->progress();
  TaskFeedback::Step step = _feedback->step();
  const qint64 processed = step.processed;
  const qint64 total = step.total;
  // Whole seconds, rounded down: 2999 ms gives 2. A clock that went back gives 0.
  const qint64 seconds = std::max<qint64>(0, _timer.clock()->nowMs() - _startedAtMs) / 1000;
  QString stepName = std::move(step.name);
  QString stepUnit = std::move(step.unit);
  if (fraction == _fraction && processed == _processed && total == _total &&
      seconds == _elapsedSeconds && stepName == _stepName && stepUnit == _stepUnit)
    return;
  // Stored before the signal, so slots that read the accessors see the new values.
  _fraction = fraction;
  _processed = processed;
  _total = total;
  _stepName = std::move(stepName);
  _stepUnit = std::move(stepUnit);
  _elapsedSeconds = seconds;
  emit progressChanged(fraction, processed, total);
}

}  // namespace terrakit
