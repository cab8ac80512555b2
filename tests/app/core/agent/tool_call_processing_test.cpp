/*
 * Follows tool calls of a scripted model through the runner, from the lookup of the tool by way of
 * schema, preflight, loop guard and approval to execution and the checks after an edit. The
 * fixture registers fake tools, plays the scripted answers and records both the events the run
 * emits and the messages the model gets back. Tests therefore look at two sides: the event lines a
 * user interface would see, and the tool messages in the next request. Each run builds a new
 * runner, but the session, the registry and the fake map live as long as the test, so a later run
 * sees what an earlier one left.
 */
#include "core/agent/tool_call_processing.h"
#include "core/agent/agent_runner.h"

#include "agent_run_fakes.h"

#include <gtest/gtest.h>

using namespace terrakit;
using namespace terrakit::test;

namespace {

const QString kEnabledNow = QStringLiteral(
    "该能力本轮未预先启用，现已临时启用。请先确认这一步确实是完成用户请求所必需的，再重新调用；"
    "若属于修改/删除/覆盖类操作，执行前仍会请用户确认。");
// The exact text of the tool message after a denial, compared as a string and not as parsed JSON.
const QString kDenied = QStringLiteral(R"({"ok":false,"summary":"用户未确认该操作，已取消。"})");
// The place mark takes the tool's name; the number of calls is part of the fixed wording, so it
// has to change together with the guard's limit.
const QString kLoop = QStringLiteral(
    "检测到反复调用同一操作「%1」（已 4 次），可能陷入循环，已停止。请补充信息或换个说法后重试。");

Json modelJson(const QString& text) { return Json::parse(text.toStdString()); }

// Runs the model's tool calls through a runner with fake tools, map and approval card.
class ToolCallTest : public ::testing::Test {
protected:
  // Without parameters the fake keeps its own default schema. The tool is shared with the
  // registry, so a test can still set its callbacks and flags after registering it.
  std::shared_ptr<FakeTool> addTool(const QString& name, Json parameters = {}) {
    auto tool = parameters.is_null() ? std::make_shared<FakeTool>(name)
                                     : std::make_shared<FakeTool>(name, parameters);
    registry.registerTool(tool);
    return tool;
  }

  // Plays the script for one user message and returns the recorded events once the run is done.
  // Set the decision, the verifiers and mapOpen before the call.
  std::shared_ptr<RunRecord> run(const QString& userText, QList<ModelAnswer> script) {
    model.script = std::deque<ModelAnswer>(script.begin(), script.end());
    // A closing text answer ends a run that gets through its tool calls. A run stopped by the
    // guard never asks for it.
    model.script.push_back(textAnswer("好"));
    // Request numbers in the tests count from the start of the latest run.
    model.requests.clear();
    AgentRunnerHooks hooks;
    hooks.clock = &clock;
    hooks.modelStream = model.factory();
    // Reads mapOpen at the time of the call, so one test can run with the map open and then
    // closed.
    hooks.mapStateProvider = [this]() -> AgentMapBridge* { return mapOpen ? &map : nullptr; };
    hooks.verifiers = verifiers;
    AgentRunner runner(
        [this](const ToolApprovalRequest& request) {
          // Records the request before answering, so denied calls are in the list as well. The
          // answer is ready at once, with no card to wait for.
          approvals.append(request);
          return QtFuture::makeReadyFuture(decision);
        },
        nullptr, nullptr, nullptr, registry, hooks);
    auto r = record(runner.runForSession({LlmMessage::user(userText)}, controller.token(),
                                         LlmModel{}, session));
    // Waits for the end here because the runner and the hooks are locals and are gone when the
    // function returns.
    EXPECT_TRUE(waitFor([&] { return r->done; }));
    return r;
  }

  // The tool messages of the last model request, by call id.
  QHash<QString, QString> toolMessages() const {
    QHash<QString, QString> out;
    // Requires that the run made at least one request. After a stopped run the last request is the
    // one before the stop, so it holds no answers to the final calls.
    for (const LlmMessage& m : model.requests.last().messages)
      if (m.role == "tool") out.insert(*m.toolCallId, m.content);
    return out;
  }

