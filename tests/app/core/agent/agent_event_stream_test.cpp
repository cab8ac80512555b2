/*
 * Tests how an event stream ends when its coroutine body throws: with an error handler, without
 * one, and after the listener has cancelled. The three streams run the same failing body and
 * record what their handlers hear.
 */
#include "core/agent/agent_event_stream.h"

#include "core/error.h"

#include "agent_run_fakes.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

AgentEventStream failingStream() {
  return AgentEventStream([](AgentEventSink sink) -> Task<void> {
    sink.send(std::make_shared<AgentTextDelta>("一"));
    throw Error(QStringLiteral("断开"));
    // Not reached, but it makes the lambda a coroutine. Without it the throw would leave the call
    // itself instead of being kept in the task.
    co_return;
  });
}

TEST(AgentEventStream, ABodyFailureReachesTheErrorHandlerInsteadOfTheEnd) {
  struct Outcome {
    int events = 0;
    bool done = false;
    QString error;
  };
  // Shared between the test and the handlers, so a handler that runs late still has a valid
  // record.
  auto withHandler = std::make_shared<Outcome>();
  AgentEventStream a = failingStream();
  a.listen([withHandler](const AgentEventPtr&) { ++withHandler->events; },
           [withHandler] { withHandler->done = true; },
           [withHandler](std::exception_ptr e) { withHandler->error = errorText(e); });

  // Without an error handler a failure ends the stream like a normal end.
  auto withoutHandler = std::make_shared<Outcome>();
  AgentEventStream b = failingStream();
  b.listen([withoutHandler](const AgentEventPtr&) { ++withoutHandler->events; },
           [withoutHandler] { withoutHandler->done = true; });

  // A listener that gave up hears of neither.
  auto gaveUp = std::make_shared<Outcome>();
  AgentEventStream c = failingStream();
  c.listen([](const AgentEventPtr&) {}, [gaveUp] { gaveUp->done = true; },
           [gaveUp](std::exception_ptr) { gaveUp->error = "?"; });
  c.cancel();

  ASSERT_TRUE(test::waitFor([&] { return a.isDone() && b.isDone(); }));
  // Stream c is not waited for above; this gives a wrongly delivered call the chance to show up
  // before the checks.
  test::settle();
  EXPECT_EQ(withHandler->events, 1);
  EXPECT_FALSE(withHandler->done);
  EXPECT_EQ(withHandler->error, "断开");
  EXPECT_EQ(withoutHandler->events, 1);
  EXPECT_TRUE(withoutHandler->done);
  EXPECT_FALSE(gaveUp->done);
  EXPECT_TRUE(gaveUp->error.isEmpty());
}

}  // namespace
