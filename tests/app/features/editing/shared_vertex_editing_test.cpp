// Vertex edits that keep shared boundaries together: coincidence, ring minimums, linked
// deletion (all or nothing) and linked insertion into collinear neighbour segments.
#include <gtest/gtest.h>

#include "features/editing/edit_session.h"
#include "features/editing/shared_vertex_editing.h"
#include "features/layers/map_layer.h"
#include "merc_test_layer.h"

namespace terrakit {
namespace {

// One pixel at the tolerance the gestures pass; coordinates below are whole pixels, exact in
// Float32.
constexpr double kPx = 1.0 / 1024;
QPointF px(double x, double y) { return {x * kPx, y * kPx}; }

// A closed box ring [x0, x1] × [y0, y1], counter-clockwise from its lower-left corner.
QList<QPointF> box(double x0, double y0, double x1, double y1) {
  return {px(x0, y0), px(x1, y0), px(x1, y1), px(x0, y1), px(x0, y0)};
}

QList<QPointF> points(const EditRing& ring) {
  QList<QPointF> out;
  for (const EditPoint& p : ring) out << p.toPointF();
  return out;
}

class SharedVertexEditing : public ::testing::Test {
protected:
  void open(const QList<test::MercRings>& features,
            const QString& type = QStringLiteral("Polygon")) {
    auto layer = std::make_shared<MapLayer>("l", "l", Qt::red, test::packMerc(features, type));
    session = EditSession(layer);
    session.beginAsync();
  }
  QList<QPointF> ring(int feature, int r = 0) { return points(session.working[feature].rings[r]); }
  TopologyVertexDeleteResult remove(int f, int r, int v, bool linking = true) {
    return deleteTopologyVerticesAt(session, linking, {{f, r, v}}, kPx);
  }
  EditSession session;
};

// Two 64 px squares sharing the edge x = 64: A's corner (64, 64) is its vertex 2, B's vertex 3.
TEST_F(SharedVertexEditing, DeletingASharedCornerTakesEveryCopyOrNone) {
  for (bool linking : {true, false}) {
    open({{box(0, 0, 64, 64)}, {box(64, 0, 128, 64)}});
    const TopologyVertexDeleteResult r = remove(0, 0, 2, linking);
    EXPECT_EQ(ring(0), (QList<QPointF>{px(0, 0), px(64, 0), px(0, 64), px(0, 0)}));
    if (linking) {
      EXPECT_EQ(r.deleted, (QList<EditVertexRef>{{0, 0, 2}, {1, 0, 3}}));
      EXPECT_EQ(ring(1), (QList<QPointF>{px(64, 0), px(128, 0), px(128, 64), px(64, 0)}));
      ASSERT_EQ(r.before.keys(), (QList<int>{0, 1}));
      EXPECT_EQ(points(r.before[1].rings[0]), box(64, 0, 128, 64));
    } else {
      EXPECT_EQ(r.deleted, (QList<EditVertexRef>{{0, 0, 2}}));
      EXPECT_EQ(ring(1), box(64, 0, 128, 64));
      EXPECT_EQ(r.before.keys(), (QList<int>{0}));
    }
    EXPECT_EQ(points(r.before[0].rings[0]), box(0, 0, 64, 64));
  }

  // A is already a triangle: its ring cannot lose the shared corner, so B keeps it too.
  const QList<QPointF> triangle{px(0, 0), px(64, 0), px(64, 64), px(0, 0)};
  open({{triangle}, {box(64, 0, 128, 64)}});
  EXPECT_TRUE(remove(1, 0, 3).isEmpty());
  EXPECT_EQ(ring(0), triangle);
  EXPECT_EQ(ring(1), box(64, 0, 128, 64));
  // Nothing asked, or only indices out of range: nothing happens.
  EXPECT_TRUE(deleteTopologyVerticesAt(session, true, {}, kPx).isEmpty());
  EXPECT_TRUE(remove(5, 0, 0).isEmpty());
  EXPECT_TRUE(remove(1, 0, 9).isEmpty());
}

TEST_F(SharedVertexEditing, DeletingTheFirstPointReclosesTheRingOnTheOldSecond) {
  for (int index : {0, 4}) {  // the first point or its closing copy
    open({{box(0, 0, 64, 64)}});
    const TopologyVertexDeleteResult r = remove(0, 0, index);
    EXPECT_EQ(r.deleted, (QList<EditVertexRef>{{0, 0, 0}, {0, 0, 4}})) << "both ends are found";
    EXPECT_EQ(ring(0), (QList<QPointF>{px(64, 0), px(64, 64), px(0, 64), px(64, 0)})) << index;
  }
  // Unlinked, either copy alone removes the point once.
  open({{box(0, 0, 64, 64)}});
  remove(0, 0, 4, false);
  EXPECT_EQ(ring(0), (QList<QPointF>{px(64, 0), px(64, 64), px(0, 64), px(64, 0)}));
}

TEST_F(SharedVertexEditing, RingMinimums) {
  const auto feature = [](const QString& type, int n, bool closed) {
    EditRing ring;
    for (int i = 0; i < n; ++i) ring << EditPoint(px(i, i * i));
    if (closed) ring << ring.first();
    return EditableFeature(type, {ring}, {false}, {});
  };
  struct Case {
    const char* name;
    EditableFeature f;
    std::set<int> remove;
    bool allowed;
  };
  const QString polygon = QStringLiteral("Polygon"), line = QStringLiteral("LineString");
  const Case cases[] = {
      {"closed square less one", feature(polygon, 4, true), {1}, true},
      {"closed triangle less one", feature(polygon, 3, true), {1}, false},
      {"closed square, first and closing copy", feature(polygon, 4, true), {0, 4}, true},
      {"closed square less two", feature(polygon, 4, true), {1, 2}, false},
      {"open ring of 4 less one", feature(polygon, 4, false), {3}, true},
      {"open ring of 3 less one", feature(polygon, 3, false), {0}, false},
      {"line of 3 less one", feature(line, 3, false), {1}, true},
      {"line of 2 less one", feature(line, 2, false), {0}, false},
      {"point", feature(QStringLiteral("Point"), 1, false), {0}, false},
      {"two points of a multipoint", feature(QStringLiteral("MultiPoint"), 2, false), {0}, true},
      {"nothing to remove", feature(polygon, 4, true), {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_canDeleteVerticesFromRing(c.f, 0, c.remove, kPx), c.allowed) << c.name;
  EXPECT_FALSE(_canDeleteVerticesFromRing(feature(polygon, 4, true), 1, {0}, kPx));

  // Through the linked deletion: a line keeps 2 points, a point feature its one.
  open({{{px(0, 0), px(10, 0)}}, {{px(50, 0), px(60, 0), px(70, 0)}}}, line);
  EXPECT_TRUE(remove(0, 0, 1).isEmpty());
  EXPECT_FALSE(remove(1, 0, 1).isEmpty());
  EXPECT_EQ(ring(1), (QList<QPointF>{px(50, 0), px(70, 0)}));
  open({{{px(0, 0)}}}, QStringLiteral("Point"));
  EXPECT_TRUE(remove(0, 0, 0).isEmpty());
}

TEST_F(SharedVertexEditing, InsertingOnASharedEdgeGivesEveryCopyTheSameVertex) {
  // A's edge x = 64 runs up as its segment 1, B's runs down as its segment 3.
  open({{box(0, 0, 64, 64)}, {box(64, 0, 128, 64)}});
  const QPointF p = px(64, 24);
  const TopologyVertexInsertResult r = insertTopologyVertexOnSegment(session, 0, p, 0, 1, kPx);
  EXPECT_EQ(r.vertices, (QList<EditVertexRef>{{1, 0, 4}, {0, 0, 2}}));
  EXPECT_EQ(ring(0), (QList<QPointF>{px(0, 0), px(64, 0), p, px(64, 64), px(0, 64), px(0, 0)}));
  EXPECT_EQ(ring(1),
            (QList<QPointF>{px(64, 0), px(128, 0), px(128, 64), px(64, 64), p, px(64, 0)}));
  EXPECT_EQ(session.working[0].rings[0][2], session.working[1].rings[0][4]);
  ASSERT_EQ(r.before.keys(), (QList<int>{0, 1}));
  EXPECT_EQ(points(r.before[0].rings[0]), box(0, 0, 64, 64));
  EXPECT_EQ(points(r.before[1].rings[0]), box(64, 0, 128, 64));

  // Out of range: nothing.
  EXPECT_TRUE(insertTopologyVertexOnSegment(session, 0, p, 0, 5, kPx).isEmpty());
  EXPECT_TRUE(insertTopologyVertexOnSegment(session, 2, p, 0, 0, kPx).isEmpty());
}

TEST_F(SharedVertexEditing, InsertingUsesANeighboursExistingVertexAndSkipsTJunctions) {
  // B already has a vertex at (64, 24); C only touches the point from the side.
  const QList<QPointF> b{px(64, 0), px(128, 0), px(128, 64), px(64, 64), px(64, 24), px(64, 0)};
  const QList<QPointF> c{px(64, 24), px(96, 70), px(40, 90), px(64, 24)};
  open({{box(0, 0, 64, 64)}, {b}, {c}});
  const QPointF p = px(64, 24.5);  // within one pixel of B's vertex
  const TopologyVertexInsertResult r = insertTopologyVertexOnSegment(session, 0, p, 0, 1, kPx);
  EXPECT_EQ(r.vertices, (QList<EditVertexRef>{{1, 0, 4}, {0, 0, 2}}))
      << "B's existing vertex, once, and A's new one";
  EXPECT_EQ(ring(1), b);
  EXPECT_EQ(ring(2), c);
  EXPECT_EQ(ring(0).value(2), p);
  EXPECT_EQ(r.before.keys(), (QList<int>{0, 1}));

  // At the selected segment's own end nothing is inserted: the end itself is the target.
  open({{box(0, 0, 64, 64)}});
  const TopologyVertexInsertResult end =
      insertTopologyVertexOnSegment(session, 0, px(64, 0.5), 0, 1, kPx);
  EXPECT_EQ(end.vertices, (QList<EditVertexRef>{{0, 0, 1}}));
  EXPECT_EQ(ring(0), box(0, 0, 64, 64));
}

TEST_F(SharedVertexEditing, CoincidenceAndDragTargets) {
  // Corners 1 px apart coincide, 2 px apart do not.
  open({{box(0, 0, 64, 64)}, {box(65, 0, 128, 64)}, {box(66, 70, 128, 128)}});
  EXPECT_EQ(findCoincidentVertices(session, px(64, 0), kPx),
            (QList<EditVertexRef>{{0, 0, 1}, {1, 0, 0}, {1, 0, 4}}));
  EXPECT_EQ(findCoincidentVertices(session, px(64, 64), kPx),
            (QList<EditVertexRef>{{0, 0, 2}, {1, 0, 3}}));
  EXPECT_TRUE(findCoincidentVertices(session, px(64, 70), kPx).isEmpty());
  EXPECT_EQ(findCoincidentVertices(session, px(64, 70), 2 * kPx),
            (QList<EditVertexRef>{{2, 0, 0}, {2, 0, 4}}));
  // A tolerance not above 0 is 1e-7, far below a pixel here.
  EXPECT_EQ(findCoincidentVertices(session, px(65, 0), 0),
            (QList<EditVertexRef>{{1, 0, 0}, {1, 0, 4}}));

  // Drag targets: linked, every coincident vertex of each selected one, once each.
  const QList<EditVertexRef> selection{{0, 0, 1}, {1, 0, 0}, {9, 0, 0}, {0, 0, 2}};
  EXPECT_EQ(collectVertexDragTargets(session, true, selection, kPx),
            (QList<EditVertexRef>{{0, 0, 1}, {1, 0, 0}, {1, 0, 4}, {0, 0, 2}, {1, 0, 3}}));
  EXPECT_EQ(collectVertexDragTargets(session, false, selection, kPx),
            (QList<EditVertexRef>{{0, 0, 1}, {1, 0, 0}, {0, 0, 2}}));
}

}  // namespace
}  // namespace terrakit
