// Spatial SQL over registered tables: one SpatiaLite database for the whole process. Tables are
// registered from GeoJSON feature collections, or from a layer's arrays as the same table, under
// the state's lock. Queries never run in this process: each one runs in a helper process that is
// a fork of it (sql_helper), on the helper's copy of the connection, so a query cannot change
// what later queries see, cannot take the workbench down with it and cannot hold the lock while
// it works; the helper is killed at the time limit (its own processor time: the query's work,
// however busy the machine) or on cancel. The database is a file that
// nothing else can reach: a helper reads the pages of a query from it into the few buffers of
// its page cache, which it copies from the engine once, where an in-memory database would have
// every page it reads copied into the helper. Inside the helper the query is read-only by
// construction: one statement, which SQLite must judge read-only, run under an authorizer that
// allows reading and the vetted functions of sql_allow and nothing else.
#include <sqlite3.h>
// SpatiaLite's headers after SQLite's own.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spatialite.h>
#include <spatialite/gaiageo.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dir_entries.h"
#include "engine.h"
#include "geos_util.h"
#include "mivo.h"
#include "sql_allow.h"
#include "sql_helper.h"
#include "sql_reply.h"

namespace mivo {
namespace {

using Json = nlohmann::ordered_json;
using sql::Clock;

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
const char kNoHelper[] = "无法启动查询进程。";
const char kHelperDied[] = "查询在引擎内部异常终止，未返回结果。";
const char kTooLong[] = "SQL 语句过长。";
const char kFunctionRefused[] = "只读查询不允许调用此函数：";
const char kProjString[] = "ST_Transform 只接受 SRID，不接受 PROJ 字符串。";
const char kTableRefused[] = "查询引用了当前会话中不可用的数据表。请先查看可查询表清单。";
const char kBadTableList[] = "可查询表清单无效。";

// Longest SQL text and deepest JSON a caller may hand over.
constexpr size_t kMaxSqlBytes = size_t{1} << 20;
constexpr int kMaxJsonDepth = 512;
// Time a helper gets past the limit to send the rows it has before it is killed.
constexpr auto kHelperGrace = std::chrono::milliseconds(500);
// The wall-clock time a query may take, as a multiple of its limit of work.
constexpr int kWallLimitFactor = 3;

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
  // A cancel ends the queries running at that moment: each remembers the generation it started
  // in and ends when it changes.
  std::atomic<int> running{0};
  std::atomic<uint64_t> cancelGeneration{0};
};

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqlState& state() {
  static SqlState* s = new SqlState();  // lives to the end of the process
  return *s;
}

void refuseProjString(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_error(ctx, kProjString, -1);
}

// The binary spatial predicates, each in place of SpatiaLite's own under both of its names.
// SpatiaLite answers -1 when a side is null or not a geometry, which SQL takes as true: a row
// without geometry would count as intersecting everything. Here such a row is false.
using PreparedPredicate = int (*)(const void*, gaiaGeomCollPtr, unsigned char*, int,
                                  gaiaGeomCollPtr, unsigned char*, int);

struct GeomBlob {
  gaiaGeomCollPtr geom = nullptr;
  unsigned char* blob = nullptr;
  int size = 0;
  explicit GeomBlob(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_BLOB) return;
    blob = static_cast<unsigned char*>(const_cast<void*>(sqlite3_value_blob(v)));
    size = sqlite3_value_bytes(v);
    if (blob && size > 0) geom = gaiaFromSpatiaLiteBlobWkb(blob, unsigned(size));
  }
  ~GeomBlob() {
    if (geom) gaiaFreeGeomColl(geom);
  }
  GeomBlob(const GeomBlob&) = delete;
  GeomBlob& operator=(const GeomBlob&) = delete;
};

template <PreparedPredicate predicate>
void preparedPredicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const GeomBlob a(argv[0]), b(argv[1]);
  if (!a.geom || !b.geom) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // -1 (an error inside GEOS) is no match either.
  sqlite3_result_int(
      ctx, predicate(sqlite3_user_data(ctx), a.geom, a.blob, a.size, b.geom, b.blob, b.size) == 1);
}

void equalsPredicate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const GeomBlob a(argv[0]), b(argv[1]);
  sqlite3_result_int(
      ctx, a.geom && b.geom && gaiaGeomCollEquals_r(sqlite3_user_data(ctx), a.geom, b.geom) == 1);
}

struct PredicateFunction {
  const char* names[2];
  void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

constexpr PredicateFunction kPredicates[] = {
    {{"ST_Intersects", "Intersects"}, preparedPredicate<gaiaGeomCollPreparedIntersects>},
    {{"ST_Within", "Within"}, preparedPredicate<gaiaGeomCollPreparedWithin>},
    {{"ST_Contains", "Contains"}, preparedPredicate<gaiaGeomCollPreparedContains>},
    {{"ST_Disjoint", "Disjoint"}, preparedPredicate<gaiaGeomCollPreparedDisjoint>},
    {{"ST_Touches", "Touches"}, preparedPredicate<gaiaGeomCollPreparedTouches>},
    {{"ST_Crosses", "Crosses"}, preparedPredicate<gaiaGeomCollPreparedCrosses>},
    {{"ST_Overlaps", "Overlaps"}, preparedPredicate<gaiaGeomCollPreparedOverlaps>},
    {{"ST_Covers", "Covers"}, preparedPredicate<gaiaGeomCollPreparedCovers>},
    {{"ST_CoveredBy", "CoveredBy"}, preparedPredicate<gaiaGeomCollPreparedCoveredBy>},
    {{"ST_Equals", "Equals"}, equalsPredicate},
};

bool replacePredicates(sqlite3* db, void* spatialiteCache) {
  bool ok = true;
  for (const PredicateFunction& p : kPredicates)
    for (const char* name : p.names)
      ok = ok && sqlite3_create_function_v2(db, name, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            spatialiteCache, p.fn, nullptr, nullptr,
                                            nullptr) == SQLITE_OK;
  return ok;
}

// What every connection to the database gets: SpatiaLite (its messages reach the caller as
// errors), no other database, no extension loading, a schema that SQL cannot corrupt, sorts and
// temporary tables in memory (no file under /var/tmp or anywhere else), and of the transforms
// only the SRID-to-SRID one: the longer forms take PROJ strings, which can name files ("+init=")
// of their own.
bool configure(sqlite3* db, void* spatialite) {
  spatialite_init_ex(db, spatialite, 0);
  spatialite_set_silent_mode(spatialite);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  bool ok = sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const char* name : {"ST_Transform", "Transform"})
    for (int args = 3; args <= 5; ++args)
      ok = ok && sqlite3_create_function_v2(db, name, args, SQLITE_UTF8, nullptr, refuseProjString,
                                            nullptr, nullptr, nullptr) == SQLITE_OK;
  return ok && replacePredicates(db, spatialite);
}

// Time a registration waits for the queries that read the database when it commits; every
// query ends at its own time limit.
constexpr int kWriterBusyMs = 120000;

constexpr std::string_view kPrivatePrefix = "mivo-sql-";
constexpr const char* kPrivateFile = "tables.sqlite";

// "mivo-sql-<process id>-" and mkdtemp's six characters; the process id, or 0 for another name.
long privateFolderOwner(const std::string& name) {
  if (name.compare(0, kPrivatePrefix.size(), kPrivatePrefix) != 0) return 0;
  const size_t dash = name.find('-', kPrivatePrefix.size());
  const size_t digits = dash - kPrivatePrefix.size();
  if (dash == std::string::npos || digits == 0 || digits > 10 || name.size() != dash + 7) return 0;
  for (size_t i = kPrivatePrefix.size(); i < name.size(); ++i)
    if (i != dash && !(i < dash ? std::isdigit(static_cast<unsigned char>(name[i]))
                                : std::isalnum(static_cast<unsigned char>(name[i]))))
      return 0;
  return std::strtol(name.c_str() + kPrivatePrefix.size(), nullptr, 10);
}

