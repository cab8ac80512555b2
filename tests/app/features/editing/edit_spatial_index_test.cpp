// The grid index of packed feature boxes: answers equal a full scan whatever the grid size.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <limits>

#include "features/editing/edit_spatial_index.h"
#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

// Writes each box as four consecutive floats: min x, min y, max x, max y. The layer bounds are
// passed separately, so a test can give bounds that do not fit the boxes.
LayerData boxesLayer(const QList<std::array<float, 4>>& boxes, std::array<double, 4> bounds) {
  LayerData d;
  d.featureCount = int(boxes.size());
  for (const auto& b : boxes)
    for (float v : b) d.featureBboxes << v;
  d.bounds = bounds;
  return d;
}

QList<int> scan(const LayerData& d, double x0, double y0, double x1, double y1) {
  QList<int> out;
  for (int i = 0; i < d.featureCount; ++i) {
    const float* b = d.featureBboxes.constData() + 4 * i;
    // Written as a negation so that a box with NaN is skipped too: comparisons with NaN are false,
    // which x0 > x2 would let through.
    if (!(b[0] <= b[2] && b[1] <= b[3])) continue;
    if (x1 >= b[0] && x0 <= b[2] && y1 >= b[1] && y0 <= b[3]) out << i;
  }
  return out;
}

TEST(EditSpatialIndex, DegenerateBoundsStillFindEveryMeetingBox) {
  const QList<std::array<float, 4>> boxes{
      {0.5f, 0.5f, 0.6f, 0.6f}, {2, 2, 3, 3}, {-5, -5, -4, -4}, {1, 1, 1, 1}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::array<double, 4> bounds :
       {std::array<double, 4>{0, 0, 0, 0}, std::array<double, 4>{3, 3, 3, 3},
        std::array<double, 4>{std::nan(""), 0, INFINITY, 0}}) {
    const LayerData d = boxesLayer(boxes, bounds);
    const EditSpatialIndex idx = EditSpatialIndex::build(d);
    // All three bounds give no usable extent and end in the same small grid starting at 0. The box
    // at -5 to -4 lies outside that grid and must still be found.
    EXPECT_EQ(idx.columns(), EditSpatialIndex::kMinCells);
    EXPECT_EQ(idx.originX(), 0.0);
    EXPECT_DOUBLE_EQ(idx.cellWidth(), 1.0 / 11);
    EXPECT_EQ(idx.queryBounds(-10, -10, 10, 10), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(idx.queryBounds(3, 3, 2.5, 2.5), QList<int>{1});  // normalised
    EXPECT_EQ(idx.queryBounds(1, 1, 1, 1), QList<int>{3});      // edges count
    EXPECT_EQ(idx.queryBounds(-4.5, -4.5, -4.5, -4.5), QList<int>{2});
  }
  // Unusable boxes are left out; a missing box array builds an empty index.
  LayerData bad = boxesLayer({{nan, 0, 1, 1}, {1, 1, 0, 0}, {0, 0, 1, 1}}, {0, 0, 1, 1});
  // The count claims five features while the array holds three boxes, so the build must go by the
  // array's length as well.
  bad.featureCount = 5;
  const EditSpatialIndex idx = EditSpatialIndex::build(bad);
  EXPECT_EQ(idx.queryBounds(-1, -1, 2, 2), QList<int>{2});
  EXPECT_TRUE(idx.queryBounds(0, 0, std::nan(""), 1).isEmpty());
  // The predicate names features to leave out; 2 is the only hit, so nothing remains.
  EXPECT_EQ(idx.queryBounds(-1, -1, 2, 2, [](int i) { return i == 2; }), QList<int>{});
  EXPECT_TRUE(EditSpatialIndex::build(LayerData()).queryBounds(-1, -1, 1, 1).isEmpty());
}

TEST(EditSpatialIndex, LargeLayersGetAFinerGridWithTheSameAnswers) {
  // A fixed seed repeats the same boxes and queries on each run.
  QRandomGenerator rng(7);
  for (int n : {50, 20000}) {
    QList<std::array<float, 4>> boxes;
    for (int i = 0; i < n; ++i) {
      const float x = float(rng.bounded(100.0)), y = float(rng.bounded(100.0));
      // Mostly small parcels, now and then one spanning much of the layer.
      const float w = i % 997 == 0 ? 60.0f : float(rng.bounded(0.5)) + 0.01f;
      boxes.append({x, y, x + w, y + w});
    }
    // Corners stay below 100 and the widest box is 60, so 160 encloses every box.
    const LayerData d = boxesLayer(boxes, {0, 0, 160, 160});
    const EditSpatialIndex idx = EditSpatialIndex::build(d);
    if (n > 1000) {
      EXPECT_GT(idx.columns(), 50);
    } else {
      EXPECT_EQ(idx.columns(), EditSpatialIndex::kMinCells);
    }
    for (int q = 0; q < 200; ++q) {
      // Start points run from -5 to 165, so some queries begin or end outside the bounds.
      const double x = rng.bounded(170.0) - 5, y = rng.bounded(170.0) - 5;
      const double s = q % 10 == 0 ? rng.bounded(40.0) : rng.bounded(1.0);
      // The scan lists indices in ascending order, so the index must do the same and report a wide
      // box once, however many cells it spans.
      ASSERT_EQ(idx.queryBounds(x, y, x + s, y + s), scan(d, x, y, x + s, y + s))
          << "n " << n << " query " << q;
    }
  }
}

}  // namespace
}  // namespace terrakit
