// Capturing the map screen to the clipboard and a file.
#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "features/layout/print_layout_exporter.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/viewport_capture.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

class SavePicker : public FilePickerService {
public:
  // saveFile returns this as it stands. It starts empty, which plays a user who cancels the
  // dialog, so a test that wants a file has to set it.
  std::optional<QString> answer;
  QString title, suggested;
  QList<FileDialogFilter> filters;
  int calls = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& t, const QString& s,
                                  const QList<FileDialogFilter>& f) override {
    ++calls;
    title = t;
    suggested = s;
    filters = f;
    return answer;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

class FakeBoard : public PasteboardService {
public:
  // When false, setImage refuses and leaves the earlier image in place. A non-null image after a
  // refused copy is therefore left over from a previous one.
  bool works = true;
  QImage image;
  bool setImage(const QImage& i) override {
    if (works) image = i;
    return works;
  }
  bool setText(const QString&) override { return works; }
};

class Capture : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The fakes are registered by address. They are fixture members, so they are still alive while
    // TearDown takes the view apart.
    PlatformServices::instance().registerFilePicker(&picker);
    PlatformServices::instance().registerPasteboard(&board);
  }
  void TearDown() override {
    // The crosshair preference sits in a singleton that outlives the test, so it is switched off
    // here, where it also happens after an ASSERT has cut a test body short.
    MapPreferences::instance().setMapCenterCrosshairEnabled(false);
    MapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  void showView() {
    view->resize(400, 300);
    view->show();
    // A fatal failure here returns from this helper only; the calling test carries on with its
    // next line.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  void capture(const CaptureToFileOptions& o = {}) {
    auto f = state().viewportCapture().captureToFileAndClipboard(o);
    // qWaitFor runs the event loop while it polls, which lets the capture, the dialog answer and
    // the file write make progress on this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  QByteArray read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened is a non-fatal failure and yields empty bytes, so the caller's
    // signature check fails as well instead of crashing.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
  }

  test::ScopedPlatformServices services;
  test::TempDir dir;
  SavePicker picker;
  FakeBoard board;
};

}  // namespace

TEST_F(Capture, FileNameIsPrefixAndLocalTimeStamp) {
  // Built as local time, so the expected text holds in whatever time zone the test runs. The 123
  // milliseconds are dropped: 13:45:30.123 becomes 13-45-30.
  const QDateTime t(QDate(2024, 5, 1), QTime(13, 45, 30, 123));
  EXPECT_EQ(
      captureFileName(QStringLiteral("地图截图"), t.toMSecsSinceEpoch(), PrintExportFormat::png),
      QStringLiteral("地图截图_2024-05-01_13-45-30.png"));
  EXPECT_EQ(
      captureFileName(QStringLiteral("制图成果"), t.toMSecsSinceEpoch(), PrintExportFormat::jpeg),
      QStringLiteral("制图成果_2024-05-01_13-45-30.jpg"));
}

TEST_F(Capture, WithoutAScreenTheFailureToastAndNothingElse) {
  // The view is never shown and has no area, so the capture stops before the save dialog is
  // reached, which the zero call count confirms.
  view->resize(0, 0);
  capture();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("截图失败：地图视口不可用。"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
  EXPECT_EQ(picker.calls, 0);
  EXPECT_FALSE(state().capturing());
}

TEST_F(Capture, NameWithoutExtensionGetsItAndTheFileIsGrantedToTheAssistant) {
  showView();
  struct Case {
    QString chosen;
    QString saved;
  };
  // A bare name gains .png, and .PNG already counts as the extension whatever its case. A foreign
  // extension is kept as part of the name, so shot3.jpg is saved as shot3.jpg.png and its contents
  // always match its ending.
  const Case cases[] = {{dir.file("shot"), dir.file("shot.png")},
                        {dir.file("SHOT2.PNG"), dir.file("SHOT2.PNG")},
                        {dir.file("shot3.jpg"), dir.file("shot3.jpg.png")}};
  for (const Case& c : cases) {
    picker.answer = c.chosen;
    capture();
    const QByteArray bytes = read(c.saved);
    EXPECT_TRUE(bytes.startsWith("\x89PNG")) << c.saved.toStdString();
    EXPECT_EQ(state().panels().lastToast, QStringLiteral("已保存截图并复制到剪贴板：") + c.saved);
    EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::success);
    EXPECT_TRUE(AgentFsConfig::instance().allows(c.saved, PathPermission::readFile));
    // The read grant is kept in a singleton, so each pass takes its own back and leaves nothing
    // for later tests.
    AgentFsConfig::instance().removeDir(c.saved);
  }
  // The picker keeps only its latest arguments, so these checks describe the third pass.
  EXPECT_EQ(picker.title, QStringLiteral("保存地图截图"));
  EXPECT_TRUE(picker.suggested.startsWith(QStringLiteral("地图截图_")));
  EXPECT_TRUE(picker.suggested.endsWith(QStringLiteral(".png")));
  ASSERT_EQ(picker.filters.size(), 1);
  EXPECT_EQ(picker.filters[0].extensions, QStringList{QStringLiteral("png")});
  EXPECT_FALSE(state().capturing());
}

