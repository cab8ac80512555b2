/*
 * Drives AuthController through start-up, login, sign-out, the services that need a token and the
 * sign-in gates, then checks the texts of the account entry. The fixture joins a loopback server,
 * preferences in a temporary directory and an in-memory keyring. At start the controller reads the
 * stored session through AuthStore, trades its refresh token for new ones and then saves or clears
 * the result. A protected session rests in the keyring while the preferences hold just a reference
 * to it. Controllers made in one test share the same store, so a second one stands for the next
 * start of the app.
 */
#include "core/auth/auth_controller.h"
#include "core/auth/account_menu_presentation.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/memory_auth_keyring.h"
#include "support/msg_api_test_support.h"
#include "support/test_env.h"
#include "support/test_rsa_key.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;
using test::MemoryAuthKeyring;

namespace {

using test::finish;
using test::jsonAnswer;

template <typename T>
QString failureOf(QFuture<T> f) {
  return test::failureMessage<AuthException>(std::move(f));
}

// The preferences entry behind AuthStore. Tests read it to see what was saved and write it
// directly to plant stored values.
const QString kKey = QStringLiteral("auth.session.v1");

// The user is always the same, so two calls with equal tokens compare equal. Tests use this both
// to store a session and to state the expected one.
AuthSession session(const QString& access, const QString& refresh) {
  AuthSession s;
  s.accessToken = access;
  s.refreshToken = refresh;
  s.user.nickname = QStringLiteral("alice");
  s.user.phone = QStringLiteral("13812345678");
  return s;
}

class AuthControllerTest : public test::MsgApiClientTest {
protected:
  AuthControllerTest()
      : keyring(std::make_shared<MemoryAuthKeyring>()),
        prefs(nullptr, dir.path()),
        store(prefs,
              AuthSessionStorageCodec(std::make_shared<KeyringAuthSessionProtector>(keyring))) {
    prefs.load();
  }

  // A controller on `base` (the loopback server by default) that records its statuses.
  std::unique_ptr<AuthController> controller(const QString& base = {}) {
    MsgApiConfig c;
    c.baseUrl = base.isNull() ? server.baseUrl() : base;
    c.publicFileBaseUrl = QStringLiteral("https://files.example.test");
    auto auth = std::make_unique<AuthController>(AuthApiClient(c, &clock), store);
    // The lambda holds the raw pointer and has the controller as its context, so the connection
    // ends with the controller. The list belongs to the fixture and keeps growing across
    // controllers until a test clears it.
    QObject::connect(auth.get(), &AuthController::changed, auth.get(),
                     [this, a = auth.get()] { statuses << a->status(); });
    return auth;
  }

  // Blocks until the save is done, so that a controller started next finds the session.
  void storeSession(const AuthSession& s) { store.saveSession(s).waitForFinished(); }

