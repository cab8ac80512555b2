// Validity check and repair.
#include <gtest/gtest.h>

#include "features/geometry_ops/geom_ops.h"
#include "geom_ops_test_data.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Runs collections of valid, self-crossing, null and unreadable geometries through
// makeValidGeoJsonAsync, and compares both the counters and the rewritten GeoJSON. The bow tie
// built here is the standard invalid input: its ring crosses itself at the centre, (50, 50). An
// unreadable geometry is counted and passed through, whereas a malformed feature fails the call.
Json bowTie() {
  return Json{
      {"type", "Polygon"},
      {"coordinates",
       {{lngLatAt(0, 0), lngLatAt(100, 100), lngLatAt(100, 0), lngLatAt(0, 100), lngLatAt(0, 0)}}}};
}

TEST(GeomMakeValid, RepairsTheInvalidAndCountsEveryOutcome) {
  Json valid = featureOf(rectPolygon(0, 0, 100, 100), Json{{"_idx", 0}});
  valid["id"] = 12;
  Json invalid = featureOf(bowTie(), nullptr);
  Json nullGeometry = featureOf(nullptr, Json{{"_idx", 2}});
  nullGeometry["id"] = 13;
  const Json unreadable =
      featureOf(Json{{"type", "Polygon"}, {"coordinates", {{lngLatAt(0, 0), lngLatAt(1, 1)}}}});
  const MakeValidResult r =
      makeValidGeoJsonAsync(fc({valid, invalid, nullGeometry, unreadable})).result();
  EXPECT_EQ(r.inputCount, 4);
  EXPECT_EQ(r.outputCount, 4);
  // The bow tie alone counts as invalid, and then as repaired. The two-point ring counts as failed
  // but not as invalid, and the null geometry shows up just in the input and output counts.
  EXPECT_EQ(r.invalidCount, 1);
  EXPECT_EQ(r.repairedCount, 1);
  EXPECT_EQ(r.failedCount, 1);
  const Json out = parsed(r.geoJson);
  ASSERT_EQ(out["features"].size(), 4u);
  // The valid feature is normalised to three keys and loses its "id".
  EXPECT_EQ(out["features"][0], featureOf(valid["geometry"], Json{{"_idx", 0}}));
  // Null properties come out as an empty object once a feature has been repaired.
  EXPECT_EQ(out["features"][1]["properties"], Json::object());
  // Splitting the ring at its crossing gives two triangles, hence a multipart geometry.
  EXPECT_EQ(out["features"][1]["geometry"]["type"], "MultiPolygon");
  // A null geometry is passed through untouched, so this feature keeps its "id".
  EXPECT_EQ(out["features"][2], nullGeometry);
  EXPECT_EQ(out["features"][3], unreadable);
}

TEST(GeomMakeValid, EmptyAndBadInput) {
  const MakeValidResult r = makeValidGeoJsonAsync(QStringLiteral("{}")).result();
  EXPECT_EQ(r.geoJson, QStringLiteral(R"({"type":"FeatureCollection","features":[]})"));
  EXPECT_EQ(r.inputCount + r.outputCount + r.invalidCount + r.repairedCount + r.failedCount, 0);
  EXPECT_NE(failureOf(makeValidGeoJsonAsync(QStringLiteral(R"({"features":[1]})"))),
            QStringLiteral("<no failure>"));
}

TEST(GeomMakeValid, AWholeLayerKeepsItsOrder) {
  QString text = QStringLiteral(R"({"features":[)");
  for (int i = 0; i < 200; ++i) {
    if (i) text += u',';
    // Odd positions get the bow tie, so 100 of the 200 features need repair, mixed evenly among
    // the valid ones.
    const Json g = i % 2 ? bowTie() : rectPolygon(0, 0, 10, 10);
    text += QString::fromStdString(featureOf(g, Json{{"_idx", i}}).dump());
  }
  text += QStringLiteral("]}");
  const MakeValidResult r = makeValidGeoJsonAsync(text).result();
  EXPECT_EQ(r.repairedCount, 100);
  const Json out = parsed(r.geoJson);
  ASSERT_EQ(out["features"].size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(out["features"][i]["properties"]["_idx"], i);
}

}  // namespace
}  // namespace terrakit
