// The assistant's geometry analysis on a map hub that is never shown: result layer names, answer
// keys, result metadata and their fingerprints, relate indices, filters, edit sessions, and the
// export of one layer to a file.
#include "bridge_fixture.h"

#include "core/agent/result_layer_identity.h"
#include "core/error.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_geojson.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operations.h"
#include "support/save_picker.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace terrakit;
using terrakit::test::boxRing;
using terrakit::test::BridgeFixture;
using terrakit::test::LngLatFeature;
using terrakit::test::packLngLatLayer;

namespace {

using Answer = std::optional<Json>;

// Metres per degree of latitude and of longitude at 30°N on the WGS 84 ellipsoid.
constexpr double kLatMetres = 110852.4;
// 100 m are about 0.001036° of longitude but only 0.000902° of latitude here, hence the two
// factors.
constexpr double kLonMetres = 96486.3;

// A box of `w` × `h` metres with its south-west corner `dx`, `dy` metres from (117°E, 30°N).
LngLatFeature metreBox(double dx, double dy, double w, double h) {
  // Both factors are fixed for 30°N, so the sizes hold only near that latitude. A corner at `dx`
  // 200 lies at about 117.002073°E.
  const double x0 = 117 + dx / kLonMetres, y0 = 30 + dy / kLatMetres;
  return {boxRing(x0, y0, x0 + w / kLonMetres, y0 + h / kLatMetres)};
}

// Keys in the order the object keeps them. The tests compare with lists that are not sorted, so
// the order of an answer's keys is checked as well as their names.
QStringList keysOf(const Json& j) {
  QStringList out;
  for (auto it = j.begin(); it != j.end(); ++it) out << QString::fromStdString(it.key());
  return out;
}

class AnalysisOps : public BridgeFixture {
protected:
  // Field "a" is the feature's index and "b" is "x" in every feature, so a dissolve by "b" finds
  // one group.
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name,
                                     const std::vector<LngLatFeature>& features,
                                     const QString& type = QStringLiteral("Polygon")) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, type));
    data->fieldNames = {QStringLiteral("a"), QStringLiteral("b")};
    for (size_t i = 0; i < features.size(); ++i)
      data->attrs << AttrMap{{"a", QString::number(i)}, {"b", QStringLiteral("x")}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // `n` boxes of 100 m, 200 m apart along the parallel.
  std::shared_ptr<MapLayer> addRow(const QString& id, int n) {
    std::vector<LngLatFeature> boxes;
    // Box i covers i * 200 to i * 200 + 100 metres, so box 3 lies at 600 to 700, and a gap of 100
    // m keeps neighbours from touching.
    for (int i = 0; i < n; ++i) boxes.push_back(metreBox(i * 200, 0, 100, 100));
    return addLayer(id, id, boxes);
  }
  std::shared_ptr<MapLayer> addRoad() {
    return addLayer("road", QStringLiteral("道路"),
                    {{test::LngLatRing{{QPointF(117, 30), QPointF(117.01, 30.005)}, false}}},
                    QStringLiteral("LineString"));
  }
  // Null when there is no answer, or when its layer id is absent or null, as it is for an
  // operation that changed nothing.
  std::shared_ptr<MapLayer> layerOf(const Answer& a) {
    if (!a || !a->contains("new_layer_id") || !(*a)["new_layer_id"].is_string()) return nullptr;
    return bridge()._vectorById(QString::fromStdString((*a)["new_layer_id"].get<std::string>()));
  }
  // Describes the layer as it is at the time of the call, so expected arguments must be built
  // before the layer is edited.
  Json identity(const MapLayer& l) { return AgentBridgePart::_agentLayerIdentity(l, nullptr); }
  static QString fingerprintOf(const MapLayer& l) {
    return QString::fromStdString(l.metadata.value("agentFingerprint", std::string()));
  }
  // Computed by the core function itself, so the tests check which arguments enter the
  // fingerprint, not how it is formed.
  static QString fingerprint(const char* op, const Json& args) {
    return agentResultFingerprint(QString::fromUtf8(op), args);
  }
  // The failure text of a future that fails.
  template <typename T>
  QString failureOf(const QFuture<T>& f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    try {
      QFuture<T>(f).waitForFinished();
    } catch (...) {
      return errorText(std::current_exception());
    }
    return {};
  }
  int layerCount() const { return int(state().layers().size()); }
};

