// Which selected polygons form one mergeable group, the merged attributes and the dialog texts.
#include <gtest/gtest.h>

#include "features/editing/merge_features.h"

namespace terrakit {
namespace {

// One metre on the ground near the equator, in Mercator units of the unit sphere.
constexpr double kMetre = 1.0 / 6378137.0;
// Side of the test squares: about 640 m.
constexpr double kSide = 1e-4;

// Tests how selected polygons are grouped for merging, which attributes the merged feature gets,
// and the texts shown to the user. Squares are laid out in Mercator units of the unit sphere, so
// whether they touch follows from multiples of one side length. Rings are closed by default, with
// an open form for the cases that depend on the closing edge. A merge plan exists only when
// exactly one group of two or more connected polygons is found; the area helpers serve the
// attribute rule that prefers the largest feature.
EditRing boxRing(double x0, double y0, double x1, double y1, bool closed = true) {
  EditRing r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (closed) r << EditPoint(x0, y0);
  return r;
}

EditableFeature square(double x0, double y0, double side = kSide, AttrMap attrs = {}) {
  return {QStringLiteral("Polygon"), {boxRing(x0, y0, x0 + side, y0 + side)}, {false}, attrs};
}

TEST(MergePlan, GroupsOfTouchingPolygons) {
  const double s = kSide;
  const EditableFeature a = square(0, 0);
  struct Case {
    const char* name;
    QList<EditableFeature> features;
    // Holds the indices to merge, the number of polygons left out and the number of groups. With
    // two groups the indices are empty and nothing counts as left out, since every polygon does
    // belong to a group.
    SelectedPolygonMergePlan plan;
  };
  // Starts a quarter of a side in and is half a side wide, so no edges meet and containment alone
  // has to connect the two.
  EditableFeature inner = square(s * 0.25, s * 0.25, s * 0.5);
  EditableFeature openRing = a;
  openRing.rings[0].removeLast();  // stored open: the closing edge still counts
  const Case cases[] = {
      {"shared edge", {a, square(s, 0)}, {{0, 1}, 0, 1}},
      {"shared corner only", {a, square(s, s)}, {{0, 1}, 0, 1}},
      {"within the tolerance", {a, square(s + 0.5 * kMergeEpsilon, 0)}, {{0, 1}, 0, 1}},
      {"one metre apart", {a, square(s + kMetre, 0)}, {{}, 2, 0}},
      {"inside another", {a, inner}, {{0, 1}, 0, 1}},
      {"the larger inside listed second", {inner, a}, {{0, 1}, 0, 1}},
      {"crossing", {a, square(s * 0.5, s * 0.5)}, {{0, 1}, 0, 1}},
      {"chain A-B-C", {a, square(s, 0), square(2 * s, 0)}, {{0, 1, 2}, 0, 1}},
      {"chain through the last",
       {a, square(3 * s, 0), square(s, 0), square(2 * s, 0)},
       {{0, 1, 2, 3}, 0, 1}},
      {"pair and a distant one", {a, square(s, 0), square(10 * s, 0)}, {{0, 1}, 1, 1}},
      {"distant one first", {square(10 * s, 0), a, square(s, 0)}, {{1, 2}, 1, 1}},
      {"two separate pairs", {a, square(s, 0), square(10 * s, 0), square(11 * s, 0)}, {{}, 0, 2}},
      {"open ring touching by its closing edge", {openRing, square(-s, 0)}, {{0, 1}, 0, 1}},
      {"one feature", {a}, {{}, 1, 0}},
      {"nothing", {}, {{}, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(selectedPolygonMergePlan(c.features), c.plan) << c.name;
}

TEST(MergePlan, AnythingButSolidPolygonsGivesUp) {
  const EditableFeature a = square(0, 0), b = square(kSide, 0);
  EditableFeature line(QStringLiteral("LineString"), {boxRing(0, 0, kSide, kSide)}, {false}, {});
  EditableFeature onlyHole = b;
  onlyHole.holes = {true};
  EditableFeature twoPoints = b;
  twoPoints.rings[0] = {{kSide, 0}, {2 * kSide, 0}};
  // The first and last squares share the corner (kSide, kSide) and could merge without the odd
  // one. Its presence rejects the whole selection, so all three are counted as left out.
  for (const EditableFeature& odd : {line, onlyHole, twoPoints})
    EXPECT_EQ(selectedPolygonMergePlan({a, odd, square(kSide, kSide)}),
              (SelectedPolygonMergePlan{{}, 3, 0}));
}

TEST(MergePlan, HolesDoNotCountAsSolid) {
  // A ring with a hole flag, however it lies, neither connects nor blocks.
  EditableFeature holed(QStringLiteral("Polygon"),
                        {boxRing(0, 0, kSide, kSide), boxRing(5 * kSide, 0, 6 * kSide, kSide)},
                        {false, true}, {});
  // The second square starts at 6 sides, touching only the ring flagged as a hole; the solid ring
  // ends at 1 side.
  EXPECT_EQ(selectedPolygonMergePlan({holed, square(6 * kSide, 0)}).groupCount, 0);
  // A ring beyond the flag list is solid.
  holed.holes = {false};
  // With its flag gone, that same ring is solid and shares an edge with the square, so one group
  // appears.
  EXPECT_EQ(selectedPolygonMergePlan({holed, square(6 * kSide, 0)}).groupCount, 1);
}

TEST(MergeAttrs, Policies) {
  const AttrMap first{{"name", ""}, {"code", "A"}, {"note", ""}};
  const AttrMap second{{"name", "X"}, {"code", "B"}, {"note", ""}, {"extra", "e"}};
  const QList<EditableFeature> fs{square(0, 0, kSide, first), square(kSide, 0, kSide, second)};
  EXPECT_EQ(mergeAttrsByPolicy(fs, MergeAttrPolicy::first), first);
  EXPECT_EQ(mergeAttrsByPolicy(fs, MergeAttrPolicy::empty), AttrMap{});
  EXPECT_EQ(mergeAttrsByPolicy({}, MergeAttrPolicy::first), AttrMap{});
  // Each key takes its first non-empty value: name skips "" for X, and code keeps A. The key note
  // is empty in both and stays, while extra is added from the second feature.
  EXPECT_EQ(mergeAttrsByPolicy(fs, MergeAttrPolicy::nonEmptyFirst),
            (AttrMap{{"name", "X"}, {"code", "A"}, {"note", ""}, {"extra", "e"}}));

  // Largest area: the bigger one; on a tie the earlier one (sides exact in binary, so the
  // areas are equal to the last bit).
  const QList<EditableFeature> bigger{square(0, 0, 0.25, first), square(0.25, 0, 0.5, second)};
  // The areas are 0.25 × 0.25 = 0.0625 and 0.5 × 0.5 = 0.25, so the second feature supplies the
  // attributes.
  EXPECT_EQ(mergeAttrsByPolicy(bigger, MergeAttrPolicy::largestArea), second);
  const QList<EditableFeature> tie{square(0, 0, 0.25, first), square(0.25, 0, 0.25, second)};
  EXPECT_EQ(mergeAttrsByPolicy(tie, MergeAttrPolicy::largestArea), first);
}

TEST(MergeAttrs, AreasCountHolesAndIgnoreWinding) {
  EditRing ccw = boxRing(0, 0, 2, 2);
  // Reversing a closed ring leaves it closed and changes only the direction, and with it the sign
  // of the ring area.
  EditRing cw(ccw.rbegin(), ccw.rend());
  EXPECT_DOUBLE_EQ(_ringArea(ccw), 4);
  EXPECT_DOUBLE_EQ(_ringArea(cw), -4);
  EXPECT_DOUBLE_EQ(_ringArea({{0, 0}, {1, 1}}), 0);
  // The outer ring has area -4 and the hole +1. The feature's area of 3 therefore comes from the
  // sizes and the hole flags, not from adding the signed values.
  const EditableFeature holed(QStringLiteral("Polygon"), {cw, boxRing(0.5, 0.5, 1.5, 1.5)},
                              {false, true}, {});
  EXPECT_DOUBLE_EQ(_featureArea(holed), 3);
  // A 3.5 × 1 strip beats the holed 2 × 2 one; a plain 2 × 2 would have beaten it.
  const EditableFeature strip(QStringLiteral("Polygon"), {boxRing(5, 0, 8.5, 1)}, {false}, {});
  // Compares 3.5 with 4 - 1 = 3. If the hole were ignored, index 0 would win.
  EXPECT_EQ(_largestAreaFeature({holed, strip}), 1);
  // An index of -1 stands for no features, so callers must check it before using it to look up a
  // feature.
  EXPECT_EQ(_largestAreaFeature({}), -1);
}

TEST(MergeDialogTexts, StatusConfirmAndRefusals) {
  EXPECT_EQ(mergeDialogStatusText(0, 3, 3), QStringLiteral("将合并 3 个面。"));
  EXPECT_EQ(mergeDialogStatusText(1, 2, 3),
            QStringLiteral("可合并 2 个相邻/相交面；另有 1 个无法参与本次合并。"));
  // With nothing skipped, the number shown is the third argument, 4, and not the second. With
  // skipped polygons, as above, the second and first are shown.
  EXPECT_EQ(mergeDialogStatusText(0, 5, 4), QStringLiteral("将合并 4 个面。"));
  EXPECT_EQ(mergeDialogConfirmLabel(0, 3), QStringLiteral("合并 3 个"));
  EXPECT_EQ(mergeDialogConfirmLabel(1, 2), QStringLiteral("仅合并可合并的 2 个"));
  EXPECT_EQ(mergeDialogCancelLabel(0), QStringLiteral("取消"));
  EXPECT_EQ(mergeDialogCancelLabel(2), QStringLiteral("取消并重新选择"));
  // The first number is the count of selected polygons and the second the count of groups.
  EXPECT_EQ(mergeSeveralGroupsMessage(4, 2),
            QStringLiteral(
                "选中的 4 个面分为 2 组相邻/相交区域，不能作为一次合并。请只保留其中一组后重试。"));
  EXPECT_EQ(mergeNoGroupMessage(2),
            QStringLiteral("选中的 2 个面彼此不相邻/不相交，无法合并。请重新选择一组相邻面。"));
}

}  // namespace
}  // namespace terrakit
