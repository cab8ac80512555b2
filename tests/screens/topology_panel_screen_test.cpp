// The topology workbench panel with results, as drawn on the display beside the layer panel:
// all of it inside the map, every chip, row and button whole.
#include "core/async/running_tasks.h"
#include "core/async/when_finished.h"
#include "features/layers/map_layer.h"
#include "features/topology/topology_busy_layer.h"
#include "features/workbench/map_canvas.h"
#include "features/workbench/map_task_panel.h"
#include "screen/topology/map_topology_part.h"
#include "screen/topology/topology_panels.h"
#include "screens/screen_fit.h"
#include "screens/topology_screen_data.h"
#include "support/map_view_fixture.h"

#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

namespace terrakit {
namespace {

constexpr auto collection = &test::topologyCollection;
constexpr auto gapFeature = &test::topologyGapFeature;
constexpr auto overlapFeature = &test::topologyOverlapFeature;
class TopologyPanelScreen : public test::MapViewFixture {
protected:
  void SetUp() override {
    withLayerPanel = true;
    MapViewFixture::SetUp();
    TopologyDetectors d;
    d.gaps = [](const Float64Array&, const Uint32Array&, const Uint32Array&, double) {
      return QtFuture::makeReadyFuture(
          collection({gapFeature(0.2), gapFeature(0.35), gapFeature(0.5), gapFeature(0.1)}));
    };
    d.overlaps = [](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return QtFuture::makeReadyFuture(collection({overlapFeature(), overlapFeature()}));
    };
    state().topology()._detectors = d;
  }

  // Spikes and kinks listed besides the gaps and overlaps: four groups, the panel scrolls on a
  // small window.
  void listPointIssues() {
    const auto points = [](const Float64Array&, const Uint32Array&, const Uint32Array&, auto...) {
      return QtFuture::makeReadyFuture(collection(
          {QStringLiteral(
               R"({"type":"Feature","properties":{"length_m":3,"angle_deg":0.4},"geometry":{"type":"Point","coordinates":[113.0005,23.0005]}})"),
           QStringLiteral(
               R"({"type":"Feature","properties":{"length_m":2,"angle_deg":0.2},"geometry":{"type":"Point","coordinates":[113.0025,23.0005]}})")}));
    };
    state().topology()._detectors.spikes = points;
    state().topology()._detectors.kinks = points;
  }

  LRefPtr addParcels(int n) {
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(test::parcelRow(n)));
    auto layer =
        std::make_shared<MapLayer>("parcels", QStringLiteral("林地小班"), QColor(Qt::red), data);
    auto ref = LRef::vector(layer);
    state().layers().insertOnTop(ref);
    return ref;
  }
};

}  // namespace

TEST_F(TopologyPanelScreen, WorkbenchPanelWithResultsStaysInsideTheMap) {
  // The map area of the 1600×1000 window under the title bar and above the status bar.
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(1600, 1000 - 48 - 34)));
  const LRefPtr ref = addParcels(4);
  test::settle(state().topology()._computeGaps(ref->layer(), 0.5, 0, 0, true));
  test::settle(state().topology()._computeOverlaps(ref->layer(), 0, false));
  test::settleLayouts();
  auto* panel = view->findChild<TopologyWorkbenchPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  test::saveScreenShot(QStringLiteral("topology-panel"));
  const QRect inView(panel->mapTo(view.get(), QPoint(0, 0)), panel->size());
  EXPECT_TRUE(view->rect().contains(inView))
      << "the panel at " << inView.x() << "," << inView.y() << " " << inView.width() << "×"
      << inView.height() << " in a map of " << view->width() << "×" << view->height();
  for (const QString& fault : test::screenFaults(panel)) ADD_FAILURE() << fault.toStdString();
}

