// Buffers in metres.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Buffers small layers laid out in metres and judges the result by area instead of by vertices. A
// geometry taken from the output goes through areaM2, which wraps it in a one-feature collection
// and has measureGeoJsonAsync measure it, so the expected areas rest on both operations.
// Properties are compared as dumped text, which also fixes key order and number format.
double areaM2(const Json& geometry) {
  return parsed(measureGeoJsonAsync(fc({featureOf(geometry)})).result())["area_m2"].get<double>();
}

TEST(GeomBuffer, AnEmptyListComesBackByteForByte) {
  // The odd spacing and the extra "x" member would not survive parsing and rewriting, so equality
  // shows that the input text itself is returned.
  const QString in =
      QStringLiteral("{ \"type\" : \"FeatureCollection\", \"features\" : [ ] , \"x\":1}");
  EXPECT_EQ(bufferGeoJsonAsync(in, false, 10).result(), in);
}

TEST(GeomBuffer, EachFeatureGrowsInMetresAndKeepsItsProperties) {
  const Json point{{"type", "Point"}, {"coordinates", lngLatAt(0, 0)}};
  const QString in = fc({featureOf(point, Json{{"_idx", 2}, {"buffer_m", 0}, {"名", "点"}}),
                         featureOf(nullptr), featureOf(rectPolygon(1000, 0, 1100, 100))});
  const Json r = parsed(bufferGeoJsonAsync(in, false, 100).result());
  // The null geometry leaves no entry, so the square, third in the input, is feature 1 of the
  // output.
  ASSERT_EQ(r["features"].size(), 2u);
  const Json& p0 = r["features"][0]["properties"];
  EXPECT_EQ(p0.dump(), R"({"_idx":2,"buffer_m":100.0,"名":"点"})");  // replaced in place
  EXPECT_EQ(r["features"][1]["properties"].dump(), R"({"buffer_m":100.0})");
  // Round caps and joins by default.
  EXPECT_NEAR(areaM2(r["features"][0]["geometry"]), M_PI * 100 * 100, 31416 * 0.01);
  // The 100 m square gains four side strips of 100 × 100 and four quarter circles that make one
  // full circle: 10000 + 40000 + 31416 = 81416.
  EXPECT_NEAR(areaM2(r["features"][1]["geometry"]), 10000 + 4 * 100 * 100 + M_PI * 100 * 100,
              70000 * 0.01);
  // Square caps and mitre joins give a square around the square.
  const Json mitre = parsed(
      bufferGeoJsonAsync(fc({featureOf(rectPolygon(0, 0, 100, 100))}), false, 100, 1, 2).result());
  EXPECT_NEAR(areaM2(mitre["features"][0]["geometry"]), 300 * 300, 90000 * 0.01);
  // A negative distance shrinks.
  const Json inner =
      parsed(bufferGeoJsonAsync(fc({featureOf(rectPolygon(0, 0, 100, 100))}), false, -10).result());
  // Ten metres go from every side, so 100 becomes 80.
  EXPECT_NEAR(areaM2(inner["features"][0]["geometry"]), 80 * 80, 6400 * 0.01);
}

TEST(GeomBuffer, DissolveMakesOneFeature) {
  const Json a{{"type", "Point"}, {"coordinates", lngLatAt(0, 0)}};
  const Json b{{"type", "Point"}, {"coordinates", lngLatAt(50, 0)}};
  const Json far{{"type", "Point"}, {"coordinates", lngLatAt(1000, 0)}};
  // The centres are 50 m apart and the radii add up to 80 m, so the discs overlap and merge into
  // one Polygon. The source property "k" is dropped.
  const Json one = parsed(
      bufferGeoJsonAsync(fc({featureOf(a, Json{{"k", 1}}), featureOf(b)}), true, 40).result());
  ASSERT_EQ(one["features"].size(), 1u);
  EXPECT_EQ(one["features"][0]["properties"].dump(), R"({"buffer_m":40.0})");
  EXPECT_EQ(one["features"][0]["geometry"]["type"], "Polygon");
  const Json two =
      parsed(bufferGeoJsonAsync(fc({featureOf(a), featureOf(far)}), true, 40).result());
  // Discs 1000 m apart cannot touch, yet dissolving still returns a single feature, now with a
  // multipart geometry.
  ASSERT_EQ(two["features"].size(), 1u);
  EXPECT_EQ(two["features"][0]["geometry"]["type"], "MultiPolygon");
}

TEST(GeomBuffer, BadPropertiesFailTheCall) {
  const Json point{{"type", "Point"}, {"coordinates", lngLatAt(0, 0)}};
  EXPECT_NE(failureOf(bufferGeoJsonAsync(fc({featureOf(point, Json("x"))}), false, 5)),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
