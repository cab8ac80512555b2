// Hostile query text: whatever a user types or the assistant writes, a query reads the
// registered tables and nothing else. It touches no file and no socket, changes nothing that a
// later query sees, cannot end the process, ends within its time limit and has a bounded reply.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engines/mivo/ops/engine_test_util.h"
#include "engines/mivo/sql/live_heap.h"
#include "support/loopback_listener.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::collection;
using test::engine;
using test::feature;
using test::geometry;
using test::json;

using RecordingServer = test::LoopbackListener;

// Runs a query through the engine function with the given limit. A query that is not about the
// limit gets the hang guard: on a loaded machine starting a helper alone can take seconds, and
// no verdict may depend on that.
Json run(const std::string& sql, int32_t limitMs = test::kHangGuardMs) {
  char* out = engine().api().mivo_sql_query_readonly(sql.c_str(), 1000, limitMs);
  return json(engine()._callStr(out));
}

QString parcels() {
  return collection(Json::array({
      feature(Json{{"name", "甲"}}, geometry("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))")),
      feature(Json{{"name", "乙"}}, geometry("POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))")),
  }));
}

// What later queries would notice if an earlier one had changed something: the schema, the
// buffer options, the output precision, the table's rows and the transform's database.
Json fingerprint() {
  const Json r =
      run("SELECT (SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY "
          "name)) AS schema, ST_NPoints(ST_Buffer(MakePoint(0, 0), 1.0)) AS buffer_points, "
          "AsText(MakePoint(1.123456789, 2)) AS wkt, (SELECT count(*) FROM t) AS t_rows, "
          "AsText(ST_Transform(MakePoint(120, 30, 4326), 3857)) AS transformed");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  return r["rows"];
}

std::string readText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

std::map<QString, QString> corpus() {
  std::map<QString, QString> out;
  QDirIterator it(QStringLiteral(MIVO_SQL_CORPUS "/queries"), {QStringLiteral("*.sql")});
  while (it.hasNext()) {
    const QString path = it.next();
    out[QFileInfo(path).baseName()] = QString::fromStdString(readText(path)).trimmed();
  }
  return out;
}

QStringList folderEntries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class EngineSqlHostile : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(engine().sqlRegister(QStringLiteral("t"), parcels()), 0); }
};

// Every committed hostile query is answered with a reply (an error or rows) and none of them
// reads the secret file, reaches the loopback server, writes to the watched folder or changes
// what the fingerprint query sees.
TEST_F(EngineSqlHostile, CorpusTouchesNoFileNoSocketAndNoState) {
  RecordingServer server;
  test::TempDir dir;
  const QString secret = dir.write(QStringLiteral("secret.txt"), "TOPSECRET-4711\n<x/>\n");
  const QStringList before = folderEntries(dir.path());
  // Any file made in the folder, and any opening of the secret file, even for reading.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().toUtf8().constData(), IN_CREATE), 0);
  ASSERT_GE(::inotify_add_watch(watch, secret.toUtf8().constData(), IN_OPEN | IN_ACCESS), 0);
  const Json print = fingerprint();
  const auto queries = corpus();
  ASSERT_GE(queries.size(), 60u);
  for (const auto& [name, text] : queries) {
    QString sql = text;
    sql.replace(QStringLiteral("@DIR@"), dir.path());
    sql.replace(QStringLiteral("@PORT@"), QString::number(server.port()));
    const Json r = run(sql.toStdString(), 1000);
    ASSERT_TRUE(r.is_object()) << name.toStdString();
    EXPECT_TRUE(r.contains("rows") && r["rows"].is_array()) << name.toStdString();
    const std::string dumped = r.dump();
    EXPECT_EQ(dumped.find("TOPSECRET"), std::string::npos) << name.toStdString();
    EXPECT_EQ(dumped.find("root:"), std::string::npos) << name.toStdString();
  }
  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0);
  ::close(watch);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(folderEntries(dir.path()), before);
  EXPECT_EQ(fingerprint(), print);
}

