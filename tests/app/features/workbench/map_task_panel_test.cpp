// The card over the map that lists the work running in the background.
#include "features/workbench/map_task_panel.h"

#include "core/async/running_tasks.h"
#include "core/widgets/app_task_progress.h"

#include <gtest/gtest.h>

#include "support/wait.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace terrakit;

TEST(MapTaskPanel, ListsBackgroundWorkWithItsProgressUntilItEnds) {
  ManualClock clock;
  QWidget map;
  map.resize(900, 600);
  auto* panel = new MapTaskPanel(&map, &clock);
  map.show();
  EXPECT_TRUE(panel->isHidden());  // nothing runs

  Completer<void> dissolving, repairing;
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  trackTask(QStringLiteral("正在融合…"), feedback, dissolving.future());
  trackTask(QStringLiteral("正在修复无效几何…"), makeTaskFeedback(), repairing.future(),
            /*inDialog=*/true);  // shown by its own dialog: not listed here
  ASSERT_EQ(panel->rows().size(), 1);
  AppTaskProgress* row = panel->rows()[0];
  EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("正在融合…"));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_LE(panel->geometry().bottom(), map.height());

  // What the worker reports reaches the row at the next read.
  feedback->beginStep(200000);
  feedback->addProcessed(50000);
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_EQ(row->detailLabel()->text(), QStringLiteral("已处理 50000 / 200000（25%），已用时 0s"));

  // A long run of a large layer: the line grows past the card's width and wraps, whole, and
  // the card grows with it.
  feedback->beginStep(8148526);
  feedback->addProcessed(808356);
  clock.advance(1234 * 1000);
  QLabel* detail = row->detailLabel();
  EXPECT_EQ(detail->text(), QStringLiteral("已处理 808356 / 8148526（9%），已用时 1234s"));
  // The whole text shows: on one line it would need more than the label's width.
  const QFontMetrics fm(detail->font());
  EXPECT_TRUE(detail->wordWrap() || fm.horizontalAdvance(detail->text()) <= detail->width());
  const auto needed = [&] {
    return fm.boundingRect(QRect(0, 0, detail->width(), 1 << 20), Qt::TextWordWrap, detail->text())
        .height();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return detail->height() >= needed(); }, test::kHangGuardMs));
  EXPECT_LE(detail->geometry().right(), row->width());
  EXPECT_TRUE(panel->geometry().contains(panel->mapTo(&map, row->geometry().bottomRight())));
  EXPECT_LE(panel->geometry().bottom(), map.height());

  row->cancelButton()->click();
  EXPECT_TRUE(feedback->isCancelled());
  EXPECT_EQ(panel->rows().size(), 1);  // until the work has stopped

  dissolving.fail(std::make_exception_ptr(TaskCancelled()));
  repairing.complete();
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
  EXPECT_TRUE(panel->rows().isEmpty());
  EXPECT_TRUE(panel->isHidden());
}
