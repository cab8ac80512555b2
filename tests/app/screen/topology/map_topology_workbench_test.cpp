// The workbench on a shown map: repairs with the engine's answers given by the test, the
// report export, the workbench panel and lists, and the topology toolbar.
#include "screen/topology/map_topology_part.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/async/task_feedback_watcher.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/topology/topology_busy_layer.h"
#include "features/topology/topology_repair_dialogs.h"
#include "screen/topology/topology_panels.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/task_feedback_sampler.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QSemaphore>

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;
using test::settle;

// The answer of an engine that found nothing. Each detector and repairer starts with it, so a
// check reports issues only after a test has put features into its string.
const QString kEmpty = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");

// Joins features that are already JSON text. An empty list gives exactly the text of kEmpty.
QString collection(const QStringList& features) {
  return QStringLiteral(R"({"type":"FeatureCollection","features":[)") + features.join(u',') +
         QStringLiteral("]}");
}

// One feature of 0.001° by 0.001°, with x as its west edge and latitudes 23 to 23.001. The first
// arg fills every %1, so the ring ends on the point it began with. Six fixed decimals keep a
// longitude such as 113.002 from being written in exponent form.
QString square(double x, const QString& geometryType = QStringLiteral("Polygon")) {
  const QString ring = QStringLiteral("[[%1,23],[%2,23],[%2,23.001],[%1,23.001],[%1,23]]")
                           .arg(x, 0, 'f', 6)
                           .arg(x + 0.001, 0, 'f', 6);
  // A MultiPolygon carries the ring twice, as two parts. A repair that splits parts into features
  // therefore gets two features out of one.
  const QString coords =
      geometryType == QStringLiteral("MultiPolygon")
          ? QStringLiteral("[[") + ring + QStringLiteral("],[") + ring.arg(0) + QStringLiteral("]]")
          : QStringLiteral("[") + ring + QStringLiteral("]");
  return QStringLiteral(
             R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"%1","coordinates":%2}})")
      .arg(geometryType, coords);
}

// A gap as the detector reports it. The area is fixed at 1 m² and the triangle never changes, so
// tests that care about the text of a gap vary only the width: 0.004 is reported as 4.0 mm, 1.3 as
// 1.30 m.
QString gapFeature(double width = 0.2) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"area_m2":1,"width_m":%1},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113,23.001],[113,23]]]}})")
      .arg(width);
}

// A point issue at latitude 23 with a length of 1 m. Spikes and kinks share this form, so it
// serves as the answer of both detectors.
QString pointFeature(double lng) {
  return QStringLiteral(
             R"({"type":"Feature","properties":{"length_m":1},"geometry":{"type":"Point","coordinates":[%1,23]}})")
      .arg(lng, 0, 'f', 6);
}

// Takes the place of the system's file dialogs: it answers at once and records what it was asked.
// Only saveFile matters here; the other two behave as if the user had chosen nothing.
class SavePicker : public FilePickerService {
public:
  // The path that saveFile hands back. Left empty, it reads as a dialog closed without a choice.
  std::optional<QString> answer;
  QString suggested;
  // Counts the save requests, so that a test can show that the export stopped before it reached
  // the dialog.
  int calls = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString& s,
                                  const QList<FileDialogFilter>&) override {
    ++calls;
    suggested = s;
    return answer;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

// A shown map whose topology part talks to strings in this fixture instead of the engine. The
// detectors and repairers read those strings at the moment they are called, so a test can let a
// check find issues, change the strings, and have the check after the repair find something else.
class TopologyWorkbenchTest : public test::ShownMapViewFixture {
protected:
  void SetUp() override {
    // Must come first: topo() goes through the state of the view that the base fixture sets up.
    ShownMapViewFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
    TopologyDetectors d;
    // Captures the fixture, not the text, so it returns whatever `gaps` holds when the check runs.
    // The future is already finished, which leaves no engine work to wait for.
    d.gaps = [this](const Float64Array&, const Uint32Array&, const Uint32Array&, double) {
      return QtFuture::makeReadyFuture(gaps);
    };
    d.overlaps = [this](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return QtFuture::makeReadyFuture(overlaps);
    };
    d.spikes = [this](const Float64Array&, const Uint32Array&, const Uint32Array&, double, double) {
      return QtFuture::makeReadyFuture(spikes);
    };
    d.kinks = [this](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return QtFuture::makeReadyFuture(kinks);
    };
    topo()._detectors = d;
    // A copy kept for restoreDetectors(), because a test may replace a single detector in the
    // topology part.
    detectors = d;
    // Makes one repairer for a kind. Each call logs the kind, a space and the options JSON, for
    // example `kinks {"keepLargest":false}`, and then answers with `repaired`, which all four
    // kinds share.
    const auto repair = [this](const QString& kind) {
      return [this, kind](const QString& fc, const QString& options) {
        repairs << kind + u' ' + options;
        sentCollection = fc;
        return QtFuture::makeReadyFuture(repaired);
      };
    };
    // Filled by position: gaps, overlaps, spikes, kinks. Swapping two entries would log repairs
    // under the wrong kind.
    topo()._repairers = {repair(QStringLiteral("gaps")), repair(QStringLiteral("overlaps")),
                         repair(QStringLiteral("spikes")), repair(QStringLiteral("kinks"))};
  }

  MapTopologyPart& topo() { return state().topology(); }
  MapPanelsPart& panels() { return state().panels(); }
  void restoreDetectors() { topo()._detectors = detectors; }
  QString toast() const { return view->state().panels().lastToast; }

  // `n` squares in a row with a name field, all loaded.
  LRefPtr addSquares(const QString& id, int n, bool truncated = false) {
    // Boxes 0.001° wide are set at steps of 0.002°, so neighbours never touch: box 0 spans 113 to
    // 113.001 and box 1 spans 113.002 to 113.003.
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(113 + 0.002 * i, 23, 113.001 + 0.002 * i, 23.001)});
    LayerDataOptions o;
    // Marks the data as only partly loaded, the state in which a repair has to be refused.
    o.truncated = truncated;
    auto data =
        std::make_shared<LayerData>(packLngLatLayer(features, QStringLiteral("Polygon"), o));
    data->fieldNames = {QStringLiteral("name")};
    // One attribute row for each feature, in feature order, so that rows and geometry stay
    // matched.
    for (int i = 0; i < n; ++i)
      data->attrs << AttrMap{{QStringLiteral("name"), QStringLiteral("a")}};
    auto layer = std::make_shared<MapLayer>(id, QStringLiteral("样地"), QColor(Qt::red), data);
    auto ref = LRef::vector(layer);
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Clicks a dialog's button by object name. A failed ASSERT leaves only this helper, not the
  // calling test, so the test goes on and will usually fail again at its next wait.
  static void press(QDialog* d, const char* name) {
    auto* b = d->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(b) << name;
    b->click();
  }
  // Accepts the confirmation that follows a start button or a repair command. It has to be called
  // while the operation's future is still pending, since the operation waits for this answer.
  static void confirm() {
    auto* d = test::waitForOpenDialog<AppConfirmDialog>();
    ASSERT_TRUE(d);
    d->confirmButton()->click();
  }
  // Looks the panels up afresh on each call. The lists are stored by the integer value of their
  // issue kind, so p.lists can be indexed with a TopologyIssueKind. A panel that isn't there stays
  // null, which is why callers assert before use.
  TopologyPanels panelsOnMap() {
    TopologyPanels p;
    p.workbench = view->findChild<TopologyWorkbenchPanel*>();
    for (auto* list : view->findChildren<TopologyIssueListPanel*>())
      p.lists[int(list->kind())] = list;
    return p;
  }

  // What each detector answers, as GeoJSON text. Tests overwrite these before a check, and again
  // before a repair if the check after it should see a different layer.
  QString gaps = kEmpty, overlaps = kEmpty, spikes = kEmpty, kinks = kEmpty;
  TopologyDetectors detectors;  // the answers above
  QString repaired = kEmpty;
  // One entry for each call to a repairer, in call order. An empty list proves that no repair got
  // as far as the engine.
  QStringList repairs;
  QString sentCollection;
  test::ScopedPlatformServices services;
  SavePicker picker;
  test::TempDir dir;
};