  ScriptedModel model;
  ManualClock clock;
  FakeMap map;
  bool mapOpen = false;
  ToolRegistry registry;
  AgentVerifierHooks verifiers;
  // Tools that ask for approval are allowed unless a test sets another answer.
  ApprovalDecision decision = ApprovalDecision::allowOnce;
  QList<ToolApprovalRequest> approvals;
  // Shared with the runner across runs, which is why checkpoints and remembered layers add up
  // within a test.
  std::shared_ptr<AgentSessionState> session = std::make_shared<AgentSessionState>("s1");
  AgentCancellationController controller;
};

TEST(ToolCallGuardKey, KeysInAnyOrderGiveTheSameCall) {
  // The two texts differ in key order at three depths, including the object inside the list, so
  // sorting only the top level would not make them equal.
  const Json a = Json::parse(R"({"b":{"y":[{"q":1,"p":2}],"x":1},"a":"图"})");
  const Json b = Json::parse(R"({"a":"图","b":{"x":1,"y":[{"p":2,"q":1}]}})");
  EXPECT_EQ(toolCallGuardKey("t", a), toolCallGuardKey("t", b));
  // The key is the name, a bar and the arguments with sorted keys. In the inner list p now comes
  // before q.
  EXPECT_EQ(toolCallGuardKey("t", a),
            QStringLiteral(R"(t|{"a":"图","b":{"x":1,"y":[{"p":2,"q":1}]}})"));
  // Lists keep their order; names tell calls apart.
  EXPECT_NE(toolCallGuardKey("t", Json::parse("[1,2]")),
            toolCallGuardKey("t", Json::parse("[2,1]")));
  EXPECT_NE(toolCallGuardKey("t", a), toolCallGuardKey("u", a));
}

TEST(RememberLayerFromArgs, RecordsOnlyLayersOnTheMap) {
  FakeMap map;
  map.addLayer("L1", "林班");
  map.addLayer("7", "小班");
  AgentSessionState session;
  _rememberLayerFromArgs(session, &map, Json{{"layer_id", " L1 "}}, false);
  // The blanks around L1 in the call above are trimmed, and the number 7 is matched with the layer
  // whose id is the text 7.
  _rememberLayerFromArgs(session, &map, Json{{"layer_id", 7}}, false);  // any value, as text
  _rememberLayerFromArgs(session, &map, Json{{"layer_id", "nope"}}, false);
  _rememberLayerFromArgs(session, nullptr, Json{{"layer_id", "L1"}}, false);
  EXPECT_EQ(session.entityMemory().candidates(),
            (QList<ConversationEntity>{{"L1", "林班"}, {"7", "小班"}}));
  // A correction keeps only the corrected layer.
  _rememberLayerFromArgs(session, &map, Json{{"layer_id", "L1"}}, true);
  EXPECT_EQ(session.entityMemory().candidates(), (QList<ConversationEntity>{{"L1", "林班"}}));
}

// The first call to a registered tool the model was not offered fails, but enables the tool. The
// second call in the same answer already runs.
TEST_F(ToolCallTest, AnUnexposedToolIsEnabledForTheNextCallAndRound) {
  addTool("hidden_a");
  auto r = run("列出图层", {callsAnswer({toolCall("c1", "hidden_a", Json::object()),
                                         toolCall("c2", "hidden_a", Json::object())})});
  // c1 has no Started line because the tool was not executed.
  EXPECT_EQ(r->lines(), QStringList({"Finished:c1:failure:" + kEnabledNow, "Started:c2:hidden_a:{}",
                                     "Finished:c2:success:已完成", "Text:好", "Done"}));
  EXPECT_EQ(r->all<AgentToolFinished>().first()->result->data,
            (Json{{"tool_enabled_for_retry", true}}));
  // The model's list of tools changes only with the next request: the tool is missing in the first
  // and present in the second.
  EXPECT_FALSE(model.requests[0].toolNames().contains("hidden_a"));
  EXPECT_TRUE(model.requests[1].toolNames().contains("hidden_a"));
  EXPECT_EQ(modelJson(toolMessages()["c1"])["data"]["tool_enabled_for_retry"], true);
}

TEST_F(ToolCallTest, AtMostThreeToolsAreEnabledAndFileWritingOnlyWhenAsked) {
  // Registers four harmless names and the one that writes files, which follows a rule of its own
  // below.
  for (const char* name : {"hidden_a", "hidden_b", "hidden_c", "hidden_d", "write_file"})
    addTool(name);
  auto r = run("列出图层", {callsAnswer({toolCall("c1", "hidden_a", Json::object()),
                                         toolCall("c2", "hidden_b", Json::object()),
                                         toolCall("c3", "hidden_c", Json::object()),
                                         toolCall("c4", "hidden_d", Json::object()),
                                         toolCall("c5", "unregistered", Json::object())})});
  // c1 to c3 use up the three places. c4 is registered but gets the same answer as c5, which does
  // not exist at all.
  EXPECT_EQ(
      EventLines(r->lines()).mid(2, 3),
      QStringList({"Finished:c3:failure:" + kEnabledNow, "Finished:c4:failure:未知工具：hidden_d",
                   "Finished:c5:failure:未知工具：unregistered"}));
  EXPECT_EQ(modelJson(toolMessages()["c4"]),
            Json::parse(R"({"ok":false,"status":"failure","summary":"未知工具：hidden_d"})"));

  struct Case {
    QString text;
    QString line;
  };
  // The user's words decide. The first text does not ask for a file, so the tool is reported as
  // unknown; the second does, so it runs on the first call without the detour of being enabled.
  for (const Case& c : {Case{"整理一下图层", "Finished:c1:failure:未知工具：write_file"},
                        Case{"把结果写入文件", "Started:c1:write_file:{}"}}) {
    r = run(c.text, {callsAnswer({toolCall("c1", "write_file", Json::object())})});
    EXPECT_EQ(r->lines().first(), c.line) << c.text.toStdString();
  }
}

TEST_F(ToolCallTest, TheFourthIdenticalCallStopsTheRun) {
  auto tool = addTool("list_layers");
  // The same arguments in two key orders, so the guard has to see a and b as one call.
  const Json a = Json::parse(R"({"a":1,"b":{"x":1,"y":2}})");
  const Json b = Json::parse(R"({"b":{"y":2,"x":1},"a":1})");
  auto r = run("列出图层",
               {callsAnswer({toolCall("c1", "list_layers", a), toolCall("c2", "list_layers", b)}),
                callsAnswer({toolCall("c3", "list_layers", a), toolCall("c4", "list_layers", b),
                             toolCall("c5", "list_layers", a)})});
  // The count runs on across rounds: c1 and c2 come from the first answer, c3 is the third and
  // still runs, and c4 is the fourth and ends the run before c5 is looked at.
  const QStringList lines = r->lines();
  EXPECT_EQ(
      lines.mid(lines.size() - 3),
      QStringList({"Finished:c3:success:已完成", "Error:" + kLoop.arg("list_layers"), "Done"}));
  // The guard acts before the tool does, so the fourth call leaves no trace in it.
  EXPECT_EQ(tool->executed.size(), 3);
  EXPECT_EQ(model.requests.size(), 2);  // no further round, and c4 and c5 got no tool message
}

TEST_F(ToolCallTest, DeniedCallsCountForTheGuardButRejectedOnesDoNot) {
  auto destructive = addTool("get_layer_info");
  destructive->isDestructive = true;
  // The user refuses each time, so nothing runs, yet the model is still repeating itself and the
  // guard has to notice.
  decision = ApprovalDecision::deny;
  const auto call = [](const QString& id) {
    return toolCall(id, "get_layer_info", Json::object());
  };
  auto r = run("图层信息", {callsAnswer({call("c1"), call("c2"), call("c3"), call("c4")})});
  // Three denials are reported as blocked; the fourth call meets the guard and gives the error
  // instead.
  EXPECT_EQ(r->lines(), QStringList({"Blocked:c1:get_layer_info", "Blocked:c2:get_layer_info",
                                     "Blocked:c3:get_layer_info",
                                     "Error:" + kLoop.arg("get_layer_info"), "Done"}));
  EXPECT_TRUE(destructive->executed.isEmpty());

  // Calls refused by the schema or by the preflight are not counted.
  auto strict = addTool("list_layers", Json::parse(R"({"type":"object","properties":{
      "layer_id":{"type":"string"}},"required":["layer_id"]})"));
  // Fails in two ways on purpose: one error is thrown directly, the other arrives in the future.
  // The runner must turn both into a failed call. The message of a ToolStateError is shown as it
  // is, any other gets a prefix.
  strict->onPreflight = [](const Json& args, const ToolContext&) -> QFuture<ToolPreflight> {
    if (args["layer_id"] == "gone") throw ToolStateError("图层不存在");
    return QtFuture::makeExceptionalFuture<ToolPreflight>(
        std::make_exception_ptr(std::runtime_error("坏了")));
  };
  QList<LlmToolCall> calls;
  // Each of the three kinds of refusal occurs four times with the same arguments, enough to stop
  // the run if even one kind were counted.
  for (int i = 0; i < 4; ++i) {
    calls << toolCall(QStringLiteral("v%1").arg(i), "list_layers", Json::object());
    calls << toolCall(QStringLiteral("p%1").arg(i), "list_layers", Json{{"layer_id", "gone"}});
    calls << toolCall(QStringLiteral("e%1").arg(i), "list_layers", Json{{"layer_id", "x"}});
  }
  r = run("列出图层", {callsAnswer(calls)});
  // Twelve Finished lines, then the closing text and Done, which shows that the run reached its
  // normal end.
  EXPECT_EQ(r->lines().size(), 12 + 2);
  EXPECT_EQ(
      EventLines(r->lines().mid(0, 3)),
      QStringList({"Finished:v0:failure:参数不符合要求：$.layer_id: 缺少必填参数。",
                   "Finished:p0:failure:图层不存在", "Finished:e0:failure:操作预检失败：坏了"}));
  EXPECT_EQ(r->lines().last(), "Done");
  const Json invalid = modelJson(toolMessages()["v3"]);
  EXPECT_TRUE(invalid["data"]["validation_errors"].is_array());
}

