// The assistant's topology check and repair on the map: which layers they take, how the check
// runs the detectors and reads their answers, and what a repair keeps, clears and refuses.
#include "bridge_fixture.h"
#include "core/agent/agent_tool.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::LngLatFeature;

// The text of the failure of a finished future, empty when it did not fail.
template <typename T>
QString failureOf(const QFuture<T>& f) {
  test::settle(f);
  try {
    // waitForFinished rethrows the exception the future holds. It is not const, so it runs on a
    // copy, which shares the state of `f`.
    QFuture<T>(f).waitForFinished();
    return {};
  } catch (const Error& e) {
    // Only an Error is turned into text; another exception type goes on to the test and fails it
    // there.
    return e.message();
  }
}

QString featureCollection(const Json& features) {
  return fromStd(Json{{"type", "FeatureCollection"}, {"features", features}}.dump());
}

// Detectors and repairs that answer at the test's word, recording the calls.
struct FakeEngine {
  // The call names in the order of the calls. Waits look for a name in this list, so a test that
  // repeats a call clears it first, or the old entry ends the wait at once.
  QStringList calls;
  double gapToleranceDeg = 0;
  // The GeoJSON text the last repair was given. Tests hand it back as the answer to play a repair
  // that changes no geometry.
  QString repairInput;
  QString repairOptions;
  // One completer per call name, made on first use. Calls of the same name share it, so a test
  // that repeats a call drops the entry first, or the new call gets a future that is already
  // finished.
  QHash<QString, Completer<QString>> pending;

  QList<TaskFeedbackPtr> tasks;  // the task each call was started under

  // Records the name and the task current at the moment of the call, then returns a future that
  // stays open until the test completes or fails the completer. That lets a test act while an
  // engine call is still running.
  QFuture<QString> call(const QString& name) {
    calls << name;
    tasks << currentTaskFeedback();
    return pending[name].future();
  }
  // The functions capture `this`, so the fake must outlive whoever holds the engine. Engines made
  // from one fake share its records, whichever part of the app calls them.
  AgentTopologyEngine engine() {
    AgentTopologyEngine e;
    e.detectGaps = [this](const Float64Array&, const Uint32Array&, const Uint32Array&, double tol) {
      gapToleranceDeg = tol;
      return call("gaps");
    };
    e.detectOverlaps = [this](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return call("overlaps");
    };
    e.detectSpikes = [this](const Float64Array&, const Uint32Array&, const Uint32Array&, double,
                            double) { return call("spikes"); };
    e.detectKinks = [this](const Float64Array&, const Uint32Array&, const Uint32Array&) {
      return call("kinks");
    };
    // Makes one of the three repairs that take options. The name is captured by value because the
    // outer parameter is gone once the inner lambda has been returned.
    auto repair = [this](const QString& name) {
      return [this, name](const QString& fc, const QString& options) {
        repairInput = fc;
        repairOptions = options;
        return call(name);
      };
    };
    e.fixGaps = repair("fix gaps");
    e.fixSpikes = repair("fix spikes");
    e.fixKinks = repair("fix kinks");
    e.fixOverlaps = [this](const QString& fc) {
      repairInput = fc;
      return call("fix overlaps");
    };
    return e;
  }
};

class AgentTopologyOps : public test::BridgeFixture {
protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bridge()._topologyEngine = fake.engine();
    state().industryOps()._topologyEngine = fake.engine();
  }

  std::shared_ptr<MapLayer> addLayer(const QString& id, const std::vector<LngLatFeature>& features,
                                     const QString& type = QStringLiteral("Polygon"),
                                     LayerDataOptions options = {}) {
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, type, options));
    data->fieldNames = {"XBH", "LZ"};
    // Values follow the feature index: feature 0 gets XBH 101 and LZ 10, feature 1 gets 102 and
    // 11. A repaired feature can be traced to its source by them.
    for (int i = 0; i < int(features.size()); ++i)
      data->attrs << AttrMap{{"XBH", QString::number(101 + i)},
                             {"LZ", QStringLiteral("1%1").arg(i)}};
    auto layer = std::make_shared<MapLayer>(id, id + QStringLiteral("层"), QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // Answers the pending engine call `name` once it was made.
  void answer(const QString& name, const QString& text) {
    // ASSERT_TRUE leaves only this helper. When the call never comes, the test goes on with it
    // unanswered, and the name in the message tells which one was missing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.contains(name); }, test::kHangGuardMs))
        << name.toStdString();
    fake.pending[name].complete(text);
  }

  FakeEngine fake;
};

