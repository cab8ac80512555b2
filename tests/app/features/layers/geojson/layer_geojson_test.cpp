// GeoJSON text to and from LayerData: reading every geometry kind, the failures, and writing
// layers with their own geometry types and their parts grouped by hole flags.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_crs.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::LngLatFeature;
using test::LngLatRing;
using test::packLngLatLayer;

// Throws on text that is not valid JSON, so a broken writer fails the test that calls this.
Json parse(const QString& text) { return Json::parse(text.toStdString()); }

// The line comes first and makes this a line layer; the polygon after it is neither dropped nor
// allowed to change the kind. Its two rings are packed as two more runs of vertices.
TEST(GeoJsonRead, FirstAcceptedFeatureSetsTheKindAndLaterKindsAreStillPacked) {
  const auto [data, src] = geoJsonToLayerDataAny(QStringLiteral(R"({"type":"FeatureCollection",
    "features":[
      {"type":"Feature","properties":{"n":"a"},
       "geometry":{"type":"LineString","coordinates":[[100,30],[101,31.5,7]]}},
      {"type":"Feature","properties":null,
       "geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]],
                                                   [[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]}}]})"));
  EXPECT_EQ(data.geometryType, QStringLiteral("Polyline"));
  EXPECT_TRUE(data.isLine());
  EXPECT_EQ(data.featureCount, 2);
  EXPECT_EQ(data.epsg, 4326);
  EXPECT_EQ(data.ringCounts, (Uint32Array{2, 4, 4}));
  EXPECT_EQ(data.ringHoles, (Uint32Array{0, 0, 0}));  // no holes in a line layer
  EXPECT_EQ(data.featureRingOffsets, (Uint32Array{0, 1, 3}));
  // Running sums of the ring counts 2, 4 and 4.
  EXPECT_EQ(data.ringVertexOffsets, (Uint32Array{0, 2, 6, 10}));
  // Ten vertices with two numbers each; a stored height would make it longer and shift all later
  // vertices.
  ASSERT_EQ(src.size(), 20);
  EXPECT_EQ(src[2], 101.0);
  EXPECT_EQ(src[3], 31.5);  // the third number of a position is not read
  EXPECT_EQ(data.srcXY, src);
  const QPointF m = lngLatToMercator(101, 31.5);
  EXPECT_EQ(data.xy[2], float(m.x()));
  EXPECT_EQ(data.xy[3], float(m.y()));
  EXPECT_EQ(data.fieldNames, QStringList{"n"});
  ASSERT_EQ(data.attrs.size(), 2);
  EXPECT_EQ(data.attrs[0].value("n"), QStringLiteral("a"));
  EXPECT_TRUE(data.attrs[1].isEmpty());

  // Boxes per feature in Mercator, bounds over all vertices.
  const QPointF lo = lngLatToMercator(100, 30);
  // The line rises to the east and north, so its first vertex is the lower corner of the box and
  // its second the upper one.
  EXPECT_EQ(data.featureBboxes.mid(0, 4),
            (Float32Array{float(lo.x()), float(lo.y()), float(m.x()), float(m.y())}));
  const QPointF zero = lngLatToMercator(0, 0);
  const QPointF one = lngLatToMercator(1, 1);
  EXPECT_EQ(data.featureBboxes.mid(4, 4),
            (Float32Array{float(zero.x()), float(zero.y()), float(one.x()), float(one.y())}));
  EXPECT_DOUBLE_EQ(data.bounds[0], 0);
  // Taken from the projection instead of a literal 0, so any rounding in the latitude formula is
  // on both sides. The lower corner of the bounds comes from the polygon and the upper one from
  // the line.
  EXPECT_DOUBLE_EQ(data.bounds[1], zero.y());
  EXPECT_DOUBLE_EQ(data.bounds[2], m.x());
  EXPECT_DOUBLE_EQ(data.bounds[3], m.y());
}

