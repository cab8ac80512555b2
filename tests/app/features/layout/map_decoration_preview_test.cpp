// The drawings of the page items: the scale bar measuring what it says, the boxes that keep
// their frame without text, the neatline and grid geometry, and the items reaching the
// exported page picture.
#include "features/layout/map_decoration_preview.h"

#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_page_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The title block holds two lines at 10 px, each cut with an ellipsis where the box ends: the
// unit and the date, then the coordinate system, however long either is and however high the box.
TEST(MapDecorationBoxesTest, MetadataIsTwoLinesEachCutWithAnEllipsis) {
  const QString longCrs = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E (EPSG:4548)");
  const QString longUnit = QStringLiteral("湖南省林业调查规划设计院第三森林资源监测中心");
  const QChar ellipsis(0x2026);
  struct Case {
    QSizeF box;
    QString organization;
    QString crs;
    bool headCut;
    bool crsCut;
  };
  for (const Case& c :
       {Case{{200, 40}, QStringLiteral("林业局"), QStringLiteral("WGS84"), false, false},
        Case{{200, 60}, QStringLiteral("林业局"), longCrs, false, true},
        Case{{200, 24}, longUnit, longCrs, true, true},
        Case{{200, 90}, QString(), QString(), false, false}}) {
    QFont font;
    const PrintLayoutSpec printSettings({.organization = c.organization,
                                         .dateText = QStringLiteral("2026年12月17日"),
                                         .crsDescription = c.crs});
    const QStringList lines =
        _MetadataDecoration::_lines(QRectF(QPointF(0, 0), c.box), printSettings, &font);
    SCOPED_TRACE(lines.join(u'|').toStdString());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(font.pixelSize(), 10);
    const QString head = c.organization + QStringLiteral("  2026年12月17日");
    EXPECT_EQ(lines[0].endsWith(ellipsis), c.headCut);
    EXPECT_EQ(lines[1].endsWith(ellipsis), c.crsCut);
    if (!c.headCut) {
      EXPECT_EQ(lines[0], head);
    }
    if (!c.crsCut) {
      EXPECT_EQ(lines[1], c.crs);
    }
    const QFontMetricsF metrics(font);
    for (const QString& line : lines)
      EXPECT_LE(metrics.horizontalAdvance(line), c.box.width() - 12);
  }
}

TEST(MapDecorationGeometryTest, NeatlineGridAndIds) {
  EXPECT_EQ(_NeatlineDecorationPainter::_innerRect(QSizeF(10, 30)), QRectF(7, 7, 0, 16));
  EXPECT_EQ(_NeatlineDecorationPainter::_innerRect(QSizeF(100, 50)), QRectF(7, 7, 86, 36));
  struct Case {
    double position, at;
  };
  for (const Case& c :
       {Case{0, -1}, Case{0.5, 0}, Case{1, 1}, Case{0.25, -0.5}, Case{-0.2, -1}, Case{1.3, 1}}) {
    EXPECT_DOUBLE_EQ(_GridDecoration::_labelAlignment(c.position), c.at) << c.position;
  }
  EXPECT_EQ(mapDecorationPreviewId(MapDecorationType::scaleBar), "decoration_preview_scaleBar");
  EXPECT_EQ(mapDecorationPreviewId(MapDecorationType::metadata), "decoration_preview_metadata");
}

// No two texts of an item share a pixel, at any item size: a low scale bar drops its top
// label, a short one its half distance; a small grid thins its labels, never the two ends, and
// its first y label sits below the x labels' row instead of on the first x label.
bool noneOverlap(const QList<PlacedText>& texts, std::string* which) {
  for (qsizetype i = 0; i < texts.size(); ++i) {
    for (qsizetype j = i + 1; j < texts.size(); ++j) {
      const QRectF both = texts[i].rect.intersected(texts[j].rect);
      if (both.width() > 0.5 && both.height() > 0.5) {
        *which = (texts[i].text + " / " + texts[j].text).toStdString();
        return false;
      }
    }
  }
  return true;
}

