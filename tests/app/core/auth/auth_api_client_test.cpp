/*
 * Runs AuthApiClient against a loopback HTTP server and checks both what it sends and what it
 * hands back: sessions, model lists or AuthException texts. A test installs routes on the
 * fixture's server, calls a short-lived client, waits on the returned future through the support
 * helpers and then reads the requests the server recorded. The public key route is installed for
 * each fixture test, because login, SMS and registration fetch the key before they post. Timeouts
 * are driven by the fixture's manual clock, so those cases need no real waiting.
 */
#include "core/auth/auth_api_client.h"
#include "core/app_clock.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/test_rsa_key.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;
using test::TestRsaKey;

namespace {

using test::finish;
using test::jsonAnswer;
using test::keysOf;
using test::mivoAnswer;
using test::valueOf;

// Fixes the expected exception type to AuthException so that cases compare only its text. A future
// that succeeded yields "(no failure)", which the SMS test uses as its success check.
template <typename T>
QString failureOf(QFuture<T> f) {
  return test::failureMessage<AuthException>(std::move(f));
}

// Serves as the file host prefix: registration accepts a face URL built on it and refuses one from
// another host.
const QString kFiles = QStringLiteral("http://127.0.0.1:9/files");

QByteArray mivo(const Json& map) { return MivoCodec::encode(map); }
QByteArray json(const Json& map) { return QByteArray::fromStdString(map.dump()); }

class AuthApiClientTest : public test::MsgApiClientTest {
protected:
  void SetUp() override {
    // This is only the default key. A later route() for the same path replaces it, which the
    // public key failure cases depend on.
    server.route("/pub/public-key",
                 jsonAnswer({{"publicKey", toStd(TestRsaKey::shared().spkiPem())}}));
  }

  // Tests for null, not for empty: the default argument is a null QString and selects the loopback
  // server, while QString("") is empty but not null and reaches the client as an unconfigured
  // address.
  AuthApiClient client(const QString& base = {}) {
    MsgApiConfig c;
    c.baseUrl = base.isNull() ? server.baseUrl() : base;
    c.publicFileBaseUrl = kFiles;
    return AuthApiClient(c, &clock);
  }

  LoopbackHttpServer server;
  ManualClock clock;
};

Json bodyOf(const test::LoopbackRequest& r) { return MivoCodec::decodeMap(r.body); }

// Checks that the phone left the client encrypted for the test key. The plain text must be the
// number, a bar and thirteen digits, so an 11-digit number gives 11 + 1 + 13 = 25 characters. An
// ASSERT here returns from this helper only; the calling test goes on.
void expectEncryptedPhone(const Json& body, const QString& phone) {
  // A missing field becomes an empty string and so fails the size check instead of throwing.
  const QByteArray cipher =
      QByteArray::fromBase64(QByteArray::fromStdString(body.value("encryptedPhone", "")));
  // 256 bytes is one RSA block for a 2048-bit key, so the whole text has to fit in a single
  // encryption.
  ASSERT_EQ(cipher.size(), 256);
  const QString plain = QString::fromUtf8(TestRsaKey::shared().decrypt(cipher));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(phone) +
                                 QStringLiteral("\\|\\d{13}$"))
                  .match(plain)
                  .hasMatch())
      << plain.toStdString();
}

}  // namespace

