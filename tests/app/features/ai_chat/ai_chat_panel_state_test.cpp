/*
 * Drives the chat panel's state object without its widgets and checks the bubbles, cards, statuses
 * and saved data that come out. A test first fills the fixture's members (tools, model script,
 * event stream, routes), then calls panel(), which builds the state from them once; exchange()
 * sends a text and waits for the run to end. Replies come from the scripted model, from a given
 * event stream or from a route. Time is a fake clock moved by hand, so nothing that waits for a
 * tick happens until a test advances it.
 */
#include "features/ai_chat/ai_chat_panel_state.h"

#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/agent/agent_net_config.h"
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/llm/llm_config.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_tool_trace.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/conversation_store.h"
#include "support/loopback_http_server.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QUrl>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace terrakit {
namespace {

using test::callsAnswer;
using test::FakeTool;
using test::textAnswer;
using test::toolCall;

LlmModel model(const QString& id, bool vision = false) {
  LlmModel m;
  m.id = id;
  m.label = id;
  m.supportsVision = vision;
  return m;
}

// A failure of the kind the runner tries again by itself; the stream retry test feeds it two of
// these before a good answer.
std::exception_ptr transient(const QString& message) {
  return std::make_exception_ptr(LlmException(message, 503, std::nullopt, true));
}

class AiChatPanelStateTest : public ::testing::Test, protected test::ChatPanelEnv {
protected:
  // The panel goes first because its hooks point into this fixture, and then the stores finish
  // while the environment they write to still exists.
  ~AiChatPanelStateTest() override {
    _state.reset();
    waitForStores();
  }

  // The tool answers at once with `summary`, as a success or a failure. The returned pointer lets
  // a test replace onExecute or mark the tool destructive afterwards.
  std::shared_ptr<FakeTool> addTool(const QString& name, const QString& summary = "已完成",
                                    bool ok = true) {
    auto tool = std::make_shared<FakeTool>(name);
    tool->onExecute = [summary, ok](const Json&, const ToolContext&) {
      return QtFuture::makeReadyFuture(ok ? ToolResult::success(summary)
                                          : ToolResult::failure(summary));
    };
    registry.registerTool(tool);
    return tool;
  }

  // Built on first use. The stream and the two routes are copied into the panel here, so a value
  // assigned to those members later does not reach a panel that already exists; the map switches
  // are read through `this` at each call and can change at any time.
  AiChatPanelState& panel() {
    if (!_state) {
      AiChatPanelDeps deps = panelDeps();
      deps.pendingPrompt = &prompt;
      deps.registry = [this] { return registry; };  // taken at start-up: add tools first
      deps.runnerHooks.clock = &clock;
      deps.runnerHooks.modelStream = scripted.factory();
      // The runner and the panel have separate switches for the same map, so a test can open it
      // for one and not the other.
      deps.runnerHooks.mapStateProvider = [this]() -> AgentMapBridge* {
        return runnerMap ? &map : nullptr;
      };
      deps.mapProvider = [this]() -> AgentMapBridge* { return mapOpen ? &map : nullptr; };
      // The list stays outstanding until a test completes serverModels, so the other tests keep
      // the built-in models.
      deps.fetchModels = [this] { return serverModels.future(); };
      deps.runStream = runStream;
      deps.webSearchRoute = route;
      deps.layerAdminRoute = regionRoute;
      _state = std::make_unique<AiChatPanelState>(std::move(deps));
      _state->initState();
      test::settle();
    }
    return *_state;
  }

  // Sends `text` and waits until the run has ended.
  void exchange(const QString& text, QList<QByteArray> images = {}) {
    panel().setInputText(text);
    panel().setPendingImages(std::move(images));
    panel().send();
    // ASSERT returns from this helper alone, so after a timeout the calling test goes on with its
    // own checks.
    ASSERT_TRUE(test::waitFor([&] { return !panel().isRunning(); }));
  }

  // Reads the panel without building it, so panel() must have been called before. After a send the
  // last message is the assistant's reply.
  const ChatMessage& bubble() const { return _state->messages().last(); }

  // The next panel() call builds a fresh panel from the members as they stand then.
  void destroyPanel() { _state.reset(); }

  test::ScriptedModel scripted;
  ToolRegistry registry;
  test::FakeMap map;
  bool mapOpen = false;
  bool runnerMap = false;  // the runner sees `map` (to fly to places itself)
  ValueNotifier<std::optional<QString>> prompt;
  Completer<QList<LlmModel>> serverModels;
  // Left empty, the panel uses its runner with the scripted model; when set, it supplies the
  // events of the run itself.
  std::function<AgentEventStream(QList<LlmMessage>, AgentCancellationToken, LlmModel,
                                 std::shared_ptr<AgentSessionState>)>
      runStream;
  AiChatRoute route;
  AiChatRoute regionRoute;

private:
  // Declared last, so it is destroyed before the members that its hooks refer to.
  std::unique_ptr<AiChatPanelState> _state;
};

// Holds every thread of the work pool while it lives, so that work handed to the pool meanwhile
// (a long conversation's history) waits: a step pressed "while it is made" comes first however
// fast the machine is.
class HeldWorkPool {
public:
  HeldWorkPool() {
    // One blocking task for each thread the pool may have; a single free thread would be enough to
    // take the work that should wait.
    const int threads = workPool().maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      // The task owns a share of the state, because it may wake up after the HeldWorkPool object
      // is gone: the destructor releases the threads but does not wait for them.
      workPool().start([state = _state] {
        ++state->holding;
        std::unique_lock lock(state->m);
        // The flag makes the wait proof against spurious wake-ups and against a release that comes
        // before the wait has begun.
        state->cv.wait(lock, [&] { return state->released; });
        --state->holding;
      });
    }
    // The constructor returns only when the tasks occupy the whole pool. Without this wait, later
    // work could still slip in front of a task that had not started.
    EXPECT_TRUE(test::waitFor([&] { return _state->holding == threads; }));
  }
  ~HeldWorkPool() { release(); }
  void release() {
    {
      // The flag changes under the mutex so that a thread between its check and its sleep cannot
      // miss the notification.
      std::lock_guard lock(_state->m);
      _state->released = true;
    }
    _state->cv.notify_all();
  }

private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    // Atomic because the constructor polls it without taking the mutex.
    std::atomic<int> holding = 0;
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
};

// A run whose events are given, instead of the runner's.
AgentEventStream scriptedEvents(QList<AgentEventPtr> events) {
  return AgentEventStream::of(events);
}

