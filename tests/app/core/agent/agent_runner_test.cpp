/*
 * Runs AgentRunner from a user text to the end of its event stream and compares the exact order of
 * events, often along with the number and content of the model requests. The fixture builds one
 * runner on first use from the scripted model, a manual clock, the fake map and the hook structs,
 * so a test sets its routes and context before the first start. Retry waits and the grace time
 * after a stop run on that clock and pass only when the test advances it. Tests that need other
 * wiring build their own AgentRunner but reuse the fixture's registry, session and token.
 */
#include "core/agent/agent_runner.h"
#include "core/agent/context_compaction.h"
#include "core/agent/initial_messages.h"
#include "core/agent/system_prompt.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"

#include "agent_run_fakes.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// This is the bare content of the user message added to the second request, so it carries no event
// prefix.
const QString kCorrectionAsk =
    QStringLiteral("上一条操作参数不完整。请只修正参数格式并重新发起一次操作，不要解释。");
// Includes the "Error:" prefix that describe() puts before the message, because it is compared
// with event lines.
const QString kMalformedTwice =
    QStringLiteral("Error:操作参数不完整，未执行任何操作。请换个更明确的说法后重试。");
const QString kBroken = QStringLiteral("连接中断：未收到完整回复。");
const QString kEnabledNow = QStringLiteral(
    "该能力本轮未预先启用，现已临时启用。请先确认这一步确实是完成用户请求所必需的，再重新调用；"
    "若属于修改/删除/覆盖类操作，执行前仍会请用户确认。");
const QString kDenied = QStringLiteral(R"({"ok":false,"summary":"用户未确认该操作，已取消。"})");

// Status and flag each matter to the retry decision: the cases below retry 429 and 502 with the
// flag false, retry an error without a status when the flag is true, and end at once on 400 or
// when there is neither.
std::exception_ptr llmError(const QString& message, std::optional<int> status,
                            bool retryable = false) {
  return std::make_exception_ptr(LlmException(message, status, std::nullopt, retryable));
}

class AgentRunnerTest : public ::testing::Test {
protected:
  // A default Json is null, which selects FakeTool's own empty object schema. The registry and the
  // test share the tool, so its callbacks and isDestructive can still be changed after
  // registration.
  std::shared_ptr<FakeTool> addTool(const QString& name, Json parameters = {}) {
    auto tool = parameters.is_null() ? std::make_shared<FakeTool>(name)
                                     : std::make_shared<FakeTool>(name, parameters);
    registry.registerTool(tool);
    return tool;
  }

  // Built on the first call, when routes, verifiers and context are copied into the hooks;
  // assigning to those members later does not reach this runner. The script, mapOpen, mapProvider
  // and confirm are read through the fixture at each use and may change between runs.
  AgentRunner& runner() {
    if (!_runner) {
      AgentRunnerHooks hooks;
      hooks.clock = &clock;
      hooks.cancelGraceMs = kGrace;
      hooks.modelStream = model.factory();
      // A mapProvider takes precedence over mapOpen, which lets a test give different answers to
      // successive lookups within one run.
      hooks.mapStateProvider = [this]() -> AgentMapBridge* {
        if (mapProvider) return mapProvider();
        return mapOpen ? &map : nullptr;
      };
      hooks.routes = routes;
      hooks.verifiers = verifiers;
      hooks.context = context;
      _runner = std::make_unique<AgentRunner>(
          [this](const ToolApprovalRequest& request) {
            // Stored before confirm is asked, so a test can wait for the request to appear even
            // when its decision never comes. Without a confirm callback the call is allowed once.
            approvals.append(request);
            if (confirm) return confirm(request);
            return QtFuture::makeReadyFuture(ApprovalDecision::allowOnce);
          },
          nullptr, nullptr, nullptr, registry, hooks);
    }
    return *_runner;
  }

  // The history is just this one message, so a second start does not see the first conversation.
  // The session and the cancellation token are the same ones, however, and a token cancelled once
  // stays cancelled for later starts in the test.
  std::shared_ptr<RunRecord> start(const QString& userText) {
    return record(runner().runForSession({LlmMessage::user(userText)}, controller.token(),
                                         LlmModel{}, session));
  }
  std::shared_ptr<RunRecord> runToEnd(const QString& userText) {
    auto r = start(userText);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a timeout
    // the caller gets an unfinished record, and its own comparisons then fail too.
    EXPECT_TRUE(waitFor([&] { return r->done; }));
    return r;
  }
  // Runs to the end, moving the clock on whenever the run waits on it.
  std::shared_ptr<RunRecord> runAdvancing(const QString& userText) {
    auto r = start(userText);
    EXPECT_TRUE(waitFor([&] {
      // One step of 2000 ms is longer than either retry wait (800 and 1600 ms), so each pending
      // wait is released by a single advance. Advancing inside the condition works because
      // waitFor() evaluates it again and again.
      if (clock.pendingCount() > 0) clock.advance(2000);
      return r->done;
    }));
    return r;
  }

  // The tool message that answered `callId` in the request that followed it.
  QString toolMessage(int request, const QString& callId) const {
    for (const LlmMessage& m : model.requests.at(request).messages)
      if (m.role == "tool" && m.toolCallId == callId) return m.content;
    return {};
  }

  // Handed to the runner as its grace time; tests step the clock to just before and exactly onto
  // this value.
  static constexpr qint64 kGrace = 1500;
  ScriptedModel model;
  ManualClock clock;
  FakeMap map;
  bool mapOpen = false;
  std::function<AgentMapBridge*()> mapProvider;
  ToolRegistry registry;
  AgentRouteHooks routes;
  AgentVerifierHooks verifiers;
  AgentContextHooks context;
  std::function<QFuture<ApprovalDecision>(const ToolApprovalRequest&)> confirm;
  QList<ToolApprovalRequest> approvals;
  std::shared_ptr<AgentSessionState> session = std::make_shared<AgentSessionState>("s1");
  AgentCancellationController controller;

private:
  // Declared last so that it is destroyed first, while the model, clock and map it points to still
  // exist.
  std::unique_ptr<AgentRunner> _runner;
};

// ---- endings ----

