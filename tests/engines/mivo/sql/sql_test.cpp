// Spatial SQL of the engine: registering feature collections as tables and bounded, read-only,
// cancellable queries, through the binding.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engines/mivo/ops/engine_test_util.h"

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;
using test::geometry;
using test::json;

// A query that runs until something stops it: counting an endless recursive sequence.
const QString kEndless = QStringLiteral(
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");

QString threeParcels() {
  return collection(Json::array({
      feature(Json{{"name", "甲"}, {"area_mu", 1.5}, {"code", 7}},
              geometry("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))")),
      feature(Json{{"name", "乙"}, {"area_mu", 2}, {"note", nullptr}},
              geometry("POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))")),
      feature(Json{{"name", "丙"}, {"code", 9}, {"tags", {"a", "b"}}}, nullptr),
  }));
}

Json query(const char* sql) { return json(engine().sqlQueryReadonly(QString::fromUtf8(sql))); }

int count(const char* table) {
  const Json r = query(("SELECT count(*) AS n FROM " + std::string(table)).c_str());
  EXPECT_FALSE(r.contains("error")) << r.dump();
  return r["rows"][0]["n"].get<int>();
}

class EngineSql : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), threeParcels()), 0); }
};

TEST_F(EngineSql, RegisteredTableAnswersQueries) {
  const Json r = query("SELECT count(*) FROM t");
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["columns"], Json::array({"count(*)"}));
  EXPECT_EQ(r["rows"], Json::array({Json{{"count(*)", 3}}}));
  EXPECT_EQ(r["returned_rows"], 1);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["timed_out"], false);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["max_rows"], 1000);
  EXPECT_TRUE(r["elapsed_ms"].is_number_integer());

  // Properties are columns; geometry comes back as GeoJSON text; spatial functions work.
  const Json rows = query(
      "SELECT ogc_fid, name, area_mu, code, note, tags, geom, ST_Area(geom) AS a "
      "FROM t ORDER BY ogc_fid")["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["name"], "甲");
  EXPECT_EQ(rows[0]["area_mu"], 1.5);
  EXPECT_EQ(rows[1]["area_mu"], 2.0);
  EXPECT_EQ(rows[0]["code"], 7);
  EXPECT_TRUE(rows[1]["code"].is_null());
  EXPECT_EQ(json(QString::fromStdString(rows[2]["tags"].get<std::string>())), Json({"a", "b"}));
  const Json geom = json(QString::fromStdString(rows[0]["geom"].get<std::string>()));
  EXPECT_EQ(geom["type"], "Polygon");
  EXPECT_EQ(rows[0]["a"], 1.0);
  EXPECT_TRUE(rows[2]["geom"].is_null());
  // The spatial index is there for spatial filters.
  const Json hits = query(
      "SELECT name FROM t WHERE ROWID IN (SELECT ROWID FROM SpatialIndex WHERE "
      "f_table_name = 't' AND search_frame = BuildMbr(1.5, 0.5, 1.6, 0.6))");
  EXPECT_EQ(hits["rows"], Json::array({Json{{"name", "乙"}}})) << hits.dump();
}

// Every geometry GeoJSON can spell comes back as the same shape in the table, and what cannot be
// read (unclosed rings, one-point lines, non-numbers, empty shapes) becomes a null geometry.
TEST_F(EngineSql, RegisteredGeometriesKeepTheirShape) {
  const struct {
    const char* geojson;
    const char* wkt;  // null: no geometry
  } cases[] = {
      {R"({"type":"Point","coordinates":[1.5,2]})", "POINT(1.5 2)"},
      {R"({"type":"Point","coordinates":[]})", nullptr},
      {R"({"type":"Point","coordinates":[1,"a"]})", nullptr},
      {R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", "LINESTRING(0 0, 1 1)"},
      {R"({"type":"LineString","coordinates":[[0,0]]})", nullptr},
      {R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]})",
       "POLYGON((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1]]]})", nullptr},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]})", "POLYGON((0 0, 1 0, 0 0))"},
      {R"({"type":"Polygon","coordinates":[]})", nullptr},
      {R"({"type":"MultiPoint","coordinates":[[0,0],[1,2]]})", "MULTIPOINT(0 0, 1 2)"},
      {R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3]]]})",
       "MULTILINESTRING((0 0, 1 1), (2 2, 3 3))"},
      {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[5,5],[6,5],[6,6],[5,5]]]]})",
       "MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))"},
      {R"({"type":"MultiPolygon","coordinates":[]})", nullptr},
      {R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[7,8]}]})",
       "GEOMETRYCOLLECTION(POINT(7 8))"},
  };
  Json features = Json::array();
  for (const auto& c : cases) features.push_back(feature(Json::object(), Json::parse(c.geojson)));
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("shapes"), collection(features)), 0);
  const Json rows = query("SELECT AsText(geom) AS w FROM shapes ORDER BY ogc_fid")["rows"];
  ASSERT_EQ(rows.size(), std::size(cases)) << rows.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].geojson);
    if (cases[i].wkt) {
      EXPECT_EQ(rows[i]["w"], cases[i].wkt);
    } else {
      EXPECT_TRUE(rows[i]["w"].is_null()) << rows[i].dump();
    }
  }
}

