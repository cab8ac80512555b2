// The land statistics on a map hub that is never shown: tables, result layers with their
// colours, the CSV in the run's private folder, and the failures of unread records.
#include "bridge_fixture.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/result_layer_identity.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <cmath>

using namespace terrakit;
using terrakit::test::boxRing;
using terrakit::test::BridgeFixture;
using terrakit::test::LngLatFeature;
using terrakit::test::packLngLatLayer;

namespace {

using Answer = std::optional<TabularResult>;

// Land classes "0301" 乔木林地 and "0302" 竹林地 of the field "DL"; "0303" is unknown.
class FakeDictStore : public ForestryDictStore {
public:
  // Only "DL" leads to a dictionary. A field without one gets no label column, which the group
  // summary test relies on.
  std::optional<DictMeta> resolve(const QString& field) override {
    if (field == QStringLiteral("DL")) return DictMeta{QStringLiteral("land_class")};
    return std::nullopt;
  }
  // Looks up by the dictionary key from `resolve`, not by the field name. An unknown code gives a
  // finished future with no entry, so a missing label is not an error.
  QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code) override {
    std::optional<DictEntry> e;
    if (key == QStringLiteral("land_class") && code == QStringLiteral("0301"))
      e = DictEntry{code, QStringLiteral("乔木林地")};
    if (key == QStringLiteral("land_class") && code == QStringLiteral("0302"))
      e = DictEntry{code, QStringLiteral("竹林地")};
    return QtFuture::makeReadyFuture(e);
  }
};

// Metres per degree of latitude and of longitude at 30°N on the WGS 84 ellipsoid.
constexpr double kLatMetres = 110852.4;
constexpr double kLonMetres = 96486.3;

// Keeps a geometry and its record together, so that `addLayer` can write both lists in the same
// order.
struct Parcel {
  LngLatFeature geometry;
  AttrMap attrs;
};

// A box of `w` × `h` metres with its south-west corner `dx`, `dy` metres from (117°E, 30°N).
LngLatFeature metreBox(double dx, double dy, double w, double h) {
  // 100 m east is 100 / 96486.3 ≈ 0.001036° and 100 m north is 100 / 110852.4 ≈ 0.000902°. The
  // factors hold at 30°N, so the tests compare areas with a small tolerance.
  const double x0 = 117 + dx / kLonMetres, y0 = 30 + dy / kLatMetres;
  return {boxRing(x0, y0, x0 + w / kLonMetres, y0 + h / kLatMetres)};
}

// SetUp swaps process-wide state (the dictionary, the temporary folder and the sandbox) for values
// that belong to this test, and TearDown puts it back, so later tests are not affected. The tests
// then build layers in metres around 117°E, 30°N, call an analysis through `tools()` and check the
// table, the result layer and the CSV folder.
class IndustryOps : public BridgeFixture {
protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The shared instance now points at a member of this fixture, so TearDown has to clear it
    // before the fixture is destroyed.
    ForestryDictStore::setInstance(&dict);
    savedTemp = test::fakePathProvider().tempDir;
    test::fakePathProvider().tempDir = tempDir.path();
    savedSandbox = AgentFsConfig::instance().sandboxEnabled();
    // The sandbox is on and the temporary folder is granted, so a CSV may be written there.
    // Without the grant the analysis leaves the CSV out, as one test below shows.
    AgentFsConfig::instance().setSandboxEnabled(true);
    AgentFsConfig::instance().authorizeDir(tempDir.path());
  }
  void TearDown() override {
    // One test has already taken this grant away, so the call may find nothing left to remove.
    AgentFsConfig::instance().removeDir(tempDir.path());
    AgentFsConfig::instance().setSandboxEnabled(savedSandbox);
    test::fakePathProvider().tempDir = savedTemp;
    ForestryDictStore::setInstance(nullptr);
    BridgeFixture::TearDown();
  }

  // `fields` is separate from the records on purpose: a layer can list a field that no record
  // fills, or leave out one that the records do hold. Several tests depend on that difference.
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name,
                                     const std::vector<Parcel>& parcels, const QStringList& fields,
                                     const QString& type = QStringLiteral("Polygon")) {
    std::vector<LngLatFeature> geometries;
    for (const Parcel& p : parcels) geometries.push_back(p.geometry);
    auto data = std::make_shared<LayerData>(packLngLatLayer(geometries, type));
    data->fieldNames = fields;
    for (const Parcel& p : parcels) data->attrs << p.attrs;
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // No points give a line layer without a single feature, which the net area test uses as an empty
  // footprint.
  std::shared_ptr<MapLayer> addLine(const QString& id, std::vector<QPointF> points) {
    std::vector<LngLatFeature> features;
    if (!points.empty()) features.push_back({test::LngLatRing{std::move(points), false}});
    auto data =
        std::make_shared<LayerData>(packLngLatLayer(features, QStringLiteral("LineString")));
    data->fieldNames = {};
    // One empty record per feature keeps the records as long as the feature list.
    for (size_t i = 0; i < features.size(); ++i) data->attrs << AttrMap{};
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::blue), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  IndustryOpsPart& ops() { return state().industryOps(); }

  // `at` throws when the column is missing, so a renamed column fails the test instead of reading
  // as 0. Whole-number counts come out as doubles too.
  static double num(const Json& row, const char* key) { return row.at(key).get<double>(); }
  static QString text(const Json& row, const char* key) {
    return QString::fromStdString(row.at(key).get<std::string>());
  }
  // No id gives a null pointer, so one assertion on the layer also catches an answer without a
  // result layer.
  std::shared_ptr<MapLayer> layerById(const std::optional<QString>& id) {
    return id ? bridge()._vectorById(*id) : nullptr;
  }
  // Lists the test's own temporary folder, which is where the analyses put their CSV files.
  QStringList csvFiles() const {
    return QDir(tempDir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files);
  }

  FakeDictStore dict;
  test::TempDir tempDir;
  QString savedTemp;
  bool savedSandbox = true;
};