TEST_F(AgentTopologyOps, LayersTheOperationsDoNotTake) {
  addLayer("line", {{boxRing(116, 39, 116.01, 39.01)}}, QStringLiteral("LineString"));
  LayerDataOptions cut;
  cut.truncated = true;
  cut.totalFeatureCount = 10;
  addLayer("part", {{boxRing(116, 39, 116.01, 39.01)}}, QStringLiteral("Polygon"), cut);

  EXPECT_EQ(failureOf(tools().detectTopology("line", {})), "拓扑检测仅支持多边形图层。");
  EXPECT_EQ(failureOf(tools().fixTopology("line", "kinks", nullptr)), "拓扑修复仅支持多边形图层。");
  EXPECT_EQ(failureOf(tools().detectTopology("nope", {})), "图层不存在：nope");
  // Here the two operations differ: a check of an unknown layer fails with a text, while a repair
  // finishes without a failure and with an empty answer.
  const auto unknown = tools().fixTopology("nope", "kinks", nullptr);
  EXPECT_EQ(failureOf(unknown), "");
  EXPECT_FALSE(unknown.result());
  EXPECT_EQ(failureOf(tools().fixTopology("part", "kinks", nullptr)),
            "图层数据未全部加载，修复会丢失未加载要素，已中止。");
  addLayer("p", {{boxRing(116, 39, 116.01, 39.01)}});
  EXPECT_EQ(failureOf(tools().fixTopology("p", "holes", nullptr)), "未知拓扑修复类型：holes");
  AgentTopologyParams negative;
  negative.maxItems = -1;
  EXPECT_FALSE(failureOf(tools().detectTopology("p", negative)).isEmpty());
  EXPECT_TRUE(fake.calls.isEmpty());

  // A truncated layer is checked as far as it is loaded.
  const QFuture<Json> partial = tools().detectTopology("part", {});
  // The order matters, since each answer releases the next detector. Answering "overlaps" first
  // would wait for a call that cannot come while "gaps" is open, until the guard time runs out.
  for (const char* name : {"gaps", "overlaps", "spikes", "kinks"})
    answer(QString::fromLatin1(name), featureCollection(Json::array()));
  const Json r = finish(partial);
  // All four detectors answered, yet the check is not complete, as it saw 1 of 10 features.
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["checked_count"], 1);
  EXPECT_EQ(r["total_count"], 10);
}

TEST_F(AgentTopologyOps, DetectorsRunOneAfterAnotherAndTheirAnswersAreFiltered) {
  addLayer("p", {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(116.02, 39, 116.03, 39.01)}});
  AgentTopologyParams params;
  params.gapMinAreaM2 = 0.5;
  params.returnList = true;
  const QFuture<Json> f = tools().detectTopology("p", params);
  auto gap = [](double area) {
    return Json{{"properties", {{"area_m2", area}, {"width_m", 0.2}}},
                {"geometry", {{"type", "Point"}, {"coordinates", {116.01, 39.005}}}}};
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.calls.isEmpty(); }, test::kHangGuardMs));
  EXPECT_EQ(fake.calls, QStringList{"gaps"});  // the next starts only once this one answered
  answer("gaps", featureCollection(Json::array({gap(0.3), gap(2)})));
  // 0.5 / 111320 is about 4.49e-6 degrees; the bound of 1e-15 leaves room for rounding only.
  EXPECT_NEAR(fake.gapToleranceDeg, 0.5 / 111320.0, 1e-15);
  // Text that does not parse counts as no findings, and the run goes on to the next detector
  // instead of failing.
  answer("overlaps", "not json");
  answer("spikes", featureCollection(Json::array(
                       {Json{{"properties", {{"point", {116, 39}}, {"length_m", 3}}}}})));
  answer("kinks", featureCollection(Json::array(
                      {Json{{"properties", {{"feat_index", 1}}},
                            {"geometry", {{"type", "Point"}, {"coordinates", {116.02, 39}}}}}})));
  const Json r = finish(f);
  EXPECT_EQ(r["layer_id"], "p");
  EXPECT_EQ(r["layer_name"], "p层");
  EXPECT_EQ(r["gaps"], 1);  // the 0.3 m² gap is dropped
  EXPECT_EQ(r["overlaps"], 0);
  EXPECT_EQ(r["total_issues"], 3);
  ASSERT_EQ(r["issues"].size(), 3u);
  // The list does not follow the order of the detectors: the spike is first and the kink last,
  // which leaves the gap at index 1.
  EXPECT_EQ(r["issues"][0]["type"], "spike");
  EXPECT_EQ(r["issues"][2]["type"], "kink");
  EXPECT_EQ(r["issues"][2]["feature_index"], 1);
}