// Two polygons and a row without geometry: a predicate on the missing geometry is false, so
// every count below is 2 (SpatiaLite's own answer there is -1, which SQL counts as true).
TEST_F(EngineSql, PredicatesOnAMissingGeometryAreFalse) {
  const struct {
    const char* where;
    int rows;
  } cases[] = {
      {"ST_Intersects(geom, BuildMbr(-1, -1, 3, 2))", 2},
      {"Intersects(BuildMbr(-1, -1, 3, 2), geom)", 2},
      {"ST_Within(geom, BuildMbr(-1, -1, 3, 2))", 2},
      {"Within(geom, BuildMbr(-1, -1, 3, 2))", 2},
      {"ST_Contains(BuildMbr(-1, -1, 3, 2), geom)", 2},
      {"ST_Covers(BuildMbr(-1, -1, 3, 2), geom)", 2},
      {"ST_CoveredBy(geom, BuildMbr(-1, -1, 3, 2))", 2},
      {"ST_Disjoint(geom, MakePoint(10, 10))", 2},
      {"ST_Equals(geom, geom)", 2},
      {"ST_Touches(geom, MakePoint(1, 0.5))", 2},
      {"ST_Overlaps(geom, BuildMbr(0.5, 0.5, 1.5, 1.5))", 2},
      {"ST_Crosses(geom, GeomFromText('LINESTRING(-1 0.5, 3 0.5)'))", 2},
      {"ST_Intersects(geom, MakePoint(0.5, 0.5))", 1},
      {"ST_Intersects(geom, NULL)", 0},
      {"NOT ST_Intersects(geom, BuildMbr(-1, -1, 3, 2))", 1},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT count(*) AS n FROM t WHERE ") + c.where;
    const Json r = query(sql.c_str());
    ASSERT_FALSE(r.contains("error")) << c.where << ": " << r.dump();
    EXPECT_EQ(r["rows"][0]["n"], c.rows) << c.where;
  }
  EXPECT_EQ(query("SELECT ST_Within(NULL, MakePoint(0, 0)) AS v")["rows"][0]["v"], 0);
}

TEST_F(EngineSql, RegisteringAgainReplacesTheTable) {
  const QString one =
      collection(Json::array({feature(Json{{"other", "x"}}, geometry("POINT (5 5)"))}));
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), one), 0);
  EXPECT_EQ(count("t"), 1);
  EXPECT_EQ(query("SELECT other FROM t")["rows"][0]["other"], "x");
  EXPECT_TRUE(query("SELECT name FROM t").contains("error"));
  // Names are quoted identifiers: Chinese, spaces and keywords are fine.
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("图层_一"), threeParcels()), 0);
  EXPECT_EQ(count("图层_一"), 3);
  // Table names match without regard to case, as SQL names do.
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("Mixed_Case"), threeParcels()), 0);
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("mixed_case"), one), 0);
  EXPECT_EQ(count("MIXED_CASE"), 1);
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("select"), threeParcels()), 0);
  EXPECT_EQ(count("\"select\""), 3);
}