// ---- Repairs ----------------------------------------------------------------------------------

TEST_F(TopologyWorkbenchTest, KinkRepairInstallsTheAnswerAndCountsItsParts) {
  const LRefPtr ref = addSquares("L", 10);
  const std::shared_ptr<MapLayer> layer = ref->layer();
  // A mask for ten features cannot fit the eleven that come back, so the repair has to drop it.
  // The name of the coordinate system, set next, must survive instead.
  layer->filterMask = QList<bool>(10, false);
  layer->data->crsName = QStringLiteral("CGCS2000");
  QStringList answer;
  // Nine plain squares and one feature of two parts make 9 + 2 = 11 features, the 10 → 11 of the
  // message.
  for (int i = 0; i < 9; ++i) answer << square(113 + 0.002 * i);
  answer << square(113.018, QStringLiteral("MultiPolygon"));  // a bow-tie in two parts
  repaired = collection(answer);

  // The future stays pending while the dialogs are open: first the repair's own dialog, then the
  // confirmation. Settling it before both are answered would wait in vain.
  QFuture<void> run = topo()._runKinkFix(layer);
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixKinksDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), kFixKinksDialogWidth);
  press(d, "topologyFixStart");
  confirm();
  settle(run);
  // Compares the whole log, so it also shows that the repairer was called exactly once.
  EXPECT_EQ(repairs, QStringList{QStringLiteral(R"(kinks {"keepLargest":false})")});
  EXPECT_EQ(layer->data->featureCount, 11);
  EXPECT_FALSE(layer->filterMask);
  EXPECT_EQ(layer->data->crsName, QStringLiteral("CGCS2000"));
  EXPECT_EQ(layer->data->fieldNames, QStringList{QStringLiteral("name")});
  // The message speaks of remaining kinks and of new gaps, so it depends on the checks run after
  // the repair. Both find nothing here because `kinks` and `gaps` are still empty.
  EXPECT_EQ(toast(), QStringLiteral("扭结修复完成，已无剩余扭结，未产生缝隙（要素数 10 → 11）"));
  EXPECT_FALSE(topo()._topoBusy);
}

TEST_F(TopologyWorkbenchTest, GuardsComeBeforeAnyDialog) {
  const LRefPtr truncated = addSquares("T", 2, true);
  // Settled without answering any dialog: the refusal must come before one opens, or the future
  // would not finish.
  settle(topo()._runGapFix(truncated->layer()));
  EXPECT_EQ(toast(), QStringLiteral("图层数据未全部加载，修复会丢失未加载要素，已中止。"));
  EXPECT_TRUE(repairs.isEmpty());

  const LRefPtr ref = addSquares("L", 2);
  gaps = collection({gapFeature(), gapFeature(), gapFeature()});
  settle(topo()._computeGaps(ref->layer(), 0.5, 0, 0));
  // The gaps found are all 0.2 m wide, and the tolerance is now unset, yet the label says 0.5 m.
  // The figure is therefore the limit of the check, not a width measured from the results.
  topo()._topoGapTolerance.reset();
  EXPECT_EQ(topo()._topologyRepairImpactLabel(TopologyIssueKind::gap),
            QStringLiteral("候选问题 3 处 · 最大宽度 0.5m"));
  QFuture<void> run = topo()._runGapFix(ref->layer());
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixGapsDialog"));
  ASSERT_TRUE(d);
  press(d, "topologyFixStart");
  auto* c = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_TRUE(c);
  // The confirmation shows the same text as the impact label above, after its own prefix, so both
  // have to change together.
  EXPECT_EQ(c->options().impact, QStringLiteral("影响要素：候选问题 3 处 · 最大宽度 0.5m"));
  c->cancelButton()->click();
  settle(run);
  EXPECT_TRUE(repairs.isEmpty());  // cancelled: nothing sent, nothing changed
  EXPECT_EQ(topo()._topoGaps.size(), 3);
}

