/*
 * Tests cancellation from the controller through its token to listeners, the future and the
 * exception, along with the shared event objects that end a run. Listeners run inside cancel() in
 * the order they were added, while the future is awaited with the event loop running.
 */
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_events.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

using namespace terrakit;

TEST(AgentCancellation, CancelNotifiesEachListenerOnceInOrder) {
  AgentCancellationController controller;
  AgentCancellationToken token = controller.token();
  QList<int> calls;
  auto first = token.addCancellationListener([&] { calls << 1; });
  auto disposed = token.addCancellationListener([&] { calls << 2; });
  auto third = token.addCancellationListener([&] {
    calls << 3;
    // Disposes another registration while the notification is still going on; this must not
    // disturb the round.
    first.dispose();  // already notified: nothing to remove
  });
  disposed.dispose();
  // A second dispose has no effect. Listener 2 stays out of the calls below, which read 1, 3.
  disposed.dispose();
  QFuture<void> cancelled = token.whenCancelled();
  EXPECT_FALSE(cancelled.isFinished());
  EXPECT_NO_THROW(token.throwIfCancellationRequested());

  EXPECT_TRUE(controller.cancel());
  EXPECT_EQ(calls, (QList<int>{1, 3}));
  // False says the cancellation had already happened; no listener is run again.
  EXPECT_FALSE(controller.cancel());
  EXPECT_EQ(calls, (QList<int>{1, 3}));
  EXPECT_TRUE(token.isCancellationRequested());
  EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled.isFinished(); }, test::kHangGuardMs));

  // A listener added afterwards runs at once; its registration is inert.
  auto late = token.addCancellationListener([&] { calls << 4; });
  EXPECT_EQ(calls, (QList<int>{1, 3, 4}));
  late.dispose();
  try {
    token.throwIfCancellationRequested();
    ADD_FAILURE() << "no exception";
  } catch (const AgentCancelledException& e) {
    EXPECT_EQ(e.toString(), QStringLiteral("用户已请求停止。"));
  }
}

TEST(AgentCancellation, TheNeverCancelledTokenStaysOpen) {
  // A default-constructed token has no controller behind it, so nothing can cancel it, yet it
  // accepts listeners and hands out a future.
  AgentCancellationToken never;
  bool called = false;
  auto reg = never.addCancellationListener([&] { called = true; });
  reg.dispose();
  QFuture<void> f = never.whenCancelled();
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  EXPECT_FALSE(never.isCancellationRequested());
  EXPECT_FALSE(called);
}

TEST(AgentEvents, SharedEndingsAndTheTruncationNotice) {
  // Compares pointers: repeated calls give the same shared object.
  EXPECT_EQ(AgentDone::instance(), AgentDone::instance());
  EXPECT_EQ(AgentCancelled::instance(), AgentCancelled::instance());
  EXPECT_EQ(AgentCancelling::instance(), AgentCancelling::instance());
  EXPECT_EQ(AgentNotice::truncatedReply()->message,
            QStringLiteral("回复达到单次长度上限被截断，可回复“继续”获取后续内容。"));
  const AgentPartiallyCompleted partial({"/a.csv", "/b.tif"});
  EXPECT_EQ(partial.artifacts, (QStringList{"/a.csv", "/b.tif"}));
}
