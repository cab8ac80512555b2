#pragma once
// Runs a callback when a future ends, however it ends (result, exception or cancellation),
// in `context`'s thread and only while `context` lives. A future that has already ended runs
// the callback at once.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

namespace terrakit {

template <typename T, typename Fn>
void whenFinished(QFuture<T> future, QObject* context, Fn fn) {
  if (future.isFinished()) {
    fn(future);
    return;
  }
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, fn = std::move(fn)]() mutable {
                     watcher->deleteLater();
                     fn(watcher->future());
                   });
  watcher->setFuture(std::move(future));
}

// The bool a future answered, or `fallback` when it failed or was cancelled.
inline bool futureBool(const QFuture<bool>& f, bool fallback = false) {
  if (f.isCanceled() || f.resultCount() < 1) return fallback;
  try {
    return f.result();
  } catch (...) {
    return fallback;
  }
}

}  // namespace terrakit
