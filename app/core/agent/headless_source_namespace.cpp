/*
 * Keeps the file tables of one session, each under a logical name used in SQL and a physical name
 * that carries a key made from the session id. Registering passes the file and its physical name
 * to a worker and records the table once the worker reports success. Before SQL runs, its
 * references are rewritten from logical to physical names, and texts can be turned back the other
 * way. The entries sit in a shared block, so that a registration still under way can tell whether
 * its session is gone.
 */
#include "core/agent/headless_source_namespace.h"

#include "core/agent/sql_table_analysis.h"

#include <QRegularExpression>

#include <algorithm>

namespace terrakit {

namespace {

// One worker serves the whole process. register_ copies it at the start of each call, so
// installing another affects later registrations only.
HeadlessFileWorker& fileWorkerSlot() {
  static HeadlessFileWorker worker;
  return worker;
}

QString namespaceKeyOf(const QString& sessionId) {
  const QString id = sessionId.trimmed();
  if (id.isEmpty()) return {};
  constexpr quint64 kOffsetBasis = 14695981039346656037ULL;
  constexpr quint64 kPrime = 1099511628211ULL;
  constexpr quint64 kLow63 = (quint64(1) << 63) - 1;
  quint64 hash = kOffsetBasis;
  // FNV-1a over the UTF-16 units, with the top bit cleared after each step. The same trimmed id
  // must keep giving the same key, as the physical names are built from it; a blank id gives no
  // key.
  for (const QChar unit : id) hash = ((hash ^ unit.unicode()) * kPrime) & kLow63;
  return QString::number(hash, 16);
}

QString physicalName(const QString& key, const QString& logical) {
  // Key "1a2b" and table "roads" give "__agent_1a2b_roads"; without a key both names are the same.
  return key.isEmpty() ? logical : QStringLiteral("__agent_") + key + u'_' + logical;
}

const Json* field(const Json& map, const char* key) { return jsonField(map, key); }

}  // namespace

Json HeadlessTable::toJson() const {
  Json columnsJson = Json::array();
  for (const QString& c : columns) columnsJson.push_back(toStd(c));
  Json j = Json::object();
  j["table"] = toStd(table);
  j["source_path"] = toStd(sourcePath);
  j["layer_index"] = layerIndex;
  j["geometry_type"] = toStd(geometryType);
  j["feature_count"] = featureCount;
  j["columns"] = std::move(columnsJson);
  j["source"] = "file";
  return j;
}

HeadlessSourceNamespace::HeadlessSourceNamespace(const QString& sessionId)
    : _namespaceKey(namespaceKeyOf(sessionId)), _data(std::make_shared<Data>()) {}

// The copy gets its own block, so later changes on one side do not show on the other.
// Registrations already running for the original end up in the original only.
HeadlessSourceNamespace::HeadlessSourceNamespace(const HeadlessSourceNamespace& other)
    : _namespaceKey(other._namespaceKey), _data(std::make_shared<Data>(*other._data)) {}

HeadlessSourceNamespace& HeadlessSourceNamespace::operator=(const HeadlessSourceNamespace& other) {
  if (this != &other) {
    _namespaceKey = other._namespaceKey;
    // A new block replaces the old one, so registrations still running for the former contents
    // find it gone and add nothing here.
    _data = std::make_shared<Data>(*other._data);
  }
  return *this;
}

void HeadlessSourceNamespace::installFileWorker(HeadlessFileWorker worker) {
  fileWorkerSlot() = std::move(worker);
}

const HeadlessFileWorker& HeadlessSourceNamespace::fileWorker() { return fileWorkerSlot(); }

QString HeadlessSourceNamespace::sanitizeTableName(const QString& name) {
  static const QRegularExpression kExtension(QStringLiteral("\\.[^.]+$"));
  static const QRegularExpression kSeparators(QStringLiteral("[/\\\\]"));
  QString s = name;
  // "/data/my roads.shp" loses its extension, then its folders, and ends as "my_roads". "2020.shp"
  // becomes "t_2020", since a name may not start with a digit.
  s.remove(kExtension);
  s = s.split(kSeparators).constLast();
  for (QChar& c : s) {
    const char16_t u = c.unicode();
    const bool keep = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                      (u >= u'0' && u <= u'9') || u == u'_' || (u >= 0x4E00 && u <= 0x9FA5);
    if (!keep) c = u'_';
  }
  if (s.isEmpty() || (s[0] >= u'0' && s[0] <= u'9')) s.prepend(QStringLiteral("t_"));
  return s;
}

QString HeadlessSourceNamespace::qualifyTableName(const QString& name) const {
  return physicalName(_namespaceKey, sanitizeTableName(name));
}

void HeadlessSourceNamespace::enter(Data& data, const QString& key, const HeadlessTable& table) {
  // Sanitizing a second time leaves a finished name unchanged, so the physical name made here
  // equals the one register_ gave the worker.
  const QString logical = sanitizeTableName(table.table);
  HeadlessTable stored = table;
  stored.table = logical;
  Entry entry{logical, std::move(stored), physicalName(key, logical)};
  auto it = std::find_if(data.entries.begin(), data.entries.end(),
                         [&](const Entry& e) { return e.logical == logical; });
  // One entry per logical name: registering again replaces it in place and keeps its position.
  // Files whose names sanitize alike share an entry, and the later one wins.
  if (it != data.entries.end()) {
    *it = std::move(entry);
  } else {
    data.entries.push_back(std::move(entry));
  }
}

void HeadlessSourceNamespace::registerMetadata(const HeadlessTable& table) {
  enter(*_data, _namespaceKey, table);
}

QFuture<Json> HeadlessSourceNamespace::register_(const QString& path,
                                                 const AgentCancellationToken& token,
                                                 int layerIndex, AgentWorkerProgress onProgress,
                                                 const QString& tableName) {
  const QString logical = sanitizeTableName(tableName.trimmed().isEmpty() ? path : tableName);
  const HeadlessFileJob job{path, layerIndex, physicalName(_namespaceKey, logical)};
  HeadlessFileWorker worker = fileWorker();
  // With no worker installed, a function that does nothing is passed, so the runner still gets
  // something it can call.
  if (!worker) worker = [](const AgentWorkerChannel&, const HeadlessFileJob&) {};
  QFuture<Json> run =
      runWorkerWithProgress<HeadlessFileJob>(std::move(worker), job, std::move(onProgress), token);
  // The session may be gone when the worker answers; its tables are then left alone.
  std::weak_ptr<Data> data = _data;
  // The continuation gets copies and the weak pointer, not this object, which may be destroyed
  // before the worker is done.
  const QString key = _namespaceKey;
  return run.then([data, key, logical, path, layerIndex](Json result) {
    // A worker that finished although a stop was requested has its answer nested here. Its table
    // is recorded all the same, or SQL could not refer to it.
    const Json* completed = field(result, "completed_result");
    const bool afterStop = completed && completed->is_object();
    // A copy: `result` gains keys below, which may move what `completed` points at.
    const Json src = afterStop ? *completed : result;
    const Json* ok = field(src, "ok");
    if (ok && ok->is_boolean() && ok->get<bool>()) {
      HeadlessTable table;
      table.table = logical;
      table.sourcePath = path;
      table.layerIndex = layerIndex;
      if (const Json* g = field(src, "geometry_type"); g && g->is_string())
        table.geometryType = fromStd(g->get<std::string>());
      if (const Json* n = field(src, "feature_count"); n && n->is_number())
        table.featureCount = n->get<int>();
      if (const Json* cols = field(src, "columns"); cols && cols->is_array()) {
        for (const Json& c : *cols) {
          if (c.is_string()) table.columns.append(fromStd(c.get<std::string>()));
        }
      }
      if (auto d = data.lock()) enter(*d, key, table);
      if (afterStop) {
        result["registered_after_cancellation"] = true;
        // Lifts these facts out of the nested answer to the top level, where a result without a
        // stop carries them.
        for (const char* k : {"feature_count", "geometry_type", "columns", "truncated"}) {
          if (const Json* v = field(src, k)) result[k] = *v;
        }
      }
    }
    // Set on failure too, so the caller learns which name was tried.
    result["table"] = toStd(logical);
    return result;
  });
}

QList<Json> HeadlessSourceNamespace::schemas() const {
  QList<Json> out;
  for (const Entry& e : _data->entries) out.append(e.table.toJson());
  return out;
}

bool HeadlessSourceNamespace::isEmpty() const { return _data->entries.empty(); }

const HeadlessSourceNamespace::Entry* HeadlessSourceNamespace::findByReference(
    const QString& name) const {
  // Ignores case, so "Roads" in SQL finds "roads". The pointer leads into the vector and holds
  // only until the next enter or clear.
  const QString lower = name.toLower();
  for (const Entry& e : _data->entries) {
    if (e.logical.toLower() == lower) return &e;
  }
  return nullptr;
}

bool HeadlessSourceNamespace::referencedIn(const QString& sql) const {
  if (isEmpty()) return false;
  const SqlTableAnalysis analysis = analyzeSqlTables(sql);
  // A name defined by WITH hides a registered table of the same name, so such references do not
  // count.
  return std::any_of(
      analysis.references.cbegin(), analysis.references.cend(),
      [&](const SqlTableReference& r) { return !r.isCte && findByReference(r.name) != nullptr; });
}

QString HeadlessSourceNamespace::sqlForExecution(const QString& sql) const {
  if (isEmpty()) return sql;
  struct Replacement {
    int start, end;
    QString physical;
  };
  std::vector<Replacement> replacements;
  for (const SqlTableReference& r : analyzeSqlTables(sql).references) {
    if (r.isCte) continue;
    if (const Entry* e = findByReference(r.name))
      replacements.push_back({r.start, r.end, e->physical});
  }
  // From the end, so that the offsets still to be replaced stay valid.
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.start > b.start; });
  QString out = sql;
  // In "SELECT * FROM a JOIN b" the names start at 14 and 21; replacing b first leaves 14 correct
  // for a.
  for (const Replacement& r : replacements) out.replace(r.start, r.end - r.start, r.physical);
  return out;
}

QString HeadlessSourceNamespace::redactPhysicalTableNames(const QString& text) const {
  QString out = text;
  for (const Entry& e : _data->entries) {
    // Also works when one physical name begins another: the entry "roads" turns
    // "__agent_1a2b_roads_2" into "roads_2", which is the right logical name.
    if (!e.physical.isEmpty()) out.replace(e.physical, e.logical);
  }
  return out;
}

// Empties the shared block without replacing it, so a registration still running can add its table
// afterwards.
void HeadlessSourceNamespace::clear() { _data->entries.clear(); }

}  // namespace terrakit
