/*
 * Pins the JSON form of the map state: layer entries, the snapshot that gathers them with
 * viewport, selection, base maps and markers, and the rules for leaving optional keys out. Many
 * checks compare dumped text, so key order and number format count as much as values. The last
 * test covers the shared provider through which the current map is reached.
 */
#include "core/agent/map_snapshot.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_map_provider.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Lists keys in iteration order, so comparisons also fix the order in which toJson writes them;
// Json has to keep insertion order for that.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

using Keys = std::vector<std::string>;

}  // namespace

TEST(LayerSummaryJson, OptionalKeysOnlyWhereTheySaySomething) {
  LayerSummary bare;  // a raster-like entry: nothing optional set
  bare.id = "r1";
  bare.name = "影像";
  bare.geometryType = "Raster";
  bare.opacity = 0.456;
  // visible and epsg were not set above, so this fixes their defaults too. Opacity is rounded to
  // two decimals, 0.456 to 0.46, and an empty fieldNames is still written.
  EXPECT_EQ(bare.toJson().dump(),
            R"({"id":"r1","name":"影像","geometryType":"Raster","featureCount":0,)"
            R"("visible":true,"epsg":3857,"fieldNames":[],"opacity":0.46})");

  LayerSummary full;
  full.id = "1";
  full.name = "小班";
  full.geometryType = "Polygon";
  full.featureCount = 10;
  // Has to differ from featureCount, or the key would be left out.
  full.totalFeatureCount = 12;
  full.truncated = true;
  full.visible = false;
  full.epsg = 4490;
  full.fieldNames = {"XB", "MJ"};
  full.color = "#FF0000";
  full.boundsWgs84 = BoundsWgs84{116, 39, 117, 40};
  full.visibleFeatureCount = 3;
  full.classifiedBy = "XB";
  full.opacity = 1;
  full.borderColor = "#000000";
  full.lineWidth = 1.02;
  full.lineDash = QList<double>{4, 2};
  full.labelTemplate = "{XB}";
  full.styleMode = "classified";
  full.styleVersion = 7;
  full.featureColorCount = 4;
  full.metadata = Json{{"contentSignature", "10:5"}};
  full.active = true;
  full.selected = true;
  const Json j = full.toJson();
  EXPECT_EQ(keysOf(j), (Keys{"id",
                             "name",
                             "geometryType",
                             "featureCount",
                             "totalFeatureCount",
                             "truncated",
                             "visible",
                             "epsg",
                             "fieldNames",
                             "color",
                             "boundsWgs84",
                             "visibleFeatureCount",
                             "classifiedBy",
                             "opacity",
                             "borderColor",
                             "lineWidth",
                             "lineDash",
                             "labelTemplate",
                             "styleMode",
                             "styleVersion",
                             "featureColorCount",
                             "metadata",
                             "active",
                             "selected"}));
  // Compared as text: 1.02 must not gain a tail of digits, and an opacity of 1 must stay a
  // floating-point number, written 1.0.
  EXPECT_EQ(j["lineWidth"].dump(), "1.02");
  EXPECT_EQ(j["opacity"].dump(), "1.0");

  // Counts equal to featureCount, an empty dash and empty metadata say nothing.
  full.totalFeatureCount = 10;
  full.visibleFeatureCount = 10;
  full.lineDash = QList<double>{};
  full.metadata = Json::object();
  full.truncated = full.active = full.selected = false;
  const Json k = full.toJson();
  for (const char* key : {"totalFeatureCount", "visibleFeatureCount", "lineDash", "metadata",
                          "truncated", "active", "selected"}) {
    EXPECT_FALSE(k.contains(key)) << key;
  }
}

TEST(MapSnapshotJson, KeysFollowTheirConditions) {
  MapSnapshot s;
  EXPECT_EQ(s.toJson().dump(), R"({"layers":[]})");

  s.viewport = ViewportInfo{116.5, 39.5, {116, 39, 117, 40}};
  s.selection = SelectionInfo{"1", {2, 5, 9}, std::nullopt, std::nullopt};
  s.baseMaps = {{"天地图影像", true}};
  s.backgroundColor = "#EAF3FF";
  s.activeLayerId = "1";
  // The sole selected layer is also the active one, so selectedLayerIds is missing from the keys
  // below. With "2" added it appears, in the order given.
  s.selectedLayerIds = {"1"};
  s.markers.push_back(MapSnapshot::markerJson("m1", 116.4074123, 39.9042, "pin", std::nullopt));
  Json j = s.toJson();
  EXPECT_EQ(keysOf(j), (Keys{"layers", "viewport", "selection", "baseMaps", "backgroundColor",
                             "activeLayerId", "markers"}));
  EXPECT_EQ(j["viewport"].dump(),
            R"({"center":[116.5,39.5],"boundsWgs84":[116.0,39.0,117.0,40.0]})");
  EXPECT_EQ(j["selection"].dump(), R"({"layerId":"1","featureIndices":[2,5,9],"featureCount":3})");
  EXPECT_EQ(j["baseMaps"].dump(), R"([{"name":"天地图影像","visible":true}])");

  s.selectedLayerIds = {"2", "1"};
  EXPECT_EQ(s.toJson()["selectedLayerIds"].dump(), R"(["2","1"])");
}

// At six decimals -39.99999951 becomes -40.0, where cutting digits would give -39.999999. A label
// of nullopt leaves the key out, unlike an empty string.
TEST(MapSnapshotJson, MarkersRoundToSixDecimalsAndKeepAnEmptyLabel) {
  EXPECT_EQ(MapSnapshot::markerJson("m1", 116.4074123, -39.99999951, "pin", std::nullopt).dump(),
            R"({"id":"m1","lng":116.407412,"lat":-40.0,"icon":"pin"})");
  EXPECT_EQ(MapSnapshot::markerJson("m2", 1, 2, "flag", QString("")).dump(),
            R"({"id":"m2","lng":1.0,"lat":2.0,"icon":"flag","label":""})");
}

// Attributes come out sorted by key, MJ before XB, although given the other way round. Values stay
// text, which keeps the leading zero of 012.
TEST(MapSnapshotJson, SelectionWithOneFeatureCarriesAttributesAndBounds) {
  SelectionInfo one{"7", {4}, AttrMap{{"XB", "012"}, {"MJ", "3.5"}}, BoundsWgs84{1, 2, 3, 4}};
  EXPECT_EQ(one.toJson().dump(),
            R"({"layerId":"7","featureIndices":[4],"featureCount":1,)"
            R"("attributes":{"MJ":"3.5","XB":"012"},"boundsWgs84":[1.0,2.0,3.0,4.0]})");
}

TEST(AgentMapProvider, AnswersTheInstalledMapOrNull) {
  struct Bridge : AgentMapBridge {};
  Bridge bridge;
  AgentMapProvider& provider = AgentMapProvider::instance();
  // Fetched before the installs below, so the callable must ask the provider afresh on each call
  // rather than hold on to one map.
  const AgentMapStateProvider get = AgentMapProvider::mapStateProvider();
  provider.install({});
  // An empty function must be answered with null; calling it would throw std::bad_function_call.
  EXPECT_EQ(get(), nullptr);
  AgentMapBridge* open = &bridge;
  // open is captured by reference, so setting it to null below acts like a map closing without a
  // new install.
  provider.install([&open] { return open; });
  EXPECT_EQ(get(), &bridge);
  EXPECT_TRUE(bridge.snapshot().layers.isEmpty());
  open = nullptr;
  EXPECT_EQ(get(), nullptr);
  // The provider outlives this test and the installed lambda refers to a local variable, so it is
  // removed before returning.
  provider.install({});
}
