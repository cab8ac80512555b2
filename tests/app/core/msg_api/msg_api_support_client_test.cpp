/*
 * Sends the feedback and usage-log calls to a loopback HTTP server and checks both what arrives
 * there and what the caller gets back. A test sets a route, asks the fixture for a client pointed
 * at that server, waits for the returned future, then looks at the recorded requests or the
 * failure text. Requests recorded by the fixture's server add up across the calls of one test, so
 * indexes and counts depend on the order of those calls. Timeouts come from moving the fixture's
 * manual clock, not from real waiting.
 */
#include "core/msg_api/msg_api_support_client.h"
#include "core/app_clock.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;

namespace {

using test::jsonAnswer;
using test::keysOf;
using test::mivoAnswer;
using test::valueOf;

template <typename T>
QString failureOf(QFuture<T> f) {
  return test::failureMessage<MsgApiSupportException>(std::move(f));
}

// Requests leave as application/mivo, so a body has to be decoded before its keys and values can
// be compared.
Json bodyOf(const test::LoopbackRequest& r) { return MivoCodec::decodeMap(r.body); }

class SupportClientTest : public test::MsgApiClientTest {
protected:
  // A null base stands for the loopback server, while a blank but non-null one such as " " is
  // passed through untouched. The test for the unset address depends on that difference, so isNull
  // must not become isEmpty.
  MsgApiSupportClient client(const QString& version = QStringLiteral("1.2.3+45"),
                             const QString& base = {}) {
    MsgApiConfig c;
    c.baseUrl = base.isNull() ? server.baseUrl() : base;
    // The version is captured by value because the client may ask for it after this function has
    // returned. The clock goes in by address, so the fixture has to outlive the calls still
    // running.
    return MsgApiSupportClient(
        c, [version] { return QtFuture::makeReadyFuture(version); },
        [] {
          return QtFuture::makeReadyFuture(QStringLiteral("0123456789abcdef0123456789abcdef"));
        },
        &clock);
  }

  LoopbackHttpServer server;
  ManualClock clock;
};

}  // namespace

TEST_F(SupportClientTest, FeedbackBodyKeepsItsOrderAndLeavesOutWhatIsEmpty) {
  // The id arrives as the floating-point 42.0 and must still be read as the whole number 42.
  server.route("/v1/feedback", jsonAnswer({{"success", true}, {"data", {{"id", 42.0}}}}));
  // As typed this is 2 + 500 + 2 = 504 characters, and 500 after trimming. It passes only if the
  // limit is applied to the trimmed text.
  const QString content = QStringLiteral("  ") + QString(500, u'字') + QStringLiteral("\n ");
  const Json attachment = Json::array({{{"name", "feedback/a.png"}}});
  auto id = valueOf(
      client().submitFeedback(" t ", attachment, " 微信 abc ", content, FeedbackType::suggestion));
  EXPECT_EQ(id, 42);

  ASSERT_EQ(server.requests().size(), 1);
  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("authorization"), "Bearer t");
  EXPECT_EQ(r.header("content-type"), "application/mivo");
  EXPECT_EQ(r.header("accept"), "application/mivo");
  const Json body = bodyOf(r);
  // The keys are compared as a sequence, so writing them in another order fails just like a
  // missing key.
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"type", "feedback", "contact", "app", "version",
                                                    "platform", "attachment"}));
  EXPECT_EQ(body["type"], "suggestion");
  EXPECT_EQ(fromStd(body["feedback"].get<std::string>()), QString(500, u'字'));
  EXPECT_EQ(body["contact"], "微信 abc");
  EXPECT_EQ(body["app"], "terrakit");
  EXPECT_EQ(body["version"], "1.2.3");
  EXPECT_EQ(body["platform"], 7);
  EXPECT_EQ(body["attachment"], attachment);

  // No contact, no version, a blank attachment text: those keys stay out; no id → none.
  server.route("/v1/feedback", jsonAnswer({{"success", true}}));
  // Nothing but a blank stands before the plus in " +9", so the version ends up empty and its key
  // is dropped.
  id = valueOf(client(QStringLiteral(" +9"))
                   .submitFeedback("t", Json("  "), "  ", "好", FeedbackType::issue));
  EXPECT_FALSE(id);
  EXPECT_EQ(keysOf(bodyOf(server.requests()[1])),
            (std::vector<std::string>{"type", "feedback", "app", "platform"}));
}

