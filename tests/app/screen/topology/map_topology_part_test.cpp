// The topology workbench on the map: the layer its commands act on, the detection commands with
// the engine's answers given by the test (and, at the end, by the engine itself), the toasts,
// the busy state and the markers over the map.
#include "screen/topology/map_topology_part.h"

#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/mivo/mivo_error.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/map_layer.h"
#include "features/map/parts/map_panels_part.h"
#include "features/status/map_quick_controls.h"
#include "features/topology/topology_busy_layer.h"
#include "features/topology/topology_marker_layer.h"
#include "features/workbench/map_canvas.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <memory>

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;
using test::settle;

// What a check answers when it finds nothing, and the default answer of all four kinds.
const QString kEmpty = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");

// An empty list gives the same text as kEmpty.
QString collection(const QStringList& features) {
  return QStringLiteral(R"({"type":"FeatureCollection","features":[)") + features.join(u',') +
         QStringLiteral("]}");
}

// A gap triangle near 113°E 23°N, `dx` degrees east.
QString gapFeature(double area, double dx = 0) {
  // The area is a property of its own and not worked out from the ring, which really encloses
  // several thousand square metres, so a test can pick any size. Six fixed decimals keep small
  // shifts: with the default six significant digits, 113.0005 would lose its last place. A dx of
  // 0.01 puts the triangle between 113.01 and 113.011.
  return QStringLiteral(
             R"({"type":"Feature","properties":{"area_m2":%1,"width_m":0.2},"geometry":{"type":"Polygon","coordinates":[[[%2,23],[%3,23],[%2,23.001],[%2,23]]]}})")
      .arg(area)
      .arg(113 + dx, 0, 'f', 6)
      .arg(113.001 + dx, 0, 'f', 6);
}

// The text names %2 before %1, but arg() fills the lowest number first, so the longitude still
// goes to the coordinates and the length to the property.
QString pointFeature(double lng, double lengthM = 1) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"length_m":%2},"geometry":{"type":"Point","coordinates":[%1,23]}})")
      .arg(lng, 0, 'f', 6)
      .arg(lengthM);
}

// All overlaps share one triangle; tests tell them apart by area or count.
QString overlapFeature(double area) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"area_m2":%1},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113.001,23.001],[113,23]]]}})")
      .arg(area);
}

// The engine as the test answers it: what each check was asked and what the map said while it
// ran. A held check answers only when the test releases it.
struct FakeChecks {
  // Raw text as the engine would return it, so a test can also put in something that is not JSON
  // and see how the part deals with it.
  QString gaps = kEmpty, overlaps = kEmpty, spikes = kEmpty, kinks = kEmpty;
  std::optional<QString> failure;  // every check fails with this engine error
  bool hold = false;
  // Only the latest held check is kept. A test must release one before the next begins.
  std::shared_ptr<QPromise<QString>> held;
  QStringList calls;
  // The busy message at the moment of each call, in step with `calls`, which shows that the
  // message is set before the engine is asked.
  QStringList busyAtCall;
  // The task each check was started under (null: none).
  QList<TaskFeedbackPtr> tasks;
  // The value -1 means that no check has passed this parameter yet.
  double toleranceDeg = -1, angleDeg = -1, minLengthM = -1;
  qsizetype vertexValues = -1;

  // The call is noted before its outcome is chosen, so failed and held checks appear in `calls`
  // too. A set failure goes before a hold, and a hold before the ready text.
  QFuture<QString> answer(MapTopologyPart& part, const QString& kind, const QString& text) {
    calls << kind;
    busyAtCall << part._topoBusyMessage;
    // Read inside the call, while the task that surrounds it is still the current one.
    tasks << currentTaskFeedback();
    if (failure) return QtFuture::makeExceptionalFuture<QString>(MivoError(*failure));
    if (hold) {
      held = std::make_shared<QPromise<QString>>();
      // Without the start the promise would not count as running, and the caller could not wait on
      // it as on a real check.
      held->start();
      return held->future();
    }
    return QtFuture::makeReadyFuture(text);
  }
  // May be called only after a held check has begun, since `held` is null before that. The result
  // goes in first, because a finished promise takes no more results.
  void release(const QString& text) {
    held->addResult(text);
    held->finish();
  }
  // The functions keep a pointer to this object and a reference to the part, so both must outlive
  // them.
  TopologyDetectors detectors(MapTopologyPart& part) {
    TopologyDetectors d;
    d.gaps = [this, &part](const Float64Array& xy, const Uint32Array&, const Uint32Array&,
                           double tol) {
      toleranceDeg = tol;
      // Counts single numbers, not points: every vertex adds a longitude and a latitude.
      vertexValues = xy.size();
      return answer(part, QStringLiteral("gaps"), gaps);
    };
    d.overlaps = [this, &part](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return answer(part, QStringLiteral("overlaps"), overlaps);
    };
    d.spikes = [this, &part](const Float64Array&, const Uint32Array&, const Uint32Array&,
                             double angle, double minLength) {
      // Both limits are kept as received, so a test can compare them with the stored settings or
      // with what was typed in the dialog.
      angleDeg = angle;
      minLengthM = minLength;
      return answer(part, QStringLiteral("spikes"), spikes);
    };
    d.kinks = [this, &part](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return answer(part, QStringLiteral("kinks"), kinks);
    };
    return d;
  }
};

