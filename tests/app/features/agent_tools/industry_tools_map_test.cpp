// The land statistics tools on the map view's own bridge: a repeated overlay request that finds
// the layer the map marked, the CSV in the run's private folder behind the export gate, net
// area without any buffer, group summaries labelled from DLMC or the project codebook, and
// totals over every row of a table longer than the rows the model is shown.
#include "core/agent/agent_fs_config.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "tool_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// No built-in dictionary answers, so only the layer and the codebook name codes.
class NoDictStore : public ForestryDictStore {
public:
  std::optional<DictMeta> resolve(const QString&) override { return std::nullopt; }
};

// Metres per degree of latitude and of longitude at 30°N.
constexpr double kLatMetres = 110852.4;
// Both factors are held fixed at 30°N, so 100 m becomes about 0.000902° of latitude and 0.001036°
// of longitude. Box sizes are therefore close but not exact, which is why the tests compare area
// prefixes or figures read back from the result.
constexpr double kLonMetres = 96486.3;

// A box of `w` × `h` metres with its south-west corner `dx`, `dy` metres from (117°E, 30°N).
LngLatFeature metreBox(double dx, double dy, double w, double h) {
  // The offsets are turned into degrees first and the size is added to them, so boxes whose metre
  // edges coincide share an edge in degrees to within rounding.
  const double x0 = 117 + dx / kLonMetres, y0 = 30 + dy / kLatMetres;
  return {boxRing(x0, y0, x0 + w / kLonMetres, y0 + h / kLatMetres)};
}

// Keeps a geometry and its attributes together until addLayer splits them into two parallel lists.
struct Parcel {
  LngLatFeature geometry;
  AttrMap attrs;
};

// Runs the tools through the registry on the map view's real bridge, with a private folder as the
// temporary directory and the file sandbox switched on. Dictionary, path and sandbox settings are
// process-wide, so whatever SetUp changes has to be put back in TearDown.
class IndustryToolsOnTheMap : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    ForestryDictStore::setInstance(&dict);
    // The old values are read before they are overwritten; TearDown has no other source for them.
    savedTemp = fakePathProvider().tempDir;
    fakePathProvider().tempDir = privateDir.path();
    savedSandbox = AgentFsConfig::instance().sandboxEnabled();
    AgentFsConfig::instance().setSandboxEnabled(true);
    // With the sandbox on, the folder that receives the CSV is authorised explicitly.
    AgentFsConfig::instance().authorizeDir(privateDir.path());
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &state().agentBridge();
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("s1"));
    // The lambda reads exportAllowed when a tool asks, so a test can open or close the gate
    // between two calls without rebuilding the context.
    context.requireExportPermission = [this] { return QtFuture::makeReadyFuture(exportAllowed); };
  }
  void TearDown() override {
    AgentFsConfig::instance().removeDir(privateDir.path());
    AgentFsConfig::instance().setSandboxEnabled(savedSandbox);
    fakePathProvider().tempDir = savedTemp;
    // The store was pointed at a member of this fixture, so the pointer is cleared before the
    // member is destroyed.
    ForestryDictStore::setInstance(nullptr);
    MapViewFixture::TearDown();
  }

  // Geometries and attributes are filled in the same parcel order, so attribute row i belongs to
  // feature i. An empty parcel list gives a layer without features, which still needs its geometry
  // type named.
  void addLayer(const QString& id, const QString& name, const std::vector<Parcel>& parcels,
                const QStringList& fields, const QString& type = QStringLiteral("Polygon")) {
    std::vector<LngLatFeature> geometries;
    for (const Parcel& p : parcels) geometries.push_back(p.geometry);
    auto data = std::make_shared<LayerData>(packLngLatLayer(geometries, type));
    data->fieldNames = fields;
    for (const Parcel& p : parcels) data->attrs << p.attrs;
    state().layers().insertOnTop(
        LRef::vector(std::make_shared<MapLayer>(id, name, QColor(Qt::red), data)));
  }

  // Dispatch is asynchronous, so the future is settled before its result is read.
  ToolResult call(const QString& name, const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    settle(f);
    return f.result();
  }
  // Takes a new snapshot on each call and counts by display name, so it sees layers added since
  // the last check.
  int countNamed(const QString& name) {
    int n = 0;
    for (const LayerSummary& l : context.bridge->snapshot().layers) n += l.name == name;
    return n;
  }
  QStringList csvFiles() const {
    return QDir(privateDir.path()).entryList({QStringLiteral("*.csv")}, QDir::Files);
  }
  // The at() lookup throws when the result has no columns, which fails the test instead of
  // comparing an empty list.
  static QStringList columnsOf(const ToolResult& r) {
    QStringList out;
    for (const Json& c : r.data.at("columns")) out << fromStd(c.get<std::string>());
    return out;
  }

  NoDictStore dict;
  TempDir privateDir;
  QString savedTemp;
  bool savedSandbox = true;
  bool exportAllowed = true;
  ToolRegistry registry;
  ToolContext context;
};