// The finished-tool event carries its result as a shared constant, which this wraps for the event
// lists below.
std::shared_ptr<const ToolResult> result(ToolResult r) {
  return std::make_shared<const ToolResult>(std::move(r));
}

// ---- fallbacks of a reply without text ----

TEST_F(AiChatPanelStateTest, AReplyWithoutTextFallsBackOnWhatTheStepsDid) {
  // Registered before the first exchange, since that call builds the panel and takes the tools.
  // Both blocks below then share one panel and one conversation.
  addTool("get_layer_info", "图层读取失败", false);
  {
    SCOPED_TRACE("no text, no tools");
    // The model ends its answer at once, with neither text nor a tool call.
    scripted.script = {test::ModelAnswer{{test::finishChunk("stop")}, nullptr, false}};
    exchange("你好");
    EXPECT_EQ(bubble().content(), "（未收到回复）");
    EXPECT_FALSE(bubble().pending());
  }
  {
    SCOPED_TRACE("only failed tools");
    // The first answer calls the failing tool and the second, given after the tool's result, ends
    // without text, so the reply has to be made from the steps.
    scripted.script = {callsAnswer({toolCall("c1", "get_layer_info", Json::object())}),
                       test::ModelAnswer{{test::finishChunk("stop")}, nullptr, false}};
    exchange("帮我看看");
    EXPECT_EQ(bubble().content(), "操作未完成，请查看上方失败原因。");
    ASSERT_EQ(bubble().tools().size(), 1);
    EXPECT_EQ(bubble().tools().first().ok, false);
  }
}

// Three summaries are listed and the rest are counted: with four steps, 4 - 3 = 1 is left for the
// last line, and the text of 第4步完成 does not appear.
TEST_F(AiChatPanelStateTest, FourSuccessfulStepsWithoutTextAreSummedUp) {
  const QStringList names{"get_layer_info", "get_viewport", "get_selected_feature",
                          "get_active_layer"};
  QList<LlmToolCall> calls;
  for (int i = 0; i < names.size(); ++i) {
    addTool(names[i], QStringLiteral("第%1步完成").arg(i + 1));
    calls.append(toolCall(QStringLiteral("c%1").arg(i), names[i], Json::object()));
  }
  scripted.script = {callsAnswer(calls),
                     test::ModelAnswer{{test::finishChunk("stop")}, nullptr, false}};
  exchange("帮我看看");
  EXPECT_EQ(bubble().content(),
            "已完成以下操作：\n• 第1步完成\n• 第2步完成\n• 第3步完成\n• 其余 1 项操作也已完成。");
  EXPECT_EQ(bubble().tools().size(), 4);
}

// ---- streaming ----

TEST_F(AiChatPanelStateTest, DeltasOfOneTickShowTogetherAndAnUnchangedTextShowsNothing) {
  // The last argument keeps the answer open after its chunks, so the run is still going while the
  // test moves the clock and finally stops it.
  scripted.script = {test::ModelAnswer{
      {test::textChunk("你好"), test::textChunk("，"), test::textChunk("世界")}, nullptr, true}};
  AiChatPanelState& p = panel();
  QSignalSpy updates(&p, &AiChatPanelState::bubbleUpdated);
  p.setInputText("打个招呼");
  p.send();
  // A cleared status with the run still going shows that the first text has arrived. The clock has
  // not moved, so the bubble must still be empty.
  ASSERT_TRUE(test::waitFor([&] { return !p.status().has_value() && p.isRunning(); }));
  EXPECT_EQ(bubble().content(), "") << "text waits for the tick";
  EXPECT_EQ(updates.count(), 0);
  // One tick puts in the three deltas together as one text, with a single update signal instead of
  // three.
  clock.advance(AiChatPanelState::kBubbleRefreshMs);
  EXPECT_EQ(bubble().content(), "你好，世界");
  EXPECT_TRUE(bubble().pending());
  EXPECT_EQ(updates.count(), 1);
  clock.advance(AiChatPanelState::kBubbleRefreshMs * 3);
  EXPECT_EQ(updates.count(), 1) << "an unchanged text is not put in again";

  // Stopping ends the bubble with the text so far and the marker.
  p.stop();
  // Stopping a model run is not immediate: this status stands until the run has wound down, and
  // only then does the bubble get its marker.
  EXPECT_EQ(p.status(), "正在停止…");
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  EXPECT_EQ(bubble().content(), "你好，世界\n\n_（已停止）_");
  EXPECT_FALSE(bubble().pending());
}

TEST_F(AiChatPanelStateTest, AStartedToolShowsItsStepAtOnce) {
  auto tool = addTool("list_layers");
  // Holds the tool between its start and its end, so that the unfinished step can be looked at.
  Completer<ToolResult> running;
  tool->onExecute = [&](const Json&, const ToolContext&) { return running.future(); };
  scripted.script = {callsAnswer({toolCall("c1", "list_layers", Json{{"limit", 3}})}),
                     textAnswer("共 2 个图层。")};
  AiChatPanelState& p = panel();
  p.setInputText("列出图层");
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return !tool->executed.isEmpty(); }));
  // The clock is not advanced anywhere in this test, so the step cannot have come in with a
  // refresh tick.
  EXPECT_EQ(p.status(), "正在执行（第1步）：" + toolStepLabel("list_layers"));
  ASSERT_EQ(bubble().tools().size(), 1) << "the step is in the bubble without a tick";
  EXPECT_EQ(bubble().tools().first().args, R"({"limit":3})");
  // The result of a step has three states: no value while it runs, then true or false.
  EXPECT_FALSE(bubble().tools().first().ok.has_value());
  running.complete(ToolResult::success("2 个图层"));
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  EXPECT_EQ(bubble().content(), "共 2 个图层。");
  EXPECT_EQ(bubble().tools().first().ok, true);
  EXPECT_EQ(bubble().tools().first().summary, "2 个图层");
}

