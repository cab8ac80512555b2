#include "core/agent/agent_fs_config.h"

#include "core/platform/platform_services.h"

#include <QDir>
#include <QFileInfo>

namespace terrakit {

namespace {

const PathPermission kAllPermissions[] = {PathPermission::readFile, PathPermission::listDirectory,
                                          PathPermission::createFile,
                                          PathPermission::overwriteFile};

std::optional<PathPermission> permissionFromName(const QString& name) {
  for (PathPermission p : kAllPermissions)
    if (pathPermissionName(p) == name) return p;
  return std::nullopt;
}

QSet<PathPermission> allPermissions() {
  return QSet<PathPermission>(std::begin(kAllPermissions), std::end(kAllPermissions));
}

bool isInside(const QString& path, const QString& root) {
  if (path == root) return true;
  const QString prefix = root.endsWith('/') ? root : root + '/';
  return path.startsWith(prefix);
}

// "a.shp" and "a.shp.xml" / "a.dbf" share the stem "a".
QString stemOf(const QString& fileName) {
  const int dot = fileName.indexOf('.', 1);
  return dot < 0 ? fileName : fileName.left(dot);
}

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

QString normalizeGrantPath(const QString& path) {
  if (path.trimmed().isEmpty()) return {};
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

Json PathGrant::toJson() const {
  Json j = Json::object();
  j["root"] = root.toStdString();
  Json perms = Json::array();
  for (PathPermission p : kAllPermissions)
    if (permissions.contains(p)) perms.push_back(pathPermissionName(p).toStdString());
  j["permissions"] = perms;
  j["source"] = pathGrantSourceName(source).toStdString();
  if (sessionId) j["session_id"] = sessionId->toStdString();
  if (fileScope) j["scope"] = "file";
  return j;
}

std::optional<PathGrant> PathGrant::fromJson(const Json& json) {
  if (!json.is_object() || !json.value("root", Json()).is_string()) return std::nullopt;
  PathGrant g;
  g.root = QString::fromStdString(json["root"].get<std::string>());
  const Json src = json.value("source", Json());
  if (!src.is_string()) return std::nullopt;
  auto source = pathGrantSourceFromName(QString::fromStdString(src.get<std::string>()));
  if (!source) return std::nullopt;
  g.source = *source;
  const Json perms = json.value("permissions", Json::array());
  if (!perms.is_array()) return std::nullopt;
  for (const auto& p : perms) {
    if (!p.is_string()) return std::nullopt;
    if (auto perm = permissionFromName(QString::fromStdString(p.get<std::string>())))
      g.permissions.insert(*perm);
  }
  if (json.contains("session_id") && json["session_id"].is_string())
    g.sessionId = QString::fromStdString(json["session_id"].get<std::string>());
  g.fileScope = json.value("scope", Json()) == Json("file");
  return g;
}

AgentFsConfig& AgentFsConfig::instance() {
  static AgentFsConfig config(AppPrefs::instance());
  return config;
}

void AgentFsConfig::initFromPrefs() {
  _grants.clear();
  const Json stored = _prefs.get(PrefKeys::agentFsGrants);
  if (stored.is_array()) {
    for (const auto& text : stored) {
      if (!text.is_string()) continue;
      const std::string s = text.get<std::string>();
      const Json obj = Json::parse(s, nullptr, false);
      auto g = PathGrant::fromJson(obj);
      if (!g || g->sessionId || g->source == PathGrantSource::applicationTemp) continue;
      _grants << *g;
    }
  } else if (_grants.isEmpty()) {
    if (auto roots = _prefs.getStringList(PrefKeys::agentFsRoots)) {
      for (const QString& r : *roots)
        _grants << PathGrant{r, allPermissions(), PathGrantSource::explicitApproval, {}, false};
    }
  }
  if (auto on = _prefs.getBool(PrefKeys::agentFsSandbox)) _sandboxEnabled = *on;
  if (auto n = _prefs.getInt(PrefKeys::agentFsScanMax); n && *n > 0)
    _maxScanEntries = int(qMin<qint64>(*n, 100000));
  // The application's own private temporary folder (never the shared temp root).
  if (auto* paths = PlatformServices::instance().pathProvider()) {
    const QString tmp = normalizeGrantPath(paths->temporaryDirectory());
    if (!tmp.isEmpty())
      _grants << PathGrant{tmp, allPermissions(), PathGrantSource::applicationTemp, {}, false};
  }
}

void AgentFsConfig::setSandboxEnabled(bool on) {
  _sandboxEnabled = on;
  persist();
}

void AgentFsConfig::setMaxScanEntries(int n) {
  _maxScanEntries = qBound(1, n, 100000);
  persist();
}

QStringList AgentFsConfig::allowedRoots() const {
  QStringList roots;
  for (const auto& g : _grants)
    if (!roots.contains(g.root)) roots << g.root;
  return roots;
}

void AgentFsConfig::addGrant(PathGrant grant) {
  for (auto it = _grants.begin(); it != _grants.end(); ++it) {
    if (it->root == grant.root && it->fileScope == grant.fileScope && !it->sessionId &&
        !grant.sessionId) {
      grant.permissions.unite(it->permissions);
      _grants.erase(it);
      break;
    }
  }
  _grants << grant;
  persist();
}

void AgentFsConfig::grantOpenedPath(const QString& path, PathGrantSource source) {
  const QString p = normalizeGrantPath(path);
  if (p.isEmpty()) return;
  if (QFileInfo(p).isDir()) {
    addGrant(
        PathGrant{p, {PathPermission::readFile, PathPermission::listDirectory}, source, {}, false});
  } else {
    addGrant(PathGrant{p, {PathPermission::readFile}, source, {}, true});
  }
}

void AgentFsConfig::authorizeDir(const QString& path) {
  const QString p = normalizeGrantPath(path);
  if (p.isEmpty()) return;
  addGrant(PathGrant{p, allPermissions(), PathGrantSource::explicitApproval, {}, false});
}

void AgentFsConfig::authorizeFile(const QString& path) {
  const QString p = normalizeGrantPath(path);
  if (p.isEmpty()) return;
  addGrant(PathGrant{p,
                     {PathPermission::readFile, PathPermission::overwriteFile},
                     PathGrantSource::explicitApproval,
                     {},
                     true});
}

void AgentFsConfig::removeDir(const QString& path) {
  const QString p = normalizeGrantPath(path);
  const auto before = _grants.size();
  _grants.removeIf([&](const PathGrant& g) { return g.root == p; });
  if (_grants.size() != before) persist();
}

bool AgentFsConfig::allows(const QString& path, PathPermission permission) const {
  const QString p = normalizeGrantPath(path);
  if (p.isEmpty()) return false;
  for (const auto& g : _grants) {
    if (!g.permissions.contains(permission)) continue;
    if (g.fileScope) {
      const QFileInfo target(p), granted(g.root);
      if (target.absolutePath() == granted.absolutePath() &&
          stemOf(target.fileName()) == stemOf(granted.fileName()))
        return true;
    } else if (isInside(p, g.root)) {
      return true;
    }
  }
  return false;
}

void AgentFsConfig::persist() {
  Json roots = Json::array();
  Json texts = Json::array();
  QStringList seen;
  for (const auto& g : _grants) {
    if (g.sessionId || g.source == PathGrantSource::applicationTemp) continue;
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

}  // namespace terrakit
