#include "core/agent/viewport_bounds_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace terrakit {
namespace {

Json box(double w, double s, double e, double n) { return Json::array({w, s, e, n}); }

TEST(ViewportBoundsMatch, ModesOfTypicalViewports) {
  struct Case {
    const char* name;
    Json viewport;
    Json target;
    bool matched;
    const char* mode;
  };
  const Case cases[] = {
      {"exact cover", box(120, 30, 121, 31), box(120, 30, 121, 31), true, "cover"},
      // Short of the target by 1.5 % of its width and height on every side.
      {"within 2 %", box(120.015, 30.015, 120.985, 30.985), box(120, 30, 121, 31), true, "cover"},
      // 3 % short on the west only: no cover, but nearly all of it overlaps.
      {"3 % short", box(120.03, 30, 121, 31), box(120, 30, 121, 31), true, "intersects"},
      {"small inside big", box(120.4, 30.4, 120.5, 30.5), box(100, 20, 140, 40), true,
       "intersects"},
      // Touching along the edge x = 121: no overlap; centres are ~96 km apart.
      {"touching edge", box(121, 30, 122, 31), box(120, 30, 121, 31), false, "miss"},
      {"far away", box(0, 0, 1, 1), box(120, 30, 121, 31), false, "miss"},
      {"three numbers", Json::array({120, 30, 121}), box(120, 30, 121, 31), false,
       "missing_viewport"},
      {"null viewport", Json(), box(120, 30, 121, 31), false, "missing_viewport"},
      {"both unusable", Json(), Json("x"), false, "missing_viewport"},
      {"text in target", box(120, 30, 121, 31), Json::array({120, 30, "121", 31}), false,
       "missing_target"},
  };
  for (const Case& c : cases) {
    const ZoomBoundsMatch m = matchZoomBounds(c.viewport, c.target);
    EXPECT_EQ(m.matched, c.matched) << c.name;
    EXPECT_EQ(m.mode.toStdString(), c.mode) << c.name;
  }
}

TEST(ViewportBoundsMatch, NaNViewportIsMissingAndInfinityToo) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    Json v = box(120, 30, 121, 31);
    v[2] = bad;  // nlohmann stores NaN/inf as a float number
    const ZoomBoundsMatch m = matchZoomBounds(v, box(120, 30, 121, 31));
    EXPECT_FALSE(m.matched);
    EXPECT_EQ(m.mode, "missing_viewport");
    EXPECT_FALSE(m.viewportBounds);
    EXPECT_FALSE(m.centerDistanceKm);
  }
}

TEST(ViewportBoundsMatch, NormalisesSwappedCornersAndIgnoresExtraElements) {
  const auto b = normalizeBounds(Json::array({121, 31, 120, 30, "extra"}));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (DegreeBounds{120, 30, 121, 31}));
  const ZoomBoundsMatch m = matchZoomBounds(box(121, 31, 120, 30), box(120, 30, 121, 31));
  EXPECT_EQ(m.mode, "cover");
  ASSERT_TRUE(m.viewportBounds);
  EXPECT_EQ(*m.viewportBounds, (DegreeBounds{120, 30, 121, 31}));
  ASSERT_TRUE(m.centerDistanceKm);
  EXPECT_NEAR(*m.centerDistanceKm, 0, 1e-9);
}

TEST(ViewportBoundsMatch, CoverToleranceIsClampedToAMicroDegreeAndOneDegree) {
  // 0.00001° wide: 2 % would be 0.0000002°, the tolerance is 0.000001°.
  const DegreeBounds tiny{10, 10, 10.00001, 10.00001};
  EXPECT_TRUE(boundsCover({10.0000009, 10, 10.00001, 10.00001}, tiny));
  EXPECT_FALSE(boundsCover({10.0000011, 10, 10.00001, 10.00001}, tiny));
  // 100° wide: 2 % would be 2°, the tolerance is 1°.
  const DegreeBounds huge{0, -40, 100, 40};
  EXPECT_TRUE(boundsCover({0.99, -40, 100, 40}, huge));
  EXPECT_FALSE(boundsCover({1.01, -40, 100, 40}, huge));
}

TEST(ViewportBoundsMatch, ProximityThresholdIsAFifthOfTheDiagonalClamped) {
  // Targets on the equator whose diagonals are about 100 km and 2 km.
  const double degPerKm = 1.0 / 111.195;
  const double side100 = 100.0 / std::sqrt(2.0) * degPerKm;
  const double side2 = 2.0 / std::sqrt(2.0) * degPerKm;
  const DegreeBounds big{0, 0, side100, side100};
  const DegreeBounds small{0, 0, side2, side2};
  EXPECT_NEAR(*boundsDiagonalKm(big), 100, 0.5);
  EXPECT_NEAR(*boundsDiagonalKm(small), 2, 0.05);
  EXPECT_DOUBLE_EQ(centerProximityThresholdKm(big), 10.0);
  EXPECT_DOUBLE_EQ(centerProximityThresholdKm(small), 1.0);
  // Beyond ±90° latitude there is no diagonal: 1 km.
  EXPECT_FALSE(boundsDiagonalKm({0, 91, 1, 92}));
  EXPECT_DOUBLE_EQ(centerProximityThresholdKm({0, 91, 1, 92}), 1.0);
}

TEST(ViewportBoundsMatch, CentreProximityMatchesANearbyViewport) {
  // A 2 km target and a thin viewport just east of it: no overlap, centres ~0.8 km apart.
  const double s = 2.0 / std::sqrt(2.0) / 111.195;
  const Json target = box(0, 0, s, s);
  const Json viewport = box(s + 0.0001, 0, s + 0.002, s);
  const ZoomBoundsMatch m = matchZoomBounds(viewport, target);
  EXPECT_TRUE(m.matched);
  EXPECT_EQ(m.mode, "center_proximity");
  ASSERT_TRUE(m.centerDistanceKm);
  EXPECT_LT(*m.centerDistanceKm, 1.0);
  // A target beyond the poles has no centre distance and cannot match by it.
  const ZoomBoundsMatch polar = matchZoomBounds(box(0, 89.9, 1, 90), box(0, 91, 1, 92));
  EXPECT_EQ(polar.mode, "miss");
  EXPECT_FALSE(polar.centerDistanceKm);
}

TEST(ViewportBoundsMatch, HaversineOfOneDegreeOnTheEquator) {
  EXPECT_NEAR(*haversineKm(0, 0, 1, 0), 111.195, 0.01);
  EXPECT_FALSE(haversineKm(0, 90.5, 0, 0));
}

}  // namespace
}  // namespace terrakit