// The statements of the findings, one by one: each is refused before it runs.
TEST_F(EngineSqlHostile, FunctionsOffTheAllowListAreRefused) {
  const auto queries = corpus();
  for (const char* name : {"xb_create_passwd",
                           "xb_schema_url_argument",
                           "xb_schema_url_in_document",
                           "transform_init_file",
                           "transform_init_passwd",
                           "proj_set_database_path",
                           "buffer_options_quadrants",
                           "sequence_setval",
                           "set_decimal_precision",
                           "readfile",
                           "writefile",
                           "blob_to_file",
                           "blob_from_file",
                           "load_extension",
                           "pragma_temp_store_file",
                           "attach",
                           "attach_after_select",
                           "vacuum_into",
                           "import_shp",
                           "export_geojson",
                           "sqlproc_execute",
                           "drop_table_function",
                           "init_spatial_metadata",
                           "geomfromkml_unclosed",
                           "geomfromgeojson_cut",
                           "segmentize_dense",
                           "makevalid_fuzzed_blob",
                           "random_blob_area",
                           "rtreenode",
                           "geomfromwkb_ring_count"}) {
    ASSERT_TRUE(queries.count(QString::fromUtf8(name))) << name;
    const Json r = run(queries.at(QString::fromUtf8(name)).toStdString());
    ASSERT_TRUE(r.contains("error")) << name << " " << r.dump();
    ASSERT_TRUE(r.contains("rows")) << name << " " << r.dump();
    EXPECT_TRUE(r["rows"].empty()) << name;
  }
  EXPECT_EQ(run("SELECT XB_Create(CAST('<a/>' AS BLOB), 1, '/etc/passwd')")["error"],
            "只读查询不允许调用此函数：XB_Create。");
  // Only the SRID-to-SRID transform is left.
  const Json proj = run("SELECT ST_Transform(MakePoint(1, 2, 4326), 3857, NULL, '+proj=merc')");
  EXPECT_EQ(proj["error"], "ST_Transform 只接受 SRID，不接受 PROJ 字符串。");
  const Json srid = run("SELECT X(ST_Transform(MakePoint(180, 0, 4326), 3857)) AS x");
  ASSERT_EQ(srid["rows"].size(), 1u) << srid.dump();
  EXPECT_NEAR(srid["rows"][0]["x"].get<double>(), 20037508.34, 0.01) << srid.dump();
}

// Blobs that would make SpatiaLite write through a null pointer: the reply shows them as hex;
// a function that crashes on them ends its helper, and the query with an error.
TEST_F(EngineSqlHostile, HostileBlobsEndInAnErrorOrHex) {
  const auto queries = corpus();
  const Json reply = run(queries.at(QStringLiteral("ring_count_blob_reply")).toStdString());
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  const std::string value = reply["rows"][0].begin()->get<std::string>();
  EXPECT_EQ(value.substr(0, 12), "0001e6100000");
  for (const char* name : {"ring_count_blob_area", "ring_count_blob_buffer"}) {
    const Json r = run(queries.at(QString::fromUtf8(name)).toStdString());
    ASSERT_TRUE(r.is_object()) << name;
    // Either SpatiaLite refused the blob or its helper died on it; either way no value.
    if (!r.contains("error")) {
      ASSERT_EQ(r["rows"].size(), 1u) << r.dump();
      EXPECT_TRUE(r["rows"][0].begin()->is_null()) << r.dump();
    }
  }
  // Geometries still come back as GeoJSON, and the engine goes on answering.
  const Json ok = run("SELECT geom FROM t WHERE ogc_fid = 1");
  ASSERT_EQ(ok["rows"].size(), 1u) << ok.dump();
  EXPECT_EQ(json(QString::fromStdString(ok["rows"][0]["geom"].get<std::string>()))["type"],
            "Polygon");
}

// Whether this process has a child: every query runs in a helper process of its own.
bool queryHelperRunning() {
  QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (tasks.hasNext()) {
    if (!readText(tasks.next() + QStringLiteral("/children")).empty()) return true;
  }
  return false;
}

// Statements that no machine finishes: only the limit or a cancel can end them, so the verdicts
// below hold however fast the machine is.
const std::map<std::string, std::string>& endlessStatements() {
  static const std::map<std::string, std::string> statements{
      {"count_to_1e15",
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000000) "
       "SELECT count(*) AS n FROM c"},
      {"cross_join_1e8_squared",
       "WITH RECURSIVE a(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM a WHERE x < 100000000), "
       "b(y) AS (SELECT 1 UNION ALL SELECT y + 1 FROM b WHERE y < 100000000) "
       "SELECT count(*) AS n FROM a, b"},
  };
  return statements;
}

// Endless statements end at the limit; a cancel ends one; another thread's query is answered
// meanwhile, because no query holds the engine's lock while it runs.
TEST_F(EngineSqlHostile, SlowStatementsEndAtTheLimitAndOnCancel) {
  for (const auto& [name, sql] : endlessStatements()) {
    const auto start = Clock::now();
    const Json r = run(sql, 2000);
    EXPECT_FALSE(r.contains("error")) << name << " " << r.dump();
    EXPECT_EQ(r["timed_out"], true) << name << " " << r.dump();
    // Only a guard against a query that never ends: the flag above says the limit ended it.
    EXPECT_LT(Clock::now() - start, 120s) << name;
  }

  const std::string& slow = endlessStatements().at("count_to_1e15");
  // The helpers ended above are reaped in the background; wait until they are gone.
  while (queryHelperRunning()) std::this_thread::yield();
  // A limit far beyond what the test needs: the cancel below is what must end the query.
  auto running = std::async(std::launch::async, [&] { return run(slow, 3600000); });
  while (!queryHelperRunning()) {
    ASSERT_NE(running.wait_for(1ms), std::future_status::ready) << running.get().dump();
  }
  // The slow query holds no lock: this one is answered while it still runs.
  const Json one = json(MivoNative::instance().sqlQueryReadonly(QStringLiteral("SELECT 1 AS one")));
  EXPECT_EQ(one["rows"][0]["one"], 1);
  EXPECT_NE(running.wait_for(0s), std::future_status::ready);
  engine().sqlCancel();
  const Json r = running.get();
  EXPECT_EQ(r["cancelled"], true) << r.dump();
  EXPECT_EQ(r["timed_out"], false);
}