TEST_F(AiChatPanelStateTest, AStreamRetryEmptiesTheTextAndCountsTheAttempt) {
  // The first attempt breaks off after half a sentence, the second fails before any text, and the
  // third answers.
  scripted.script = {test::failedAnswer(transient("忙"), {test::textChunk("半句")}),
                     test::failedAnswer(transient("忙")), textAnswer("好的")};
  AiChatPanelState& p = panel();
  QStringList seen;  // each retry status with the bubble text put in with it
  // Repeated updates with the same status and text are kept once. Nothing after the bar in an
  // expected line means that the bubble was already empty when the retry was announced, so 半句 is
  // gone.
  QObject::connect(&p, &AiChatPanelState::bubbleUpdated, [&] {
    if (!p.status() || !p.status()->startsWith("网络波动")) return;
    const QString line = *p.status() + "|" + p.messages().last().content();
    if (!seen.contains(line)) seen << line;
  });
  p.setInputText("你好");
  p.send();
  // The condition also drives the clock, 100 ms at each poll; without that the retry waits would
  // not end.
  ASSERT_TRUE(test::waitFor([&] {
    clock.advance(100);  // the retry waits run on the clock
    return !p.isRunning();
  }));
  EXPECT_EQ(seen, QStringList(
                      {"网络波动，正在自动重试（第1次）…|", "网络波动，正在自动重试（第2次）…|"}));
  EXPECT_EQ(bubble().content(), "好的");
}

TEST_F(AiChatPanelStateTest, AFailingStreamShowsTheCallFailure) {
  // The stream delivers some text and then throws. The failure message takes the place of that
  // text instead of following it.
  runStream = [](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                 std::shared_ptr<AgentSessionState>) {
    return AgentEventStream([](AgentEventSink sink) -> Task<void> {
      sink.send(std::make_shared<AgentTextDelta>("部分"));
      throw Error(QStringLiteral("连接断开"));
      // Not reached, but it makes the lambda a coroutine, so the exception travels through the
      // task instead of being thrown at the caller.
      co_return;
    });
  };
  exchange("你好");
  EXPECT_EQ(bubble().content(), "⚠️ 调用失败：连接断开");
  EXPECT_FALSE(bubble().pending());
  EXPECT_FALSE(panel().status().has_value());
}

// ---- steps ----

TEST_F(AiChatPanelStateTest, ARefusedStepIsMarkedAndNotCounted) {
  QStringList statuses;
  runStream = [](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                 std::shared_ptr<AgentSessionState>) {
    // The refused call has no started or finished event. It still appears as the first step of the
    // bubble, while list_layers, second in the bubble, is announced as step 1.
    return scriptedEvents({
        std::make_shared<AgentToolBlocked>("c1", "remove_layer", Json{{"layer_id", "a"}}),
        std::make_shared<AgentToolStarted>("c2", "list_layers", Json::object()),
        std::make_shared<AgentToolFinished>("c2", result(ToolResult::success("列好了"))),
        std::make_shared<AgentTextDelta>("好了"),
        AgentDone::instance(),
    });
  };
  AiChatPanelState& p = panel();
  // A status is soon replaced by the next one, so the test gathers them as they pass rather than
  // reading the last.
  QObject::connect(&p, &AiChatPanelState::changed, [&] {
    if (p.status() && !statuses.contains(*p.status())) statuses << *p.status();
  });
  exchange("删除图层 a");
  ASSERT_EQ(bubble().tools().size(), 2);
  const ToolTrace& refused = bubble().tools().first();
  EXPECT_TRUE(refused.blocked);
  EXPECT_EQ(refused.ok, false);
  EXPECT_EQ(refused.summary, "用户未确认，已取消");
  EXPECT_TRUE(statuses.contains("正在执行（第1步）：" + toolStepLabel("list_layers")))
      << statuses.join(" | ").toStdString();
}

TEST_F(AiChatPanelStateTest, TheStepLimitOffersToContinue) {
  runStream = [](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                 std::shared_ptr<AgentSessionState>) {
    // The limit comes before the end of the run: the text so far is kept and the notice is
    // appended to it.
    return scriptedEvents({std::make_shared<AgentTextDelta>("做了一部分"),
                           std::make_shared<AgentLimitReached>(), AgentDone::instance()});
  };
  exchange("整理所有图层");
  EXPECT_TRUE(panel().continueOffered());
  EXPECT_EQ(bubble().content(),
            "做了一部分\n\n_（已达单轮最大步骤数，任务可能未完成，可点击下方“继续执行”）_");
  // Continuing clears the offer.
  runStream = {};
  panel().sendText("继续");
  // Checked straight after the send, with no wait, so the offer must be gone before the new run
  // ends.
  EXPECT_FALSE(panel().continueOffered());
  ASSERT_TRUE(test::waitFor([&] { return !panel().isRunning(); }));
}

// ---- stop ----

TEST_F(AiChatPanelStateTest, StoppingAtAnApprovalRefusesItAndSavesTheStoppedReply) {
  auto tool = addTool("get_layer_info");
  // A destructive tool makes the run stop at a card; the default fake tool would simply execute.
  tool->isDestructive = true;
  scripted.script = {callsAnswer({toolCall("c1", "get_layer_info", Json::object())}, "我来看看")};
  AiChatPanelState& p = panel();
  p.setInputText("图层信息");
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return p.pendingApproval().has_value(); }));
  // Taken before the stop, because stopping removes the card and with it the way to reach its
  // answer.
  const QFuture<ApprovalDecision> card = p.pendingApproval()->answer.future();
  p.stop();
  // No waiting here: stop() itself answers the card with a refusal before it returns.
  ASSERT_TRUE(card.isFinished());
  EXPECT_EQ(card.result(), ApprovalDecision::deny);
  EXPECT_FALSE(p.pendingApproval().has_value());
  ASSERT_TRUE(test::waitFor([&] {
    // Nothing else moves the clock in this test, so the condition does it in case the ending run
    // waits for a timer.
    if (clock.pendingCount() > 2) clock.advance(AgentRunner::retryDelayMs);
    return !p.isRunning();
  }));
  EXPECT_TRUE(tool->executed.isEmpty());
  EXPECT_EQ(bubble().content(), "我来看看\n\n_（已停止）_");
  EXPECT_FALSE(bubble().pending());

  store.waitForIdle();
  const QString file =
      ConversationStore::fileFor(dir.path() + "/conversations", p.sessions().conversationId());
  // The save may be queued only after the store was first idle, so each poll waits for it again.
  // readFile can throw while the file is not there yet; that counts as not saved and is tried
  // again.
  ASSERT_TRUE(test::waitFor([&] {
    store.waitForIdle();
    try {
      const Conversation saved = ConversationStore::readFile(file);
      return saved.messages().size() == 2 &&
             saved.messages().last().content() == "我来看看\n\n_（已停止）_";
    } catch (...) {
      return false;
    }
  }));
}

// ---- approval and question cards ----

