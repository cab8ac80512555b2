/*
 * Checks the arithmetic that places the map on the screen, with no widget involved. Bearings, in
 * radians, are wrapped and snapped, and raw bounds are put in order and turned into a fitting
 * scale. A MapViewport made of focus, scale, bearing and size then converts between screen pixels
 * and Mercator coordinates. Scale is pixels per Mercator unit, and the focus lies at the centre of
 * the viewport. The anchor and visible bounds checks rest on these same conventions, so a change
 * to one of them shows up in several tests.
 */
#include "features/viewport/map_view_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace terrakit;

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The range includes -π and excludes π, so both half turns give -π. For 7π + 0.25, taking off four
// full turns (8π) leaves -π + 0.25. Values that are not finite become 0 instead of spreading
// through later calculations.
TEST(MapViewTransform, NormalizeBearingWrapsIntoHalfOpenRange) {
  struct Case {
    double in, out;
  } cases[] = {
      {kPi, -kPi},
      {-kPi, -kPi},
      {2 * kPi, 0},
      {-2 * kPi, 0},
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
      {0.5, 0.5},
      {3 * kPi / 2, -kPi / 2},
      {-3 * kPi / 2, kPi / 2},
      {1e-11, 0},
      {7 * kPi + 0.25, -kPi + 0.25},
  };
  for (const Case& c : cases) {
    const double r = normalizeMapBearing(c.in);
    EXPECT_NEAR(r, c.out, 1e-12) << "in " << c.in;
    // The comparison above allows 1e-12 to either side, so a result just below -π would pass it.
    // The range itself has no such slack and is checked separately.
    EXPECT_GE(r, -kPi);
    EXPECT_LT(r, kPi);
  }
  // Near zero the result is exactly zero, not a tiny remainder.
  EXPECT_EQ(normalizeMapBearing(2 * kPi), 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the sign bit shows that a tiny negative
  // bearing becomes plain zero.
  EXPECT_EQ(std::signbit(normalizeMapBearing(-1e-12)), false);
}

TEST(MapViewTransform, SnapBearingToQuarterTurnsWithinThreeDegrees) {
  const double deg = kPi / 180;
  struct Case {
    double in, out;
  } cases[] = {
      {1.55, kPi / 2},       {1.5, 1.5},        {88 * deg, kPi / 2},
      {86 * deg, 86 * deg},  {178 * deg, -kPi}, {-178 * deg, -kPi},
      {-91 * deg, -kPi / 2}, {2 * deg, 0},      {3.5 * deg, 3.5 * deg},
  };
  for (const Case& c : cases) EXPECT_NEAR(snapMapBearing(c.in), c.out, 1e-12) << "in " << c.in;
  // The bearing is wrapped before the test, so a full turn counts as zero. The tolerance is far
  // tighter than that of snapping: 1e-6 rad is already a turned map.
  EXPECT_TRUE(isMapBearingZero(2 * kPi));
  EXPECT_FALSE(isMapBearingZero(1e-6));
}

TEST(MapViewTransform, FitReadyBoundsOrdersAndWidensDegenerateSides) {
  const std::vector<double> point{1, 2, 1, 2};
  // A side without length is widened to 0.001 about its middle, here 1 ± 0.0005 across and 2 ±
  // 0.0005 down, so that a single point still gives a box to fit.
  const auto r = fitReadyMercatorBounds(point);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->left, 0.9995, 1e-12);
  EXPECT_NEAR(r->right, 1.0005, 1e-12);
  EXPECT_NEAR(r->top, 1.9995, 1e-12);
  EXPECT_NEAR(r->bottom, 2.0005, 1e-12);

  const std::vector<double> swapped{3, 5, -1, 2};
  // The values are x, y, x, y of two opposite corners, and each axis is sorted on its own: 3 and
  // -1 become left -1 and right 3, 5 and 2 become top 2 and bottom 5.
  EXPECT_EQ(*fitReadyMercatorBounds(swapped), (MercatorRect{-1, 2, 3, 5}));

  // A horizontal line is widened only across.
  const std::vector<double> line{0, 1, 4, 1};
  const auto l = fitReadyMercatorBounds(line);
  EXPECT_EQ(l->left, 0);
  EXPECT_EQ(l->right, 4);
  EXPECT_NEAR(l->height(), 1e-3, 1e-12);

  // Too few values, NaN and infinity give an empty optional, so callers must test the result
  // before using it.
  EXPECT_FALSE(fitReadyMercatorBounds(std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(fitReadyMercatorBounds(std::vector<double>{0, kNaN, 1, 1}));
  EXPECT_FALSE(fitReadyMercatorBounds(std::vector<double>{0, 0, kInf, 1}));
}

TEST(MapViewTransform, FitScaleFillsEightyFivePercentOfTheLimitingSide) {
  const QSizeF view(1000, 500);
  // The width would allow 0.85 × 1000 = 850 and the height 0.85 × 500 = 425; the smaller wins, so
  // the whole box stays in view.
  EXPECT_DOUBLE_EQ(fitScaleForMercatorBounds({0, 0, 1, 1}, view, 0), 425);
  // A box without any extent has no side to divide by and gets the fixed scale 5000.
  EXPECT_DOUBLE_EQ(fitScaleForMercatorBounds({2, 2, 2, 2}, view, 0), 5000);
  // Turned a quarter, the box's width lies along the viewport's height.
  EXPECT_NEAR(fitScaleForMercatorBounds({0, 0, 2, 1}, view, kPi / 2), 0.85 * 500 / 2, 1e-9);
  EXPECT_NEAR(fitScaleForMercatorBounds({0, 0, 2, 1}, view, 0), 0.85 * 1000 / 2, 1e-9);
  // A line box is limited by its long side only.
  EXPECT_DOUBLE_EQ(fitScaleForMercatorBounds({0, 0, 4, 0}, view, 0), 0.85 * 1000 / 4);
}

TEST(MapViewTransform, ScreenAndMercatorRoundTrip) {
  const QSizeF size(1000, 600);
  const QPointF focus(0.3, -1.2);
  for (double bearing : {0.0, 0.7, -2.9}) {
    for (double k : {0.01, 425.0, 1e7}) {
      for (QPointF p : {QPointF(0, 0), QPointF(999, 17), QPointF(500, 300), QPointF(-40, 820)}) {
        const QPointF m = MapViewport{focus, k, bearing, size}.toMercator(p);
        const QPointF back = MapViewport{focus, k, bearing, size}.toScreen(m);
        // The allowed error is 1e-9 pixels up to a scale of 1e6 and grows beyond that, to 1e-8 at
        // 1e7, because the scale multiplies the rounding error of the Mercator coordinates.
        EXPECT_NEAR(back.x(), p.x(), 1e-9 * std::max(1.0, k / 1e6));
        EXPECT_NEAR(back.y(), p.y(), 1e-9 * std::max(1.0, k / 1e6));
      }
    }
  }
  // The centre shows the focus; north is up at bearing 0 and turns clockwise with the bearing.
  const QPointF c = MapViewport{focus, 100, 0.7, size}.toMercator({500, 300});
  EXPECT_NEAR(c.x(), focus.x(), 1e-15);
  EXPECT_NEAR(c.y(), focus.y(), 1e-15);
  // At scale 100 one Mercator unit is 100 pixels, and after a quarter turn a step along +y points
  // to the right, from the centre (500, 300) to (600, 300).
  const QPointF north = MapViewport{focus, 100, kPi / 2, size}.toScreen(focus + QPointF(0, 1));
  EXPECT_NEAR(north.x(), 600, 1e-9);
  EXPECT_NEAR(north.y(), 300, 1e-9);
}

TEST(MapViewTransform, VisibleBoundsCoverTheViewportScaledByMargin) {
  const QSizeF size(400, 200);
  // 400 × 200 pixels at scale 100 span 4 × 2 units, which about the focus (1, 2) gives -1 to 3
  // across and 1 to 3 down.
  const MercatorRect r = MapViewport{{1, 2}, 100, 0, size}.visibleBounds();
  EXPECT_NEAR(r.left, -1, 1e-12);
  EXPECT_NEAR(r.right, 3, 1e-12);
  EXPECT_NEAR(r.top, 1, 1e-12);
  EXPECT_NEAR(r.bottom, 3, 1e-12);
  // The margin multiplies the full size about the centre: 4 × 1.5 = 6 and 2 × 1.5 = 3.
  const MercatorRect m = MapViewport{{1, 2}, 100, 0, size}.visibleBounds(1.5);
  EXPECT_NEAR(m.width(), 6, 1e-12);
  EXPECT_NEAR(m.height(), 3, 1e-12);
  // Rotated a quarter, the box swaps its sides.
  const MercatorRect q = MapViewport{{0, 0}, 100, kPi / 2, size}.visibleBounds();
  EXPECT_NEAR(q.width(), 2, 1e-9);
  EXPECT_NEAR(q.height(), 4, 1e-9);
  // An empty viewport, a scale of 0 or a margin of 0 yields this huge box instead of an empty one
  // or a division by zero.
  const MercatorRect all{-1e9, -1e9, 1e9, 1e9};
  EXPECT_EQ((MapViewport{{0, 0}, 100, 0, QSizeF(0, 0)}.visibleBounds()), all);
  EXPECT_EQ((MapViewport{{0, 0}, 0, 0, size}.visibleBounds()), all);
  EXPECT_EQ((MapViewport{{0, 0}, 100, 0, size}.visibleBounds(0)), all);
}

TEST(MapViewTransform, AnchorsAndDragRotation) {
  const QSizeF size(800, 600);
  const QPointF m(0.25, 0.75);
  const QPointF p(123, 456);
  // Solves for the focus that puts the Mercator point m under the screen point p. Converting p
  // back with the same scale and bearing must return m, which is what keeps a point in place under
  // the pointer.
  const QPointF f = focusForAnchoredScreenPoint(m, p, size, 1.1, 321);
  const QPointF back = MapViewport{f, 321, 1.1, size}.toMercator(p);
  EXPECT_NEAR(back.x(), m.x(), 1e-12);
  EXPECT_NEAR(back.y(), m.y(), 1e-12);

  // A quarter sweep clockwise about the centre (screen y down) adds π/2.
  EXPECT_NEAR(rotatedBearingFromScreenDrag({400, 500}, {500, 300}, size, 0.2), 0.2 + kPi / 2,
              1e-12);
  // The drag goes from one side of the centre (400, 300) to the other, a half turn, and the result
  // is wrapped like any bearing: -π, not π.
  EXPECT_NEAR(rotatedBearingFromScreenDrag({300, 300}, {500, 300}, size, 0.0), -kPi, 1e-12);

  // Four true flags give default modes. With the second and third cleared the result is {true,
  // false, true}, so at least one of those two is what resets the modes.
  EXPECT_EQ(mapRotationGestureModesAfterLock(true, true, true, true), MapRotationGestureModes{});
  EXPECT_EQ(mapRotationGestureModesAfterLock(true, false, false, true),
            (MapRotationGestureModes{true, false, true}));
}
