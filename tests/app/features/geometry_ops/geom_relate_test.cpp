// Spatial relate against the union of a layer, and the overlay of two layers' unions.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Checks two operations that first dissolve a layer into one union: relating each feature of A to
// the union of B, and overlaying the unions of A and B. Inputs are rectangles laid out in metres,
// so the expected positions and areas follow from their corners. Relate answers with counts and
// positions in A, overlay with one feature or this exact empty collection.
const QString kEmpty = QStringLiteral(R"({"type":"FeatureCollection","features":[]})");

// Overlay results are bare geometries, so they are wrapped in a feature and a collection before
// being measured.
double areaM2(const Json& geometry) {
  return parsed(measureGeoJsonAsync(fc({featureOf(geometry)})).result())["area_m2"].get<double>();
}

// Two adjacent B squares [0,100]×[0,100] and [100,200]×[0,100].
QString twoAdjacent() {
  return fc({featureOf(rectPolygon(0, 0, 100, 100)), featureOf(rectPolygon(100, 0, 200, 100))});
}

TEST(GeomRelate, BWithoutConvertibleGeometryAnswersAtOnceWithoutIndices) {
  const QString a = fc({featureOf(rectPolygon(0, 0, 10, 10))});
  const Json unreadable{{"type", "Polygon"}, {"coordinates", "bad"}};
  for (const QString& b : {fc({}), fc({featureOf(nullptr)}), fc({featureOf(unreadable)})}) {
    // The whole text is compared: there is no "matched_indices" key, and the total is 0 although A
    // holds a feature.
    EXPECT_EQ(spatialRelateAsync(a, b, "intersects").result(),
              QStringLiteral(R"({"matched":0,"total":0,"predicate":"intersects"})"));
  }
}

TEST(GeomRelate, PredicatesAgainstTheUnionKeepPositions) {
  // 0 across both B squares, 1 null, 2 far away, 3 touching B's east side, 4 overlapping B's
  // north edge.
  const QString a =
      fc({featureOf(rectPolygon(50, 20, 150, 80)), featureOf(nullptr),
          featureOf(rectPolygon(1000, 0, 1100, 100)), featureOf(rectPolygon(200, 0, 300, 100)),
          featureOf(rectPolygon(50, 50, 150, 150))});
  struct Case {
    const char* predicate;
    const char* indices;
  };
  // Feature 0 spans x 50 to 150, across the seam at 100, so it is within the union though within
  // neither square alone. Feature 4 reaches y 150, past the edge at 100, and so overlaps. The null
  // feature matches nothing, not even "disjoint". Names are case-sensitive: "Intersects" matches
  // nothing and does not fail.
  for (const Case& c :
       {Case{"intersects", "[0,3,4]"}, Case{"within", "[0]"}, Case{"covered_by", "[0]"},
        Case{"disjoint", "[2]"}, Case{"touches", "[3]"}, Case{"overlaps", "[4]"},
        Case{"contains", "[]"}, Case{"Intersects", "[]"}}) {
    const Json r = parsed(spatialRelateAsync(a, twoAdjacent(), c.predicate).result());
    // The null feature counts towards the total, which keeps the listed positions aligned with A.
    EXPECT_EQ(r["total"], 5) << c.predicate;
    EXPECT_EQ(r["predicate"], c.predicate);
    EXPECT_EQ(r["matched_indices"].dump(), c.indices) << c.predicate;
    EXPECT_EQ(r["matched"], r["matched_indices"].size()) << c.predicate;
  }
  // "equals" and "covers" need the whole union, far features included.
  const QString whole = fc({featureOf(rectPolygon(0, 0, 200, 100))});
  EXPECT_EQ(parsed(spatialRelateAsync(whole, twoAdjacent(), "equals").result())["matched"], 1);
  // A covers the near square but not the one 5 km away. Leaving the distant square out of the
  // union would wrongly give one match.
  const QString withFar =
      fc({featureOf(rectPolygon(0, 0, 100, 100)), featureOf(rectPolygon(5000, 0, 5100, 100))});
  EXPECT_EQ(
      parsed(spatialRelateAsync(fc({featureOf(rectPolygon(-10, -10, 110, 110))}), withFar, "covers")
                 .result())["matched"],
      0);
}

TEST(GeomRelate, OnlyTheFirst200PositionsAreListed) {
  QString a = QStringLiteral(R"({"features":[)");
  // Squares of 2 m stand 4 m apart in 25 columns and 10 rows. The last, i = 249, is in column 24
  // and row 9 and ends at x 98, y 38, so the whole grid lies inside B's first square.
  for (int i = 0; i < 250; ++i) {
    if (i) a += u',';
    a += QString::fromStdString(
        featureOf(rectPolygon(i % 25 * 4.0, i / 25 * 4.0, i % 25 * 4.0 + 2, i / 25 * 4.0 + 2))
            .dump());
  }
  a += QStringLiteral("]}");
  const Json r = parsed(spatialRelateAsync(a, twoAdjacent(), "within").result());
  // The cap applies to the list of positions; the count still covers all 250.
  EXPECT_EQ(r["matched"], 250);
  EXPECT_EQ(r["total"], 250);
  ASSERT_EQ(r["matched_indices"].size(), 200u);
  EXPECT_EQ(r["matched_indices"][199], 199);
}

TEST(GeomOverlay, OperationsOnTheTwoUnions) {
  const QString a = fc({featureOf(rectPolygon(0, 0, 100, 100), Json{{"x", 1}}),
                        featureOf(rectPolygon(100, 0, 200, 100))});
  const QString b = fc({featureOf(rectPolygon(150, 0, 300, 100), Json{{"y", 2}})});
  struct Case {
    const char* op;
    double area;
  };
  // A's union is 200 × 100 = 20000 m², B is 150 × 100 = 15000 and they share 50 × 100 = 5000. That
  // gives 20000 + 15000 - 5000 = 30000 for the union, 15000 for the difference and 25000 for the
  // symmetric difference.
  for (const Case& c : {Case{"intersection", 5000}, Case{"union", 30000}, Case{"difference", 15000},
                        Case{"erase", 15000}, Case{"sym_difference", 25000}}) {
    const Json r = parsed(overlayGeoJsonAsync(a, b, c.op).result());
    ASSERT_EQ(r["features"].size(), 1u) << c.op;
    // The inputs' own "x" and "y" properties do not survive; the result carries just the operation
    // name.
    EXPECT_EQ(r["features"][0]["properties"].dump(), Json({{"op", c.op}}).dump());
    EXPECT_NEAR(areaM2(r["features"][0]["geometry"]), c.area, c.area * 0.005) << c.op;
  }
  EXPECT_EQ(parsed(overlayGeoJsonAsync(a, b, "erase").result())["features"][0]["geometry"],
            parsed(overlayGeoJsonAsync(a, b, "difference").result())["features"][0]["geometry"]);
  EXPECT_EQ(overlayGeoJsonAsync(a, b, "Union").result(), kEmpty);
  // An empty side empties the result even for "union" and "difference", where the other side's
  // area might be expected back.
  for (const char* op : {"intersection", "union", "difference"}) {
    EXPECT_EQ(overlayGeoJsonAsync(fc({}), b, op).result(), kEmpty) << op;
    EXPECT_EQ(overlayGeoJsonAsync(a, fc({featureOf(nullptr)}), op).result(), kEmpty) << op;
  }
  EXPECT_NE(failureOf(overlayGeoJsonAsync(a, QStringLiteral(R"({"features":3})"), "union")),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