// A process killed while it opened its database leaves the private folder behind with the
// database file in it. Such folders of this user go once their process has ended; a folder of
// any other name, or holding anything else, stays. The temporary folder may be shared: each
// folder is opened once, never through a link, and everything after goes through that
// descriptor, so that a name another account swaps meanwhile leads nowhere else.
void sweepPrivateFolders(const std::string& tmp) {
  const int tmpFd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmpFd < 0) return;
  const std::vector<std::string> names = entriesOf(tmpFd).value_or(std::vector<std::string>{});
  for (const std::string& name : names) {
    const long pid = privateFolderOwner(name);
    if (pid <= 0 || pid == long(::getpid())) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // running, or cannot tell
    const int folder =
        ::openat(tmpFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    const auto listed = entriesOf(folder);
    const std::vector<std::string> files = listed.value_or(std::vector<std::string>{});
    bool onlyOurs =
        ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && listed;
    for (const std::string& f : files) {
      struct stat fs {};
      onlyOurs = onlyOurs && f == kPrivateFile &&
                 ::fstatat(folder, f.c_str(), &fs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fs.st_mode);
    }
    if (onlyOurs) {
      for (const std::string& f : files) ::unlinkat(folder, f.c_str(), 0);
      // Removed by name only while the name still is the folder emptied here.
      struct stat now {};
      if (::fstatat(tmpFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
          now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        ::unlinkat(tmpFd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(folder);
  }
  ::close(tmpFd);
}

// Opens the database file in a new private folder, then removes both names: the open connection
// is all that reaches the file, helpers inherit it, and nothing is left behind by the process
// unless it is killed in between; the folder's name carries the process id, so that the next
// process to open its database removes such a leftover. Null when that fails.
sqlite3* openPrivateFile() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string tmpDir = tmp && *tmp ? tmp : "/tmp";
  sweepPrivateFolders(tmpDir);
  std::string dir =
      tmpDir + "/" + std::string(kPrivatePrefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(dir.data())) return nullptr;  // mode 0700
  const std::string path = dir + "/" + kPrivateFile;
  sqlite3* db = nullptr;
  const bool opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) == SQLITE_OK &&
      // The journal stays in memory, so that SQLite never opens the file's name again; a
      // rollback still brings back the earlier table.
      exec(db, "PRAGMA journal_mode = MEMORY") && exec(db, "PRAGMA synchronous = OFF") &&
      // Read, not mapped: a helper would fault in every page of a mapping once more.
      exec(db, "PRAGMA mmap_size = 0") &&
      // The header is written now, so that the open file is a database before its name goes.
      exec(db, "PRAGMA user_version = 1");
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  if (!opened) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kWriterBusyMs);
  return db;
}

// Opens the database on first use; call with the lock held.
sqlite3* database(SqlState& s) {
  if (s.db || s.openFailed) return s.db;
  sqlite3* db = openPrivateFile();
  // Without a file the database lives in memory, and each helper reads its copy page by page.
  if (!db && sqlite3_open_v2(":memory:", &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    s.openFailed = true;
    return nullptr;
  }
  s.spatialite = spatialite_alloc_connection();
  bool ok = configure(db, s.spatialite);
  char* err = nullptr;
  ok = ok && sqlite3_exec(db, "SELECT InitSpatialMetadata(1)", nullptr, nullptr, &err) == SQLITE_OK;
  sqlite3_free(err);
  if (!ok) {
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

// Appends a column for the property; its name is the property's unless another column (or
// "ogc_fid", "geom") has it without regard to case, in which case "_2", "_3" … is added.
void addColumn(std::vector<Column>& cols, std::set<std::string>& taken,
               const std::string& property) {
  std::string name = property;
  for (int n = 2; taken.count(lowerAscii(name)); ++n) name = property + "_" + std::to_string(n);
  taken.insert(lowerAscii(name));
  cols.push_back({property, name});
}

std::set<std::string> reservedColumns() { return {"ogc_fid", "geom"}; }

std::vector<Column> columnsOf(const Json& features) {
  std::vector<Column> cols;
  std::set<std::string> taken = reservedColumns();
  std::set<std::string> seen;
  for (const auto& f : features) {
    auto props = f.find("properties");
    if (props == f.end() || !props->is_object()) continue;
    for (auto it = props->begin(); it != props->end(); ++it)
      if (seen.insert(it.key()).second) addColumn(cols, taken, it.key());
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

// Names SpatiaLite keeps for itself: its metadata, the tables its optional modules make on first
// use, and spatial index tables (idx_<table>_<column>, with their R*Tree shadows). Registering
// one of them would break reset or take over another table's spatial index.
bool reservedName(const std::string& lower) {
  static const std::set<std::string> exact = {"geometry_columns",
                                              "geometry_columns_auth",
                                              "geometry_columns_statistics",
                                              "geometry_columns_field_infos",
                                              "geometry_columns_time",
                                              "geom_cols_ref_sys",
                                              "views_geometry_columns",
                                              "views_geometry_columns_auth",
                                              "views_geometry_columns_statistics",
                                              "views_geometry_columns_field_infos",
                                              "virts_geometry_columns",
                                              "virts_geometry_columns_auth",
                                              "virts_geometry_columns_statistics",
                                              "virts_geometry_columns_field_infos",
                                              "spatial_ref_sys",
                                              "spatial_ref_sys_aux",
                                              "spatial_ref_sys_all",
                                              "spatialite_history",
                                              "sql_statements_log",
                                              "data_licenses",
                                              "spatialindex",
                                              "elementarygeometries",
                                              "knn",
                                              "knn2",
                                              "vector_layers",
                                              "vector_layers_auth",
                                              "vector_layers_statistics",
                                              "vector_layers_field_infos",
                                              "vector_coverages",
                                              "vector_coverages_srid",
                                              "vector_coverages_keyword",
                                              "vector_coverages_ref_sys",
                                              "raster_coverages",
                                              "raster_coverages_srid",
                                              "raster_coverages_keyword",
                                              "raster_coverages_ref_sys",
                                              "topologies",
                                              "networks",
                                              "layer_statistics",
                                              "views_layer_statistics",
                                              "virts_layer_statistics",
                                              "layer_params",
                                              "layer_sub_classes",
                                              "layer_table_layout",
                                              "pattern_bitmaps",
                                              "symbol_bitmaps",
                                              "project_defs",
                                              "raster_pyramids",
                                              "stored_procedures",
                                              "stored_variables",
                                              "iso_metadata",
                                              "iso_metadata_reference",
                                              "iso_metadata_view"};
  if (exact.count(lower)) return true;
  for (const char* prefix : {"sqlite_", "idx_", "gpkg_", "rtree_", "se_", "wms_", "rl2map_"})
    if (lower.rfind(prefix, 0) == 0) return true;
  return false;
}

struct WkbWriterDeleter {
  void operator()(GEOSWKBWriter* w) const noexcept { GEOSWKBWriter_destroy_r(geosContext(), w); }
};

// Two-dimensional WKB written straight from the parsed GeoJSON for the plain, well-formed cases
// (points, lines, polygons and their multi forms with finite x, y positions, lines of at least two
// points, closed rings of at least four); anything else is left to GEOS below, so both paths
// accept exactly the same geometries. Spares a large collection a text round trip per feature.
namespace direct_wkb {

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putF64(std::string& out, double v) { out.append(reinterpret_cast<const char*>(&v), 8); }

// Two numbers; positions with a height are left to GEOS.
bool point(const Json& c, double& x, double& y) {
  if (!c.is_array() || c.size() != 2) return false;
  for (const Json& v : c)
    if (!v.is_number()) return false;
  x = c[0].get<double>();
  y = c[1].get<double>();
  // Beyond the engine's range a position is left to the reader, which refuses it.
  return inCoordinateRange(x) && inCoordinateRange(y);
}

// A coordinate list of at least `minPoints`; a ring must also end where it starts.
bool points(std::string& out, const Json& list, size_t minPoints, bool ring) {
  if (!list.is_array() || list.size() < minPoints) return false;
  putU32(out, uint32_t(list.size()));
  double x0 = 0, y0 = 0, x = 0, y = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!point(list[i], x, y)) return false;
    if (i == 0) {
      x0 = x;
      y0 = y;
    }
    putF64(out, x);
    putF64(out, y);
  }
  return !ring || (x == x0 && y == y0);
}

bool polygon(std::string& out, const Json& rings) {
  if (!rings.is_array() || rings.empty()) return false;
  putU32(out, uint32_t(rings.size()));
  for (const Json& r : rings)
    if (!points(out, r, 4, true)) return false;
  return true;
}

void header(std::string& out, uint32_t type) {
  out += '\x01';  // little-endian
  putU32(out, type);
}

bool write(std::string& out, const Json& g) {
  // The numbers are copied in memory order, which is WKB's little-endian order only here.
  if constexpr (std::endian::native != std::endian::little) return false;
  auto type = g.find("type");
  auto coords = g.find("coordinates");
  if (type == g.end() || !type->is_string() || coords == g.end() || !coords->is_array())
    return false;
  const std::string& t = type->get_ref<const std::string&>();
  const Json& c = *coords;
  double x = 0, y = 0;
  if (t == "Point") {
    if (!point(c, x, y)) return false;
    header(out, 1);
    putF64(out, x);
    putF64(out, y);
    return true;
  }
  if (t == "LineString") {
    header(out, 2);
    return points(out, c, 2, false);
  }
  if (t == "Polygon") {
    header(out, 3);
    return polygon(out, c);
  }
  if (c.empty()) return false;
  if (t == "MultiPoint") {
    header(out, 4);
    putU32(out, uint32_t(c.size()));
    for (const Json& p : c) {
      if (!point(p, x, y)) return false;
      header(out, 1);
      putF64(out, x);
      putF64(out, y);
    }
    return true;
  }
  if (t == "MultiLineString") {
    header(out, 5);
    putU32(out, uint32_t(c.size()));
    for (const Json& l : c) {
      header(out, 2);
      if (!points(out, l, 2, false)) return false;
    }
    return true;
  }
  if (t == "MultiPolygon") {
    header(out, 6);
    putU32(out, uint32_t(c.size()));
    for (const Json& p : c) {
      header(out, 3);
      if (!polygon(out, p)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace direct_wkb

// A feature's geometry as two-dimensional WKB, read by GEOS; empty for a geometry that cannot be
// read or is empty. SpatiaLite's own GeoJSON reader is not used on registered data.
std::string geometryWkb(const Json& g) {
  if (std::string direct; direct_wkb::write(direct, g)) return direct;
  GeomPtr geom = readGeoJsonValue(g);
  GEOSContextHandle_t h = geosContext();
  if (!geom || GEOSisEmpty_r(h, geom.get()) != 0) return {};
  std::unique_ptr<GEOSWKBWriter, WkbWriterDeleter> writer(GEOSWKBWriter_create_r(h));
  if (!writer) return {};
  GEOSWKBWriter_setOutputDimension_r(h, writer.get(), 2);
  GEOSWKBWriter_setByteOrder_r(h, writer.get(), GEOS_WKB_NDR);
  size_t size = 0;
  unsigned char* wkb = GEOSWKBWriter_write_r(h, writer.get(), geom.get(), &size);
  if (!wkb) return {};
  std::string out(reinterpret_cast<const char*>(wkb), size);
  GEOSFree_r(h, wkb);
  return out;
}

// Whether the name may be given to a registered table.
bool tableNameAllowed(const std::string& table) {
  // SpatiaLite's metadata cannot hold a name with a double quote.
  return !table.empty() && !reservedName(lowerAscii(table)) && table.find('"') == std::string::npos;
}

// Binds one row's attribute values from index 2 on and gives its geometry as two-dimensional
// little-endian WKB, empty for none.
using RowBinder = std::function<bool(sqlite3_stmt* st, size_t row, std::string& wkb)>;

// The spatial index's R*Tree, loaded in one pass: inserting entries one by one through the
// index's triggers costs SQLite a node search, a node rewrite and often a split for each, while
// the boxes packed in sorted runs (sort-tile-recursive) fill each node once and give a tree with
// full nodes that overlap little. The nodes are written in the R*Tree module's own layout: a
// 2-byte depth (root only) and a 2-byte cell count, then cells of an 8-byte id and the four box
// edges as 4-byte floats, all big-endian, rounded outwards as the module rounds them.
namespace rtree_load {

struct Cell {
  int64_t id;    // a row's id in a leaf, a node's number above
  float box[4];  // min x, max x, min y, max y
};
constexpr size_t kCellBytes = 8 + 4 * 4;

float down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -INFINITY);
  return f;
}

float up(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, INFINITY);
  return f;
}

void putBig(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Packs `cells` into nodes of at most `capacity`, neighbours together: slices along x, each
// sorted along y.
std::vector<std::vector<Cell>> pack(std::vector<Cell> cells, size_t capacity) {
  const auto centre = [](const Cell& c, int axis) {
    return static_cast<double>(c.box[2 * axis]) + c.box[2 * axis + 1];
  };
  const size_t nodes = (cells.size() + capacity - 1) / capacity;
  const size_t slices = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
  const size_t perSlice = slices * capacity;
  std::sort(cells.begin(), cells.end(),
            [&](const Cell& a, const Cell& b) { return centre(a, 0) < centre(b, 0); });
  for (size_t b = 0; b < cells.size(); b += perSlice) {
    const auto end = cells.begin() + static_cast<ptrdiff_t>(std::min(cells.size(), b + perSlice));
    std::sort(cells.begin() + static_cast<ptrdiff_t>(b), end,
              [&](const Cell& x, const Cell& y) { return centre(x, 1) < centre(y, 1); });
  }
  std::vector<std::vector<Cell>> out;
  for (size_t b = 0; b < cells.size(); b += capacity)
    out.emplace_back(cells.begin() + static_cast<ptrdiff_t>(b),
                     cells.begin() + static_cast<ptrdiff_t>(std::min(cells.size(), b + capacity)));
  return out;
}

Cell bounds(const std::vector<Cell>& node, int64_t id) {
  Cell c{id, {node[0].box[0], node[0].box[1], node[0].box[2], node[0].box[3]}};
  for (const Cell& k : node) {
    c.box[0] = std::min(c.box[0], k.box[0]);
    c.box[1] = std::max(c.box[1], k.box[1]);
    c.box[2] = std::min(c.box[2], k.box[2]);
    c.box[3] = std::max(c.box[3], k.box[3]);
  }
  return c;
}

// The box SpatiaLite gives a geometry, from the WKB the engine writes: the vertices of its
// points, its lines and the outer rings of its polygons. None for WKB of any other layout, a
// number that is not finite or an empty part; SQLite is then asked (boxOf below).
class WkbBox {
public:
  explicit WkbBox(const std::string& wkb)
      : _p(reinterpret_cast<const unsigned char*>(wkb.data())), _end(_p + wkb.size()) {}

  std::optional<Cell> cell(int64_t id) {
    Cell c{id, {0, 0, 0, 0}};
    if (!geometry() || _p != _end || !_any) return std::nullopt;
    c.box[0] = down(_minX);
    c.box[1] = up(_maxX);
    c.box[2] = down(_minY);
    c.box[3] = up(_maxY);
    return c;
  }

private:
  bool u32(uint32_t& v) {
    if (_end - _p < 4) return false;
    std::memcpy(&v, _p, 4);
    _p += 4;
    return true;
  }
  bool vertex(bool counts) {
    if (_end - _p < 16) return false;
    double x, y;
    std::memcpy(&x, _p, 8);
    std::memcpy(&y, _p + 8, 8);
    _p += 16;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (counts) {
      _minX = _any ? std::min(_minX, x) : x;
      _maxX = _any ? std::max(_maxX, x) : x;
      _minY = _any ? std::min(_minY, y) : y;
      _maxY = _any ? std::max(_maxY, y) : y;
      _any = true;
    }
    return true;
  }
  bool vertices(bool counts) {
    uint32_t n = 0;
    if (!u32(n) || n == 0) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!vertex(counts)) return false;
    return true;
  }
  bool geometry() {
    if constexpr (std::endian::native != std::endian::little) return false;
    uint32_t type = 0, n = 0;
    if (_p == _end || *_p++ != 1 || !u32(type)) return false;
    switch (type) {
      case 1:
        return vertex(true);
      case 2:
        return vertices(true);
      case 3:
        if (!u32(n) || n == 0) return false;
        for (uint32_t r = 0; r < n; ++r)
          if (!vertices(r == 0)) return false;
        return true;
      case 4:
      case 5:
      case 6:
      case 7:
        if (!u32(n) || n == 0) return false;
        for (uint32_t k = 0; k < n; ++k)
          if (!geometry()) return false;
        return true;
      default:
        return false;
    }
  }

  const unsigned char* _p;
  const unsigned char* _end;
  double _minX = 0, _maxX = 0, _minY = 0, _maxY = 0;
  bool _any = false;
};

// The box of a row's geometry as SpatiaLite's MbrMinX, MbrMaxX, MbrMinY and MbrMaxY give it;
// none for a row without geometry or without a finite box.
std::optional<Cell> boxOf(sqlite3* db, const std::string& table, int64_t id, bool& failed) {
  Stmt st;
  const std::string sql =
      "SELECT MbrMinX(geom), MbrMaxX(geom), MbrMinY(geom), MbrMaxY(geom) "
      "FROM " +
      quoteIdentifier(table) + " WHERE ogc_fid = ?";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.p, nullptr) != SQLITE_OK) {
    failed = true;
    return std::nullopt;
  }
  sqlite3_bind_int64(st.p, 1, id);
  if (sqlite3_step(st.p) != SQLITE_ROW) {
    failed = true;
    return std::nullopt;
  }
  for (int k = 0; k < 4; ++k)
    if (sqlite3_column_type(st.p, k) == SQLITE_NULL ||
        !std::isfinite(sqlite3_column_double(st.p, k)))
      return std::nullopt;
  return Cell{id,
              {down(sqlite3_column_double(st.p, 0)), up(sqlite3_column_double(st.p, 1)),
               down(sqlite3_column_double(st.p, 2)), up(sqlite3_column_double(st.p, 3))}};
}

// Fills the empty index `index` with the rows' boxes.
bool load(sqlite3* db, const std::string& index, std::vector<Cell> cells) {
  if (cells.empty()) return true;
  // The node size the module chose for this database, from the empty root it wrote.
  size_t nodeBytes = 0;
  {
    Stmt st;
    const std::string sql =
        "SELECT length(data) FROM " + quoteIdentifier(index + "_node") + " WHERE nodeno = 1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.p, nullptr) != SQLITE_OK ||
        sqlite3_step(st.p) != SQLITE_ROW)
      return false;
    nodeBytes = static_cast<size_t>(sqlite3_column_int64(st.p, 0));
  }
  const size_t capacity = nodeBytes > 4 ? (nodeBytes - 4) / kCellBytes : 0;
  if (capacity < 2) return false;

  // Levels from the leaves up; a node's cells name nodes of the level below by their index
  // there until the numbers are given out.
  std::vector<std::vector<std::vector<Cell>>> levels{pack(std::move(cells), capacity)};
  while (levels.back().size() > 1) {
    std::vector<Cell> parents;
    for (size_t i = 0; i < levels.back().size(); ++i)
      parents.push_back(bounds(levels.back()[i], static_cast<int64_t>(i)));
    levels.push_back(pack(std::move(parents), capacity));
  }
  // Numbers: the root is 1, then level by level from the top.
  std::vector<std::vector<int64_t>> numbers(levels.size());
  int64_t next = 1;
  for (size_t l = levels.size(); l-- > 0;)
    for (size_t i = 0; i < levels[l].size(); ++i) numbers[l].push_back(next++);

  Stmt node, rowid, parent;
  const auto prepare = [&](Stmt& st, const std::string& sql) {
    return sqlite3_prepare_v2(db, sql.c_str(), -1, &st.p, nullptr) == SQLITE_OK;
  };
  if (!prepare(node, "INSERT OR REPLACE INTO " + quoteIdentifier(index + "_node") +
                         " (nodeno, data) VALUES (?, ?)") ||
      !prepare(rowid, "INSERT INTO " + quoteIdentifier(index + "_rowid") +
                          " (rowid, nodeno) VALUES (?, ?)") ||
      !prepare(parent, "INSERT INTO " + quoteIdentifier(index + "_parent") +
                           " (nodeno, parentnode) VALUES (?, ?)"))
    return false;
  const auto run = [](Stmt& st) {
    const bool done = sqlite3_step(st.p) == SQLITE_DONE;
    sqlite3_reset(st.p);
    return done;
  };
  std::string data;
  std::vector<std::pair<int64_t, int64_t>> leafOf;  // row id, leaf number
  for (size_t l = 0; l < levels.size(); ++l) {
    for (size_t i = 0; i < levels[l].size(); ++i) {
      const std::vector<Cell>& cellsOf = levels[l][i];
      const int64_t number = numbers[l][i];
      data.clear();
      putBig(data, l + 1 == levels.size() ? levels.size() - 1 : 0, 2);
      putBig(data, cellsOf.size(), 2);
      for (const Cell& c : cellsOf) {
        const int64_t id = l == 0 ? c.id : numbers[l - 1][static_cast<size_t>(c.id)];
        putBig(data, static_cast<uint64_t>(id), 8);
        for (float f : c.box) putBig(data, std::bit_cast<uint32_t>(f), 4);
        if (l == 0) {
          leafOf.emplace_back(id, number);
        } else {
          sqlite3_bind_int64(parent.p, 1, id);
          sqlite3_bind_int64(parent.p, 2, number);
          if (!run(parent)) return false;
        }
      }
      data.resize(nodeBytes, '\0');
      sqlite3_bind_int64(node.p, 1, number);
      sqlite3_bind_blob(node.p, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      if (!run(node)) return false;
    }
  }
  // In id order, each goes at the end of the table's B-tree.
  std::sort(leafOf.begin(), leafOf.end());
  for (const auto& [id, number] : leafOf) {
    sqlite3_bind_int64(rowid.p, 1, id);
    sqlite3_bind_int64(rowid.p, 2, number);
    if (!run(rowid)) return false;
  }
  return true;
}

}  // namespace rtree_load

// The triggers SpatiaLite keeps on the table (type and reference-system checks, index upkeep),
// dropped and given back as (name, SQL) pairs: while the rows go in, they would check and index
// each row on its own.
std::optional<std::vector<std::pair<std::string, std::string>>> takeTriggers(
    sqlite3* db, const std::string& table) {
  std::vector<std::pair<std::string, std::string>> out;
  {
    Stmt st;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                           "lower(tbl_name) = lower(?)",
                           -1, &st.p, nullptr) != SQLITE_OK)
      return std::nullopt;
    sqlite3_bind_text(st.p, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st.p) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 0));
      const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(st.p, 1));
      if (!name || !sql) return std::nullopt;
      out.emplace_back(name, sql);
    }
  }
  for (const auto& [name, sql] : out)
    if (!exec(db, "DROP TRIGGER " + quoteIdentifier(name))) return std::nullopt;
  return out;
}

