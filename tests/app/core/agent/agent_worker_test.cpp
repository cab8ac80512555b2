/*
 * Runs small bodies through runWorkerWithProgress and checks how the returned future ends: with a
 * result, an error or a cancelled answer. A body works on another thread, so atomics tell the test
 * how far it has come and a Gate holds it there while the test cancels. A stop normally answers at
 * once; after an uninterruptible phase has begun, the answer waits for the body and carries its
 * result along.
 */
#include "core/agent/agent_worker.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <future>

using namespace terrakit;

namespace {

using Body = std::function<void(const AgentWorkerChannel&, const int&)>;

// A one-shot signal between the test and a worker body.
struct Gate {
  // Opens once: a second set_value would throw. The shared future lets wait() be const and return
  // at once after the opening.
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
  void wait() const { future.wait(); }
};

Json ok(int value) {
  Json r = Json::object();
  r["ok"] = true;
  r["value"] = value;
  return r;
}

// The progress callback captures this, so a run must outlive the delivery of its progress lines.
// The message is 7 in every run.
struct WorkerRun {
  AgentCancellationController controller;
  QStringList progress;
  QFuture<Json> start(Body body) {
    return runWorkerWithProgress<int>(
        std::move(body), 7, [this](const QString& line) { progress << line; }, controller.token());
  }
};

Json settled(const QFuture<Json>& f) {
  test::settle(f);
  return f.result();
}

// qWaitFor handles events while it polls, so queued deliveries arrive meanwhile. A failed ASSERT
// leaves this helper, not the calling test.
void waitFor(const std::atomic<bool>& flag) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return flag.load(); }, test::kHangGuardMs));
}

}  // namespace

TEST(AgentWorker, ResultProgressAndAbnormalEnds) {
  {
    WorkerRun run;
    const Json r = settled(run.start([](const AgentWorkerChannel& send, const int& message) {
      send.progress(QStringLiteral("一"));
      send.progress(QStringLiteral("二"));
      send.result(ok(message));
      send.result(ok(99));  // only the first result counts
    }));
    EXPECT_EQ(r.dump(), R"({"ok":true,"value":7})");
    EXPECT_EQ(run.progress, (QStringList{QStringLiteral("一"), QStringLiteral("二")}));
  }
  // Returning without a result and throwing end alike; the text of the exception, "boom", does not
  // reach the caller.
  const Body endings[] = {
      [](const AgentWorkerChannel&, const int&) {},
      [](const AgentWorkerChannel& send, const int&) {
        send.progress(QStringLiteral("x"));
        throw std::runtime_error("boom");
      },
  };
  for (const Body& body : endings) {
    WorkerRun run;
    EXPECT_EQ(settled(run.start(body)).dump(), R"({"ok":false,"error":"后台任务异常退出。"})");
  }
}

TEST(AgentWorker, ATokenCancelledFirstStartsNothing) {
  WorkerRun run;
  run.controller.cancel();
  std::atomic<bool> ran{false};
  QFuture<Json> f = run.start([&](const AgentWorkerChannel&, const int&) { ran = true; });
  ASSERT_TRUE(f.isFinished());
  EXPECT_EQ(f.result().dump(), R"({"status":"cancelled","ok":false})");
  // Gives queued work a chance to run before ran is checked; without this a late start could go
  // unseen.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran.load());
}

TEST(AgentWorker, AStopIsAnsweredAtOnceEvenByABodyIgnoringItsToken) {
  WorkerRun run;
  Gate release;
  std::atomic<bool> started{false}, done{false}, sawStop{false};
  QFuture<Json> f = run.start([&](const AgentWorkerChannel& send, const int&) {
    started = true;
    release.wait();  // deaf to its token meanwhile
    sawStop = send.token().isCancellationRequested();
    send.progress(QStringLiteral("after the stop"));
    send.result(ok(1));
    done = true;
  });
  // The stop has to meet a running body; cancelling earlier would test the refusal to start
  // instead.
  waitFor(started);
  EXPECT_FALSE(f.isFinished());
  run.controller.cancel();
  // Answered inside the cancel, before the worker has done anything more.
  ASSERT_TRUE(f.isFinished());
  EXPECT_EQ(f.result().dump(), R"({"status":"cancelled","ok":false})");

  release.open();
  // The body refers to locals of this test, so it must be through with them before the test
  // returns. Events are handled next so that a late progress line or result would show in the
  // checks below.
  waitFor(done);
  QCoreApplication::processEvents();
  EXPECT_TRUE(sawStop.load());
  EXPECT_TRUE(run.progress.isEmpty());
  EXPECT_EQ(f.result().dump(), R"({"status":"cancelled","ok":false})");
}