// ---- Areas ----------------------------------------------------------------------------------

TEST_F(IndustryOps, AHundredMetreSquareIsTenThousandSquareMetresFifteenMuOneHectare) {
  addLayer("sq", "sq", {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}}}, {"DL"});
  const Answer t = finish(tools().groupSummary("sq", {"DL"}, false, "all"));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 1);
  const Json& row = t->rows[0];
  // All three tolerances are 0.5%: 50 of 10,000 m², 0.075 of 15 mu and 0.005 of 1 ha.
  EXPECT_NEAR(num(row, "area_m2"), 10000, 50);
  EXPECT_NEAR(num(row, "area_mu"), 15.0, 0.075);
  EXPECT_NEAR(num(row, "area_ha"), 1.0, 0.005);
  // Never rounded: the units are exact conversions of the square metres.
  EXPECT_DOUBLE_EQ(num(row, "area_mu"), num(row, "area_m2") / 666.6666666667);
  EXPECT_DOUBLE_EQ(num(row, "area_ha"), num(row, "area_m2") / 10000);
  // Fails if the area was rounded to two decimals on the way.
  EXPECT_NE(num(row, "area_m2"), std::round(num(row, "area_m2") * 100) / 100);
}

TEST_F(IndustryOps, GroupAreasAreThoseOfMeasuringEachGroupAsOneCollection) {
  // Group "a" near 117°E with a holed parcel, group "b" near 111°E.
  LngLatFeature holed = metreBox(0, 0, 100, 100);
  // The inner box becomes a hole by its flag, so the first parcel measures 10,000 − 2,500 = 7,500
  // m².
  holed.push_back(metreBox(25, 25, 50, 50)[0]);
  holed.back().hole = true;
  const auto layer = addLayer("p", "小班",
                              {{holed, {{"G", "a"}}},
                               {{boxRing(111, 30, 111.002, 30.001)}, {{"G", "b"}}},
                               {metreBox(300, 0, 40, 40), {{"G", "a"}}}},
                              {"G"});
  const Answer t = finish(tools().groupSummary("p", {"G"}, false, "all"));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 2);
  // Feature indices per group. Those of "a" are not adjacent, so this also checks that parcels are
  // gathered by value and not by runs.
  const QMap<QString, QList<int>> members{{"a", {0, 2}}, {"b", {1}}};
  // On the status bar's basis for the layer (the ellipsoid for degrees).
  const AreaBasis basis =
      layerAreaBasis(*layer->data, MapPreferences::instance().areaMode().value() == 1);
  for (const Json& row : t->rows) {
    const QString group = text(row, "G");
    const double expected =
        finish(
            measureSingleAsync(AgentBridgePart::_featuresToGeoJson(*layer, members[group]), basis))
            .value("area_m2");
    // The tolerance is relative, one millionth, so it is equally strict for both groups.
    EXPECT_NEAR(num(row, "area_m2"), expected, expected * 1e-6) << group.toStdString();
  }
  // Group "a" is the second row because the largest comes first: it has 9,100 m², while "b" covers
  // roughly 193 m × 111 m, about 21,400 m².
  EXPECT_NEAR(num(t->rows[1], "area_m2"), 10000 - 2500 + 1600, 40);
}

