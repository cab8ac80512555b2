/*
 * Keeps named style schemes in one JSON file and converts each between a StyleScheme and its JSON
 * object. save, list and get queue a task on the store's single thread; the task reads the whole
 * file through _loadMap, and save then rewrites it through _saveMap. Only the file path is cached
 * between operations, so a task sees what the file holds at that moment. The file's object is
 * keyed by scheme name, and a save goes ahead only when that object could be read. Errors are
 * thrown inside the task, not at the call that queued it.
 */
#include "core/agent/style_scheme_store.h"

#include "core/app_clock.h"
#include "core/platform/platform_services.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace terrakit {

namespace {

// A number or boolean becomes its JSON text, so 3 gives "3" and true gives "true"; null gives an
// empty text.
QString textOf(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_null()) return QString();
  return fromStd(value.dump());
}

// Absent and null both give nullopt, while an empty object gives an empty map, which hasClassify
// rejects in the case of the colours.
std::optional<StyleValueMap> readValueMap(const Json& json, const char* key) {
  const Json* v = jsonField(json, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw StyleSchemeError(QStringLiteral("方案成员 %1 不是对象。").arg(key));
  StyleValueMap out;
  for (auto it = v->begin(); it != v->end(); ++it)
    out.append({fromStd(it.key()), textOf(it.value())});
  return out;
}

Json writeValueMap(const StyleValueMap& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[toStd(key)] = toStd(value);
  return out;
}

}  // namespace

// An empty stored text still counts as found, which is why the result is optional and not just a
// QString.
std::optional<QString> styleValueLookup(const StyleValueMap& map, const QString& key) {
  for (const auto& [k, v] : map) {
    if (k == key) return v;
  }
  return std::nullopt;
}

QDateTime StyleScheme::currentTime() {
  return QDateTime::fromMSecsSinceEpoch(AppClock::current()->nowMs()).toLocalTime();
}

bool StyleScheme::hasClassify() const {
  return classifyField.has_value() && valueColors.has_value() && !valueColors->isEmpty();
}

Json StyleScheme::toJson() const {
  Json out = Json::object();
  out["name"] = toStd(name);
  if (filter) {
    Json list = Json::array();
    for (const Json& item : *filter) list.push_back(item);
    out["filter"] = list;
  }
  if (classifyField) out["classifyField"] = toStd(*classifyField);
  if (valueColors) out["valueColors"] = writeValueMap(*valueColors);
  if (valueLabels) out["valueLabels"] = writeValueMap(*valueLabels);
  // Converting to local time first keeps the text free of a zone offset, and fromJson reads such a
  // text back as local time.
  out["updatedAt"] = toStd(updatedAt.toLocalTime().toString(Qt::ISODateWithMs));
  return out;
}

StyleScheme StyleScheme::fromJson(const Json& json, const QDateTime& readingTime) {
  if (!json.is_object()) throw StyleSchemeError(QStringLiteral("方案不是对象。"));
  StyleScheme s;
  const Json* name = jsonField(json, "name");
  if (name && !name->is_null() && !name->is_string())
    throw StyleSchemeError(QStringLiteral("方案名称不是文本。"));
  s.name = name && name->is_string() ? fromStd(name->get<std::string>()) : QString();
  if (const Json* filter = jsonField(json, "filter"); filter && !filter->is_null()) {
    if (!filter->is_array()) throw StyleSchemeError(QStringLiteral("方案筛选不是数组。"));
    QList<Json> items;
    for (const Json& item : *filter) {
      // From [1, {"a": 2}] only the object stays; if nothing stays, the filter is still set, as an
      // empty list.
      if (item.is_object()) items.append(item);
    }
    s.filter = items;
  }
  if (const Json* field = jsonField(json, "classifyField"); field && !field->is_null()) {
    if (!field->is_string()) throw StyleSchemeError(QStringLiteral("方案分类字段不是文本。"));
    s.classifyField = fromStd(field->get<std::string>());
  }
  s.valueColors = readValueMap(json, "valueColors");
  s.valueLabels = readValueMap(json, "valueLabels");
  // Set before the parse, so a text that is no valid time leaves this value standing, while a
  // member that is not text throws.
  s.updatedAt = readingTime;
  if (const Json* at = jsonField(json, "updatedAt"); at && !at->is_null()) {
    if (!at->is_string()) throw StyleSchemeError(QStringLiteral("方案时间不是文本。"));
    const QDateTime parsed =
        QDateTime::fromString(fromStd(at->get<std::string>()), Qt::ISODateWithMs);
    if (parsed.isValid()) s.updatedAt = parsed.toLocalTime();
  }
  return s;
}

namespace {
StyleSchemeStore* g_installed = nullptr;
}  // namespace

StyleSchemeStore& StyleSchemeStore::instance() {
  if (g_installed) return *g_installed;
  static StyleSchemeStore store;
  return store;
}

// The pointer is borrowed: the installed store must outlive its use through instance(), so call
// this with nullptr before destroying it.
void StyleSchemeStore::setInstance(StyleSchemeStore* store) { g_installed = store; }