TEST_F(SupportClientTest, FeedbackRulesFailBeforeAnyRequest) {
  struct Case {
    QString token, content, contact, message;
  };
  // Each row breaks one rule and keeps the others, so the message shows which check fired. 501 and
  // 256 are one past the limits of 500 and 255.
  const Case cases[] = {
      {"t", QString(501, u'字'), "", "反馈内容不能超过 500 个字。"},
      {"t", " \n ", "", "请先填写反馈内容。"},
      {"t", "好", QString(256, u'a'), "联系方式不能超过 255 个字。"},
      {"  ", "好", "", "请先登录后再提交反馈。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(client().submitFeedback(c.token, std::nullopt, c.contact, c.content,
                                                FeedbackType::other)),
              c.message);
  }
  EXPECT_EQ(failureOf(client().fetchFeedbacks(" ")), "请先登录后再查看反馈。");
  EXPECT_EQ(failureOf(client(QStringLiteral("1"), QStringLiteral(" ")).fetchFeedbacks("t")),
            "请先配置服务地址。");
  // An empty request list shows that the checks ran before anything was sent.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SupportClientTest, VersionIsCutAtThePlusAndToTwentyCharacters) {
  EXPECT_EQ(MsgApiSupportClient::_pureVersion("1.2.3+45"), "1.2.3");
  EXPECT_EQ(MsgApiSupportClient::_pureVersion(" 2.0 +x+y"), "2.0");
  EXPECT_EQ(MsgApiSupportClient::_pureVersion(QString(25, u'9')), QString(20, u'9'));
}

TEST_F(SupportClientTest, FeedbackListReadsTheKnownShapes) {
  const Json record = {{"id", 1},
                       {"type", "issue"},
                       {"feedback", "地图打不开"},
                       {"attachment", {{"name", "a.png"}}},
                       {"reply", "已修复"},
                       {"createdAt", "2024-05-01T08:30:00Z"}};
  struct Case {
    Json data;
    int count;
  };
  // The list may be the data itself or sit under "items" or "records". Entries that are not maps
  // are skipped, so three become two, and a null "list" does not stop "records" from being read.
  // Text where a list belongs gives no records instead of a failure.
  const Case cases[] = {
      {Json::array({record, "not a map", record}), 2},
      {{{"items", Json::array({record})}}, 1},
      {{{"list", nullptr}, {"records", Json::array({record, record})}}, 2},
      {"text", 0},
      {{{"list", "text"}}, 0},
  };
  for (const auto& c : cases) {
    server.route("/v1/feedback", jsonAnswer({{"data", c.data}}));
    const auto records = valueOf(client().fetchFeedbacks("t"));
    // This has to stop the test on a wrong count, because the checks below index the first record.
    ASSERT_EQ(records.size(), c.count) << c.data.dump();
    if (c.count == 0) continue;
    EXPECT_EQ(records[0].type, "issue");
    EXPECT_EQ(records[0].feedback, "地图打不开");
    EXPECT_EQ(records[0].attachment, (Json{{"name", "a.png"}}));
    EXPECT_EQ(records[0].reply, "已修复");
    ASSERT_TRUE(records[0].createdAt);
    // The trailing Z makes the time UTC: midnight of that day is 1714521600 s, and 08:30 adds
    // 30600 s, giving 1714552200 s.
    EXPECT_EQ(records[0].createdAt->toMSecsSinceEpoch(), 1714552200000);
  }
  EXPECT_EQ(server.requests().last().method, "GET");
  EXPECT_EQ(server.requests().last().header("authorization"), "Bearer t");

  // Missing keys and an unreadable date leave their fields empty; one bad field does not reject
  // the record.
  const auto bare = FeedbackRecord::fromJson(Json{{"createdAt", "not a date"}});
  EXPECT_TRUE(bare.type.isEmpty());
  EXPECT_FALSE(bare.attachment);
  EXPECT_FALSE(bare.reply);
  EXPECT_FALSE(bare.createdAt);
}

TEST_F(SupportClientTest, AnswersAreReadByTypeWithAMivoFallback) {
  // JSON announced, MIVO sent.
  server.route(
      "/v1/feedback",
      {200, "application/json",
       MivoCodec::encode({{"data", {{"items", Json::array()}}}, {"success", true}}), false});
  EXPECT_TRUE(valueOf(client().fetchFeedbacks("t")).isEmpty());
  server.route("/v1/feedback", mivoAnswer({{"data", Json::array({{{"feedback", "x"}}})}}));
  EXPECT_EQ(valueOf(client().fetchFeedbacks("t")).size(), 1);
  // An empty or blank body counts as an empty object, whatever content type was announced.
  EXPECT_EQ(MsgApiSupportClient::_decodeBody({}, "text/html"), Json::object());
  EXPECT_EQ(MsgApiSupportClient::_decodeBody(" \n", "text/plain"), Json::object());
}

