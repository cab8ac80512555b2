/*
 * Fetches public documents from a loopback server and checks the request, the order in which an
 * answer is judged, and the text shown for each kind of failure. Most tests set a route, start a
 * fetch and turn the finished future into a string with one helper, so success and failure are
 * compared in the same way. One test swaps the network for a function of its own to raise an error
 * the server cannot produce. The last two need no server and cover the link and title tables.
 */
#include "core/msg_api/public_doc_client.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;

namespace {

LoopbackRoute mivo(const Json& map, int status = 200) {
  return {status, "application/mivo", MivoCodec::encode(map), false};
}

// The id is taken as Json so that a row can send 20, 20.0 or "20" and have that exact type reach
// the client.
Json doc(Json id, Json title = "隐私政策", Json content = "<p>正文</p>") {
  return Json{{"success", true},
              {"data", {{"id", id}, {"title", title}, {"content", content}, {"updatedAt", "x"}}}};
}

// The message a finished fetch failed with, or "(ok)".
QString outcome(QFuture<PublicDocument> f) {
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs))
    return "(still running)";
  // Asking for the result rethrows the stored exception. Exceptions of another type get their own
  // marker, so an untranslated error cannot match an expected message.
  try {
    f.result();
  } catch (const PublicDocException& e) {
    return e.message();
  } catch (...) {
    return "(other failure)";
  }
  return "(ok)";
}

class PublicDocClientTest : public ::testing::Test {
protected:
  // Runs while the server and the clock still exist, so requests can end before the objects they
  // use are destroyed, and none carries over into the next test.
  void TearDown() override {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return MsgApiHttp::liveRequests() == 0; }, test::kHangGuardMs));
  }
  PublicDocClient client(const QString& base = {}) {
    MsgApiConfig c;
    c.baseUrl = base.isNull() ? server.baseUrl() : base;
    // With no transport given, the client uses its real HTTP one, which is what reaches the
    // loopback server.
    return PublicDocClient(c, {}, &clock);
  }
  LoopbackHttpServer server;
  ManualClock clock;
};

}  // namespace