TEST_F(AgentRunnerTest, ATokenCancelledAtTheStartEndsWithTheBareOutcome) {
  addTool("list_layers");
  // Cancelling before the start means the run has to notice the token before its first model call,
  // as the empty request list shows. There are no artifacts to report, so the outcome is
  // Cancelled, and no Done follows it.
  controller.cancel();
  auto r = runToEnd("列出图层");
  EXPECT_EQ(r->lines(), QStringList({"Cancelling", "Cancelled"}));
  EXPECT_TRUE(model.requests.isEmpty());
}

// The tool cancels the run and still returns success. Its Finished event therefore comes first,
// and the stop is then reported as Partial with both paths joined by a comma, in place of
// Cancelled. The single request shows that the tool's result is not sent on to the model.
TEST_F(AgentRunnerTest, AStopAfterAToolProducedArtifactsReportsThem) {
  auto tool = addTool("list_layers");
  tool->onExecute = [this](const Json&, const ToolContext&) {
    controller.cancel();  // the user stops while the tool is finishing
    return QtFuture::makeReadyFuture(
        ToolResult::success("已导出", Json::object(), {}, {"/tmp/a.csv", "/tmp/b.csv"}));
  };
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())})};
  auto r = runToEnd("列出图层");
  EXPECT_EQ(r->lines(), QStringList({"Started:c1:list_layers:{}", "Finished:c1:success:已导出",
                                     "Cancelling", "Partial:/tmp/a.csv,/tmp/b.csv"}));
  EXPECT_EQ(model.requests.size(), 1);
}

TEST_F(AgentRunnerTest, AStopDuringARetryWaitEndsAtOnce) {
  model.script = {failedAnswer(llmError("服务繁忙", 429))};
  auto r = start("列出图层");
  ASSERT_TRUE(waitFor([&] { return r->lines().contains("Retry:1:服务繁忙"); }));
  // The clock is not advanced in this test, so the 800 ms wait cannot run out by itself. The run
  // can end only because the stop interrupts the wait, and the request count confirms that no
  // second attempt was made.
  controller.cancel();
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(r->lines(), QStringList({"Retry:1:服务繁忙", "Cancelling", "Cancelled"}));
  EXPECT_EQ(model.requests.size(), 1);
}

TEST_F(AgentRunnerTest, AStopWhileTheApprovalCardIsOpenEndsAtOnce) {
  auto tool = addTool("get_layer_info");
  tool->isDestructive = true;
  Completer<ApprovalDecision> card;  // never answered
  // The future stays pending for the whole test, so the run must not depend on it once the stop
  // arrives. The clock stands still as well, which shows that an open approval gets no grace time.
  confirm = [&](const ToolApprovalRequest&) { return card.future(); };
  model.script = {callsAnswer({toolCall("c1", "get_layer_info", Json::object())})};
  auto r = start("图层信息");
  ASSERT_TRUE(waitFor([&] { return approvals.size() == 1; }));
  controller.cancel();
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  // There is no Started line, because a call is announced only after it was approved.
  EXPECT_EQ(r->lines(), QStringList({"Cancelling", "Cancelled"}));
  EXPECT_TRUE(tool->executed.isEmpty());
}

TEST_F(AgentRunnerTest, AToolIgnoringTheStopIsDroppedAfterTheGraceTime) {
  auto tool = addTool("list_layers");
  Completer<ToolResult> late;
  tool->onExecute = [&](const Json&, const ToolContext&) { return late.future(); };
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())})};
  auto r = start("列出图层");
  ASSERT_TRUE(waitFor([&] { return !r->events.isEmpty(); }));
  controller.cancel();
  // Gives the run a chance to react to the stop and begin its grace wait before the clock moves.
  // After that, 1499 ms must leave the run open and one more millisecond must end it.
  settle();
  clock.advance(kGrace - 1);
  settle();
  EXPECT_FALSE(r->done);
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  // The tool's late answer is dropped.
  late.complete(ToolResult::success("迟到", Json::object(), {}, {"/tmp/late.csv"}));
  // Gives the late result time to come through if it were still listened to. Its artifact would
  // show up as a Partial line, so the unchanged Cancelled proves that the result was ignored.
  settle();
  EXPECT_EQ(r->lines(), QStringList({"Started:c1:list_layers:{}", "Cancelling", "Cancelled"}));
}

TEST_F(AgentRunnerTest, AToolAnsweringTheStopWithinTheGraceIsReported) {
  auto tool = addTool("list_layers");
  // The listener holds a copy of the completer, which shares its state with the future returned
  // here, so the local variable may go out of scope. The tool answers the stop itself and the
  // clock need not move.
  tool->onExecute = [](const Json&, const ToolContext& context) {
    Completer<ToolResult> answer;
    context.cancellationToken.addCancellationListener(
        [answer] { answer.complete(ToolResult::cancelled(AgentCancelledException::text())); });
    return answer.future();
  };
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())})};
  auto r = start("列出图层");
  ASSERT_TRUE(waitFor([&] { return !r->events.isEmpty(); }));
  controller.cancel();
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  // Here Finished stands before Cancelling, while a tool that is dropped after the grace time gets
  // no Finished line at all.
  EXPECT_EQ(r->lines(),
            QStringList({"Started:c1:list_layers:{}", "Finished:c1:cancelled:用户已请求停止。",
                         "Cancelling", "Cancelled"}));
}

TEST_F(AgentRunnerTest, AListenerThatGivesUpGetsNoFurtherEvent) {
  addTool("list_layers");
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())}, "先看看"),
                  textAnswer("好")};
  AgentEventStream stream = runner().runForSession({LlmMessage::user("列出图层")},
                                                   controller.token(), LlmModel{}, session);
  QStringList seen;
  bool done = false;
  stream.listen(
      [&](const AgentEventPtr& e) {
        seen << describe(e);
        // Giving up happens inside the handler of the very first event. The stream is captured by
        // reference and so has to stay in scope until the end of the test.
        stream.cancel();
      },
      [&] { done = true; });
  ASSERT_TRUE(waitFor([&] { return model.requests.size() == 1; }));
  // The done callback is not called after the listener gave up, so there is nothing to wait for.
  // Settling twice gives a further event or a second model request time to appear before the
  // checks say there was none.
  settle();
  settle();
  EXPECT_EQ(seen, QStringList({"Text:先看看"}));
  EXPECT_FALSE(done);
  EXPECT_EQ(model.requests.size(), 1);
}

