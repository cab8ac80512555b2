// Spatial SQL over registered tables: one in-memory SpatiaLite database for the whole process,
// shared by every thread behind one lock. Tables are registered from GeoJSON feature
// collections; queries are bounded (rows and time), cancellable from any thread and read-only
// by construction: one statement, which SQLite must judge read-only, prepared and run under an
// authorizer that allows nothing but reading and harmless functions.
#include <sqlite3.h>
// SpatiaLite's headers after SQLite's own.
#include <spatialite.h>
#include <spatialite/gaiageo.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "mivo.h"

namespace mivo {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultRowLimit = 1000;
constexpr int32_t kDefaultTimeLimitMs = 10000;
// Register statuses, 0 = registered.
constexpr int32_t kBadName = -1;
constexpr int32_t kBadCollection = -2;
constexpr int32_t kRegisterFailed = -3;

const char kReadonlyOnly[] = "仅允许单条只读查询。";
const char kEmptyStatement[] = "SQL 语句为空。";
const char kUnbounded[] = "不支持无界查询，请使用有界只读查询。";
const char kNoDatabase[] = "空间 SQL 数据库无法初始化。";

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The process-wide database and the state of the query that runs in it.
struct SqlState {
  std::mutex lock;  // guards everything below but the two atomics
  sqlite3* db = nullptr;
  void* spatialite = nullptr;
  bool openFailed = false;
  std::set<std::string> registered;  // lower-case names of the tables made by register

  // The cancel request reaches the running query through the progress handler.
  std::atomic<bool> running{false};
  std::atomic<bool> cancelRequested{false};
};

SqlState& state() {
  static SqlState* s = new SqlState();  // lives to the end of the process
  return *s;
}

// Opens the database on first use; call with the lock held.
sqlite3* database(SqlState& s) {
  if (s.db || s.openFailed) return s.db;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    s.openFailed = true;
    return nullptr;
  }
  s.spatialite = spatialite_alloc_connection();
  spatialite_init_ex(db, s.spatialite, 0);
  // No other database, no extension loading, and a schema that SQL cannot corrupt.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  char* err = nullptr;
  if (sqlite3_exec(db, "SELECT InitSpatialMetadata(1)", nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    sqlite3_close(db);
    spatialite_cleanup_ex(s.spatialite);
    s.spatialite = nullptr;
    s.openFailed = true;
    return nullptr;
  }
  s.db = db;
  return db;
}

struct Stmt {
  sqlite3_stmt* p = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { finalize(); }
  void finalize() {
    sqlite3_finalize(p);
    p = nullptr;
  }
};

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Runs a one-row SELECT of a SpatiaLite function with the table name bound; true when it
// returns a true value.
bool callWithTable(sqlite3* db, const char* sql, const std::string& table) {
  Stmt st;
  if (sqlite3_prepare_v2(db, sql, -1, &st.p, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(st.p, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.p) == SQLITE_ROW && sqlite3_column_int(st.p, 0) == 1;
}

bool tableExists(sqlite3* db, const std::string& name) {
  Stmt st;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE lower(name) = lower(?)", -1, &st.p,
                         nullptr) != SQLITE_OK)
    return true;
  sqlite3_bind_text(st.p, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.p) == SQLITE_ROW;
}

// --- registering ---------------------------------------------------------------------------------

struct Column {
  std::string property;  // key in the features' properties
  std::string name;      // column name, unique without regard to case
  bool allInteger = true;
  bool allNumber = true;
  bool anyValue = false;
};

std::vector<Column> columnsOf(const Json& features) {
  std::vector<Column> cols;
  std::set<std::string> taken = {"ogc_fid", "geom"};
  std::set<std::string> seen;
  for (const auto& f : features) {
    auto props = f.find("properties");
    if (props == f.end() || !props->is_object()) continue;
    for (auto it = props->begin(); it != props->end(); ++it) {
      if (seen.insert(it.key()).second) {
        std::string name = it.key();
        for (int n = 2; taken.count(lowerAscii(name)); ++n)
          name = it.key() + "_" + std::to_string(n);
        taken.insert(lowerAscii(name));
        cols.push_back({it.key(), name});
      }
    }
  }
  for (auto& c : cols) {
    for (const auto& f : features) {
      auto props = f.find("properties");
      if (props == f.end() || !props->is_object()) continue;
      auto v = props->find(c.property);
      if (v == props->end() || v->is_null()) continue;
      c.anyValue = true;
      if (!v->is_number_integer() && !v->is_boolean()) c.allInteger = false;
      if (!v->is_number() && !v->is_boolean()) c.allNumber = false;
    }
  }
  return cols;
}

const char* columnType(const Column& c) {
  if (!c.anyValue) return "TEXT";
  if (c.allInteger) return "INTEGER";
  if (c.allNumber) return "REAL";
  return "TEXT";
}

void bindValue(sqlite3_stmt* st, int index, const Json* v) {
  if (!v || v->is_null()) {
    sqlite3_bind_null(st, index);
  } else if (v->is_boolean()) {
    sqlite3_bind_int(st, index, v->get<bool>() ? 1 : 0);
  } else if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(u));
    } else {
      sqlite3_bind_double(st, index, static_cast<double>(u));
    }
  } else if (v->is_number_integer()) {
    sqlite3_bind_int64(st, index, v->get<int64_t>());
  } else if (v->is_number_float()) {
    sqlite3_bind_double(st, index, v->get<double>());
  } else if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  } else {
    const std::string s = v->dump(-1, ' ', false, Json::error_handler_t::replace);
    sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
}

