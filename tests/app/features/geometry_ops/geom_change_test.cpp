// Split by layer, change detection, coordinate rings and their transformation.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Runs three separate operations on small inputs: change detection between two layers, the
// preparation and transformation of raw coordinate rings, and the splitting of targets by another
// layer. Change detection is checked pair by pair, with output order, class texts and areas worked
// out from rectangles in metres. Rings are first filtered and closed by prepareCoordRings, while
// transformPolygonsAsync is tested on its own with rings written out in the test.
TEST(GeomChangeDetection, OverlapPiecesWithBothClassesAndAreas) {
  const QString earlier = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"dl", "林地"}}),
                              featureOf(rectPolygon(100, 0, 200, 100), Json{{"dl", 3}}),
                              featureOf(nullptr, Json{{"dl", "x"}})});
  // 0 shares only an edge with earlier 0; 1 null; 2 covers half of both; 3 has no class.
  const QString later = fc({featureOf(rectPolygon(-100, 0, 0, 100), Json{{"dl", "耕地"}}),
                            featureOf(nullptr, Json{{"dl", "x"}}),
                            featureOf(rectPolygon(50, 0, 150, 100), Json{{"dl", "草地"}}),
                            featureOf(rectPolygon(150, 50, 5000, 60))});
  const Json r = parsed(changeDetectionGeoJsonAsync(earlier, later, QStringLiteral("dl")).result());
  struct Want {
    const char* from;
    const char* to;
    double area;
  };
  // Later 2 spans x 50 to 150 and takes 50 × 100 from each earlier square. Later 3 meets the
  // second square over x 150 to 200 and y 50 to 60, which is 500. The number 3 is reported as the
  // text "3", and a missing class as "".
  const Want want[] = {{"林地", "草地", 5000}, {"3", "草地", 5000}, {"3", "", 500}};
  ASSERT_EQ(r["features"].size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Json& p = r["features"][i]["properties"];
    EXPECT_EQ(p["from"], want[i].from) << i;
    EXPECT_EQ(p["to"], want[i].to) << i;
    EXPECT_NEAR(p["area_m2"].get<double>(), want[i].area, want[i].area * 0.005) << i;
    // Key order is part of the expected output: "from" has to be written first.
    EXPECT_EQ(p.begin().key(), "from");
  }
  EXPECT_EQ(changeDetectionGeoJsonAsync(earlier, fc({}), "dl").result(),
            QStringLiteral(R"({"type":"FeatureCollection","features":[]})"));
}

TEST(GeomCoordRings, ShortGroupsSkippedOpenRingsClosed) {
  const CoordRings r = prepareCoordRings({
      {{0, 0}, {1, 0}},                       // two points
      {{0, 0}, {1, 0, 9}, {1, 1}},            // open triangle, a height dropped
      {{0, 0}, {1}, {1, 0}, {1, 1}, {0, 0}},  // already closed; a short point ignored
      {{5}, {6}, {7}},                        // no usable point
  });
  EXPECT_EQ(r.skipped, 2);
  // Each kept ring carries the index of its input group, so a caller can still match rings to
  // groups after groups 0 and 3 have been skipped.
  EXPECT_EQ(r.indices, (QList<int>{1, 2}));
  ASSERT_EQ(r.rings.size(), 2);
  EXPECT_EQ(r.rings[0], (CoordRing{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  // Dropping the one-number point leaves four points whose last equals the first, so no closing
  // point is added.
  EXPECT_EQ(r.rings[1].size(), 4);
}

TEST(GeomCoordRings, TransformKeepsOneEntryPerRing) {
  const CoordRing utm{{500000, 4400000}, {500100, 4400000}, {500100, 4400100}, {500000, 4400000}};
  const CoordRing broken{{1, 2}};
  const QList<CoordRing> out = transformPolygonsAsync({utm, broken, utm}, 32650).result();
  ASSERT_EQ(out.size(), 3);
  // A ring that cannot be transformed becomes an empty entry instead of disappearing, which keeps
  // output positions equal to input positions.
  EXPECT_TRUE(out[1].isEmpty());
  ASSERT_EQ(out[0].size(), 4);
  // EPSG:32650 is UTM zone 50 north: easting 500000 lies on its central meridian, 117° E.
  // Longitude comes first in the output.
  EXPECT_NEAR(out[0][0][0], 117.0, 0.01);
  EXPECT_NEAR(out[0][0][1], 39.74, 0.01);
  EXPECT_EQ(out[2], out[0]);
  // WGS 84 is copied at once, keeping x and y only.
  const QList<CoordRing> same = transformPolygonsAsync({{{116, 39, 5}, {117, 39}}}, 4326).result();
  // This ring has two points and is not closed, and it comes back that way; just the height 5 is
  // removed.
  EXPECT_EQ(same, (QList<CoordRing>{{{116, 39}, {117, 39}}}));
}

TEST(GeomSplitByLayer, TheEngineCutsTheTargets) {
  const Json r =
      parsed(splitByLayerAsync(fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"a", 1}})}),
                               fc({featureOf(rectPolygon(50, -10, 150, 110))}))
                 .result());
  // The cutting rectangle starts at x = 50 and reaches past the target at the top, bottom and
  // right, so the target falls into a left and a right half, and both are kept.
  EXPECT_EQ(r["features"].size(), 2u);
  EXPECT_NE(failureOf(splitByLayerAsync(QStringLiteral("x"), QStringLiteral("y"))),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