// ---- model failures ----

TEST_F(AgentRunnerTest, TransientFailuresAreRetriedAfter800ThenAnd1600Ms) {
  addTool("list_layers");
  // The first attempt breaks off after some text, the second fails before any text, and the third
  // calls the tool. The fourth entry answers the round after that call.
  model.script = {failedAnswer(llmError(kBroken, std::nullopt, true), {textChunk("甲")}),
                  failedAnswer(llmError("服务繁忙", 429)),
                  callsAnswer({toolCall("c1", "list_layers", Json::object())}, "乙"),
                  textAnswer("好")};
  auto r = start("列出图层");
  // The two events are the text 甲 and the first Retry line. Waiting for the Retry makes sure the
  // run has reached its wait before the clock moves.
  ASSERT_TRUE(waitFor([&] { return r->events.size() == 2; }));
  // 799 ms must not start the second attempt and the next millisecond must, which pins the first
  // wait to exactly 800 ms. The same pair of steps below pins the second wait to 1600 ms.
  clock.advance(799);
  settle();
  EXPECT_EQ(model.requests.size(), 1);
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return model.requests.size() == 2; }));
  // The second request alone is not enough to go on: its failure arrives on a later turn of the
  // event loop, and only the third event shows that the second wait has been announced.
  ASSERT_TRUE(waitFor([&] { return r->events.size() == 3; }));
  clock.advance(1599);
  settle();
  EXPECT_EQ(model.requests.size(), 2);
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(r->lines(), QStringList({"Text:甲", "Retry:1:" + kBroken, "Retry:2:服务繁忙", "Text:乙",
                                     "Started:c1:list_layers:{}", "Finished:c1:success:已完成",
                                     "Text:好", "Done"}));
  // The failed attempts' text stays shown but is not kept as the assistant's message.
  const auto& messages = model.requests.at(3).messages;
  // Request 3 is the fourth model call; requests 0 to 2 were the three attempts at the first
  // round. Its history must hold 乙 from the attempt that succeeded but not 甲 from the one that
  // broke off.
  QStringList assistantTexts;
  for (const auto& m : messages)
    if (m.role == "assistant") assistantTexts << m.content;
  EXPECT_EQ(assistantTexts, QStringList({"乙"}));
}

TEST_F(AgentRunnerTest, ModelFailuresAreRetriedOrEndTheRun) {
  // A count of 1 means the failure ends the run at once. A count of 3 is the first attempt plus
  // two retries, after which the error is reported. In both cases the run still closes with Done.
  struct Case {
    std::exception_ptr failure;
    QStringList lines;
    int requests;
  };
  // The platform's English text stays in the log.
  const QString socketText = QStringLiteral("网络连接失败");
  // In the last case 64 * 1024 * 1024 bytes is printed as 64 MiB, and the kept amount is 0.0 MiB
  // because the scripted answer fails before sending any text.
  const std::vector<Case> cases = {
      {llmError("参数错误", 400), {"Error:参数错误", "Done"}, 1},
      {llmError("请先登录", std::nullopt), {"Error:请先登录", "Done"}, 1},
      {llmError(kBroken, std::nullopt, true),
       {"Retry:1:" + kBroken, "Retry:2:" + kBroken, "Error:" + kBroken, "Done"},
       3},
      {llmError("网关错误", 502),
       {"Retry:1:网关错误", "Retry:2:网关错误", "Error:网关错误", "Done"},
       3},
      {std::make_exception_ptr(
           LlmTransportError(LlmTransportError::Kind::socket, "connection refused")),
       {"Retry:1:" + socketText, "Retry:2:" + socketText, "Error:" + socketText, "Done"},
       3},
      {std::make_exception_ptr(LlmTransportError(LlmTransportError::Kind::format, "bad bytes")),
       {"Error:调用失败：回复格式无效（bad bytes）", "Done"},
       1},
      {std::make_exception_ptr(std::runtime_error("boom")), {"Error:调用失败：boom", "Done"}, 1},
      // The client's bound on one answer: the answer was cut there, not malformed.
      {std::make_exception_ptr(LlmAnswerTooLong(64 * 1024 * 1024)),
       {"Error:回复超过 64 MiB "
        "的长度上限，已在此截断：以上是截断前收到的内容（已保留 0.0 MiB），其后的部分没有接收。",
        "Done"},
       1},
  };
  for (const Case& c : cases) {
    // One entry is enough for the cases with retries, since the model repeats its last answer.
    model.script = {failedAnswer(c.failure)};
    // The cases share one runner and one model, so the requests of the previous case have to go
    // before this one's are counted.
    model.requests.clear();
    auto r = runAdvancing("列出图层");
    EXPECT_EQ(r->lines(), c.lines);
    EXPECT_EQ(model.requests.size(), c.requests) << c.lines.join('|').toStdString();
  }
}

