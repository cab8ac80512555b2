// One-shot feature edits: refusals, what they change, and that they keep untouched vertices,
// the layer's area facts and changes made while they waited.
#include "bridge_fixture.h"

#include "core/async/when_finished.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/editing/map_edit_part.h"

#include <functional>

#include <cmath>
#include <numbers>

namespace terrakit::test {
namespace {

// The helpers here build a layer in memory, put it on top of the hub's layer list and hand it
// back, so a test can run an edit by layer id and then look at the same layer object. Most refusal
// checks compare the `layer->data` pointer before and after: an equal pointer shows that the layer
// still holds the LayerData it had.
class IndustryOpsEditsTest : public BridgeFixture {
protected:
  IndustryOpsPart& ops() { return state().industryOps(); }

  // Squares of 0.005° along the parallel `lat`, the record "n" = the index.
  std::shared_ptr<MapLayer> addSquaresAt(const QString& id, int n, double lat) {
    // Square i spans 116 + 0.01·i to 116.005 + 0.01·i degrees, which leaves a gap of 0.005° to the
    // next one, so no two squares share a vertex.
    std::vector<LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116 + i * 0.01, lat, 116.005 + i * 0.01, lat + 0.005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(features));
    data->fieldNames = {"n"};
    // Records are matched to features by position, so they are appended in the order in which the
    // features were packed.
    for (int i = 0; i < n; ++i) data->attrs << AttrMap{{"n", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // The "LineString" argument to the packer is what makes this a line layer; without it the
  // polygon case below would not be a mismatch. The layer has one line of two positions and no
  // records.
  std::shared_ptr<MapLayer> addLines(const QString& id) {
    std::vector<LngLatFeature> features{{{{{116, 39}, {116.01, 39.01}}}}};
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, "LineString"));
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::blue), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // Waits for the session to begin before storing it, so a test can use the session as soon as
  // this returns. Storing it in `_editSession` is what makes the hub treat the layer as being
  // edited.
  std::shared_ptr<EditSession> edit(const std::shared_ptr<MapLayer>& layer) {
    auto session = std::make_shared<EditSession>(layer);
    session->beginAsync().waitForFinished();
    state().edit()._editSession = session;
    return session;
  }

