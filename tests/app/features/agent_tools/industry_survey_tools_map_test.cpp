// The survey tools on the map view's own bridge: coordinate tables made into the "坐标导入"
// layer (degrees and zone-prefixed CGCS2000 metres), the same table found again, the zone of
// what was imported, and running numbers written in reading order, or refused while the layer
// is being edited.
#include "features/agent_tools/agent_tools.h"
#include "features/editing/edit_session.h"
#include "features/map_ops/agent_bridge_part.h"
#include "file_tool_test_support.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "tools_on_map.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Runs the tools against the map view's own bridge with the path sandbox switched on. Tables are
// therefore really read from disk and layers really built, and each test can check the tool's
// answer against the map's state.
class SurveyToolsOnTheMap : public ToolsOnTheMap<MapViewFixture> {
protected:
  // The base sets up the map first. The temporary directory is then granted, because the sandbox
  // member is already active and an import from an ungranted directory would be refused before its
  // table is read.
  void SetUp() override {
    ToolsOnTheMap::SetUp();
    sandbox.authorizeDir(dir.path());
  }

  // Writes the table and then calls the tool on it, so the file exists by the time the path is
  // checked. The extra arguments are taken by value, and the file_path set here replaces one
  // passed in by the caller.
  ToolResult importTable(const char* file, const QByteArray& csv, Json extra = Json::object()) {
    extra["file_path"] = toStd(dir.write(QString::fromUtf8(file), csv));
    return call("import_coordinate_table", extra);
  }
  QList<LayerSummary> layers() { return context.bridge->snapshot().layers; }

