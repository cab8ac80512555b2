/*
 * Tests the checks that run after an agent's action: topology after an edit, attribute codes
 * against a dictionary, and map state after visibility, active-layer and zoom actions. The first
 * two answer through a future whose empty value means there is nothing to report; a fake map, a
 * hand-driven clock and fake dictionaries stand behind them. Such a test starts the check, settles
 * the fake's answer or advances the clock, then reads the report through settled(). The map-state
 * check is synchronous and compares a hand-built snapshot with the intent and its target ids.
 */
#include "core/agent/action_verifiers.h"

#include "core/agent/agent_map_bridge.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// The name equals the id, so messages that name layers can be compared with the ids used in a
// test.
LayerSummary layer(const QString& id, const QString& type, int count, bool visible = true) {
  LayerSummary l;
  l.id = id;
  l.name = id;
  l.geometryType = type;
  l.featureCount = count;
  l.visible = visible;
  return l;
}

// Records what the verifier asked for and leaves the answer to the test, which completes or fails
// `answer` when it chooses. One completer serves one detection, so a test that verifies twice
// assigns a new one in between.
class TopologyMap : public AgentMapBridge {
public:
  QFuture<Json> detectTopology(const QString& layerId, const AgentTopologyParams& params,
                               AgentCancellationToken token) override {
    ++calls;
    lastLayer = layerId;
    lastParams = params;
    lastToken = token;
    return answer.future();
  }
  std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) override {
    // An unknown layer gives nullopt, while a known layer without rows gives an empty list; the
    // tests use both.
    if (!rows.contains(layerId)) return std::nullopt;
    return rows.value(layerId);
  }
  Completer<Json> answer;
  int calls = 0;
  QString lastLayer;
  AgentTopologyParams lastParams;
  AgentCancellationToken lastToken;
  QHash<QString, QList<AttrMap>> rows;
};

// Waits for the future, then folds two cases into one nullopt: a future without a result and a
// result that is itself empty. Tests that dereference the return value rely on a report being
// there.
std::optional<Json> settled(const QFuture<std::optional<Json>>& f) {
  test::settle(f);
  return resultOf(f).value_or(std::nullopt);
}

class PostEditVerifierTest : public ::testing::Test {
protected:
  // One layer for each way through the check: a small polygon layer that is examined, a line layer
  // that is not, and a polygon layer too large to examine.
  MapSnapshot snapshot() const {
    MapSnapshot s;
    s.layers = {layer("poly", "Polygon", 12), layer("line", "LineString", 12),
                layer("big", "MultiPolygon", 60000)};
    return s;
  }
  TopologyMap map;
  ManualClock clock;
};

TEST_F(PostEditVerifierTest, ReportsNothingForLayersItDoesNotCheck) {
  for (const char* id : {"", "line", "missing"})
    EXPECT_FALSE(
        settled(PostEditVerifier::verify(map, QString::fromLatin1(id), snapshot(), &clock)))
        << id;
  EXPECT_EQ(map.calls, 0);
  // Too many features is not silence: the report says the check was skipped and names the count.
  // The call counter staying at 0 shows that no detection was started.
  EXPECT_EQ(
      *settled(PostEditVerifier::verify(map, "big", snapshot(), &clock)),
      (Json{{"skipped", true},
            {"reason", "图层要素较多（60000），未自动检查；建议完成全部编辑后做一次整体质检。"}}));
  EXPECT_EQ(map.calls, 0);
}

TEST_F(PostEditVerifierTest, CleanAndProblemAnswers) {
  auto clean = PostEditVerifier::verify(map, "poly", snapshot(), &clock);
  // Read before anything is settled, so the detection must have been requested within verify()
  // itself.
  EXPECT_EQ(map.lastLayer, "poly");
  EXPECT_TRUE(map.lastParams.returnList);
  EXPECT_EQ(map.lastParams.maxItems, 5);
  map.answer.complete(Json{{"gaps", 0}, {"overlaps", 0}, {"spikes", 0}, {"kinks", 0}});
  EXPECT_EQ(*settled(clean), (Json{{"ok", true}, {"note", "编辑后检查：未发现拓扑问题。"}}));
  EXPECT_EQ(clock.pendingCount(), 0);  // the time limit went with the answer

  // The completer above has already delivered its answer; the second run needs a fresh one.
  map.answer = {};
  auto found = PostEditVerifier::verify(map, "poly", snapshot(), &clock);
  Json issues = Json::array();
  for (int i = 0; i < 7; ++i) issues.push_back(Json{{"type", "gap"}, {"n", i}});
  // Untidy numbers are tolerated: 2.7 is cut to 2 and the text "x" counts as 0. Of the seven
  // issues the first five, n = 0 to 4, are kept as samples.
  map.answer.complete(
      Json{{"gaps", 2.7}, {"overlaps", "x"}, {"spikes", 1}, {"kinks", 0}, {"issues", issues}});
  const Json r = *settled(found);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["gaps"], 2);
  EXPECT_EQ(r["overlaps"], 0);
  EXPECT_EQ(r["spikes"], 1);
  ASSERT_EQ(r["sample_issues"].size(), 5u);
  EXPECT_EQ(r["sample_issues"][4]["n"], 4);
  EXPECT_EQ(r["note"],
            "编辑后检查发现该图层存在上述拓扑问题（不一定全部由本次操作引入）。如需修复，请先向用户"
            "说明并征得同意。");
}

