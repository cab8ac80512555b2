/*
 * Lets the assistant run read-only SQL over the tables of map layers and over files registered in
 * the conversation. A statement passes the read-only check and _validateTableAccess as written,
 * and only then gets its execution form from sqlForExecution. It goes to the map bridge when it
 * names a layer table, otherwise to the native engine on the work pool, whose reply
 * normalizeSpatialSqlResult brings into one shape. The tools then choose success, partial,
 * cancelled or failure from the flags in that result. Registered tables live in the session, which
 * continuations therefore hold on to.
 */
#include "features/agent_tools/spatial_sql_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/headless_source_namespace.h"
#include "core/agent/map_snapshot.h"
#include "core/agent/result_layer_identity.h"
#include "core/agent/tool_registry.h"
#include "core/async/parallel.h"
#include "core/mivo/mivo_native.h"
#include "features/agent_tools/result_layer_helpers.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace terrakit {

namespace spatial_sql_tools {

namespace {

const QString kNotReadOnly = QStringLiteral("仅允许单条只读查询。");
const QString kTableRefused =
    QStringLiteral("查询引用了当前会话中不可用的数据表。请先查看可查询表清单。");
const QString kNeedsLayer = QStringLiteral("需引用已加载的图层数据。");
// The most rows an answer carries. The full count is still reported beside them.
constexpr int kRowsForModel = 100;
// Reported as max_rows when the engine's reply names no limit; nothing here enforces it.
constexpr int kEngineRowLimit = 1000;

// Strict on purpose of the flags: a missing field, null, 1 or "true" all count as false. A result
// without "ok" is thus a failure, and one without "complete" is incomplete.
bool isTrue(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The conversation's namespace; an empty one when the call has no session.
const HeadlessSourceNamespace& headlessOf(const ToolContext& context) {
  // Static because a reference is returned. The other branch refers into the session, so that
  // reference is good only while something holds the session.
  static const HeadlessSourceNamespace none;
  return context.session ? context.session->headless() : none;
}

QString errorTextOf(const Json& result) {
  const Json* e = jsonField(result, "error");
  if (!e || e->is_null()) return {};
  // An error that is not a string, such as an object, is passed on as its JSON text.
  return e->is_string() ? fromStd(e->get<std::string>()) : fromStd(e->dump());
}

// Gives failed session queries the same "ok" and "error" fields the tools test on the bridge's
// answers.
Json sessionFailure(const QString& text) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = toStd(text);
  return r;
}

}  // namespace

// Both sides of a table name comparison go through this, so FROM Roads finds the table roads.
QString _normalizedTableName(const QString& name) { return name.toLower(); }

QSet<QString> _mapTableNames(const ToolContext& context) {
  QSet<QString> out;
  // A missing map yields an empty set instead of an exception, which keeps queries on registered
  // files and literals working without one.
  if (!context.bridge) return out;
  for (const Json& entry : context.bridge->sqlSchema())
    if (const std::optional<QString> t = jsonText(entry, "table"))
      out.insert(_normalizedTableName(*t));
  return out;
}

QSet<QString> _headlessTableNames(const ToolContext& context) {
  QSet<QString> out;
  for (const Json& entry : headlessOf(context).schemas())
    if (const std::optional<QString> t = jsonText(entry, "table"))
      out.insert(_normalizedTableName(*t));
  return out;
}

QList<SqlTableReference> _baseTableReferences(const QString& sql) {
  QList<SqlTableReference> out;
  // Names the statement defines itself are left out: WITH big AS (SELECT * FROM roads) SELECT *
  // FROM big yields only roads. Otherwise big would be refused as an unknown table.
  for (const SqlTableReference& r : analyzeSqlTables(sql).references)
    if (!r.isCte) out << r;
  return out;
}

bool _referencesLayer(const QString& sql, const ToolContext& context) {
  const QSet<QString> map = _mapTableNames(context);
  if (map.isEmpty()) return false;
  for (const SqlTableReference& r : _baseTableReferences(sql))
    if (map.contains(_normalizedTableName(r.name))) return true;
  return false;
}

Json _referencedLayerIdentities(const QString& sql, const ToolContext& context) {
  Json out = Json::array();
  if (!context.bridge) return out;
  AgentMapBridge& map = *context.bridge;
  const MapSnapshot snapshot = map.snapshot();
  QSet<QString> referenced;
  for (const SqlTableReference& r : _baseTableReferences(sql))
    referenced.insert(_normalizedTableName(r.name));
  // Ids already written, so a layer with several schema entries is listed once. The array follows
  // the order of the schema, not the order of names in the statement.
  QSet<QString> taken;
  for (const Json& entry : map.sqlSchema()) {
    const QString table = jsonText(entry, "table").value_or(QString());
    const QString id = jsonText(entry, "layer_id").value_or(QString());
    if (table.isEmpty() || id.isEmpty() || taken.contains(id)) continue;
    if (!referenced.contains(_normalizedTableName(table))) continue;
    taken.insert(id);
    const std::optional<LayerSummary> summary = layerSummaryById(snapshot, id);
    // A layer in the schema but absent from the snapshot is still listed, by its id alone, so that
    // the fingerprint arguments don't silently lose a source.
    out.push_back(summary ? agentLayerIdentityFromSummary(*summary) : agentLayerIdentity(id));
  }
  return out;
}

// Returns the refusal text, or none when each base table is allowed. A table that is unknown and
// one that is merely not permitted get the same text.
std::optional<QString> _validateTableAccess(const QString& sql, const ToolContext& context,
                                            TableAccess access) {
  const QSet<QString> map = _mapTableNames(context);
  const QSet<QString> session = _headlessTableNames(context);
  bool sawMapTable = false;
  for (const SqlTableReference& r : _baseTableReferences(sql)) {
    const QString name = _normalizedTableName(r.name);
    // Runs before the lookups and whatever `access` permits. Each part of a dotted name is tested,
    // and the name is already in lower case, so main.__AGENT_x is refused like __agent_x.
    for (const QString& part : name.split(u'.'))
      if (part.startsWith(QStringLiteral("__agent_"))) return kTableRefused;
    const bool isMap = map.contains(name);
    const bool isSession = session.contains(name);
    if (isMap && !access.allowMapTables) return kTableRefused;
    // A name found in both sets counts as a map table, so allowHeadlessTables is consulted only
    // for names the map lacks.
    if (!isMap && (!isSession || !access.allowHeadlessTables)) return kTableRefused;
    sawMapTable = sawMapTable || isMap;
  }
  // Reached by statements with literals only or with registered files only; they name nothing
  // forbidden, but the caller needs a layer.
  if (access.requireMapTable && !sawMapTable) return kNeedsLayer;
  return std::nullopt;
}

// The names the engine may read, in qualified form. It lists every table registered in the
// conversation, not just those the statement uses.
QStringList _sessionPhysicalTables(const ToolContext& context) {
  const HeadlessSourceNamespace& ns = headlessOf(context);
  QStringList out;
  for (const Json& entry : ns.schemas())
    if (const std::optional<QString> t = jsonText(entry, "table")) out << ns.qualifyTableName(*t);
  return out;
}

QFuture<Json> _runLayerSqlCancelable(const QString& sqlForExecution, const ToolContext& context,
                                     bool wantGeometry) {
  // Comes first so that a call already cancelled starts no query; it throws instead of returning a
  // result.
  context.throwIfCancellationRequested();
  AgentMapBridge& map = context.requireBridge();
  // The session's tables go along as well, which is what lets one statement join a map layer with
  // a registered file.
  return map.runLayerSqlCancellable(sqlForExecution, context.cancellationToken, wantGeometry,
                                    _sessionPhysicalTables(context));
}

// The engine call as a plain function value, so _runSessionSql can be given another one without
// changes.
SessionSqlQuery nativeSessionSqlQuery() {
  return [](const QString& sql, const QStringList& readable) {
    return MivoNative::instance().sqlQueryReadonlyTables(sql, readable);
  };
}

QFuture<Json> _runSessionSql(const QString& sqlForExecution, const ToolContext& context,
                             const QStringList& readable, const SessionSqlQuery& query) {
  context.throwIfCancellationRequested();
  // sqlCancel takes no query to stop, so a registration left behind could let a late cancel hit
  // some later query. The shared pointer keeps it alive inside the continuation until the answer
  // is there.
  auto listening = std::make_shared<AgentCancellationRegistration>(
      context.cancellationToken.addCancellationListener(
          [] { MivoNative::instance().sqlCancel(); }));
  // The statement, the list and the function are captured by copy, because the worker may run
  // after the caller's references are gone.
  QFuture<QString> running = QtConcurrent::run(
      &workPool(), [query, sql = sqlForExecution, readable] { return query(sql, readable); });
  // Taking the QFuture instead of its value makes this run after an exception too. result()
  // rethrows that exception, so the dispose has to precede it. The continuation runs on the thread
  // of the application object.
  return running.then(QCoreApplication::instance(), [listening](QFuture<QString> done) {
    // The listener goes whether the worker answered or failed.
    listening->dispose();
    const QString raw = done.result();
    // With exceptions switched off, bad JSON comes back as a discarded value and becomes an
    // ordinary "ok": false result.
    const Json reply = Json::parse(raw.toStdString(), nullptr, false);
    if (reply.is_discarded()) return sessionFailure(QStringLiteral("SQL 结果解析失败：") + raw);
    if (!reply.is_object()) return sessionFailure(QStringLiteral("SQL 结果格式无效。"));
    // {"error": null} is not an error; only a non-null value ends here.
    if (const Json* error = jsonField(reply, "error"); error && !error->is_null())
      return sessionFailure(errorTextOf(reply));
    Json out = Json::object();
    out["ok"] = true;
    // Kept in a named variable because items() refers to its object; called on a temporary it
    // would dangle during the loop. The normalized result has no "ok" key, so the one set above
    // survives.
    const Json normalized = normalizeSpatialSqlResult(reply);
    for (const auto& [key, value] : normalized.items()) out[key] = value;
    return out;
  });
}

// Builds a result with a fixed set of fields from whatever the engine sent, filling gaps with
// defaults. For 250 rows with "truncated" false it gives row_count 250, rows_included 100, sampled
// true, native_truncated false, truncated true and complete false.
Json normalizeSpatialSqlResult(const Json& engineResult) {
  const Json* r = jsonField(engineResult, "rows");
  const Json rows = r && r->is_array() ? *r : Json::array();
  const Json* c = jsonField(engineResult, "columns");
  const Json* returned = jsonField(engineResult, "returned_rows");
  // The engine's own count wins over the length of the array, which is used only when no number
  // was sent.
  const qint64 count =
      returned && returned->is_number() ? returned->get<qint64>() : qint64(rows.size());
  const bool nativeTruncated = isTrue(engineResult, "truncated");
  // Strictly more: exactly 100 rows are all kept and don't count as sampled.
  const bool sampled = rows.size() > size_t(kRowsForModel);
  const bool timedOut = isTrue(engineResult, "timed_out");
  const bool cancelled = isTrue(engineResult, "cancelled");
  const qint64 included = std::min<qint64>(qint64(rows.size()), kRowsForModel);
  Json kept = Json::array();
  for (qint64 i = 0; i < included; ++i) kept.push_back(rows[size_t(i)]);
  const Json* maxRows = jsonField(engineResult, "max_rows");
  const Json* elapsed = jsonField(engineResult, "elapsed_ms");
  const qint64 max = maxRows && maxRows->is_number() ? maxRows->get<qint64>() : kEngineRowLimit;

  Json out = Json::object();
  out["columns"] = c && c->is_array() ? *c : Json::array();
  out["rows"] = std::move(kept);
  out["row_count"] = count;
  out["returned_rows"] = count;
  // Joins the two cuts, the engine's and the one made here; native_truncated and sampled tell
  // which it was.
  out["truncated"] = nativeTruncated || sampled;
  out["native_truncated"] = nativeTruncated;
  out["sampled"] = sampled;
  out["rows_included"] = included;
  out["max_rows"] = max;
  out["elapsed_ms"] = elapsed && elapsed->is_number() ? elapsed->get<qint64>() : 0;
  out["timed_out"] = timedOut;
  out["cancelled"] = cancelled;
  // One flag is enough to make the result incomplete. A reply with no rows and no flags set is
  // complete with 0 rows.
  out["complete"] = !(nativeTruncated || sampled || timedOut || cancelled);
  Json evidence = Json::object();
  evidence["returned_rows"] = count;
  evidence["rows_included"] = included;
  evidence["max_rows"] = max;
  out["evidence"] = std::move(evidence);
  return out;
}

ToolEvidence _sqlTableEvidence(const Json& result, const QString& reference) {
  ToolEvidence e;
  e.kind = ToolEvidenceKind::table;
  e.reference = reference;
  const Json* returned = jsonField(result, "returned_rows");
  Json metadata = Json::object();
  metadata["returned_rows"] = returned && returned->is_number() ? *returned : Json(0);
  // Each flag is written as a definite true or false; a "complete" the result lacks becomes false,
  // so the evidence never claims more than was reported.
  for (const char* flag : {"complete", "truncated", "timed_out", "cancelled"})
    metadata[flag] = isTrue(result, flag);
  e.metadata = std::move(metadata);
  return e;
}

ToolResult _tabularSqlResult(const Json& result, const RowCountText& successText,
                             const RowCountText& partialText, const QString& evidenceReference) {
  // Falls back from returned_rows to row_count and then to 0, so {"row_count": 7} counts as 7
  // rows.
  qint64 n = 0;
  if (const Json* v = jsonField(result, "returned_rows"); v && v->is_number()) {
    n = v->get<qint64>();
  } else if (const Json* w = jsonField(result, "row_count"); w && w->is_number()) {
    n = w->get<qint64>();
  }
  // The order of the tests matters: a stopped or timed-out query is also incomplete, and tested
  // later it would end up as a plain partial result. A cancelled one carries no evidence.
  if (isTrue(result, "cancelled"))
    return ToolResult::cancelled(QStringLiteral("查询已停止。"), result);
  const QList<ToolEvidence> evidence = {_sqlTableEvidence(result, evidenceReference)};
  // A query that ran out of time says so: "0 rows" alone reads as an answer.
  if (isTrue(result, "timed_out"))
    return ToolResult::partial(
        QStringLiteral("查询超时，未能在时限内完成；已返回 %1 行，结果不完整。").arg(n), result,
        evidence);
  if (isTrue(result, "complete")) return ToolResult::success(successText(n), result, evidence);
  // The number is what the engine returned, not what the data holds: for the 250 rows above the
  // text says 250 while 100 are included.
  return ToolResult::partial(partialText(n), result, evidence);
}

}  // namespace spatial_sql_tools