TEST_F(AiChatPanelStateTest, AnApprovalCoversOneCallAndTheSameCallAsksAgain) {
  auto tool = addTool("remove_layer");
  tool->isDestructive = true;
  // The model asks for the same tool with the same arguments twice, under two call ids.
  scripted.script = {callsAnswer({toolCall("c1", "remove_layer", Json::object())}),
                     callsAnswer({toolCall("c2", "remove_layer", Json::object())}),
                     textAnswer("删好了")};
  AiChatPanelState& p = panel();
  QSignalSpy scrolls(&p, &AiChatPanelState::scrollToBottomRequested);
  p.setInputText("删除图层");
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return p.pendingApproval().has_value(); }));
  EXPECT_TRUE(std::any_of(scrolls.cbegin(), scrolls.cend(), [](const QList<QVariant>& a) {
    return a.at(0).toBool();
  })) << "the card is scrolled into view";
  // The serial tells the second card from the first, which may still be pending just after it was
  // answered.
  const quint64 first = p.pendingApproval()->serial;
  // A session-wide answer is taken as this call only.
  p._resolveApproval(ApprovalDecision::allowForSession);
  ASSERT_TRUE(test::waitFor([&] {
    return p.pendingApproval().has_value() && p.pendingApproval()->serial != first;
  })) << "the same call asks again";
  // The first call has run and the second is held at its card, so the session-wide answer was not
  // carried over.
  EXPECT_EQ(tool->executed.size(), 1);
  p._resolveApproval(ApprovalDecision::allowOnce);
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  EXPECT_EQ(tool->executed.size(), 2);
  EXPECT_FALSE(p.pendingApproval().has_value());
  EXPECT_EQ(bubble().content(), "删好了");
}

TEST_F(AiChatPanelStateTest, ACardAnswersOnceAndGoesWhenItsCallerHasTheAnswer) {
  AiChatPanelState& p = panel();
  // The card is opened directly, without a run, so the test alone decides when it is answered.
  const QFuture<ApprovalDecision> decided = p._confirmDestructive(ToolApprovalRequest{});
  ASSERT_TRUE(p.pendingApproval().has_value());
  p._resolveApproval(ApprovalDecision::allowForSession);
  // The first answer stands. It comes out as allowOnce, because allowForSession is narrowed to the
  // one call.
  p._resolveApproval(ApprovalDecision::deny);  // a second click
  test::settle(decided);
  EXPECT_EQ(decided.result(), ApprovalDecision::allowOnce);
  EXPECT_FALSE(p.pendingApproval().has_value());

  const QFuture<std::optional<QString>> answered =
      p._handleAskUser(AskUserRequest{"哪个？", {"甲", "乙"}, false});
  ASSERT_TRUE(p.pendingAsk().has_value());
  EXPECT_EQ(p.pendingAsk()->request.options, QStringList({"甲", "乙"}));
  p._resolveAsk(QString("乙"));
  // Dismissing the card after it was answered must not wipe out 乙.
  p._resolveAsk(std::nullopt);
  test::settle(answered);
  EXPECT_EQ(answered.result(), QString("乙"));
  EXPECT_FALSE(p.pendingAsk().has_value());
}

TEST_F(AiChatPanelStateTest, TheEndOfARunRefusesItsOpenCardsAndLaterClicksAreIgnored) {
  QFuture<ApprovalDecision> decided;
  QFuture<std::optional<QString>> answered;
  // The stream needs the panel, and the panel copies the stream when it is built. Capturing this
  // pointer by reference breaks the circle: it is set after panel() and first read when the
  // message is sent.
  AiChatPanelState* state = nullptr;
  runStream = [&](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                  std::shared_ptr<AgentSessionState>) {
    // Both cards are left open while the run's events go straight to the end, so it is the end of
    // the run that must answer them.
    decided = state->_confirmDestructive(ToolApprovalRequest{});
    answered = state->_handleAskUser(AskUserRequest{"范围？", {}, true});
    return scriptedEvents({std::make_shared<AgentTextDelta>("好"), AgentDone::instance()});
  };
  state = &panel();
  exchange("做点什么");
  test::settle(decided);
  test::settle(answered);
  EXPECT_EQ(decided.result(), ApprovalDecision::deny);
  EXPECT_EQ(answered.result(), std::nullopt);
  // The cards are removed when their callers receive the answers, which can be a little after the
  // run itself has ended.
  ASSERT_TRUE(test::waitFor(
      [&] { return !state->pendingApproval().has_value() && !state->pendingAsk().has_value(); }));
  state->_resolveApproval(ApprovalDecision::allowOnce);
  state->_resolveAsk(QString("晚了"));
  EXPECT_FALSE(state->pendingApproval().has_value());
}

TEST_F(AiChatPanelStateTest, StoppingAtAQuestionLeavesItUnanswered) {
  auto tool = std::make_shared<FakeTool>("ask_user");
  tool->onExecute = [](const Json&, const ToolContext& context) {
    // The tool finishes only through the answer of the card; an empty answer becomes a failure, so
    // a stopped question cannot leave the tool waiting.
    return context.askUser(AskUserRequest{"哪一年？", {"2023", "2024"}, true})
        .then([](const std::optional<QString>& answer) {
          return answer ? ToolResult::success(*answer) : ToolResult::failure("用户未回答");
        });
  };
  registry.registerTool(tool);
  scripted.script = {callsAnswer({toolCall("c1", "ask_user", Json::object())}, "我问一下")};
  AiChatPanelState& p = panel();
  p.setInputText("统计");
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return p.pendingAsk().has_value(); }));
  const QFuture<std::optional<QString>> card = p.pendingAsk()->answer.future();
  p.stop();
  // As with an approval, stop() settles the question before it returns, here with no answer.
  ASSERT_TRUE(card.isFinished());
  EXPECT_EQ(card.result(), std::nullopt);
  EXPECT_FALSE(p.pendingAsk().has_value());
  p._resolveAsk(QString("2024"));  // a click after the stop
  ASSERT_TRUE(test::waitFor([&] {
    if (clock.pendingCount() > 2) clock.advance(AgentRunner::retryDelayMs);
    return !p.isRunning();
  }));
  EXPECT_FALSE(p.pendingAsk().has_value());
}

TEST_F(AiChatPanelStateTest, AClosedPanelRefusesAtOnceWithoutACard) {
  AiChatPanelState& p = panel();
  // From here on nobody could click a card, so a request has to be answered in the call itself.
  // That is why the futures below are checked without settling.
  p.dispose();
  const QFuture<ApprovalDecision> decided = p._confirmDestructive(ToolApprovalRequest{});
  const QFuture<std::optional<QString>> answered = p._handleAskUser(AskUserRequest{"?", {}, true});
  ASSERT_TRUE(decided.isFinished());
  ASSERT_TRUE(answered.isFinished());
  EXPECT_EQ(decided.result(), ApprovalDecision::deny);
  EXPECT_EQ(answered.result(), std::nullopt);
  EXPECT_FALSE(p.pendingApproval().has_value());
  EXPECT_FALSE(p.pendingAsk().has_value());
}

