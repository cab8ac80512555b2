/*
 * These tests cover sending feedback, the history of earlier feedback, and the helper functions
 * that turn records into display text. A scripted file picker supplies images written to a
 * temporary directory, and FakeAuth answers the uploads, the submit and the history fetch. A
 * submission uploads its images first and then sends their answers as the attachment, so the tests
 * compare auth.uploads with auth.sentAttachment. The value tests at the end need no window.
 */
#include "features/account/feedback_dialog.h"
#include "app/features/account/fake_auth.h"
#include "app/features/legal/legal_test_support.h"
#include "support/wait.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace terrakit;
using test::FakeAuth;

namespace {

// Returns whatever next holds, on each call until a test changes it, so no system dialog appears.
// The other two requests answer as if the user had cancelled.
class ScriptedPicker : public FilePickerService {
public:
  QStringList next;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool multiple) override {
    EXPECT_TRUE(multiple);
    return next;
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return std::nullopt;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

// Encodes a real 4x4 image, so the picked files hold valid PNG data whatever their names say.
QByteArray png() {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return bytes;
}

struct FeedbackTest : test::WindowFixture {
  test::AuthParts parts;
  FakeAuth auth{parts.store};
  ScriptedPicker picker;
  test::TempDir files;

  void SetUp() override {
    // The base fixture goes first, since open() later relies on the context and window it
    // provides.
    WindowFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
    // The phone given here is the one the form is expected to offer as the contact.
    auth.signIn("x", "13812345678");
  }
  FeedbackDialog* open() {
    auto* d = new FeedbackDialog(auth, context->window());
    d->setAttribute(Qt::WA_DeleteOnClose);
    openAppModal(d, true);
    settle();
    return d;
  }
  void pick(FeedbackDialog* d, const QStringList& names) {
    picker.next.clear();
    // The name decides the content: a file whose name starts with "empty" gets no bytes, any other
    // gets the PNG.
    for (const QString& n : names)
      picker.next << files.write(n, n.startsWith("empty") ? QByteArray() : png());
    d->addImagesButton()->click();
    settle();
  }
};

}  // namespace

TEST_F(FeedbackTest, SubmitNeedsVisibleContent) {
  auto* d = open();
  EXPECT_EQ(d->contactField()->text(), "13812345678");
  EXPECT_EQ(d->selectedType(), FeedbackType::issue);
  EXPECT_FALSE(d->submitButton()->isEnabled());
  // Spaces and line breaks alone do not count as content, while the single letter in the next text
  // is enough despite the spaces before it.
  d->contentField()->setPlainText("    \n ");
  EXPECT_FALSE(d->submitButton()->isEnabled());
  d->contentField()->setPlainText("   a");
  EXPECT_TRUE(d->submitButton()->isEnabled());
  // Text over the limit is cut rather than refused: 600 characters go in and 500 remain.
  d->contentField()->setPlainText(QString(600, 'x'));
  EXPECT_EQ(d->contentField()->toPlainText().size(), 500);
}

TEST_F(FeedbackTest, AttachmentsAreOneMapOrAListInOrder) {
  for (int count : {0, 1, 2}) {
    // Both logs are emptied for each round, so uploads[0] and calls entry 0 belong to the current
    // submission.
    auth.uploads.clear();
    auth.calls.clear();
    // The future finishes when the dialog is done: true after a successful submit, false after a
    // cancel.
    QFuture<std::optional<bool>> answer = showFeedbackDialog(context, auth);
    settle();
    auto* d = openDialogs<FeedbackDialog>().value(0);
    ASSERT_TRUE(d);
    d->contentField()->setPlainText("地图打不开");
    d->typeBox()->setCurrentIndex(1);
    QStringList names;
    // The upper-case extension checks that the media type lookup ignores case; image/png is
    // expected below.
    for (int i = 0; i < count; ++i) names << QStringLiteral("shot%1.PNG").arg(i);
    if (count) pick(d, names);
    ASSERT_EQ(d->images().size(), count);
    d->submitButton()->click();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
    EXPECT_EQ(answer.result(), std::optional<bool>(true));
    // No image sends no attachment at all, one sends its map directly, and two send an array in
    // the order they were picked.
    if (count == 0) {
      EXPECT_FALSE(auth.sentAttachment.has_value());
    } else if (count == 1) {
      EXPECT_EQ(*auth.sentAttachment, auth.uploads[0]);
    } else {
      EXPECT_EQ(*auth.sentAttachment, Json::array({auth.uploads[0], auth.uploads[1]}));
    }
    if (count > 0) {
      EXPECT_TRUE(auth.calls.value(0).startsWith("upload shot0.PNG image/png"));
    }
    EXPECT_EQ(auth.sentContent, "地图打不开");
  }
}

TEST_F(FeedbackTest, EmptyPicksAndFailedUploadsKeepTheForm) {
  auto* d = open();
  d->contentField()->setPlainText("内容");
  // Both files exist but have no bytes, so nothing is added and the error appears. The next pick
  // has readable images and must clear that error.
  pick(d, {"empty1.png", "empty2.png"});
  EXPECT_EQ(d->error(), "没有读取到可上传的图片。");
  EXPECT_TRUE(d->images().isEmpty());
  pick(d, {"a.png", "b.jpg"});
  EXPECT_FALSE(d->error());
  ASSERT_EQ(d->images().size(), 2);

  // Lets a.png through and fails b.jpg, so the submission breaks off halfway and "submit" must not
  // be logged.
  auth.failUploadAt = 1;
  QPointer<FeedbackDialog> guard(d);
  d->submitButton()->click();
  settle();
  // Stops the test if the dialog closed after all, because the checks below read through d.
  ASSERT_FALSE(guard.isNull());
  EXPECT_EQ(d->error(), "上传失败：HTTP 500");
  EXPECT_EQ(d->errorLabel()->text(), "上传失败：HTTP 500");
  EXPECT_EQ(d->images().size(), 2);
  EXPECT_EQ(d->contentField()->toPlainText(), "内容");
  EXPECT_FALSE(d->sending());
  EXPECT_TRUE(d->submitButton()->isEnabled());
  EXPECT_FALSE(auth.calls.contains("submit"));

  // Removing the first image must leave the second with its own name and type, not shift them.
  d->_removeImage(0);
  settle();
  ASSERT_EQ(d->images().size(), 1);
  EXPECT_EQ(d->images()[0].name, "b.jpg");
  // The file holds PNG data, so image/jpeg can only come from the .jpg extension.
  EXPECT_EQ(d->images()[0].mediaType, "image/jpeg");
}

TEST_F(FeedbackTest, CancelAnswersFalse) {
  QFuture<std::optional<bool>> answer = showFeedbackDialog(context, auth);
  settle();
  auto* d = openDialogs<FeedbackDialog>().value(0);
  ASSERT_TRUE(d);
  d->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(answer.result(), std::optional<bool>(false));
}

TEST(FeedbackValues, ImageUrlsOfAttachments) {
  // An address counts as an image by its extension, ignoring case and anything after "?". In a
  // map, an image mime type or an image file name also qualifies an address without an extension,
  // and the address is trimmed. In an array the entries keep their order and the number 5 is
  // skipped.
  const struct {
    Json attachment;
    QStringList want;
  } cases[] = {
      {"https://h/a.png", {"https://h/a.png"}},
      {"https://h/a.JPG?x=1", {"https://h/a.JPG?x=1"}},
      {"https://h/a.pdf", {}},
      {Json{{"url", " https://h/blob "}, {"mime", "image/png"}}, {"https://h/blob"}},
      {Json{{"url", "https://h/x.pdf"}, {"mime", "application/pdf"}}, {}},
      {Json{{"url", "https://h/k"}, {"name", "shot.webp"}}, {"https://h/k"}},
      {Json::array({Json{{"url", "https://h/1.gif"}}, "https://h/2.bmp", 5,
                    Json{{"url", "https://h/3"}, {"mime", "IMAGE/JPEG"}}}),
       {"https://h/1.gif", "https://h/2.bmp", "https://h/3"}},
      {42, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(feedbackImageUrls(c.attachment), c.want) << c.attachment.dump();
  EXPECT_TRUE(feedbackImageUrls(std::nullopt).isEmpty());
}

TEST(FeedbackValues, LabelsStatusesAndDates) {
  EXPECT_EQ(feedbackTypeLabelOf("issue"), "问题反馈");
  EXPECT_EQ(feedbackTypeLabelOf("suggestion"), "功能建议");
  // A type outside the known ones gets the label for "other".
  EXPECT_EQ(feedbackTypeLabelOf("bug"), "其他");
  FeedbackRecord r;
  // A reply of spaces counts as no reply, so the record is still waiting.
  r.reply = "   ";
  EXPECT_EQ(P2FeedbackHistoryStatus::fromRecord(r).label, "待处理");
  EXPECT_EQ(P2FeedbackHistoryStatus::fromRecord(r).tone, "warning");
  r.reply = "已修复";
  EXPECT_EQ(P2FeedbackHistoryStatus::fromRecord(r).label, "已回复");
  EXPECT_EQ(formatFeedbackDate(std::nullopt), "");
  // Built in local time and passed in as UTC, so the formatter has to convert back. The expected
  // text therefore holds in whatever time zone the test runs.
  const QDateTime local(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime);
  EXPECT_EQ(formatFeedbackDate(local.toUTC()), "2025-03-07 09:05");
}

TEST_F(FeedbackTest, HistoryShowsRecordsEmptinessAndFailure) {
  FeedbackRecord a;
  // Not a known type, so the card must fall back to 其他. The blank reply below and the missing date
  // test the other fallbacks.
  a.type = "complaint";
  a.feedback = "太慢";
  a.reply = "  ";
  FeedbackRecord b;
  b.type = "suggestion";
  b.feedback = "加个按钮";
  b.reply = " 好的 ";
  b.createdAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime);
  auth.records = {a, b};
  // Created without WA_DeleteOnClose, so the test deletes it at the end.
  auto* d = new FeedbackHistoryDialog(auth, context->window());
  openAppModal(d, true);
  settle();
  ASSERT_EQ(d->state(), FeedbackHistoryDialog::State::list);
  ASSERT_EQ(d->cards().size(), 2);
  // Finds a label inside one card by its object name. A renamed label would give a null pointer
  // here and crash the test rather than fail a comparison.
  const auto text = [&](int card, const char* name) {
    return d->cards()[card]->findChild<QLabel*>(name)->text();
  };
  EXPECT_EQ(text(0, "feedbackTypeBadge"), "其他");
  EXPECT_EQ(text(0, "feedbackStatusBadge"), "待处理");
  EXPECT_EQ(text(0, "feedbackReplyText"), "暂未回复");
  EXPECT_EQ(text(0, "feedbackDate"), "");
  EXPECT_EQ(text(1, "feedbackTypeBadge"), "功能建议");
  EXPECT_EQ(text(1, "feedbackStatusBadge"), "已回复");
  EXPECT_EQ(text(1, "feedbackReplyText"), "好的");
  EXPECT_EQ(text(1, "feedbackDate"), "2025-03-07 09:05");

  // The dialog shows the new state only after refreshing, which calls fetchFeedbacks() again.
  auth.records.clear();
  d->refreshButton()->click();
  settle();
  EXPECT_EQ(d->state(), FeedbackHistoryDialog::State::empty);
  EXPECT_EQ(d->panelTitle(), "暂无反馈记录");
  EXPECT_EQ(d->panelMessage(), "提交过的反馈会显示在这里。");

  // The record list is still empty, so this also shows that a failed fetch is not displayed as an
  // empty history.
  auth.failWith = "登录状态已过期，请重新登录。";
  d->refreshButton()->click();
  settle();
  EXPECT_EQ(d->state(), FeedbackHistoryDialog::State::failed);
  EXPECT_EQ(d->panelTitle(), "加载失败");
  EXPECT_EQ(d->panelMessage(), "登录状态已过期，请重新登录。");
  delete d;
}
