// The assistant's spatial SQL tools: the guard and the table check in front of the engine, the
// two ways a statement runs, the bounded result the model reads, and registering a file as a
// conversation's table. The session side runs on the real engine.
#include "features/agent_tools/spatial_sql_tools.h"

#include "core/agent/headless_source_namespace.h"
#include "features/map_ops/headless_file_worker.h"
#include "file_tool_test_support.h"
#include "support/fake_map_bridge.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QtConcurrent>

using namespace terrakit;
using namespace terrakit::spatial_sql_tools;

namespace {

// The single refusal text for a name that the table check does not admit. An unknown table, a
// physical name, a schema prefix and a table kind switched off by the access flags are all
// answered alike, so the tests compare the whole string.
const QString kRefused =
    QStringLiteral("查询引用了当前会话中不可用的数据表。请先查看可查询表清单。");

// A map with one layer table "roads" whose runner answers what the test sets and remembers
// what it was asked.
class SqlMap : public test::FakeMapBridge {
public:
  // The one table this map offers. A statement counts as touching the map when it names roads, in
  // upper or lower case.
  Json schema = Json::array({Json{{"table", "roads"},
                                  {"layer_id", "L1"},
                                  {"geometry_type", "LineString"},
                                  {"feature_count", 3},
                                  {"columns", Json::array({"ogc_fid", "name", "geom"})}}});
  // The default is a complete answer with no rows. A test that needs rows or an error replaces it
  // before running the tool, because the runner hands back whatever is here at the moment it is
  // called.
  Json reply =
      Json{{"ok", true}, {"rows", Json::array()}, {"returned_rows", 0}, {"complete", true}};
  // Grows by one entry per statement that reaches the map, so an empty list proves that a refusal
  // came before the bridge was asked. The table list below it holds only the latest call.
  QStringList ranSql;
  QStringList ranExtraTables;
  Json sqlSchema() override { return schema; }
  // Answers with an already finished future, so no engine is involved and the stop token and the
  // flag have no effect here.
  QFuture<Json> runLayerSqlCancellable(const QString& sql, const AgentCancellationToken&, bool,
                                       const QStringList& extraTables) override {
    ranSql << sql;
    ranExtraTables = extraTables;
    return QtFuture::makeReadyFuture(reply);
  }
};

// Builds a new registry for each call, so whatever one call leaves for the next must live in the
// context, above all in its session. The future is settled before its result is read.
ToolResult run(const QString& tool, const Json& args, const ToolContext& context) {
  provideSpatialSqlTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  const QFuture<ToolResult> f = registry.dispatch(tool, args, context);
  test::settle(f);
  return f.result();
}

// A null map leaves only the session side, which runs on the real engine. Each call creates a new
// session state, so tables entered through one context are held by that context's session object.
ToolContext contextWith(AgentMapBridge* map, const QString& session = "sql-test") {
  ToolContext c;
  c.bridge = map;
  c.session = std::make_shared<AgentSessionState>(session);
  return c;
}

// A session table entered without a file, for the table check.
void enterTable(const ToolContext& c, const QString& name) {
  // Only metadata is entered and the path points to no file the test wrote. The table is therefore
  // good for checks, listings and statements answered by SqlMap, but not for reading rows from the
  // engine.
  HeadlessTable t;
  t.table = name;
  t.sourcePath = "/data/" + name + ".shp";
  c.session->headless().registerMetadata(t);
}

// Builds an engine answer of n rows. Without the optional keys the normalizer has to supply them
// itself: 150 rows then give returned_rows 150 and max_rows 1000, while an answer that carries
// max_rows 500 keeps it.
Json engineRows(int n, bool withOptional) {
  Json rows = Json::array();
  for (int i = 0; i < n; ++i) rows.push_back(Json{{"i", i}});
  Json r{{"columns", Json::array({"i"})}, {"rows", rows}, {"truncated", false}};
  if (withOptional) {
    r["returned_rows"] = n;
    r["max_rows"] = 500;
  }
  return r;
}

}  // namespace