// Each part becomes a feature of its own: the first takes two rings, outer and hole, and the
// second one, hence the offsets {0, 2, 3}. Both get the full set of attributes.
TEST(GeoJsonRead, MultiPolygonGivesOneFeatureEachWithItsOwnAttributes) {
  const auto [data, src] = geoJsonToLayerDataAny(QStringLiteral(R"({"features":[
    {"type":"Feature","properties":{"a":1,"b":null,"c":2.0,"d":true,"e":[1,"x"]},
     "geometry":{"type":"MultiPolygon","coordinates":[
       [[[0,0],[2,0],[2,2],[0,0]],[[0.5,0.5],[1,0.5],[1,1],[0.5,0.5]]],
       [[[5,5],[6,5],[6,6],[5,5]]]]}}]})"));
  EXPECT_EQ(data.geometryType, QStringLiteral("Polygon"));
  EXPECT_EQ(data.featureCount, 2);
  EXPECT_EQ(data.featureRingOffsets, (Uint32Array{0, 2, 3}));
  EXPECT_EQ(data.ringHoles, (Uint32Array{0, 1, 0}));
  EXPECT_EQ(data.fieldNames, (QStringList{"a", "b", "c", "d", "e"}));
  ASSERT_EQ(data.attrs.size(), 2);
  for (const AttrMap& attrs : data.attrs) {
    EXPECT_EQ(attrs.value("a"), QStringLiteral("1"));
    EXPECT_EQ(attrs.value("b"), QString());
    // value() also returns an empty string for a missing key, so only contains() shows that a null
    // property keeps its entry.
    EXPECT_TRUE(attrs.contains("b"));
    // The number keeps its decimal point as text, while the integer 1 above has none.
    EXPECT_EQ(attrs.value("c"), QStringLiteral("2.0"));
    EXPECT_EQ(attrs.value("d"), QStringLiteral("true"));
    // A list becomes a single text, with its strings unquoted.
    EXPECT_EQ(attrs.value("e"), QStringLiteral("[1, x]"));
  }
}

// Unusable positions are dropped one by one in multi-points and lines, but not the feature around
// them. The line whose coordinates are no list gives no feature, whereas the last line, with a
// list holding one bad position, gives a feature with an empty ring.
TEST(GeoJsonRead, PointsInvalidPositionsSkippedFeaturesAndFieldNames) {
  const auto [data, src] = geoJsonToLayerDataAny(QStringLiteral(R"({"features":[
    {"properties":{"skipNull":1},"geometry":null},
    {"properties":{"noGeom":1}},
    {"properties":{"gc":"x"},"geometry":{"type":"GeometryCollection","geometries":[]}},
    {"properties":{"p":1},"geometry":{"type":"Point","coordinates":[120.5,30.25]}},
    {"properties":{"mp":1},"geometry":{"type":"MultiPoint",
      "coordinates":[["x",1],[1,2],[3],[4,"y"],[5,6,7]]}},
    {"geometry":{"type":"LineString","coordinates":"not a list"}},
    {"geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],["a",3],[4,4]]]}},
    {"geometry":{"type":"LineString","coordinates":[["a",1]]}}]})"));
  // Null or missing geometry: skipped before its properties are read; an unsupported geometry
  // still adds its property keys.
  EXPECT_EQ(data.fieldNames, (QStringList{"gc", "p", "mp"}));
  EXPECT_EQ(data.geometryType, QStringLiteral("Point"));
  EXPECT_EQ(data.featureCount, 4);
  // Four features remain: the point, the multi-point as one ring of two vertices, the multi-line
  // with two rings, and the line left without vertices.
  EXPECT_EQ(data.featureRingOffsets, (Uint32Array{0, 1, 2, 4, 5}));
  EXPECT_EQ(data.ringCounts, (Uint32Array{1, 2, 2, 2, 0}));
  // Seven vertices survive. In the multi-point, ["x",1], [3] and [4,"y"] are gone; in the second
  // line, ["a",3] is gone and its neighbours 2,2 and 4,4 now follow each other.
  EXPECT_EQ(src, (Float64Array{120.5, 30.25, 1, 2, 5, 6, 0, 0, 1, 1, 2, 2, 4, 4}));
  // A feature without vertices keeps a zero box.
  EXPECT_EQ(data.featureBboxes.mid(12, 4), (Float32Array{0, 0, 0, 0}));
  EXPECT_EQ(data.ringHoles, (Uint32Array{0, 0, 0, 0, 0}));
}