// The bound counts the answer's bytes on the wire (escapes, tool calls); the note says how much
// text was kept, in the bound's own unit and never more than was kept.
TEST_F(AgentRunnerTest, AnAnswerCutAtItsBoundSaysHowMuchTextItKept) {
  // 524288 characters of three bytes each make 1572864 bytes, which is exactly 1.5 * 1048576.
  const QString forest = QString(524'288, u'林');  // 1.5 MiB in UTF-8
  struct Case {
    QList<LlmChunk> chunks;
    qint64 limit;
    QString kept;
  };
  // The second case holds 524287 * 3 + 2 = 1572863 bytes, one short of 1.5 MiB, so the figure must
  // be cut down to 1.4 and not rounded up. It also spreads the text over two chunks, which have to
  // be added up. The third has 1 + 2 + 3 + 4 = 10 bytes, and its limit of 300 is below one MiB, so
  // the amount is given in bytes.
  const std::vector<Case> cases = {
      {{textChunk(forest)}, 64 * 1024 * 1024, "1.5 MiB"},
      // 1.5 MiB less one byte is not yet 1.5 MiB.
      {{textChunk(forest.left(forest.size() - 1)), textChunk("ab")}, 64 * 1024 * 1024, "1.4 MiB"},
      // ASCII, two-byte, three-byte and four-byte (a surrogate pair) characters.
      {{textChunk("a"), textChunk(QStringLiteral("é林😀"))}, 300, "10 字节"},
  };
  for (const Case& c : cases) {
    model.script = {failedAnswer(std::make_exception_ptr(LlmAnswerTooLong(c.limit)), c.chunks)};
    auto r = runAdvancing("写很多");
    // Picks out the error line, as the text lines hold the whole long answer. If there is none,
    // value(0) gives an empty string and the check below fails without an out-of-range access.
    const QString error = r->lines().filter(QStringLiteral("Error:")).value(0);
    EXPECT_TRUE(error.contains(QStringLiteral("以上是截断前收到的内容（已保留 ") + c.kept +
                               QStringLiteral("），其后的部分没有接收。")))
        << error.toStdString();
  }
}

// Uses a real LlmClient over a loopback connection in place of the scripted model, so that the
// failure comes from an actual broken stream and has to be recognised as retryable on its way
// through the client.
TEST_F(AgentRunnerTest, CutStreamsFromTheServiceAreRetriedThenReported) {
  LoopbackHttpServer server;
  MsgApiConfig config;
  config.baseUrl = server.baseUrl();
  LlmClientLimits limits;
  // The client gets a clock of its own that is not advanced. Moving the runner's clock through the
  // retry waits therefore does not move time for the client.
  ManualClock clientClock;
  limits.clock = &clientClock;
  LlmClient client([] { return std::optional<QString>("token-for-tests"); },
                   [] { return QtFuture::makeReadyFuture(); }, &config, limits);
  LoopbackStream cut;
  // One text delta arrives and the connection is then cut, with neither a finish reason nor an end
  // marker.
  cut.chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"半\"}}]}\n\n"};
  cut.end = LoopbackStream::End::cut;
  server.routeStream("/ai/chat/completions", cut);

  AgentRunnerHooks hooks;
  hooks.clock = &clock;
  hooks.mapStateProvider = [] { return nullptr; };
  // No modelStream hook is set, so the calls go through the client passed here. The fixture's
  // runner() cannot be used, as it is wired to the scripted model.
  AgentRunner real(nullptr, nullptr, nullptr, &client, registry, hooks);
  auto r = record(
      real.runForSession({LlmMessage::user("你好")}, controller.token(), LlmModel{}, session));
  // Does what runAdvancing() does, which only works for the fixture's own runner.
  ASSERT_TRUE(waitFor([&] {
    if (clock.pendingCount() > 0) clock.advance(2000);
    return r->done;
  }));
  // Each of the three attempts delivers its text before it breaks, and text already shown is not
  // taken back, so 半 appears three times.
  EXPECT_EQ(r->lines(), QStringList({"Text:半", "Retry:1:" + kBroken, "Text:半",
                                     "Retry:2:" + kBroken, "Text:半", "Error:" + kBroken, "Done"}));
  EXPECT_EQ(server.requests().size(), 3);

  LoopbackRoute refused;
  refused.status = 400;
  refused.body = R"({"message":"请求参数有误"})";
  LoopbackHttpServer server400;
  // The client was given a pointer to config, so changing the address is enough to direct the same
  // client and runner to the second server. The message in the JSON body becomes the error text,
  // and a 400 is not retried.
  config.baseUrl = server400.baseUrl();
  server400.route("/ai/chat/completions", refused);
  auto r400 = record(
      real.runForSession({LlmMessage::user("你好")}, controller.token(), LlmModel{}, session));
  ASSERT_TRUE(waitFor([&] { return r400->done; }));
  EXPECT_EQ(r400->lines(), QStringList({"Error:请求参数有误", "Done"}));
  EXPECT_EQ(server400.requests().size(), 1);
}

// ---- rounds ----

TEST_F(AgentRunnerTest, TwentyRoundsOfToolCallsReachTheLimit) {
  addTool("list_layers");
  model.script.clear();
  // The script holds 25 rounds, more than the limit, so the run cannot end because the script ran
  // out.
  for (int i = 0; i < 25; ++i)
    model.script.push_back(
        callsAnswer({toolCall(QStringLiteral("c%1").arg(i), "list_layers", Json{{"n", i}})}));
  auto r = runToEnd("列出图层");
  EXPECT_EQ(model.requests.size(), 20);
  const QStringList lines = r->lines();
  // The calls are numbered from c0, so c19 belongs to the twentieth round. Its tool still runs and
  // is reported; only then does the limit stop the run, where a twenty-first request would have
  // followed.
  EXPECT_EQ(lines.mid(lines.size() - 3),
            QStringList({"Finished:c19:success:已完成", "LimitReached", "Done"}));
}

// A finish reason of "length" marks an answer that was cut. The first answer still holds a
// complete call, which runs after the notice; the second is only text, so the notice is followed
// by the end of the run. Each cut answer gets its own notice.
TEST_F(AgentRunnerTest, AnAnswerCutByTheLengthLimitIsNoticedBeforeItsCalls) {
  addTool("list_layers");
  ModelAnswer cutWithCall;
  cutWithCall.chunks = {textChunk("部分"),
                        callsChunk({toolCall("c1", "list_layers", Json::object())}),
                        finishChunk("length")};
  ModelAnswer cutText;
  cutText.chunks = {textChunk("未完"), finishChunk("length")};
  model.script = {cutWithCall, cutText};
  auto r = runToEnd("列出图层");
  const QString notice =
      QStringLiteral("Notice:回复达到单次长度上限被截断，可回复“继续”获取后续内容。");
  EXPECT_EQ(r->lines(), QStringList({"Text:部分", notice, "Started:c1:list_layers:{}",
                                     "Finished:c1:success:已完成", "Text:未完", notice, "Done"}));
}