TEST_F(PostEditVerifierTest, FailureOrTimeOutReportsNothingAndStopsTheDetection) {
  auto failed = PostEditVerifier::verify(map, "poly", snapshot(), &clock);
  map.answer.fail(std::make_exception_ptr(Error(QStringLiteral("engine"))));
  EXPECT_FALSE(settled(failed));

  map.answer = {};
  auto slow = PostEditVerifier::verify(map, "poly", snapshot(), &clock);
  // One millisecond short of the limit nothing has happened; the next one both ends the wait with
  // no report and cancels the token handed to the detection.
  clock.advance(PostEditVerifier::timeoutMs - 1);
  EXPECT_FALSE(slow.isFinished());
  EXPECT_FALSE(map.lastToken.isCancellationRequested());
  clock.advance(1);
  EXPECT_FALSE(settled(slow));
  EXPECT_TRUE(map.lastToken.isCancellationRequested());
  // The late answer is dropped.
  map.answer.complete(Json{{"gaps", 3}});
  EXPECT_FALSE(resultOf(slow).value_or(std::nullopt));
}

// Replaces the process-wide dictionary sources for the length of a test and puts the previous ones
// back on destruction. The lookup function holds a pointer to this object, so checks have to be
// settled before it goes out of scope.
class FakeDictionaries {
public:
  FakeDictionaries() : _previous(AgentDomainSources::current()) {
    AgentDomainSources s;
    // LZ is the one field with a dictionary; other names resolve to nothing.
    s.resolve = [](const QString& field) -> std::optional<AgentFieldDomain> {
      if (field == "LZ") return AgentFieldDomain{QStringLiteral("lz"), QStringLiteral("林种")};
      return std::nullopt;
    };
    s.knowsCode = [this](const QString& key, const QString& code) {
      // Logs each lookup as "key:code", so tests can see which codes were asked for and in what
      // order.
      lookups.append(key + ':' + code);
      if (failOn == code)
        return QtFuture::makeExceptionalFuture<bool>(
            std::make_exception_ptr(Error(QStringLiteral("lookup"))));
      return QtFuture::makeReadyFuture(known.contains(code));
    };
    AgentDomainSources::install(std::move(s));
  }
  ~FakeDictionaries() { AgentDomainSources::install(_previous); }
  QStringList known{QStringLiteral("11"), QStringLiteral("12")};
  QStringList lookups;
  QString failOn;

private:
  AgentDomainSources _previous;
};

// One row for each value, with LZ as its single attribute; repeated values stay separate rows.
QList<AttrMap> rowsOf(const QStringList& values) {
  QList<AttrMap> rows;
  for (const QString& v : values) rows.append(AttrMap{{QStringLiteral("LZ"), v}});
  return rows;
}

TEST(AttributeDomainVerifier, CountsInvalidCodesByValueAndRow) {
  FakeDictionaries dicts;
  TopologyMap map;
  // Three invalid codes on 4, 2 and 1 rows; " 11" and "11" are one value; empty is skipped.
  map.rows["L"] = rowsOf({"x", " 11", "x", "y", "11", "x", "", "z", "x", "y", "12 "});
  const Json r = *settled(AttributeDomainVerifier::verify(map, "LZ", "L"));
  // Eleven rows lead to five lookups: values are trimmed, blanks dropped, and each distinct value
  // is asked once, in order of first appearance.
  EXPECT_EQ(dicts.lookups, (QStringList{"lz:x", "lz:11", "lz:y", "lz:z", "lz:12"}));
  EXPECT_EQ(r["invalid_value_count"], 3);
  // Counts rows, not codes: 4 for x, 2 for y and 1 for z make 7, while invalid_value_count is 3.
  EXPECT_EQ(r["invalid_feature_count"], 7);
  EXPECT_EQ(r["sample_invalid_values"], (Json{"x", "y", "z"}));
  EXPECT_EQ(r["dict"], "lz");
  EXPECT_EQ(r["dict_label"], "林种");
  EXPECT_EQ(r["note"],
            "修改后检查发现 LZ 字段有 7 个要素的值不在「林种」代码表内（如：x、y、z）。"
            "这些值可能是录入错误（不一定由本次操作引入）。如需更正，请先向用户说明并征得同意。");

  map.rows["ok"] = rowsOf({"11", "12", " 12"});
  EXPECT_EQ(*settled(AttributeDomainVerifier::verify(map, "LZ", "ok")),
            (Json{{"ok", true}, {"note", "修改后检查：LZ 字段的值均在「林种」代码表内。"}}));
}