// Trailing semicolons, a leading comment and a forbidden word inside a string literal do not make
// a statement unsafe to the guard. A second statement, a call to replace() and a comment that is
// never closed do.
TEST(SpatialSqlTools, GuardRefusesAllButOneReadStatement) {
  ToolContext c = contextWith(nullptr);
  const struct {
    const char* sql;
    bool runs;
  } cases[] = {
      {"SELECT 1;;", true},          {"SELECT 'drop table' AS s", true},
      {"-- x\nSELECT 1", true},      {"WITH q AS (SELECT 1) SELECT * FROM q", true},
      {"SELECT 1; SELECT 2", false}, {"SELECT replace(a,'x','y') FROM t", false},
      {"/* x SELECT 1", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    const ToolResult r = run("sql_query", Json{{"sql", k.sql}}, c);
    // Every accepted statement yields exactly one row, so one summary fits them all. With no map
    // in the context they run in the session, which the evidence reference shows.
    if (k.runs) {
      EXPECT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
      EXPECT_EQ(r.summary, "查询返回 1 行。");
      ASSERT_EQ(r.evidence.size(), 1);
      EXPECT_EQ(r.evidence[0].reference, "table://session/query");
    } else {
      EXPECT_EQ(r.status, ToolExecutionStatus::failure);
      EXPECT_EQ(r.summary, "仅允许单条只读查询。");
    }
  }
}

// An empty refusal means the statement is admitted. With only the first flag set roads is refused,
// and with only the second parcels is. With the third set a loaded layer must be named, so even
// SELECT 1 is turned away. A name defined by WITH is not looked up as a table, and a main. prefix
// is refused even before a known table.
TEST(SpatialSqlTools, TableAccessReachesOnlyThisMapAndThisConversation) {
  SqlMap map;
  ToolContext c = contextWith(&map);
  enterTable(c, "parcels");
  const struct {
    const char* sql;
    TableAccess access;
    std::optional<QString> refusal;
  } cases[] = {
      {"SELECT * FROM roads JOIN parcels", {}, std::nullopt},
      {"SELECT * FROM ROADS", {}, std::nullopt},
      {"SELECT * FROM __agent_x_t", {}, kRefused},
      {"SELECT * FROM main.__agent_x_t", {}, kRefused},
      {"SELECT * FROM main.roads", {}, kRefused},
      {"SELECT * FROM unknown", {}, kRefused},
      {"SELECT * FROM parcels", {true, true, true}, QStringLiteral("需引用已加载的图层数据。")},
      {"SELECT 1", {true, true, true}, QStringLiteral("需引用已加载的图层数据。")},
      {"SELECT 1", {false, false, false}, std::nullopt},
      {"SELECT * FROM roads", {true, false, false}, kRefused},
      {"SELECT * FROM parcels", {false, true, false}, kRefused},
      {"WITH q AS (SELECT 1) SELECT * FROM q", {false, false, false}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    EXPECT_EQ(_validateTableAccess(k.sql, c, k.access), k.refusal);
  }
  // Names match without regard to case, and a session table does not count as a layer.
  EXPECT_TRUE(_referencesLayer("SELECT * FROM Roads", c));
  EXPECT_FALSE(_referencesLayer("SELECT * FROM parcels", c));
  // The tools answer with the same texts.
  EXPECT_EQ(run("sql_query", Json{{"sql", "SELECT * FROM main.roads"}}, c).summary, kRefused);
  EXPECT_EQ(run("sql_to_layer", Json{{"sql", "SELECT * FROM parcels"}}, c).summary,
            "需引用已加载的图层数据。");
  // The scalar tool takes no tables at all, so a map table that sql_query would accept is refused
  // here.
  EXPECT_EQ(run("sql_scalar", Json{{"sql", "SELECT count(*) FROM roads"}}, c).summary, kRefused);
  // None of the three refused calls above got as far as the map's runner.
  EXPECT_TRUE(map.ranSql.isEmpty());
}

// A statement that joins both kinds of table runs on the map. The session table is renamed to its
// physical name and passed along as an extra table, while the map's own table keeps its name.
TEST(SpatialSqlTools, MapQueriesRunOnTheMapWithTheSessionTablesListed) {
  SqlMap map;
  ToolContext c = contextWith(&map);
  enterTable(c, "parcels");
  // Asked from the session rather than spelled out, so the test does not depend on how physical
  // names are formed.
  const QString physical = c.session->headless().qualifyTableName("parcels");
  map.reply = Json{{"ok", true},
                   {"rows", Json::array({Json{{"n", 1}}})},
                   {"returned_rows", 1},
                   {"complete", true}};
  ToolResult r = run("sql_query", Json{{"sql", "SELECT count(*) AS n FROM roads JOIN parcels"}}, c);
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, "查询返回 1 行。");
  ASSERT_EQ(r.evidence.size(), 1);
  EXPECT_EQ(r.evidence[0].reference, "table://map/query");
  ASSERT_EQ(map.ranSql.size(), 1);
  EXPECT_EQ(map.ranSql[0], "SELECT count(*) AS n FROM roads JOIN " + physical);
  EXPECT_EQ(map.ranExtraTables, QStringList{physical});

  // Engine errors come back with the logical names only.
  map.reply = Json{{"ok", false}, {"error", toStd("no such column: x in " + physical)}};
  r = run("sql_query", Json{{"sql", "SELECT x FROM roads JOIN parcels"}}, c);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  // The physical name in the engine's message is turned back into parcels, so the model never sees
  // a name that the table check would refuse if it were used in the next statement.
  EXPECT_EQ(r.summary, "查询出错：no such column: x in parcels");

  // Without a map a statement over the map's tables is refused as unknown.
  ToolContext none = contextWith(nullptr);
  // The same name that worked above is unknown here, because roads comes from the bridge's schema
  // and this context has no bridge.
  EXPECT_EQ(run("sql_query", Json{{"sql", "SELECT * FROM roads"}}, none).summary, kRefused);
}

TEST(SpatialSqlTools, ResultsAreBoundedForTheModel) {
  // Of 150 rows the first stage keeps 100 as a sample. That alone makes the result truncated and
  // incomplete, although the engine reported no truncation; its own answer survives as
  // native_truncated.
  const Json big = normalizeSpatialSqlResult(engineRows(150, false));
  EXPECT_EQ(big["rows"].size(), 100u);
  EXPECT_EQ(big["row_count"], 150);
  EXPECT_EQ(big["returned_rows"], 150);
  EXPECT_EQ(big["sampled"], true);
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["native_truncated"], false);
  EXPECT_EQ(big["rows_included"], 100);
  EXPECT_EQ(big["max_rows"], 1000);
  EXPECT_EQ(big["complete"], false);
  EXPECT_EQ(big["evidence"],
            (Json{{"returned_rows", 150}, {"rows_included", 100}, {"max_rows", 1000}}));
  // The comparison covers the order of the keys as well as their presence, so a Json type that
  // sorted its keys would fail here.
  std::vector<std::string> keys;
  for (auto& [k, v] : big.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "row_count", "returned_rows",
                                            "truncated", "native_truncated", "sampled",
                                            "rows_included", "max_rows", "elapsed_ms", "timed_out",
                                            "cancelled", "complete", "evidence"}));
  // The caller supplies both wordings and _tabularSqlResult chooses: the first for a complete
  // result, the second for an incomplete one. Each receives the number of rows the query returned,
  // 150 here, not the 100 included.
  const auto ok = [](qint64 n) { return QStringLiteral("查询返回 %1 行。").arg(n); };
  const auto part = [](qint64 n) { return QStringLiteral("查询返回 %1 行，结果不完整。").arg(n); };
  ToolResult r = _tabularSqlResult(big, ok, part, "table://session/query");
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, "查询返回 150 行，结果不完整。");
  ASSERT_EQ(r.evidence.size(), 1);
  EXPECT_EQ(r.evidence[0].metadata, (Json{{"returned_rows", 150},
                                          {"complete", false},
                                          {"truncated", true},
                                          {"timed_out", false},
                                          {"cancelled", false}}));

  // Three rows are below the sampling limit, so nothing is cut and the result stays complete.
  const Json small = normalizeSpatialSqlResult(engineRows(3, true));
  EXPECT_EQ(small["complete"], true);
  EXPECT_EQ(small["max_rows"], 500);
  EXPECT_EQ(_tabularSqlResult(small, ok, part, "x").status, ToolExecutionStatus::success);
  // The copy still says complete is true, so this shows that a stop outranks completeness. A
  // stopped query also leaves no evidence to cite.
  Json stopped = small;
  stopped["cancelled"] = true;
  r = _tabularSqlResult(stopped, ok, part, "x");
  EXPECT_EQ(r.status, ToolExecutionStatus::cancelled);
  EXPECT_EQ(r.summary, "查询已停止。");
  EXPECT_TRUE(r.evidence.isEmpty());
  // A query that ran out of time says so rather than answering "0 rows".
  Json late = engineRows(0, false);
  // Set on the raw answer, so the flag has to survive normalizing before it can change the status
  // and the wording.
  late["timed_out"] = true;
  r = _tabularSqlResult(normalizeSpatialSqlResult(late), ok, part, "x");
  EXPECT_EQ(r.status, ToolExecutionStatus::partial);
  EXPECT_EQ(r.summary, "查询超时，未能在时限内完成；已返回 0 行，结果不完整。");
}