TEST_F(AuthApiClientTest, LoginFetchesTheKeyThenPostsTheEncryptedNumber) {
  // The user is deliberately irregular: the fractional id 7.9 must be cut to 7, and the nickname
  // has to come from "name" because there is no "nickname".
  server.route("/pub/login", mivoAnswer({{"accessToken", "at"},
                                         {"refreshToken", "rt"},
                                         {"user", {{"id", 7.9}, {"name", "林"}}}}));
  const auto r = valueOf(client().login("1234", "13800138000", "dev-uuid"));
  // An ASSERT, because the indexing below would run out of range if either request were missing.
  // The order matters too: the number cannot be encrypted before the key has arrived.
  ASSERT_EQ(server.targets(), (QList<QByteArray>{"/pub/public-key", "/pub/login"}));

  const auto& key = server.requests()[0];
  EXPECT_EQ(key.method, "GET");
  EXPECT_EQ(key.header("accept"), "application/mivo");

  const auto& login = server.requests()[1];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.header("accept"), "application/mivo");
  EXPECT_EQ(login.header("content-type"), "application/mivo");
  EXPECT_FALSE(login.hasHeader("authorization"));
  const Json body = bodyOf(login);
  // The comparison covers the order of the keys as well as their names, so reordering the body in
  // the client fails here.
  EXPECT_EQ(keysOf(body),
            (std::vector<std::string>{"encryptedPhone", "code", "uuid", "app", "companyId"}));
  EXPECT_EQ(body["code"], "1234");
  EXPECT_EQ(body["uuid"], "dev-uuid");
  EXPECT_EQ(body["app"], "terrakit");
  EXPECT_EQ(body["companyId"], 0);
  expectEncryptedPhone(body, QStringLiteral("13800138000"));

  EXPECT_FALSE(r.needRegister);
  ASSERT_TRUE(r.session);
  EXPECT_EQ(r.session->accessToken, "at");
  EXPECT_EQ(r.session->refreshToken, "rt");
  EXPECT_EQ(r.session->user.id, 7);
  EXPECT_EQ(r.session->user.nickname, QStringLiteral("林"));
}

