#include "features/attributes/forestry_dict_store.h"

#include "features/attributes/forestry_dict_codec.h"

#include "core/async/parallel.h"
#include "core/async/when_finished.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace terrakit {

namespace {

ForestryDictStore* g_installed = nullptr;

// Parts of a cache key; U+0000 never occurs in a key, a code or a query.
QString cacheKey(std::initializer_list<QString> parts) {
  return QStringList(parts).join(QChar(u'\0'));
}

DictMeta meta(const char* key, const char* label, QStringList fields, bool tree, const char* note) {
  const QString k = QString::fromUtf8(key);
  return DictMeta{k,
                  QString::fromUtf8(label),
                  QStringLiteral("dict-") + k + QStringLiteral(".json"),
                  std::move(fields),
                  tree,
                  QString::fromUtf8(note)};
}

// What the packed bundle holds of one dictionary.
struct DictFacts {
  int entries = 0;
  int depth = 0;
  QStringList groups;
};

DictFacts factsOf(const Json& all, const QString& file) {
  DictFacts f;
  const Json* facts = jsonField(all, file.toStdString().c_str());
  if (!facts || !facts->is_object()) return f;
  if (const Json* n = jsonField(*facts, "entries"); n && n->is_number_integer())
    f.entries = n->get<int>();
  if (const Json* d = jsonField(*facts, "depth"); d && d->is_number_integer())
    f.depth = d->get<int>();
  if (const Json* g = jsonField(*facts, "groups"); g && g->is_array())
    for (const Json& name : *g)
      if (name.is_string()) f.groups << fromStd(name.get<std::string>());
  return f;
}

// Above this many entries the model is told to search rather than list.
constexpr int kSearchHintEntries = 1000;

// The note says what the dictionary covers and how many entries the bundle really has, so the
// model is never promised codes that are absent.
QString noteWithFacts(const DictMeta& m, const DictFacts& f) {
  QString topic = m.note;
  if (m.key == u"region-yunnan") {
    static const QStringList levels{"省", "市", "县", "乡", "村"};
    topic = levels.mid(0, std::clamp(f.depth, 1, int(levels.size()))).join(u'/') +
            QStringLiteral("树形编码");
  } else if (m.key == u"tree-species" && !f.groups.isEmpty()) {
    topic += QStringLiteral("，分组：") + f.groups.join(u'/');
  }
  if (f.entries == 0) return topic + QStringLiteral("（内置数据暂无条目）");
  QString amount = QStringLiteral("共%1条").arg(f.entries);
  if (f.entries > kSearchHintEntries) amount += QStringLiteral("，请用搜索而非全量读取");
  return topic + u'（' + amount + u'）';
}

QList<DictMeta> buildCatalog() {
  QList<DictMeta> all{
      meta("land-type", "地类", {"DI_LEI", "XZ_DI_LEI", "Q_DI_LEI"}, true, "林地/非林地分类"),
      meta("forest-category", "森林类别", {"SEN_LIN_LB"}, true, "公益林/商品林"),
      meta("forest-type", "林种", {"LIN_ZHONG", "XZ_L_Z", "Q_L_Z"}, true, "防护林/用材林/经济林等"),
      meta("origin", "起源", {"QI_YUAN", "Q_QI_YUAN"}, false, "天然/人工及细分"),
      meta("tree-species", "树种", {"YOU_SHI_SZ", "Q_YSSZ", "XZ_YOU_SHI_SZ"}, false, "6位树种代码"),
      meta("slope", "坡度", {"PO_DU"}, false, "平/缓/斜/陡/急/险"),
      meta("slope-position", "坡位", {"PO_WEI"}, false, "脊/上/中/下/谷/平地/全坡"),
      meta("aspect", "坡向", {"PO_XIANG"}, false, "8方位 + 无坡向"),
      meta("terrain", "地貌", {"DI_MAO"}, false, "极高山~平原"),
      meta("ownership", "权属",
           {"LD_QS", "XZ_LD_QS", "Q_LD_QS", "TDSYQS", "LMQS", "LMSYQS", "qsxz"}, false,
           "国有/集体/个人/其他"),
      meta("traffic", "交通区位", {"KE_JI_DU"}, false, "一级~五级"),
      meta("protection-level", "林地保护等级", {"BH_DJ"}, false, "I~IV级"),
      meta("quality-level", "林地质量等级", {"ZL_DJ"}, false, "I~V级"),
      meta("disaster", "灾害类型", {"DISPE"}, false, "病虫害/火灾/气候灾害等"),
      meta("soil-type", "土壤类型", {"TU_RANG_LX"}, true, "土纲~土类"),
      meta("site-type-yunnan", "立地类型（云南）", {}, true, "云南立地类型组/立地类型"),
      meta("community-structure", "群落结构", {}, false, "完整/复杂/简单结构"),
      meta("forest-layer", "林层", {}, false, "单层/复层"),
      meta("natural-regeneration", "天然更新等级", {}, false, "良好/中等/不良"),
      meta("naturalness", "自然度", {}, false, "Ⅰ~Ⅲ级"),
      meta("tree-health", "森林健康度", {}, false, "健康/较健康/亚健康/不健康"),
      meta("timber-quality", "材质等级", {}, false, "商品材/半商品材/薪材"),
      meta("sovereignty", "事权等级", {"SHI_QUAN_D"}, false, "国家级/地方级"),
      meta("public-forest-protection", "公益林保护等级", {"GJGYL_BHDJ"}, true,
           "国家级/地方公益林分级"),
      meta("project-category", "工程类别", {"G_CHENG_LB"}, false, "天保/三北/退耕还林等"),
      meta("project-type", "工程类型", {}, false, "林业工程类型"),
      meta("survey-method", "调查方法", {}, false, "全小班/样地/目测/角规测树"),
      meta("region-yunnan", "云南行政区", {"SHENG", "XIAN", "XIANG", "CUN"}, true, "行政区划"),
  };
  const Json facts = Json::parse(_builtInDictFacts().toStdString(), nullptr, false);
  for (DictMeta& m : all) m.note = noteWithFacts(m, factsOf(facts, m.file));
  return all;
}

const QHash<QString, int>& byKey() {
  static const QHash<QString, int> index = [] {
    QHash<QString, int> out;
    const QList<DictMeta>& all = ForestryDictStore::catalog();
    for (int i = 0; i < all.size(); ++i) out.insert(all[i].key, i);
    return out;
  }();
  return index;
}

const QHash<QString, QString>& fieldToKey() {
  static const QHash<QString, QString> index = [] {
    QHash<QString, QString> out;
    for (const DictMeta& m : ForestryDictStore::catalog())
      for (const QString& f : m.fields) out.insert(f.toLower(), m.key);
    return out;
  }();
  return index;
}

// A scalar as text: strings as they are, numbers and booleans as JSON writes them; null and
// absent are none.
std::optional<QString> scalarText(const Json& node, const char* key) {
  const Json* v = jsonField(node, key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return fromStd(v->get<std::string>());
  return fromStd(v->dump());
}

template <typename T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

template <typename T>
QFuture<T> failed() {
  return QtFuture::makeExceptionalFuture<T>(std::current_exception());
}

}  // namespace

Json DictMeta::toJson() const {
  Json out{{"key", toStd(key)}, {"label", toStd(label)}};
  if (!fields.isEmpty()) {
    Json list = Json::array();
    for (const QString& f : fields) list.push_back(toStd(f));
    out["fields"] = std::move(list);
  }
  if (tree) out["tree"] = true;
  out["note"] = toStd(note);
  return out;
}

Json DictEntry::toJson() const {
  Json out{{"code", toStd(code)}, {"name", toStd(name)}};
  if (note && !note->isEmpty()) out["note"] = toStd(*note);
  if (group && !group->isEmpty()) out["group"] = toStd(*group);
  if (!path.isEmpty()) out["path"] = toStd(path.join(QStringLiteral(" / ")));
  return out;
}

ForestryDictStore::ForestryDictStore()
    : ForestryDictStore(_builtInDictBundle(), _decodeDictBundle) {}

ForestryDictStore::ForestryDictStore(QByteArray bundleText, BundleDecoder decoder)
    : _bundleText(std::move(bundleText)),
      _decoder(std::move(decoder)),
      _context(std::make_unique<QObject>()) {}

ForestryDictStore::~ForestryDictStore() = default;

ForestryDictStore& ForestryDictStore::instance() {
  static ForestryDictStore builtIn;
  return g_installed ? *g_installed : builtIn;
}

void ForestryDictStore::setInstance(ForestryDictStore* store) { g_installed = store; }

const QList<DictMeta>& ForestryDictStore::catalog() {
  static const QList<DictMeta> all = buildCatalog();
  return all;
}

QString ForestryDictStore::catalogDigest() {
  QStringList items;
  for (const DictMeta& m : catalog()) {
    QString item = m.key + u'(' + m.label + u')';
    if (!m.fields.isEmpty()) item += u'←' + m.fields.mid(0, 3).join(u'/');
    items << item;
  }
  return items.join(u'；');
}

std::optional<DictMeta> ForestryDictStore::resolve(const QString& keyOrField) {
  if (const auto it = byKey().constFind(keyOrField); it != byKey().constEnd())
    return catalog()[*it];
  if (const auto it = fieldToKey().constFind(keyOrField.toLower()); it != fieldToKey().constEnd())
    return catalog()[byKey().value(*it)];
  return std::nullopt;
}

QString ForestryDictStore::_normCode(const QString& code) {
  const QString t = code.trimmed();
  qsizetype i = 0;
  while (i + 1 < t.size() && t[i] == u'0') ++i;
  return t.mid(i);
}

const Json& ForestryDictStore::_ensureBundle() {
  if (!_bundle) _bundle = _decoder(_bundleText);
  return *_bundle;
}

const ForestryDictStore::Loaded& ForestryDictStore::_ensure(const QString& key) {
  ++_ensures;
  if (const auto it = _loaded.constFind(key); it != _loaded.constEnd()) return *it;
  const auto k = byKey().constFind(key);
  if (k == byKey().constEnd()) throw ForestryDictKeyError(QStringLiteral("未知字典：") + key);
  const Json& bundle = _ensureBundle();
  Loaded loaded;
  if (const Json* nodes = jsonField(bundle, catalog()[*k].file.toStdString().c_str());
      nodes && nodes->is_array())
    _flatten(*nodes, {}, loaded.entries);
  for (int i = 0; i < loaded.entries.size(); ++i) {
    loaded.byCode.insert(loaded.entries[i].code, i);  // a later duplicate wins
    const QString norm = _normCode(loaded.entries[i].code);
    if (!loaded.byNormCode.contains(norm)) loaded.byNormCode.insert(norm, i);
  }
  return *_loaded.insert(key, std::move(loaded));
}

void ForestryDictStore::_flatten(const Json& nodes, const QStringList& path,
                                 QList<DictEntry>& out) {
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    const QString code = scalarText(node, "code").value_or(QString());
    const QString name = scalarText(node, "name").value_or(QString());
    if (!code.isEmpty() || !name.isEmpty()) {
      std::optional<QString> note = scalarText(node, "note");
      if (note && note->isEmpty()) note.reset();
      out.push_back(DictEntry{code, name, std::move(note), scalarText(node, "group"), path});
    }
    const Json* children = jsonField(node, "children");
    if (children && children->is_array() && !children->empty())
      _flatten(*children, path + QStringList{name}, out);
  }
}

