// The topographic symbols as pixels: exact colours, the repeated patterns of stations and
// boundaries, the route shields' numbers and the one-line text of the symbols.
#include "features/layout/symbols/topographic_symbols.h"

#include "symbol_test_image.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using namespace symbols;
using test::colourDistance;
using test::drawSymbol;
using test::inkBounds;
using test::kSheet;
using test::nearestTo;
using test::symbolBox;

// The default box: L 10, T 12, R 130, B 58, centre (70, 35).
constexpr int L = 10, T = 12, R = 130, B = 58, CX = 70, CY = 35;
constexpr QRgb kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

bool differsFromSheet(QRgb p) { return colourDistance(p, kSheet) > 24; }

TEST(TopographicSymbols, ColoursAreExactWhereTheyCoverWholePixels) {
  struct Case {
    const char* what;
    CartographicSymbolPainter paint;
    QPoint at;
    QRgb colour;
  };
  const Case cases[] = {
      {"star of the government seat", paintGovernmentResident, {47, T + 22}, 0xFFE119FF},
      {"square of the government seat", paintGovernmentResident, {L + 52, T + 12}, 0xFFFFA340},
      // The squares reach T + 49, beyond the box: nothing is clipped.
      {"lowest square", paintGovernmentResident, {40, T + 47}, 0xFFFFA340},
      {"township ring", paintTownshipResident, {L + 66, CY}, kBlack},
      {"historic site", paintHistoricSite, {CX, T + 20}, 0xFFFF2CD6},
      {"scenic spot", paintScenicSpot, {CX, CY - 8}, 0xFFFF2CD6},
      {"expressway", paintExpressway, {CX, CY}, 0xFFE7F500},
      {"national road shield", paintNationalRoad, {CX - 15, CY - 10}, 0xFFEC00D9},
      {"national road", paintNationalRoad, {L + 10, CY}, 0xFFEC00D9},
      {"provincial road", paintProvincialRoad, {L + 10, CY}, 0xFFF06B16},
      {"provincial road shield", paintProvincialRoad, {CX - 15, CY - 10}, 0xFFEC00D9},
      {"county road", paintCountyRoad, {L + 10, CY}, 0xFF50F02C},
      {"rural road", paintRuralRoad, {L + 10, CY - 1}, 0xFFFF8798},
      {"boundary band", paintProvinceBoundary, {L + 15, CY + 10}, 0xFFE889F5},
      {"boundary dash", paintProvinceBoundary, {L + 20, CY - 10}, kBlack},
      {"harbour route", paintHarborRoute, {R - 20, CY}, 0xFF5BC7E8},
      {"reservoir", paintRiverReservoir, {L + 79, CY}, 0xFF5BC7E8},
  };
  for (const Case& c : cases) {
    const QImage image = drawSymbol(c.paint);
    EXPECT_EQ(image.pixel(c.at), c.colour)
        << c.what << ": " << std::hex << image.pixel(c.at) << " at " << c.at.x() << "," << c.at.y();
  }
}

TEST(TopographicSymbols, ExpresswayCentreLineIsItsYellowEndToEnd) {
  const QImage image = drawSymbol(paintExpressway);
  for (int y : {CY - 1, CY}) {
    for (int x = L + 6; x <= R - 7; ++x) ASSERT_EQ(image.pixel(x, y), 0xFFE7F500u) << x << "," << y;
  }
  // The casing: black hairlines just outside the band, the sheet beyond the road's ends.
  EXPECT_LT(colourDistance(image.pixel(CX, CY - 5), kBlack), 140);
  EXPECT_EQ(image.pixel(L + 2, CY), kSheet);
}

TEST(TopographicSymbols, RailwayStationHasTwoWhiteBoxesOnTheTrack) {
  const QImage image = drawSymbol(paintRailwayStation);
  const auto white = nearestTo(kWhite, {kBlack, kSheet});
  const auto runs = test::rowRuns(image, CY, L + 6, R - 6, white);
  ASSERT_EQ(runs.size(), 2u);
  // Boxes of 22 starting at L + 33.6 and L + 88.6.
  EXPECT_NEAR(runs[0].centre(), L + 33.6 + 11, 1.0);
  EXPECT_NEAR(runs[1].centre(), L + 88.6 + 11, 1.0);
  for (const auto& run : runs) EXPECT_NEAR(run.end - run.start + 1, 21, 1);
  // Between and around the boxes the track is black.
  EXPECT_EQ(image.pixel(L + 20, CY), kBlack);
  EXPECT_EQ(image.pixel(L + 77, CY), kBlack);
}