// ---- Overlay analysis -----------------------------------------------------------------------

TEST_F(IndustryOps, OverlayWithNothingTouchingAnswersAnEmptyTableWithoutLayerOrFile) {
  addLayer("t", "范围", {{metreBox(0, 0, 100, 100), {}}}, {});
  // Five kilometres away in both directions, so not even the bounding boxes meet.
  addLayer("o", "基本农田", {{metreBox(5000, 5000, 100, 100), {{"DL", "0301"}}}}, {"DL"});
  const int layersBefore = int(state().layers().size());
  const Answer t = finish(tools().overlayAnalysis("t", {"o"}, true, std::nullopt));
  // Finding nothing is a valid answer with an empty table; null is kept for requests that are
  // refused.
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->rows.isEmpty());
  EXPECT_EQ(t->totalRows, 0);
  EXPECT_FALSE(t->resultLayerId);
  EXPECT_FALSE(t->csvPath);
  EXPECT_EQ(int(state().layers().size()), layersBefore);
  EXPECT_TRUE(csvFiles().isEmpty());
}

TEST_F(IndustryOps, OverlayRefusesLayersThatAreNotPolygonLayers) {
  addLayer("t", "范围", {{metreBox(0, 0, 100, 100), {}}}, {});
  addLayer("o", "基本农田", {{metreBox(0, 0, 50, 50), {}}}, {});
  addLine("road", {{117, 30}, {117.01, 30.01}});
  // One line layer among the overlays refuses the whole call, though "o" alone would be accepted.
  EXPECT_FALSE(finish(tools().overlayAnalysis("t", {"o", "road"}, false, std::nullopt)));
  EXPECT_FALSE(finish(tools().overlayAnalysis("road", {"o"}, false, std::nullopt)));
  // An empty overlay list is refused and does not count as "nothing found".
  EXPECT_FALSE(finish(tools().overlayAnalysis("t", {}, false, std::nullopt)));
  EXPECT_FALSE(finish(tools().overlayAnalysis("t", {"missing"}, false, std::nullopt)));
}

TEST_F(IndustryOps, OverlayColumnsAndLabelsWithAndWithoutAGroupField) {
  addLayer("t", "范围", {{metreBox(0, 0, 100, 100), {}}}, {});
  // Half of each of the first two parcels lies inside the target; the third only touches it.
  addLayer("o", "林地",
           {{metreBox(-50, 0, 100, 100), {{"DL", "0301"}}},
            {metreBox(50, 0, 100, 50), {{"DL", "0303"}}},
            {metreBox(0, 300, 100, 100), {{"DL", "0302"}}}},
           {"DL"});
  const Answer plain = finish(tools().overlayAnalysis("t", {"o"}, false, std::nullopt));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->columns, QStringList({"source", "count", "area_m2", "area_mu", "area_ha"}));
  ASSERT_EQ(plain->rows.size(), 1);
  EXPECT_EQ(text(plain->rows[0], "source"), "林地");
  // The third parcel starts 200 m north of the target's edge, so two of the three are counted.
  EXPECT_EQ(num(plain->rows[0], "count"), 2);
  EXPECT_EQ(plain->distinctSources, 1);
  // The first parcel shares 50 m × 100 m with the target and the second 50 m × 50 m.
  EXPECT_NEAR(num(plain->rows[0], "area_m2"), 5000 + 2500, 40);

  // The same call with a group field splits the single row by land class and adds the code and
  // label columns.
  const Answer grouped = finish(tools().overlayAnalysis("t", {"o"}, false, QString("DL")));
  ASSERT_TRUE(grouped);
  EXPECT_EQ(grouped->columns,
            QStringList({"source", "code", "label", "count", "area_m2", "area_mu", "area_ha"}));
  ASSERT_EQ(grouped->rows.size(), 2);
  // Largest first; a code the dictionary lacks has an empty label.
  EXPECT_EQ(text(grouped->rows[0], "code"), "0301");
  EXPECT_EQ(text(grouped->rows[0], "label"), "乔木林地");
  EXPECT_EQ(text(grouped->rows[1], "code"), "0303");
  EXPECT_EQ(text(grouped->rows[1], "label"), "");
  const auto layer = layerById(grouped->resultLayerId);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name, "压占图斑");
  EXPECT_EQ(layer->metadata.value("agentOperation", ""), "overlay_analysis");
}

