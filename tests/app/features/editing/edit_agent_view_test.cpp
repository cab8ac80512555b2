// The assistant's view of an edit session: which features count, their GeoJSON and measurements.
#include <gtest/gtest.h>

#include "support/area_oracle.h"

#include <cmath>

#include "features/editing/edit_agent_view.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

// Checks how the features of an edit session become what the assistant reads: lists of indices,
// GeoJSON and measured totals. The helpers build geometry from degrees, either as single
// EditableFeature values or as a packed layer for a session to open. A test on the fixture calls
// open() first, because that replaces the empty session and begins editing; it may then change
// session.working directly. Feature indices link the parts: the scope functions produce them, and
// the export and measuring functions take them and pass over those that do not exist.
EditRing lngLatRing(std::initializer_list<QPointF> pts) {
  EditRing ring;
  for (const QPointF& p : pts) ring << EditPoint::fromLngLat(p.x(), p.y());
  return ring;
}

// With the defaults a feature has no hole flags, and a ring without a flag counts as an outer
// ring. No source index is set, so the feature looks newly drawn.
EditableFeature feature(const QString& type, QList<EditRing> rings, QList<bool> holes = {},
                        AttrMap attrs = {}) {
  return EditableFeature(type, std::move(rings), std::move(holes), std::move(attrs));
}

// Comparing text also pins key order and number form: a double zero prints as 0.0, an integer as
// 0.
std::string dump(const Json& j) { return j.dump(); }

// n unit-degree squares along the equator, feature i named "f<i>".
std::shared_ptr<MapLayer> squaresLayer(int n, const QString& type = QStringLiteral("Polygon")) {
  std::vector<test::LngLatFeature> features;
  QList<AttrMap> attrs;
  for (int i = 0; i < n; ++i) {
    // Square i starts at longitude 2i, which leaves a one-degree gap between neighbours: feature 1
    // spans 2 to 3.
    features.push_back({test::boxRing(2 * i, 0, 2 * i + 1, 1)});
    attrs << AttrMap{{"id", QStringLiteral("f%1").arg(i)}};
  }
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, type));
  // Attributes are matched to features by position, so this list must have the same order and
  // length as the features.
  data->attrs = attrs;
  return std::make_shared<MapLayer>("l", "l", Qt::red, data);
}

