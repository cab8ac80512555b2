// The assistant's topology tools: completeness never reported as a pass, the issue filters of
// the file check, the summaries of the map tools over the bridge's answers, and the file check
// on a worker with the real engine, stopped by the user.
#include "features/agent_tools/topology_tools.h"

#include "core/agent/agent_cancellation.h"
#include "core/error.h"
#include "file_tool_test_support.h"
#include "support/fake_map_bridge.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace terrakit;
using namespace terrakit::topology_tools;

namespace {

// A map whose check answers what the test sets and remembers the parameters it was given.
class TopologyMap : public test::FakeMapBridge {
public:
  // Returned as is for layer "p", so a test sets it before each run whose result it checks.
  Json answer = Json::object();
  std::optional<AgentTopologyParams> asked;
  // Parameters are recorded before the layer is looked at, so a call for an unknown layer also
  // overwrites `asked`. Only "p" exists; any other id gives a future that carries a ToolStateError
  // instead of throwing here, and the layer check test expects its message as the tool's summary.
  QFuture<Json> detectTopology(const QString& layerId, const AgentTopologyParams& params,
                               AgentCancellationToken) override {
    asked = params;
    if (layerId != u"p")
      return QtFuture::makeExceptionalFuture<Json>(
          std::make_exception_ptr(ToolStateError(QStringLiteral("图层不存在：") + layerId)));
    return QtFuture::makeReadyFuture(answer);
  }
};

// Goes through dispatch as a real call would, on a registry built fresh each time. The tools are
// provided first so that the default registry contains them. The future is settled before
// returning because the registry and context are locals of this function. `map` may be null, which
// stands for no open map.
ToolResult run(const QString& tool, const Json& args, AgentMapBridge* map) {
  provideTopologyTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  ToolContext c;
  c.bridge = map;
  const QFuture<ToolResult> f = registry.dispatch(tool, args, c);
  test::settle(f);
  return f.result();
}

// The total is derived from the four counts so the two cannot disagree: counts(1, 2, 3, 4) carries
// a total_issues of 10.
Json counts(int gaps, int overlaps, int spikes, int kinks) {
  return Json{{"gaps", gaps},
              {"overlaps", overlaps},
              {"spikes", spikes},
              {"kinks", kinks},
              {"total_issues", gaps + overlaps + spikes + kinks}};
}

// `a` is taken by value, so a shared base such as `full` stays unchanged between cases. On a key
// both have, `b` wins, and a nested value is replaced whole rather than merged.
Json merged(Json a, const Json& b) {
  for (auto& [k, v] : b.items()) a[k] = v;
  return a;
}

// `props` is pasted in as JSON text without escaping, so it must already be a valid JSON object.
QString featureWith(const char* props) {
  return QStringLiteral(R"({"type":"Feature","properties":%1,"geometry":null})")
      .arg(QString::fromUtf8(props));
}

}  // namespace

TEST(TopologyTools, CompletenessNeedsEveryFeatureChecked) {
  // feature_count stands in for whichever of the two counts is missing, so 10 alone reads as 10 of
  // 10. Equal counts are not enough: truncated or an explicit complete of false still makes the
  // answer incomplete. Checking more than the total (12 of 10) remains complete, and an empty
  // answer is 0 of 0, also complete.
  const struct {
    Json in;
    qint64 checked, total;
    bool complete;
  } cases[] = {
      {Json{{"feature_count", 10}}, 10, 10, true},
      {Json{{"checked_count", 8}, {"total_count", 10}}, 8, 10, false},
      {Json{{"feature_count", 10}, {"total_count", 10}, {"truncated", true}}, 10, 10, false},
      {Json{{"feature_count", 10}, {"complete", false}}, 10, 10, false},
      {Json{{"checked_count", 12}, {"total_count", 10}, {"complete", true}}, 12, 10, true},
      {Json::object(), 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.dump());
    const Json r = normalizeTopologyCompleteness(c.in);
    EXPECT_EQ(r["checked_count"], c.checked);
    EXPECT_EQ(r["total_count"], c.total);
    EXPECT_EQ(r["complete"], c.complete);
  }
}

