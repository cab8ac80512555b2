// Engine work run as a listed task: listed while it runs, stopped through the engine's cancel
// flag, and its answer dropped once cancelled.
#include "core/mivo/engine_task.h"

#include <gtest/gtest.h>

#include "support/wait.h"

#include <QTest>

#include <atomic>

using namespace terrakit;

namespace {

// How the finished task ended: its answer, "cancelled" or "failed".
QString outcome(QFuture<QString> f) {
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs))
    return QStringLiteral("running");
  try {
    f.waitForFinished();
    return f.result();
  } catch (const TaskCancelled&) {
    return QStringLiteral("cancelled");
  } catch (...) {
    return QStringLiteral("failed");
  }
}

const QString kSquares = QStringLiteral(
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":)"
    R"([[[116,39],[116.02,39],[116.02,39.02],[116,39.02],[116,39]]]}},)"
    R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":)"
    R"([[[116.01,39],[116.03,39],[116.03,39.02],[116.01,39.02],[116.01,39]]]}}]})");

}  // namespace

TEST(EngineTask, IsListedWhileItRunsAndAnswersWhenLeftAlone) {
  std::atomic<bool> release{false};
  auto run = runEngineTask<QString>(QStringLiteral("正在导出…"),
                                    [&release](MivoNative& engine, const TaskFeedbackPtr&) {
                                      while (!release) QThread::msleep(1);
                                      return engine.mergePolygonsGeoJson(kSquares);
                                    });
  ASSERT_EQ(RunningTasks::instance().count(), 1);
  EXPECT_EQ(RunningTasks::instance().tasks()[0].title, QStringLiteral("正在导出…"));
  release = true;
  EXPECT_TRUE(outcome(run).startsWith(QStringLiteral(R"({"type":"FeatureCollection")")));
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
}

TEST(EngineTask, ACancelStopsTheEngineCallAndDropsTheAnswer) {
  // Cancelled while the work runs, before its engine call: the engine sees the flag and stops.
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  auto stopped = runEngineTask<QString>(
      QStringLiteral("正在导出…"),
      [](MivoNative& engine, const TaskFeedbackPtr& f) {
        f->cancel();
        return engine.mergePolygonsGeoJson(kSquares);
      },
      feedback);
  EXPECT_EQ(outcome(stopped), QStringLiteral("cancelled"));
  // Work that finishes in spite of a cancel hands back nothing either.
  auto finished = runEngineTask<QString>(QStringLiteral("正在导出…"),
                                         [](MivoNative&, const TaskFeedbackPtr& f) {
                                           f->cancel();
                                           return QStringLiteral("done");
                                         });
  EXPECT_EQ(outcome(finished), QStringLiteral("cancelled"));
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
}