// Whether the engine stops inside the running check or answers it in full, a stopped run ends
// cancelled and starts no further detector.
TEST_F(AgentTopologyOps, ACancelledDetectionStartsNoFurtherDetector) {
  const struct {
    const char* name;
    bool engineStops;  // the engine honours the stop; else it answers as if nothing happened
  } cases[] = {{"the engine stops inside the check", true},
               {"the engine answers normally meanwhile", false}};
  addLayer("p", {{boxRing(116, 39, 116.01, 39.01)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds start with "gaps". Without dropping the old completer the second round would get
    // the first one's finished future, and the count of one call would include the earlier round.
    fake.calls.clear();
    fake.tasks.clear();
    fake.pending.clear();
    AgentCancellationController stop;
    const QFuture<Json> f = tools().detectTopology("p", {}, stop.token());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.size() == 1; }, test::kHangGuardMs));
    // The running check was started under a task that the stop cancels: the engine can stop
    // inside it.
    ASSERT_TRUE(fake.tasks[0]);
    EXPECT_FALSE(fake.tasks[0]->isCancelled());
    stop.cancel();
    // No event loop runs between the stop and this line, so the cancel has to reach the task
    // within `stop.cancel()` itself.
    EXPECT_TRUE(fake.tasks[0]->isCancelled());
    if (c.engineStops)
      fake.pending["gaps"].fail(std::make_exception_ptr(TaskCancelled()));
    else
      fake.pending["gaps"].complete(featureCollection(Json::array()));
    EXPECT_EQ(failureOf(f), AgentCancelledException::text());
    // In the second case a valid answer has arrived, which would otherwise start "overlaps", so
    // the stop has to be looked at after an answer too.
    EXPECT_EQ(fake.calls, QStringList{"gaps"});
  }
}

// One feature of two parts, the first with a hole, read lazily from its file.
std::vector<LngLatFeature> twoPartsWithAHole() {
  // Feature 0 has three rings, outer, hole, outer, and feature 1 has one. That makes 4 rings and 3
  // polygon parts, the numbers the repair tests expect back.
  return {{boxRing(116, 39, 116.01, 39.01), boxRing(116.002, 39.002, 116.004, 39.004, true),
           boxRing(116.02, 39, 116.03, 39.01)},
          {boxRing(116.04, 39, 116.05, 39.01)}};
}