TEST(MapDecorationLabelsTest, ScaleBarTextsNeverOverprint) {
  const PrintScaleBarSpec bar(40, "400 m", "200 m", 10000);
  struct Case {
    double w, h, metresPerMm, pixelsPerMm;
  };
  const Case cases[] = {{240, 60, 0, 0},    {240, 36, 0, 0},      {120, 30, 0, 0},
                        {60, 24, 0, 0},     {600, 40, 10, 3.8},   {300, 90, 10, 3.8},
                        {90, 20, 100, 3.8}, {1200, 180, 10, 11.8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const _ScaleBarDecorationPainter painter(&bar, c.metresPerMm, c.pixelsPerMm);
    const QRectF rect(10, 20, c.w, c.h);
    const QList<PlacedText> texts = _ScaleBarDecoration::_texts(rect, painter);
    std::string which;
    EXPECT_TRUE(noneOverlap(texts, &which)) << which;
    // The whole distance is always there.
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first().text, painter._drawing(c.w).label);
    // Painting follows the placement.
    const QImage image = paintedImage(QSize(int(c.w) + 20, int(c.h) + 40), [&](QPainter& p) {
      _ScaleBarDecoration::paint(p, rect, painter);
    });
    EXPECT_FALSE(image.isNull());
  }
  // A long bar in a roomy item keeps all four texts; a short one (72 px: "200 m" would run into
  // "400 m") drops the half, never the whole distance or the zero.
  const PrintScaleBarSpec longBar(160, "400 m", "200 m", 10000);
  const _ScaleBarDecorationPainter roomy(&longBar);
  EXPECT_EQ(_ScaleBarDecoration::_texts(QRectF(0, 0, 300, 90), roomy).size(), 4);
  const _ScaleBarDecorationPainter cramped(&bar);
  QStringList kept;
  for (const PlacedText& t : _ScaleBarDecoration::_texts(QRectF(0, 0, 300, 90), cramped))
    kept << t.text;
  EXPECT_EQ(kept, (QStringList{"400 m", "0", "400 m"}));
}

TEST(MapDecorationLabelsTest, GridLabelsSitOnTheirLinesAndNeverOverlap) {
  // 2 km across at 117° E, 30° N: lines every 20″.
  const double kPi = 3.14159265358979323846;
  const auto mercY = [&](double lat) { return std::log(std::tan(kPi / 4 + lat * kPi / 360)); };
  const double west = 117.0 * kPi / 180, east = (117.0 + 0.0207) * kPi / 180;
  const PrintGridSpec grid =
      PrintGridSpec::fromMercatorBounds({west, mercY(30.0), east, mercY(30.0162)});
  EXPECT_EQ(grid.xLabels(), (QStringList{"117°00′00″", "117°00′20″", "117°00′40″", "117°01′00″"}));

  for (const QSizeF size : {QSizeF(700, 520), QSizeF(300, 200), QSizeF(160, 90), QSizeF(60, 40)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    const QRectF rect(QPointF(5, 5), size);
    const QList<PlacedText> labels = _GridDecoration::_labels(rect, grid);
    std::string which;
    EXPECT_TRUE(noneOverlap(labels, &which)) << which;
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels.first().text, grid.xLabels().first());
    // Each label's box holds its own line.
    for (const PlacedText& t : labels) {
      if (const qsizetype i = grid.xLabels().indexOf(t.text); i >= 0) {
        const double x = rect.left() + rect.width() * grid.xPositions()[i];
        EXPECT_TRUE(t.rect.left() <= x + 1e-9 && x <= t.rect.right() + 1e-9)
            << t.text.toStdString();
      } else {
        const qsizetype k = grid.yLabels().indexOf(t.text);
        ASSERT_GE(k, 0) << t.text.toStdString();
        const double y = rect.top() + rect.height() * grid.yPositions()[k];
        EXPECT_TRUE(t.rect.top() <= y + 1e-9 && y <= t.rect.bottom() + 1e-9)
            << t.text.toStdString();
      }
    }
  }
  // A frame of a common size shows every label.
  EXPECT_EQ(_GridDecoration::_labels(QRectF(0, 0, 700, 520), grid).size(),
            grid.xLabels().size() + grid.yLabels().size());

  // The lines are drawn at the positions given, and nowhere else.
  const PrintGridSpec lines({"a", "b"}, {0.3, 0.8}, {"c"}, {0.6});
  const QImage image = paintedImage(QSize(200, 100), [&](QPainter& p) {
    p.fillRect(QRect(0, 0, 200, 100), Qt::white);
    _GridDecorationPainter(lines).paint(p, QSizeF(200, 100));
  });
  QList<int> columns, rows;
  for (int x = 0; x < 200; ++x)
    if (qGray(image.pixel(x, 10)) < 250) columns << x;
  for (int y = 0; y < 100; ++y)
    if (qGray(image.pixel(10, y)) < 250) rows << y;
  const auto near = [](const QList<int>& found, QList<int> lines) {
    for (const int at : found) {
      if (std::none_of(lines.begin(), lines.end(), [&](int l) { return std::abs(at - l) <= 1; }))
        return false;
    }
    return std::all_of(lines.begin(), lines.end(), [&](int l) {
      return std::any_of(found.begin(), found.end(), [&](int at) { return std::abs(at - l) <= 1; });
    });
  };
  EXPECT_TRUE(near(columns, {60, 160}));
  EXPECT_TRUE(near(rows, {60}));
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