namespace {

using namespace spatial_sql_tools;

using tool_args::ready;

QString queryRows(qint64 n) { return QStringLiteral("查询返回 %1 行。").arg(n); }
QString queryRowsPartial(qint64 n) { return QStringLiteral("查询返回 %1 行，结果不完整。").arg(n); }

Json sqlSchema(const char* description) {
  return Json{{"type", "object"},
              {"properties", {{"sql", {{"type", "string"}, {"description", description}}}}},
              {"required", Json::array({"sql"})}};
}

// The redaction of the conversation's physical names, kept alive for a continuation.
std::function<QString(const QString&)> redactorOf(const ToolContext& context) {
  // Without a session the text passes through unchanged.
  std::shared_ptr<AgentSessionState> session = context.session;
  return [session](const QString& text) {
    return session ? session->headless().redactPhysicalTableNames(text) : text;
  };
}

class SqlListTablesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("sql_list_tables"); }
  QString description() const override {
    return QStringLiteral(
        "列出可用 SQL 查询的表：已加载图层表 + 已注册文件表（sql_register_file），含表名、几何"
        "类型、要素数、列名（含 ogc_fid 与 geom）、geom 的 SRID（4326，单位为度）、图层自身坐标系 "
        "layer_epsg 与米制写法 metric_area_sql/metric_length_sql。写 sql_query/sql_to_layer "
        "前先用它确认表名与列名。无地图时也可用。");
  }
  QFuture<ToolResult> execute(const Json&, const ToolContext& context) const override {
    Json tables = Json::array();
    if (context.bridge)
      for (const Json& entry : context.bridge->sqlSchema()) tables.push_back(entry);
    for (const Json& entry : headlessOf(context).schemas()) tables.push_back(entry);
    // Having neither kind of table is a failure with a reason, not an empty list. A missing map
    // alone is not, as long as a file is registered.
    if (tables.empty()) {
      return ready(ToolResult::failure(QStringLiteral(
          "当前没有可查询的表：地图无矢量图层，也未用 sql_register_file 注册过文件。")));
    }
    // Read before the move below. Within one call the order of the arguments is not fixed, so the
    // move could come first and the count would be 0.
    const auto n = tables.size();
    return ready(ToolResult::success(QStringLiteral("共 %1 个可查询表。").arg(n),
                                     Json{{"tables", std::move(tables)}}));
  }
};

class SqlQueryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("sql_query"); }
  QString description() const override {
    return QStringLiteral(
        "空间 SQL 查询（仅 SELECT/WITH，返回结果集）。可直接 FROM 已加载图层表或已注册文件表"
        "（表名见 sql_list_tables；文件用 sql_register_file 注册，不上图），如 SELECT XBH, "
        "ST_Area(geom, 1) AS a FROM 小班 WHERE DLBM='0301' ORDER BY a DESC LIMIT 10；也可只算 WKT "
        "字面量。geom 统一为 SRID 4326（经纬度，单位为度），ST_Area(geom)/ST_Length(geom) "
        "得到的是平方度/度；米制面积与长度用 ST_Area(geom, 1)/ST_Length(geom, 1)（WGS 84 "
        "椭球面），或 ST_Area(ST_Transform(geom, <layer_epsg>)) 投影到图层自身坐标系（与状态栏"
        "平面面积同口径，layer_epsg 见 sql_list_tables）。数值字段为数值列。大图层请先 "
        "filter_features 缩小范围（要素上限 20 万）。");
  }
  Json parameters() const override { return sqlSchema("只读 SQL"); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString sql = jsonText(args, "sql").value_or(QString());
    if (!isSafeSpatialReadQuery(sql)) return ready(ToolResult::failure(kNotReadOnly));
    if (const auto refused = _validateTableAccess(sql, context))
      return ready(ToolResult::failure(*refused));
    const HeadlessSourceNamespace& ns = headlessOf(context);
    const QString execution = ns.sqlForExecution(sql);
    const auto redact = redactorOf(context);
    // Makes a continuation for a given evidence reference, so the three routes below differ only
    // in where the rows came from and how errors are worded.
    const auto tabular = [](const QString& reference) {
      return [reference](const Json& result) {
        return _tabularSqlResult(result, queryRows, queryRowsPartial, reference);
      };
    };
    // One layer table is enough to choose the map, even if the statement also names registered
    // files.
    if (_referencesLayer(sql, context)) {
      return _runLayerSqlCancelable(execution, context)
          .then(QtFuture::Launch::Sync, [redact, tabular](const Json& result) {
            if (!isTrue(result, "ok"))
              return ToolResult::failure(QStringLiteral("查询出错：") +
                                         redact(errorTextOf(result)));
            return tabular(QStringLiteral("table://map/query"))(result);
          });
    }
    // Neither kind of table is named, as in SELECT ST_Area(ST_GeomFromText('...')), so the list of
    // readable tables is empty.
    if (!ns.referencedIn(sql)) {
      // Literals only: nothing of the engine's wording goes back.
      return _runSessionSql(execution, context, {})
          .then(QtFuture::Launch::Sync, [tabular](const Json& result) {
            if (!isTrue(result, "ok"))
              return ToolResult::failure(QStringLiteral("查询未能完成，请检查输入后重试。"));
            return tabular(QStringLiteral("table://session/query"))(result);
          });
    }
    return _runSessionSql(execution, context, _sessionPhysicalTables(context))
        .then(QtFuture::Launch::Sync, [redact, tabular](const Json& result) {
          if (!isTrue(result, "ok"))
            return ToolResult::failure(QStringLiteral("查询出错：") + redact(errorTextOf(result)));
          return tabular(QStringLiteral("table://session/query"))(result);
        });
  }
};