// No features key, a null one, an empty list and a list with only a null geometry all give the
// same layer. The offset arrays still hold their leading 0, so code reading n + 1 offsets works
// with n = 0.
TEST(GeoJsonRead, EmptyInputGivesAnEmptyPolygonLayer) {
  for (const char* text :
       {"{}", R"({"features":null})", R"({"type":"FeatureCollection","features":[]})",
        R"({"features":[{"geometry":null}]})"}) {
    const auto [data, src] = geoJsonToLayerDataAny(QString::fromUtf8(text));
    EXPECT_EQ(data.geometryType, QStringLiteral("Polygon")) << text;
    EXPECT_EQ(data.featureCount, 0);
    EXPECT_EQ(data.featureRingOffsets, Uint32Array{0});
    EXPECT_EQ(data.ringVertexOffsets, Uint32Array{0});
    EXPECT_TRUE(data.xy.isEmpty());
    EXPECT_TRUE(src.isEmpty());
    EXPECT_EQ(data.bounds, (std::array<double, 4>{0, 0, 0, 0}));
  }
}

// A bad position is an error in a single point or a polygon ring, unlike in the multi-points and
// lines above, where it is skipped. The other cases have the wrong JSON type at one level, from
// the whole text down to a ring.
TEST(GeoJsonRead, MalformedInputFails) {
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"({"features":{}})",
      R"({"features":[5]})",
      R"({"features":[{"geometry":"Point"}]})",
      R"({"features":[{"geometry":{"type":"Point","coordinates":["a",1]}}]})",
      R"({"features":[{"geometry":{"type":"Point","coordinates":[1]}}]})",
      R"({"features":[{"geometry":{"type":"Polygon","coordinates":[[[0,0],["x",1],[1,1]]]}}]})",
      R"({"features":[{"geometry":{"type":"Polygon","coordinates":[[[0,0],[1],[1,1]]]}}]})",
      R"({"features":[{"geometry":{"type":"Polygon","coordinates":[5]}}]})",
      R"({"features":[{"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],null]]]}}]})",
  };
  for (const char* text : cases) {
    EXPECT_THROW(geoJsonToLayerDataAny(QString::fromUtf8(text)), GeoJsonError) << text;
  }
  // Caught by hand because EXPECT_THROW does not look at the message. Only the start is compared,
  // and FAIL is reached if nothing was thrown.
  try {
    geoJsonToLayerDataAny(QStringLiteral("{oops"));
    FAIL();
  } catch (const GeoJsonError& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("GeoJSON 解析失败："))) << e.what();
  }
}

// The point has coordinates that the reader for all kinds rejects, so passing here shows that
// other kinds are left out before their coordinates are read.
TEST(GeoJsonRead, PolygonsOnlyReaderSkipsOtherKinds) {
  const auto [data, src] = geoJsonToLayerData(QStringLiteral(R"({"features":[
    {"properties":{"k":"pt"},"geometry":{"type":"Point","coordinates":["bad"]}},
    {"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},
    {"properties":{"k":"poly"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}}]})"));
  EXPECT_EQ(data.geometryType, QStringLiteral("Polygon"));
  EXPECT_EQ(data.featureCount, 1);
  EXPECT_EQ(data.fieldNames, QStringList{"k"});
  ASSERT_EQ(data.attrs.size(), 1);
  EXPECT_EQ(data.attrs[0].value("k"), QStringLiteral("poly"));
  EXPECT_EQ(src.size(), 8);
}

// Geometry of feature i of a written collection.
Json geometryOf(const QString& text, size_t i) { return parse(text)["features"][i]["geometry"]; }

TEST(GeoJsonWrite, PolygonRingsAreGroupedIntoPartsByHoleFlags) {
  const LngLatRing outerA = boxRing(0, 0, 4, 4);
  const LngLatRing holeA = boxRing(1, 1, 2, 2, true);
  const LngLatRing outerB = boxRing(10, 0, 14, 4);
  const LngLatRing holeB = boxRing(11, 1, 12, 2, true);
  // The rings of one feature, the type it must be written with, and how many rings each part
  // holds, in order.
  const struct {
    LngLatFeature feature;
    const char* type;
    std::vector<size_t> ringsPerPart;
  } cases[] = {
      {{outerA}, "Polygon", {1}},
      {{outerA, holeA}, "Polygon", {2}},
      {{outerA, outerB}, "MultiPolygon", {1, 1}},  // two outer rings: never a hole
      {{outerA, holeA, outerB, holeB}, "MultiPolygon", {2, 2}},
      {{holeA, outerB}, "MultiPolygon", {1, 1}},  // a hole before any part starts one
  };
  for (const auto& c : cases) {
    // One feature per layer, so the geometry is always at index 0.
    const LayerData data = packLngLatLayer({c.feature});
    for (const QString& text : {layerDataToGeoJson(data), geoJsonFromSrc(data, data.srcXY)}) {
      const Json g = geometryOf(text, 0);
      ASSERT_EQ(g["type"], c.type) << text.toStdString();
      // A polygon is wrapped as a list with one part, so the checks below can walk both types the
      // same way.
      const Json parts =
          std::string(c.type) == "Polygon" ? Json::array({g["coordinates"]}) : g["coordinates"];
      ASSERT_EQ(parts.size(), c.ringsPerPart.size());
      for (size_t p = 0; p < parts.size(); ++p) {
        ASSERT_EQ(parts[p].size(), c.ringsPerPart[p]);
        // Rings are written closed.
        for (const Json& ring : parts[p]) {
          // Four corners and the first one again.
          ASSERT_EQ(ring.size(), 5u);
          EXPECT_EQ(ring.front(), ring.back());
        }
      }
    }
  }
}

