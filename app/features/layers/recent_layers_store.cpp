/*
 * Stores the recent files and the recent layers as JSON text under two preference keys. Loading
 * and saving first block until the preferences are loaded, then work on the calling thread and
 * return futures that are already finished. Recording a file reads the list, merges the entry by
 * normalized path and writes the result back, so these steps must not interleave with another
 * writer. Export recovery is the exception: it loads the list on the calling thread and visits the
 * folders on the work pool.
 */
#include "features/layers/recent_layers_store.h"

#include "core/async/parallel.h"
#include "core/mivo/mivo_native.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace terrakit {

namespace {

// An unknown name or a value that is not text reads as vector, so the entry still loads.
RecentLayerKind kindFromName(const Json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "raster") return RecentLayerKind::raster;
    if (s == "mbtiles") return RecentLayerKind::mbtiles;
  }
  return RecentLayerKind::vector;
}

// A missing key gives a null string, while a value of another type throws; loadFiles() catches
// that and returns an empty list.
QString stringField(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return QString();
  if (!it->is_string()) throw std::runtime_error(std::string("bad type for ") + key);
  return QString::fromStdString(it->get<std::string>());
}

// Missing or unreadable times become the epoch, which sorts the entry behind those with a later
// date. Text without a zone is taken as local time before the conversion to UTC.
QDateTime parseIso(const Json& v) {
  const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  if (!v.is_string()) return epoch;
  QDateTime t =
      QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs);
  if (!t.isValid()) return epoch;
  return t.toUTC();
}

// The sort is stable, so entries with equal times keep their order; upsertRecentFileEntry() relies
// on this to keep a new entry ahead of a tie.
void sortNewestFirst(QList<RecentFileEntry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const RecentFileEntry& a, const RecentFileEntry& b) {
                     return a.lastOpenedAt > b.lastOpenedAt;
                   });
}

template <typename T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

QFuture<void> readyVoid() { return QtFuture::makeReadyFuture(); }

}  // namespace

// These names are stored and must match the ones kindFromName() compares with; a name changed on
// one side only would read back as vector.
QString recentLayerKindName(RecentLayerKind kind) {
  switch (kind) {
    case RecentLayerKind::raster:
      return QStringLiteral("raster");
    case RecentLayerKind::mbtiles:
      return QStringLiteral("mbtiles");
    case RecentLayerKind::vector:
      break;
  }
  return QStringLiteral("vector");
}

// The conversion to UTC has to come first, since the "Z" is appended by hand: 08:00:00.250 at
// +08:00 becomes 00:00:00.250Z.
QString recentIsoTimestamp(const QDateTime& time) {
  const QDateTime utc = time.toUTC();
  // QDateTime keeps milliseconds only, so the microsecond form never arises here.
  return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

RecentFileEntry RecentFileEntry::fromJson(const Json& json) {
  RecentFileEntry e;
  e.path = stringField(json, "path");
  e.name = stringField(json, "name");
  e.kind = kindFromName(json.value("kind", Json()));
  e.lastOpenedAt = parseIso(json.value("lastOpenedAt", Json()));
  const Json ex = json.value("exists", Json());
  e.exists = ex.is_boolean() ? ex.get<bool>() : true;
  return e;
}

Json RecentFileEntry::toJson() const {
  Json j = Json::object();
  j["path"] = path.toStdString();
  j["name"] = name.toStdString();
  j["kind"] = recentLayerKindName(kind).toStdString();
  j["lastOpenedAt"] = recentIsoTimestamp(lastOpenedAt).toStdString();
  j["exists"] = exists;
  return j;
}

Json RecentLayerEntry::toJson() const {
  Json j = Json::object();
  j["path"] = path.toStdString();
  // An absent name is written as null, which keeps it distinct from an empty one.
  j["name"] = name ? Json(name->toStdString()) : Json();
  j["layerIndex"] = layerIndex;
  j["kind"] = recentLayerKindName(kind).toStdString();
  j["visible"] = visible;
  j["order"] = order;
  j["lastOpenedAt"] = recentIsoTimestamp(lastOpenedAt).toStdString();
  j["exists"] = exists;
  return j;
}

// An existing path is resolved through symbolic links, so two spellings of one file give the same
// key. canonicalFilePath() is empty for a missing file, which is then only tidied:
// "/data/a/../b.shp" gives "/data/b.shp".
QString normalizeRecentPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  return QDir::cleanPath(info.absoluteFilePath());
}