// Two squares of 0.001° with a space of the same width between them, 8 corners in all. The type is
// only a label on the data: with "LineString" the same rings make a layer that the topology
// commands must refuse.
std::shared_ptr<LayerData> squares(const QString& type = QStringLiteral("Polygon"),
                                   bool truncated = false) {
  LayerDataOptions o;
  o.truncated = truncated;
  return std::make_shared<LayerData>(packLngLatLayer(
      {{boxRing(113, 23, 113.001, 23.001)}, {boxRing(113.002, 23, 113.003, 23.001)}}, type, o));
}

class MapTopologyTest : public test::MapViewFixture {
protected:
  // The engine is swapped out as soon as the view exists, so no test reaches the real one unless
  // it asks for it.
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    topo()._detectors = fake.detectors(topo());
  }

  MapTopologyPart& topo() { return state().topology(); }
  MapPanelsPart& panels() { return state().panels(); }

  // The id serves as the name too. Each new layer goes on top, which decides the target layer when
  // several polygon layers are visible.
  LRefPtr addLayer(const QString& id, std::shared_ptr<LayerData> data) {
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), std::move(data)));
    state().layers().insertOnTop(ref);
    return ref;
  }
  LRefPtr addPolygon(const QString& id, bool truncated = false) {
    return addLayer(id, squares(QStringLiteral("Polygon"), truncated));
  }
  // Setting the kind back as well keeps a warning or error from an earlier command from satisfying
  // the next check.
  void resetToast() {
    panels().lastToast.clear();
    panels().lastToastKind = UserMessageKind::info;
  }
  int issueCount() {
    return int(topo()._topoGaps.size() + topo()._topoOverlaps.size() + topo()._topoSpikes.size() +
               topo()._topoKinks.size());
  }

  FakeChecks fake;
};

// ---- Target layer and guards --------------------------------------------------------------

TEST_F(MapTopologyTest, TargetLayerFollowsTheResultsTheActiveEntryAndTheVisibleLayers) {
  EXPECT_FALSE(topo()._topologyHasResults());
  addLayer("line", squares(QStringLiteral("LineString")));
  addRaster("r");
  EXPECT_FALSE(topo()._topologyTargetLayer());  // no polygon layer at all

  const LRefPtr a = addPolygon("A");
  const LRefPtr b = addPolygon("B");  // on top, active
  EXPECT_EQ(topo()._topologyTargetLayer(), b->layer());

  fake.gaps = collection({gapFeature(1)});
  // The check runs on the lower layer, not the active one, so the next lines can tell the two
  // rules apart.
  settle(topo()._computeGaps(a->layer(), 0.5, 0, 0));
  EXPECT_TRUE(topo()._topologyHasResults());
  EXPECT_EQ(topo()._topologyTargetLayer(), a->layer());  // the results' layer first

  // Layer A is made active first, so that going back to B is a real change of the active entry.
  state()._selectItem(a);
  state()._selectItem(b);  // another active entry empties the lists, the target stays
  EXPECT_FALSE(topo()._topologyHasResults());
  EXPECT_TRUE(topo()._topologyWorkbenchActive);
  // The target outlives the lists: it is still the layer last checked, although B is now active
  // and on top.
  EXPECT_EQ(topo()._topologyTargetLayer(), a->layer());

  panels()._removeItem(a);
  // With its layer removed the remembered target is gone, and the choice falls back to the
  // remaining polygon layer.
  EXPECT_FALSE(topo()._topoFixTarget());
  EXPECT_EQ(topo()._topologyTargetLayer(), b->layer());

  // An active raster is passed over; a hidden polygon layer counts only as the active entry.
  b->setVisible(false);
  const LRefPtr raster = state().layers().byId("r");
  state()._selectItem(raster);
  // Nothing qualifies: the active entry is a raster, B is hidden and the third layer holds lines.
  EXPECT_FALSE(topo()._topologyTargetLayer());
  state()._selectItem(b);
  EXPECT_EQ(topo()._topologyTargetLayer(), b->layer());

  // The layer of the feature selected on the map comes before the visible layers.
  const LRefPtr c = addPolygon("C");
  state()._selectItem(raster);
  // B is still hidden and C is visible above it, so only the selected feature can make B the
  // target.
  state().selection().selectFeature(b->layer(), 0);
  EXPECT_EQ(topo()._topologyTargetLayer(), b->layer());
  state().selection().clearFeatures();
  // Without the selection the visible layer C takes over again.
  EXPECT_EQ(topo()._topologyTargetLayer(), c->layer());
}

TEST_F(MapTopologyTest, EveryCommandRefusesALineLayer) {
  const LRefPtr line = addLayer("line", squares(QStringLiteral("LineString")));
  using Command = QFuture<void> (MapTopologyPart::*)(const std::shared_ptr<MapLayer>&);
  for (Command command : {&MapTopologyPart::_runGapDetect, &MapTopologyPart::_runOverlapDetect,
                          &MapTopologyPart::_runSpikeDetect, &MapTopologyPart::_runKinkDetect,
                          &MapTopologyPart::_runTopologyWorkbench}) {
    // Cleared in each round, so that every command has to give the warning itself.
    resetToast();
    const QFuture<void> f = (topo().*command)(line->layer());
    // Already finished on return, so the refusal comes before any dialog or check.
    EXPECT_TRUE(f.isFinished());
    EXPECT_EQ(panels().lastToast, QStringLiteral("拓扑质检仅支持面图层。"));
    EXPECT_EQ(panels().lastToastKind, UserMessageKind::warning);
  }
  // No command got as far as a detector, and the refusals left neither a busy state nor an open
  // workbench.
  EXPECT_TRUE(fake.calls.isEmpty());
  EXPECT_FALSE(topo()._topoBusy);
  EXPECT_FALSE(topo()._topologyWorkbenchActive);
  EXPECT_FALSE(topo()._topologyHasResults());
}

