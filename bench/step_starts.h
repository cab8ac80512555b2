#pragma once
// How long a task's card stood at 0 at the start of each step before the step's first count,
// from a sampling of its steps (TaskFeedback::step): the longest of these waits and in which step,
// and when the task first counted at all.
#include "core/async/task_feedback.h"

#include <QString>

namespace terrakit::bench {

class StepStarts {
public:
  // The step as read at `now` seconds into the task.
  void see(const TaskFeedback::Step& step, double now) {
    const QString label = step.name + QStringLiteral("（") + step.unit + QStringLiteral("）");
    if (label != _label || step.processed < _last) {
      // A counting step that ended without a count waited all its length.
      if (!_counted && _total > 0) note(now);
      _label = label;
      _since = now;
      _counted = false;
    }
    _last = step.processed;
    _total = step.total;
    if (!_counted && step.processed > 0) {
      _counted = true;
      if (firstCount < 0) firstCount = now;
      note(now);
    }
  }

  double firstCount = -1;  // seconds into the task; -1: never counted
  double longest = 0;      // the longest wait of a step for its first count
  QString longestStep;

private:
  void note(double now) {
    if (now - _since <= longest) return;
    longest = now - _since;
    longestStep = _label;
  }

  QString _label;
  qint64 _last = -1;
  qint64 _total = 0;
  double _since = 0;
  bool _counted = false;
};

}  // namespace terrakit::bench
