// One whole conversation of the chat panel against an AI service on this machine, in both forms
// the workbench speaks: the maker's (MessagePack bodies, a token from the SMS sign-in) and a
// standard chat-completions service (JSON bodies, an API key). The service asks to open a file,
// then to buffer its layer, then answers; the panel shows the approval card for the file.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/agent_tools/geometry_tool_map.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/agent/agent_fs_config.h"
#include "core/agent/initial_messages.h"
#include "core/async/parallel.h"
#include "core/auth/auth_controller.h"
#include "core/deployment_settings.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "features/agent_tools/agent_tools.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/chat_history.h"
#include "support/loopback_flood_server.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/test_rsa_key.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <memory>

namespace terrakit {
namespace {

using test::LoopbackRequest;
using test::LoopbackStream;

const QString kApiKey = QStringLiteral("sk-test-0123456789abcdef");

QByteArray event(const Json& data) {
  return "data: " + QByteArray::fromStdString(data.dump()) + "\n\n";
}

LoopbackStream toolCallAnswer(const char* id, const char* name, const Json& args) {
  const Json call = {{"index", 0},
                     {"id", id},
                     {"type", "function"},
                     {"function", {{"name", name}, {"arguments", args.dump()}}}};
  LoopbackStream s;
  s.chunks = {
      event({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}),
      event({{"choices",
              {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}),
      "data: [DONE]\n\n"};
  return s;
}

LoopbackStream textAnswer(const char* text) {
  LoopbackStream s;
  s.chunks = {
      event({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}),
      event({{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}}}}),
      event({{"choices", Json::array()}, {"usage", {{"total_tokens", 42}}}}), "data: [DONE]\n\n"};
  return s;
}

// The chat-completion request body, in either form.
Json bodyOf(const LoopbackRequest& r) {
  if (r.header("content-type") == "application/mivo") return MivoCodec::decodeMap(r.body);
  return Json::parse(r.body.toStdString());
}

// A chat-completions service that answers by how far the conversation has come: open the file,
// buffer its layer, then the final text.
class ScriptedAiService {
public:
  ScriptedAiService(test::LoopbackHttpServer& server, QByteArray path, QString file)
      : _server(server), _path(std::move(path)), _file(std::move(file)) {
    QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server,
                     [this] { answerLatest(); });
  }

  QList<Json> bodies;

private:
  void answerLatest() {
    const LoopbackRequest& r = _server.requests().last();
    if (r.target != _path) return;
    const Json body = bodyOf(r);
    bodies.append(body);
    int toolMessages = 0;
    for (const Json& m : body["messages"])
      if (m.value("role", std::string()) == "tool") ++toolMessages;
    if (toolMessages == 0)
      _server.routeStream(_path, toolCallAnswer("call_1", "open_file", {{"path", toStd(_file)}}));
    else if (toolMessages == 1)
      _server.routeStream(_path, toolCallAnswer("call_2", "buffer",
                                                {{"layer_id", "parcels"}, {"distance_m", 100}}));
    else
      _server.routeStream(_path, textAnswer("已为地块生成 100 米缓冲区。"));
  }

  test::LoopbackHttpServer& _server;
  QByteArray _path;
  QString _file;
};

class AiServiceConversation : public ::testing::Test, protected test::ChatPanelEnv {
protected:
  void SetUp() override {
    provideAgentTools();
    file = data.file(QStringLiteral("parcels.geojson"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"type":"FeatureCollection","features":[]})");
    f.close();
    LayerSummary parcels;
    parcels.id = QStringLiteral("parcels");
    parcels.name = QStringLiteral("parcels");
    parcels.geometryType = QStringLiteral("Polygon");
    parcels.featureCount = 3;
    parcels.metadata = Json{{"sourcePath", toStd(file)}};
    map.openableFiles.insert(AgentFsConfig::canonicalPath(file), {parcels});
  }
  void TearDown() override {
    _state.reset();
    waitForStores();
    for (const PathGrant& g : QList<PathGrant>(AgentFsConfig::instance().grants()))
      if (g.root.startsWith(AgentFsConfig::normalizePath(data.path())))
        AgentFsConfig::instance().removeDir(g.root);
    for (const DeploymentSettingInfo& i : DeploymentSettings::catalogue()) qunsetenv(i.envName);
    QFile::remove(DeploymentSettings::instance().filePath());
    DeploymentSettings::instance().load();
  }