TEST_F(TopologyWorkbenchTest, OutcomesOfSpikeAndFailedGapRepairs) {
  const LRefPtr ref = addSquares("L", 2);
  const std::shared_ptr<MapLayer> layer = ref->layer();
  spikes = collection({pointFeature(113)});
  // The angle 1 and the minimum length 0.5 given here come back in the options of the repair
  // further down. The repair works with the values of the check.
  settle(topo()._computeSpikes(layer, 1, 0.5));
  ASSERT_EQ(topo()._topoSpikes.size(), 1);
  // Sets the scene after the repair: no spike is left, but two gaps have appeared. The check that
  // follows has to replace the old spike with nothing and list the two gaps.
  spikes = kEmpty;
  repaired = collection({square(113), square(113.002)});
  gaps = collection({gapFeature(), gapFeature()});
  QFuture<void> run = topo()._runSpikeFix(layer);
  // The spike repair has no dialog of its own, so the confirmation is the first thing to answer.
  confirm();
  settle(run);
  EXPECT_EQ(repairs.last(), QStringLiteral(R"(spikes {"angle":1.0,"minLen":0.5})"));
  EXPECT_TRUE(topo()._topoSpikes.isEmpty());
  EXPECT_EQ(topo()._topoGaps.size(), 2);
  EXPECT_EQ(toast(),
            QStringLiteral("突刺/细长条修复完成；修复产生了 2 处细缝，可在右侧列表一键修复"));

  // Holds the data object itself. The later comparison is by pointer, so it would notice even a
  // replacement with equal content.
  const std::shared_ptr<LayerData> kept = layer->data;
  // An object with an `error` member instead of features is how a repair reports failure. Its text
  // ends up behind the title in the message.
  repaired = QStringLiteral(R"({"error":"x"})");
  run = topo()._runGapFix(layer);
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixGapsDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), kFixGapsDialogWidth);
  press(d, "topologyFixStart");
  confirm();
  settle(run);
  EXPECT_EQ(repairs.last(),
            QStringLiteral(R"(gaps {"method":1,"maxArea":0.0,"maxWidth":5.0,"tolerance":0.5})"));
  EXPECT_EQ(toast(), QStringLiteral("缝隙修复失败: x"));
  EXPECT_EQ(layer->data, kept);
  // The two gaps found after the spike repair are still listed: a failed repair must not clear
  // results that still describe the layer.
  EXPECT_EQ(topo()._topoGaps.size(), 2);
  EXPECT_FALSE(topo()._topoBusy);
}

// A layer loaded with one vertex at y = −1e305, repaired by the engine itself: the repair is
// refused with the feature's number, shown under the repair's title, and the layer stays.
TEST_F(TopologyWorkbenchTest, EngineGapRepairOfAFarVertexFailsVisiblyAndKeepsTheLayer) {
  // Replaces the answers set in SetUp, so the refusal tested here comes from the engine's own
  // check of the coordinates.
  topo()._repairers = TopologyRepairers::engine();
  test::LngLatRing far = boxRing(113.002, 23, 113.003, 23.001);
  // The value is finite as a double but far beyond the 1e100 that the message names, so a test for
  // infinity alone would let it through. The box is the second feature, and the message counts
  // from one: 第 2 个要素.
  far.pts[2].setY(-1e305);
  auto data = std::make_shared<LayerData>(
      packLngLatLayer({{boxRing(113, 23, 113.001, 23.001)}, {far}}, QStringLiteral("Polygon"), {}));
  data->fieldNames = {QStringLiteral("name")};
  data->attrs << AttrMap{{QStringLiteral("name"), QStringLiteral("a")}}
              << AttrMap{{QStringLiteral("name"), QStringLiteral("b")}};
  auto layer = std::make_shared<MapLayer>(QStringLiteral("L"), QStringLiteral("样地"),
                                          QColor(Qt::red), data);
  state().layers().insertOnTop(LRef::vector(layer));

  QFuture<void> run = topo()._runGapFix(layer);
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixGapsDialog"));
  ASSERT_TRUE(d);
  press(d, "topologyFixStart");
  confirm();
  settle(run);
  EXPECT_EQ(toast(), QStringLiteral("缝隙修复失败: 第 2 个要素的坐标无效（每个坐标须为 2 到 3 "
                                    "个数字，绝对值不超过 1e100），图层未作修改"));
  // The same data object as before, not merely equal data, so nothing was installed.
  EXPECT_EQ(layer->data, data);
  EXPECT_FALSE(topo()._topoBusy);
}

// ---- Report -----------------------------------------------------------------------------------

