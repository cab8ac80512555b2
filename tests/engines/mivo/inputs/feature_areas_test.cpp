// Per-feature areas of a feature with many rings: holes subtract and islands inside holes add,
// found through the ring index (a feature of tens of thousands of rings used to take seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

struct Rings {
  std::vector<double> xy;
  std::vector<uint32_t> counts;
  void add(double x0, double y0, double x1, double y1, bool clockwise) {
    const double pts[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (int k = 0; k < 5; ++k) {
      const int i = clockwise ? 4 - k : k;
      xy.push_back(pts[i][0]);
      xy.push_back(pts[i][1]);
    }
    counts.push_back(5);
  }
  // Anticlockwise, with `perSide` vertices along the south and north sides: a shell of many
  // vertices whose east and west sides are each one long edge.
  void addLong(double x0, double y0, double x1, double y1, int perSide) {
    for (int k = 0; k < perSide; ++k) xy.insert(xy.end(), {x0 + (x1 - x0) * k / perSide, y0});
    for (int k = 0; k < perSide; ++k) xy.insert(xy.end(), {x1 - (x1 - x0) * k / perSide, y1});
    xy.insert(xy.end(), {x0, y0});
    counts.push_back(uint32_t(2 * perSide + 1));
  }
};

double squareArea(double x0, double y0, double x1, double y1) {
  char wkt[256];
  std::snprintf(wkt, sizeof wkt,
                "POLYGON ((%.17g %.17g, %.17g %.17g, %.17g %.17g, %.17g %.17g, %.17g %.17g))", x0,
                y0, x1, y0, x1, y1, x0, y1, x0, y0);
  return mivo_geodesic_area(wkt);
}

// The shell as a plain square and as one of 100,000 vertices (its edges in rows of latitude,
// read for each hole), the same area either way.
TEST(FeatureAreas, ManyHolesWithIslandsInOneFeature) {
  for (const bool longShell : {false, true}) {
    SCOPED_TRACE(longShell ? "shell of 100,000 vertices" : "square shell");
    constexpr int kSide = 100;  // 10,000 holes, each with an island: 20,001 rings
    Rings rings;
    double expected = squareArea(100, 30, 101, 31);
    if (longShell) {
      // Its sides follow the parallels: its area is measured alone.
      rings.addLong(100, 30, 101, 31, 50000);
      const uint32_t alone[] = {0, 1};
      ASSERT_NE(mivo_feature_geodesic_areas_f64_v1(rings.xy.data(), rings.counts.data(), alone, 1,
                                                   1, &expected),
                0);
    } else {
      rings.add(100, 30, 101, 31, false);
    }
    const double cell = 1.0 / kSide;
    // Rings in a scattered order, so the index cannot lean on the input order.
    for (int k = 0; k < kSide * kSide; ++k) {
      const int i = (k * 7919) % (kSide * kSide);
      const double x = 100 + (i % kSide) * cell;
      const double y = 30 + (i / kSide) * cell;
      rings.add(x + 0.1 * cell, y + 0.1 * cell, x + 0.9 * cell, y + 0.9 * cell, true);
      rings.add(x + 0.3 * cell, y + 0.3 * cell, x + 0.6 * cell, y + 0.6 * cell, false);
      expected -= squareArea(x + 0.1 * cell, y + 0.1 * cell, x + 0.9 * cell, y + 0.9 * cell);
      expected += squareArea(x + 0.3 * cell, y + 0.3 * cell, x + 0.6 * cell, y + 0.6 * cell);
    }
    // A second, ordinary feature after it.
    rings.add(102, 30, 102.5, 30.5, false);
    const uint32_t ringCount = uint32_t(rings.counts.size());
    const uint32_t offsets[] = {0, ringCount - 1, ringCount};
    double out[2] = {-1, -1};
    std::vector<double> shares;
    mivo_set_progress_fn(
        [](double done, void* user) {
          static_cast<std::vector<double>*>(user)->push_back(done);
          return 1;
        },
        &shares);
    const int32_t measured = mivo_feature_geodesic_areas_f64_v1(
        rings.xy.data(), rings.counts.data(), offsets, 2, ringCount, out);
    mivo_set_progress_fn(nullptr, nullptr);
    ASSERT_NE(measured, 0);
    EXPECT_NEAR(out[0], expected, expected * 1e-9);
    EXPECT_NEAR(out[1], squareArea(102, 30, 102.5, 30.5), 1e-3);
    // The nesting of the large feature's rings reports in pieces: after the rings' own areas
    // (their vertices' share of the work), several shares before the end.
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
    const double ringsMeasured =
        double(rings.xy.size() / 2) / double(rings.xy.size() / 2 + 16 * ringCount);
    const auto nesting = std::count_if(
        shares.begin(), shares.end(), [&](double s) { return s > ringsMeasured + 1e-12 && s < 1; });
    EXPECT_GE(nesting, 4);
  }
}

}  // namespace
}  // namespace terrakit::test