// A wheel notch at `at` in the map view, delivered as the window system delivers one: to the
// widget under the pointer, then to each parent in turn while the one before leaves it unused.
void wheelAt(QWidget* view, QPoint at, int angle) {
  QWidget* window = view->window();
  const QPoint inWindow = view->mapTo(window, at);
  QWidget* receiver = window->childAt(inWindow);
  if (!receiver) receiver = window;
  QWheelEvent e(QPointF(receiver->mapFrom(window, inWindow)),
                QPointF(window->mapToGlobal(inWindow)), QPoint(), QPoint(0, angle), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  QApplication::sendEvent(receiver, &e);
}

// A drag of the primary button from `from` by `by` in the map view, through the window system.
void dragAt(QWidget* view, QPoint from, QPoint by) {
  QWindow* window = view->window()->windowHandle();
  const QPoint start = view->mapTo(view->window(), from);
  QTest::mousePress(window, Qt::LeftButton, {}, start);
  QTest::mouseMove(window, start + by / 2);
  QTest::mouseMove(window, start + by);
  QTest::mouseRelease(window, Qt::LeftButton, {}, start + by);
}

QString viewText(const MapViewport& v) {
  return QStringLiteral("scale %1 at %2, %3")
      .arg(v.scale, 0, 'g', 12)
      .arg(v.focus.x(), 0, 'g', 12)
      .arg(v.focus.y(), 0, 'g', 12);
}

// The wheel and a drag over any panel over the map (the workbench panel with its list scrolled
// to either end, a floating issue list, the task card, the map's own buttons) stay with the
// panel: the map keeps its scale and place. The same wheel over the map itself zooms it.
TEST_F(TopologyPanelScreen, PanelsOverTheMapKeepTheWheelAndDragToThemselves) {
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(900, 560 - 48 - 34)));
  const LRefPtr ref = addParcels(4);
  listPointIssues();
  test::settle(state().topology()._runTopologyWorkbench(ref->layer()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().topology()._topoBusy; }, test::kHangGuardMs));
  test::settleLayouts();
  auto* panel = view->findChild<TopologyWorkbenchPanel*>();
  ASSERT_TRUE(panel && panel->isVisible());
  auto* scroll = panel->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the panel should scroll on this window";
  auto* canvas = view->findChild<MapCanvas*>();
  ASSERT_NE(canvas, nullptr);
  auto* controls = view->findChild<QWidget*>(QStringLiteral("map-quick-controls"));
  ASSERT_TRUE(controls && controls->isVisible());

  const auto at = [&](const QWidget* w, QPoint p) { return w->mapTo(view.get(), p); };
  const auto centre = [&](const QWidget* w) { return at(w, w->rect().center()); };
  const MapViewport before = state().viewport();
  const auto expectMapKept = [&](const char* where) {
    test::settleLayouts();
    EXPECT_TRUE(state().viewport() == before)
        << where << ": the map moved from " << viewText(before).toStdString() << " to "
        << viewText(state().viewport()).toStdString();
  };

  // Over the gap rows brought into view, the list away from its ends.
  TopologyIssueRowsView* rows = panel->rowsOf(TopologyIssueKind::gap);
  ASSERT_NE(rows, nullptr);
  scroll->ensureWidgetVisible(rows, 0, 0);
  test::settleLayouts();
  ASSERT_LT(bar->value(), bar->maximum());
  ASSERT_GT(bar->value(), 0);
  ASSERT_EQ(view->childAt(centre(rows)), rows);
  wheelAt(view.get(), centre(rows), -120);
  wheelAt(view.get(), centre(rows), 120);
  expectMapKept("notches over the panel's list");
  // At either end the list has nothing to do with a notch further: still not the map's.
  bar->setValue(bar->maximum());
  test::settleLayouts();
  wheelAt(view.get(), centre(panel), -120);
  wheelAt(view.get(), centre(panel), -120);
  expectMapKept("notches down over the panel at the end of its list");
  bar->setValue(0);
  test::settleLayouts();
  wheelAt(view.get(), centre(panel->statusLabel()), 120);
  expectMapKept("a notch up over the panel's heading at the top of its list");
  wheelAt(view.get(), at(panel, QPoint(3, panel->height() / 2)), 120);
  expectMapKept("a notch over the panel's edge");
  dragAt(view.get(), centre(panel->statusLabel()), QPoint(-80, 60));
  expectMapKept("a drag from the panel's heading");
  wheelAt(view.get(), centre(controls), 120);
  expectMapKept("a notch over the map's own buttons");

  // The task card of background work.
  Completer<void> running;
  const TaskFeedbackPtr task = makeTaskFeedback();
  task->beginStep(200000, QStringLiteral("生成结果图层"), QStringLiteral("个要素"));
  trackTask(QStringLiteral("正在缓冲…"), task, running.future());
  test::settleLayouts();
  auto* card = view->findChild<MapTaskPanel*>();
  ASSERT_TRUE(card && card->isVisible());
  wheelAt(view.get(), centre(card), 120);
  dragAt(view.get(), at(card, QPoint(8, card->height() / 2)), QPoint(60, -40));
  expectMapKept("the task card");
  running.complete();
  test::settleLayouts();

  // With the workbench closed, the floating lists.
  state().setState([&] { state().topology()._topologyWorkbenchActive = false; });
  test::settleLayouts();
  auto* list = view->findChild<TopologyIssueListPanel*>(QStringLiteral("topologyIssueList0"));
  ASSERT_TRUE(list && list->isVisible());
  for (int angle : {-120, -120, -120, 120, 120, 120})
    wheelAt(view.get(), centre(list->rows()), angle);
  wheelAt(view.get(), centre(list->titleLabel()), 120);
  expectMapKept("a floating issue list");

  // On the map itself the wheel zooms.
  QPoint free = at(canvas, QPoint(canvas->width() / 3, canvas->height() - 60));
  ASSERT_EQ(canvas->childAt(canvas->mapFrom(view.get(), free)), nullptr);
  wheelAt(view.get(), free, 120);
  test::settleLayouts();
  EXPECT_GT(state().viewport().scale, before.scale * 1.05)
      << "the map did not zoom: " << viewText(state().viewport()).toStdString();
}