TEST_F(TopologyWorkbenchTest, ReportIsAboutTheResultsLayerAndFailsVisibly) {
  const LRefPtr ref = addSquares("L", 2);
  // Added after the first layer and therefore on top of it, with a different name. If the report
  // took the topmost layer instead of the one that was checked, its title lines and file name
  // would show it.
  const LRefPtr other = addSquares("O", 2);
  other->layer()->name = QStringLiteral("别的图层");
  settle(topo()._exportTopologyReport());
  EXPECT_EQ(toast(), QStringLiteral("请先运行拓扑质检。"));

  gaps = collection({gapFeature(0.004)});
  settle(topo()._computeGaps(ref->layer(), 0.5, 0, 0));
  // The clock moves by steps, so the step is the wanted time less the current one. The QDateTime
  // is in local time, as is the time expected in the report, so the result does not depend on the
  // machine's time zone.
  clock.advance(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9)).toMSecsSinceEpoch() - clock.nowMs());
  EXPECT_TRUE(topo()
                  ._topologyReportMarkdown(*ref->layer())
                  .startsWith(QStringLiteral(
                      "# 拓扑质检报告\n\n- 图层：样地\n- 时间：2025-03-07 14:05:09\n")));

  // The gate refuses: nothing asked, nothing written.
  MapViewParams p = state().params();
  // The permission is asked before the file dialog. With a refusal the picker's count must stay at
  // zero.
  p.requireExportPermission = [] { return QtFuture::makeReadyFuture(false); };
  view->setParams(p);
  settle(topo()._exportTopologyReport());
  EXPECT_EQ(picker.calls, 0);

  p.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
  view->setParams(p);
  // Given without an extension on purpose: the export adds .md, and the file is read back as r.md.
  picker.answer = dir.path() + QStringLiteral("/r");
  QFuture<void> run = topo()._exportTopologyReport();
  confirm();
  settle(run);
  EXPECT_EQ(picker.suggested, QStringLiteral("样地_拓扑质检报告.md"));
  QFile file(dir.path() + QStringLiteral("/r.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The gap of 0.004 m is written in millimetres, 4.0 mm, whereas wider ones are written in
  // metres.
  EXPECT_TRUE(
      QString::fromUtf8(file.readAll()).contains(QStringLiteral("1. 宽 4.0 mm，面积 1.00 m²")));
  EXPECT_EQ(toast(), QStringLiteral("已导出质检报告：") + dir.path() + QStringLiteral("/r.md"));
  // The assistant may read the report, not the rest of its folder.
  const QString saved = dir.path() + QStringLiteral("/r.md");
  EXPECT_TRUE(AgentFsConfig::instance().allows(saved, PathPermission::readFile));
  EXPECT_FALSE(AgentFsConfig::instance().allows(dir.path() + QStringLiteral("/other.txt"),
                                                PathPermission::readFile));
  // The grant lives in a process-wide object, so it is taken back here; otherwise it would outlast
  // this test and its folder.
  AgentFsConfig::instance().removeDir(saved);

  // A place that cannot take the file (its "folder" is a file): the failure is told, no file
  // appears and nothing is granted.
  const QString plain = dir.path() + QStringLiteral("/plain");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // A path below a regular file cannot be created, whatever rights the test runs with, so the
  // failure does not depend on file permissions.
  const QString target = plain + QStringLiteral("/r.md");
  picker.answer = target;
  run = topo()._exportTopologyReport();
  confirm();
  settle(run);
  EXPECT_TRUE(toast().startsWith(QStringLiteral("报告导出失败: "))) << toast().toStdString();
  EXPECT_FALSE(QFile::exists(target));
}

// A repair runs as a task from the click: its card, with how far the engine is and "取消", is up
// before the engine is asked, and "取消" stops it with the layer as it was.
TEST_F(TopologyWorkbenchTest, OverlapRepairIsATaskWithItsCardCountAndCancel) {
  const LRefPtr ref = addSquares("L", 6);
  const std::shared_ptr<MapLayer> layer = ref->layer();
  QStringList found;
  for (int i = 0; i < 5; ++i)
    found << QStringLiteral(
        R"({"type":"Feature","properties":{"area_m2":2},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113.001,23.001],[113,23]]]}})");
  overlaps = collection(found);
  settle(topo()._computeOverlaps(layer, 0));
  ASSERT_EQ(topo()._topoOverlaps.size(), 5);
  TopologyBusyLayer* busy = topo().busyLayer();
  ASSERT_TRUE(busy);

  // The engine's repair, held until the test lets it answer.
  auto held = std::make_shared<QPromise<QString>>();
  bool cardFirst = false;
  TaskFeedbackPtr task;
  // Looks at the card from inside the call to the engine, the only moment that can prove that the
  // card came first. The result is kept in a flag and checked later, outside the callback. The
  // locals captured by reference stay valid because the test waits for the repair to end.
  topo()._repairers.overlaps = [&](const QString&, const QString&) {
    cardFirst = busy->isVisible() && busy->cancelButton()->isVisible() &&
                busy->shownMessage() == QStringLiteral("重叠修复中…");
    task = currentTaskFeedback();
    held->start();
    return held->future();
  };
  TopologyPanels p = panelsOnMap();
  ASSERT_TRUE(p.workbench && p.workbench->repairAllButton(TopologyIssueKind::overlap));
  p.workbench->repairAllButton(TopologyIssueKind::overlap)->click();
  confirm();
  // The task is set inside the repairer, so having it means that the engine's step has begun.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(task); }, test::kHangGuardMs));
  EXPECT_TRUE(cardFirst);
  EXPECT_EQ(RunningTasks::instance().count(), 1);
  EXPECT_EQ(RunningTasks::instance().tasks()[0].feedback, task);
  // The engine counts the listed overlaps as it gets through them.
  EXPECT_EQ(task->total(), 5);
  task->addProcessed(2);
  // The watcher looks at the task at intervals of the test's clock. Without this step the two
  // processed overlaps would not reach the card.
  clock.advance(TaskFeedbackWatcher::kIntervalMs);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return busy->detailLabel()->text().startsWith(QStringLiteral("已处理 2 / 5")); },
      test::kHangGuardMs))
      << busy->detailLabel()->text().toStdString();
  EXPECT_TRUE(busy->detailLabel()->isVisible());

  const std::shared_ptr<LayerData> before = layer->data;
  QTest::mouseClick(busy->cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(task->isCancelled());
  // A full, valid answer arrives after the cancel. It must be thrown away; installing it would
  // shrink the layer from six features to two.
  held->addResult(collection({square(113), square(113.002)}));  // answered all the same
  held->finish();
  // The repair was started by a click, so the test has no future to settle and waits for the busy
  // flag instead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));
  EXPECT_EQ(toast(), QStringLiteral("已取消重叠修复"));
  EXPECT_EQ(layer->data, before);
  EXPECT_EQ(topo()._topoOverlaps.size(), 5);
  EXPECT_FALSE(busy->isVisible());
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
}

// The overlap repair through the engine itself on 2,000 parcels at odd coordinates, every fifth
// reaching over its neighbour: from the click to the end of the check that follows, what the card
// could show never runs back within a step, and every count says what it counts.
TEST_F(TopologyWorkbenchTest, OverlapRepairCountsOnlyForwardAndSaysWhatItCounts) {
  topo()._detectors = TopologyDetectors::engine();
  topo()._repairers = TopologyRepairers::engine();
  std::vector<test::LngLatFeature> parcels;
  // Forty rows of fifty parcels. Where i % 5 is 2 the width is 0.00131° at a spacing of 0.00101°,
  // so the parcel reaches 0.0003° over its right neighbour. Those columns are 2, 7 … 47, never the
  // last, so each of the 400 wide parcels has a neighbour to overlap.
  for (int i = 0; i < 2000; ++i) {
    const double x = 113.0123456789 + (i % 50) * 0.00101, y = 23.0234567891 + (i / 50) * 0.00097;
    const double w = i % 5 == 2 ? 0.00131 : 0.00101;
    parcels.push_back({boxRing(x, y, x + w, y + 0.00097)});
  }
  auto data = std::make_shared<LayerData>(packLngLatLayer(parcels));
  data->fieldNames = {QStringLiteral("name")};
  for (int i = 0; i < 2000; ++i)
    data->attrs << AttrMap{{QStringLiteral("name"), QString::number(i)}};
  auto layer = std::make_shared<MapLayer>("P", QStringLiteral("小班"), QColor(Qt::red), data);
  state().layers().insertOnTop(LRef::vector(layer));
  settle(topo()._computeOverlaps(layer, 0));
  // The repair has to have real work to count. The bound stays below the 400 overlaps laid out
  // above, so the test does not hang on an exact number from the engine.
  ASSERT_GE(topo()._topoOverlaps.size(), 300);

  // The writing waits for the sampler, so that it sees the task from its first step.
  auto gate = std::make_shared<QSemaphore>();
  topo()._writeRepairInput = [gate](const MapLayer& whole, const GeoJsonProgress& progress) {
    // Gives up after the guard time and returns an empty text, so a failed test does not leave the
    // worker blocked for good.
    if (!gate->tryAcquire(1, test::kHangGuardMs)) return QString();
    return AttributeLoader::_analysisGeoJson(whole, progress);
  };
  TopologyPanels p = panelsOnMap();
  ASSERT_TRUE(p.workbench && p.workbench->repairAllButton(TopologyIssueKind::overlap));
  p.workbench->repairAllButton(TopologyIssueKind::overlap)->click();
  confirm();
  // The task exists while the writing is still held at the gate. The sampler is attached in
  // between, and only then may the writing go on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(topo()._topoTask); }, test::kHangGuardMs));
  test::TaskFeedbackSampler sampler(topo()._topoTask);
  gate->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));
  const QList<TaskFeedback::Step>& seen = sampler.stop();
  EXPECT_EQ(layer->data->featureCount, 2000);
  EXPECT_TRUE(topo()._topoOverlaps.isEmpty()) << toast().toStdString();
  const QStringList labels = test::TaskFeedbackSampler::labels(seen);
  ASSERT_FALSE(labels.isEmpty());
  // The first step names its unit, features, because later steps count other things and a bare
  // number would be ambiguous.
  EXPECT_EQ(labels.first(), QStringLiteral("准备数据（个要素）"));
  // Reports each fault on its own together with the full sequence of steps, so that one run shows
  // everything that went wrong.
  for (const QString& fault : test::TaskFeedbackSampler::faults(seen))
    ADD_FAILURE() << fault.toStdString() << "\nsteps: " << labels.join(u" → ").toStdString();
}

