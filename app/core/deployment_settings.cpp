/*
 * Resolves service addresses, keys and model choices from three layers: environment variables
 * first, then a JSON services file, then built-in defaults. load() reads the first two into maps
 * and setFileValue() rewrites the file; both end in apply(), which copies the results into the API
 * and network configurations and announces the change. The catalogue ties each setting to its
 * variable, file key and label, and loading, saving and lookup go through it. Refused input is
 * reported by warning(), while the log names the setting or the path and leaves the value out.
 */
#include "core/deployment_settings.h"

#include "build_config.h"
#include "core/agent/agent_net_config.h"
#include "core/bounded_json.h"
#include "core/json.h"
#include "core/msg_api/msg_api_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace terrakit {

namespace {

Q_LOGGING_CATEGORY(lcDeploy, "terrakit.settings", QtInfoMsg)

// The public OSM services, for builds that name none.
const QString kPublicOsmGeocoderHost = QStringLiteral("nominatim.openstreetmap.org");
const QString kPublicOverpassEndpoint = QStringLiteral("https://overpass-api.de/api/interpreter");
// The web search and fetch service runs beside the workbench unless the build names another.
const QString kLocalWebServiceUrl = QStringLiteral("http://127.0.0.1:9380");

// A services file is a handful of short texts; anything larger is not one.
constexpr qint64 kMaxFileBytes = 256 * 1024;

const QString kFileName = QStringLiteral("services.json");

// Any one of these bits on a file that holds a key sets off the permission change in load().
constexpr QFileDevice::Permissions kGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// A fragment, not a sentence: the callers put their own words around it.
QString controlCharacterText(const DeploymentSettingInfo& i) {
  return QStringLiteral("「%1」含有控制字符（如回车、换行）").arg(QString::fromUtf8(i.label));
}

}  // namespace