  // Row i carries the text of i in "名称", which lets a test tell the rows apart after a tool has
  // run. The returned pointer is the layer the map holds, so columns written by a tool can be read
  // through it.
  std::shared_ptr<MapLayer> addPolygons(const QString& id, const std::vector<LngLatFeature>& fs) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(fs));
    data->fieldNames = {QStringLiteral("名称")};
    for (size_t i = 0; i < fs.size(); ++i) data->attrs << AttrMap{{"名称", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  SandboxScope sandbox{true};
  TempDir dir;
};

TEST_F(SurveyToolsOnTheMap, ATableBecomesOnePolygonLayerAndIsFoundAgain) {
  // The three escapes are the UTF-8 byte-order mark. A hex escape takes in every hex digit that
  // follows, so the header may start with X directly after it but could not start with a letter
  // from A to F.
  const ToolResult first = importTable("a.csv",
                                       "\xEF\xBB\xBFX,Y\r\n116.0,39.0\r\n116.01,39.0\r\n"
                                       "116.01,39.01\r\n116.0,39.01\r\n");
  ASSERT_EQ(first.status, ToolExecutionStatus::success) << first.summary.toStdString();
  EXPECT_EQ(first.summary,
            QStringLiteral("已从坐标表导入 1 个多边形（跳过 0 个点数不足的分组）。"));
  ASSERT_EQ(layers().size(), 1);
  const LayerSummary made = layers()[0];
  EXPECT_EQ(made.name, QStringLiteral("坐标导入"));
  EXPECT_EQ(made.featureCount, 1);
  EXPECT_EQ(first.data["new_layer_id"], toStd(made.id));

  // The same content under another name and with other line ends: the layer is switched to.
  addPolygons("other", {{boxRing(100, 30, 100.1, 30.1)}});
  // The import must have lost the active place here, or the last check of this test would pass
  // without any switch.
  ASSERT_EQ(context.bridge->snapshot().activeLayerId, QStringLiteral("other"));
  const ToolResult again =
      importTable("b.csv", "x,y\n116.0,39.0\n116.01,39.0\n116.01,39.01\n116.0,39.01\n");
  EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  // The two are the first import and "other"; a second import layer would make three.
  EXPECT_EQ(layers().size(), 2);
  EXPECT_EQ(context.bridge->snapshot().activeLayerId, made.id);
}

TEST_F(SurveyToolsOnTheMap, ShortGroupsAreCountedAndProjectedMetresLandAtTheirZone) {
  // The rows of the two groups are interleaved and out of order. 甲 has three points and becomes
  // the polygon, while 乙 has only two and is the one skipped group.
  const ToolResult grouped = importTable("g.csv",
                                         "宗地,点号,x,y\n"
                                         "甲,J3,116.01,39.01\n"
                                         "乙,J1,117.0,39.0\n"
                                         "甲,J1,116.0,39.0\n"
                                         "乙,J2,117.01,39.0\n"
                                         "甲,J2,116.01,39.0\n",
                                         Json{{"group_col", "宗地"}, {"order_col", "点号"}});
  EXPECT_EQ(grouped.summary,
            QStringLiteral("已从坐标表导入 1 个多边形（跳过 1 个点数不足的分组）。"));

  // A square of 200 m around the central meridian of zone 34, its eastings zone-prefixed.
  const ToolResult projected = importTable("m.csv",
                                           "E,N\n34499900,3300000\n34500100,3300000\n"
                                           "34500100,3300200\n34499900,3300200\n",
                                           Json{{"source_epsg", 4522}});
  ASSERT_EQ(projected.status, ToolExecutionStatus::success) << projected.summary.toStdString();
  const QString id = fromStd(projected.data["new_layer_id"].get<std::string>());
  const ToolResult zone = call("identify_crs_zone", Json{{"layer_id", toStd(id)}});
  EXPECT_EQ(zone.summary, QStringLiteral("数据中心经度约 102.0°，疑似 CGCS2000 3°带 34 带（"
                                         "EPSG:4522）。建议用坐标转换转到 EPSG:4522。"));
  // The eastings 34499900 and 34500100 lie 100 m either side of 34500000, where 34 is the zone and
  // 500000 the false easting. The centre is thus on the central meridian, 34 × 3 = 102 degrees,
  // and the tolerance absorbs projection rounding.
  EXPECT_NEAR(zone.data["center_lon"].get<double>(), 102.0, 1e-6);
  EXPECT_EQ(zone.data["epsg_cm_no_prefix"], 4543);
}

TEST_F(SurveyToolsOnTheMap, RenumberingFollowsReadingOrderFromTheStartNumber) {
  // Two rows: three boxes in the north (given out of order), two in the south.
  auto layer = addPolygons("p", {{boxRing(116.02, 39.02, 116.025, 39.025)},
                                 {boxRing(116.01, 39.0, 116.015, 39.005)},
                                 {boxRing(116.0, 39.02, 116.005, 39.025)},
                                 {boxRing(116.0, 39.0, 116.005, 39.005)},
                                 {boxRing(116.01, 39.02, 116.015, 39.025)}});
  // The field name is given with blanks around it; both the summary and the column read below use
  // the trimmed name.
  const ToolResult r =
      call("renumber_features", Json{{"layer_id", "p"}, {"field", " 编号 "}, {"start_from", 100}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已为 5 个图斑按空间顺序编号（字段 编号，序号 100..104）。"));
  // The values stand in row order, not reading order. The north row from west to east is rows 2,
  // 4, 0 and gets 100, 101, 102; the south row is rows 3, 1 and gets 103, 104.
  EXPECT_EQ(column(*layer, QStringLiteral("编号")),
            (QStringList{"102", "104", "100", "103", "101"}));
  // The untouched names show that the rows kept their places and that only the numbering column
  // was written.
  EXPECT_EQ(column(*layer, QStringLiteral("名称")), (QStringList{"0", "1", "2", "3", "4"}));

  // While the layer is edited interactively the write is refused and nothing changes.
  state().edit()._editSession = std::make_shared<EditSession>(layer);
  // An open edit session gives the same text as a missing or non-polygon layer, so the summary
  // alone does not tell these cases apart.
  EXPECT_EQ(call("renumber_features", Json{{"layer_id", "p"}, {"field", "编号"}}).summary,
            QStringLiteral("编号失败：图层不存在或非多边形。"));
  state().edit()._editSession.reset();
  EXPECT_EQ(column(*layer, QStringLiteral("编号")),
            (QStringList{"102", "104", "100", "103", "101"}));

  // A polygon layer without features is no refusal: it is accepted, zero features are numbered,
  // and the text differs from the one above.
  addPolygons("empty", {});
  EXPECT_EQ(call("renumber_features", Json{{"layer_id", "empty"}, {"field", "编号"}}).summary,
            QStringLiteral("没有实际编号任何图斑。"));
}

}  // namespace
