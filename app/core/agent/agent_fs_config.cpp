#include "core/agent/agent_fs_config.h"

#include "core/async/parallel.h"
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "core/platform/process_check.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace terrakit {

namespace {

const QList<PathPermission> kAllPermissions = {
    PathPermission::readFile, PathPermission::listDirectory, PathPermission::createFile,
    PathPermission::overwriteFile};

std::optional<PathPermission> permissionFromName(const QString& name) {
  for (PathPermission p : kAllPermissions)
    if (pathPermissionName(p) == name) return p;
  return std::nullopt;
}

// A drive letter with a slash, or a UNC prefix.
bool isWindowsStyle(const QString& path) {
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
  return drive.match(path).hasMatch() || path.startsWith(QStringLiteral("\\\\"));
}

QString normalizeWindows(const QString& path) {
  const QString lower = path.toLower();
  QStringList parts = lower.split(QRegularExpression(QStringLiteral("[\\\\/]")));
  QString root;
  if (lower.startsWith(QStringLiteral("\\\\"))) {
    // "\\server\share" is the root of a UNC path.
    parts.removeIf([](const QString& s) { return s.isEmpty(); });
    root = QStringLiteral("\\\\") + parts.mid(0, 2).join(u'\\');
    parts = parts.mid(2);
    if (!parts.isEmpty()) root += u'\\';
  } else {
    root = parts.takeFirst() + u'\\';  // "c:\"
  }
  QStringList out;
  for (const QString& part : parts) {
    if (part.isEmpty() || part == u'.') continue;
    if (part == QStringLiteral("..")) {
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    out << part;
  }
  if (out.isEmpty() && root.endsWith(u'\\') && root.startsWith(QStringLiteral("\\\\")))
    root.chop(1);
  return root + out.join(u'\\');
}

QString absolutePosix(const QString& path) {
  return path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
}

QString joinPosix(const QString& dir, const QString& name) {
  return dir == u'/' ? u'/' + name : dir + u'/' + name;
}

QString parentPosix(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The system's real path of an existing entry, every link resolved; nothing when it does not
// resolve (missing, dangling or looping link, no access).
std::optional<QString> realPath(const QString& path) {
  char buffer[PATH_MAX];
  if (!::realpath(QFile::encodeName(path).constData(), buffer)) return std::nullopt;
  return QFile::decodeName(buffer);
}

std::optional<struct stat> lstatOf(const QString& path, int* error = nullptr) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return st;
}

// Read-only access to the folder belongs to nobody else: a real folder of ours with no group or
// other permission bits.
bool isPrivateDirectory(const QString& path) {
  const auto st = lstatOf(path);
  return st && S_ISDIR(st->st_mode) && st->st_uid == ::geteuid() && (st->st_mode & 077) == 0;
}

// The files a data set's reader opens beside the one the user opened, by the opened file's
// extension: extensions that replace it on the same stem ("a.shp" → "a.dbf") and suffixes
// added to its whole name ("a.shp" → "a.shp.xml", "a.gpkg" → "a.gpkg-wal").
struct SidecarRule {
  QStringList stemExtensions;
  QStringList nameSuffixes;
};

const SidecarRule* sidecarRule(const QString& extension) {
  // Georeferencing and GDAL's own files beside any raster.
  static const QStringList rasterStem = {QStringLiteral("aux"), QStringLiteral("prj"),
                                         QStringLiteral("wld")};
  static const QStringList rasterSuffixes = {QStringLiteral(".aux.xml"), QStringLiteral(".ovr"),
                                             QStringLiteral(".msk")};
  static const QStringList sqliteSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                             QStringLiteral("-journal")};
  const auto raster = [&](QStringList own) {
    return SidecarRule{own + rasterStem, rasterSuffixes};
  };
  static const QHash<QString, SidecarRule> rules = {
      {QStringLiteral("shp"),
       {{"shx", "dbf", "prj", "cpg", "qpj", "sbn", "sbx", "qix", "fix", "atx", "ain", "aih", "ixs",
         "mxs"},
        {".xml"}}},
      {QStringLiteral("dbf"), {{"cpg"}, {".xml"}}},
      {QStringLiteral("tab"), {{"dat", "id", "map", "ind", "cpg"}, {}}},
      {QStringLiteral("mif"), {{"mid"}, {}}},
      {QStringLiteral("mid"), {{"mif"}, {}}},
      {QStringLiteral("gml"), {{"gfs", "xsd"}, {}}},
      {QStringLiteral("csv"), {{"csvt", "prj"}, {}}},
      {QStringLiteral("gpkg"), {{}, sqliteSuffixes}},
      {QStringLiteral("sqlite"), {{}, sqliteSuffixes}},
      {QStringLiteral("db"), {{}, sqliteSuffixes}},
      {QStringLiteral("mbtiles"), {{}, sqliteSuffixes}},
      {QStringLiteral("tif"), raster({"tfw", "tifw", "tiffw"})},
      {QStringLiteral("tiff"), raster({"tfw", "tifw", "tiffw"})},
      {QStringLiteral("img"), raster({"ige", "rrd", "rde"})},
      {QStringLiteral("jpg"), raster({"jgw", "jpgw", "jpegw", "jpw"})},
      {QStringLiteral("jpeg"), raster({"jgw", "jpgw", "jpegw", "jpw"})},
      {QStringLiteral("png"), raster({"pgw", "pngw"})},
      {QStringLiteral("bmp"), raster({"bpw", "bmpw"})},
      {QStringLiteral("gif"), raster({"gfw", "gifw"})},
      {QStringLiteral("jp2"), raster({"j2w", "jp2w"})},
      {QStringLiteral("webp"), raster({})},
      {QStringLiteral("vrt"), raster({})},
      {QStringLiteral("asc"), raster({})},
      {QStringLiteral("hgt"), raster({})},
      {QStringLiteral("dem"), raster({})},
      {QStringLiteral("dted"), raster({})},
      {QStringLiteral("bil"), raster({"hdr", "stx", "clr", "blw"})},
      {QStringLiteral("bip"), raster({"hdr", "stx", "clr", "bpw"})},
      {QStringLiteral("bsq"), raster({"hdr", "stx", "clr", "bqw"})},
      {QStringLiteral("hdr"), raster({"bil", "bip", "bsq", "img", "dat", "raw", "flt", "stx"})},
  };
  auto it = rules.constFind(extension);
  return it == rules.constEnd() ? nullptr : &*it;
}

// Whether `name` is `grantedName` or one of the sidecars its format reads beside it. Stems and
// suffixes match exactly, extensions in any case ("A.SHP" reads "A.DBF"). An ArcInfo grid's
// ".adf" files belong together whatever their stems.
bool sameDataSet(const QString& grantedName, const QString& name) {
  if (name == grantedName) return true;
  const qsizetype dot = grantedName.lastIndexOf(u'.');
  if (dot <= 0) return false;
  const QString stem = grantedName.left(dot);
  const QString extension = grantedName.mid(dot + 1).toLower();
  if (extension == QStringLiteral("adf"))
    return name.endsWith(QStringLiteral(".adf"), Qt::CaseInsensitive);
  const SidecarRule* rule = sidecarRule(extension);
  if (!rule) return false;
  for (const QString& suffix : rule->nameSuffixes)
    if (name.size() == grantedName.size() + suffix.size() && name.startsWith(grantedName) &&
        name.endsWith(suffix, Qt::CaseInsensitive))
      return true;
  if (!name.startsWith(stem + u'.')) return false;
  return rule->stemExtensions.contains(name.mid(dot + 1), Qt::CaseInsensitive);
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

}  // namespace

QString pathPermissionName(PathPermission p) {
  switch (p) {
    case PathPermission::readFile:
      return QStringLiteral("readFile");
    case PathPermission::listDirectory:
      return QStringLiteral("listDirectory");
    case PathPermission::createFile:
      return QStringLiteral("createFile");
    case PathPermission::overwriteFile:
      return QStringLiteral("overwriteFile");
  }
  return {};
}

QString pathGrantSourceName(PathGrantSource s) {
  switch (s) {
    case PathGrantSource::userPicker:
      return QStringLiteral("userPicker");
    case PathGrantSource::dragDrop:
      return QStringLiteral("dragDrop");
    case PathGrantSource::explicitApproval:
      return QStringLiteral("explicitApproval");
    case PathGrantSource::applicationTemp:
      return QStringLiteral("applicationTemp");
  }
  return {};
}

std::optional<PathGrantSource> pathGrantSourceFromName(const QString& name) {
  for (auto s : {PathGrantSource::userPicker, PathGrantSource::dragDrop,
                 PathGrantSource::explicitApproval, PathGrantSource::applicationTemp})
    if (pathGrantSourceName(s) == name) return s;
  return std::nullopt;
}

Json PathGrant::toJson() const {
  Json j = Json::object();
  j["root"] = root.toStdString();
  Json perms = Json::array();
  for (PathPermission p : permissions) perms.push_back(pathPermissionName(p).toStdString());
  j["permissions"] = perms;
  j["source"] = pathGrantSourceName(source).toStdString();
  if (sessionId) j["session_id"] = sessionId->toStdString();
  if (scope == PathGrantScope::file) j["scope"] = "file";
  if (scope == PathGrantScope::dataSet) j["scope"] = "dataset";
  return j;
}

QString AgentFsConfig::normalizePath(const QString& path) {
  if (path.trimmed().isEmpty()) return {};
  if (isWindowsStyle(path)) return normalizeWindows(path);
  QStringList out;
  for (const QString& part : absolutePosix(path).split(u'/')) {
    if (part.isEmpty() || part == u'.') continue;
    if (part != QStringLiteral("..")) {
      out << part;
      continue;
    }
    if (out.isEmpty()) continue;  // "/.." is "/"
    // The system walks the links before a ".." first: /g/l/.. is the parent of where l points.
    const auto real = realPath(u'/' + out.join(u'/'));
    if (!real || !QFileInfo(*real).isDir()) return {};
    out = parentPosix(*real).split(u'/', Qt::SkipEmptyParts);
  }
  return u'/' + out.join(u'/');
}

PathPermission AgentFsConfig::permissionForWrite(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() || info.isDir() ? PathPermission::overwriteFile : PathPermission::createFile;
}

// The path the system would open, every link resolved, with the components that do not exist
// yet appended; empty when it cannot be told: a dangling or looping link on the way, a ".." below
// a missing folder, no access, or an existing entry that is neither a file nor a folder.
QString AgentFsConfig::_realPathForContainment(const QString& path) {
  if (path.trimmed().isEmpty()) return {};
  if (isWindowsStyle(path)) return normalizeWindows(path);
  QString prefix = QStringLiteral("/");
  QStringList missing;
  for (const QString& part : absolutePosix(path).split(u'/')) {
    if (part.isEmpty() || part == u'.') continue;
    if (part == QStringLiteral("..")) {
      if (!missing.isEmpty() || !QFileInfo(prefix).isDir()) return {};
      prefix = parentPosix(prefix);
      continue;
    }
    if (!missing.isEmpty()) {
      missing << part;
      continue;
    }
    const QString candidate = joinPosix(prefix, part);
    int error = 0;
    const auto st = lstatOf(candidate, &error);
    if (!st) {
      if (error != ENOENT) return {};
      missing << part;
    } else if (S_ISLNK(st->st_mode)) {
      const auto real = realPath(candidate);
      if (!real) return {};
      prefix = *real;
    } else {
      prefix = candidate;
    }
  }
  struct stat st {};
  if (::stat(QFile::encodeName(prefix).constData(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && missing.isEmpty())) return {};
  for (const QString& part : missing) prefix = joinPosix(prefix, part);
  return prefix;
}

bool AgentFsConfig::_contains(const QString& path, const QString& root) {
  if (path.isEmpty() || root.isEmpty() || isWindowsStyle(path) != isWindowsStyle(root))
    return false;
  const bool windows = isWindowsStyle(root);
  const QString p = windows ? path.toLower() : path;
  const QString r = windows ? root.toLower() : root;
  if (p == r) return true;
  const QChar sep = windows ? u'\\' : u'/';
  return p.startsWith(r.endsWith(sep) ? r : r + sep);
}

bool AgentFsConfig::_pathEquals(const QString& a, const QString& b) {
  const QString na = normalizePath(a), nb = normalizePath(b);
  if (na.isEmpty() || nb.isEmpty()) return false;
  return isWindowsStyle(na) ? na.toLower() == nb.toLower() : na == nb;
}

AgentFsConfig& AgentFsConfig::instance() {
  static AgentFsConfig config(AppPrefs::instance());
  return config;
}

void AgentFsConfig::initFromPrefs() {
  _grants.clear();
  const Json stored = _prefs.get(PrefKeys::agentFsGrants);
  if (stored.is_array()) {
    for (const Json& text : stored) {
      try {
        if (!text.is_string()) continue;
        const Json obj = Json::parse(text.get<std::string>());
        if (!obj.is_object()) continue;
        const auto source =
            pathGrantSourceFromName(QString::fromStdString(obj.value("source", std::string())));
        if (!source || *source == PathGrantSource::applicationTemp) continue;
        if (obj.contains("session_id") && !obj["session_id"].is_null()) continue;
        PathGrant g;
        g.source = *source;
        const Json permissions = obj.value("permissions", Json::array());
        if (!permissions.is_array()) continue;
        for (const Json& name : permissions) {
          if (!name.is_string()) continue;
          if (auto p = permissionFromName(QString::fromStdString(name.get<std::string>())))
            g.permissions << *p;
        }
        g.root = QString::fromStdString(obj.value("root", std::string()));
        const std::string scope = obj.value("scope", std::string());
        if (scope == "file") {
          g.scope = PathGrantScope::file;
        } else if (scope == "dataset") {
          g.scope = PathGrantScope::dataSet;
        } else if (!scope.empty()) {
          continue;  // a kind of grant this build does not know: never widen it
        }
        _addGrant(g, false);
      } catch (const std::exception&) {
        // An entry that cannot be read is skipped; the rest load.
      }
    }
  } else if (const auto roots = _prefs.getStringList(PrefKeys::agentFsRoots)) {
    for (const QString& root : *roots)
      _addGrant({root, kAllPermissions, PathGrantSource::explicitApproval, {}, {}}, false);
  }
  if (const auto on = _prefs.getBool(PrefKeys::agentFsSandbox)) _sandboxEnabled = *on;
  if (const auto n = _prefs.getInt(PrefKeys::agentFsScanMax); n && *n > 0)
    _maxScanEntries = int(qMin<qint64>(*n, INT_MAX));
  // Only the run's own private folder, never a shared temporary root that others can write to.
  if (auto* paths = PlatformServices::instance().pathProvider()) {
    const QString tmp = paths->temporaryDirectory();
    if (!tmp.trimmed().isEmpty() && isPrivateDirectory(tmp))
      _addGrant({tmp, kAllPermissions, PathGrantSource::applicationTemp, {}, {}}, false);
  }
}

void AgentFsConfig::setSandboxEnabled(bool on) {
  _sandboxEnabled = on;
  _persist();
}

void AgentFsConfig::setMaxScanEntries(int n) {
  _maxScanEntries = qBound(1, n, kMaxScanEntries);
  _persist();
}

QStringList AgentFsConfig::allowedRoots() const {
  QStringList roots;
  for (const auto& g : _grants)
    if (!roots.contains(g.root)) roots << g.root;
  return roots;
}

void AgentFsConfig::_addGrant(PathGrant grant, bool persist) {
  const QString root = normalizePath(grant.root);
  if (root.isEmpty() || grant.permissions.isEmpty()) return;
  QList<PathPermission> merged;
  _grants.removeIf([&](const PathGrant& g) {
    if (!_pathEquals(g.root, root) || g.source != grant.source || g.sessionId != grant.sessionId ||
        g.scope != grant.scope)
      return false;
    for (PathPermission p : g.permissions)
      if (!merged.contains(p)) merged << p;
    return true;
  });
  for (PathPermission p : grant.permissions)
    if (!merged.contains(p)) merged << p;
  _grants << PathGrant{root, merged, grant.source, grant.sessionId, grant.scope};
  if (persist) _persist();
}

void AgentFsConfig::grantOpenedPath(const QString& path, PathGrantSource source,
                                    const std::optional<QString>& sessionId) {
  const QString p = normalizePath(path);
  if (p.isEmpty()) return;
  const bool persist = !sessionId;
  if (QFileInfo(path).isDir()) {
    _addGrant({p, {PathPermission::readFile, PathPermission::listDirectory}, source, sessionId, {}},
              persist);
  } else {
    _addGrant({p, {PathPermission::readFile}, source, sessionId, PathGrantScope::dataSet}, persist);
    // A data set opened through a link is read where the link points now, at the user's
    // action; a link put in its place later carries the grant nowhere.
    const QString real = _realPathForContainment(p);
    if (!real.isEmpty() && real != p && QFileInfo(real).isFile())
      _addGrant({real, {PathPermission::readFile}, source, sessionId, PathGrantScope::dataSet},
                persist);
  }
}

void AgentFsConfig::authorizeDir(const QString& path) {
  _addGrant({path, kAllPermissions, PathGrantSource::explicitApproval, {}, {}}, true);
}

void AgentFsConfig::authorizeFile(const QString& path) {
  _addGrant({path,
             {PathPermission::createFile, PathPermission::overwriteFile, PathPermission::readFile},
             PathGrantSource::explicitApproval,
             {},
             PathGrantScope::file},
            true);
}

void AgentFsConfig::removeDir(const QString& path) {
  const QString p = normalizePath(path);
  if (p.isEmpty()) return;
  if (_grants.removeIf([&](const PathGrant& g) { return _pathEquals(g.root, p); }) > 0) _persist();
}

bool AgentFsConfig::_matches(const PathGrant& grant, const QString& target,
                             PathPermission permission,
                             const std::optional<QString>& sessionId) const {
  if (!grant.permissions.contains(permission)) return false;
  if (grant.sessionId && grant.sessionId != sessionId) return false;
  if (grant.scope == PathGrantScope::directory) {
    const QString root = _realPathForContainment(grant.root);
    return !root.isEmpty() && _contains(target, root);
  }
  if (isWindowsStyle(grant.root)) {
    if (!isWindowsStyle(target)) return false;
    const qsizetype cut = grant.root.lastIndexOf(u'\\') + 1;
    const qsizetype targetCut = target.lastIndexOf(u'\\') + 1;
    if (target.left(targetCut) != grant.root.left(cut)) return false;
    const QString name = grant.root.mid(cut), targetName = target.mid(targetCut);
    return grant.scope == PathGrantScope::file ? targetName == name : sameDataSet(name, targetName);
  }
  // The granted file's folder as it resolves now, with the granted name itself: a link put in
  // the file's place later leads elsewhere and no longer matches.
  const QString folder = _realPathForContainment(parentPosix(grant.root));
  if (folder.isEmpty()) return false;
  const QString granted = joinPosix(folder, fileNameOf(grant.root));
  if (parentPosix(target) != folder) return false;
  return grant.scope == PathGrantScope::file ? target == granted
                                             : sameDataSet(fileNameOf(granted), fileNameOf(target));
}

std::optional<QString> AgentFsConfig::checkedPath(const QString& path, PathPermission permission,
                                                  const std::optional<QString>& sessionId) const {
  const QString target = _realPathForContainment(path);
  if (!_sandboxEnabled) {
    if (!target.isEmpty()) return target;
    const QString normalized = normalizePath(path);
    return normalized.isEmpty() ? path : normalized;
  }
  if (target.isEmpty()) return std::nullopt;
  // Creating never replaces: an existing file or folder needs overwriteFile.
  if (permission == PathPermission::createFile) {
    const QFileInfo info(path);
    if (info.isFile() || info.isDir()) return std::nullopt;
  }
  for (const PathGrant& g : _grants)
    if (_matches(g, target, permission, sessionId)) return target;
  return std::nullopt;
}

bool AgentFsConfig::allows(const QString& path, PathPermission permission,
                           const std::optional<QString>& sessionId) const {
  return checkedPath(path, permission, sessionId).has_value();
}

void AgentFsConfig::_persist() {
  Json roots = Json::array();
  Json texts = Json::array();
  QStringList seen;
  for (const auto& g : _grants) {
    if (g.sessionId) continue;
    if (!seen.contains(g.root)) {
      seen << g.root;
      roots.push_back(g.root.toStdString());
    }
    texts.push_back(g.toJson().dump());
  }
  _prefs.set(PrefKeys::agentFsRoots, roots);
  _prefs.set(PrefKeys::agentFsGrants, texts);
  _prefs.set(PrefKeys::agentFsSandbox, _sandboxEnabled);
  _prefs.set(PrefKeys::agentFsScanMax, _maxScanEntries);
}

namespace {

// The components of an absolute checked path; none for a relative one or one with "." or "..".
std::optional<QList<QByteArray>> pathComponents(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  if (!bytes.startsWith('/')) return std::nullopt;
  QList<QByteArray> names;
  for (const QByteArray& part : bytes.split('/')) {
    if (part.isEmpty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    names << part;
  }
  return names;
}

// Opens the folder made of the first `count` components one at a time, each relative to the
// folder before it and none through a link, so a folder swapped for a link after the sandbox's
// check leads nowhere. The checked path has every link resolved already: a link on the way now
// means a swap. With `create`, missing folders are made on the way, each inside its parent's
// descriptor. -1 with errno set on failure.
int openFolderWithoutLinks(const QList<QByteArray>& names, qsizetype count, bool create) {
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (qsizetype i = 0; i < count; ++i) {
    const char* name = names[i].constData();
    int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir, name, 0777) == 0 || errno == EEXIST)
        next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int error = errno;
    ::close(dir);
    if (next < 0) {
      errno = error;
      return -1;
    }
    struct stat st {};
    if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
      ::close(next);
      errno = ENOTDIR;
      return -1;
    }
    dir = next;
  }
  return dir;
}

int openWithoutLinks(const QByteArray& path, int flags, mode_t mode) {
  const auto names = pathComponents(QFile::decodeName(path));
  if (!names || names->isEmpty()) return -1;
  const int dir = openFolderWithoutLinks(*names, names->size() - 1, false);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, names->last().constData(), flags | O_NOFOLLOW, mode);
  ::close(dir);
  return fd;
}

