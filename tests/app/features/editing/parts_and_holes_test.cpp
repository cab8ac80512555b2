// Parts and holes of editable polygons: describing, splitting into parts, removing one hole.
#include <gtest/gtest.h>

#include "features/editing/parts_and_holes.h"

namespace terrakit {
namespace {

EditRing square(double x0, double y0, double x1, double y1) {
  return {EditPoint(x0, y0), EditPoint(x1, y0), EditPoint(x1, y1), EditPoint(x0, y1)};
}

EditableFeature feature(QList<EditRing> rings, QList<bool> holes,
                        const QString& type = QStringLiteral("Polygon")) {
  return EditableFeature(type, rings, holes, {{"name", "a"}}, 4, 9);
}

QList<int> holeParts(const EditableGeometryParts& p) {
  QList<int> out;
  for (const EditableHoleInfo& h : p.holes) out << h.part;
  return out;
}

TEST(EditableParts, DescribeAndExplode) {
  // One outer ring and two holes: one part holding both.
  const EditableFeature holed =
      feature({square(0, 0, 9, 9), square(1, 1, 2, 2), square(3, 3, 4, 4)}, {false, true, true});
  const EditableGeometryParts one = describeEditableParts(holed);
  ASSERT_EQ(one.parts.size(), 1);
  EXPECT_EQ(one.parts[0].holeRings, (QList<int>{1, 2}));
  ASSERT_EQ(one.holes.size(), 2);
  EXPECT_EQ(one.holes[1].hole, 1);
  EXPECT_EQ(one.holes[1].ring, 2);
  const QList<EditableFeature> single = explodeEditableParts(holed);
  ASSERT_EQ(single.size(), 1);
  EXPECT_EQ(single[0].rings, holed.rings);
  EXPECT_FALSE(single[0].srcIndex);
  EXPECT_EQ(single[0].styleSrcIndex, 9);

  // Three outer rings, the second with a hole: three parts, the hole in part 1.
  const EditableFeature multi =
      feature({square(0, 0, 1, 1), square(2, 0, 5, 3), square(3, 1, 4, 2), square(6, 0, 7, 1)},
              {false, false, true});  // the last flag is missing: an outer ring
  const EditableGeometryParts three = describeEditableParts(multi);
  ASSERT_EQ(three.parts.size(), 3);
  EXPECT_EQ(three.parts[2].outerRing, 3);
  EXPECT_EQ(holeParts(three), QList<int>{1});
  const QList<EditableFeature> pieces = explodeEditableParts(multi);
  ASSERT_EQ(pieces.size(), 3);
  EXPECT_EQ(pieces[1].rings, (QList<EditRing>{square(2, 0, 5, 3), square(3, 1, 4, 2)}));
  EXPECT_EQ(pieces[1].holes, (QList<bool>{false, true}));
  EXPECT_EQ(pieces[2].attrs, multi.attrs);

  // A first ring flagged as a hole is part 0's outer ring.
  const EditableGeometryParts lead =
      describeEditableParts(feature({square(0, 0, 9, 9), square(1, 1, 2, 2)}, {true, true}));
  ASSERT_EQ(lead.parts.size(), 1);
  EXPECT_EQ(lead.parts[0].outerRing, 0);
  EXPECT_EQ(lead.holes.size(), 1);

  // Lines and points have no parts.
  const EditableFeature line = feature({square(0, 0, 1, 1)}, {false}, "LineString");
  EXPECT_TRUE(describeEditableParts(line).parts.isEmpty());
  EXPECT_TRUE(explodeEditableParts(line).isEmpty());
  EXPECT_FALSE(removeEditableHole(line, 0));
}

TEST(EditableParts, RemovingOneHole) {
  const EditableFeature holed =
      feature({square(0, 0, 9, 9), square(1, 1, 2, 2), square(3, 3, 4, 4)}, {false, true, true});
  const EditableFeature before = holed;
  const std::optional<EditableFeature> out = removeEditableHole(holed, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rings, (QList<EditRing>{square(0, 0, 9, 9), square(1, 1, 2, 2)}));
  EXPECT_EQ(out->holes, (QList<bool>{false, true}));
  EXPECT_EQ(out->attrs, holed.attrs);
  EXPECT_FALSE(out->srcIndex);
  EXPECT_EQ(out->styleSrcIndex, 9);
  EXPECT_EQ(holed.rings, before.rings) << "the given feature never changes";
  EXPECT_EQ(holed.holes, before.holes);

  // Hole numbers run over the whole feature; out of range gives none.
  const EditableFeature multi =
      feature({square(0, 0, 3, 3), square(1, 1, 2, 2), square(5, 0, 8, 3), square(6, 1, 7, 2)},
              {false, true, false, true});
  EXPECT_EQ(removeEditableHole(multi, 1)->rings.size(), 3);
  EXPECT_EQ(removeEditableHole(multi, 1)->rings[1], square(1, 1, 2, 2));
  EXPECT_FALSE(removeEditableHole(multi, 2));
  EXPECT_FALSE(removeEditableHole(multi, -1));
}

}  // namespace
}  // namespace terrakit