// ---- folder grants from a step card ----

TEST_F(AiChatPanelStateTest, TheRequiredGrantsAreTheToolsOwnVerdict) {
  // The path is required by the schema, which is what makes the call without arguments invalid
  // further down.
  auto tool = std::make_shared<FakeTool>("read_thing",
                                         Json{{"type", "object"},
                                              {"properties", {{"path", {{"type", "string"}}}}},
                                              {"required", Json::array({"path"})}});
  tool->onPreflight = [](const Json& args, const ToolContext& context) {
    EXPECT_NE(context.session, nullptr);
    ToolPreflight p;
    // The verdict is computed from the arguments by the tool itself; the panel passes it on and
    // does not work out paths of its own.
    p.args = args;
    p.requiredPathGrants << RequiredPathGrant{fromStd(args.at("path").get<std::string>()),
                                              PathPermission::readFile};
    return QtFuture::makeReadyFuture(p);
  };
  registry.registerTool(tool);
  AiChatPanelState& p = panel();
  const auto grants = [&](const QString& name, const Json& args) {
    QFuture<QList<RequiredPathGrant>> f = p._requiredPathGrants(name, args);
    test::settle(f);
    return f.result();
  };
  const QList<RequiredPathGrant> found = grants("read_thing", Json{{"path", "/data/a.shp"}});
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found.first().path, "/data/a.shp");
  EXPECT_EQ(found.first().permission, PathPermission::readFile);
  EXPECT_TRUE(grants("no_such_tool", Json{{"path", "/data/a.shp"}}).isEmpty());
  // The preflight reads `path` with at(), which throws when the key is absent, so invalid
  // arguments must be turned away before it runs.
  EXPECT_TRUE(grants("read_thing", Json::object()).isEmpty()) << "invalid arguments";
  EXPECT_EQ(p.toolTraceAuthorization()->sessionId(), p.sessions().currentSession().id());
}

TEST_F(AiChatPanelStateTest, AStepCardGrantsWhatTheToolNeedsForThisConversationOnly) {
  auto tool = std::make_shared<FakeTool>(
      "read_thing", Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}});
  tool->onPreflight = [](const Json& args, const ToolContext&) {
    ToolPreflight p;
    p.args = args;
    p.requiredPathGrants << RequiredPathGrant::of(fromStd(args.at("path").get<std::string>()),
                                                  PathPermission::readFile);
    return QtFuture::makeReadyFuture(p);
  };
  registry.registerTool(tool);
  AiChatPanelState& p = panel();
  // The folder is made first and its canonical path taken after, so the grant can be compared with
  // it exactly.
  QDir(dir.path()).mkpath("data");
  const QString folder = AgentFsConfig::canonicalPath(dir.file("data"));
  AppPrefs fsPrefs{&clock, dir.file("fs")};
  // A separate configuration with its own preferences keeps this grant out of the process-wide
  // one. It is declared before the card that holds a pointer to it.
  AgentFsConfig fs{fsPrefs};

  ToolTrace step;
  step.name = "read_thing";
  step.label = "读取";
  step.ok = false;
  step.summary = "路径尚未获得所需授权：" + folder + "/a.shp";
  // The card asks the tool again with these stored arguments, so they must name the same file as
  // the summary.
  step.args = fromStd(Json{{"path", toStd(folder + "/a.shp")}}.dump());
  ToolTraceCard card(step, {}, p.toolTraceAuthorization(&fs));
  card.show();
  QSignalSpy done(&card, &ToolTraceCard::authorized);
  ASSERT_NE(card.authorizeButton(), nullptr);
  card.authorizeButton()->click();
  auto* dialog = test::waitForOpenDialog<FolderGrantDialog>();
  ASSERT_NE(dialog, nullptr);
  // A permanent grant has to be chosen on purpose; confirming the dialog as it opens gives one for
  // this conversation.
  EXPECT_FALSE(dialog->alwaysBox()->isChecked());
  dialog->confirmButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return done.count() == 1; }));
  ASSERT_EQ(fs.grants().size(), 1);
  // The step needed a.shp, but the grant covers the folder around it, which is why b.shp is
  // allowed as well.
  EXPECT_EQ(fs.grants().first().root, folder);
  EXPECT_EQ(fs.grants().first().permissions, QList<PathPermission>({PathPermission::readFile}));
  const QString conversation = p.sessions().currentSession().id();
  EXPECT_EQ(fs.grants().first().sessionId, conversation);
  EXPECT_TRUE(fs.allows(folder + "/b.shp", PathPermission::readFile, conversation));
  // The grant is narrow in two ways: it allows reading and not overwriting, and another session id
  // gets nothing from it.
  EXPECT_FALSE(fs.allows(folder + "/b.shp", PathPermission::overwriteFile, conversation));
  EXPECT_FALSE(fs.allows(folder + "/b.shp", PathPermission::readFile, QString("other")));
}

TEST_F(AiChatPanelStateTest, AStoppedPartialRunShowsTheKeptResults) {
  runStream = [](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                 std::shared_ptr<AgentSessionState>) {
    // The run ends with the partial completion and no done event; the files that were kept are
    // listed after the text.
    return scriptedEvents({std::make_shared<AgentTextDelta>("导出中"), AgentCancelling::instance(),
                           std::make_shared<AgentPartiallyCompleted>(QStringList{"/tmp/a.csv"})});
  };
  exchange("导出");
  EXPECT_EQ(bubble().content(), "导出中\n\n" + formatAgentCancellationMarker({"/tmp/a.csv"}, true));
}

