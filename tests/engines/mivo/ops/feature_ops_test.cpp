// Feature-collection operations of the engine (clip, erase, split, merge), polygon split by a
// line and polygon outlines read from a file, through the binding.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine_test_util.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;
using test::geometry;
using test::json;

double area(const Json& geom) { return engine().area(engine().geoJsonToWkt(test::text(geom))); }
double length(const Json& geom) { return engine().length(engine().geoJsonToWkt(test::text(geom))); }

Json features(const QString& fc) {
  const Json doc = json(fc);
  EXPECT_EQ(doc["type"], "FeatureCollection");
  return doc["features"];
}

Json props(int idx, const char* name) { return Json{{"name", name}, {"_idx", idx}}; }

// Three targets against the mask POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0)): one inside, one
// across its edge, one outside, and a line across the edge.
QString targets() {
  return collection(Json::array({
      feature(props(0, "inside"), geometry("POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))")),
      feature(props(1, "across"), geometry("POLYGON ((8 0, 12 0, 12 10, 8 10, 8 0))")),
      feature(props(2, "outside"), geometry("POLYGON ((20 0, 30 0, 30 10, 20 10, 20 0))")),
      feature(props(3, "line"), geometry("LINESTRING (5 5, 15 5)")),
  }));
}

QString mask() {
  // Two clip polygons that overlap each other: they act as their union.
  return collection(Json::array({
      feature(Json::object(), geometry("POLYGON ((0 0, 6 0, 6 10, 0 10, 0 0))")),
      feature(Json::object(), geometry("POLYGON ((4 0, 10 0, 10 10, 4 10, 4 0))")),
  }));
}

TEST(EngineFeatureOps, ClipKeepsTargetPropertiesAndDimension) {
  const Json out = features(engine().clipByPolygonGeoJson(targets(), mask()));
  ASSERT_EQ(out.size(), 3u);
  // Inside: untouched, to the last vertex.
  EXPECT_EQ(out[0]["properties"], props(0, "inside"));
  EXPECT_EQ(out[0]["geometry"], geometry("POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))"));
  EXPECT_EQ(out[1]["properties"], props(1, "across"));
  EXPECT_NEAR(area(out[1]["geometry"]), 20, 1e-9);
  // The line is cut to the part inside, and stays a line.
  EXPECT_EQ(out[2]["properties"]["_idx"], 3);
  EXPECT_EQ(out[2]["geometry"]["type"], "LineString");
  EXPECT_NEAR(length(out[2]["geometry"]), 5, 1e-9);
  // No clip polygons: nothing is inside.
  EXPECT_TRUE(
      features(engine().clipByPolygonGeoJson(targets(), collection(Json::array()))).empty());
}

TEST(EngineFeatureOps, EraseRemovesMaskAreas) {
  const QString withoutGeometry =
      collection(Json::array({feature(props(9, "table row"), nullptr)}));
  const Json out = features(engine().eraseByPolygonGeoJson(targets(), mask()));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["properties"], props(1, "across"));
  EXPECT_NEAR(area(out[0]["geometry"]), 20, 1e-9);
  EXPECT_EQ(out[1]["properties"], props(2, "outside"));
  EXPECT_EQ(out[1]["geometry"], geometry("POLYGON ((20 0, 30 0, 30 10, 20 10, 20 0))"));
  EXPECT_NEAR(length(out[2]["geometry"]), 5, 1e-9);
  const Json kept = features(engine().eraseByPolygonGeoJson(withoutGeometry, mask()));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["properties"], props(9, "table row"));
}

// What a clip or erase makes of one target: nothing, the target to its last vertex, or a
// changed geometry of a known area.
struct Outcome {
  enum Kind { Dropped, Exact, Area } kind;
  double area = 0;
};
constexpr Outcome kDropped{Outcome::Dropped};
constexpr Outcome kExact{Outcome::Exact};
constexpr Outcome areaOf(double a) { return {Outcome::Area, a}; }

struct OverlayCase {
  const char* name;
  Json geometry;
  Outcome clip;
  Outcome erase;
};

// Checks the result feature by feature: the kept targets in input order with their properties.
void expectOutcomes(const Json& out, const std::vector<OverlayCase>& cases, bool clip) {
  size_t k = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Outcome want = clip ? cases[i].clip : cases[i].erase;
    SCOPED_TRACE(std::string(clip ? "clip " : "erase ") + cases[i].name);
    if (want.kind == Outcome::Dropped) continue;
    ASSERT_LT(k, out.size());
    const Json& f = out[k++];
    EXPECT_EQ(f["properties"], props(int(i), cases[i].name));
    if (want.kind == Outcome::Exact) {
      EXPECT_EQ(f["geometry"], cases[i].geometry);
    } else {
      EXPECT_NEAR(area(f["geometry"]), want.area, want.area * 1e-9);
    }
  }
  EXPECT_EQ(k, out.size());
}

QString caseTargets(const std::vector<OverlayCase>& cases) {
  Json list = Json::array();
  for (size_t i = 0; i < cases.size(); ++i)
    list.push_back(feature(props(int(i), cases[i].name), cases[i].geometry));
  return collection(list);
}

TEST(EngineFeatureOps, ClipAndEraseTable) {
  // A with a hole at 4..6, B beside it sharing the edge x = 10, C far away.
  const QString mask = collection(Json::array({
      feature(Json::object(), geometry("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), "
                                       "(4 4, 6 4, 6 6, 4 6, 4 4))")),
      feature(Json::object(), geometry("POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))")),
      feature(Json::object(), geometry("POLYGON ((100 0, 110 0, 110 10, 100 10, 100 0))")),
  }));
  const std::vector<OverlayCase> cases = {
      {"inside", geometry("POLYGON ((1 1, 3 1, 3 3, 1 3, 1 1))"), kExact, kDropped},
      {"outside", geometry("POLYGON ((30 0, 40 0, 40 10, 30 10, 30 0))"), kDropped, kExact},
      {"straddling", geometry("POLYGON ((15 0, 25 0, 25 10, 15 10, 15 0))"), areaOf(50),
       areaOf(50)},
      // Sharing only an edge with the mask: nothing of it is clipped, all of it is kept.
      {"edge only", geometry("POLYGON ((-5 0, 0 0, 0 10, -5 10, -5 0))"), kDropped, areaOf(50)},
      {"over the hole", geometry("POLYGON ((3 3, 7 3, 7 7, 3 7, 3 3))"), areaOf(12), areaOf(4)},
      // Covered only by two mask polygons together: still kept whole.
      {"across two", geometry("POLYGON ((8 2, 12 2, 12 4, 8 4, 8 2))"), kExact, kDropped},
      {"multi-part",
       geometry("MULTIPOLYGON (((1 1, 2 1, 2 2, 1 2, 1 1)), ((30 0, 31 0, 31 1, 30 1, 30 0)))"),
       areaOf(1), areaOf(1)},
      {"no geometry", nullptr, kDropped, kExact},
  };
  const QString targets = caseTargets(cases);
  expectOutcomes(features(engine().clipByPolygonGeoJson(targets, mask)), cases, true);
  expectOutcomes(features(engine().eraseByPolygonGeoJson(targets, mask)), cases, false);

  // An empty mask clips everything away and erases nothing.
  const QString none = collection(Json::array());
  EXPECT_TRUE(features(engine().clipByPolygonGeoJson(targets, none)).empty());
  std::vector<OverlayCase> untouched = cases;
  for (auto& c : untouched) c.erase = kExact;
  expectOutcomes(features(engine().eraseByPolygonGeoJson(targets, none)), untouched, false);
}