TEST_F(SupportClientTest, FailuresMapToTheirMessages) {
  struct Case {
    LoopbackRoute answer;
    QString message;
  };
  // A 401 has a fixed text that wins over the server's own "x". Other failures prefer the server's
  // text, from "msg" or "error" here, and fall back to the status code or a general sentence. A
  // 200 answer with success false is a failure too.
  const Case cases[] = {
      {jsonAnswer({{"message", "x"}}, 401), "登录状态已过期，请重新登录。"},
      {jsonAnswer({{"msg", "服务维护中"}}, 503), "服务维护中"},
      {jsonAnswer(Json::object(), 500), "请求失败：HTTP 500"},
      {jsonAnswer({{"success", false}, {"error", "内容违规"}}), "内容违规"},
      {jsonAnswer({{"success", false}}), "请求失败。"},
  };
  for (const auto& c : cases) {
    server.route("/v1/feedback", c.answer);
    EXPECT_EQ(failureOf(client().fetchFeedbacks("t")), c.message);
  }
  server.route("/v1/feedback", {200, "text/html", "<html>", false});
  // Just the prefix is compared, since what follows depends on the underlying error.
  EXPECT_TRUE(failureOf(client().fetchFeedbacks("t")).startsWith("请求失败："));

  const QString closed =
      QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  EXPECT_TRUE(failureOf(client("1", closed).fetchFeedbacks("t")).startsWith("请求失败："));

  server.route("/v1/feedback", {200, "application/json", "{}", true});
  const auto stalled = client().fetchFeedbacks("t");
  // Seven requests are the five rows, the HTML answer and this stalled one; the call to the closed
  // port never reached this server. Waiting for it first makes sure the request is under way
  // before time moves.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 7; }, test::kHangGuardMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The clock jumps on every poll, so a deadline that was set after one jump is still passed
        // by the next.
        clock.advance(30'001);
        return stalled.isFinished();
      },
      test::kHangGuardMs));
  EXPECT_EQ(failureOf(stalled), "请求超时，请稍后重试。");
}

TEST_F(SupportClientTest, AnswersWithTooManyKeysAreRefusedNotReadAsMivo) {
  std::string keys;
  // Builds "k0":0,"k1":0 and so on, with the comma written in front of each key but the first.
  for (int i = 0; i < 200'000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  server.route("/v1/feedback", {200, "application/json",
                                QByteArray::fromStdString(R"({"data":{)" + keys + "}}"), false});
  // The text names the JSON key limit, so the refusal has to reach the caller; a second attempt to
  // read the body as MIVO would hide it.
  EXPECT_EQ(failureOf(client().fetchFeedbacks("t")),
            QStringLiteral("请求失败：JSON 对象的键过多。"));
}

TEST_F(SupportClientTest, UsageLogSaysWhoAndWhenWithoutAnyToken) {
  server.route("/pub/logs", jsonAnswer({{"id", 9}}));
  auto c = client();
  EXPECT_EQ(valueOf(c.reportAppLog(AppLogStatus::startup)), 9);
  EXPECT_EQ(valueOf(c.reportAppLog(AppLogStatus::exit)), 9);
  ASSERT_EQ(server.requests().size(), 2);
  // Index 0 is the startup report and index 1 the exit report, which is why the expected status
  // below is 0 and then 10.
  for (int i = 0; i < 2; ++i) {
    const auto& r = server.requests()[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/pub/logs");
    EXPECT_FALSE(r.hasHeader("authorization"));
    const Json body = bodyOf(r);
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"app", "platform", "version", "os", "os_version",
                                        "device_model", "uuid", "status", "time", "success"}));
    EXPECT_EQ(body["app"], "terrakit");
    EXPECT_EQ(body["platform"], 7);
    EXPECT_EQ(body["version"], "1.2.3");
    EXPECT_EQ(fromStd(body["os"].get<std::string>()), MsgApiSupportClient::osName());
    EXPECT_NE(body["os"], "macOS");
    EXPECT_FALSE(body["os_version"].get<std::string>().empty());
    EXPECT_EQ(fromStd(body["device_model"].get<std::string>()),
              MsgApiSupportClient::osName() + " Desktop");
    EXPECT_EQ(body["uuid"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(body["status"], i == 0 ? 0 : 10);
    // The clock is not moved in this test, so both reports carry the same time.
    EXPECT_EQ(body["time"], clock.nowMs());
    EXPECT_EQ(body["success"], true);
  }
}
