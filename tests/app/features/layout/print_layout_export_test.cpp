// The export's pieces: the page's pixel size, the scale texts, the page picture at its exact
// size, the JPEG encoding and the one-page PDF, and the summary dialog.
#include "features/layout/print_layout_export_dialog.h"
#include "features/layout/print_layout_exporter.h"
#include "features/layout/print_layout_page_painter.h"
#include "features/layout/print_layout_pdf_exporter.h"
#include "support/wait.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Follows a page through the export: a spec gives the pixel size, the page is painted at exactly
// that size, and the picture becomes a PNG, a JPEG or a one-page PDF. pageWithFrame() does the
// painting and pngOf() turns its picture into the bytes that the encoders take. Failures come back
// in three ways: a null image from painting or decoding, an empty optional from encoding, and an
// exception held in the PDF's future. The summary dialog is tested apart from this path, with a
// callback that reports the chosen format.
PrintLayoutSpec specOf(PrintPageSize size, PrintPageOrientation orientation, int dpi) {
  return PrintLayoutSpec().copyWith({.pageSize = size, .orientation = orientation, .dpi = dpi});
}

// PNG is lossless and keeps alpha, so the encoders receive exactly the pixels of the image.
QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(PrintExportSizes, PixelSizeIsThePageAtTheDpiRoundedHalfAway) {
  using S = PrintPageSize;
  using O = PrintPageOrientation;
  struct Case {
    S size;
    O orientation;
    int dpi;
    QSizeF pixels;
  };
  // Each side is mm / 25.4 × dpi, rounded: A4 at 300 dpi is 2480.3 by 3507.9, giving 2480 by 3508.
  // Landscape swaps the sides, so A3 at 600 dpi is 420 mm wide, 9921.3, giving 9921.
  const Case cases[] = {{S::a4, O::portrait, 300, {2480, 3508}},
                        {S::a4, O::portrait, 96, {794, 1123}},
                        {S::a3, O::landscape, 300, {4961, 3508}},
                        {S::a3, O::landscape, 600, {9921, 7016}},
                        {S::a4, O::landscape, 150, {1754, 1240}}};
  for (const Case& c : cases) {
    EXPECT_EQ(specOf(c.size, c.orientation, c.dpi).pixelSize(), c.pixels) << c.dpi;
  }
}

TEST(PrintExportSizes, ScaleTextsAndRatios) {
  struct Case {
    int n;
    const char* text;
  };
  for (const Case& c : {Case{0, "0"}, Case{100, "100"}, Case{500, "500"}, Case{1000, "1,000"},
                        Case{25000, "25,000"}, Case{1000000, "1,000,000"}}) {
    EXPECT_EQ(PrintLayoutSpec::formatScaleDenominator(c.n), QString::fromLatin1(c.text));
  }
  const PrintLayoutSpec fixed = PrintLayoutSpec().copyWith(
      {.scaleMode = PrintScaleMode::fixedScale, .scaleDenominator = 10000});
  EXPECT_EQ(fixed.scaleLabel(), QStringLiteral("1:10,000"));
  EXPECT_EQ(PrintLayoutSpec().scaleLabel(), QStringLiteral("自动比例"));

  // The width gives 2480 / 400 = 6.2 and the height 3508 / 566, about 6.198; the expected ratio is
  // the width's, here also the larger.
  EXPECT_EQ(PrintLayoutExporter::pixelRatioForPage({2480, 3508}, QRectF(10, 20, 400, 566)), 6.2);
  // A zero side, in the page or in the target, gives the neutral ratio 1 instead of a division by
  // zero or a zero scale.
  EXPECT_EQ(PrintLayoutExporter::pixelRatioForPage({2480, 3508}, QRectF(10, 20, 0, 566)), 1);
  EXPECT_EQ(PrintLayoutExporter::pixelRatioForPage({0, 3508}, QRectF(10, 20, 400, 566)), 1);
  // The origin is scaled along with the size, because the rectangle is a place in the enlarged
  // picture.
  EXPECT_EQ(PrintLayoutExporter::sourcePageRect(QRectF(10, 20, 400, 500), 2),
            QRectF(20, 40, 800, 1000));
}

// A page whose map frame is filled with one colour.
QImage pageWithFrame(const PrintLayoutSpec& printSettings, QColor colour) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(printSettings);
  // The callback draws in the frame's own coordinates, from (0, 0) to the size it is given, not in
  // page coordinates.
  return renderPrintLayoutPage(
      page, printLayoutPixelSize(printSettings),
      [colour](QPainter& p, QSizeF size) { p.fillRect(QRectF(QPointF(0, 0), size), colour); });
}

