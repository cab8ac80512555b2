// The background-worker wrappers of the topology checks and repairs, over the built engine.
#include <gtest/gtest.h>

#include <QFuture>

#include <cmath>
#include <functional>

#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/topology_ops.h"

#include "core/async/task_feedback.h"
#include "features/layers/layer_geojson.h"

namespace terrakit {
namespace {

// result() blocks until the worker is done and rethrows its failure, and parse throws on text that
// is not JSON, so either one fails the calling test.
Json parsed(QFuture<QString> f) { return Json::parse(f.result().toStdString()); }

// Waiting is enough to rethrow a failure kept in the future. MivoError is turned into its message;
// another exception type leaves this function and fails the test.
QString messageOf(QFuture<QString> f) {
  try {
    f.waitForFinished();
  } catch (const MivoError& e) {
    return e.message();
  }
  return QStringLiteral("<no failure>");
}

// Two 0.001° squares side by side, the second pushed 0.0001° into the first.
struct TwoSquares {
  // Flat x, y pairs: 20 numbers are ten points, five to a square, because each ring repeats its
  // first point at the end.
  Float64Array xy{116.0,    40.0,   116.001,  40.0,     116.001,  40.001,   116.0,
                  40.001,   116.0,  40.0,     116.0009, 40.0,     116.0019, 40.0,
                  116.0019, 40.001, 116.0009, 40.001,   116.0009, 40.0};
  // Points per ring in the order of xy; their sum, 10, has to match the pairs there.
  Uint32Array ringCounts{5, 5};
  // Feature i owns the rings from offsets[i] up to but not including offsets[i + 1], so two
  // features need three entries.
  Uint32Array offsets{0, 1, 2};
};

TEST(TopologyOps, ChecksRunOnAWorkerAndAnswerCollections) {
  // An empty layer: a single offset and no rings.
  for (QFuture<QString> f :
       {detectGapsAsync({}, {}, {0}, 0.5 / 111320), detectOverlapsAsync({}, {}, {0}),
        detectSpikesAsync({}, {}, {0}, 1.0, 0.5), detectKinksAsync({}, {}, {0})}) {
    // The loop's list has started all four checks before the first answer is read, so they may
    // overlap in time.
    const Json fc = parsed(f);
    EXPECT_EQ(fc["type"], "FeatureCollection");
    EXPECT_TRUE(fc["features"].empty());
  }
  const TwoSquares l;
  const Json overlaps = parsed(detectOverlapsAsync(l.xy, l.ringCounts, l.offsets));
  ASSERT_EQ(overlaps["features"].size(), 1u);
  EXPECT_GT(overlaps["features"][0]["properties"]["area_m2"].get<double>(), 0);
}

TEST(TopologyOps, ArraysThatDoNotMatchFailBeforeTheEngine) {
  const TwoSquares l;
  // The offsets claim three rings where ringCounts has two. The call is evaluated before messageOf
  // enters its try block, so the mismatch has to arrive through the future; a throw from the call
  // itself would fail the test.
  const QString message = messageOf(detectKinksAsync(l.xy, l.ringCounts, {0, 3}));
  EXPECT_FALSE(message.isEmpty());
  EXPECT_NE(message, QStringLiteral("<no failure>"));
}

TEST(TopologyOps, RepairsAnswerTheRepairedLayer) {
  const QString in = QStringLiteral(R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"name":"甲"},"geometry":{"type":"Polygon","coordinates":
      [[[116.0,40.0],[116.001,40.0],[116.001,40.001],[116.0,40.001],[116.0,40.0]]]}},
    {"type":"Feature","properties":{"name":"乙"},"geometry":{"type":"Polygon","coordinates":
      [[[116.0009,40.0],[116.0019,40.0],[116.0019,40.001],[116.0009,40.001],[116.0009,40.0]]]}}
  ]})");
  const Json out = parsed(fixOverlapsAsync(in));
  // Asserted, because the next lines index both features.
  ASSERT_EQ(out["features"].size(), 2u);
  EXPECT_EQ(out["features"][0]["properties"]["name"], "甲");
  EXPECT_EQ(out["features"][1]["properties"]["name"], "乙");
  // Two plain squares give the spike and kink repairs nothing to cut, so both features have to
  // come back.
  for (QFuture<QString> f : {fixGapsAsync(in, QStringLiteral(R"({"method":1})")),
                             fixSpikesAsync(in, QStringLiteral(R"({"angle":1.0,"minLen":0.5})")),
                             fixKinksAsync(in, QStringLiteral(R"({"keepLargest":false})"))}) {
    EXPECT_EQ(parsed(f)["features"].size(), 2u);
  }
}