TEST_F(AgentTopologyOps, RepairKeepsPartsHolesAndValuesAndClearsWhatWasDerived) {
  const auto layer = addLayer("p", twoPartsWithAHole());
  makeLazy(layer);
  // The mask and the colours are tied to the two old features by index. After the repair there are
  // three, so lists that were kept would no longer fit.
  layer->filterMask = QList<bool>{true, false};
  layer->featureColors = QList<int>{1, 2};
  layer->filterSpec = Json{{"field", "LZ"}};
  layer->labelConfig = LabelConfig{};
  layer->labelAnchors = Float32Array{0, 0, 1, 1};
  layer->labelTexts = QStringList{"a", "b"};
  state().selection().selectFeature(layer, 1);
  state().selection().setHighlight(layer, {0, 1});
  // Emptied so that the mark found at the end can only come from the repair.
  state().layers().setEditedNotExported({});
  watch();

  const auto f = tools().fixTopology("p", "kinks", Json{{"keepLargest", true}});
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fake.calls.contains("fix kinks"); }, test::kHangGuardMs));
  EXPECT_EQ(fake.repairOptions, R"({"keepLargest":true})");
  // The three flat rings must have become a MultiPolygon of two polygons, with the hole in the
  // first one, and the records must have been read for the properties.
  const Json sent = Json::parse(toStd(fake.repairInput));
  ASSERT_EQ(sent["features"].size(), 2u);
  const Json& first = sent["features"][0];
  EXPECT_EQ(first["geometry"]["type"], "MultiPolygon");
  ASSERT_EQ(first["geometry"]["coordinates"].size(), 2u);
  EXPECT_EQ(first["geometry"]["coordinates"][0].size(), 2u);  // outer ring and hole
  EXPECT_EQ(first["properties"]["XBH"], "101");
  EXPECT_EQ(sent["features"][1]["properties"]["LZ"], "11");
  // The engine answers the layer unchanged.
  fake.pending["fix kinks"].complete(fake.repairInput);
  const std::optional<Json> r = finish(f);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"layer_id", "p"},
                      {"type", "kinks"},
                      {"feature_count_before", 2},
                      {"feature_count_after", 3}}));  // one feature per polygon part

  const LayerData& data = *layer->data;
  ASSERT_EQ(data.featureCount, 3);
  EXPECT_EQ(data.ringCount(), 4);
  EXPECT_EQ(std::count(data.ringHoles.begin(), data.ringHoles.end(), 1u), 1);
  QStringList xbh;
  for (int i = 0; i < 3; ++i) xbh << data.attrsAt(i)->value("XBH");
  EXPECT_EQ(xbh, (QStringList{"101", "101", "102"}));
  EXPECT_FALSE(layer->filterMask);
  EXPECT_FALSE(layer->featureColors);
  EXPECT_TRUE(layer->filterSpec.is_null());
  // The label settings stay, and the labels are made again for the repaired features.
  EXPECT_TRUE(layer->labelConfig);
  ASSERT_TRUE(layer->labelAnchors && layer->labelTexts);
  // Two coordinates per anchor: 3 features give 6 numbers, where the layer began with 4.
  EXPECT_EQ(layer->labelAnchors->size(), 6);
  EXPECT_EQ(layer->labelTexts->size(), 3);
  EXPECT_FALSE(state().selection().layer());
  EXPECT_TRUE(state().selection().ids().isEmpty());
  EXPECT_FALSE(state().selection().highlightLayer());
  EXPECT_TRUE(state().selection().highlightIndices().isEmpty());
  EXPECT_TRUE(state().layers().isEditedNotExported("p"));
  // `this->` is needed: the variable being declared already hides the method of the same name in
  // its own initializer.
  const test::FollowUps seen = this->seen();
  EXPECT_EQ(seen.stateChanges >= 1, true);
  EXPECT_TRUE(seen.fullRefeed);
  EXPECT_GE(seen.renders, 1);
  EXPECT_GE(seen.statsPushes, 1);
}

