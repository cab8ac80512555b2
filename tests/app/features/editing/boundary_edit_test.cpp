// Boundary reshape, nearest boundary, tracing along rings and polygon geometry conversion.
#include <gtest/gtest.h>

#include "features/editing/boundary_edit.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "merc_test_layer.h"

namespace terrakit {
namespace {

constexpr double kTol = 0.01;

EditRing ring(std::initializer_list<QPointF> pts) {
  EditRing r;
  for (const QPointF& p : pts) r << EditPoint(p);
  return r;
}

EditRing square(double x0, double y0, double x1, double y1) {
  return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

QList<QPointF> points(const EditRing& r) {
  QList<QPointF> out;
  for (const EditPoint& p : r) out << p.toPointF();
  return out;
}

EditableFeature polygon(QList<EditRing> rings, QList<bool> holes = {}) {
  if (holes.isEmpty()) holes = QList<bool>(rings.size(), false);
  return EditableFeature(QStringLiteral("Polygon"), rings, holes, {{"name", "a"}}, 7);
}

QList<QPointF> squareCorners(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A session over packed Mercator squares (exact in float32).
class BoundarySession : public ::testing::Test {
protected:
  void open(const QList<test::MercRings>& features) {
    auto data = test::packMerc(features);
    session = EditSession(std::make_shared<MapLayer>("l", "l", Qt::red, data));
    session.beginAsync();
  }
  EditSession session;
};

TEST(ReshapeEditableBoundary, ABulgeReplacesOneSideOnly) {
  const EditableFeature sq = polygon({square(0, 0, 1, 1)});
  const QList<QPointF> sketch{{1.004, 0.2}, {1.5, 0.5}, {1.003, 0.8}};
  const std::optional<EditableFeature> out = reshapeEditableBoundary(sq, sketch, kTol);
  ASSERT_TRUE(out);
  // The sketch as drawn, then the three untouched sides, closed onto the sketch's first point.
  EXPECT_EQ(
      points(out->rings[0]),
      (QList<QPointF>{
          {1.004, 0.2}, {1.5, 0.5}, {1.003, 0.8}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1.004, 0.2}}));
  EXPECT_EQ(out->holes, QList<bool>{false});
  EXPECT_EQ(out->attrs, sq.attrs);
  EXPECT_EQ(out->srcIndex, 7);
  EXPECT_EQ(out->styleSrcIndex, 7);

  // Drawn inwards the same way the bulge becomes a dent; the input never changes.
  const std::optional<EditableFeature> dent =
      reshapeEditableBoundary(sq, {{1, 0.2}, {0.6, 0.5}, {1, 0.8}}, kTol);
  ASSERT_TRUE(dent);
  EXPECT_EQ(points(dent->rings[0]).mid(0, 4),
            (QList<QPointF>{{1, 0.2}, {0.6, 0.5}, {1, 0.8}, {1, 1}}));
  EXPECT_EQ(points(sq.rings[0]), squareCorners(0, 0, 1, 1));
}

TEST(ReshapeEditableBoundary, RefusesWhatItCannotConnect) {
  const EditableFeature sq = polygon({square(0, 0, 1, 1)});
  const EditableFeature twoParts = polygon({square(0, 0, 1, 1), square(2, 0, 3, 1)});
  const EditableFeature holed = polygon({square(0, 0, 4, 4), square(1, 1, 3, 3)}, {false, true});
  EditableFeature line = sq;
  line.geometryType = QStringLiteral("LineString");
  struct Case {
    const char* what;
    const EditableFeature* feature;
    QList<QPointF> sketch;
  };
  const Case cases[] = {
      {"one end off every boundary", &sq, {{1, 0.2}, {1.5, 0.5}, {1.3, 0.8}}},
      {"ends on two outer rings", &twoParts, {{1, 0.5}, {1.5, 0.7}, {2, 0.5}}},
      {"ends on a hole", &holed, {{1, 1.5}, {2, 2}, {1, 2.5}}},
      {"result under 4 points", &sq, {{0.5, 0}, {0.505, 0}}},
      {"one point", &sq, {{0.5, 0}}},
      {"not a polygon", &line, {{1, 0.2}, {1.5, 0.5}, {1, 0.8}}},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(reshapeEditableBoundary(*c.feature, c.sketch, kTol)) << c.what;

  // An outer ring of a multipolygon reshapes and the other part stays as it was.
  const std::optional<EditableFeature> second =
      reshapeEditableBoundary(twoParts, {{3, 0.2}, {3.5, 0.5}, {3, 0.8}}, kTol);
  ASSERT_TRUE(second);
  EXPECT_EQ(points(second->rings[0]), squareCorners(0, 0, 1, 1));
  EXPECT_EQ(second->rings[1].size(), 8);
}

TEST_F(BoundarySession, NearestBoundaryPrefersTheLowerIndexOnASharedEdge) {
  open({{squareCorners(0, 0, 1, 1)}, {squareCorners(1, 0, 2, 1)}});
  const std::optional<BoundarySegmentHit> hit =
      findNearestEditableBoundarySegment(session, {1.005, 0.5}, kTol);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->feature, 0);
  EXPECT_EQ(hit->ring, 0);
  EXPECT_EQ(hit->point, QPointF(1, 0.5));
  EXPECT_NEAR(hit->distanceSquared, 0.005 * 0.005, 1e-15);
  // Nearer to the second square's far side: that one.
  EXPECT_EQ(findNearestEditableBoundarySegment(session, {1.995, 0.5}, kTol)->feature, 1);
  EXPECT_FALSE(findNearestEditableBoundarySegment(session, {0.5, 0.5}, kTol));
  // A tolerance not above 0 counts as 1e-7.
  EXPECT_FALSE(findNearestEditableBoundarySegment(session, {1.005, 0.5}, 0));
  EXPECT_TRUE(findNearestEditableBoundarySegment(session, {1 + 5e-8, 0.5}, 0));
}

TEST_F(BoundarySession, NearestBoundaryReadsOnlyFeaturesNearThePoint) {
  QList<test::MercRings> row;
  for (int i = 0; i < 200; ++i) row << test::MercRings{squareCorners(2 * i, 0, 2 * i + 1, 1)};
  open(row);
  const std::optional<BoundarySegmentHit> hit =
      findNearestEditableBoundarySegment(session, {201, 0.5}, kTol);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->feature, 100);
  EXPECT_LE(session.working.materializedCount(), 2) << "the far squares stay packed";

  // A new feature (no packed box) and a dragged one count by their working geometry.
  session.apply(std::make_unique<AddFeatureCmd>(polygon({square(500, 0, 501, 1)})));
  EXPECT_EQ(findNearestEditableBoundarySegment(session, {500, 0.5}, kTol)->feature, 200);
  EditableFeature moved = session.working[3];
  for (EditPoint& p : moved.rings[0]) p.moveTo(p.x() + 1000, p.y());
  session.apply(std::make_unique<GeometryEditCmd>(3, session.working[3], moved, "move"));
  EXPECT_EQ(findNearestEditableBoundarySegment(session, {1006, 0.5}, kTol)->feature, 3);
  EXPECT_FALSE(findNearestEditableBoundarySegment(session, {6, 0.5}, kTol));
}

TEST_F(BoundarySession, TracingTakesTheShorterWayAlongOneRing) {
  open({{squareCorners(0, 0, 1, 1)}, {squareCorners(1, 0, 2, 1)}});
  // Bottom side to left side: round the corner (0, 0), not the long way.
  EXPECT_EQ(traceEditableBoundaryPath(session, {0.5, -0.004}, {-0.003, 0.5}, kTol),
            (QList<QPointF>{{0.5, 0}, {0, 0}, {0, 0.5}}));
  // Bottom to top of the first square: via the right side, which is as short as the left one.
  EXPECT_EQ(traceEditableBoundaryPath(session, {0.5, 0}, {0.5, 1}, kTol),
            (QList<QPointF>{{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}}));
  // A foot within the tolerance of a vertex is that vertex, with no near-duplicate beside it.
  EXPECT_EQ(traceEditableBoundaryPath(session, {0.004, -0.003}, {0, 0.5}, kTol),
            (QList<QPointF>{{0, 0}, {0, 0.5}}));
  // On the shared side both points land on the first square.
  EXPECT_EQ(traceEditableBoundaryPath(session, {1, 0.25}, {1, 0.75}, kTol),
            (QList<QPointF>{{1, 0.25}, {1, 0.75}}));

  // Different features, off every boundary, and different rings give none.
  EXPECT_FALSE(traceEditableBoundaryPath(session, {0.5, 0}, {2, 0.5}, kTol));
  EXPECT_FALSE(traceEditableBoundaryPath(session, {0.5, 0}, {0.5, 0.5}, kTol));
  session.apply(std::make_unique<AddFeatureCmd>(
      polygon({square(10, 0, 14, 4), square(11, 1, 13, 3)}, {false, true})));
  EXPECT_FALSE(traceEditableBoundaryPath(session, {10, 2}, {11, 2}, kTol));
  EXPECT_EQ(traceEditableBoundaryPath(session, {11, 2}, {13, 2}, kTol)->size(), 4);
}

TEST(EditablePolygonFeaturesFromGeometry, PolygonsAndMultiPolygons) {
  const Json holedPair = Json::parse(R"({"type":"MultiPolygon","coordinates":[
      [[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]],
      [[[10,0],[14,0],[14,4],[10,0]],[[11,1],[12,1]],[[11,1],[12,1],[12,2],[11,1]]]]})");
  const QList<EditableFeature> two =
      editablePolygonFeaturesFromGeometry(holedPair, QStringLiteral("MultiPolygon"));
  ASSERT_EQ(two.size(), 2);
  for (const EditableFeature& f : two) {
    EXPECT_EQ(f.geometryType, QStringLiteral("MultiPolygon"));
    EXPECT_EQ(f.holes, (QList<bool>{false, true})) << "the two-point ring is dropped";
    EXPECT_TRUE(f.attrs.isEmpty());
    EXPECT_FALSE(f.srcIndex);
  }
  EXPECT_EQ(two[0].rings[0].size(), 5) << "the closing copy stays";
  // Every vertex keeps the degrees it came with.
  EXPECT_TRUE(two[1].rings[0][1].hasLngLat());
  EXPECT_EQ(two[1].rings[0][1].lngLat(), QPointF(14, 0));
  EXPECT_NEAR(two[1].rings[0][1].x(), lngLatToMercator(14, 0).x(), 1e-12);
  EXPECT_NEAR(two[1].rings[0][1].y(), lngLatToMercator(14, 0).y(), 1e-12);