TEST_F(AuthApiClientTest, LoginOutcomes) {
  // The fields select one of three outcomes: needRegister set means a result without a session, an
  // empty accessToken means the call fails with messageOrFailure, and otherwise a session with
  // that token is expected.
  struct Case {
    const char* name;
    LoopbackRoute answer;
    bool needRegister;
    QString messageOrFailure;  // needRegister's message, or the failure text
    QString accessToken;
  };
  const Case cases[] = {
      {"400 with code",
       jsonAnswer({{"code", "NEED_REGISTER"}, {"message", "请先注册"}}, 400),
       true,
       QStringLiteral("请先注册"),
       {}},
      {"200 with businessCode", mivoAnswer({{"businessCode", "NEED_REGISTER"}}), true, {}, {}},
      {"success false, no message",
       mivoAnswer({{"success", false}}),
       false,
       QStringLiteral("登录失败。"),
       {}},
      {"success false, error text",
       mivoAnswer({{"success", false}, {"error", "验证码错误"}}),
       false,
       QStringLiteral("验证码错误"),
       {}},
      {"400 without the code",
       jsonAnswer({{"code", "BAD"}, {"message", "号码无效"}}, 400),
       false,
       QStringLiteral("号码无效"),
       {}},
      {"tokens in data",
       mivoAnswer({{"success", true}, {"data", {{"accessToken", "d1"}, {"refreshToken", "d2"}}}}),
       false,
       {},
       QStringLiteral("d1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/pub/login", c.answer);
    // The client is a temporary that is destroyed at the end of this statement, so the running
    // call has to complete without it.
    const auto f = client().login("1", "13800138000", "u");
    if (!c.needRegister && c.accessToken.isEmpty()) {
      EXPECT_EQ(failureOf(f), c.messageOrFailure);
      continue;
    }
    const auto r = valueOf(f);
    EXPECT_EQ(r.needRegister, c.needRegister);
    if (c.needRegister) {
      EXPECT_FALSE(r.session);
      // The businessCode case has no message at all; value_or lets an absent message and an empty
      // one both match the empty expectation.
      EXPECT_EQ(r.message.value_or(QString()), c.messageOrFailure);
    } else {
      ASSERT_TRUE(r.session);
      EXPECT_EQ(r.session->accessToken, c.accessToken);
      // The successful case carries tokens but no user, so the default nickname is expected.
      EXPECT_EQ(r.session->user.nickname, QStringLiteral("用户"));
    }
  }
}

TEST_F(AuthApiClientTest, PublicKeyFailuresStopBeforeAnythingIsPosted) {
  struct Case {
    LoopbackRoute key;
    QString failure;
  };
  // A blank, a missing and a non-text key all count as no key and share one message. Text that is
  // present but does not parse as a key, such as "MAAA", gets the format message instead.
  const Case cases[] = {
      {jsonAnswer({{"publicKey", "  "}}), QStringLiteral("获取服务端公钥失败。")},
      {jsonAnswer({{"other", 1}}), QStringLiteral("获取服务端公钥失败。")},
      {jsonAnswer({{"publicKey", 5}}), QStringLiteral("获取服务端公钥失败。")},
      {jsonAnswer({{"publicKey", "MAAA"}}), QStringLiteral("服务端公钥格式不正确。")},
  };
  for (const auto& c : cases) {
    server.route("/pub/public-key", c.key);
    EXPECT_EQ(failureOf(client().sendSms("13800138000")), c.failure);
  }
  // Checking once after the loop is enough, because the server keeps the targets of all four
  // cases.
  EXPECT_FALSE(server.targets().contains("/pub/sms"));
}

TEST_F(AuthApiClientTest, FailuresMapToTheirMessages) {
  struct Case {
    const char* name;
    LoopbackRoute answer;
    QString failure;  // empty: succeeds with access token "ok"
  };
  // One byte over the limit, the smallest body that must be refused.
  const QByteArray big(MsgApiHttp::maxBodyBytes + 1, ' ');
  // A 401 ignores the server's own text, and a 403 swaps it only for the enterprise-user phrase.
  // Other error statuses show the server's text, or the status number when there is none. For a
  // 200 the content type is matched without regard to case or parameters, and JSON is accepted
  // even when labelled text/plain. The broken body is a MessagePack string header announcing five
  // bytes with only one following.
  const Case cases[] = {
      {"401", jsonAnswer({{"message", "x"}}, 401), QStringLiteral("登录状态已过期，请重新登录。")},
      {"403 policy", jsonAnswer({{"message", "请先注册成为企业用户后再登录"}}, 403),
       QStringLiteral("服务端尚未启用 terrakit 登录策略。")},
      {"403 other", jsonAnswer({{"message", "禁止"}}, 403), QStringLiteral("禁止")},
      {"500 empty", {500, "text/plain", {}, false}, QStringLiteral("服务返回 HTTP 500")},
      {"502 error text", mivoAnswer({{"error", "网关错误"}}, 502), QStringLiteral("网关错误")},
      {"mivo with parameters",
       {200, "Application/MIVO; charset=x", mivo({{"accessToken", "ok"}}), false},
       {}},
      {"JSON as plain text", {200, "text/plain", json({{"accessToken", "ok"}}), false}, {}},
      {"blank text", {200, "text/plain", "  \n", false}, QString()},
      {"broken mivo",
       {200, "application/mivo", "\xA5\x61", false},
       QStringLiteral("请求失败：MIVO 数据不完整。")},
      {"JSON list",
       {200, "application/json", "[1]", false},
       QStringLiteral("请求失败：响应不是 JSON 对象。")},
      {"deep JSON",
       {200, "application/json", QByteArray(100000, '['), false},
       QStringLiteral("请求失败：JSON 数据嵌套过深。")},
      {"over 16 MiB",
       {200, "application/json", big, false},
       QStringLiteral("请求失败：响应超过 16 MiB。")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/pub/refresh-token", c.answer);
    const auto f = client().refresh("r0", AuthUser{});
    if (!c.failure.isEmpty()) {
      EXPECT_EQ(failureOf(f), c.failure);
    } else {
      const auto s = valueOf(f);
      // The blank body is the exception among the successes: it counts as an answer without
      // fields, so refresh succeeds with an empty access token. Rejecting such a session is left
      // to the caller.
      EXPECT_EQ(s.accessToken,
                c.answer.body.trimmed().isEmpty() ? QString() : QStringLiteral("ok"));
    }
  }
}

TEST_F(AuthApiClientTest, NoOriginNoRequest) {
  // Neither string is null, so client() passes them on unchanged. Whitespace alone must count as
  // no address, and login must fail before its key request too.
  for (const QString& base : {QString(""), QString("  ")}) {
    EXPECT_EQ(failureOf(client(base).fetchModels("t")), QStringLiteral("请先配置服务地址。"));
    EXPECT_EQ(failureOf(client(base).login("1", "2", "3")), QStringLiteral("请先配置服务地址。"));
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthApiClientTest, NoHeadWithinTheLimitIsATimeout) {
  // The final true makes the server hold back its answer, so only the clock can end this call.
  server.route("/ai/models?app=terrakit", {200, "application/json", "{}", true});
  const auto f = client().fetchModels("t");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, test::kHangGuardMs));
  // Whichever limit is running (connect until the request is out, then the head's) expires.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Repeated on every poll, since a limit may start after an earlier advance. A step of
        // 30,001 ms carries any limit of up to 30 s past its end at the next poll.
        clock.advance(30'001);
        return f.isFinished();
      },
      test::kHangGuardMs));
  EXPECT_EQ(failureOf(f), QStringLiteral("请求超时，请稍后重试。"));
}