TEST_F(ToolCallTest, ApprovalCoversOneCallAndDenialAnswersTheModel) {
  auto tool = addTool("get_layer_info");
  tool->isDestructive = true;
  // Even an approval for the session is asked for again on the next call: two calls give two
  // requests.
  decision = ApprovalDecision::allowForSession;
  auto r = run("图层信息", {callsAnswer({toolCall("c1", "get_layer_info", Json{{"n", 1}}),
                                         toolCall("c2", "get_layer_info", Json{{"n", 2}})})});
  EXPECT_EQ(approvals.size(), 2);
  EXPECT_EQ(tool->executed.size(), 2);

  approvals.clear();
  decision = ApprovalDecision::deny;
  // A second tool that needs no approval shows that a denial ends only its own call and the rest
  // of the answer goes on.
  addTool("list_layers");
  r = run("图层信息", {callsAnswer({toolCall("c1", "get_layer_info", Json{{"n", 1}}),
                                    toolCall("c2", "list_layers", Json::object())})});
  EXPECT_EQ(r->lines(), QStringList({"Blocked:c1:get_layer_info", "Started:c2:list_layers:{}",
                                     "Finished:c2:success:已完成", "Text:好", "Done"}));
  EXPECT_EQ(toolMessages()["c1"], kDenied);
  EXPECT_EQ(approvals.size(), 1);
  // The request carries the arguments from the preflight, so the user approves what would really
  // run.
  EXPECT_EQ(approvals[0].preflight.args, (Json{{"n", 1}}));
}

