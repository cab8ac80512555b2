/*
 * Reads the hosts and keys of the online tile services from a settings file and builds the preset
 * base maps from them. readFile turns each value it rejects into an empty string, and
 * presetBaseMaps turns an empty host or key into an unavailable source, so a bad setting does not
 * shorten the list. The file is read at most once per run, through current(), and settings placed
 * by tests take precedence over it.
 */
#include "features/basemaps/builtin_map_sources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include "core/json.h"

namespace terrakit {

namespace {

// Returned by reference so that the setter and current() work on the same object; as a
// function-local static it exists before its first use, whatever the initialization order.
std::optional<BaseMapServiceSettings>& testSettings() {
  static std::optional<BaseMapServiceSettings> settings;
  return settings;
}

// A missing section, a section that is not an object and a value that is not a string all give an
// empty text, which later counts as not configured.
QString textAt(const Json& root, const char* section, const char* key) {
  auto s = root.find(section);
  if (s == root.end() || !s->is_object()) return {};
  auto v = s->find(key);
  if (v == s->end() || !v->is_string()) return {};
  return fromStd(v->get<std::string>());
}

}  // namespace

bool BaseMapServiceSettings::isAcceptableHost(const QString& host) {
  const QUrl url(host, QUrl::StrictMode);
  // Only a bare origin passes, because presetBaseMaps appends a path and query directly to it; a
  // host that already had a path or query would give a malformed tile URL.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
      url.hasFragment() || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
    return false;
  if (url.scheme() == QLatin1String("https")) return true;
  // Keys travel in the query: plain http only where nothing leaves the machine.
  const QString h = url.host();
  // QUrl::host() returns an IPv6 address without its brackets, hence the plain "::1".
  return url.scheme() == QLatin1String("http") &&
         (h == QLatin1String("127.0.0.1") || h == QLatin1String("::1") ||
          h == QLatin1String("localhost"));
}

// With length 2, "a1" passes while "A1" and "a1b" fail. Such a key can stand in a query without
// escaping.
bool BaseMapServiceSettings::isHexKey(const QString& key, int length) {
  if (key.size() != length) return false;
  for (QChar c : key)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  return true;
}

QString BaseMapServiceSettings::defaultPath() {
  const QByteArray env = qgetenv("TERRAKIT_BASEMAP_SERVICES");
  // A path from the environment wins even if no file exists there; the config directory is then
  // not tried.
  if (!env.isEmpty()) return QFile::decodeName(env);
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) return {};
  return QDir(config).filePath(QStringLiteral("terrakit/basemap_services.json"));
}

BaseMapServiceSettings BaseMapServiceSettings::readFile(const QString& path) {
  BaseMapServiceSettings s;
  if (path.isEmpty()) return s;
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  // stat follows symbolic links, so the type and mode tested are the target's. The mode test after
  // it keeps the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and is
  // refused.
  if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  // Keys readable by others are as good as published: such a file is not used.
  if ((st.st_mode & 077) != 0) return s;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return s;
  const QByteArray bytes = f.read(64 * 1024);
  // Without exceptions a parse error yields a discarded value, which is not an object, so the next
  // check returns empty settings. A file cut off by the 64 KiB read limit usually ends there too.
  const Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                /*allow_exceptions=*/false);
  if (!root.is_object()) return s;

  const auto host = [&](const char* section) {
    // Trailing slashes go because the appended paths begin with one; otherwise the URL would
    // contain "//" after the host.
    QString h = textAt(root, section, "host").trimmed();
    while (h.endsWith(QLatin1Char('/'))) h.chop(1);
    return isAcceptableHost(h) ? h : QString();
  };
  const auto key = [&](const char* section, const char* name, int length) {
    const QString k = textAt(root, section, name).trimmed();
    return isHexKey(k, length) ? k : QString();
  };
  s.tileHost = host("tileService");
  s.tileToken = key("tileService", "token", 64);
  s.wmtsHost = host("wmtsService");
  s.wmtsToken = key("wmtsService", "token", 32);
  s.satelliteHost = host("satelliteService");
  s.satelliteAccessKey = key("satelliteService", "accessKey", 32);
  s.satelliteToken = key("satelliteService", "token", 32);
  return s;
}