TEST(EditAgentGeometry, KindsAndRings) {
  // open and closed describe the same triangle, and both must come out with the first position
  // repeated exactly once at the end.
  const EditRing open = lngLatRing({{0, 0}, {1, 0}, {1, 1}});
  const EditRing closed = lngLatRing({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  // A hole belongs to the outer ring before it. With the flags false, false, true the output has
  // two parts: the first with one ring, the second with its outer ring and this hole.
  const EditRing hole = lngLatRing({{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}});
  struct Case {
    const char* name;
    EditableFeature f;
    const char* geometry;
  } cases[] = {
      {"open ring closed", feature("Polygon", {open}, {false}),
       R"({"type":"Polygon","coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]})"},
      {"closed ring not closed twice", feature("Polygon", {closed}),
       R"({"type":"Polygon","coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]]})"},
      {"outer, outer, hole", feature("MultiPolygon", {open, open, hole}, {false, false, true}),
       R"({"type":"MultiPolygon","coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]]],)"
       R"([[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,0.0]],[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]]})"},
      // A hole flag on the first ring cannot make it a hole: there is no part to hold it.
      {"leading hole flag and empty ring", feature("Polygon", {{}, hole}, {true, true}),
       R"({"type":"Polygon","coordinates":[[[0.2,0.2],[0.4,0.2],[0.4,0.4],[0.2,0.2]]]})"},
      {"polygon without rings", feature("Polygon", {}), R"({"type":"Polygon","coordinates":[]})"},
      {"point", feature("Point", {lngLatRing({{120, 30.5}})}),
       R"({"type":"Point","coordinates":[120.0,30.5]})"},
      {"point without points", feature("Point", {{}}),
       R"({"type":"Point","coordinates":[0.0,0.0]})"},
      {"several points", feature("MultiPoint", {lngLatRing({{1, 2}}), lngLatRing({{3, 4}})}),
       R"({"type":"MultiPoint","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
      {"line", feature("LineString", {lngLatRing({{1, 2}, {3, 4}})}),
       R"({"type":"LineString","coordinates":[[1.0,2.0],[3.0,4.0]]})"},
      {"line without rings", feature("LineString", {}),
       R"({"type":"LineString","coordinates":[]})"},
      {"line of two rings",
       feature("MultiLineString", {lngLatRing({{1, 2}, {3, 4}}), {}, lngLatRing({{5, 6}, {7, 8}})}),
       R"({"type":"MultiLineString","coordinates":[[[1.0,2.0],[3.0,4.0]],[[5.0,6.0],[7.0,8.0]]]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dump(editableFeatureGeometryForAgent(c.f)), c.geometry) << c.name;
}

TEST(EditAgentGeometry, KeptSourceCoordinatesAreWrittenExactly) {
  // Numbers no float32 holds come out as read; a moved vertex gives its Mercator position back.
  EditRing ring = lngLatRing({{116.123456789012, 39.987654321098}, {116.2, 39.9}});
  const QPointF moved = lngLatToMercator(116.3, 40.1);
  // Moving the vertex gives up its kept degrees, so its output is computed back from Mercator and
  // compared within 1e-12, while the untouched vertex must match exactly.
  ring[1].moveTo(moved);
  const Json g = editableFeatureGeometryForAgent(feature("LineString", {ring}));
  EXPECT_EQ(g["coordinates"][0][0].get<double>(), 116.123456789012);
  EXPECT_EQ(g["coordinates"][0][1].get<double>(), 39.987654321098);
  EXPECT_NEAR(g["coordinates"][1][0].get<double>(), 116.3, 1e-12);
  EXPECT_NEAR(g["coordinates"][1][1].get<double>(), 40.1, 1e-12);
}

class EditAgentViewTest : public ::testing::Test {
protected:
  void open(int n, const QString& type = QStringLiteral("Polygon")) {
    // The assignment discards the earlier session completely. The tests use session.working
    // straight after beginAsync(), without a wait.
    session = EditSession(squaresLayer(n, type));
    session.beginAsync();
  }
  EditSession session;
};

TEST_F(EditAgentViewTest, ScopesKeepOnlyEditableFeatures) {
  open(3);
  // A line left in the polygon layer, and a new polygon without a source index.
  session.working.add(feature("LineString", {lngLatRing({{0, 0}, {1, 1}})}, {}, {{"id", "line"}}));
  session.working.add(
      feature("Polygon", {lngLatRing({{9, 0}, {10, 0}, {10, 1}})}, {false}, {{"id", "new"}}));
  // The three squares are 0 to 2, the line is 3 and the new polygon is 4; only the line does not
  // fit the layer's type.
  EXPECT_EQ(agentEditableFeatureIndices(session), (QList<int>{0, 1, 2, 4}));

  // Out of order, with a repeat and with the line included: the answer is ascending, names each
  // feature once and leaves 3 out.
  session.selected = {4, 3, 1, 1};
  EXPECT_EQ(agentEditableFeatureIndices(session, "selected"), (QList<int>{1, 4}));

  const QList<bool> mask{false, true};  // feature 2 lies outside the mask
  // The mask is looked up by source index. Feature 0 is false, 1 is true, 2 is past the end and so
  // dropped, and 4 has no source index, so the mask cannot hide it.
  EXPECT_EQ(agentEditableFeatureIndices(session, "filtered", mask), (QList<int>{1, 4}));
  // Without a mask, or with an unknown scope name, the answer falls back to every editable
  // feature.
  EXPECT_EQ(agentEditableFeatureIndices(session, "filtered"), (QList<int>{0, 1, 2, 4}));
  EXPECT_EQ(agentEditableFeatureIndices(session, "other", mask), (QList<int>{0, 1, 2, 4}));

  // Here the caller's order is kept: -1 and 7 are out of range and 3 is the line, which leaves 4
  // and then 0.
  EXPECT_EQ(_validAgentEditableIndices(session, {4, -1, 3, 7, 0}), (QList<int>{4, 0}));
  QStringList ids;
  for (const AttrMap& a : editableAttributesForAgent(session)) ids << a.value("id");
  EXPECT_EQ(ids, (QStringList{"f0", "f1", "f2", "new"}));
}

TEST_F(EditAgentViewTest, ReadingIndicesUnpacksNothing) {
  open(3);
  // The return values are ignored because only the effect on the unpacked count matters here.
  agentEditableFeatureIndices(session);
  agentEditableFeatureIndices(session, "filtered", QList<bool>{true, true, true});
  _validAgentEditableIndices(session, {0, 1, 2});
  EXPECT_EQ(session.working.materializedCount(), 0);
  // Writing coordinates does need the geometry, so exactly the one requested feature is unpacked.
  // This also shows that the counter moves.
  editableFeaturesToAgentGeoJson(session, {1});
  EXPECT_EQ(session.working.materializedCount(), 1);
}

TEST_F(EditAgentViewTest, FeatureCollectionText) {
  open(2);
  // A non-ASCII key and value must appear in the text as plain UTF-8, not as escapes.
  session.working[0].attrs.insert("名称", "甲");
  EXPECT_EQ(
      editableFeaturesToAgentGeoJson(session, {1, 9, 0}).toStdString(),
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","properties":{"id":"f1"},"geometry":{"type":"Polygon",)"
      R"("coordinates":[[[2.0,0.0],[3.0,0.0],[3.0,1.0],[2.0,1.0],[2.0,0.0]]]}},)"
      R"({"type":"Feature","properties":{"id":"f0","名称":"甲"},"geometry":{"type":"Polygon",)"
      R"("coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0],[0.0,0.0]]]}}]})");
  // An empty request still gives a valid collection, not an empty string.
  EXPECT_EQ(editableFeaturesToAgentGeoJson(session, {}),
            R"({"type":"FeatureCollection","features":[]})");
}

