#pragma once
// Long engine work started from the UI thread as one of the running tasks (an export, a query):
// listed under its title with its progress and "取消" while it runs, asked to stop when the
// application closes, and stopped through the engine's cancel flag. UI thread only.
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"

#include <QFuture>
#include <QString>
#include <QtConcurrent/QtConcurrent>

#include <functional>

namespace terrakit {

// Runs `work` with the worker's engine binding on the work pool, the binding's long work
// pointed at the task's cancel flag. Once the task is cancelled the future fails with
// TaskCancelled, whatever `work` still answered or threw; the work itself may report its steps
// on the feedback it is handed.
template <typename T>
QFuture<T> runEngineTask(const QString& title,
                         std::function<T(MivoNative& engine, const TaskFeedbackPtr& feedback)> work,
                         TaskFeedbackPtr feedback = {}) {
  if (!feedback) feedback = makeTaskFeedback();
  QFuture<T> future = QtConcurrent::run(&workPool(), [work = std::move(work), feedback]() -> T {
    feedback->throwIfCancelled();
    MivoNative& engine = MivoNative::instance();
    const auto run = [&]() -> T {
      TaskFeedbackScope current(feedback);
      MivoCancelScope cancel(engine, feedback.get());
      try {
        return work(engine, feedback);
      } catch (...) {
        feedback->throwIfCancelled();  // an engine call stopped by the cancel
        throw;
      }
    };
    if constexpr (std::is_void_v<T>) {
      run();
      feedback->throwIfCancelled();
    } else {
      T result = run();
      feedback->throwIfCancelled();  // finished after the cancel: dropped
      return result;
    }
  });
  trackTask(title, feedback, future);
  return future;
}

}  // namespace terrakit