TEST_F(AgentRunnerTest, MalformedCallsAreCorrectedOncePerRun) {
  auto tool = addTool("list_layers");
  ModelAnswer protocol;
  protocol.chunks = {LlmToolCallProtocolFailure{{{"缺少名称"}}}, finishChunk("tool_calls")};
  const ModelAnswer badArgs = {
      {callsChunk({LlmToolCall{"c1", "list_layers", "{\"a\": "}}), finishChunk("tool_calls")},
      nullptr,
      false};
  // Arguments nested far deeper than any tool takes are refused as too deep, not a crash and
  // not "incomplete": they are whole JSON.
  const QString deep =
      QStringLiteral("{\"a\":") + QString(50000, u'[') + QString(50000, u']') + QStringLiteral("}");
  const ModelAnswer deepArgs = {
      {callsChunk({LlmToolCall{"c1", "list_layers", deep}}), finishChunk("tool_calls")},
      nullptr,
      false};
  // As the streamed answer reports 100 levels of valid nesting.
  ModelAnswer deepProtocol;
  deepProtocol.chunks = {LlmToolCallProtocolFailure{{{kLlmArgumentsTooDeep}}},
                         finishChunk("tool_calls")};
  const QString deepAsk = QStringLiteral(
      "上一条操作参数嵌套过深（超过 64 层）。请改用层级更浅的参数重新发起一次操作，不要解释。");
  const QStringList deepLines = {
      "Retry:1:正在修正嵌套过深的操作参数",
      "Error:操作参数嵌套过深（超过 64 层），未执行任何操作。请换个更简单的说法后重试。", "Done"};
  const QStringList incompleteLines = {"Retry:1:正在修正不完整的操作参数", kMalformedTwice, "Done"};
  // Pairs each kind of bad answer with its event lines and with the request for correction it must
  // cause. Failures found by the stream and bad arguments found in a ready call have to lead to
  // the same outcome.
  const struct {
    ModelAnswer answer;
    QStringList lines;
    QString ask;
  } cases[] = {{protocol, incompleteLines, kCorrectionAsk},
               {badArgs, incompleteLines, kCorrectionAsk},
               {deepArgs, deepLines, deepAsk},
               {deepProtocol, deepLines, deepAsk}};
  for (const auto& c : cases) {
    model.requests.clear();
    // The same bad answer twice: the first uses up the run's one correction and the second ends
    // the run with the error.
    model.script = {c.answer, c.answer};
    auto r = runToEnd("列出图层");
    EXPECT_EQ(r->lines(), c.lines);
    ASSERT_EQ(model.requests.size(), 2);
    const auto& first = model.requests[0].messages;
    const auto& second = model.requests[1].messages;
    // The second request has exactly one message more, the request for correction. The malformed
    // call itself is therefore not kept in the history.
    ASSERT_EQ(second.size(), first.size() + 1);
    EXPECT_EQ(second.last().role, "user");
    EXPECT_EQ(second.last().content, c.ask);
    // The tool is shared by all the cases and its list is not cleared, so this also covers the
    // cases before.
    EXPECT_TRUE(tool->executed.isEmpty());
  }
  // Nesting up to the limit is an ordinary call (brackets inside strings do not count).
  const int limit = AgentRunner::maxArgumentNesting;
  // The object counts as one level and the arrays as limit - 1, which together reach the limit
  // exactly. The string inside holds five opening brackets; if they counted, the depth would be
  // limit + 5 and the call would be refused.
  const QString nested = QStringLiteral("{\"a\":") + QString(limit - 1, u'[') +
                         QStringLiteral("\"[[[{{\"") + QString(limit - 1, u']') + u'}';
  model.requests.clear();
  model.script = {callsAnswer({LlmToolCall{"c3", "list_layers", nested}}), textAnswer("好")};
  {
    auto r = runToEnd("列出图层");
    ASSERT_FALSE(r->lines().isEmpty());
    EXPECT_TRUE(r->lines().first().startsWith("Started:c3:list_layers:"))
        << r->lines().first().toStdString();
  }
  // A corrected answer goes on normally.
  model.requests.clear();
  // The correction is available again although earlier runs on this runner used theirs, so it is
  // counted per run and not per session.
  model.script = {badArgs, callsAnswer({toolCall("c2", "list_layers", Json::object())}),
                  textAnswer("好")};
  auto r = runToEnd("列出图层");
  EXPECT_EQ(r->lines(),
            QStringList({"Retry:1:正在修正不完整的操作参数", "Started:c2:list_layers:{}",
                         "Finished:c2:success:已完成", "Text:好", "Done"}));
}

TEST_F(AgentRunnerTest, AnApologyForNotActingRunsTheLocalShortcutInstead) {
  auto tool = addTool("set_layers_visibility");
  QList<AgentLocalShortcutOptions> localRuns;
  // In this test the resolver is reached only after the model's apology, and the check inside
  // expects it to be called without conversation memory there. It returns a shortcut only for
  // texts that contain 显示.
  routes.resolveAgentCommandShortcut =
      [](const QString& text, const MapSnapshot&,
         const ConversationEntityMemory* memory) -> std::optional<AgentCommandShortcut> {
    EXPECT_EQ(memory, nullptr);
    if (!text.contains("显示")) return std::nullopt;
    return AgentCommandShortcut{"set_layers_visibility", Json{{"visible", true}}, {"L1"}, {}};
  };
  routes.runLocalShortcut = [&](const AgentCommandShortcut& s, AgentMapBridge* m,
                                std::shared_ptr<AgentSessionState>, const AgentCancellationToken&,
                                std::shared_ptr<QStringList>,
                                const AgentLocalShortcutOptions& options) {
    EXPECT_EQ(m, &map);
    localRuns << options;
    // The local run brings its own AgentDone, in line with emitDone being true below. The runner
    // must not add another, and the expected lines hold just one.
    return AgentEventStream::of(
        {std::make_shared<AgentTextDelta>("本地:" + s.toolName), AgentDone::instance()});
  };
  // No map when the run starts (so no local route), one open when the model answers.
  int asked = 0;
  // Only the first lookup after a reset gives null. `asked` goes back to 0 before each later run;
  // otherwise the map would be open from the start and 显示图层 could take the local route before the
  // model is asked.
  mapProvider = [&]() -> AgentMapBridge* { return asked++ == 0 ? nullptr : &map; };
  const QString apology = QStringLiteral("抱歉，我没有实际执行该操作。");

  model.script = {textAnswer(apology)};
  auto r = runToEnd("显示图层");
  EXPECT_EQ(r->lines(), QStringList({"Text:" + apology, "Retry:1:正在改为直接执行地图操作",
                                     "Text:本地:set_layers_visibility", "Done"}));
  ASSERT_EQ(localRuns.size(), 1);
  EXPECT_EQ(localRuns[0].callId, "local_shortcut_0");
  EXPECT_TRUE(localRuns[0].emitDone);

  // No action word in the request, or a shortcut its tool judges destructive: the run ends.
  asked = 0;
  r = runToEnd("图层情况如何");
  EXPECT_EQ(r->lines(), QStringList({"Text:" + apology, "Done"}));
  // The request is the one that worked above, so the tool being destructive is the only
  // difference. The apology then stands as the answer, and the count of local runs stays at 1.
  tool->isDestructive = true;
  asked = 0;
  r = runToEnd("显示图层");
  EXPECT_EQ(r->lines(), QStringList({"Text:" + apology, "Done"}));
  EXPECT_EQ(localRuns.size(), 1);
}

