#include "features/labels/label_engine.h"

#include <gtest/gtest.h>

#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

struct Ring {
  std::vector<QPointF> pts;
  bool hole = false;
};
using Feature = std::vector<Ring>;

// A layer straight from Mercator rings, with the rings' hole flags; `flags` false leaves the
// hole flags out.
LayerData mercLayer(const std::vector<Feature>& features, const QString& type, bool flags = true) {
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  for (const Feature& f : features) {
    double b[4] = {1e9, 1e9, -1e9, -1e9};
    for (const Ring& r : f) {
      for (const QPointF& p : r.pts) {
        xy << float(p.x()) << float(p.y());
        b[0] = std::min(b[0], p.x()), b[1] = std::min(b[1], p.y());
        b[2] = std::max(b[2], p.x()), b[3] = std::max(b[3], p.y());
      }
      counts << quint32(r.pts.size());
      holes << (r.hole ? 1u : 0u);
      rvo << rvo.last() + quint32(r.pts.size());
    }
    fro << fro.last() + quint32(f.size());
    if (f.empty()) b[0] = b[1] = b[2] = b[3] = 0;
    for (double v : b) boxes << float(v);
  }
  if (!flags) holes.clear();
  return LayerData(3857, int(features.size()), type, {}, xy, counts, holes, {0, 0, 0, 0}, {}, fro,
                   rvo, boxes);
}

Ring box(double x0, double y0, double x1, double y1, bool hole = false) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, hole};
}

// A C open to the right: the 0..9 square without (3..9) × (3..6).
Ring cShape() { return {{{0, 0}, {9, 0}, {9, 3}, {3, 3}, {3, 6}, {9, 6}, {9, 9}, {0, 9}}}; }

TEST(LabelEngine, AnchorsByGeometryKind) {
  const LayerData polys =
      mercLayer({{box(0, 0, 2, 4)}, {}, {box(10, 10, 11, 11)}}, QStringLiteral("Polygon"));
  const Float32Array a = computeLabelAnchorsAsync(polys).result();
  EXPECT_EQ(a, (Float32Array{1, 2, 0, 0, 10.5f, 10.5f}));

  const LayerData points =
      mercLayer({{{{{3, 4}, {7, 8}}}}, {{{{-1, -2}}}}}, QStringLiteral("MultiPoint"));
  EXPECT_EQ(computeLabelAnchorsAsync(points).result(), (Float32Array{3, 4, -1, -2}));

  // Without the worker's result the box centres stand in, never the origin.
  EXPECT_EQ(labelAnchorsFromBoxes(polys), (Float32Array{1, 2, 0, 0, 10.5f, 10.5f}));
  const LayerData c = mercLayer({{cShape()}}, QStringLiteral("Polygon"));
  EXPECT_EQ(labelAnchorsFromBoxes(c), (Float32Array{4.5f, 4.5f}));
}

TEST(LabelEngine, SegmentDistance) {
  struct Case {
    double px, py, ax, ay, bx, by, d;
  };
  const Case cases[] = {
      {0, 1, -1, 0, 1, 0, 1},  // above the middle
      {3, 4, -1, 0, 0, 0, 5},  // beyond the end: to the end point
      {-4, 3, 0, 0, 5, 0, 5},  // before the start
      {3, 4, 0, 0, 0, 0, 5},   // a segment that is one point
      {1, 1, 0, 0, 2, 2, 0},   // on the segment
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(_segDist(c.px, c.py, c.ax, c.ay, c.bx, c.by), c.d, 1e-12);
  }
}

TEST(LabelEngine, InsideTestsUseHoleFlags) {
  // Two parts, the first with a hole; flagged rings: outer, hole, outer.
  const Feature twoParts{box(0, 0, 10, 10), box(4, 4, 6, 6, true), box(20, 0, 30, 10)};
  const LayerData flagged = mercLayer({twoParts}, QStringLiteral("MultiPolygon"));
  EXPECT_TRUE(_pointInRing(flagged, 0, 1, 1));
  EXPECT_FALSE(_pointInRing(flagged, 0, 11, 1));
  EXPECT_TRUE(_pointInFeature(flagged, 0, 1, 1));
  EXPECT_FALSE(_pointInFeature(flagged, 0, 5, 5));  // in the hole
  EXPECT_TRUE(_pointInFeature(flagged, 0, 25, 5));  // the second part keeps its inside
  EXPECT_FALSE(_pointInFeature(flagged, 0, 15, 5));
  EXPECT_FALSE(_pointInFeature(flagged, 1, 1, 1));  // no such feature

  // Data without flags: every ring after the first is a hole.
  const LayerData bare = mercLayer({twoParts}, QStringLiteral("MultiPolygon"), false);
  EXPECT_FALSE(_pointInFeature(bare, 0, 5, 5));
  EXPECT_FALSE(_pointInFeature(bare, 0, 25, 5));
  EXPECT_TRUE(_pointInFeature(bare, 0, 1, 1));

  const LayerData empty = mercLayer({{}}, QStringLiteral("Polygon"));
  EXPECT_FALSE(_pointInFeature(empty, 0, 0, 0));
}

TEST(LabelEngine, InteriorPointIsTheClearestInsideSample) {
  const LayerData c = mercLayer({{cShape()}}, QStringLiteral("Polygon"));
  ASSERT_FALSE(_pointInFeature(c, 0, 4.5, 4.5));  // the vertex mean lies in the gap
  const std::optional<QPointF> p = _interiorPoint(c, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(_pointInFeature(c, 0, p->x(), p->y()));
  // No inside sample is farther from the edges than the chosen one.
  double clearance = 1e9;
  const double xs[][4] = {{0, 0, 9, 0}, {9, 0, 9, 3}, {9, 3, 3, 3}, {3, 3, 3, 6},
                          {3, 6, 9, 6}, {9, 6, 9, 9}, {9, 9, 0, 9}, {0, 9, 0, 0}};
  for (const auto& e : xs)
    clearance = std::min(clearance, _segDist(p->x(), p->y(), e[0], e[1], e[2], e[3]));
  for (int i = 1; i <= 8; ++i) {
    for (int k = 1; k <= 8; ++k) {
      if (!_pointInFeature(c, 0, i, k)) continue;
      double d = 1e9;
      for (const auto& e : xs) d = std::min(d, _segDist(i, k, e[0], e[1], e[2], e[3]));
      EXPECT_LE(d, clearance + 1e-9) << i << "," << k;
    }
  }

  // A hole around the vertex mean: the anchor goes beside it.
  const LayerData holed =
      mercLayer({{box(0, 0, 9, 9), box(2, 2, 7, 7, true)}}, QStringLiteral("Polygon"));
  const std::optional<QPointF> q = _interiorPoint(holed, 0);
  ASSERT_TRUE(q);
  EXPECT_TRUE(_pointInFeature(holed, 0, q->x(), q->y()));
  EXPECT_FALSE(q->x() > 2 && q->x() < 7 && q->y() > 2 && q->y() < 7);
}

}  // namespace
}  // namespace terrakit
