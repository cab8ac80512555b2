// The editor's GeoJSON exchange: geometries out, geometries back, target collections with
// "_idx", replacement maps, and that kept coordinates cross both ways unchanged.
#include <gtest/gtest.h>

#include <cmath>

#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

// Builds features from degree rings, turns them into GeoJSON and back, and compares the results
// exactly wherever degrees must be kept. The later tests use a fixture that begins a session on
// three boxes: features leave it tagged with their working index, and an engine's answer is sorted
// back by that index into a map from index to new features. An empty list in that map means
// deletion, and entries equal to the working feature are then removed. The helpers here create
// vertices with fromLngLat, so each one holds its own degrees beside its Mercator position.
EditRing lngLatRing(std::initializer_list<QPointF> pts) {
  EditRing r;
  for (const QPointF& p : pts) r << EditPoint::fromLngLat(p.x(), p.y());
  return r;
}

// Four corners, counter-clockwise from (x0, y0), without the closing vertex. Code that writes such
// a ring has to add it: box(0, 0, 4, 4) becomes five positions in JSON.
EditRing box(double x0, double y0, double x1, double y1) {
  return lngLatRing({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The hole flags may be left out, as the point and line cases do; they matter only where polygon
// rings are grouped into parts.
EditableFeature feature(const QString& type, QList<EditRing> rings, QList<bool> holes = {}) {
  return EditableFeature(type, rings, holes, {});
}

TEST(EditGeoJson, GeometriesOfEveryKind) {
  struct Case {
    const char* what;
    EditableFeature feature;
    const char* json;
  };
  // The open box gains a closing position while the hole, already closed, gains none. In the last
  // case the first ring is flagged as a hole but has no outer ring before it, so it counts as
  // outer; the empty ring is skipped, and two outer rings turn the declared Polygon into a
  // MultiPolygon.
  const Case cases[] = {
      {"point", feature("Point", {lngLatRing({{1, 2}})}),
       R"({"type":"Point","coordinates":[1.0,2.0]})"},
      {"point without a vertex", feature("Point", {}),
       R"({"type":"Point","coordinates":[0.0,0.0]})"},
      {"several points", feature("MultiPoint", {lngLatRing({{1, 2}, {3, 4}})}),
       R"({"type":"MultiPoint","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
      {"line", feature("LineString", {lngLatRing({{1, 2}, {3, 4}})}),
       R"({"type":"LineString","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
      {"line without a ring", feature("LineString", {}),
       R"({"type":"LineString","coordinates":[]})"},
      {"line of two parts",
       feature("MultiLineString", {lngLatRing({{1, 2}, {3, 4}}), lngLatRing({{5, 6}, {7, 8}})}),
       R"({"type":"MultiLineString","coordinates":[[[1.0,2.0],[3.0,4.0]],[[5.0,6.0],[7.0,8.0]]]})"},
      {"polygon with a hole, closed once",
       feature("Polygon", {box(0, 0, 4, 4), lngLatRing({{1, 1}, {2, 1}, {2, 2}, {1, 1}})},
               {false, true}),
       R"({"type":"Polygon","coordinates":[[[0.0,0.0],[4.0,0.0],[4.0,4.0],[0.0,4.0],[0.0,0.0]],[[1.0,1.0],[2.0,1.0],[2.0,2.0],[1.0,1.0]]]})"},
      {"two parts, a leading hole flag and an empty ring",
       feature("Polygon",
               {lngLatRing({{0, 0}, {1, 0}, {1, 1}}), {}, lngLatRing({{5, 5}, {6, 5}, {6, 6}})},
               {true, false, false}),
       R"({"type":"MultiPolygon","coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],[[[5.0,5.0],[6.0,5.0],[6.0,6.0],[5.0,5.0]]]]})"},
  };
  // Both sides are compared as parsed values, so key order and spacing in the text don't matter.
  for (const Case& c : cases)
    EXPECT_EQ(_editableGeometryJson(c.feature), Json::parse(c.json)) << c.what;
}

TEST(EditGeoJson, GeometriesBackIntoTheLayerType) {
  struct Case {
    const char* what;
    const char* layerType;
    const char* geometry;
    int rings;  // -1: none
    QList<bool> holes;
  };
  // The ring count shows what was dropped. A line part needs two positions, so three parts with
  // one of a single position give 2. The two holed polygons bring four rings, but the last has
  // only two positions, which leaves 3 with the flags outer, hole, outer.
  const Case cases[] = {
      {"point", "Point", R"({"type":"Point","coordinates":[1,2]})", 1, {false}},
      {"points as one ring",
       "MultiPoint",
       R"({"type":"MultiPoint","coordinates":[[1,2],[3,4]]})",
       1,
       {false}},
      {"polygon in a point layer",
       "Point",
       R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})",
       -1,
       {}},
      {"line", "LineString", R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", 1, {false}},
      {"short line part dropped",
       "MultiLineString",
       R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2]],[[3,3],[4,4]]]})",
       2,
       {false, false}},
      {"one-point line", "LineString", R"({"type":"LineString","coordinates":[[0,0]]})", -1, {}},
      {"two holed polygons in one feature",
       "Polygon",
       R"({"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]],
           [[[5,5],[6,5],[6,6],[5,5]],[[5,5],[6,6]]]]})",
       3,
       {false, true, false}},
      // A ring of one repeated position, or of positions on one line, is no polygon; an outer
      // ring like that takes its holes with it.
      {"collapsed part left out",
       "Polygon",
       R"({"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4],[0,0]]],
           [[[5,5],[5,5],[5,5],[5,5]],[[5,5],[6,5],[6,6],[5,5]]],
           [[[7,7],[8,8],[9,9],[7,7]]]]})",
       1,
       {false}},
      {"collapsed polygon",
       "Polygon",
       R"({"type":"Polygon","coordinates":[[[117.1,30.2],[117.1,30.2],[117.1,30.2],[117.1,30.2]]]})",
       -1,
       {}},
      {"line in a polygon layer",
       "Polygon",
       R"({"type":"LineString","coordinates":[[0,0],[1,1]]})",
       -1,
       {}},
      {"no coordinates", "Polygon", R"({"type":"Polygon"})", -1, {}},
      {"geometry collection",
       "Polygon",
       R"({"type":"GeometryCollection","geometries":[]})",
       -1,
       {}},
  };
  for (const Case& c : cases) {
    const std::optional<EditableFeature> f =
        _geometryToEditable(Json::parse(c.geometry), c.layerType, {{"k", "v"}});
    // An expected refusal ends here, because the checks below dereference the result.
    if (c.rings < 0) {
      EXPECT_FALSE(f) << c.what;
      continue;
    }
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->rings.size(), c.rings) << c.what;
    EXPECT_EQ(f->holes, c.holes) << c.what;
    // The type comes from the layer and not from the geometry: a MultiPolygon read for a Polygon
    // layer is still called Polygon.
    EXPECT_EQ(f->geometryType, QString::fromLatin1(c.layerType));
    EXPECT_EQ(f->attrs.value("k"), "v");
    EXPECT_FALSE(f->srcIndex);
  }
}

