// Single-geometry operations, measures, predicates and conversions of the engine, through the
// binding.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "engine_test_util.h"

namespace terrakit {
namespace {

using test::engine;
using test::json;

// Side 10, so the area is 100 and the outline 40 long; the expected overlay and measure numbers
// below follow from that. The neighbour starts at x = 10 and meets this square along that edge
// only.
const QString kSquare = QStringLiteral("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))");
const QString kRightSquare = QStringLiteral("POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))");
// The edges (0 0, 10 10) and (10 0, 0 10) cross at (5 5), which makes the ring invalid. It
// encloses two triangles of base 10 and height 5, 25 each.
const QString kBowtie = QStringLiteral("POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))");

// Reads the ordinate through the engine's own GeoJSON conversion, so it relies on that being
// exact. It works for a single point only: in a line or polygon the first element of the
// coordinates is itself an array.
double x(const QString& pointWkt) {
  return json(engine().wktToGeoJson(pointWkt))["coordinates"][0];
}
double y(const QString& pointWkt) {
  return json(engine().wktToGeoJson(pointWkt))["coordinates"][1];
}

TEST(EngineConversion, WktAndGeoJsonCarryEveryDoubleExactly) {
  // Doubles whose shortest form needs 17 significant digits, and tiny and large magnitudes.
  const double values[] = {0.1 + 0.2,           117.12345678901234,
                           -0.3257976196790366, 2.98203772434160e-10,
                           4900794.1724536866,  -179.99999999999997};
  for (double v : values) {
    // Dividing by 3 gives the second ordinate a different, usually long, digit pattern, so each
    // pass checks two unrelated doubles.
    Json point = {{"type", "Point"}, {"coordinates", {v, -v / 3}}};
    const QString wkt = engine().geoJsonToWkt(test::text(point));
    const Json back = json(engine().wktToGeoJson(wkt));
    EXPECT_EQ(back["type"], "Point");
    // Plain equality on purpose: a tolerance would hide the loss of a last digit, which is what
    // this test is there to catch.
    EXPECT_EQ(back["coordinates"][0].get<double>(), v) << wkt.toStdString();
    EXPECT_EQ(back["coordinates"][1].get<double>(), -v / 3) << wkt.toStdString();
    // A valid geometry passes make-valid vertex for vertex.
    EXPECT_EQ(engine().makeValid(wkt), wkt);
  }
  const Json poly = json(engine().wktToGeoJson(kSquare));
  EXPECT_EQ(poly["type"], "Polygon");
  // Four corners and the repeated closing vertex.
  EXPECT_EQ(poly["coordinates"][0].size(), 5u);
  EXPECT_EQ(engine().equalsRel(engine().geoJsonToWkt(test::text(poly)), kSquare), 1);
}

TEST(EngineConversion, UnreadableInputIsTheNullFailure) {
  // Empty text, text cut off inside the brackets, and text that names no geometry type.
  for (const char* bad : {"", "POINT (1", "not wkt"}) {
    // The exception is caught by hand because its message is checked too. If nothing is thrown,
    // the failure is recorded and the loop still goes on to the next input.
    try {
      engine().wktToGeoJson(QString::fromUtf8(bad));
      ADD_FAILURE() << bad;
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("原生调用返回 NULL"));
    }
  }
  // The JSON itself parses, but the point has no coordinates member.
  EXPECT_THROW(engine().geoJsonToWkt(QStringLiteral("{\"type\":\"Point\"}")), MivoError);
}

TEST(EngineTransform, MatchesProjWithinOneMillimetre) {
  // 117 degrees is the central meridian of this zone, so the easting comes out at about
  // 39,500,000: the zone number followed by the 500 km false easting.
  const QString out = engine().transformWkt(QStringLiteral("POINT(117 30)"), 4326, 4527);
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:4527", nullptr);
  // Stops the test here, since the next call needs a real transformation to work on.
  ASSERT_NE(raw, nullptr);
  // EPSG:4326 officially puts latitude first, and EPSG:4527 northing first. Normalizing swaps both
  // to x before y, so that (117, 30) goes in as longitude, latitude and c.xy.x comes out as the
  // easting. Without it the comparison would mix up the axes.
  PJ* pj = proj_normalize_for_visualization(ctx, raw);
  const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(117, 30, 0, 0));
  // Normalizing returned a second object, so both are destroyed, and the context they belong to
  // goes last. The result c is held by value and stays usable afterwards.
  proj_destroy(pj);
  proj_destroy(raw);
  proj_context_destroy(ctx);
  // Easting first, with the zone number in front (zone 39 of the 3-degree belts).
  EXPECT_GT(x(out), 39e6);
  EXPECT_NEAR(x(out), c.xy.x, 1e-3);
  EXPECT_NEAR(y(out), c.xy.y, 1e-3);