TEST_F(EngineSql, RegisterRefusesEngineTablesAndBadCollections) {
  auto& n = engine();
  for (const char* name :
       {"", "sqlite_master", "geometry_columns", "spatial_ref_sys", "idx_t_geom", "a\"b"})
    EXPECT_NE(n.sqlRegister(QString::fromUtf8(name), threeParcels()), 0) << name;
  EXPECT_NE(n.sqlRegister(QStringLiteral("u"), QStringLiteral("not json")), 0);
  EXPECT_NE(n.sqlRegister(QStringLiteral("u"), QStringLiteral("{\"type\":\"Feature\"}")), 0);
  EXPECT_GT(count("spatial_ref_sys"), 1000);
  EXPECT_EQ(count("t"), 3);
  // A failed replacement leaves the earlier table as it was.
  EXPECT_NE(n.sqlRegister(QStringLiteral("t"), QStringLiteral("{\"type\":\"FeatureCollection\"}")),
            0);
  EXPECT_EQ(count("t"), 3);
}

TEST_F(EngineSql, RowLimitTruncates) {
  const Json r = query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
      "SELECT x FROM c");
  EXPECT_EQ(r["rows"].size(), 1000u);
  EXPECT_EQ(r["returned_rows"], 1000);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["rows"][999]["x"], 1000);
  const Json exact = query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
      "SELECT x FROM c");
  EXPECT_EQ(exact["rows"].size(), 1000u);
  EXPECT_EQ(exact["truncated"], false);
}

TEST_F(EngineSql, OnlyOneReadOnlyStatementRuns) {
  const char* refused[] = {
      "DELETE FROM t",
      "ATTACH 'x' AS y",
      "PRAGMA writable_schema=1",
      "SELECT 1; DELETE FROM t",
      "SELECT 1; SELECT 2",
      "DROP TABLE t",
      "UPDATE t SET name = 'x'",
      "INSERT INTO t (ogc_fid) VALUES (99)",
      "CREATE TABLE z (a)",
      "CREATE TEMP VIEW v AS SELECT 1",
      "DETACH main",
      "PRAGMA table_info(t)",
      "BEGIN",
      "VACUUM",
      "SELECT load_extension('mod_spatialite')",
      "SELECT ExportGeoJSON2('t', 'geom', '/tmp/x.geojson')",
      "SELECT BlobToFile(x'00', '/tmp/x.bin')",
      "",
      "-- only a comment",
      "SELEC nonsense",
  };
  for (const char* sql : refused) {
    const Json r = query(sql);
    ASSERT_TRUE(r.contains("error")) << sql;
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty()) << sql;
  }
  EXPECT_EQ(query("DELETE FROM t")["error"], "仅允许单条只读查询。");
  // SpatiaLite functions that would change the database run into the same refusal inside.
  for (const char* sql :
       {"SELECT DropTable(NULL, 't')", "SELECT DisableSpatialIndex('t', 'geom')",
        "SELECT DiscardGeometryColumn('t', 'geom')", "SELECT RenameTable(NULL, 't', 'u')",
        "SELECT InitSpatialMetadata(1)", "SELECT CreateSpatialIndex('t', 'geom')"})
    query(sql);
  EXPECT_EQ(count("t"), 3);
  EXPECT_EQ(query("SELECT name FROM t WHERE ogc_fid = 1")["rows"][0]["name"], "甲");
  EXPECT_EQ(count("geometry_columns WHERE f_table_name = 't' AND spatial_index_enabled = 1"), 1);
  EXPECT_EQ(count("idx_t_geom"), 2);
  // Trailing semicolons and comments are no second statement.
  for (const char* sql : {"SELECT 1;", "SELECT 1;;", "SELECT 1; -- done", "SELECT 1 /* a */ ;"})
    EXPECT_FALSE(query(sql).contains("error")) << sql;
}