// The second ring is not flagged as a hole, so with the flags in place it would start a part of
// its own, as two outer rings do in the test above. With the array empty, position decides instead
// and the result is one polygon of two rings.
TEST(GeoJsonWrite, WithoutHoleFlagsLaterRingsAreHolesOfTheFirst) {
  LayerData data = packLngLatLayer({{boxRing(0, 0, 4, 4), boxRing(1, 1, 2, 2)}});
  data.ringHoles.clear();
  const Json g = geometryOf(layerDataToGeoJson(data), 0);
  EXPECT_EQ(g["type"], "Polygon");
  EXPECT_EQ(g["coordinates"].size(), 2u);
}

TEST(GeoJsonWrite, LineAndPointLayersKeepTheirOwnGeometryTypes) {
  const LngLatRing a{{{0, 0}, {1, 1}}};
  const LngLatRing b{{{2, 2}, {3, 3}, {4, 2}}};
  const LngLatRing p1{{{5, 6}}};
  // Features with one line, two lines and none: the number of rings picks between LineString and
  // MultiLineString, and no rings at all gives a null geometry.
  const LayerData lines = packLngLatLayer({{a}, {a, b}, {}}, QStringLiteral("Polyline"));
  const QString lineText = layerDataToGeoJson(lines);
  EXPECT_EQ(geometryOf(lineText, 0)["type"], "LineString");
  EXPECT_EQ(geometryOf(lineText, 0)["coordinates"], parse("[[0.0,0.0],[1.0,1.0]]"));
  EXPECT_EQ(geometryOf(lineText, 1)["type"], "MultiLineString");
  EXPECT_EQ(geometryOf(lineText, 1)["coordinates"][1].size(), 3u);  // lines are never closed
  EXPECT_TRUE(geometryOf(lineText, 2).is_null());

  // For points the vertices count, not the rings: one vertex is a Point, the single ring of two is
  // a MultiPoint, and the rings of one and three vertices are joined into four positions.
  const LayerData points = packLngLatLayer({{p1}, {a}, {p1, b}}, QStringLiteral("Point"));
  const QString pointText = layerDataToGeoJson(points);
  EXPECT_EQ(geometryOf(pointText, 0), parse(R"({"type":"Point","coordinates":[5.0,6.0]})"));
  EXPECT_EQ(geometryOf(pointText, 1)["type"], "MultiPoint");
  EXPECT_EQ(geometryOf(pointText, 2)["coordinates"].size(), 4u);
}

// Compares the whole text, so key order, spacing, escapes and number format are all fixed. The
// ring has three vertices and is not closed; the writer repeats 0.25,-2.0 at its end. The second
// feature has no rings and becomes a null geometry.
TEST(GeoJsonWrite, ExactTextWithPropertiesInFieldOrder) {
  LayerData data = packLngLatLayer({{LngLatRing{{{0.25, -2}, {1, 0}, {1e-7, 3}}}}, {}},
                                   QStringLiteral("Polygon"));
  // Deliberately not in alphabetical order: z has to come before a in the text, and the key that
  // is not listed here follows them.
  data.fieldNames = {"z", "a"};
  AttrMap attrs;
  attrs.insert("a", "1");
  attrs.insert("z", "say \"hi\"\n");
  attrs.insert("extra", "地块");
  data.attrs = {attrs};  // shorter than the features: the second gets {}
  EXPECT_EQ(
      layerDataToGeoJson(data),
      QStringLiteral(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
                     R"({"z":"say \"hi\"\n","a":"1","extra":"地块"},"geometry":{"type":"Polygon",)"
                     R"("coordinates":[[[0.25,-2.0],[1.0,0.0],[1e-07,3.0],[0.25,-2.0]]]}},)"
                     R"({"type":"Feature","properties":{},"geometry":null}]})"));
}