  AiChatPanelState& panel(AuthController* auth, AgentRunnerHooks hooks = {},
                          std::function<void()> readAheadStep = {}) {
    AiChatPanelDeps deps = panelDeps();
    deps.runnerHooks = std::move(hooks);
    deps.readAheadStep = std::move(readAheadStep);
    deps.auth = auth;
    deps.runnerHooks.mapStateProvider = [this]() -> AgentMapBridge* { return &map; };
    deps.mapProvider = [this]() -> AgentMapBridge* { return &map; };
    _state = std::make_unique<AiChatPanelState>(std::move(deps));
    _state->initState();
    return *_state;
  }

  // Sends the request, approves every card, and waits for the reply; the number of cards.
  int converse(AiChatPanelState& p) {
    p.setInputText(QStringLiteral("把 parcels.geojson 文件里的地块做 100 米缓冲"));
    p.send();
    int cards = 0;
    EXPECT_TRUE(test::waitFor([&] {
      if (p.pendingApproval() && !p.pendingApproval()->answer.future().isFinished()) {
        ++cards;
        p._resolveApproval(ApprovalDecision::allowOnce);
      }
      return !p.isRunning() && !p.messages().isEmpty() && !p.messages().last().pending();
    }));
    return cards;
  }

  void expectOpenedBufferedAndAnswered(const AiChatPanelState& p, int cards) {
    EXPECT_GE(cards, 1);
    EXPECT_EQ(map.openedPaths.size(), 1);
    EXPECT_EQ(map.calls, QStringList{QStringLiteral("buffer")});
    const ChatMessage& reply = p.messages().last();
    EXPECT_TRUE(reply.content().contains(QStringLiteral("已为地块生成 100 米缓冲区。")))
        << reply.content().toStdString();
    QStringList steps;
    for (const ToolTrace& t : reply.tools()) steps << t.name;
    EXPECT_EQ(steps, (QStringList{QStringLiteral("open_file"), QStringLiteral("buffer")}));
  }

  test::TempDir data;
  QString file;
  test::GeometryToolMap map;
  test::LoopbackHttpServer server;
  std::unique_ptr<AiChatPanelState> _state;
};

TEST_F(AiServiceConversation, MakersServiceAfterSmsSignIn) {
  // The account service's address comes from the services file.
  ASSERT_TRUE(DeploymentSettings::instance().setFileValue(DeploymentSetting::serviceBaseUrl,
                                                          server.baseUrl()));
  server.route("/pub/public-key",
               test::jsonAnswer({{"publicKey", toStd(test::TestRsaKey::shared().spkiPem())}}));
  server.route("/pub/sms", test::mivoAnswer({{"success", true}}));
  server.route("/pub/login", test::mivoAnswer({{"accessToken", "access-token-123456"},
                                               {"refreshToken", "refresh-token-123456"},
                                               {"user", {{"id", 7}, {"nickname", "测绘员"}}}}));
  server.route("/ai/models?app=terrakit",
               test::mivoAnswer({{"data", {{{"id", "m-flash"}, {"label", "Flash"}}}}}));
  ScriptedAiService ai(server, "/ai/chat/completions", file);

  AuthController auth(AuthApiClient::fromPrefs(), authParts.store);
  ASSERT_TRUE(test::finish(auth.sendSms(QStringLiteral("13812345678"))));
  const QFuture<AuthLoginResponse> login =
      auth.login(QStringLiteral("123456"), QStringLiteral("13812345678"), QStringLiteral("uuid"));
  ASSERT_TRUE(test::finish(login));
  ASSERT_TRUE(auth.isSignedIn());

  AiChatPanelState& p = panel(&auth);
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  expectOpenedBufferedAndAnswered(p, converse(p));

  ASSERT_EQ(ai.bodies.size(), 3);
  EXPECT_EQ(ai.bodies[0]["app"], "terrakit");
  EXPECT_EQ(ai.bodies[0]["model"], "m-flash");
  for (const LoopbackRequest& r : server.requests()) {
    if (r.target != "/ai/chat/completions") continue;
    EXPECT_EQ(r.header("content-type"), "application/mivo");
    EXPECT_EQ(r.header("authorization"), "Bearer access-token-123456");
  }
}

TEST_F(AiServiceConversation, StandardJsonServiceWithAKey) {
  // The AI service comes from the environment; no account service at all.
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1/").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  server.route("/v1/models",
               test::jsonAnswer({{"object", "list"},
                                 {"data", {{{"id", "chat-small"}}, {{"id", "chat-large"}}}}}));
  ScriptedAiService ai(server, "/v1/chat/completions", file);

