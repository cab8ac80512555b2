// Exporting the print page from the map screen: the summary, the page picture at its exact
// pixel size with the map drawn in its frame, the PDF, and what the user is told.
#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "core/platform/platform_services.h"
#include "features/layout/print_layout_export_dialog.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace terrakit;

namespace {

// Exports the print page through the same steps a user takes and checks the written file, the
// clipboard, the toast and the read grant. The fixture places one red layer on the map, sets the
// page range to the visible layers and then sets up the print decorations. From there exportWith
// starts an export, reads the summary dialog, presses a button and waits for the future to finish.
// The scripted picker answer decides whether a chosen format is written or cancelled. Preferences
// are redirected to a temporary directory, and grants held in a singleton are removed by the tests
// that check them in full.
class SavePicker : public FilePickerService {
public:
  // Empty means the user cancelled. The member starts that way, so an export that reaches the
  // dialog without a scripted path ends as cancelled.
  std::optional<QString> answer;
  QString title, suggested;
  int calls = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& t, const QString& s,
                                  const QList<FileDialogFilter>&) override {
    ++calls;
    title = t;
    suggested = s;
    return answer;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

class Board : public PasteboardService {
public:
  // Stays null until something is copied, which is how the PDF case shows that the clipboard was
  // not touched.
  QImage image;
  bool setImage(const QImage& i) override {
    image = i;
    return true;
  }
  bool setText(const QString&) override { return true; }
};

// One red square polygon over (0, 0)–(0.02, 0.02) in Mercator.
std::shared_ptr<MapLayer> squareLayer() {
  const float a = 0, b = 0.02f;
  // The ring has five vertices because the first is repeated to close it: (0, 0), (0.02, 0),
  // (0.02, 0.02), (0, 0.02), (0, 0). The 5s in the index arrays match that count, and the bounds
  // repeat the same corners, so a change of shape has to touch all of them.
  auto data = std::make_shared<LayerData>(
      4326, 1, QStringLiteral("Polygon"), QStringList{}, Float32Array{a, a, b, a, b, b, a, b, a, a},
      Uint32Array{5}, Uint32Array{0}, std::array<double, 4>{a, a, b, b}, QList<AttrMap>{AttrMap{}},
      Uint32Array{0, 1}, Uint32Array{0, 5}, Float32Array{a, a, b, b});
  auto layer = std::make_shared<MapLayer>(QStringLiteral("sq"), QStringLiteral("方块"),
                                          QColor(0xD0, 0x20, 0x20), data);
  return layer;
}

class PrintExportFlow : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // Points the preferences at a fresh directory, so values stored by an earlier test cannot
    // change the page settings.
    AppPrefs::instance().resetForTesting(prefsDir.path());
    PlatformServices::instance().registerFilePicker(&picker);
    PlatformServices::instance().registerPasteboard(&board);
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
    state().layers().insertOnTop(LRef::vector(squareLayer()));
    // Apart from the range, the default page settings apply. The pixel sizes expected below rest
    // on those defaults being A4 portrait at 300 dpi.
    state().print()._printLayoutSpec =
        PrintLayoutSpec().copyWith({.rangeMode = PrintLayoutRangeMode::visibleLayers});
    state().print()._ensurePrintLayoutDecorations();
  }
  void TearDown() override {
    // The view goes first, so it is no longer there to react when the preferences are reset.
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  MapPrintPart& print() { return state().print(); }
  const QString& toast() { return state().panels().lastToast; }

  // Starts the export, waits for the summary and presses `choice` (none closes it).
  void exportWith(std::optional<PrintExportFormat> choice,
                  PrintExportFormat seed = PrintExportFormat::png,
                  std::optional<PrintLayoutSpec> settings = std::nullopt) {
    // The export now waits for the summary dialog, so the future cannot be waited on until a
    // button has been pressed below.
    QFuture<void> done = print()._exportPrintLayout(seed, settings);
    auto* dialog = test::waitForOpenDialog<PrintLayoutExportDialog>(
        QStringLiteral("print_export_summary_dialog"));
    ASSERT_TRUE(dialog);
    summaryValues.clear();
    // The texts are copied before the click, since the dialog closes with it. Tests address them
    // by position, so the order of the labels in the dialog matters.
    for (QLabel* l : dialog->findChildren<QLabel*>(QStringLiteral("summary_value"))) {
      summaryValues << l->text();
    }
    if (choice) {
      dialog->exportButton(*choice)->click();
    } else {
      dialog->cancelButton()->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, test::kHangGuardMs));
  }

  test::ScopedPlatformServices services;
  test::TempDir prefsDir;
  test::TempDir dir;
  SavePicker picker;
  Board board;
  QStringList summaryValues;
};