TEST(EditGeoJson, SketchPointsSnappedOntoABoundaryMeetItExactly) {
  // A parcel whose degrees a Mercator round trip would not give back.
  const double x0 = 117.02104032886353, y0 = 30.003034806367921;
  const double x1 = 117.02632578657247, y1 = 30.007093302360648;
  // The south side rises by 1e-6 degrees from west to east, so a point on it has a latitude that
  // depends on how far along it lies. On a level side a wrong interpolation would go unnoticed.
  const EditableFeature parcel =
      feature("Polygon", {lngLatRing({{x0, y0}, {x1, y0 + 1e-6}, {x1, y1}, {x0, y1}})}, {false});
  const EditRing& ring = parcel.rings[0];
  // On a vertex, a third of the way along the south side, and somewhere inside.
  const QPointF a = ring[0].toPointF(), b = ring[1].toPointF();
  // Taken in Mercator, as a snapped pointer would be. Longitude is linear in Mercator x, so a
  // third of the way there is also a third of the way in degrees.
  const QPointF onSide = a + (b - a) / 3.0;
  const QPointF inside = lngLatToMercator((x0 + x1) / 2, (y0 + y1) / 2);
  // Three points go in and four positions come out, since the last argument asks for a closed
  // ring.
  const Json coords = _coordsFromMercOnto({a, onSide, inside}, {&parcel}, true);
  ASSERT_EQ(coords.size(), 4u);
  // Exact equality: a point on a vertex must take that vertex's stored degrees, as converting it
  // back from Mercator could change the last digits.
  EXPECT_EQ(coords[0], Json::array({x0, y0}));
  // The side's own point in degrees: on the straight line between its corners.
  const double t = (coords[1][0].get<double>() - x0) / (x1 - x0);
  EXPECT_NEAR(t, 1.0 / 3, 1e-6);
  // Doubles near 30 are about 3.6e-15 apart, so this tolerance accepts only the very same value.
  // Neighbours can then share the boundary without a sliver.
  EXPECT_NEAR(coords[1][1].get<double>(), y0 + t * 1e-6, 1e-15);
  const QPointF ll = mercatorToLngLat(inside);
  // The inside point touches no side, so it gets the ordinary conversion.
  EXPECT_EQ(coords[2], Json::array({ll.x(), ll.y()}));
  EXPECT_EQ(coords[3], coords[0]);
  // Away from every boundary it is the plain conversion.
  EXPECT_EQ(_coordsFromMercOnto({inside}, {}), _coordsFromMerc({inside}));
}