// The category covers tabs, line breaks, U+007F and U+0080 to U+009F, so a tab inside a value is
// refused too.
bool hasControlCharacter(const QString& value) {
  for (const QChar c : value)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

QString deploymentValueProblem(DeploymentSetting id, const QString& value) {
  // Trimmed first, so a line break pasted at the end is accepted and one in the middle is
  // reported. An empty result means there is no problem.
  if (!hasControlCharacter(value.trimmed())) return {};
  return controlCharacterText(DeploymentSettings::info(id)) +
         QStringLiteral("，请删除后重新输入。");
}

// The problem with the file as a whole comes first, then one line for each refused value or
// permission notice.
QString DeploymentSettings::warning() const {
  QStringList lines = _notices;
  if (!_warning.isEmpty()) lines.prepend(_warning);
  return lines.join(QLatin1Char('\n'));
}

const QList<DeploymentSettingInfo>& DeploymentSettings::catalogue() {
  using S = DeploymentSetting;
  // The last field marks a secret, which makes load() look at the file's permissions. The row
  // order is also the order in which writeFile() adds the keys.
  static const QList<DeploymentSettingInfo> list = {
      {S::serviceBaseUrl, "TERRAKIT_SERVICE_BASE_URL", "serviceBaseUrl", "帐号服务地址", false},
      {S::publicFileBaseUrl, "TERRAKIT_PUBLIC_FILE_BASE_URL", "publicFileBaseUrl", "公共文件地址",
       false},
      {S::aiBaseUrl, "TERRAKIT_AI_BASE_URL", "aiBaseUrl", "AI 服务地址", false},
      {S::aiApiKey, "TERRAKIT_AI_API_KEY", "aiApiKey", "AI 服务密钥", true},
      {S::aiFormat, "TERRAKIT_AI_FORMAT", "aiFormat", "AI 接口格式", false},
      {S::aiModel, "TERRAKIT_AI_MODEL", "aiModel", "AI 模型", false},
      {S::agentWebServiceUrl, "TERRAKIT_AGENT_WEB_SERVICE_URL", "agentWebServiceUrl",
       "联网搜索服务地址", false},
      {S::osmGeocoderHost, "TERRAKIT_OSM_GEOCODER_HOST", "osmGeocoderHost", "OSM 地理编码服务",
       false},
      {S::overpassEndpoint, "TERRAKIT_OVERPASS_ENDPOINT", "overpassEndpoint", "Overpass 服务地址",
       false},
      {S::terrainRgbHost, "TERRAKIT_TERRAIN_RGB_HOST", "terrainRgbHost", "在线地形服务主机", false},
      {S::terrainRgbKey, "TERRAKIT_TERRAIN_RGB_KEY", "terrainRgbKey", "在线地形服务密钥", true},
  };
  return list;
}

const DeploymentSettingInfo& DeploymentSettings::info(DeploymentSetting id) {
  for (const DeploymentSettingInfo& i : catalogue())
    if (i.id == id) return i;
  // An id without a row gets the first one, so the returned reference is always valid.
  return catalogue().front();
}

QString DeploymentSettings::compiledDefault(DeploymentSetting id) {
  using S = DeploymentSetting;
  QString v;
  switch (id) {
    case S::serviceBaseUrl:
      v = QStringLiteral(TERRAKIT_SERVICE_BASE_URL);
      break;
    case S::publicFileBaseUrl:
      v = QStringLiteral(TERRAKIT_PUBLIC_FILE_BASE_URL);
      break;
    case S::aiBaseUrl:
      v = QStringLiteral(TERRAKIT_AI_BASE_URL);
      break;
    case S::aiApiKey:
      // No key is ever compiled in.
      break;
    case S::aiFormat:
      v = QStringLiteral(TERRAKIT_AI_FORMAT);
      break;
    case S::aiModel:
      v = QStringLiteral(TERRAKIT_AI_MODEL);
      break;
    case S::agentWebServiceUrl:
      v = QStringLiteral(TERRAKIT_AGENT_WEB_SERVICE_URL);
      // Trimmed for the test, so a build value of spaces alone counts as none.
      if (v.trimmed().isEmpty()) v = kLocalWebServiceUrl;
      break;
    case S::osmGeocoderHost:
      v = QStringLiteral(TERRAKIT_OSM_GEOCODER_HOST);
      if (v.trimmed().isEmpty()) v = kPublicOsmGeocoderHost;
      break;
    case S::overpassEndpoint:
      v = QStringLiteral(TERRAKIT_OVERPASS_ENDPOINT);
      if (v.trimmed().isEmpty()) v = kPublicOverpassEndpoint;
      break;
    case S::terrainRgbHost:
      v = QStringLiteral(TERRAKIT_TERRAIN_RGB_HOST);
      break;
    case S::terrainRgbKey:
      v = QStringLiteral(TERRAKIT_TERRAIN_RGB_KEY);
      break;
  }
  // Empty when the build names nothing and the setting has no fallback above.
  return v.trimmed();
}

QString DeploymentSettings::masked(const QString& secret) {
  const QString s = secret.trimmed();
  if (s.isEmpty()) return {};
  const QString dots = QStringLiteral("••••");
  // A 16-character secret shows its last 4 characters. Below 12 characters, 4 would be more than a
  // third of it, so only the dots appear; their number says nothing about the length.
  return s.size() >= 12 ? dots + s.right(4) : dots;
}

QString DeploymentSettings::defaultFilePath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // Qt returns an empty path when it cannot determine the location.
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.config/terrakit");
  return dir + QLatin1Char('/') + kFileName;
}

// Only the path is set here; nothing is read before ensureLoaded() or load().
DeploymentSettings::DeploymentSettings() : _filePath(defaultFilePath()) {}

DeploymentSettings& DeploymentSettings::instance() {
  static DeploymentSettings settings;
  return settings;
}

void DeploymentSettings::ensureLoaded() {
  if (!_loaded) load();
}