TEST_F(PublicDocClientTest, FetchesOneDocumentWithOnlyTheAcceptHeader) {
  server.route("/pub/doc/20", mivo(doc(20, "  隐私政策  ", "  <p>正文</p> ")));
  // The path and query of the configured address are dropped: "/some/path?q=1" leaves no trace in
  // the target checked below.
  auto f = client(server.baseUrl() + "/some/path?q=1").fetch(PublicDocumentType::privacyPolicy);
  ASSERT_EQ(outcome(f), "(ok)");
  const PublicDocument d = f.result();
  EXPECT_EQ(d.type, PublicDocumentType::privacyPolicy);
  EXPECT_EQ(d.title, "隐私政策");
  EXPECT_EQ(d.content, "<p>正文</p>");
  ASSERT_EQ(server.requests().size(), 1);
  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/pub/doc/20");
  EXPECT_EQ(r.header("accept"), "application/mivo");
  EXPECT_FALSE(r.hasHeader("authorization"));
  EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(PublicDocClientTest, AnswersAreCheckedInOrder) {
  // Each row fails one step later or earlier than its neighbours. A missing "success" is accepted,
  // and 20.0 equals 20, but the text "20" ends in the general load failure and not in the mismatch
  // message. Blank messages are passed over until one has text, so " 维护中 " is used, trimmed.
  const struct {
    const char* name;
    LoopbackRoute answer;
    QString want;
  } cases[] = {
      {"success absent", mivo(Json{{"data", {{"id", 20}, {"title", "t"}, {"content", "c"}}}}),
       "(ok)"},
      {"float id", mivo(doc(20.0)), "(ok)"},
      {"other id", mivo(doc(21)), "文档内容与请求不匹配。"},
      {"no id", mivo(Json{{"data", {{"title", "t"}, {"content", "c"}}}}), "文档内容与请求不匹配。"},
      {"text id", mivo(doc("20")), "文档加载失败，请检查网络后重试。"},
      {"msg after blank message",
       mivo(Json{{"success", false}, {"message", "  "}, {"msg", " 维护中 "}}), "维护中"},
      {"only blanks", mivo(Json{{"success", false}, {"message", " "}, {"error", ""}}),
       "文档服务暂时不可用。"},
      {"blank title", mivo(doc(20, "   ")), "文档响应格式不正确。"},
      {"blank content", mivo(doc(20, "t", " \n ")), "文档内容为空。"},
      {"no data", mivo(Json{{"success", true}}), "文档响应格式不正确。"},
      {"data not a map", mivo(Json{{"data", "x"}}), "文档响应格式不正确。"},
      {"not mivo", {200, "application/json", "{\"data\":{}}", false}, "文档响应格式不正确。"},
      {"http 404", mivo(doc(20), 404), "文档加载失败：HTTP 404"},
  };
  for (const auto& c : cases) {
    server.route("/pub/doc/20", c.answer);
    EXPECT_EQ(outcome(client().fetch(PublicDocumentType::privacyPolicy)), c.want) << c.name;
  }
}

TEST_F(PublicDocClientTest, TransportFailuresHaveTheirOwnTexts) {
  server.route("/pub/doc/21", {200, "application/mivo", {}, true});
  auto stalled = client().fetch(PublicDocumentType::userServiceAgreement);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  // One jump of exactly 30,000 ms is enough, so the deadline counts as reached at that value. It
  // comes after the server has seen the request, when the wait has already begun.
  clock.advance(30'000);
  EXPECT_EQ(outcome(stalled), "文档加载超时，请稍后重试。");

  const QString closed =
      QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  EXPECT_EQ(outcome(client(closed).fetch(PublicDocumentType::privacyPolicy)),
            "文档加载失败，请检查网络后重试。");
  // An empty literal is a non-null QString, so the fixture passes it on instead of putting in the
  // server's address.
  EXPECT_EQ(outcome(client("").fetch(PublicDocumentType::privacyPolicy)), "请先配置服务地址。");
}

TEST_F(PublicDocClientTest, BodiesOverTheLimitAreRefused) {
  // One byte past the limit is the smallest body that must be refused, and the user sees the same
  // text as for a network failure.
  const QByteArray big(PublicDocClient::maxBodyBytes + 1, 'x');
  server.route("/pub/doc/20", {200, "application/mivo", big, false});
  EXPECT_EQ(outcome(client().fetch(PublicDocumentType::privacyPolicy)),
            "文档加载失败，请检查网络后重试。");
}

TEST_F(PublicDocClientTest, AnyOtherTransportErrorIsANetworkFailure) {
  MsgApiConfig c;
  c.baseUrl = "https://docs.example.test";
  QUrl seen;
  // Stands in for the network. It writes to a local by reference, so that local has to be declared
  // before the client and outlive the fetch.
  PublicDocClient fake(c, [&](const QUrl& uri, const PublicDocClient::Headers& headers, qint64 t) {
    seen = uri;
    EXPECT_EQ(headers.size(), 1);
    EXPECT_EQ(t, 30'000);
    // This is not the client's own exception type, so it has to be translated on the way out;
    // otherwise the helper would answer "(other failure)".
    return QtFuture::makeExceptionalFuture<PublicDocTransportResponse>(
        std::make_exception_ptr(std::runtime_error("tls")));
  });
  EXPECT_EQ(outcome(fake.fetch(PublicDocumentType::permissionUsage)),
            "文档加载失败，请检查网络后重试。");
  EXPECT_EQ(seen.toString(), "https://docs.example.test/pub/doc/24");
}

TEST(PublicDocumentLinks, SlugsNameDocumentsOnlyInRelativeLinks) {
  using T = PublicDocumentType;
  // Blanks around the link, leading folders, the query and the fragment are ignored, and the last
  // path segment decides. A scheme or a leading "//" means another place, so the slug no longer
  // counts. Case matters, and a trailing slash leaves an empty last segment.
  const struct {
    const char* link;
    std::optional<T> want;
  } cases[] = {
      {"user-service-agreement.html", T::userServiceAgreement},
      {" ../a/privacy-policy.html?x#y ", T::privacyPolicy},
      {"docs/permission-usage.html", T::permissionUsage},
      {"third-party-services-list.html#top", T::thirdPartyServices},
      {"https://h/privacy-policy.html", std::nullopt},
      {"//h/privacy-policy.html", std::nullopt},
      {"mailto:privacy-policy.html", std::nullopt},
      {"Privacy-Policy.html", std::nullopt},
      {"privacy-policy.html/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvePublicDocumentLink(c.link), c.want) << c.link;
}

// Titles and ids are gathered in one pass and compared as lists, so the order of the types is
// checked along with each pairing.
TEST(PublicDocumentLinks, TheFiveDocumentsInOrder) {
  QStringList titles;
  QList<int> ids;
  for (auto t : allPublicDocumentTypes()) {
    titles << publicDocumentTitle(t);
    ids << publicDocumentId(t);
  }
  EXPECT_EQ(titles, (QStringList{"隐私政策", "用户服务协议", "个人信息收集清单",
                                 "第三方服务共享清单", "应用权限使用说明"}));
  EXPECT_EQ(ids, (QList<int>{20, 21, 22, 23, 24}));
}
