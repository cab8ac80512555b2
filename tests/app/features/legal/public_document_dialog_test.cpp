/*
 * Exercises the public document dialog: loading, failure and reload, links, images and size. Most
 * tests inject a loader whose requests wait in `pending`, so the test decides when and how each
 * one ends and can count them. The dialog takes up a finished request through the event loop,
 * which is why the tests wait for a condition with a time limit instead of checking at once. Two
 * tests run a loopback HTTP server: one to prove that nothing is fetched, the other to take the
 * default loader through a real request.
 */
#include "features/legal/public_document_dialog.h"
#include "app/features/legal/legal_test_support.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <QLabel>
#include <QPushButton>

using namespace terrakit;
using test::WindowFixture;

namespace {

// Uses the type's own title; a test that needs a different title from the service builds its
// document by hand.
PublicDocument docOf(PublicDocumentType type, const QString& html) {
  return {type, publicDocumentTitle(type), html};
}

struct PublicDocumentDialogTest : WindowFixture {
  // A loader that answers by hand: each request waits in `pending` until completed.
  QList<QPair<PublicDocumentType, Completer<PublicDocument>>> pending;
  PublicDocumentDialog::Loader loader() {
    return [this](PublicDocumentType t) {
      Completer<PublicDocument> c;
      // The entry in the list shares its state with `c`, so completing it later finishes the
      // future returned here.
      pending << qMakePair(t, c);
      return c.future();
    };
  }
  PublicDocumentDialog* open(PublicDocumentType type) {
    showPublicDocumentDialog(context, type, loader());
    settle();
    // The dialog opened last is the one wanted; null tells the caller that none opened.
    auto dialogs = openDialogs<PublicDocumentDialog>();
    return dialogs.isEmpty() ? nullptr : dialogs.last();
  }
};

}  // namespace

TEST_F(PublicDocumentDialogTest, LoadsShowsAndRetriesAfterAFailure) {
  auto* d = open(PublicDocumentType::privacyPolicy);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->isLoading());
  EXPECT_EQ(d->headerTitle(), "隐私政策");
  ASSERT_EQ(pending.size(), 1);
  // The message of a PublicDocException reaches the reader unchanged, unlike that of other
  // exceptions, tried at the end of this test.
  pending[0].second.fail(std::make_exception_ptr(PublicDocException("文档加载失败：HTTP 404")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->isLoading(); }, test::kHangGuardMs));
  EXPECT_EQ(d->error(), "文档加载失败：HTTP 404");
  ASSERT_TRUE(d->reloadButton()->isVisible());
  d->reloadButton()->click();
  ASSERT_EQ(pending.size(), 2);
  // Reloading asks for the same document again through a new request.
  EXPECT_EQ(pending[1].first, PublicDocumentType::privacyPolicy);
  pending[1].second.complete({PublicDocumentType::privacyPolicy, "服务端标题", "<p>正文</p>"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->document().has_value(); }, test::kHangGuardMs));
  // Once loaded, the title sent with the document replaces the type's built-in one.
  EXPECT_EQ(d->headerTitle(), "服务端标题");
  EXPECT_TRUE(d->view()->toPlainText().contains("正文"));

  // Another loader's own errors get the general text.
  d->_load(PublicDocumentType::privacyPolicy);
  pending.last().second.fail(std::make_exception_ptr(std::runtime_error("boom")));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return d->error() == std::optional<QString>("文档加载失败，请稍后重试。"); },
      test::kHangGuardMs));
}

TEST_F(PublicDocumentDialogTest, LinksSwitchDocumentsOrGoToTheClipboard) {
  auto* d = open(PublicDocumentType::privacyPolicy);
  ASSERT_TRUE(d);
  pending[0].second.complete(docOf(PublicDocumentType::privacyPolicy, "<a href=\"x\">x</a>"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->document().has_value(); }, test::kHangGuardMs));

  // The signal is emitted by hand, so the loaded page need not contain this link.
  d->view()->anchorClicked(QUrl("user-service-agreement.html"));
  EXPECT_TRUE(d->isLoading());
  // The header changes to the new type's title at once, before the answer arrives.
  EXPECT_EQ(d->headerTitle(), "用户服务协议");
  ASSERT_EQ(pending.size(), 2);
  EXPECT_EQ(pending[1].first, PublicDocumentType::userServiceAgreement);
  pending[1].second.complete(docOf(PublicDocumentType::userServiceAgreement, "<p>协议</p>"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->document().has_value(); }, test::kHangGuardMs));

  // A relative document name switched documents above, but a full web address is copied even when
  // it ends in a document's file name. A tel link is copied without its scheme, so tel:10086 gives
  // 10086. Other schemes get the refusal toast.
  const struct {
    const char* link;
    QString copied;
    QString toast;
  } cases[] = {
      {"https://h/privacy-policy.html", "https://h/privacy-policy.html",
       "链接已复制，请在相应应用中打开。"},
      {"http://example.test/a?b=1", "http://example.test/a?b=1",
       "链接已复制，请在相应应用中打开。"},
      {"tel:10086", "10086", "链接已复制，请在相应应用中打开。"},
      {"mailto:a@b.test", "", "暂不支持打开此链接。"},
      {"javascript:alert(1)", "", "暂不支持打开此链接。"},
  };
  for (const auto& c : cases) {
    // Text and toasts are cleared for each case, so a result left by the previous link cannot
    // satisfy the next check.
    pasteboard.texts.clear();
    toasts.dismissAll();
    d->_handleUrl(c.link);
    settle();
    EXPECT_EQ(pasteboard.texts.value(0), c.copied) << c.link;
    EXPECT_EQ(lastToast(), c.toast) << c.link;
  }
  EXPECT_EQ(pending.size(), 2);  // none of those fetched anything
  EXPECT_FALSE(d->view()->openLinks());
  EXPECT_FALSE(d->view()->openExternalLinks());
}