  struct Case {
    const char* what;
    const char* geometry;
    const char* type;
    int features;
  };
  const Case cases[] = {
      {"polygon", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})", "Polygon", 1},
      {"a line layer", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})", "LineString",
       0},
      {"geometry collection", R"({"type":"GeometryCollection","geometries":[]})", "Polygon", 0},
      {"no usable ring", R"({"type":"Polygon","coordinates":[[[0,0],[1,0]],[1,2]]})", "Polygon", 0},
      {"bad elements skipped", R"({"type":"Polygon","coordinates":[[[0,0],"x",[1],[1,0],[1,1]]]})",
       "Polygon", 1},
      {"no type", R"({"coordinates":[[[0,0],[1,0],[1,1]]]})", "Polygon", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editablePolygonFeaturesFromGeometry(Json::parse(c.geometry), c.type).size(),
              c.features)
        << c.what;
  }

  // Without its first ring every kept ring is a hole; latitudes are clamped for Mercator.
  const QList<EditableFeature> holesOnly = editablePolygonFeaturesFromGeometry(
      Json::parse(R"({"type":"Polygon","coordinates":[[[0,0]],[[0,0],[1,0],[1,89]]]})"),
      QStringLiteral("Polygon"));
  ASSERT_EQ(holesOnly.size(), 1);
  EXPECT_EQ(holesOnly[0].holes, QList<bool>{true});
  EXPECT_NEAR(holesOnly[0].rings[0][2].y(), lngLatToMercator(1, 85.05112878).y(), 1e-12);
}

}  // namespace
}  // namespace terrakit
