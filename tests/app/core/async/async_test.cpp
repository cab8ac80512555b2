/*
 * Exercises the helpers that split work over threads and carry on when futures finish. The range
 * tests count items to show that nothing is lost, run twice or stuck on a full pool. The
 * continuation tests answer futures by hand through Completer and turn the event loop to see what
 * runs at once and what only later. Failures are injected throughout, to show whether they are
 * rethrown or turned into a fallback value.
 */
#include "core/async/parallel.h"
#include "core/async/run_in_order.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QTest>
#include <QtConcurrent/QtConcurrent>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace terrakit;

TEST(ParallelRanges, CoversEveryItemOnceAndRethrowsAChunksFailure) {
  // The sizes cover no items, fewer items than the chunk argument of 100, and enough to be split.
  for (qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(100000)}) {
    std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
    parallelRanges(n, 100, [&](qsizetype b, qsizetype e) {
      for (qsizetype i = b; i < e; ++i) hits[size_t(i)]++;
    });
    for (qsizetype i = 0; i < n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << n << " " << i;
  }
  EXPECT_THROW(parallelRanges(100000, 100,
                              [](qsizetype b, qsizetype) {
                                // Only chunks after the first throw, so the failure has to travel
                                // from a later chunk back to the caller.
                                if (b > 0) throw std::runtime_error("chunk");
                              }),
               std::runtime_error);
}

TEST(ParallelRanges, SplitsInsidePoolTasksFinishWhenThePoolIsFull) {
  // Every pool thread runs a task that splits again: helpers can only come from idle threads,
  // so the splits run inline instead of waiting for threads that never come free.
  const int tasks = workPool().maxThreadCount() * 2;
  std::atomic<qint64> total{0};
  QList<QFuture<void>> futures;
  for (int t = 0; t < tasks; ++t) {
    futures << QtConcurrent::run(&workPool(), [&] {
      parallelRanges(1 << 16, 1 << 10, [&](qsizetype b, qsizetype e) { total += e - b; });
      SideTask side([&] { total += 1; });
    });
  }
  for (auto& f : futures) f.waitForFinished();
  // Each task adds 65,536 items from its ranges and 1 from its side task, which must therefore
  // have run by the time the task ends. Eight tasks would give 524,296.
  EXPECT_EQ(total.load(), qint64(tasks) * ((1 << 16) + 1));
}

TEST(TaskFeedback, CancelIsSeenThroughTheEngineWordAndStopsWork) {
  TaskFeedback feedback;
  EXPECT_EQ(*feedback.cancelWord(), 0);
  EXPECT_NO_THROW(feedback.throwIfCancelled());
  // A negative progress means that no share is known yet.
  EXPECT_LT(feedback.progress(), 0);
  feedback.setProgress(0.25);
  EXPECT_EQ(feedback.progress(), 0.25);
  feedback.cancel();
  EXPECT_NE(*feedback.cancelWord(), 0);
  EXPECT_THROW(feedback.throwIfCancelled(), TaskCancelled);
}

TEST(Continuations, FirstCompletionWinsAndResultsNeverThrow) {
  Completer<int> done;
  done.complete(1);
  done.complete(2);
  ASSERT_TRUE(done.future().isFinished());
  EXPECT_EQ(done.future().results(), QList<int>{1});
  EXPECT_EQ(resultOf(done.future()), std::optional<int>(1));

  QFuture<bool> failed = QtConcurrent::run([]() -> bool { throw std::runtime_error("x"); });
  try {
    failed.waitForFinished();  // rethrows the task's failure
  } catch (...) {
  }
  // A failed future reads as false, or as the second argument when one is given.
  EXPECT_FALSE(futureBool(failed));
  EXPECT_TRUE(futureBool(failed, true));

  // A finished future continues at once, or on a later turn when queued.
  QObject context;
  int direct = 0, queued = 0;
  whenFinished(done.future(), &context, [&](const QFuture<int>&) { ++direct; });
  whenFinished(
      done.future(), &context, [&](const QFuture<int>&) { ++queued; }, Delivery::queued);
  // No event loop has turned yet, so only the direct delivery can have run; the queued one needs
  // the wait below.
  EXPECT_EQ(direct, 1);
  EXPECT_EQ(queued, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return queued == 1; }, test::kHangGuardMs));
}

TEST(Continuations, StepsRunOneAfterAnotherAndAFailedStepCountsFalse) {
  // Each step is answered by hand: the next one may only start once the one before has ended.
  QObject context;
  QList<Completer<bool>> answers(3);
  QList<int> started;
  std::optional<QList<bool>> results;
  runInOrder(
      &context, 3,
      [&](int i) {
        started << i;
        return answers[i].future();
      },
      [&](QList<bool> r) { results = r; });
  EXPECT_EQ(started, QList<int>{0});
  QCoreApplication::processEvents();
  EXPECT_EQ(started, QList<int>{0});  // nothing moves while the first step runs
  answers[0].complete(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 2; }, test::kHangGuardMs));
  // A failed step answers false and the chain goes on.
  answers[1].fail(std::make_exception_ptr(std::runtime_error("step")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 3; }, test::kHangGuardMs));
  // Two answers are in, but the results are handed over only after the last step has ended.
  EXPECT_FALSE(results);
  answers[2].complete(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return results.has_value(); }, test::kHangGuardMs));
  EXPECT_EQ(*results, (QList<bool>{true, false, true}));
  EXPECT_EQ(started, (QList<int>{0, 1, 2}));

  std::optional<QList<bool>> none;
  runInOrder(
      &context, 0, [](int) { return QtFuture::makeReadyFuture(true); },
      [&](QList<bool> r) { none = r; });
  // With no steps the final callback runs inside the call itself, with an empty list and no turn
  // of the event loop.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isEmpty());
}

TEST(Continuations, ADialogAnswersOnceWhetherFinishedOrTornDown) {
  QWidget window;
  window.show();
  auto* answered = new QDialog(&window);
  QFuture<int> a = openAppModalForAnswer<int>(
      answered, [](int code) { return code + 10; }, -1);
  answered->done(QDialog::Accepted);
  EXPECT_TRUE(QTest::qWaitFor([&] { return a.isFinished(); }, test::kHangGuardMs));
  // Accepted is 1, which the lambda maps to 11; a list of one entry shows that the dialog answered
  // once.
  EXPECT_EQ(a.results(), QList<int>{11});

  auto* torn = new QDialog(&window);
  QFuture<int> b = openAppModalForAnswer<int>(
      torn, [](int code) { return code; }, -1);
  delete torn;
  // Deleting an open dialog settles its future with the fallback -1 before delete returns, so code
  // waiting for an answer is not left hanging.
  ASSERT_TRUE(b.isFinished());
  EXPECT_EQ(b.results(), QList<int>{-1});
}