TEST_F(ToolCallTest, OnlyAnApprovedCallCarriesItsPathGrants) {
  auto tool = addTool("get_layer_info");
  const RequiredPathGrant grant{QStringLiteral("/data/a.shp"), PathPermission::readFile};
  tool->onPreflight = [tool, grant](const Json& args, const ToolContext&) {
    ToolPreflight p = tool->plainPreflight(args);
    // Both calls list the same grant; only the ask argument makes the difference, so the test
    // separates needing a path from having it approved.
    p.requiredPathGrants = {grant};
    p.requiresApproval = args.value("ask", false);
    return QtFuture::makeReadyFuture(p);
  };
  QList<QList<RequiredPathGrant>> seen;
  // Execution is the place to look, as the context passed to the tool is where approved paths take
  // effect.
  tool->onExecute = [&seen](const Json&, const ToolContext& context) {
    seen << context.approvedPathGrants;
    return QtFuture::makeReadyFuture(ToolResult::success(QStringLiteral("已完成")));
  };
  run("读取", {callsAnswer({toolCall("c1", "get_layer_info", Json{{"ask", true}}),
                            toolCall("c2", "get_layer_info", Json{{"ask", false}})})});
  // Guards the indexing below, which needs both calls to have run.
  ASSERT_EQ(seen.size(), 2);
  ASSERT_EQ(seen[0].size(), 1);
  EXPECT_EQ(seen[0][0].path, grant.path);
  // A call that asked nothing was approved for nothing, whatever its verdict lists.
  EXPECT_TRUE(seen[1].isEmpty());
  EXPECT_EQ(approvals.size(), 1);
}