TEST(GeoJsonWrite, NumbersAreShortestRoundTripWithWholeNumbersMarked) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{2.0, "2.0"},
               {0.25, "0.25"},
               {0.1, "0.1"},
               {1e-7, "1e-07"},
               {-0.0, "-0.0"},
               {1e21, "1e+21"},
               {120.123456789012, "120.123456789012"},
               {-33.5, "-33.5"},
               {std::numeric_limits<double>::quiet_NaN(), "null"},
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    appendGeoJsonNumber(out, c.value);
    EXPECT_EQ(out, c.text);
    // NaN and infinity have no JSON form and are written as null, which cannot be read back as a
    // number, so they skip the round trip.
    if (std::isfinite(c.value)) {
      // Exact equality: the digits written must give back the same double. It holds for 0.0 and
      // -0.0 alike, so the sign of zero is checked by the text above.
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value);
      EXPECT_EQ(out, Json(c.value).dump());  // the application's JSON writes the same
    }
  }
}

TEST(GeoJsonWrite, Float64SourceCoordinatesSurviveARoundTrip) {
  const LngLatRing ring{{{116.391234567891, 39.9071234567891},
                         {116.401234567891, 39.9071234567891},
                         {116.401234567891, 39.9171234567891},
                         {116.391234567891, 39.9071234567891}}};
  const LayerData data = packLngLatLayer({{ring}});
  // Writes the layer and reads the text back, so both directions have to keep every bit of the
  // coordinates.
  const auto [back, src] = geoJsonToLayerDataAny(layerDataToGeoJson(data));
  EXPECT_EQ(src, data.srcXY);  // exactly, not through float32

  // Without source coordinates the Mercator vertices are converted back.
  LayerData mercOnly = data;
  mercOnly.srcXY.clear();
  const auto [back2, src2] = geoJsonToLayerDataAny(layerDataToGeoJson(mercOnly));
  ASSERT_EQ(src2.size(), data.srcXY.size());
  // At 116.4 degrees, Web Mercator x is about 1.3e7 metres, where neighbouring float32 values are
  // 1 metre apart. Rounding is off by up to half a metre, about 4.5e-6 degrees, which the
  // tolerance of 1e-5 just covers.
  for (qsizetype i = 0; i < src2.size(); ++i) EXPECT_NEAR(src2[i], data.srcXY[i], 1e-5);
}

TEST(GeoJsonWrite, InconsistentArraysFailInsteadOfReadingPastThem) {
  const LayerData data = packLngLatLayer({{boxRing(0, 0, 1, 1)}});
  Float64Array shortSrc = data.srcXY;
  // Six numbers are three vertices, fewer than the ring count of the box asks for.
  shortSrc.resize(6);
  EXPECT_THROW(geoJsonFromSrc(data, shortSrc), GeoJsonError);
  LayerData broken = data;
  // Claims three rings for the feature while the layer holds one.
  broken.featureRingOffsets = {0, 3};
  EXPECT_THROW(layerDataToGeoJson(broken), GeoJsonError);
  // Starts again from the intact layer, so that each check meets one inconsistency only.
  broken = data;
  // Two features would need three offsets, and the array has two.
  broken.featureCount = 2;
  EXPECT_THROW(layerDataToGeoJson(broken), GeoJsonError);
}

