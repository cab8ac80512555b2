// The one feedback path of long work: steps and counts, the feedback that work started on a
// thread takes with it, split work that stops on a cancel, the UI-side reads at most ten times a
// second, and the list of running tasks.
#include "core/async/task_feedback.h"
#include "core/app_clock.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback_watcher.h"

#include <gtest/gtest.h>

#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace terrakit;

TEST(TaskFeedback, StepsCountTheirItemsAndAStatedShareWinsUntilTheNextStep) {
  TaskFeedback f;
  EXPECT_LT(f.progress(), 0);  // nothing known yet
  f.beginStep(8);
  f.addProcessed(2);
  f.addProcessed();
  EXPECT_EQ(f.processed(), 3);
  EXPECT_EQ(f.total(), 8);
  EXPECT_DOUBLE_EQ(f.progress(), 3.0 / 8);
  f.addProcessed(20);  // more than the total reads as done, never beyond
  EXPECT_DOUBLE_EQ(f.progress(), 1.0);
  f.setProgress(0.5);
  EXPECT_DOUBLE_EQ(f.progress(), 0.5);
  f.beginStep(0);  // a step that cannot count: unknown again, the old count gone
  EXPECT_LT(f.progress(), 0);
  EXPECT_EQ(f.processed(), 0);
  EXPECT_EQ(f.total(), 0);
}

TEST(TaskFeedback, TheCurrentFeedbackFollowsNestedScopes) {
  EXPECT_EQ(currentTaskFeedback(), nullptr);
  const TaskFeedbackPtr outer = makeTaskFeedback(), inner = makeTaskFeedback();
  {
    TaskFeedbackScope a(outer);
    EXPECT_EQ(currentTaskFeedback(), outer);
    {
      TaskFeedbackScope b(inner);
      EXPECT_EQ(currentTaskFeedback(), inner);
    }
    EXPECT_EQ(currentTaskFeedback(), outer);
    // Another thread has its own: work started there takes the feedback explicitly.
    TaskFeedbackPtr seen = outer;
    std::thread([&] { seen = currentTaskFeedback(); }).join();
    EXPECT_EQ(seen, nullptr);
  }
  EXPECT_EQ(currentTaskFeedback(), nullptr);
}

TEST(TaskFeedback, SplitWorkCountsEveryItemOnceAndNestedSplitsLeaveTheStep) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  TaskFeedbackScope scope(feedback);
  constexpr qsizetype n = 50000;
  std::atomic<qint64> items{0};
  std::atomic<bool> sawFeedback{true};
  parallelRanges(n, 16, [&](qsizetype b, qsizetype e) {
    if (currentTaskFeedback() != feedback) sawFeedback = false;  // helper threads too
    parallelRanges(4, 1, [](qsizetype, qsizetype) {});           // a split inside a share
    items += e - b;
  });
  EXPECT_EQ(items.load(), n);
  EXPECT_TRUE(sawFeedback.load());
  EXPECT_EQ(feedback->total(), n);
  EXPECT_EQ(feedback->processed(), n);
}

TEST(TaskFeedback, SplitWorkStopsSoonAfterACancel) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  TaskFeedbackScope scope(feedback);
  constexpr qsizetype n = 1'000'000;
  std::atomic<qint64> items{0};
  EXPECT_THROW(parallelRanges(n, 16,
                              [&](qsizetype b, qsizetype e) {
                                feedback->cancel();  // the first piece anywhere cancels
                                items += e - b;
                              }),
               TaskCancelled);
  // Each share ends with the piece it was on: at most eight pieces of 64 items ran.
  EXPECT_LE(items.load(), 8 * 64);
  EXPECT_TRUE(feedback->isCancelled());
}

