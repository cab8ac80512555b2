#pragma once
// What the assistant's file tools may touch: path grants (root, permissions, source, optional
// conversation), the sandbox switch and the scan limit, kept in the preference store. Grants come
// from what the user does in the workbench, never from the model.
#include "core/app_prefs.h"

#include <QFile>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>

namespace terrakit {

enum class PathPermission { readFile, listDirectory, createFile, overwriteFile };
enum class PathGrantSource { userPicker, dragDrop, explicitApproval, applicationTemp };
// What a grant's root covers: the folder and everything below it, that one file, or the file with
// its same-stem sidecars in the same folder (a.shp → a.dbf, a.prj, a.shp.xml).
enum class PathGrantScope { directory, file, dataSet };

QString pathPermissionName(PathPermission p);
QString pathGrantSourceName(PathGrantSource s);
std::optional<PathGrantSource> pathGrantSourceFromName(const QString& name);

struct PathGrant {
  QString root;
  QList<PathPermission> permissions;  // distinct, in the order they were granted
  PathGrantSource source = PathGrantSource::explicitApproval;
  std::optional<QString> sessionId;  // none: every conversation
  PathGrantScope scope = PathGrantScope::directory;

  // {"root", "permissions", "source"[, "session_id"][, "scope"]}; "scope" only for file grants.
  Json toJson() const;
};

class AgentFsConfig {
public:
  static constexpr int kDefaultScanMax = 300;
  static constexpr int kMaxScanEntries = 100000;

  static AgentFsConfig& instance();
  explicit AgentFsConfig(AppPrefs& prefs) : _prefs(prefs) {}

  // Canonical text of a path, or the empty text for a blank path or one that cannot be
  // canonicalised. Drive-letter and UNC paths are cleaned as Windows paths (lower case,
  // backslashes) without touching the file system. Other paths are made absolute and cleaned;
  // a ".." is resolved the way the system opens it, after the links before it (empty when the
  // part before it does not exist).
  static QString normalizePath(const QString& path);
  // The path the system would open, every link resolved and components still missing appended;
  // empty when it cannot be told (a dangling or looping link on the way, for one).
  static QString canonicalPath(const QString& path) { return _realPathForContainment(path); }
  // overwriteFile when the path exists as a file or a folder, else createFile.
  static PathPermission permissionForWrite(const QString& path);

  // Loads the state from the preferences; a value of the wrong type keeps its default and the
  // rest still loads. Persists nothing.
  void initFromPrefs();

  bool sandboxEnabled() const { return _sandboxEnabled; }
  void setSandboxEnabled(bool on);
  int maxScanEntries() const { return _maxScanEntries; }
  // Clamped to 1..kMaxScanEntries.
  void setMaxScanEntries(int n);

  const QList<PathGrant>& grants() const { return _grants; }
  // The distinct roots of all grants, in order of first appearance.
  QStringList allowedRoots() const;
  bool hasNoAuthorizedRoots() const { return _sandboxEnabled && _grants.isEmpty(); }

  // Whether `path` may be used with `permission`: judged on the path the system would open, links
  // resolved, against each grant's root as it resolves now. A session-limited grant serves only
  // that session's calls.
  bool allows(const QString& path, PathPermission permission,
              const std::optional<QString>& sessionId = std::nullopt) const;
  // allows() with readFile and no session.
  bool isAllowed(const QString& path) const { return allows(path, PathPermission::readFile); }
  // The canonical path that was checked (links resolved) when allowed, else nothing. Callers hand
  // this path on, never the one they were given.
  std::optional<QString> checkedPath(const QString& path, PathPermission permission,
                                     const std::optional<QString>& sessionId = std::nullopt) const;

  void addGrant(const PathGrant& grant) { _addGrant(grant, true); }
  // Read and list on a folder the user opened; read on a file the user opened and its same-stem
  // sidecars. With a session the grant serves that conversation only and is never stored.
  void grantOpenedPath(const QString& path, PathGrantSource source,
                       const std::optional<QString>& sessionId = std::nullopt);
  // All four permissions on a folder and everything below it.
  void authorizeDir(const QString& path);
  // Create, overwrite and read on that one file.
  void authorizeFile(const QString& path);
  // Drops every grant on that root (temporary folder included, until the next start).
  void removeDir(const QString& path);

private:
  void _addGrant(PathGrant grant, bool persist);
  void _persist();
  bool _matches(const PathGrant& grant, const QString& target, PathPermission permission,
                const std::optional<QString>& sessionId) const;
  static QString _realPathForContainment(const QString& path);
  static bool _contains(const QString& path, const QString& root);
  static bool _pathEquals(const QString& a, const QString& b);

  AppPrefs& _prefs;
  bool _sandboxEnabled = true;
  int _maxScanEntries = kDefaultScanMax;
  QList<PathGrant> _grants;
};

// Opens a path that the sandbox handed back without following a link in its last component, so
// a link put there after the check is refused. With `create` the file must not exist yet (it is
// never replaced); otherwise it must. False, with the file left closed, on any failure.
bool openCheckedFile(QFile& file, const QString& checkedPath, QIODevice::OpenMode mode,
                     bool create = false);

// The folder that holds a checked path's last component, opened one component at a time from
// the root without following a link (so a folder swapped for a link after the check leads
// nowhere), and that last component's name. Work on the entry goes through the descriptor.
class CheckedFolder {
public:
  // With `create`, missing folders on the way are made, each inside its parent's descriptor.
  CheckedFolder(const QString& checkedPath, bool create);
  ~CheckedFolder();
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;

  bool ok() const { return _fd >= 0; }
  int error() const { return _error; }  // errno of the failed walk
  int fd() const { return _fd; }
  const QByteArray& name() const { return _name; }
  // The entry under the name as it is, a link not followed; nothing when there is none.
  std::optional<struct stat> entry() const;

private:
  int _fd = -1;
  int _error = 0;
  QByteArray _name;
};

// Writes `bytes` as the file at a checked path: a temporary file made inside the folder's
// descriptor, then renamed onto the name in that same descriptor. A link in the file's place is
// refused; an existing file is replaced only with `replace` (keeping its permission bits).
// Throws terrakit::Error.
void writeCheckedFile(const QString& checkedPath, const QByteArray& bytes, bool replace);

// Renames one checked path to another through their folders' descriptors, never replacing what
// is at `to` and never moving a link that took the place of `from`; missing folders of `to` are
// made. 0, or the errno of the failure (EXDEV across file systems).
int renameChecked(const QString& from, const QString& to);

// Removes the file at a checked path through its folder's descriptor; 0 or the errno.
int removeChecked(const QString& path);

// Removes, directly in `folder`, the temporary files that writeCheckedFile left when its process
// ended before the rename: ".<name>.write-<pid>-<hex>" exactly, regular files of this user whose
// process no longer runs as this program. Nothing else is touched. writeCheckedFile does this in
// the folder it writes to.
void sweepWriteTemporaries(const QString& folder);

// The start-up sweep: sweepWriteTemporaries, on the work pool, in the folders the agent may write
// to (the roots of its grants to create or overwrite, the folders of its file grants).
QFuture<void> sweepWriteTemporariesOfGrants(const AgentFsConfig& config);

}  // namespace terrakit
