#pragma once
// Awaiting a QFuture inside a coroutine Task: the coroutine resumes on the UI thread's event loop
// with the finished future, however it ended.
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"

#include <QCoreApplication>
#include <QFuture>

namespace terrakit {

// `co_await untilFinished(future)` yields the finished future (result, failure or cancel).
template <typename T>
SuspendUntil<QFuture<T>> untilFinished(QFuture<T> future) {
  return suspendUntil<QFuture<T>>([future](Resumer<QFuture<T>> resume) {
    whenFinished(future, QCoreApplication::instance(),
                 [resume](const QFuture<T>& f) { resume(f); });
  });
}

}  // namespace terrakit
