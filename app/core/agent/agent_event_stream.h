#pragma once
// The events of one assistant run as a stream: nothing runs before the listener is attached, the
// events arrive in order on the UI thread, and the end of the stream is the end of the run. The
// listener may give up at any time; the run then stops at the next event it tries to deliver.
#include "core/agent/agent_events.h"
#include "core/async/coro_task.h"

#include <QList>

#include <exception>
#include <functional>
#include <memory>
#include "core/error.h"

namespace terrakit {

// Thrown inside a run when its listener gave up; ends the run without further events.
class AgentStreamAbandoned : public ErrorOf<AgentStreamAbandoned> {
public:
  AgentStreamAbandoned() : ErrorOf("the listener gave up", ErrorKind::cancelled) {}
};

namespace detail {
struct AgentEventStreamState;
}

class AgentEventStream;

// What the body of a stream delivers its events through.
class AgentEventSink {
public:
  explicit AgentEventSink(std::shared_ptr<detail::AgentEventStreamState> state)
      : _state(std::move(state)) {}

  // Delivers the event to the listener; throws AgentStreamAbandoned when the listener gave up.
  void send(AgentEventPtr event) const;
  bool isAbandoned() const;
  // Delivers every event of `inner` (started here) until it ends. `observe` sees each event
  // before it is passed on. Throws AgentStreamAbandoned when the listener gave up meanwhile.
  Task<void> forward(AgentEventStream inner,
                     std::function<void(const AgentEventPtr&)> observe = {}) const;

private:
  std::shared_ptr<detail::AgentEventStreamState> _state;
};

class AgentEventStream {
public:
  using Listener = std::function<void(const AgentEventPtr&)>;
  using DoneHandler = std::function<void()>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  using Body = std::function<Task<void>(AgentEventSink)>;

  // A stream that ends without events.
  AgentEventStream();
  explicit AgentEventStream(Body body);
  // A stream of the given events.
  static AgentEventStream of(QList<AgentEventPtr> events);

  // Starts the body on a later turn of the event loop. `onDone` runs once when the body has
  // ended, unless the listener gave up before. When the body fails and `onError` is given,
  // `onError` runs instead of `onDone`. A stream is listened to once.
  void listen(Listener onEvent, DoneHandler onDone = {}, ErrorHandler onError = {});
  // The listener gives up: no further event and no end are delivered.
  void cancel();
  bool isListened() const;
  bool isDone() const;

private:
  friend class AgentEventSink;
  std::shared_ptr<detail::AgentEventStreamState> _state;
};

}  // namespace terrakit