TEST_F(EngineSql, AListedQueryReadsOnlyTheListedTables) {
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("__agent_other_t"), threeParcels()), 0);
  const auto listed = [](const char* sql, QStringList tables) {
    return json(engine().sqlQueryReadonlyTables(QString::fromUtf8(sql), tables));
  };
  const char* const refusedText = "查询引用了当前会话中不可用的数据表。请先查看可查询表清单。";
  // Every way of naming a table the list lacks, parenthesised joins and subqueries included.
  for (const char* sql :
       {"SELECT * FROM __agent_other_t", "SELECT * FROM (t JOIN \"__agent_other_t\")",
        "SELECT name FROM t WHERE ogc_fid IN (SELECT ogc_fid FROM __agent_other_t)",
        "WITH q AS (SELECT * FROM main.__agent_other_t) SELECT * FROM q",
        "SELECT count(*) FROM sqlite_master", "SELECT count(*) FROM spatial_ref_sys"}) {
    Json r = listed(sql, {"T"});
    EXPECT_EQ(r["error"], refusedText) << sql << r.dump();
    EXPECT_EQ(r["rows"], Json::array()) << sql;
  }
  // Listed tables in any case, literals and recursive WITH queries with an empty list, and the
  // functions' own reads
  // (the transform reads the reference systems) still work.
  EXPECT_EQ(listed("SELECT count(*) AS n FROM t", {"T"})["rows"][0]["n"], 3);
  EXPECT_EQ(listed("SELECT count(*) AS n FROM (t JOIN T AS u)", {"t"})["rows"][0]["n"], 9);
  EXPECT_EQ(listed("SELECT 1 AS one", {})["rows"][0]["one"], 1);
  const Json counted = listed(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
      "SELECT count(*) AS n FROM c",
      {});
  ASSERT_EQ(counted.value("rows", Json::array()).size(), 1u) << counted.dump();
  EXPECT_EQ(counted["rows"][0]["n"], 5);
  const Json moved = listed(
      "SELECT ST_X(ST_Transform(SetSRID(MakePoint(120, 30), 4326), 3857)) AS x FROM t LIMIT 1",
      {"t"});
  ASSERT_FALSE(moved.contains("error")) << moved.dump();
  ASSERT_EQ(moved.value("rows", Json::array()).size(), 1u) << moved.dump();
  EXPECT_GT(moved["rows"][0]["x"].get<double>(), 1.3e7);
  EXPECT_EQ(listed("SELECT 1", {}).count("error"), 0u);
  // The list itself must be an array of names.
  for (const char* bad : {"{}", "[1]", "not json"}) {
    char* out = engine().api().mivo_sql_query_readonly_tables("SELECT 1", 1000, 10000, bad);
    EXPECT_EQ(json(engine()._callStr(out))["error"], "可查询表清单无效。") << bad;
  }
  // The plain path keeps reading every table.
  EXPECT_EQ(count("__agent_other_t"), 3);
}

TEST_F(EngineSql, RepeatedColumnNamesStayApart) {
  const Json r = query("SELECT 1 AS a, 2 AS a, 3 AS A");
  EXPECT_EQ(r["columns"], Json::array({"a", "a_2", "A"}));
  EXPECT_EQ(r["rows"][0], (Json{{"a", 1}, {"a_2", 2}, {"A", 3}}));
}

TEST_F(EngineSql, CancelEndsTheRunningQuery) {
  // The query runs on a worker with the real bounds; this thread cancels until it has ended.
  // A cancel that lands before the query starts does nothing, so it is repeated.
  QFuture<QString> running =
      QtConcurrent::run([] { return MivoNative::instance().sqlQueryReadonly(kEndless); });
  while (!running.isFinished()) {
    engine().sqlCancel();
    std::this_thread::yield();
  }
  const Json r = json(running.result());
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["timed_out"], false);
  // A cancel with no query running changes nothing for the next one.
  engine().sqlCancel();
  EXPECT_EQ(query("SELECT 1 AS one")["cancelled"], false);
}

TEST_F(EngineSql, TimeLimitEndsTheQuery) {
  // The engine function itself takes the time limit; a short one stands for the binding's
  // 10 000 ms.
  char* out = engine().api().mivo_sql_query_readonly(kEndless.toUtf8().constData(), 1000, 50);
  const Json r = json(engine()._callStr(out));
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_GE(r["elapsed_ms"].get<int>(), 50);
}

// A helper of this process that has stopped itself (see MIVO_SQL_HELPER_STOPS_AT_START); 0
// while there is none.
pid_t stoppedHelper() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &ppid) == 2 && state == 'T' &&
        ppid == long(::getpid()))
      return pid_t(std::stol(name));
  }
  return 0;
}

