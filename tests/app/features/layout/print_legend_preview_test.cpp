// The legend sheet: where rows go (and that none is lost without a sign), the scale bar's
// labels, and the sheet's placement in a target of another shape.
#include "features/layout/print_legend_preview.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// The values pass through the template's own limits, so columns outside 1 to 3 or a line height
// outside 48 to 90 would not reach the layout as given.
PrintLegendTemplatePtr rowsTemplate(int n, int columns, double lineHeight) {
  PrintLegendTemplateFields f;
  for (int i = 0; i < n; ++i) {
    f.items.append(
        PrintLegendItem{QStringLiteral("行%1").arg(i), PrintLegendSymbolKind::village, {}, true});
  }
  f.columnCount = columns;
  f.itemLineHeight = lineHeight;
  return PrintLegendTemplate::create(f);
}

// Pins the two-column geometry. The 596 wide area less one gap of 18 leaves (596 - 18) / 2 = 289
// per column, so the second column starts at 62 + 289 + 18 = 369. The label begins 10 after the
// symbol and gets 289 - 120 - 10 = 159.
TEST(PrintLegendRowLayoutTest, StandardLegendFillsTwoColumnsOfTen) {
  const PrintLegendTemplatePtr legend = PrintLegendTemplate::standardTopographic();
  ASSERT_EQ(legend->visibleItems().size(), 20);
  const PrintLegendRowLayout layout = _PrintLegendPainter::_layoutRows(*legend);
  ASSERT_EQ(layout.rows.size(), 20);
  EXPECT_EQ(layout.cutCount, 0);
  for (const PrintLegendRowPlacement& row : layout.rows) {
    SCOPED_TRACE(row.visibleIndex);
    // Rows run down the first column before the second starts: index 13 is column 1, row 3.
    EXPECT_EQ(row.column, row.visibleIndex / 10);
    EXPECT_EQ(row.row, row.visibleIndex % 10);
    EXPECT_DOUBLE_EQ(row.symbolBox.left(), row.column == 0 ? 62 : 369);
    // The symbol is 46 high in a line of 66, which leaves 10 above and below, so the first line
    // starts at 160 and its symbol at 170.
    EXPECT_DOUBLE_EQ(row.symbolBox.top(), 170 + 66 * row.row);
    EXPECT_DOUBLE_EQ(row.symbolBox.width(), 120);
    EXPECT_DOUBLE_EQ(row.symbolBox.height(), 46);
    EXPECT_DOUBLE_EQ(row.labelAnchor.x(), row.column == 0 ? 192 : 499);
    EXPECT_DOUBLE_EQ(row.labelAnchor.y(), 183 + 66 * row.row);
    EXPECT_DOUBLE_EQ(row.labelWidth, 159);
  }
  EXPECT_LE(layout.rows.last().symbolBox.bottom(), _PrintLegendPainter::kRowsBottom);
}

TEST(PrintLegendRowLayoutTest, ThreeColumnsNarrowTheSymbolAndLabel) {
  const PrintLegendRowLayout layout = _PrintLegendPainter::_layoutRows(*rowsTemplate(6, 3, 66));
  ASSERT_EQ(layout.rows.size(), 6);
  // Each column is (596 - 36) / 3 = 186.67 wide. The symbol shrinks to 48 percent of that, 89.6,
  // instead of its set width, and the label gets the rest less the gap of 10.
  EXPECT_NEAR(layout.rows[0].symbolBox.width(), 89.6, 1e-9);
  EXPECT_NEAR(layout.rows[0].labelWidth, 87.0667, 1e-3);
  // Six rows spread evenly, two to a column, so index 4 opens the third column although the first
  // has room for more.
  EXPECT_NEAR(layout.rows[4].symbolBox.left(), 62 + 2 * ((596 - 36) / 3.0 + 18), 1e-9);
}

