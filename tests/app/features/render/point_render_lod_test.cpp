#include "features/render/point_render_lod.h"

#include <gtest/gtest.h>

#include <set>

#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

// One single-point feature per (x, y) pair.
LayerData pointLayer(const std::vector<QPointF>& pts) {
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  for (const QPointF& p : pts) {
    xy << float(p.x()) << float(p.y());
    boxes << float(p.x()) << float(p.y()) << float(p.x()) << float(p.y());
    counts << 1u;
    holes << 0u;
    rvo << rvo.last() + 1;
    fro << fro.last() + 1;
  }
  return LayerData(3857, int(pts.size()), QStringLiteral("Point"), {}, xy, counts, holes,
                   {0, 0, 1, 1}, {}, fro, rvo, boxes);
}

TEST(PointRenderLodTest, FewPointsComeBackAsTheyAreInsideTheViewAndFilter) {
  const LayerData data = pointLayer({{0.1, 0.1}, {0.5, 0.5}, {2, 2}, {0.9, 0.2}});
  const QRectF view(QPointF(0, 0), QPointF(1, 1));
  auto s = samplePointLayerForRender(data, std::nullopt, view, 100);
  EXPECT_FALSE(s.sampled);
  EXPECT_EQ(s.visibleCount, 3);
  EXPECT_EQ(s.xy, (Float32Array{0.1f, 0.1f, 0.5f, 0.5f, 0.9f, 0.2f}));

  // Filtered out, and beyond the end of a short mask.
  s = samplePointLayerForRender(data, QList<bool>{false, true}, view, 100);
  EXPECT_EQ(s.xy, (Float32Array{0.5f, 0.5f}));

  EXPECT_TRUE(samplePointLayerForRender(data, std::nullopt, view, 0).xy.isEmpty());
}

TEST(PointRenderLodTest, ManyPointsAreAveragedPerCell) {
  // 300 × 300 points on a 1 × 1 box, seen at 100 px per unit: 4 px cells → 25 × 25 cells.
  std::vector<QPointF> pts;
  for (int j = 0; j < 300; ++j)
    for (int i = 0; i < 300; ++i) pts.emplace_back((i + 0.5) / 300.0, (j + 0.5) / 300.0);
  const LayerData data = pointLayer(pts);
  const auto s =
      samplePointLayerForRender(data, std::nullopt, QRectF(QPointF(0, 0), QPointF(1, 1)), 100);
  EXPECT_TRUE(s.sampled);
  EXPECT_EQ(s.visibleCount, 90000);
  EXPECT_EQ(s.xy.size() / 2, 25 * 25);
  // Each average lies in the middle of its 0.04-wide cell.
  std::set<std::pair<int, int>> cells;
  for (qsizetype k = 0; k < s.xy.size(); k += 2) {
    const double cx = s.xy[k] / 0.04, cy = s.xy[k + 1] / 0.04;
    EXPECT_NEAR(cx - std::floor(cx), 0.5, 0.05);
    EXPECT_NEAR(cy - std::floor(cy), 0.5, 0.05);
    cells.insert({int(cx), int(cy)});
  }
  EXPECT_EQ(cells.size(), 625u);
}

TEST(PointRenderLodTest, HugeRectangleGetsCoarserCellsNotAHugeGrid) {
  std::vector<QPointF> pts;
  for (int i = 0; i < 30000; ++i) pts.emplace_back(i * 1e-3, 0);
  const LayerData data = pointLayer(pts);
  const auto s = samplePointLayerForRender(data, std::nullopt,
                                           QRectF(QPointF(-1e6, -1e6), QPointF(1e6, 1e6)), 1e6);
  EXPECT_TRUE(s.sampled);
  EXPECT_GE(s.xy.size(), 2);
  EXPECT_LE(s.xy.size() / 2, 30000);
}

}  // namespace
}  // namespace terrakit