TEST(TopologyTools, IssueCountsPassTheThresholds) {
  // The fourth feature has no properties at all and the fifth entry is a bare number. The
  // four-argument form of arg fills all the places in one pass, so inserted text is not searched
  // for further place markers.
  const QString answer =
      QStringLiteral(R"({"type":"FeatureCollection","features":[%1,%2,%3,%4,5]})")
          .arg(featureWith(R"({"area_m2":4,"width_m":0.1})"),
               featureWith(R"({"area_m2":1,"width_m":0.2})"),
               featureWith(R"({"area_m2":9,"width_m":0.3})"),
               QStringLiteral(R"({"type":"Feature"})"));
  // Without thresholds the feature lacking measures still counts, while the bare 5 does not: four
  // of five entries.
  EXPECT_EQ(countTopologyIssues(answer), 4);
  // Exactly the minimum width is kept, narrower is dropped; missing measures count as 0.
  EXPECT_EQ(countTopologyIssues(answer, 0, 0.2), 2);
  // The second argument is the minimum area: 4 and 9 reach it, 1 and the missing area do not.
  EXPECT_EQ(countTopologyIssues(answer, 4, 0), 2);
  // Both limits must hold for the same feature. The one with area 4 is only 0.1 wide and the one
  // 0.2 wide has area 1, which leaves the feature with 9 and 0.3.
  EXPECT_EQ(countTopologyIssues(answer, 4, 0.2), 1);
  // A wrong top level, a features value that is not a list, unparsable text and a missing key all
  // end in the same message. Reaching ADD_FAILURE means nothing was thrown; a different exception
  // type would escape the handler and fail the test as well.
  for (const char* bad : {"[]", R"({"features":{}})", "not json", "{}"}) {
    try {
      countTopologyIssues(QString::fromUtf8(bad));
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "拓扑检测结果缺少 features 列表。") << bad;
    }
  }
}

TEST(TopologyTools, LayerCheckSummariesNeverPassAPartialCheck) {
  TopologyMap map;
  const Json full{{"layer_id", "p"}, {"feature_count", 10}, {"total_count", 10}};
  // Incomplete twice over, by its counts (5 of 10) and by its flag. With zero issues it must still
  // not read as a pass, which the fourth case below checks.
  const Json partial{{"feature_count", 5}, {"total_count", 10}, {"truncated", true}};
  const struct {
    Json answer;
    Json args;
    ToolExecutionStatus status;
    const char* summary;
  } cases[] = {
      {merged(full, counts(0, 0, 0, 0)), Json::object(), ToolExecutionStatus::success,
       "拓扑体检通过：未发现缝隙/重叠/突刺-细长条/扭结。"},
      {merged(full, counts(1, 2, 3, 4)), Json::object(), ToolExecutionStatus::success,
       "发现 10 处拓扑问题——缝隙 1、重叠 2、突刺/细长条 3、扭结 4。"},
      {merged(merged(full, counts(30, 30, 0, 0)),
              Json{{"issues", Json::array({Json::object(), Json::object()})},
                   {"issues_truncated", true},
                   {"gaps_total", 30}}),
       Json{{"return_list", true}, {"max_items", 2}}, ToolExecutionStatus::success,
       "发现 60 处拓扑问题——缝隙 30、重叠 30、突刺/细长条 0、扭结 0。已返回 2 项明细"
       "（已截断，仅最严重的前若干项）；可按明细在地图上定位问题范围并高亮对应要素。"},
      {merged(partial, counts(0, 0, 0, 0)), Json::object(), ToolExecutionStatus::partial,
       "已检查 5/10 个要素，结果不完整，不能判定是否合格。"},
      {merged(partial, counts(0, 1, 0, 0)), Json::object(), ToolExecutionStatus::partial,
       "已检查 5/10 个要素，结果不完整，不能判定是否合格。已检查范围内发现 1 处问题。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    map.answer = c.answer;
    // The case is const, so its arguments are copied before the layer id that every case needs is
    // added.
    Json args = c.args;
    args["layer_id"] = "p";
    const ToolResult r = run("detect_topology", args, &map);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.summary, c.summary);
  }
  // The thresholds reach the check; missing ones take their defaults.
  map.answer = merged(full, counts(0, 0, 0, 0));
  // Only the parameters matter here, so the result is dropped. gap_tolerance_m and return_list are
  // left out on purpose to show their defaults, 0.5 and false.
  run("detect_topology",
      Json{{"layer_id", "p"}, {"gap_min_width_m", 0.2}, {"spike_angle_deg", 3}, {"max_items", 7}},
      &map);
  // Stops the test before the optional is dereferenced in case the check was never reached.
  ASSERT_TRUE(map.asked);
  EXPECT_EQ(map.asked->gapMinWidthM, 0.2);
  EXPECT_EQ(map.asked->spikeAngleDeg, 3);
  EXPECT_EQ(map.asked->maxItems, 7);
  EXPECT_EQ(map.asked->gapToleranceM, 0.5);
  EXPECT_FALSE(map.asked->returnList);

  const ToolResult unknown = run("detect_topology", Json{{"layer_id", "x"}}, &map);
  EXPECT_EQ(unknown.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unknown.summary, "图层不存在：x");
  EXPECT_EQ(run("detect_topology", Json{{"layer_id", "p"}}, nullptr).summary,
            "当前没有打开的地图，无法执行该操作。");
}

