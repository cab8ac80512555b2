// Page geometry: the sheet on the screen, the map-frame extents, the scale bar and the grid
// labels that the page prints beside the map.
#include "features/layout/print_layout_geometry.h"

#include "support/grid_label_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace terrakit {
namespace {

constexpr double kPi = std::numbers::pi;

double mercatorY(double latDeg) { return std::log(std::tan(kPi / 4 + latDeg * kPi / 360)); }

// ---- Page on the screen --------------------------------------------------------------------

TEST(PrintLayoutViewportTransform, FitsTheSheetInsideA32PixelBorder) {
  const auto t = PrintLayoutViewportTransform::fit({210, 297}, {1024, 768}, 1);
  EXPECT_NEAR(t.pixelsPerMm(), 704.0 / 297, 1e-12);
  EXPECT_NEAR(t.pixelsPerMm(), 2.370, 0.0005);
  EXPECT_NEAR(t.originPx().x(), 263.1, 0.05);
  EXPECT_NEAR(t.originPx().y(), 32, 1e-9);
  EXPECT_NEAR(t.pageRectPx().bottom(), 768 - 32, 1e-9);

  // Zoom scales about the centre; the offset pans.
  const auto zoomed = PrintLayoutViewportTransform::fit({210, 297}, {1024, 768}, 2, {10, -5});
  EXPECT_NEAR(zoomed.pixelsPerMm(), 2 * 704.0 / 297, 1e-12);
  EXPECT_NEAR(zoomed.pageRectPx().center().x(), 512 + 10, 1e-9);
  EXPECT_NEAR(zoomed.pageRectPx().center().y(), 384 - 5, 1e-9);
}

TEST(PrintLayoutViewportTransform, AlwaysHasAPositiveScale) {
  for (const QSizeF viewport : {QSizeF(40, 30), QSizeF(0, 0), QSizeF(-100, 500)}) {
    for (const double zoom : {1.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      const auto t = PrintLayoutViewportTransform::fit({210, 297}, viewport, zoom);
      EXPECT_GT(t.pixelsPerMm(), 0) << viewport.width() << " zoom " << zoom;
      EXPECT_TRUE(std::isfinite(t.pixelsPerMm()));
    }
  }
}

TEST(PrintLayoutViewportTransform, MapsBetweenPageAndScreen) {
  const PrintLayoutViewportTransform t({210, 297}, 2.5, {100, 40});
  EXPECT_EQ(t.pageToScreenRect({10, 20, 30, 60}), QRectF(QPointF(125, 90), QPointF(175, 190)));
  EXPECT_EQ(t.screenToPage({125, 90}), QPointF(10, 20));
  EXPECT_EQ(t.screenDeltaToPage({25, -5}), QPointF(10, -2));
  EXPECT_EQ(t.pageRectPx(), QRectF(100, 40, 525, 742.5));
}

// ---- Extents -------------------------------------------------------------------------------

TEST(PrintLayoutExtent, BoundsAreEnlargedAndWidenedToTheFrame) {
  // 10 × 10 enlarged by 10 % each side → 12 × 12, widened to 2 : 1.
  const PrintRect e = printLayoutExtentForBounds({0, 0, 10, 10}, 2, 0.1);
  EXPECT_NEAR(e.left, -7, 1e-9);
  EXPECT_NEAR(e.right, 17, 1e-9);
  EXPECT_NEAR(e.top, -1, 1e-9);
  EXPECT_NEAR(e.bottom, 11, 1e-9);
  // Edges in any order are normalised first.
  EXPECT_EQ(printLayoutExtentForBounds({10, 10, 0, 0}, 2, 0.1), e);
  // A tall frame over wide bounds grows in height.
  const PrintRect tall = printLayoutExtentForBounds({0, 0, 10, 2}, 0.5, 0);
  EXPECT_NEAR(tall.width(), 10, 1e-9);
  EXPECT_NEAR(tall.height(), 20, 1e-9);
  // A point gets a unit width; bad inputs take their defaults (aspect 1, fraction 0.08).
  const PrintRect point = printLayoutExtentForBounds({5, 5, 5, 5}, std::nan(""), std::nan(""));
  EXPECT_NEAR(point.width(), 1.16, 1e-9);
  EXPECT_NEAR(point.height(), 1.16, 1e-9);
  EXPECT_NEAR(point.center().x(), 5, 1e-9);
  // A line along x gets its height from the aspect; the fraction is capped at 0.45.
  const PrintRect line = printLayoutExtentForBounds({0, 3, 4, 3}, 4, 9);
  EXPECT_NEAR(line.width(), 4 * 1.9, 1e-9);
  EXPECT_NEAR(line.height(), 1.9, 1e-9);
}

TEST(PrintLayoutExtent, FixedScaleOnTheEquatorIsTheFramesGroundWidth) {
  const PrintRect e = printLayoutExtentForFixedScale({0, 0}, 10000, 2, 186);
  EXPECT_NEAR(e.width(), 0.000291621, 1e-9);
  EXPECT_NEAR(e.width() * kPrintEarthRadiusM, 1860, 1e-6);
  // Its height is that of a frame whose y is drawn at printFrameYScale: on the equator the
  // meridian's radius of curvature is 1 − e² of the parallel's.
  EXPECT_NEAR(printFrameYScale(e), 1 - 0.00669437999014132, 1e-15);
  EXPECT_NEAR(e.height(), e.width() / 2 / printFrameYScale(e), 1e-15);
  // At 60° the same ground spans about twice the longitude: the ellipsoid's parallel there is
  // 0.25 % longer than the sphere's, so a little less.
  const PrintRect north = printLayoutExtentForFixedScale({0, mercatorY(60)}, 10000, 2, 186);
  EXPECT_NEAR(north.width(), 2 * e.width() * std::sqrt(1 - 0.00669437999014132 * 0.75), 1e-12);
  EXPECT_NEAR(north.width() * printParallelRadiusM(kPi / 3), 1860, 1e-6);
  // Its height is that of a frame whose y is drawn at printFrameYScale.
  EXPECT_NEAR(north.height(), north.width() / 2 / printFrameYScale(north), 1e-15);
  EXPECT_LT(printFrameYScale(north), 1);
  // Projected metres stay metres.
  const PrintRect metres = printLayoutExtentForFixedScale({500000, 3000000}, 10000, 1, 186);
  EXPECT_NEAR(metres.width(), 1860, 1e-9);
  // Bad inputs: a 180 mm frame, aspect 1, denominator at least 1.
  const PrintRect fallback = printLayoutExtentForFixedScale({500000, 0}, 0, 0, -3);
  EXPECT_NEAR(fallback.width(), 0.18, 1e-9);
  EXPECT_NEAR(fallback.height(), 0.18, 1e-9);
}

TEST(PrintLayoutExtent, DataExtentsAreDrawnAtTheRoundScaleThePageStates) {
  // A frame 186 mm wide around about 2.09 km of ground at 30° N: 1:11,235 before, stated as
  // 1:11,000; now drawn at 1:12,000, the round scale at which everything still fits.
  const double lat = mercatorY(30);
  const double w = 2090 / printParallelRadiusM(kPi / 6);
  const PrintRect data{1, lat - w / 4, 1 + w, lat + w / 4};
  const PrintRect e = printLayoutExtentAtRoundScale(data, 186.0 / 150, 186);
  const PrintLayoutContext context = PrintLayoutContext::fromMapFrame(e, 186);
  EXPECT_EQ(context.scaleBar().scaleDenominator(), 12000);
  EXPECT_NEAR(PrintLayoutContext::_groundWidthMetersForBounds(e) / 186 * 1000, 12000, 1e-6);
  EXPECT_NEAR(e.center().x(), data.center().x(), 1e-15);
  EXPECT_GE(e.width(), data.width());
  EXPECT_GE(e.height(), data.height());
  // A tall extent is fitted by its height.
  const PrintRect tall{1, lat - w, 1 + w / 10, lat + w};
  const PrintRect t = printLayoutExtentAtRoundScale(tall, 1, 100);
  EXPECT_GE(t.height(), tall.height());
  EXPECT_EQ(PrintLayoutContext::fromMapFrame(t, 100).scaleBar().scaleDenominator() % 1000, 0);
  // Rounding up, by the same steps as the shown denominators.
  for (const auto& [value, up] : std::vector<std::pair<double, int>>{
           {11235, 12000}, {11000.0000001, 11000}, {150, 200}, {7.2, 8}, {0, 1}}) {
    EXPECT_EQ(PrintScaleBarSpec::_roundScaleDenominatorUp(value), up) << value;
  }
}

// ---- Scale bar -----------------------------------------------------------------------------

TEST(PrintScaleBarSpec, NiceDistancesAndTheirTexts) {
  struct Case {
    double target, nice;
  };
  for (const Case c : {Case{3000, 4000}, Case{7000, 8000}, Case{450, 400}, Case{1, 1},
                       Case{0.3, 0.4}, Case{95, 100}, Case{0, 1000}, Case{-5, 1000}}) {
    EXPECT_NEAR(PrintScaleBarSpec::_niceDistance(c.target), c.nice, 1e-9) << c.target;
  }
  EXPECT_EQ(PrintScaleBarSpec::_formatDistance(1000), QStringLiteral("1 km"));
  EXPECT_EQ(PrintScaleBarSpec::_formatDistance(2500), QStringLiteral("2.5 km"));
  EXPECT_EQ(PrintScaleBarSpec::_formatDistance(500), QStringLiteral("500 m"));
  EXPECT_EQ(PrintScaleBarSpec::_formatDistance(0.1), QStringLiteral("0.1 m"));
}

TEST(PrintScaleBarSpec, ScaleDenominatorsRoundToTheirStep) {
  struct Case {
    double value;
    int shown;
  };
  for (const Case c :
       {Case{2500, 3000}, Case{149, 100}, Case{150, 200}, Case{10000, 10000}, Case{99.5, 100},
        Case{7.4, 7}, Case{0.2, 1}, Case{-3, 1}, Case{2e9, 999999999}, Case{std::nan(""), 1}}) {
    EXPECT_EQ(PrintScaleBarSpec::_safeScaleDenominator(c.value), c.shown) << c.value;
  }
}

TEST(PrintScaleBarSpec, FromTheMapFrameAndFromTheMapView) {
  const auto frame = PrintScaleBarSpec::fromMapFrame(186, 1860);
  EXPECT_NEAR(frame.barLength(), 40, 1e-9);
  EXPECT_EQ(frame.label(), QStringLiteral("400 m"));
  EXPECT_EQ(frame.halfLabel(), QStringLiteral("200 m"));
  EXPECT_EQ(frame.scaleDenominator(), 10000);

  // 10 m per pixel: 2000 m is the nice distance of 2200 m, drawn 200 px long.
  const auto view = PrintScaleBarSpec::fromMap(1000, 10000);
  EXPECT_NEAR(view.barLength(), 200, 1e-9);
  EXPECT_EQ(view.label(), QStringLiteral("2 km"));
  EXPECT_EQ(view.halfLabel(), QStringLiteral("1 km"));
  EXPECT_EQ(view.scaleDenominator(), 36000);

  const PrintScaleBarSpec standard;
  EXPECT_EQ(PrintScaleBarSpec::fromMap(0, 100), standard);
  EXPECT_EQ(PrintScaleBarSpec::fromMapFrame(186, 0), standard);
  EXPECT_EQ(standard.barLength(), 160);
  EXPECT_EQ(standard.label(), QStringLiteral("1 km"));
  EXPECT_EQ(standard.scaleDenominator(), 60000);
}

TEST(PrintScaleBarSpec, AFrameUnderTwelveMillimetresGetsABarNoLongerThanItself) {
  for (const double width : {8.0, 11.5, 0.5}) {
    const auto bar = PrintScaleBarSpec::fromMapFrame(width, width * 10);
    EXPECT_GT(bar.barLength(), 0) << width;
    EXPECT_LE(bar.barLength(), width) << width;
    EXPECT_FALSE(bar.label().isEmpty());
  }
}

// ---- Grid and print context ----------------------------------------------------------------

TEST(PrintGridSpec, LabelsAreTheExtentsOwnValues) {
  const PrintGridSpec grid = PrintGridSpec::fromBounds({2.00, 1, 2.04, 1.3});
  EXPECT_EQ(grid.xLabels(), (QStringList{"2", "2.01", "2.02", "2.03", "2.04"}));
  EXPECT_EQ(grid.yLabels(), (QStringList{"1", "1.1", "1.2", "1.3"}));
  EXPECT_EQ(PrintGridSpec::fromBounds({0, 0, 1000, 1000}).xLabels(),
            (QStringList{"0", "250", "500", "750", "1000"}));
  struct Case {
    double value;
    const char* text;
  };
  for (const Case c : {Case{0.5, "0.5"}, Case{12.0, "12"}, Case{12.34, "12.3"},
                       Case{-512345.6, "-512346"}, Case{3.14159, "3.14"}, Case{-0.001, "0"}}) {
    EXPECT_EQ(PrintGridSpec::_format(c.value), QString::fromLatin1(c.text)) << c.value;
  }
  EXPECT_EQ(PrintGridSpec::_labels(0, 0, 1), (QStringList{"0", "1"}));
  EXPECT_EQ(PrintGridSpec::_labels(20, 0, 8).size(), 9);
}

TEST(PrintGridSpec, MercatorExtentsAreLabelledInDegreesAndMinutes) {
  const double west = 115 * kPi / 180, east = 116 * kPi / 180;
  // Top holds the smaller Mercator y, as the map's boxes do; the labels still run north first.
  const PrintGridSpec grid =
      PrintGridSpec::fromMercatorBounds({west, mercatorY(39.5), east, mercatorY(40.5)});
  EXPECT_EQ(grid.xLabels(), (QStringList{"115°00′", "115°15′", "115°30′", "115°45′", "116°00′"}));
  ASSERT_EQ(grid.xPositions().size(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(grid.xPositions()[i], i / 4.0, 1e-12);
  // A third of a degree down: lines every 20′, at their latitudes' Mercator places.
  EXPECT_EQ(grid.yLabels(), (QStringList{"40°20′", "40°00′", "39°40′"}));
  ASSERT_EQ(grid.yPositions().size(), 3);
  const double span = mercatorY(40.5) - mercatorY(39.5);
  EXPECT_NEAR(grid.yPositions()[1], (mercatorY(40.5) - mercatorY(40)) / span, 1e-12);
  EXPECT_GT(grid.yPositions()[1], 0.5);  // Mercator stretches the northern half more

  EXPECT_EQ(PrintGridSpec::_formatDegreesMinutes(-12.5), QStringLiteral("-12°30′"));
  EXPECT_EQ(PrintGridSpec::_formatDegreesMinutes(30.9999), QStringLiteral("31°00′"));
  EXPECT_EQ(PrintGridSpec::_formatDegreesMinutes(-0.001), QStringLiteral("0°00′"));
  EXPECT_EQ(PrintGridSpec::_formatDegreesMinutesSeconds(-30.99999, 1),
            QStringLiteral("-31°00′00.0″"));
  EXPECT_EQ(PrintGridSpec::_formatDegreesMinutesSeconds(117.0 + 12.345 / 3600, 3),
            QStringLiteral("117°00′12.345″"));
}

// Every line of a graticule stands on the value its label states, read back from the text:
// frames from a few metres to a continent, off round numbers, west and south of zero, across
// the antimeridian. The lines are round values of one step, at most eight to an edge.
TEST(PrintGridSpec, GraticuleLinesStandOnTheValuesTheyState) {
  struct Case {
    const char* name;
    double west, south, widthDeg, heightDeg;
    int minLines;
  };
  const Case cases[] = {
      // 277 × 166 mm at 1:2,000 near 117° E, 30° N, off round seconds (about 0.0064° across).
      {"1:2000 A4", 117.0 + 14.62 / 3600, 30.0 + 3.71 / 3600, 0.005716, 0.002996, 2},
      {"1:10000 A3", 116.98765, 29.97531, 0.04048, 0.0196, 2},
      {"1:500", 117.000123, 30.000456, 0.00143, 0.00075, 2},
      {"5 m across", 117.000123, 30.000456, 0.00005, 0.00003, 2},
      {"1:1,000,000", 114.3, 28.7, 2.86, 1.5, 2},
      {"west and south", -74.0123, -33.4567, 0.0213, 0.0111, 2},
      {"across 180°", 179.995, 51.1, 0.0123, 0.006, 2},
      {"the world", -180, -80, 360, 160, 2},
  };
  const auto parse = [](const QString& text) { return test::gridLabelDegrees(text); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrintRect extent{c.west * kPi / 180, mercatorY(c.south),
                           (c.west + c.widthDeg) * kPi / 180, mercatorY(c.south + c.heightDeg)};
    const PrintGridSpec grid = PrintGridSpec::fromMercatorBounds(extent);
    SCOPED_TRACE((grid.xLabels().join(u' ') + " | " + grid.yLabels().join(u' ')).toStdString());
    ASSERT_EQ(grid.xLabels().size(), grid.xPositions().size());
    ASSERT_EQ(grid.yLabels().size(), grid.yPositions().size());
    EXPECT_GE(grid.xLabels().size(), c.minLines);
    EXPECT_GE(grid.yLabels().size(), c.minLines);
    EXPECT_LE(grid.xLabels().size(), 8);
    EXPECT_LE(grid.yLabels().size(), 8);
    // Metres of ground per degree east and north here (a sphere is close enough for 0.5 m
    // over a few seconds; the lines are exact to far less).
    const double midLat = (c.south + c.heightDeg / 2) * kPi / 180;
    const double mEast = 6378137 * kPi / 180 * std::cos(midLat), mNorth = 6378137 * kPi / 180;
    QList<double> steps;
    for (qsizetype i = 0; i < grid.xLabels().size(); ++i) {
      const double f = grid.xPositions()[i];
      ASSERT_TRUE(f >= 0 && f <= 1) << f;
      if (i > 0) {
        EXPECT_GT(f, grid.xPositions()[i - 1]);
        steps << std::remainder(parse(grid.xLabels()[i]) - parse(grid.xLabels()[i - 1]), 360.0);
      }
      const double atLine = c.west + c.widthDeg * f;
      const double stated = parse(grid.xLabels()[i]);
      ASSERT_FALSE(std::isnan(stated)) << grid.xLabels()[i].toStdString();
      EXPECT_LE(std::abs(std::remainder(stated - atLine, 360.0)) * mEast, 0.5)
          << grid.xLabels()[i].toStdString();
    }
    for (qsizetype i = 0; i < grid.yLabels().size(); ++i) {
      const double f = grid.yPositions()[i];
      ASSERT_TRUE(f >= 0 && f <= 1) << f;
      if (i > 0) {
        EXPECT_GT(f, grid.yPositions()[i - 1]);
      }
      const double yAtLine = extent.bottom + (extent.top - extent.bottom) * f;
      const double atLine = (2 * std::atan(std::exp(yAtLine)) - kPi / 2) * 180 / kPi;
      const double stated = parse(grid.yLabels()[i]);
      ASSERT_FALSE(std::isnan(stated)) << grid.yLabels()[i].toStdString();
      EXPECT_LE(std::abs(stated - atLine) * mNorth, 0.5) << grid.yLabels()[i].toStdString();
    }
    // One step between neighbours, all of them.
    for (const double step : steps) EXPECT_NEAR(step, steps.first(), 1e-9);
  }
}

TEST(PrintGridSpec, StepsAreRoundAndLabelsCarryWhatTheyNeed) {
  struct Case {
    double low, high, target, step;
    int decimals;
  };
  for (const Case& c :
       {Case{0, 3600, 900, 900, -1}, Case{0, 1800, 450, 600, -1},
        Case{421214.62, 421235.2, 5.1, 5, 0}, Case{421200.1, 421200.3, 0.05, 0.05, 2},
        Case{0.0001, 0.0004, 0.00007, 0.001, 3}, Case{-648000, 648000, 324000, 324000, -1},
        // Only eight lines to an edge: a finer step would give ten.
        Case{0, 95, 10, 15, 0}}) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " ~" << c.target);
    const double step = PrintGridSpec::_degreeStepSeconds(c.low, c.high, c.target);
    EXPECT_DOUBLE_EQ(step, c.step);
    EXPECT_EQ(PrintGridSpec::_stepDecimals(step), c.decimals);
  }
  EXPECT_EQ(PrintGridSpec::_degreeStepSeconds(0, std::nan(""), 1), 0);
  // A flat or missing extent has no lines, and nothing breaks.
  const PrintGridSpec flat = PrintGridSpec::fromMercatorBounds({2, 0.5, 2, 0.5});
  EXPECT_TRUE(flat.xLabels().isEmpty());
  EXPECT_TRUE(flat.yLabels().isEmpty());
  // Labels given alone stand evenly from edge to edge.
  const PrintGridSpec even({"a", "b", "c"}, {"d"});
  EXPECT_EQ(even.xPositions(), (QList<double>{0, 0.5, 1}));
  EXPECT_EQ(even.yPositions(), QList<double>{0.5});
}

TEST(PrintLayoutContext, RadianExtentsPrintDegreesAndMetreExtentsTheirValues) {
  const double west = 115 * kPi / 180, east = 115.5 * kPi / 180;
  const PrintRect radians{west, mercatorY(30), east, mercatorY(30.25)};
  const PrintLayoutContext onMap = PrintLayoutContext::fromMapFrame(radians, 186);
  EXPECT_EQ(onMap.grid().xLabels(), (QStringList{"115°00′", "115°10′", "115°20′", "115°30′"}));
  EXPECT_EQ(onMap.grid().yLabels().first(), QStringLiteral("30°15′"));
  EXPECT_EQ(onMap.extent(), radians);
  EXPECT_EQ(PrintLayoutContext::fromMap({960, 640}, radians).grid(), onMap.grid());

  const PrintRect metres{500000, 3000000, 502000, 3001000};
  const PrintLayoutContext projected = PrintLayoutContext::fromMapFrame(metres, 200);
  EXPECT_EQ(projected.grid(), PrintGridSpec::fromBounds(metres));
  EXPECT_EQ(projected.scaleBar(), PrintScaleBarSpec::fromMapFrame(200, 2000));
}

TEST(PrintLayoutContext, GroundWidthIsMetresAboveTwoPiAndRadiansBelow) {
  EXPECT_NEAR(PrintLayoutContext::_groundWidthMetersForBounds({0, 0, 0.000291621, 0.0001}), 1860,
              0.01);
  // Along the parallel on the ellipsoid: N cos φ per radian.
  EXPECT_NEAR(
      PrintLayoutContext::_groundWidthMetersForBounds({0, mercatorY(60), 0.001, mercatorY(60)}),
      0.001 * kPrintEarthRadiusM / 2 / std::sqrt(1 - 0.00669437999014132 * 0.75), 1e-6);
  EXPECT_EQ(PrintLayoutContext::_groundWidthMetersForBounds({0, 0, 6.4, 1}), 6.4);
  EXPECT_EQ(PrintLayoutContext::_groundWidthMetersForBounds({5, 0, -5, 1}), 10);
  EXPECT_EQ(PrintLayoutContext::_groundWidthMetersForBounds({3, 0, 3, 1}), 0);
}

TEST(PrintLayoutContext, FixedScaleFrameShowsItsScaleAndFallbacks) {
  const PrintRect extent = printLayoutExtentForFixedScale({0, 0}, 10000, 186.0 / 220, 186);
  const PrintLayoutContext context = PrintLayoutContext::fromMapFrame(extent, 186);
  EXPECT_NEAR(context.scaleBar().barLength(), 40, 1e-6);
  EXPECT_EQ(context.scaleBar().label(), QStringLiteral("400 m"));
  EXPECT_EQ(context.scaleBar().halfLabel(), QStringLiteral("200 m"));
  EXPECT_EQ(context.scaleBar().scaleDenominator(), 10000);
  // The page states the scale its frame is drawn at, not a rounded neighbour of it.
  const PrintLayoutContext coarse =
      PrintLayoutContext::fromMapFrame(printLayoutExtentForFixedScale({0, 0}, 2500, 1, 186), 186);
  EXPECT_EQ(coarse.scaleBar().scaleDenominator(), 2500);

  // A flat extent, or none at all, becomes (0, 0, 1000, 1000).
  EXPECT_EQ(PrintLayoutContext::fromMapFrame({1, 1, 5, 1}, 186).extent(),
            (PrintRect{0, 0, 1000, 1000}));
  const PrintLayoutContext none = PrintLayoutContext::fromMap({960, 640}, std::nullopt);
  EXPECT_EQ(none.extent(), (PrintRect{0, 0, 1000, 1000}));
  EXPECT_EQ(none.grid().xLabels().last(), QStringLiteral("1000"));
}

}  // namespace
}  // namespace terrakit