TEST(EngineFeatureOps, ClipAndEraseKeepInputOrderOverManyTargets) {
  // Unit squares centred on x = -5 .. 210 against twenty adjacent 10 x 10 mask squares over
  // x = 0 .. 200: enough targets to be shared among workers.
  Json maskList = Json::array();
  for (int k = 0; k < 20; ++k) {
    const QString wkt =
        QStringLiteral("POLYGON ((%1 0, %2 0, %2 10, %1 10, %1 0))").arg(10 * k).arg(10 * k + 10);
    maskList.push_back(feature(Json::object(), geometry(wkt.toUtf8().constData())));
  }
  std::vector<std::string> names;
  for (int x = -5; x <= 210; ++x) names.push_back("x" + std::to_string(x));
  std::vector<OverlayCase> cases;
  for (int x = -5; x <= 210; ++x) {
    const QString wkt =
        QStringLiteral("POLYGON ((%1 0, %2 0, %2 1, %1 1, %1 0))").arg(x - 0.5).arg(x + 0.5);
    const bool inside = x >= 1 && x <= 199;
    const bool half = x == 0 || x == 200;
    cases.push_back({names[size_t(x + 5)].c_str(), geometry(wkt.toUtf8().constData()),
                     inside ? kExact
                     : half ? areaOf(0.5)
                            : kDropped,
                     inside ? kDropped
                     : half ? areaOf(0.5)
                            : kExact});
  }
  const QString targets = caseTargets(cases);
  const QString mask = collection(maskList);
  expectOutcomes(features(engine().clipByPolygonGeoJson(targets, mask)), cases, true);
  expectOutcomes(features(engine().eraseByPolygonGeoJson(targets, mask)), cases, false);
}

TEST(EngineFeatureOps, SplitByPolygonsCutsTargetsIntoPieces) {
  const QString cutter = collection(Json::array(
      {feature(Json::object(), geometry("POLYGON ((5 -5, 15 -5, 15 15, 5 15, 5 -5))"))}));
  const QString in = collection(Json::array({
      feature(props(0, "square"), geometry("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))")),
      feature(props(1, "far"), geometry("POLYGON ((50 0, 60 0, 60 10, 50 10, 50 0))")),
      feature(props(2, "road"), geometry("LINESTRING (0 5, 20 5)")),
      feature(
          props(3, "with hole"),
          geometry("POLYGON ((0 20, 10 20, 10 30, 0 30, 0 20), (4 24, 6 24, 6 26, 4 26, 4 24))")),
  }));
  const Json out = features(engine().splitByPolygonGeoJson(in, cutter));
  std::map<int, std::vector<Json>> byIdx;
  for (const auto& f : out) byIdx[f["properties"]["_idx"].get<int>()].push_back(f["geometry"]);
  ASSERT_EQ(byIdx[0].size(), 2u);
  EXPECT_NEAR(area(byIdx[0][0]), 50, 1e-9);
  EXPECT_NEAR(area(byIdx[0][1]), 50, 1e-9);
  ASSERT_EQ(byIdx[1].size(), 1u);
  EXPECT_EQ(byIdx[1][0], geometry("POLYGON ((50 0, 60 0, 60 10, 50 10, 50 0))"));
  // The road is cut where it enters and leaves the cutter.
  ASSERT_EQ(byIdx[2].size(), 3u);
  double roadLength = 0;
  for (const auto& g : byIdx[2]) roadLength += length(g);
  EXPECT_NEAR(roadLength, 20, 1e-9);
  // Not reached by the cutter (it lies above it): unchanged.
  ASSERT_EQ(byIdx[3].size(), 1u);
  for (const auto& f : out) EXPECT_EQ(f["properties"]["name"].is_string(), true);
}

TEST(EngineFeatureOps, SplitOfManyTargetsKeepsInputOrder) {
  // 200 unit squares in a row; a long splitter whose lower edge y = 0.25 cuts every other one.
  Json list = Json::array();
  for (int i = 0; i < 200; ++i) {
    const double x = 2 * i, y = i % 2 ? 0 : 5;
    list.push_back(feature(props(i, "sq"), Json{{"type", "Polygon"},
                                                {"coordinates", Json::array({Json::array({
                                                                    Json::array({x, y}),
                                                                    Json::array({x + 1, y}),
                                                                    Json::array({x + 1, y + 1}),
                                                                    Json::array({x, y + 1}),
                                                                    Json::array({x, y}),
                                                                })})}}));
  }
  const QString splitter = collection(Json::array(
      {feature(Json::object(), geometry("POLYGON ((-1 0.25, 500 0.25, 500 3, -1 3, -1 0.25))"))}));
  const Json out = features(engine().splitByPolygonGeoJson(collection(list), splitter));
  ASSERT_EQ(out.size(), 300u);
  size_t k = 0;
  for (int i = 0; i < 200; ++i) {
    const int pieces = i % 2 ? 2 : 1;
    double total = 0;
    for (int p = 0; p < pieces; ++p, ++k) {
      EXPECT_EQ(out[k]["properties"], props(i, "sq"));
      total += area(out[k]["geometry"]);
    }
    EXPECT_NEAR(total, 1, 1e-9);
  }
}

TEST(EngineFeatureOps, SplitPolygonByLine) {
  auto& n = engine();
  const QString square = QStringLiteral("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))");
  Json pieces = features(n.splitPolygonByLine(square, QStringLiteral("LINESTRING (4 -1, 4 11)")));
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<double> areas = {area(pieces[0]["geometry"]), area(pieces[1]["geometry"])};
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 40, 1e-9);
  EXPECT_NEAR(areas[1], 60, 1e-9);

  // Through a hole: two pieces that keep the hole's area out.
  const QString holed =
      QStringLiteral("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))");
  pieces = features(n.splitPolygonByLine(holed, QStringLiteral("LINESTRING (5 -1, 5 11)")));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_NEAR(area(pieces[0]["geometry"]) + area(pieces[1]["geometry"]), 96, 1e-9);

  // A line that does not cut across gives the polygon back whole.
  pieces = features(n.splitPolygonByLine(square, QStringLiteral("LINESTRING (2 2, 5 5)")));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0]["geometry"], geometry("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"));
  EXPECT_THROW(
      n.splitPolygonByLine(QStringLiteral("POINT (1 1)"), QStringLiteral("LINESTRING (0 0, 1 1)")),
      MivoError);
}

