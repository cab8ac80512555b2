#pragma once
// Cooperative cancellation of one assistant run: the controller belongs to whoever starts the run
// (the chat panel's stop button), the read-only token goes to the run, its model calls, tools and
// workers. The controller is used on the UI thread; a token may be read and listened to from any
// thread (a background worker's body), and its listeners run on the thread that cancels.
#include <QFuture>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include "core/error.h"

namespace terrakit {

class AgentCancelledException : public ErrorOf<AgentCancelledException> {
public:
  AgentCancelledException() : ErrorOf(text(), ErrorKind::cancelled) {}
  static QString text() { return QStringLiteral("用户已请求停止。"); }
  QString toString() const { return text(); }
};

namespace detail {
struct AgentCancellationState;
}

// The handle of one registered listener; dispose() unregisters it (again: nothing).
class AgentCancellationRegistration {
public:
  AgentCancellationRegistration() = default;
  explicit AgentCancellationRegistration(std::function<void()> unregister)
      : _unregister(std::move(unregister)) {}
  void dispose();

private:
  std::function<void()> _unregister;
};

class AgentCancellationToken {
public:
  // The never-cancelled token.
  AgentCancellationToken() = default;
  explicit AgentCancellationToken(std::shared_ptr<detail::AgentCancellationState> state)
      : _state(std::move(state)) {}

  bool isCancellationRequested() const;
  // The flag as a plain 32-bit word for code that polls it without this type (the engine's
  // loads); non-zero once cancellation was requested. Never null.
  const volatile int32_t* cancelWord() const;
  // Throws AgentCancelledException once cancellation was requested.
  void throwIfCancellationRequested() const;
  // Called at once (and an inert registration returned) when cancellation was already requested;
  // otherwise called once, inside cancel(), in registration order.
  AgentCancellationRegistration addCancellationListener(std::function<void()> callback) const;
  // Completes when cancellation is requested; never, for the never-cancelled token.
  QFuture<void> whenCancelled() const;

private:
  std::shared_ptr<detail::AgentCancellationState> _state;
};

class AgentCancellationController {
public:
  AgentCancellationController();
  AgentCancellationToken token();
  // True the first time; later calls do nothing and answer false.
  bool cancel();

private:
  std::shared_ptr<detail::AgentCancellationState> _state;
  std::optional<AgentCancellationToken> _token;
};

}  // namespace terrakit
