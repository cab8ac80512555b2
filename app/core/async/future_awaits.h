#pragma once
// Awaiting a QFuture inside a coroutine Task: the coroutine resumes on the UI thread's event loop
// with the finished future, however it ended.
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"
#include "core/error.h"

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

// The value of a finished future; rethrows its failure, and a cancelled future or one without a
// value fails with "请求已取消".
template <typename T>
T finishedValue(const QFuture<T>& future) {
  QFuture<T> copy = future;
  copy.waitForFinished();  // already finished; throws its exception
  if (copy.isCanceled() || copy.resultCount() < 1) throw Error(QStringLiteral("请求已取消"));
  return copy.result();
}

}  // namespace terrakit