  // The tolerance is now in degrees: 1e-9 of a degree is about a tenth of a millimetre on the
  // ground.
  const QString back = engine().transformWkt(out, 4527, 4326);
  EXPECT_NEAR(x(back), 117, 1e-9);
  EXPECT_NEAR(y(back), 30, 1e-9);
  // Equal codes must give back the very same text, not merely an equal geometry.
  EXPECT_EQ(engine().transformWkt(kSquare, 4326, 4326), kSquare);
  // Whole geometries go over, ring by ring.
  const QString square = engine().transformWkt(
      QStringLiteral("POLYGON ((117 30, 117.01 30, 117.01 30.01, 117 30.01, 117 30))"), 4326,
      32650);
  // At 30 degrees north, 0.01 degree is about 964 m east to west and 1109 m north to south, so
  // about 1.069 square kilometres. The margin of 0.02e6 is roughly 2 percent and leaves room for
  // the projection's scale.
  EXPECT_NEAR(engine().area(square), 1.0e6 * 0.964 * 1.109, 0.02e6);
}

TEST(EngineTransform, UnknownCodesFail) {
  // The unknown code is the target here and the source in the next line, so both arguments are
  // covered.
  EXPECT_THROW(engine().transformWkt(QStringLiteral("POINT(1 2)"), 4326, 999999), MivoError);
  EXPECT_THROW(engine().transformWkt(QStringLiteral("POINT(1 2)"), 0, 4326), MivoError);
}

// One row of the table: an engine method wrapped in a callable, so that methods with different
// names can run through the same loop.
struct UnaryCase {
  const char* name;
  std::function<QString(const QString&)> op;
  const char* input;
  const char* expected;  // compared by topological equality
};

