#pragma once
// The data sets recently opened (for the recent-files menu and the assistant) and the layers
// last on the map, both kept in the preference store.
#include "core/app_prefs.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

enum class RecentLayerKind { vector, raster, mbtiles };

QString recentLayerKindName(RecentLayerKind kind);

struct RecentFileEntry {
  QString path;
  QString name;
  RecentLayerKind kind = RecentLayerKind::vector;
  QDateTime lastOpenedAt;
  bool exists = true;

  RecentFileEntry copyWith(bool newExists) const {
    RecentFileEntry e = *this;
    e.exists = newExists;
    return e;
  }
  // Throws std::runtime_error when "path" or "name" has another type than string.
  static RecentFileEntry fromJson(const Json& json);
  Json toJson() const;
};

struct RecentLayerEntry {
  QString path;
  std::optional<QString> name;
  int layerIndex = 0;
  RecentLayerKind kind = RecentLayerKind::vector;
  bool visible = true;
  int order = 0;
  QDateTime lastOpenedAt;
  bool exists = true;

  Json toJson() const;
};

// ISO-8601 in UTC with a trailing "Z": milliseconds always, microseconds when not zero.
QString recentIsoTimestamp(const QDateTime& time);

class RecentLayersStore {
public:
  static constexpr int kMaxFiles = 20;

  static RecentLayersStore& instance();
  explicit RecentLayersStore(AppPrefs& prefs) : _prefs(prefs) {}

  QFuture<QList<RecentFileEntry>> loadFiles();
  QFuture<void> saveFiles(const QList<RecentFileEntry>& files);
  QFuture<void> recordFile(const RecentFileEntry& entry);
  QFuture<void> clearFiles();
  QFuture<void> save(const QList<RecentLayerEntry>& layers);

private:
  AppPrefs& _prefs;
};

// The folders that hold the recent files, each once, in list order.
QStringList recentFileFolders(const QList<RecentFileEntry>& files);
// At start: the engine undoes, in each folder of a recent file, an export a killed run left
// half-way through swapping a data set's files, before anything reads them. On a worker.
QFuture<void> recoverExportsInRecentFolders(RecentLayersStore& store);

QList<RecentFileEntry> upsertRecentFileEntry(const QList<RecentFileEntry>& list,
                                             const RecentFileEntry& entry);
// The key two recent paths are compared by. On Linux paths are case-sensitive: the key is
// the canonical path (symbolic links and "." / ".." resolved), never lower-cased.
QString normalizeRecentPath(const QString& path);
bool recentPathExists(const QString& path);

}  // namespace terrakit