// A polygon of the corners in degrees, closed.
Json box(double x0, double y0, double x1, double y1) {
  return Json{
      {"type", "Polygon"},
      {"coordinates", Json::array({Json::array({Json::array({x0, y0}), Json::array({x1, y0}),
                                                Json::array({x1, y1}), Json::array({x0, y1}),
                                                Json::array({x0, y0})})})}};
}

// Every polygon of a result: valid and with more than a negligible area.
void expectWholePolygons(const Json& out, double minArea) {
  for (const Json& f : out) {
    const QString wkt = engine().geoJsonToWkt(test::text(f["geometry"]));
    EXPECT_EQ(engine().isValid(wkt), 1) << f.dump();
    EXPECT_GT(engine().area(wkt), minArea) << f.dump();
  }
}

TEST(EngineFeatureOps, OutlinesRunningAlongEachOtherWithinRoundingLeaveNoSlivers) {
  // Two parcels sharing the side x = 117.005; a cut drawn onto that side, as snapping puts it:
  // one unit in the last place east of it at the bottom and west of it at the top.
  const double x0 = 117.0, xm = 117.005, x1 = 117.01, y0 = 30.0, y1 = 30.004;
  const Json a = box(x0, y0, xm, y1), b = box(xm, y0, x1, y1);
  const double areaA = area(a);
  const QString parcels =
      collection(Json::array({feature(props(0, "a"), a), feature(props(1, "b"), b)}));
  const Json cut =
      Json{{"type", "Polygon"},
           {"coordinates",
            Json::array({Json::array({Json::array({117.002, y0 - 0.001}),
                                      Json::array({std::nextafter(xm, 200.0), y0 - 0.001}),
                                      Json::array({std::nextafter(xm, 0.0), y1 + 0.001}),
                                      Json::array({117.002, y1 + 0.001}),
                                      Json::array({117.002, y0 - 0.001})})})}};
  const QString mask = collection(Json::array({feature(Json::object(), cut)}));
  const double cutOfA = area(box(117.002, y0, xm, y1));

  // Clip: the neighbour the cut only runs along yields nothing, not a sliver.
  const Json clipped = features(engine().clipByPolygonGeoJson(parcels, mask));
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0]["properties"], props(0, "a"));
  EXPECT_NEAR(area(clipped[0]["geometry"]), cutOfA, cutOfA * 1e-9);
  expectWholePolygons(clipped, areaA * 1e-6);

  // Erase: the neighbour comes back exactly as it was; the parcel loses the cut cleanly.
  const Json erased = features(engine().eraseByPolygonGeoJson(parcels, mask));
  ASSERT_EQ(erased.size(), 2u);
  EXPECT_NEAR(area(erased[0]["geometry"]), areaA - cutOfA, areaA * 1e-9);
  EXPECT_EQ(erased[1]["geometry"], b);
  expectWholePolygons(erased, areaA * 1e-6);

  // Split by the cut: the neighbour stays whole, the parcel splits in two; no zero-area piece.
  const Json split = features(engine().splitByPolygonGeoJson(parcels, mask));
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[2]["geometry"], b);
  EXPECT_NEAR(area(split[0]["geometry"]) + area(split[1]["geometry"]), areaA, areaA * 1e-9);
  expectWholePolygons(split, areaA * 1e-6);

  // A cut line whose ends stop a unit in the last place short of the outline still cuts.
  char ends[128];
  std::snprintf(ends, sizeof ends, "LINESTRING (117.0025 %.17g, 117.0025 %.17g)",
                std::nextafter(y0, 90.0), std::nextafter(y1, 0.0));
  const Json pieces = features(
      engine().splitPolygonByLine(engine().geoJsonToWkt(test::text(a)), QString::fromUtf8(ends)));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_NEAR(area(pieces[0]["geometry"]) + area(pieces[1]["geometry"]), areaA, areaA * 1e-9);
  expectWholePolygons(pieces, areaA * 1e-6);
}

TEST(EngineFeatureOps, MergeJoinsTouchingPolygonsOnly) {
  const QString in = collection(Json::array({
      feature(props(0, "a"), geometry("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))")),
      feature(props(1, "b"), geometry("POLYGON ((10 0, 20 0, 20 10, 10 10, 10 0))")),
      feature(props(2, "c"), geometry("POLYGON ((5 5, 15 5, 15 15, 5 15, 5 5))")),
      feature(props(3, "apart"), geometry("POLYGON ((40 0, 50 0, 50 10, 40 10, 40 0))")),
      feature(props(4, "point"), geometry("POINT (100 100)")),
  }));
  const Json out = features(engine().mergePolygonsGeoJson(in));
  ASSERT_EQ(out.size(), 2u);
  std::vector<double> areas = {area(out[0]["geometry"]), area(out[1]["geometry"])};
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 100, 1e-9);
  EXPECT_NEAR(areas[1], 200 + 25 + 25, 1e-9);
}

TEST(EngineFeatureOps, MergeOfManyPolygonsSharedAmongWorkers) {
  // A 60 x 60 grid of overlapping 1.5-wide squares one apart, and a row of 40 squares that
  // only touch each other far from it: two polygons in the end, whatever the blocks.
  Json list = Json::array();
  for (int i = 0; i < 3600; ++i) {
    const double x = i % 60, y = i / 60;
    list.push_back(
        feature(props(i, "grid"), Json{{"type", "Polygon"},
                                       {"coordinates", Json::array({Json::array({
                                                           Json::array({x, y}),
                                                           Json::array({x + 1.5, y}),
                                                           Json::array({x + 1.5, y + 1.5}),
                                                           Json::array({x, y + 1.5}),
                                                           Json::array({x, y}),
                                                       })})}}));
  }
  for (int i = 0; i < 40; ++i) {
    const double x = 1000 + i;
    list.push_back(feature(props(i, "row"), Json{{"type", "Polygon"},
                                                 {"coordinates", Json::array({Json::array({
                                                                     Json::array({x, 0}),
                                                                     Json::array({x + 1, 0}),
                                                                     Json::array({x + 1, 1}),
                                                                     Json::array({x, 1}),
                                                                     Json::array({x, 0}),
                                                                 })})}}));
  }
  const Json out = features(engine().mergePolygonsGeoJson(collection(list)));
  ASSERT_EQ(out.size(), 2u);
  std::vector<double> areas = {area(out[0]["geometry"]), area(out[1]["geometry"])};
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 40, 40 * 1e-9);
  EXPECT_NEAR(areas[1], 60.5 * 60.5, 60.5 * 60.5 * 1e-9);
  for (const auto& f : out) {
    EXPECT_EQ(f["geometry"]["type"], "Polygon");
    // No slivers or holes left along the seams between blocks.
    EXPECT_EQ(f["geometry"]["coordinates"].size(), 1u);
  }
}