TEST(EngineOperations, SingleGeometryOperations) {
  auto& n = engine();
  // Expected shapes are worked out by hand. The two 2 by 2 squares overlap between x = 1 and 2 and
  // merge into a 3 by 2 rectangle; the hull drops (2 1), which lies inside it.
  const UnaryCase cases[] = {
      {"makeValid bowtie", [&](auto& w) { return n.makeValid(w); },
       "POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))",
       "MULTIPOLYGON (((0 0, 5 5, 0 10, 0 0)), ((10 0, 5 5, 10 10, 10 0)))"},
      {"unaryUnion", [&](auto& w) { return n.unaryUnion(w); },
       "GEOMETRYCOLLECTION (POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0)), POLYGON ((1 0, 3 0, 3 2, 1 2, 1 "
       "0)))",
       "POLYGON ((0 0, 3 0, 3 2, 0 2, 0 0))"},
      {"boundary", [&](auto& w) { return n.boundary(w); },
       "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "LINESTRING (0 0, 10 0, 10 10, 0 10, 0 0)"},
      {"convexHull", [&](auto& w) { return n.convexHull(w); },
       "MULTIPOINT ((0 0), (4 0), (2 1), (4 4), (0 4))", "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))"},
      {"centroid", [&](auto& w) { return n.centroid(w); }, "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))",
       "POINT (1 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString out = c.op(QString::fromUtf8(c.input));
    // Topological equality ignores the start vertex, ring direction and extra vertices on an edge,
    // so the expected text need not match the output's layout.
    EXPECT_EQ(n.equalsRel(out, QString::fromUtf8(c.expected)), 1) << out.toStdString();
  }
  // A union that meets an invalid part repairs it instead of failing: the bowtie's two
  // triangles (50) and the strip beside it (20).
  const QString dissolved =
      n.unaryUnion(QStringLiteral("GEOMETRYCOLLECTION (POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0)), "
                                  "POLYGON ((10 0, 12 0, 12 10, 10 10, 10 0)))"));
  // Compared with 1 rather than used as a truth value, because isValid answers -1 for unreadable
  // text.
  EXPECT_EQ(n.isValid(dissolved), 1);
  EXPECT_NEAR(n.area(dissolved), 70, 1e-9);
  // A point on the surface lies inside even a C-shaped polygon, whose centroid does not.
  const QString cShape =
      QStringLiteral("POLYGON ((0 0, 10 0, 10 2, 2 2, 2 8, 10 8, 10 10, 0 10, 0 0))");
  EXPECT_EQ(n.contains(cShape, n.pointOnSurface(cShape)), 1);
  // The C is a 10 by 10 square (100) less an 8 by 6 notch (48) centred on (6 5). Its centroid is
  // at x = (500 - 288) / 52, about 4.08, and y = 5, which falls in the notch.
  EXPECT_EQ(n.contains(cShape, n.centroid(cShape)), 0);
}

TEST(EngineOperations, BuffersFollowTheirStyles) {
  auto& n = engine();
  const QString line = QStringLiteral("LINESTRING (0 0, 10 0)");
  // A buffer's arc is made of straight segments with vertices on the circle, so its area falls a
  // little short of pi; a 32-sided one has 3.121.
  EXPECT_NEAR(n.area(n.buffer(QStringLiteral("POINT (0 0)"), 1)), std::numbers::pi, 0.05);
  // After the geometry come the cap code, the join code and the distance. Caps are 1 round, 2
  // flat, 3 square; joins are 1 round, 2 mitre, 3 bevel.
  const double round = n.area(n.bufferWithStyle(line, 1, 1, 1));
  const double flat = n.area(n.bufferWithStyle(line, 2, 1, 1));
  const double square = n.area(n.bufferWithStyle(line, 3, 1, 1));
  // Flat caps leave a strip 10 long and 2 wide, 20. Square caps lengthen it by 1 at each end, 12
  // by 2, and round ones add two half discs, together pi.
  EXPECT_NEAR(flat, 20, 1e-9);
  EXPECT_NEAR(square, 24, 1e-9);
  EXPECT_NEAR(round, 20 + std::numbers::pi, 0.05);
  // The plain buffer is the one with round caps and round joins, down to the same text.
  EXPECT_EQ(n.bufferWithStyle(line, 1, 1, 1), n.buffer(line, 1));
  // Joins: a mitred corner is square, a bevelled one cut, a round one in between.
  const QString corner = QStringLiteral("LINESTRING (0 0, 10 0, 10 10)");
  // Flat caps keep the line ends alike, so only the outer corner differs. The two legs cover 39; a
  // mitre adds a unit square (40), a round join about a quarter disc (39.79), a bevel half the
  // square (39.5).
  const double mitre = n.area(n.bufferWithStyle(corner, 2, 2, 1));
  const double bevel = n.area(n.bufferWithStyle(corner, 2, 3, 1));
  const double roundJoin = n.area(n.bufferWithStyle(corner, 2, 1, 1));
  EXPECT_GT(mitre, roundJoin);
  EXPECT_GT(roundJoin, bevel);
  // Codes outside 1..3 are refused rather than guessed.
  EXPECT_THROW(n.bufferWithStyle(line, 7, 1, 1), MivoError);
  EXPECT_THROW(n.bufferWithStyle(line, 1, 0, 1), MivoError);
}

TEST(EngineOperations, Overlays) {
  auto& n = engine();
  const QString shifted = QStringLiteral("POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))");
  // The squares share the strip from x = 5 to 10, which is 50. The union is 100 + 100 - 50, and
  // the symmetric difference is the union less the shared strip.
  EXPECT_NEAR(n.area(n.intersection(kSquare, shifted)), 50, 1e-9);
  EXPECT_NEAR(n.area(n.union_(kSquare, shifted)), 150, 1e-9);
  EXPECT_NEAR(n.area(n.difference(kSquare, shifted)), 50, 1e-9);
  // Intersection and difference both measure 50 here, so area alone could not tell them apart; the
  // shape does.
  EXPECT_EQ(n.equalsRel(n.difference(kSquare, shifted),
                        QStringLiteral("POLYGON ((0 0, 5 0, 5 10, 0 10, 0 0))")),
            1);
  EXPECT_NEAR(n.area(n.symDifference(kSquare, shifted)), 100, 1e-9);
  EXPECT_THROW(n.union_(kSquare, QStringLiteral("garbage")), MivoError);
}

// GEOS's unary union crashed (a null point dereferenced) on a collection whose points are all
// empty beside a line or polygon; the union leaves the empty parts out, and the layer overlays,
// which union each side, answer with the polygon.
TEST(EngineOperations, UnionsTakeAnEmptyPointBesideOtherParts) {
  auto& n = engine();
  const QString square = QStringLiteral("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))");
  // The empty part comes first in one input; in the other the empties come last, one of them
  // nested a level deeper.
  for (const char* wkt :
       {"GEOMETRYCOLLECTION (POINT EMPTY, POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0)))",
        "GEOMETRYCOLLECTION (POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0)), MULTIPOINT EMPTY, "
        "GEOMETRYCOLLECTION (POINT EMPTY))"}) {
    SCOPED_TRACE(wkt);
    EXPECT_EQ(n.equalsRel(n.unaryUnion(QString::fromUtf8(wkt)), square), 1);
  }
  EXPECT_EQ(
      n.equalsRel(
          n.unaryUnion(QStringLiteral("GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING (0 0, 3 4))")),
          QStringLiteral("LINESTRING (0 0, 3 4)")),
      1);
  // A point that is there stays beside the polygon.
  const QString beside = n.unaryUnion(
      QStringLiteral("GEOMETRYCOLLECTION (POINT EMPTY, POINT (20 20), POLYGON ((0 0, 10 0, 10 10, "
                     "0 10, 0 0)))"));
  // Five vertices of the square, its closing one included, and the separate point. The temporary
  // byte array lives until the call has returned.
  EXPECT_EQ(n.api().mivo_npoints(beside.toUtf8().constData()), 6);

  // An empty coordinates array is how GeoJSON writes an empty point.
  const std::string withEmptyPoint =
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[]}},)"
      R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon",)"
      R"("coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]]]}}]})";
  const std::string other =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
      R"("geometry":{"type":"Polygon","coordinates":[[[5,0],[15,0],[15,10],[5,10],[5,0]]]}}]})";
  const auto& api = n.api();
  // The areas are those of the plain overlays of the same two squares: the empty point must add
  // nothing and spoil nothing.
  const struct {
    const char* op;
    double area;
  } ops[] = {{"intersection", 50}, {"union", 150}, {"difference", 50}, {"sym_difference", 100}};
  for (const auto& o : ops) {
    SCOPED_TRACE(o.op);
    // The answer is a raw string that the caller must hand back to mivo_free_string. It is copied
    // into a QString first, because the buffer is gone after that call.
    char* answer = api.mivo_overlay_layers_geojson(withEmptyPoint.c_str(), other.c_str(), o.op);
    ASSERT_NE(answer, nullptr);
    const QString geometry = QString::fromUtf8(answer);
    api.mivo_free_string(answer);
    EXPECT_NEAR(n.area(n.geoJsonToWkt(geometry)), o.area, 1e-9);
  }
}