TEST(TopographicSymbols, BoundariesAboveTownshipLevelArePixelIdentical) {
  const QImage province = drawSymbol(paintProvinceBoundary);
  EXPECT_EQ(drawSymbol(paintCityBoundary), province);
  EXPECT_EQ(drawSymbol(paintCountyBoundary), province);
  // The township boundary is the same line without the band.
  const QImage township = drawSymbol(paintTownshipBoundary);
  EXPECT_NE(township, province);
  EXPECT_EQ(township.pixel(L + 15, CY + 10), kSheet);
}

TEST(TopographicSymbols, BoundaryRepeatsItsDashAndTwoDotsEvery62Units) {
  struct Case {
    double width;
    bool band;
    std::vector<double> centres;  // dash, dot, dot, … along the line
  };
  const Case cases[] = {
      // At 120 wide: patterns at L + 10 and L + 72, the second pair of dots at L + 110 and
      // L + 120.
      {120, false, {L + 23, L + 48, L + 58, L + 85, L + 110, L + 120}},
      {120, true, {L + 23, L + 48, L + 58, L + 85, L + 110, L + 120}},
      {80, false, {L + 23, L + 48, L + 58}},
      {80, true, {L + 23, L + 48, L + 58}},
  };
  for (const Case& c : cases) {
    const QImage image = drawSymbol(
        [&](QPainter& p, const QRectF& box) { paintBoundary(p, box, c.band); }, symbolBox(c.width));
    const auto runs = test::rowRuns(image, CY - 10, 0, image.width() - 1,
                                    nearestTo(kBlack, {kSheet, 0xFFE889F5}));
    ASSERT_EQ(runs.size(), c.centres.size()) << c.width << " band " << c.band;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_NEAR(runs[i].centre(), c.centres[i], 1.0) << c.width << " #" << i;
    }
  }
}

TEST(TopographicSymbols, SaltFieldGridHasTenVerticalAndFourHorizontalLines) {
  const QImage image = drawSymbol(paintSaltField);
  // Inside the frame (L + 18 .. R - 18, T + 6 .. B - 6), between the lines.
  EXPECT_EQ(test::rowRuns(image, T + 18, L + 20, R - 20, differsFromSheet).size(), 10u);
  EXPECT_EQ(test::columnRuns(image, L + 30, T + 8, B - 8, differsFromSheet).size(), 4u);
  // The frame itself: left and right of the outline the sheet shows.
  EXPECT_EQ(image.pixel(L + 15, CY), kSheet);
  EXPECT_EQ(image.pixel(R - 15, CY), kSheet);
}

TEST(TopographicSymbols, RouteNumbersRunDownFromTheShieldsCentreLine) {
  struct Case {
    CartographicSymbolPainter paint;
    int shieldHeight;
  };
  for (const Case& c : {Case{paintNationalRoad, 28}, Case{paintProvincialRoad, 26}}) {
    QImage image = drawSymbol(c.paint);
    // Only the shield's own area: the text is the white in it.
    const QRect shield(CX - 19, CY - c.shieldHeight / 2, 38, c.shieldHeight);
    const QImage inside = image.copy(shield);
    const QRect ink = inkBounds(inside, nearestTo(kWhite, {0xFFEC00D9}));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.top() + shield.top(), CY - 1);
    EXPECT_NEAR(ink.center().x() + shield.left(), CX, 3);
  }
}

TEST(TopographicSymbols, SymbolTextIsOneCentredLineCutAtItsWidth) {
  const QPointF anchor(90, 20);
  const auto draw = [&](const QString& text, double maxWidth) {
    const QImage image = drawSymbol(
        [&](QPainter& p, const QRectF&) { drawSymbolText(p, text, anchor, 16, maxWidth); });
    return inkBounds(image, nearestTo(kBlack, {kSheet}));
  };
  const QString longText = QStringLiteral("名胜古迹风景区纪念地");
  const QRect whole = draw(longText, 170);
  const QRect cut = draw(longText, 40);
  ASSERT_FALSE(whole.isNull());
  ASSERT_FALSE(cut.isNull());
  EXPECT_LE(cut.width(), 41);
  EXPECT_GT(whole.width(), 2 * cut.width());
  for (const QRect& ink : {whole, cut}) {
    EXPECT_NEAR(ink.center().x(), anchor.x(), 3);
    EXPECT_GE(ink.top(), anchor.y());
    // One line only.
    EXPECT_LT(ink.height(), 22);
  }
  // A text that fits is not changed by a wider limit.
  EXPECT_EQ(draw(QStringLiteral("G108"), 46), draw(QStringLiteral("G108"), 160));
}

}  // namespace
}  // namespace terrakit