TEST_F(IndustryOps, OverlayLayersOfOneNameKeepTheirOwnColourAndCount) {
  addLayer("t", "范围", {{metreBox(0, 0, 100, 100), {}}}, {});
  addLayer("a", "公益林", {{metreBox(0, 0, 30, 30), {}}}, {});
  // Two parcels here against one in "a": the differing counts are what tells the two layers of
  // equal name apart.
  addLayer("b", "公益林", {{metreBox(40, 0, 30, 30), {}}, {metreBox(0, 40, 30, 30), {}}}, {});
  const Answer t = finish(tools().overlayAnalysis("t", {"a", "b"}, false, std::nullopt));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 2);
  const auto layer = layerById(t->resultLayerId);
  ASSERT_TRUE(layer && layer->featureColors && layer->classification);
  EXPECT_EQ(layer->classification->field, "压占来源");
  QMap<quint32, int> perColour;
  // Feature colours are kept as signed ints, so they are cast to unsigned before they serve as
  // keys.
  for (int c : *layer->featureColors) ++perColour[quint32(c)];
  // A colour belongs to a layer's place in the overlay list. If it went by name, all three patches
  // would share one colour.
  EXPECT_EQ(perColour.value(IndustryOpsPart::_paletteColor(0)), 1);
  EXPECT_EQ(perColour.value(IndustryOpsPart::_paletteColor(1)), 2);
  ASSERT_EQ(layer->classification->classes.size(), 2);
  // Two legend classes may carry the same label, since there is one for each overlay layer.
  EXPECT_EQ(layer->classification->classes[0].label, "公益林");
  EXPECT_EQ(layer->classification->classes[1].label, "公益林");
  EXPECT_EQ(layer->classification->classes[0].colorText, "#2E7D32");
  EXPECT_EQ(layer->classification->classes[1].colorText, "#1565C0");
}

TEST_F(IndustryOps, ResultIdentitiesAreThoseOfTheLayersWhenCalled) {
  const auto target = addLayer("t", "范围", {{metreBox(0, 0, 100, 100), {}}}, {});
  const auto overlay = addLayer("o", "林地", {{metreBox(0, 0, 50, 50), {}}}, {});
  Json args = Json::object();
  // Identities are taken before the call, and the arguments have to match those of the analysis
  // exactly, down to the empty "group_field", or the fingerprints differ.
  args["target_layer"] = AgentBridgePart::_agentLayerIdentity(*target);
  args["overlay_layers"] = Json::array({AgentBridgePart::_agentLayerIdentity(*overlay)});
  args["group_field"] = "";
  const QFuture<Answer> f = tools().overlayAnalysis("t", {"o"}, false, std::nullopt);
  // The overlay changes while the analysis waits for its work.
  overlay->data = std::make_shared<LayerData>(*overlay->data);
  ASSERT_NE(AgentBridgePart::_agentLayerIdentity(*overlay), args["overlay_layers"][0]);
  const Answer t = finish(f);
  ASSERT_TRUE(t);
  const auto layer = layerById(t->resultLayerId);
  ASSERT_TRUE(layer);
  // The fingerprint describes the layers as they were when the analysis was asked for, not as they
  // were when it ended.
  EXPECT_EQ(layer->metadata.value("agentFingerprint", ""),
            agentResultFingerprint("overlay_analysis", args).toStdString());
}

// ---- CSV ------------------------------------------------------------------------------------

