#include "core/agent/agent_cancellation.h"

#include "core/async/when_finished.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace terrakit {

namespace detail {

// The flag is read from any thread (a worker's body, the engine through its word); the
// listeners are guarded because a worker may add one while the UI thread cancels.
struct AgentCancellationState {
  std::mutex lock;
  Completer<void> cancelled;
  std::map<int, std::function<void()>> listeners;  // ids count up, so the map keeps their order
  int nextListenerId = 0;
  std::atomic<int32_t> requested{0};
};

}  // namespace detail

namespace {

QFuture<void> neverCancelled() {
  static Completer<void> never;
  return never.future();
}

}  // namespace

void AgentCancellationRegistration::dispose() {
  auto unregister = std::move(_unregister);
  _unregister = nullptr;
  if (unregister) unregister();
}

bool AgentCancellationToken::isCancellationRequested() const {
  return _state && _state->requested.load(std::memory_order_acquire) != 0;
}

const volatile int32_t* AgentCancellationToken::cancelWord() const {
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                std::atomic<int32_t>::is_always_lock_free);
  static const int32_t never = 0;
  return _state ? reinterpret_cast<const volatile int32_t*>(&_state->requested) : &never;
}

void AgentCancellationToken::throwIfCancellationRequested() const {
  if (isCancellationRequested()) throw AgentCancelledException();
}

AgentCancellationRegistration AgentCancellationToken::addCancellationListener(
    std::function<void()> callback) const {
  if (!_state) return {};
  {
    std::lock_guard guard(_state->lock);
    if (!_state->requested.load(std::memory_order_relaxed)) {
      const int id = _state->nextListenerId++;
      _state->listeners.emplace(id, std::move(callback));
      std::weak_ptr<detail::AgentCancellationState> weak = _state;
      return AgentCancellationRegistration([weak, id] {
        if (auto state = weak.lock()) {
          std::lock_guard guard(state->lock);
          state->listeners.erase(id);
        }
      });
    }
  }
  callback();
  return {};
}

QFuture<void> AgentCancellationToken::whenCancelled() const {
  return _state ? _state->cancelled.future() : neverCancelled();
}

AgentCancellationController::AgentCancellationController()
    : _state(std::make_shared<detail::AgentCancellationState>()) {}

AgentCancellationToken AgentCancellationController::token() {
  if (!_token) _token = AgentCancellationToken(_state);
  return *_token;
}

bool AgentCancellationController::cancel() {
  // The map is emptied before any listener runs: a listener that disposes a registration finds
  // nothing to remove, and one added meanwhile runs at once.
  std::vector<std::function<void()>> snapshot;
  {
    std::lock_guard guard(_state->lock);
    if (_state->requested.load(std::memory_order_relaxed)) return false;
    _state->requested.store(1, std::memory_order_release);
    snapshot.reserve(_state->listeners.size());
    for (auto& [id, fn] : _state->listeners) snapshot.push_back(std::move(fn));
    _state->listeners.clear();
  }
  _state->cancelled.complete();
  for (auto& fn : snapshot) fn();
  return true;
}

}  // namespace terrakit