TEST_F(PrintExportFlow, PngAndJpegHaveThePagesPixelsWithTheMapInTheFrame) {
  // Taken as a copy before the exports, so the sampling point below does not depend on what they
  // do to the page.
  const PrintLayoutItem frame = *print()._printLayoutPage->mapFrameItem();
  struct Case {
    PrintExportFormat format;
    const char* name;
    const char* title;
  };
  // The JPEG case passes a name without an extension and expects page.jpg, while the PNG case
  // passes a complete name that must stay unchanged.
  for (const Case& c : {Case{PrintExportFormat::png, "page.png", "导出制图成果 PNG"},
                        Case{PrintExportFormat::jpeg, "page", "导出制图成果 JPEG"}}) {
    picker.answer = dir.file(QString::fromLatin1(c.name));
    // Cleared on each pass, so the size check below cannot be met by the previous pass's image.
    board.image = QImage();
    exportWith(c.format);
    EXPECT_EQ(picker.title, QString::fromUtf8(c.title));
    EXPECT_TRUE(picker.suggested.startsWith(QStringLiteral("制图成果_")));
    const QString saved =
        c.format == PrintExportFormat::jpeg ? dir.file("page.jpg") : dir.file("page.png");
    EXPECT_EQ(toast(), QStringLiteral("已导出制图成果并复制到剪贴板：") + saved);
    QImage image(saved);
    // A4 at 300 dpi: 210 / 25.4 * 300 = 2480.3 and 297 / 25.4 * 300 = 3507.9, rounded to 2480 by
    // 3508.
    ASSERT_EQ(image.size(), QSize(2480, 3508)) << c.name;
    // The clipboard holds the page as PNG decoded, whatever the file's format.
    EXPECT_EQ(board.image.size(), QSize(2480, 3508));
    // Converts the frame's centre from millimetres to pixels, about 11.81 per millimetre. A centre
    // at 105 mm, for example, falls on column 1240.
    const QPoint centre(int(frame.rectMm.center().x() * 2480 / 210.0),
                        int(frame.rectMm.center().y() * 3508 / 297.0));
    // The layer's red at its fill opacity over the map's pale-blue background: red leads
    // (the background alone has blue leading).
    const QColor pixel = image.pixelColor(centre);
    // The margin of 20 leaves room for the small colour shifts that JPEG compression brings.
    EXPECT_GT(pixel.red(), pixel.green() + 20) << c.name;
    EXPECT_GT(pixel.red(), pixel.blue() + 20) << c.name;
    // This corner lies on bare paper. It would show another colour if the map spilled out of its
    // frame or the page had no white backing.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white)) << c.name;
    EXPECT_TRUE(AgentFsConfig::instance().allows(saved, PathPermission::readFile));
    // The grant covers the saved file alone, not the folder around it.
    EXPECT_FALSE(AgentFsConfig::instance().allows(dir.file("other.png"), PathPermission::readFile));
    AgentFsConfig::instance().removeDir(saved);
  }
  EXPECT_FALSE(state().capturing());
}

TEST_F(PrintExportFlow, PixelSizeFollowsThePageSettings) {
  struct Case {
    PrintPageSize size;
    PrintPageOrientation orientation;
    int dpi;
    QSize pixels;
  };
  // The sizes are millimetres / 25.4 * dpi, rounded. A4 at 96 dpi gives 793.7 by 1122.5, so 794 by
  // 1123; A3 landscape at 300 dpi gives 4960.6 by 3507.9, so 4961 by 3508.
  for (const Case& c :
       {Case{PrintPageSize::a4, PrintPageOrientation::portrait, 96, {794, 1123}},
        Case{PrintPageSize::a3, PrintPageOrientation::landscape, 300, {4961, 3508}}}) {
    print()._applyPrintLayoutSpec(print()._printLayoutSpec.copyWith(
        {.pageSize = c.size, .orientation = c.orientation, .dpi = c.dpi}));
    EXPECT_EQ(print()._renderPrintLayoutPage().size(), c.pixels);
  }
}

TEST_F(PrintExportFlow, PdfIsOnePageOfThePaperSize) {
  picker.answer = dir.file("page");
  exportWith(PrintExportFormat::pdf);
  const QString saved = dir.file("page.pdf");
  EXPECT_EQ(picker.title, QStringLiteral("导出制图成果 PDF"));
  EXPECT_EQ(toast(), QStringLiteral("已导出制图成果 PDF：") + saved);
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Latin-1 maps each byte to one character, so the binary streams in the file cannot upset the
  // text searches that follow.
  const QString text = QString::fromLatin1(file.readAll());
  // The word boundary keeps the page tree's /Pages entry out of the count.
  EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))), 1);
  const QRegularExpressionMatch box =
      QRegularExpression(QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)"))
          .match(text);
  ASSERT_TRUE(box.hasMatch());
  // PDF units are 1/72 inch: 210 mm / 25.4 * 72 = 595.28 wide and 297 mm / 25.4 * 72 = 841.89
  // high.
  EXPECT_NEAR(box.captured(1).toDouble(), 595.28, 0.5);
  EXPECT_NEAR(box.captured(2).toDouble(), 841.89, 0.5);
  // The page is embedded as a picture at its full 300 dpi pixel size, not scaled down to the
  // paper's point size.
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("/Width\\s+2480\\b"))));
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("/Height\\s+3508\\b"))));
  EXPECT_TRUE(board.image.isNull());  // the PDF leaves the clipboard alone
  EXPECT_TRUE(AgentFsConfig::instance().allows(saved, PathPermission::readFile));
  AgentFsConfig::instance().removeDir(saved);
}