TEST(EditGeoJson, KeptCoordinatesCrossBothWaysUnchanged) {
  // Degrees that float32 Mercator or a Mercator round trip would not keep exactly.
  const double lng = 116.39748123456789, lat = 39.90882345678901;
  const EditableFeature f = feature(
      "Polygon", {lngLatRing({{lng, lat}, {lng + 1e-7, lat}, {lng + 1e-7, lat + 3e-7}})}, {false});
  const Json g = _editableGeometryJson(f);
  EXPECT_EQ(g["coordinates"][0][0][0].get<double>(), lng);
  EXPECT_EQ(g["coordinates"][0][0][1].get<double>(), lat);
  // Through text and back: the same degrees, kept by the new vertices.
  const std::optional<EditableFeature> back =
      _geometryToEditable(Json::parse(g.dump()), "Polygon", {});
  ASSERT_TRUE(back);
  // Three vertices went out, but GeoJSON repeats the first position at the end and the reader
  // keeps it, so four come back.
  ASSERT_EQ(back->rings[0].size(), 4);
  EXPECT_TRUE(back->rings[0][0].hasLngLat());
  EXPECT_EQ(back->rings[0][0].lngLat(), QPointF(lng, lat));
  EXPECT_EQ(back->rings[0][2].lngLat(), QPointF(lng + 1e-7, lat + 3e-7));
  // The expected ring gets the same explicit closing vertex as the one read back.
  EditRing closedRing = f.rings[0];
  closedRing << closedRing[0];
  EXPECT_TRUE(editableFeatureLooksSame(*back, feature("Polygon", {closedRing}, {false})));

  // Sketch points go out converted, closed on request only.
  const QList<QPointF> sketch{lngLatToMercator(1, 2), lngLatToMercator(3, 4),
                              lngLatToMercator(5, 2)};
  EXPECT_EQ(_coordsFromMerc(sketch).size(), 3u);
  const Json closed = _coordsFromMerc(sketch, true);
  ASSERT_EQ(closed.size(), 4u);
  EXPECT_EQ(closed[3], closed[0]);
  EXPECT_NEAR(closed[1][0].get<double>(), 3, 1e-12);
  EXPECT_NEAR(closed[1][1].get<double>(), 4, 1e-12);
  // With no first point to repeat, closing an empty sketch must leave it empty.
  EXPECT_TRUE(_coordsFromMerc({}, true).empty());
}

TEST(EditGeoJson, Boxes) {
  // The order is min x, min y, max x, max y, and the extremes may come from different points: -2
  // and 3 from the second, 1 from the first, 7 from the third.
  EXPECT_EQ(_pointsBboxMerc({{1, 5}, {-2, 3}, {0, 7}}), (std::array<double, 4>{-2, 3, 1, 7}));
  // Without vertices the minimum stays at +infinity and the maximum at -infinity. Such an inverted
  // box meets nothing, not even the huge one below, so callers need no special case.
  const std::array<double, 4> none = _editableBboxMerc(feature("Polygon", {{}}));
  EXPECT_TRUE(std::isinf(none[0]) && none[0] > 0 && std::isinf(none[2]) && none[2] < 0);
  EXPECT_FALSE(_bboxesMeet(none, {-1e9, -1e9, 1e9, 1e9}));
  EXPECT_TRUE(_bboxesMeet({0, 0, 1, 1}, {1, 1, 2, 2})) << "edges touching count";
  EXPECT_FALSE(_bboxesMeet({0, 0, 1, 1}, {1.0001, 0, 2, 1}));
}