TEST(AgentWorker, AStopDuringAPhaseWaitsForItAndReportsWhatWasCompleted) {
  WorkerRun run;
  Gate release;
  std::atomic<bool> inPhase{false};
  QFuture<Json> f = run.start([&](const AgentWorkerChannel& send, const int&) {
    // The phase hands back what its action returns, so 42 becomes the value of the completed
    // result.
    const int committed = runUninterruptibleWorkerPhase(send, [&] {
      inPhase = true;
      release.wait();
      return 42;
    });
    send.progress(QStringLiteral("after the phase"));
    send.result(ok(committed));
  });
  waitFor(inPhase);
  run.controller.cancel();
  // A cancelled answer given too early would show here, while the action is still held at the
  // gate.
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  release.open();
  EXPECT_EQ(settled(f).dump(),
            R"({"status":"cancelled","ok":false,"completed_result":{"ok":true,"value":42}})");
  EXPECT_TRUE(run.progress.isEmpty());
}

TEST(AgentWorker, AStopAfterAPhaseStillWaitsForTheResult) {
  WorkerRun run;
  Gate release;
  std::atomic<bool> phaseDone{false};
  QFuture<Json> f = run.start([&](const AgentWorkerChannel& send, const int&) {
    // Even an empty action counts as completed work: from here on a stop waits for the result
    // instead of answering without it.
    runUninterruptibleWorkerPhase(send, [] {});
    phaseDone = true;
    release.wait();
    send.result(ok(5));
  });
  waitFor(phaseDone);
  QCoreApplication::processEvents();  // the phase's end reaches the caller
  run.controller.cancel();
  EXPECT_FALSE(f.isFinished());
  release.open();
  EXPECT_EQ(settled(f).dump(),
            R"({"status":"cancelled","ok":false,"completed_result":{"ok":true,"value":5}})");
}

TEST(AgentWorker, APhaseAskedForAfterAStopIsRefused) {
  WorkerRun run;
  Gate release;
  std::atomic<bool> started{false}, done{false}, committed{false};
  QString refusal;
  QFuture<Json> f = run.start([&](const AgentWorkerChannel& send, const int&) {
    started = true;
    release.wait();
    try {
      // The phase checks for a stop before it runs the action, so a refusal means that nothing was
      // committed.
      runUninterruptibleWorkerPhase(send, [&] { committed = true; });
    } catch (const AgentCancelledException& e) {
      refusal = e.message();
    }
    send.result(ok(0));
    done = true;
  });
  waitFor(started);
  run.controller.cancel();
  ASSERT_TRUE(f.isFinished());
  release.open();
  waitFor(done);
  QCoreApplication::processEvents();
  EXPECT_FALSE(committed.load());
  // A plain string written by the worker; it is read only after done was seen, which makes the
  // write visible here.
  EXPECT_EQ(refusal, QStringLiteral("用户已请求停止。"));
  EXPECT_EQ(f.result().dump(), R"({"status":"cancelled","ok":false})");
}

TEST(AgentWorker, APhaseEndsWhenItsActionThrows) {
  WorkerRun run;
  QFuture<Json> f = run.start([](const AgentWorkerChannel& send, const int&) {
    try {
      // The exception passes through the phase to the body, which may catch it and still send a
      // normal result.
      runUninterruptibleWorkerPhase(send, []() -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
    }
    // Outside the phase again: a stop would end the call at once; here the result counts.
    send.result(ok(3));
  });
  EXPECT_EQ(settled(f).dump(), R"({"ok":true,"value":3})");
}