TEST(EngineFeatureOps, CollectionTextsReadAsAWhole) {
  // Texts whose features are cut out and parsed one by one: whatever the spacing, brackets and
  // quotes inside strings, members around the array or a lone feature, the same features come
  // out, and broken texts fail.
  const std::string square =
      R"({"type":"Polygon","coordinates":[[[1,1],[3,1],[3,3],[1,3],[1,1]]]})";
  struct Case {
    const char* name;
    std::string text;
    int features;  // -1: the call fails
  };
  const std::vector<Case> cases = {
      {"spaced",
       " {\n \"type\" : \"FeatureCollection\" ,\t\"features\" : [ {\"type\":\"Feature\","
       "\"properties\":{},\"geometry\":" +
           square + "} ] }\n",
       1},
      {"brackets in strings",
       R"({"name":"a ] } \" [","type":"FeatureCollection","features":[{"type":"Feature",)"
       R"("properties":{"n":"]},{\"x\":["},"geometry":)" +
           square + "}]}",
       1},
      {"features inside properties",
       R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
       R"({"features":[1,2]},"geometry":)" +
           square +
           R"(},{"type":"Feature","properties":{},)"
           R"("geometry":null}],"bbox":[0,0,1,1]})",
       2},
      {"lone feature", R"({"type":"Feature","properties":{},"geometry":)" + square + "}", 1},
      {"empty", R"({"features":[],"type":"FeatureCollection"})", 0},
      {"trailing comma", R"({"type":"FeatureCollection","features":[{"type":"Feature"},]})", -1},
      {"trailing text", R"({"type":"FeatureCollection","features":[]} x)", -1},
      {"not a feature", R"({"type":"FeatureCollection","features":[3]})", -1},
      {"unclosed string", R"({"type":"FeatureCollection","features":[{"type":"Feature}]})", -1},
      {"features not an array", R"({"type":"FeatureCollection","features":{}})", -1},
  };
  // Escaped quotes, brackets and a final escaped backslash in long strings, at every alignment
  // (the scan reads sixteen bytes at a time).
  std::vector<Case> all = cases;
  for (int pad = 0; pad < 17; ++pad) {
    const std::string x(size_t(pad), 'x');
    all.push_back({"long strings",
                   R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                   R"({"n":")" +
                       x + R"(\"]},{\"[)" + std::string(20, 'y') + x +
                       R"(\\"},)"
                       R"("geometry":)" +
                       square + R"(},{"type":"Feature","properties":{")" + x +
                       R"(\\":"{{{"},"geometry":null}]})",
                   2});
  }
  const QString mask = collection(
      Json::array({feature(Json::object(), geometry("POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"))}));
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    const QString text = QString::fromStdString(c.text);
    if (c.features < 0) {
      EXPECT_THROW(engine().eraseByPolygonGeoJson(text, mask), MivoError);
    } else {
      // Erasing nothing hands every feature back.
      const Json kept = features(engine().eraseByPolygonGeoJson(text, collection(Json::array())));
      EXPECT_EQ(int(kept.size()), c.features);
    }
  }
}

TEST(EngineFeatureOps, MergeKeepsHolesThatNoNeighbourCovers) {
  // The same grid with a 0.3-wide hole in each square that no neighbour covers: one polygon
  // with all 3,600 holes, those at the seams between blocks included.
  Json list = Json::array();
  auto ring = [](double x0, double y0, double x1, double y1) {
    return Json::array({Json::array({x0, y0}), Json::array({x1, y0}), Json::array({x1, y1}),
                        Json::array({x0, y1}), Json::array({x0, y0})});
  };
  for (int i = 0; i < 3600; ++i) {
    const double x = i % 60, y = i / 60;
    list.push_back(
        feature(props(i, "holed"),
                Json{{"type", "Polygon"},
                     {"coordinates", Json::array({ring(x, y, x + 1.5, y + 1.5),
                                                  ring(x + 0.6, y + 0.6, x + 0.9, y + 0.9)})}}));
  }
  const Json out = features(engine().mergePolygonsGeoJson(collection(list)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["geometry"]["type"], "Polygon");
  EXPECT_EQ(out[0]["geometry"]["coordinates"].size(), 3601u);
  const double want = 60.5 * 60.5 - 3600 * 0.09;
  EXPECT_NEAR(area(out[0]["geometry"]), want, want * 1e-9);
  EXPECT_EQ(engine().isValid(engine().geoJsonToWkt(test::text(out[0]["geometry"]))), 1);
}

// Rings of a polygon layer in flat arrays, as the map holds them.
struct FlatLayer {
  Float64Array xy;
  Uint32Array ringCounts, ringHoles, featureRingOffsets{0};

  // The rectangle's ring, counter-clockwise (clockwise for a hole), `perSide` positions on each
  // side, so that a few rectangles have the many vertices of a detailed coastline.
  void ring(double x0, double y0, double x1, double y1, int perSide, bool hole) {
    const double xs[] = {x0, x1, x1, x0}, ys[] = {y0, y0, y1, y1};
    std::vector<std::pair<double, double>> pts;
    for (int s = 0; s < 4; ++s) {
      const int to = (s + 1) % 4;
      for (int k = 0; k < perSide; ++k) {
        const double t = double(k) / perSide;
        pts.emplace_back(xs[s] + (xs[to] - xs[s]) * t, ys[s] + (ys[to] - ys[s]) * t);
      }
    }
    if (hole) std::reverse(pts.begin(), pts.end());
    pts.push_back(pts.front());
    for (const auto& [x, y] : pts) xy << x << y;
    ringCounts << quint32(pts.size());
    ringHoles << (hole ? 1u : 0u);
  }
  void endFeature() { featureRingOffsets << quint32(ringCounts.size()); }
};

// Positions per side of the detailed squares below: 120,000 per square.
constexpr int kDetail = 30000;

// Two detailed squares side by side (each past the size that takes the pairwise way), one
// apart, a hole that nothing reaches with an island in it, a hole a small square fills, and a
// row of overlapping squares along the top.
FlatLayer veryLargeParts() {
  FlatLayer l;
  l.ring(0, 0, 100, 100, kDetail, false);
  l.ring(10, 10, 20, 20, 4, true);  // stays a hole, with the island below in it
  l.ring(80, 40, 90, 50, 4, true);  // filled by the small square below
  l.endFeature();
  l.ring(100, 0, 200, 100, kDetail, false);
  l.endFeature();
  l.ring(300, 0, 400, 100, kDetail, false);  // meets nothing
  l.endFeature();
  l.ring(12, 12, 18, 18, 1, false);
  l.endFeature();
  l.ring(75, 35, 95, 55, 1, false);
  l.endFeature();
  for (int k = 0; k < 50; ++k) {
    l.ring(4 * k, 95, 4 * k + 5, 105, 1, false);
    l.endFeature();
  }
  return l;
}

TEST(EngineFeatureOps, MergeOfAFewVeryLargePolygonsIsThePlainUnion) {
  // The union as its plain form has it.
  const FlatLayer l = veryLargeParts();
  const MivoNative::LayerArrays arrays{&l.xy, &l.ringCounts, &l.ringHoles, &l.featureRingOffsets,
                                       2};
  {
    // A raised cancel flag stops it.
    volatile int32_t cancel = 1;
    engine().setCancelFlag(&cancel);
    EXPECT_THROW(engine().mergePolygonsArrays(arrays), MivoError);
    engine().setCancelFlag(nullptr);
  }
  const std::optional<CompactVector> out = engine().mergePolygonsArrays(arrays);
  ASSERT_TRUE(out.has_value());
  // Each result feature is one polygon: its first ring the shell, the others its holes.
  struct Piece {
    double area;
    int holes;
  };
  std::vector<Piece> pieces;
  qsizetype v = 0;
  for (int f = 0; f < out->featureCount; ++f) {
    Piece p{0, 0};
    for (quint32 r = out->featureRingOffsets[f]; r < out->featureRingOffsets[f + 1]; ++r) {
      double twice = 0;
      const qsizetype n = out->ringCounts[r];
      for (qsizetype i = 0; i + 1 < n; ++i)
        twice += out->xy[2 * (v + i)] * out->xy[2 * (v + i + 1) + 1] -
                 out->xy[2 * (v + i + 1)] * out->xy[2 * (v + i) + 1];
      v += n;
      const bool shell = r == out->featureRingOffsets[f];
      p.area += shell ? std::abs(twice) / 2 : -std::abs(twice) / 2;
      p.holes += shell ? 0 : 1;
    }
    pieces.push_back(p);
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.area < b.area; });
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_NEAR(pieces[0].area, 36, 1e-9);  // the island
  EXPECT_EQ(pieces[0].holes, 0);
  EXPECT_NEAR(pieces[1].area, 10000, 1e-6);  // the square apart, as it was
  EXPECT_EQ(pieces[1].holes, 0);
  // 200 x 100, less the hole left, with the row's 201 x 5 above and its 1 x 5 beyond the right.
  EXPECT_NEAR(pieces[2].area, 20000 - 100 + 201 * 5 + 5, 1e-6);
  EXPECT_EQ(pieces[2].holes, 1);
  // Every input position on the outline is kept as it was: the squares' detailed bottom edges
  // come back whole.
  EXPECT_GE(out->xy.size() / 2, 3 * kDetail);
}