// The sweep of sweepWriteTemporaries in the folder open as `folderFd`.
void sweepWriteTemporariesAt(int folderFd) {
  // ".<name>.write-<pid>-<hex>", as writeCheckedFile names them.
  static const QRegularExpression temporaryName(
      QStringLiteral("^\\..+\\.write-(\\d{1,10})-[0-9a-f]{1,16}$"));
  const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return;
  }
  QList<QByteArray> names;
  while (const dirent* e = ::readdir(dir)) names << QByteArray(e->d_name);
  ::closedir(dir);
  for (const QByteArray& name : names) {
    const QRegularExpressionMatch match = temporaryName.match(QString::fromLatin1(name));
    if (!match.hasMatch()) continue;
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    if (isLiveProcessOfThisProgram(match.captured(1).toLongLong())) continue;
    ::unlinkat(folderFd, name.constData(), 0);
  }
}

[[noreturn]] void throwIoError(int error, const QString& path) {
  throw Error(QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(": ") + path,
              ErrorKind::io);
}

}  // namespace

CheckedFolder::CheckedFolder(const QString& checkedPath, bool create) {
  const auto names = pathComponents(checkedPath);
  if (!names || names->isEmpty()) {
    _error = EINVAL;
    return;
  }
  _fd = openFolderWithoutLinks(*names, names->size() - 1, create);
  if (_fd < 0) _error = errno;
  _name = names->last();
}