TEST_F(ToolCallTest, TheNormalisedArgumentsAreReportedRunAndGuarded) {
  auto tool = addTool("list_layers");
  // Ignores its input and always returns L1, so calls with different names become equal only after
  // the preflight.
  tool->onPreflight = [tool](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(tool->plainPreflight(Json{{"layer_id", "L1"}}));
  };
  QStringList progressLines;
  tool->onExecute = [](const Json&, const ToolContext& context) {
    context.progress("读取中");
    context.progress("完成一半");
    // A copy is needed because the reference is not valid once the tool has returned. The timer
    // fires from the event loop, after this function has handed back its result.
    auto later = context;  // a line after the call ended is dropped
    QTimer::singleShot(0, [later] { later.progress("太晚"); });
    return QtFuture::makeReadyFuture(ToolResult::success("已列出"));
  };
  auto r = run("列出图层", {callsAnswer({toolCall("c1", "list_layers", Json{{"name", "甲"}}),
                                         toolCall("c2", "list_layers", Json{{"name", "乙"}}),
                                         toolCall("c3", "list_layers", Json{{"name", "丙"}}),
                                         toolCall("c4", "list_layers", Json{{"name", "丁"}})})});
  const QStringList lines = r->lines();
  // The Started line shows the normalised arguments, not the name the model sent, and both
  // progress lines stand between start and finish.
  EXPECT_EQ(
      lines.mid(0, 4),
      QStringList({R"(Started:c1:list_layers:{"layer_id":"L1"})", "Progress:list_layers:读取中",
                   "Progress:list_layers:完成一半", "Finished:c1:success:已列出"}));
  EXPECT_FALSE(lines.contains("Progress:list_layers:太晚"));
  // The tool gets the same normalised arguments that were reported.
  EXPECT_EQ(tool->executed.first(), (Json{{"layer_id", "L1"}}));
  // Four different calls of the model are one call after normalising.
  EXPECT_EQ(lines.mid(lines.size() - 2),
            QStringList({"Error:" + kLoop.arg("list_layers"), "Done"}));
}

