// Parts of the workbench as drawn on the display at 1600×1000: the status bar beside the open
// chat panel, the dissolve dialog and the card of background work, each holding its whole text.
#include "core/async/running_tasks.h"
#include "core/widgets/app_task_progress.h"
#include "features/geometry_ops/dissolve_layer_dialog.h"
#include "features/status/status_bar.h"
#include "features/status/status_chips.h"
#include "features/workbench/map_task_panel.h"
#include "screens/screen_host.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QLabel>
#include <QTest>

using namespace terrakit;

namespace {

class WorkbenchPartsScreen : public test::ScreenTest {};

MapStats busyStats(bool withArea) {
  MapStats s;
  s.cursorLng = 117.123456;
  s.cursorLat = 31.654321;
  s.fps = 60;
  s.layerCount = 12;
  s.totalFeatures = 12345;
  s.scaleDenominator = 25000;
  if (withArea) {
    s.vectorAreaM2 = 1234567.8;
    s.planarAreaM2 = 1234000.0;
    s.selectedFeatureCount = 3;
  }
  s.crsLabel = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E");
  return s;
}

}  // namespace

// The bar runs the width of the 1600×1000 window under the map and the open chat panel; all
// of it shows, nothing scrolls out at its right end (the coordinate system's name alone may
// give way).
TEST_F(WorkbenchPartsScreen, StatusBarShowsItsRightEnd) {
  for (const bool withArea : {false, true}) {
    SCOPED_TRACE(withArea ? "an area shown" : "the hint shown");
    ValueNotifier<MapStats> stats(busyStats(withArea));
    ValueNotifier<bool> gpuOn(false);
    ValueNotifier<bool> marker(false);
    ValueNotifier<QColor> background(QColor(Qt::white));
    StatusBarArgs args;
    args.stats = &stats;
    args.gpuOn = &gpuOn;
    args.markerMode = &marker;
    args.mapBgColor = &background;
    auto* bar = new StatusBar(args, stage);
    bar->setGeometry(0, test::kScreenSize.height() - 40, test::kScreenSize.width(), 40);
    bar->setFixedHeight(bar->sizeHint().height());
    show();
    test::saveScreenShot(withArea ? QStringLiteral("status-bar-area")
                                  : QStringLiteral("status-bar-hint"));
    test::ScreenFitOptions options;
    options.elides.insert(bar->crsText());
    expectFits(bar, options);
    delete bar;
  }
}

TEST_F(WorkbenchPartsScreen, DissolveDialogShowsItsWholeNote) {
  show();
  (void)showDissolveLayerDialog(stage, QStringLiteral("林地小班"),
                                {QStringLiteral("地类"), QStringLiteral("小班号"),
                                 QStringLiteral("优势树种"), QStringLiteral("面积")},
                                true, true);
  auto* dialog = test::waitForOpenDialog<DissolveLayerDialog>();
  ASSERT_NE(dialog, nullptr);
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("dissolve-dialog"));
  expectFits(dialog);
}

// The card of background work over a narrow map: each row leads its line with the running
// step's name, with a count or, where the step cannot count, its time alone, and shows it whole.
TEST_F(WorkbenchPartsScreen, TaskCardNamesEachRowsStep) {
  ManualClock clock;
  auto* map = new QWidget(stage);
  map->setGeometry(0, 0, 520, 640);
  auto* panel = new MapTaskPanel(map, &clock);
  Completer<void> dissolving, intersecting;
  const TaskFeedbackPtr dissolve = makeTaskFeedback();
  const TaskFeedbackPtr intersect = makeTaskFeedback();
  trackTask(QStringLiteral("正在融合…"), dissolve, dissolving.future());
  trackTask(QStringLiteral("正在求交…"), intersect, intersecting.future());
  dissolve->beginStep(8148526, QStringLiteral("生成结果图层"), QStringLiteral("个顶点"));
  dissolve->addProcessed(808356);
  intersect->beginStep(0, QStringLiteral("准备要素"));
  clock.advance(1234 * 1000);
  show();
  ASSERT_EQ(panel->rows().size(), 2);
  const QString counted = panel->rows()[0]->detailLabel()->text();
  const QString timed = panel->rows()[1]->detailLabel()->text();
  EXPECT_TRUE(counted.startsWith(QStringLiteral("生成结果图层："))) << counted.toStdString();
  EXPECT_TRUE(counted.contains(QStringLiteral("808356 / 8148526 个顶点"))) << counted.toStdString();
  EXPECT_TRUE(timed.startsWith(QStringLiteral("准备要素"))) << timed.toStdString();
  EXPECT_FALSE(timed.contains(QStringLiteral("已处理"))) << timed.toStdString();
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("task-card-steps"));
  expectFits(panel);
  EXPECT_LE(panel->geometry().right(), map->width());
  EXPECT_LE(panel->geometry().bottom(), map->height());
  dissolving.complete();
  intersecting.complete();
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
}