// The query runs with its helper stopped at its start, as a machine too busy to run the helper
// would hold it, for `heldFor` (for good without it: the engine has to end it).
Json queryWithItsHelperHeldBack(const char* sql, int limitMs,
                                std::optional<std::chrono::milliseconds> heldFor) {
  qputenv("MIVO_SQL_HELPER_STOPS_AT_START", "1");
  QFuture<QString> running = QtConcurrent::run([sql, limitMs] {
    return engine()._callStr(engine().api().mivo_sql_query_readonly(sql, 1000, limitMs));
  });
  pid_t helper = 0;
  while (!(helper = stoppedHelper())) std::this_thread::yield();
  qunsetenv("MIVO_SQL_HELPER_STOPS_AT_START");
  if (heldFor) {
    std::this_thread::sleep_for(*heldFor);
    ::kill(helper, SIGCONT);
  }
  return json(running.result());
}

// The limit counts the query's own work: a helper that a loaded machine does not run for
// longer than the whole limit still answers a small query in full. Held for 1.5 limits, the
// helper then has 1.5 limits and more before the wall-clock bound (three limits): seconds of
// margin for counting three rows, even on a machine as busy as the one that held it.
TEST_F(EngineSql, ASmallQueryAnswersThoughItsHelperIsHeldBackPastTheLimit) {
  const int limitMs = 2000;
  const Json r = queryWithItsHelperHeldBack("SELECT count(*) AS n FROM t", limitMs,
                                            std::chrono::milliseconds(3 * limitMs / 2));
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["timed_out"], false) << r.dump();
  EXPECT_EQ(r["rows"], Json::array({Json{{"n", 3}}}));
  EXPECT_GE(r["elapsed_ms"].get<int>(), 3 * limitMs / 2);
}

// A helper that never gets to run still ends, and the answer says it ran out of time.
TEST_F(EngineSql, AHelperThatNeverRunsEndsOutOfTime) {
  const Json r = queryWithItsHelperHeldBack("SELECT count(*) AS n FROM t", 100, std::nullopt);
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["rows"], Json::array());
}

TEST_F(EngineSql, TablesAreSharedByAllThreads) {
  std::atomic<int> status{-99};
  std::thread worker([&] {
    status = MivoNative::instance().sqlRegister(
        QStringLiteral("from_worker"),
        collection(Json::array({feature(Json{{"k", 1}}, geometry("POINT (1 1)"))})));
  });
  worker.join();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(count("from_worker"), 1);
}

TEST_F(EngineSql, ResetDropsTheRegisteredTables) {
  ASSERT_EQ(engine().api().mivo_sql_reset(), 0);
  EXPECT_TRUE(query("SELECT count(*) FROM t").contains("error"));
  EXPECT_GT(count("spatial_ref_sys"), 1000);
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), threeParcels()), 0);
  EXPECT_EQ(count("t"), 3);
}