// ---- local routes ----

TEST_F(AgentRunnerTest, OpeningTheNthFileWithoutAMapTellsWhyAndSkipsTheModel) {
  addTool("open_file");
  bool resolverAsked = false;
  routes.parseOpenCandidateIndex = [](const QString& t) -> std::optional<int> {
    return t.contains("第二个") ? std::optional<int>(2) : std::nullopt;
  };
  // This resolver would return a shortcut if it were asked. That it is not asked shows the missing
  // map stopped the run earlier, and not the lack of a match.
  routes.resolveFileCandidateShortcut = [&](const QList<LlmMessage>&, const QString&) {
    resolverAsked = true;
    return std::optional<AgentCommandShortcut>(AgentCommandShortcut{"open_file", {}, {}, {}});
  };
  routes.fileCandidateUnavailableMessage = [](const QList<LlmMessage>&, int n) {
    return QStringLiteral("没有找到上一轮列表中的第 %1 个可打开文件。").arg(n);
  };
  auto r = runToEnd("打开第二个");
  EXPECT_EQ(r->lines(), QStringList({"Text:没有找到上一轮列表中的第 2 个可打开文件。", "Done"}));
  // The message names number 2, the index that parseOpenCandidateIndex took from 第二个, and it ends
  // the run without a model call.
  EXPECT_FALSE(resolverAsked);
  EXPECT_TRUE(model.requests.isEmpty());
}

TEST_F(AgentRunnerTest, TwoStepCommandsRunStepByStep) {
  mapOpen = true;
  addTool("zoom_to");
  addTool("summarize_field");
  // Splits at 然后, so 缩放到A然后统计B gives the steps 缩放到A and 统计B. Each step is then resolved by its own
  // text.
  routes.tryParseIntentPlan = [](const QString& text) -> std::optional<IntentPlan> {
    IntentPlan plan{{}, true};
    for (const QString& step : text.split("然后")) plan.steps.append({step});
    return plan;
  };
  bool secondStepGone = false;  // the second step stops resolving once the first one ran
  int secondStepAsked = 0;
  routes.resolveAgentCommandShortcut =
      [&](const QString& text, const MapSnapshot&,
          const ConversationEntityMemory*) -> std::optional<AgentCommandShortcut> {
    if (text == "缩放到A") return AgentCommandShortcut{"zoom_to", {}, {}, {}};
    // The counter goes up only when this step is looked up. The first lookup, made before any step
    // has run, always succeeds; with secondStepGone set, the next one, made after the first step
    // ran, finds nothing.
    if (text == "统计B" && (++secondStepAsked == 1 || !secondStepGone))
      return AgentCommandShortcut{"summarize_field", {}, {}, {}};
    // Matches the undivided request and marks its arguments with "whole". It is reached when the
    // plan cannot be completed and the run falls back to one shortcut.
    if (text == "缩放到A然后统计B")
      return AgentCommandShortcut{"zoom_to", {{"whole", true}}, {}, {}};
    return std::nullopt;
  };
  QStringList calls;
  ToolExecutionStatus firstStatus = ToolExecutionStatus::success;
  routes.runLocalShortcut = [&](const AgentCommandShortcut& s, AgentMapBridge*,
                                std::shared_ptr<AgentSessionState>, const AgentCancellationToken&,
                                std::shared_ptr<QStringList>, const AgentLocalShortcutOptions& o) {
    // A bool passed to arg() prints as 0 or 1, so "zoom_to:local_shortcut_0:0" is a first call
    // that was told not to emit Done.
    calls << QStringLiteral("%1:%2:%3").arg(s.toolName, o.callId).arg(o.emitDone);
    // Only the first recorded call gets firstStatus, so `calls` has to be cleared before each run.
    const auto status = calls.size() == 1 ? firstStatus : ToolExecutionStatus::success;
    QList<AgentEventPtr> events = {std::make_shared<AgentToolFinished>(
        o.callId, std::make_shared<ToolResult>(ToolResult{status, s.toolName, {}, {}, {}}))};
    if (o.emitDone) events << AgentDone::instance();
    return AgentEventStream::of(events);
  };

  auto r = runToEnd("缩放到A然后统计B");
  // Both steps run with emitDone false, yet the lines end with Done: for a plan the runner emits
  // it itself after the last step, so it cannot appear between the steps.
  EXPECT_EQ(calls,
            QStringList({"zoom_to:local_shortcut_0:0", "summarize_field:local_shortcut_1:0"}));
  EXPECT_EQ(r->lines(), QStringList({"Finished:local_shortcut_0:success:zoom_to",
                                     "Finished:local_shortcut_1:success:summarize_field", "Done"}));

  // A failed first step ends the run there, without AgentDone.
  calls.clear();
  firstStatus = ToolExecutionStatus::failure;
  r = runToEnd("缩放到A然后统计B");
  EXPECT_EQ(calls, QStringList({"zoom_to:local_shortcut_0:0"}));
  // The stream closes, or runToEnd() would fail, but the failed Finished line is the last event.
  // The summarize_field step is not started.
  EXPECT_EQ(r->lines(), QStringList({"Finished:local_shortcut_0:failure:zoom_to"}));

  // A second step that no longer resolves hands the whole request to the single shortcut.
  calls.clear();
  firstStatus = ToolExecutionStatus::success;
  secondStepGone = true;
  secondStepAsked = 0;
  r = runToEnd("缩放到A然后统计B");
  // zoom_to runs twice: first as step one, then for the whole request. The second call starts
  // again at local_shortcut_0 and has emitDone set to 1, since it now ends the run by itself.
  EXPECT_EQ(calls, QStringList({"zoom_to:local_shortcut_0:0", "zoom_to:local_shortcut_0:1"}));
  EXPECT_EQ(r->lines(), QStringList({"Finished:local_shortcut_0:success:zoom_to",
                                     "Finished:local_shortcut_0:success:zoom_to", "Done"}));
  EXPECT_TRUE(model.requests.isEmpty());
}

