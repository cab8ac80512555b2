#pragma once
// Continuations of futures on the UI thread, results read without throwing, and futures
// completed by hand (a dialog's answer, a chain of steps).
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace terrakit {

// How a continuation of an already finished future runs: at once, or on a later turn of the
// event loop (so that whatever started the work, a cancel right after it say, comes first).
enum class Delivery { direct, queued };

// Runs `fn` with the finished future when it ends, however it ends (result, exception or
// cancellation), in `context`'s thread and only while `context` lives.
template <typename T, typename Fn>
void whenFinished(QFuture<T> future, QObject* context, Fn fn,
                  Delivery delivery = Delivery::direct) {
  if (delivery == Delivery::direct && future.isFinished()) {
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

// The value of a finished future, or none when it failed or was cancelled.
template <typename T>
std::optional<T> resultOf(const QFuture<T>& future) {
  try {
    if (future.isCanceled() || future.resultCount() < 1) return std::nullopt;
    return future.result();
  } catch (...) {
    return std::nullopt;
  }
}

// The bool a future answered, or `fallback` when it failed or was cancelled.
inline bool futureBool(const QFuture<bool>& f, bool fallback = false) {
  return resultOf(f).value_or(fallback);
}

// A future completed by hand. Copies share one promise; only the first completion counts, so
// two ways of ending (a dialog's answer and its destruction, say) can both report safely.
template <typename T>
class Completer {
public:
  Completer() : _state(std::make_shared<State>()) { _state->promise.start(); }
  QFuture<T> future() const { return _state->promise.future(); }
  bool isCompleted() const { return _state->done; }
  void complete(T value) const {
    if (_state->done) return;
    _state->done = true;
    _state->promise.addResult(std::move(value));
    _state->promise.finish();
  }
  // Ends the future with a failure; its readers get the exception rethrown.
  void fail(std::exception_ptr error) const {
    if (_state->done) return;
    _state->done = true;
    _state->promise.setException(std::move(error));
    _state->promise.finish();
  }

private:
  struct State {
    QPromise<T> promise;
    bool done = false;
  };
  std::shared_ptr<State> _state;
};

template <>
class Completer<void> {
public:
  Completer() : _state(std::make_shared<State>()) { _state->promise.start(); }
  QFuture<void> future() const { return _state->promise.future(); }
  bool isCompleted() const { return _state->done; }
  void complete() const {
    if (_state->done) return;
    _state->done = true;
    _state->promise.finish();
  }
  void fail(std::exception_ptr error) const {
    if (_state->done) return;
    _state->done = true;
    _state->promise.setException(std::move(error));
    _state->promise.finish();
  }

private:
  struct State {
    QPromise<void> promise;
    bool done = false;
  };
  std::shared_ptr<State> _state;
};

}  // namespace terrakit