// ---- Buffer and result metadata -------------------------------------------------------------

TEST_F(AnalysisOps, BufferNamesTheLayerByTheDistanceAndFingerprintsItsSourceAsItWas) {
  const auto road = addRoad();
  // Taken before the buffer starts and before the edit below: the fingerprint must match this
  // state of the road, not the one at the time the result arrives.
  const Json args{
      {"layer", identity(*road)}, {"distance_m", 10.0}, {"dissolve", false}, {"scope", "all"}};
  auto running = tools().bufferLayer("road", false, "all", 10);
  // An edit while the worker runs changes neither the result nor the identity recorded.
  ++road->data->recordRevision;
  const Answer first = finish(running);
  ASSERT_TRUE(first);
  EXPECT_EQ(keysOf(*first),
            QStringList({"new_layer_id", "result_feature_count", "distance_m", "dissolved"}));
  // The distance went in as a whole number and must come back as a float, which also shows in the
  // layer name as 10.0.
  EXPECT_TRUE((*first)["distance_m"].is_number_float());
  EXPECT_EQ((*first)["distance_m"].get<double>(), 10.0);
  EXPECT_EQ((*first)["dissolved"], false);
  EXPECT_EQ((*first)["result_feature_count"], 1);
  const auto result = layerOf(first);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, QStringLiteral("道路_缓冲10.0m"));
  EXPECT_EQ(result->metadata.value("agentOperation", std::string()), "buffer");
  EXPECT_EQ(fingerprintOf(*result), fingerprint("buffer", args));
  // Its total area arrives measured, the very sum of its features' areas.
  EXPECT_GT(result->data->geodesicAreaM2, 0);
  // The doubles are compared exactly, with no tolerance, so a total summed in another order or on
  // another area basis could fail here.
  EXPECT_EQ(result->data->geodesicAreaM2,
            sumPositiveFinite(result->featureAreasM2(AreaBasis::ellipsoidal())));

  // Unchanged since: the same fingerprint; after an edit: another.
  const auto again = layerOf(finish(tools().bufferLayer("road", false, "all", 10)));
  ASSERT_TRUE(again);
  // Two results of the same input are different layers with the same fingerprint, as it covers the
  // operation and its arguments and not the layer made.
  EXPECT_EQ(fingerprintOf(*again),
            fingerprintOf(*layerOf(finish(tools().bufferLayer("road", false, "all", 10)))));
  ++road->data->recordRevision;
  const auto edited = layerOf(finish(tools().bufferLayer("road", false, "all", 10)));
  ASSERT_TRUE(edited);
  EXPECT_NE(fingerprintOf(*edited), fingerprintOf(*again));

  // The distance keeps its shortest decimal form; a merged buffer says so.
  EXPECT_EQ(LayerOperations::_bufferLayerName(QStringLiteral("道路"), 2.5),
            QStringLiteral("道路_缓冲2.5m"));
  const Answer merged = finish(tools().bufferLayer("road", true, "all", 2.5));
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["dissolved"], true);
  EXPECT_EQ(layerOf(merged)->name, QStringLiteral("道路_缓冲2.5m"));
  // An empty scope answers nothing.
  EXPECT_FALSE(finish(tools().bufferLayer("road", false, "selected", 10)));
  EXPECT_FALSE(finish(tools().bufferLayer("missing", false, "all", 10)));
}