TEST_F(AgentRunnerTest, AnUnclearRemovalIsAskedBackWithoutTheModel) {
  mapOpen = true;
  routes.removalTargetQuestion = [](const QString& text, const MapSnapshot&,
                                    const ConversationEntityMemory&) -> std::optional<QString> {
    if (!text.contains("删除")) return std::nullopt;
    return QStringLiteral("没有提供明确的图层。");
  };
  auto r = runToEnd("删除图层");
  // The hook supplies only the first sentence. The runner appends the request to name the layer
  // and sends both as one text.
  EXPECT_EQ(r->lines(), QStringList({"Text:没有提供明确的图层。请明确要操作的图层。", "Done"}));
  EXPECT_TRUE(model.requests.isEmpty());
}

TEST_F(AgentRunnerTest, ShortCommandsRunWithoutTheModelByDefault) {
  mapOpen = true;
  map.addLayer("L1", "道路");
  map.addLayer("L2", "河流");
  addTool("set_layer_style");
  QList<AgentCommandShortcut> calls;
  QStringList callIds;
  // Only the execution is replaced. The resolver and the plan parser are left unset, so the
  // runner's defaults have to recognise the command and find the layer by its name in the map
  // snapshot.
  routes.runLocalShortcut = [&](const AgentCommandShortcut& s, AgentMapBridge*,
                                std::shared_ptr<AgentSessionState>, const AgentCancellationToken&,
                                std::shared_ptr<QStringList>, const AgentLocalShortcutOptions& o) {
    calls << s;
    callIds << o.callId;
    QList<AgentEventPtr> events = {
        std::make_shared<AgentToolStarted>(o.callId, s.toolName, s.arguments)};
    if (o.emitDone) events << AgentDone::instance();
    return AgentEventStream::of(events);
  };

  auto r = runToEnd("隐藏道路图层");
  // The name 道路 from the text was turned into the id L1, and hiding became "visible": false.
  EXPECT_EQ(
      r->lines(),
      QStringList({R"(Started:local_shortcut_0:set_layer_style:{"layer_id":"L1","visible":false})",
                   "Done"}));
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].targetLayerIds, QStringList{"L1"});
  ASSERT_TRUE(calls[0].intent);
  EXPECT_EQ(calls[0].intent->kind, AgentIntentKind::hideLayer);

  // A read-only command of two steps runs as two local calls.
  calls.clear();
  callIds.clear();
  // Worded with 先 and 再, the request is split by the default parser. Each half finds its own
  // layer, L1 and then L2, and the call ids count up with the steps.
  r = runToEnd("先隐藏道路再显示河流");
  EXPECT_EQ(callIds, QStringList({"local_shortcut_0", "local_shortcut_1"}));
  ASSERT_EQ(calls.size(), 2);
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separators between macro arguments.
  EXPECT_EQ(calls[1].arguments, (Json{{"layer_id", "L2"}, {"visible", true}}));
  EXPECT_EQ(r->lines().last(), "Done");
  EXPECT_TRUE(model.requests.isEmpty());
}

TEST_F(AgentRunnerTest, AnAmbiguousRemovalIsAskedBackByDefault) {
  mapOpen = true;
  map.addLayer("L1", "道路A");
  map.addLayer("L2", "道路B");
  addTool("remove_layer");
  // 道路 is part of both layer names, so the target is unclear and the answer lists both candidates.
  // No model call is made for that.
  auto r = runToEnd("删除道路");
  EXPECT_EQ(
      r->lines(),
      QStringList({"Text:找到多个可能的图层：「道路A」、「道路B」。请明确要操作的图层。", "Done"}));
  EXPECT_TRUE(model.requests.isEmpty());

  // One layer named: nothing is asked, the request goes on to the model.
  model.script = {textAnswer("需要确认")};
  // The full name fits only L1, so there is no question to ask. A removal is still not run as a
  // local shortcut here; it goes to the model.
  r = runToEnd("删除道路A");
  EXPECT_EQ(r->lines(), QStringList({"Text:需要确认", "Done"}));
  EXPECT_EQ(model.requests.size(), 1);
}

// ---- the context of the loop ----

