/*
 * Runs the AI client against a loopback HTTP server and checks both directions of its region and
 * web-search calls: the MessagePack body that arrives, and the value or error that comes back. A
 * test sets an answer with route(), lets the client's future finish, then decodes the recorded
 * request by its number. Numbers start at zero in each test, so an extra call shifts the indexes
 * after it. The last two tests build clients of their own that have to refuse without sending
 * anything.
 */
#include "core/app_clock.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;

namespace {

const QByteArray kCompletions = "/ai/chat/completions";
const QByteArray kPage = "/ai/region-boundary-page";
const QByteArray kLocate = "/ai/region-locate";

class LlmRegionServicesTest : public ::testing::Test {
protected:
  LlmRegionServicesTest() {
    config.baseUrl = server.baseUrl();
    limits.clock = &clock;
    model.id = QStringLiteral("qwen-plus");
    model.label = QStringLiteral("通义千问");
    model.temperature = 0.5;
    model.maxTokens = 1024;
    // This token turns up in two checks: in the authorization header, and masked as *** in the
    // text of a refusal.
    client =
        std::make_unique<LlmClient>([] { return std::optional<QString>("secret-token-1"); },
                                    [] { return QtFuture::makeReadyFuture(); }, &config, limits);
  }

  // The MessagePack body of the request number `i`.
  Json sent(int i) const { return MivoCodec::decodeMap(server.requests().at(i).body); }

  // The order of the members matters: they are destroyed last to first, so the client goes before
  // the config and the clock it was given pointers to, and before the server it talks to.
  LoopbackHttpServer server;
  ManualClock clock;
  MsgApiConfig config;
  LlmClientLimits limits;
  LlmModel model;
  std::unique_ptr<LlmClient> client;
};

template <typename T>
QString llmFailure(QFuture<T> f) {
  return test::failureMessage<LlmException>(f);
}

// Serves both as an entry of a tool trace and as the data object of a region answer, since both
// are read into the same kind of trace entry.
const Json kRegion = {
    {"tool", "region_lookup"},
    {"regions",
     Json::array({{{"name", "余杭区"}, {"boundary_cache_key", "k1"}, {"boundary_cached", true}}})}};

TEST_F(LlmRegionServicesTest, EnhancedCompletionSendsWebSearchAndReadsTheTrace) {
  // Of the three trace items only the first is usable. The one with an empty tool and the bare
  // number are dropped without failing the answer.
  server.route(kCompletions,
               test::mivoAnswer({{"choices", Json::array({{{"message", {{"content", "答"}}}}})},
                                 {"tool_trace", Json::array({kRegion, {{"tool", ""}}, 3})}}));
  // " a " is trimmed and the two blank keys drop out, which leaves "a" and k0 to k599, 601 keys.
  // The request carries the first 512 of them, so the last one sent is k510.
  QStringList keys = {" a ", "", "  "};
  for (int i = 0; i < 600; ++i) keys.append(QStringLiteral("k%1").arg(i));
  const LlmCompletionResult result = test::valueOf(
      client->completeEnhanced({LlmMessage::user(QStringLiteral("查一下"))}, model, keys));
  EXPECT_EQ(result.content, QStringLiteral("答"));
  ASSERT_EQ(result.toolTrace.size(), 1);
  EXPECT_EQ(result.toolTrace[0].regions[0].boundaryCacheKey, QStringLiteral("k1"));

  const Json body = sent(0);
  EXPECT_EQ(test::keysOf(body),
            (std::vector<std::string>{"app", "model", "messages", "temperature", "max_tokens",
                                      "stream", "web_search", "region_boundary_cache_keys"}));
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["web_search"], true);
  const Json& sentKeys = body["region_boundary_cache_keys"];
  ASSERT_EQ(sentKeys.size(), 512u);
  EXPECT_EQ(sentKeys[0], "a");
  EXPECT_EQ(sentKeys[1], "k0");
  EXPECT_EQ(sentKeys[511], "k510");
  EXPECT_EQ(server.requests()[0].header("accept"), "application/mivo");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer secret-token-1");
}

