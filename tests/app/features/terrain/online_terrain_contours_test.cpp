#include "features/terrain/online_terrain_contours.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace terrakit;

namespace {

QList<ContourSegment> segments(int rows, int cols, const Float64Array& h, double interval,
                               int maxSegments = 1000, int step = 1) {
  // Unit cells, origin (0, 0), rows running south.
  return buildContourSegments(rows, maxSegments, step, h, cols, 1, -1, interval, 0, 0);
}

// A 256 × 256 grid of steep ripples: every cell crosses several levels.
Float64Array ripples() {
  Float64Array h(256 * 256);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c)
      h[r * 256 + c] = 500 * std::sin(r * 0.37) + 500 * std::cos(c * 0.23) + 3 * c;
  return h;
}

}  // namespace

TEST(OnlineTerrainContours, IntervalFollowsTheRelief) {
  const std::pair<double, double> cases[] = {
      {100, 10}, {100.5, 20}, {250, 20}, {1000, 100}, {3000, 200}, {10000, 1000}, {10000.1, 2000}};
  for (const auto& [relief, interval] : cases) {
    EXPECT_EQ(chooseContourInterval(50, 50 + relief), interval) << relief;
    EXPECT_EQ(chooseContourInterval(50 + relief, 50), interval) << relief;  // either order
  }
}

TEST(OnlineTerrainContours, SegmentsOfSmallGrids) {
  // North row 0, 10; south row 0, 10; level 5 runs from mid-north to mid-south.
  const auto one = buildContourSegments(2, 100, 1, {0, 10, 0, 10}, 2, 2, -4, 5, 10, 20);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one[0].a, QPointF(11, 20));
  EXPECT_EQ(one[0].b, QPointF(11, 16));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Empty {
    const char* what;
    int rows, cols;
    Float64Array h;
    double interval;
  } empty[] = {
      {"flat", 2, 2, {3, 3, 3, 3}, 1},
      {"all NaN", 2, 2, {nan, nan, nan, nan}, 1},
      {"one row", 1, 3, {0, 10, 20}, 5},
      {"one column", 3, 1, {0, 10, 20}, 5},
      {"zero interval", 2, 2, {0, 10, 0, 10}, 0},
      {"too few heights", 2, 2, {0, 10, 0}, 5},
      {"a non-finite corner", 2, 2, {0, 10, inf, 10}, 5},
  };
  for (const auto& c : empty)
    EXPECT_TRUE(segments(c.rows, c.cols, c.h, c.interval).isEmpty()) << c.what;

  // The level equal to the maximum is not drawn; a level on a corner meets both of its edges.
  EXPECT_TRUE(segments(2, 2, {0, 10, 0, 10}, 10).isEmpty());
  const auto corner = segments(2, 2, {0, 5, 5, 10}, 5);
  ASSERT_EQ(corner.size(), 2);
  EXPECT_EQ(corner[0].a, QPointF(1, 0));  // north edge, at its east corner
  EXPECT_EQ(corner[0].b, QPointF(1, 0));  // east edge, at the same corner
  EXPECT_EQ(corner[1].a, QPointF(0, -1));
  EXPECT_EQ(corner[1].b, QPointF(0, -1));
  // A NaN cell does not spoil its neighbour: 2 × 3 grid, the west cell has a NaN corner.
  const auto side = segments(2, 3, {nan, 0, 10, 0, 0, 10}, 5);
  ASSERT_EQ(side.size(), 1);
  EXPECT_EQ(side[0].a, QPointF(1.5, 0));
  // A saddle gives two segments, decided by the edge order.
  const auto saddle = segments(2, 2, {0, 10, 10, 0}, 5);
  ASSERT_EQ(saddle.size(), 2);
  EXPECT_EQ(saddle[0].a, QPointF(0.5, 0));
  EXPECT_EQ(saddle[0].b, QPointF(1, -0.5));
  EXPECT_EQ(saddle[1].a, QPointF(0.5, -1));
  EXPECT_EQ(saddle[1].b, QPointF(0, -0.5));
  // The budget cuts the result.
  EXPECT_EQ(segments(2, 2, {0, 100, 0, 100}, 10).size(), 9);
  EXPECT_EQ(segments(2, 2, {0, 100, 0, 100}, 10, 1).size(), 1);
}

TEST(OnlineTerrainContours, RequestCoarsensTheStrideUntilTheBudgetHolds) {
  ContourBuildRequest q;
  q.heights = ripples();
  q.width = q.height = 256;
  q.interval = 10;
  q.cellWidth = 1;
  q.cellHeight = -1;
  q.step = 1;
  // A budget of one segment is hit at every stride: 1, 2, …, 128 and then 256, which the grid
  // clamps to 255; that last, cut result is returned.
  q.maxSegments = 1;
  const auto at = [&](int step, int budget = 1) {
    return buildContourSegments(256, budget, step, q.heights, 256, 1, -1, 10, 0, 0);
  };
  const int all = std::numeric_limits<int>::max();
  const auto last = buildContourSegmentsForRequest(q);
  ASSERT_EQ(last.size(), 1);
  EXPECT_EQ(last[0].a, at(255)[0].a);
  EXPECT_EQ(last[0].b, at(255)[0].b);
  EXPECT_EQ(at(256)[0].a, at(255)[0].a);
  EXPECT_NE(at(128)[0].b, at(255)[0].b);

  // A budget that a coarser stride meets stops there.
  q.maxSegments = int(at(4, all).size()) + 1;
  ASSERT_GE(at(2, all).size(), q.maxSegments);
  EXPECT_EQ(buildContourSegmentsForRequest(q), at(4, all));

  // On the thread pool, from a copy.
  auto f = buildContourSegmentsInBackground(q);
  test::settle(f);
  EXPECT_EQ(f.result(), at(4, all));
}

TEST(OnlineTerrainContours, LevelCoarsensUntilItsTilesFitTheBudget) {
  EXPECT_EQ(onlineContourTileBudget(8), 12);
  EXPECT_EQ(onlineContourTileBudget(9), 24);
  EXPECT_EQ(onlineContourTileBudget(10), 24);
  EXPECT_EQ(onlineContourTileBudget(12), 40);
  EXPECT_EQ(onlineContourTileBudget(13), 63);
  QList<int> asked;
  const int fits = coarsenOnlineContourLevel(3, 14, [&](int level) {
    asked << level;
    return level == 3 ? 50 : 24;
  });
  EXPECT_EQ(fits, 4);
  EXPECT_EQ(asked, (QList<int>{3, 4}));
  EXPECT_EQ(coarsenOnlineContourLevel(3, 14, [](int) { return 1000; }), 14);
  EXPECT_EQ(coarsenOnlineContourLevel(-5, 14, [](int) { return 1; }), 0);
  EXPECT_EQ(coarsenOnlineContourLevel(99, 14, [](int) { return 1000; }), 14);
}