// Makes (or remakes) the table: "ogc_fid" 1 … rows, the columns, and a 2-D "geom" in SRID 4326
// with its spatial index. An earlier table of the name stays as it was unless all of it works.
int32_t fillTable(const std::string& table, const std::vector<Column>& cols, size_t rows,
                  const RowBinder& bindRow) {
  const std::string lower = lowerAscii(table);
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
  insert += ", \"geom\") VALUES (" + values + ", GeomFromWKB(?, 4326))";
  ok = ok && exec(db, create);
  ok =
      ok && callWithTable(db, "SELECT AddGeometryColumn(?, 'geom', 4326, 'GEOMETRY', 'XY')", table);
  // The index is made on the empty table, its triggers set aside while the rows go in, and then
  // filled in one pass; the geometries written here are all of the column's type and system.
  ok = ok && callWithTable(db, "SELECT CreateSpatialIndex(?, 'geom')", table);
  std::optional<std::vector<std::pair<std::string, std::string>>> triggers;
  if (ok) triggers = takeTriggers(db, table);
  ok = ok && triggers;

  Stmt st;
  ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &st.p, nullptr) == SQLITE_OK;
  // The rows' boxes for the index, read off the WKB as it goes in; the few that cannot be are
  // asked for afterwards.
  std::vector<rtree_load::Cell> cells;
  std::vector<int64_t> unboxed;
  cells.reserve(rows);
  const int geomIndex = static_cast<int>(cols.size()) + 2;
  std::string wkb;
  for (size_t i = 0; ok && i < rows; ++i) {
    sqlite3_reset(st.p);
    sqlite3_clear_bindings(st.p);
    const auto id = static_cast<int64_t>(i) + 1;
    sqlite3_bind_int64(st.p, 1, id);
    wkb.clear();
    ok = bindRow(st.p, i, wkb);
    if (!ok) break;
    // A feature without readable geometry still becomes a row, with a null geom.
    if (wkb.empty()) {
      sqlite3_bind_null(st.p, geomIndex);
    } else {
      sqlite3_bind_blob(st.p, geomIndex, wkb.data(), static_cast<int>(wkb.size()), SQLITE_STATIC);
      if (const auto cell = rtree_load::WkbBox(wkb).cell(id)) {
        cells.push_back(*cell);
      } else {
        unboxed.push_back(id);
      }
    }
    ok = sqlite3_step(st.p) == SQLITE_DONE;
  }
  st.finalize();
  for (const int64_t id : unboxed) {
    bool failed = false;
    if (const auto cell = rtree_load::boxOf(db, table, id, failed)) cells.push_back(*cell);
    ok = ok && !failed;
  }
  if (ok) {
    // The index's own tables are written directly, which the defensive setting forbids; no
    // statement but this connection's own runs meanwhile.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    ok = rtree_load::load(db, "idx_" + table + "_geom", std::move(cells));
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  }
  if (ok)
    for (const auto& [name, sql] : *triggers) ok = ok && exec(db, sql);
  if (!ok || !exec(db, "COMMIT")) {
    // The earlier table of this name, if any, comes back with the rollback.
    exec(db, "ROLLBACK");
    return kRegisterFailed;
  }
  s.registered.insert(lower);
  // The cache's pages go back, so that a helper starts from an empty cache.
  sqlite3_db_release_memory(db);
  return 0;
}