TEST_F(AuthApiClientTest, ClosedPortIsAConnectionFailure) {
  // Nothing listens on this port, so the connection is refused at once and must be reported
  // differently from a timeout.
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  EXPECT_EQ(failureOf(client(base).refresh("r", AuthUser{})),
            QStringLiteral("无法连接服务端，请检查服务地址或网络。"));
}

TEST_F(AuthApiClientTest, RefreshKeepsWhatTheAnswerLeavesOut) {
  AuthUser current;
  current.id = 3;
  current.nickname = QStringLiteral("老用户");
  server.route("/pub/refresh-token", mivoAnswer({{"data", {{"accessToken", "a2"}}}}));
  // The answer holds just a new access token, so the refresh token passed in ("r1") and the
  // current user must be carried into the new session.
  const auto kept = valueOf(client().refresh("r1", current));
  EXPECT_EQ(kept.accessToken, "a2");
  EXPECT_EQ(kept.refreshToken, "r1");
  EXPECT_EQ(kept.user, current);
  const Json body = bodyOf(server.requests().last());
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"refreshToken", "app"}));
  EXPECT_EQ(body["refreshToken"], "r1");

  // With both present the answer wins: "r3" replaces "r1" and id 9 replaces 3. The fields now sit
  // at the top level, where the first answer had them under "data".
  server.route("/pub/refresh-token",
               mivoAnswer({{"accessToken", "a3"}, {"refreshToken", "r3"}, {"user", {{"id", 9}}}}));
  const auto renewed = valueOf(client().refresh("r1", current));
  EXPECT_EQ(renewed.refreshToken, "r3");
  EXPECT_EQ(renewed.user.id, 9);
}