TEST_F(MapTopologyTest, RepairGuardRefusesATruncatedLayer) {
  const LRefPtr whole = addPolygon("whole");
  // The two layers hold the same squares; the truncated mark is the only difference the guard can
  // act on.
  const LRefPtr partial = addPolygon("partial", true);
  EXPECT_TRUE(topo()._ensureFixableTopology(whole->layer()));
  resetToast();
  EXPECT_FALSE(topo()._ensureFixableTopology(partial->layer()));
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("图层数据未全部加载，修复会丢失未加载要素，已中止。"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
}

// ---- Compute ------------------------------------------------------------------------------

TEST_F(MapTopologyTest, ComputedListsReplaceTheirKindAndEmptyTheOthersWhenAsked) {
  const LRefPtr layer = addPolygon("p");
  fake.gaps = collection({gapFeature(2), gapFeature(9, 0.01)});
  fake.overlaps = collection({overlapFeature(1)});
  fake.spikes = collection({pointFeature(113, 1), pointFeature(113.1, 5)});
  fake.kinks = collection({pointFeature(113.2), pointFeature(113.3)});
  // The last argument false keeps the lists of the other kinds, so that the four checks add up.
  settle(topo()._computeGaps(layer->layer(), 0.5, 0, 0, false));
  settle(topo()._computeOverlaps(layer->layer(), 0, false));
  settle(topo()._computeSpikes(layer->layer(), 1, 0.5, false));
  QFuture<int> kinks = topo()._computeKinks(layer->layer(), false);
  settle(kinks);
  EXPECT_EQ(kinks.result(), 2);
  // Two gaps, one overlap, two spikes and two kinks.
  EXPECT_EQ(issueCount(), 7);
  EXPECT_EQ(topo()._topoGaps[0].areaM2, 9);     // largest first
  EXPECT_EQ(topo()._topoSpikes[0].lengthM, 5);  // longest first
  EXPECT_EQ(fake.vertexValues, 16);             // 8 vertices, longitude and latitude
  EXPECT_EQ(topo()._topoFixLayer.lock(), layer->layer());

  // The selections are indices into the lists. Index 1 would point past the end once the gap list
  // shrinks to one entry, which is why a refill must drop it.
  topo()._topoSelectedGap = 1;
  topo()._topoSelectedKink = 0;
  const int revision = topo()._topoMarkerRevision;
  fake.gaps = collection({gapFeature(3)});
  settle(topo()._computeGaps(layer->layer(), 0.5, 0, 0));  // the command's way: others emptied
  EXPECT_EQ(topo()._topoGaps.size(), 1);
  EXPECT_FALSE(topo()._topoSelectedGap);
  EXPECT_TRUE(topo()._topoOverlaps.isEmpty());
  EXPECT_TRUE(topo()._topoSpikes.isEmpty());
  EXPECT_TRUE(topo()._topoKinks.isEmpty());
  EXPECT_FALSE(topo()._topoSelectedKink);
  EXPECT_GT(topo()._topoMarkerRevision, revision);  // a refill paints anew
}

TEST_F(MapTopologyTest, TheSummaryDescribesTheCurrentResults) {
  const LRefPtr layer = addPolygon("p");
  TopologyWorkbenchSummary s = topo()._topologySummary(layer->layer());
  EXPECT_EQ(s.statusLabel(), QStringLiteral("尚未质检"));  // nothing was checked yet
  // The label shows a tolerance of 0.5 m although none has been stored: an unset tolerance stands
  // for that default.
  EXPECT_EQ(s.parameterLabel(), QStringLiteral("当前图层 · 容差 0.5m · 最小面积 0m²"));
  fake.gaps =
      collection({gapFeature(2), gapFeature(3), gapFeature(4), gapFeature(5), gapFeature(6)});
  fake.spikes = collection({pointFeature(113), pointFeature(113.1)});
  settle(topo()._computeGaps(layer->layer(), 0.5, 0, 0, false));
  settle(topo()._computeSpikes(layer->layer(), 1, 0.5, false));
  // Changed after the check has run. The label below follows the current settings, not those used
  // for the results.
  topo()._topoGapTolerance = 1.25;
  topo()._topoGapMinArea = 0.5;
  s = topo()._topologySummary(nullptr);
  // Five gaps and two spikes.
  EXPECT_EQ(s.statusLabel(), QStringLiteral("发现 7 处问题"));
  // Overlaps and kinks were not checked: the check is not called complete.
  EXPECT_EQ(s.aiSuggestion(), QStringLiteral("已检查缝隙、突刺，未检查重叠、扭结。建议先处理 5 "
                                             "处缝隙，再处理突刺问题。"));
  EXPECT_EQ(s.parameterLabel(), QStringLiteral("当前图层 · 容差 1.25m · 最小面积 0.5m²"));
}

// ---- Commands -----------------------------------------------------------------------------

TEST_F(MapTopologyTest, FullCheckRunsTheFourKindsInTurnAndCountsThem) {
  const LRefPtr layer = addPolygon("p");
  fake.gaps = collection({gapFeature(2), gapFeature(3)});
  fake.spikes = collection({pointFeature(113)});
  // Values other than the defaults, to show that the full check passes on the stored spike
  // settings and opens no dialog for them.
  topo()._topoSpikeAngle = 12;
  topo()._topoSpikeMinLength = 3;
  settle(topo()._runTopologyWorkbench(layer->layer()));
  EXPECT_EQ(fake.calls, (QStringList{"gaps", "overlaps", "spikes", "kinks"}));
  EXPECT_EQ(fake.busyAtCall,
            (QStringList{"检查缝隙…", "检查重叠…", "检查突刺/细长条…", "检查扭结…"}));
  // The part works in metres and the detector in degrees. At 111320 m to a degree, 0.5 m becomes
  // about 0.0000045°.
  EXPECT_DOUBLE_EQ(fake.toleranceDeg, 0.5 / 111320);  // no tolerance set: 0.5 m
  EXPECT_FALSE(topo()._topoGapTolerance);             // and none is stored
  EXPECT_EQ(fake.angleDeg, 12);
  EXPECT_EQ(fake.minLengthM, 3);
  // Two gaps and one spike. The note on the width limit is added because wider gaps are not looked
  // for, so the count must not read as complete for them.
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("拓扑质检完成，发现 3 处问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                           "的缝隙不在检查范围内，可调大容差后重查）"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::warning);
  EXPECT_EQ(topo()._topoGaps.size(), 2);
  EXPECT_EQ(topo()._topoSpikes.size(), 1);
  EXPECT_TRUE(topo()._topologyWorkbenchActive);
  EXPECT_FALSE(topo()._topoBusy);
  EXPECT_TRUE(topo()._topoBusyMessage.isEmpty());

  // The kink command afterwards keeps only its own kind.
  fake.kinks = collection({pointFeature(113.5)});
  settle(topo()._runKinkDetect(layer->layer()));
  EXPECT_EQ(panels().lastToast, QStringLiteral("检测到 1 处扭结（见右侧列表）"));
  // The two gaps and the spike are gone and the new kink is left.
  EXPECT_EQ(issueCount(), 1);
}

TEST_F(MapTopologyTest, FullCheckOutcomesOnCleanTruncatedAndFailingLayers) {
  const LRefPtr clean = addPolygon("clean");
  // All four answers are the empty collection, so this is the passing outcome.
  settle(topo()._runTopologyWorkbench(clean->layer()));
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("拓扑质检通过，未发现问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                           "的缝隙不在检查范围内，可调大容差后重查）"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);

  const LRefPtr partial = addPolygon("partial", true);
  fake.overlaps = collection({overlapFeature(1)});
  settle(topo()._runTopologyWorkbench(partial->layer()));
  // Both notes appear, the width limit first and then the one on features that were not loaded.
  EXPECT_EQ(
      panels().lastToast,
      QStringLiteral(
          "拓扑质检完成，发现 1 处问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
          "的缝隙不在检查范围内，可调大容差后重查）（注意：数据未全部加载，仅检查了已加载要素）"));

  // A failure in the third step: what the first two found stays.
  fake.gaps = collection({gapFeature(2)});
  // The detector itself succeeds here; it is the reading of its answer that fails.
  fake.spikes = QStringLiteral("not json");
  fake.calls.clear();
  settle(topo()._runTopologyWorkbench(clean->layer()));
  // Only the prefix is compared, as the rest of the message depends on how the parser words its
  // error.
  EXPECT_TRUE(panels().lastToast.startsWith(QStringLiteral("拓扑质检失败: ")));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  // The kinks are missing: the first failure ends the run.
  EXPECT_EQ(fake.calls, (QStringList{"gaps", "overlaps", "spikes"}));
  EXPECT_EQ(topo()._topoGaps.size(), 1);
  // The overlap answer is still set from the truncated layer above, so the second step finds one
  // here as well.
  EXPECT_EQ(topo()._topoOverlaps.size(), 1);
  EXPECT_FALSE(topo()._topoBusy);
}

TEST_F(MapTopologyTest, SingleKindOutcomesAndFailuresKeepEarlierResults) {
  const LRefPtr layer = addPolygon("p");
  const LRefPtr partial = addPolygon("partial", true);
  // No dialog opens for kinks, so the command can be run without a shown window.
  settle(topo()._runKinkDetect(partial->layer()));
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("未检测到扭结（自相交）（注意：数据未全部加载，仅检查了已加载要素）"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);

  fake.kinks = collection({pointFeature(113), pointFeature(113.1)});
  settle(topo()._runKinkDetect(layer->layer()));
  EXPECT_EQ(topo()._topoKinks.size(), 2);

  // The engine fails: its message after the kind's prefix, the list as it was.
  fake.failure = QStringLiteral("原生调用返回 NULL");
  settle(topo()._runKinkDetect(layer->layer()));
  EXPECT_EQ(panels().lastToast, QStringLiteral("扭结检测失败: 原生调用返回 NULL"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  // A failed check leaves the two kinks of the run before, so the list is replaced only by a good
  // answer.
  EXPECT_EQ(topo()._topoKinks.size(), 2);
  EXPECT_FALSE(topo()._topoBusy);
}

TEST_F(MapTopologyTest, BusyRefusesEveryCommandSilently) {
  const LRefPtr layer = addPolygon("p");
  // The held check keeps the part busy for as long as the test needs.
  fake.hold = true;
  const QFuture<void> running = topo()._runKinkDetect(layer->layer());
  ASSERT_TRUE(topo()._topoBusy);
  EXPECT_EQ(topo()._topoBusyMessage, QStringLiteral("扭结检测中…"));
  resetToast();
  using Command = QFuture<void> (MapTopologyPart::*)(const std::shared_ptr<MapLayer>&);
  for (Command command : {&MapTopologyPart::_runGapDetect, &MapTopologyPart::_runOverlapDetect,
                          &MapTopologyPart::_runSpikeDetect, &MapTopologyPart::_runKinkDetect,
                          &MapTopologyPart::_runTopologyWorkbench})
    EXPECT_TRUE((topo().*command)(layer->layer()).isFinished());
  // No toast and no second call: while busy, a command ends at once without a word.
  EXPECT_TRUE(panels().lastToast.isEmpty());
  EXPECT_EQ(fake.calls, QStringList{"kinks"});
  // The gap, overlap and spike commands would normally ask for their limits first, so the busy
  // test has to come before the dialog.
  EXPECT_TRUE(QApplication::activeModalWidget() == nullptr);

  // The refused commands did not disturb the running check, which ends normally with its own
  // result.
  fake.release(collection({pointFeature(113)}));
  settle(running);
  EXPECT_FALSE(topo()._topoBusy);
  EXPECT_EQ(panels().lastToast, QStringLiteral("检测到 1 处扭结（见右侧列表）"));
}

// ---- Dialogs and commands on a shown map --------------------------------------------------

class ShownMapTopologyTest : public test::ShownMapViewFixture {
protected:
  // The fake detectors and one polygon layer on top of the list are ready before each test, in a
  // view that is on screen so that dialogs and mouse events work.
  void SetUp() override {
    ShownMapViewFixture::SetUp();
    topo()._detectors = fake.detectors(topo());
    layer = LRef::vector(std::make_shared<MapLayer>("p", "p", QColor(Qt::red), squares()));
    state().layers().insertOnTop(layer);
  }
  MapTopologyPart& topo() { return state().topology(); }
  MapPanelsPart& panels() { return state().panels(); }
  // Looks the field up by object name and gives null when the dialog has none of that name.
  static QLineEdit* field(QDialog* d, const char* name) {
    return d->findChild<QLineEdit*>(QString::fromUtf8(name));
  }
  // Sends key presses rather than setting the text, so the input passes through whatever the field
  // does with typed characters.
  static void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // A real mouse click, so a button that is disabled or missing does not start the check.
  static void press(QDialog* d, const char* button) {
    QTest::mouseClick(d->findChild<QPushButton*>(QString::fromUtf8(button)), Qt::LeftButton);
  }

  FakeChecks fake;
  LRefPtr layer;
};

TEST_F(ShownMapTopologyTest, GapCommandStoresTheDialogsValuesAndSendsDegrees) {
  fake.gaps = collection({gapFeature(1), gapFeature(8, 0.01)});
  fake.overlaps = collection({overlapFeature(1)});
  // One overlap is put in the lists first, so that the gap command has something to empty.
  settle(topo()._computeOverlaps(layer->layer(), 0, false));

  // The command returns while its dialog is still open; the future ends only after the dialog is
  // answered and the check is over.
  QFuture<void> run = topo()._runGapDetect(layer->layer());
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyGapDialog"));
  ASSERT_TRUE(d);
  // Letters give no number, and the tolerance falls back to 0.5 m as the next checks show.
  type(field(d, "topoGapTolerance"), QStringLiteral("abc"));
  type(field(d, "topoGapMinArea"), QStringLiteral("2"));
  press(d, "topologyDetectStart");
  settle(run);
  EXPECT_DOUBLE_EQ(fake.toleranceDeg, 0.5 / 111320);
  // Unlike the full check, the command stores the tolerance it used, here the default.
  EXPECT_EQ(topo()._topoGapTolerance, std::optional<double>(0.5));
  EXPECT_EQ(topo()._topoGapMinArea, 2);
  // The single command has its own message, different from the one the full check shows for its
  // gap step.
  EXPECT_EQ(fake.busyAtCall.last(), QStringLiteral("缝隙检测中…"));
  ASSERT_EQ(topo()._topoGaps.size(), 1);  // the 1 m² gap is below the minimum
  EXPECT_EQ(topo()._topoGaps[0].areaM2, 8);
  EXPECT_TRUE(topo()._topoOverlaps.isEmpty());  // its own command empties the others
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("检测到 1 处缝隙（见右侧列表）（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                           "的缝隙不在检查范围内，可调大容差后重查）"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::warning);

  // A text coordinate: the prefix and the reason; the parameters stay, the list too.
  fake.gaps = collection({QStringLiteral(
      R"({"properties":{"area_m2":10,"width_m":0.2},"geometry":{"coordinates":[[["113",23],[113.1,23],[113,23.1]]]}})")});
  run = topo()._runGapDetect(layer->layer());
  d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyGapDialog"));
  ASSERT_TRUE(d);
  // The dialog opens again with the stored values, and the whole number 2 is written with a
  // decimal.
  EXPECT_EQ(field(d, "topoGapTolerance")->text(), QStringLiteral("0.5"));
  EXPECT_EQ(field(d, "topoGapMinArea")->text(), QStringLiteral("2.0"));
  type(field(d, "topoGapMinWidth"), QStringLiteral("0.1"));
  press(d, "topologyDetectStart");
  settle(run);
  EXPECT_EQ(panels().lastToast, QStringLiteral("缝隙检测失败: 检测结果的坐标不是数字"));
  // The new width is kept although this check failed, so the settings are stored before the answer
  // is read.
  EXPECT_EQ(topo()._topoGapMinWidthMm, 0.1);
  // The one gap of the first run is still there.
  EXPECT_EQ(topo()._topoGaps.size(), 1);
  EXPECT_FALSE(topo()._topoBusy);
}

TEST_F(ShownMapTopologyTest, CancellingADialogChangesNothing) {
  fake.kinks = collection({pointFeature(113)});
  // One kink is found beforehand, so the end of the test can show that cancelling does not empty
  // the lists either.
  settle(topo()._computeKinks(layer->layer()));
  panels().lastToast.clear();
  // The command is wrapped in a function so that each dialog opens only in its own round, after
  // the one before has been closed.
  struct Case {
    std::function<QFuture<void>()> run;
    const char* dialog;
  };
  for (const Case& c : QList<Case>{
           {[&] { return topo()._runGapDetect(layer->layer()); }, "topologyGapDialog"},
           {[&] { return topo()._runOverlapDetect(layer->layer()); }, "topologyOverlapDialog"},
           {[&] { return topo()._runSpikeDetect(layer->layer()); }, "topologySpikeDialog"}}) {
    const QFuture<void> run = c.run();
    QDialog* d = test::waitForOpenDialog<QDialog>(QString::fromUtf8(c.dialog));
    ASSERT_TRUE(d) << c.dialog;
    // Every field gets a 9, a value none of the defaults has, so a setting stored in spite of the
    // cancel would show below.
    for (QLineEdit* e : d->findChildren<QLineEdit*>()) type(e, QStringLiteral("9"));
    press(d, "topologyDetectCancel");
    settle(run);
  }
  // From here on the checks name the starting values: no tolerance, areas of 0 and 0.01, an angle
  // of 1 and a length of 0.5.
  EXPECT_FALSE(topo()._topoGapTolerance);
  EXPECT_EQ(topo()._topoGapMinArea, 0);
  EXPECT_EQ(topo()._topoOverlapMinArea, 0.01);
  EXPECT_EQ(topo()._topoSpikeAngle, 1.0);
  EXPECT_EQ(topo()._topoSpikeMinLength, 0.5);
  EXPECT_EQ(topo()._topoKinks.size(), 1);
  EXPECT_TRUE(panels().lastToast.isEmpty());
  // The only call is the kink check made at the start.
  EXPECT_EQ(fake.calls, QStringList{"kinks"});
}

TEST_F(ShownMapTopologyTest, OverlapAndSpikeCommandsStoreTheirParameters) {
  QFuture<void> run = topo()._runOverlapDetect(layer->layer());
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyOverlapDialog"));
  ASSERT_TRUE(d);
  type(field(d, "topoOverlapMinArea"), QStringLiteral("0.5"));
  press(d, "topologyDetectStart");
  settle(run);
  EXPECT_EQ(topo()._topoOverlapMinArea, 0.5);
  // Nothing was found, yet the limit typed in the dialog has been stored.
  EXPECT_EQ(panels().lastToast, QStringLiteral("未检测到重叠"));

  // Both lengths, 2 m and 4 m, lie above the minimum of 1 m typed below, so both are counted.
  fake.spikes = collection({pointFeature(113, 2), pointFeature(113.1, 4)});
  run = topo()._runSpikeDetect(layer->layer());
  d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologySpikeDialog"));
  ASSERT_TRUE(d);
  type(field(d, "topoSpikeAngle"), QStringLiteral("20"));
  type(field(d, "topoSpikeMinLength"), QStringLiteral("1"));
  press(d, "topologyDetectStart");
  settle(run);
  EXPECT_EQ(topo()._topoSpikeAngle, 20);
  EXPECT_EQ(topo()._topoSpikeMinLength, 1);
  // The typed values are not only stored but also reach the detector of the same run.
  EXPECT_EQ(fake.angleDeg, 20);
  EXPECT_EQ(fake.minLengthM, 1);
  EXPECT_EQ(fake.busyAtCall.last(), QStringLiteral("突刺/细长条检测中…"));
  EXPECT_EQ(panels().lastToast, QStringLiteral("检测到 2 处突刺/细长条（见右侧列表）"));
}

// ---- Over the map -------------------------------------------------------------------------

int stackIndex(const QWidget* w) {
  // Qt paints the children of a widget in list order, so a lower index lies further down. The
  // numbers can be compared only between widgets with the same parent.
  return int(w->parentWidget()->children().indexOf(const_cast<QWidget*>(w)));
}

TEST_F(ShownMapTopologyTest, MarkersLieOverTheMapUnderTheCrosshairAndThePanels) {
  MapCanvas* canvas = view->canvas();
  TopologyMarkerLayer* markers = topo().markerLayer();
  ASSERT_TRUE(markers);
  EXPECT_FALSE(markers->isVisible());  // nothing found yet

  // Centres the map in the space between the two squares, close to the gap triangle.
  state().camera().jumpTo({.focus = lngLatToMercator(113.0015, 23.0005), .scale = 2e5});
  // The table is opened so that there is a visible panel to compare the stacking with.
  bus.showTable.setValue(true);
  fake.gaps = collection({gapFeature(1)});
  settle(topo()._computeGaps(layer->layer(), 0.5, 0, 0));
  ASSERT_TRUE(markers->isVisible());
  EXPECT_EQ(markers->geometry(), canvas->rect());
  // The markers cover the whole canvas, so without this they would keep clicks and drags from the
  // map.
  EXPECT_TRUE(markers->testAttribute(Qt::WA_TransparentForMouseEvents));
  QWidget* table = canvas->findChild<QWidget*>(QStringLiteral("attributeTablePanel"));
  ASSERT_TRUE(table && table->isVisible());
  EXPECT_LT(stackIndex(markers), stackIndex(canvas->crosshairLayer()));
  EXPECT_LT(stackIndex(markers), stackIndex(table));
  EXPECT_LT(stackIndex(markers), stackIndex(canvas->quickControls()));
  ASSERT_TRUE(markers->painter());
  EXPECT_EQ(markers->painter()->gaps.size(), 1);
  // The painter holds the camera's current focus; with another one the markers would be drawn off
  // their places.
  EXPECT_EQ(markers->painter()->view.focus, state().camera().focus());

  // A refilled list is painted anew.
  ASSERT_TRUE(QTest::qWaitFor([&] { return markers->paintCount() > 0; }, test::kHangGuardMs));
  // Taken after the first paint has happened, so that a late first paint is not mistaken for the
  // repaint.
  const int paints = markers->paintCount();
  // Again one gap, only shifted by 0.0005°: the number of entries alone would not tell that the
  // list has changed.
  fake.gaps = collection({gapFeature(1, 0.0005)});
  settle(topo()._computeGaps(layer->layer(), 0.5, 0, 0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return markers->paintCount() > paints; }, test::kHangGuardMs));

  // Emptied lists take the markers away.
  state().setState([&] { topo()._emptyTopologyLists(); });
  EXPECT_FALSE(markers->isVisible());
}

TEST_F(ShownMapTopologyTest, TheBusyLayerCoversTheMapWhileACheckRuns) {
  TopologyBusyLayer* busy = topo().busyLayer();
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->isVisible());
  fake.hold = true;
  const QFuture<void> run = topo()._runTopologyWorkbench(layer->layer());
  // The layer is up as soon as the command returns, before the event loop runs, so no click can
  // slip in between.
  ASSERT_TRUE(busy->isVisible());
  EXPECT_EQ(busy->shownMessage(), QStringLiteral("检查缝隙…"));
  EXPECT_EQ(busy->geometry(), view->canvas()->rect());
  // The pointer reaches the busy layer wherever it is over the map.
  const QRect area = view->canvas()->geometry();
  // The centre and two opposite corners, each 5 pixels inside the map.
  for (QPoint p :
       {area.center(), area.topLeft() + QPoint(5, 5), area.bottomRight() - QPoint(5, 5)}) {
    QWidget* hit = view->childAt(p);
    // The hit may also be a child of the busy layer, such as its cancel button.
    EXPECT_TRUE(hit == busy || busy->isAncestorOf(hit)) << p.x() << "," << p.y();
  }
  // With an empty message the layer shows a general text instead of a blank card.
  state().setState([&] { topo()._topoBusyMessage.clear(); });
  EXPECT_EQ(busy->shownMessage(), QStringLiteral("处理中…"));

  // Release the four checks in turn. Until the last has ended the panel says what runs, never
  // that nothing was found, and suggests nothing.
  const auto status = [&] {
    // Looked up at each call, since a rebuilt panel would leave a kept pointer dangling. A missing
    // label reads as empty text.
    auto* label = view->findChild<QLabel*>(QStringLiteral("topologyStatus"));
    return label ? label->text() : QString();
  };
  const auto suggestion = [&] {
    auto* label = view->findChild<QLabel*>(QStringLiteral("topologySuggestion"));
    // A hidden label may still hold its old text, so only a label that would be shown counts.
    return label && label->isVisibleTo(label->parentWidget()) ? label->text() : QString();
  };
  // The first step's text was cleared above.
  const QStringList steps{QStringLiteral("处理中…"), QStringLiteral("检查重叠…"),
                          QStringLiteral("检查突刺/细长条…"), QStringLiteral("检查扭结…")};
  for (int i = 0; i < 4; ++i) {
    // Round i waits for call i + 1, so that the release below meets the check of this step and not
    // the one already answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == i + 1; }, test::kHangGuardMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == steps[i]; }, test::kHangGuardMs))
        << status().toStdString();
    EXPECT_EQ(suggestion(), QString()) << i;
    // The title bar's pill follows the steps as the panel does (it kept the second one).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // The toolbar is fetched anew in each attempt and may be null for a while.
          QWidget* bar = bus.titleToolbar.value();
          auto* chip = bar ? bar->findChild<ToolbarSelectionChip*>() : nullptr;
          return chip && chip->text() == status();
        },
        test::kHangGuardMs))
        << i;
    // An empty answer ends this step and lets the run go on to the next kind.
    fake.release(kEmpty);
  }
  settle(run);
  // Only now, with all four kinds answered, may the panel say that nothing was found.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return status() == QStringLiteral("未发现问题"); }, test::kHangGuardMs))
      << status().toStdString();
  EXPECT_EQ(suggestion(), QStringLiteral("已完成当前图层拓扑质检。未发现需要处理的问题。"));
  EXPECT_FALSE(busy->isVisible());
  EXPECT_EQ(panels().lastToast,
            QStringLiteral("拓扑质检通过，未发现问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                           "的缝隙不在检查范围内，可调大容差后重查）"));
}

// A check runs as a task of its own: closing the window asks about it (the running tasks list
// it), and the busy card's "取消" stops it. A stopped full check runs no further detector,
// says so, and the panel never reads "未发现问题" for what was not checked.
TEST_F(ShownMapTopologyTest, ACheckIsARunningTaskThatTheBusyCardCancels) {
  TopologyBusyLayer* busy = topo().busyLayer();
  ASSERT_TRUE(busy);
  fake.hold = true;
  const QFuture<void> run = topo()._runTopologyWorkbench(layer->layer());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 1; }, test::kHangGuardMs));
  ASSERT_EQ(RunningTasks::instance().count(), 1);
  EXPECT_EQ(RunningTasks::instance().tasks()[0].title, QStringLiteral("拓扑质检中…"));
  ASSERT_TRUE(fake.tasks[0]);  // the engine call runs under the task
  // The same feedback object is seen by the engine call and by the task list, so a cancel from
  // either side reaches the check.
  EXPECT_EQ(fake.tasks[0], RunningTasks::instance().tasks()[0].feedback);
  ASSERT_TRUE(busy->cancelButton()->isVisible());

  QTest::mouseClick(busy->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(fake.tasks[0]->isCancelled());
  // The button is disabled after one click, while the check goes on waiting for the engine's
  // answer.
  EXPECT_FALSE(busy->cancelButton()->isEnabled());
  // The answer holds a gap on purpose: the list must stay empty although something was found.
  fake.release(collection({gapFeature(1)}));  // the engine's late answer
  settle(run);
  // The cancel is noticed after the first answer, and the other three detectors are not asked.
  EXPECT_EQ(fake.calls, QStringList{QStringLiteral("gaps")});
  EXPECT_EQ(panels().lastToast, QStringLiteral("已取消拓扑质检"));
  EXPECT_FALSE(topo()._topoBusy);
  EXPECT_TRUE(topo()._topoGaps.isEmpty());
  // The task may leave the list a little after the command's future has ended, hence the wait.
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
  EXPECT_EQ(topo()._topologySummary(nullptr).statusLabel(), QStringLiteral("质检未完成"));

  // A single detection is a task too; without a cancel it ends as before, and a finished check
  // is complete again.
  fake.hold = false;
  QFuture<void> kinks = topo()._runKinkDetect(layer->layer());
  settle(kinks);
  EXPECT_TRUE(fake.tasks.last());
  EXPECT_EQ(panels().lastToast, QStringLiteral("未检测到扭结（自相交）"));
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
  // Only the kinks were checked, so the status names them rather than calling the whole layer free
  // of problems.
  EXPECT_EQ(topo()._topologySummary(nullptr).statusLabel(), QStringLiteral("已查扭结：无问题"));
}

// ---- The engine itself --------------------------------------------------------------------

// A square of `sideM` metres at (eastM, northM) metres from 113°E 23°N.
test::LngLatRing metreSquare(double eastM, double northM, double sideM) {
  // At 23° north a degree of longitude is about 102,470 m and a degree of latitude 110,751 m, so
  // 10 m comes to roughly 0.0000976° east and 0.0000903° north.
  const double degLng = 1 / (111320.0 * std::cos(23 * M_PI / 180)), degLat = 1 / 110751.0;
  return boxRing(113 + eastM * degLng, 23 + northM * degLat, 113 + (eastM + sideM) * degLng,
                 23 + (northM + sideM) * degLat);
}

TEST_F(MapTopologyTest, TheEngineFindsAGapAndAKink) {
  // Takes the fake detectors out again; from here the real engine answers.
  topo()._detectors = TopologyDetectors::engine();
  const LRefPtr apart = addLayer(
      "apart", std::make_shared<LayerData>(packLngLatLayer(
                   {{metreSquare(0, 0, 10)}, {metreSquare(10.3, 0, 10)}})));  // 0.3 m between
  // The second square starts at 10.3 m and the first ends at 10 m. The 0.3 m between them is under
  // the 0.5 m limit, so the gap is in range.
  QFuture<int> gaps = topo()._computeGaps(apart->layer(), 0.5, 0, 0);
  settle(gaps);
  EXPECT_EQ(gaps.result(), 1);
  ASSERT_EQ(topo()._topoGaps.size(), 1);
  // The width comes out of degrees and back, so it is compared to within a centimetre.
  EXPECT_NEAR(topo()._topoGaps[0].widthM, 0.3, 0.01);

  const double d = 1e-4;
  // The corners are joined crosswise: the first edge runs up one diagonal and the third down the
  // other, so they cross once in the middle, at d / 2 from the corner in both directions.
  const LRefPtr bowTie =
      addLayer("bow", std::make_shared<LayerData>(packLngLatLayer({{test::LngLatRing{
                          {{113, 23}, {113 + d, 23 + d}, {113 + d, 23}, {113, 23 + d}}}}})));
  QFuture<int> kinks = topo()._computeKinks(bowTie->layer());
  settle(kinks);
  EXPECT_EQ(kinks.result(), 1);
  ASSERT_EQ(topo()._topoKinks.size(), 1);
  // Only x is compared. In the Mercator projection it depends on the longitude alone, so the
  // latitude of 23 used here does not matter.
  EXPECT_NEAR(topo()._topoKinks[0].point.x(), lngLatToMercator(113 + d / 2, 23).x(), 1e-9);
}

}  // namespace
}  // namespace terrakit