TEST_F(LlmRegionServicesTest, EnhancedAnswersWithoutTextOrTrace) {
  // No choices, an empty list of choices beside a trace that is no list, and a message without
  // content: each reads as an answer with nothing in it, not as an error.
  const Json answers[] = {
      Json::object(),
      {{"choices", Json::array()}, {"tool_trace", "not a list"}},
      {{"choices", Json::array({{{"message", Json::object()}}})}},
  };
  for (const Json& answer : answers) {
    server.route(kCompletions, test::mivoAnswer(answer));
    const auto result = test::valueOf(client->completeEnhanced({}, model, {}));
    EXPECT_EQ(result.content, QString());
    EXPECT_TRUE(result.toolTrace.isEmpty());
  }
  // No keys: no key at all; only blank keys: the key with an empty list.
  EXPECT_FALSE(sent(0).contains("region_boundary_cache_keys"));
  // The loop above made requests 0 to 2, so this one is number 3.
  test::valueOf(client->completeEnhanced({}, model, {" ", ""}));
  EXPECT_EQ(sent(3)["region_boundary_cache_keys"], Json::array());
  // A malformed trace fails the whole answer.
  server.route(kCompletions, test::mivoAnswer({{"tool_trace", Json::array({{{"tool", 5}}})}}));
  // A trace that is not a list was read as empty above, but an object whose tool is a number
  // fails. The call itself still returns; the error sits in the future until result() throws it.
  QFuture<LlmCompletionResult> bad = client->completeEnhanced({}, model, {});
  ASSERT_TRUE(test::finish(bad));
  EXPECT_THROW(bad.result(), LlmTransportError);
}

TEST_F(LlmRegionServicesTest, RegionPageRequestsLeaveOutBlankParts) {
  server.route(kPage, test::mivoAnswer({{"data", kRegion}}));
  // The arguments are child level, cursor, page size, parent name and cache keys, in that order.
  // Level and cursor arrive trimmed.
  const auto page = test::valueOf(
      client->fetchRegionBoundaryPage(QString(" county "), " c2 ", 50, "浙江省", {"x"}));
  EXPECT_EQ(page.tool, QStringLiteral("region_lookup"));
  EXPECT_EQ(test::keysOf(sent(0)),
            (std::vector<std::string>{"app", "parent_name", "child_level", "cursor", "page_size",
                                      "region_boundary_cache_keys"}));
  EXPECT_EQ(sent(0)["child_level"], "county");
  EXPECT_EQ(sent(0)["cursor"], "c2");
  EXPECT_EQ(sent(0)["page_size"], 50);

  // Blank text, a missing level, a page size of 0 and a missing one are left out alike, and so is
  // the empty list of keys. Only app and parent_name remain in both requests.
  test::valueOf(client->fetchRegionBoundaryPage(QString("  "), "  ", 0, "浙江省", {}));
  test::valueOf(client->fetchRegionBoundaryPage(std::nullopt, "", std::nullopt, "浙江省", {}));
  for (int i : {1, 2})
    EXPECT_EQ(test::keysOf(sent(i)), (std::vector<std::string>{"app", "parent_name"}));
}

