#pragma once
// Coroutines on the UI thread's event loop: a lazily started task that may await other tasks,
// the detached start of a top-level task, and a suspension that a callback ends. A suspended
// coroutine is always resumed on a later turn of the UI thread's event loop, never inside the
// callback that ended the wait (a stop button's handler, a network read, a timer), so the code
// after an await runs on a clean stack and on the right thread.
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace terrakit {

// Resumes `handle` on a later turn of the UI thread's event loop; safe from any thread.
inline void resumeLater(std::coroutine_handle<> handle) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

template <typename T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A coroutine that starts when it is awaited and hands its value (or its exception) to the
// awaiting coroutine. Owns its frame.
template <typename T>
class [[nodiscard]] Task {
public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : _h(h) {}
  Task(Task&& other) noexcept : _h(std::exchange(other._h, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (_h) _h.destroy();
      _h = std::exchange(other._h, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (_h) _h.destroy();
  }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h.promise().continuation = awaiting;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{_h};
  }

private:
  Handle _h;
};

namespace detail {

template <typename T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

struct DetachedTask {
  struct promise_type {
    DetachedTask get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept {}
  };
};

inline DetachedTask runDetached(Task<void> task, std::function<void(std::exception_ptr)> done) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (done) {
    try {
      done(error);
    } catch (...) {
    }
  }
}

}  // namespace detail

// Runs `task` until its first suspension now and the rest on the event loop; `done` gets its
// exception (null after a normal end). The frame frees itself at the end.
inline void startDetached(Task<void> task, std::function<void(std::exception_ptr)> done = {}) {
  detail::runDetached(std::move(task), std::move(done));
}

// Hands the waiting coroutine its value; only the first call counts, later ones do nothing.
template <typename T>
class Resumer {
public:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> handle;
  };
  explicit Resumer(std::shared_ptr<State> state) : _state(std::move(state)) {}
  void operator()(T value) const {
    if (_state->value) return;
    _state->value.emplace(std::move(value));
    if (_state->handle) resumeLater(_state->handle);
  }
  bool isDone() const { return _state->value.has_value(); }

private:
  std::shared_ptr<State> _state;
};

// `co_await suspendUntil<T>(start)`: calls start(resume) and waits until resume(value) is
// called (at once, from a callback, from a timer); the await then yields that value.
template <typename T>
class SuspendUntil {
public:
  explicit SuspendUntil(std::function<void(Resumer<T>)> start)
      : _start(std::move(start)), _state(std::make_shared<typename Resumer<T>::State>()) {}

  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    _start(Resumer<T>(_state));
    if (_state->value) return false;  // answered at once: no suspension
    _state->handle = h;
    return true;
  }
  T await_resume() { return std::move(*_state->value); }

private:
  std::function<void(Resumer<T>)> _start;
  std::shared_ptr<typename Resumer<T>::State> _state;
};

template <typename T>
SuspendUntil<T> suspendUntil(std::function<void(Resumer<T>)> start) {
  return SuspendUntil<T>(std::move(start));
}

}  // namespace terrakit
