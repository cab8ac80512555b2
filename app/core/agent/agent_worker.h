#pragma once
// Background workers of the assistant's tools for file work too large for the UI thread
// (registering a file as a SQL table, converting a file, counting a file's topology issues).
// The worker runs on a pool of its own and talks to its caller through a queued channel:
// progress lines, its result map, and requests to enter a phase that must not be cut off
// half-way (writing an output, registering a table). A stop of the run answers the call at
// once unless such a phase is running or done; the worker itself is never killed: its own
// token is set, it stops at its next check and whatever it still sends is dropped.
#include "core/agent/agent_cancellation.h"
#include "core/json.h"
#include "core/mivo/mivo_native.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace terrakit {

namespace detail {
class AgentWorkerCall;
}

// The worker's side of the channel, handed to the worker's body.
class AgentWorkerChannel {
public:
  explicit AgentWorkerChannel(std::shared_ptr<detail::AgentWorkerCall> call);

  // One progress line for the caller.
  void progress(const QString& line) const;
  // The worker's result map; the first one counts.
  void result(Json result) const;
  // The worker's own token: cancelled when its caller stops it. Hand it to the engine
  // (AgentWorkerEngineScope) and test it between steps.
  const AgentCancellationToken& token() const;

  // Asks the caller to enter an uninterruptible phase and waits for the answer: false once a
  // stop was requested. Use runUninterruptibleWorkerPhase.
  bool enterPhase() const;
  void endPhase() const;

private:
  std::shared_ptr<detail::AgentWorkerCall> _call;
};

using AgentWorkerProgress = std::function<void(const QString& line)>;

namespace detail {
QFuture<Json> startAgentWorker(std::function<void(const AgentWorkerChannel&)> body,
                               AgentWorkerProgress onProgress, const AgentCancellationToken& token);
}

// Runs `entry(channel, message)` on a worker and answers its result map once:
// - the run's token already cancelled: {"status":"cancelled","ok":false}, nothing started;
// - stopped outside a phase: {"status":"cancelled","ok":false} at once;
// - stopped during or after a phase: the worker runs to its end, then
//   {"status":"cancelled","ok":false,"completed_result":its result} (without the key when it
//   sent none);
// - the worker ended without a result (or threw): {"ok":false,"error":"后台任务异常退出。"};
// - otherwise the worker's own map.
// Progress lines go to `onProgress` until a stop. UI thread only; `message` is copied to the
// worker.
template <typename Message>
QFuture<Json> runWorkerWithProgress(
    std::function<void(const AgentWorkerChannel&, const Message&)> entry, Message message,
    AgentWorkerProgress onProgress, const AgentCancellationToken& token) {
  return detail::startAgentWorker([entry = std::move(entry), message = std::move(message)](
                                      const AgentWorkerChannel& send) { entry(send, message); },
                                  std::move(onProgress), token);
}

// Inside a worker: runs `action` as a phase that a stop no longer cuts off, and returns its
// result (or rethrows its error); the caller learns of the phase's end either way. Throws
// AgentCancelledException ("用户已请求停止。") without running `action` when the caller refuses
// the phase because a stop was requested.
template <typename Action>
auto runUninterruptibleWorkerPhase(const AgentWorkerChannel& send, Action&& action)
    -> decltype(action()) {
  if (!send.enterPhase()) throw AgentCancelledException();
  struct PhaseEnd {
    const AgentWorkerChannel& send;
    ~PhaseEnd() { send.endPhase(); }
  } end{send};
  return std::forward<Action>(action)();
}

// Points this worker thread's engine work at the worker's token until the scope ends: vector
// loads and long operations stop soon after a stop, and with `stopsQueries` a running spatial
// SQL query is ended too (the engine's query cancel reaches every running query).
class AgentWorkerEngineScope {
public:
  AgentWorkerEngineScope(MivoNative& engine, const AgentCancellationToken& token,
                         bool stopsQueries = false);
  ~AgentWorkerEngineScope();
  AgentWorkerEngineScope(const AgentWorkerEngineScope&) = delete;
  AgentWorkerEngineScope& operator=(const AgentWorkerEngineScope&) = delete;

private:
  MivoNative& _engine;
  MivoCancelScope _work;
  AgentCancellationRegistration _queries;
};

}  // namespace terrakit