// The runner is passed in as a function, so raw answers can be tried without the engine. Valid
// JSON that is not an object, text that is not JSON and an answer with an error key all become ok
// false plus a message, and the rows beside an error are dropped.
TEST(SpatialSqlTools, SessionRunnerDecodesTheEngineAnswer) {
  ToolContext c = contextWith(nullptr);
  const struct {
    const char* raw;
    const char* error;
  } cases[] = {
      {"[1]", "SQL 结果格式无效。"},
      {"oops", "SQL 结果解析失败：oops"},
      {R"({"error":"boom","rows":[]})", "boom"},
  };
  for (const auto& k : cases) {
    const QString raw = QString::fromUtf8(k.raw);
    QFuture<Json> f = _runSessionSql("SELECT 1", c, {},
                                     [raw](const QString&, const QStringList&) { return raw; });
    test::settle(f);
    EXPECT_EQ(f.result(), (Json{{"ok", false}, {"error", k.error}})) << k.raw;
  }
  // Written inside the runner and read only after the future has settled; reading it earlier could
  // miss the value.
  QStringList seen;
  QFuture<Json> f =
      _runSessionSql("SELECT 1", c, {"a"}, [&seen](const QString&, const QStringList& t) {
        seen = t;
        return QStringLiteral(R"({"columns":["x"],"rows":[{"x":1}],"returned_rows":1})");
      });
  test::settle(f);
  // The raw text has no ok key; the decoder adds it when the answer carries no error.
  EXPECT_EQ(f.result()["ok"], true);
  EXPECT_EQ(f.result()["rows"], Json::array({Json{{"x", 1}}}));
  EXPECT_EQ(seen, QStringList{"a"});
}