int32_t registerTable(const char* tableName, const char* fc) {
  if (!tableName || !tableNameAllowed(tableName)) return kBadName;
  const std::string table(tableName);

  // Deep nesting is refused before parsing, so that no reader or writer recurses into it.
  const std::string_view text = fc ? std::string_view(fc) : std::string_view();
  if (sql::jsonNestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth) return kBadCollection;
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception&) {
    return kBadCollection;
  }
  if (!doc.is_object() || doc.value("type", std::string()) != "FeatureCollection")
    return kBadCollection;
  auto featuresIt = doc.find("features");
  if (featuresIt == doc.end() || !featuresIt->is_array()) return kBadCollection;
  const Json& features = *featuresIt;
  const std::vector<Column> cols = columnsOf(features);

  return fillTable(table, cols, features.size(), [&](sqlite3_stmt* st, size_t i, std::string& wkb) {
    const Json& f = features[i];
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
      bindValue(st, index++, v);
    }
    if (f.is_object()) {
      auto g = f.find("geometry");
      if (g != f.end() && g->is_object()) wkb = geometryWkb(*g);
    }
    return true;
  });
}

// --- registering from arrays --------------------------------------------------------------------
// The same table as registerTable gives for the collection the caller's GeoJSON writer makes of
// these arrays: its geometries, its properties in their order, and the numbers read back as the
// very doubles held here.
namespace from_arrays {

using direct_wkb::header;
using direct_wkb::putF64;
using direct_wkb::putU32;

struct Layer {
  const MivoLayerArraysC& c;
  std::vector<uint64_t> start;  // first vertex of each ring, prefix sums of the counts