  AiChatPanelState& p = panel(&auth);  // signed out
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  EXPECT_EQ(p.selectedModel().id, QStringLiteral("chat-small"));
  expectOpenedBufferedAndAnswered(p, converse(p));

  ASSERT_EQ(ai.bodies.size(), 3);
  EXPECT_FALSE(ai.bodies[0].contains("app"));
  EXPECT_EQ(ai.bodies[0]["model"], "chat-small");
  EXPECT_EQ(ai.bodies[0]["stream"], true);
  EXPECT_TRUE(ai.bodies[0]["tools"].is_array());
  EXPECT_EQ(ai.bodies[2]["messages"].back()["role"], "tool");
  for (const LoopbackRequest& r : server.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + kApiKey.toUtf8());
    if (r.target == "/v1/chat/completions") {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // The key stays out of the preferences and the conversation.
  prefs.flush();
  QDir folder(dir.path());
  for (const QString& name : folder.entryList(QDir::Files)) {
    QFile stored(folder.filePath(name));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains(kApiKey.toUtf8())) << name.toStdString();
  }
  for (const ChatMessage& m : p.messages()) EXPECT_FALSE(m.content().contains(kApiKey));
}

// A stored answer of 400,000 characters (with what JSON escapes, steps and a memory line), then
// two questions. The answer is read into the conversation's memo once, when the conversation is
// shown; the questions read only their new messages, and the service receives byte for byte the
// requests that cutting the history without the memo makes.
TEST_F(AiServiceConversation, QuestionsAfterALongAnswerReadItOnceAndSendTheSameRequests) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1/").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  server.route("/v1/models", test::jsonAnswer({{"object", "list"}, {"data", {{{"id", "chat"}}}}}));
  server.routeStream("/v1/chat/completions", textAnswer("好的。"));

  QString answer;
  for (int n = 0; answer.size() < 400'000; ++n)
    answer += QStringLiteral("第 %1 行：引号\" 反斜杠\\ 制表\t 😀\n").arg(n);
  ToolTrace step;
  step.callId = QStringLiteral("c1");
  step.name = QStringLiteral("scan_gis_files");
  step.label = QStringLiteral("扫描数据文件");
  step.summary = QStringLiteral("找到 2 个文件");
  step.memory = QStringLiteral(R"({"type":"file_candidates","files":[{"path":"/d/a.shp"}]})");
  step.ok = true;
  const Conversation stored(
      QStringLiteral("long"), QStringLiteral("很长的回答"),
      {ChatMessage(QStringLiteral("写很多"), ChatRole::user),
       ChatMessage(answer, ChatRole::assistant, {}, false, {}, std::nullopt, {step})},
      {}, {});
  const QStringList questions{QStringLiteral("下一个问题"), QStringLiteral("再下一个")};

  const auto converse = [&](AgentRunnerHooks hooks, bool countReads) {
    hooks.context.buildSystemPrompt = [](AgentMapBridge*, const AgentSessionState&) {
      return QStringLiteral("提示");
    };
    AiChatPanelState& p = panel(&auth, std::move(hooks));
    EXPECT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
    p.showConversation(stored);
    const std::shared_ptr<HistoryCutMemo> memo = p.sessions().currentSession().historyCut();
    // The answer is read ahead on a worker.
    if (countReads) {
      EXPECT_TRUE(test::waitFor([&] { return memo->charactersRead() >= 400'000; }));
    }
    const qint64 readAhead = memo->charactersRead();
    const qsizetype before = server.requests().size();
    for (const QString& question : questions) {
      p.setInputText(question);
      p.send();
      EXPECT_TRUE(test::waitFor([&] {
        return !p.isRunning() && p.messages().size() > 2 && !p.messages().last().pending();
      }));
      EXPECT_EQ(p.messages().last().content(), QStringLiteral("好的。"));
    }
    if (countReads) {
      // Only the questions and their short answers (the last one read ahead of a next question).
      EXPECT_TRUE(test::waitFor([&] {
        return memo->charactersRead() - readAhead ==
               questions[0].size() + questions[1].size() + 2 * QStringLiteral("好的。").size();
      })) << memo->charactersRead() - readAhead;
    }
    QList<QByteArray> bodies;
    for (const LoopbackRequest& r : server.requests().mid(before))
      if (r.target == "/v1/chat/completions") bodies.append(r.body);
    return bodies;
  };
  const QList<QByteArray> memoised = converse({}, true);
  AgentRunnerHooks withoutMemo;
  withoutMemo.context.prepareInitialMessages = [](const QList<LlmMessage>& history,
                                                  const QString& prompt, HistoryCutMemo*) {
    return prepareInitialMessages(history, prompt);
  };
  const QList<QByteArray> plain = converse(withoutMemo, false);
  ASSERT_EQ(memoised.size(), 2);
  ASSERT_EQ(plain.size(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(memoised[i] == plain[i]) << "request " << i;
  // Both questions dropped the answer, naming it by its reference.
  EXPECT_TRUE(memoised[0].contains(QStringLiteral("【历史已截断】总计 3 条，纳入 1 条").toUtf8()));
  EXPECT_TRUE(memoised[1].contains(QStringLiteral("【历史已截断】总计 5 条，纳入 3 条").toUtf8()));
}

// A question sent while a long answer is still being read ahead stops that reading at its next
// step: the question reads what the reading had not (nothing is read twice), and the service
// receives byte for byte the request that cutting the history without any memo makes.
TEST_F(AiServiceConversation, AQuestionStopsTheReadingAheadAndSendsTheSameRequest) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1/").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  server.route("/v1/models", test::jsonAnswer({{"object", "list"}, {"data", {{{"id", "chat"}}}}}));
  server.routeStream("/v1/chat/completions", textAnswer("好的。"));
  QString answer;
  for (int n = 0; answer.size() < 400'000; ++n)
    answer += QStringLiteral("第 %1 行：引号\" 反斜杠\\ 控制\x01 😀\n").arg(n);
  const Conversation stored(QStringLiteral("long"), QStringLiteral("很长的回答"),
                            {ChatMessage(QStringLiteral("写很多"), ChatRole::user),
                             ChatMessage(answer, ChatRole::assistant)},
                            {}, {});
  AgentRunnerHooks hooks;
  hooks.context.buildSystemPrompt = [](AgentMapBridge*, const AgentSessionState&) {
    return QStringLiteral("提示");
  };
  const auto ask = [&](AiChatPanelState& p) {
    const qsizetype before = server.requests().size();
    p.setInputText(QStringLiteral("下一个问题"));
    p.send();
    EXPECT_TRUE(test::waitFor([&] {
      return !p.isRunning() && p.messages().size() == 4 && !p.messages().last().pending();
    }));
    QList<QByteArray> bodies;
    for (const LoopbackRequest& r : server.requests().mid(before))
      if (r.target == "/v1/chat/completions") bodies.append(r.body);
    return bodies;
  };

  // The reading is held before the first message it takes up; the question is sent meanwhile.
  // The next reading (of the answer to the question) is held at its first step in turn.
  auto held = std::make_shared<QSemaphore>();
  auto next = std::make_shared<QSemaphore>();
  auto steps = std::make_shared<std::atomic<int>>(0);
  AiChatPanelState& p = panel(&auth, hooks, [held, next, steps] {
    const int step = ++*steps;
    if (step == 1) held->acquire();
    if (step == 2) next->acquire();
  });
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  p.showConversation(stored);
  ASSERT_TRUE(test::waitFor([&] { return steps->load() == 1; }));
  QTimer::singleShot(50, [held] { held->release(); });
  const QList<QByteArray> stopped = ask(p);
  // The step after the held one is the next reading's first: the first one stopped there.
  ASSERT_TRUE(test::waitFor([&] { return steps->load() >= 2; }));
  test::settle();
  EXPECT_EQ(steps->load(), 2) << "the reading ahead went on after the question";
  HistoryCutMemo once;
  once.learn(buildHistory(p.messages().mid(0, 3)));
  EXPECT_EQ(p.sessions().currentSession().historyCut()->charactersRead(), once.charactersRead());
  next->release(8);
  workPool().waitForDone();

  AgentRunnerHooks withoutMemo = hooks;
  withoutMemo.context.prepareInitialMessages = [](const QList<LlmMessage>& history,
                                                  const QString& prompt, HistoryCutMemo*) {
    return prepareInitialMessages(history, prompt);
  };
  AiChatPanelState& plainPanel = panel(&auth, withoutMemo);
  ASSERT_TRUE(test::waitFor([&] { return plainPanel.usesServerModels(); }));
  plainPanel.showConversation(stored);
  const QList<QByteArray> plain = ask(plainPanel);
  ASSERT_EQ(stopped.size(), 1);
  ASSERT_EQ(plain.size(), 1);
  EXPECT_TRUE(stopped[0] == plain[0]);
  EXPECT_TRUE(stopped[0].contains(QStringLiteral("【历史已截断】总计 3 条，纳入 1 条").toUtf8()));
}

TEST_F(AiServiceConversation, AWrongKeyIsAClearMessageWithoutTheKey) {
  qputenv("TERRAKIT_AI_BASE_URL", server.baseUrl().toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_MODEL", "chat-small");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  // A service that echoes what it was sent.
  server.routeStream("/chat/completions",
                     {.status = 401,
                      .contentType = "application/json",
                      .chunks = {QByteArray(R"({"error":"Incorrect API key provided: )") +
                                 kApiKey.toUtf8() + "\"}"},
                      .end = LoopbackStream::End::complete,
                      .ready = {}});

  AiChatPanelState& p = panel(&auth);
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  p.setInputText(QStringLiteral("这片林地适合种什么树？"));
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  const QString reply = p.messages().last().content();
  EXPECT_TRUE(reply.contains(QStringLiteral("AI 服务拒绝了密钥（HTTP 401）")))
      << reply.toStdString();
  EXPECT_FALSE(reply.contains(kApiKey));
  // A refused key is the deployment's to fix: the account stays as it was.
  EXPECT_FALSE(auth.calls.contains(QStringLiteral("signOut")));
}

// The model list of a standard service that refuses the key: the failure is shown with the way
// to the settings, no model is chosen, and nothing is sent under one of the maker's names.
TEST_F(AiServiceConversation, AFailedModelListIsShownAndTheMakersModelsAreNeverSent) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  dir.write("ui_prefs.json", R"({"modelId":"deepseek-v4-flash"})");  // chosen under the maker's
  server.route("/v1/models", {401, "application/json", R"({"error":"bad key"})", false});

  AiChatPanelState& p = panel(&auth);
  ASSERT_TRUE(test::waitFor([&] { return !p.modelNotice().isEmpty(); }));
  EXPECT_EQ(p.modelNotice(), QStringLiteral("无法获取 AI 服务的模型列表：") + kLlmKeyRefused);
  EXPECT_TRUE(p.models().isEmpty());
  EXPECT_TRUE(p.selectedModel().id.isEmpty());

  p.setInputText(QStringLiteral("这片林地适合种什么树？"));
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  const QString reply = p.messages().last().content();
  // The cause first (the refused key), then what it leads to.
  EXPECT_TRUE(reply.contains(kLlmKeyRefused)) << reply.toStdString();
  EXPECT_LT(reply.indexOf(kLlmKeyRefused), reply.indexOf(kLlmModelMissing));
  EXPECT_TRUE(reply.contains(QStringLiteral("[前往设置](") + kServiceSettingsLink))
      << reply.toStdString();
  for (const LoopbackRequest& r : server.requests())
    EXPECT_NE(r.target, QByteArray("/v1/chat/completions"));

  // Once the service lists its models, one of them is used, never the stored maker's name.
  server.route("/v1/models",
               test::jsonAnswer({{"object", "list"}, {"data", {{{"id", "chat-small"}}}}}));
  DeploymentSettings::instance().load();
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));
  EXPECT_TRUE(p.modelNotice().isEmpty());
  EXPECT_EQ(p.selectedModel().id, QStringLiteral("chat-small"));
}

// A key the settings refused (a control character in the environment's value) is named in the
// answer as the cause, with the way to the settings.
TEST_F(AiServiceConversation, AKeyRefusedForAControlCharacterIsNamedInTheAnswer) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", (kApiKey + QStringLiteral("\x01")).toUtf8());
  DeploymentSettings::instance().load();
  server.route("/v1/models", {401, "application/json", R"({"error":"no key"})", false});

  AiChatPanelState& p = panel(&auth);
  test::settle();
  // The model chip names the refused key too, not the service's 401 without it.
  ASSERT_TRUE(test::waitFor([&] { return !p.modelNotice().isEmpty(); }));
  EXPECT_TRUE(p.modelNotice().contains(QStringLiteral("含有控制字符")))
      << p.modelNotice().toStdString();
  EXPECT_FALSE(p.modelNotice().contains(QStringLiteral("401"))) << p.modelNotice().toStdString();
  p.setInputText(QStringLiteral("你好"));
  p.send();
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  const QString reply = p.messages().last().content();
  EXPECT_TRUE(reply.contains(QStringLiteral("环境变量 TERRAKIT_AI_API_KEY 的")))
      << reply.toStdString();
  EXPECT_TRUE(reply.contains(QStringLiteral("含有控制字符"))) << reply.toStdString();
  EXPECT_TRUE(reply.contains(QStringLiteral("[前往设置](") + kServiceSettingsLink))
      << reply.toStdString();
  EXPECT_FALSE(reply.contains(kApiKey));
}

// A standard service that takes the model-list request and never answers: meanwhile the chip
// says it is waiting and the input takes text; at the time limit (on the test's clock) the chip
// names the failure in Chinese.
TEST_F(AiServiceConversation, AModelListThatNeverAnswersLeavesTheInputUsable) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  server.route("/v1/models", {.status = 200, .contentType = {}, .body = {}, .stall = true});

  AiChatPanelDeps deps = panelDeps();
  deps.mapProvider = [this]() -> AgentMapBridge* { return &map; };
  LlmClientLimits limits;
  limits.clock = &clock;
  deps.llmLimits = limits;
  AiChatPanel panel(AiChatPanelArgs{}, nullptr, std::move(deps), AiChatPanelSeams{});
  panel.resize(420, 800);
  panel.show();
  AiChatPanelState& p = panel.state();
  ASSERT_TRUE(test::waitFor([&] { return server.targets().contains("/v1/models"); }));
  test::settle();

  ASSERT_TRUE(p.modelsLoading());
  QToolButton* chip = panel.modelSelector();
  EXPECT_TRUE(chip->isVisibleTo(&panel));
  EXPECT_TRUE(chip->text().contains(kModelsWaiting)) << chip->text().toStdString();
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("林地"));
  QApplication::sendEvent(panel.input(), &typed);
  QTest::keyClicks(panel.input(), QStringLiteral(" abc"));
  EXPECT_EQ(p.inputText(), QStringLiteral("林地 abc"));
  EXPECT_TRUE(panel.sendButton()->isEnabled());

  ASSERT_TRUE(test::waitFor([&] {
    clock.advance(limits.headTimeoutMs);
    return !p.modelsLoading();
  }));
  test::settle();
  const QString notice = p.modelNotice();
  EXPECT_TRUE(notice.contains(QStringLiteral("请求超时"))) << notice.toStdString();
  EXPECT_FALSE(notice.contains(QStringLiteral("timeout"), Qt::CaseInsensitive))
      << notice.toStdString();
  EXPECT_FALSE(chip->text().contains(kModelsWaiting));
  for (QAction* a : chip->menu()->actions())
    EXPECT_FALSE(a->text().contains(QStringLiteral("timeout"), Qt::CaseInsensitive))
        << a->text().toStdString();
  EXPECT_EQ(p.inputText(), QStringLiteral("林地 abc"));
}

