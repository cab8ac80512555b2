// The assistant's land statistics give the figure of the status bar: twelve parcels of a
// shapefile in EPSG:4527 loaded through the real loader, summed by 地类, by 权属人, measured
// whole and netted, each checked against GDAL's planar area in the file's own CRS (and PROJ's
// ellipsoidal area when the status bar is switched to the ellipsoid), with the basis named in
// the answer. A UTM figure would be 0.080 % low here (scale factor 0.9996 squared).
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <map>

#include "core/agent/agent_session_state.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_render_part.h"
#include "screen/open/map_opening.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/parcel_grid.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "tools_on_map.h"

namespace terrakit {
namespace {

// One mu is 2000/3 square metres. A parcel of 2000 m² is therefore 3 mu.
constexpr double kM2PerMu = 666.6666666667;

// Finds no dictionary for any field, so land class values are not translated and a group's name
// can be matched against the raw attribute in featuresWith.
class NoDictStore : public ForestryDictStore {
public:
  std::optional<DictMeta> resolve(const QString&) override { return std::nullopt; }
};

// A missing key throws, so an absent figure fails the test and cannot pass as zero.
double num(const Json& row, const char* key) { return row.at(key).get<double>(); }
QString text(const Json& row, const char* key) {
  return QString::fromStdString(row.at(key).get<std::string>());
}

class StatisticsAreaBasis : public test::ToolsOnTheMap<test::MapViewFixture> {
protected:
  void SetUp() override {
    ToolsOnTheMap::SetUp();
    ForestryDictStore::setInstance(&dict);
    // Clears any chosen area mode, so that the mode recommended by the loaded file takes effect.
    // The assertion at the end of the set-up confirms that this is planar, on which the tests rely
    // unless they choose otherwise.
    MapPreferences::instance().setAreaModePreference(-1);
    path = dir.file(QStringLiteral("parcels.shp"));
    std::string error;
    ASSERT_TRUE(test::writeSurveyParcels(path, &error)) << error;
    // Read from the file by a separate path, so the expected areas do not pass through the loader
    // being tested.
    reference = test::readReference(path, 0);
    ASSERT_EQ(reference.size(), 12u);
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    // The wait keeps the event loop running and is bounded, so a load that never ends fails the
    // test instead of hanging it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(loaded.result());
    layer = state().layers().first()->layer();
    ASSERT_TRUE(layer && layer->data);
    ASSERT_EQ(layer->data->featureCount, 12);
    ASSERT_EQ(MapPreferences::instance().areaMode().value(), 1) << "the file recommends planar";
  }
  // The preferences and the dictionary store are shared by the whole process, so both are put back
  // for later tests. The store pointer must be cleared here because it refers to a member of this
  // fixture.
  void TearDown() override {
    MapPreferences::instance().setAreaModePreference(-1);
    MapPreferences::instance().applyRecommendedAreaMode(0);
    ForestryDictStore::setInstance(nullptr);
    ToolsOnTheMap::TearDown();
  }