TEST_F(AuthApiClientTest, ModelListReadsEitherListAndFillsDefaults) {
  // Nothing the client does may print the token.
  static QStringList logged;
  logged.clear();
  // The handler is process-wide. The previous one is kept so it can be put back.
  const auto previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { logged.append(m); });

  // Of these five entries two survive: the bare number, the entry without an id and the one with
  // an empty id are skipped. An id may come from "id" or "model", and a label from "label" or
  // "name".
  server.route("/ai/models?app=terrakit",
               jsonAnswer({{"models", Json::array({Json{{"id", "m1"}, {"label", "一号"}}, Json(3),
                                                   Json{{"name", "no id"}},
                                                   Json{{"model", "m2"},
                                                        {"name", "二号"},
                                                        {"supportVision", true},
                                                        {"temperature", 0.7},
                                                        {"max_tokens", 4096.8},
                                                        {"web_search", true}},
                                                   Json{{"id", ""}}})}}));
  const auto models = valueOf(client().fetchModels("secret-token"));
  // Restored before the assertions below, since a failing ASSERT returns early and would leave the
  // handler installed for later tests.
  qInstallMessageHandler(previous);

  const auto& req = server.requests().last();
  EXPECT_EQ(req.target, "/ai/models?app=terrakit");
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("authorization"), "Bearer secret-token");
  ASSERT_EQ(models.size(), 2);
  // "m1" gave no settings and so shows the defaults: no vision, temperature 0.3, 2048 tokens, no
  // web search. For "m2" the fractional 4096.8 is cut to 4096.
  EXPECT_EQ(models[0], (LlmModel{"m1", QStringLiteral("一号"), false, 0.3, 2048, false}));
  EXPECT_EQ(models[1], (LlmModel{"m2", QStringLiteral("二号"), true, 0.7, 4096, true}));
  for (const auto& line : logged) EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();

  // "data" wins over "models"; a "data" that is not a list gives nothing.
  server.route("/ai/models?app=terrakit",
               mivoAnswer({{"data", Json::array({Json{{"id", "d"}}})}, {"models", Json::array()}}));
  EXPECT_EQ(valueOf(client().fetchModels("t")).size(), 1);
  server.route("/ai/models?app=terrakit", mivoAnswer({{"data", "x"}}));
  EXPECT_TRUE(valueOf(client().fetchModels("t")).isEmpty());
}

TEST_F(AuthApiClientTest, SmsAndRegistrationCarryTheEncryptedNumber) {
  server.route("/pub/sms", mivoAnswer({{"success", true}}));
  const auto sms = client().sendSms("13900000000");
  ASSERT_TRUE(finish(sms));
  EXPECT_EQ(failureOf(sms), QStringLiteral("(no failure)"));
  const Json smsBody = bodyOf(server.requests().last());
  EXPECT_EQ(keysOf(smsBody), (std::vector<std::string>{"encryptedPhone", "app"}));
  expectEncryptedPhone(smsBody, QStringLiteral("13900000000"));

  // Here the whole session sits under "data", and the user's "face" has to end up as avatarUrl.
  server.route("/pub/register", mivoAnswer({{"data",
                                             {{"accessToken", "a"},
                                              {"refreshToken", "r"},
                                              {"user", {{"nickname", "新"}, {"face", "f"}}}}}}));
  const QString face = kFiles + QStringLiteral("/face/12.png");
  const auto s =
      valueOf(client().registerAccount("c", face, QStringLiteral("新"), "13900000000", "u"));
  EXPECT_TRUE(s.isValid());
  EXPECT_EQ(s.user.avatarUrl, "f");
  const Json body = bodyOf(server.requests().last());
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"encryptedPhone", "code", "uuid", "nickname",
                                                    "face", "app"}));
  EXPECT_EQ(body["face"], toStd(face));
  expectEncryptedPhone(body, QStringLiteral("13900000000"));

  // Counted before the call so that a refused avatar is shown to send nothing, not even the
  // request for the key.
  const auto count = server.requests().size();
  EXPECT_EQ(failureOf(client().registerAccount("c", QStringLiteral("https://elsewhere/face/1.png"),
                                               "n", "1", "u")),
            QStringLiteral("请选择系统头像。"));
  EXPECT_EQ(server.requests().size(), count);
}