QFuture<std::optional<DictEntry>> ForestryDictStore::lookupCode(const QString& key,
                                                                const QString& code) {
  const QString ck = cacheKey({QStringLiteral("lc"), key, code});
  if (const auto hit = _codeCache.get(ck)) return ready(hit->value);
  try {
    const Loaded& d = _ensure(key);
    std::optional<DictEntry> found;
    if (const auto it = d.byCode.constFind(code); it != d.byCode.constEnd())
      found = d.entries[*it];
    else if (const auto t = d.byCode.constFind(code.trimmed()); t != d.byCode.constEnd())
      found = d.entries[*t];
    else if (const auto n = d.byNormCode.constFind(_normCode(code)); n != d.byNormCode.constEnd())
      found = d.entries[*n];
    _codeCache.put(ck, Cached<DictEntry>{found});
    return ready(std::move(found));
  } catch (...) {
    return failed<std::optional<DictEntry>>();
  }
}

QFuture<QList<DictEntry>> ForestryDictStore::search(const QString& key, const QString& query,
                                                    int limit) {
  const QString q = query.trimmed();
  if (q.isEmpty()) return ready(QList<DictEntry>());
  const QString ck = cacheKey({QStringLiteral("se"), key, QString::number(limit), q});
  if (auto hit = _searchCache.get(ck)) return ready(std::move(*hit));
  try {
    QList<DictEntry> out;
    for (const DictEntry& e : _ensure(key).entries) {
      if (out.size() >= limit) break;
      if (e.name.contains(q) || e.code.startsWith(q)) out.push_back(e);
    }
    _searchCache.put(ck, out);
    return ready(std::move(out));
  } catch (...) {
    return failed<QList<DictEntry>>();
  }
}

