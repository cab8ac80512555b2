// Snapping among packed and working candidates, and the ring hit tests of the edit gestures.
#include <gtest/gtest.h>

#include <memory>

#include "features/editing/edit_session.h"
#include "features/editing/edit_spatial_index.h"
#include "features/editing/snapping.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "merc_test_layer.h"

namespace terrakit {
namespace {

// At this scale one pixel is 1/1024 map unit, so pixel distances below are exact in Float32.
constexpr double kScale = 1024;
QPointF px(double x, double y) { return {x / kScale, y / kScale}; }

using Rings = test::MercRings;
using test::packMerc;

QList<EditableFeature> editable(const QList<Rings>& features) {
  QList<EditableFeature> out;
  for (const Rings& f : features) {
    QList<EditRing> rings;
    for (const QList<QPointF>& ring : f) {
      EditRing r;
      for (const QPointF& p : ring) r << EditPoint(p);
      rings << r;
    }
    out << EditableFeature(QStringLiteral("Polygon"), rings, QList<bool>(rings.size(), false), {});
  }
  return out;
}

// The same layer in each of the three ways a layer can be offered.
enum class Form { packedScan, packedIndexed, working };
const Form kForms[] = {Form::packedScan, Form::packedIndexed, Form::working};

struct Layer {
  QList<EditableFeature> features;  // kept alive for the working form
  SnapLayerCandidates candidates;
};

std::shared_ptr<Layer> makeLayer(const QList<Rings>& features, Form form) {
  auto layer = std::make_shared<Layer>();
  if (form == Form::working) {
    layer->features = editable(features);
    QList<int> all;
    for (int i = 0; i < features.size(); ++i) all << i;
    Layer* raw = layer.get();
    layer->candidates = SnapLayerCandidates::working(
        all, [raw](int i) -> const EditableFeature& { return raw->features[i]; });
  } else {
    auto data = packMerc(features);
    std::shared_ptr<const EditSpatialIndex> index;
    if (form == Form::packedIndexed)
      index = std::make_shared<const EditSpatialIndex>(EditSpatialIndex::build(*data));
    layer->candidates = SnapLayerCandidates::packed(data, std::nullopt, index);
  }
  return layer;
}

std::optional<SnapResult> snap(const QList<QList<Rings>>& layers, Form form, SnapConfig config = {},
                               double scale = kScale, QPointF p = QPointF(0, 0)) {
  QList<std::shared_ptr<Layer>> keep;
  QList<SnapLayerCandidates> candidates;
  for (const QList<Rings>& l : layers) {
    keep << makeLayer(l, form);
    candidates << keep.last()->candidates;
  }
  return snapWithCandidates(p, candidates, config, scale);
}

// A lone vertex `v` px east of the pointer, and a horizontal segment `s` px north of it whose
// ends lie 50 px away.
QList<Rings> vertexAndSegment(double v, double s) {
  return {Rings{{px(v, 0)}}, Rings{{px(-50, s), px(50, s)}}};
}

TEST(Snapping, VertexBeatsSegmentWithinTheTolerance) {
  struct Case {
    const char* name;
    QList<Rings> features;
    std::optional<SnapResult> expected;
  };
  const Case cases[] = {
      {"vertex 11 px, segment 2 px", vertexAndSegment(11, 2), SnapResult{px(11, 0)}},
      {"vertex 13 px, segment 5 px", vertexAndSegment(13, 5),
       SnapResult{px(0, 5), SnapKind::segment}},
      {"vertex exactly at 12 px", vertexAndSegment(12, 30), SnapResult{px(12, 0)}},
      {"segment exactly at 12 px", vertexAndSegment(30, 12),
       SnapResult{px(0, 12), SnapKind::segment}},
      {"nothing within 12 px", vertexAndSegment(13, 13), std::nullopt},
      {"a segment's end snaps as a vertex",
       {Rings{{px(3, 4), px(40, 4)}}, Rings{{px(13, 0)}}},
       SnapResult{px(3, 4)}},
      {"a single-point ring offers no segment", {Rings{{px(20, 0)}}}, std::nullopt},
  };
  for (Form form : kForms) {
    for (const Case& c : cases)
      EXPECT_EQ(snap({c.features}, form), c.expected) << c.name << " form " << int(form);
    // Off, or no usable scale: nothing, however near.
    SnapConfig off;
    off.enabled = false;
    EXPECT_FALSE(snap({vertexAndSegment(1, 1)}, form, off));
    EXPECT_FALSE(snap({vertexAndSegment(1, 1)}, form, {}, 0));
    EXPECT_FALSE(snap({vertexAndSegment(1, 1)}, form, {}, -5));
    // The tolerance is the configured one.
    SnapConfig wide;
    wide.tolerance = 20;
    EXPECT_EQ(snap({vertexAndSegment(19, 2)}, form, wide), SnapResult{px(19, 0)});
  }
}

TEST(Snapping, TiesGoToTheUpperLayerThenLowerFeatureThenEarlierVertex) {
  // (4, 3) and (3, 4) are both 5 px from the pointer.
  const Rings a{{px(4, 3)}}, b{{px(3, 4)}};
  for (Form form : kForms) {
    EXPECT_EQ(snap({{a}, {b}}, form), SnapResult{px(4, 3)}) << int(form);
    EXPECT_EQ(snap({{b}, {a}}, form), SnapResult{px(3, 4)}) << int(form);
    // One layer: the lower feature index, then the earlier ring, then the earlier vertex.
    EXPECT_EQ(snap({{b, a}}, form), SnapResult{px(3, 4)}) << int(form);
    EXPECT_EQ(snap({{Rings{{px(40, 40)}, {px(4, 3)}, {px(3, 4)}}}}, form), SnapResult{px(4, 3)});
    EXPECT_EQ(snap({{Rings{{px(40, 40), px(3, 4), px(4, 3)}}}}, form), SnapResult{px(3, 4)});
    // A vertex in a lower layer still beats a nearer segment point in the upper one.
    EXPECT_EQ(snap({{Rings{{px(-50, 1), px(50, 1)}}}, {a}}, form), SnapResult{px(4, 3)});
  }
}

TEST(Snapping, IndexedPackedLayersAnswerAsAFullScan) {
  // A 30 × 30 grid of overlapping wavy rings: many features near any point, many equal
  // distances between neighbours' copies of the same corner.
  QList<Rings> features;
  for (int j = 0; j < 30; ++j) {
    for (int i = 0; i < 30; ++i) {
      QList<QPointF> ring;
      for (int k = 0; k <= 8; ++k) {
        const double a = 2 * M_PI * (k % 8) / 8;
        ring << px(i * 16 + 10 * std::cos(a) + (k % 2) * 4, j * 16 + 10 * std::sin(a));
      }
      features << Rings{ring};
    }
  }
  auto data = packMerc(features);
  const auto scan = SnapLayerCandidates::packed(data);
  const auto indexed = SnapLayerCandidates::packed(
      data, std::nullopt, std::make_shared<const EditSpatialIndex>(EditSpatialIndex::build(*data)));
  int snapped = 0;
  for (int y = -40; y < 520; y += 7) {
    for (int x = -40; x < 520; x += 5) {
      const QPointF p = px(x + 0.5, y + 0.25);
      const auto a = snapWithCandidates(p, {scan}, {}, kScale);
      const auto b = snapWithCandidates(p, {indexed}, {}, kScale);
      ASSERT_EQ(a, b) << x << "," << y;
      snapped += a.has_value();
    }
  }
  EXPECT_GT(snapped, 1000);
}

TEST(Snapping, SourceCoordinatesOnlyWhenTheyMatchThePackedVertices) {
  // Float32 says one place, the source list (degrees) another, 5 px away.
  const QPointF merc = px(4, 3);
  const QPointF exact = lngLatToMercator(10.0, 20.0);
  auto data = packMerc({Rings{{exact + merc}}});
  const QPointF p = exact;
  const Float64Array src{10.0, 20.0};
  // Matching length: the double-precision source point.
  auto s = snapWithCandidates(p, {SnapLayerCandidates::packed(data, src)}, {}, kScale);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->point, exact);
  // Wrong length or none: the Float32 pair.
  const QPointF f32(data->xy[0], data->xy[1]);
  ASSERT_GT(std::abs(f32.x() - (exact + merc).x()), 0) << "the Float32 pair is rounded";
  for (const std::optional<Float64Array>& bad :
       {std::optional<Float64Array>(Float64Array{10.0, 20.0, 0.0}),
        std::optional<Float64Array>(Float64Array{}), std::optional<Float64Array>()}) {
    s = snapWithCandidates(p, {SnapLayerCandidates::packed(data, bad)}, {}, kScale);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->point, f32);
  }
}