TEST(AuthAvatar, OnlyTheSystemFacesOnTheFileHost) {
  const QString base = QStringLiteral("https://files.test");
  struct Case {
    QString url;
    bool expected;
  };
  // Accepted numbers run from 1 to 130 and the match covers the whole URL, so a leading space, a
  // query or an upper-case extension fails. 99999999999 exceeds a 32-bit integer and must be
  // refused, not wrapped into range.
  const Case cases[] = {
      {base + "/face/1.png", true},
      {base + "/face/130.png", true},
      {base + "/face/0.png", false},
      {base + "/face/131.png", false},
      {base + "/face/1.jpg", false},
      {base + "/face/1.PNG", false},
      {base + "/face/.png", false},
      {base + "/face/-1.png", false},
      {base + "/face/1.png?x", false},
      {" " + base + "/face/1.png", false},
      {"https://other.test/face/1.png", false},
      {base + "/face/99999999999.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AuthAvatar::isSystemAvatar(c.url, base), c.expected) << c.url.toStdString();
}

// ---- hostile and broken servers ----

TEST_F(AuthApiClientTest, AnswersWithTooManyKeysAreRefusedAsMalformed) {
  // 200,000 distinct keys in one model entry.
  std::string keys = "{";
  // A MessagePack map header with a 32-bit count: 0x00030d40 is 200,000, so it must change
  // together with the loop bound below.
  QByteArray mivoKeys = QByteArray::fromHex("df00030d40");
  for (int i = 0; i < 200'000; ++i) {
    const std::string key = "k" + std::to_string(i);
    keys += (i ? ",\"" : "\"") + key + "\":0";
    // A short MessagePack string starts with 0xA0 plus its length, which works up to 31 bytes.
    // "k0" gets 0xA2 and "k199999" gets 0xA7; the zero byte after the key is the value 0.
    mivoKeys += char(0xA0 | key.size()) + QByteArray::fromStdString(key) + char(0);
  }
  keys += "}";
  // Both bodies wrap the large object the same way, as the only element of a list under "data", so
  // the two decoders are held to the same limit.
  const struct {
    const char* name;
    LoopbackRoute answer;
    QString failure;
  } cases[] = {
      {"JSON",
       {200, "application/json", QByteArray::fromStdString(R"({"data":[)" + keys + "]}"), false},
       QStringLiteral("请求失败：JSON 对象的键过多。")},
      {"MessagePack",
       {200, "application/mivo", QByteArray::fromHex("81a464617461") + char(0x91) + mivoKeys,
        false},
       QStringLiteral("请求失败：MIVO 对象的键过多。")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/ai/models?app=terrakit", c.answer);
    EXPECT_EQ(failureOf(client().fetchModels("t")), c.failure);
  }
}

TEST_F(AuthApiClientTest, AHeadWithoutItsBodyEndsAtTheTimeout) {
  // Sends the head and an incomplete piece of JSON, then stalls with the connection open, so
  // neither an end of data nor an error can finish the call.
  test::LoopbackStream silent;
  silent.contentType = "application/json";
  silent.chunks = {R"({"data":[{"id":)"};
  silent.end = test::LoopbackStream::End::stall;
  server.routeStream("/ai/models?app=terrakit", silent);
  // Built by hand because client() has no way to set the timeout.
  MsgApiConfig config;
  config.baseUrl = server.baseUrl();
  config.timeoutMs = 5'000;
  const auto f = AuthApiClient(config, &clock).fetchModels("t");
  // The clock may move only once the head has been read. Advancing earlier would use up the limit
  // that runs before the head instead of the one for the body.
  ASSERT_TRUE(
      QTest::qWaitFor([] { return MsgApiHttp::requestsPastHead() == 1; }, test::kHangGuardMs));
  // Probes the exact boundary: 4,999 ms must not expire a 5,000 ms limit and one more must. Events
  // are processed in between so that a limit expiring too soon would show.
  clock.advance(4'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  clock.advance(1);
  EXPECT_EQ(failureOf(f), QStringLiteral("请求超时，请稍后重试。"));
  // Failing the future is not enough; the abandoned connection has to be closed as well.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}
