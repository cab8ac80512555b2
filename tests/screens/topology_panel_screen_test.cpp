// The topology workbench panel with results, as drawn on the display beside the layer panel:
// all of it inside the map, every chip, row and button whole.
#include "features/layers/map_layer.h"
#include "features/topology/topology_busy_layer.h"
#include "screen/topology/map_topology_part.h"
#include "screen/topology/topology_panels.h"
#include "screens/screen_fit.h"
#include "screens/topology_screen_data.h"
#include "support/map_view_fixture.h"

#include <QLabel>
#include <QPromise>
#include <QPushButton>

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