int32_t registerTable(const char* tableName, const char* fc) {
  if (!tableName || !*tableName) return kBadName;
  const std::string table(tableName);
  const std::string lower = lowerAscii(table);
  // SpatiaLite's metadata cannot hold a name with a double quote.
  if (lower.rfind("sqlite_", 0) == 0 || table.find('"') != std::string::npos) return kBadName;

  Json doc;
  try {
    doc = Json::parse(fc ? fc : "");
  } catch (const Json::exception&) {
    return kBadCollection;
  }
  if (!doc.is_object() || doc.value("type", std::string()) != "FeatureCollection")
    return kBadCollection;
  auto featuresIt = doc.find("features");
  if (featuresIt == doc.end() || !featuresIt->is_array()) return kBadCollection;
  const Json& features = *featuresIt;
  const std::vector<Column> cols = columnsOf(features);

  SqlState& s = state();
  std::lock_guard lock(s.lock);
  sqlite3* db = database(s);
  if (!db) return kRegisterFailed;
  // Only our own tables may be replaced; the engine's metadata and index tables may not.
  if (!s.registered.count(lower) && tableExists(db, table)) return kBadName;

  if (!exec(db, "BEGIN")) return kRegisterFailed;
  bool ok = true;
  if (s.registered.count(lower)) ok = callWithTable(db, "SELECT DropTable(NULL, ?)", table);

  std::string create =
      "CREATE TABLE " + quoteIdentifier(table) + " (\"ogc_fid\" INTEGER PRIMARY KEY";
  std::string insert = "INSERT INTO " + quoteIdentifier(table) + " (\"ogc_fid\"";
  std::string values = "?";
  for (const auto& c : cols) {
    create += ", " + quoteIdentifier(c.name) + " " + columnType(c);
    insert += ", " + quoteIdentifier(c.name);
    values += ", ?";
  }
  create += ")";
  insert += ", \"geom\") VALUES (" + values + ", SetSRID(CastToXY(GeomFromGeoJSON(?)), 4326))";
  ok = ok && exec(db, create);
  ok =
      ok && callWithTable(db, "SELECT AddGeometryColumn(?, 'geom', 4326, 'GEOMETRY', 'XY')", table);

  Stmt st;
  ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st.p, nullptr) == SQLITE_OK;
  sqlite3_int64 fid = 0;
  for (size_t i = 0; ok && i < features.size(); ++i) {
    const Json& f = features[i];
    sqlite3_reset(st.p);
    sqlite3_clear_bindings(st.p);
    sqlite3_bind_int64(st.p, 1, ++fid);
    const Json* props = nullptr;
    if (f.is_object()) {
      auto p = f.find("properties");
      if (p != f.end() && p->is_object()) props = &*p;
    }
    int index = 2;
    for (const auto& c : cols) {
      const Json* v = nullptr;
      if (props) {
        auto it = props->find(c.property);
        if (it != props->end()) v = &*it;
      }
      bindValue(st.p, index++, v);
    }
    // A feature without readable geometry still becomes a row, with a null geom.
    std::string geometry;
    if (f.is_object()) {
      auto g = f.find("geometry");
      if (g != f.end() && g->is_object()) geometry = g->dump();
    }
    if (geometry.empty()) {
      sqlite3_bind_null(st.p, index);
    } else {
      sqlite3_bind_text(st.p, index, geometry.data(), static_cast<int>(geometry.size()),
                        SQLITE_TRANSIENT);
    }
    ok = sqlite3_step(st.p) == SQLITE_DONE;
  }
  st.finalize();
  ok = ok && callWithTable(db, "SELECT CreateSpatialIndex(?, 'geom')", table);
  if (!ok || !exec(db, "COMMIT")) {
    // The earlier table of this name, if any, comes back with the rollback.
    exec(db, "ROLLBACK");
    return kRegisterFailed;
  }
  s.registered.insert(lower);
  return 0;
}

// --- read-only queries ---------------------------------------------------------------------------