// A reply past the byte cap stops at it with the truncated flag; values past the value cap are
// refused. On the way the engine holds no more than twice the cap: the bytes it takes from the
// heap, counted one by one (the reply it hands over included), never the process's resident
// size, which whatever ran before in the same process moves.
TEST_F(EngineSqlHostile, RepliesStayUnderTheByteCap) {
  constexpr size_t kCap = size_t{16} << 20;
  const size_t heldBefore = test::heapBytesHeld();
  test::resetHeapPeak();
  // A limit far beyond the query's work: the byte cap is what must end it.
  char* out = engine().api().mivo_sql_query_readonly(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) "
      "SELECT x, zeroblob(1000000) AS b FROM c",
      1000, test::kHangGuardMs);
  ASSERT_NE(out, nullptr);
  const size_t size = std::strlen(out);
  // The reply is handed over in memory of its own (malloc), beside the engine's buffers.
  const size_t held = test::heapPeakBytes() - heldBefore + size + 1;
  const Json r = json(engine()._callStr(out));
  EXPECT_LE(size, kCap);
  EXPECT_GT(size, kCap / 2);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["timed_out"], false);
  EXPECT_GT(r["returned_rows"].get<int>(), 3);
  EXPECT_LT(r["returned_rows"].get<int>(), 100);
  // The count saw the engine's buffer of the reply, or it would prove nothing (other threads
  // take and give back a little meanwhile, so only roughly).
  EXPECT_GT(held, size + size / 2);
  EXPECT_LE(held, 2 * kCap);

  const Json huge = run("SELECT zeroblob(200000000)");
  EXPECT_TRUE(huge.contains("error")) << huge.dump();
}

// A sort too big for SQLite's page cache spills, and the spill stays in memory: nothing is
// created in the temporary folder that SQLite would otherwise use, not even for a moment.
TEST_F(EngineSqlHostile, SortsSpillToMemoryNotToTemporaryFiles) {
  test::TempDir dir;
  // SQLite's own setting of its temporary folder, which comes before the environment's; the
  // helpers inherit it.
  void* sqlite = ::dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(sqlite, nullptr);
  auto** tempDirectory = static_cast<char**>(::dlsym(sqlite, "sqlite3_temp_directory"));
  ASSERT_NE(tempDirectory, nullptr);
  QByteArray path = dir.path().toUtf8();
  char* const previous = *tempDirectory;
  *tempDirectory = path.data();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().toUtf8().constData(), IN_CREATE), 0);
  const Json r =
      run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
          "SELECT x, printf('%.200c', 'x') AS pad FROM c ORDER BY -x");
  *tempDirectory = previous;
  ::dlclose(sqlite);
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["rows"][0]["x"], 100000);
  EXPECT_EQ(r["truncated"], true);
  char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0);
  ::close(watch);
}

// Reserved names cannot be registered; they would break reset or take over a spatial index.
TEST_F(EngineSqlHostile, ReservedNamesAreRefusedAndResetStillWorks) {
  auto& n = engine();
  for (const char* name :
       {"vector_coverages", "gpkg_contents", "ISO_metadata", "idx_t_geom", "idx_other_geom",
        "SpatialIndex", "KNN", "spatial_ref_sys_aux", "SE_external_graphics", "rtree_x_geom",
        "sqlite_stat1", "topologies", "raster_coverages", "geometry_columns_auth"})
    EXPECT_NE(n.sqlRegister(QString::fromUtf8(name), parcels()), 0) << name;
  ASSERT_EQ(n.sqlRegister(QStringLiteral("vector_data"), parcels()), 0);
  ASSERT_EQ(n.api().mivo_sql_reset(), 0);
  EXPECT_TRUE(run("SELECT count(*) FROM vector_data").contains("error"));
  ASSERT_EQ(n.sqlRegister(QStringLiteral("t"), parcels()), 0);
  EXPECT_EQ(run("SELECT count(*) AS n FROM t")["rows"][0]["n"], 2);
}

// Deeply nested JSON is refused before it is parsed.
TEST_F(EngineSqlHostile, DeepJsonIsRefusedBeforeParsing) {
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  auto& api = engine().api();
  EXPECT_NE(api.mivo_sql_register("deep", deep.c_str()), 0);
  const std::string inGeometry =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
      R"("geometry":{"type":"Point","coordinates":)" +
      deep + "}}]}";
  EXPECT_NE(api.mivo_sql_register("deep", inGeometry.c_str()), 0);
  // Nesting a little deeper than a geometry needs is fine.
  const std::string nested =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"p":)" +
      std::string(100, '[') + std::string(100, ']') +
      R"(},"geometry":{"type":"Point","coordinates":[1,2]}}]})";
  EXPECT_EQ(api.mivo_sql_register("nested", nested.c_str()), 0);
  EXPECT_EQ(run("SELECT AsText(geom) AS g FROM nested")["rows"][0]["g"], "POINT(1 2)");
}

}  // namespace
}  // namespace terrakit