TEST_F(AgentTopologyOps, RepairAnswersNothingUnderAnEditSessionOrAfterAChangeMeanwhile) {
  const auto layer = addLayer("p", twoPartsWithAHole());
  auto session = std::make_shared<EditSession>(layer);
  session->beginAsync().waitForFinished();
  state().edit()._editSession = session;
  const std::shared_ptr<LayerData> original = layer->data;
  const auto refused = tools().fixTopology("p", "kinks", nullptr);
  EXPECT_EQ(failureOf(refused), "");
  EXPECT_FALSE(refused.result());
  EXPECT_TRUE(fake.calls.isEmpty());
  state().edit()._editSession.reset();

  // The layer's data change while the engine works: the answer is not swapped in.
  const auto f = tools().fixTopology("p", "overlaps", nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fake.calls.contains("fix overlaps"); }, test::kHangGuardMs));
  // The copy has equal content; a different data object alone is enough for the repair to give up
  // its answer.
  auto changed = std::make_shared<LayerData>(*original);
  layer->data = changed;
  fake.pending["fix overlaps"].complete(fake.repairInput);
  EXPECT_FALSE(finish(f));
  EXPECT_EQ(layer->data, changed);
  EXPECT_FALSE(state().layers().isEditedNotExported("p"));

  // A field written in place meanwhile (same data object) is a change as well.
  fake.calls.clear();
  fake.pending.remove("fix overlaps");
  const auto g = tools().fixTopology("p", "overlaps", nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fake.calls.contains("fix overlaps"); }, test::kHangGuardMs));
  // The pointer stays the same here, so only the revision tells of the change. Comparing data
  // objects alone would let the repair overwrite the edit.
  ++layer->data->recordRevision;
  fake.pending["fix overlaps"].complete(fake.repairInput);
  EXPECT_FALSE(finish(g));
  EXPECT_EQ(layer->data, changed);
}

TEST_F(AgentTopologyOps, AFailedRepairLeavesTheLayerAsItWas) {
  const auto layer = addLayer("p", twoPartsWithAHole());
  const std::shared_ptr<LayerData> original = layer->data;
  const auto f = tools().fixTopology("p", "gaps", nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.calls.contains("fix gaps"); }, test::kHangGuardMs));
  EXPECT_EQ(fake.repairOptions, "{}");
  // An answer with an "error" member is a failure of the repair, not a layer without features.
  fake.pending["fix gaps"].complete(R"({"error":"引擎失败"})");
  EXPECT_FALSE(failureOf(f).isEmpty());
  EXPECT_EQ(layer->data, original);

  // Records that stay unread fail the repair before the engine sees the layer.
  makeLazy(layer);
  // The reader finishes normally but with no records, so the repair itself must notice that they
  // are missing. Stopping there keeps the attribute values from being lost in the swap.
  state().attributes()._readAttrsByFid = [](const QString&, const Int64Array&, int) {
    return QtFuture::makeReadyFuture(QList<AttrMap>());
  };
  fake.calls.clear();
  EXPECT_TRUE(failureOf(tools().fixTopology("p", "spikes", nullptr)).contains("未能读取"));
  EXPECT_TRUE(fake.calls.isEmpty());
  EXPECT_EQ(layer->data, original);
}

// The same repair with the geometry engine itself: a clean layer comes back whole.
TEST_F(AgentTopologyOps, EngineKinkRepairKeepsPartsHoleAndValues) {
  state().industryOps()._topologyEngine = AgentTopologyEngine::native();
  bridge()._topologyEngine = AgentTopologyEngine::native();
  const auto layer = addLayer("p", twoPartsWithAHole());
  makeLazy(layer);
  const std::optional<Json> r = finish(tools().fixTopology("p", "kinks", nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["feature_count_before"], 2);
  const LayerData& data = *layer->data;
  ASSERT_EQ(data.featureCount, 3);  // one feature per polygon part
  EXPECT_EQ(data.ringCount(), 4);
  EXPECT_EQ(std::count(data.ringHoles.begin(), data.ringHoles.end(), 1u), 1);
  QStringList values;
  for (int i = 0; i < data.featureCount; ++i)
    values << data.attrsAt(i)->value("XBH") + "/" + data.attrsAt(i)->value("LZ");
  // Sorted, so that the order in which the engine returns the parts does not matter.
  values.sort();
  EXPECT_EQ(values, (QStringList{"101/10", "101/10", "102/11"}));
  EXPECT_EQ(data.srcXY.size(), std::size_t(data.vertexCount()) * 2);

  // The repaired layer goes through the native detectors as well: parts split into features of
  // their own must not be reported as overlapping.
  const Json checked = finish(tools().detectTopology("p", {}));
  EXPECT_EQ(checked["feature_count"], 3);
  EXPECT_EQ(checked["kinks"], 0);
  EXPECT_EQ(checked["overlaps"], 0);
}

}  // namespace
}  // namespace terrakit
