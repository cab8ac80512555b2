// Handing a shrink gap to the neighbours.
#include <gtest/gtest.h>

#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "geom_shrink_gap_checks.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Checks that the strip left by shrinking a polygon goes to its neighbours, with the contested
// corner going to the one sharing the longer border, and that inputs leaving nothing to share give
// an empty collection.
TEST(GeomShrinkGap, TheLongestSharedBorderTakesTheCornerFirst) {
  const ShrinkGapFixture s;
  expectGapShared(
      assignShrinkGapToNeighborsAsync(s.neighbours, s.shrunk, s.unshrunk, s.distance).result());
}

TEST(GeomShrinkGap, NothingToShareGivesTheEmptyCollection) {
  const ShrinkGapFixture s;
  const QString empty = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");
  EXPECT_EQ(
      assignShrinkGapToNeighborsAsync(s.neighbours, s.unshrunk, s.unshrunk, s.distance).result(),
      empty);
  for (int i = 0; i < 3; ++i) {
    // Each input in turn loses its features. Valid JSON without them gives the empty collection,
    // whereas unparsable text fails the future.
    QString texts[3] = {s.neighbours, s.shrunk, s.unshrunk};
    texts[i] = QStringLiteral("{}");
    EXPECT_EQ(assignShrinkGapToNeighborsAsync(texts[0], texts[1], texts[2], 5).result(), empty);
  }
  EXPECT_NE(
      failureOf(assignShrinkGapToNeighborsAsync(QStringLiteral("x"), s.shrunk, s.unshrunk, 5)),
      QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