TEST_F(ToolCallTest, SuccessfulEditsAreUndoableAndVerified) {
  mapOpen = true;
  map.addLayer("L1", "小班");
  // The row that will change holds another value before the edit, as an undo needs something to
  // restore.
  map.rows.insert("L1", {AttrMap{{"地类", "林地"}}, AttrMap{{"地类", "耕地"}}});
  auto edit = addTool("edit_attributes");
  // The write changes the first record; an undo restores that one.
  edit->onExecute = [this](const Json&, const ToolContext&) {
    // Really changes the fake map, since a tool that only reported success would leave nothing for
    // a checkpoint to differ from.
    map.rows["L1"][0]["地类"] = "园地";
    return QtFuture::makeReadyFuture(ToolResult::success("已修改"));
  };
  QStringList checks;
  // Each verifier notes its name or field and the layer, so the list shows which check ran, how
  // often and in which order.
  verifiers.attributeDomain = [&](AgentMapBridge&, const QString& field, const QString& layerId) {
    checks << field + "@" + layerId;
    return QtFuture::makeReadyFuture(std::optional<Json>(Json{{"invalid_count", 0}}));
  };
  verifiers.postEdit = [&](AgentMapBridge&, const QString& layerId, const MapSnapshot&) {
    checks << "geometry@" + layerId;
    return QtFuture::makeReadyFuture(std::optional<Json>(Json{{"errors", 0}}));
  };
  auto r = run(
      "修改属性",
      {callsAnswer({toolCall("c1", "edit_attributes",
                             Json{{"layer_id", "L1"}, {"field", "地类"}, {"value", "园地"}})})});
  const auto finished = r->all<AgentToolFinished>();
  ASSERT_EQ(finished.size(), 1);
  // Both entries are added by the runner; the tool itself returned only a summary.
  EXPECT_EQ(finished[0]->result->data,
            (Json{{"undoable", true}, {"post_check", {{"invalid_count", 0}}}}));
  // An attribute edit is checked against its field alone, so the geometry verifier set above must
  // not appear.
  EXPECT_EQ(checks, QStringList({"地类@L1"}));
  ASSERT_EQ(session->checkpoints().size(), 1);
  EXPECT_EQ(session->checkpoints().last()->layerName(), "小班");
  // The layer named in the arguments of a call is remembered for later references in the
  // conversation.
  EXPECT_EQ(session->entityMemory().candidates(), (QList<ConversationEntity>{{"L1", "小班"}}));
  EXPECT_EQ(modelJson(toolMessages()["c1"])["data"]["undoable"], true);

  // Topology repair: checked before it runs and after a success, and only with a map open.
  auto fix = addTool("fix_topology");
  struct Case {
    bool open;
    ToolResult result;
    bool checked;
  };
  // The failed repair has one check, from before it ran, and no report. With the map closed there
  // is no check at all. The successful repair has two checks, before and after, and a report.
  for (const Case& c : {Case{true, ToolResult::failure("修复失败"), false},
                        Case{false, ToolResult::success("已修复"), false},
                        Case{true, ToolResult::success("已修复"), true}}) {
    checks.clear();
    mapOpen = c.open;
    fix->onExecute = [c](const Json&, const ToolContext&) {
      return QtFuture::makeReadyFuture(c.result);
    };
    r = run("修复拓扑", {callsAnswer({toolCall("c1", "fix_topology", Json{{"layer_id", "L1"}})})});
    const auto done = r->all<AgentToolFinished>();
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0]->result->data.contains("post_check"), c.checked);
    // The check before the repair depends only on an open map, because the outcome is not known
    // yet at that point.
    const QStringList before = c.open ? QStringList({"geometry@L1"}) : QStringList();
    EXPECT_EQ(checks, c.checked ? before + QStringList({"geometry@L1"}) : before);
  }
  // Still the one from the attribute edit: the topology repairs in the loop add no checkpoint.
  EXPECT_EQ(session->checkpoints().size(), 1);
}