TEST(EngineOperations, SharedPathsOfOutlines) {
  auto& n = engine();
  // Neighbours share one edge, run in opposite directions.
  EXPECT_NEAR(n.length(n.sharedPaths(kSquare, kRightSquare)), 10, 1e-9);
  // Partly shared edge, polygon against the neighbour's outline.
  const QString half = QStringLiteral("POLYGON ((10 5, 20 5, 20 20, 10 20, 10 5))");
  // The neighbour's left side runs from y = 5 to 20 and the square's right side ends at 10, so
  // they share 5.
  EXPECT_NEAR(n.length(n.sharedPaths(kSquare, n.boundary(half))), 5, 1e-9);
  // Apart: nothing shared, an empty result of length 0.
  const QString apart = QStringLiteral("POLYGON ((30 0, 40 0, 40 10, 30 10, 30 0))");
  // Zero also shows that the empty result is readable, since the length of unreadable text is NaN
  // and would not compare equal.
  EXPECT_EQ(n.length(n.sharedPaths(kSquare, apart)), 0);
}

TEST(EngineMeasures, LengthAreaAndGeodesicArea) {
  auto& n = engine();
  EXPECT_EQ(n.area(kSquare), 100);
  EXPECT_EQ(n.length(kSquare), 40);
  EXPECT_EQ(n.length(QStringLiteral("LINESTRING (0 0, 3 4)")), 5);
  // Measures report unreadable or null input as NaN instead of throwing. NaN is unequal even to
  // itself, hence isnan.
  EXPECT_TRUE(std::isnan(n.area(QStringLiteral("garbage"))));
  EXPECT_TRUE(std::isnan(n.length(QString())));

  const QString degree = QStringLiteral("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))");
  // One degree at the equator is about 111.3 km by 110.6 km, so about 12,309 square kilometres,
  // checked to within 5.
  EXPECT_NEAR(n.geodesicArea(degree), 1.2309e10, 0.0005e10);
  // Ring direction does not matter; holes are taken out; parts add up.
  EXPECT_DOUBLE_EQ(n.geodesicArea(QStringLiteral("POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))")),
                   n.geodesicArea(degree));
  const double withHole =
      n.geodesicArea(QStringLiteral("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (0.25 0.25, 0.75 0.25, "
                                    "0.75 0.75, 0.25 0.75, 0.25 0.25))"));
  // The hole is half a degree each way, a quarter of the cell. The ratio is not exactly 0.75,
  // because a degree of longitude shrinks away from the equator.
  EXPECT_NEAR(withHole / n.geodesicArea(degree), 0.75, 1e-4);
  // The second part mirrors the first across the equator and so has the same area on the
  // ellipsoid; the tolerance is one square metre.
  EXPECT_NEAR(n.geodesicArea(QStringLiteral(
                  "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((0 -1, 1 -1, 1 0, 0 0, 0 -1)))")),
              2 * n.geodesicArea(degree), 1.0);
  // A line is readable but encloses nothing, so the answer is 0 and not NaN.
  EXPECT_EQ(n.geodesicArea(QStringLiteral("LINESTRING (0 0, 1 1)")), 0);
}