TEST_F(IndustryOps, AHundredAndFiftyGroupsAnswerAHundredRowsAndAFullCsv) {
  std::vector<Parcel> parcels;
  // Group i is one parcel 10 m wide and 10 + i m high, every 20 m. The areas run from 100 to 1,590
  // m² and no two are equal, so the order of the rows is certain.
  for (int i = 0; i < 150; ++i)
    parcels.push_back({metreBox(i * 20, 0, 10, 10 + i), {{"XB", QString::number(i)}}});
  addLayer("p", "小班", parcels, {"XB"});
  const Answer t = finish(tools().groupSummary("p", {"XB"}, true, "all"));
  ASSERT_TRUE(t);
  // The table stops at 100 rows, while `totalRows` still tells how many groups there are.
  EXPECT_EQ(t->rows.size(), 100);
  EXPECT_EQ(t->totalRows, 150);
  EXPECT_EQ(text(t->rows[0], "XB"), "149");  // the largest first
  // The total covers all 150 groups, not only the rows kept.
  double keptMu = 0;
  for (const Json& row : t->rows) keptMu += num(row, "area_mu");
  ASSERT_TRUE(t->totalAreaMu);
  // The mean height is (10 + 159) / 2 = 84.5 m, so 150 parcels of 845 m² make 126,750 m², about
  // 190.1 mu.
  EXPECT_NEAR(*t->totalAreaMu, 150 * (10.0 * (10 + 10 + 149) / 2) / 666.6666666667, 1.0);
  // The 50 smallest groups that are left out add up to 17,250 m², about 25.9 mu, far more than the
  // margin of 1.
  EXPECT_GT(*t->totalAreaMu, keptMu + 1.0);
  EXPECT_FALSE(t->distinctSources);
  ASSERT_TRUE(t->csvPath);
  // Both paths are made canonical, because a temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(QFileInfo(*t->csvPath).canonicalPath(), QDir(tempDir.path()).canonicalPath());
  EXPECT_TRUE(QFileInfo(*t->csvPath).fileName().startsWith("分组汇总_"));
  QFile file(*t->csvPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The text begins with the UTF-8 byte order mark, which lets spreadsheet programs recognise the
  // encoding, and then the header.
  EXPECT_TRUE(
      bytes.startsWith("\xEF\xBB\xBF"
                       "XB,count,area_m2,area_mu,area_ha\n"));
  // One header line and 150 groups: the CSV is not cut at 100 rows as the table is.
  EXPECT_EQ(bytes.count('\n'), 151);
}

TEST_F(IndustryOps, TheSandboxWithoutAGrantThereWritesNoCsvButAnswersTheTable) {
  // The sandbox stays on and only the grant goes, so writing to the folder is no longer allowed.
  AgentFsConfig::instance().removeDir(tempDir.path());
  addLayer("p", "小班", {{metreBox(0, 0, 10, 10), {{"XB", "1"}}}}, {"XB"});
  const Answer t = finish(tools().groupSummary("p", {"XB"}, true, "all"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->rows.size(), 1);
  // The CSV was asked for, but failing to write it must not cost the caller the table.
  EXPECT_FALSE(t->csvPath);
  EXPECT_TRUE(csvFiles().isEmpty());
}

TEST(IndustryCsv, ValuesAreEscapedAndNumbersWrittenInTheirShortForm) {
  // A comma, a quote or a line break puts the cell in quotes, with inner quotes doubled. 12.0
  // keeps its decimal and 3 stays whole; the second row has no "c" and ends with an empty cell.
  const QList<Json> rows = {
      Json{{"a", "甲,\"乙\""}, {"b", 12.0}, {"c", 3}},
      Json{{"a", "line\nbreak"}, {"b", 0.25}},
  };
  EXPECT_EQ(IndustryOpsPart::_tabularCsvText({"a", "b", "c"}, rows),
            QString(QChar(0xFEFF)) + "a,b,c\n\"甲,\"\"乙\"\"\",12.0,3\n\"line\nbreak\",0.25,\n");
  // A class name that a spreadsheet would run opens as text; numbers, negative ones too, stay.
  const QList<Json> risky = {Json{{"a", "=HYPERLINK(\"x\")"}, {"b", -5}, {"c", "-5"}},
                             Json{{"a", "@cmd"}, {"b", -0.5}, {"c", "+3.2"}}};
  // The apostrophe goes in front first and the quoting follows, so it stands inside the quotes.
  // "-5" and "+3.2" read as numbers and stay as they are even when they are stored as text.
  EXPECT_EQ(IndustryOpsPart::_tabularCsvText({"a", "b", "c"}, risky),
            QString(QChar(0xFEFF)) + "a,b,c\n\"'=HYPERLINK(\"\"x\"\")\",-5,-5\n'@cmd,-0.5,+3.2\n");
}

// ---- Change detection -----------------------------------------------------------------------

TEST_F(IndustryOps, IdenticalLayersWithoutTheUnchangedGiveNoRowsAndNoLayer) {
  // Both years get the same parcel with the same class, so nothing remains once the unchanged
  // areas are left out.
  const std::vector<Parcel> parcels = {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}}};
  addLayer("e", "2020", parcels, {"DL"});
  addLayer("l", "2023", parcels, {"DL"});
  const int layersBefore = int(state().layers().size());
  const Answer t = finish(tools().changeDetection("e", "l", "DL", true, false));
  ASSERT_TRUE(t);
  // The columns are there even without rows, so a caller can still show an empty table.
  EXPECT_EQ(t->columns.size(), 8);
  EXPECT_TRUE(t->rows.isEmpty());
  EXPECT_EQ(t->totalRows, 0);
  EXPECT_FALSE(t->resultLayerId);
  EXPECT_EQ(int(state().layers().size()), layersBefore);
  // A layer without the class field answers nothing.
  addLayer("x", "x", parcels, {"other"});
  // The records of "x" do hold "DL", but its field list does not, and the field list decides.
  EXPECT_FALSE(finish(tools().changeDetection("e", "x", "DL", true, false)));
}