TEST_F(AiChatPanelStateTest, StoppingARouteEndsItAtOnceAndDropsItsLateResult) {
  Completer<QString> late;
  int started = 0;
  route.takes = [](const QString& text) { return text.startsWith("搜索"); };
  route.run = [&](AiChatPanelState& state, QList<LlmMessage>, int bubbleIndex,
                  QString) -> Task<void> {
    ++started;
    // The panel may be destroyed while the route waits, and `state` would then dangle. The weak
    // flag is taken before the wait and is the first thing looked at after it.
    const std::weak_ptr<bool> liveness = state.liveness();
    state.beginRoute(bubbleIndex);
    // The number of this run goes along to finishRoute, so a result of a run that has since ended
    // can be told apart and dropped.
    const int generation = state.runGeneration();
    // The wait is tied to the application object and not to the panel, so the coroutine is resumed
    // even when the panel is gone and can then end by itself.
    auto waiting = suspendUntil<QString>([&](Resumer<QString> resume) {
      whenFinished(late.future(), QCoreApplication::instance(),
                   [resume](const QFuture<QString>& f) { resume(f.result()); });
    });
    const QString text = co_await waiting;
    const auto alive = liveness.lock();
    if (!alive || !*alive) co_return;
    Task<void> finishing = state.finishRoute(generation, text);
    co_await std::move(finishing);
  };
  AiChatPanelState& p = panel();
  p.setInputText("搜索今天的天气");
  p.send();
  // The route starts inside send(), so no wait is needed before these checks.
  ASSERT_EQ(started, 1);
  ASSERT_TRUE(p.isRunning());
  ASSERT_TRUE(p.routeBubbleIndex().has_value());

  // A send during the run changes nothing.
  p.setInputText("另一个问题");
  p.send();
  test::settle();
  EXPECT_EQ(p.messages().size(), 2);
  // The refused text stays in the input, where the user can send it later.
  EXPECT_EQ(p.inputText(), "另一个问题");

  p.stop();
  // A route has nothing to wind down, so it ends within stop(), unlike a model run, which passes
  // through a stopping status.
  EXPECT_FALSE(p.isRunning());
  EXPECT_EQ(bubble().content(), "_（已停止）_");
  EXPECT_FALSE(bubble().pending());
  late.complete("晴");
  // Now the coroutine resumes in a panel that is still alive; its old run number is what keeps 晴
  // out of the stopped bubble.
  test::settle();
  EXPECT_EQ(bubble().content(), "_（已停止）_");
  EXPECT_EQ(started, 1);
  EXPECT_EQ(scripted.requests.size(), 0);
}