// A question sent while the standard service's model list is on its way waits for the list,
// its bubble saying so, and then goes with the model chosen from it; ■ stops it while it waits;
// when the list fails it is answered with the list's failure. It is never answered "no model
// chosen" while the list is being fetched, and never lost.
TEST_F(AiServiceConversation, AQuestionSentWhileTheModelListLoadsWaitsForIt) {
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();
  server.routeStream("/v1/chat/completions", textAnswer("好的。"));
  const QString question = QStringLiteral("这片林地适合种什么树？");
  const auto chatRequests = [&] {
    return server.targets().count(QByteArray("/v1/chat/completions"));
  };
  const auto openPanel = [&] {
    AiChatPanelDeps deps = panelDeps();
    deps.auth = &auth;
    deps.mapProvider = [this]() -> AgentMapBridge* { return &map; };
    deps.runnerHooks.mapStateProvider = [this]() -> AgentMapBridge* { return &map; };
    LlmClientLimits limits;
    limits.clock = &clock;
    deps.llmLimits = limits;
    _state = std::make_unique<AiChatPanelState>(std::move(deps));
    _state->initState();
    AiChatPanelState& p = *_state;
    EXPECT_TRUE(test::waitFor(
        [&] { return server.targets().contains("/v1/models") && p.modelsLoading(); }));
    EXPECT_TRUE(p.selectedModel().id.isEmpty());
    const auto asked = chatRequests();
    p.setInputText(question);
    p.send();
    test::settle();
    // Waiting, and saying so; nothing has gone to the service.
    EXPECT_TRUE(p.isRunning());
    EXPECT_TRUE(p.messages().last().pending());
    EXPECT_EQ(p.status(), std::optional<QString>(kWaitingForModelsStatus));
    EXPECT_EQ(chatRequests(), asked);
    return &p;
  };

  {
    SCOPED_TRACE("the list arrives");
    bool released = false;
    bool listed = false;
    server.routeFeed("/v1/models", {.status = 200,
                                    .contentType = "application/json",
                                    .next = [&]() -> QByteArray {
                                      if (listed) return {};
                                      listed = true;
                                      return R"({"object":"list","data":[{"id":"chat-small"}]})";
                                    },
                                    .ready = [&] { return released; }});
    AiChatPanelState& p = *openPanel();
    released = true;
    ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
    EXPECT_EQ(p.messages().last().content(), QStringLiteral("好的。"));
    ASSERT_EQ(chatRequests(), 1);
    for (const LoopbackRequest& r : server.requests()) {
      if (r.target != "/v1/chat/completions") continue;
      const Json body = bodyOf(r);
      EXPECT_EQ(body["model"], "chat-small");
      EXPECT_EQ(body["messages"].back()["content"], toStd(question));
    }
    _state.reset();
    waitForStores();
  }
  {
    SCOPED_TRACE("■ while it waits");
    server.route("/v1/models", {.status = 200, .contentType = {}, .body = {}, .stall = true});
    AiChatPanelState& p = *openPanel();
    p.stop();
    ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
    EXPECT_EQ(p.messages().last().content(), QStringLiteral("_（已停止）_"));
    EXPECT_FALSE(p.messages().last().pending());
    ASSERT_TRUE(test::waitFor([&] {
      clock.advance(LlmClientLimits{}.headTimeoutMs);
      return !p.modelsLoading();
    }));
    test::settle();
    EXPECT_EQ(p.messages().last().content(), QStringLiteral("_（已停止）_"));
    EXPECT_EQ(chatRequests(), 1);  // the one of the case before
    _state.reset();
    waitForStores();
  }
  {
    SCOPED_TRACE("the list fails");
    AiChatPanelState& p = *openPanel();
    ASSERT_TRUE(test::waitFor([&] {
      clock.advance(LlmClientLimits{}.headTimeoutMs);
      return !p.isRunning();
    }));
    const QString reply = p.messages().last().content();
    ASSERT_FALSE(p.modelNotice().isEmpty());
    EXPECT_TRUE(reply.contains(p.modelNotice())) << reply.toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral("请求超时"))) << reply.toStdString();
    EXPECT_EQ(p.messages().at(p.messages().size() - 2).content(), question);
    EXPECT_EQ(chatRequests(), 1);
  }
}