// A column takes the rows divided by the columns, rounded up, unless the height allows fewer. For
// 30 rows in two columns that would be 15, but 10 fit, so 20 are drawn and 10 counted as cut; 25
// rows in three columns need 9 each and all fit.
TEST(PrintLegendRowLayoutTest, RowsThatDoNotFitAreCountedAsCut) {
  struct Case {
    int n, columns;
    double lineHeight;
    int drawn, perColumn;
  };
  for (const Case& c : {Case{10, 1, 90, 7, 7}, Case{30, 2, 66, 20, 10}, Case{25, 3, 66, 25, 9},
                        Case{0, 2, 66, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.n << " rows in " << c.columns);
    const PrintLegendRowLayout layout =
        _PrintLegendPainter::_layoutRows(*rowsTemplate(c.n, c.columns, c.lineHeight));
    ASSERT_EQ(layout.rows.size(), c.drawn);
    EXPECT_EQ(layout.cutCount, c.n - c.drawn);
    for (const PrintLegendRowPlacement& row : layout.rows) {
      // Rows keep their order: column by column, top to bottom, none skipped.
      EXPECT_EQ(row.column * c.perColumn + row.row, row.visibleIndex);
      // Takes off the space above the symbol to get the top of the line, then adds the symbol
      // height; that sum must not pass the bottom limit.
      EXPECT_LE(row.symbolBox.top() - (c.lineHeight - row.symbolBox.height()) / 2 +
                    row.symbolBox.height(),
                _PrintLegendPainter::kRowsBottom);
    }
  }
}

// The unit left of zero is as long as the one to its right, so both carry the same text. Each
// label picks its own unit: with 500 metres per unit the bar reads 500米, then 1千米 and 1.5千米.
TEST(PrintLegendScaleBarLabelsTest, UnitsAndTexts) {
  struct Case {
    int denominator;
    QString left, one, two, three;
  };
  for (const Case& c :
       {Case{60000, "1千米", "1千米", "2千米", "3千米"},
        Case{10000, "200米", "200米", "400米", "600米"},
        Case{25000, "500米", "500米", "1千米", "1.5千米"},
        Case{50, "0.5米", "0.5米", "1米", "1.5米"}, Case{0, "1千米", "1千米", "2千米", "3千米"},
        Case{-5, "1千米", "1千米", "2千米", "3千米"}}) {
    SCOPED_TRACE(c.denominator);
    const auto labels = PrintLegendScaleBarLabels::fromScaleDenominator(c.denominator);
    EXPECT_EQ(labels.leftLabel, c.left);
    EXPECT_EQ(labels.zeroLabel, "0");
    EXPECT_EQ(labels.oneUnitLabel, c.one);
    EXPECT_EQ(labels.twoUnitLabel, c.two);
    EXPECT_EQ(labels.threeUnitLabel, c.three);
  }
  // NaN and negative distances fall back to 1000, which is why the denominators 0 and -5 above
  // give a one-kilometre unit.
  EXPECT_EQ(PrintLegendScaleBarLabels::_niceDistance(std::nan("")), 1000);
  EXPECT_EQ(PrintLegendScaleBarLabels::_niceDistance(-3), 1000);
  // Rounds to the nearest of 1, 2 or 5 times a power of ten: 3.4 is 1.4 away from 2 but 1.6 away
  // from 5.
  EXPECT_EQ(PrintLegendScaleBarLabels::_niceDistance(3.4), 2);
  EXPECT_EQ(PrintLegendScaleBarLabels::_niceDistance(0.036), 0.05);
}

QImage render(const PrintLegendTemplatePtr& legend, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. Filling it with transparent also lets a test tell by
  // alpha 0 where the sheet was not drawn.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  _PrintLegendPainter(legend).paint(painter, size);
  // Painting must end before the image is handed out, as the painter still refers to it.
  painter.end();
  return image;
}

// The sheet is 720 by 1000, so a width of 360 gives scale 0.5 and a height of 500; the remaining
// 500 is split into 250 above and 250 below.
TEST(PrintLegendPainterTest, NarrowTargetDrawsHalfSizeCentredVertically) {
  const QImage image = render(PrintLegendTemplate::standardTopographic(), QSize(360, 1000));
  // 250 empty above and below; the paper between.
  EXPECT_EQ(qAlpha(image.pixel(180, 240)), 0);
  EXPECT_EQ(qAlpha(image.pixel(180, 760)), 0);
  EXPECT_EQ(image.pixel(180, 262), qRgb(255, 255, 255));
  // The outer frame line at sheet y 8 lies at 254 in the border colour.
  const QColor frame = image.pixelColor(180, 254);
  // The limits are loose because a line drawn at half size may blend with the paper. White is
  // strong in blue as well, so it takes the low red value to prove the frame colour.
  EXPECT_GT(frame.blue(), 200);
  EXPECT_LT(frame.red(), 80);
}

TEST(PrintLegendPainterTest, CutRowsLeaveAMarkAndScaleBarIsDrawn) {
  // Counts dark pixels from top up to but not including bottom, and leaves out 40 pixels on either
  // side.
  auto inkBetween = [](const QImage& image, int top, int bottom) {
    int ink = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 40; x < 680; ++x) ink += qGray(image.pixel(x, y)) < 128;
    }
    return ink;
  };
  // At 720 by 1000 the scale is 1, so pixel rows equal sheet coordinates. Twenty rows just fill
  // both columns; thirty leave ten cut.
  const QImage fits = render(rowsTemplate(20, 2, 66), QSize(720, 1000));
  const QImage cut = render(rowsTemplate(30, 2, 66), QSize(720, 1000));
  EXPECT_EQ(inkBetween(fits, 813, 838), 0);
  EXPECT_GT(inkBetween(cut, 813, 838), 0);
  // The bar's black strip along its bottom.
  EXPECT_LT(qGray(fits.pixel(400, 930)), 64);
  // Equal templates give the same drawing; a new template object asks for a repaint.
  const PrintLegendTemplatePtr a = rowsTemplate(3, 1, 66);
  EXPECT_FALSE(_PrintLegendPainter(a).shouldRepaint(_PrintLegendPainter(a)));
  // The check goes by object, not content: a second template with the same rows still asks for a
  // repaint.
  EXPECT_TRUE(_PrintLegendPainter(a).shouldRepaint(_PrintLegendPainter(rowsTemplate(3, 1, 66))));
}

}  // namespace
}  // namespace terrakit