// Typed columns and point and line layers from arrays give the table of the collection that
// holds the same values: integers, reals, texts and nulls typed as that collection's are.
TEST(EngineSqlArrays, TypedColumnsAndEveryKindMatchTheirCollection) {
  const auto reply = [](const std::string& sql) {
    Json r = query(sql.c_str());
    EXPECT_FALSE(r.contains("error")) << r.dump();
    return Json{r["columns"], r["rows"]};
  };
  // Three features: one vertex, two vertices, none.
  const std::vector<double> xy = {1.5, 2.5, 3, 4, 5.25, 6};
  const std::vector<uint32_t> counts = {1, 2}, holes = {0, 0};
  const std::vector<uint32_t> offsets = {0, 1, 2, 2};
  const std::vector<int64_t> ints = {1, 0, -5};
  const std::vector<double> reals = {2.5, 3, 0};
  const std::vector<uint8_t> intsPresent = {1, 0, 1}, realsPresent = {1, 1, 0},
                             textPresent = {1, 1, 0}, nonePresent = {0, 0, 0};
  const std::string text = "甲";
  const std::vector<uint64_t> textOffsets = {0, text.size(), text.size(), text.size()};
  MivoSqlColumnC columns[4] = {};
  columns[0] = {"i",         1,       MIVO_SQL_INTEGER, 0, intsPresent.data(),
                ints.data(), nullptr, nullptr,          0, nullptr};
  columns[1] = {"none",  4, MIVO_SQL_REAL, 0, nonePresent.data(), nullptr, reals.data(),
                nullptr, 0, nullptr};
  columns[2] = {"r",     1, MIVO_SQL_REAL, 0, realsPresent.data(), nullptr, reals.data(),
                nullptr, 0, nullptr};
  columns[3] = {"T",     1,       MIVO_SQL_TEXT, 0,           textPresent.data(),
                nullptr, nullptr, text.data(),   text.size(), textOffsets.data()};
  const struct {
    int kind;
    Json geometries;
  } cases[] = {
      {0, Json::array({Json{{"type", "Point"}, {"coordinates", {1.5, 2.5}}},
                       Json{{"type", "MultiPoint"}, {"coordinates", {{3.0, 4.0}, {5.25, 6.0}}}},
                       nullptr})},
      {1,
       Json::array(
           {Json{{"type", "LineString"}, {"coordinates", Json::array({Json::array({1.5, 2.5})})}},
            Json{{"type", "LineString"}, {"coordinates", {{3.0, 4.0}, {5.25, 6.0}}}}, nullptr})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    MivoSqlTableC table{};
    table.layer = {xy.data(), 3, counts.data(), holes.data(), 2, offsets.data(), 3, c.kind, 0};
    table.columns = columns;
    table.column_count = 4;
    ASSERT_EQ(engine().api().mivo_sql_register_arrays("arr", &table), 0);
    const Json fc = Json::parse(
        collection(Json::array({
                       feature(Json{{"i", 1}, {"r", 2.5}, {"T", "甲"}}, c.geometries[0]),
                       feature(Json{{"i", nullptr}, {"r", 3.0}, {"T", ""}}, c.geometries[1]),
                       feature(Json{{"i", -5}}, c.geometries[2]),
                   }))
            .toStdString());
    // A line of one vertex is written as such and left to GEOS on both ways.
    ASSERT_EQ(engine().sqlRegister(QStringLiteral("txt"), QString::fromStdString(fc.dump())), 0);
    for (const std::string sql :
         {"SELECT *, typeof(i) AS ti, typeof(r) AS tr, typeof(T) AS tt, hex(AsBinary(geom)) AS w "
          "FROM %s ORDER BY ogc_fid",
          "SELECT replace(sql, '%s', 'X') AS s FROM sqlite_master WHERE name = '%s'"}) {
      const auto with = [&](const char* name) {
        std::string out = sql;
        for (size_t at; (at = out.find("%s")) != std::string::npos;) out.replace(at, 2, name);
        return out;
      };
      EXPECT_EQ(reply(with("arr")), reply(with("txt")));
    }
  }
  EXPECT_EQ(engine().api().mivo_sql_register_arrays("arr", nullptr), -2);
  columns[3].text_offsets = nullptr;
  MivoSqlTableC bad{};
  bad.layer = {xy.data(), 3, counts.data(), holes.data(), 2, offsets.data(), 3, 0, 0};
  bad.columns = columns;
  bad.column_count = 4;
  EXPECT_EQ(engine().api().mivo_sql_register_arrays("arr", &bad), -2);
  EXPECT_EQ(engine().api().mivo_sql_register_arrays("geometry_columns", &bad), -1);
}

// A layer of many features, so that the spatial index has nodes above its leaves: every window
// finds through the index the features that a scan of every geometry finds. Features without a
// geometry are in the table but not in the index.
// Runs SQLite's rtreecheck on a copy of the engine's database, read through the descriptor the
// engine holds open (the file has no name, and SQLite resolves the /proc link to the old one).
std::string rtreeCheck(const char* index) {
  std::string source;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), error).string();
    if (link.find("/mivo-sql-") != std::string::npos) source = fd.path().string();
  }
  if (source.empty()) return "no database";
  QTemporaryDir dir;
  const std::string copy = dir.filePath(QStringLiteral("copy.sqlite")).toStdString();
  std::filesystem::copy_file(source, copy, error);
  if (error) return "not copied: " + error.message();
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT rtreecheck('") + index + "')";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  if (answer.empty()) answer = db ? sqlite3_errmsg(db) : "not opened";
  sqlite3_close(db);
  return answer;
}