TEST(TopologyTools, QualityReportSuggestsRepairsForWhatWasFound) {
  TopologyMap map;
  const Json full{{"layer_id", "p"}, {"feature_count", 10}, {"total_count", 10}};
  map.answer = merged(full, counts(0, 0, 0, 0));
  ToolResult r = run("generate_qc_report", Json{{"layer_id", "p"}, {"gap_tolerance_m", 2}}, &map);
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, "质检通过，无拓扑问题。");
  // With nothing found the suggestions are an empty array, not a missing key.
  EXPECT_EQ(r.data["suggestions"], Json::array());
  ASSERT_TRUE(map.asked);
  EXPECT_EQ(map.asked->gapToleranceM, 2);
  EXPECT_FALSE(map.asked->returnList);

  map.answer = merged(full, counts(1, 0, 0, 2));
  r = run("generate_qc_report", Json{{"layer_id", "p"}}, &map);
  EXPECT_EQ(r.summary, "质检完成，共 3 处问题，见报告数据。");
  // Only kinds with a count above zero get advice: one gap and two kinks give two entries, gaps
  // first, and nothing about overlaps or spikes.
  EXPECT_EQ(r.data["suggestions"],
            Json::array({"缝隙：建议先按当前容差修复，必要时适当放宽容差。",
                         "扭结：建议修复自相交面，并核对修复后的图斑形状。"}));

  // No truncated flag this time: 5 of 10 is enough on its own to keep a report with zero issues
  // from passing.
  map.answer = merged(Json{{"feature_count", 5}, {"total_count", 10}}, counts(0, 0, 0, 0));
  r = run("generate_qc_report", Json{{"layer_id", "p"}}, &map);
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, "质检尚未覆盖全部要素，不能判定是否合格。");
}

namespace {

// A map whose repair answers for one layer only.
class RepairMap : public test::FakeMapBridge {
public:
  // A layer that cannot be repaired is answered with an empty optional in a finished future, not
  // with an exception as in the check above. The type is echoed back, and the fixed counts 4 and 3
  // feed the summary.
  QFuture<std::optional<Json>> fixTopology(const QString& layerId, const QString& type,
                                           const Json&) override {
    if (layerId != u"p") return QtFuture::makeReadyFuture(std::optional<Json>());
    return QtFuture::makeReadyFuture(std::optional<Json>(Json{{"layer_id", "p"},
                                                              {"type", toStd(type)},
                                                              {"feature_count_before", 4},
                                                              {"feature_count_after", 3}}));
  }
};

}  // namespace