// The target spans 0 to 100 m both ways. The first overlay box covers its western 50 × 100 m and
// the second 50 × 50 m in the east, together 7500 m², or 11.25 mu at 666.67 m² each. Both boxes
// come from one layer, so the summary counts one class.
TEST_F(IndustryToolsOnTheMap, OverlayReusesItsLayerAndWritesTheCsvOnlyBehindTheGate) {
  addLayer("t", QStringLiteral("红线"), {{metreBox(0, 0, 100, 100), {}}}, {});
  addLayer("o", QStringLiteral("基本农田"),
           {{metreBox(-50, 0, 100, 100), {{"DL", "1"}}}, {metreBox(50, 0, 100, 50), {{"DL", "2"}}}},
           {"DL"});
  // The blank id is dropped, leaving "o" as the one constraint layer.
  const Json args{{"target_layer_id", "t"}, {"overlay_layer_ids", {"o", " "}}};

  const ToolResult first = call("overlay_analysis", args);
  ASSERT_EQ(first.status, ToolExecutionStatus::success) << first.summary.toStdString();
  EXPECT_TRUE(first.summary.startsWith(QStringLiteral("压占 1 类约束共 11.2")));
  EXPECT_TRUE(
      first.summary.endsWith(QStringLiteral("亩（面积口径：WGS 84 椭球面积）；结果已上图。")));
  EXPECT_EQ(first.data["result_layer_created"], true);
  EXPECT_EQ(first.data["csv_exported"], false);
  EXPECT_EQ(countNamed(QStringLiteral("压占图斑")), 1);

  // Exactly the same arguments again: the marked layer is reused and the layer count stays at one.
  const ToolResult second = call("overlay_analysis", args);
  EXPECT_EQ(second.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(second.data["reused"], true);
  EXPECT_EQ(countNamed(QStringLiteral("压占图斑")), 1);

  // A CSV is never taken from an earlier run: refused, nothing is computed or written.
  Json withCsv = args;
  // Only the export flag differs from the earlier calls, so the refusal and the new layer below
  // come from that flag alone.
  withCsv["export_csv"] = true;
  exportAllowed = false;
  const ToolResult refused = call("overlay_analysis", withCsv);
  EXPECT_EQ(refused.status, ToolExecutionStatus::failure);
  EXPECT_EQ(refused.summary, QStringLiteral("登录后可导出文件。"));
  EXPECT_EQ(refused.data, Json::object());
  EXPECT_EQ(countNamed(QStringLiteral("压占图斑")), 1);
  EXPECT_TRUE(csvFiles().isEmpty());

  exportAllowed = true;
  const ToolResult exported = call("overlay_analysis", withCsv);
  ASSERT_EQ(exported.status, ToolExecutionStatus::success) << exported.summary.toStdString();
  EXPECT_TRUE(exported.summary.endsWith(QStringLiteral("；结果已上图；已导出 CSV。")));
  // The CSV run computes afresh and adds a second layer, although the one from the first run is
  // still on the map.
  EXPECT_EQ(countNamed(QStringLiteral("压占图斑")), 2);
  const QString path = fromStd(exported.data.at("csv_path").get<std::string>());
  // Canonical paths resolve symbolic links, so the comparison also holds where the system's
  // temporary directory is itself a link.
  EXPECT_EQ(QFileInfo(path).canonicalPath(), QDir(privateDir.path()).canonicalPath());
  EXPECT_EQ(csvFiles().size(), 1);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The file opens with the UTF-8 byte order mark, directly followed by the header row.
  EXPECT_TRUE(
      file.readAll().startsWith("\xEF\xBB\xBF"
                                "source,count,area_m2,area_mu,area_ha\n"));
}

// The road layer exists but has no features, so a 5 m buffer has nothing to widen. The call still
// succeeds, adds a result layer and reports a net area equal to the gross.
TEST_F(IndustryToolsOnTheMap, NetAreaWithoutAnyBufferDeductsNothing) {
  addLayer("p", QStringLiteral("地块"), {{metreBox(0, 0, 100, 100), {}}}, {});
  addLayer("road", QStringLiteral("道路"), {}, {}, QStringLiteral("LineString"));
  const ToolResult r = call(
      "net_area", Json{{"polygon_layer_id", "p"}, {"line_layer_ids", {"road"}}, {"buffer_m", 5}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  // The expected text is built from the gross row, because the ellipsoid area of the box is only
  // roughly 10000 m², about 15 mu.
  const Json& gross = r.data.at("rows").at(0);
  ASSERT_EQ(gross.at("item"), "扣除前");
  EXPECT_EQ(r.summary, QStringLiteral("净面积 %1 亩（扣除占地 0.00 亩；面积口径：WGS 84 椭球面积）"
                                      "；结果已上图。")
                           .arg(gross.at("area_mu").get<double>(), 0, 'f', 2));
}

// The parcels shrink (10000, 2500, 100 m²) while their codes rise, so the row positions used below
// fit either ordering.
TEST_F(IndustryToolsOnTheMap, GroupSummaryLabelsLandUseCodesFromTheLayerAndTheCodebook) {
  addLayer("both", QStringLiteral("三调"),
           {{metreBox(0, 0, 100, 100), {{"DLBM", "0101"}, {"dlmc", QStringLiteral("水田")}}},
            {metreBox(200, 0, 50, 50), {{"DLBM", "0301"}, {"dlmc", QStringLiteral("乔木林地")}}},
            {metreBox(400, 0, 10, 10), {{"DLBM", "9999"}, {"dlmc", ""}}}},
           {"XZQ", "DLBM", "dlmc"});
  const ToolResult labelled =
      call("group_summary", Json{{"layer_id", "both"}, {"group_fields", {"DLBM"}}});
  ASSERT_EQ(labelled.status, ToolExecutionStatus::success) << labelled.summary.toStdString();
  // The label follows its code column, and XZQ is absent because it was not asked for as a group
  // field.
  EXPECT_EQ(columnsOf(labelled),
            QStringList({"DLBM", "label", "count", "area_m2", "area_mu", "area_ha"}));
  const Json& rows = labelled.data.at("rows");
  EXPECT_EQ(rows.at(0).at("label"), "水田");
  EXPECT_EQ(rows.at(1).at("label"), "乔木林地");
  EXPECT_FALSE(rows.at(2).contains("label"));  // no name for 9999
  // One blank name brings no warning: the layer does have a name field, and its lower-case
  // spelling is accepted.
  EXPECT_FALSE(labelled.data.contains("label_warning"));
  EXPECT_TRUE(labelled.summary.startsWith(QStringLiteral("按 DLBM 分组汇总 3 组，合计 ")));
  EXPECT_TRUE(labelled.summary.endsWith(QStringLiteral("亩（面积口径：WGS 84 椭球面积）。")));

  // The project's own name for a code beats the layer's.
  context.session->mergeCodebook(
      ProjectCodebook::fromJson(Json::parse(R"({"fields":{"dlbm":{"0101":"项目水田"}}})")));
  // The codebook names only 0101 and spells the field in lower case. It still matches DLBM, and
  // 0301 falls back to the layer's name.
  const ToolResult overridden =
      call("group_summary", Json{{"layer_id", "both"}, {"group_fields", {"DLBM"}}});
  EXPECT_EQ(overridden.data.at("rows").at(0).at("label"), "项目水田");
  EXPECT_EQ(overridden.data.at("rows").at(1).at("label"), "乔木林地");

  addLayer("codes", QStringLiteral("仅代码"), {{metreBox(0, 0, 100, 100), {{"DLBM", "0201"}}}},
           {"DLBM"});
  // The session keeps its codebook, but that has no entry for 0201, so no label column appears.
  // The padded field name is trimmed and the empty one dropped.
  const ToolResult bare =
      call("group_summary", Json{{"layer_id", "codes"}, {"group_fields", {" DLBM ", ""}}});
  ASSERT_EQ(bare.status, ToolExecutionStatus::success) << bare.summary.toStdString();
  EXPECT_EQ(columnsOf(bare), QStringList({"DLBM", "count", "area_m2", "area_mu", "area_ha"}));
  EXPECT_EQ(bare.data.at("label_warning"),
            "当前图层缺少 DLMC 地类名称字段，结果暂按 DLBM 代码显示");
  EXPECT_TRUE(bare.summary.endsWith(QStringLiteral(
      "（面积口径：WGS 84 椭球面积）；当前图层缺少 DLMC 地类名称字段，结果暂按 DLBM 代码显示。")));
}

// Boxes are 10 m wide, 20 m apart and 10 to 159 m high, so none overlap and each forms its own
// group. Together they cover 126750 m², about 190 mu.
TEST_F(IndustryToolsOnTheMap, AHundredAndFiftyGroupsAreSummedOverAllOfThem) {
  std::vector<Parcel> parcels;
  for (int i = 0; i < 150; ++i)
    parcels.push_back({metreBox(i * 20, 0, 10, 10 + i), {{"XB", QString::number(i)}}});
  addLayer("p", QStringLiteral("小班"), parcels, {"XB"});
  const ToolResult r = call("group_summary", Json{{"layer_id", "p"}, {"group_fields", {"XB"}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.data.at("rows").size(), 100u);
  EXPECT_EQ(r.data.at("row_count"), 150);
  double keptMu = 0;
  for (const Json& row : r.data.at("rows")) keptMu += row.at("area_mu").get<double>();
  const double total = r.data.at("total_area_mu").get<double>();
  // Even if the 50 rows left out were the smallest, they would hold 17250 m², about 25.9 mu, so a
  // total summed from the kept rows alone cannot pass.
  EXPECT_GT(total, keptMu + 1.0);
  EXPECT_EQ(r.summary,
            QStringLiteral("按 XB 分组汇总 150 组，合计 %1 亩（面积口径：WGS 84 椭球面积）。")
                .arg(total, 0, 'f', 2));
}

}  // namespace