TEST(Snapping, ProjectionOnASegment) {
  EXPECT_EQ(_projectOnSegment({5, 5}, {0, 0}, {10, 0}), QPointF(5, 0));
  EXPECT_EQ(_projectOnSegment({-5, 5}, {0, 0}, {10, 0}), QPointF(0, 0));
  EXPECT_EQ(_projectOnSegment({15, -5}, {0, 0}, {10, 0}), QPointF(10, 0));
  EXPECT_EQ(_projectOnSegment({7, 7}, {2, 3}, {2, 3}), QPointF(2, 3)) << "zero length";
  // A zero-length segment snaps as its point.
  EXPECT_EQ(snap({{Rings{{px(3, 4), px(3, 4)}}}}, Form::working, {}, kScale, px(-4, 4)),
            (SnapResult{px(3, 4), SnapKind::vertex}));
}

TEST(Snapping, RingHitTests) {
  const QList<EditRing> rings{
      EditRing{EditPoint(px(0, 0)), EditPoint(px(100, 0)), EditPoint(px(100, 100)),
               EditPoint(px(0, 100))},  // open: no closing segment
      EditRing{EditPoint(px(200, 0)), EditPoint(px(300, 0)), EditPoint(px(300, 100)),
               EditPoint(px(200, 0))},  // closed by repeating its first point
  };
  // Vertices: inclusive radius, first of equals (the closing copy never wins over vertex 0).
  EXPECT_EQ(nearestVertexInRings(rings, px(103, 4), kScale, 12), (RingVertexHit{0, 1}));
  EXPECT_EQ(nearestVertexInRings(rings, px(112, 0), kScale, 12), (RingVertexHit{0, 1}));
  EXPECT_FALSE(nearestVertexInRings(rings, px(113, 0), kScale, 12));
  EXPECT_EQ(nearestVertexInRings(rings, px(200, -3), kScale, 12), (RingVertexHit{1, 0}));
  EXPECT_EQ(nearestVertexInRings(rings, px(150, 0), kScale, 50), (RingVertexHit{0, 1}));
  EXPECT_EQ(nearestVertexInRings(rings, px(113, 0), kScale, 14), (RingVertexHit{0, 1}));
  EXPECT_FALSE(nearestVertexInRings(rings, px(0, 0), 0, 12));

  // Segments: fixed 10 px radius, the closing segment only where the ring repeats its start.
  EXPECT_EQ(nearestSegmentInRings(rings, px(50, 10), kScale), (RingSegmentHit{px(50, 0), 0, 0}));
  EXPECT_FALSE(nearestSegmentInRings(rings, px(50, 11), kScale));
  EXPECT_FALSE(nearestSegmentInRings(rings, px(-5, 50), kScale)) << "open ring: no 3→0";
  EXPECT_EQ(nearestSegmentInRings(rings, px(103, 50), kScale), (RingSegmentHit{px(100, 50), 0, 1}));
  EXPECT_EQ(nearestSegmentInRings(rings, px(255, 45), kScale), (RingSegmentHit{px(250, 50), 1, 2}));
  EXPECT_FALSE(nearestSegmentInRings(rings, px(50, 0), -1));
  // A single-point ring has no segment.
  EXPECT_FALSE(nearestSegmentInRings({EditRing{EditPoint(px(0, 0))}}, px(0, 0), kScale));
}

