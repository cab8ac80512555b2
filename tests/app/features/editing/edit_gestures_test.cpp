// The pure rules of the edit gestures: box selections and the shape snapping sees while
// vertices are dragged.
#include "features/editing/edit_gestures.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(EditGestures, BoxesAddHitsAfterTheCurrentSelection) {
  struct Case {
    QList<int> hits, current;
    int count;
    QList<int> want;
  } cases[] = {
      {{0, 1, 2}, {}, 3, {0, 1, 2}},
      {{0, 1, 2}, {2}, 3, {2, 0, 1}},
      {{1, 5, -1, 1}, {4}, 5, {4, 1}},  // out of range and repeats dropped
      {{}, {3, 1}, 5, {3, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(featureBoxSelection(c.hits, c.current, c.count), c.want) << c.want.size();
}

TEST(EditGestures, AVertexBoxLooksOnlyAtSelectedFeaturesWhenThereAreAny) {
  EXPECT_EQ(vertexBoxFeatureScope({1, 2, 3}, {}), (QList<int>{1, 2, 3}));
  EXPECT_EQ(vertexBoxFeatureScope({1, 2, 3}, {3, 1, 7}), (QList<int>{1, 3}));
  EXPECT_TRUE(vertexBoxFeatureScope({1, 2}, {5}).isEmpty());
}

TEST(EditGestures, DraggedVerticesAndTheirSegmentsLeaveTheSnapShape) {
  EditRing square{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const EditableFeature f(QStringLiteral("Polygon"), {square, {{5, 5}, {6, 5}, {6, 6}}},
                          {false, true}, {});
  const auto points = [](const EditableFeature& g) {
    QList<QList<QPointF>> out;
    for (const EditRing& r : g.rings) {
      QList<QPointF> ring;
      for (const EditPoint& p : r) ring << p.toPointF();
      out << ring;
    }
    return out;
  };
  // A corner: the ring opens there; the untouched hole stays as it is.
  EditableFeature cut = _withoutDraggedVertices(f, {{0, 2}});
  EXPECT_EQ(points(cut),
            (QList<QList<QPointF>>{{{0, 0}, {1, 0}}, {{0, 1}, {0, 0}}, {{5, 5}, {6, 5}, {6, 6}}}));
  EXPECT_EQ(cut.holes, (QList<bool>{false, false, true}));
  // The first point with its closing copy: one open run of the other points.
  cut = _withoutDraggedVertices(f, {{0, 0}, {0, 4}});
  EXPECT_EQ(points(cut).first(), (QList<QPointF>{{1, 0}, {1, 1}, {0, 1}}));
  // Nothing dragged: the same feature.
  EXPECT_EQ(points(_withoutDraggedVertices(f, {})), points(f));
}

}  // namespace
}  // namespace terrakit
