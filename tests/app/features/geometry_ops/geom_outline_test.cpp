// Outline lines from boundary polygons.
#include <gtest/gtest.h>

#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Checks how boundary polygons become outline lines, using small rings in plain x/y numbers whose
// expected lines can be written down exactly. One path keeps exterior rings and is run with engine
// steps that throw. The other takes the complete boundary from the native engine, holes included.
// Both must carry the feature's properties over to the line.
Json ring(std::initializer_list<std::pair<double, double>> xy) {
  Json out = Json::array();
  for (const auto& [x, y] : xy) out.push_back(Json::array({x, y}));
  return out;
}

// The ring is closed and starts at its lower-left corner. Results are compared by exact equality,
// so the conversion must keep both the vertex order and the starting point.
Json square(double x0, double y0, double size) {
  return ring({{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}});
}

// The exterior-only conversion makes no engine call.
QString exteriorOnly(const Json& geometry, const Json& properties = nullptr) {
  // Passed for all three engine steps, so a conversion that called one would get an exception
  // instead of a line.
  const TextStep never = [](const QString&) -> QString { throw MivoError("unexpected"); };
  return boundaryPolygonGeoJsonToOutlineLineGeoJson(
      fc({Json{{"type", "Feature"}, {"properties", properties}, {"geometry", geometry}}}), never,
      true, never, never);
}

TEST(GeomOutline, ExteriorRingsOfMembersNotInsideLargerOnes) {
  struct Case {
    const char* name;
    Json geometry;
    Json want;  // the line geometry, or null when the feature is skipped
  };
  const Json outer = square(0, 0, 10);
  const Json hole = square(2, 2, 6);
  // The island spans 3 to 5 and lies in the hole spanning 2 to 8. It is still dropped, because the
  // test for being inside looks at the larger member's exterior ring and ignores its holes.
  const Json island = square(3, 3, 2);
  const Json twin = square(20, 0, 10);
  // Outside the larger square, with its first vertex on the larger one's east edge.
  const Json touching = ring({{10, 5}, {12, 5}, {12, 7}, {10, 7}, {10, 5}});
  // A single surviving ring comes out as a LineString and two as a MultiLineString. The twins have
  // equal area and lie apart, so neither may displace the other. A member with unreadable
  // coordinates is left out without losing the good one.
  const Case cases[] = {
      {"hole", Json{{"type", "Polygon"}, {"coordinates", {outer, hole}}},
       Json{{"type", "LineString"}, {"coordinates", outer}}},
      {"island in a lake",
       Json{{"type", "MultiPolygon"}, {"coordinates", {{outer, hole}, {island}}}},
       Json{{"type", "LineString"}, {"coordinates", outer}}},
      {"equal twins", Json{{"type", "MultiPolygon"}, {"coordinates", {{outer}, {twin}}}},
       Json{{"type", "MultiLineString"}, {"coordinates", {outer, twin}}}},
      {"touching outside", Json{{"type", "MultiPolygon"}, {"coordinates", {{outer}, {touching}}}},
       Json{{"type", "MultiLineString"}, {"coordinates", {outer, touching}}}},
      {"unusable member",
       Json{{"type", "MultiPolygon"},
            {"coordinates", {{outer}, {Json::array({Json::array({"a"}), 5})}}}},
       Json{{"type", "LineString"}, {"coordinates", outer}}},
      {"line", Json{{"type", "LineString"}, {"coordinates", outer}}, nullptr},
  };
  for (const Case& c : cases) {
    const Json r = parsed(exteriorOnly(c.geometry, Json{{"k", 1}}));
    if (c.want.is_null()) {
      EXPECT_TRUE(r["features"].empty()) << c.name;
      continue;
    }
    // The checks below index the first feature, so the test has to stop here if there is none.
    ASSERT_EQ(r["features"].size(), 1u) << c.name;
    EXPECT_EQ(r["features"][0]["geometry"], c.want) << c.name;
    EXPECT_EQ(r["features"][0]["properties"], Json({{"k", 1}})) << c.name;
  }
  // Null properties on the input become an empty object on the output.
  EXPECT_EQ(parsed(exteriorOnly(
                Json{{"type", "Polygon"}, {"coordinates", {outer}}}))["features"][0]["properties"],
            Json::object());
}

TEST(GeomOutline, CompleteOutlinesAreTheEngineBoundary) {
  MivoNative& m = MivoNative::instance();
  const Json polygon{{"type", "Polygon"}, {"coordinates", {square(0, 0, 10), square(2, 2, 6)}}};
  // The two conversion steps bracket the boundary step: GeoJSON becomes WKT, the engine takes its
  // boundary, and the result returns to GeoJSON.
  const QString out = boundaryPolygonGeoJsonToOutlineLineGeoJson(
      fc({featureOf(polygon, Json{{"k", 2}})}), [&m](const QString& w) { return m.boundary(w); },
      false, [&m](const QString& g) { return m.geoJsonToWkt(g); },
      [&m](const QString& w) { return m.wktToGeoJson(w); });
  const Json r = parsed(out);
  ASSERT_EQ(r["features"].size(), 1u);
  EXPECT_EQ(r["features"][0]["geometry"]["type"], "MultiLineString");
  // One line for the exterior and one for the hole; the exterior-only path would give a single
  // LineString here.
  EXPECT_EQ(r["features"][0]["geometry"]["coordinates"].size(), 2u);
  EXPECT_EQ(r["features"][0]["properties"], Json({{"k", 2}}));
  // A missing file fails the call.
  EXPECT_NE(failureOf(extractOutlineLineGeoJsonAsync(QStringLiteral("/nonexistent/a.shp"), true)),
            QStringLiteral("<no failure>"));
}

}  // namespace
}  // namespace terrakit