TEST_F(Capture, CancellingTheDialogTellsWhetherTheCopyWorked) {
  showView();
  picker.answer.reset();
  capture();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已复制截图到剪贴板（未保存文件）。"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::success);
  EXPECT_FALSE(board.image.isNull());

  // The picker's answer is still empty, so now neither the file nor the copy succeeds. The message
  // turns from success to info, since nothing was produced.
  board.works = false;
  capture();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已取消保存。"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);

  // The clipboard still refuses here. The file is saved all the same, and the message leaves out
  // the part about copying.
  picker.answer = dir.file("plain.png");
  capture();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已保存截图：") + dir.file("plain.png"));
}

TEST_F(Capture, JpegGoesToTheFileAndPngToTheClipboard) {
  showView();
  CaptureToFileOptions o;
  o.imageFormat = PrintExportFormat::jpeg;
  o.dialogTitle = QStringLiteral("导出制图成果 JPEG");
  o.fileNamePrefix = QStringLiteral("制图成果");
  o.savedMessagePrefix = QStringLiteral("已导出制图成果");
  picker.answer = dir.file("page");
  capture(o);
  const QByteArray file = read(dir.file("page.jpg"));
  // These three bytes open a JPEG stream, which shows that the contents were encoded as JPEG and
  // not merely named so.
  EXPECT_TRUE(file.startsWith("\xFF\xD8\xFF"));
  EXPECT_TRUE(picker.suggested.endsWith(QStringLiteral(".jpg")));
  EXPECT_EQ(state().panels().lastToast,
            QStringLiteral("已导出制图成果并复制到剪贴板：") + dir.file("page.jpg"));

  // The clipboard holds the lossless capture, pixel for pixel.
  auto png = state().viewportCapture().captureViewportPng();
  ASSERT_TRUE(QTest::qWaitFor([&] { return png.isFinished(); }, test::kHangGuardMs));
  ASSERT_TRUE(png.result());
  const QImage exact = QImage::fromData(*png.result(), "PNG");
  // Both sides are brought to one pixel format first, because images that store the same colours
  // in different formats do not compare reliably. The clipboard image comes from the earlier
  // capture, so the view must not change between the two.
  EXPECT_EQ(board.image.convertToFormat(QImage::Format_ARGB32),
            exact.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(Capture, TheCrosshairIsLeftOutAndTheFlagComesDown) {
  showView();
  MapPreferences::instance().setMapCenterCrosshairEnabled(true);
  MapPreferences::instance().setMapCenterCrosshairColor(QStringLiteral("red"));
  auto png = state().viewportCapture().captureViewportPng();
  // Checked before the event loop runs again, so the flag has to go up within the call itself and
  // not at some later step.
  EXPECT_TRUE(state().capturing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return png.isFinished(); }, test::kHangGuardMs));
  EXPECT_FALSE(state().capturing());
  ASSERT_TRUE(png.result());
  const QImage image = QImage::fromData(*png.result(), "PNG");
  // Without this check an image that failed to decode would have no pixels to scan, and the red
  // count would be zero for the wrong reason.
  ASSERT_FALSE(image.isNull());
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits accept pure red (255, 0, 0) and slightly blended shades, but not a half-blended
      // one such as (255, 128, 128).
      if (c.red() > 200 && c.green() < 90 && c.blue() < 90) ++red;
    }
  EXPECT_EQ(red, 0);
  // A capture that finds the flag already up (a print-layout capture raised it) leaves it.
  state().setCapturing(true);
  png = state().viewportCapture().captureViewportPng();
  ASSERT_TRUE(QTest::qWaitFor([&] { return png.isFinished(); }, test::kHangGuardMs));
  EXPECT_TRUE(state().capturing());
  // The test raised the flag itself, so it also has to lower it.
  state().setCapturing(false);
}

TEST_F(Capture, ARefusedGateEndsSilentlyAndAFailedWriteSaysSo) {
  showView();
  bool allow = false;
  MapViewParams p = state().params();
  // The lambda captures allow by reference, so changing the variable later opens the gate without
  // setting the parameters again.
  p.requireExportPermission = [&allow] { return QtFuture::makeReadyFuture(allow); };
  view->setParams(p);
  // Emptied first, so that an empty toast afterwards proves the refused capture said nothing.
  state().panels().lastToast.clear();
  capture();
  EXPECT_TRUE(state().panels().lastToast.isEmpty());
  EXPECT_EQ(picker.calls, 0);

  allow = true;
  // The parent folders do not exist, so the dialog succeeds and the write is what fails.
  picker.answer = dir.file("no/such/folder/x.png");
  capture();
  EXPECT_TRUE(state().panels().lastToast.startsWith(QStringLiteral("保存失败：")))
      << state().panels().lastToast.toStdString();
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
}

TEST(PrintLayoutExporter, EncodesPngUnchangedJpegFreshAndPdfNot) {
  QImage image(8, 8, QImage::Format_ARGB32);
  // Qt's transparent is black with zero alpha. Dropping the alpha without a white backing would
  // give a lightness near 0 instead of above 240.
  image.fill(Qt::transparent);
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  EXPECT_EQ(PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::png), png);
  const auto jpeg = PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::jpeg);
  ASSERT_TRUE(jpeg);
  // Transparent pixels land on white.
  EXPECT_GT(QImage::fromData(*jpeg, "JPEG").pixelColor(4, 4).lightness(), 240);
  // PDF is not an image encoding, so there is no result; bytes that do not decode as an image end
  // the same way.
  EXPECT_FALSE(PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::pdf));
  EXPECT_FALSE(PrintLayoutExporter::encodeImageBytes("garbage", PrintExportFormat::jpeg));
}