const BaseMapServiceSettings& BaseMapServiceSettings::current() {
  // Tested on every call, so test settings take effect even after the file has been read. The
  // static below is initialized once, so later edits to the file show only in the next run.
  if (testSettings()) return *testSettings();
  static const BaseMapServiceSettings settings = readFile(defaultPath());
  return settings;
}

void BaseMapServiceSettings::setCurrentForTesting(std::optional<BaseMapServiceSettings> settings) {
  // Passing none makes current() return the file's settings again.
  testSettings() = std::move(settings);
}

QString BaseMapServiceSettings::mask(QString text) const {
  // Empty keys are skipped because replacing an empty string would insert "****" between all the
  // characters of the text.
  for (const QString* k : {&tileToken, &wmtsToken, &satelliteAccessKey, &satelliteToken})
    if (!k->isEmpty()) text.replace(*k, QStringLiteral("****"));
  return text;
}

QList<std::shared_ptr<BaseMapSource>> presetBaseMaps() {
  return presetBaseMaps(BaseMapServiceSettings::current());
}

QList<std::shared_ptr<BaseMapSource>> presetBaseMaps(const BaseMapServiceSettings& s) {
  QList<std::shared_ptr<BaseMapSource>> list;
  const auto add = [&](const char* name, const QString& host, const QString& pathAndQuery,
                       bool flipY, bool configured) {
    auto source = std::make_shared<BaseMapSource>();
    source->name = QString::fromUtf8(name);
    // The URL is built even when the service is not configured; `available` is what marks it
    // unusable.
    source->url = host + pathAndQuery;
    source->flipY = flipY;
    source->available = configured && !host.isEmpty();
    list << source;
  };
  const bool tile = !s.tileToken.isEmpty();
  // "{z}", "{x}" and "{y}" stay in the template until BaseMapSource::tileUrl fills them in for
  // each tile.
  const QString tileQuery =
      QStringLiteral("/{z}/{x}/{y}?tmsIds=w&format=webp&token=") + s.tileToken;
  add("星图标注", s.tileHost, QStringLiteral("/base/v1/cia") + tileQuery, false, tile);
  add("星图影像", s.tileHost, QStringLiteral("/base/v1/img") + tileQuery, false, tile);
  add("星图矢量", s.tileHost, QStringLiteral("/base/v1/vec") + tileQuery, false, tile);

  const bool wmts = !s.wmtsToken.isEmpty();
  // The layer name goes in twice: "img" gives the path "/img_w/wmts" and the parameter
  // "LAYER=img".
  const auto wmtsPath = [&](const char* layer) {
    const QString l = QLatin1String(layer);
    return QStringLiteral("/") + l +
           QStringLiteral("_w/wmts?SERVICE=WMTS&REQUEST=GetTile&VERSION=1.0.0&LAYER=") + l +
           QStringLiteral(
               "&STYLE=default&TILEMATRIXSET=w&FORMAT=tiles&TILEMATRIX={z}&TILEROW={y}"
               "&TILECOL={x}&tk=") +
           s.wmtsToken;
  };
  add("天地图影像", s.wmtsHost, wmtsPath("img"), false, wmts);
  add("天地图标注", s.wmtsHost, wmtsPath("cva"), false, wmts);
  add("天地图矢量", s.wmtsHost, wmtsPath("vec"), false, wmts);

  // The only preset with flipped rows: at level 3, row 0 is requested as row 7. It needs both the
  // access key and the token to be available.
  add("吉林一号", s.satelliteHost,
      QStringLiteral("/getMap/{z}/{x}/{y}?mk=") + s.satelliteAccessKey + QStringLiteral("&tk=") +
          s.satelliteToken,
      true, !s.satelliteAccessKey.isEmpty() && !s.satelliteToken.isEmpty());
  return list;
}

}  // namespace terrakit