TEST_F(IndustryOps, ChangeLegendShowsTheCodeWhereTheLabelIsEmpty) {
  addLayer("e", "2020", {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}}}, {"DL"});
  addLayer(
      "l", "2023",
      {{metreBox(0, 0, 60, 100), {{"DL", "0303"}}}, {metreBox(60, 0, 40, 100), {{"DL", "0302"}}}},
      {"DL"});
  const Answer t = finish(tools().changeDetection("e", "l", "DL", false, false));
  ASSERT_TRUE(t);
  // The earlier square is split into 60 m and 40 m strips, so the change to "0303" with about
  // 6,000 m² comes before the one to "0302" with about 4,000.
  ASSERT_EQ(t->rows.size(), 2);
  EXPECT_EQ(text(t->rows[0], "to_class"), "0303");
  EXPECT_EQ(text(t->rows[0], "to_label"), "");
  EXPECT_EQ(text(t->rows[1], "to_label"), "竹林地");
  const auto layer = layerById(t->resultLayerId);
  ASSERT_TRUE(layer && layer->classification);
  EXPECT_EQ(layer->name, "变化图斑");
  EXPECT_EQ(layer->classification->field, "变化类型");
  ASSERT_EQ(layer->classification->classes.size(), 2);
  // "0303" has no dictionary entry, so the legend falls back to the code; otherwise the arrow
  // would point at nothing.
  EXPECT_EQ(layer->classification->classes[0].label, "乔木林地→0303");
  EXPECT_EQ(layer->classification->classes[1].label, "乔木林地→竹林地");
}

// ---- Net area -------------------------------------------------------------------------------

TEST_F(IndustryOps, NetAreaWithoutFootprintKeepsTheGrossAreaAndThePolygons) {
  addLayer("p", "地块", {{metreBox(0, 0, 100, 100), {}}, {metreBox(200, 0, 100, 100), {}}}, {});
  // A line layer without features: it is accepted as a footprint but covers nothing, whatever the
  // buffer.
  addLine("none", {});
  const Answer t = finish(tools().netArea("p", {"none"}, false, 10));
  ASSERT_TRUE(t);
  // The rows are fixed: gross, deducted and net, also when the deduction is 0.
  ASSERT_EQ(t->rows.size(), 3);
  EXPECT_EQ(t->totalRows, 3);
  EXPECT_EQ(text(t->rows[0], "item"), "扣除前");
  EXPECT_EQ(text(t->rows[1], "item"), "扣除占地");
  EXPECT_EQ(text(t->rows[2], "item"), "净面积");
  EXPECT_NEAR(num(t->rows[0], "area_m2"), 20000, 100);
  EXPECT_EQ(num(t->rows[1], "area_m2"), 0);
  // With nothing to deduct, the net area equals the gross area and is not a second, slightly
  // different measurement.
  EXPECT_DOUBLE_EQ(num(t->rows[2], "area_m2"), num(t->rows[0], "area_m2"));
  const auto layer = layerById(t->resultLayerId);
  ASSERT_TRUE(layer && layer->data);
  EXPECT_EQ(layer->name, "净面积");
  // The two parcels do not touch and stay two features in the result layer.
  EXPECT_EQ(layer->data->featureCount, 2);
}