struct PredicateCase {
  const char* a;
  const char* b;
  // intersects, contains, within, touches, crosses, overlaps, equals, disjoint, covers, covered_by
  int expected[10];
};

TEST(EnginePredicates, TheTenPredicatesAndRelate) {
  auto& n = engine();
  // These names, the callables below and PredicateCase::expected are matched by index, so a change
  // of order in one must be made in all three.
  const char* names[] = {"intersects", "contains", "within",   "touches", "crosses",
                         "overlaps",   "equals",   "disjoint", "covers",  "covered_by"};
  const std::function<int(const QString&, const QString&)> direct[] = {
      [&](auto& a, auto& b) { return n.intersects(a, b); },
      [&](auto& a, auto& b) { return n.contains(a, b); },
      [&](auto& a, auto& b) { return n.within(a, b); },
      [&](auto& a, auto& b) { return n.touches(a, b); },
      [&](auto& a, auto& b) { return n.crosses(a, b); },
      [&](auto& a, auto& b) { return n.overlapsRel(a, b); },
      [&](auto& a, auto& b) { return n.equalsRel(a, b); },
      [&](auto& a, auto& b) { return n.disjoint(a, b); },
      [&](auto& a, auto& b) { return n.covers(a, b); },
      [&](auto& a, auto& b) { return n.coveredBy(a, b); },
  };
  // The first two rows are one pair with its operands swapped, which exchanges contains with
  // within and covers with covered_by. The crossing line counts as crosses, not overlaps, because
  // overlaps needs operands of equal dimension.
  const PredicateCase cases[] = {
      // a square and a smaller square inside it, sharing an edge
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       "POLYGON ((0 0, 5 0, 5 5, 0 5, 0 0))",
       {1, 1, 0, 0, 0, 0, 0, 0, 1, 0}},
      {"POLYGON ((0 0, 5 0, 5 5, 0 5, 0 0))",
       "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      // neighbours along an edge
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       "POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))",
       {1, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      // partly overlapping
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       "POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))",
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      // a line crossing a polygon
      {"LINESTRING (-5 5, 15 5)",
       "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      // the same square written from another start vertex
      {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))",
       "POLYGON ((10 10, 0 10, 0 0, 10 0, 10 10))",
       {1, 1, 1, 0, 0, 0, 1, 0, 1, 1}},
      {"POINT (50 50)", "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const QString a = QString::fromUtf8(c.a);
    const QString b = QString::fromUtf8(c.b);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(std::string(names[i]) + " " + c.a + " / " + c.b);
      // Each predicate is asked twice, through its own method and by name through relate, and both
      // must give the table's value.
      EXPECT_EQ(direct[i](a, b), c.expected[i]);
      EXPECT_EQ(n.relate(QLatin1String(names[i]), a, b), c.expected[i]);
    }
  }
  // Names must match exactly in case and underscore. The operands are the same square, so a name
  // accepted loosely as intersects or covered_by would answer 1, not -1.
  for (const char* other : {"Intersects", "coveredBy", "covered by", ""})
    EXPECT_EQ(n.relate(QLatin1String(other), kSquare, kSquare), -1) << other;
  // Unreadable input is neither true nor false.
  EXPECT_EQ(n.intersects(kSquare, QStringLiteral("garbage")), -1);
  // Here the first operand is the unreadable one, and the name is valid, so the -1 comes from the
  // geometry.
  EXPECT_EQ(n.relate(QStringLiteral("covered_by"), QString(), kSquare), -1);
}

TEST(EnginePredicates, Validity) {
  auto& n = engine();
  EXPECT_EQ(n.isValid(kSquare), 1);
  EXPECT_EQ(n.isValid(kBowtie), 0);
  EXPECT_EQ(n.isValid(n.makeValid(kBowtie)), 1);
  // Both triangles must survive the repair; keeping only one would give 25.
  EXPECT_NEAR(n.area(n.makeValid(kBowtie)), 50, 1e-9);
  EXPECT_EQ(n.isValid(QStringLiteral("garbage")), -1);
}

}  // namespace
}  // namespace terrakit