// What a merge's progress report saw, and what the report does at its first share past 0.
struct SeenProgress {
  enum class Midway { goOn, raiseCancelFlag, answerStop };
  Midway midway = Midway::goOn;
  volatile int32_t* cancel = nullptr;
  std::vector<double> shares;  // the engine reports one share at a time
};

int32_t seeProgress(double done, void* user) {
  auto* seen = static_cast<SeenProgress*>(user);
  seen->shares.push_back(done);
  if (done <= 0 || done >= 1) return 1;
  if (seen->midway == SeenProgress::Midway::raiseCancelFlag)
    __atomic_store_n(seen->cancel, 1, __ATOMIC_RELAXED);
  return seen->midway == SeenProgress::Midway::answerStop ? 0 : 1;
}

TEST(EngineFeatureOps, MergeOfVeryLargePartsReportsRisingProgressAndStopsMidway) {
  const FlatLayer l = veryLargeParts();
  const FlatLayer given = l;
  const MivoNative::LayerArrays arrays{&l.xy, &l.ringCounts, &l.ringHoles, &l.featureRingOffsets,
                                       2};
  using Midway = SeenProgress::Midway;
  const struct {
    const char* name;
    Midway midway;
  } cases[] = {{"to the end", Midway::goOn},
               {"cancel flag raised midway", Midway::raiseCancelFlag},
               {"report answered with 0 midway", Midway::answerStop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    volatile int32_t cancel = 0;
    SeenProgress seen{c.midway, &cancel, {}};
    engine().setCancelFlag(&cancel);
    engine().setProgressFn(seeProgress, &seen);
    std::optional<CompactVector> out;
    bool failed = false;
    try {
      out = engine().mergePolygonsArrays(arrays);
    } catch (const MivoError&) {
      failed = true;
    }
    engine().setProgressFn(nullptr, nullptr);
    engine().setCancelFlag(nullptr);
    ASSERT_GE(seen.shares.size(), 2u);
    EXPECT_EQ(seen.shares.front(), 0.0);
    EXPECT_EQ(
        std::adjacent_find(seen.shares.begin(), seen.shares.end(), std::greater_equal<double>()),
        seen.shares.end());  // rising
    if (c.midway == Midway::goOn) {
      EXPECT_FALSE(failed);
      EXPECT_TRUE(out.has_value());
      EXPECT_EQ(seen.shares.back(), 1.0);
      // The run of small parts, then the unions with the large ones, each reported.
      EXPECT_GE(seen.shares.size(), 4u);
    } else {
      EXPECT_TRUE(failed);  // the cancelled result
      EXPECT_LT(seen.shares.back(), 1.0);
    }
    // The caller's arrays are as they were.
    EXPECT_EQ(l.xy, given.xy);
    EXPECT_EQ(l.ringCounts, given.ringCounts);
    EXPECT_EQ(l.featureRingOffsets, given.featureRingOffsets);
  }
}

TEST(EngineFeatureOps, OverlayOfTwoLayersUnionsInBlocksAsInOneGo) {
  // A: 45 x 45 unit squares two apart (blocks on workers); B: a square with a hole, given as
  // overlapping parts, one feature unreadable (an open ring) and one without geometry.
  Json a = Json::array();
  QStringList squares;
  for (int i = 0; i < 45 * 45; ++i) {
    const double x = 2 * (i % 45), y = 2 * (i / 45);
    a.push_back(
        feature(props(i, "a"), geometry(QStringLiteral("POLYGON((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))")
                                            .arg(x)
                                            .arg(y)
                                            .arg(x + 1)
                                            .arg(y + 1)
                                            .toUtf8()
                                            .constData())));
    squares
        << QStringLiteral("((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))").arg(x).arg(y).arg(x + 1).arg(y + 1);
  }
  const char* whole =
      "POLYGON((0.5 0.5,60.5 0.5,60.5 60.5,0.5 60.5,0.5 0.5),(20.5 20.5,20.5 40.5,40.5 40.5,"
      "40.5 20.5,20.5 20.5))";
  const QString b = collection(Json::array(
      {feature(props(0, "b"), geometry("POLYGON((0.5 0.5,60.5 0.5,60.5 20.5,0.5 20.5,0.5 0.5))")),
       feature(props(1, "b"), geometry("POLYGON((0.5 10,20.5 10,20.5 60.5,0.5 60.5,0.5 10))")),
       feature(props(2, "b"), geometry("POLYGON((40.5 10,60.5 10,60.5 60.5,40.5 60.5,40.5 10))")),
       feature(props(3, "b"), geometry("POLYGON((10 40.5,60.5 40.5,60.5 60.5,10 60.5,10 40.5))")),
       feature(props(4, "b"),
               Json::parse(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})")),
       feature(props(5, "b"), nullptr)}));
  const QString multi = QStringLiteral("MULTIPOLYGON(") + squares.join(u',') + u')';
  MivoNative& n = engine();
  const QString bWkt = QString::fromLatin1(whole);
  for (const char* op : {"intersection", "difference", "union", "sym_difference"}) {
    const QString got = n.overlayLayersGeoJson(collection(a), b, QString::fromLatin1(op));
    QString want;
    if (std::string(op) == "intersection") want = n.intersection(multi, bWkt);
    if (std::string(op) == "difference") want = n.difference(multi, bWkt);
    if (std::string(op) == "union") want = n.union_(multi, bWkt);
    if (std::string(op) == "sym_difference") want = n.symDifference(multi, bWkt);
    const double wantArea = n.area(want);
    EXPECT_NEAR(area(json(got)), wantArea, wantArea * 1e-9) << op;
    EXPECT_EQ(n.isValid(n.geoJsonToWkt(got)), 1) << op;
  }
  // A layer without geometry gives ""; a point layer goes the general way.
  EXPECT_EQ(n.overlayLayersGeoJson(collection(Json::array()), b, "union"), QString());
  const QString points =
      collection(Json::array({feature(props(0, "p"), geometry("POINT(1 1)")),
                              feature(props(1, "p"), geometry("POINT(30 30)"))}));
  EXPECT_EQ(json(n.overlayLayersGeoJson(points, b, "intersection")), geometry("POINT(1 1)"));
  EXPECT_THROW(n.overlayLayersGeoJson(points, b, "xor"), MivoError);
  EXPECT_THROW(n.overlayLayersGeoJson(QStringLiteral("[]"), b, "union"), MivoError);
}

TEST(EngineFeatureOps, OverlayOfPolygonLayersMeltsTouchingPolygonsFirst) {
  // A: a chain of three overlapping squares, two squares meeting in a corner, one square
  // sharing only an edge with B, a far square, and a multipolygon whose parts lie in two of
  // those groups. B: two overlapping rectangles and a square with a hole.
  const char* aWkts[] = {
      "POLYGON((0 0,4 0,4 4,0 4,0 0))",
      "POLYGON((3 0,7 0,7 4,3 4,3 0))",
      "POLYGON((6 0,10 0,10 4,6 4,6 0))",
      "POLYGON((0 10,2 10,2 12,0 12,0 10))",
      "POLYGON((2 12,4 12,4 14,2 14,2 12))",
      "POLYGON((-3 -3,-1 -3,-1 -1,-3 -1,-3 -3))",
      "POLYGON((100 100,101 100,101 101,100 101,100 100))",
      "MULTIPOLYGON(((9 3,12 3,12 5,9 5,9 3)),((3 13,5 13,5 15,3 15,3 13)))",
  };
  const char* bWkts[] = {
      "POLYGON((1 -1,8 -1,8 2,1 2,1 -1))",
      "POLYGON((5 1,11 1,11 14,5 14,5 1))",
      "POLYGON((-1 -3,-1 -1,0 -1,0 -3,-1 -3))",
      "POLYGON((0 9,5 9,5 16,0 16,0 9),(1 11,3 11,3 13,1 13,1 11))",
  };
  Json a = Json::array(), b = Json::array();
  QStringList aParts, bParts;
  for (const char* w : aWkts) {
    a.push_back(feature(Json::object(), geometry(w)));
    aParts << QString::fromLatin1(w);
  }
  for (const char* w : bWkts) {
    b.push_back(feature(Json::object(), geometry(w)));
    bParts << QString::fromLatin1(w);
  }
  MivoNative& n = engine();
  const QString ua = n.unaryUnion(QStringLiteral("GEOMETRYCOLLECTION(") + aParts.join(u',') + u')');
  const QString ub = n.unaryUnion(QStringLiteral("GEOMETRYCOLLECTION(") + bParts.join(u',') + u')');
  for (const char* op : {"intersection", "difference"}) {
    SCOPED_TRACE(op);
    const QString got =
        n.overlayLayersGeoJson(collection(a), collection(b), QString::fromLatin1(op));
    const QString want =
        std::string(op) == "intersection" ? n.intersection(ua, ub) : n.difference(ua, ub);
    const QString gotWkt = n.geoJsonToWkt(got);
    EXPECT_NEAR(n.area(gotWkt), n.area(want), 1e-9);
    // The same point set: nothing of one outside the other.
    EXPECT_NEAR(n.area(n.symDifference(gotWkt, want)), 0, 1e-9);
    EXPECT_EQ(n.isValid(gotWkt), 1);
  }
  // A group of many polygons: 1,100 overlapping unit squares in a row, [0, 550.5] x [0, 1].
  Json row = Json::array();
  for (int i = 0; i < 1100; ++i) {
    const QString w =
        QStringLiteral("POLYGON((%1 0,%2 0,%2 1,%1 1,%1 0))").arg(0.5 * i).arg(0.5 * i + 1);
    row.push_back(feature(Json::object(), geometry(w.toUtf8().constData())));
  }
  const QString strip = collection(Json::array(
      {feature(Json::object(), geometry("POLYGON((100.25 0.5,200.25 0.5,200.25 2,100.25 2,"
                                        "100.25 0.5))"))}));
  EXPECT_NEAR(area(json(n.overlayLayersGeoJson(collection(row), strip, "intersection"))), 50, 1e-9);
  EXPECT_NEAR(area(json(n.overlayLayersGeoJson(collection(row), strip, "difference"))), 500.5,
              1e-9);
  // An invalid B polygon (a bow tie) next to a valid one is repaired into the union, not lost.
  const char* bowTie = "POLYGON((0 0,4 4,4 0,0 4,0 0))";
  const QString tieLayer = collection(Json::array(
      {feature(
           Json::object(),
           Json{{"type", "Polygon"},
                {"coordinates", Json::array({Json::array({Json::array({0, 0}), Json::array({4, 4}),
                                                          Json::array({4, 0}), Json::array({0, 4}),
                                                          Json::array({0, 0})})})}}),
       feature(Json::object(), geometry("POLYGON((3 3,5 3,5 5,3 5,3 3))"))}));
  const QString square = collection(
      Json::array({feature(Json::object(), geometry("POLYGON((0 0,4 0,4 4,0 4,0 0))"))}));
  const QString tieUnion = n.unaryUnion(QStringLiteral("GEOMETRYCOLLECTION(") +
                                        n.makeValid(QString::fromLatin1(bowTie)) +
                                        QStringLiteral(",POLYGON((3 3,5 3,5 5,3 5,3 3)))"));
  EXPECT_NEAR(area(json(n.overlayLayersGeoJson(square, tieLayer, "intersection"))),
              n.area(n.intersection(QStringLiteral("POLYGON((0 0,4 0,4 4,0 4,0 0))"), tieUnion)),
              1e-9);
  // The square that only shares an edge with B keeps that edge as a line of the intersection.
  const Json edge = json(
      n.overlayLayersGeoJson(collection(Json::array({feature(Json::object(), geometry(aWkts[5]))})),
                             collection(b), QStringLiteral("intersection")));
  EXPECT_EQ(n.length(n.geoJsonToWkt(test::text(edge))), 2);
}

TEST(EngineFeatureOps, MalformedCollectionsFail) {
  auto& n = engine();
  EXPECT_THROW(n.clipByPolygonGeoJson(QStringLiteral("not json"), mask()), MivoError);
  EXPECT_THROW(n.eraseByPolygonGeoJson(targets(), QStringLiteral("{\"type\":\"Point\"}")),
               MivoError);
  EXPECT_THROW(n.mergePolygonsGeoJson(QStringLiteral("[]")), MivoError);
  // A geometry that cannot be read is an error, not a silently lost feature.
  const QString broken = collection(
      Json::array({feature(props(0, "x"), Json{{"type", "Polygon"}, {"coordinates", "bad"}})}));
  EXPECT_THROW(n.clipByPolygonGeoJson(broken, mask()), MivoError);
}

// A GeoPackage in Web Mercator with a holed polygon, a multipolygon and a line.
QString writeSource(const test::TempDir& dir) {
  const QByteArray path = dir.file(QStringLiteral("parcels.gpkg")).toUtf8();
  GDALAllRegister();
  GDALDriverH drv = GDALGetDriverByName("GPKG");
  GDALDatasetH ds = GDALCreate(drv, path.constData(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 3857);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "parcels", srs, wkbUnknown, nullptr);
  OSRDestroySpatialReference(srs);
  OGRFieldDefnH fld = OGR_Fld_Create("name", OFTString);
  OGR_L_CreateField(layer, fld, TRUE);
  OGR_Fld_Destroy(fld);
  fld = OGR_Fld_Create("code", OFTInteger);
  OGR_L_CreateField(layer, fld, TRUE);
  OGR_Fld_Destroy(fld);
  const std::pair<const char*, const char*> rows[] = {
      {"地块一",
       "POLYGON ((0 0, 100000 0, 100000 100000, 0 100000, 0 0), (40000 40000, 60000 40000, "
       "60000 60000, 40000 60000, 40000 40000))"},
      {"two parts",
       "MULTIPOLYGON (((200000 0, 300000 0, 300000 100000, 200000 0)), ((400000 0, 500000 0, "
       "500000 100000, 400000 0)))"},
      {"road", "LINESTRING (0 -10000, 500000 -10000)"},
  };
  int code = 1;
  for (const auto& [name, wkt] : rows) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(f, 0, name);
    OGR_F_SetFieldInteger(f, 1, code++);
    OGRGeometryH g = nullptr;
    char* text = const_cast<char*>(wkt);
    OGR_G_CreateFromWkt(&text, nullptr, &g);
    OGR_F_SetGeometryDirectly(f, g);
    EXPECT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return QString::fromUtf8(path);
}

TEST(EngineFeatureOps, OutlinesOfAFileInLongitudeLatitude) {
  test::TempDir dir;
  const QString path = writeSource(dir);
  const Json outer = features(engine().extractBoundaryEx(path, 1));
  ASSERT_EQ(outer.size(), 2u);  // the line is no outline
  EXPECT_EQ(outer[0]["properties"], (Json{{"name", "地块一"}, {"code", 1}}));
  EXPECT_EQ(outer[0]["geometry"]["type"], "Polygon");
  EXPECT_EQ(outer[0]["geometry"]["coordinates"].size(), 1u);  // hole dropped
  // 100 km of Web Mercator at the equator is about 0.8983 degrees.
  const Json corner = outer[0]["geometry"]["coordinates"][0][2];
  EXPECT_NEAR(corner[0].get<double>(), 0.898315, 1e-5);
  EXPECT_NEAR(corner[1].get<double>(), 0.898284, 1e-5);
  EXPECT_EQ(outer[1]["geometry"]["type"], "MultiPolygon");
  EXPECT_EQ(outer[1]["properties"]["name"], "two parts");

  const Json full = features(engine().extractBoundaryEx(path, 0));
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0]["geometry"]["coordinates"].size(), 2u);  // hole kept

  EXPECT_THROW(engine().extractBoundaryEx(dir.file(QStringLiteral("missing.shp")), 1), MivoError);
  EXPECT_THROW(engine().extractBoundaryEx(QStringLiteral("/vsicurl/http://127.0.0.1:9/x.gpkg"), 1),
               MivoError);
}

}  // namespace
}  // namespace terrakit

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;
using test::json;
using test::text;