TEST_F(IndustryOps, NetAreaCountsOverlappingParcelsOnceAndDeductsTheFootprint) {
  // Two 100 m squares overlapping by half: they cover 15,000 m².
  addLayer("p", "地块", {{metreBox(0, 0, 100, 100), {}}, {metreBox(50, 0, 100, 100), {}}}, {});
  // A road across both from south to north, buffered 5 m each side: about 10 m × 100 m.
  addLine("road", {{117 + 75 / kLonMetres, 30 - 50 / kLatMetres},
                   {117 + 75 / kLonMetres, 30 + 150 / kLatMetres}});
  const Answer t = finish(tools().netArea("p", {"road"}, true, 5));
  ASSERT_TRUE(t);
  const double gross = num(t->rows[0], "area_m2");
  const double deducted = num(t->rows[1], "area_m2");
  const double net = num(t->rows[2], "area_m2");
  EXPECT_NEAR(gross, 15000, 75);
  // The road runs at 75 m, inside both squares, and extends 50 m beyond them, so its ends do not
  // matter. It takes 10 m × 100 m once; counted per parcel it would be 2,000 m².
  EXPECT_NEAR(deducted, 1000, 20);
  // The three rows have to add up exactly, so the deduction is the difference of the other two.
  EXPECT_DOUBLE_EQ(deducted, gross - net);
  // Net area writes its CSV whenever asked.
  ASSERT_TRUE(t->csvPath);
  EXPECT_TRUE(QFileInfo(*t->csvPath).fileName().startsWith("净面积_"));
}

// ---- Summaries ------------------------------------------------------------------------------

TEST_F(IndustryOps, GroupSummaryLabelsOnlyTheFieldsThatHaveADictionary) {
  addLayer("p", "小班",
           {{metreBox(0, 0, 100, 100), {{"DL", "0301"}, {"XIANG", "甲"}}},
            {metreBox(200, 0, 50, 100), {{"DL", "0301"}, {"XIANG", "甲"}}},
            {metreBox(400, 0, 10, 10), {{"DL", "0303"}}}},
           {"XIANG", "DL"});
  const Answer t = finish(tools().groupSummary("p", {"XIANG", "DL"}, false, "all"));
  ASSERT_TRUE(t);
  // "DL" is followed by its label column, while "XIANG" has no dictionary and gets none.
  EXPECT_EQ(t->columns,
            QStringList({"XIANG", "DL", "DL_label", "count", "area_m2", "area_mu", "area_ha"}));
  ASSERT_EQ(t->rows.size(), 2);
  EXPECT_EQ(text(t->rows[0], "DL_label"), "乔木林地");
  // The two parcels that agree in both fields form one group of 15,000 m², ahead of the single
  // parcel of 100 m².
  EXPECT_EQ(num(t->rows[0], "count"), 2);
  EXPECT_EQ(text(t->rows[1], "XIANG"), "");  // a missing value groups as empty text
  EXPECT_EQ(text(t->rows[1], "DL_label"), "");
  // Unknown fields and scopes answer nothing.
  EXPECT_FALSE(finish(tools().groupSummary("p", {"NOPE"}, false, "all")));
  // No field to group by is refused too; it does not mean one total for the whole layer.
  EXPECT_FALSE(finish(tools().groupSummary("p", {}, false, "all")));
}

TEST_F(IndustryOps, SummariesReadTheAppliedDataWhileTheLayerIsEdited) {
  const auto layer = addLayer("p", "小班",
                              {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}},
                               {metreBox(200, 0, 100, 100), {{"DL", "0301"}}}},
                              {"DL"});
  auto session = std::make_shared<EditSession>(layer);
  session->beginAsync().waitForFinished();
  state().edit()._editSession = session;
  // Changes only the session's working copy. If the summary read that copy, there would be two
  // groups, "0301" and "0302".
  session->working[0].attrs.insert("DL", "0302");
  const Answer t = finish(tools().groupSummary("p", {"DL"}, false, "all"));
  // Done before the assertions, since a failed ASSERT leaves the test at once and the session
  // would stay open.
  state().edit()._editSession.reset();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 1);
  EXPECT_EQ(text(t->rows[0], "DL"), "0301");
  EXPECT_EQ(num(t->rows[0], "count"), 2);
}

TEST_F(IndustryOps, SelectedScopeWithTheSelectionOnAnotherLayerAnswersNothing) {
  addLayer("p", "小班", {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}}}, {"DL"});
  const auto other = addLayer("q", "其他", {{metreBox(0, 0, 100, 100), {{"DL", "0301"}}}}, {"DL"});
  state().selection().selectFeatures(other, {0});
  // The selection is on "q", so "p" has nothing selected. The answer is null and not a summary of
  // the whole layer.
  EXPECT_FALSE(finish(tools().groupSummary("p", {"DL"}, false, "selected")));
  // The same request on the layer that holds the selection works, so the scope itself is not what
  // was refused.
  EXPECT_TRUE(finish(tools().groupSummary("q", {"DL"}, false, "selected")));
}

