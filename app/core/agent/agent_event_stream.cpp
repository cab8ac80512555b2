/*
 * Runs a coroutine body and hands its events to one listener, with giving up as a shared flag
 * rather than an interruption. The stream, its sinks and the running body share one state object:
 * listen() stores the handlers there and queues the body, and send() calls the listener directly.
 * After a cancel the body learns of it through an exception at its next send(). forward() nests
 * one stream in another and carries the flag inward.
 */
#include "core/agent/agent_event_stream.h"

#include <QTimer>

#include <stdexcept>

namespace terrakit {

namespace detail {

struct AgentEventStreamState {
  AgentEventStream::Body body;
  AgentEventStream::Listener onEvent;
  AgentEventStream::DoneHandler onDone;
  AgentEventStream::ErrorHandler onError;
  bool listened = false;
  bool cancelled = false;
  bool done = false;
};

}  // namespace detail

namespace {

// The coroutine holds the state by value, so the body's function object and its captures last
// until the body ends, even when the stream is dropped.
Task<void> runBody(std::shared_ptr<detail::AgentEventStreamState> state) {
  if (!state->body) co_return;
  Task<void> body = state->body(AgentEventSink(state));
  co_await std::move(body);
}

Task<void> emitAll(QList<AgentEventPtr> events, AgentEventSink sink) {
  for (const AgentEventPtr& e : events) sink.send(e);
  co_return;
}

}  // namespace

void AgentEventSink::send(AgentEventPtr event) const {
  if (_state->cancelled) throw AgentStreamAbandoned();
  // A copy: the listener may give up (and drop itself) from inside the call.
  const auto onEvent = _state->onEvent;
  if (onEvent) onEvent(event);
}

bool AgentEventSink::isAbandoned() const { return _state->cancelled; }

Task<void> AgentEventSink::forward(AgentEventStream inner,
                                   std::function<void(const AgentEventPtr&)> observe) const {
  // Copied into the coroutine frame, as the sink itself may be gone when the wait ends.
  const auto outer = _state;
  // Weak, since the listener below is stored in this very state and a strong pointer would form a
  // cycle.
  std::weak_ptr<detail::AgentEventStreamState> weakInner = inner._state;
  SuspendUntil<bool> listening([&](Resumer<bool> resume) {
    inner.listen(
        [outer, weakInner, observe, resume](const AgentEventPtr& e) {
          if (resume.isDone()) return;
          if (outer->cancelled) {
            // With the flag set, the inner body's next send() throws and its end handler is
            // skipped, so the wait is released here.
            if (auto s = weakInner.lock()) s->cancelled = true;
            resume(false);
            return;
          }
          if (observe) observe(e);
          const auto onEvent = outer->onEvent;
          if (onEvent) onEvent(e);
        },
        [resume] { resume(true); });
  });
  const bool ended = co_await listening;
  // The outer listener may also give up while no event arrives; inner then still ends with true.
  if (!ended || outer->cancelled) throw AgentStreamAbandoned();
}

AgentEventStream::AgentEventStream() : _state(std::make_shared<detail::AgentEventStreamState>()) {}

AgentEventStream::AgentEventStream(Body body) : AgentEventStream() {
  _state->body = std::move(body);
}

AgentEventStream AgentEventStream::of(QList<AgentEventPtr> events) {
  return AgentEventStream([events](AgentEventSink sink) { return emitAll(events, sink); });
}

void AgentEventStream::listen(Listener onEvent, DoneHandler onDone, ErrorHandler onError) {
  if (_state->listened) throw std::logic_error("an event stream is listened to once");
  _state->listened = true;
  _state->onEvent = std::move(onEvent);
  _state->onDone = std::move(onDone);
  _state->onError = std::move(onError);
  QTimer::singleShot(0, QCoreApplication::instance(), [state = _state] {
    // Given up before this turn: the body never starts and isDone() stays false.
    if (state->cancelled) return;
    startDetached(runBody(state), [state](std::exception_ptr error) {
      // Without an error handler the body's own failures end the stream like a normal end; a
      // run reports its errors as events before it ends.
      state->done = true;
      auto onDone = std::move(state->onDone);
      auto onError = std::move(state->onError);
      state->onEvent = nullptr;
      state->onDone = nullptr;
      state->onError = nullptr;
      if (state->cancelled) return;
      if (error && onError) {
        onError(error);
      } else if (onDone) {
        onDone();
      }
    });
  });
}

void AgentEventStream::cancel() {
  _state->cancelled = true;
  _state->onEvent = nullptr;
  _state->onDone = nullptr;
  _state->onError = nullptr;
}

bool AgentEventStream::isListened() const { return _state->listened; }

bool AgentEventStream::isDone() const { return _state->done; }

}  // namespace terrakit