class EditExchangeSession : public ::testing::Test {
protected:
  void SetUp() override {
    // Working indices 0, 1 and 2 are the boxes at 110, 111 and 112 degrees. The first west edge
    // has twelve decimals, so that any loss on the way out shows.
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(110.123456789012, 30, 110.2, 30.1)},
                               {test::boxRing(111, 30, 111.1, 30.1)},
                               {test::boxRing(112, 30, 112.1, 30.1)}}));
    // One attribute map per packed feature, in the same order.
    data->attrs = {AttrMap{{"id", "a"}, {"名称", "林班一"}}, AttrMap{{"id", "b"}},
                   AttrMap{{"id", "c"}}};
    session = EditSession(std::make_shared<MapLayer>("l", "l", Qt::red, data));
    session.beginAsync();
  }
  EditSession session;
};

TEST_F(EditExchangeSession, TargetsCarryIdxAndKeptDegrees) {
  // The output follows the order of the request, so index 2 comes first; 9 and -1 lie outside the
  // three features.
  const Json fc = Json::parse(toStd(_featuresFcWithIdx(session, {2, 0, 9, -1})));
  ASSERT_EQ(fc["features"].size(), 2u) << "invalid indices are skipped";
  EXPECT_EQ(fc["features"][0]["properties"], Json::parse(R"({"id":"c","_idx":2})"));
  EXPECT_EQ(fc["features"][1]["properties"]["名称"], "林班一");
  EXPECT_EQ(fc["features"][1]["properties"]["_idx"], 0);
  EXPECT_EQ(fc["features"][1]["geometry"]["coordinates"][0][0][0].get<double>(), 110.123456789012);
}

TEST_F(EditExchangeSession, ResultsBecomeReplacements) {
  // What an engine call could answer: index 1 split in two, index 0 unchanged, index 2 with
  // nothing usable, and entries without a usable "_idx" or geometry.
  const Json same = Json::parse(toStd(_featuresFcWithIdx(session, {0})))["features"][0];
  // The second entry's 1.0 is accepted as index 1 and joins the first, while the text "2" is not
  // taken as an index.
  Json result = Json::parse(R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"id":"b","n":3,"x":null,"_idx":1},
       "geometry":{"type":"Polygon","coordinates":[[[111,30],[111.05,30],[111.05,30.1],[111,30]]]}},
      {"type":"Feature","properties":{"id":"b","_idx":1.0},
       "geometry":{"type":"MultiPolygon","coordinates":[[[[111.05,30],[111.1,30],[111.1,30.1],[111.05,30]]]]}},
      {"type":"Feature","properties":{"_idx":2},
       "geometry":{"type":"Polygon","coordinates":[[[112,30],[112.1,30]]]}},
      {"type":"Feature","properties":{"_idx":"2"},
       "geometry":{"type":"Polygon","coordinates":[[[112,30],[112.1,30],[112.1,30.1]]]}},
      {"type":"Feature","properties":{"_idx":2},"geometry":null},
      {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}}]})");
  result["features"].push_back(same);
  EditReplacementMap map;
  // None of the unusable answers for index 2 may undo or fill this empty list.
  map[2] = {};  // a deletion made by the caller
  _collectReplacements(session, fromStd(result.dump()), map);
  ASSERT_EQ(map.keys(), (QList<int>{0, 1, 2}));
  ASSERT_EQ(map[1].size(), 2);
  // "_idx" is taken out again, and the values become text: 3 turns into "3" and null into an empty
  // string.
  EXPECT_EQ(map[1][0].attrs, (AttrMap{{"id", "b"}, {"n", "3"}, {"x", ""}}));
  EXPECT_EQ(map[1][1].rings.size(), 1);
  EXPECT_TRUE(map[2].isEmpty());
  ASSERT_EQ(map[0].size(), 1);
  EXPECT_EQ(map[0][0].attrs.value("名称"), "林班一");

  // The unchanged one goes (its ring came back closed, the working one leaves the closing
  // vertex implicit); the split and the deletion stay.
  EXPECT_TRUE(_removeUnchangedReplacements(session, map));
  EXPECT_EQ(map.keys(), (QList<int>{1, 2}));
  map = {{0, {session.working[0]}}};
  // The only entry equals its working feature, so nothing remains and the answer is false.
  EXPECT_FALSE(_removeUnchangedReplacements(session, map));
  // An index beyond the working list is never dropped as unchanged.
  EditReplacementMap beyond{{7, {session.working[0]}}};
  // Index 7 has no working feature to be compared with, so the entry stays.
  EXPECT_TRUE(_removeUnchangedReplacements(session, beyond));
}

}  // namespace
}  // namespace terrakit
