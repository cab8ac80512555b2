// Vertex clean-up with a tolerance in metres.
#include <cpl_conv.h>
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"
#include "support/gdal_fixtures.h"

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

namespace terrakit {
namespace {

using namespace terrakit::test;

// The oracle: GDAL brings a GeoJSON geometry into the CGCS2000 3° Gauss–Krüger zone of the
// fixtures (EPSG:4527) and GEOS measures it there.
class Projected {
public:
  Projected() {
    registerGdal();
    _h = GEOS_init_r();
    _wgs84 = OSRNewSpatialReference(nullptr);
    _gk = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(_wgs84, 4326);
    OSRImportFromEPSG(_gk, 4527);
    OSRSetAxisMappingStrategy(_wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(_gk, OAMS_TRADITIONAL_GIS_ORDER);
    _ct = OCTNewCoordinateTransformation(_wgs84, _gk);
  }
  ~Projected() {
    OCTDestroyCoordinateTransformation(_ct);
    OSRDestroySpatialReference(_wgs84);
    OSRDestroySpatialReference(_gk);
    GEOS_finish_r(_h);
  }
  Projected(const Projected&) = delete;
  Projected& operator=(const Projected&) = delete;

  // The geometry in metres as GEOS holds it; null when GDAL cannot read or project it.
  GEOSGeometry* geos(const Json& geometry) {
    OGRGeometryH g = OGR_G_CreateGeometryFromJson(geometry.dump().c_str());
    if (!g) return nullptr;
    GEOSGeometry* out = nullptr;
    if (OGR_G_Transform(g, _ct) == OGRERR_NONE) {
      char* wkt = nullptr;
      OGR_G_ExportToWkt(g, &wkt);
      out = GEOSGeomFromWKT_r(_h, wkt);
      CPLFree(wkt);
    }
    OGR_G_DestroyGeometry(g);
    return out;
  }
  double area(const GEOSGeometry* g) {
    double a = 0;
    GEOSArea_r(_h, g, &a);
    return a;
  }
  double length(const GEOSGeometry* g) {
    double l = 0;
    GEOSLength_r(_h, g, &l);
    return l;
  }
  // Hausdorff distance with every segment cut into 20 pieces, so that it measures the outlines
  // and not only their vertices.
  double hausdorff(const GEOSGeometry* a, const GEOSGeometry* b) {
    double d = 0;
    GEOSHausdorffDistanceDensify_r(_h, a, b, 0.05, &d);
    return d;
  }
  bool valid(const GEOSGeometry* g) { return GEOSisValid_r(_h, g) == 1; }
  void free(GEOSGeometry* g) { GEOSGeom_destroy_r(_h, g); }

private:
  GEOSContextHandle_t _h;
  OGRSpatialReferenceH _wgs84, _gk;
  OGRCoordinateTransformationH _ct;
};

// A regular n-gon of radius r metres around (cx, cy) metres from the fixtures' origin.
Json circle(double cx, double cy, double r, int n) {
  Json ring = Json::array();
  for (int k = 0; k <= n; ++k) {
    const double a = 2 * M_PI * (k % n) / n;
    ring.push_back(lngLatAt(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

// A 120 × 80 m parcel whose sides carry a vertex every 4 m, each up to `jitter` metres off the
// straight side, alternately in and out; with a 30 × 20 m hole.
Json jitteredParcel(double jitter) {
  Json ring = Json::array();
  const auto side = [&](double x0, double y0, double x1, double y1, double nx, double ny) {
    const int steps = int(std::hypot(x1 - x0, y1 - y0) / 4);
    for (int k = 0; k < steps; ++k) {
      const double t = double(k) / steps;
      const double off = k == 0 ? 0 : (k % 2 ? jitter : -jitter * 0.6);
      ring.push_back(lngLatAt(x0 + t * (x1 - x0) + off * nx, y0 + t * (y1 - y0) + off * ny));
    }
  };
  side(0, 0, 120, 0, 0, 1);
  side(120, 0, 120, 80, -1, 0);
  side(120, 80, 0, 80, 0, -1);
  side(0, 80, 0, 0, 1, 0);
  ring.push_back(ring[0]);
  Json hole = Json::array(
      {lngLatAt(40, 30), lngLatAt(40, 50), lngLatAt(70, 50), lngLatAt(70, 30), lngLatAt(40, 30)});
  return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring, hole})}};
}

// An L-shaped parcel digitised with collinear vertices on its long sides and a doubled corner.
Json lParcel() {
  Json ring =
      Json::array({lngLatAt(0, 0), lngLatAt(25, 0), lngLatAt(50, 0), lngLatAt(75, 0),
                   lngLatAt(100, 0), lngLatAt(100, 40), lngLatAt(100, 40.01), lngLatAt(40, 40),
                   lngLatAt(40, 100), lngLatAt(0, 100), lngLatAt(0, 50), lngLatAt(0, 0)});
  return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

TEST(GeomVertices, CirclesKeepTheirShapeAtTheToleranceThatCollapsedThem) {
  // A 45 m 50-gon: every vertex lies 0.355 m off the chord between its neighbours, so a test
  // against neighbours that are themselves removed took the whole circle down to a sliver.
  Projected oracle;
  const Json shape = circle(0, 0, 45, 50);
  const Optimised run = optimise(shape, 0.5);
  const Json& out = run.collection["features"][0]["geometry"];
  GEOSGeometry* before = oracle.geos(shape);
  GEOSGeometry* after = oracle.geos(out);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(oracle.valid(after));
  EXPECT_NEAR(oracle.area(after), oracle.area(before), 0.005 * oracle.area(before));
  EXPECT_LE(oracle.hausdorff(before, after), 0.5);
  EXPECT_GE(out["coordinates"][0].size(), 26u);
  oracle.free(before);
  oracle.free(after);

  // Twenty of them in one collection, 9.52 亩 each: none loses its area.
  Json features = Json::array();
  for (int k = 0; k < 20; ++k) features.push_back(featureOf(circle(k * 100.0, 0, 45, 50)));
  const VertexOptimizationResult many =
      optimizeVerticesGeoJsonAsync(QString::fromStdString(Json{{"features", features}}.dump()), 0.5)
          .result();
  const Json manyOut = parsed(many.geoJson)["features"];
  ASSERT_EQ(manyOut.size(), 20u);
  for (size_t k = 0; k < manyOut.size(); ++k) {
    GEOSGeometry* a = oracle.geos(features[k]["geometry"]);
    GEOSGeometry* b = oracle.geos(manyOut[k]["geometry"]);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(oracle.area(b), oracle.area(a), 0.005 * oracle.area(a)) << k;
    EXPECT_LE(oracle.hausdorff(a, b), 0.5) << k;
    oracle.free(a);
    oracle.free(b);
  }
}

TEST(GeomVertices, AreaAndShapeStayWithinTheToleranceForEveryShape) {
  // Whatever goes, no point of the outline moves by more than the tolerance, so the area
  // changes by at most the tolerance times the perimeter; and the result is a valid polygon
  // with an area.
  Projected oracle;
  struct Shape {
    const char* name;
    Json geometry;
  };
  const Shape shapes[] = {
      {"circle 45 m", circle(0, 0, 45, 50)},         {"circle 10 m", circle(0, 0, 10, 50)},
      {"dense circle 45 m", circle(0, 0, 45, 400)},  {"parcel, 2 cm jitter", jitteredParcel(0.02)},
      {"parcel, 30 cm jitter", jitteredParcel(0.3)}, {"L parcel", lParcel()},
      {"thin strip", rectPolygon(0, 0, 200, 1.5)},
  };
  for (const Shape& shape : shapes) {
    GEOSGeometry* before = oracle.geos(shape.geometry);
    ASSERT_TRUE(before) << shape.name;
    const double area = oracle.area(before);
    const double perimeter = oracle.length(before);
    for (double tol : {0.0, 0.05, 0.3, 0.5, 1.0, 2.0, 5.0}) {
      const Optimised run = optimise(shape.geometry, tol);
      const Json& out = run.collection["features"][0]["geometry"];
      GEOSGeometry* after = oracle.geos(out);
      ASSERT_TRUE(after) << shape.name << " at " << tol;
      EXPECT_TRUE(oracle.valid(after)) << shape.name << " at " << tol;
      EXPECT_GT(oracle.area(after), 0) << shape.name << " at " << tol;
      // A millimetre of slack: a segment straight in degrees is not quite straight in the
      // Gauss–Krüger plane the oracle measures in.
      EXPECT_LE(std::abs(oracle.area(after) - area), (tol + 1e-3) * perimeter)
          << shape.name << " at " << tol;
      EXPECT_LE(oracle.hausdorff(before, after), tol + 1e-3) << shape.name << " at " << tol;
      oracle.free(after);
    }
    oracle.free(before);
  }
}

TEST(GeomVertices, CleanedPolygonsNeverComeOutEmptyFlatOrInvalid) {
  Projected oracle;
  // A 30 cm triangle all of whose vertices lie within a 1 m tolerance of each other: as a
  // ring of one repeated position it would be gone; it stays as it was.
  const Json tiny{
      {"type", "Polygon"},
      {"coordinates", {{lngLatAt(0, 0), lngLatAt(0.3, 0), lngLatAt(0, 0.3), lngLatAt(0, 0)}}}};
  const Optimised kept = optimise(tiny, 1);
  EXPECT_EQ(kept.collection["features"][0]["geometry"], tiny);
  EXPECT_EQ(kept.r.changedFeatures, 0);

  // A shell whose vertex bulges 0.4 m out over a hole reaching into the bulge: removing the
  // vertex would leave the hole sticking out of the shell, so the polygon keeps its vertices.
  const Json shell =
      Json::array({lngLatAt(0, 0), lngLatAt(50, 0), lngLatAt(100, 0), lngLatAt(100, 50),
                   lngLatAt(50, 50.4), lngLatAt(0, 50), lngLatAt(0, 0)});
  const Json hole =
      Json::array({lngLatAt(49, 40), lngLatAt(50, 50.2), lngLatAt(51, 40), lngLatAt(49, 40)});
  const Json bulge{{"type", "Polygon"}, {"coordinates", {shell, hole}}};
  GEOSGeometry* in = oracle.geos(bulge);
  ASSERT_TRUE(in && oracle.valid(in));
  oracle.free(in);
  const Optimised run = optimise(bulge, 1);
  const Json& out = run.collection["features"][0]["geometry"];
  GEOSGeometry* after = oracle.geos(out);
  ASSERT_TRUE(after);
  EXPECT_TRUE(oracle.valid(after));
  oracle.free(after);
  // The collinear vertices of the sides may still go elsewhere; the bulge stays.
  EXPECT_TRUE(std::find(out["coordinates"][0].begin(), out["coordinates"][0].end(),
                        lngLatAt(50, 50.4)) != out["coordinates"][0].end());
}

}  // namespace
}  // namespace terrakit