TEST(TopologyTools, RepairNamesWhatItRepaired) {
  RepairMap map;
  EXPECT_EQ(run("fix_topology", Json{{"layer_id", "nope"}, {"type", "gaps"}}, &map).summary,
            "修复失败：图层不存在或非多边形图层。");
  const struct {
    const char* type;
    const char* summary;
  } cases[] = {{"gaps", "已修复缝隙：要素数 4 → 3。"},
               {"overlaps", "已修复重叠：要素数 4 → 3。"},
               {"spikes", "已修复突刺/细长条：要素数 4 → 3。"},
               {"kinks", "已修复扭结：要素数 4 → 3。"}};
  for (const auto& c : cases) {
    const ToolResult r = run("fix_topology", Json{{"layer_id", "p"}, {"type", c.type}}, &map);
    EXPECT_EQ(r.status, ToolExecutionStatus::success);
    EXPECT_EQ(r.summary, c.summary);
  }
  provideTopologyTools();
  // The registry is a temporary that ends with this statement, so everything below relies on the
  // returned pointer to keep the tool alive.
  const AgentToolPtr fix = buildDefaultToolRegistry().lookup("fix_topology");
  ASSERT_TRUE(fix);
  EXPECT_TRUE(fix->destructiveFor(Json::object()));
  // The repair replaces the layer's geometry: the user approves it first.
  map.addLayer("p", "stands");
  ToolContext context;
  context.bridge = &map;
  // The type is passed with spaces around it; the details below show it trimmed. Preflight only
  // describes the effect, and its future has to settle before the verdict is read.
  QFuture<ToolPreflight> verdict =
      fix->preflight(Json{{"layer_id", "p"}, {"type", " gaps "}}, context);
  test::settle(verdict);
  const ToolPreflight p = verdict.result();
  EXPECT_TRUE(p.requiresApproval);
  EXPECT_EQ(p.effectKind, ToolEffectKind::updateLayer);
  EXPECT_EQ(p.risk, ToolRiskLevel::high);
  EXPECT_EQ(p.summary, "将修复目标图层的拓扑问题并替换几何。");
  EXPECT_EQ(p.details, QStringList{"修复类型：gaps"});
}

// ---- detect_topology_file -------------------------------------------------------------------

namespace {

// Two unit squares sharing half their width: one overlap, nothing else.
const char* const kOverlapping =
    R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon",)"
    R"("coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]}},)"
    R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon",)"
    R"("coordinates":[[[0.5,0],[1.5,0],[1.5,1],[0.5,1],[0.5,0]]]}})";

// Members are initialized in the order they are declared, so `dir` must stay above `root`, which
// is computed from it. The root is canonical so that paths built from it can be compared as text
// with those the tool reports.
class TopologyFile : public ::testing::Test {
protected:
  // Only this directory is authorized; a file anywhere else is refused, which the refusal test
  // relies on.
  void SetUp() override { sandbox.authorizeDir(root); }
  static AgentToolPtr tool() {
    provideTopologyTools();
    return buildDefaultToolRegistry().lookup("detect_topology_file");
  }
  // `features` is the inside of the array: one feature, or several separated by commas, pasted in
  // unescaped.
  QString write(const QString& name, const char* features) {
    return dir.write(name, QStringLiteral(R"({"type":"FeatureCollection","features":[%1]})")
                               .arg(QString::fromUtf8(features))
                               .toUtf8());
  }
  test::TempDir dir;
  QString root = test::canonical(dir.path());
  test::SandboxScope sandbox{true};
};

}  // namespace

