#include "mbtiles.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace mivor {

namespace {

// Idle connections kept per file; more concurrent readers open their own and close them after.
constexpr size_t kIdlePerFile = 8;
// The progress handler runs every this many virtual-machine steps.
constexpr int kStepsPerCheck = 1000;
// Room above the value bounds for the rest of a row (keys, record header).
constexpr size_t kRowSlackBytes = 64 * 1024;

// How one read ended. `refused`: it ran out of steps, so the file is not read that way again;
// a value past the byte bound is never taken out and reads as absent.
enum class Outcome { found, absent, refused };

template <typename T>
struct Read {
  Outcome outcome = Outcome::absent;
  T value{};
};

Outcome failureOf(int rc) {
  // An interrupted step ran out of its steps ("too big", a value past the length limit, is
  // only that value's failure).
  return rc == SQLITE_INTERRUPT ? Outcome::refused : Outcome::absent;
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identify(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size,
                  int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One read-only connection with its tile statement.
class Connection {
public:
  static std::unique_ptr<Connection> open(const std::string& path) {
    auto c = std::unique_ptr<Connection>(new Connection());
    // No URI flag: the path is a file name, never a "file:" URI with options.
    if (sqlite3_open_v2(path.c_str(), &c->_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return nullptr;
    sqlite3_busy_timeout(c->_db, 2000);
    // No value (tile, metadata text, or one a view computes) grows past the bound, and no
    // statement runs for ever. The limit also applies to whole rows, which hold a little more
    // than their tile.
    sqlite3_limit(c->_db, SQLITE_LIMIT_LENGTH,
                  int(std::max(kMaxTileBytes, kMaxMetaBytes) + kRowSlackBytes));
    sqlite3_progress_handler(c->_db, kStepsPerCheck, &Connection::onProgress, c.get());
    if (sqlite3_prepare_v2(c->_db,
                           "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND "
                           "tile_column = ?2 AND tile_row = ?3",
                           -1, &c->_tile, nullptr) != SQLITE_OK)
      return nullptr;
    return c;
  }
  ~Connection() {
    sqlite3_finalize(_tile);
    sqlite3_close_v2(_db);
  }

  Read<std::vector<uint8_t>> tile(uint32_t z, uint32_t x, uint32_t tmsRow) {
    Read<std::vector<uint8_t>> result;
    sqlite3_bind_int64(_tile, 1, z);
    sqlite3_bind_int64(_tile, 2, x);
    sqlite3_bind_int64(_tile, 3, tmsRow);
    _stepsLeft = kMaxReadSteps / kStepsPerCheck;
    const int rc = sqlite3_step(_tile);
    if (rc == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(_tile, 0);
      const int n = sqlite3_column_bytes(_tile, 0);
      if (data && n > 0 && size_t(n) <= kMaxTileBytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        result.value.assign(p, p + n);
        result.outcome = Outcome::found;
      }
    } else if (rc != SQLITE_DONE) {
      result.outcome = failureOf(rc);
    }
    sqlite3_reset(_tile);
    sqlite3_clear_bindings(_tile);
    return result;
  }

  Read<std::string> meta() {
    Read<std::string> result;
    sqlite3_stmt* st = nullptr;
    _stepsLeft = kMaxReadSteps / kStepsPerCheck;
    const int prepared =
        sqlite3_prepare_v2(_db, "SELECT name, value FROM metadata", -1, &st, nullptr);
    if (prepared != SQLITE_OK) {
      sqlite3_finalize(st);
      result.outcome = failureOf(prepared);
      return result;
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(st, sqlite3_finalize);
    std::vector<std::pair<std::string, std::string>> rows;
    size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (rows.size() >= kMaxMetaRows) return result;  // unreadable
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      bytes += size_t(sqlite3_column_bytes(st, 0)) + size_t(sqlite3_column_bytes(st, 1));
      if (bytes > kMaxMetaBytes) return result;  // unreadable
      if (!name) continue;
      rows.emplace_back(name, value ? value : "");
    }
    if (rc != SQLITE_DONE) {
      result.outcome = failureOf(rc);
      return result;
    }
    result.value = metaJson(rows);
    result.outcome = Outcome::found;
    return result;
  }

private:
  Connection() = default;

  // Interrupts the running statement once its steps are spent.
  static int onProgress(void* self) { return --static_cast<Connection*>(self)->_stepsLeft < 0; }

  static std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
  }

  // The well-known keys first, then every metadata row as text (the first of equal names).
  static std::string metaJson(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::map<std::string, std::string> first;
    for (const auto& [name, value] : rows) first.emplace(name, value);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    const auto zoom = [&](const char* row, const char* key) {
      auto it = first.find(row);
      if (it == first.end()) return;
      if (auto v = number(it->second)) {
        if (*v == std::floor(*v) && std::fabs(*v) < 1e9)
          out[key] = int64_t(*v);
        else
          out[key] = *v;
      }
    };
    zoom("maxzoom", "max_zoom");
    zoom("minzoom", "min_zoom");
    if (auto it = first.find("bounds"); it != first.end()) {
      // "west,south,east,north"; anything else leaves the key out.
      std::vector<double> values;
      const std::string& text = it->second;
      size_t start = 0;
      for (;;) {
        const size_t comma = text.find(',', start);
        const auto v = number(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!v) {
          values.clear();
          break;
        }
        values.push_back(*v);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (values.size() == 4) out["bounds"] = values;
    }
    if (auto it = first.find("format"); it != first.end()) out["format"] = it->second;
    // Appended straight to the entries: the ordered object's own insertion searches every key
    // before it, which made a table of many rows take quadratic time.
    std::set<std::string> written;
    auto& entries = static_cast<nlohmann::ordered_json::object_t::Container&>(
        out.get_ref<nlohmann::ordered_json::object_t&>());
    for (const auto& entry : entries) written.insert(entry.first);
    for (const auto& [name, value] : rows)
      if (written.insert(name).second) entries.emplace_back(name, value);
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }

  sqlite3* _db = nullptr;
  sqlite3_stmt* _tile = nullptr;
  int _stepsLeft = 0;
};

enum class ReadKind { tile, meta };

struct FilePool {
  Identity identity;
  std::vector<std::unique_ptr<Connection>> idle;
  // Reads of this kind ran out of steps on this version of the file: they are not tried again.
  bool tilesRefused = false;
  bool metaRefused = false;
};

std::mutex poolMutex;
std::map<std::string, FilePool>& pools() {
  static auto* p = new std::map<std::string, FilePool>();  // lives to the process end
  return *p;
}

// A connection lent out for one read; handed back to the pool of its file when done, unless the
// file has changed meanwhile.
class Lease {
public:
  Lease(const std::string& path, ReadKind kind) : _path(path), _kind(kind) {
    auto id = identify(path);
    if (!id) return;
    _identity = *id;
    {
      std::lock_guard<std::mutex> lock(poolMutex);
      auto it = pools().find(path);
      if (it != pools().end() && !(it->second.identity == *id)) {
        pools().erase(it);  // the file was replaced or rewritten: its handles are stale
        it = pools().end();
      }
      if (it != pools().end() &&
          (kind == ReadKind::tile ? it->second.tilesRefused : it->second.metaRefused))
        return;  // this version of the file ran out of steps before: no read at all
      if (it != pools().end() && !it->second.idle.empty()) {
        _conn = std::move(it->second.idle.back());
        it->second.idle.pop_back();
        return;
      }
    }
    _conn = Connection::open(path);  // outside the lock: opening touches the disk
  }
  ~Lease() {
    if (!_conn) return;
    std::lock_guard<std::mutex> lock(poolMutex);
    FilePool& pool = pools()[_path];
    if (pool.idle.empty() && pool.identity == Identity()) pool.identity = _identity;
    if (pool.identity == _identity && pool.idle.size() < kIdlePerFile)
      pool.idle.push_back(std::move(_conn));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection* operator->() const { return _conn.get(); }
  explicit operator bool() const { return _conn != nullptr; }

  // Remembers that reads of this kind ran out of steps on this version of the file.
  void refuse() {
    std::lock_guard<std::mutex> lock(poolMutex);
    FilePool& pool = pools()[_path];
    if (!(pool.identity == _identity)) {
      pool.idle.clear();
      pool.identity = _identity;
      pool.tilesRefused = pool.metaRefused = false;
    }
    (_kind == ReadKind::tile ? pool.tilesRefused : pool.metaRefused) = true;
  }

private:
  std::string _path;
  ReadKind _kind;
  Identity _identity;
  std::unique_ptr<Connection> _conn;
};

bool acceptablePath(const std::string& path) {
  // Local files only: no URIs, no empty names, no embedded NUL (cut by the C string anyway).
  return !path.empty() && path.rfind("file:", 0) != 0 && path.find("://") == std::string::npos;
}

}  // namespace

std::optional<std::vector<uint8_t>> mbtilesReadTile(const std::string& path, uint32_t z, uint32_t x,
                                                    uint32_t y) {
  if (!acceptablePath(path) || z > 30) return std::nullopt;
  const uint32_t n = 1u << z;
  if (x >= n || y >= n) return std::nullopt;
  Lease lease(path, ReadKind::tile);
  if (!lease) return std::nullopt;
  // MBTiles rows count from the south (TMS).
  auto read = lease->tile(z, x, n - 1 - y);
  if (read.outcome == Outcome::refused) lease.refuse();
  if (read.outcome != Outcome::found) return std::nullopt;
  return std::move(read.value);
}

std::optional<std::string> mbtilesMeta(const std::string& path) {
  if (!acceptablePath(path)) return std::nullopt;
  Lease lease(path, ReadKind::meta);
  if (!lease) return std::nullopt;
  auto read = lease->meta();
  if (read.outcome == Outcome::refused) lease.refuse();
  if (read.outcome != Outcome::found) return std::nullopt;
  return std::move(read.value);
}

}  // namespace mivor