TEST_F(AiServiceConversation, WithoutAnyAiServiceTheChipSaysNoneIsConfigured) {
  AiChatPanelState& p = panel(&auth);
  EXPECT_EQ(p.modelNotice(), kNoAiServiceModel);
  qputenv("TERRAKIT_AI_BASE_URL", server.baseUrl().toUtf8());
  DeploymentSettings::instance().load();
  EXPECT_TRUE(p.modelNotice().isEmpty());
}

// A service that streams text without end, stopped from the panel's button mid-stream: the
// transfer ends with the click, so the service meets a closed connection and the bubble gets no
// text the service wrote after it.
TEST_F(AiServiceConversation, TheStopButtonEndsAnEndlessStream) {
  const QByteArray piece = "林木资源调查。";
  test::LoopbackFloodServer flood(
      event({{"choices", {{{"index", 0}, {"delta", {{"content", piece.toStdString()}}}}}}}),
      1024 * 1024 * 1024);
  qputenv("TERRAKIT_AI_BASE_URL", flood.baseUrl().toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_MODEL", "chat-small");
  qputenv("TERRAKIT_AI_API_KEY", kApiKey.toUtf8());
  DeploymentSettings::instance().load();

  AiChatPanelDeps deps = panelDeps();
  deps.runnerHooks.mapStateProvider = [this]() -> AgentMapBridge* { return &map; };
  deps.mapProvider = [this]() -> AgentMapBridge* { return &map; };
  AiChatPanel panel(AiChatPanelArgs{}, nullptr, std::move(deps), AiChatPanelSeams{});
  panel.resize(420, 800);
  panel.show();
  AiChatPanelState& p = panel.state();
  ASSERT_TRUE(test::waitFor([&] { return p.usesServerModels(); }));

  panel.input()->setPlainText(QStringLiteral("请介绍一下林地资源调查的方法。"));
  panel.sendButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return p.isRunning() || !p.messages().isEmpty(); }));
  ASSERT_TRUE(p.isRunning()) << (p.messages().isEmpty()
                                     ? std::string()
                                     : p.messages().last().content().toStdString());
  // The streamed text shows at the bubble's refresh ticks.
  ASSERT_TRUE(test::waitFor([&] {
    clock.advance(AiChatPanelState::kBubbleRefreshMs);
    return !p.messages().last().content().isEmpty();
  }));
  const qint64 writtenAtStop = flood.sent();
  panel.sendButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !p.isRunning(); }));
  // The service meets a closed connection.
  ASSERT_TRUE(test::waitFor([&] { return flood.finished(); }));
  EXPECT_LT(flood.sent(), 1024 * 1024 * 1024);

  const QString shown = p.messages().last().content();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("_（已停止）_"))) << shown.right(40).toStdString();
  // Every piece in the bubble was written before the click.
  const qint64 eventBytes = flood.eventBytes();
  EXPECT_LE(shown.count(QString::fromUtf8(piece)), writtenAtStop / eventBytes);
  clock.advance(AiChatPanelState::kBubbleRefreshMs * 5);
  test::settle();
  EXPECT_EQ(p.messages().last().content(), shown) << "nothing appended after the stop";
}

}  // namespace
}  // namespace terrakit