StyleSchemeStore::DirectoryProvider StyleSchemeStore::defaultDirectoryProvider() {
  // The directory is looked up when the provider is called from _ensureFile, not when the store is
  // constructed.
  return [] {
    auto* paths = PlatformServices::instance().pathProvider();
    const QString support = paths ? paths->applicationSupportDirectory() : QString();
    if (support.isEmpty()) return QString();
    return QDir(support).filePath(QStringLiteral("agent"));
  };
}

StyleSchemeStore::StyleSchemeStore(DirectoryProvider directoryProvider)
    : _directoryProvider(std::move(directoryProvider)) {
  // With one thread, the load, change and write of one save cannot interleave with those of
  // another and drop its scheme.
  _queue.setMaxThreadCount(1);
}

// Tasks capture `this`, so the queued ones must finish before the members are destroyed.
StyleSchemeStore::~StyleSchemeStore() { _queue.waitForDone(); }

QString StyleSchemeStore::_ensureFile() {
  if (!_file.isEmpty()) return _file;
  const QString dir = _directoryProvider ? _directoryProvider() : QString();
  if (dir.isEmpty()) throw StyleSchemeError(QStringLiteral("无法确定方案文件的保存位置。"));
  // _file is set only once the directory exists, so after a failure the next call asks the
  // provider and tries again.
  if (!QDir().mkpath(dir))
    throw StyleSchemeError(QStringLiteral("无法创建方案目录：") + QDir::toNativeSeparators(dir));
  _file = QDir(dir).filePath(QStringLiteral("style_schemes.json"));
  return _file;
}

StyleSchemeStore::Loaded StyleSchemeStore::_loadMap() {
  Loaded loaded;
  const QString path = _ensureFile();
  QFile file(path);
  // A missing file counts as readable and empty, which lets the first save create it.
  if (!file.exists()) return loaded;
  if (!file.open(QIODevice::ReadOnly)) {
    loaded.readable = false;
    return loaded;
  }
  const QByteArray bytes = file.readAll();
  // With exceptions off, broken text yields a discarded value, so it fails the object test below
  // just as an empty file or [1, 2] does.
  const Json root = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                /*allow_exceptions=*/false);
  if (!root.is_object()) {
    loaded.readable = false;
    return loaded;
  }
  // Schemes without a usable time share this one moment, so list() sees them as equal and leaves
  // them in loaded order.
  const QDateTime readingTime = StyleScheme::currentTime();
  for (auto it = root.begin(); it != root.end(); ++it) {
    try {
      StyleScheme scheme = StyleScheme::fromJson(it.value(), readingTime);
      // The key wins over the "name" member, because _saveMap writes by key and save and get
      // search by this name.
      scheme.name = fromStd(it.key());
      loaded.schemes.append(std::move(scheme));
    } catch (const StyleSchemeError&) {
      // One malformed scheme costs only itself.
    }
  }
  return loaded;
}

void StyleSchemeStore::_saveMap(const QList<StyleScheme>& schemes) {
  Json root = Json::object();
  for (const StyleScheme& s : schemes) root[toStd(s.name)] = s.toJson();
  const std::string text = root.dump();
  // QSaveFile writes to a temporary file and replaces the target at commit(); if a step fails
  // before that, the old file stays as it was.
  QSaveFile out(_ensureFile());
  if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), qint64(text.size())) < 0 ||
      !out.commit()) {
    throw StyleSchemeError(QStringLiteral("无法写入方案文件：") + out.errorString());
  }
}

QFuture<void> StyleSchemeStore::save(const StyleScheme& scheme) {
  return QtConcurrent::run(&_queue, [this, scheme] {
    Loaded loaded = _loadMap();
    if (!loaded.readable) {
      throw StyleSchemeError(QStringLiteral("方案文件无法读取，为免覆盖其中内容未保存：") +
                             QDir::toNativeSeparators(_file));
    }
    // Saving B over A, B, C gives A, B, C with the new B in the middle.
    auto it = std::find_if(loaded.schemes.begin(), loaded.schemes.end(),
                           [&](const StyleScheme& s) { return s.name == scheme.name; });
    if (it != loaded.schemes.end()) {
      *it = scheme;
    } else {
      loaded.schemes.append(scheme);
    }
    _saveMap(loaded.schemes);
  });
}

QFuture<QList<StyleScheme>> StyleSchemeStore::list() {
  return QtConcurrent::run(&_queue, [this] {
    QList<StyleScheme> schemes = _loadMap().schemes;
    std::stable_sort(
        schemes.begin(), schemes.end(),
        [](const StyleScheme& a, const StyleScheme& b) { return a.updatedAt > b.updatedAt; });
    return schemes;
  });
}

QFuture<std::optional<StyleScheme>> StyleSchemeStore::get(const QString& name) {
  return QtConcurrent::run(&_queue, [this, name]() -> std::optional<StyleScheme> {
    // An unreadable file gives an empty list here, so the caller gets nullopt just as for an
    // unknown name.
    for (const StyleScheme& s : _loadMap().schemes) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  });
}

}  // namespace terrakit
