// The drawings of the page items: the scale bar measuring what it says, the boxes that keep
// their frame without text, the neatline and grid geometry, and the items reaching the
// exported page picture.
#include "features/layout/map_decoration_preview.h"

#include "features/layout/print_layout_page_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace terrakit {
namespace {

QImage paintedImage(QSize size, const std::function<void(QPainter&)>& draw) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  draw(painter);
  painter.end();
  return image;
}

TEST(MapDecorationScaleBarTest, MapViewBarIsClampedAndKeepsItsLabels) {
  struct Case {
    double barLength, width, drawn;
  };
  for (const Case& c : {Case{500, 200, 172}, Case{10, 200, 48}, Case{100, 200, 100}}) {
    SCOPED_TRACE(c.barLength);
    const PrintScaleBarSpec printSettings(c.barLength, "1 km", "500 m", 60000);
    const ScaleBarDrawing bar = _ScaleBarDecorationPainter(&printSettings)._drawing(c.width);
    EXPECT_DOUBLE_EQ(bar.length, c.drawn);
    EXPECT_EQ(bar.label, "1 km");
    EXPECT_EQ(bar.halfLabel, "500 m");
  }
}

TEST(MapDecorationScaleBarTest, PageBarLengthIsItsDistanceAtThePageScale) {
  struct Case {
    double metresPerMm, pixelsPerMm, width;
    double length;
    const char* label;
    const char* half;
  };
  // 1:10000 is 10 m per mm of paper: 400 m is 40 mm.
  for (const Case& c : {Case{10, 2, 400, 80, "400 m", "200 m"},
                        Case{10, 2, 80, 40, "200 m", "100 m"},     // 80 px > 0.86 × 80: shrinks
                        Case{10, 2, 30, 20, "100 m", "50 m"},      // two steps down
                        Case{10, 0.5, 400, 20, "400 m", "200 m"},  // short stays true, no stretch
                        Case{60, 3, 300, 100, "2 km", "1 km"}}) {
    SCOPED_TRACE(testing::Message() << c.metresPerMm << " " << c.pixelsPerMm << " " << c.width);
    const PrintScaleBarSpec printSettings(12, "9 km", "4.5 km", 1);
    const ScaleBarDrawing bar =
        _ScaleBarDecorationPainter(&printSettings, c.metresPerMm, c.pixelsPerMm)._drawing(c.width);
    EXPECT_NEAR(bar.length, c.length, 1e-9);
    EXPECT_EQ(bar.label, QString::fromUtf8(c.label));
    EXPECT_EQ(bar.halfLabel, QString::fromUtf8(c.half));
    EXPECT_LE(bar.length, 0.86 * c.width + 1e-9);
  }
}

TEST(MapDecorationScaleBarTest, LowItemKeepsAnEightPixelBar) {
  const PrintScaleBarSpec printSettings(100, "1 km", "500 m", 60000);
  const _ScaleBarDecorationPainter painter(&printSettings);
  const QImage image =
      paintedImage(QSize(200, 30), [&](QPainter& p) { painter.paint(p, QSizeF(200, 30)); });
  // Top 0.58 × 30 = 17.4, eight high: black from 18 to 25 in the first segment, nothing below.
  EXPECT_EQ(qGray(image.pixel(60, 19)), 0);
  EXPECT_EQ(qGray(image.pixel(60, 24)), 0);
  EXPECT_EQ(qAlpha(image.pixel(60, 28)), 0);
  const PrintScaleBarSpec other = printSettings;
  EXPECT_TRUE(painter.shouldRepaint(_ScaleBarDecorationPainter(&other)));
  EXPECT_FALSE(painter.shouldRepaint(_ScaleBarDecorationPainter(&printSettings)));
}

TEST(MapDecorationBoxesTest, EmptyTextsKeepTheBoxAndBorder) {
  const QImage title = paintedImage(QSize(200, 40), [](QPainter& p) {
    _TitleDecoration::paint(p, QRectF(0, 0, 200, 40), QString());
  });
  EXPECT_LT(qGray(title.pixel(100, 0)), 100);  // the border
  EXPECT_GT(qAlpha(title.pixel(100, 20)), 200);
  EXPECT_EQ(title.pixel(100, 20) & 0xFFFFFF, 0xFFFFFFu);  // white, no text
  const QImage remark = paintedImage(QSize(200, 40), [](QPainter& p) {
    _RemarkDecoration::paint(p, QRectF(0, 0, 200, 40), QString());
    _MetadataDecoration::paint(p, QRectF(0, 0, 200, 40), PrintLayoutSpec());
  });
  EXPECT_GT(qAlpha(remark.pixel(100, 20)), 200);
}

TEST(MapDecorationGeometryTest, NeatlineGridAndIds) {
  EXPECT_EQ(_NeatlineDecorationPainter::_innerRect(QSizeF(10, 30)), QRectF(7, 7, 0, 16));
  EXPECT_EQ(_NeatlineDecorationPainter::_innerRect(QSizeF(100, 50)), QRectF(7, 7, 86, 36));
  struct Case {
    int i, n;
    double at;
  };
  for (const Case& c :
       {Case{0, 5, -1}, Case{2, 5, 0}, Case{4, 5, 1}, Case{1, 4, -1.0 / 3}, Case{0, 1, 0}}) {
    EXPECT_DOUBLE_EQ(_GridDecoration::_labelAlignment(c.i, c.n), c.at);
  }
  EXPECT_EQ(mapDecorationPreviewId(MapDecorationType::scaleBar), "decoration_preview_scaleBar");
  EXPECT_EQ(mapDecorationPreviewId(MapDecorationType::metadata), "decoration_preview_metadata");
}

TEST(MapDecorationExportTest, TheExportedPageCarriesTheItems) {
  PrintLayoutSpec printSettings;
  printSettings = printSettings.copyWith({.dpi = 96});
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(printSettings);
  const QSize pixels = printLayoutPixelSize(printSettings);
  const PrintMapFramePainter frame = [](QPainter& p, QSizeF s) {
    p.fillRect(QRectF({}, s), QColor(0x22, 0x88, 0x44));
  };
  const QImage plain = renderPrintLayoutPage(page, pixels, frame);
  MapDecorationInputs inputs{.printSettings = printSettings,
                             .legend = PrintLegendTemplate::standardTopographic()};
  const QImage drawn = renderPrintLayoutPage(page, pixels, frame, &inputs, 2.5);
  ASSERT_EQ(drawn.size(), plain.size());
  // Every visible item leaves ink inside its own rectangle.
  const double sx = pixels.width() / page.pageSizeMm().width();
  for (const PrintLayoutItem& item : page.items()) {
    if (!item.visible) continue;
    SCOPED_TRACE(mapDecorationPreviewId(item.type).toStdString());
    const QRect r = QRectF(item.rectMm.left * sx, item.rectMm.top * sx, item.rectMm.width() * sx,
                           item.rectMm.height() * sx)
                        .toAlignedRect()
                        .intersected(drawn.rect());
    int changed = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) changed += drawn.pixel(x, y) != plain.pixel(x, y);
    }
    EXPECT_GT(changed, 0);
  }
}

}  // namespace
}  // namespace terrakit