TEST_F(AnalysisOps, ToolbarOperationsRecordTheirArgumentsByTheTableKeys) {
  // The two boxes of "a" share the edge at 100 m, and "b" covers 50 to 150 m both ways, so it
  // overlaps both. Each operation of the table therefore has a result.
  const auto a = addLayer("a", "甲", {metreBox(0, 0, 100, 100), metreBox(100, 0, 100, 100)});
  const auto b = addLayer("b", "乙", {metreBox(50, 50, 100, 100)});
  struct Case {
    const char* operation;
    // A function, so that an operation starts only when its turn comes, after the one before has
    // finished.
    std::function<QFuture<Answer>()> run;
    Json args;
  };
  // The expected arguments are worked out here, before the first operation runs; they still hold
  // later because the operations leave "a" and "b" unedited. A dissolve without a field has no
  // "field" key at all, not one with null.
  const std::vector<Case> cases = {
      {"overlay", [&] { return tools().overlayLayers("a", "b", "intersection"); },
       Json{{"a_layer", identity(*a)}, {"b_layer", identity(*b)}, {"op", "intersection"}}},
      {"clip", [&] { return tools().clipLayer("a", "b"); },
       Json{{"a_layer", identity(*a)}, {"b_layer", identity(*b)}}},
      {"dissolve", [&] { return tools().dissolveLayer("a", std::nullopt, "all"); },
       Json{{"layer", identity(*a)}, {"scope", "all"}}},
      {"dissolve", [&] { return tools().dissolveLayer("a", QStringLiteral("b"), "all"); },
       Json{{"layer", identity(*a)}, {"scope", "all"}, {"field", "b"}}},
  };
  for (const Case& c : cases) {
    const Answer answer = finish(c.run());
    ASSERT_TRUE(answer) << c.operation;
    const auto result = layerOf(answer);
    ASSERT_TRUE(result) << c.operation;
    EXPECT_EQ(result->metadata.value("agentOperation", std::string()), c.operation);
    EXPECT_EQ(fingerprintOf(*result), fingerprint(c.operation, c.args)) << c.operation;
  }
}

// ---- Overlay, dissolve, simplify, make-valid ------------------------------------------------

TEST_F(AnalysisOps, OverlayGivesOneFeatureOrNothing) {
  addLayer("a", "甲", {metreBox(0, 0, 100, 100)});
  addLayer("b", "乙", {metreBox(50, 50, 100, 100)});
  addLayer("far", "远", {metreBox(5000, 5000, 100, 100)});
  const Answer a = finish(tools().overlayLayers("a", "b", "intersection"));
  ASSERT_TRUE(a);
  EXPECT_EQ(keysOf(*a), QStringList({"new_layer_id", "result_feature_count", "op"}));
  EXPECT_EQ((*a)["result_feature_count"], 1);
  EXPECT_EQ(layerOf(a)->name, QStringLiteral("甲_intersection_乙"));
  const int before = layerCount();
  EXPECT_FALSE(finish(tools().overlayLayers("a", "far", "intersection")));
  EXPECT_EQ(layerCount(), before);
}

TEST_F(AnalysisOps, IntersectionOfLayersThatAlsoTouchAlongEdgesKeepsTheOverlap) {
  // Rectangles overlapping the first parcel, one touching its west edge and one the second
  // parcel's east edge.
  addLayer("parcels", "地块", {metreBox(0, 0, 100, 100), metreBox(300, 0, 100, 100)});
  // The first rectangle shares a 50 × 50 m corner with the first parcel. The second ends at 0 m,
  // where that parcel begins, and the third begins at 400 m, where the other ends, so those two
  // share only lines.
  addLayer("rects", "矩形",
           {metreBox(50, 50, 100, 100), metreBox(-100, 0, 100, 100), metreBox(400, 0, 100, 100)});
  const Answer a = finish(tools().overlayLayers("parcels", "rects", "intersection"));
  ASSERT_TRUE(a);
  // Shared edges must neither be counted nor turn the result into a line or mixed layer.
  EXPECT_EQ((*a)["result_feature_count"], 1);
  const auto result = layerOf(a);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->data->isPolygon());
}

TEST_F(AnalysisOps, DissolveByAMissingFieldNamesTheFieldsAndAddsNoLayer) {
  addRow("p", 2);
  const int before = layerCount();
  EXPECT_EQ(failureOf(tools().dissolveLayer("p", QStringLiteral("x"), "all")),
            QStringLiteral("字段不存在：x（可用：a, b）"));
  EXPECT_EQ(layerCount(), before);
}