TEST(TaskFeedbackWatcher, ReadsTheFeedbackAtMostEveryHundredMilliseconds) {
  ManualClock clock;
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  TaskFeedbackWatcher watcher(feedback, &clock);
  QSignalSpy spy(&watcher, &TaskFeedbackWatcher::progressChanged);

  feedback->beginStep(10);
  for (int i = 0; i < 3; ++i) feedback->addProcessed();  // many reports, one update
  clock.advance(TaskFeedbackWatcher::kIntervalMs - 1);
  EXPECT_EQ(spy.count(), 0);
  clock.advance(1);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_DOUBLE_EQ(spy.last().at(0).toDouble(), 0.3);
  EXPECT_EQ(spy.last().at(1).toLongLong(), 3);
  EXPECT_EQ(spy.last().at(2).toLongLong(), 10);

  clock.advance(500);  // nothing moved
  EXPECT_EQ(spy.count(), 1);
  clock.advance(500);  // a whole second has passed: the elapsed time moved
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(watcher.elapsedSeconds(), 1);

  // A step named while its count stands still is news of its own; the name stays with the
  // steps that follow until another is set.
  feedback->setStepName(QStringLiteral("生成结果图层"));
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(watcher.stepName(), QStringLiteral("生成结果图层"));
  feedback->beginStep(4);
  EXPECT_EQ(feedback->stepName(), QStringLiteral("生成结果图层"));
  feedback->beginStep(0, QStringLiteral("准备要素"));
  EXPECT_EQ(feedback->stepName(), QStringLiteral("准备要素"));

  watcher.stop();
  feedback->addProcessed();
  clock.advance(1000);
  EXPECT_EQ(spy.count(), 3);
}

// A step read while another thread begins steps over and over is always one step: its name,
// unit and total with a count of that step, never a new name beside the count before it.
TEST(TaskFeedback, AStepIsReadWhole) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) {
        feedback->beginStep(1000, QStringLiteral("甲"), QStringLiteral("个要素"));
        feedback->addProcessed(7);
      } else {
        feedback->beginStep(2000, QStringLiteral("乙"), QStringLiteral("个顶点"));
        feedback->addProcessed(1900);
      }
    }
    done = true;
  });
  int reads = 0;
  while (!done.load() || reads < 1000) {
    const TaskFeedback::Step s = feedback->step();
    ++reads;
    if (s.name.isEmpty()) continue;  // before the first step
    const bool first = s.name == QStringLiteral("甲");
    ASSERT_EQ(s.unit, first ? QStringLiteral("个要素") : QStringLiteral("个顶点"));
    ASSERT_EQ(s.total, first ? 1000 : 2000);
    ASSERT_TRUE(s.processed == 0 || s.processed == (first ? 7 : 1900))
        << s.name.toStdString() << " " << s.processed;
  }
  worker.join();
}

TEST(RunningTasks, ListsWorkWhileItRunsAndCancelsAllOfIt) {
  RunningTasks& tasks = RunningTasks::instance();
  ASSERT_TRUE(tasks.isEmpty());
  QSignalSpy changed(&tasks, &RunningTasks::changed);
  Completer<void> first, second;
  const TaskFeedbackPtr a = makeTaskFeedback(), b = makeTaskFeedback();
  trackTask(QStringLiteral("正在融合…"), a, first.future());
  trackTask(QStringLiteral("正在叠加分析…"), b, second.future(), /*inDialog=*/true);
  ASSERT_EQ(tasks.count(), 2);
  EXPECT_EQ(tasks.tasks()[0].title, QStringLiteral("正在融合…"));
  EXPECT_FALSE(tasks.tasks()[0].inDialog);
  EXPECT_TRUE(tasks.tasks()[1].inDialog);
  EXPECT_EQ(changed.count(), 2);

  EXPECT_EQ(tasks.cancelAll(), 2);
  EXPECT_TRUE(a->isCancelled());
  EXPECT_TRUE(b->isCancelled());
  EXPECT_EQ(tasks.count(), 2);  // listed until the work has ended

  first.complete();
  EXPECT_TRUE(QTest::qWaitFor([&] { return tasks.count() == 1; }, test::kHangGuardMs));
  second.fail(std::make_exception_ptr(TaskCancelled()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return tasks.isEmpty(); }, test::kHangGuardMs));
  EXPECT_EQ(tasks.cancelAll(), 0);
}