TEST(TopologyOps, RepairOfBadInputFailsWithTheEngineText) {
  EXPECT_EQ(messageOf(fixGapsAsync(QStringLiteral("[]"), QStringLiteral("{}"))),
            QStringLiteral("输入不是 GeoJSON 要素集合"));
  // The collection is valid though empty, so the parameter text is the one thing left to refuse.
  EXPECT_EQ(messageOf(fixKinksAsync(QStringLiteral(R"({"type":"FeatureCollection","features":[]})"),
                                    QStringLiteral("oops"))),
            QStringLiteral("修复参数不是 JSON 对象"));
}

// The cases fix an order of judgement: the text must parse, a non-empty error becomes the failure
// message, and then features must be an array. An empty error therefore falls through to the
// message about the missing list.
TEST(TopologyOps, RepairReplyWithoutFeatureListIsAFailure) {
  struct Case {
    const char* reply;
    const char* failure;  // null: accepted
  } cases[] = {
      {R"({"type":"FeatureCollection","features":[]})", nullptr},
      {"{}", "修复结果缺少要素列表"},
      {R"({"features":{}})", "修复结果缺少要素列表"},
      {"[]", "修复结果缺少要素列表"},
      {R"({"error":"坏数据"})", "坏数据"},
      {R"({"error":""})", "修复结果缺少要素列表"},
      {"not json", "修复结果不是有效的 JSON"},
      {"", "修复结果不是有效的 JSON"},
  };
  for (const auto& c : cases) {
    const QString reply = QString::fromUtf8(c.reply);
    if (!c.failure) {
      EXPECT_EQ(checkedRepairReply(reply), reply);
      continue;
    }
    try {
      checkedRepairReply(reply);
      // Without this line a bad reply that is accepted would pass unnoticed.
      ADD_FAILURE() << c.reply;
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.failure)) << c.reply;
    }
  }
}

// Read under a task, a reply's features move the count of a step that has no total of its own
// (the reading of the answer) and leave a counted step (the engine's issues) alone.
TEST(TopologyOps, CheckedReplyCountsItsFeaturesOnAStepWithoutATotal) {
  // Three features, with decoys around them: the nested object in properties and the one inside
  // bbox must not be counted.
  const QString reply = QStringLiteral(
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":{"b":1}},)"
      R"("geometry":null},{"type":"Feature","properties":{},"geometry":null},)"
      R"({"type":"Feature","properties":{},"geometry":null}],"bbox":[{"x":1}]})");
  for (const qint64 total : {qint64(0), qint64(5)}) {
    const TaskFeedbackPtr task = makeTaskFeedback();
    task->beginStep(total, QStringLiteral("检查修复结果"), QStringLiteral("个要素"));
    {
      TaskFeedbackScope current(task);
      EXPECT_EQ(checkedRepairReply(reply), reply);
    }
    // Total 0 ends at 3, one per feature; total 5 stays at 0.
    EXPECT_EQ(task->processed(), total == 0 ? 3 : 0) << total;
  }
}

