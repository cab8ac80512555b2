// One running task on screen: its progress line and its cancel.
#include "core/widgets/app_task_progress.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace terrakit;

TEST(AppTaskProgress, DetailLineTellsTheCountWhenKnownAndAlwaysTheTime) {
  const struct {
    qint64 processed, total, seconds;
    const char* step;
    const char* text;
    const char* unit = "";
  } cases[] = {
      {0, 0, 0, "", "已用时 0s"},
      {0, 0, 12, "", "已用时 12s"},
      {1500, 0, 3, "", "已处理 1500，已用时 3s"},
      {0, 200000, 1, "", "已处理 0 / 200000（0%），已用时 1s"},
      {50000, 200000, 4, "", "已处理 50000 / 200000（25%），已用时 4s"},
      {250, 200, 9, "", "已处理 200 / 200（100%），已用时 9s"},
      // A named step leads the line; one that cannot count is known by its name alone.
      {0, 0, 5, "准备要素", "准备要素，已用时 5s"},
      {1200, 0, 2, "几何计算", "几何计算：已处理 1200，已用时 2s"},
      {1200, 4800, 7, "生成结果图层", "生成结果图层：已处理 1200 / 4800（25%），已用时 7s"},
      // What a step counts follows its numbers.
      {1200, 4800, 7, "生成结果图层", "生成结果图层：已处理 1200 / 4800 个要素（25%），已用时 7s",
       "个要素"},
      {12, 504, 3, "", "已处理 12 / 504 处（2%），已用时 3s", "处"},
      {1500, 0, 3, "检查修复结果", "检查修复结果：已处理 1500 个要素，已用时 3s", "个要素"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppTaskProgress::detailText(c.processed, c.total, c.seconds,
                                          QString::fromUtf8(c.step), QString::fromUtf8(c.unit)),
              QString::fromUtf8(c.text));
}

TEST(AppTaskProgress, FollowsTheFeedbackAndCancelsItOnce) {
  ManualClock clock;
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  AppTaskProgress row(QStringLiteral("正在融合…"), feedback, &clock);
  QSignalSpy cancelled(&row, &AppTaskProgress::cancelRequested);
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("正在融合…"));
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("已用时 0s"));
  EXPECT_EQ(row.cancelButton()->text(), QStringLiteral("取消"));

  feedback->beginStep(4);
  feedback->addProcessed(1);
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("已用时 0s"));  // not before the next read
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("已处理 1 / 4（25%），已用时 0s"));
  // A step that cannot count still says which step runs.
  feedback->beginStep(0, QStringLiteral("生成结果图层"));
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("生成结果图层，已用时 0s"));
  // A counted step says what it counts; the next named step drops it unless it says its own.
  feedback->beginStep(80, QStringLiteral("计算面积"), QStringLiteral("个顶点"));
  feedback->addProcessed(20);
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(row.detailLabel()->text(),
            QStringLiteral("计算面积：已处理 20 / 80 个顶点（25%），已用时 0s"));
  feedback->beginStep(10, QStringLiteral("下一步"));
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("下一步：已处理 0 / 10（0%），已用时 0s"));

  row.cancelButton()->click();
  EXPECT_TRUE(feedback->isCancelled());
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_FALSE(row.cancelButton()->isEnabled());
  EXPECT_EQ(row.cancelButton()->text(), QStringLiteral("正在取消…"));
  row.cancelButton()->click();  // disabled: nothing more
  EXPECT_EQ(cancelled.count(), 1);
}
