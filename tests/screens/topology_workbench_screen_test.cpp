// The topology workbench in the whole workbench window, at the smallest size it supports and a
// large one, in the fallback and the interface font: the busy card of every step of a full
// check and of a repair, the toolbar's status chip in the title bar, and the panel after the
// check, after a repair and after a cancel, each drawn whole.
#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_state.h"
#include "features/topology/topology_busy_layer.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "main/title_bar.h"
#include "screen/topology/map_topology_part.h"
#include "screen/topology/topology_panels.h"
#include "screens/screen_host.h"
#include "screens/topology_screen_data.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QVBoxLayout>

#include <deque>

using namespace terrakit;

namespace {

constexpr auto collection = &test::topologyCollection;
constexpr auto gapFeature = &test::topologyGapFeature;
constexpr auto overlapFeature = &test::topologyOverlapFeature;

QString square(double x) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Polygon","coordinates":[[[%1,23],[%2,23],[%2,23.001],[%1,23.001],[%1,23]]]}})")
      .arg(x, 0, 'f', 6)
      .arg(x + 0.001, 0, 'f', 6);
}

QString pointFeature(double lng) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"length_m":3,"angle_deg":0.4},"geometry":{"type":"Point","coordinates":[%1,23.0005]}})")
      .arg(lng, 0, 'f', 6);
}

constexpr int kSquares = 6;

// One call of the engine the test answers when it chooses: what was asked and its answer.
struct HeldCall {
  QString what;
  std::shared_ptr<QPromise<QString>> promise;
};