TEST_F(AnalysisOps, SimplifyAndMakeValidThatChangeNothingReportCountsWithoutALayer) {
  addRow("p", 3);
  const int before = layerCount();
  // The boxes have only their corners, none of which can be dropped without losing the shape.
  const Answer simplified = finish(tools().simplifyLayer("p", 0.01));
  ASSERT_TRUE(simplified);
  // The key is there with a null value, and the counts still tell the caller what was examined.
  EXPECT_TRUE((*simplified)["new_layer_id"].is_null());
  EXPECT_EQ((*simplified)["removed_vertex_count"], 0);
  EXPECT_EQ((*simplified)["source_vertex_count"], (*simplified)["result_vertex_count"]);
  const Answer repaired = finish(tools().makeValidLayer("p"));
  ASSERT_TRUE(repaired);
  EXPECT_TRUE((*repaired)["new_layer_id"].is_null());
  EXPECT_EQ((*repaired)["repaired_feature_count"], 0);
  EXPECT_EQ((*repaired)["input_feature_count"], 3);
  EXPECT_EQ(layerCount(), before);
}

// ---- Relate and select by location ----------------------------------------------------------

TEST_F(AnalysisOps, RelateListsFeatureIndicesOfTheScopeNotPositionsInIt) {
  const auto a = addRow("a", 10);
  // The small boxes lie 10 m inside boxes 3 and 7: the first covers 610 to 630 m, within 600 to
  // 700.
  addLayer("b", "乙", {metreBox(3 * 200 + 10, 10, 20, 20), metreBox(7 * 200 + 10, 10, 20, 20)});
  // The scope holds two features, whose positions in it would be 0 and 1; the answer must name
  // them 3 and 7.
  state().selection().selectFeatures(a, {7, 3});
  const Answer selected = finish(tools().spatialRelateLayers("a", "b", "intersects", "selected"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(keysOf(*selected), QStringList({"matched", "total", "predicate", "matched_indices",
                                            "a_layer", "b_layer"}));
  EXPECT_EQ((*selected)["matched"], 2);
  EXPECT_EQ((*selected)["total"], 2);
  std::vector<int> listed = (*selected)["matched_indices"].get<std::vector<int>>();
  // The order within the selection is not part of the check, hence the sort.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, std::vector<int>({3, 7}));
  EXPECT_EQ((*selected)["a_layer"], "a");
  // "b" has a name that differs from its id, and the name is what the answer gives.
  EXPECT_EQ((*selected)["b_layer"], "乙");

  // The filter passes 5 to 9: feature 7 is the third of them.
  QList<bool> mask(10, false);
  for (int i = 5; i < 10; ++i) mask[i] = true;
  a->filterMask = mask;
  // The selection of 3 and 7 is still in place and must not widen a filtered scope: feature 3
  // falls outside the mask.
  const Answer filtered = finish(tools().spatialRelateLayers("a", "b", "intersects", "filtered"));
  ASSERT_TRUE(filtered);
  EXPECT_EQ((*filtered)["matched_indices"], Json::array({7}));
  // The mask is still set as well; the scope "all" looks past it.
  const Answer all = finish(tools().spatialRelateLayers("a", "b", "intersects", "all"));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["matched_indices"], Json::array({3, 7}));
}

TEST_F(AnalysisOps, SelectByLocationFiltersEveryMatchOrLeavesTheFilterAlone) {
  const auto a = addRow("a", 300);
  // Covers the first 250 boxes.
  addLayer("b", "乙", {metreBox(-10, -10, 249 * 200 + 120, 120)});
  addLayer("far", "远", {metreBox(0, 5000, 100, 100)});
  // A filter was asked for, but with no match the mask stays unset. An all-false mask would pass
  // no feature at all.
  const Answer none = finish(tools().selectByLocation("a", "far", "intersects", true));
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["matched"], 0);
  EXPECT_EQ((*none)["applied_as_filter"], false);
  EXPECT_FALSE(a->filterMask);

  const Answer many = finish(tools().selectByLocation("a", "b", "intersects", true));
  ASSERT_TRUE(many);
  EXPECT_EQ(keysOf(*many), QStringList({"matched", "total", "predicate", "applied_as_filter"}));
  EXPECT_EQ((*many)["matched"], 250);
  EXPECT_EQ((*many)["total"], 300);
  EXPECT_EQ((*many)["applied_as_filter"], true);
  ASSERT_TRUE(a->filterMask);
  EXPECT_EQ(int(std::count(a->filterMask->begin(), a->filterMask->end(), true)), 250);
  // "b" reaches from -10 to 49910 m. Box 249 covers 49800 to 49900 and is the last inside; box 250
  // begins at 50000.
  EXPECT_TRUE((*a->filterMask)[249]);
  EXPECT_FALSE((*a->filterMask)[250]);
}

