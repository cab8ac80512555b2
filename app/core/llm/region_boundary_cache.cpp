/*
 * Stores region boundary texts as files in one folder, beside a JSON manifest of their keys, sizes
 * and times. Public calls gather directory, key, time and limits on the calling thread, then queue
 * the file work on a one-thread pool, so jobs of one cache object never overlap. A write saves the
 * boundary file, reads the manifest, puts the new entry in front, prunes, and saves the manifest.
 * A read goes straight to the file name derived from the key, without consulting the manifest or
 * renewing the entry's time. Errors thrown in a job reach the caller through its future.
 */
#include "core/llm/region_boundary_cache.h"

#include "core/app_clock.h"
#include "core/bounded_json.h"
#include "core/error.h"
#include "core/json.h"
#include "core/platform/platform_services.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace terrakit {

namespace {

// The name does not end in .geojson, so prune never takes it for a boundary file.
const QString kManifest = QStringLiteral("manifest.json");

// One boundary file as the manifest records it: bytes counts toward the size limit, and
// updatedAtMs decides which entries are given up first.
struct CacheEntry {
  QString key;
  QString file;
  qint64 bytes = 0;
  qint64 updatedAtMs = 0;  // UTC, since the epoch
};

// The only names this cache ever writes; nothing else in the folder is touched, whatever a
// manifest says.
bool isCacheFileName(const QString& name) {
  // This is the form fileNameFor produces, a SHA-1 in hex plus the extension. It leaves no room
  // for a slash, so a manifest entry cannot lead outside the folder.
  static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{40}\\.geojson$"));
  return pattern.match(name).hasMatch();
}

QString isoUtc(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

qint64 parseIso(const QString& text) {
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
  // Text that fits neither form gives 0, which sorts the entry behind those with a current time.
  return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

void ensureDirectory(const QString& dir) {
  // An empty path is how a missing directory provider or support directory shows up here.
  if (dir.trimmed().isEmpty())
    throw Error(QStringLiteral("没有可用的行政区边界缓存目录。"), ErrorKind::io);
  // mkpath also succeeds when the folder already exists, so each job can start with this call.
  if (!QDir().mkpath(dir))
    throw Error(QStringLiteral("无法创建行政区边界缓存目录：") + dir, ErrorKind::io);
}

// A member that must be a text when present: nothing for missing, null or empty.
std::optional<QString> nonEmptyText(const Json& element, const char* key) {
  const Json* v = jsonField(element, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw std::runtime_error("wrong type");
  QString text = fromStd(v->get<std::string>());
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The entries of the manifest whose files are there, newest first. A manifest that cannot be
// read whole (damaged, or a value of the wrong type) counts as empty.
std::vector<CacheEntry> readManifest(const QString& dir) {
  QFile file(QDir(dir).filePath(kManifest));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
  try {
    const QByteArray bytes = file.readAll();
    const Json root = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    const Json* entries = jsonField(root, "entries");
    if (!root.is_object() || !entries || !entries->is_array()) return {};
    std::vector<CacheEntry> out;
    for (const Json& element : *entries) {
      if (!element.is_object()) continue;
      // A wrong type here throws and empties the whole list, while a missing key or file name only
      // skips this element further down.
      const std::optional<QString> key = nonEmptyText(element, "key");
      const std::optional<QString> name = nonEmptyText(element, "file");
      CacheEntry e;
      if (const Json* b = jsonField(element, "bytes"); b && !b->is_null()) {
        if (!b->is_number()) throw std::runtime_error("wrong type");
        const double d = std::trunc(b->get<double>());
        // Clamping keeps the conversion within the range of qint64; a value that is not finite
        // counts as 0.
        e.bytes = std::isfinite(d) ? qint64(std::clamp(d, -9.0e18, 9.0e18)) : 0;
      }
      if (const Json* t = jsonField(element, "updatedAt"); t && !t->is_null()) {
        if (!t->is_string()) throw std::runtime_error("wrong type");
        e.updatedAtMs = parseIso(fromStd(t->get<std::string>()));
      }
      if (!key || !name || !isCacheFileName(*name)) continue;
      // An entry whose file has disappeared drops out here and no longer counts toward the limits.
      if (!QFileInfo(QDir(dir).filePath(*name)).isFile()) continue;
      e.key = *key;
      e.file = *name;
      auto same =
          std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.key == e.key; });
      // A repeated key keeps its first position but takes the later element's values.
      if (same != out.end())
        *same = std::move(e);
      else
        out.push_back(std::move(e));
    }
    // Stable, so entries of equal time keep the manifest's order, in which write placed the newer
    // one first.
    std::stable_sort(out.begin(), out.end(), [](const CacheEntry& a, const CacheEntry& b) {
      return a.updatedAtMs > b.updatedAtMs;
    });
    return out;
  } catch (const std::exception&) {
    // After an empty result the next write keeps at most its own entry, and its prune deletes the
    // other cache files as unlisted.
    return {};
  }
}

void removeCacheFile(const QString& dir, const QString& name) {
  if (!isCacheFileName(name)) return;
  QFile::remove(QDir(dir).filePath(name));  // quietly: a file already gone is fine
}

// Keeps the newest entries within the limits and deletes every other cache file of the folder,
// listed or not (a file left by an interrupted write included).
std::vector<CacheEntry> prune(const QString& dir, std::vector<CacheEntry> entries,
                              const RegionBoundaryCache::Limits& limits) {
  // Sorted again because write puts its entry in front whatever its time; after the clock was set
  // back, that entry moves to its place by time.
  std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    return a.updatedAtMs > b.updatedAtMs;
  });
  std::vector<CacheEntry> kept;
  qint64 total = 0;
  for (CacheEntry& e : entries) {
    // An entry too big for the room left is skipped and smaller, older ones may still fit: with
    // maxBytes 100 and sizes 60, 50, 30, the first and third stay. Comparing with the remaining
    // room, not with a sum, keeps a huge recorded size from overflowing.
    if (int(kept.size()) < limits.maxEntries && e.bytes <= limits.maxBytes - total) {
      total += e.bytes;
      kept.push_back(std::move(e));
    } else {
      removeCacheFile(dir, e.file);
    }
  }
  QSet<QString> listed;
  for (const CacheEntry& e : kept) listed.insert(e.file);
  const QStringList present =
      QDir(dir).entryList({QStringLiteral("*.geojson")}, QDir::Files | QDir::Hidden);
  // removeCacheFile checks the name again, so a .geojson file that this cache did not name stays
  // in the folder.
  for (const QString& name : present)
    if (!listed.contains(name)) removeCacheFile(dir, name);
  return kept;
}

void writeManifest(const QString& dir, const std::vector<CacheEntry>& entries) {
  Json list = Json::array();
  for (const CacheEntry& e : entries)
    list.push_back(Json{{"key", toStd(e.key)},
                        {"file", toStd(e.file)},
                        {"bytes", e.bytes},
                        {"updatedAt", toStd(isoUtc(e.updatedAtMs))}});
  const Json root{{"version", 1}, {"entries", std::move(list)}};
  // QSaveFile replaces the old manifest only on commit, so a failed write leaves the previous one
  // in place.
  QSaveFile file(QDir(dir).filePath(kManifest));
  const QByteArray bytes = QByteArray::fromStdString(root.dump());
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw Error(QStringLiteral("无法写入行政区边界缓存清单。"), ErrorKind::io);
}

}  // namespace

