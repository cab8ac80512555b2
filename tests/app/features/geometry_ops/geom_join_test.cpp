// Geometry conversion, spatial join and sliver elimination.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Covers three operations: conversion of geometries to another kind, a spatial join that copies
// properties from layer B to layer A, and the merging of small polygons into their neighbours.
// Inputs are built in metres, and areaM2 measures output geometry through measureGeoJsonAsync. The
// join is judged mainly by properties and its "matched" count, the elimination by output order,
// areas and its "eliminated" count.
double areaM2(const Json& geometry) {
  return parsed(measureGeoJsonAsync(fc({featureOf(geometry)})).result())["area_m2"].get<double>();
}

// Builds a one-ring polygon from points in metres and does not close it: the caller has to repeat
// the first point at the end. Extra points along a straight edge are kept as vertices.
Json polygon(std::initializer_list<std::pair<double, double>> metres) {
  Json ring = Json::array();
  for (const auto& [x, y] : metres) ring.push_back(lngLatAt(x, y));
  return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

TEST(GeomConvert, ModesKeepPropertiesAndUnknownModesGiveNothing) {
  const QString layer = fc(
      {featureOf(rectPolygon(0, 0, 100, 100), Json{{"a", 1}}), featureOf(nullptr, Json{{"a", 2}})});
  const Json r = parsed(convertGeometryGeoJsonAsync(layer, "centroid").result());
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(r["features"][0]["properties"], Json({{"a", 1}}));
  EXPECT_EQ(r["features"][0]["geometry"]["type"], "Point");
  // The tolerance of 1e-7 degrees is about a centimetre on the ground.
  EXPECT_NEAR(r["features"][0]["geometry"]["coordinates"][0].get<double>(),
              lngLatAt(50, 50)[0].get<double>(), 1e-7);
  const Json b = parsed(convertGeometryGeoJsonAsync(layer, "boundary").result());
  EXPECT_EQ(b["features"][0]["geometry"]["type"], "LineString");
  // Mode names are case-sensitive, and an unknown one gives an empty collection, not a failure.
  EXPECT_EQ(parsed(convertGeometryGeoJsonAsync(layer, "Centroid").result())["features"].size(), 0u);
}

TEST(GeomSpatialJoin, TheFirstMatchingBFeatureGivesItsPropertiesPrefixed) {
  const QString a =
      fc({featureOf(rectPolygon(10, 10, 20, 20), Json{{"id", 1}, {"b_name", "old"}}),
          featureOf(rectPolygon(5000, 0, 5010, 10), Json{{"id", 2}}),
          featureOf(nullptr, Json{{"id", 3}}), featureOf(rectPolygon(210, 10, 220, 20))});
  const QString b =
      fc({featureOf(nullptr, Json{{"name", "空"}}),
          featureOf(rectPolygon(0, 0, 100, 100), Json{{"name", "甲"}, {"code", nullptr}}),
          featureOf(rectPolygon(0, 0, 300, 100), Json{{"name", "乙"}, {"extra", 5}})});
  const Json all = parsed(spatialJoinGeoJsonAsync(a, b, "within", {}).result());
  // A 0 lies within both B polygons and takes 甲, the earlier one; A 3 lies within 乙 alone. A 1 and
  // the null geometry match nothing but stay in the output, hence four features and two matches.
  EXPECT_EQ(all["matched"], 2);
  ASSERT_EQ(all["features"].size(), 4u);
  // The joined "b_name" overwrites the existing value in its old position, and a null property of
  // B is copied as null.
  EXPECT_EQ(all["features"][0]["properties"].dump(), R"({"id":1,"b_name":"甲","b_code":null})");
  EXPECT_EQ(all["features"][1]["properties"], Json({{"id", 2}}));
  EXPECT_TRUE(all["features"][2]["geometry"].is_null());
  EXPECT_EQ(all["features"][2]["properties"], Json({{"id", 3}}));
  EXPECT_EQ(all["features"][3]["properties"].dump(), R"({"b_name":"乙","b_extra":5})");
  EXPECT_EQ(all.begin().key(), "type");

  const Json some = parsed(spatialJoinGeoJsonAsync(a, b, "within", {"extra", "missing"}).result());
  // The match is chosen before the field list is applied. A 0 still matches 甲, which has neither
  // field, so it gains nothing, does not move on to 乙, and still counts as matched.
  EXPECT_EQ(some["features"][0]["properties"].dump(), R"({"id":1,"b_name":"old"})");
  EXPECT_EQ(some["features"][3]["properties"].dump(), R"({"b_extra":5})");
  EXPECT_EQ(some["matched"], 2);

  // "disjoint": features apart from the first B feature take it, boxes apart or not.
  const Json apart = parsed(spatialJoinGeoJsonAsync(a, b, "disjoint", {"name"}).result());
  // A 0 lies inside both B polygons and is disjoint from neither, so a "b_name" found on it has to
  // be its own old value.
  EXPECT_FALSE(apart["features"][0]["properties"].contains("b_name") &&
               apart["features"][0]["properties"]["b_name"] != "old");
  EXPECT_EQ(apart["features"][1]["properties"]["b_name"], "甲");
  // A 3 is inside 乙 but apart from 甲, and being apart from one B feature is enough.
  EXPECT_EQ(apart["features"][3]["properties"]["b_name"], "甲");
  EXPECT_EQ(apart["matched"], 2);
  // Predicate names are case-sensitive too: "Within" matches nothing and raises no error.
  EXPECT_EQ(parsed(spatialJoinGeoJsonAsync(a, b, "Within", {}).result())["matched"], 0);
}

// P and Q, each 100 m square, meet the sliver S (10 × 30 m) over 10 m and 30 m of border.
struct Slivers {
  // P has an additional vertex at (90, 100) and Q one at (100, 130). Both are corners of S, so the
  // shared borders run between identical points on either side.
  Json p = polygon({{0, 0}, {100, 0}, {100, 100}, {90, 100}, {0, 100}, {0, 0}});
  Json q = polygon({{100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 130}, {100, 100}});
  Json s = polygon({{90, 100}, {100, 100}, {100, 130}, {90, 130}, {90, 100}});
  Json lone = polygon({{500, 500}, {510, 500}, {510, 510}, {500, 510}, {500, 500}});
};

TEST(GeomEliminate, ASliverJoinsTheNeighbourWithTheLongestSharedBorder) {
  const Slivers f;
  const Json bad{{"type", "Polygon"}, {"coordinates", "bad"}};
  const QString layer =
      fc({featureOf(f.s, Json{{"n", "s"}}), featureOf(f.lone, Json{{"n", "lone"}}),
          featureOf(bad, Json{{"n", "bad"}}), featureOf(f.p, Json{{"n", "p"}}),
          featureOf(nullptr, Json{{"n", "none"}}), featureOf(f.q, Json{{"n", "q"}})});
  const Json r = parsed(eliminateGeoJsonAsync(layer, 500).result());
  // With a threshold of 500, S (300 m²) and the lone square (100 m²) are both small. The lone one
  // has no neighbour to join, so it stays and is not counted.
  EXPECT_EQ(r["eliminated"], 1);
  QStringList order;
  for (const Json& g : r["features"])
    order << QString::fromStdString(g["properties"]["n"].get<std::string>());
  // Large first, the isolated sliver after them, then what could not be measured, unchanged.
  EXPECT_EQ(order.join(u','), QStringLiteral("p,q,lone,bad,none"));
  EXPECT_NEAR(areaM2(r["features"][0]["geometry"]), 10000, 50);
  // S goes to Q, which it meets over 30 m against 10 m for P: 10000 + 300.
  EXPECT_NEAR(areaM2(r["features"][1]["geometry"]), 10300, 50);
  EXPECT_EQ(r["features"][3]["geometry"], bad);

  // A sliver whose area equals the threshold is large and stays.
  const double sArea = areaM2(f.s);
  const Json same = parsed(
      eliminateGeoJsonAsync(fc({featureOf(f.p), featureOf(f.q), featureOf(f.s)}), sArea).result());
  EXPECT_EQ(same["eliminated"], 0);
  EXPECT_EQ(same["features"].size(), 3u);

  const QString empty = QStringLiteral(R"({"features":[]})");
  // With no features the input text is returned unchanged, without a "type" being added.
  EXPECT_EQ(eliminateGeoJsonAsync(empty, 10).result(), empty);
}

}  // namespace
}  // namespace terrakit