// From the click the card counts the layer being written for the engine (「准备数据」, every
// thousand features), then the engine's step with the listed issues. A cancel while the layer is
// written stops the writing there: the engine is never asked and the layer stays as it was.
TEST_F(TopologyWorkbenchTest, RepairCountsTheWritingOfItsLayerFirstAndACancelThereStopsIt) {
  // With a report at every thousand features, 3500 give three: at 1000, 2000 and 3000. The last
  // 500 bring none.
  const LRefPtr ref = addSquares("L", 3500);
  const std::shared_ptr<MapLayer> layer = ref->layer();
  const QString overlap = QStringLiteral(
      R"({"type":"Feature","properties":{"area_m2":2},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113.001,23.001],[113,23]]]}})");
  overlaps = collection(QStringList(5, overlap));
  TopologyBusyLayer* busy = topo().busyLayer();
  ASSERT_TRUE(busy);

  // What the card could show at one moment: the step's name and its two counts. The default
  // comparison lets whole sequences be checked at once.
  struct Told {
    QString step;
    qint64 processed = 0, total = 0;
    bool operator==(const Told&) const = default;
  };
  // Shared with the writing's worker, which waits until the test has seen the card.
  struct Run {
    QSemaphore gate;
    // Set by the test before it releases the gate and read by the worker only after it has passed
    // the gate. That order is what makes the sharing between the threads sound.
    TaskFeedbackPtr task;
    bool cancelAtSecond = false;
    QList<Told> written;  // filled on the worker before the engine step starts
  };
  // The cancelled pass must come first. It leaves the 3500 features in place for the second pass,
  // while a completed repair leaves only two.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled while written" : "written whole");
    settle(topo()._computeOverlaps(layer, 0));
    ASSERT_EQ(topo()._topoOverlaps.size(), 5);
    // The pointer shows whether the data was replaced; the text and the coordinates taken next
    // show whether it was changed in place.
    const std::shared_ptr<LayerData> before = layer->data;
    const QString beforeText = layerDataToGeoJson(*before);
    const Float32Array beforeXy = before->xy;

    // A new gate and record for each pass. The worker's callback shares ownership, so the record
    // cannot disappear while the writing still uses it.
    const auto run = std::make_shared<Run>();
    run->cancelAtSecond = cancel;
    topo()._writeRepairInput = [run](const MapLayer& whole, const GeoJsonProgress& progress) {
      if (!run->gate.tryAcquire(1, test::kHangGuardMs)) return QString();
      return AttributeLoader::_analysisGeoJson(whole, [run, progress](int count, int total) {
        // Passes the count on first and reads the task afterwards, so the entry holds what the
        // task shows after this report, not before it.
        progress(count, total);
        const TaskFeedback& t = *run->task;
        run->written.append({t.stepName(), t.processed(), t.total()});
        // Cancels at the second report, that is at 2000 features. If the writing stops there, no
        // third entry follows.
        if (run->cancelAtSecond && run->written.size() == 2) run->task->cancel();
      });
    };
    // Stays empty unless the engine is asked, which is how the cancelled pass proves that it never
    // was.
    std::optional<Told> atEngine;
    topo()._repairers.overlaps = [&](const QString&, const QString&) {
      const TaskFeedbackPtr t = currentTaskFeedback();
      atEngine = Told{t->stepName(), t->processed(), t->total()};
      return QtFuture::makeReadyFuture(collection({square(113), square(113.002)}));
    };
    TopologyPanels p = panelsOnMap();
    ASSERT_TRUE(p.workbench && p.workbench->repairAllButton(TopologyIssueKind::overlap));
    p.workbench->repairAllButton(TopologyIssueKind::overlap)->click();
    confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(topo()._topoTask); }, test::kHangGuardMs));
    run->task = topo()._topoTask;
    // Up at the first step before a feature is written.
    EXPECT_TRUE(busy->detailLabel()->text().startsWith(QStringLiteral("准备数据：已处理 0 / 3500")))
        << busy->detailLabel()->text().toStdString();
    // The card has been seen at 0 / 3500; only now may the worker write its first feature.
    run->gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));

    const QString step = QStringLiteral("准备数据");
    if (cancel) {
      EXPECT_EQ(run->written, (QList<Told>{{step, 1000, 3500}, {step, 2000, 3500}}));
      EXPECT_FALSE(atEngine);
      EXPECT_EQ(toast(), QStringLiteral("已取消重叠修复"));
      EXPECT_EQ(layer->data, before);
      EXPECT_EQ(layer->data->xy, beforeXy);
      EXPECT_EQ(layerDataToGeoJson(*layer->data), beforeText);
      EXPECT_EQ(topo()._topoOverlaps.size(), 5);
    } else {
      EXPECT_EQ(run->written,
                (QList<Told>{{step, 1000, 3500}, {step, 2000, 3500}, {step, 3000, 3500}}));
      // The engine's step starts afresh, unnamed, over the listed overlaps.
      EXPECT_EQ(atEngine, (Told{QString(), 0, 5}));
      EXPECT_EQ(layer->data->featureCount, 2);
    }
  }
}

// ---- What the summary claims --------------------------------------------------------------------