class TopologyWorkbenchScreen : public test::ScreenTest {
protected:
  void SetUp() override {
    ScreenTest::SetUp();
    AppPrefs::instance().resetForTesting(prefs.path());
    AppPrefs::instance().load();
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    if (writeGate) writeGate->release(1000);
    answerAll();
    delete shell;
    ScreenTest::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  // A fresh workbench at `size` (its widgets built in the font now registered) with a layer of
  // parcels whose checks and repairs wait for the test's answers.
  void makeShell(QSize size) {
    delete shell;
    shell = new HomeShell(HomeShellArgs{});
    stage->layout()->addWidget(shell);
    ASSERT_TRUE(test::showOnScreen(window.get(), size));
    layer = std::make_shared<MapLayer>(
        QStringLiteral("parcels"), QStringLiteral("林地小班（2026 年度更新）"),
        QColor(Qt::darkGreen),
        std::make_shared<LayerData>(test::packLngLatLayer(test::parcelRow(kSquares))));
    MapViewState& s = state();
    s.setState([&] { s.layers().insertOnTop(LRef::vector(layer)); });
    const auto held = [this](const QString& what) {
      auto promise = std::make_shared<QPromise<QString>>();
      promise->start();
      calls.push_back({what, promise});
      return promise->future();
    };
    TopologyDetectors d;
    d.gaps = [held](const Float64Array&, const Uint32Array&, const Uint32Array&, double) {
      return held(QStringLiteral("gaps"));
    };
    d.overlaps = [held](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return held(QStringLiteral("overlaps"));
    };
    d.spikes = [held](const Float64Array&, const Uint32Array&, const Uint32Array&, double, double) {
      return held(QStringLiteral("spikes"));
    };
    d.kinks = [held](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return held(QStringLiteral("kinks"));
    };
    topo()._detectors = d;
    const auto repair = [held](const QString&, const QString&) {
      return held(QStringLiteral("repair"));
    };
    topo()._repairers = {repair, repair, repair, repair};
    // A repair's writing of the layer for the engine waits at its first step until the test
    // lets it go.
    if (writeGate) writeGate->release(1000);
    writeGate = std::make_shared<QSemaphore>();
    topo()._writeRepairInput = [gate = writeGate](const MapLayer& whole,
                                                  const GeoJsonProgress& progress) {
      gate->tryAcquire(1, test::kHangGuardMs);
      return AttributeLoader::_analysisGeoJson(whole, progress);
    };
  }

  MapViewState& state() { return shell->mapView()->state(); }
  MapTopologyPart& topo() { return state().topology(); }

  // What the engine answers to each kind of call.
  QString answerTo(const QString& what) const {
    if (what == QLatin1String("gaps"))
      return collection({gapFeature(0.2), gapFeature(0.35), gapFeature(0.5), gapFeature(0.1)});
    if (what == QLatin1String("overlaps")) return collection({overlapFeature(), overlapFeature()});
    if (what == QLatin1String("spikes"))
      return collection({pointFeature(113.0005), pointFeature(113.0025)});
    if (what == QLatin1String("kinks")) return collection({pointFeature(113.0045)});
    QStringList squares;
    for (int i = 0; i < kSquares; ++i) squares << square(113 + 0.002 * i);
    return collection(squares);
  }
  void answer(HeldCall call) {
    call.promise->addResult(answerTo(call.what));
    call.promise->finish();
  }
  void answerAll() {
    while (!calls.empty()) {
      answer(calls.front());
      calls.pop_front();
    }
  }

  // Answers every call, those the work makes meanwhile too, until `run` ends.
  void answerUntilEnd(const QFuture<void>& run) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          answerAll();
          return run.isFinished();
        },
        test::kHangGuardMs));
    test::settleLayouts();
  }

  // Runs the work until `run` ends, answering each call of the engine once the busy card has
  // been checked while it waited for it. Answers the steps' messages in order.
  QStringList stepThrough(const QFuture<void>& run, const QString& shotPrefix) {
    QStringList steps;
    TopologyBusyLayer* busy = topo().busyLayer();
    while (!run.isFinished()) {
      if (!QTest::qWaitFor([&] { return run.isFinished() || !calls.empty(); },
                           test::kHangGuardMs)) {
        ADD_FAILURE() << "the work neither ended nor asked the engine";
        break;
      }
      if (calls.empty()) break;
      test::settleLayouts();
      const QString message = busy->shownMessage();
      steps << message;
      SCOPED_TRACE(message.toStdString());
      EXPECT_TRUE(busy->isVisible());
      expectCardFits(busy);
      expectChipFits();
      test::saveScreenShot(shotPrefix + QStringLiteral("-step%1").arg(steps.size()));
      answer(calls.front());
      calls.pop_front();
    }
    test::settle(run);
    test::settleLayouts();
    return steps;
  }

  void expectCardFits(TopologyBusyLayer* busy) {
    auto* card = busy->findChild<QWidget*>(QStringLiteral("topologyBusyCard"));
    ASSERT_NE(card, nullptr);
    expectFits(card);
    // The card stands inside the map.
    const QRect inMap(card->mapTo(busy, QPoint(0, 0)), card->size());
    EXPECT_TRUE(busy->rect().contains(inMap));
  }

  // The status chip of the topology toolbar in the title bar: its whole text shows.
  ToolbarSelectionChip* chip() const {
    for (auto* c : shell->titleBar()->findChildren<ToolbarSelectionChip*>())
      if (c->isVisible()) return c;
    return nullptr;
  }
  void expectChipFits() {
    ToolbarSelectionChip* c = chip();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->isVisible());
    if (!c->showsLabel()) {
      // The title bar too narrow for the labels: the chip shows its icon, its text the tooltip.
      EXPECT_EQ(c->toolTip(), c->text());
    } else if (c->shownText() != c->text()) {
      // Only a text longer than the chip may be is cut (with an ellipsis), and then the
      // tooltip holds it whole.
      EXPECT_EQ(c->width(), ToolbarSelectionChip::kMaxWidth) << c->text().toStdString();
      EXPECT_EQ(c->toolTip(), c->text());
    }
    const QWidget* tray = shell->titleBar()->toolbarTray();
    const QRect inTray(c->mapTo(tray, QPoint(0, 0)), c->size());
    EXPECT_TRUE(tray->rect().contains(inTray)) << "the chip lies outside the title bar's tray";
  }

  // The workbench panel inside the map, every text whole, the main button whole and in view.
  void expectPanelFits(const QString& shot) {
    auto* panel = shell->mapView()->findChild<TopologyWorkbenchPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    test::saveScreenShot(shot);
    expectFits(panel);
    const QWidget* map = shell->mapView();
    const QRect panelInMap(panel->mapTo(map, QPoint(0, 0)), panel->size());
    EXPECT_TRUE(map->rect().contains(panelInMap));
    QPushButton* primary = panel->primaryButton();
    ASSERT_NE(primary, nullptr);
    ASSERT_TRUE(primary->isVisible());
    EXPECT_GE(primary->height(), primary->sizeHint().height()) << "the main button is cut";
    // Where the panel does not scroll, all of it shows: the button ends above the panel's edge
    // and no empty room is left under the content.
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QWidget* content = scroll->widget();
    const int needed = content->hasHeightForWidth()
                           ? content->heightForWidth(scroll->viewport()->width())
                           : content->sizeHint().height();
    if (scroll->viewport()->height() >= needed) {
      const QRect inPanel(primary->mapTo(panel, QPoint(0, 0)), primary->size());
      EXPECT_LE(inPanel.bottom(), panel->height() - 1);
      EXPECT_LE(panel->height() - inPanel.bottom(), 40)
          << "empty room under the main button: " << panel->height() - inPanel.bottom() << " px";
    } else {
      EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "content cut without scrolling";
    }
  }

  test::TempDir prefs;
  HomeShell* shell = nullptr;
  std::shared_ptr<MapLayer> layer;
  std::deque<HeldCall> calls;
  std::shared_ptr<QSemaphore> writeGate;
};

}  // namespace