RegionBoundaryCache& RegionBoundaryCache::instance() {
  static RegionBoundaryCache cache;
  return cache;
}

RegionBoundaryCache::DirectoryProvider RegionBoundaryCache::defaultDirectoryProvider() {
  // Evaluated at each cache call, not at construction, so the path provider may be registered
  // after the cache exists.
  return [] {
    auto* paths = PlatformServices::instance().pathProvider();
    const QString support = paths ? paths->applicationSupportDirectory() : QString();
    if (support.isEmpty()) return QString();
    return QDir(support).filePath(QStringLiteral("region-boundary-cache"));
  };
}

RegionBoundaryCache::RegionBoundaryCache(DirectoryProvider provider, Limits limits, AppClock* clock)
    : directoryProvider(std::move(provider)), _limits(limits), _clock(clock) {
  // A single thread puts the jobs in order. A write reads, changes and saves the manifest, and two
  // at once could lose an entry. The order holds only within one cache object, not between two
  // that share a folder.
  _queue.setMaxThreadCount(1);
}

// Jobs already queued are finished, not dropped, before the members go away.
RegionBoundaryCache::~RegionBoundaryCache() { _queue.waitForDone(); }

QString RegionBoundaryCache::cacheKeyFor(const RegionTrace& region) {
  const QString serviceKey = region.boundaryCacheKey.value_or(QString()).trimmed();
  if (!serviceKey.isEmpty()) return serviceKey;
  // Without a service key, these fields form the key, with absent texts counted as empty. Changing
  // a field or its format changes the file names, so boundaries stored before are no longer found.
  Json identity = Json::object();
  identity["v"] = 1;
  identity["kind"] = "region-boundary";
  identity["name"] = toStd(region.name.value_or(QString()));
  identity["level"] = toStd(region.level.value_or(QString()));
  identity["code"] = toStd(region.code.value_or(QString()));
  identity["path"] = toStd(region.path.value_or(QString()));
  // An unset value becomes an empty text, so it does not share a key with a value of 0.
  if (region.boundarySimplify)
    identity["simplify"] = *region.boundarySimplify;
  else
    identity["simplify"] = "";
  return fromStd(identity.dump());
}