TEST(AttributeDomainVerifier, ReportsNothingWhereTheCheckDoesNotApply) {
  FakeDictionaries dicts;
  TopologyMap map;
  QStringList many;
  // 501 distinct values are one too many; the empty lookup log below shows that the check gave up
  // before asking the dictionary.
  for (int i = 0; i < 501; ++i) many.append(QString::number(1000 + i));
  map.rows["many"] = rowsOf(many);
  map.rows["empty"] = rowsOf({"", " "});
  map.rows["none"] = {};
  map.rows["L"] = rowsOf({"11", "bad"});
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "many")));
  EXPECT_TRUE(dicts.lookups.isEmpty());
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "empty")));
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "none")));
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "missing")));
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "QY", "L")));  // no dictionary
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "", "L")));
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "")));
  // "11" is a known code, but the failed lookup of "bad" withdraws the whole report instead of
  // giving a partial one.
  dicts.failOn = "bad";
  EXPECT_FALSE(settled(AttributeDomainVerifier::verify(map, "LZ", "L")));
}

TEST(AttributeDomainVerifier, FiveHundredDistinctValuesAreStillChecked) {
  FakeDictionaries dicts;
  TopologyMap map;
  QStringList values;
  // Exactly at the limit: 1000 to 1499, none of them in the dictionary, so 500 are invalid and the
  // sample stops at five.
  for (int i = 0; i < 500; ++i) values.append(QString::number(1000 + i));
  map.rows["L"] = rowsOf(values);
  const Json r = *settled(AttributeDomainVerifier::verify(map, "LZ", "L"));
  EXPECT_EQ(r["invalid_value_count"], 500);
  EXPECT_EQ(r["sample_invalid_values"].size(), 5u);
}

ParsedAgentIntent intentOf(AgentIntentKind kind, AgentTargetPtr target = {}) {
  ParsedAgentIntent i;
  i.kind = kind;
  i.target = std::move(target);
  return i;
}

TEST(ActionVerifier, VisibilityChecks) {
  MapSnapshot s;
  // Only b is visible; the cases below are built on that.
  s.layers = {layer("a", "Polygon", 1, false), layer("b", "Polygon", 1, true),
              layer("c", "Polygon", 1, false)};
  struct Case {
    AgentIntentKind kind;
    QStringList targets;
    bool verified;
    const char* message;
  };
  // Failure messages list just the layers in the wrong state, in the order of the targets: {"c",
  // "b", "a"} reports "c, a". The batch kind without a target object fails because nothing says
  // which state was wanted. A kind without a check of its own counts as verified, and an empty
  // target list fails even for a kind that has one.
  const Case cases[] = {
      {AgentIntentKind::showOnlyLayer, {"b"}, true, "已确认仅目标图层可见。"},
      {AgentIntentKind::hideOtherLayers, {"a"}, false, "仍有其它图层可见：b。"},
      {AgentIntentKind::hideLayer, {"a", "c"}, true, "已确认目标图层隐藏。"},
      {AgentIntentKind::hideLayer, {"b", "a"}, false, "目标图层仍可见：b。"},
      {AgentIntentKind::showLayer, {"b"}, true, "已确认目标图层可见。"},
      {AgentIntentKind::showLayer, {"c", "b", "a"}, false, "目标图层仍未显示：c, a。"},
      {AgentIntentKind::setLayersVisibility, {"b"}, false, "批量显隐缺少期望状态。"},
      {AgentIntentKind::countLayers, {"b"}, true, "该动作暂无额外地图状态校验。"},
      {AgentIntentKind::hideLayer, {}, false, "没有可验证的目标图层。"},
  };
  for (const Case& c : cases) {
    const auto r = ActionVerifier::verify(s, intentOf(c.kind), c.targets, Json::object());
    EXPECT_EQ(r.verified, c.verified) << c.message;
    EXPECT_EQ(r.message.toStdString(), c.message);
  }
  // For the batch kind the wanted state comes from the target object in the intent, while the
  // layers come from the id list; hence the null first argument does no harm here.
  const auto batchOff = std::make_shared<SetLayersVisibilityTargetRef>(nullptr, false);
  const auto batchOn = std::make_shared<SetLayersVisibilityTargetRef>(nullptr, true);
  EXPECT_EQ(ActionVerifier::verify(s, intentOf(AgentIntentKind::setLayersVisibility, batchOff),
                                   {"a", "c"}, {})
                .message,
            "已确认目标图层隐藏。");
  EXPECT_EQ(
      ActionVerifier::verify(s, intentOf(AgentIntentKind::setLayersVisibility, batchOn), {"a"}, {})
          .message,
      "目标图层仍未显示：a。");

  // Show only: the target itself hidden and nothing else visible.
  MapSnapshot dark;
  dark.layers = {layer("a", "Polygon", 1, false), layer("b", "Polygon", 1, false)};
  const auto r = ActionVerifier::verify(dark, intentOf(AgentIntentKind::showOnlyLayer), {"a"}, {});
  EXPECT_FALSE(r.verified);
  EXPECT_EQ(r.message, "目标图层未保持可见。");
}