// ---- Eliminate, measure ---------------------------------------------------------------------

TEST_F(AnalysisOps, EliminateRefusesALineLayer) {
  addRoad();
  EXPECT_EQ(failureOf(tools().eliminateLayer("road", 100)),
            QStringLiteral("碎图斑消除仅支持多边形图层。"));
}

// The sliver along the large box goes into it; the one alone stays. The layer crosses to the
// engine as its arrays, and the GeoJSON path gives the very same answer and layer.
TEST_F(AnalysisOps, EliminateMergesASliverAlikeOnBothPaths) {
  // The sliver has 300 m² and shares an edge with the 10000 m² box. The lone box of 25 m² is also
  // under the limit of 1000 but has no neighbour to join, so 1 is eliminated and 2 remain.
  addLayer("p", QStringLiteral("小班"),
           {metreBox(0, 0, 100, 100), metreBox(100, 0, 3, 100), metreBox(500, 0, 5, 5)});
  // Indexed by the flag of the loop: 0 is the array path, 1 the GeoJSON path.
  std::shared_ptr<MapLayer> made[2];
  Json answers[2];
  for (const bool geoJson : {false, true}) {
    MivoNative::forceGeoJsonPathForTesting(geoJson);
    const Answer answer = finish(tools().eliminateLayer("p", 1000));
    // Switched back before the first assertion, so that one that fails cannot leave the GeoJSON
    // path on for later tests.
    MivoNative::forceGeoJsonPathForTesting(false);
    ASSERT_TRUE(answer);
    made[geoJson] = layerOf(answer);
    ASSERT_TRUE(made[geoJson] && made[geoJson]->data);
    answers[geoJson] = *answer;
    // Each run makes a layer with its own id, the one part of the answers that must differ.
    answers[geoJson].erase("new_layer_id");
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0]["eliminated"], 1);
  EXPECT_EQ(answers[0]["result_feature_count"], 2);
  EXPECT_EQ(made[0]->name, made[1]->name);
  const LayerData& x = *made[0]->data;
  const LayerData& y = *made[1]->data;
  EXPECT_EQ(x.attrs, y.attrs);
  EXPECT_EQ(x.fieldNames, y.fieldNames);
  // Coordinates are compared exactly: digits lost on the way through GeoJSON would show here.
  EXPECT_EQ(x.srcXY, y.srcXY);
  EXPECT_EQ(x.ringCounts, y.ringCounts);
  EXPECT_EQ(x.featureRingOffsets, y.featureRingOffsets);
  EXPECT_EQ(layerDataToGeoJson(x), layerDataToGeoJson(y));
}

TEST_F(AnalysisOps, MeasureCountsAnEditSessionsWorkingFeaturesAndOtherwiseTheScope) {
  const auto layer = addRow("p", 3);
  const Answer outside = finish(tools().measureLayer("p", "all"));
  ASSERT_TRUE(outside);
  // The areas on the status bar's basis, which the answer names.
  EXPECT_EQ(keysOf(*outside),
            QStringList({"count", "utm_epsg", "is_polygon", "is_line", "area_m2", "area_ha",
                         "area_mu", "length_m", "area_epsg", "area_basis", "layer_id", "scope"}));
  EXPECT_EQ((*outside)["count"], 3);
  EXPECT_EQ((*outside)["layer_id"], "p");
  EXPECT_EQ((*outside)["scope"], "all");

  auto session = std::make_shared<EditSession>(layer);
  session->beginAsync().waitForFinished();
  state().edit()._editSession = session;
  EditableFeature added = session->working[0].clone();
  // The copy drops its link to the source feature, so it stands as a new feature and not as box 0
  // edited.
  added.srcIndex.reset();
  added.styleSrcIndex.reset();
  session->apply(std::make_unique<AddFeatureCmd>(added));
  session->apply(std::make_unique<AddFeatureCmd>(added));
  QMap<int, QList<EditableFeature>> deletion;
  // The key is the index to replace; an empty list of replacements deletes feature 1. With two
  // features added, 3 + 2 - 1 leaves the 4 expected below.
  deletion.insert(1, {});
  session->apply(std::make_unique<ReplaceFeaturesCmd>(deletion, QStringLiteral("删除")));
  const Answer inside = finish(tools().measureLayer("p", "all"));
  state().edit()._editSession.reset();
  ASSERT_TRUE(inside);
  EXPECT_EQ((*inside)["count"], 4);
  EXPECT_EQ((*inside)["is_polygon"], true);
  EXPECT_EQ((*inside)["layer_id"], "p");
  // Four boxes of 10000 m² within 1%. The added copies lie on top of box 0, so the areas are
  // summed per feature, not over the ground covered.
  EXPECT_NEAR((*inside)["area_m2"].get<double>(), 4 * 10000, 4 * 100);
}