void DeploymentSettings::load() {
  // Set before anything else: apply() emits changed() at the end, and a slot that calls
  // ensureLoaded() must not start a second load.
  _loaded = true;
  _env.clear();
  _notices.clear();
  for (const DeploymentSettingInfo& i : catalogue()) {
    const QString v = qEnvironmentVariable(i.envName).trimmed();
    // A variable that is set but blank counts as unset, so it does not hide the file's value.
    if (v.isEmpty()) continue;
    if (hasControlCharacter(v)) {
      // The name only: the value may be a key.
      _notices << QStringLiteral("环境变量 %1 的%2，已忽略。")
                      .arg(QString::fromLatin1(i.envName), controlCharacterText(i));
      qCWarning(lcDeploy).noquote()
          << "environment value refused (control character):" << i.envName;
      continue;
    }
    _env.insert(i.id, v);
  }
  // Cleared before the file is looked at, so a missing file leaves neither old values nor a
  // warning.
  _file.clear();
  _warning.clear();
  const QFileInfo fi(_filePath);
  if (fi.exists()) {
    QString problem;
    QFile f(_filePath);
    // Kind and size are checked before anything is read; exactly 256 * 1024 = 262144 bytes still
    // pass.
    if (!fi.isFile()) {
      problem = QStringLiteral("不是文件");
    } else if (fi.size() > kMaxFileBytes) {
      problem = QStringLiteral("文件过大");
    } else if (!f.open(QIODevice::ReadOnly)) {
      problem = f.errorString();
    } else {
      const QByteArray bytes = f.readAll();
      // Syntax errors and the non-object case end in the same handler and give the same reason.
      try {
        const Json root =
            parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!root.is_object()) throw std::runtime_error("not an object");
        bool holdsKey = false;
        for (const DeploymentSettingInfo& i : catalogue()) {
          const auto it = root.find(i.fileKey);
          // A value that is not a string is skipped without a notice, as if the key were absent.
          if (it == root.end() || !it->is_string()) continue;
          const QString v = fromStd(it->get<std::string>()).trimmed();
          if (v.isEmpty()) continue;
          // Counted before the control character check: a refused key is still in the file, so the
          // file's permissions matter all the same.
          holdsKey = holdsKey || i.secret;
          if (hasControlCharacter(v)) {
            _notices << QStringLiteral("服务设置文件中的%1，已忽略：%2")
                            .arg(controlCharacterText(i), QDir::toNativeSeparators(_filePath));
            qCWarning(lcDeploy).noquote()
                << "services file value refused (control character):" << i.fileKey;
            continue;
          }
          _file.insert(QString::fromLatin1(i.fileKey), v);
        }
        // A key that others may read is made owner-only at once, and the user is told.
        if (holdsKey && (fi.permissions() & kGroupOrOther)) {
          const bool mended =
              QFile::setPermissions(_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
          _notices << (mended ? QStringLiteral("服务设置文件保存了密钥，却允许其他用户读取，"
                                               "已改为仅本人可读写（0600）：%1")
                              : QStringLiteral("服务设置文件保存了密钥，却允许其他用户读取，"
                                               "且无法更改权限，请改为仅本人可读写（0600）：%1"))
                          .arg(QDir::toNativeSeparators(_filePath));
          qCWarning(lcDeploy).noquote()
              << "services file readable by others" << (mended ? "made owner-only:" : "left as is:")
              << _filePath;
        }
      } catch (const std::exception&) {
        problem = QStringLiteral("内容不是有效的 JSON 对象");
      }
    }
    if (!problem.isEmpty()) {
      // The file counts as a whole or not at all: values taken before a failure are dropped again.
      _file.clear();
      _warning = QStringLiteral("服务设置文件无法读取（%1），已改用默认值：%2")
                     .arg(problem, QDir::toNativeSeparators(_filePath));
      // The path and the reason only: the file's content may hold keys.
      qCWarning(lcDeploy).noquote() << "services file not used:" << _filePath << "-" << problem;
    }
  }
  // Runs without a usable file as well, because the defaults and the environment must still reach
  // the configurations.
  apply();
}

QString DeploymentSettings::environmentValue(DeploymentSetting id) const { return _env.value(id); }

QString DeploymentSettings::fileValue(DeploymentSetting id) const {
  return _file.value(QString::fromLatin1(info(id).fileKey));
}

QString DeploymentSettings::builtInValue(DeploymentSetting id) const {
  // An override counts even when its text is empty; only an absent one leads to the compiled
  // default.
  const auto it = _builtInOverrides.constFind(id);
  return it != _builtInOverrides.constEnd() ? *it : compiledDefault(id);
}

DeploymentSettings::Source DeploymentSettings::source(DeploymentSetting id) const {
  // Empty stands for "not set" in both layers, which works because blank texts are never stored in
  // either map.
  if (!environmentValue(id).isEmpty()) return Source::environment;
  if (!fileValue(id).isEmpty()) return Source::file;
  return Source::builtIn;
}

QString DeploymentSettings::value(DeploymentSetting id) const {
  // With "a" in the environment and "b" in the file the result is "a"; "b" takes effect once the
  // variable is gone and load() has run again.
  switch (source(id)) {
    case Source::environment:
      return environmentValue(id);
    case Source::file:
      return fileValue(id);
    case Source::builtIn:
      break;
  }
  return builtInValue(id);
}