// After a long answer the next question's history is made on a worker; ■ pressed meanwhile
// stops the question there: nothing reaches the model and the bubble says it was stopped.
TEST_F(AiChatPanelStateTest, StopWhileALongConversationIsPreparedSendsNothing) {
  AiChatPanelState& p = panel();
  // An earlier answer of 300,000 characters makes the conversation long enough for its history to
  // be prepared on the work pool.
  p.showConversation(Conversation(QStringLiteral("long"), QStringLiteral("长"),
                                  {ChatMessage(QStringLiteral("写很多"), ChatRole::user),
                                   ChatMessage(QString(300'000, u'行'), ChatRole::assistant)},
                                  {}, {}));
  // The pool is blocked before the send, so the history cannot be ready when stop() is called. The
  // optional lets the test free the pool in the middle of its body.
  std::optional<HeldWorkPool> held(std::in_place);
  p.setInputText("下一个问题");
  p.send();
  ASSERT_TRUE(p.isRunning());
  p.stop();
  held.reset();
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  EXPECT_EQ(scripted.requests.size(), 0);
  EXPECT_EQ(bubble().content(), "_（已停止）_");
  EXPECT_FALSE(bubble().pending());

  // The next question goes to the model as usual.
  exchange("再问一次");
  EXPECT_EQ(scripted.requests.size(), 1);
  // With no script set, the scripted model answers 完成.
  EXPECT_EQ(bubble().content(), "完成");
}

// ■ acts on the question it was pressed for. Pressed while a question of a route is prepared
// (the runner checks whether it flies to the place itself; a long conversation's history is made
// on a worker), the question ends there: the route never answers it, and the next ordinary
// question reaches the service.
TEST_F(AiChatPanelStateTest, StopWhileARoutesQuestionIsPreparedLeavesTheNextQuestionAlone) {
  // The geocoder that the place check asks holds its answer until the test releases it.
  test::LoopbackHttpServer geocoder;
  // A copy of the built-in settings with the geocoder's address changed to the local server; it is
  // in force as long as scopedNet lives.
  AgentNetConfig net = AgentNetConfig::builtIn();
  net.osmGeocoderHost = geocoder.baseUrl();
  const AgentNetConfig::Scoped scopedNet(net);
  const QString place = QStringLiteral("查无此地林场");
  bool released = false;
  bool answered = false;
  // The route must match the request's query, so the place name is percent-encoded just as it is
  // sent.
  geocoder.routeFeed("/search?q=" + QUrl::toPercentEncoding(place) +
                         "&format=jsonv2&limit=1&addressdetails=0&countrycodes=cn&"
                         "accept-language=zh-CN",
                     {.status = 200,
                      .contentType = "application/json",
                      .next = [&]() -> QByteArray {
                        if (answered) return {};
                        answered = true;
                        return "[]";
                      },
                      .ready = [&] { return released; }});
  // The runner looks for a place itself when it has this tool and can see the map, so the test
  // supplies both.
  addTool("locate_place");
  runnerMap = true;

  int routed = 0;
  // Makes a route that counts its call and finishes at once with a fixed answer. If a stopped
  // question still reached it, both `routed` and the bubble would show it.
  const auto answering = [&routed](QString answer) {
    return [&routed, answer](AiChatPanelState& state, QList<LlmMessage>, int bubbleIndex,
                             QString) -> Task<void> {
      ++routed;
      const int generation = state.runGeneration();
      state.beginRoute(bubbleIndex);
      Task<void> finishing = state.finishRoute(generation, answer);
      co_await std::move(finishing);
    };
  };
  // The first two questions below contain 林场 and belong to web search; the third contains 哪个县 and
  // belongs to the region route.
  route.takes = [](const QString& text) { return text.contains(QStringLiteral("林场")); };
  route.run = answering(QStringLiteral("联网答复"));
  regionRoute.takes = [](const QString& text) { return text.contains(QStringLiteral("哪个县")); };
  regionRoute.run = answering(QStringLiteral("行政区答复"));
  const Conversation longOne(QStringLiteral("long"), QStringLiteral("长"),
                             {ChatMessage(QStringLiteral("写很多"), ChatRole::user),
                              ChatMessage(QString(300'000, u'行'), ChatRole::assistant)},
                             {}, {});
  struct Case {
    const char* name;
    QString question;
    bool longConversation;
  };
  const Case cases[] = {
      {"the place check of a web-search question", QStringLiteral("定位到") + place, false},
      {"the long history of a web-search question", QStringLiteral("林场的最新消息"), true},
      {"the long history of a region question", QStringLiteral("这个图层在哪个县"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new panel and fresh flags and counters, so the request counts of 1
    // and 2 at the end belong to that case alone.
    destroyPanel();
    released = false;
    answered = false;
    routed = 0;
    scripted.requests.clear();
    AiChatPanelState& p = panel();
    std::optional<HeldWorkPool> held;
    if (c.longConversation) {
      p.showConversation(longOne);
      // Blocks the pool after the conversation is shown and before the send, so the question is
      // caught while its history waits.
      held.emplace();
    }
    p.setInputText(c.question);
    p.send();
    ASSERT_TRUE(p.isRunning());
    if (!c.longConversation) {
      // The stop must fall during the place check, so the test first waits until the geocoder has
      // been asked.
      ASSERT_TRUE(test::waitFor([&] { return !geocoder.requests().isEmpty(); }));
      test::settle();
    }
    p.stop();
    // A late answer of the place check or a late history changes nothing.
    released = true;
    // Frees the pool in the long cases; in the first case it is empty and nothing happens.
    held.reset();
    ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
    test::settle();
    EXPECT_EQ(bubble().content(), "_（已停止）_");
    EXPECT_FALSE(bubble().pending());
    EXPECT_EQ(routed, 0);

    // The next question goes to the service as usual.
    exchange("你好");
    EXPECT_EQ(scripted.requests.size(), 1);
    EXPECT_EQ(bubble().content(), "完成");
    // And ■ pressed between questions stops nothing.
    p.stop();
    exchange("再问一次");
    EXPECT_EQ(scripted.requests.size(), 2);
    EXPECT_EQ(bubble().content(), "完成");
  }
}

TEST_F(AiChatPanelStateTest, AClosedPanelDropsALateRouteResult) {
  Completer<QString> late;
  route.takes = [](const QString&) { return true; };
  route.run = [&](AiChatPanelState& state, QList<LlmMessage>, int bubbleIndex,
                  QString) -> Task<void> {
    const std::weak_ptr<bool> liveness = state.liveness();
    state.beginRoute(bubbleIndex);
    const int generation = state.runGeneration();
    auto waiting = suspendUntil<QString>([&](Resumer<QString> resume) {
      whenFinished(late.future(), QCoreApplication::instance(),
                   [resume](const QFuture<QString>& f) { resume(f.result()); });
    });
    const QString text = co_await waiting;
    // The panel has been destroyed by now, so the lock yields nothing and the coroutine returns
    // without touching `state`.
    const auto alive = liveness.lock();
    if (!alive || !*alive) co_return;
    Task<void> finishing = state.finishRoute(generation, text);
    co_await std::move(finishing);
  };
  panel().setInputText("随便问问");
  panel().send();
  // Unlike dispose(), this deletes the panel while its route is still suspended.
  destroyPanel();
  late.complete("晚了");
  test::settle();
  // Getting here is the result: resuming the route after the panel's end must not crash.
  SUCCEED();
}

TEST_F(AiChatPanelStateTest, AClosedPanelDropsTheRunInProgress) {
  // The answer stays open, so the run is still in progress when the panel is closed.
  scripted.script = {test::ModelAnswer{{test::textChunk("一半")}, nullptr, true}};
  AiChatPanelState& p = panel();
  p.setInputText("你好");
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return !p.status().has_value() && p.isRunning(); }));
  QSignalSpy changes(&p, &AiChatPanelState::changed);
  // The panel is closed but not deleted, so its state can still be read afterwards.
  p.dispose();
  // Gives the map refresh time to fire twice, if closing had left it running.
  clock.advance(AiChatPanelState::kMapContextRefreshMs * 2);
  test::settle();
  EXPECT_FALSE(p.isMounted());
  EXPECT_EQ(changes.count(), 0) << "nothing changes once the panel is closed";
  EXPECT_TRUE(bubble().pending()) << "the reply in progress is not finished or saved";
  EXPECT_EQ(scripted.requests.size(), 1);
}

TEST_F(AiChatPanelStateTest, AnUnauthorisedAnswerSignsOut) {
  auth.signIn("用户", "13800000000");
  AiChatPanelState& p = panel();
  const QFuture<void> out = p.llm()->notifyUnauthorized();
  // The client reports the refused login and the sign-out follows from it; the test makes no call
  // to sign out itself.
  ASSERT_TRUE(test::waitFor([&] { return out.isFinished(); }));
  EXPECT_TRUE(auth.calls.contains("signOut"));
  EXPECT_FALSE(auth.session().has_value());
}

// ---- regenerate and edit ----

TEST_F(AiChatPanelStateTest, RegenerateAnswersTheLastUserMessageAgain) {
  scripted.script = {textAnswer("第一版"), textAnswer("第二版")};
  exchange("写一句话");
  AiChatPanelState& p = panel();
  p.regenerate();
  // The number of requests is part of the condition because a run that has not started yet also
  // counts as not running.
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning() && scripted.requests.size() == 2; }));
  // Two messages and not four: the question is kept and the new answer replaces the old one.
  ASSERT_EQ(p.messages().size(), 2);
  EXPECT_EQ(p.messages().at(0).content(), "写一句话");
  EXPECT_EQ(bubble().content(), "第二版");
}

TEST_F(AiChatPanelStateTest, EditingAnEarlierMessageTakesItBackWithItsImages) {
  const QByteArray png = QByteArray::fromHex(
      "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
      "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082");
  scripted.script = {textAnswer("一"), textAnswer("二"), textAnswer("三")};
  exchange("第一");
  exchange("", {png});  // empty text with an image sends
  exchange("第三");
  AiChatPanelState& p = panel();
  // Three exchanges give six messages: the user's are at 0, 2 and 4 and the replies at 1, 3 and 5.
  ASSERT_EQ(p.messages().size(), 6);
  EXPECT_EQ(p.messages().at(2).content(), "");
  EXPECT_EQ(p.messages().at(2).images(), QList<QByteArray>{png});

  // The index counts all messages. Editing number 2 removes it and everything after it, which
  // leaves 第一 and its reply, and puts its text and image back into the input.
  p.editMessage(2);  // the second of the three user messages
  ASSERT_EQ(p.messages().size(), 2);
  EXPECT_EQ(p.messages().at(0).content(), "第一");
  EXPECT_EQ(p.inputText(), "");
  EXPECT_EQ(p.pendingImages(), QList<QByteArray>{png});
  p.editMessage(1);  // a reply is not editable
  EXPECT_EQ(p.messages().size(), 2);

  // An empty input without images sends nothing.
  p.setPendingImages({});
  p.send();
  test::settle();
  EXPECT_EQ(p.messages().size(), 2);
  EXPECT_FALSE(p.isRunning());
}

// ---- models ----

TEST(AiChatModelChoice, PicksByIdThenByTheCurrentModelThenTheFirst) {
  const LlmModel def = LlmConfig::defaultModel();
  // Built separately from the default model but with its id, since models are matched by id.
  const LlmModel a = model("a"), b = model("b"), sameAsDefault = model(def.id);
  const QList<LlmModel> withDefault{a, sameAsDefault, b};
  EXPECT_EQ(chooseUsableModelById(withDefault, "b", def).id, "b");
  // An unknown id falls back on the current model if the list has it; in the next line the list
  // lacks that one too, so its first entry is taken.
  EXPECT_EQ(chooseUsableModelById(withDefault, "nope", def).id, def.id);
  EXPECT_EQ(chooseUsableModelById({a, b}, "nope", def).id, "a");
  // An id of blanks counts as no choice, so the current model b wins over the first entry.
  EXPECT_EQ(chooseUsableModelById({a, b}, QStringLiteral("  "), b).id, "b");
  // With nothing to choose from, the current model stays.
  EXPECT_EQ(chooseUsableModelById({}, "a", def).id, def.id);
  EXPECT_EQ(chooseUsableModel({a, b}, b).id, "b");
}

TEST_F(AiChatPanelStateTest, StoredPreferencesAndTheAccountModelList) {
  // Written before panel() is called, because the panel reads its preferences when it starts.
  dir.write("ui_prefs.json", R"({"modelId":"nope","contentScale":5})");
  auth.signIn("用户", "13800000000");
  AiChatPanelState& p = panel();
  EXPECT_EQ(p.selectedModel().id, LlmConfig::defaultModel().id);
  // The stored scale of 5 is above the limit and is brought down to 3.
  EXPECT_EQ(p.contentScale(), 3.0);
  // The unknown id is kept as the saved choice even though another model is selected for now.
  EXPECT_EQ(p.savedModelId(), "nope");
  EXPECT_EQ(p.models(), LlmConfig::builtInModels());
  EXPECT_EQ(LlmConfig::builtInModels().size(), 7);

  serverModels.complete({model("x"), model("y")});
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  EXPECT_EQ(p.models().size(), 2);
  // Neither the saved id nope nor the current default is in the new list, so its first entry is
  // selected.
  EXPECT_EQ(p.selectedModel().id, "x");

  // Signing out puts back the built-in list and keeps the selection.
  const QFuture<void> out = auth.signOut();
  ASSERT_TRUE(test::waitFor([&] { return out.isFinished() && !p.usesServerModels(); }));
  EXPECT_EQ(p.models(), LlmConfig::builtInModels());
  // The selection survives even though x is not one of the built-in models.
  EXPECT_EQ(p.selectedModel().id, "x");
}

TEST_F(AiChatPanelStateTest, ChoosingATextModelDropsPendingImages) {
  AiChatPanelState& p = panel();
  QSignalSpy toasts(&p, &AiChatPanelState::toastRequested);
  p.setPendingImages({QByteArray("img")});
  // Switching to a model that can see images leaves the pending image alone and says nothing; the
  // next switch is to one that cannot.
  p.onModelChanged(model("vision", true));
  EXPECT_EQ(p.pendingImages().size(), 1);
  EXPECT_EQ(toasts.count(), 0);
  p.onModelChanged(model("text"));
  EXPECT_TRUE(p.pendingImages().isEmpty());
  ASSERT_EQ(toasts.count(), 1);
  EXPECT_EQ(toasts.first().first().toString(), "已切换到纯文本模型，已移除待发送图片");
  // The choice is stored at once, so it holds for the next start.
  EXPECT_EQ(prefs.getString("modelId"), "text");
  EXPECT_EQ(p.savedModelId(), "text");
}

// ---- prompts from the shell and the map context ----

TEST_F(AiChatPanelStateTest, APushedPromptFillsTheInputUnlessARunIsInProgress) {
  AiChatPanelState& p = panel();
  prompt.setValue(QStringLiteral("统计面积"));
  EXPECT_EQ(p.inputText(), "统计面积");
  // The cursor stands behind the four characters of the prompt, ready for more typing.
  EXPECT_EQ(p.inputCursor(), 4);
  EXPECT_TRUE(p.messages().isEmpty()) << "the prompt is not sent";

  // An open answer without a single chunk keeps the run going for as long as the test needs.
  scripted.script = {test::ModelAnswer{{}, nullptr, true}};
  p.send();
  ASSERT_TRUE(p.isRunning());
  prompt.setValue(QStringLiteral("别的"));
  // Sending had emptied the input, and the prompt that arrived during the run did not fill it.
  EXPECT_EQ(p.inputText(), "");
}

TEST_F(AiChatPanelStateTest, TheMapDigestRebuildsOnlyWhenTheMapChanges) {
  AiChatPanelState& p = panel();
  EXPECT_EQ(p.mapDigest(), "none");
  EXPECT_FALSE(p.mapSnapshot().has_value());

  map.addLayer("l1", "道路");
  map.addLayer("l2", "河流");
  map.picture.layers[1].selected = true;
  map.picture.activeLayerId = "l2";
  map.picture.selectedLayerIds = {"l2"};
  SelectionInfo selection;
  selection.layerId = "l2";
  selection.featureIndices = {1, 4};
  map.picture.selection = selection;
  // The panel sees a map only from here on; until then its digest was none.
  mapOpen = true;
  QSignalSpy changes(&p, &AiChatPanelState::changed);
  clock.advance(AiChatPanelState::kMapContextRefreshMs);
  // The digest begins with the number of layers, 2, then the active layer's id and name, l2 and
  // 河流. It ends with the number of selected features: indices 1 and 4 make 2.
  EXPECT_EQ(p.mapDigest(), "2|l2|河流|1|l2|l2|2");
  EXPECT_EQ(changes.count(), 1);
  // Three more refreshes read the same map and arrive at the same digest, so no change is
  // signalled.
  clock.advance(AiChatPanelState::kMapContextRefreshMs * 3);
  EXPECT_EQ(changes.count(), 1) << "an unchanged map causes no rebuild";

  // Without an active id the second field becomes empty, and the name is taken from the layer
  // flagged as active, 道路. The rest of the digest stays as it was, yet this is enough for one more
  // change signal.
  map.picture.activeLayerId.reset();
  map.picture.layers[0].active = true;
  clock.advance(AiChatPanelState::kMapContextRefreshMs);
  EXPECT_EQ(p.mapDigest(), "2||道路|1|l2|l2|2");
  EXPECT_EQ(changes.count(), 2);
}

}  // namespace
}  // namespace terrakit
