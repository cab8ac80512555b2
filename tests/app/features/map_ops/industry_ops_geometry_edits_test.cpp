// Geometry edits: merging, cutting, hole filling, parts in the edit session and polygons from
// coordinates, through the engine.
#include "bridge_fixture.h"

#include "features/editing/edit_session.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/editing/map_edit_part.h"

#include <limits>

namespace terrakit::test {
namespace {

// The layers here are small squares whose "n" records their original index, so a test can tell
// after an edit which feature ended up where. Ring counts show what became of the geometry: an
// outer ring per part and another for each hole.
class IndustryOpsGeometryEditsTest : public BridgeFixture {
protected:
  std::shared_ptr<MapLayer> addFeatures(const QString& id, const std::vector<LngLatFeature>& fs) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(fs));
    data->fieldNames = {"n"};
    // "n" is set once from the starting position and is not renumbered by an edit, which is what
    // makes it a usable mark.
    for (size_t i = 0; i < fs.size(); ++i) data->attrs << AttrMap{{"n", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // The session is begun in full before it is stored, since the parts test reads its `working`
  // features directly.
  std::shared_ptr<EditSession> edit(const std::shared_ptr<MapLayer>& layer) {
    auto session = std::make_shared<EditSession>(layer);
    session->beginAsync().waitForFinished();
    state().edit()._editSession = session;
    return session;
  }

  // Builds the cutters. The ring is closed by repeating its first position.
  static Json box(double x0, double y0, double x1, double y1) {
    return Json{
        {"type", "Polygon"},
        {"coordinates", Json::array({Json::array({Json::array({x0, y0}), Json::array({x1, y0}),
                                                  Json::array({x1, y1}), Json::array({x0, y1}),
                                                  Json::array({x0, y0})})})}};
  }
  static QString n(const MapLayer& layer, int i) { return layer.data->attrsAt(i)->value("n"); }
};

TEST_F(IndustryOpsGeometryEditsTest, TwoTouchingSquaresMergeIntoOneLastFeature) {
  // Squares 0 and 1 touch along 116.01°E; 2 lies apart.
  auto layer = addFeatures("a", {{boxRing(116, 39, 116.01, 39.01)},
                                 {boxRing(116.01, 39, 116.02, 39.01)},
                                 {boxRing(117, 39, 117.01, 39.01)}});
  state().selection().selectFeatures(layer, {0, 1});
  // The last argument names the feature whose record the merged one keeps, here feature 1.
  const auto out = finish(tools().mergeFeatures("a", {0, 1}, 1));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (Json{{"merged_count", 2}, {"new_feature_count", 2}}));
  // The merged feature goes to the end, so the square that lies apart moves from index 2 to 0.
  EXPECT_EQ(n(*layer, 0), "2");
  EXPECT_EQ(n(*layer, 1), "1");
  // The merged square is one ring.
  EXPECT_EQ(layer->data->ringCount(), 2);
  // The selection named indices 0 and 1, which now mean other features, so it is dropped.
  EXPECT_FALSE(state().selection().layer());
  // Two features are left, so index 9 does not exist, and one bad index refuses the whole merge.
  EXPECT_FALSE(finish(tools().mergeFeatures("a", {0, 9}, std::nullopt)).has_value());
}

TEST_F(IndustryOpsGeometryEditsTest, AnUnconvertibleInputMergesNothing) {
  // Feature 1 has a position that is not a number: the engine cannot read it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Squares 0 and 2 touch and could be merged without feature 1. The merge must still be refused,
  // or a requested feature would be left out unnoticed.
  auto layer = addFeatures("a", {{boxRing(116, 39, 116.01, 39.01)},
                                 {LngLatRing{{{nan, 39}, {116.02, 39}, {116.02, 39.01}}}},
                                 {boxRing(116.01, 39, 116.02, 39.01)}});
  const auto data = layer->data;
  EXPECT_FALSE(finish(tools().mergeFeatures("a", {0, 1, 2}, std::nullopt)).has_value());
  EXPECT_EQ(layer->data, data);
}

TEST_F(IndustryOpsGeometryEditsTest, CutWordsAndTheirTargets) {
  auto layer = addFeatures("a", {{boxRing(116, 39, 116.01, 39.01)},
                                 {boxRing(116.02, 39, 116.03, 39.01)},
                                 {boxRing(116.04, 39, 116.05, 39.01)},
                                 {boxRing(116.06, 39, 116.07, 39.01)},
                                 {boxRing(116.08, 39, 116.09, 39.01)}});
  // Lies wholly inside feature 4 (116.08 to 116.09°E, 39 to 39.01°N) and clear of the other four,
  // so the chosen index decides between a hit and a miss.
  const Json cutter = box(116.083, 39.003, 116.087, 39.007);
  const auto data = layer->data;
  // Refused: an unknown word, shrink without exactly one index, the cut word of the editor.
  EXPECT_FALSE(finish(tools().geometryCut("a", "cut", cutter, QList<int>{4})).has_value());
  EXPECT_FALSE(finish(tools().geometryCut("a", "shrink", cutter, QList<int>{3, 4})).has_value());
  EXPECT_FALSE(finish(tools().geometryCut("a", "shrink", cutter, std::nullopt)).has_value());
  // A cutter that misses its target changes nothing: null, untouched.
  EXPECT_FALSE(finish(tools().geometryCut("a", "clip", cutter, QList<int>{0})).has_value());
  // An erase that gives its target back (closed by the engine) changes nothing either.
  EXPECT_FALSE(finish(tools().geometryCut("a", "erase", cutter, QList<int>{0})).has_value());
  // One check covers all the refused and fruitless cuts above: not one of them replaced the data.
  EXPECT_EQ(layer->data, data);

  // [4, 4] is one target.
  const auto erased = finish(tools().geometryCut("a", "erase", cutter, QList<int>{4, 4}));
  ASSERT_TRUE(erased.has_value());
  // Erasing from the inside of a square makes a hole and not another feature, so the count stays
  // 5.
  EXPECT_EQ(*erased, (Json{{"affected", 1}, {"result_count", 5}, {"op", "erase"}}));
  EXPECT_EQ(layer->data->ringCount(), 6);  // feature 4 got a hole

  // A clip of the whole layer by a box over features 0 and 1 deletes the others.
  const auto clipped =
      finish(tools().geometryCut("a", "layer_clip", box(115.9, 38.9, 116.025, 39.1), {}));
  ASSERT_TRUE(clipped.has_value());
  // All five features count as affected, including the three that the clip removes.
  EXPECT_EQ((*clipped)["affected"], 5);
  EXPECT_EQ((*clipped)["result_count"], 2);
  EXPECT_EQ(n(*layer, 0), "0");
  EXPECT_EQ(n(*layer, 1), "1");
}

TEST_F(IndustryOpsGeometryEditsTest, SplitPutsThePiecesInTheSquaresPlace) {
  auto layer =
      addFeatures("a", {{boxRing(116, 39, 116.01, 39.01)}, {boxRing(116.02, 39, 116.03, 39.01)}});
  // Runs along the middle of square 0 and past it at both ends, from 38.99 to 39.02, so it divides
  // the square completely.
  const Json line{
      {"type", "LineString"},
      {"coordinates", Json::array({Json::array({116.005, 38.99}), Json::array({116.005, 39.02})})}};
  const auto out = finish(tools().geometryCut("a", "split_line", line, QList<int>{0}));
  ASSERT_TRUE(out.has_value());
  // Two pieces and the untouched square make 3.
  EXPECT_EQ((*out)["result_count"], 3);
  // Both pieces take the record of the square they came from and stand in its place, which pushes
  // the other square from index 1 to 2.
  EXPECT_EQ(n(*layer, 0), "0");
  EXPECT_EQ(n(*layer, 1), "0");
  EXPECT_EQ(n(*layer, 2), "1");
}

TEST_F(IndustryOpsGeometryEditsTest, FillHolesDropsHolesAndRepacksOnlyWhenOneWasFilled) {
  auto plain = addFeatures("p", {{boxRing(116, 39, 116.01, 39.01)}});
  const auto data = plain->data;
  // Without an index every feature is looked at. Finding no hole is an answer of 0, not a refusal.
  EXPECT_EQ(finish(tools().fillHoles("p", std::nullopt)), (Json{{"filled", 0}}));
  // With nothing filled the layer keeps its LayerData, so a fruitless call does not count as a
  // change of data.
  EXPECT_EQ(plain->data, data);

  auto holed = addFeatures(
      "h", {{boxRing(116, 39, 116.01, 39.01), boxRing(116.002, 39.002, 116.004, 39.004, true)},
            {boxRing(116.02, 39, 116.03, 39.01)}});
  EXPECT_EQ(finish(tools().fillHoles("h", std::nullopt)), (Json{{"filled", 1}}));
  // Three rings before, two after: only the outer rings are left.
  EXPECT_EQ(holed->data->ringCount(), 2);
  EXPECT_EQ(n(*holed, 0), "0");
}

TEST_F(IndustryOpsGeometryEditsTest, PartsAreManagedOnlyInTheSession) {
  // Two parts, the second with a hole.
  auto layer =
      addFeatures("a", {{boxRing(116, 39, 116.01, 39.01), boxRing(116.02, 39, 116.03, 39.01),
                         boxRing(116.022, 39.002, 116.024, 39.004, true)},
                        {boxRing(117, 39, 117.01, 39.01)}});
  // Feature 0 does have two parts, so the missing session is the only reason for this refusal.
  EXPECT_FALSE(
      finish(tools().manageGeometryParts("a", "explode_parts", 0, std::nullopt)).has_value());
  auto session = edit(layer);
  // Feature 1 has a single part and nothing to take apart.
  EXPECT_FALSE(
      finish(tools().manageGeometryParts("a", "explode_parts", 1, std::nullopt)).has_value());
  EXPECT_FALSE(finish(tools().manageGeometryParts("a", "rotate", 0, std::nullopt)).has_value());
  const auto out = finish(tools().manageGeometryParts("a", "explode_parts", 0, std::nullopt));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["part_count"], 2);
  // Feature 0 is replaced by its two parts: 2 − 1 + 2 = 3.
  EXPECT_EQ((*out)["feature_count"], 3);
  EXPECT_EQ(session->working[1].rings.size(), 2);
  // The hole has to follow the part that surrounds it; with the other part it would lie outside
  // its outer ring.
  EXPECT_EQ(session->working[1].holes, (QList<bool>{false, true}));
  // A single label also shows that the refused calls before it left no undo step.
  EXPECT_EQ(session->undoHistoryLabels(), QStringList{"拆分部件"});