TEST_F(LlmRegionServicesTest, LocateRequestsSendBoundsOnlyWithFourValues) {
  server.route(kLocate, test::mivoAnswer({{"data", kRegion}}));
  struct Case {
    std::optional<QList<double>> bounds;
    bool sendsBbox;
  };
  // Three values send no bbox at all, while five send the first four: 1 to 5 arrives as [1, 2, 3,
  // 4].
  const Case cases[] = {
      {QList<double>{1, 2, 3}, false},
      {QList<double>{1, 2, 3, 4, 5}, true},
      {std::nullopt, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Latitude comes before longitude in this call, the reverse of the order in the body. Both are
    // plain numbers, so a swap would compile and only the two checks below would notice it.
    test::valueOf(client->locateRegionByPoint(c.bounds, " self ", {}, 30.25, 120.5));
    const Json body = sent(i++);
    EXPECT_EQ(body.contains("bbox"), c.sendsBbox);
    if (c.sendsBbox) {
      EXPECT_EQ(body["bbox"], Json::array({1.0, 2.0, 3.0, 4.0}));
    }
    EXPECT_EQ(body["boundary_mode"], "self");
    EXPECT_EQ(body["lng"], 120.5);
    EXPECT_EQ(body["lat"], 30.25);
  }
  test::valueOf(client->locateRegionByPoint(std::nullopt, "  ", {}, 1, 2));
  EXPECT_EQ(test::keysOf(sent(3)), (std::vector<std::string>{"app", "lng", "lat"}));
}

TEST_F(LlmRegionServicesTest, RegionAnswersWithoutADataObjectFail) {
  // A list is refused even though it holds a valid region: data has to be the object itself. Each
  // of the two calls reports this in its own words.
  for (const Json& answer : {Json{{"data", Json::array({kRegion})}}, Json::object()}) {
    server.route(kPage, test::mivoAnswer(answer));
    server.route(kLocate, test::mivoAnswer(answer));
    EXPECT_EQ(llmFailure(client->fetchRegionBoundaryPage(std::nullopt, "", std::nullopt, "x", {})),
              QStringLiteral("行政区边界分页结果为空。"));
    EXPECT_EQ(llmFailure(client->locateRegionByPoint(std::nullopt, "", {}, 1, 2)),
              QStringLiteral("行政区定位结果为空。"));
  }
  // The service's own refusal keeps the client's status mapping, without the token.
  server.route(kLocate, test::mivoAnswer({{"message", "无权访问 secret-token-1"}}, 403));
  EXPECT_EQ(llmFailure(client->locateRegionByPoint(std::nullopt, "", {}, 1, 2)),
            QStringLiteral("无权访问 ***"));
}

TEST_F(LlmRegionServicesTest, AStandardServiceSaysPlainlyThatItHasNoRegionsOrWebSearch) {
  // The copy keeps baseUrl pointing at the loopback server, so a request sent there would show up
  // in the check at the end.
  MsgApiConfig standard = config;
  standard.aiFormat = AiWireFormat::json;
  standard.aiApiKey = QStringLiteral("sk-standard-000011112222");
  // Hides the fixture's client. There is no session token here, yet the refusals speak of the
  // service and not of signing in, unlike the first one in the next test.
  LlmClient client([] { return std::optional<QString>(); }, {}, &standard, limits);
  EXPECT_TRUE(client.usesStandardService());
  const QString regions = llmFailure(client.locateRegionByPoint(std::nullopt, "", {}, 1, 2));
  EXPECT_TRUE(regions.contains(QStringLiteral("只有厂商的 AI 服务提供"))) << regions.toStdString();
  EXPECT_EQ(llmFailure(client.fetchRegionBoundaryPage(std::nullopt, "", std::nullopt, "x", {})),
            regions);
  LlmModel model;
  model.id = QStringLiteral("m");
  const QString web = llmFailure(client.completeEnhanced({LlmMessage::user("x")}, model));
  EXPECT_TRUE(web.contains(QStringLiteral("服务端联网搜索只有厂商的 AI 服务提供")))
      << web.toStdString();
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LlmRegionServicesTest, NoTokenOrNoServiceSendsNothing) {
  LlmClient signedOut([] { return std::optional<QString>(); }, {}, &config, limits);
  EXPECT_EQ(llmFailure(signedOut.fetchRegionBoundaryPage(std::nullopt, "", std::nullopt, "x", {})),
            QStringLiteral("登录后可使用 AI 助手。"));
  // The reverse of the client above: a token but no address, and the message names the address as
  // what is missing.
  MsgApiConfig unset;
  LlmClient unconfigured([] { return std::optional<QString>("t-123456789"); }, {}, &unset, limits);
  EXPECT_EQ(llmFailure(unconfigured.locateRegionByPoint(std::nullopt, "", {}, 1, 2)),
            QStringLiteral("请先配置服务地址。"));
  EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