// Four groups listed on the smallest window: the panel ends above the map's zoom buttons and
// scrolls, so they stay in view and in reach.
TEST_F(TopologyPanelScreen, FourGroupsLeaveTheZoomButtonsFree) {
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(900, 560 - 48 - 34)));
  const LRefPtr ref = addParcels(4);
  const auto points = [](const Float64Array&, const Uint32Array&, const Uint32Array&, auto...) {
    return QtFuture::makeReadyFuture(collection(
        {QStringLiteral(
             R"({"type":"Feature","properties":{"length_m":3,"angle_deg":0.4},"geometry":{"type":"Point","coordinates":[113.0005,23.0005]}})"),
         QStringLiteral(
             R"({"type":"Feature","properties":{"length_m":2,"angle_deg":0.2},"geometry":{"type":"Point","coordinates":[113.0025,23.0005]}})")}));
  };
  state().topology()._detectors.spikes = points;
  state().topology()._detectors.kinks = points;
  test::settle(state().topology()._runTopologyWorkbench(ref->layer()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().topology()._topoBusy; }, test::kHangGuardMs));
  test::settleLayouts();
  auto* panel = view->findChild<TopologyWorkbenchPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  for (TopologyIssueKind kind : {TopologyIssueKind::gap, TopologyIssueKind::overlap,
                                 TopologyIssueKind::spike, TopologyIssueKind::kink})
    EXPECT_NE(panel->repairAllButton(kind), nullptr);
  auto* controls = view->findChild<QWidget*>(QStringLiteral("map-quick-controls"));
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(controls->isVisible());
  test::saveScreenShot(QStringLiteral("topology-panel-four-groups"));
  const QRect panelInView(panel->mapTo(view.get(), QPoint(0, 0)), panel->size());
  const QRect controlsInView(controls->mapTo(view.get(), QPoint(0, 0)), controls->size());
  EXPECT_FALSE(panelInView.intersects(controlsInView))
      << "the panel " << panelInView.y() << "–" << panelInView.bottom() << " over the controls "
      << controlsInView.y() << "–" << controlsInView.bottom();
  EXPECT_TRUE(view->rect().contains(panelInView));
  for (const QString& fault : test::screenFaults(panel)) ADD_FAILURE() << fault.toStdString();
}

// While the full check runs: the map under the busy card with "取消", and the panel saying what
// is being checked instead of a result.
TEST_F(TopologyPanelScreen, RunningCheckShowsItsStepAndCancel) {
  ASSERT_TRUE(test::showOnScreen(view.get(), QSize(1600, 1000 - 48 - 34)));
  const LRefPtr ref = addParcels(4);
  QPromise<QString> held;
  held.start();
  state().topology()._detectors.gaps = [&held](const Float64Array&, const Uint32Array&,
                                               const Uint32Array&,
                                               double) { return held.future(); };
  const auto none = [](const Float64Array&, const Uint32Array&, const Uint32Array&, auto...) {
    return QtFuture::makeReadyFuture(collection({}));
  };
  state().topology()._detectors.spikes = none;
  state().topology()._detectors.kinks = none;
  const QFuture<void> run = state().topology()._runTopologyWorkbench(ref->layer());
  test::settleLayouts();
  TopologyBusyLayer* busy = state().topology().busyLayer();
  ASSERT_TRUE(busy && busy->isVisible());
  ASSERT_TRUE(busy->cancelButton()->isVisible());
  auto* status = view->findChild<QLabel*>(QStringLiteral("topologyStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("检查缝隙…"));
  test::saveScreenShot(QStringLiteral("topology-checking"));
  for (const QString& fault : test::screenFaults(busy)) ADD_FAILURE() << fault.toStdString();
  held.addResult(collection({}));
  held.finish();
  test::settle(run);
  EXPECT_FALSE(busy->isVisible());
}

}  // namespace terrakit