TEST(PrintExportPicture, ThePageIsDrawnAtItsExactSizeWithTheFrameInPlace) {
  const PrintLayoutSpec printSettings =
      specOf(PrintPageSize::a4, PrintPageOrientation::portrait, 96);
  const QImage image = pageWithFrame(printSettings, QColor(0x22, 0x88, 0x44));
  // The pixel positions below are worked out for this size, so the test stops here if it differs.
  ASSERT_EQ(image.size(), QSize(794, 1123));
  EXPECT_FALSE(image.hasAlphaChannel());
  const PrintLayoutItem frame = *PrintLayoutPage::defaultLayout(printSettings).mapFrameItem();
  // Millimetres become pixels with a separate ratio for each axis, since both pixel sides are
  // rounded: 105 mm across is 105 × 794 / 210 = 397.
  const QPoint centre(int(frame.rectMm.center().x() * 794 / 210.0),
                      int(frame.rectMm.center().y() * 1123 / 297.0));
  EXPECT_EQ(image.pixelColor(centre), QColor(0x22, 0x88, 0x44));
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));  // the margin is paper

  // Without a visible frame the page is plain paper.
  const PrintLayoutPage hidden =
      PrintLayoutPage::defaultLayout(printSettings)
          .setItemVisible(QString::fromLatin1(PrintLayoutPage::kMapFrameId), false);
  // Red appears nowhere else on the page, so white at the old frame centre shows that the hidden
  // frame's callback left no mark.
  const QImage plain = renderPrintLayoutPage(
      hidden, QSize(794, 1123), [](QPainter& p, QSizeF s) { p.fillRect(QRectF({}, s), Qt::red); });
  EXPECT_EQ(plain.pixelColor(centre), QColor(Qt::white));
  // A zero side gives a null image, even with an empty paint callback.
  EXPECT_TRUE(renderPrintLayoutPage(hidden, QSize(0, 10), {}).isNull());
}

TEST(PrintExportPicture, JpegIsEncodedFromTheOpaquePageWithoutLosingItsSize) {
  const QImage page = pageWithFrame(specOf(PrintPageSize::a4, PrintPageOrientation::portrait, 96),
                                    QColor(0x30, 0x60, 0x90));
  const QByteArray png = pngOf(page);
  // PNG input asked for as PNG comes back byte for byte, with no second encoding. PDF is not a
  // picture encoding, so it gives no value.
  EXPECT_EQ(PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::png), png);
  EXPECT_EQ(PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::pdf), std::nullopt);
  const std::optional<QByteArray> jpeg =
      PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::jpeg);
  ASSERT_TRUE(jpeg);
  const QImage decoded = QImage::fromData(*jpeg, "JPEG");
  EXPECT_EQ(decoded.size(), QSize(794, 1123));
  EXPECT_EQ(PrintLayoutExporter::encodeImageBytes("not a picture", PrintExportFormat::jpeg),
            std::nullopt);
  // A transparent picture lands on white.
  QImage clear(4, 4, QImage::Format_ARGB32);
  // These pixels are black with zero alpha. JPEG has no alpha, so merely dropping it would turn
  // the picture black.
  clear.fill(Qt::transparent);
  const QImage white = QImage::fromData(
      *PrintLayoutExporter::encodeImageBytes(pngOf(clear), PrintExportFormat::jpeg));
  // JPEG is lossy, so the test allows a little less than pure white, 255.
  EXPECT_GT(qGray(white.pixel(1, 1)), 250);
}

TEST(PrintExportPicture, APageAboveTheReadersSizeGuardStillEncodesAsJpeg) {
  // A4 portrait at 600 dpi: 139 MB decoded, above the image reader's 128 MB default guard.
  QImage page(4961, 7016, QImage::Format_RGB32);
  page.fill(Qt::white);
  const QByteArray png = pngOf(page);
  // Frees the large picture before the decoder allocates another of the same size.
  page = QImage();
  EXPECT_EQ(PrintLayoutExporter::decodeCapturedPng(png).size(), QSize(4961, 7016));
  const std::optional<QByteArray> jpeg =
      PrintLayoutExporter::encodeImageBytes(png, PrintExportFormat::jpeg);
  ASSERT_TRUE(jpeg);
  // FF D8 is the marker that opens a JPEG. Only the header is checked, because QImage::fromData()
  // would meet the same size guard again.
  EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
  EXPECT_TRUE(PrintLayoutExporter::decodeCapturedPng("not a png").isNull());
}