TEST(Snapping, IndexCacheBuildsOncePerDataObject) {
  SnapIndexCache cache;
  auto a = std::shared_ptr<const LayerData>(packMerc({Rings{{px(0, 0)}}}));
  const auto ia = cache.indexFor(a);
  ASSERT_TRUE(ia);
  EXPECT_EQ(cache.indexFor(a), ia);
  // A copy is another data object with its own index.
  auto b = std::make_shared<const LayerData>(*a);
  EXPECT_NE(cache.indexFor(b), ia);
  EXPECT_EQ(cache.size(), 2);
  // Data that is gone is forgotten on the next build.
  a.reset();
  auto c = std::shared_ptr<const LayerData>(packMerc({Rings{{px(1, 1)}}}));
  cache.indexFor(c);
  EXPECT_EQ(cache.size(), 2);
  EXPECT_FALSE(cache.indexFor(nullptr));
}

TEST(Snapping, PickingAWorkingFeature) {
  const auto box = [](double x0, double x1) {
    return Rings{{px(x0, 0), px(x1, 0), px(x1, 64), px(x0, 64), px(x0, 0)}};
  };
  EditSession session(
      std::make_shared<MapLayer>("l", "l", Qt::red, packMerc({box(0, 64), box(32, 96)})));
  session.beginAsync();
  // A line and a point drawn into the polygon layer.
  session.working.add(EditableFeature(QStringLiteral("LineString"),
                                      {EditRing{EditPoint(px(0, 100)), EditPoint(px(64, 100))}},
                                      {false}, {}));
  session.working.add(
      EditableFeature(QStringLiteral("Point"), {EditRing{EditPoint(px(200, 0))}}, {false}, {}));
  session._markWorkingIndexDirty();
  struct Case {
    QPointF p;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {px(16, 32), 0},
      {px(48, 32), 1} /* the later of two overlapping */,
      {px(80, 32), 1},
      {px(120, 32), std::nullopt},
      {px(32, 108), 2} /* 8 px from the line */,
      {px(32, 111), std::nullopt},
      {px(-11, 100), 2} /* 11 px from its end vertex */,
      {px(-13, 100), std::nullopt},
      {px(210, 0), 3},
      {px(200, 13), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pickWorkingFeature(session, c.p, kScale), c.expected)
        << c.p.x() * kScale << "," << c.p.y() * kScale;
  // Without a usable scale only polygons can be hit.
  EXPECT_EQ(pickWorkingFeature(session, px(16, 32), 0), 0);
  EXPECT_EQ(pickWorkingFeature(session, px(32, 100), 0), std::nullopt);
}

}  // namespace
}  // namespace terrakit