  double x(uint64_t v) const { return c.xy[2 * v]; }
  double y(uint64_t v) const { return c.xy[2 * v + 1]; }
  bool isHole(uint64_t r, uint64_t first) const {
    return c.ring_holes ? c.ring_holes[r] != 0 : r > first;
  }
  // Polygon rings are written closed: a ring of three or more vertices whose ends differ gets
  // its first vertex again.
  bool closes(uint64_t r) const {
    const uint64_t b = start[r], e = start[r + 1];
    return e - b >= 3 && (x(b) != x(e - 1) || y(b) != y(e - 1));
  }
  // The rings' parts: an outer ring followed by its holes; a hole before any outer ring starts
  // a part. The last entry is `end`.
  std::vector<uint64_t> partStarts(uint64_t first, uint64_t end) const {
    std::vector<uint64_t> parts;
    for (uint64_t r = first; r < end; ++r)
      if (parts.empty() || !isHole(r, first)) parts.push_back(r);
    parts.push_back(end);
    return parts;
  }
};

// Finite and within the engine's range (see kMaxCoordinate).
bool finite(const Layer& l, uint64_t v) {
  return inCoordinateRange(l.x(v)) && inCoordinateRange(l.y(v));
}

// Points of a ring or line as direct_wkb::points takes them from the text.
bool points(std::string& out, const Layer& l, uint64_t r, size_t minPoints, bool ring) {
  const uint64_t b = l.start[r], e = l.start[r + 1];
  const bool close = ring && l.closes(r);
  const uint64_t n = e - b + (close ? 1 : 0);
  if (n < minPoints) return false;
  putU32(out, uint32_t(n));
  for (uint64_t v = b; v < e; ++v) {
    if (!finite(l, v)) return false;
    putF64(out, l.x(v));
    putF64(out, l.y(v));
  }
  if (close) {
    putF64(out, l.x(b));
    putF64(out, l.y(b));
  } else if (ring && (l.x(e - 1) != l.x(b) || l.y(e - 1) != l.y(b))) {
    return false;
  }
  return true;
}

bool polygon(std::string& out, const Layer& l, uint64_t first, uint64_t end) {
  putU32(out, uint32_t(end - first));
  for (uint64_t r = first; r < end; ++r)
    if (!points(out, l, r, 4, true)) return false;
  return true;
}

// The feature's WKB where direct_wkb writes it from the text; false where it leaves the
// geometry to GEOS.
bool direct(std::string& out, const Layer& l, uint64_t first, uint64_t end) {
  if constexpr (std::endian::native != std::endian::little) return false;
  switch (l.c.geometry_kind) {
    case 2: {
      const std::vector<uint64_t> parts = l.partStarts(first, end);
      if (parts.size() == 2) {
        header(out, 3);
        return polygon(out, l, first, end);
      }
      header(out, 6);
      putU32(out, uint32_t(parts.size() - 1));
      for (size_t p = 0; p + 1 < parts.size(); ++p) {
        header(out, 3);
        if (!polygon(out, l, parts[p], parts[p + 1])) return false;
      }
      return true;
    }
    case 1:
      if (end - first == 1) {
        header(out, 2);
        return points(out, l, first, 2, false);
      }
      header(out, 5);
      putU32(out, uint32_t(end - first));
      for (uint64_t r = first; r < end; ++r) {
        header(out, 2);
        if (!points(out, l, r, 2, false)) return false;
      }
      return true;
    default: {
      const uint64_t b = l.start[first], e = l.start[end];
      for (uint64_t v = b; v < e; ++v)
        if (!finite(l, v)) return false;
      if (e - b == 1) {
        header(out, 1);
        putF64(out, l.x(b));
        putF64(out, l.y(b));
        return true;
      }
      header(out, 4);
      putU32(out, uint32_t(e - b));
      for (uint64_t v = b; v < e; ++v) {
        header(out, 1);
        putF64(out, l.x(v));
        putF64(out, l.y(v));
      }
      return true;
    }
  }
}

// The geometry object the text would hold, for the shapes left to GEOS; NaN and infinities are
// null there.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json position(const Layer& l, uint64_t v) { return Json::array({number(l.x(v)), number(l.y(v))}); }
Json ring(const Layer& l, uint64_t r, bool close) {
  Json out = Json::array();
  for (uint64_t v = l.start[r]; v < l.start[r + 1]; ++v) out.push_back(position(l, v));
  if (close && l.closes(r)) out.push_back(position(l, l.start[r]));
  return out;
}

Json geometryJson(const Layer& l, uint64_t first, uint64_t end) {
  Json coords = Json::array();
  std::string type;
  if (l.c.geometry_kind == 2) {
    const std::vector<uint64_t> parts = l.partStarts(first, end);
    for (size_t p = 0; p + 1 < parts.size(); ++p) {
      Json rings = Json::array();
      for (uint64_t r = parts[p]; r < parts[p + 1]; ++r) rings.push_back(ring(l, r, true));
      coords.push_back(std::move(rings));
    }
    if (parts.size() == 2) {
      type = "Polygon";
      coords = std::move(coords[0]);
    } else {
      type = "MultiPolygon";
    }
  } else if (l.c.geometry_kind == 1) {
    for (uint64_t r = first; r < end; ++r) coords.push_back(ring(l, r, false));
    if (end - first == 1) {
      type = "LineString";
      coords = std::move(coords[0]);
    } else {
      type = "MultiLineString";
    }
  } else {
    const uint64_t b = l.start[first], e = l.start[end];
    for (uint64_t v = b; v < e; ++v) coords.push_back(position(l, v));
    if (e - b == 1) {
      type = "Point";
      coords = std::move(coords[0]);
    } else {
      type = "MultiPoint";
    }
  }
  Json g = Json::object();
  g["type"] = type;
  g["coordinates"] = std::move(coords);
  return g;
}

// Empty where the text holds "geometry":null or GEOS reads nothing.
std::string featureWkb(const Layer& l, uint64_t feature) {
  const uint64_t first = l.c.feature_ring_offsets[feature];
  const uint64_t end = l.c.feature_ring_offsets[feature + 1];
  if (first == end) return {};
  if (l.c.geometry_kind != 1 && l.c.geometry_kind != 2 && l.start[first] == l.start[end]) return {};
  std::string out;
  if (direct(out, l, first, end)) return out;
  return geometryWkb(geometryJson(l, first, end));
}

bool present(const MivoSqlColumnC& c, uint64_t row) { return !c.present || c.present[row] != 0; }

bool columnFits(const MivoSqlColumnC& c, uint64_t rows) {
  if (!c.name && c.name_size > 0) return false;
  switch (c.type) {
    case MIVO_SQL_TEXT:
      if (!c.text_offsets || c.text_offsets[0] != 0 || (!c.text && c.text_size > 0)) return false;
      for (uint64_t i = 0; i < rows; ++i)
        if (c.text_offsets[i + 1] < c.text_offsets[i]) return false;
      return c.text_offsets[rows] <= c.text_size;
    case MIVO_SQL_INTEGER:
      return rows == 0 || c.integers;
    case MIVO_SQL_REAL:
      return rows == 0 || c.reals;
    default:
      return false;
  }
}

// Whether the arrays fit together; fills the ring starts.
bool layerFits(const MivoSqlTableC& t, Layer& l) {
  const MivoLayerArraysC& c = t.layer;
  if (c.geometry_kind < 0 || c.geometry_kind > 2 || !c.feature_ring_offsets) return false;
  if (c.ring_count > 0 && !c.ring_counts) return false;
  l.start.assign(size_t(c.ring_count) + 1, 0);
  for (uint64_t r = 0; r < c.ring_count; ++r) l.start[r + 1] = l.start[r] + c.ring_counts[r];
  if (l.start.back() > c.vertex_count || (c.vertex_count > 0 && !c.xy)) return false;
  for (uint64_t i = 0; i <= c.feature_count; ++i) {
    if (c.feature_ring_offsets[i] > c.ring_count) return false;
    if (i > 0 && c.feature_ring_offsets[i] < c.feature_ring_offsets[i - 1]) return false;
  }
  if (t.column_count < 0 || (t.column_count > 0 && !t.columns)) return false;
  std::set<std::string> names;
  for (int32_t k = 0; k < t.column_count; ++k) {
    const MivoSqlColumnC& col = t.columns[k];
    if (!columnFits(col, c.feature_count)) return false;
    if (!names.insert(std::string(col.name ? col.name : "", col.name_size)).second) return false;
  }
  return true;
}

// Bit 0 of a text column's reserved word: a column whose every value is a plain number is
// stored as a number column (empty values as nulls). The workbench sets it for its layers'
// records, which it holds as text, so that "7868.0" comes back as the number it stands for.
constexpr int32_t kTypeTextByValue = 1;

// A plain decimal number: an optional "-", "0" or digits without a leading zero, an optional
// fraction and exponent. Whole numbers of at most 18 digits are integers; others with at most 15
// significant digits are reals (no value changes on the way); anything else (codes such as
// "0301", "+1", " 1", long identifiers) is none.
enum class PlainNumber { none, integer, real };

PlainNumber plainNumber(std::string_view v, int64_t& whole, double& real) {
  size_t i = 0;
  if (i < v.size() && v[i] == '-') ++i;
  const size_t intStart = i;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || (intDigits > 1 && v[intStart] == '0')) return PlainNumber::none;
  size_t fracDigits = 0;
  bool fraction = false, exponent = false;
  if (i < v.size() && v[i] == '.') {
    fraction = true;
    ++i;
    const size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    fracDigits = i - start;
    if (fracDigits == 0) return PlainNumber::none;
  }
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == start) return PlainNumber::none;
  }
  if (i != v.size()) return PlainNumber::none;
  const std::string text(v);
  if (!fraction && !exponent && intDigits <= 18) {
    whole = std::stoll(text);
    real = double(whole);
    return PlainNumber::integer;
  }
  if (intDigits + fracDigits > 15) return PlainNumber::none;
  char* end = nullptr;
  real = std::strtod(text.c_str(), &end);
  if (!std::isfinite(real)) return PlainNumber::none;
  return PlainNumber::real;
}