// Reuses a matching layer if there is one, otherwise runs the query with geometry wanted and
// reports success only after a fresh snapshot shows the layer.
class SqlToLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("sql_to_layer"); }
  QString description() const override {
    return QStringLiteral(
        "SQL 查询结果上图：查询需返回一列几何的 GeoJSON（用 AsGeoJSON(geom)），结果作为新图层"
        "加入地图并高亮。例：SELECT AsGeoJSON(geom) AS geom, XBH FROM 小班 WHERE "
        "ST_Area(geom, 1)>10000（平方米；geom 为 SRID 4326，单位为度）。仅 SELECT/WITH，需引用"
        "已加载图层表。");
  }
  Json parameters() const override { return sqlSchema("只读 SQL，含一列 ST_AsGeoJSON(...) 几何"); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString sql = jsonText(args, "sql").value_or(QString());
    if (!isSafeSpatialReadQuery(sql)) return ready(ToolResult::failure(kNotReadOnly));
    TableAccess access;
    // Turns away statements that read no map layer before requireBridge is reached, so without a
    // map the answer is a refusal and not an exception.
    access.requireMapTable = true;
    if (const auto refused = _validateTableAccess(sql, context, access))
      return ready(ToolResult::failure(*refused));
    AgentMapBridge& map = context.requireBridge();
    const QString execution = headlessOf(context).sqlForExecution(sql);
    // The map side fingerprints the statement it ran, so the same text is used here.
    Json fingerprintArgs = Json::object();
    fingerprintArgs["sql"] = toStd(normalizeSqlForResultFingerprint(execution));
    // The statement alone is not enough: when a source layer's identity changes, the same SQL gets
    // another fingerprint and is run again.
    fingerprintArgs["layers"] = _referencedLayerIdentities(sql, context);
    // Done before the query, so a repeated request costs no second run. A failed switch to the
    // existing layer ends the call too.
    if (std::optional<ToolResult> reused = geometry_tools::_reuseIndustryResultLayer(
            context, QStringLiteral("sql_to_layer"), fingerprintArgs))
      return ready(std::move(*reused));
    const auto redact = redactorOf(context);
    // A plain pointer goes into the continuation, so the bridge has to outlive the query.
    AgentMapBridge* bridge = &map;
    return _runLayerSqlCancelable(execution, context, true)
        .then(QtFuture::Launch::Sync, [redact, bridge](const Json& result) {
          if (!isTrue(result, "ok"))
            return ToolResult::failure(QStringLiteral("查询出错：") + redact(errorTextOf(result)));
          // Stopping and timing out are tested before the layer id, since a run without a layer
          // would otherwise be explained by a missing geometry column.
          if (isTrue(result, "cancelled"))
            return ToolResult::cancelled(QStringLiteral("查询结果上图已停止。"), result);
          if (isTrue(result, "timed_out"))
            return ToolResult::partial(QStringLiteral("查询结果上图超时，未生成结果图层。"),
                                       result);
          // Asks for "new_layer_id" itself, while the check after it would also accept "layer_id".
          // This separates a query without geometry from a layer that never reached the map.
          if (jsonText(result, "new_layer_id").value_or(QString()).trimmed().isEmpty()) {
            return ToolResult::failure(QStringLiteral(
                "查询成功但未识别到几何列。请确保 SELECT 含 AsGeoJSON(geom) 一列。"));
          }
          if (std::optional<ToolResult> missing = verifyResultLayerInSnapshot(
                  *bridge, result,
                  QStringLiteral("已发起查询结果上图，但未能确认结果图层已加入地图。")))
            return std::move(*missing);
          // A layer on the map can still hold a cut result; the second text then says that only
          // the first rows were drawn.
          return _tabularSqlResult(
              result,
              [](qint64 n) { return QStringLiteral("已把 %1 行结果上图为新图层。").arg(n); },
              [](qint64 n) { return QStringLiteral("已把前 %1 行结果上图，结果不完整。").arg(n); },
              QStringLiteral("table://map/result-layer"));
        });
  }
};

class SqlScalarTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("sql_scalar"); }
  QString description() const override {
    return QStringLiteral(
        "执行 SpatiaLite SQL 并只取第一行第一列（标量速算，WKT 字面量场景）。如 SELECT "
        "ST_Area(ST_GeomFromText('...'))。仅 SELECT/WITH。（图层统计请用 sql_query / measure。）");
  }
  Json parameters() const override { return sqlSchema("只读标量 SQL"); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString sql = jsonText(args, "sql").value_or(QString());
    if (!isSafeSpatialReadQuery(sql)) return ready(ToolResult::failure(kNotReadOnly));
    TableAccess access;
    // With both kinds off, any base table is refused. Names defined by the statement still pass,
    // as in WITH t AS (SELECT 2 AS x) SELECT x * 3 FROM t.
    access.allowHeadlessTables = false;
    access.allowMapTables = false;
    if (const auto refused = _validateTableAccess(sql, context, access))
      return ready(ToolResult::failure(*refused));
    const auto redact = redactorOf(context);
    // Literals only: the engine may read no table at all.
    return _runSessionSql(headlessOf(context).sqlForExecution(sql), context, {})
        .then(QtFuture::Launch::Sync, [redact](const Json& result) {
          if (!isTrue(result, "ok"))
            return ToolResult::failure(QStringLiteral("计算未能完成，请检查输入后重试。"));
          if (isTrue(result, "cancelled"))
            return ToolResult::cancelled(QStringLiteral("计算已停止。"), result);
          // Takes in timeouts and also queries with more than 100 rows, which count as sampled;
          // the value is then not given although a first row exists.
          if (!isTrue(result, "complete"))
            return ToolResult::partial(QStringLiteral("计算未完整完成。"), result);
          // Stays when there is no row or the row has no columns; a NULL value gives the same
          // text.
          QString text = QStringLiteral("null");
          // Indexing a const object requires the key to exist. It does here, because a result with
          // "ok" true went through normalizeSpatialSqlResult.
          const Json& rows = result["rows"];
          if (rows.is_array() && !rows.empty() && rows[0].is_object() && !rows[0].empty()) {
            const Json& value = rows[0].begin().value();
            // A string is taken bare, since dump() would put quotes around it; 12.5 becomes
            // "12.5". The "value" field is therefore text for numbers as well.
            if (value.is_string()) {
              text = fromStd(value.get<std::string>());
            } else {
              text = fromStd(value.dump());
            }
          }
          text = redact(text);
          return ToolResult::success(QStringLiteral("结果：") + text, Json{{"value", toStd(text)}});
        });
  }
};