  // Feature indices of the loaded layer whose field `field` holds `value`.
  QList<int> featuresWith(const QString& field, const QString& value) const {
    QList<int> out;
    for (int i = 0; i < layer->data->featureCount; ++i) {
      const AttrMap* a = layer->data->attrsAt(i);
      // A feature without a record is skipped, so the result holds only features that really carry
      // the value.
      if (a && a->value(field) == value) out << i;
    }
    return out;
  }
  // GDAL's planar area in EPSG:4527 (the file's CRS) and PROJ's ellipsoidal area of features.
  double planarOracle(const QList<int>& indices) const {
    double total = 0;
    // The reference is indexed by parcel number, not by position in the layer, so each index goes
    // through fidOf first.
    for (int i : indices) total += reference[size_t(fidOf(i))].area;
    return total;
  }
  double ellipsoidalOracle(const QList<int>& indices) const {
    double total = 0;
    for (int i : indices) {
      for (const auto& ring : reference[size_t(fidOf(i))].rings) {
        std::vector<QPointF> pts;
        // A ring is a flat list x, y, x, y, so the loop moves by two, and the bound makes sure a y
        // exists for every x.
        for (size_t k = 0; k + 1 < ring.size(); k += 2) pts.emplace_back(ring[k], ring[k + 1]);
        total += test::oracleGeodesicRingM2(pts);
      }
    }
    return total;
  }
  // Matches a loaded feature to its reference through its XBH, whatever order the layer holds. The
  // first three characters are dropped and the rest is read as a number counted from one, so an
  // ending of 001 gives index 0 and 012 gives index 11.
  int fidOf(int featureIndex) const {
    const QString xbh = layer->data->attrsAt(featureIndex)->value(QStringLiteral("XBH"));
    return xbh.mid(3).toInt() - 1;
  }
  // The status bar's planar and ellipsoidal figures for a selection of the layer's features.
  std::pair<double, double> statusBarFigures(const QList<int>& indices) {
    // Really selects the features in the view, so each call replaces the selection left by the
    // previous one. The figures are pushed directly afterwards, so that the values read from the
    // bus belong to this selection.
    state().selection().selectFeatures(layer, indices, indices.value(0));
    state().render()._pushStats();
    const MapStats& s = bus.stats.value();
    EXPECT_TRUE(s.vectorAreaM2 && s.planarAreaM2);
    // A missing figure becomes -1, which no area can match, so the comparison fails without
    // reading an empty optional.
    return {s.planarAreaM2.value_or(-1), s.vectorAreaM2.value_or(-1)};
  }