TEST_F(IndustryOps, UnreadRecordsFailTheSummaryInsteadOfGroupingAsEmpty) {
  const auto layer = addLayer(
      "p", "小班",
      {{metreBox(0, 0, 10, 10), {{"DL", "0301"}}}, {metreBox(20, 0, 10, 10), {{"DL", "0302"}}}},
      {"DL"});
  // Kept aside so that the fake reader below can hand back one of the records after they are
  // cleared.
  const QList<AttrMap> stored = layer->data->attrs;
  layer->data->attrs.clear();
  layer->sourcePath = QStringLiteral("/nowhere/p.shp");
  // The file ids tell the loader which records to fetch; here they equal the feature indices.
  layer->data->srcFid = {0, 1};
  // Only the first record can be read back.
  state().attributes()._readAttrsByFid = [stored](const QString&, const Int64Array& fids, int) {
    QList<AttrMap> rows;
    for (qint64 f : fids)
      if (f == 0) rows << stored[0];
    return QtFuture::makeReadyFuture(rows);
  };
  // Waits by hand so that the future's exception can be caught in the block below.
  const QFuture<Answer> f = tools().groupSummary("p", {"DL"}, false, "all");
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  try {
    // `result()` throws again what the analysis threw. Grouping the unread parcel as empty text
    // would instead give a plausible but wrong table, and the next line reports that as a failure.
    f.result();
    ADD_FAILURE() << "the summary should fail";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().contains("未能读取")) << e.message().toStdString();
  }
}

TEST_F(IndustryOps, RegionSummaryJoinsByContainmentOrUsesTheTargetsOwnField) {
  addLayer("admin", "乡镇",
           {{metreBox(0, 0, 1000, 1000), {{"XIANG", "东乡"}}},
            {metreBox(1000, 0, 1000, 1000), {{"XIANG", "西乡"}}}},
           {"XIANG"});
  addLayer("p", "地块",
           {{metreBox(100, 100, 100, 100), {}},
            {metreBox(300, 100, 100, 100), {}},
            {metreBox(1200, 100, 50, 100), {}},
            {metreBox(950, 500, 100, 100), {}}},  // across the boundary
           {"ID"});
  // "p" does not list "XIANG", so each parcel takes the region that contains it.
  const Answer joined = finish(tools().regionSummary("p", "admin", "XIANG", false));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->columns, QStringList({"region", "count", "area_m2", "area_mu", "area_ha"}));
  QMap<QString, int> counts;
  // Collected into a map so that the check does not depend on the order of the rows.
  for (const Json& row : joined->rows) counts[text(row, "region")] = int(num(row, "count"));
  // The last parcel runs from 950 to 1,050 m across the boundary at 1,000 m. Neither region
  // contains it, so it counts under the empty name and is not split or dropped.
  EXPECT_EQ(counts, (QMap<QString, int>{{"东乡", 2}, {"西乡", 1}, {"", 1}}));

  // A target carrying the field is grouped by its own values, wherever the parcels lie.
  addLayer("own", "自带",
           {{metreBox(100, 100, 100, 100), {{"XIANG", "西乡"}}},
            {metreBox(1200, 100, 100, 100), {{"XIANG", "西乡"}}},
            {metreBox(300, 100, 100, 100), {}}},
           {"XIANG"});
  // The first parcel lies in 东乡 but its record says 西乡, and the record wins. Joining by place
  // would give one parcel for 西乡 and not two.
  const Answer own = finish(tools().regionSummary("own", "admin", "XIANG", false));
  ASSERT_TRUE(own);
  ASSERT_EQ(own->rows.size(), 2);
  EXPECT_EQ(text(own->rows[0], "region"), "西乡");
  EXPECT_EQ(num(own->rows[0], "count"), 2);
  // A parcel with no value of its own stays in the empty group, although it lies inside a region
  // that could have named it.
  EXPECT_EQ(text(own->rows[1], "region"), "");
  // The administrative layer must carry the field.
  EXPECT_FALSE(finish(tools().regionSummary("p", "own", "ID", false)));
}

}  // namespace
