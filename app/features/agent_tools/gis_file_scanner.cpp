/*
 * Walks a folder tree and gathers GIS data sets, keeping its listing and file examination behind
 * replaceable functions. A scan starts with one queued root; the lister feeds each folder's
 * entries to a callback that queues subfolders or records matches. The result, the queue and the
 * set of visited folders belong to a single call, so scans on the same scanner do not mix their
 * state. A folder that cannot be listed becomes a skipped record, whereas cancellation ends the
 * whole walk. The remaining functions turn a caller's extension filter into the form the walk
 * compares with, and into a label.
 */
#include "features/agent_tools/gis_file_scanner.h"

#include "core/async/parallel.h"
#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>

namespace terrakit {

namespace {

// Built once from the list. Both iterators come from the same static list, which the reference
// return guarantees.
const QSet<QString>& gisExtensionSet() {
  static const QSet<QString> set(gisFileExtensions().cbegin(), gisFileExtensions().cend());
  return set;
}

// The lower-cased extension of the last path component, with its dot; empty without one.
QString extensionOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  // A dot before the last slash belongs to a folder: in "/data.v2/readme" the dot is at 5 and the
  // slash at 8, so there is no extension.
  if (dot < 0 || dot < slash) return {};
  return path.mid(dot).toLower();
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; a bare "/" gives an empty name.
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p.mid(p.lastIndexOf(u'/') + 1);
}

QString joinPath(const QString& dir, const QByteArray& name) {
  QString out = dir;
  // A root of "/" already ends in a slash and must not become "//name".
  if (!out.endsWith(u'/')) out += u'/';
  return out + QFile::decodeName(name);
}

// A file-system error as the walk reports it: the system's message, then the path.
[[noreturn]] void throwListError(int error, const QString& dir) {
  QString text = QString::fromStdString(std::generic_category().message(error));
  if (!dir.isEmpty()) text += QStringLiteral(": ") + dir;
  throw Error(text, ErrorKind::io);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

QDateTime localTime(const struct timespec& t) {
  // Nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns become 12345 ms.
  return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

}  // namespace

// Entries must be lower case with their dot, because extensionOf yields that form and the lookup
// is exact.
const QStringList& gisFileExtensions() {
  static const QStringList list = {
      ".shp",  ".gpkg",    ".geojson", ".json", ".kml",    ".kmz",  ".gdb",  ".gml",  ".fgb",
      ".gpx",  ".tab",     ".mif",     ".mid",  ".sqlite", ".db",   ".tif",  ".tiff", ".img",
      ".vrt",  ".jp2",     ".jpg",     ".jpeg", ".png",    ".webp", ".bmp",  ".hgt",  ".dem",
      ".dted", ".bil",     ".bip",     ".bsq",  ".hdr",    ".asc",  ".gif",  ".nc",   ".h5",
      ".hdf5", ".mbtiles", ".pmtiles", ".dxf",  ".dwg",    ".csv",  ".xlsx", ".zip"};
  return list;
}

Json GisScannedFile::toJson() const {
  Json j = Json::object();
  j["path"] = toStd(path);
  j["name"] = toStd(name);
  j["ext"] = toStd(ext);
  j["size"] = size;
  if (modified)
    j["modified"] = toStd(modified->toLocalTime().toString(Qt::ISODateWithMs));
  else
    j["modified"] = nullptr;
  if (kind) j["kind"] = toStd(*kind);
  return j;
}

Json GisSkippedPath::toJson() const {
  Json j = Json::object();
  j["path"] = toStd(path);
  j["error"] = toStd(error);
  return j;
}

void GisFileScanner::_defaultListEntries(const QString& dir, const EntrySink& onEntry) {
  // The folder itself is opened without following a link either.
  const int fd =
      ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throwListError(errno, dir);
  std::unique_ptr<DIR, DirCloser> handle(::fdopendir(fd));
  if (!handle) {
    // close may overwrite errno, so the reason is saved first. The descriptor is closed by hand
    // here because only a successful fdopendir hands it over to the DIR handle.
    const int error = errno;
    ::close(fd);
    throwListError(error, dir);
  }
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno before each call is what
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(handle.get());
    if (!e) {
      if (errno != 0) throwListError(errno, dir);
      return;
    }
    const char* name = e->d_name;
    // Only "." and ".." are dropped; other names starting with a dot are kept.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not fill in the type: ask, without following a link.
      struct stat st {};
      // An entry that cannot be examined is left out, without failing the folder.
      if (::fstatat(::dirfd(handle.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // DT_LNK stands here for everything that is neither folder nor regular file; the next check
      // drops it.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    if (!onEntry(GisFsEntry{joinPath(dir, QByteArray(name)), type == DT_DIR})) return;
  }
}

std::optional<GisFileStat> GisFileScanner::_defaultStatEntry(const GisFsEntry& entry) {
  struct stat st {};
  if (::lstat(QFile::encodeName(entry.path).constData(), &st) != 0) return std::nullopt;
  // The entry may have been replaced since it was listed, so a changed type counts as not
  // examinable.
  if (entry.isDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::nullopt;
  return GisFileStat{qint64(st.st_size), localTime(st.st_mtim)};
}

GisScannedFile GisFileScanner::_fileFromEntry(const GisFsEntry& entry, const QString& ext,
                                              const std::optional<QString>& kind) const {
  GisScannedFile f;
  f.path = entry.path;
  f.name = lastComponent(entry.path);
  f.ext = ext;
  f.kind = kind;
  std::optional<GisFileStat> stat;
  // A throwing examiner costs only the size and time; the match itself is still reported.
  try {
    if (_examiner) stat = _examiner(entry);
  } catch (...) {
    stat.reset();
  }
  if (stat) {
    f.size = stat->size;
    f.modified = stat->modified;
  }
  return f;
}

QString GisFileScanner::_dirKey(const QString& path) {
  struct stat st {};
  // Both numbers are needed, since inodes are unique only within one device.
  if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
    return QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QFuture<GisFileScanResult> GisFileScanner::scan(const QString& root, GisScanOptions options) const {
  // The task works on its own copies of the scanner, root and options, so it does not depend on
  // the caller's objects staying alive.
  GisFileScanner self = *this;
  return QtConcurrent::run(&workPool(), [self, root, options = std::move(options)] {
    return self.scanNow(root, options);
  });
}

GisFileScanResult GisFileScanner::scanNow(const QString& root,
                                          const GisScanOptions& options) const {
  const std::optional<QStringList> filterList = _normalizeExtensions(options.extensions);
  std::optional<QSet<QString>> filter;
  if (filterList) filter = QSet<QString>(filterList->cbegin(), filterList->cend());
  const int cap = qMax(0, options.cap);
  const QSet<QString>& gis = gisExtensionSet();

  GisFileScanResult r;
  std::deque<QString> queue{root};
  // The root is marked before the walk, so meeting it again below itself does not queue it twice.
  QSet<QString> visited{_dirKey(root)};
  int reportedDirs = 0, reportedEntries = 0;

  const auto reportProgress = [&](bool done) {
    // Reaching either threshold triggers a report, and both counters then restart from the current
    // totals.
    if (!done && r.entriesSeen - reportedEntries < 1000 && r.directoriesScanned - reportedDirs < 20)
      return;
    reportedDirs = r.directoriesScanned;
    reportedEntries = r.entriesSeen;
    if (options.onProgress)
      options.onProgress(
          {r.directoriesScanned, r.entriesSeen, r.count, int(r.skipped.size()), done});
  };
  // A match: counted, listed while within the cap; true when the walk stops here.
  const auto take = [&](const GisFsEntry& entry, const QString& ext,
                        const std::optional<QString>& kind) {
    ++r.count;
    // With a cap of 2 and countAll set, a third match gives a count of 3 but 2 listed files.
    // Without countAll the second match already ends the walk, whether or not more would follow.
    if (r.files.size() < cap) r.files << _fileFromEntry(entry, ext, kind);
    if (!options.countAll && r.files.size() >= cap) {
      r.stoppedEarly = true;
      return true;
    }
    return false;
  };

  while (!queue.empty() && !r.stoppedEarly) {
    // Kept outside the try block, and checked once per folder rather than per entry.
    options.token.throwIfCancellationRequested();
    const QString dir = queue.front();
    queue.pop_front();
    ++r.directoriesScanned;
    try {
      _lister(dir, [&](const GisFsEntry& entry) {
        ++r.entriesSeen;
        const QString ext = extensionOf(entry.path);
        if (entry.isDirectory) {
          // The extension is already lower case, so "Roads.GDB" matches too. A filter without
          // ".gdb" leaves the folder out but still does not descend into it.
          if (ext == QStringLiteral(".gdb")) {
            // A file geodatabase is one data set; its insides are never walked.
            if ((!filter || filter->contains(ext)) && take(entry, ext, QStringLiteral("gdb_dir")))
              return false;
          } else if (options.recursive) {
            const QString key = _dirKey(entry.path);
            if (!visited.contains(key)) {
              // Marked when queued, not when walked, so a folder met twice in between is queued
              // once.
              visited.insert(key);
              queue.push_back(entry.path);
            }
          }
        } else if (gis.contains(ext) && (!filter || filter->contains(ext))) {
          if (take(entry, ext, std::nullopt)) return false;
        }
        reportProgress(false);
        return true;
      });
    } catch (const AgentCancelledException&) {
      throw;
    } catch (...) {
      // What the folder gave before the failure stays found.
      r.skipped << GisSkippedPath{dir, errorText(std::current_exception())};
    }
    // Lets folders without entries advance the progress as well.
    if (!r.stoppedEarly) reportProgress(false);
  }
  reportProgress(true);
  return r;
}

std::optional<QStringList> _normalizeExtensions(const std::optional<QStringList>& texts) {
  if (!texts) return std::nullopt;
  QStringList out;
  for (const QString& text : *texts) {
    QString e = text.trimmed().toLower();
    if (e.isEmpty()) continue;
    if (!e.startsWith(u'.')) e.prepend(u'.');
    if (!out.contains(e)) out << e;
  }
  // An empty list becomes no filter, so blank input means every GIS extension rather than none.
  // For example " SHP", ".shp" and "" give just ".shp".
  if (out.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QStringList> _parseExtensionFilter(const Json& value) {
  if (value.is_string()) {
    // Unicode properties let \s also match wide blanks such as the ideographic space. Empty pieces
    // at the ends of the text are dropped by the normalising step.
    static const QRegularExpression separators(QStringLiteral("[\\s,;，；]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return _normalizeExtensions(fromStd(value.get<std::string>()).split(separators));
  }
  if (value.is_array()) {
    QStringList texts;
    // Items that are not text are passed over, so a list of numbers ends up as no filter.
    for (const Json& item : value)
      if (item.is_string()) texts << fromStd(item.get<std::string>());
    return _normalizeExtensions(texts);
  }
  return std::nullopt;
}

QString _extensionLabel(const std::optional<QStringList>& extensions) {
  if (!extensions || extensions->isEmpty()) return QStringLiteral("GIS 文件");
  if (extensions->size() == 1) return extensions->first() + QStringLiteral(" 文件");
  // Five extensions show the first four, as in ".shp/.gpkg/.kml/.tif 等 文件".
  QString label = extensions->mid(0, 4).join(u'/');
  if (extensions->size() > 4) label += QStringLiteral(" 等");
  return label + QStringLiteral(" 文件");
}

}  // namespace terrakit