  NoDictStore dict;
  test::TempDir dir;
  QString path;
  std::vector<test::ReferenceFeature> reference;
  std::shared_ptr<MapLayer> layer;
};

TEST_F(StatisticsAreaBasis, GroupSummaryByLandClassGivesTheStatusBarsAreaInTheLayersCrs) {
  const ToolResult r =
      call(QStringLiteral("group_summary"),
           Json{{"layer_id", layer->id.toStdString()}, {"group_fields", {"地类"}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_TRUE(r.summary.contains(QStringLiteral("面积口径：EPSG:4527 投影平面面积")))
      << r.summary.toStdString();
  EXPECT_FALSE(r.summary.contains(QStringLiteral("UTM"))) << r.summary.toStdString();
  EXPECT_EQ(text(r.data, "area_basis"), QStringLiteral("EPSG:4527 投影平面面积（图层坐标系）"));
  const Json& rows = r.data.at("rows");
  ASSERT_EQ(rows.size(), 3u);
  double totalMu = 0;
  for (const Json& row : rows) {
    const QList<int> members = featuresWith(QStringLiteral("地类"), text(row, "地类"));
    // Confirms that the tool's group and the fixture's selection hold the same number of parcels
    // before their areas are compared.
    ASSERT_EQ(int(num(row, "count")), int(members.size()));
    const double oracle = planarOracle(members);
    const auto [barPlanar, barEllipsoidal] = statusBarFigures(members);
    EXPECT_NEAR(num(row, "area_m2"), oracle, 1e-3) << text(row, "地类").toStdString();
    EXPECT_NEAR(num(row, "area_m2"), barPlanar, 1e-3);
    // Compares the figure as a reader sees it, in mu with two decimals, in addition to the raw
    // square metres.
    EXPECT_EQ(QString::number(num(row, "area_mu"), 'f', 2),
              QString::number(barPlanar / kM2PerMu, 'f', 2));
    // Far from the UTM figure, which is the scale factor squared below.
    EXPECT_GT(std::abs(num(row, "area_m2") - oracle * 0.9996 * 0.9996), oracle * 5e-4);
    totalMu += num(row, "area_mu");
  }
  // The sum over all groups must equal the twelve areas the parcels were built with, so no parcel
  // is left out or counted in two groups.
  double all = 0;
  for (int i = 0; i < 12; ++i) all += test::parcelAreaM2(i);
  EXPECT_NEAR(totalMu, all / kM2PerMu, 1e-6);
  EXPECT_TRUE(r.summary.contains(QString::number(all / kM2PerMu, 'f', 2)))
      << r.summary.toStdString();
}

TEST_F(StatisticsAreaBasis, OnTheEllipsoidTheFiguresFollowTheStatusBarAndSaySo) {
  // An explicit choice outranks the planar mode that the file recommended during the set-up.
  MapPreferences::instance().setAreaModePreference(0);
  const ToolResult r =
      call(QStringLiteral("group_summary"),
           Json{{"layer_id", layer->id.toStdString()}, {"group_fields", {"权属人"}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_TRUE(r.summary.contains(QStringLiteral("面积口径：WGS 84 椭球面积")))
      << r.summary.toStdString();
  for (const Json& row : r.data.at("rows")) {
    const QList<int> members = featuresWith(QStringLiteral("权属人"), text(row, "权属人"));
    const auto [barPlanar, barEllipsoidal] = statusBarFigures(members);
    // The allowance against the independent ellipsoidal area is ten times wider than the one
    // against the status bar, which has to agree to a thousandth of a square metre.
    EXPECT_NEAR(num(row, "area_m2"), ellipsoidalOracle(members), 1e-2);
    EXPECT_NEAR(num(row, "area_m2"), barEllipsoidal, 1e-3);
  }
}

TEST_F(StatisticsAreaBasis, MeasureRegionSummaryAndNetAreaShareTheFigure) {
  // Covers every parcel, so the same total serves both the measurement and the net area.
  QList<int> all;
  for (int i = 0; i < 12; ++i) all << i;
  const double oracle = planarOracle(all);

  const ToolResult measured =
      call(QStringLiteral("measure"), Json{{"layer_id", layer->id.toStdString()}});
  ASSERT_EQ(measured.status, ToolExecutionStatus::success) << measured.summary.toStdString();
  EXPECT_NEAR(num(measured.data, "area_m2"), oracle, 1e-3);
  EXPECT_EQ(int(num(measured.data, "area_epsg")), 4527);
  EXPECT_TRUE(measured.summary.contains(QString::number(oracle / kM2PerMu, 'f', 2)));
  EXPECT_TRUE(measured.summary.contains(QStringLiteral("EPSG:4527")))
      << measured.summary.toStdString();

  // Grouped by a field of the target itself: no administrative geometry needed.
  const ToolResult regions =
      call(QStringLiteral("region_summary"), Json{{"target_layer_id", layer->id.toStdString()},
                                                  {"admin_layer_id", layer->id.toStdString()},
                                                  {"admin_name_field", "权属人"}});
  ASSERT_EQ(regions.status, ToolExecutionStatus::success) << regions.summary.toStdString();
  EXPECT_TRUE(regions.summary.contains(QStringLiteral("EPSG:4527")));
  // The group's name comes back under the key region, whichever field was used, and here it holds
  // the owner's name.
  for (const Json& row : regions.data.at("rows")) {
    const QList<int> members = featuresWith(QStringLiteral("权属人"), text(row, "region"));
    EXPECT_NEAR(num(row, "area_m2"), planarOracle(members), 1e-3);
  }

  // A road far away takes nothing: the net area is the parcels' whole area.
  auto road = std::make_shared<LayerData>(test::packLngLatLayer(
      {test::LngLatFeature{test::LngLatRing{{{110.0, 20.0}, {110.001, 20.001}}}}},
      QStringLiteral("LineString")));
  // The layer must be in the list before the call, because the tool is given only its id. It now
  // sits on top, which does no harm since the fixture keeps its own pointer to the parcel layer.
  state().layers().insertOnTop(LRef::vector(
      std::make_shared<MapLayer>(QStringLiteral("road"), QStringLiteral("道路"), Qt::blue, road)));
  const ToolResult net =
      call(QStringLiteral("net_area"), Json{{"polygon_layer_id", layer->id.toStdString()},
                                            {"line_layer_ids", {"road"}},
                                            {"buffer_m", 5}});
  ASSERT_EQ(net.status, ToolExecutionStatus::success) << net.summary.toStdString();
  EXPECT_TRUE(net.summary.contains(QStringLiteral("面积口径：EPSG:4527")))
      << net.summary.toStdString();
  const Json& items = net.data.at("rows");
  ASSERT_EQ(items.size(), 3u);
  for (const Json& row : items) {
    // Only the net row is compared with the parcels' whole area. The allowance is 1 m², wider than
    // for the figures taken directly from the parcels.
    if (text(row, "item") == QStringLiteral("净面积")) {
      EXPECT_NEAR(num(row, "area_m2"), oracle, 1);
    }
  }
}

TEST_F(StatisticsAreaBasis, TheObviousMetricSqlGivesTheStatusBarsAreaAndNumbersAreNumbers) {
  // The SQL tools keep their tables per session, so the context needs one before the first of
  // these calls.
  context.session = std::make_shared<AgentSessionState>(QStringLiteral("sql"));
  const ToolResult listed = call(QStringLiteral("sql_list_tables"));
  ASSERT_EQ(listed.status, ToolExecutionStatus::success) << listed.summary.toStdString();
  // The listing separates the two systems: the stored geometry is in degrees under 4326, while the
  // layer itself belongs to 4527. The area expression it offers already contains the transform
  // between them.
  const Json& entry = listed.data.at("tables").at(0);
  EXPECT_EQ(entry.at("geom_srid"), 4326);
  EXPECT_EQ(entry.at("layer_epsg"), 4527);
  const QString table = text(entry, "table");
  const QString metric = text(entry, "metric_area_sql");
  EXPECT_EQ(metric, QStringLiteral("ST_Area(ST_Transform(geom, 4527))"));

  // Uses the listed expression unchanged, as a model would. Next to it stand the ellipsoidal area
  // and the untransformed area, so one row shows all three readings of the same geometry.
  const QString sql = QStringLiteral(
                          "SELECT XBH, 面积, %1 AS a, ST_Area(geom, 1) AS e, ST_Area(geom) AS deg, "
                          "ST_SRID(geom) AS srid FROM %2 ORDER BY XBH")
                          .arg(metric, table);
  const ToolResult r = call(QStringLiteral("sql_query"), Json{{"sql", sql.toStdString()}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  const Json& rows = r.data.at("rows");
  ASSERT_EQ(rows.size(), 12u) << r.data.dump();
  for (int k = 0; k < 12; ++k) {
    const Json& row = rows[size_t(k)];
    SCOPED_TRACE(row.dump());
    // The row number k follows the sorted XBH, while i is the feature's place in the layer, and
    // the two may differ. The default of -1 makes a missing XBH fail on the next line instead of
    // silently using feature 0.
    const int i = featuresWith(QStringLiteral("XBH"), text(row, "XBH")).value(0, -1);
    ASSERT_GE(i, 0);
    // The attribute must arrive as a number; as text it would sort and compare by characters in
    // SQL.
    EXPECT_TRUE(row.at("面积").is_number());
    // Uses k and not i, because the built areas are counted in the order of the parcels.
    EXPECT_DOUBLE_EQ(num(row, "面积"), test::parcelAreaM2(k));
    EXPECT_NEAR(num(row, "a"), planarOracle({i}), 1e-3);
    EXPECT_NEAR(num(row, "a"), statusBarFigures({i}).first, 1e-3);
    EXPECT_NEAR(num(row, "e"), ellipsoidalOracle({i}), 1e-2);
    EXPECT_LT(num(row, "deg"), 1e-3);  // square degrees, as the listing warns
    EXPECT_EQ(row.at("srid"), 4326);
  }
}

}  // namespace
}  // namespace terrakit