CheckedFolder::~CheckedFolder() {
  if (_fd >= 0) ::close(_fd);
}

std::optional<struct stat> CheckedFolder::entry() const {
  struct stat st {};
  if (_fd < 0 || ::fstatat(_fd, _name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return st;
}

void writeCheckedFile(const QString& checkedPath, const QByteArray& bytes, bool replace) {
  const CheckedFolder folder(checkedPath, true);
  if (!folder.ok()) throwIoError(folder.error(), checkedPath);
  mode_t keepMode = 0;
  if (const auto existing = folder.entry()) {
    // A link in the file's place was put there after the check: its target is not ours to write.
    if (S_ISLNK(existing->st_mode)) throwIoError(ELOOP, checkedPath);
    if (!S_ISREG(existing->st_mode)) throwIoError(EISDIR, checkedPath);
    if (!replace) throwIoError(EEXIST, checkedPath);
    keepMode = existing->st_mode & 07777;
  }
  // Writes of earlier runs killed before their rename left their temporary files here.
  sweepWriteTemporariesAt(folder.fd());
  // The temporary file lives in the same folder descriptor, so the rename cannot leave it.
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = '.' + folder.name() + ".write-" + QByteArray::number(::getpid()) + '-' +
                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    fd = ::openat(folder.fd(), temporary.constData(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throwIoError(errno, checkedPath);
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlinkat(folder.fd(), temporary.constData(), 0);
    throwIoError(error, checkedPath);
  };
  if (keepMode && ::fchmod(fd, keepMode) != 0) fail(errno);
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += n;
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlinkat(folder.fd(), temporary.constData(), 0);
    throwIoError(error, checkedPath);
  }
  fd = -1;
  int renamed = -1;
  if (replace) {
    // A link that took the file's place since the look above is replaced itself, never
    // followed: the rename acts on the name in this folder.
    renamed =
        ::renameat(folder.fd(), temporary.constData(), folder.fd(), folder.name().constData());
  } else {
    renamed = ::renameat2(folder.fd(), temporary.constData(), folder.fd(),
                          folder.name().constData(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link cannot replace either.
      renamed =
          ::linkat(folder.fd(), temporary.constData(), folder.fd(), folder.name().constData(), 0);
      if (renamed == 0) ::unlinkat(folder.fd(), temporary.constData(), 0);
    }
  }
  if (renamed != 0) {
    const int error = errno;
    ::unlinkat(folder.fd(), temporary.constData(), 0);
    throwIoError(error, checkedPath);
  }
}

int renameChecked(const QString& from, const QString& to) {
  const CheckedFolder source(from, false);
  if (!source.ok()) return source.error();
  const auto entry = source.entry();
  if (!entry) return errno ? errno : ENOENT;
  // Renaming a link moves the link, but a link there now was swapped in after the check.
  if (S_ISLNK(entry->st_mode)) return ELOOP;
  const CheckedFolder target(to, true);
  if (!target.ok()) return target.error();
  if (::renameat2(source.fd(), source.name().constData(), target.fd(), target.name().constData(),
                  RENAME_NOREPLACE) == 0)
    return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the no-replace rename: a hard link cannot replace either.
    if (::linkat(source.fd(), source.name().constData(), target.fd(), target.name().constData(),
                 0) == 0) {
      if (::unlinkat(source.fd(), source.name().constData(), 0) == 0) return 0;
      error = errno;
      ::unlinkat(target.fd(), target.name().constData(), 0);
      return error;
    }
    error = errno;
  }
  return error;
}

int removeChecked(const QString& path) {
  const CheckedFolder folder(path, false);
  if (!folder.ok()) return folder.error();
  return ::unlinkat(folder.fd(), folder.name().constData(), 0) == 0 ? 0 : errno;
}

void sweepWriteTemporaries(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweepWriteTemporariesAt(fd);
  ::close(fd);
}

QFuture<void> sweepWriteTemporariesOfGrants(const AgentFsConfig& config) {
  QStringList folders;
  for (const PathGrant& g : config.grants()) {
    if (!g.permissions.contains(PathPermission::createFile) &&
        !g.permissions.contains(PathPermission::overwriteFile))
      continue;
    const QString folder =
        g.scope == PathGrantScope::directory ? g.root : QFileInfo(g.root).absolutePath();
    if (!folders.contains(folder)) folders << folder;
  }
  return QtConcurrent::run(&workPool(), [folders] {
    for (const QString& folder : folders) sweepWriteTemporaries(folder);
  });
}

bool openCheckedFile(QFile& file, const QString& checkedPath, QIODevice::OpenMode mode,
                     bool create) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  const bool write = mode & QIODevice::WriteOnly;
  flags |= write ? ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (create) flags |= O_CREAT | O_EXCL;
  if (write && (mode & QIODevice::Truncate)) flags |= O_TRUNC;
  if (mode & QIODevice::Append) flags |= O_APPEND;
  const int fd = openWithoutLinks(QFile::encodeName(checkedPath), flags, 0666);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace terrakit