TEST_F(TopologyFile, CountsTheIssuesOfAPolygonFileOnAWorker) {
  const QString file = write("stands.geojson", kOverlapping);
  const auto call = test::callTool(tool(), Json{{"path", toStd(file)}});
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary,
            "发现 1 处拓扑问题（2 个要素）——缝隙 0、重叠 1、突刺 0、扭结 0。"
            "需定位或修复请先加载到地图。");
  const Json& d = call.result.data;
  EXPECT_EQ(d["source_path"], toStd(file));
  EXPECT_EQ(d["checked_count"], 2);
  EXPECT_EQ(d["total_count"], 2);
  EXPECT_EQ(d["complete"], true);
  // The whole list is compared, so the order of the steps counts: read, then gaps, overlaps,
  // spikes and kinks. The cancellation test depends on the start of the second line.
  EXPECT_EQ(call.progress, (QStringList{"正在后台读取文件…", "读取完成：2 个要素，检测缝隙…",
                                        "检测重叠…", "检测突刺…", "检测扭结（自交）…"}));
  ASSERT_TRUE(call.preflight);
  EXPECT_EQ(call.preflight->summary, "将读取文件并检查拓扑。");
  // Reading needs a grant for the path but no approval from the user, unlike the repair, which
  // changes a layer.
  EXPECT_FALSE(call.preflight->requiresApproval);
  // Asserted rather than expected because the next line indexes the first grant.
  ASSERT_EQ(call.preflight->requiredPathGrants.size(), 1);
  EXPECT_EQ(call.preflight->requiredPathGrants[0].permission, PathPermission::readFile);
}

TEST_F(TopologyFile, RefusesWhatItCannotCheck) {
  // The file is valid and readable, so the failure comes from its geometry type and not from
  // parsing.
  const QString line =
      write("line.geojson", R"({"type":"Feature","properties":{},"geometry":)"
                            R"({"type":"LineString","coordinates":[[0,0],[1,1]]}})");
  auto call = test::callTool(tool(), Json{{"path", toStd(line)}});
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(call.result.summary, "检测失败：拓扑检测仅支持多边形图层。");

  test::TempDir other;
  // This file is never created, yet the answer is about the missing grant: authorization is
  // checked before existence. The empty progress list shows that the call ended before any reading
  // was reported.
  const QString outside = test::canonical(other.path()) + "/x.geojson";
  call = test::callTool(tool(), Json{{"path", toStd(outside)}});
  EXPECT_EQ(call.result.summary, "路径尚未获得所需授权：" + outside);
  EXPECT_TRUE(call.progress.isEmpty());
  // Inside the authorized root the grant check passes, so the missing file itself is what gets
  // reported.
  call = test::callTool(tool(), Json{{"path", toStd(root + "/none.geojson")}});
  EXPECT_EQ(call.result.summary, "文件不存在：" + root + "/none.geojson");
  call = test::callTool(tool(), Json{{"path", ""}});
  EXPECT_EQ(call.result.summary, "未提供路径。");
}

TEST_F(TopologyFile, AStopWhileTheWorkerRunsEndsTheCall) {
  const QString file = write("stands.geojson", kOverlapping);
  // Declared before the context whose callback refers to it, so it outlives that callback.
  AgentCancellationController stop;
  ToolContext context = test::toolContext();
  context.cancellationToken = stop.token();
  provideTopologyTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  // The user stops as soon as the worker reports that it read the file.
  context.onProgress = [&stop](const QString& line) {
    // Matches the second progress line, sent after reading and before the gap check is done, so
    // the stop arrives while work is still left.
    if (line.startsWith(QStringLiteral("读取完成"))) stop.cancel();
  };
  const QFuture<ToolResult> f =
      registry.dispatch("detect_topology_file", Json{{"path", toStd(file)}}, context);
  test::settle(f);
  const ToolResult r = f.result();
  // A stop has its own status and is not reported as a failure, nor as a check that passed.
  EXPECT_EQ(r.status, ToolExecutionStatus::cancelled);
  EXPECT_EQ(r.summary, "拓扑体检已停止。");
}
