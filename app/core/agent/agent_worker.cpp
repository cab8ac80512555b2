#include "core/agent/agent_worker.h"

#include "core/async/parallel.h"
#include "core/async/when_finished.h"

#include <QObject>
#include <QThreadPool>

#include <future>
#include <optional>

namespace terrakit {

namespace detail {

// One message from a worker to its caller.
struct AgentWorkerMessage {
  enum class Kind { progress, phaseStart, phaseEnd, result, exit };
  Kind kind = Kind::exit;
  QString text;
  Json result;
  // The caller's answer to a phase request. Dropped unanswered (the caller gone) it reads as a
  // refusal on the worker's side.
  std::shared_ptr<std::promise<bool>> ack;
};

// The caller's side of one call. Lives on the UI thread; the worker emits `message` from its
// own thread and the queued connection hands each one to `handle` in the order sent, so the
// flags need no locks.
class AgentWorkerCall : public QObject {
  Q_OBJECT
public:
  explicit AgentWorkerCall(AgentWorkerProgress onProgress)
      : _onProgress(std::move(onProgress)), _workerToken(_workerController.token()) {
    connect(this, &AgentWorkerCall::message, this, &AgentWorkerCall::handle, Qt::QueuedConnection);
  }

  QFuture<Json> future() const { return _completion.future(); }
  const AgentCancellationToken& workerToken() const { return _workerToken; }
  void setRegistration(AgentCancellationRegistration registration) {
    _registration = std::move(registration);
  }

  // From the worker's thread.
  void post(AgentWorkerMessage m) { emit message(m); }

  // The run was stopped (UI thread, from the run token's listener).
  void stop() {
    if (_completion.isCompleted() || _stopRequested) return;
    _stopRequested = true;
    // A phase that runs or has run is waited for: the caller must learn what it committed.
    if (!_inPhase && !_phaseCompleted) terminate();
  }

signals:
  void message(const terrakit::detail::AgentWorkerMessage& m);

private:
  static Json stoppedResult(const std::optional<Json>& kept) {
    Json r = Json::object();
    r["status"] = "cancelled";
    r["ok"] = false;
    if (kept) r["completed_result"] = *kept;
    return r;
  }

  static void answer(const AgentWorkerMessage& m, bool yes) {
    if (!m.ack) return;
    try {
      m.ack->set_value(yes);
    } catch (const std::future_error&) {
      // answered already
    }
  }

  // Ends the call as stopped now; the worker stops at its next look at its token and what it
  // still sends is dropped.
  void terminate() {
    _workerController.cancel();
    finish(stoppedResult(_kept));
  }

  void finish(Json result) {
    _registration.dispose();
    _completion.complete(std::move(result));
  }

  void handle(const AgentWorkerMessage& m) {
    using Kind = AgentWorkerMessage::Kind;
    if (_completion.isCompleted()) {
      // Nothing may be committed once the call has been answered.
      if (m.kind == Kind::phaseStart) answer(m, false);
      return;
    }
    switch (m.kind) {
      case Kind::progress:
        if (!_stopRequested && _onProgress) _onProgress(m.text);
        break;
      case Kind::phaseStart:
        if (!m.ack) break;
        if (_stopRequested) {
          answer(m, false);
          terminate();
        } else {
          _inPhase = true;
          answer(m, true);
        }
        break;
      case Kind::phaseEnd:
        _inPhase = false;
        _phaseCompleted = true;
        break;
      case Kind::result:
        if (_stopRequested) {
          _kept = m.result;
          _phaseCompleted = false;
        } else {
          finish(m.result);
        }
        break;
      case Kind::exit:
        if (_stopRequested) {
          finish(stoppedResult(_kept));
        } else {
          Json r = Json::object();
          r["ok"] = false;
          r["error"] = "后台任务异常退出。";
          finish(std::move(r));
        }
        break;
    }
  }

  AgentWorkerProgress _onProgress;
  AgentCancellationController _workerController;
  AgentCancellationToken _workerToken;
  AgentCancellationRegistration _registration;
  Completer<Json> _completion;
  bool _stopRequested = false;
  bool _inPhase = false;
  bool _phaseCompleted = false;
  std::optional<Json> _kept;
};

namespace {

// Workers of their own: a long file job never waits behind the shared pool's work, and a worker
// that is slow to notice its stop holds none of the shared threads.
QThreadPool& agentWorkerPool() {
  static QThreadPool* pool = makeDedicatedPool(4);
  return *pool;
}

}  // namespace

QFuture<Json> startAgentWorker(std::function<void(const AgentWorkerChannel&)> body,
                               AgentWorkerProgress onProgress,
                               const AgentCancellationToken& token) {
  if (token.isCancellationRequested()) {
    Completer<Json> stopped;
    stopped.complete(Json{{"status", "cancelled"}, {"ok", false}});
    return stopped.future();
  }
  std::shared_ptr<AgentWorkerCall> call(new AgentWorkerCall(std::move(onProgress)),
                                        [](AgentWorkerCall* c) { c->deleteLater(); });
  std::weak_ptr<AgentWorkerCall> weak = call;
  call->setRegistration(token.addCancellationListener([weak] {
    if (auto c = weak.lock()) c->stop();
  }));
  QFuture<Json> future = call->future();
  agentWorkerPool().start([call, body = std::move(body)] {
    const AgentWorkerChannel channel(call);
    // Stopped while it waited for a thread: the body never starts.
    if (!call->workerToken().isCancellationRequested()) {
      try {
        body(channel);
      } catch (...) {
        // An escaped failure is reported as the worker ending without a result.
      }
    }
    call->post({AgentWorkerMessage::Kind::exit, {}, {}, {}});
  });
  return future;
}

}  // namespace detail

AgentWorkerChannel::AgentWorkerChannel(std::shared_ptr<detail::AgentWorkerCall> call)
    : _call(std::move(call)) {}

void AgentWorkerChannel::progress(const QString& line) const {
  _call->post({detail::AgentWorkerMessage::Kind::progress, line, {}, {}});
}

void AgentWorkerChannel::result(Json result) const {
  _call->post({detail::AgentWorkerMessage::Kind::result, {}, std::move(result), {}});
}

const AgentCancellationToken& AgentWorkerChannel::token() const { return _call->workerToken(); }

bool AgentWorkerChannel::enterPhase() const {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  _call->post({detail::AgentWorkerMessage::Kind::phaseStart, {}, {}, std::move(promise)});
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;  // the request was dropped unanswered
  }
}

void AgentWorkerChannel::endPhase() const {
  _call->post({detail::AgentWorkerMessage::Kind::phaseEnd, {}, {}, {}});
}

AgentWorkerEngineScope::AgentWorkerEngineScope(MivoNative& engine,
                                               const AgentCancellationToken& token,
                                               bool stopsQueries)
    : _engine(engine), _work(engine, token.cancelWord()) {
  engine.setLoadCancelFlag(token.cancelWord());
  // The listener runs on the cancelling thread: it calls the engine's function itself, which
  // may be called from any thread, rather than this thread's binding.
  if (stopsQueries && engine.api().mivo_sql_cancel) {
    _queries = token.addCancellationListener([cancel = engine.api().mivo_sql_cancel] { cancel(); });
  }
}

AgentWorkerEngineScope::~AgentWorkerEngineScope() {
  _queries.dispose();
  _engine.setLoadCancelFlag(nullptr);
}

}  // namespace terrakit

#include "agent_worker.moc"
