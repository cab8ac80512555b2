// The background-worker wrappers of the topology checks and repairs, over the built engine.
#include <gtest/gtest.h>

#include <QFuture>

#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/topology_ops.h"

namespace terrakit {
namespace {

Json parsed(QFuture<QString> f) { return Json::parse(f.result().toStdString()); }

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
  Float64Array xy{116.0,    40.0,   116.001,  40.0,     116.001,  40.001,   116.0,
                  40.001,   116.0,  40.0,     116.0009, 40.0,     116.0019, 40.0,
                  116.0019, 40.001, 116.0009, 40.001,   116.0009, 40.0};
  Uint32Array ringCounts{5, 5};
  Uint32Array offsets{0, 1, 2};
};

TEST(TopologyOps, ChecksRunOnAWorkerAndAnswerCollections) {
  // An empty layer: a single offset and no rings.
  for (QFuture<QString> f :
       {detectGapsAsync({}, {}, {0}, 0.5 / 111320), detectOverlapsAsync({}, {}, {0}),
        detectSpikesAsync({}, {}, {0}, 1.0, 0.5), detectKinksAsync({}, {}, {0})}) {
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
  ASSERT_EQ(out["features"].size(), 2u);
  EXPECT_EQ(out["features"][0]["properties"]["name"], "甲");
  EXPECT_EQ(out["features"][1]["properties"]["name"], "乙");
  for (QFuture<QString> f : {fixGapsAsync(in, QStringLiteral(R"({"method":1})")),
                             fixSpikesAsync(in, QStringLiteral(R"({"angle":1.0,"minLen":0.5})")),
                             fixKinksAsync(in, QStringLiteral(R"({"keepLargest":false})"))}) {
    EXPECT_EQ(parsed(f)["features"].size(), 2u);
  }
}

TEST(TopologyOps, RepairOfBadInputFailsWithTheEngineText) {
  EXPECT_EQ(messageOf(fixGapsAsync(QStringLiteral("[]"), QStringLiteral("{}"))),
            QStringLiteral("输入不是 GeoJSON 要素集合"));
  EXPECT_EQ(messageOf(fixKinksAsync(QStringLiteral(R"({"type":"FeatureCollection","features":[]})"),
                                    QStringLiteral("oops"))),
            QStringLiteral("修复参数不是 JSON 对象"));
}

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
      ADD_FAILURE() << c.reply;
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.failure)) << c.reply;
    }
  }
}

}  // namespace
}  // namespace terrakit