TEST(GeoJsonWrite, ProgressAfterEveryFiftyThousandFeatures) {
  const int n = 120000;
  // One ring with one vertex per feature, so offset i is simply i; the n + 1 entries include the
  // end of the last feature.
  Uint32Array counts(n, 1), holes(n, 0), fro(n + 1);
  Float64Array xy(2 * n, 1.5);
  for (int i = 0; i <= n; ++i) fro[i] = quint32(i);
  const QList<AttrMap> attrs;
  const QStringList names;
  // The source holds pointers into the arrays above and does not own them, so they must stay alive
  // and unchanged until the writing is done. The empty attribute and name lists are passed by
  // pointer as well.
  FlatFeatureSource s;
  s.lngLat = xy.constData();
  s.lngLatSize = xy.size();
  s.ringCounts = &counts;
  s.ringHoles = &holes;
  s.featureRingOffsets = &fro;
  s.featureCount = n;
  s.kind = GeoJsonGeometryKind::point;
  s.attrs = &attrs;
  s.fieldNames = &names;
  QList<std::pair<int, int>> calls;
  const QString text = writeFeatureCollection(s, [&](int w, int t) { calls.append({w, t}); });
  // Only full steps of 50,000 are told. The remaining 20,000 features bring no call, so the end of
  // the writing is not signalled this way.
  EXPECT_EQ(calls, (QList<std::pair<int, int>>{{50000, n}, {100000, n}}));
  EXPECT_EQ(parse(text)["features"].size(), size_t(n));
}

// A layer written for a count is told every thousand features, with the same text as unfollowed;
// a throw from what follows it (a cancel) stops the writing there.
TEST(GeoJsonWrite, LayerWritingCountsEveryThousandFeaturesAndStopsOnAThrow) {
  std::vector<LngLatFeature> boxes;
  for (int i = 0; i < 3500; ++i) {
    // The step of 0.0013 is wider than a box, so the boxes do not touch, and the many decimals
    // give numbers of varying length to write.
    const double x = 113.123457 + 0.0013 * i;
    boxes.push_back({boxRing(x, 23.456789, x + 0.000713, 23.457311)});
  }
  const LayerData data = packLngLatLayer(boxes, QStringLiteral("Polygon"));
  QList<std::pair<int, int>> told;
  const QString text = layerDataToGeoJson(data, [&](int w, int t) { told.append({w, t}); });
  // The last 500 features are not told, as they do not fill a step.
  EXPECT_EQ(told, (QList<std::pair<int, int>>{{1000, 3500}, {2000, 3500}, {3000, 3500}}));
  EXPECT_EQ(text, layerDataToGeoJson(data));

  // Not derived from std::exception, so the test passes only if the writer lets a foreign type
  // through unchanged instead of wrapping it in its own error.
  struct Stop {};
  int calls = 0;
  EXPECT_THROW(layerDataToGeoJson(data,
                                  [&](int, int) {
                                    if (++calls == 2) throw Stop();
                                  }),
               Stop);
  // The throw came in the second call, after 2,000 features; a third call would mean that the
  // writing went on.
  EXPECT_EQ(calls, 2);
}

// The layer takes its code, label, projected flag and area mode from the chosen system. It starts
// with the single field id, the leading 0 in both offset arrays, and zero bounds and areas.
TEST(NewLayer, EmptyPolygonLayerInTheChosenCrs) {
  LayerCrsSpec crs;
  crs.epsg = 4547;
  crs.projected = true;
  crs.label = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 114E");
  crs.recommendedAreaMode = 1;
  const LayerData d = buildPolygonLayerData(crs);
  EXPECT_EQ(d.featureCount, 0);
  EXPECT_EQ(d.fieldNames, QStringList{"id"});
  EXPECT_EQ(d.geometryType, QStringLiteral("Polygon"));
  EXPECT_TRUE(d.xy.isEmpty() && d.ringCounts.isEmpty() && d.ringHoles.isEmpty());
  EXPECT_TRUE(d.featureBboxes.isEmpty() && d.attrs.isEmpty());
  EXPECT_EQ(d.ringVertexOffsets, Uint32Array{0});
  EXPECT_EQ(d.featureRingOffsets, Uint32Array{0});
  EXPECT_EQ(d.bounds, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(d.epsg, 4547);
  EXPECT_TRUE(d.sourceIsProjected);
  EXPECT_EQ(d.crsName, crs.label);
  EXPECT_EQ(d.recommendedAreaMode, 1);
  EXPECT_EQ(d.geodesicAreaM2, 0);
  EXPECT_EQ(d.planarAreaM2, 0);
  EXPECT_TRUE(d.featurePlanarAreaM2.isEmpty());
  EXPECT_TRUE(d.allowLocalPlanarFallback);
  // A layer without features must still be written as a valid, empty collection.
  EXPECT_EQ(layerDataToGeoJson(d), QStringLiteral(R"({"type":"FeatureCollection","features":[]})"));
}

}  // namespace
}  // namespace terrakit