TEST_F(AgentRunnerTest, TheLoopStartsFromThePromptAndCompactsAfterEveryRound) {
  auto tool = addTool("list_layers");
  context.buildSystemPrompt = [](AgentMapBridge*, const AgentSessionState&) {
    return QStringLiteral("提示");
  };
  context.prepareInitialMessages = [](const QList<LlmMessage>& history, const QString& prompt,
                                      HistoryCutMemo*) {
    QList<LlmMessage> out = {LlmMessage::system("[" + prompt + "]")};
    out.append(history);
    return out;
  };
  int mechanical = 0;
  // Counts the calls of the mechanical compaction and returns the messages unchanged, so it shows
  // whether the fallback ran without altering the size of the next request.
  context.compactMessages = [&](const QList<LlmMessage>& messages) {
    ++mechanical;
    return messages;
  };
  // The first request holds two messages, the prompt and the question. After one round the
  // assistant's call and the tool's answer make four, which is above three and triggers the
  // compaction before the second request.
  context.shouldCompact = [](const LlmModel&, const QList<LlmMessage>& messages) {
    return messages.size() > 3;
  };
  QString reminderSeen;
  context.buildStateReminder = [](AgentMapBridge*, const AgentSessionState&,
                                  const QStringList& artifacts) {
    return "产物:" + artifacts.join(',');
  };
  // Returns two messages, the system prompt and a summary, and stores the reminder it was given.
  // The reminder must name the artifact that the tool produced in the round just finished.
  context.compact = [&](const LlmModel&, const QList<LlmMessage>& messages, const QString& r,
                        const AgentCancellationToken&) {
    reminderSeen = r;
    return QtFuture::makeReadyFuture(std::optional<QList<LlmMessage>>(
        QList<LlmMessage>{messages.first(), LlmMessage::assistant("【上下文摘要】")}));
  };
  tool->onExecute = [](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(ToolResult::success("好", {}, {}, {"/tmp/x.csv"}));
  };
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())}), textAnswer("完成")};
  runToEnd("列出图层");
  ASSERT_EQ(model.requests.size(), 2);
  EXPECT_EQ(model.requests[0].messages.first().content, "[提示]");
  // Two messages instead of four: the compacted list replaces the history sent to the model. As
  // the summary succeeded, the mechanical way was not used.
  EXPECT_EQ(model.requests[1].messages.size(), 2);
  EXPECT_EQ(model.requests[1].messages.last().content, "【上下文摘要】");
  EXPECT_EQ(reminderSeen, "产物:/tmp/x.csv");
  EXPECT_EQ(mechanical, 0);

  // A summary that gives nothing falls back to the mechanical compaction.
  context.compact = [](const LlmModel&, const QList<LlmMessage>&, const QString&,
                       const AgentCancellationToken&) {
    return QtFuture::makeReadyFuture(std::optional<QList<LlmMessage>>());
  };
  // A second runner is needed because the fixture's one copied the hooks when it was built and
  // still holds the earlier compact function.
  AgentRunnerHooks hooks;
  hooks.clock = &clock;
  hooks.modelStream = model.factory();
  hooks.mapStateProvider = [] { return nullptr; };
  hooks.context = context;
  AgentRunner second(nullptr, nullptr, nullptr, nullptr, registry, hooks);
  model.requests.clear();
  model.script = {callsAnswer({toolCall("c1", "list_layers", Json::object())}), textAnswer("完成")};
  auto r = record(second.runForSession({LlmMessage::user("列出图层")}, controller.token(),
                                       LlmModel{}, session));
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(mechanical, 1);
  // All four messages are still there: prompt, question, call and tool answer. The empty optional
  // did not replace the history, and compactMessages returned it as it was.
  EXPECT_EQ(model.requests[1].messages.size(), 4);
}

// A conversation holding an answer of millions of characters is cut to the window on a worker:
// the next question does not hold the window's thread for as long as that takes.
TEST_F(AgentRunnerTest, ALongConversationIsCutToTheWindowOffTheCallersThread) {
  // Atomic because the hook may write it on a worker thread while the test reads it here. It
  // starts as true, so only a call on another thread can make the first check pass.
  std::atomic<bool> onCaller = true;
  const QThread* caller = QThread::currentThread();
  // Notes the thread and then calls the real function, so the checks on length and last message
  // apply to an actual cut.
  context.prepareInitialMessages = [&](const QList<LlmMessage>& history, const QString& prompt,
                                       HistoryCutMemo*) {
    onCaller = QThread::currentThread() == caller;
    return prepareInitialMessages(history, prompt);
  };
  model.script = {textAnswer("好")};
  const QList<LlmMessage> history{LlmMessage::user("写很多行"),
                                  LlmMessage::assistant(QString(2'000'000, u'行')),
                                  LlmMessage::user("下一个问题")};
  auto r = record(runner().runForSession(history, controller.token(), LlmModel{}, session));
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_FALSE(onCaller.load());
  ASSERT_EQ(model.requests.size(), 1);
  // The answer of two million characters has to be shortened to fit the window, while the latest
  // question must come through whole as the last message.
  EXPECT_LE(estimateContextChars(model.requests[0].messages), kAgentContextMaxChars);
  EXPECT_EQ(model.requests[0].messages.last().content, "下一个问题");
  EXPECT_EQ(r->lines(), QStringList({"Text:好", "Done"}));

  // A short one is cut where it is asked for.
  model.script = {textAnswer("好")};
  // The flag is false after the first run, so finding it true means that the hook was called
  // again, this time on the caller's own thread.
  r = runToEnd("你好");
  EXPECT_TRUE(onCaller.load());
}

TEST_F(AgentRunnerTest, ByDefaultTheRunSendsTheSystemPromptAndTheHistory) {
  model.script = {textAnswer("好")};
  runToEnd("你好");
  ASSERT_EQ(model.requests.size(), 1);
  const auto& messages = model.requests[0].messages;
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].role, "system");
  // The expected prompt is built with a null map because mapOpen is false here, and with the same
  // session that the run was given.
  EXPECT_EQ(messages[0].content, _buildSystemPrompt(nullptr, *session));
  EXPECT_EQ(messages[1].content, "你好");
}

TEST_F(AgentRunnerTest, TextPredicates) {
  EXPECT_TRUE(AgentRunner::_looksLikeActionRequest("把图层缩放到全图"));
  EXPECT_FALSE(AgentRunner::_looksLikeActionRequest("这个图层有多少要素"));
  EXPECT_TRUE(AgentRunner::_containsCorrection("不是林班，是小班"));
  EXPECT_TRUE(AgentRunner::_containsCorrection("不是A是B"));
  // The bare words 不是 name nothing that is being corrected, so they do not count, while 不是A是B
  // gives both the wrong and the right term.
  EXPECT_FALSE(AgentRunner::_containsCorrection("不是"));
  EXPECT_TRUE(AgentRunner::_looksLikeNoToolApology("请重新发送这条指令"));
  EXPECT_FALSE(AgentRunner::_looksLikeNoToolApology("已完成"));
  // The last message is the assistant's, so the search has to pass over it and return the later of
  // the two user texts. Without a user message the result is empty.
  EXPECT_EQ(AgentRunner::_latestUserText({LlmMessage::user("一"), LlmMessage::assistant("二"),
                                          LlmMessage::user("三"), LlmMessage::assistant("四")}),
            "三");
  EXPECT_EQ(AgentRunner::_latestUserText({LlmMessage::assistant("四")}), "");
}

}  // namespace