TEST_F(EditAgentViewTest, MeasurementsOfAPolygonLayer) {
  open(2);
  // Areas are the exact ellipsoidal ones, as PROJ's geodesic routines give them.
  const double one = test::oracleGeodesicRingM2({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Guards the comparisons below: an oracle that returned 0 would make them meaningless.
  ASSERT_GT(one, 1e10);
  // A hole of a quarter of the square in feature 1.
  session.working[1].rings << lngLatRing({{2.25, 0.25}, {2.75, 0.25}, {2.75, 0.75}, {2.25, 0.75}});
  // The flags are parallel to the rings, so adding a ring calls for a flag at the same position.
  session.working[1].holes = {false, true};
  const double holeArea =
      test::oracleGeodesicRingM2({{2.25, 0.25}, {2.75, 0.25}, {2.75, 0.75}, {2.25, 0.75}});
  // Index 5 does not exist and must not be counted.
  const Json m = measureEditableFeaturesForAgent(session, {0, 1, 5});
  EXPECT_EQ(m["count"], 2);
  EXPECT_NEAR(m["area_m2"].get<double>(), 2 * one - holeArea, 1.0);
  // The hole is a quarter of a square, so the total is about 1.75 squares. The bound of 1.8 fails
  // if the hole is ignored or added.
  EXPECT_LT(m["area_m2"].get<double>(), 2 * one - 0.2 * one);
  EXPECT_EQ(m["area_ha"].get<double>(), m["area_m2"].get<double>() / 10000.0);
  // Exact equality holds only if the code divides by this same rounded literal.
  EXPECT_EQ(m["area_mu"].get<double>(), m["area_m2"].get<double>() / 666.6666666667);
  EXPECT_EQ(m["is_polygon"], true);
  // The perimeters: four sides of each square (stored open, closed for measuring) and the
  // hole's four sides.
  const double degree = 6378137.0 * M_PI / 180.0;
  // Lengths are taken on a sphere, unlike the areas. A degree along a meridian is about 111,319 m,
  // and a degree along a parallel shrinks with the cosine of its latitude.
  const auto cosDeg = [](double d) { return std::cos(d * M_PI / 180); };
  // The side on the equator and the two meridian sides give 3 degrees; the top side at latitude 1
  // gives cos(1°).
  const double squareSides = degree * (3 + cosDeg(1));
  const double holeSides = 0.5 * degree * (cosDeg(0.25) + 2 + cosDeg(0.75));
  EXPECT_NEAR(m["length_m"].get<double>(), 2 * squareSides + holeSides, 1.0);
}

TEST_F(EditAgentViewTest, MeasurementsOfALineLayer) {
  open(0, QStringLiteral("LineString"));
  session.working.add(feature("LineString", {lngLatRing({{0, 0}, {1, 0}, {2, 0}})}));
  // A ring with one point adds no length, and the jump from (0, 0) to (5, 0) between the rings
  // must not count. The total is 2 + 0 + 1 = 3 degrees.
  session.working.add(feature("LineString", {lngLatRing({{0, 0}}), lngLatRing({{5, 0}, {5, 1}})}));
  const Json m = measureEditableFeaturesForAgent(session, {0, 1});
  const double degree = 6378137.0 * M_PI / 180.0;
  // The first 52 characters stop just before length_m, whose digits are compared with a tolerance
  // instead.
  EXPECT_EQ(m.dump().substr(0, 52), R"({"count":2,"area_m2":0.0,"area_ha":0.0,"area_mu":0.0)");
  EXPECT_NEAR(m["length_m"].get<double>(), 3 * degree, 1e-6);
  EXPECT_EQ(m["is_polygon"], false);
  // The keys are read in the order they are written, so this pins the order the assistant sees.
  QStringList keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys,
            (QStringList{"count", "area_m2", "area_ha", "area_mu", "length_m", "is_polygon"}));

  // Points have no length, however many there are.
  EditSession points(squaresLayer(0, QStringLiteral("MultiPoint")));
  points.beginAsync();
  // Both points share one ring and lie a degree apart, so measuring them as a line would give
  // about 111 km.
  points.working.add(feature("MultiPoint", {lngLatRing({{0, 0}, {1, 0}})}));
  EXPECT_EQ(measureEditableFeaturesForAgent(points, {0})["length_m"], 0.0);

  const Json none = measureEditableFeaturesForAgent(session, {});
  EXPECT_EQ(
      none.dump(),
      R"({"count":0,"area_m2":0.0,"area_ha":0.0,"area_mu":0.0,"length_m":0.0,"is_polygon":false})");
}

}  // namespace
}  // namespace terrakit
