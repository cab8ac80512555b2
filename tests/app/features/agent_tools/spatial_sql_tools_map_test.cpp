// The spatial SQL tools on the map view's own bridge and the real engine: a query over a layer,
// a query result made a layer and found again for the same query, and the layer joined with the
// conversation's registered table.
#include "core/agent/agent_session_state.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/headless_file_worker.h"
#include "file_tool_test_support.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "tools_on_map.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Runs the SQL tools through the bridge of a real map view instead of a fake one. Tests put layers
// straight into the view's state, call tools by name and read the outcome from a new snapshot.
class SqlOnMap : public ToolsOnTheMap<MapViewFixture> {
protected:
  void SetUp() override {
    // The base SetUp has to run first; the session is then added to the context so that calls
    // within one test share one conversation.
    ToolsOnTheMap::SetUp();
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("sql-on-map"));
  }

  AgentBridgePart& bridge() { return state().agentBridge(); }

  // `n` squares in a row from (116°E, 39°N), the field "n" numbering them.
  void addSquares(const QString& id, const QString& name, int n) {
    std::vector<LngLatFeature> fs;
    for (int i = 0; i < n; ++i)
      fs.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(fs));
    data->fieldNames = {"n"};
    // One attribute row per square, in the same order as the shapes. The values are strings
    // starting at "0", so three squares carry 0, 1 and 2.
    for (int i = 0; i < n; ++i) data->attrs << AttrMap{{"n", QString::number(i)}};
    state().layers().insertOnTop(LRef::vector(std::make_shared<MapLayer>(id, name, Qt::red, data)));
  }

  int layerCount() { return int(bridge().snapshot().layers.size()); }
};

}  // namespace

TEST_F(SqlOnMap, AQueryResultBecomesOneLayerFoundAgainForTheSameQuery) {
  addSquares("sq", "squares", 3);
  // The table goes by the layer's name, "squares", and not by its id, "sq".
  ToolResult r = call("sql_query", Json{{"sql", "SELECT n FROM squares ORDER BY n"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "查询返回 3 行。");
  EXPECT_EQ(r.evidence.value(0).reference, "table://map/query");

  // Counted after the plain query, so the difference below comes from sql_to_layer alone.
  const int before = layerCount();
  r = call("sql_to_layer",
           Json{{"sql", "SELECT AsGeoJSON(geom) AS geom, n FROM squares WHERE n > 0"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "已把 2 行结果上图为新图层。");
  EXPECT_EQ(r.evidence.value(0).reference, "table://map/result-layer");
  ASSERT_EQ(layerCount(), before + 1);
  // A new result layer goes on top, which is the front of the snapshot's list.
  EXPECT_EQ(bridge().snapshot().layers.front().name, "SQL结果");

  // The same statement laid out differently finds that layer instead of adding another.
  r = call("sql_to_layer",
           Json{{"sql", "  SELECT AsGeoJSON(geom) AS geom,\n n\tFROM squares   WHERE n > 0 "}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "已有相同结果图层，已切换到已有图层。");
  EXPECT_EQ(layerCount(), before + 1);

  // The statement itself is valid, but without a geometry column there is nothing to draw, so the
  // tool reports a failure.
  r = call("sql_to_layer", Json{{"sql", "SELECT n FROM squares"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, "查询成功但未识别到几何列。请确保 SELECT 含 AsGeoJSON(geom) 一列。");
}

TEST_F(SqlOnMap, ALayerJoinsTheConversationsRegisteredFile) {
  // Needed before the file is registered, since reading it is left to this worker.
  installHeadlessFileWorker();
  TempDir dir;
  SandboxScope sandbox(true);
  // Both the allowed directory and the path given to the tool are in canonical form, so they still
  // agree if the temporary directory is reached through a link.
  sandbox.authorizeDir(canonical(dir.path()));
  const QString file = dir.write("parcels.geojson", R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"k":1},"geometry":{"type":"Point","coordinates":[0,0]}},
      {"type":"Feature","properties":{"k":2},"geometry":{"type":"Point","coordinates":[1,1]}}]})");
  addSquares("sq", "squares", 3);
  ToolResult r = call("sql_register_file", Json{{"path", toStd(canonical(file))}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  r = call("sql_query", Json{{"sql", "SELECT count(*) AS n FROM squares JOIN parcels"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.evidence.value(0).reference, "table://map/query");
  // The join has no condition, so each of the 3 squares meets each of the 2 points: 3 × 2 = 6.
  EXPECT_EQ(r.data["rows"], Json::array({Json{{"n", 6}}}));
}
