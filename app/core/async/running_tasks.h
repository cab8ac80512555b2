#pragma once
// The long work that runs in this process (geometry operations, exports, queries), each with
// the title it is shown under and its TaskFeedback. Screens list it and cancel it from here,
// and closing the application asks about it and stops it. UI thread only.
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

namespace terrakit {

struct RunningTask {
  quint64 id = 0;
  QString title;  // "正在融合…"
  TaskFeedbackPtr feedback;
  qint64 startedAtMs = 0;
  // Shown by a progress dialog of its own; lists over the map leave it out.
  bool inDialog = false;
};

class RunningTasks : public QObject {
  Q_OBJECT
public:
  static RunningTasks& instance();

  // Registers work until remove(id); answers its id.
  quint64 add(const QString& title, TaskFeedbackPtr feedback, bool inDialog = false);
  void remove(quint64 id);

  // In the order they started.
  const QList<RunningTask>& tasks() const { return _tasks; }
  bool isEmpty() const { return _tasks.isEmpty(); }
  int count() const { return int(_tasks.size()); }
  // Asks every running task to stop; answers how many were asked. Each stays listed until its
  // work has ended.
  int cancelAll();

signals:
  void changed();

private:
  QList<RunningTask> _tasks;
  quint64 _nextId = 1;
};

// Lists `feedback` under `title` while `future` runs.
template <typename T>
quint64 trackTask(const QString& title, const TaskFeedbackPtr& feedback, const QFuture<T>& future,
                  bool inDialog = false) {
  RunningTasks& tasks = RunningTasks::instance();
  const quint64 id = tasks.add(title, feedback, inDialog);
  whenFinished(future, &tasks, [id](const QFuture<T>&) { RunningTasks::instance().remove(id); });
  return id;
}

}  // namespace terrakit