TEST_F(PrintExportFlow, SummaryTextsClosingAndCancelling) {
  // Fixed scale: ASCII colon with separators; fitted: full-width colon without.
  const PrintLayoutSpec fixed =
      print()._printLayoutSpec.copyWith({.rangeMode = PrintLayoutRangeMode::currentView,
                                         .scaleMode = PrintScaleMode::fixedScale,
                                         .scaleDenominator = 10000});
  exportWith(std::nullopt, PrintExportFormat::png, fixed);
  // QStringList::value gives an empty string for a missing position, so a shorter summary fails
  // the comparison instead of crashing. Position 0 is the range and position 4 the scale.
  EXPECT_EQ(summaryValues.value(0), QStringLiteral("当前视图"));
  EXPECT_EQ(summaryValues.value(4), QStringLiteral("固定比例尺 1:10,000"));
  EXPECT_EQ(print()._printLayoutSpec, fixed);  // adopted even though nothing was exported

  // Derived from the fixed spec, so the denominator 10000 is still stored; with a fitted scale the
  // text must come from the computed ratio instead.
  const PrintLayoutSpec fitted = fixed.copyWith(
      {.rangeMode = PrintLayoutRangeMode::selectedLayers, .scaleMode = PrintScaleMode::fitExtent});
  // toast() returns a reference, so the text is copied here to have something to compare with
  // after the export.
  const QString lastToast = toast();
  exportWith(std::nullopt, PrintExportFormat::png, fitted);
  EXPECT_EQ(summaryValues.value(0), QStringLiteral("选中图层"));
  EXPECT_EQ(summaryValues.value(4), QStringLiteral("自动比例尺 ") +
                                        print()._effectivePrintLegendTemplate()->scaleRatioText());
  EXPECT_TRUE(summaryValues.value(4).contains(QStringLiteral("1：")));
  // Closed without a choice: no save dialog, no message.
  EXPECT_EQ(picker.calls, 0);
  EXPECT_EQ(toast(), lastToast);

  // This time a format is chosen and the save dialog is what gets cancelled, which does produce a
  // message, unlike closing the summary.
  picker.answer.reset();
  exportWith(PrintExportFormat::pdf);
  EXPECT_EQ(toast(), QStringLiteral("已取消导出。"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);
}

TEST_F(PrintExportFlow, AnUnwritableFolderIsAnErrorAndLeavesNoFile) {
  // A read-only folder; root writes anywhere, so there it is a folder that cannot be made.
  const bool root = geteuid() == 0;
  const QString folder = root ? dir.file("missing/below") : dir.file("locked");
  if (!root) {
    ASSERT_TRUE(QDir().mkpath(folder));
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
  }
  // Both formats are tried because each reports a failed write with its own wording.
  for (const PrintExportFormat format : {PrintExportFormat::pdf, PrintExportFormat::png}) {
    picker.answer = folder + QStringLiteral("/page");
    exportWith(format);
    EXPECT_TRUE(toast().startsWith(format == PrintExportFormat::pdf
                                       ? QStringLiteral("PDF 保存失败：")
                                       : QStringLiteral("保存失败：")))
        << toast().toStdString();
    EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
  }
  // Hidden files are included so that a leftover temporary file would be noticed. For root the
  // folder does not exist and this list is empty anyway, so the next check looks in the directory
  // above.
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(QDir(dir.path())
                  .entryList({QStringLiteral("*.pdf"), QStringLiteral("*.png")}, QDir::Files)
                  .isEmpty());
  // Write permission comes back so that no locked folder is left for the temporary directory's
  // cleanup.
  if (!root) QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(PrintExportFlow, AFailedWriteOfAnExistingFileKeepsItWhole) {
  // A path that names a folder cannot be written: the error, and the folder untouched.
  const QString folder = dir.file("taken.pdf");
  ASSERT_TRUE(QDir().mkpath(folder));
  // The path already ends in .pdf, so no extension is added and the write is aimed at the folder
  // itself.
  picker.answer = folder;
  exportWith(PrintExportFormat::pdf);
  EXPECT_TRUE(toast().startsWith(QStringLiteral("PDF 保存失败：")));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  // A failed export must not grant read access to the path that was chosen.
  EXPECT_FALSE(AgentFsConfig::instance().allows(folder, PathPermission::readFile));
}

}  // namespace