// The buffer of a collection feature by feature through the single-geometry functions, as the
// layer buffer must give it: in UTM zone 50 (the data lie around 116.4° E), back in WGS 84.
QString bufferedOneByOne(const Json& features, int cap, int join, double distance) {
  MivoNative& n = engine();
  Json out = Json::array();
  for (const Json& f : features) {
    if (!f.contains("geometry") || f["geometry"].is_null()) continue;
    QString wkt;
    try {
      wkt = n.geoJsonToWkt(text(f["geometry"]));
    } catch (const MivoError&) {
      continue;
    }
    const QString projected = n.transformWkt(wkt, 4326, 32650);
    const QString buffered = n.bufferWithStyle(projected, cap, join, distance);
    const QString back = n.transformWkt(buffered, 32650, 4326);
    Json props = f.value("properties", Json());
    if (props.is_null()) props = Json::object();
    props["buffer_m"] = distance;
    out.push_back(feature(props, json(n.wktToGeoJson(back))));
  }
  return collection(out);
}

TEST(EngineLayerBuffer, GivesTheFeatureByFeatureBufferToTheLastDigit) {
  const auto at = [](double dx, double dy) { return Json::array({116.4 + dx, 39.9 + dy}); };
  const auto square = [&](double x, double y, double s) {
    return Json{{"type", "Polygon"},
                {"coordinates", Json::array({Json::array({at(x, y), at(x + s, y), at(x + s, y + s),
                                                          at(x, y + s), at(x, y)})})}};
  };
  Json list = Json::array({
      feature(Json{{"名", "甲"}, {"buffer_m", 0}, {"n", 1}}, square(0, 0, 0.01)),
      feature(nullptr, Json{{"type", "Point"}, {"coordinates", at(0.02, 0)}}),
      feature(Json{{"n", 3}}, nullptr),
      feature(Json{{"n", 4}}, Json{{"type", "LineString"},
                                   {"coordinates", Json::array({at(0, 0.02), at(0.01, 0.03)})}}),
      feature(Json{{"n", 5}},
              Json{{"type", "MultiPolygon"},
                   {"coordinates", Json::array({square(0.05, 0, 0.001)["coordinates"],
                                                square(0.06, 0, 0.002)["coordinates"]})}}),
      // An open ring: unreadable, left out (a malformed position would fail the call).
      feature(Json{{"n", 6}}, Json{{"type", "Polygon"},
                                   {"coordinates", Json::array({Json::array({at(0, 0), at(0.01, 0),
                                                                             at(0.01, 0.01)})})}}),
  });
  // Enough features to be shared among the engine's workers, whose order must not show, with
  // long stretches that give nothing.
  for (int i = 0; i < 600; ++i) {
    if (i == 300)
      for (int k = 0; k < 150; ++k) list.push_back(feature(Json{{"k", k}}, nullptr));
    list.push_back(feature(Json{{"i", i}}, square(0.001 * (i % 30), 0.001 * (i / 30), 0.0004)));
  }
  const QString fc = collection(list);
  const struct {
    int cap, join;
    double distance;
  } cases[] = {{1, 1, 10}, {2, 2, 25.5}, {3, 3, 5}, {1, 1, -20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_EQ(engine().bufferLayerGeoJson(fc, c.cap, c.join, c.distance),
              bufferedOneByOne(list, c.cap, c.join, c.distance));
  }
  // Nothing from the first few hundred features.
  Json late = Json::array();
  for (int k = 0; k < 200; ++k) late.push_back(feature(Json{{"k", k}}, nullptr));
  for (int i = 0; i < 100; ++i) late.push_back(list[size_t(6 + i)]);
  EXPECT_EQ(engine().bufferLayerGeoJson(collection(late), 1, 1, 10),
            bufferedOneByOne(late, 1, 1, 10));
}

// Features written by hand rather than by a JSON library: spacing, member order, number forms,
// foreign members and keys the plain reading leaves to the JSON library all give what the
// feature-by-feature path gives.
TEST(EngineLayerBuffer, ReadsHandWrittenFeaturesAsTheJsonLibraryDoes) {
  const std::string ring = "[[116.4,39.9],[116.41,39.9],[116.41,39.91],[116.4,39.91],[116.4,39.9]]";
  const std::string hole =
      "[[116.402,39.902],[116.402,39.904],[116.404,39.904],[116.404,39.902],[116.402,39.902]]";
  const std::string features[] = {
      // spacing everywhere, coordinates before the type, a bbox, integral and exponent numbers
      " { \"properties\" : { \"a\" : 1.50 , \"b\" : \"\\u5c0f\" } ,\n\t\"geometry\" : { "
      "\"coordinates\" : [ [ [ 116 , 39.9 ] , [ 1.1641E2 , 39.9 ] , [ 116.41 , 3991e-2 ] , "
      "[ 116 , 39.91 ] , [ 116 , 39.9 ] ] ] , \"bbox\" : [116, 39.9, 116.41, 39.91] , "
      "\"type\" : \"Polygon\" } , \"type\" : \"Feature\" , \"id\" : {\"x\" : [1, null]} } ",
      // a hole, no properties, a multipolygon with properties null
      R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[)" + ring + "," + hole +
          "]}}",
      R"({"type":"Feature","properties":null,"geometry":{"type":"MultiPolygon","coordinates":[[)" +
          ring + "],[" + hole + "]]}}",
      // an escaped key, a geometry given twice (the last counts), an open ring, a 3-D position
      R"({"type":"Feature","properties":{"k":1},"geo\u006detry":{"type":"Polygon","coordinates":[)" +
          ring + "]}}",
      R"({"type":"Feature","properties":{"k":2},"geometry":null,"geometry":{"type":"Polygon",)"
      R"("coordinates":[)" +
          hole + "]}}",
      R"({"type":"Feature","properties":{"k":3},"geometry":{"type":"Polygon","coordinates":[[)"
      R"([116.4,39.9],[116.41,39.9],[116.41,39.91],[116.4,39.91]]]}})",
      R"({"type":"Feature","properties":{"k":4},"geometry":{"type":"Polygon","coordinates":[[)"
      R"([116.4,39.9,5],[116.41,39.9,5],[116.41,39.91,5],[116.4,39.9,5]]]}})",
      // "-0" reads as the integer 0; a geometry member the plain reading does not know
      R"({"type":"Feature","properties":{"k":5},"geometry":{"type":"Polygon","coordinates":[[)"
      R"([116.4,39.9],[116.41,39.9],[116.41,-0],[116.4,39.9]]]}})",
      R"({"type":"Feature","properties":{"k":6},"geometry":{"type":"Polygon","crs":null,)"
      R"("coordinates":[)" +
          ring + "]}}",
  };
  std::string fc = R"({"type":"FeatureCollection","features":[)";
  for (const std::string& f : features) fc += (fc.back() == '[' ? "" : ",") + f;
  fc += "]}";
  const Json list = Json::parse(fc)["features"];
  const QString text = QString::fromStdString(fc);
  EXPECT_EQ(engine().bufferLayerGeoJson(text, 1, 1, 10), bufferedOneByOne(list, 1, 1, 10));
  EXPECT_EQ(engine().bufferLayerGeoJson(text, 2, 3, -5), bufferedOneByOne(list, 2, 3, -5));
}

TEST(EngineLayerBuffer, LeavesOtherShapesToTheCallerAndRefusesMalformedFeatures) {
  MivoNative& n = engine();
  const Json point{{"type", "Point"}, {"coordinates", Json::array({116.4, 39.9})}};
  // No feature, a lone feature, no "features" list, text cut short: "" hands the call back.
  for (const QString& other : {collection(Json::array()), text(feature(Json::object(), point)),
                               QStringLiteral(R"({"type":"FeatureCollection"})"),
                               QStringLiteral(R"({"type":"FeatureCollection","features":[{)")})
    EXPECT_EQ(n.bufferLayerGeoJson(other, 1, 1, 10), QString()) << other.toStdString();
  // Properties that are not an object, a feature that is not an object or not JSON: failures.
  const auto polygon = [](const char* ring, const char* properties) {
    return QString::fromUtf8(
               R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
               R"("properties":%2,"geometry":{"type":"Polygon","coordinates":[%1]}}]})")
        .arg(QString::fromUtf8(ring), QString::fromUtf8(properties));
  };
  const char* square = "[[116.4,39.9],[116.41,39.9],[116.41,39.91],[116.4,39.9]]";
  for (const QString& bad :
       {collection(Json::array({feature(Json("x"), point)})), collection(Json::array({1})),
        QStringLiteral(R"({"type":"FeatureCollection","features":[{"a":x}]})"),
        // numbers JSON does not allow, a position list cut short, properties that are not JSON
        polygon("[[116.4,39.9],[116.41,39.9],[116.41,39.91],[116.4,39.9],]", "{}"),
        polygon("[[116.4,39.9],[116.41,39.9],[116.41,039.91],[116.4,39.9]]", "{}"),
        polygon("[[116.4,39.9],[116.41,39.9],[116.41,39.],[116.4,39.9]]", "{}"),
        polygon("[[116.4,39.9],[116.41,39.9],[116.41,+39.9],[116.4,39.9]]", "{}"),
        polygon(square, R"({"a":})"), polygon(square, "[1]")})
    EXPECT_THROW(n.bufferLayerGeoJson(bad, 1, 1, 10), MivoError) << bad.toStdString();
  // Without a geometry the properties are not looked at, as feature by feature.
  EXPECT_EQ(n.bufferLayerGeoJson(collection(Json::array({feature(Json("x"), nullptr)})), 1, 1, 10),
            QStringLiteral(R"({"type":"FeatureCollection","features":[]})"));
}

}  // namespace
}  // namespace terrakit