// The sequences the panel itself leads a user through. Only a check of every kind on the layer
// as it now is may read 未发现问题 / 已完成当前图层拓扑质检; after a one-kind check, the checks
// that follow a repair, or a cancel, the panel, the pill and the report name what was checked.
TEST_F(TopologyWorkbenchTest, SummaryPillAndReportClaimOnlyWhatWasChecked) {
  // What happens after the full check. overlapCheck is the exception: it runs instead of the full
  // check, on a layer that has no results yet.
  enum class Then { nothing, gapFix, overlapFix, spikeFix, kinkFix, overlapCheck, cancelAfterGaps };
  struct Case {
    const char* name;
    Then then;
    const char* status;  // panel header and the toolbar's pill
    const char* suggestion;
    const char* result;    // the report's 结果 line
    // Four cells separated by '|', in the order gaps, overlaps, spikes, kinks. The sections below
    // use the same form. 未检查 and 0 are different claims: not looked at, and looked at without a
    // find.
    const char* counts;    // the report's four count rows
    const char* sections;  // the first line under each of the four detail headings
  };
  const QString found = collection({gapFeature(1.3)});
  // After a repair only the kinds checked again may be claimed. The overlap repair checks overlaps
  // alone, while the spike and kink repairs check their own kind and the gaps, which is why their
  // rows have two zeros and two 未检查.
  const Case cases[] = {
      {"full check, nothing found", Then::nothing, "未发现问题",
       "已完成当前图层拓扑质检。未发现需要处理的问题。", "未发现问题", "0|0|0|0",
       "未发现。|未发现。|未发现。|未发现。"},
      {"full check, then overlap repair", Then::overlapFix, "已查重叠：无问题",
       "已检查重叠，未检查缝隙、突刺、扭结。已检查的类型未发现问题，可开始质检检查全部类型。",
       "已查重叠：无问题（未检查：缝隙、突刺、扭结）", "未检查|0|未检查|未检查",
       "未检查。|未发现。|未检查。|未检查。"},
      {"full check, then gap repair", Then::gapFix, "已查缝隙：无问题",
       "已检查缝隙，未检查重叠、突刺、扭结。已检查的类型未发现问题，可开始质检检查全部类型。",
       "已查缝隙：无问题（未检查：重叠、突刺、扭结）", "0|未检查|未检查|未检查",
       "未发现。|未检查。|未检查。|未检查。"},
      {"full check, then spike repair", Then::spikeFix, "已查缝隙、突刺：无问题",
       "已检查缝隙、突刺，未检查重叠、扭结。已检查的类型未发现问题，可开始质检检查全部类型。",
       "已查缝隙、突刺：无问题（未检查：重叠、扭结）", "0|未检查|0|未检查",
       "未发现。|未检查。|未发现。|未检查。"},
      {"full check, then kink repair", Then::kinkFix, "已查缝隙、扭结：无问题",
       "已检查缝隙、扭结，未检查重叠、突刺。已检查的类型未发现问题，可开始质检检查全部类型。",
       "已查缝隙、扭结：无问题（未检查：重叠、突刺）", "0|未检查|未检查|0",
       "未发现。|未检查。|未检查。|未发现。"},
      {"an overlap check alone", Then::overlapCheck, "发现 1 处问题",
       "已检查重叠，未检查缝隙、突刺、扭结。建议先处理 1 处重叠。",
       "发现 1 处问题（未检查：缝隙、突刺、扭结）", "未检查|1|未检查|未检查",
       "未检查。|1. 面积 1.00 m²|未检查。|未检查。"},
      {"full check cancelled after the gaps", Then::cancelAfterGaps, "发现 1 处问题",
       "当前图层拓扑质检未完成，结果不全。已检查缝隙，未检查重叠、突刺、扭结。建议先处理 1 "
       "处缝隙。",
       "质检未完成，发现 1 处问题（未检查：重叠、突刺、扭结）", "1|未检查|未检查|未检查",
       "1. 宽 1.30 m，面积 1.00 m²|未检查。|未检查。|未检查。"},
  };
  MapViewParams p = state().params();
  p.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
  view->setParams(p);
  const QString overlapFound = QStringLiteral(
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"area_m2":1},"geometry":{"type":"Polygon","coordinates":[[[113,23],[113.001,23],[113.001,23.001],[113,23]]]}}]})");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without results and on a layer with an id of its own, so nothing checked in
    // the case before can count for this one.
    topo()._clearTopologyResults();
    const LRefPtr ref = addSquares(QStringLiteral("L%1").arg(n++), 2);
    const std::shared_ptr<MapLayer> layer = ref->layer();
    topo()._topoGapTolerance = 2;
    gaps = overlaps = spikes = kinks = kEmpty;
    repaired = collection({square(113), square(113.002)});
    if (c.then == Then::overlapCheck) {
      overlaps = overlapFound;
      QFuture<void> run = topo()._runOverlapDetect(layer);
      // A check of one kind first asks for its parameters, but unlike a repair it needs no
      // confirmation.
      QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyOverlapDialog"));
      ASSERT_TRUE(d);
      press(d, "topologyDetectStart");
      settle(run);
    } else {
      if (c.then != Then::nothing) {
        // Something of every kind: the repaired kind is gone when it is checked again.
        gaps = found;
        overlaps = overlapFound;
        spikes = collection({pointFeature(113)});
        kinks = collection({pointFeature(113.001)});
      }
      if (c.then == Then::cancelAfterGaps) {
        // The user presses 取消 while the overlaps are being checked.
        topo()._detectors.overlaps = [this](const Float64Array&, const Uint32Array&,
                                            const Uint32Array&) {
          topo().busyLayer()->cancelButton()->click();
          return QtFuture::makeReadyFuture(overlaps);
        };
      }
      settle(topo()._runTopologyWorkbench(layer));
      ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));
      if (c.then != Then::nothing && c.then != Then::cancelAfterGaps) {
        // One issue of each kind, four in all. This makes sure that the repair starts from a
        // complete check whose claims then have to be withdrawn.
        EXPECT_EQ(topo()._topologySummary(nullptr).statusLabel(), QStringLiteral("发现 4 处问题"));
        // From here on every check finds nothing, so whatever the summary leaves unclaimed was not
        // checked, rather than found faulty.
        gaps = overlaps = spikes = kinks = kEmpty;
        QFuture<void> run;
        // The gap and kink repairs open a dialog of their own before the confirmation; the overlap
        // and spike repairs go straight to it. All four meet again at confirm() below.
        switch (c.then) {
          case Then::gapFix: {
            run = topo()._runGapFix(layer);
            QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixGapsDialog"));
            ASSERT_TRUE(d);
            press(d, "topologyFixStart");
            break;
          }
          case Then::overlapFix:
            run = topo()._runOverlapFix(layer);
            break;
          case Then::spikeFix:
            run = topo()._runSpikeFix(layer);
            break;
          // Only the kink repair can arrive here: the condition around the switch and the branch
          // above it have taken out the cases without a repair.
          default: {
            run = topo()._runKinkFix(layer);
            QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixKinksDialog"));
            ASSERT_TRUE(d);
            press(d, "topologyFixStart");
            break;
          }
        }
        confirm();
        settle(run);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));
      }
    }
    // Undoes the detector that the cancel case replaced, so that the change does not reach beyond
    // its case.
    restoreDetectors();

    // The panel.
    TopologyPanels panelsNow = panelsOnMap();
    ASSERT_TRUE(panelsNow.workbench);
    ASSERT_TRUE(panelsNow.workbench->statusLabel());
    EXPECT_EQ(panelsNow.workbench->statusLabel()->text(), QString::fromUtf8(c.status));
    auto* suggestion =
        panelsNow.workbench->findChild<QLabel*>(QStringLiteral("topologySuggestion"));
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(suggestion->text(), QString::fromUtf8(c.suggestion));
    // The pill of the published toolbar, as the title bar shows it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // The toolbar is published through the bus and can lag behind the panel, so it is looked
          // up again on every try instead of being held.
          QWidget* bar = bus.titleToolbar.value();
          auto* chip = bar ? bar->findChild<ToolbarSelectionChip*>() : nullptr;
          return chip && chip->text() == QString::fromUtf8(c.status);
        },
        test::kHangGuardMs));

    // The report.
    const QString report = topo()._topologyReportMarkdown(*layer);
    const QStringList rows = QString::fromUtf8(c.counts).split(u'|');
    const QStringList firsts = QString::fromUtf8(c.sections).split(u'|');
    // The order has to match the cells of `counts` and `sections`, since the loop below pairs them
    // by index.
    const QString labels[] = {QStringLiteral("缝隙"), QStringLiteral("重叠"),
                              QStringLiteral("突刺"), QStringLiteral("扭结")};
    EXPECT_TRUE(report.contains(QStringLiteral("\n- 结果：") + QString::fromUtf8(c.result) + u'\n'))
        << report.toStdString();
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(report.contains(QStringLiteral("\n| ") + labels[k] + QStringLiteral(" | ") +
                                  rows[k] + QStringLiteral(" |\n")))
          << k << report.toStdString();
      // Heading, blank line, then the first line of the section. Matching them as one piece ties
      // the text to its own kind; 未检查。 alone would also match another section.
      EXPECT_TRUE(report.contains(labels[k] + QStringLiteral("明细\n\n") + firsts[k] + u'\n'))
          << k << report.toStdString();
    }
    // Exported after the cancel, the file says the same.
    if (c.then == Then::cancelAfterGaps) {
      picker.answer = dir.path() + QStringLiteral("/cancelled");
      QFuture<void> run = topo()._exportTopologyReport();
      confirm();
      settle(run);
      QFile file(dir.path() + QStringLiteral("/cancelled.md"));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QString written = QString::fromUtf8(file.readAll());
      EXPECT_TRUE(written.contains(QStringLiteral("- 结果：") + QString::fromUtf8(c.result)));
      EXPECT_TRUE(written.contains(QStringLiteral("## 重叠明细\n\n未检查。\n")));
      // The gaps were found and the other three kinds were not checked, so 未发现。 would be a false
      // claim anywhere in this file.
      EXPECT_FALSE(written.contains(QStringLiteral("未发现。")));
    }
  }
}