TEST(SpatialSqlTools, AStopEndsTheRunningQuery) {
  AgentCancellationController stop;
  ToolContext c = contextWith(nullptr);
  c.cancellationToken = stop.token();
  // The recursion has no end condition, so the count cannot finish by itself.
  const QString endless = QStringLiteral(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  // The run() helper cannot be used here, because it waits for the result before returning and
  // would leave no moment to stop the query.
  provideSpatialSqlTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  QFuture<ToolResult> f = registry.dispatch("sql_query", Json{{"sql", toStd(endless)}}, c);
  // A stop that lands before the engine runs the query does nothing there, so it is repeated.
  stop.cancel();
  // Each poll sends the engine another cancel and then looks at the future, while the event loop
  // keeps turning. The guard time turns a stop that never takes effect into a failure instead of a
  // hang.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        MivoNative::instance().sqlCancel();
        return f.isFinished();
      },
      test::kHangGuardMs));
  const ToolResult r = f.result();
  EXPECT_EQ(r.status, ToolExecutionStatus::cancelled) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "查询已停止。");
  EXPECT_TRUE(r.evidence.isEmpty());
}

TEST(SpatialSqlTools, ScalarComputesOverLiteralsOnly) {
  ToolContext c = contextWith(nullptr);
  // Only the first column of the row is taken and it is handed over as text: 2 * 3 becomes the
  // string "6", and w is ignored.
  ToolResult r = run("sql_scalar", Json{{"sql", "SELECT 2 * 3 AS v, 'x' AS w"}}, c);
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, "结果：6");
  EXPECT_EQ(r.data, (Json{{"value", "6"}}));
  // A statement that returns no row gives null as its value and is not treated as an error.
  EXPECT_EQ(run("sql_scalar", Json{{"sql", "SELECT 1 WHERE 0"}}, c).summary, "结果：null");
  EXPECT_EQ(run("sql_scalar", Json{{"sql", "SELECT 'a' || 'b'"}}, c).summary, "结果：ab");
  // An unknown function yields a general sentence in both tools, whereas an unknown column is
  // reported with the engine's own message.
  EXPECT_EQ(run("sql_scalar", Json{{"sql", "SELECT nosuchfunction(1)"}}, c).summary,
            "计算未能完成，请检查输入后重试。");
  EXPECT_EQ(run("sql_query", Json{{"sql", "SELECT nosuchfunction(1)"}}, c).summary,
            "查询未能完成，请检查输入后重试。");
}