  // The last argument counts holes and not rings: hole 0 is the second ring of this feature.
  const auto hole = finish(tools().manageGeometryParts("a", "delete_hole", 1, 0));
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ((*hole)["hole_index"], 0);
  EXPECT_EQ(session->working[1].rings.size(), 1);
  // The newest step stands first in the undo labels.
  EXPECT_EQ(session->undoHistoryLabels().first(), "删除洞");
}

TEST_F(IndustryOpsGeometryEditsTest, PolygonsFromCoordinatesCloseRingsAndCountSkippedGroups) {
  // The first group is an open triangle. The second has only two positions, which cannot enclose
  // an area, so it is skipped.
  const QList<QList<QList<double>>> groups{{{116, 39}, {116.01, 39}, {116.01, 39.01}},
                                           {{117, 39}, {117.01, 39}}};
  // 4326 is the EPSG code of WGS 84 longitude and latitude, so the numbers are degrees.
  const auto out = finish(tools().buildPolygonsFromCoords(groups, {Json{{"名称", "甲"}}}, 4326));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["polygon_count"], 1);
  EXPECT_EQ((*out)["skipped"], 1);
  auto layer = state().agentBridge()._vectorById(
      QString::fromStdString((*out)["new_layer_id"].get<std::string>()));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name, "坐标导入");
  ASSERT_EQ(layer->data->featureCount, 1);
  // Three positions were given, and the fourth is the repeated first one that closes the ring.
  EXPECT_EQ(layer->data->ringCounts.first(), 4u);
  EXPECT_EQ(layer->data->attrsAt(0)->value("名称"), "甲");
  // When every group is skipped the answer is null, where a mix of good and bad groups answers a
  // count.
  EXPECT_FALSE(finish(tools().buildPolygonsFromCoords({{{1, 2}, {3, 4}}}, {}, 4326)).has_value());
}

}  // namespace
}  // namespace terrakit::test