// ---- Panel and lists ----------------------------------------------------------------------------

TEST_F(TopologyWorkbenchTest, PanelShowsThreeRowsAndListsFollowTheResults) {
  const LRefPtr ref = addSquares("L", 2);
  // One more than the three rows that the workbench shows, so the overflow line has to say that 1
  // is left.
  gaps = collection({gapFeature(), gapFeature(), gapFeature(), gapFeature()});
  settle(topo()._computeGaps(ref->layer(), 0.5, 0, 0));
  TopologyPanels p = panelsOnMap();
  ASSERT_TRUE(p.workbench);
  EXPECT_TRUE(p.workbench->isVisible());
  EXPECT_EQ(p.workbench->width(), TopologyWorkbenchPanel::kWidth);
  ASSERT_TRUE(p.workbench->rowsOf(TopologyIssueKind::gap));
  EXPECT_EQ(p.workbench->rowsOf(TopologyIssueKind::gap)->count(), 3);
  ASSERT_TRUE(p.workbench->overflowLabel(TopologyIssueKind::gap));
  EXPECT_EQ(p.workbench->overflowLabel(TopologyIssueKind::gap)->text(),
            QStringLiteral("还有 1 处，可导出报告查看完整清单"));
  EXPECT_TRUE(p.workbench->repairAllButton(TopologyIssueKind::gap)->isEnabled());
  // The summary says how far the gap check reaches.
  const QLabel* scope = p.workbench->findChild<QLabel*>(QStringLiteral("topologyGapScope"));
  ASSERT_TRUE(scope);
  EXPECT_EQ(
      scope->text(),
      QStringLiteral("缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m 的缝隙不在检查范围内，可调大容差后重查"));

  // Closed workbench: the floating list holds all four; its layer removed, no repair.
  state().setState([&] { topo()._topologyWorkbenchActive = false; });
  // The panels were looked up before the workbench was closed, and the same objects are used here:
  // closing changes what is visible and does not rebuild the panels.
  TopologyIssueListPanel* list = p.lists[int(TopologyIssueKind::gap)];
  ASSERT_TRUE(list);
  EXPECT_FALSE(p.workbench->isVisible());
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->width(), TopologyIssueListPanel::kWidth);
  EXPECT_EQ(list->titleLabel()->text(), QStringLiteral("缝隙 4 处"));
  EXPECT_EQ(list->rows()->count(), 4);
  EXPECT_TRUE(list->repairAllButton()->isEnabled());
  // Hides the second gap first, to show that locating an issue also makes it visible again.
  state().setState([&] { topo()._topoGaps[1].visible = false; });
  topo()._locateGap(1);
  EXPECT_TRUE(topo()._topoGaps[1].visible);
  EXPECT_EQ(topo()._topoSelectedGap, std::optional<int>(1));
  // With four gaps the last index is 3, so 4 is out of range. The call must be ignored and the
  // earlier selection kept.
  topo()._locateGap(4);
  EXPECT_EQ(topo()._topoSelectedGap, std::optional<int>(1));
  // The results alone are not enough for a repair. Once their layer is gone from the map, there is
  // no target.
  panels()._removeItem(ref);
  EXPECT_FALSE(topo()._topologyRepairTarget());
}

