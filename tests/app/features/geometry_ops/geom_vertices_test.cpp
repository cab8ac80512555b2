// Vertex clean-up with a tolerance in metres.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

Json path(std::initializer_list<std::pair<double, double>> metres) {
  Json out = Json::array();
  for (const auto& [x, y] : metres) out.push_back(lngLatAt(x, y));
  return out;
}

struct Optimised {
  Json collection;
  VertexOptimizationResult r;
};

Optimised optimise(const Json& geometry, double tolerance) {
  Optimised run;
  run.r =
      optimizeVerticesGeoJsonAsync(fc({featureOf(geometry, Json{{"n", 1}})}), tolerance).result();
  run.collection = parsed(run.r.geoJson);
  return run;
}

TEST(GeomVertices, EmptyCollectionComesBackAsItWas) {
  const QString in = QStringLiteral(R"({"features":[],"x":1})");
  const VertexOptimizationResult r = optimizeVerticesGeoJsonAsync(in, 1).result();
  EXPECT_EQ(r.geoJson, in);
  EXPECT_EQ(r.inputVertices + r.outputVertices + r.changedFeatures, 0);
}

TEST(GeomVertices, LinesAndRingsLoseRedundantPositions) {
  struct Case {
    const char* name;
    Json geometry;
    double tolerance;
    Json want;  // coordinates
  };
  const Json meridian = Json::array({lngLatAt(0, 0), lngLatAt(0, 50), lngLatAt(0, 100)});
  const Json square = path({{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}});
  const Json spike = path({{0, 0}, {100, 0}, {50, 0.0}, {50, 50}});
  const Json repeats = path({{0, 0}, {0, 0}, {0.05, 0}, {30, 40}});
  const Case cases[] = {
      {"meridian", Json{{"type", "LineString"}, {"coordinates", meridian}}, 0.1,
       Json::array({meridian[0], meridian[2]})},
      {"square", Json{{"type", "Polygon"}, {"coordinates", {square}}}, 0.1,
       Json::array({Json::array({square[0], square[2], square[3], square[4], square[0]})})},
      // The spike's tip runs back along the line: it projects beyond its neighbours' segment.
      {"spike", Json{{"type", "LineString"}, {"coordinates", spike}}, 10, spike},
      {"repeats", Json{{"type", "LineString"}, {"coordinates", repeats}}, 0.1,
       Json::array({repeats[0], repeats[3]})},
      // With tolerance 0 (a negative one acts as 0) only exact repeats go.
      {"negative", Json{{"type", "LineString"}, {"coordinates", repeats}}, -5,
       Json::array({repeats[0], repeats[2], repeats[3]})},
  };
  for (const Case& c : cases) {
    const Optimised run = optimise(c.geometry, c.tolerance);
    const Json& f = run.collection["features"][0];
    EXPECT_EQ(f["geometry"]["coordinates"], c.want) << c.name;
    EXPECT_EQ(f["properties"], Json({{"n", 1}})) << c.name;
  }
  const Optimised sq = optimise(cases[1].geometry, 0.1);
  EXPECT_EQ(sq.r.inputVertices, 6);
  EXPECT_EQ(sq.r.outputVertices, 5);
  EXPECT_EQ(sq.r.changedFeatures, 1);
}

TEST(GeomVertices, FloorsHeightsAndUntouchedFeatures) {
  // A ring never goes below three positions plus its closing one.
  const Json flat = path({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {0, 0}});
  const Optimised ring = optimise(Json{{"type", "Polygon"}, {"coordinates", {flat}}}, 1);
  EXPECT_EQ(ring.collection["features"][0]["geometry"]["coordinates"][0].size(), 4u);
  // A surviving position keeps its height.
  Json high = path({{0, 0}, {50, 0}, {50, 50}});
  high[1].push_back(12.5);
  const Optimised kept = optimise(Json{{"type", "LineString"}, {"coordinates", high}}, 0.1);
  EXPECT_EQ(kept.collection["features"][0]["geometry"]["coordinates"][1], high[1]);
  EXPECT_EQ(kept.r.changedFeatures, 0);

  // Points and features without geometry come out as they were, uncounted.
  const Json point{{"type", "Point"}, {"coordinates", lngLatAt(0, 0)}};
  const Json bare{{"type", "Feature"}, {"id", 7}, {"geometry", nullptr}};
  const VertexOptimizationResult r =
      optimizeVerticesGeoJsonAsync(fc({featureOf(point), bare}), 1).result();
  const Json out = parsed(r.geoJson);
  EXPECT_EQ(out["features"][0]["geometry"], point);
  EXPECT_EQ(out["features"][1], bare);
  EXPECT_EQ(r.inputVertices, 1);
  EXPECT_EQ(r.outputVertices, 1);
  EXPECT_EQ(r.changedFeatures, 0);
  EXPECT_NE(failureOf(optimizeVerticesGeoJsonAsync(QStringLiteral("[]"), 1)),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