// Hashing turns a key of any length and with any characters into a fixed-length file name that
// isCacheFileName accepts.
QString RegionBoundaryCache::fileNameFor(const QString& key) {
  return QString::fromLatin1(
             QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()) +
         QStringLiteral(".geojson");
}

QFuture<std::optional<QString>> RegionBoundaryCache::read(const RegionTrace& region) {
  // Directory and name are settled before queueing; the job works on its own copies and touches
  // neither the cache object nor the region.
  const QString dir = directoryProvider ? directoryProvider() : QString();
  const QString name = fileNameFor(cacheKeyFor(region));
  return QtConcurrent::run(&_queue, [dir, name]() -> std::optional<QString> {
    ensureDirectory(dir);
    QFile file(QDir(dir).filePath(name));
    // A miss is an empty optional, not an error.
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
      throw Error(QStringLiteral("无法读取行政区边界缓存：") + name, ErrorKind::io);
    return QString::fromUtf8(file.readAll());
  });
}

QFuture<void> RegionBoundaryCache::write(const RegionTrace& region, const QString& boundary) {
  const QString dir = directoryProvider ? directoryProvider() : QString();
  const QString key = cacheKeyFor(region);
  // Taken when the write is requested, so time spent waiting in the queue does not make the entry
  // look newer.
  const qint64 now = (_clock ? _clock : AppClock::current())->nowMs();
  const Limits limits = _limits;
  return QtConcurrent::run(&_queue, [dir, key, boundary, now, limits] {
    ensureDirectory(dir);
    // A blank boundary stores nothing and leaves an earlier file and entry for the key as they
    // were.
    if (boundary.trimmed().isEmpty()) return;
    const QString name = fileNameFor(key);
    const QString path = QDir(dir).filePath(name);
    {
      // The boundary file is committed before the manifest lists it. A stop in between leaves an
      // unlisted file for a later prune to deal with.
      QSaveFile file(path);
      const QByteArray bytes = boundary.toUtf8();
      if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(QStringLiteral("无法写入行政区边界缓存：") + name, ErrorKind::io);
    }
    std::vector<CacheEntry> entries = readManifest(dir);
    // The key's file has just been replaced, so its older entry must go. Otherwise the file would
    // count twice, and pruning one of the two entries would delete the file the other still lists.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const CacheEntry& e) { return e.key == key; }),
                  entries.end());
    // The new entry goes first, so it also wins a tie of equal times.
    entries.insert(entries.begin(), CacheEntry{key, name, QFileInfo(path).size(), now});
    // A boundary larger than maxBytes on its own is deleted again by prune, and the write still
    // ends without an error.
    writeManifest(dir, prune(dir, std::move(entries), limits));
  });
}

QFuture<QStringList> RegionBoundaryCache::cachedKeys() {
  const QString dir = directoryProvider ? directoryProvider() : QString();
  const int maxEntries = _limits.maxEntries;
  return QtConcurrent::run(&_queue, [dir, maxEntries] {
    ensureDirectory(dir);
    QStringList keys;
    for (const CacheEntry& e : readManifest(dir)) {
      // The manifest may list more than the current limit allows, for instance if it was saved
      // under a larger one; the list is newest first, so the oldest keys are cut.
      if (keys.size() >= maxEntries) break;
      keys.append(e.key);
    }
    return keys;
  });
}

}  // namespace terrakit