bool deniedFunction(const char* name) {
  if (!name) return true;
  const std::string f = lowerAscii(name);
  static const std::set<std::string> exact = {"load_extension",
                                              "readfile",
                                              "writefile",
                                              "edit",
                                              "fts3_tokenizer",
                                              "blobfromfile",
                                              "blobtofile",
                                              "xb_loadxml",
                                              "xb_storexml",
                                              "pause",
                                              "enablepause",
                                              "disablepause",
                                              "enablegpkgmode",
                                              "disablegpkgmode",
                                              "enablegpkgamphibiousmode",
                                              "disablegpkgamphibiousmode",
                                              "setdecimalprecision",
                                              "enabletinypoint",
                                              "disabletinypoint"};
  if (exact.count(f)) return true;
  // File import and export, stored procedures (they run SQL of their own) and ZIP readers.
  for (const char* prefix :
       {"import", "export", "sqlproc_", "storedproc_", "storedvar_", "zipfile"})
    if (f.rfind(prefix, 0) == 0) return true;
  return false;
}

// Reading tables and calling harmless functions is all a query may do; this also holds for the
// statements that SpatiaLite's functions prepare internally while the query runs.
int readonlyAuthorizer(void*, int action, const char*, const char* arg4, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return deniedFunction(arg4) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

struct QueryRun {
  Clock::time_point deadline;
  bool timedOut = false;
  bool cancelled = false;
};

int progress(void* data) {
  auto* run = static_cast<QueryRun*>(data);
  if (state().cancelRequested.load()) {
    run->cancelled = true;
    return 1;
  }
  if (Clock::now() >= run->deadline) {
    run->timedOut = true;
    return 1;
  }
  return 0;
}

std::string hexText(const unsigned char* p, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// A SpatiaLite geometry becomes GeoJSON geometry text; other blobs become hex text.
Json blobValue(const unsigned char* p, int n) {
  if (gaiaGeomCollPtr geom = gaiaFromSpatiaLiteBlobWkb(p, static_cast<unsigned int>(n))) {
    gaiaOutBuffer buf;
    gaiaOutBufferInitialize(&buf);
    gaiaOutGeoJSON(&buf, geom, 15, 0);
    Json v = nullptr;
    if (!buf.Error && buf.Buffer) v = std::string(buf.Buffer, static_cast<size_t>(buf.WriteOffset));
    gaiaOutBufferReset(&buf);
    gaiaFreeGeomColl(geom);
    return v;
  }
  return hexText(p, n);
}

Json columnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, i);
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      return blobValue(p, sqlite3_column_bytes(st, i));
    }
    default:
      return nullptr;
  }
}

struct Reply {
  Json columns = Json::array();
  Json rows = Json::array();
  bool truncated = false;
  bool timedOut = false;
  bool cancelled = false;
  int32_t maxRows = kDefaultRowLimit;
  Clock::time_point start = Clock::now();

  std::string text(const char* error = nullptr, const std::string& detail = {}) const {
    Json out = Json::object();
    if (error) out["error"] = detail.empty() ? std::string(error) : std::string(error) + detail;
    out["columns"] = columns;
    out["rows"] = rows;
    out["returned_rows"] = rows.size();
    out["truncated"] = truncated;
    out["timed_out"] = timedOut;
    out["cancelled"] = cancelled;
    out["max_rows"] = maxRows;
    out["elapsed_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
};

// Virtual tables (SpatiaLite's SpatialIndex, the R*Tree spatial indexes) connect on first use by
// declaring their schema, which the query's authorizer would refuse; connect them beforehand.
void connectVirtualTables(sqlite3* db) {
  std::vector<std::string> names;
  {
    Stmt list;
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND "
                           "sql LIKE 'CREATE VIRTUAL TABLE%'",
                           -1, &list.p, nullptr) != SQLITE_OK)
      return;
    while (sqlite3_step(list.p) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.p, 0)));
  }
  for (const auto& name : names) {
    Stmt touch;
    sqlite3_prepare_v2(db, ("SELECT * FROM " + quoteIdentifier(name)).c_str(), -1, &touch.p,
                       nullptr);
  }
}

// Authorizer and progress handler for exactly the duration of one query.
class QueryGuard {
public:
  QueryGuard(sqlite3* db, QueryRun* run) : _db(db) {
    sqlite3_set_authorizer(db, readonlyAuthorizer, nullptr);
    sqlite3_progress_handler(db, 1000, progress, run);
  }
  ~QueryGuard() {
    sqlite3_progress_handler(_db, 0, nullptr, nullptr);
    sqlite3_set_authorizer(_db, nullptr, nullptr);
    state().running = false;
  }

private:
  sqlite3* _db;
};