// The numbers of a text column typed by its values: the type, and one value per row (nulls where
// the row has none or an empty one). MIVO_SQL_TEXT when some value is no plain number or none
// is there at all.
struct TypedByValue {
  int32_t type = MIVO_SQL_TEXT;
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<uint8_t> present;
};

TypedByValue typeByValue(const MivoSqlColumnC& c, uint64_t rows) {
  TypedByValue out;
  std::vector<int64_t> wholes(rows, 0);
  std::vector<double> reals(rows, 0.0);
  std::vector<uint8_t> present(rows, 0);
  bool allInteger = true, any = false;
  for (uint64_t r = 0; r < rows; ++r) {
    if (c.present && !c.present[r]) continue;
    const std::string_view v(c.text + c.text_offsets[r], c.text_offsets[r + 1] - c.text_offsets[r]);
    if (v.empty()) continue;
    const PlainNumber kind = plainNumber(v, wholes[r], reals[r]);
    if (kind == PlainNumber::none) return out;
    if (kind == PlainNumber::real) allInteger = false;
    present[r] = 1;
    any = true;
  }
  if (!any) return out;
  out.type = allInteger ? MIVO_SQL_INTEGER : MIVO_SQL_REAL;
  if (allInteger)
    out.integers = std::move(wholes);
  else
    out.reals = std::move(reals);
  out.present = std::move(present);
  return out;
}