TEST(PrintExportPdf, OnePageOfThePaperSizeHoldingThePagePicture) {
  const PrintLayoutSpec printSettings =
      specOf(PrintPageSize::a4, PrintPageOrientation::portrait, 300);
  const QImage page = pageWithFrame(printSettings, QColor(0x10, 0x70, 0x30));
  ASSERT_EQ(page.size(), QSize(2480, 3508));
  // Both overloads, the image and its PNG bytes, must yield the same kind of PDF.
  for (const bool fromPng : {false, true}) {
    QFuture<QByteArray> f =
        fromPng ? PrintLayoutPdfExporter::buildSinglePagePdf(pngOf(page), printSettings)
                : PrintLayoutPdfExporter::buildSinglePagePdf(page, printSettings);
    // This blocks the test's thread, so the build must not depend on this thread's event loop.
    f.waitForFinished();
    const QByteArray pdf = f.result();
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    // Latin-1 maps each byte to one character, so the patterns can search the binary file; they
    // find only objects that are stored uncompressed.
    const QString text = QString::fromLatin1(pdf);
    // The word boundary keeps the page tree's /Pages from being counted as a page.
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))), 1);
    const QRegularExpressionMatch box =
        QRegularExpression(
            QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"))
            .match(text);
    ASSERT_TRUE(box.hasMatch());
    // The media box is in points, 72 to the inch: 210 / 25.4 × 72 = 595.28 and 297 / 25.4 × 72 =
    // 841.89. The tolerance allows for whole points.
    EXPECT_NEAR(box.captured(1).toDouble(), 595.28, 0.5);
    EXPECT_NEAR(box.captured(2).toDouble(), 841.89, 0.5);
    // A transparency mask would be a second image object, so a count of one also shows that the
    // page went in opaque and in one piece.
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Subtype\\s*/Image"))), 1);
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("/Width\\s+2480\\b"))));
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("/Height\\s+3508\\b"))));
  }
  QFuture<QByteArray> bad =
      PrintLayoutPdfExporter::buildSinglePagePdf(QByteArray("x"), printSettings);
  // The call above returns normally with unreadable bytes; the error is stored in the future and
  // thrown again by result().
  EXPECT_THROW(bad.result(), PrintLayoutPdfError);
}

TEST(PrintExportDialog, SummaryRowsAndTheChosenFormat) {
  const PrintLayoutSpec printSettings =
      specOf(PrintPageSize::a3, PrintPageOrientation::landscape, 300);
  EXPECT_EQ(printLayoutPaperLabel(printSettings), QStringLiteral("A3 横向"));
  EXPECT_EQ(printLayoutPaperLabel(PrintLayoutSpec()), QStringLiteral("A4 纵向"));
  const PrintLegendTemplatePtr manual = PrintLegendTemplate::standardTopographic();
  EXPECT_EQ(printLayoutLegendLabel(*manual), QStringLiteral("手动图例"));
  const PrintLegendTemplatePtr following =
      manual->copyWith({.sourceMode = PrintLegendSourceMode::visibleLayers, .autoUpdate = true});
  EXPECT_EQ(printLayoutLegendLabel(*following), QStringLiteral("当前可见图层，自动同步"));
  // Only autoUpdate differs from the template above, so it alone turns the label from synchronised
  // to frozen.
  EXPECT_EQ(printLayoutLegendLabel(*following->copyWith({.autoUpdate = false})),
            QStringLiteral("当前可见图层，已冻结"));

  for (const PrintExportFormat format :
       {PrintExportFormat::png, PrintExportFormat::jpeg, PrintExportFormat::pdf}) {
    // Declared inside the loop so that a format left from the previous pass cannot satisfy the
    // check.
    std::optional<PrintExportFormat> chosen;
    // The range and scale texts are passed in ready-made, while paper, DPI and legend are derived
    // from the spec and the template.
    PrintLayoutExportDialog dialog(printSettings, *following, QStringLiteral("当前视图"),
                                   QStringLiteral("固定比例尺 1:10,000"),
                                   [&](PrintExportFormat f) { chosen = f; });
    EXPECT_EQ(dialog.objectName(), QStringLiteral("print_export_summary_dialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("导出制图成果"));
    QStringList labels, values;
    // The labels share one object name, and so do the values. Comparing whole lists fixes the
    // order of the rows as well as their texts.
    for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("summary_label"))) {
      labels << l->text();
    }
    for (QLabel* l : dialog.findChildren<QLabel*>(QStringLiteral("summary_value"))) {
      values << l->text();
    }
    EXPECT_EQ(labels, (QStringList{"范围", "纸张", "DPI", "图例", "比例尺", "保存路径"}));
    EXPECT_EQ(values, (QStringList{"当前视图", "A3 横向", "300 DPI", "当前可见图层，自动同步",
                                   "固定比例尺 1:10,000", "导出时选择保存路径"}));
    // The callback must run within click(), as the choice is read on the next line. The dialog is
    // on the stack, so the click must not delete it.
    dialog.exportButton(format)->click();
    EXPECT_EQ(chosen, format);
  }
}

}  // namespace
}  // namespace terrakit