bool recentPathExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && (info.isFile() || info.isDir());
}

QList<RecentFileEntry> upsertRecentFileEntry(const QList<RecentFileEntry>& list,
                                             const RecentFileEntry& entry) {
  const QString key = normalizeRecentPath(entry.path);
  // The new entry replaces older ones with the same key and keeps its own spelling of the path.
  // Its time still decides its place: if the list is full of later entries, it sorts last and is
  // cut off.
  QList<RecentFileEntry> out{entry};
  for (const auto& e : list)
    if (normalizeRecentPath(e.path) != key) out << e;
  sortNewestFirst(out);
  if (out.size() > RecentLayersStore::kMaxFiles) out.resize(RecentLayersStore::kMaxFiles);
  return out;
}

RecentLayersStore& RecentLayersStore::instance() {
  static RecentLayersStore store(AppPrefs::instance());
  return store;
}

QFuture<QList<RecentFileEntry>> RecentLayersStore::loadFiles() {
  _prefs.load().waitForFinished();
  const QString raw = _prefs.getString(PrefKeys::recentFiles).value_or(QString());
  if (raw.trimmed().isEmpty()) return ready(QList<RecentFileEntry>());
  try {
    const QByteArray bytes = raw.toUtf8();
    const Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!parsed.is_array()) return ready(QList<RecentFileEntry>());
    QList<RecentFileEntry> out;
    for (const auto& el : parsed) {
      if (!el.is_object()) continue;
      RecentFileEntry e = RecentFileEntry::fromJson(el);
      if (e.path.trimmed().isEmpty()) continue;
      // The stored `exists` is replaced by a fresh look at the disk. A missing file stays in the
      // list, marked as such.
      out << e.copyWith(recentPathExists(e.path));
    }
    sortNewestFirst(out);
    // Cutting after the sort drops the oldest entries, whatever order they were stored in.
    if (out.size() > kMaxFiles) out.resize(kMaxFiles);
    return ready(out);
  } catch (...) {
    return ready(QList<RecentFileEntry>());
  }
}

QFuture<void> RecentLayersStore::saveFiles(const QList<RecentFileEntry>& files) {
  _prefs.load().waitForFinished();
  Json arr = Json::array();
  // Writes the first kMaxFiles entries in the order given without sorting, so callers pass the
  // newest first.
  for (int i = 0; i < files.size() && i < kMaxFiles; ++i) arr.push_back(files[i].toJson());
  _prefs.set(PrefKeys::recentFiles, arr.dump());
  return readyVoid();
}

QFuture<void> RecentLayersStore::recordFile(const RecentFileEntry& entry) {
  // Everything runs on the UI thread, so read-modify-write cannot interleave.
  const auto files = loadFiles().result();
  return saveFiles(upsertRecentFileEntry(files, entry));
}

// Stores an empty array rather than removing the key; it loads as an empty list.
QFuture<void> RecentLayersStore::clearFiles() { return saveFiles({}); }

// Unlike saveFiles(), this writes every entry, with no cap.
QFuture<void> RecentLayersStore::save(const QList<RecentLayerEntry>& layers) {
  _prefs.load().waitForFinished();
  Json arr = Json::array();
  for (const auto& l : layers) arr.push_back(l.toJson());
  _prefs.set(PrefKeys::recentLayers, arr.dump());
  return readyVoid();
}

// Folders come out in order of first appearance: /d/a.shp, /e/b.shp and /d/c.shp give /d, then /e.
QStringList recentFileFolders(const QList<RecentFileEntry>& files) {
  QStringList folders;
  for (const RecentFileEntry& f : files) {
    if (f.path.trimmed().isEmpty()) continue;
    const QString folder = QFileInfo(f.path).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  return folders;
}

// The continuation captures nothing, so `store` need not outlive this call.
QFuture<void> recoverExportsInRecentFolders(RecentLayersStore& store) {
  return store.loadFiles().then(&workPool(), [](const QList<RecentFileEntry>& files) {
    for (const QString& folder : recentFileFolders(files)) {
      // The try sits inside the loop so that a failure in one folder does not keep the others from
      // being recovered.
      try {
        MivoNative::instance().recoverExports(folder);
      } catch (const std::exception&) {
        // No engine here: the folder is recovered when its data set is opened.
      }
    }
  });
}

}  // namespace terrakit