// Reads a vector file into a table of the session in the background. The table's name goes back as
// an artifact, also when a stop came too late to prevent it.
class SqlRegisterFileTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("sql_register_file"); }
  QString description() const override {
    return QStringLiteral(
        "把磁盘上的矢量文件（shp/gpkg/geojson/kml/gdb/fgb/csv/gpx/tab/sqlite/db 等）注册为可查询"
        "数据表（只读、不加载到地图、不上图）。注册后即可用 sql_query 对文件直接做统计与空间分析："
        "要素数/属性汇总/空间关系/面积排序/ST_IsValid 等。仅当用户明确给出文件路径、且只需查询分析"
        "无需上图查看时使用；要在地图上查看/高亮/定位请改用 open_file。要素上限 20 万。拓扑问题"
        "（缝隙/重叠/突刺/自交）计数请用 detect_topology_file。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"path", {{"type", "string"}, {"description", "矢量文件路径"}}},
          {"layer_index",
           {{"type", "integer"}, {"description", "多图层容器（GPKG/GDB）的图层索引（默认 0）"}}},
          {"table", {{"type", "string"}, {"description", "自定义表名（可选，默认取文件名）"}}}}},
        {"required", Json::array({"path"})}};
  }
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext&) const override {
    return QtFuture::makeReadyFuture(
        tool_args::readPathPreflight(args, QStringLiteral("将读取文件并注册为查询数据。")));
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // The conversation's file grants decide before anything touches the file.
    const tool_args::ReadPathCheck read = tool_args::checkReadPath(args, context);
    if (read.failure) return ready(*read.failure);
    const QString& checked = read.checked;
    // The table would belong to the session, so without one there is nowhere to register it.
    if (!context.session) throw ToolStateError(QStringLiteral("当前会话不可用，无法注册查询表。"));
    const std::optional<double> index = tool_args::optionalNumber(args, "layer_index");
    // Fractions are cut, so 2.9 opens layer 2. A missing index, NaN or infinity gives 0;
    // converting the last two to int is undefined in C++.
    const int layerIndex = index && std::isfinite(*index) ? int(std::trunc(*index)) : 0;
    const QString table = jsonText(args, "table").value_or(QString());
    context.progress(QStringLiteral("正在后台读取文件…"));
    // The session and the context are copied because progress lines and the result arrive after
    // this method has returned.
    std::shared_ptr<AgentSessionState> session = context.session;
    const ToolContext progressContext = context;
    return session->headless()
        .register_(
            checked, context.cancellationToken, layerIndex,
            [progressContext](const QString& line) { progressContext.progress(line); }, table)
        .then(QCoreApplication::instance(), [session](const Json& r) {
          // Refers to `r` by reference, so it may be used only within this continuation. Fields
          // the reply lacks become null.
          const auto tableData = [&r] {
            Json data = Json::object();
            for (const char* key : {"table", "feature_count", "geometry_type", "columns"})
              data[key] = r.value(key, Json());
            return data;
          };
          const QString name = jsonText(r, "table").value_or(QString());
          const QString artifact = QStringLiteral("查询表：") + name;
          if (r.value("status", Json()) == "cancelled") {
            // The stop took effect after the table was finished, so it stays usable and is
            // reported as partial, with its data.
            if (isTrue(r, "registered_after_cancellation")) {
              return ToolResult::partial(QStringLiteral("文件读取已停止，但已完成的数据表已保留。"),
                                         tableData(), {}, {artifact});
            }
            return ToolResult::cancelled(QStringLiteral("文件读取已停止。"));
          }
          if (isTrue(r, "ok")) {
            Json data = tableData();
            // Added only when the reader reports a cut, so a missing field means none was
            // reported.
            if (isTrue(r, "truncated")) data["truncated"] = true;
            const Json* count = jsonField(r, "feature_count");
            return ToolResult::success(
                QStringLiteral("已注册为查询表「%1」（%2 个要素，%3），可用 sql_query 分析；"
                               "未加载到地图。")
                    .arg(name, count ? fromStd(count->dump()) : QStringLiteral("0"),
                         jsonText(r, "geometry_type").value_or(QString())),
                std::move(data), {}, {artifact});
          }
          // Physical table names are taken out before the text leaves; an empty error gets a
          // general wording instead.
          const QString error = session->headless().redactPhysicalTableNames(errorTextOf(r));
          return ToolResult::failure(QStringLiteral("注册失败：") +
                                     (error.isEmpty() ? QStringLiteral("未知错误") : error));
        });
  }
};

template <class T>
void provide() {
  // One instance serves all requests, since the factory hands out the same pointer. A tool
  // registered this way must therefore keep no state from one call to the next.
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideSpatialSqlTools() {
  provide<SqlListTablesTool>();
  provide<SqlQueryTool>();
  provide<SqlToLayerTool>();
  provide<SqlScalarTool>();
  provide<SqlRegisterFileTool>();
}

}  // namespace terrakit