TEST(EngineSqlIndex, IndexFindsWhatAScanFinds) {
  Json features = Json::array();
  for (int i = 0; i < 3000; ++i) {
    const double x = (i % 60) * 0.1, y = (i / 60) * 0.1;
    const std::string wkt = "POLYGON ((" + std::to_string(x) + " " + std::to_string(y) + ", " +
                            std::to_string(x + 0.05) + " " + std::to_string(y) + ", " +
                            std::to_string(x + 0.05) + " " + std::to_string(y + 0.07) + ", " +
                            std::to_string(x) + " " + std::to_string(y) + "))";
    features.push_back(
        feature(Json{{"i", i}}, i % 500 == 7 ? Json(nullptr) : geometry(wkt.c_str())));
  }
  // The index holds what SpatiaLite takes as a geometry's box: a polygon's outer ring only, even
  // where a hole lies outside it; the parts of a collection; a part without points is dropped.
  features.push_back(feature(Json{{"i", -1}}, geometry("LINESTRING (-1 -1, 7 6)")));
  features.push_back(feature(Json{{"i", -2}}, geometry("POINT (2.52 1.01)")));
  features.push_back(feature(
      Json{{"i", -3}},
      geometry(
          "POLYGON ((3.01 2.01, 3.03 2.01, 3.03 2.03, 3.01 2.01), (5 4, 5.5 4, 5.5 4.5, 5 4))")));
  features.push_back(feature(
      Json{{"i", -4}},
      geometry("MULTIPOLYGON (((0.5 4.5, 0.6 4.5, 0.6 4.6, 0.5 4.5)), ((5.9 0.1, 6 0.1, 6 0.2, "
               "5.9 0.1)))")));
  features.push_back(
      feature(Json{{"i", -5}},
              geometry("GEOMETRYCOLLECTION (POINT (1.02 0.03), LINESTRING (1.5 2.5, 1.6 2.6))")));
  features.push_back(
      feature(Json{{"i", -6}}, geometry("GEOMETRYCOLLECTION (POINT EMPTY, POINT (2.501 1.001))")));
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("grid"), collection(features)), 0);
  EXPECT_EQ(count("grid"), 3006);
  EXPECT_EQ(count("idx_grid_geom"), 3000);
  // SQLite's own check of the nodes the bulk fill wrote: depths, parents, boxes and rowids.
  EXPECT_EQ(rtreeCheck("idx_grid_geom"), "ok");

  const struct {
    double x0, y0, x1, y1;
  } windows[] = {{2.5, 1.0, 2.6, 1.1},     {0, 0, 0.01, 0.01},       {-5, -5, 10, 10},
                 {5.9, 4.9, 6, 5},         {3.01, 2.01, 3.02, 2.02}, {-3, -3, -2, -2},
                 {1.0, 0.0, 1.0, 5.0},     {5.1, 4.1, 5.2, 4.2},     {0.55, 4.55, 0.56, 4.56},
                 {1.55, 2.55, 1.56, 2.56}, {5.95, 0.12, 5.96, 0.13}};
  for (const auto& w : windows) {
    const std::string frame = "BuildMbr(" + std::to_string(w.x0) + ", " + std::to_string(w.y0) +
                              ", " + std::to_string(w.x1) + ", " + std::to_string(w.y1) + ")";
    SCOPED_TRACE(frame);
    const Json indexed = query(
        ("SELECT group_concat(i) AS ids FROM (SELECT i FROM grid WHERE ROWID IN (SELECT ROWID "
         "FROM SpatialIndex WHERE f_table_name = 'grid' AND search_frame = " +
         frame + ") ORDER BY i)")
            .c_str());
    const Json scanned = query(("SELECT group_concat(i) AS ids FROM (SELECT i FROM grid WHERE "
                                "MbrIntersects(geom, " +
                                frame + ") = 1 ORDER BY i)")
                                   .c_str());
    ASSERT_FALSE(indexed.contains("error")) << indexed.dump();
    EXPECT_EQ(indexed["rows"], scanned["rows"]);
  }
  // The table keeps SpatiaLite's checks once it is registered: replacing it works as before.
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("grid"), threeParcels()), 0);
  EXPECT_EQ(count("idx_grid_geom"), 2);
}