int32_t registerArrays(const char* tableName, const MivoSqlTableC* t) {
  if (!tableName || !tableNameAllowed(tableName)) return kBadName;
  if (!t) return kBadCollection;
  Layer l{t->layer, {}};
  if (!layerFits(*t, l)) return kBadCollection;
  const uint64_t rows = t->layer.feature_count;

  // Columns as columnsOf finds them: in order, named alike, typed by their values.
  std::vector<Column> cols;
  std::vector<const MivoSqlColumnC*> sources;
  // Text columns typed by their values, in place of their source.
  std::vector<TypedByValue> typed;
  std::vector<MivoSqlColumnC> retyped;
  typed.reserve(size_t(t->column_count));
  retyped.reserve(size_t(t->column_count));
  std::set<std::string> taken = reservedColumns();
  for (int32_t k = 0; k < t->column_count; ++k) {
    const MivoSqlColumnC* c = &t->columns[k];
    uint64_t i = 0;
    while (i < rows && !present(*c, i)) ++i;
    if (i == rows) continue;  // a property no feature has is no column
    if (c->type == MIVO_SQL_TEXT && (c->reserved & kTypeTextByValue)) {
      typed.push_back(typeByValue(*c, rows));
      const TypedByValue& by = typed.back();
      if (by.type != MIVO_SQL_TEXT) {
        MivoSqlColumnC n = *c;
        n.type = by.type;
        n.present = by.present.data();
        n.integers = by.integers.data();
        n.reals = by.reals.data();
        retyped.push_back(n);
        c = &retyped.back();
      }
    }
    addColumn(cols, taken, std::string(c->name ? c->name : "", c->name_size));
    Column& col = cols.back();
    col.anyValue = true;
    col.allInteger = c->type == MIVO_SQL_INTEGER;
    col.allNumber = c->type != MIVO_SQL_TEXT;
    sources.push_back(c);
  }

  return fillTable(tableName, cols, rows, [&](sqlite3_stmt* st, size_t i, std::string& wkb) {
    int index = 2;
    for (const MivoSqlColumnC* c : sources) {
      if (!present(*c, i)) {
        sqlite3_bind_null(st, index++);
      } else if (c->type == MIVO_SQL_INTEGER) {
        sqlite3_bind_int64(st, index++, c->integers[i]);
      } else if (c->type == MIVO_SQL_REAL) {
        sqlite3_bind_double(st, index++, c->reals[i]);
      } else {
        const uint64_t b = c->text_offsets[i], e = c->text_offsets[i + 1];
        sqlite3_bind_text(st, index++, c->text + b, static_cast<int>(e - b), SQLITE_TRANSIENT);
      }
    }
    wkb = featureWkb(l, i);
    return true;
  });
}

}  // namespace from_arrays

// --- read-only queries ---------------------------------------------------------------------------
// Everything from here to runQuery runs inside the helper process.

// What the authorizer lets a query read. With a table list, the statement the caller wrote may
// read no table of the database (lower-cased names in `schema`) but the listed ones; what it
// reads that the database does not hold (its own recursive WITH queries) is its own. The
// statements that SpatiaLite's functions prepare while the query runs (its metadata, the
// reference systems) are not the caller's and keep the plain rule. Without a list every table
// is readable.
struct ReadScope {
  const std::set<std::string>* tables = nullptr;
  std::set<std::string> schema;
  bool preparingCallerStatement = false;
  bool refusedTable = false;  // the caller's statement named a table off the list

  bool refuses(const char* table) const {
    if (!tables || !preparingCallerStatement) return false;
    if (!table) return true;
    const std::string name = lowerAscii(table);
    if (tables->count(name)) return false;
    return schema.count(name) || name.rfind("sqlite_", 0) == 0;
  }
};

// Every table, view and index name of the database, lower-cased.
std::set<std::string> schemaNames(sqlite3* db) {
  std::set<std::string> out;
  Stmt list;
  if (sqlite3_prepare_v2(db,
                         "SELECT name FROM sqlite_master UNION ALL SELECT name FROM "
                         "sqlite_temp_master",
                         -1, &list.p, nullptr) != SQLITE_OK)
    return out;
  while (sqlite3_step(list.p) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.p, 0));
    if (name) out.insert(lowerAscii(name));
  }
  return out;
}

// Reading tables and calling vetted functions is all a query may do; this also holds for the
// statements that SpatiaLite's functions and virtual tables prepare while the query runs.
int readonlyAuthorizer(void* data, int action, const char* arg3, const char* arg4, const char*,
                       const char*) {
  auto* scope = static_cast<ReadScope*>(data);
  switch (action) {
    case SQLITE_READ:
      if (scope && scope->refuses(arg3)) {
        scope->refusedTable = true;
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return arg4 && sql::functionAllowed(arg4) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// The helper's limits, seen by SQLite's progress handler between VM steps and by GEOS at its
// own interrupt points inside long operations (buffers, overlays, unions): the processor time
// the helper itself has used (the helper is the only thread of its process, which a fork
// starts at zero), and the wall-clock time past which it stops in any case.
sql::HelperProcess::Limits helperLimits{};
bool helperTimedOut = false;
unsigned helperChecks = 0;

std::chrono::nanoseconds helperWork() {
  timespec used{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

bool pastDeadline() {
  if (!helperTimedOut && (helperWork() >= helperLimits.work || Clock::now() >= helperLimits.latest))
    helperTimedOut = true;
  return helperTimedOut;
}

int progress(void*) { return pastDeadline() ? 1 : 0; }

// A registration that commits holds the file for a moment; the query waits for it within its
// time limit.
int waitWhileBusy(void*, int) {
  if (pastDeadline()) return 0;
  ::usleep(1000);
  return 1;
}

// The helper is the only thread of its process, so GEOS's process-wide request reaches exactly
// the operation that runs out of time.
void geosInterrupt() {
  // GEOS asks at every step of its loops; the clocks are read at every 32nd.
  if (helperTimedOut || ((++helperChecks & 31) == 0 && pastDeadline())) GEOS_interruptRequest();
}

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

// The reply: columns and rows as JSON text, the rows under the byte cap.
struct Reply {
  std::string columns = "[]";
  std::string rows;  // the rows' JSON objects, comma-separated
  size_t rowCount = 0;
  bool truncated = false;
  bool timedOut = false;
  bool cancelled = false;
  int32_t maxRows = kDefaultRowLimit;
  Clock::time_point start = Clock::now();

  // Room left for the rows: the cap less the columns and the rest of the reply.
  size_t rowBudget() const {
    const size_t fixed = columns.size() + 2048;
    return fixed < sql::kReplyByteCap ? sql::kReplyByteCap - fixed : 0;
  }

  std::string text(const std::string& error = {}) const {
    std::string out;
    out.reserve(columns.size() + rows.size() + 256 + error.size());
    out += '{';
    if (!error.empty()) {
      out += "\"error\":";
      // Error texts can quote the statement; a short prefix is plenty.
      std::string shown = error.substr(0, 512);
      while (!shown.empty() && shown.size() < error.size() &&
             (static_cast<unsigned char>(error[shown.size()]) & 0xC0) == 0x80)
        shown.pop_back();
      sql::appendJsonString(out, shown);
      out += ',';
    }
    out += "\"columns\":";
    out += columns;
    out += ",\"rows\":[";
    out += rows;
    out += "],\"returned_rows\":";
    sql::appendJsonInteger(out, static_cast<int64_t>(rowCount));
    out += ",\"truncated\":";
    out += truncated ? "true" : "false";
    out += ",\"timed_out\":";
    out += timedOut ? "true" : "false";
    out += ",\"cancelled\":";
    out += cancelled ? "true" : "false";
    out += ",\"max_rows\":";
    sql::appendJsonInteger(out, maxRows);
    out += ",\"elapsed_ms\":";
    sql::appendJsonInteger(
        out, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    out += '}';
    return out;
  }
};

// Appends one column value; false when it does not fit under `limit`.
bool appendValue(std::string& out, sqlite3_stmt* st, int i, size_t limit) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      sql::appendJsonInteger(out, static_cast<int64_t>(sqlite3_column_int64(st, i)));
      break;
    case SQLITE_FLOAT:
      sql::appendJsonReal(out, sqlite3_column_double(st, i));
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      const auto n = static_cast<size_t>(sqlite3_column_bytes(st, i));
      return p ? sql::appendTextValue(out, std::string_view(p, n), limit) : (out += "null", true);
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      const auto n = static_cast<size_t>(sqlite3_column_bytes(st, i));
      return sql::appendBlobValue(out, p, n, limit);
    }
    default:
      out += "null";
  }
  return out.size() <= limit;
}

// The message of a failed prepare: a function off the allow list is named, other refusals of
// the authorizer are the read-only message, everything else is SQLite's own.
std::string refusal(sqlite3* db, const ReadScope& scope) {
  constexpr std::string_view prefix = "not authorized to use function: ";
  const std::string_view message = sqlite3_errmsg(db);
  if (message.substr(0, prefix.size()) == prefix)
    return std::string(kFunctionRefused) + std::string(message.substr(prefix.size())) + "。";
  // A table off the caller's list; its name stays out of the text.
  if (sqlite3_errcode(db) == SQLITE_AUTH && scope.refusedTable) return kTableRefused;
  if (sqlite3_errcode(db) == SQLITE_AUTH) return kReadonlyOnly;
  return std::string(message);
}

// Runs the query in the helper and returns the reply text.
std::string runQuery(sqlite3* db, const char* sql, Reply reply,
                     const sql::HelperProcess::Limits& limits,
                     const std::set<std::string>* tables) {
  helperLimits = limits;
  helperTimedOut = false;
  GEOS_interruptRegisterCallback(geosInterrupt);
  // No single value may grow past the value cap; the statement itself is short.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, sql::kValueByteCap);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(kMaxSqlBytes));
  connectVirtualTables(db);
  ReadScope scope;
  scope.tables = tables;
  if (tables) scope.schema = schemaNames(db);
  scope.preparingCallerStatement = true;
  sqlite3_set_authorizer(db, readonlyAuthorizer, &scope);
  sqlite3_progress_handler(db, 1000, progress, nullptr);
  sqlite3_busy_handler(db, waitWhileBusy, nullptr);

  Stmt st;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &st.p, &tail);
  if (rc == SQLITE_AUTH) return reply.text(refusal(db, scope));
  if (rc == SQLITE_INTERRUPT) {
    reply.timedOut = true;
    return reply.text();
  }
  if (rc != SQLITE_OK) return reply.text(refusal(db, scope));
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
  // From here on statements are prepared by the functions the query calls.
  scope.preparingCallerStatement = false;

  const int n = sqlite3_column_count(st.p);
  std::vector<std::string> keys;  // JSON text of each key, quotes included
  std::set<std::string> usedKeys;
  reply.columns = "[";
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st.p, i);
    const std::string base = name ? name : "";
    // Rows are objects keyed by column name, so repeated names get a suffix.
    std::string key = base;
    for (int k = 2; usedKeys.count(key); ++k) key = base + "_" + std::to_string(k);
    usedKeys.insert(key);
    std::string quoted;
    sql::appendJsonString(quoted, key);
    if (i) reply.columns += ',';
    reply.columns += quoted;
    keys.push_back(std::move(quoted));
  }
  reply.columns += ']';

  const size_t budget = reply.rowBudget();
  std::string row;
  while (true) {
    const int step = sqlite3_step(st.p);
    if (step == SQLITE_ROW) {
      if (reply.rowCount >= static_cast<size_t>(reply.maxRows)) {
        reply.truncated = true;
        break;
      }
      // Formatting big values takes time too.
      if (pastDeadline()) break;
      const size_t prefix = reply.rows.empty() ? 0 : 1;
      row.clear();
      row += '{';
      bool fits = true;
      for (int i = 0; fits && i < n; ++i) {
        if (i) row += ',';
        row += keys[static_cast<size_t>(i)];
        row += ':';
        const size_t used = reply.rows.size() + prefix;
        fits = used < budget && appendValue(row, st.p, i, budget - used - 1);
      }
      row += '}';
      if (!fits || reply.rows.size() + prefix + row.size() > budget) {
        reply.truncated = true;
        break;
      }
      if (prefix) reply.rows += ',';
      reply.rows += row;
      ++reply.rowCount;
      continue;
    }
    if (step == SQLITE_DONE) break;
    if (step == SQLITE_INTERRUPT) break;
    if (step == SQLITE_AUTH) return reply.text(refusal(db, scope));
    // An error after the deadline is the deadline's doing (a GEOS operation it interrupted).
    if (pastDeadline()) break;
    return reply.text(sqlite3_errmsg(db));
  }
  reply.timedOut = helperTimedOut;
  return reply.text();
}