bool DeploymentSettings::setFileValue(DeploymentSetting id, const QString& text, QString* error) {
  // Changes are made on a copy, so a failed write leaves the values in use as they were.
  QMap<QString, QString> next = _file;
  const QString key = QString::fromLatin1(info(id).fileKey);
  const QString v = text.trimmed();
  if (const QString problem = deploymentValueProblem(id, v); !problem.isEmpty()) {
    if (error) *error = problem;
    qCWarning(lcDeploy).noquote() << "value not stored (control character):" << info(id).fileKey;
    return false;
  }
  // Blank text removes the entry, and the built-in value shows again unless the environment sets
  // one.
  if (v.isEmpty())
    next.remove(key);
  else
    next.insert(key, v);
  // An unchanged value needs no write, except after a file that could not be used: _file is empty
  // then, and writing replaces that file and ends the warning.
  if (next == _file && _warning.isEmpty()) return true;
  QString why;
  if (!writeFile(next, &why)) {
    if (error) *error = why;
    qCWarning(lcDeploy).noquote() << "services file not written:" << _filePath << "-" << why;
    return false;
  }
  _file = next;
  _warning.clear();
  apply();
  return true;
}

bool DeploymentSettings::writeFile(const QMap<QString, QString>& values, QString* error) const {
  const QFileInfo fi(_filePath);
  QDir dir = fi.absoluteDir();
  if (!dir.exists()) {
    if (!QDir().mkpath(dir.absolutePath())) {
      *error = QStringLiteral("无法创建文件夹");
      return false;
    }
    // Only a folder created here is made owner-only; the permissions of an existing one are left
    // alone.
    QFile::setPermissions(dir.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  Json root = Json::object();
  // Only catalogue keys that have a value are written, so other entries of an earlier file do not
  // survive a save.
  for (const DeploymentSettingInfo& i : catalogue()) {
    const QString v = values.value(QString::fromLatin1(i.fileKey));
    if (!v.isEmpty()) root[i.fileKey] = toStd(v);
  }
  // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure before
  // that keeps the previous file.
  QSaveFile f(_filePath);
  if (!f.open(QIODevice::WriteOnly)) {
    *error = f.errorString();
    return false;
  }
  // Owner-only before the first byte: the file may hold keys.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const std::string text = root.dump(2) + "\n";
  // The result is not checked here because commit() fails after a write error.
  f.write(text.data(), qint64(text.size()));
  if (!f.commit()) {
    *error = f.errorString();
    return false;
  }
  // Repeated on the final path once the file is in place; a failure here does not fail the save.
  QFile::setPermissions(_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

void DeploymentSettings::apply() {
  using S = DeploymentSetting;
  // The two terrain settings are not copied below; value() gives them.
  MsgApiConfig& api = MsgApiConfig::instance();
  api.baseUrl = value(S::serviceBaseUrl);
  api.publicFileBaseUrl = value(S::publicFileBaseUrl);
  api.aiBaseUrl = value(S::aiBaseUrl);
  api.aiApiKey = value(S::aiApiKey);
  api.aiFormat = aiWireFormatFromText(value(S::aiFormat));
  api.aiModel = value(S::aiModel);
  AgentNetConfig& net = AgentNetConfig::instance();
  net.webServiceBaseUrl = value(S::agentWebServiceUrl);
  net.osmGeocoderHost = value(S::osmGeocoderHost);
  net.overpassEndpoint = value(S::overpassEndpoint);
  // Emitted after the last field is set, so a directly connected slot sees the complete new state.
  // It is sent even when no value differs.
  emit changed();
}

void DeploymentSettings::useForTesting(const QString& filePath,
                                       const QMap<DeploymentSetting, QString>& builtIns) {
  // Both are replaced before load(), which reads the new path and applies the result. Environment
  // variables still come before either.
  _filePath = filePath;
  _builtInOverrides = builtIns;
  load();
}

AiWireFormat aiWireFormatFromText(const QString& text) {
  // Case and outer spaces do not matter, so " JSON " selects json. Any other text, empty included,
  // gives mivo.
  return text.trimmed().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0
             ? AiWireFormat::json
             : AiWireFormat::mivo;
}

}  // namespace terrakit