TEST_F(TopologyWorkbenchTest, PointIssuesAreFramedBySquaresOfTheirLength) {
  // A square view, so width and height limit the scale alike and the ratios below depend only on
  // the size of the framed square.
  state().camera().setViewSize(QSizeF(800, 800));
  // The scale after framing a spike of the given length alone, with no lines.
  const auto scaleFor = [this](double lengthM) {
    PointIssueInfo spike;
    spike.point = QPointF(0, 0);
    spike.lengthM = lengthM;
    topo()._fitPointIssue(spike);
    // Moves the test's clock well past the camera's move, so that the scale is read at its end and
    // not on the way.
    clock.advance(5000);
    return state().camera().scale();
  };
  // The scale is inverse to the side of the framed square, so only ratios are checked. Length 0
  // gives a square twice as wide as length 3, so a missing length is not treated as a very short
  // one. Length 1000 gives one fifty times as wide as length 0.
  const double s100 = scaleFor(0);
  const double s50 = scaleFor(3);
  const double s5000 = scaleFor(1000);
  EXPECT_NEAR(s50 / s100, 2, 0.01);
  EXPECT_NEAR(s100 / s5000, 50, 0.5);
}

TEST_F(TopologyWorkbenchTest, CloseButtonClearsEverything) {
  const LRefPtr ref = addSquares("L", 2);
  gaps = collection({gapFeature()});
  settle(topo()._computeGaps(ref->layer(), 0.5, 0, 0));
  // Calls the clearing directly. Results, repair target and the workbench's open state must all go
  // together, and with them the panel and the four lists.
  topo()._clearTopologyResults();
  EXPECT_FALSE(topo()._topologyHasResults());
  EXPECT_FALSE(topo()._topoFixTarget());
  EXPECT_FALSE(topo()._topologyWorkbenchActive);
  TopologyPanels p = panelsOnMap();
  EXPECT_FALSE(p.workbench->isVisible());
  for (TopologyIssueListPanel* list : p.lists) EXPECT_FALSE(list->isVisible());
}

// ---- Toolbar and parameters ---------------------------------------------------------------------

TEST_F(TopologyWorkbenchTest, ToolbarSignatureAndReportButton) {
  const LRefPtr ref = addSquares("L7", 2);
  // The content is built without a parent, so the test owns it. The later reset deletes this bar
  // before the new one is examined.
  std::unique_ptr<QWidget> bar(topo()._buildTopologyToolbarContent(ref->layer()));
  ToolbarBtn* report = nullptr;
  for (ToolbarBtn* b : bar->findChildren<ToolbarBtn*>())
    if (b->label() == QStringLiteral("报告")) report = b;
  ASSERT_TRUE(report);
  // Before the first check the button is there but has nothing to run, and its tooltip tells the
  // user what to do first.
  EXPECT_FALSE(report->hasOperation());
  EXPECT_EQ(report->toolTip(), QStringLiteral("请先运行拓扑质检"));

  gaps = collection({gapFeature(), gapFeature(), gapFeature()});
  spikes = collection({pointFeature(113)});
  settle(topo()._computeGaps(ref->layer(), 0.5, 0, 0, false));
  settle(topo()._computeSpikes(ref->layer(), 1, 0.5, false));
  topo()._topoGapTolerance.reset();
  // The signature has to change whenever the toolbar would look different. It holds the layer's id
  // and name, two flags, the counts of gaps, overlaps, spikes and kinks (3:0:1:0), and then the
  // parameters, among them 0.50 for the tolerance although it was just reset.
  EXPECT_EQ(
      topo()._topologyWorkbenchPublishSig(*ref->layer()),
      QStringLiteral("topology:L7:样地:true:false:3:0:1:0:0.50:0.0000:0.00:0.0100:1.00:0.50"));
  bar.reset(topo()._buildTopologyToolbarContent(ref->layer()));
  EXPECT_EQ(bar->objectName(), QStringLiteral("toolbar_topology"));
  for (ToolbarBtn* b : bar->findChildren<ToolbarBtn*>()) {
    if (b->label() == QStringLiteral("报告")) {
      EXPECT_TRUE(b->hasOperation());
    }
    // A kind's button is active when that kind has results: the gaps have three, the overlaps
    // none.
    if (b->label() == QStringLiteral("缝隙")) {
      EXPECT_TRUE(b->isActive());
    }
    if (b->label() == QStringLiteral("重叠")) {
      EXPECT_FALSE(b->isActive());
    }
  }
}

TEST_F(TopologyWorkbenchTest, ParametersDialogFallsBackAndStartsTheCheck) {
  const LRefPtr ref = addSquares("L", 2);
  QFuture<void> run = topo()._showTopologyParametersDialog(ref->layer());
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyParametersDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), kTopologyParametersDialogWidth);
  // Two kinds of unusable input: a comma as the decimal sign, which is not read as 2.5, and an
  // empty field. Both fall back to the parameter's default, 1 for the angle and 0 for the smallest
  // overlap area.
  d->findChild<QLineEdit*>(QStringLiteral("topoParamSpikeAngle"))->setText(QStringLiteral("2,5"));
  d->findChild<QLineEdit*>(QStringLiteral("topoParamOverlapMinArea"))->clear();
  overlaps = kEmpty;
  press(d, "topologyParamsStart");
  settle(run);
  EXPECT_EQ(topo()._topoSpikeAngle, 1);
  EXPECT_EQ(topo()._topoOverlapMinArea, 0);
  EXPECT_EQ(topo()._topoGapTolerance, std::optional<double>(0.5));
  EXPECT_TRUE(topo()._topologyWorkbenchActive);
  // The future of the dialog may finish while the check it started is still running, so the
  // message is read only after the busy flag has gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !topo()._topoBusy; }, test::kHangGuardMs));
  // Even a clean result names the reach of the gap check, so that 未发现问题 is not taken to cover gaps
  // wider than the tolerance.
  EXPECT_EQ(toast(), QStringLiteral("拓扑质检通过，未发现问题（缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m "
                                    "的缝隙不在检查范围内，可调大容差后重查）"));
}

}  // namespace
}  // namespace terrakit