QFuture<QList<DictEntry>> ForestryDictStore::list(const QString& key, int limit) {
  const QString ck = cacheKey({QStringLiteral("li"), key, QString::number(limit)});
  if (auto hit = _listCache.get(ck)) return ready(std::move(*hit));
  try {
    const QList<DictEntry> out = _ensure(key).entries.mid(0, std::max(limit, 0));
    _listCache.put(ck, out);
    return ready(out);
  } catch (...) {
    return failed<QList<DictEntry>>();
  }
}

QFuture<int> ForestryDictStore::count(const QString& key) {
  try {
    return ready(int(_ensure(key).entries.size()));
  } catch (...) {
    return failed<int>();
  }
}

const QList<QPair<QString, Json>>& ForestryDictStore::_ensureFieldMap() {
  if (!_fieldMap) {
    QList<QPair<QString, Json>> map;
    const Json* mapping = jsonField(_ensureBundle(), "field-mapping.json");
    if (const Json* fields = mapping ? jsonField(*mapping, "fields") : nullptr;
        fields && fields->is_object()) {
      for (auto it = fields->begin(); it != fields->end(); ++it)
        map.push_back({fromStd(it.key()), it.value()});
    }
    _fieldMap = std::move(map);
  }
  return *_fieldMap;
}

Json ForestryDictStore::_asFieldInfo(const QString& field, const Json& record) {
  Json out{{"field", toStd(field)}};
  if (record.is_object())
    for (auto it = record.begin(); it != record.end(); ++it) out[it.key()] = it.value();
  return out;
}