TEST_F(PublicDocumentDialogTest, ImagesAreNeverRequested) {
  test::LoopbackHttpServer server;
  // Three ways to name an image: an upper-case tag with double quotes, a lower-case tag with
  // single quotes, and a CSS background.
  const QString html = QStringLiteral(
                           "<p>前</p><IMG SRC=\"%1/a.png\"><img src='%1/b.png' alt=x/>"
                           "<p style=\"background-image:url(%1/c.png)\">后</p>")
                           .arg(server.baseUrl());
  auto* d = open(PublicDocumentType::privacyPolicy);
  ASSERT_TRUE(d);
  pending[0].second.complete(docOf(PublicDocumentType::privacyPolicy, html));
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->document().has_value(); }, test::kHangGuardMs));
  // Layout and painting are forced because a text document may ask for its images only then.
  d->view()->document()->adjustSize();
  d->repaint();
  settle();
  EXPECT_FALSE(d->view()->toHtml().contains("a.png", Qt::CaseInsensitive));
  EXPECT_FALSE(d->view()->toHtml().contains("b.png"));
  // What remains may ask the view for a resource, which answers nothing and fetches nothing.
  EXPECT_TRUE(d->view()
                  ->loadResource(QTextDocument::ImageResource, QUrl(server.baseUrl() + "/d.png"))
                  .isNull());
  // Lets events still in the queue run before the requests are counted.
  QCoreApplication::processEvents();
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST(PublicDocumentDialogFrame, FillsSmallWindowsAndClampsOthers) {
  // A window under 600 wide or under 620 high is filled completely. Otherwise the expected size
  // leaves 80 of the width and 96 of the height, up to 820 × 760: 600 × 620 gives 520 × 524, while
  // 1280 × 720 gives 820 (1200 before the cap) × 624.
  const struct {
    QSize window;
    bool fullscreen;
    QSize size;
  } cases[] = {
      {{599, 900}, true, {599, 900}},    {{1280, 619}, true, {1280, 619}},
      {{1280, 720}, false, {820, 624}},  {{600, 620}, false, {520, 524}},
      {{2000, 1200}, false, {820, 760}},
  };
  for (const auto& c : cases) {
    const auto f = PublicDocumentDialog::frameFor(c.window);
    EXPECT_EQ(f.fullscreen, c.fullscreen) << c.window.width();
    EXPECT_EQ(f.size, c.size) << c.window.width();
  }
}

TEST_F(PublicDocumentDialogTest, TheFrameFollowsTheWindow) {
  showAt(QSize(599, 800));
  auto* small = open(PublicDocumentType::privacyPolicy);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->objectName(), "public-document-fullscreen");
  EXPECT_EQ(small->size(), QSize(599, 800));
  EXPECT_EQ(small->content()->objectName(), "public-document-dialog");
  // Removed before the window grows, so the next open() cannot pick up the small dialog.
  delete small;
  showAt(QSize(1280, 720));
  auto* wide = open(PublicDocumentType::privacyPolicy);
  ASSERT_TRUE(wide);
  EXPECT_NE(wide->objectName(), "public-document-fullscreen");
  EXPECT_EQ(wide->size(), QSize(820, 624));
}

TEST_F(PublicDocumentDialogTest, TheDefaultLoaderFetchesFromTheConfiguredService) {
  test::LoopbackHttpServer server;
  server.route("/pub/doc/22",
               {200, "application/mivo",
                MivoCodec::encode(Json{
                    {"data", {{"id", 22}, {"title", "清单"}, {"content", "<p>清单内容</p>"}}}}),
                false});
  // The address is shared by the whole process, so it is put back straight after the call, before
  // an assertion can leave the test early. The test therefore also requires the loader to read it
  // during the call.
  const QString saved = MsgApiConfig::instance().baseUrl;
  MsgApiConfig::instance().baseUrl = server.baseUrl();
  showPublicDocumentDialog(context, PublicDocumentType::personalInformationList);
  MsgApiConfig::instance().baseUrl = saved;
  settle();
  auto dialogs = openDialogs<PublicDocumentDialog>();
  ASSERT_EQ(dialogs.size(), 1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dialogs[0]->document().has_value(); }, test::kHangGuardMs));
  EXPECT_EQ(dialogs[0]->headerTitle(), "清单");
  // The server is local to this test, so no request may still be running when it goes away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return MsgApiHttp::liveRequests() == 0; }, test::kHangGuardMs));
}