std::string queryReadonly(const char* sql, int32_t rowLimit, int32_t timeLimitMs) {
  Reply reply;
  reply.maxRows = rowLimit > 0 ? rowLimit : kDefaultRowLimit;
  const int32_t limitMs = timeLimitMs > 0 ? timeLimitMs : kDefaultTimeLimitMs;
  if (!sql) return reply.text(kEmptyStatement);

  SqlState& s = state();
  std::lock_guard lock(s.lock);
  // The limit is for running the query, not for waiting behind another one.
  reply.start = Clock::now();
  sqlite3* db = database(s);
  if (!db) return reply.text(kNoDatabase);

  connectVirtualTables(db);
  QueryRun run;
  run.deadline = reply.start + std::chrono::milliseconds(limitMs);
  s.cancelRequested = false;
  s.running = true;
  QueryGuard guard(db, &run);

  Stmt st;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &st.p, &tail);
  if (rc == SQLITE_AUTH) return reply.text(kReadonlyOnly);
  if (rc != SQLITE_OK) return reply.text(sqlite3_errmsg(db));
  if (!st.p) return reply.text(kEmptyStatement);
  // Whatever follows must be empty statements, blanks or comments.
  while (tail && *tail) {
    Stmt next;
    const char* rest = nullptr;
    if (sqlite3_prepare_v2(db, tail, -1, &next.p, &rest) != SQLITE_OK || next.p)
      return reply.text(kReadonlyOnly);
    if (rest == tail) break;
    tail = rest;
  }
  if (!sqlite3_stmt_readonly(st.p)) return reply.text(kReadonlyOnly);

  const int n = sqlite3_column_count(st.p);
  std::vector<std::string> keys;
  std::set<std::string> usedKeys;
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st.p, i);
    const std::string base = name ? name : "";
    // Rows are objects keyed by column name, so repeated names get a suffix.
    std::string key = base;
    for (int k = 2; usedKeys.count(key); ++k) key = base + "_" + std::to_string(k);
    usedKeys.insert(key);
    keys.push_back(key);
    reply.columns.push_back(key);
  }
  while (true) {
    const int step = sqlite3_step(st.p);
    if (step == SQLITE_ROW) {
      if (reply.rows.size() >= static_cast<size_t>(reply.maxRows)) {
        reply.truncated = true;
        break;
      }
      Json row = Json::object();
      for (int i = 0; i < n; ++i) row[keys[static_cast<size_t>(i)]] = columnValue(st.p, i);
      reply.rows.push_back(std::move(row));
      continue;
    }
    if (step == SQLITE_DONE) break;
    if (step == SQLITE_INTERRUPT && (run.cancelled || run.timedOut)) {
      reply.cancelled = run.cancelled;
      reply.timedOut = run.timedOut;
      break;
    }
    if (step == SQLITE_AUTH) return reply.text(kReadonlyOnly);
    return reply.text(sqlite3_errmsg(db));
  }
  return reply.text();
}

int32_t resetTables() {
  SqlState& s = state();
  std::lock_guard lock(s.lock);
  sqlite3* db = database(s);
  if (!db) return kRegisterFailed;
  int32_t status = 0;
  for (auto it = s.registered.begin(); it != s.registered.end();) {
    if (callWithTable(db, "SELECT DropTable(NULL, ?)", *it)) {
      it = s.registered.erase(it);
    } else {
      status = kRegisterFailed;
      ++it;
    }
  }
  return status;
}

char* unboundedRefused() { return makeString(Json{{"error", kUnbounded}}.dump()); }

}  // namespace
}  // namespace mivo

// The unbounded entry points are kept for the interface only: every query goes through the
// bounded read-only path.
char* mivo_spatial_sql(const char*) {
  return mivo::guarded<char*>(nullptr, mivo::unboundedRefused);
}
char* mivo_spatial_sql_scalar(const char*) {
  return mivo::guarded<char*>(nullptr, mivo::unboundedRefused);
}
char* mivo_sql_query(const char*) { return mivo::guarded<char*>(nullptr, mivo::unboundedRefused); }

int32_t mivo_sql_register(const char* table_name, const char* fc) {
  return mivo::guarded<int32_t>(mivo::kRegisterFailed,
                                [&] { return mivo::registerTable(table_name, fc); });
}

char* mivo_sql_query_readonly(const char* sql, int32_t row_limit, int32_t time_limit_ms) {
  return mivo::guarded<char*>(nullptr, [&] {
    return mivo::makeString(mivo::queryReadonly(sql, row_limit, time_limit_ms));
  });
}

// Ends the query that is running now, from any thread; with none running it does nothing.
void mivo_sql_cancel(void) {
  mivo::guardedVoid([] {
    auto& s = mivo::state();
    if (s.running.load()) s.cancelRequested = true;
  });
}

// Drops every registered table.
int32_t mivo_sql_reset(void) {
  return mivo::guarded<int32_t>(mivo::kRegisterFailed, mivo::resetTables);
}