std::string queryReadonly(const char* sql, int32_t rowLimit, int32_t timeLimitMs,
                          const std::set<std::string>* tables = nullptr) {
  Reply reply;
  reply.maxRows = rowLimit > 0 ? rowLimit : kDefaultRowLimit;
  const int32_t limitMs = timeLimitMs > 0 ? timeLimitMs : kDefaultTimeLimitMs;
  if (!sql) return reply.text(kEmptyStatement);
  if (std::strlen(sql) > kMaxSqlBytes) return reply.text(kTooLong);

  SqlState& s = state();
  s.running.fetch_add(1);
  struct Done {
    SqlState& s;
    ~Done() { s.running.fetch_sub(1); }
  } done{s};
  const uint64_t generation = s.cancelGeneration.load();
  // The limit is the query's own work; a helper that cannot work (a lock it waits for, a machine
  // too busy to run it) stops at a multiple of it.
  const sql::HelperProcess::Limits limits{
      std::chrono::milliseconds(limitMs),
      reply.start + std::chrono::milliseconds(limitMs) * kWallLimitFactor};

  std::unique_ptr<sql::HelperProcess> helper;
  {
    // The lock is held only while the helper is forked: it then works on its own copy of the
    // connection.
    std::lock_guard lock(s.lock);
    sqlite3* db = database(s);
    if (!db) return reply.text(kNoDatabase);
    helper = sql::HelperProcess::start(
        [db, sql, reply, limits, tables] { return runQuery(db, sql, reply, limits, tables); });
  }
  if (!helper) return reply.text(kNoHelper);
  auto outcome = helper->wait(
      {limits.work + kHelperGrace, limits.latest + kHelperGrace},
      [&] { return s.cancelGeneration.load() != generation; }, sql::kReplyByteCap);
  switch (outcome.end) {
    case sql::HelperProcess::End::Replied:
      return std::move(outcome.text);
    case sql::HelperProcess::End::TimedOut:
      reply.timedOut = true;
      return reply.text();
    case sql::HelperProcess::End::Cancelled:
      reply.cancelled = true;
      return reply.text();
    case sql::HelperProcess::End::Died:
      break;
  }
  return reply.text(kHelperDied);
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

// The names of a JSON array of table names, lower-cased; none when the text is not such an array.
std::optional<std::set<std::string>> tableList(const char* tablesJson) {
  if (!tablesJson) return std::nullopt;
  const Json list = Json::parse(tablesJson, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& name : list) {
    if (!name.is_string()) return std::nullopt;
    out.insert(lowerAscii(name.get<std::string>()));
  }
  return out;
}

std::string queryReadonlyTables(const char* sql, int32_t rowLimit, int32_t timeLimitMs,
                                const char* tablesJson) {
  const std::optional<std::set<std::string>> tables = tableList(tablesJson);
  if (!tables) {
    Reply reply;
    reply.maxRows = rowLimit > 0 ? rowLimit : kDefaultRowLimit;
    return reply.text(kBadTableList);
  }
  return queryReadonly(sql, rowLimit, timeLimitMs, &*tables);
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

int32_t mivo_sql_register_arrays(const char* table_name, const MivoSqlTableC* table) {
  return mivo::guarded<int32_t>(
      mivo::kRegisterFailed, [&] { return mivo::from_arrays::registerArrays(table_name, table); });
}

char* mivo_sql_query_readonly(const char* sql, int32_t row_limit, int32_t time_limit_ms) {
  return mivo::guarded<char*>(nullptr, [&] {
    return mivo::makeString(mivo::queryReadonly(sql, row_limit, time_limit_ms));
  });
}

char* mivo_sql_query_readonly_tables(const char* sql, int32_t row_limit, int32_t time_limit_ms,
                                     const char* tables_json) {
  return mivo::guarded<char*>(nullptr, [&] {
    return mivo::makeString(mivo::queryReadonlyTables(sql, row_limit, time_limit_ms, tables_json));
  });
}

// Ends the query that is running now, from any thread; with none running it does nothing.
void mivo_sql_cancel(void) {
  mivo::guardedVoid([] {
    auto& s = mivo::state();
    if (s.running.load() > 0) s.cancelGeneration.fetch_add(1);
  });
}

// Drops every registered table.
int32_t mivo_sql_reset(void) {
  return mivo::guarded<int32_t>(mivo::kRegisterFailed, mivo::resetTables);
}
