#pragma once
// The UI side of one piece of long work: reads its TaskFeedback on the UI thread every
// kIntervalMs of the app clock and tells what moved in progressChanged. However often the
// workers report, the screen gets at most ten updates a second, and no worker ever touches a
// widget.
#include "core/app_clock.h"
#include "core/async/task_feedback.h"

#include <QObject>

namespace terrakit {

class TaskFeedbackWatcher : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kIntervalMs = 100;

  // Starts watching at once; `clock` defaults to the app's current clock.
  explicit TaskFeedbackWatcher(TaskFeedbackPtr feedback, AppClock* clock = nullptr,
                               QObject* parent = nullptr);

  const TaskFeedbackPtr& feedback() const { return _feedback; }
  // The values of the last read: the done share (negative while unknown), the processed count
  // and the total of the current step, and the whole seconds since watching began.
  double fraction() const { return _fraction; }
  qint64 processed() const { return _processed; }
  qint64 total() const { return _total; }
  qint64 elapsedSeconds() const { return _elapsedSeconds; }
  // The name of the step that runs, as of the last read; empty when the work names none.
  const QString& stepName() const { return _stepName; }
  // What the step counts ("个要素"), as of the last read; empty when the work does not say.
  const QString& stepUnit() const { return _stepUnit; }

  // Reads the feedback now (and emits when something moved); the regular reads go on.
  void poll();
  void stop() { _timer.stop(); }

signals:
  // Emitted when the share, the count, the total, the step's name or unit or the elapsed whole
  // seconds changed.
  void progressChanged(double fraction, qint64 processed, qint64 total);

private:
  void schedule();

  TaskFeedbackPtr _feedback;
  AppTimer _timer;
  qint64 _startedAtMs = 0;
  double _fraction = -1;
  qint64 _processed = 0;
  qint64 _total = 0;
  qint64 _elapsedSeconds = 0;
  QString _stepName;
  QString _stepUnit;
};

}  // namespace terrakit
