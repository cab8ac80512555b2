// The land-cover symbols as pixels: the framed fill in its exact colours and each pattern.
#include "features/layout/symbols/forestry_symbols.h"

#include "symbol_test_image.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using namespace symbols;
using test::colourDistance;
using test::drawSymbol;
using test::nearestTo;

constexpr int L = 10, T = 12, R = 130, B = 58, CY = 35;

TEST(ForestrySymbols, FramesAndPatternsHaveTheirExactColours) {
  struct Case {
    const char* what;
    CartographicSymbolPainter paint;
    QRgb outline;
    QRgb fill;
    QRgb pattern;
  };
  const Case cases[] = {
      {"forest", paintForestLand, 0xFF2E7D32, 0xFFB7E4B1, 0xFF14532D},
      {"shrub", paintShrubLand, 0xFF65A30D, 0xFFD9F99D, 0xFF4D7C0F},
      {"young forest", paintYoungForest, 0xFF16A34A, 0xFFDCFCE7, 0xFF15803D},
      {"nursery", paintNursery, 0xFF059669, 0xFFA7F3D0, 0xFF047857},
      {"ecological forest", paintEcologicalForest, 0xFF0F766E, 0xFFCCFBF1, 0xFF0F766E},
      {"cultivated", paintCultivatedLand, 0xFFEAB308, 0xFFFEF3C7, 0xFFA16207},
      {"garden", paintGardenLand, 0xFFF97316, 0xFFFFEDD5, 0xFFC2410C},
      {"grass", paintGrassLand, 0xFF84CC16, 0xFFECFCCB, 0xFF4D7C0F},
      {"construction", paintConstructionLand, 0xFF6B7280, 0xFFE5E7EB, 0xFF374151},
  };
  for (const Case& c : cases) {
    const QImage image = drawSymbol(c.paint);
    // The frame is the rectangle (L + 8, T + 6)–(R - 8, B - 6) at width 2.
    EXPECT_EQ(image.pixel(L + 7, CY), c.outline) << c.what;
    EXPECT_EQ(image.pixel(R - 9, B - 8), c.outline) << c.what;
    EXPECT_EQ(image.pixel(L + 9, T + 8), c.fill) << c.what;
    EXPECT_EQ(image.pixel(L + 5, CY), test::kSheet) << c.what;
    int patternPixels = 0;
    for (int y = T + 10; y < B - 10; ++y) {
      for (int x = L + 12; x < R - 12; ++x) {
        if (colourDistance(image.pixel(x, y), c.pattern) <= 8) ++patternPixels;
      }
    }
    EXPECT_GE(patternPixels, 10) << c.what;
  }
}

TEST(ForestrySymbols, GrassLandDrawsSixInvertedVs) {
  const QImage image = drawSymbol(paintGrassLand);
  // Each V crosses a row just below the centre twice.
  const auto legs =
      test::rowRuns(image, CY + 2, L + 10, R - 10, nearestTo(0xFF4D7C0F, {0xFFECFCCB, 0xFF84CC16}));
  ASSERT_EQ(legs.size(), 12u);
  for (int v = 0; v < 6; ++v) {
    // Apexes at x = L + 18 + 16 v: the two legs lie either side of it.
    const double apex = L + 14 + 16 * v + 4;
    EXPECT_LT(legs[2 * v].centre(), apex) << v;
    EXPECT_GT(legs[2 * v + 1].centre(), apex) << v;
  }
}

TEST(ForestrySymbols, TreeMarkHasACrownAndATrunk) {
  const QImage image = drawSymbol(
      [](QPainter& p, const QRectF&) { paintTreeMark(p, QPointF(60, 30), QColor(0xFF14532D)); });
  EXPECT_EQ(image.pixel(60, 25), 0xFF14532Du);                    // crown centre (x, y - 5)
  EXPECT_LT(colourDistance(image.pixel(59, 40), 0xFF14532D), 8);  // trunk to y + 14
  EXPECT_EQ(image.pixel(60, 47), test::kSheet);
}

}  // namespace
}  // namespace terrakit
