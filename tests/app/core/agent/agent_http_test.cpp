/*
 * Runs AgentHttp's get, postJson and postText against loopback servers and compares the answer
 * text, or the exact message shown on failure, with what is expected. The fixture installs a
 * config driven by a manual clock, so the time limit is reached by advancing that clock and not by
 * waiting. Helpers turn each returned future into a value or a failure message, after which the
 * tests look at what the server recorded. Tests about volume compare AgentHttp::bytesRead() with a
 * reading taken beforehand, because the counter is shared by all requests.
 */
#include "core/agent/agent_http.h"
#include "core/agent/agent_net_config.h"
#include "core/app_clock.h"
#include "support/loopback_flood_server.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>

using namespace terrakit;
using test::LoopbackFeed;
using test::LoopbackHttpServer;
using test::LoopbackRoute;
using test::LoopbackStream;

namespace {

const QString kTimeout = QStringLiteral("请求超时（10s）：网络不可达或服务未响应。");
const QString kRefused = QStringLiteral("网络不可达或服务未启动（连接失败）。");

// Only the clock's address is stored, so the clock must outlive every use of the config.
AgentNetConfig configOn(AppClock* clock) {
  AgentNetConfig c = AgentNetConfig::builtIn();
  c.clock = clock;
  return c;
}

class AgentHttpTest : public ::testing::Test {
protected:
  AgentHttpTest() : config(configOn(&clock)) {}
  // Runs before the members are destroyed, so requests still winding down finish while the clock,
  // config and server exist. qWaitFor keeps events flowing meanwhile.
  void TearDown() override {
    EXPECT_TRUE(QTest::qWaitFor([] { return AgentHttp::liveRequests() == 0; }, test::kHangGuardMs));
  }

  QUrl url(const char* path) const { return QUrl(server.baseUrl() + QString::fromLatin1(path)); }
  // Waits until the server holds `n` requests.
  void awaitRequests(int n) {
    // The count covers the server's whole life, so a test's second request is awaited with 2, not
    // 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= n; }, test::kHangGuardMs));
  }