TEST(ActionVerifier, ActiveLayerChecks) {
  MapSnapshot s;
  s.layers = {layer("a", "Polygon", 1), layer("b", "Polygon", 1)};
  const auto kind = intentOf(AgentIntentKind::setActiveLayer);
  EXPECT_EQ(ActionVerifier::verify(s, kind, {"a", "b"}, {}).message,
            "活动图层只能验证一个目标图层。");
  // With no active layer the message says 「无」; once one is set it names that layer.
  EXPECT_EQ(ActionVerifier::verify(s, kind, {"a"}, {}).message, "当前活动图层仍是「无」。");
  s.activeLayerId = QStringLiteral("b");
  EXPECT_EQ(ActionVerifier::verify(s, kind, {"a"}, {}).message, "当前活动图层仍是「b」。");
  EXPECT_TRUE(ActionVerifier::verify(s, kind, {"b"}, {}).verified);
  // activeLayerId still says b, yet a is accepted: either sign of being active is enough.
  s.layers[0].active = true;  // flagged active on the layer itself
  EXPECT_EQ(ActionVerifier::verify(s, kind, {"a"}, {}).message, "已确认目标图层为当前活动图层。");
}

TEST(ActionVerifier, ZoomChecksUseTheLayerBoundsElseTheToolsTargetBounds) {
  MapSnapshot s;
  s.layers = {layer("a", "Polygon", 1), layer("b", "Polygon", 1)};
  s.layers[1].boundsWgs84 = BoundsWgs84{0, 0, 1, 1};
  const auto zoom = intentOf(AgentIntentKind::zoomToLayer);
  const Json toolBounds{{"target_bounds", {120, 30, 121, 31}}};
  // The snapshot has no viewport yet, so this message also shows that the number of targets is
  // checked before the viewport.
  EXPECT_EQ(ActionVerifier::verify(s, zoom, {"a", "b"}, toolBounds).message,
            "视图定位只能验证一个目标图层。");
  EXPECT_EQ(ActionVerifier::verify(s, zoom, {"a"}, toolBounds).message,
            "当前视图范围不可用，无法确认定位结果。");
  // Reaches 0.1 degree beyond the tool's bounds on each side, so the view covers them fully.
  s.viewport = ViewportInfo{120.5, 30.5, {119.9, 29.9, 121.1, 31.1}};
  // Layer "a" has no bounds: the tool's target bounds serve.
  auto r = ActionVerifier::verify(s, zoom, {"a"}, toolBounds);
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.message, "已确认视图覆盖目标图层范围。");
  // A bounds list with a non-number in it counts as no bounds at all.
  EXPECT_EQ(
      ActionVerifier::verify(s, zoom, {"a"}, Json{{"target_bounds", {120, 30, "x", 31}}}).message,
      "目标图层没有可验证的范围。");
  // Layer "b" has its own bounds, far from the view.
  r = ActionVerifier::verify(s, zoom, {"b"}, toolBounds);
  EXPECT_FALSE(r.verified);
  EXPECT_EQ(r.message, "当前视图未覆盖目标图层范围。");
  // The reverse case: the view 0.4 to 0.6 lies inside the layer's 0 to 1. Being zoomed in within
  // the layer passes too, with a message of its own.
  s.viewport = ViewportInfo{0.5, 0.5, {0.4, 0.4, 0.6, 0.6}};
  EXPECT_EQ(ActionVerifier::verify(s, zoom, {"b"}, {}).message, "已确认视图已进入目标图层范围。");
}

}  // namespace
}  // namespace terrakit
