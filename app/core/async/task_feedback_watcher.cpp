#include "core/async/task_feedback_watcher.h"

namespace terrakit {

TaskFeedbackWatcher::TaskFeedbackWatcher(TaskFeedbackPtr feedback, AppClock* clock, QObject* parent)
    : QObject(parent), _feedback(std::move(feedback)), _timer(clock) {
  _startedAtMs = _timer.clock()->nowMs();
  if (!_feedback) _feedback = makeTaskFeedback();
  _fraction = _feedback->progress();
  _processed = _feedback->processed();
  _total = _feedback->total();
  _stepName = _feedback->stepName();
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
  const qint64 processed = _feedback->processed();
  const qint64 total = _feedback->total();
  const qint64 seconds = std::max<qint64>(0, _timer.clock()->nowMs() - _startedAtMs) / 1000;
  QString stepName = _feedback->stepName();
  if (fraction == _fraction && processed == _processed && total == _total &&
      seconds == _elapsedSeconds && stepName == _stepName)
    return;
  _fraction = fraction;
  _processed = processed;
  _total = total;
  _stepName = std::move(stepName);
  _elapsedSeconds = seconds;
  emit progressChanged(fraction, processed, total);
}

}  // namespace terrakit