// Sets no verifiers, so the runner's built-in check runs and gets its numbers from the fake map's
// topology answer.
TEST_F(ToolCallTest, GeometryEditsAreCheckedByDefaultAndNeverFailForIt) {
  mapOpen = true;
  map.addLayer("L1", "小班");
  map.picture.layers.last().geometryType = "Polygon";
  map.picture.layers.last().featureCount = 3;
  auto fix = addTool("fix_topology");
  fix->onExecute = [](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(ToolResult::success("已修复"));
  };
  struct Case {
    std::optional<Json> answer;
    Json postCheck;  // null: none reported
  };
  const Case cases[] = {
      {Json{{"gaps", 0}, {"overlaps", 0}, {"spikes", 0}, {"kinks", 0}},
       Json{{"ok", true}, {"note", "编辑后检查：未发现拓扑问题。"}}},
      {std::nullopt, nullptr},  // the check fails: no report, the edit still succeeds
  };
  for (const Case& c : cases) {
    // The same answer serves the check before the edit and the one after it.
    map.topology = c.answer;
    auto r =
        run("修复拓扑", {callsAnswer({toolCall("c1", "fix_topology", Json{{"layer_id", "L1"}})})});
    const auto done = r->all<AgentToolFinished>();
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0]->result->status, ToolExecutionStatus::success);
    // A check without an answer leaves the report out altogether instead of adding an empty one,
    // and the status stays success.
    if (c.postCheck.is_null()) {
      EXPECT_FALSE(done[0]->result->data.contains("post_check"));
    } else {
      // The check of the layer before the edit goes with it.
      Json expected = c.postCheck;
      // The earlier check is nested in the later one under its own key. The two are equal here
      // because the fake's answer does not change.
      expected["before"] = c.postCheck;
      EXPECT_EQ(done[0]->result->data["post_check"], expected);
      // A check that finds nothing adds no words to the tool's own summary.
      EXPECT_EQ(done[0]->result->summary, QStringLiteral("已修复"));
    }
  }
}

// A check after a geometry edit that finds faults is named in the step's summary: the kinds the
// edit added, compared with the check before it, or those that were there already.
TEST_F(ToolCallTest, ARepairNamesTheFaultsItsCheckFound) {
  mapOpen = true;
  map.addLayer("L1", "小班");
  auto fix = addTool("fix_topology");
  fix->onExecute = [](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(ToolResult::success("已修复重叠：要素数 4 → 5。"));
  };
  // Has no counts at all, unlike the result below, so a missing count has to be read as 0 in the
  // comparison.
  const Json clean{{"ok", true}, {"note", "编辑后检查：未发现拓扑问题。"}};
  const Json spikes{{"ok", false}, {"overlaps", 0}, {"gaps", 1}, {"spikes", 2}, {"kinks", 0}};
  struct Case {
    Json before, after;
    const char* summary;
  };
  // First case: gaps go from 0 to 1 and spikes from 0 to 2, so both are named as new, while
  // overlaps and kinks at 0 are not mentioned. Second case: overlaps fall from 3 to 0 and the
  // other two stay the same, so nothing is new and the rest is reported as there before. Third
  // case: no faults, so the summary stays as the tool wrote it.
  const Case cases[] = {
      {clean, spikes,
       "已修复重叠：要素数 4 → 5。编辑后检查发现本次修改新增问题：缝隙 1 处（修改前 0 处）、"
       "突刺/细长条 2 处（修改前 0 处）。如需处理，请先征得用户同意。"},
      {Json{{"ok", false}, {"overlaps", 3}, {"gaps", 1}, {"spikes", 2}, {"kinks", 0}}, spikes,
       "已修复重叠：要素数 4 → 5。编辑后检查：图层仍有 缝隙 1 处、突刺/细长条 2 "
       "处（修改前已存在）。"},
      {clean, clean, "已修复重叠：要素数 4 → 5。"},
  };
  for (const Case& c : cases) {
    // Starts at 0 for each case, so the first call of the verifier answers for the state before
    // the edit and the next one for the state after it.
    int calls = 0;
    // Refers to the locals of this pass, so it has to be set again for each case before run()
    // takes the verifiers over.
    verifiers.postEdit = [&](AgentMapBridge&, const QString&, const MapSnapshot&) {
      return QtFuture::makeReadyFuture(std::optional<Json>(calls++ == 0 ? c.before : c.after));
    };
    auto r = run("修复拓扑重叠",
                 {callsAnswer({toolCall("c1", "fix_topology", Json{{"layer_id", "L1"}})})});
    const auto done = r->all<AgentToolFinished>();
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0]->result->status, ToolExecutionStatus::success);
    EXPECT_EQ(done[0]->result->summary, QString::fromUtf8(c.summary));
    // The model must read the same extended summary as the user, or it could report a repair as
    // complete that left faults behind.
    EXPECT_EQ(modelJson(toolMessages()["c1"])["summary"], c.summary);
  }
}

}  // namespace