// ---- Export of one layer --------------------------------------------------------------------

class LayerFileExport : public AnalysisOps {
protected:
  void SetUp() override {
    AnalysisOps::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
  }
  void TearDown() override {
    // The services outlive the test and were given a pointer to the picker, so it is withdrawn
    // before the member is destroyed.
    PlatformServices::instance().forget(&picker);
    AnalysisOps::TearDown();
  }
  QString toast() const { return state().panels().lastToast; }
  QStringList written() const {
    return QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }

  // Tests set `savePath` as the user's choice and read `titles` to see whether a dialog was
  // opened.
  test::SavePicker picker;
  test::TempDir dir;
};

TEST_F(LayerFileExport, AFormatOutsideTheCatalogueWritesNothingAndAsksNothing) {
  addRoad();
  picker.savePath = dir.file(QStringLiteral("道路.geojson"));
  EXPECT_FALSE(finish(bridge().exportLayerToFile("road", "xlsx", "all", 4326)));
  // The format is refused before the dialog, so a valid path in the picker changes nothing.
  EXPECT_TRUE(picker.titles.isEmpty());
  EXPECT_TRUE(written().isEmpty());
}

TEST_F(LayerFileExport, TheSelectedScopeOfAnotherLayerHasNothingToExport) {
  addRoad();
  const auto other = addRow("p", 2);
  // The selection belongs to "p"; the road has nothing selected, and its one feature must not be
  // exported in place of it.
  state().selection().selectFeatures(other, {0});
  EXPECT_FALSE(finish(bridge().exportLayerToFile("road", "geojson", "selected", 4326)));
  EXPECT_EQ(toast(), QStringLiteral("没有可导出的要素"));
  EXPECT_TRUE(picker.titles.isEmpty());
}

TEST_F(LayerFileExport, TheExtensionIsAddedOnlyWhenTheChosenNameLacksIt) {
  addRoad();
  picker.savePath = dir.file(QStringLiteral("道路"));
  const Answer a = finish(bridge().exportLayerToFile("road", "shp", "all", 4326));
  ASSERT_TRUE(a);
  EXPECT_EQ(keysOf(*a),
            QStringList({"path", "feature_count", "bytes", "format", "scope", "target_epsg"}));
  EXPECT_EQ(QString::fromStdString((*a)["path"].get<std::string>()),
            dir.file(QStringLiteral("道路.shp")));
  EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("道路.shp"))));
  EXPECT_EQ((*a)["format"], "shp");
  EXPECT_EQ(picker.titles.value(0), QStringLiteral("导出图层为 SHP"));
  // A name that has the extension in another case is kept as chosen.
  picker.savePath = dir.file(QStringLiteral("道路.SHP"));
  // A comparison that minds the case would give 道路.SHP.shp here.
  EXPECT_EQ(bridge()._askExportPath("t", "s", "shp"), dir.file(QStringLiteral("道路.SHP")));
}

TEST_F(LayerFileExport, AnEngineFailureIsToldByItsStatusAlone) {
  addRoad();
  // A folder that does not exist cannot take the file.
  picker.savePath = dir.file(QStringLiteral("无此目录/sub/道路.geojson"));
  EXPECT_FALSE(finish(bridge().exportLayerToFile("road", "geojson", "all", 4326)));
  // The anchors allow nothing but the status number, so a path or engine text added to the message
  // would fail.
  static const QRegularExpression status(QStringLiteral("^导出失败（引擎返回 -?\\d+）$"));
  EXPECT_TRUE(status.match(toast()).hasMatch()) << toast().toStdString();
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
}

}  // namespace