// The path of the workbench: layer data to the checks, the layer's GeoJSON to a repair, the
// answer back to layer data, and the check again.
TEST(TopologyOps, RepairedLayerChecksCleanAndKeepsItsFeatures) {
  // Builds polygon coordinates, a list holding one closed ring, from two opposite corners.
  auto square = [](double x0, double y0, double x1, double y1) {
    return Json::array(
        {Json::array({Json::array({x0, y0}), Json::array({x1, y0}), Json::array({x1, y1}),
                      Json::array({x0, y1}), Json::array({x0, y0})})});
  };
  auto layerOf = [](const std::vector<Json>& rings) {
    Json features = Json::array();
    for (size_t i = 0; i < rings.size(); ++i) {
      features.push_back(Json{{"type", "Feature"},
                              {"properties", {{"name", "林班" + std::to_string(i)}}},
                              {"geometry", {{"type", "Polygon"}, {"coordinates", rings[i]}}}});
    }
    return fromStd(Json{{"type", "FeatureCollection"}, {"features", features}}.dump());
  };
  // A 0.5° needle about 22 m long on the top edge of a square.
  const double half = 22 * std::tan(0.25 * M_PI / 180) / 85300;
  const Json spiked = Json::array(
      {Json::array({Json::array({116.0, 40.0}), Json::array({116.001, 40.0}),
                    Json::array({116.001, 40.001}), Json::array({116.0005 + 2 * half, 40.001}),
                    Json::array({116.0005 + half, 40.0012}), Json::array({116.0005, 40.001}),
                    Json::array({116.0, 40.001}), Json::array({116.0, 40.0})})});
  // The first and third edges are the two diagonals, so the ring crosses itself at (116.0005,
  // 40.0005).
  const Json bowTie = Json::array({Json::array(
      {Json::array({116.0, 40.0}), Json::array({116.001, 40.001}), Json::array({116.001, 40.0}),
       Json::array({116.0, 40.001}), Json::array({116.0, 40.0})})});
  // One metre in degrees, about 0.000009, to go with the tolerance of 1.0 given to the gap repair.
  const double tolDeg = 1.0 / 111320;

  using Check = std::function<QFuture<QString>(const LayerData&)>;
  using Fix = std::function<QFuture<QString>(const QString&)>;
  // Each case pairs a layer holding one kind of defect with its check and its repair. In the gap
  // layer a strip of 0.00001°, about 0.85 m, parts the first two squares, and the third closes it
  // at the top.
  struct Case {
    const char* name;
    QString layer;
    Check check;
    Fix fix;
  } cases[] = {
      {"gaps",
       layerOf({square(116.0, 40.0, 116.001, 40.001), square(116.00101, 40.0, 116.002, 40.001),
                square(116.0, 40.001, 116.002, 40.002)}),
       [&](const LayerData& d) {
         return detectGapsAsync(d.srcXY, d.ringCounts, d.featureRingOffsets, tolDeg);
       },
       [](const QString& fc) {
         return fixGapsAsync(
             fc, QStringLiteral(R"({"method":1,"maxArea":0.0,"maxWidth":5.0,"tolerance":1.0})"));
       }},
      {"overlaps",
       layerOf({square(116.0, 40.0, 116.001, 40.001), square(116.0009, 40.0, 116.002, 40.001)}),
       [](const LayerData& d) {
         return detectOverlapsAsync(d.srcXY, d.ringCounts, d.featureRingOffsets);
       },
       [](const QString& fc) { return fixOverlapsAsync(fc); }},
      {"spikes", layerOf({spiked, square(116.002, 40.0, 116.003, 40.001)}),
       [](const LayerData& d) {
         // The same 1.0 and 0.5 go to the repair below, so check and repair judge a spike by equal
         // limits.
         return detectSpikesAsync(d.srcXY, d.ringCounts, d.featureRingOffsets, 1.0, 0.5);
       },
       [](const QString& fc) {
         return fixSpikesAsync(fc, QStringLiteral(R"({"angle":1.0,"minLen":0.5})"));
       }},
      {"kinks", layerOf({bowTie, square(116.002, 40.0, 116.003, 40.001)}),
       [](const LayerData& d) {
         return detectKinksAsync(d.srcXY, d.ringCounts, d.featureRingOffsets);
       },
       [](const QString& fc) {
         return fixKinksAsync(fc, QStringLiteral(R"({"keepLargest":false})"));
       }},
  };
  for (const Case& c : cases) {
    const LayerData before = geoJsonToLayerData(c.layer).first;
    // The defect must be found first, or finding none after the repair would prove nothing.
    ASSERT_GE(parsed(c.check(before))["features"].size(), 1u) << c.name;
    // The repair gets GeoJSON written from the layer data, not the original text, so both
    // conversions are part of what is tested.
    const LayerData after = geoJsonToLayerData(c.fix(layerDataToGeoJson(before)).result()).first;
    EXPECT_EQ(parsed(c.check(after))["features"].size(), 0u) << c.name;
    // More features than before are allowed, fewer are not.
    ASSERT_GE(after.featureCount, before.featureCount) << c.name;
    QStringList names;
    for (int i = 0; i < after.featureCount; ++i) names << after.attrsAt(i)->value("name");
    // Names are looked up anywhere in the result, so a repair may reorder features but must not
    // lose one.
    for (int i = 0; i < before.featureCount; ++i)
      EXPECT_TRUE(names.contains(before.attrsAt(i)->value("name"))) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace terrakit