QFuture<std::optional<Json>> ForestryDictStore::lookupField(const QString& field) {
  const QString ck = cacheKey({QStringLiteral("lf"), field});
  if (const auto hit = _fieldCache.get(ck)) return ready(hit->value);
  try {
    const QList<QPair<QString, Json>>& map = _ensureFieldMap();
    std::optional<Json> found;
    for (const auto& [name, record] : map) {
      if (name == field) {
        found = _asFieldInfo(name, record);
        break;
      }
    }
    if (!found) {
      const QString lower = field.toLower();
      for (const auto& [name, record] : map) {
        if (name.toLower() == lower) {
          found = _asFieldInfo(name, record);
          break;
        }
      }
    }
    _fieldCache.put(ck, Cached<Json>{found});
    return ready(std::move(found));
  } catch (...) {
    return failed<std::optional<Json>>();
  }
}

QFuture<QList<Json>> ForestryDictStore::searchField(const QString& query) {
  const QString q = query.trimmed();
  if (q.isEmpty()) return ready(QList<Json>());
  const QString ck = cacheKey({QStringLiteral("sf"), QString::number(kFieldSearchLimit), q});
  if (auto hit = _fieldSearchCache.get(ck)) return ready(std::move(*hit));
  try {
    QList<Json> out;
    const QString lower = q.toLower();
    for (const auto& [name, record] : _ensureFieldMap()) {
      if (out.size() >= kFieldSearchLimit) break;
      const QString chinese = scalarText(record, "name").value_or(QString());
      if (name.toLower().contains(lower) || chinese.contains(q))
        out.push_back(_asFieldInfo(name, record));
    }
    _fieldSearchCache.put(ck, out);
    return ready(std::move(out));
  } catch (...) {
    return failed<QList<Json>>();
  }
}

// The steps are joined through watchers rather than QFuture's own continuations: on the Qt
// we build against, adding a continuation to a future a pool thread is finishing at that moment
// could leave the future's lock held and the caller waiting for ever.
QFuture<void> ForestryDictStore::warmUp() {
  if (_warmUp) return *_warmUp;
  const int run = ++_warmUpRuns;
  const QFuture<void> running = _doWarmUp();
  _warmUp = running;
  Completer<void> swallowed;
  whenFinished(running, _context.get(), [this, run, swallowed](const QFuture<void>& f) {
    bool failed = false;
    try {
      QFuture<void>(f).waitForFinished();  // rethrows the warm-up's failure
    } catch (...) {
      failed = true;
    }
    // Forgotten so that a later call starts afresh; the failure is reported to nobody here.
    if (failed && _warmUpRuns == run) _warmUp.reset();
    swallowed.complete();
  });
  return swallowed.future();
}

QFuture<void> ForestryDictStore::_doWarmUp() {
  const auto preload = [this] {
    for (const char* key : {"land-type", "forest-category", "forest-type", "origin", "tree-species",
                            "slope", "slope-position", "aspect", "ownership"}) {
      try {
        _ensure(QString::fromUtf8(key));
      } catch (...) {
        // one dictionary that cannot be loaded does not stop the others
      }
    }
  };
  if (_bundle) {
    preload();
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(QtConcurrent::run(&workPool(), _decoder, _bundleText), _context.get(),
               [this, preload, done](const QFuture<Json>& f) {
                 try {
                   QFuture<Json>(f).waitForFinished();  // rethrows the decoder's failure
                   if (f.resultCount() < 1)
                     throw ForestryDictBundleError(QStringLiteral("词典数据包为空"));
                   _bundle = f.result();
                 } catch (...) {
                   done.fail(std::current_exception());
                   return;
                 }
                 preload();
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