  // Reads the raw bytes from disk rather than through AppPrefs, so that the checks for leaked
  // tokens see what was really written.
  QByteArray prefsFile() const {
    QFile f(prefs.filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Declaration order matters, because members are built in this order: prefs needs the path of
  // dir, and store needs prefs and keyring. Destruction runs the other way round.
  test::TempDir dir;
  std::shared_ptr<MemoryAuthKeyring> keyring;
  AppPrefs prefs;
  AuthStore store;
  LoopbackHttpServer server;
  ManualClock clock;
  QList<AuthStatus> statuses;
};

}  // namespace

TEST_F(AuthControllerTest, NoStoredSessionSignsOutWithoutAnyRequest) {
  auto auth = controller();
  EXPECT_EQ(auth->status(), AuthStatus::initializing);
  ASSERT_TRUE(finish(auth->loadAndRefresh()));
  // The controller already starts as initializing, yet loading signals that status again before it
  // settles on signedOut.
  EXPECT_EQ(statuses, (QList<AuthStatus>{AuthStatus::initializing, AuthStatus::signedOut}));
  EXPECT_FALSE(auth->session());
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthControllerTest, RefreshAtStartRenewsTheStoredTokens) {
  storeSession(session("old-access", "old-refresh"));
  server.route(
      "/pub/refresh-token",
      jsonAnswer({{"data", {{"accessToken", "new-access"}, {"refreshToken", "new-refresh"}}}}));
  auto auth = controller();
  ASSERT_TRUE(finish(auth->loadAndRefresh()));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(MivoCodec::decodeMap(server.requests()[0].body)["refreshToken"], "old-refresh");
  EXPECT_EQ(auth->status(), AuthStatus::signedIn);
  EXPECT_EQ(auth->session()->accessToken, "new-access");
  EXPECT_EQ(auth->session()->user.nickname, "alice");  // the answer had no user
  // The renewed session has to be saved as well as held in memory, or the next start would send
  // the old refresh token again.
  EXPECT_TRUE(keyring->items.value("account-session").contains("new-refresh"));
  // The word "access" would match a token as well as the "accessToken" key, so no part of the
  // session JSON may be in the file.
  EXPECT_FALSE(prefsFile().contains("access"));
}

TEST_F(AuthControllerTest, OnlyARefusedTokenSignsOutAtStart) {
  const QString closed =
      QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  struct Case {
    const char* name;
    std::optional<LoopbackRoute> answer;  // none: nothing listens
    bool staysSignedIn;
  };
  // A 400, a 401 or an answer without an access token means that the refresh token was refused, so
  // the session is cleared. A 503 or a failed connection says nothing about the token, and signing
  // out then would cost the user the session over an outage.
  const Case cases[] = {
      {"401", jsonAnswer({{"message", "expired"}}, 401), false},
      {"400", jsonAnswer(Json::object(), 400), false},
      {"no access token", jsonAnswer({{"data", {{"refreshToken", "r2"}}}}), false},
      {"503", jsonAnswer(Json::object(), 503), true},
      {"closed port", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Stored afresh for each case, since the refused ones leave nothing behind.
    storeSession(session("a", "r"));
    const QString stored = prefs.getString(kKey).value_or(QString());
    if (c.answer) server.route("/pub/refresh-token", *c.answer);
    auto auth = controller(c.answer ? QString() : closed);
    ASSERT_TRUE(finish(auth->loadAndRefresh())) << c.name;
    if (c.staysSignedIn) {
      EXPECT_EQ(auth->status(), AuthStatus::signedIn) << c.name;
      EXPECT_EQ(auth->session(), session("a", "r")) << c.name;
      EXPECT_EQ(prefs.getString(kKey), stored) << c.name;
      EXPECT_FALSE(keyring->items.isEmpty()) << c.name;
    } else {
      EXPECT_EQ(auth->status(), AuthStatus::signedOut) << c.name;
      EXPECT_FALSE(auth->session()) << c.name;
      // An optional equals an empty string only when it holds a value, so this expects the entry
      // to remain with empty text, not to be removed.
      EXPECT_EQ(prefs.getString(kKey), QString()) << c.name;
      EXPECT_TRUE(keyring->items.isEmpty()) << c.name;
    }
  }
}

TEST_F(AuthControllerTest, WithoutAKeyringTheSessionLivesInMemoryOnly) {
  // Without a keyring the session must not fall back to plain text in the preferences: the entry
  // ends up empty while the controller stays signed in.
  keyring->available = false;
  auto auth = controller();
  ASSERT_TRUE(finish(auth->_setSession(session("MEM-ACCESS", "MEM-REFRESH"))));
  EXPECT_EQ(auth->status(), AuthStatus::signedIn);
  EXPECT_TRUE(auth->isSignedIn());
  EXPECT_EQ(prefs.getString(kKey), QString());
  EXPECT_FALSE(prefsFile().contains("MEM-"));

  // The next start has nothing to read.
  auto next = controller();
  ASSERT_TRUE(finish(next->loadAndRefresh()));
  EXPECT_EQ(next->status(), AuthStatus::signedOut);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthControllerTest, StoredValuesAtStart) {
  // Returns an access token only, so the refresh token from the planted session is kept.
  server.route("/pub/refresh-token", jsonAnswer({{"accessToken", "a2"}}));
  // A plain session is used and at once rewritten in protected form.
  prefs.setAndFlush(kKey, session("PLAIN-ACCESS", "PLAIN-REFRESH").toJson().dump());
  auto auth = controller();
  ASSERT_TRUE(finish(auth->loadAndRefresh()));
  EXPECT_EQ(auth->status(), AuthStatus::signedIn);
  EXPECT_EQ(MivoCodec::decodeMap(server.requests().last().body)["refreshToken"], "PLAIN-REFRESH");
  // The stored text is now a format prefix and the name of the keyring item, the same name under
  // which the keyring holds the session.
  EXPECT_EQ(prefs.getString(kKey), "auth-session-keyring-v1:account-session");
  EXPECT_FALSE(prefsFile().contains("PLAIN-ACCESS"));
  EXPECT_FALSE(prefsFile().contains("PLAIN-REFRESH"));

  // Another platform's form and a session without a refresh token: cleared, no request.
  const int requests = int(server.requests().size());
  for (const std::string& stored : {std::string("auth-session-dpapi-v1:AQAAANCMnd8BFdERjHoAwE"),
                                    session("a", "").toJson().dump()}) {
    prefs.setAndFlush(kKey, stored);
    auto other = controller();
    ASSERT_TRUE(finish(other->loadAndRefresh()));
    EXPECT_EQ(other->status(), AuthStatus::signedOut) << stored;
    EXPECT_FALSE(other->session());
    EXPECT_EQ(prefs.getString(kKey), QString()) << stored;
  }
  EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(AuthControllerTest, LoginOutcomesFromSignedOut) {
  server.route("/pub/public-key",
               jsonAnswer({{"publicKey", toStd(test::TestRsaKey::shared().spkiPem())}}));
  auto auth = controller();
  ASSERT_TRUE(finish(auth->loadAndRefresh()));

  // Although the status is 400, this code makes the login finish with a result instead of an
  // exception. The screen can then move on to registration.
  server.route("/pub/login", jsonAnswer({{"code", "NEED_REGISTER"}, {"message", "请先注册"}}, 400));
  // Cleared so that the list holds only the changes made by the next login.
  statuses.clear();
  auto f = auth->login("1234", "13812345678", "dev");
  ASSERT_TRUE(finish(f));
  EXPECT_TRUE(f.result().needRegister);
  // Busy must always give way to a settled status. Here, as after the refused login below, it
  // falls back to signedOut.
  EXPECT_EQ(statuses, (QList<AuthStatus>{AuthStatus::busy, AuthStatus::signedOut}));
  EXPECT_FALSE(auth->session());
  EXPECT_TRUE(prefs.getString(kKey).value_or(QString()).isEmpty());

  server.route("/pub/login", jsonAnswer({{"message", "验证码错误"}}, 400));
  statuses.clear();
  EXPECT_EQ(failureOf(auth->login("0000", "13812345678", "dev")), "验证码错误");
  EXPECT_EQ(statuses, (QList<AuthStatus>{AuthStatus::busy, AuthStatus::signedOut}));

  server.route("/pub/login", jsonAnswer({{"data", {{"accessToken", "A"}, {"refreshToken", "R"}}}}));
  statuses.clear();
  ASSERT_TRUE(finish(auth->login("1234", "13812345678", "dev")));
  EXPECT_EQ(statuses, (QList<AuthStatus>{AuthStatus::busy, AuthStatus::signedIn}));
  EXPECT_TRUE(auth->isSignedIn());
  EXPECT_EQ(prefs.getString(kKey), "auth-session-keyring-v1:account-session");

  ASSERT_TRUE(finish(auth->signOut()));
  EXPECT_EQ(auth->status(), AuthStatus::signedOut);
  EXPECT_TRUE(keyring->items.isEmpty());
}

// Each service refuses with its own text before it contacts the server, so the screens can show
// the message as it is.
TEST_F(AuthControllerTest, ServicesNeedAnAccessTokenAndSendNothingWithout) {
  auto auth = controller();
  EXPECT_EQ(failureOf(auth->fetchModels()), "登录后可使用 AI 助手。");
  EXPECT_EQ(failureOf(auth->uploadFeedbackImage("png", "a.png", "image/png")),
            "请先登录后再上传图片。");
  EXPECT_EQ(failureOf(auth->submitFeedback(std::nullopt, "", "好", FeedbackType::issue)),
            "请先登录后再提交反馈。");
  EXPECT_EQ(failureOf(auth->fetchFeedbacks()), "请先登录后再查看反馈。");
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthControllerTest, ServiceFailuresReachTheScreensAsAuthExceptions) {
  auto auth = controller();
  ASSERT_TRUE(finish(auth->_setSession(session("tok", "ref"))));
  server.route("/oss/base64", jsonAnswer({{"data", {{"name", "feedback/x.png"}}}}));
  auto uploaded = auth->uploadFeedbackImage("png", "x.png", "image/png");
  ASSERT_TRUE(finish(uploaded));
  EXPECT_EQ(uploaded.result()["url"], "https://files.example.test/feedback/x.png");
  EXPECT_EQ(server.requests().last().header("authorization"), "Bearer tok");

  // Submitting and listing share this path, so one route makes both calls fail with the server's
  // text.
  server.route("/v1/feedback", jsonAnswer({{"message", "反馈过于频繁"}}, 429));
  EXPECT_EQ(failureOf(auth->submitFeedback(uploaded.result(), "", "好", FeedbackType::issue)),
            "反馈过于频繁");
  EXPECT_EQ(failureOf(auth->fetchFeedbacks()), "反馈过于频繁");
  // The route still answers 429, so getting the other text shows that blank content is caught
  // before the server's answer could matter.
  EXPECT_EQ(failureOf(auth->submitFeedback(std::nullopt, "", " ", FeedbackType::issue)),
            "请先填写反馈内容。");
  // An empty object offers no message, so the text falls back to the HTTP status.
  server.route("/oss/base64", jsonAnswer(Json::object(), 500));
  EXPECT_EQ(failureOf(auth->uploadFeedbackImage("png", "x.png", "image/png")),
            "文件上传失败：HTTP 500");
}

TEST_F(AuthControllerTest, GatesAskForSignInWithoutBothTokens) {
  struct Case {
    std::optional<AuthSession> session;
    bool allowed;
  };
  // Either token alone is not enough: the access token authorises calls and the refresh token is
  // needed to renew it.
  const Case cases[] = {
      {std::nullopt, false},
      {session("a", ""), false},
      {session("", "r"), false},
      {session("a", "r"), true},
  };
  for (const auto& c : cases) {
    auto auth = controller();
    if (c.session) {
      ASSERT_TRUE(finish(auth->_setSession(*c.session)));
    }
    int aiLogins = 0, exportLogins = 0;
    EXPECT_EQ(requireSignedInForAi(*auth, [&] { ++aiLogins; }), c.allowed);
    auto exportAllowed = requireSignedInForExport(*auth, [&] { ++exportLogins; });
    // The gate has to answer at once. The ASSERT also keeps result() from blocking on a future
    // that is still pending.
    ASSERT_TRUE(exportAllowed.isFinished());
    EXPECT_EQ(exportAllowed.result(), c.allowed);
    // The callback that opens sign-in runs exactly once on a refusal and not at all when access is
    // granted.
    EXPECT_EQ(aiLogins, c.allowed ? 0 : 1);
    EXPECT_EQ(exportLogins, c.allowed ? 0 : 1);
  }
}

TEST_F(AuthControllerTest, WithoutAServiceNeitherExportsNorTheAssistantNeedSignIn) {
  // Only a configured service has anyone to sign in to; without one the gates would just lock
  // the user's own data and the local map commands in.
  for (const QString& base : {QStringLiteral(""), QStringLiteral("  ")}) {
    auto auth = controller(base);
    EXPECT_FALSE(auth->hasService());
    int aiLogins = 0, exportLogins = 0;
    auto exportAllowed = requireSignedInForExport(*auth, [&] { ++exportLogins; });
    ASSERT_TRUE(exportAllowed.isFinished());
    EXPECT_TRUE(exportAllowed.result());
    EXPECT_EQ(exportLogins, 0);
    EXPECT_TRUE(requireSignedInForAi(*auth, [&] { ++aiLogins; }));
    EXPECT_EQ(aiLogins, 0);
  }
  // With a service the assistant asks for sign-in as before.
  auto served = controller();
  EXPECT_TRUE(served->hasService());
  int aiLogins = 0;
  EXPECT_FALSE(requireSignedInForAi(*served, [&] { ++aiLogins; }));
  EXPECT_EQ(aiLogins, 1);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST(AccountMenuPresentation, TextsOfTheAccountEntry) {
  // Spaces are trimmed first, then exactly eleven digits are masked to the first three, four stars
  // and the last four. Ten or twelve digits are trimmed but otherwise shown whole.
  EXPECT_EQ(maskAccountPhone(" 13812345678 "), "138****5678");
  EXPECT_EQ(maskAccountPhone("1381234567"), "1381234567");
  EXPECT_EQ(maskAccountPhone(" 138123456789 "), "138123456789");
  EXPECT_EQ(maskAccountPhone(""), "");

  // A session without a refresh token is presented as signed out, even though its user has a
  // nickname and a phone.
  for (const auto& s : {std::optional<AuthSession>(), std::optional(session("a", ""))}) {
    const auto p = AccountMenuPresentation::fromSession(s);
    EXPECT_EQ(p.name, "未登录");
    EXPECT_EQ(p.subtitle, "点击登录帐号");
    EXPECT_FALSE(p.avatarUrl);
  }
  AuthSession s = session("a", "r");
  // A nickname of spaces counts as missing and gives the default name, while the subtitle still
  // shows the masked phone.
  s.user.nickname = QStringLiteral("  ");
  s.user.avatarUrl = QStringLiteral("https://files.example.test/face/3.png");
  const auto p = AccountMenuPresentation::fromSession(s);
  EXPECT_EQ(p.name, "用户");
  EXPECT_EQ(p.subtitle, "138****5678");
  EXPECT_EQ(p.avatarUrl, s.user.avatarUrl);
}