  // Positions are longitude, latitude in degrees, and the fifth repeats the first because a
  // GeoJSON ring has to be closed.
  static Json polygon(double x0, double y0, double x1, double y1) {
    return Json{
        {"type", "Polygon"},
        {"coordinates", Json::array({Json::array({Json::array({x0, y0}), Json::array({x1, y0}),
                                                  Json::array({x1, y1}), Json::array({x0, y1}),
                                                  Json::array({x0, y0})})})}};
  }
};

TEST_F(IndustryOpsEditsTest, GeometryThatDoesNotFitTheLayerIsRefusedAndChangesNothing) {
  auto lines = addLines("l");
  // Holding the old pointer keeps that LayerData alive, so a replacement could not reuse its
  // address and pass the comparison by chance.
  const auto before = lines->data;
  struct Case {
    const char* what;
    Json geometry;
  };
  // Each case has its own reason to be refused: a type the layer does not hold, a line with fewer
  // than the two positions a line needs, and a type GeoJSON does not define.
  const Case cases[] = {
      {"polygon into a line layer", polygon(116, 39, 116.01, 39.01)},
      {"one-position line",
       Json{{"type", "LineString"}, {"coordinates", Json::array({Json::array({116, 39})})}}},
      {"unknown type", Json{{"type", "Circle"}, {"coordinates", Json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(finish(ops().addFeatureToLayer("l", c.geometry, {})).has_value());
    EXPECT_EQ(lines->data, before);
  }
  // The geometry is a proper polygon here, so the refusal comes from the id, which no layer has.
  EXPECT_FALSE(finish(ops().addFeatureToLayer("missing", polygon(0, 0, 1, 1), {})).has_value());
}

TEST_F(IndustryOpsEditsTest, AddingAppendsAndClearsWhatWasDerivedFromTheOldFeatures) {
  auto layer = addSquares("a", "A", 3);
  // Both lists hold one entry per feature. With three entries for four features they would no
  // longer match, which is why the edit has to clear them.
  layer->filterMask = QList<bool>{true, false, true};
  layer->featureColors = QList<int>{1, 2, 3};
  // The record has one field the layer knows and one it lacks; the unknown "extra" is expected at
  // the end of `fieldNames`.
  const auto index = finish(tools().addFeatureToLayer("a", polygon(117, 39, 117.01, 39.01),
                                                      AttrMap{{"n", "新"}, {"extra", "x"}}));
  // The old features hold indices 0 to 2, so the appended one answers 3.
  ASSERT_EQ(index, 3);
  EXPECT_EQ(layer->data->featureCount, 4);
  EXPECT_FALSE(layer->filterMask.has_value());
  EXPECT_FALSE(layer->featureColors.has_value());
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"n", "extra"}));
  EXPECT_EQ(layer->data->attrsAt(3)->value("n"), "新");
}

TEST_F(IndustryOpsEditsTest, DeletingCountsDistinctIndicesWithinTheLayerAndClearsItsSelection) {
  auto layer = addSquares("a", "A", 10);
  // Selected indices go stale after a delete: index 3 would then mean what was feature 4.
  state().selection().selectFeatures(layer, {1, 3});
  // Index 3 counts once although it is given twice, and 99 lies beyond the last index 9, so the
  // answer is 1.
  EXPECT_EQ(finish(tools().deleteFeatures("a", {3, 3, 99})), 1);
  EXPECT_EQ(layer->data->featureCount, 9);
  // Former feature 4 has moved down into the freed place and brought its record along.
  EXPECT_EQ(layer->data->attrsAt(3)->value("n"), "4");
  EXPECT_FALSE(state().selection().layer());
  // No valid index still answers 0.
  EXPECT_EQ(finish(tools().deleteFeatures("a", {-1, 50})), 0);
  EXPECT_EQ(layer->data->featureCount, 9);
}

TEST_F(IndustryOpsEditsTest, MovingByMetresEastAtSixtyDegreesUsesTheShrunkScale) {
  auto layer = addSquaresAt("a", 2, 60);
  const double lng0 = layer->data->srcXY[0];
  // `srcXY` is a flat list of longitude and latitude. A square takes 4 vertices × 2 = 8 numbers,
  // so index 8 is the first longitude of square 1.
  const double other = layer->data->srcXY[8];
  ASSERT_TRUE(finish(tools().moveFeatureByMeters("a", 0, 100, 0)));
  // The angle in radians for 100 m along the parallel: cos 60° × 6378137 m gives a radius of
  // 3189068.5 m, and 100 / 3189068.5 is about 3.136e-5, or 0.0018°.
  const double expected = 100.0 / (0.5 * 6378137.0);
  // The box centre lies 0.0025° north of 60°: the scale differs from cos 60° by < 1e-4.
  EXPECT_NEAR((layer->data->srcXY[0] - lng0) * std::numbers::pi / 180 / expected, 1.0, 2e-4);
  // Only the addressed feature moves; the neighbour's number must be exactly equal, not merely
  // close.
  EXPECT_EQ(layer->data->srcXY[8], other);
  // With two squares the valid indices are 0 and 1, so 2 is the first one out of range.
  EXPECT_FALSE(finish(tools().moveFeatureByMeters("a", 2, 100, 0)));
}

TEST_F(IndustryOpsEditsTest, DeletingKeepsOtherVerticesExactAndTheLayersAreaFacts) {
  // The latitude has twelve decimals, so a detour through rounded text or another projection would
  // show up in the exact comparisons below.
  auto layer = addSquaresAt("a", 4, 39.123456789012);
  layer->sourcePath = QStringLiteral("/tmp/never_read.gpkg");
  layer->data->crsName = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E");
  layer->data->recommendedAreaMode = 0;
  // Taken by value before the delete, because the old coordinates are needed once `layer->data`
  // has moved on.
  const Float64Array before = layer->data->srcXY;
  ASSERT_EQ(finish(tools().deleteFeatures("a", {1})), 1);
  const LayerData& after = *layer->data;
  // One square less means 32 − 8 = 24 numbers. The assertion also protects the loops below, which
  // would otherwise read past the end of `before`.
  ASSERT_EQ(after.srcXY.size(), before.size() - 8);
  // Feature 0 keeps its 4 vertices, features 2 and 3 follow; bit-identical doubles.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(after.srcXY[k], before[k]) << k;
  // The removed square held numbers 8 to 15, so what is now at 8 stood at 16 before.
  for (int k = 8; k < after.srcXY.size(); ++k) EXPECT_EQ(after.srcXY[k], before[k + 8]) << k;
  EXPECT_EQ(after.crsName, "CGCS2000 / 3-degree Gauss-Kruger CM 117E");
  EXPECT_EQ(after.recommendedAreaMode, 0);
  // The close question lists the layer.
  EXPECT_TRUE(state().layers().isEditedNotExported("a"));
}

TEST_F(IndustryOpsEditsTest, RefusedWhileEditedOrPartlyLoaded) {
  auto edited = addSquares("a", "A", 3);
  auto partial = addSquares("b", "B", 3);
  // The second reason for a refusal: with only part of the features in memory, an edit would work
  // on an incomplete layer.
  partial->data->truncated = true;
  // Only "a" gets a session; "b" has to be refused for its `truncated` flag alone.
  edit(edited);
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    const auto data = state().agentBridge()._vectorById(id)->data;
    // Index 0 exists in both layers, so nothing but the state of the layer can be the reason for
    // the refusal.
    EXPECT_FALSE(finish(tools().deleteFeatures(id, {0})).has_value());
    EXPECT_FALSE(finish(tools().moveFeatureByMeters(id, 0, 10, 10)));
    EXPECT_EQ(state().agentBridge()._vectorById(id)->data, data);
  }
}

TEST_F(IndustryOpsEditsTest, AChangeMadeWhileTheEditWaitsIsNotOverwritten) {
  // `meanwhile` runs after the delete has started and before the records it waits for arrive.
  struct Case {
    const char* what;
    std::function<void(const std::shared_ptr<MapLayer>&)> meanwhile;
  };
  const Case cases[] = {
      {"a field written in place",
       [this](const std::shared_ptr<MapLayer>& layer) {
         // Writing in place leaves the `data` pointer as it was, so comparing pointers alone would
         // miss this change; the raised `recordRevision` is what gives it away.
         state().setState([&] {
           layer->data->fieldNames << "新字段";
           ++layer->data->recordRevision;
         });
       }},
      {"new data",
       [](const std::shared_ptr<MapLayer>& layer) {
         // The copy has equal contents, so here the new pointer is the only trace of the change.
         layer->data = std::make_shared<LayerData>(*layer->data);
       }},
      {"a session opened", [this](const std::shared_ptr<MapLayer>& layer) { edit(layer); }},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString id = QStringLiteral("w%1").arg(k++);
    auto layer = addSquaresAt(id, 3, 39);
    // The records come from the layer's file, and the read waits until released.
    const QList<AttrMap> stored = layer->data->attrs;
    // With no records in memory, but a source path and file ids, the delete has to ask the
    // attribute loader and so stays pending.
    layer->data->attrs.clear();
    layer->sourcePath = QStringLiteral("/nowhere/w.shp");
    for (int i = 0; i < stored.size(); ++i) layer->data->srcFid << i;
    Completer<QList<AttrMap>> read;
    // The lambda returns the future of the same completer that the test completes further down, so
    // the test decides when the read ends.
    state().attributes()._readAttrsByFid = [read](const QString&, const Int64Array&, int) {
      return read.future();
    };
    // The order matters: start the delete, make the change, then release the read. Completing the
    // read any earlier would let the delete finish before there is anything to overwrite.
    const auto pending = tools().deleteFeatures(id, {0});
    c.meanwhile(layer);
    // Taken after the change, so the "new data" case is compared with the replacement and not with
    // the data the layer started with.
    const auto data = layer->data;
    read.complete(stored);
    EXPECT_FALSE(finish(pending).has_value());
    EXPECT_EQ(layer->data, data);
    EXPECT_EQ(layer->data->featureCount, 3);
    // Drops whatever session a case opened, so the cases do not depend on their order.
    state().edit()._editSession.reset();
  }
}

TEST_F(IndustryOpsEditsTest, EditHistoryReadsOnlyTheSessionOfThatLayer) {
  auto a = addSquares("a", "A", 2);
  addSquares("b", "B", 2);
  // The layer exists but no session is open, so there is no history to answer.
  EXPECT_FALSE(tools().editHistory("a").has_value());
  auto session = edit(a);
  EXPECT_FALSE(tools().editHistory("b").has_value());
  // The command maps a feature index to the features that take its place; an empty list for index
  // 0 removes that feature. The second argument is the label that the history shows.
  session->apply(std::make_unique<ReplaceFeaturesCmd>(QMap<int, QList<EditableFeature>>{{0, {}}},
                                                      QStringLiteral("删除要素")));
  const auto history = tools().editHistory("a");
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ((*history)["undo"], Json::array({"删除要素"}));
  // Nothing has been undone yet, so redo is an empty array and not null.
  EXPECT_EQ((*history)["redo"], Json::array());
  EXPECT_TRUE((*history)["can_undo"].get<bool>());
  EXPECT_FALSE((*history)["can_redo"].get<bool>());
  EXPECT_TRUE((*history)["dirty"].get<bool>());
}

TEST_F(IndustryOpsEditsTest, PreciseSketchPointNeedsASketch) {
  EXPECT_FALSE(tools().addPreciseSketchPoint(10, 0));
}

TEST_F(IndustryOpsEditsTest, ReplacementStepsFollowTheEngineOutput) {
  auto layer = addSquares("a", "A", 3);
  const QList<EditableFeature> features = IndustryOpsPart::_unpackAllFeatures(*layer->data);
  // The features are written in the order of the given list, not in layer order, and each carries
  // its layer index as "_idx". The first one written is therefore feature 2.
  const QString fc = IndustryOpsPart::_featsFcWithIdx(features, {2, 0});
  const Json doc = Json::parse(fc.toStdString());
  ASSERT_EQ(doc["features"].size(), 2u);
  EXPECT_EQ(doc["features"][0]["properties"]["_idx"], 2);

  // Two outputs for feature 1 replace it in order; an output without "_idx" is ignored.
  Json out = doc;
  // Both outputs now claim feature 1, though their records still come from features 2 and 0. That
  // makes it visible below whose record ends up where.
  out["features"][0]["properties"]["_idx"] = 1;
  out["features"][1]["properties"]["_idx"] = 1;
  out["features"].push_back(out["features"][0]);
  out["features"][2]["properties"].erase("_idx");
  IndustryOpsPart::FeatureReplacements replacements;
  IndustryOpsPart::_collectReplacementsList(QString::fromStdString(out.dump()), replacements,
                                            "Polygon");
  ASSERT_EQ(replacements.size(), 1);
  ASSERT_EQ(replacements[1].size(), 2);
  EXPECT_EQ(replacements[1][0].attrs.value("n"), "2");
  // True means that replacements are left after the unchanged ones are dropped; two outputs for
  // one feature stay.
  EXPECT_TRUE(IndustryOpsPart::_removeUnchangedListReplacements(features, replacements));
  const auto rebuilt = IndustryOpsPart::_rebuildWithReplacements(features, replacements);
  // Feature 1 gives way to its two outputs, so 3 − 1 + 2 = 4 features, with "n" running 0, 2, 0,
  // 2.
  ASSERT_EQ(rebuilt.size(), 4);
  EXPECT_EQ(rebuilt[1].attrs.value("n"), "2");
  EXPECT_EQ(rebuilt[2].attrs.value("n"), "0");

  // A single output equal to its input is dropped.
  IndustryOpsPart::FeatureReplacements same;
  // `fc` is the input itself, so features 2 and 0 each come back unchanged, both are dropped and
  // the answer is false.
  IndustryOpsPart::_collectReplacementsList(fc, same, "Polygon");
  EXPECT_FALSE(IndustryOpsPart::_removeUnchangedListReplacements(features, same));

  // A geometry without coordinates has no extent.
  EXPECT_FALSE(IndustryOpsPart::_geomBboxMerc(Json{{"type", "Point"}}).has_value());
  const auto box = IndustryOpsPart::_geomBboxMerc(polygon(0, 0, 90, 0));
  ASSERT_TRUE(box.has_value());
  // Entry 2 is the largest x. It is in radians, so 90° of longitude becomes π/2.
  EXPECT_NEAR((*box)[2], std::numbers::pi / 2, 1e-12);
}

}  // namespace
}  // namespace terrakit::test