// With neither a bridge nor a registered table, listing is a failure rather than an empty success.
// One session table is enough to change that, and when both kinds exist the map's tables come
// first.
TEST(SpatialSqlTools, ListingNeedsAMapTableOrARegisteredFile) {
  ToolContext none = contextWith(nullptr);
  ToolResult r = run("sql_list_tables", Json::object(), none);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, "当前没有可查询的表：地图无矢量图层，也未用 sql_register_file 注册过文件。");
  enterTable(none, "parcels");
  r = run("sql_list_tables", Json::object(), none);
  EXPECT_EQ(r.summary, "共 1 个可查询表。");
  EXPECT_EQ(r.data["tables"][0]["table"], "parcels");
  EXPECT_EQ(r.data["tables"][0]["source"], "file");
  SqlMap map;
  ToolContext c = contextWith(&map);
  enterTable(c, "parcels");
  r = run("sql_list_tables", Json::object(), c);
  EXPECT_EQ(r.summary, "共 2 个可查询表。");
  EXPECT_EQ(r.data["tables"][0]["table"], "roads");
}

// ---- sql_register_file ----------------------------------------------------------------------

class RegisterFile : public ::testing::Test {
protected:
  // The registry is a temporary, so the returned pointer must keep the tool usable after it is
  // gone.
  static AgentToolPtr registerTool() {
    provideSpatialSqlTools();
    return buildDefaultToolRegistry().lookup("sql_register_file");
  }
  // The file worker has to be installed before a registration can read anything. Only this test's
  // own directory is granted, so a second temporary directory lies outside the grants.
  void SetUp() override {
    installHeadlessFileWorker();
    sandbox.authorizeDir(root);
  }
  // Two unit squares side by side, which gives the registration its 2 features of type Polygon and
  // the queries two names to sort.
  QString writeParcels(const QString& name) {
    return dir.write(name, R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]}},
      {"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Polygon","coordinates":[[[1,0],[2,0],[2,1],[1,1],[1,0]]]}}]})");
  }
  // Must stay above root, which is computed from its path when the members are initialized in
  // order of declaration.
  test::TempDir dir;
  QString root = test::canonical(dir.path());
  test::SandboxScope sandbox{true};
};

