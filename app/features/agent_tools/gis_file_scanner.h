#pragma once
// Finding data sets on disk for the assistant: a breadth-first walk of a folder tree that keeps
// the files with a GIS extension (optionally narrowed by the caller), takes a file geodatabase
// folder as one entry, stops at a cap unless an exact count is asked for, and lists the folders
// it could not read instead of failing. Links are never followed.
#include "core/agent/agent_cancellation.h"
#include "core/json.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

// One directory entry as listed.
struct GisFsEntry {
  QString path;
  bool isDirectory = false;
};

struct GisFileStat {
  qint64 size = 0;
  QDateTime modified;
};

// One data set found.
struct GisScannedFile {
  QString path;
  QString name;                       // the last path component
  QString ext;                        // lower case, with the dot
  qint64 size = 0;                    // 0 when the entry could not be examined
  std::optional<QDateTime> modified;  // none when the entry could not be examined
  std::optional<QString> kind;        // "gdb_dir" for a file geodatabase folder

  // {"path", "name", "ext", "size", "modified" (ISO-8601 local time or null)[, "kind"]}.
  Json toJson() const;
};

// A folder whose listing failed.
struct GisSkippedPath {
  QString path;
  QString error;

  Json toJson() const;
};

struct GisScanProgress {
  int directories = 0;
  int entries = 0;
  int matches = 0;
  int skipped = 0;
  bool done = false;  // only the final report
};

struct GisFileScanResult {
  int count = 0;  // every match, also those beyond the cap
  QList<GisScannedFile> files;
  QList<GisSkippedPath> skipped;
  int directoriesScanned = 0;
  int entriesSeen = 0;
  bool stoppedEarly = false;

  bool countComplete() const { return skipped.isEmpty() && !stoppedEarly; }
};

struct GisScanOptions {
  bool countAll = false;
  std::optional<QStringList> extensions;  // none: every GIS extension
  int cap = 300;                          // a negative cap counts as 0
  bool recursive = true;
  // Called on the scanning thread, at most once per 1,000 entries or 20 folders, and once at
  // the end with `done` set.
  std::function<void(const GisScanProgress&)> onProgress;
  // Looked at before each folder; a cancelled walk ends with AgentCancelledException.
  AgentCancellationToken token;
};

// The 44 extensions the assistant counts as GIS data, lower case with the dot.
const QStringList& gisFileExtensions();

class GisFileScanner {
public:
  // Hands each file and folder of one level of `dir` to `onEntry` until it answers false; links
  // and other kinds of entry are left out. Throws when the listing fails (entries already handed
  // over stay found).
  using EntrySink = std::function<bool(const GisFsEntry&)>;
  using Lister = std::function<void(const QString& dir, const EntrySink& onEntry)>;
  // The size and modification time of an entry, or nothing when it cannot be examined.
  using Examiner = std::function<std::optional<GisFileStat>(const GisFsEntry&)>;

  explicit GisFileScanner(Lister lister = _defaultListEntries,
                          Examiner examiner = _defaultStatEntry)
      : _lister(std::move(lister)), _examiner(std::move(examiner)) {}

  // The walk on a worker thread.
  QFuture<GisFileScanResult> scan(const QString& root, GisScanOptions options) const;
  // The walk on the calling thread.
  GisFileScanResult scanNow(const QString& root, const GisScanOptions& options) const;

  static void _defaultListEntries(const QString& dir, const EntrySink& onEntry);
  static std::optional<GisFileStat> _defaultStatEntry(const GisFsEntry& entry);
  GisScannedFile _fileFromEntry(const GisFsEntry& entry, const QString& ext,
                                const std::optional<QString>& kind = std::nullopt) const;
  // The identity a folder is visited under: its device and inode, so two spellings of one
  // folder meet while "Data" and "data" on a case-sensitive disk stay apart; the cleaned
  // absolute path when the folder cannot be examined.
  static QString _dirKey(const QString& path);

private:
  Lister _lister;
  Examiner _examiner;
};

// Extensions from texts: trimmed, lower case, a leading "." added, blanks dropped, first
// appearance order; none when the input is none or nothing remains.
std::optional<QStringList> _normalizeExtensions(const std::optional<QStringList>& texts);
// A caller's filter: a text split at blanks, commas and semicolons (also full-width), or the
// texts of a list; anything else is no filter.
std::optional<QStringList> _parseExtensionFilter(const Json& value);
// "GIS 文件", "<ext> 文件", or up to four extensions joined by "/" (" 等" after more) + " 文件".
QString _extensionLabel(const std::optional<QStringList>& extensions);

}  // namespace terrakit