TEST_F(TopologyWorkbenchScreen, CheckRepairAndCancelDrawnWhole) {
  test::inEachFont([&](const QString& font) {
    for (const auto& [size, textScale] : test::kScreenCases) {
      SCOPED_TRACE(QStringLiteral("%1×%2, text at %3")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(textScale)
                       .toStdString());
      window->setPlatformTextScale(textScale);
      makeShell(size);
      const QString at =
          font + QStringLiteral("-%1-%2").arg(size.width()).arg(qRound(textScale * 100));

      // The full check, step by step; then its result in the chip and the panel.
      const QStringList steps =
          stepThrough(topo()._runTopologyWorkbench(layer), QStringLiteral("topology-check-") + at);
      EXPECT_EQ(steps,
                (QStringList{QStringLiteral("检查缝隙…"), QStringLiteral("检查重叠…"),
                             QStringLiteral("检查突刺/细长条…"), QStringLiteral("检查扭结…")}));
      ASSERT_NE(chip(), nullptr);
      EXPECT_EQ(chip()->text(), QStringLiteral("发现 9 处问题"));
      expectChipFits();
      expectFits(shell->titleBar()->toolbarTray());
      expectPanelFits(QStringLiteral("topology-checked-") + at);

      // A repair of the spikes: the card through the repair and its checks, then the panel.
      const QFuture<void> repair = topo()._runSpikeFix(layer);
      auto* confirm = test::waitForOpenDialog<AppConfirmDialog>();
      ASSERT_NE(confirm, nullptr);
      confirm->confirmButton()->click();
      // Its first step, the layer being written for the engine, counted on the card.
      ASSERT_TRUE(QTest::qWaitFor([&] { return topo()._topoBusy; }, test::kHangGuardMs));
      test::settleLayouts();
      EXPECT_TRUE(topo().busyLayer()->detailLabel()->text().startsWith(
          QStringLiteral("准备数据：已处理 0 / %1").arg(kSquares)))
          << topo().busyLayer()->detailLabel()->text().toStdString();
      expectCardFits(topo().busyLayer());
      test::saveScreenShot(QStringLiteral("topology-repair-prepare-") + at);
      writeGate->release();
      const QStringList repairSteps = stepThrough(repair, QStringLiteral("topology-repair-") + at);
      EXPECT_EQ(repairSteps.value(0), QStringLiteral("突刺/细长条修复中…"));
      EXPECT_TRUE(repairSteps.contains(QStringLiteral("重新检测突刺/细长条…")));
      expectChipFits();
      expectPanelFits(QStringLiteral("topology-repaired-") + at);

      // A full check cancelled in its first step: the panel as it stands then.
      const QFuture<void> cancelled = topo()._runTopologyWorkbench(layer);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, test::kHangGuardMs));
      test::settleLayouts();
      topo().busyLayer()->cancelButton()->click();
      answerUntilEnd(cancelled);
      EXPECT_FALSE(topo()._topoBusy);
      expectChipFits();
      expectPanelFits(QStringLiteral("topology-cancelled-") + at);

      // A repair cancelled while the engine works on it.
      const QFuture<void> stopped = topo()._runOverlapFix(layer);
      writeGate->release();
      confirm = test::waitForOpenDialog<AppConfirmDialog>();
      ASSERT_NE(confirm, nullptr);
      confirm->confirmButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, test::kHangGuardMs));
      test::settleLayouts();
      topo().busyLayer()->cancelButton()->click();
      answerUntilEnd(stopped);
      EXPECT_FALSE(topo()._topoBusy);
      expectPanelFits(QStringLiteral("topology-repair-cancelled-") + at);
    }
    delete shell;
    shell = nullptr;
  });
}
