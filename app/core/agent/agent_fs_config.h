#pragma once
// What the assistant's file tools may touch: path grants (root, permissions, source, optional
// conversation), the sandbox switch and the scan limit, kept in the preference store.
#include "core/app_prefs.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

enum class PathPermission { readFile, listDirectory, createFile, overwriteFile };
enum class PathGrantSource { userPicker, dragDrop, explicitApproval, applicationTemp };

QString pathPermissionName(PathPermission p);
QString pathGrantSourceName(PathGrantSource s);
std::optional<PathGrantSource> pathGrantSourceFromName(const QString& name);

struct PathGrant {
  QString root;
  QSet<PathPermission> permissions;
  PathGrantSource source = PathGrantSource::explicitApproval;
  std::optional<QString> sessionId;
  // A file grant covers the file and its same-stem sidecars (a.shp → a.dbf, a.prj, a.shp.xml)
  // in the same folder, not the folder's other files.
  bool fileScope = false;

  Json toJson() const;
  static std::optional<PathGrant> fromJson(const Json& json);
};

class AgentFsConfig {
public:
  static constexpr int kDefaultScanMax = 300;

  static AgentFsConfig& instance();
  explicit AgentFsConfig(AppPrefs& prefs) : _prefs(prefs) {}

  void initFromPrefs();

  bool sandboxEnabled() const { return _sandboxEnabled; }
  void setSandboxEnabled(bool on);
  int maxScanEntries() const { return _maxScanEntries; }
  void setMaxScanEntries(int n);

  const QList<PathGrant>& grants() const { return _grants; }
  QStringList allowedRoots() const;

  // What the user opened: a folder gets read + list on itself; a file gets read on itself and
  // its same-stem sidecars.
  void grantOpenedPath(const QString& path, PathGrantSource source);
  void authorizeDir(const QString& path);
  void authorizeFile(const QString& path);
  void removeDir(const QString& path);

  // Whether `path` may be used with `permission` under the current grants.
  bool allows(const QString& path, PathPermission permission) const;

private:
  void addGrant(PathGrant grant);
  void persist();

  AppPrefs& _prefs;
  bool _sandboxEnabled = true;
  int _maxScanEntries = kDefaultScanMax;
  QList<PathGrant> _grants;
};

// Absolute, cleaned path with symbolic links resolved where the path exists.
QString normalizeGrantPath(const QString& path);

}  // namespace terrakit
