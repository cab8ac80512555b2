/*
 * Uploads small files to a loopback server and checks the request body, the attachment built from
 * the answer and the failure texts. The client sends the bytes as base64 and gets back a storage
 * key, from which it makes the public address under the configured file host. The final tests call
 * the two helpers for addresses and media types directly. As in any test sharing one recording
 * server, the request counts depend on how many earlier calls got past the local checks.
 */
#include "core/oss/oss_upload_client.h"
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

using test::finish;
using test::jsonAnswer;
using test::keysOf;

template <typename T>
QString failureOf(QFuture<T> f) {
  return test::failureMessage<OssUploadException>(std::move(f));
}

// Ends in a slash on purpose of the join: the expected addresses have exactly one between host and
// key.
const QString kFiles = QStringLiteral("https://files.example.test/");

class OssUploadTest : public test::MsgApiClientTest {
protected:
  OssUploadClient client(const QString& base = {}) {
    MsgApiConfig c;
    c.baseUrl = base.isNull() ? server.baseUrl() : base;
    return OssUploadClient(c, kFiles, QStringLiteral("bucket-1"), &clock);
  }
  LoopbackHttpServer server;
  ManualClock clock;
};

}  // namespace

TEST_F(OssUploadTest, UploadPostsBase64AndBuildsTheAttachmentFromTheKey) {
  // The answer's own "url" names a different host and must not show up in the result, which is
  // built from the key.
  server.route("/oss/base64",
               jsonAnswer({{"success", true},
                           {"data", {{"key", "\\feedback\\a b.png"}, {"url", "http://evil/x"}}}}));
  // The length is given explicitly: one byte for the escape, three letters, CR and LF make 6. The
  // escape ends at 89 because P is not a hex digit.
  const QByteArray png("\x89PNG\r\n", 6);
  auto f = client().uploadBytes(" t ", png, " a b.png ", "image/png");
  ASSERT_TRUE(finish(f));
  const OssUploadResult r = f.result();

  ASSERT_EQ(server.requests().size(), 1);
  const auto& req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/oss/base64");
  EXPECT_EQ(req.header("authorization"), "Bearer t");
  EXPECT_EQ(req.header("content-type"), "application/mivo");
  const Json body = MivoCodec::decodeMap(req.body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"base64", "dir", "filename"}));
  EXPECT_EQ(body["base64"], png.toBase64().toStdString());
  EXPECT_EQ(body["dir"], "feedback");
  EXPECT_EQ(body["filename"], "a b.png");

  // Backslashes become slashes, the leading one is dropped and the blank is encoded, while the
  // attachment's "name" below keeps the key just as the server sent it.
  EXPECT_EQ(r.url, "https://files.example.test/feedback/a%20b.png");
  EXPECT_EQ(r.attachmentJson(), (Json{{"bucket", "bucket-1"},
                                      {"name", "\\feedback\\a b.png"},
                                      {"url", "https://files.example.test/feedback/a%20b.png"},
                                      {"filename", "a b.png"},
                                      {"mime", "image/png"},
                                      {"size", 6}}));
  // An empty file name or media type leaves its key out of the attachment instead of writing an
  // empty text.
  OssUploadResult bare = r;
  bare.filename.clear();
  bare.mime.clear();
  EXPECT_EQ(keysOf(bare.attachmentJson()),
            (std::vector<std::string>{"bucket", "name", "url", "size"}));
}

TEST_F(OssUploadTest, FailuresMapToTheirMessages) {
  EXPECT_EQ(failureOf(client().uploadBase64(" ", "QQ==", "a.png", "image/png", 1)),
            "请先登录后再上传文件。");
  EXPECT_EQ(failureOf(client().uploadBytes("t", {}, "a.png", "image/png")), "上传内容为空。");
  EXPECT_EQ(failureOf(client(" ").uploadBase64("t", "QQ==", "a.png", "image/png", 1)),
            "请先配置服务地址。");
  // None of the three calls above may reach the server: a blank token, empty content and a blank
  // address are each caught first.
  EXPECT_TRUE(server.requests().isEmpty());

  struct Case {
    LoopbackRoute answer;
    QString message;
  };
  // A blank path and a missing data map have separate texts. When success is false the server's
  // "msg" is preferred, and HTTP errors show their status, except 401, which asks for a new login.
  const Case cases[] = {
      {jsonAnswer({{"data", {{"name", "  "}}}}), "上传返回文件路径为空。"},
      {jsonAnswer({{"data", "x"}}), "上传返回结果为空。"},
      {jsonAnswer({{"success", false}}), "文件上传失败。"},
      {jsonAnswer({{"success", false}, {"msg", "文件过大"}}), "文件过大"},
      {jsonAnswer(Json::object(), 401), "登录状态已过期，请重新登录。"},
      {jsonAnswer(Json::object(), 502), "文件上传失败：HTTP 502"},
  };
  for (const auto& c : cases) {
    server.route("/oss/base64", c.answer);
    EXPECT_EQ(failureOf(client().uploadBase64("t", "QQ==", "", "", 1)), c.message);
  }
  // The rows passed an empty file name, so the last recorded body has no "filename" key.
  EXPECT_EQ(keysOf(MivoCodec::decodeMap(server.requests().last().body)),
            (std::vector<std::string>{"base64", "dir"}));

  server.route("/oss/base64", {200, "application/json", "{}", true});
  const auto stalled = client().uploadBase64("t", "QQ==", "a.png", "image/png", 1);
  // Six rows plus this call make seven; the three refused at the start were never sent.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 7; }, test::kHangGuardMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Repeated jumps of just over 30 s also pass a deadline that was set after the first one.
        clock.advance(30'001);
        return stalled.isFinished();
      },
      test::kHangGuardMs));
  EXPECT_EQ(failureOf(stalled), "文件上传超时，请稍后重试。");
}

TEST(OssPublicUrl, KeysBecomeEncodedPathsUnderTheFileHost) {
  // The blanks around the host and its two trailing slashes must not end up in the address.
  const QString base = QStringLiteral(" https://files.example.test// ");
  EXPECT_EQ(buildPublicOssUrl(QStringLiteral("\\feedback\\a b.png"), base),
            "https://files.example.test/feedback/a%20b.png");
  // The character 图 is encoded as its three UTF-8 bytes, E5 9B BE. "#" and "?" are encoded as
  // well, since they would otherwise start a fragment or a query; parentheses stay as they are.
  EXPECT_EQ(buildPublicOssUrl(QStringLiteral(" //x/图 (1)#?.png "), base),
            "https://files.example.test/x/%E5%9B%BE%20(1)%23%3F.png");
}

TEST(OssPublicUrl, MediaTypesFollowTheExtension) {
  // The part after the last dot decides, in any case: "a.tar.Png" is a PNG. No dot, nothing after
  // it, or an unknown extension gives the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"X.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.tar.Png", "image/png"},
      {"r.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"s.mp3", "audio/mpeg"},
      {"noext", "application/octet-stream"},
      {"a.exe", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(mimeTypeFromFilename(QString::fromUtf8(name)), type) << name;
}
