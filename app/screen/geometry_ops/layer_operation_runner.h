#pragma once
// The shared pieces of the layer operations that the toolbars start: the danger-toned write
// confirmation, the progress runner and the one-field prompts.
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace terrakit {

class MapViewState;
class AppProgressDialog;

namespace detail {
// Completes `done` like the finished `f`: its answer, or its failure (a cancel included).
template <typename T>
void passOn(const QFuture<T>& f, const Completer<T>& done) {
  try {
    QFuture<T>(f).waitForFinished();  // rethrows the action's failure
    if constexpr (std::is_void_v<T>) {
      done.complete();
    } else {
      if (f.isCanceled() || f.resultCount() < 1) throw TaskCancelled();
      done.complete(f.result());
    }
  } catch (...) {
    done.fail(std::current_exception());
  }
}

// Opens the progress dialog over the map showing `feedback`'s progress and "取消" (null when the
// map has no window) and runs `start` with the map as context 16 ms later, once the dialog has
// been painted, on the map's clock. A map that left the screen meanwhile closes the dialog and
// calls `dropped` instead.
QPointer<AppProgressDialog> openLoadingDialog(MapViewState& map, const QString& text,
                                              const TaskFeedbackPtr& feedback);
void afterLoadingPaint(MapViewState& map, const QPointer<AppProgressDialog>& dialog,
                       std::function<void(QObject* context)> start, std::function<void()> dropped);
void closeLoadingDialog(const QPointer<AppProgressDialog>& dialog);
}  // namespace detail

// Runs `action` under a modal progress dialog showing `text` that the user cannot close. The
// dialog is shown first and the action starts 16 ms later, so the spinner is on screen before
// the work begins; it closes when the action ends, whether it answered or failed, and the
// answer or the failure is passed on unchanged. Without a map window the action runs at once.
// The action is handed the task's feedback: the dialog shows its progress, and its "取消" sets
// the feedback's cancel flag, after which the action is expected to fail with TaskCancelled.
// The task counts among the running tasks until it ends.
template <typename T>
QFuture<T> _runWithLoading(MapViewState& map, const QString& text,
                           std::function<QFuture<T>(const TaskFeedbackPtr&)> action);

// Runs `action` in the background as a task titled `text`: the map lists it with its progress
// and "取消" while the user goes on working. Its answer or failure is passed on unchanged.
template <typename T>
QFuture<T> _runInBackground(const QString& text,
                            std::function<QFuture<T>(const TaskFeedbackPtr&)> action);

// The message of a failure as the toasts show it: the Chinese text of the map operations
// and engine errors, else the exception's own text.
QString _errorText(const std::exception& error);
QString _errorText(const std::exception_ptr& error);

// Asks before layer data or files are overwritten or deleted: the title, "请确认是否继续。",
// the impact in the "影响范围" banner, "取消" and a red button labelled `action`. True only when
// that button was pressed; false at once when the map is off screen.
QFuture<bool> _confirmToolbarWrite(MapViewState& map, const QString& action, const QString& impact,
                                   const QString& title);

// The simplify tolerance's default 0.05 as the prompt shows it: whole numbers without
// decimals, else the shortest decimal text.
QString _trimNum(double value = 0.05);

// "优化顶点": one field with the unit "米(清理容差)", prefilled with _trimNum. The number typed
// (trimmed); none when cancelled or when the text is not a number.
QFuture<std::optional<double>> _promptNumber(MapViewState& map);

// One text field labelled `label` under `title`, prefilled with `initial`. The trimmed text
// (possibly empty) on "确定" or Enter; none when cancelled.
QFuture<std::optional<QString>> _promptText(MapViewState& map, const QString& title,
                                            const QString& label, const QString& initial = {});

struct LayerOpChoice {
  QString label;
  QString key;
};

// A simple list dialog: the title over one button per choice; a choice closes it with its
// key, anything else with none.
QFuture<std::optional<QString>> _promptChoice(MapViewState& map, const QString& title,
                                              const QList<LayerOpChoice>& choices);

template <typename T>
QFuture<T> _runWithLoading(MapViewState& map, const QString& text,
                           std::function<QFuture<T>(const TaskFeedbackPtr&)> action) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  const QPointer<AppProgressDialog> dialog = detail::openLoadingDialog(map, text, feedback);
  if (!dialog) return _runInBackground<T>(text, std::move(action));
  Completer<T> done;
  trackTask(text, feedback, done.future(), /*inDialog=*/true);
  detail::afterLoadingPaint(
      map, dialog,
      [dialog, feedback, action = std::move(action), done](QObject* context) {
        QFuture<T> running;
        try {
          running = action(feedback);
        } catch (...) {
          detail::closeLoadingDialog(dialog);
          done.fail(std::current_exception());
          return;
        }
        whenFinished(running, context, [dialog, done](const QFuture<T>& f) {
          detail::closeLoadingDialog(dialog);
          detail::passOn(f, done);
        });
      },
      // A map that left the screen before the work began drops it.
      [done] { done.fail(std::make_exception_ptr(TaskCancelled())); });
  return done.future();
}

template <typename T>
QFuture<T> _runInBackground(const QString& text,
                            std::function<QFuture<T>(const TaskFeedbackPtr&)> action) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // Listed before the work starts, so a "取消" pressed as soon as the task shows up always
  // reaches the work, however quickly it would otherwise have ended.
  Completer<T> done;
  trackTask(text, feedback, done.future());
  QFuture<T> running;
  try {
    running = action(feedback);
  } catch (...) {
    done.fail(std::current_exception());
    return done.future();
  }
  whenFinished(running, &RunningTasks::instance(),
               [done](const QFuture<T>& f) { detail::passOn(f, done); });
  return done.future();
}

}  // namespace terrakit