  // Declared before config, whose initialiser takes its address; members are destroyed in reverse
  // order, so the clock also goes after it.
  ManualClock clock;
  AgentNetConfig::Scoped config;
  LoopbackHttpServer server;
};

QString failure(const QFuture<QString>& f) { return test::failureMessage<AgentNetException>(f); }

TEST_F(AgentHttpTest, SilentAndTricklingServersFailAtTheOneLimit) {
  // Silent: the connection is taken, nothing comes back.
  LoopbackRoute silent;
  silent.stall = true;
  server.route("/silent", silent);
  QFuture<QString> quiet = AgentHttp::get(url("/silent"));
  awaitRequests(1);
  // One millisecond short of 10,000. Processing events gives an early timeout the chance to show
  // itself before the check; the last millisecond then reaches the limit.
  clock.advance(9'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(quiet.isFinished());
  clock.advance(1);
  EXPECT_EQ(failure(quiet), kTimeout);

  // Trickling: data keeps coming, but the whole answer is not done within the limit.
  LoopbackStream trickle;
  trickle.contentType = "text/plain";
  trickle.chunks = {"a"};
  trickle.end = LoopbackStream::End::stall;
  server.routeStream("/trickle", trickle);
  QFuture<QString> slow = AgentHttp::get(url("/trickle"));
  awaitRequests(2);
  // Four steps of 2,500 ms add up to exactly 10,000 ms, with a byte pushed before each. A limit
  // that restarted on new data would never see more than 2,500 ms pass and would not fire.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(server.push("b"));
    clock.advance(2'500);
  }
  EXPECT_EQ(failure(slow), kTimeout);
}

TEST_F(AgentHttpTest, UnreachableAndUnsendableTargetsFailAsRefused) {
  const QUrl closed(
      QStringLiteral("http://127.0.0.1:%1/search").arg(LoopbackHttpServer::closedPort()));
  // An endpoint left empty by the build, and schemes that would read this machine's files.
  const QList<QUrl> targets = {closed,
                               QUrl(AgentNetConfig::builtIn().webServiceBaseUrl + "/search"),
                               QUrl(QStringLiteral("file:///etc/hostname")),
                               QUrl(QStringLiteral("qrc:/assets/data/cn_gazetteer.json")),
                               QUrl(QStringLiteral("data:text/plain,hello"))};
  for (const QUrl& target : targets) {
    SCOPED_TRACE(target.toString().toStdString());
    EXPECT_EQ(failure(AgentHttp::get(target)), kRefused);
  }
}

TEST_F(AgentHttpTest, StatusesAndBodies) {
  server.route("/missing", {404, "text/plain", "nope", false});
  server.route("/empty", {204, "text/plain", "", false});
  server.route("/ok", {200, "application/json", R"({"名称":"成都"})", false});
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this answer must fail despite its
  // status 200.
  server.route("/bad", {200, "text/plain", QByteArray("ab\xff\xfe", 4), false});
  server.route("/error", {503, "application/json", R"({"error":"busy"})", false});

  EXPECT_EQ(failure(AgentHttp::get(url("/missing"))), QStringLiteral("服务返回 HTTP 404"));
  EXPECT_EQ(failure(AgentHttp::get(url("/error"))), QStringLiteral("服务返回 HTTP 503"));
  // An empty body is a successful empty string, not a failure.
  EXPECT_EQ(test::valueOf(AgentHttp::get(url("/empty"))), QString());
  EXPECT_EQ(test::valueOf(AgentHttp::get(url("/ok"))), QStringLiteral(R"({"名称":"成都"})"));
  EXPECT_TRUE(failure(AgentHttp::get(url("/bad"))).startsWith(QStringLiteral("网络请求失败：")));
}

TEST_F(AgentHttpTest, RequestsCarryTheFixedHeadersAndUtf8Bodies) {
  server.route("/search", {200, "application/json", "{}", false});
  server.route("/interpreter", {200, "application/json", "{}", false});
  server.route("/page", {200, "text/plain", "x", false});

  EXPECT_EQ(test::valueOf(AgentHttp::postJson(url("/search"), Json{{"query", "杭州 西湖"}})), "{}");
  EXPECT_EQ(test::valueOf(AgentHttp::postText(url("/interpreter"), "data=%5Bout%3Ajson%5D")), "{}");
  EXPECT_EQ(test::valueOf(AgentHttp::get(url("/page"))), "x");
  // Each call above is waited for before the next starts, so the records are in call order. A
  // wrong count stops the test here, before the loop indexes three entries.
  ASSERT_EQ(server.requests().size(), 3);

  struct Case {
    QByteArray method;
    QByteArray contentType;  // empty: none sent
    QByteArray body;
  };
  const Case cases[] = {
      {"POST", "application/json", QStringLiteral(R"({"query":"杭州 西湖"})").toUtf8()},
      {"POST", "application/x-www-form-urlencoded", "data=%5Bout%3Ajson%5D"},
      {"GET", "", ""},
  };
  for (int i = 0; i < 3; ++i) {
    const auto& r = server.requests()[i];
    SCOPED_TRACE(r.target.toStdString());
    EXPECT_EQ(r.method, cases[i].method);
    EXPECT_EQ(r.header("user-agent"), "terrakit/1.0 (desktop GIS assistant)");
    EXPECT_EQ(r.header("accept"), "application/json, text/plain, */*");
    // For the GET the header must be absent altogether, not merely empty.
    EXPECT_EQ(r.hasHeader("content-type"), !cases[i].contentType.isEmpty());
    if (!cases[i].contentType.isEmpty()) {
      EXPECT_EQ(r.header("content-type"), cases[i].contentType);
    }
    EXPECT_EQ(r.body, cases[i].body);
  }
}

TEST_F(AgentHttpTest, AnAnswerPastTheBodyBoundEndsTheRequest) {
  LoopbackFeed feed;
  feed.contentType = "text/plain";
  feed.next = [] { return QByteArray(1024 * 1024, 'x'); };
  const qint64 readBefore = AgentHttp::bytesRead();
  // Paced by what the client has read, not by what the sockets hold.
  feed.ready = [&] { return AgentHttp::bytesRead() - readBefore >= server.fedBytes(); };
  server.routeFeed("/endless", feed);
  const QString message = failure(AgentHttp::get(url("/endless")));
  EXPECT_EQ(message, QStringLiteral("网络请求失败：响应超过 16 MiB。"));
  // The client stopped at the chunk that crossed the bound.
  EXPECT_LE(AgentHttp::bytesRead() - readBefore, AgentHttp::maxBodyBytes + 1024 * 1024);
  // The client closed the connection: the feed stopped there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}

// A service that floods the answer to a request with a body while the UI thread is busy
// elsewhere: the connection pushes back on it, so it can write no more than what may be in
// flight (the read-ahead, as much again in the network thread's hands, the kernel's buffers).
TEST_F(AgentHttpTest, AFloodingServiceWaitsWhileTheThreadIsBusy) {
  constexpr qint64 kMiB = 1024 * 1024;
  const qint64 inFlight = 2 * kMiB + test::LoopbackFloodServer::kernelBufferBytes();
  // Offers 1 GiB in 64 KiB pieces, far more than the bounds below permit, so a sender that isn't
  // held back shows up clearly.
  test::LoopbackFloodServer flood(QByteArray(64 * 1024, 'x'), 1024 * kMiB);
  const qint64 readBefore = AgentHttp::bytesRead();
  const auto taken = [&] { return AgentHttp::bytesRead() - readBefore; };
  // Stays -1 if the timer never takes its measurement, which the later check for at least 0
  // catches.
  qint64 aheadWhileHeld = -1;
  QTimer otherWork;
  QObject::connect(&otherWork, &QTimer::timeout, [&] {
    // The zero-interval timer fires on each pass of the event loop; it waits for the first bytes
    // to be read, then stops itself so the hold happens once.
    if (taken() == 0) return;
    otherWork.stop();
    // Spinning here keeps this thread from handling events. The loop ends after 20 stalls, or once
    // the sender is 32 MiB beyond the allowance, so missing back-pressure fails the check below
    // instead of hanging.
    while (flood.stalls() < 20 && flood.sent() < taken() + inFlight + 32 * kMiB)
      std::this_thread::yield();
    aheadWhileHeld = flood.sent() - taken();
  });
  otherWork.start(0);
  const QFuture<QString> answer =
      AgentHttp::postJson(QUrl(flood.baseUrl() + QStringLiteral("/search")), Json{{"q", "林地"}});
  EXPECT_EQ(failure(answer), QStringLiteral("网络请求失败：响应超过 16 MiB。"));
  EXPECT_GE(aheadWhileHeld, 0);
  EXPECT_LE(aheadWhileHeld, inFlight);
  ASSERT_TRUE(QTest::qWaitFor([&] { return flood.finished(); }, test::kHangGuardMs));
  // With the 16 MiB bound this comes to 19 MiB plus the kernel's buffers: the body, 1 MiB of slack
  // and what may be in flight.
  EXPECT_LE(flood.sent(), AgentHttp::maxBodyBytes + kMiB + inFlight);
}

}  // namespace
