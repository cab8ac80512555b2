#include "core/agent/agent_cancellation.h"

#include "core/async/when_finished.h"

#include <map>
#include <vector>

namespace terrakit {

namespace detail {

struct AgentCancellationState {
  Completer<void> cancelled;
  std::map<int, std::function<void()>> listeners;  // ids count up, so the map keeps their order
  int nextListenerId = 0;
  bool requested = false;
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

bool AgentCancellationToken::isCancellationRequested() const { return _state && _state->requested; }

void AgentCancellationToken::throwIfCancellationRequested() const {
  if (isCancellationRequested()) throw AgentCancelledException();
}

AgentCancellationRegistration AgentCancellationToken::addCancellationListener(
    std::function<void()> callback) const {
  if (!_state) return {};
  if (_state->requested) {
    callback();
    return {};
  }
  const int id = _state->nextListenerId++;
  _state->listeners.emplace(id, std::move(callback));
  std::weak_ptr<detail::AgentCancellationState> weak = _state;
  return AgentCancellationRegistration([weak, id] {
    if (auto state = weak.lock()) state->listeners.erase(id);
  });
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
  if (_state->requested) return false;
  _state->requested = true;
  _state->cancelled.complete();
  // The map is emptied before any listener runs: a listener that disposes a registration finds
  // nothing to remove, and one added meanwhile runs at once.
  std::vector<std::function<void()>> snapshot;
  snapshot.reserve(_state->listeners.size());
  for (auto& [id, fn] : _state->listeners) snapshot.push_back(std::move(fn));
  _state->listeners.clear();
  for (auto& fn : snapshot) fn();
  return true;
}

}  // namespace terrakit