// The tables live in a file that only the engine's open descriptor reaches: its name is gone as
// soon as it is opened, so nothing is left behind however the process ends.
TEST(EngineSqlIndex, TheDatabaseFileHasNoName) {
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), threeParcels()), 0);
  int databases = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), error).string();
    if (link.find("/mivo-sql-") == std::string::npos) continue;
    ++databases;
    EXPECT_TRUE(link.ends_with(" (deleted)")) << link;
  }
  EXPECT_EQ(databases, 1);
}

// A registration that commits while a query reads the database waits for the query, and both
// answer.
TEST(EngineSqlIndex, RegisteringWhileAQueryReadsWaitsForIt) {
  ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), threeParcels()), 0);
  QFuture<QString> reading = QtConcurrent::run([] {
    char* out = engine().api().mivo_sql_query_readonly(
        "SELECT count(*) AS n FROM t, (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
        "FROM c) SELECT x FROM c)",
        1000, 1500);
    return engine()._callStr(out);
  });
  const int status = engine().sqlRegister(QStringLiteral("t_again"), threeParcels());
  reading.waitForFinished();
  EXPECT_EQ(status, 0);
  const Json r = json(reading.result());
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(count("t_again"), 3);
}

TEST(EngineSqlUnbounded, TheUnboundedEntryPointsAnswerWithAnError) {
  auto& api = engine().api();
  for (char* out : {api.mivo_spatial_sql("SELECT 1"), api.mivo_spatial_sql_scalar("SELECT 1"),
                    api.mivo_sql_query("SELECT 1")}) {
    const Json r = json(engine()._callStr(out));
    EXPECT_TRUE(r["error"].is_string());
  }
}

// A run killed while it opened its database leaves its private folder in TMPDIR, with the
// database file in it. The next run to open its database removes the folders of runs that have
// ended, and nothing else: not another run's, not a folder of another name or with other files.
TEST(EngineSqlSweep, PrivateFoldersOfEndedRunsGoAtTheNextStart) {
  const std::string ended = std::to_string(1 << 22);  // above any process id
  const std::string running = std::to_string(::getpid());
  const struct {
    std::string name;
    std::vector<std::string> files;
    bool goes;
  } cases[] = {
      {"mivo-sql-" + ended + "-aB3dE9", {"tables.sqlite"}, true},
      {"mivo-sql-" + ended + "-Zz0Yy1", {}, true},
      {"mivo-sql-" + running + "-aB3dE9", {"tables.sqlite"}, false},
      {"mivo-sql-" + ended + "-aB3dE9x", {"tables.sqlite"}, false},
      {"mivo-sql-" + ended + "-a.3dE9", {"tables.sqlite"}, false},
      {"mivo-sql-" + ended + "-Qq1Ww2", {"tables.sqlite", "notes.txt"}, false},
      {"mivo-sql-" + ended + "-Ee3Rr4", {"other.sqlite"}, false},
      {"mivo-sql-corpus-Ab12Cd", {"tables.sqlite"}, false},
      {"mivo-sql-Xy12Zw", {"tables.sqlite"}, false},
  };
  QTemporaryDir tmp;
  const std::filesystem::path root = tmp.path().toStdString();
  for (const auto& c : cases) {
    std::filesystem::create_directory(root / c.name);
    for (const std::string& f : c.files) std::ofstream(root / c.name / f) << "data";
  }
  // Entries of the right name that are not folders.
  const std::string asFile = "mivo-sql-" + ended + "-F1le00";
  std::ofstream(root / asFile) << "a file";
  const std::string asLink = "mivo-sql-" + ended + "-L1nk00";
  std::filesystem::create_directory_symlink(root / cases[2].name, root / asLink);

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), tmp.path());
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(MIVO_SQL_OPEN_CHILD), {});
  ASSERT_TRUE(child.waitForFinished(-1));
  EXPECT_EQ(child.exitCode(), 0);

  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(root / c.name), !c.goes) << c.name;
    if (!c.goes) {
      for (const std::string& f : c.files) EXPECT_TRUE(std::filesystem::exists(root / c.name / f));
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(root / asFile));
  EXPECT_TRUE(std::filesystem::is_symlink(root / asLink));
  // The run's own folder went as soon as its database was open: left are the cases that stay,
  // and the file and the link.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, (std::size(cases) - 2) + 2);
}

}  // namespace
}  // namespace terrakit