TEST_F(RegisterFile, APathOutsideTheGrantsIsRefusedBeforeAnyAccess) {
  test::TempDir other;
  // This file is never created, yet the answer speaks of the missing grant, so the grant is
  // checked before the file's existence.
  const QString outside = test::canonical(other.path()) + "/x.geojson";
  ToolContext c = contextWith(nullptr);
  const auto call = test::callTool(registerTool(), Json{{"path", toStd(outside)}}, c);
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(call.result.summary, "路径尚未获得所需授权：" + outside);
  // No progress message and an empty session show that the refusal left nothing behind.
  EXPECT_TRUE(call.progress.isEmpty());
  EXPECT_TRUE(c.session->headless().isEmpty());
  // The preflight is filled in even for the refused call. It names the read grant that is missing
  // and asks for no separate approval.
  ASSERT_TRUE(call.preflight);
  EXPECT_EQ(call.preflight->summary, "将读取文件并注册为查询数据。");
  EXPECT_FALSE(call.preflight->requiresApproval);
  ASSERT_EQ(call.preflight->requiredPathGrants.size(), 1);
  EXPECT_EQ(call.preflight->requiredPathGrants[0].permission, PathPermission::readFile);

  // Inside the granted directory the same call passes the grant check and only then fails on
  // existence.
  const auto missing =
      test::callTool(registerTool(), Json{{"path", toStd(root + "/none.geojson")}}, c);
  EXPECT_EQ(missing.result.summary, "文件不存在：" + root + "/none.geojson");
  // A path of blanks counts as no path.
  const auto blank = test::callTool(registerTool(), Json{{"path", "  "}}, c);
  EXPECT_EQ(blank.result.summary, "未提供路径。");
}

TEST_F(RegisterFile, ARegisteredFileIsQueriedUnderItsLogicalNameOnly) {
  provideSpatialSqlTools();
  const QString file = writeParcels("parcels.geojson");
  ToolContext c = contextWith(nullptr, "session-a");
  // The wished name starts with a digit, so it is stored as t_1abc, and the summary tells the
  // model which name to use from then on.
  const auto call =
      test::callTool(registerTool(), Json{{"path", toStd(file)}, {"table", "1abc"}}, c);
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary,
            "已注册为查询表「t_1abc」（2 个要素，Polygon），可用 sql_query 分析；未加载到地图。");
  EXPECT_EQ(call.result.artifactRefs, QStringList{"查询表：t_1abc"});
  // Reading with value(0) gives an empty string if no progress was sent, so the test fails by
  // comparison instead of by an index out of range.
  EXPECT_EQ(call.progress.value(0), "正在后台读取文件…");

  ToolResult r = run("sql_query", Json{{"sql", "SELECT name FROM t_1abc ORDER BY name"}}, c);
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.data["rows"], Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}}));

  // Another conversation sees none of it, by either name.
  ToolContext b = contextWith(nullptr, "session-b");
  EXPECT_EQ(run("sql_query", Json{{"sql", "SELECT * FROM t_1abc"}}, b).summary, kRefused);
  // Taken from the first conversation, to show that even knowing the physical name does not open
  // the table to the second.
  const QString physical = c.session->headless().qualifyTableName("t_1abc");
  EXPECT_EQ(run("sql_query", Json{{"sql", toStd("SELECT * FROM " + physical)}}, b).summary,
            kRefused);
  // A name the table check cannot see (inside a parenthesised join) still reaches nothing of
  // another conversation: the engine reads only this conversation's tables.
  const QString other = dir.write("other.geojson", R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"k":1},"geometry":{"type":"Point","coordinates":[0,0]}}]})");
  // The second conversation needs a table of its own, so that the join below names something it
  // may use.
  ASSERT_EQ(test::callTool(registerTool(), Json{{"path", toStd(other)}, {"table", "mine"}}, b)
                .result.status,
            ToolExecutionStatus::success);
  r = run("sql_query", Json{{"sql", toStd("SELECT * FROM (mine JOIN \"" + physical + "\")")}}, b);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure) << r.summary.toStdString();
  // Checked apart from the status, so that a failure which still carried rows along would be
  // caught.
  EXPECT_FALSE(r.data.contains("rows")) << r.data.dump();
  // Errors name the logical table.
  r = run("sql_query", Json{{"sql", "SELECT nosuch FROM t_1abc"}}, c);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_TRUE(r.summary.startsWith("查询出错：")) << r.summary.toStdString();
  // Physical names contain this prefix, so its absence shows that the message was translated back.
  EXPECT_FALSE(r.summary.contains("__agent_")) << r.summary.toStdString();
}
