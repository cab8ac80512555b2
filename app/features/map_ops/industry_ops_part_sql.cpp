// The assistant's spatial SQL over map layers. The UI thread finds the layers a statement names,
// checks them and keeps the registration cache; the layers are registered (from their arrays,
// or as text where the engine cannot take those) and queried on the pool, one step after the
// other, and the run's stop reaches the engine's cancel.
#include "features/map_ops/industry_ops_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "core/agent/sql_read_guard.h"
#include "core/error.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "features/map_ops/layer_sql_arrays.h"
#include "screen/editing/map_edit_part.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace terrakit {

using namespace industry_ops;

namespace {

using LayerPtr = std::shared_ptr<MapLayer>;

// The SRID of every layer table's "geom", as the engine registers it: WGS 84 degrees.
constexpr int kGeometrySrid = 4326;

// Characters a table name keeps; the rest become "_".
bool keepsInTableName(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
         (u >= 0x4E00 && u <= 0x9FA5);
}

Json failure(const QString& text) { return Json{{"ok", false}, {"error", toStd(text)}}; }

Json stopped() {
  return Json{{"ok", true},
              {"rows", Json::array()},
              {"returned_rows", 0},
              {"cancelled", true},
              {"complete", false}};
}

// Whether the text names the table as a whole word (letters, digits, "_" and CJK ideographs
// being word characters); case matters, string literals and comments count too.
bool mentions(const QString& sql, const QString& table) {
  const QRegularExpression pattern(QStringLiteral("(^|[^A-Za-z0-9_\\x{4e00}-\\x{9fa5}])") +
                                   QRegularExpression::escape(table) +
                                   QStringLiteral("($|[^A-Za-z0-9_\\x{4e00}-\\x{9fa5}])"));
  return pattern.match(sql).hasMatch();
}

bool isTrue(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The first column whose value in the row is a GeoJSON geometry text.
std::optional<std::string> geometryColumn(const Json& columns, const Json& firstRow) {
  for (const Json& c : columns) {
    if (!c.is_string()) continue;
    const Json* v = jsonField(firstRow, c.get<std::string>().c_str());
    if (!v || !v->is_string()) continue;
    const std::string& text = v->get_ref<const std::string&>();
    const size_t start = text.find_first_not_of(" \t\r\n\f\v");
    if (start != std::string::npos && text[start] == '{' &&
        text.find("coordinates") != std::string::npos)
      return c.get<std::string>();
  }
  return std::nullopt;
}

// The rows as a FeatureCollection with the geometry column as geometry and every other column
// as a property; rows whose geometry does not decode are left out. Empty without any feature.
QString rowsAsFeatures(const Json& columns, const Json& rows, const std::string& geomColumn) {
  Json features = Json::array();
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const Json* g = jsonField(row, geomColumn.c_str());
    if (!g || !g->is_string()) continue;
    Json geometry = Json::parse(g->get_ref<const std::string&>(), nullptr, false);
    if (geometry.is_discarded()) continue;
    Json properties = Json::object();
    for (const Json& c : columns) {
      if (!c.is_string() || c.get<std::string>() == geomColumn) continue;
      const Json* v = jsonField(row, c.get<std::string>().c_str());
      properties[c.get<std::string>()] = v ? *v : Json(nullptr);
    }
    features.push_back(Json{{"type", "Feature"},
                            {"properties", std::move(properties)},
                            {"geometry", std::move(geometry)}});
  }
  if (features.empty()) return {};
  return fromStd(Json{{"type", "FeatureCollection"}, {"features", std::move(features)}}.dump());
}

// The engine's answer shaped for the tools.
Json shapedAnswer(const Json& reply, bool stopRequested) {
  const Json* c = jsonField(reply, "columns");
  const Json* r = jsonField(reply, "rows");
  const Json columns = c && c->is_array() ? *c : Json::array();
  const Json rows = r && r->is_array() ? *r : Json::array();
  const Json* ret = jsonField(reply, "returned_rows");
  const qint64 returned =
      ret && ret->is_number_integer() ? ret->get<qint64>() : qint64(rows.size());
  const bool nativeTruncated = isTrue(reply, "truncated");
  const bool timedOut = isTrue(reply, "timed_out");
  const bool cancelled = isTrue(reply, "cancelled") || stopRequested;
  const int max = IndustryOpsPart::kSqlMaxAnswerRows;
  const bool sampled = rows.size() > size_t(max);
  Json firstRows = Json::array();
  for (size_t i = 0; i < rows.size() && i < size_t(max); ++i) firstRows.push_back(rows[i]);
  const Json* maxRows = jsonField(reply, "max_rows");
  const Json* elapsed = jsonField(reply, "elapsed_ms");
  return Json{{"ok", true},
              {"columns", columns},
              {"row_count", returned},
              {"returned_rows", returned},
              {"rows", std::move(firstRows)},
              {"truncated", nativeTruncated || sampled},
              {"native_truncated", nativeTruncated},
              {"sampled", sampled},
              {"rows_included", std::clamp<qint64>(qint64(rows.size()), 0, max)},
              {"max_rows", maxRows && maxRows->is_number() ? *maxRows : Json(1000)},
              {"elapsed_ms", elapsed && elapsed->is_number() ? *elapsed : Json(0)},
              {"timed_out", timedOut},
              {"cancelled", cancelled},
              {"complete", !(nativeTruncated || sampled || timedOut) && !cancelled}};
}

Task<Json> runSql(MapViewState& map, QString sql, AgentCancellationToken token, bool wantGeometry,
                  QStringList extraTables) {
  // The engine's read-only path is the guard; this refuses plain writes before any layer is
  // written out for them.
  if (!isSafeSpatialReadQuery(sql)) co_return failure(QStringLiteral("仅允许单条只读查询。"));
  IndustryOpsPart& part = map.industryOps();
  QList<IndustryOpsPart::SqlLayerTable> mentioned;
  for (const IndustryOpsPart::SqlLayerTable& t : part._sqlLayerTables())
    if (mentions(sql, t.table)) mentioned << t;
  if (mentioned.isEmpty()) {
    co_return failure(
        QStringLiteral("未在 SQL 中识别到已加载图层表名。可用表名见 sql_list_tables；"
                       "纯 WKT 字面量计算请用 sql_scalar。"));
  }
  for (const IndustryOpsPart::SqlLayerTable& t : mentioned) {
    const int count = t.layer->data ? t.layer->data->featureCount : 0;
    if (count > IndustryOpsPart::kSqlMaxLayerFeatures) {
      co_return failure(
          QStringLiteral(
              "图层「%1」要素数 %2 超过 SQL 上限 %3，请先用 filter_features 缩小范围再查询。")
              .arg(t.layer->name)
              .arg(count)
              .arg(IndustryOpsPart::kSqlMaxLayerFeatures));
    }
  }
  // The sources as the call found them, for the result's fingerprint.
  Json identities = Json::array();
  for (const IndustryOpsPart::SqlLayerTable& t : mentioned)
    identities.push_back(
        AgentBridgePart::_agentLayerIdentity(*t.layer, map.edit()._editSession.get()));

  const IndustryOpsPart::SqlEngine engine = part._sqlEngine;
  for (const IndustryOpsPart::SqlLayerTable& t : mentioned) {
    if (token.isCancellationRequested()) co_return stopped();
    // Taken before the copy: a change while the records are read leaves a signature that
    // differs from the layer's next one, so the next query registers it again.
    const QString signature = IndustryOpsPart::_sqlLayerSignature(*t.layer);
    if (part._sqlTableSignatures.value(t.table) == signature) continue;
    const int count = t.layer->data ? t.layer->data->featureCount : 0;
    QList<int> all(count);
    std::iota(all.begin(), all.end(), 0);
    try {
      // Records read lazily are read first.
      Task<void> reading = ensureRecords(map, t.layer, all);
      co_await std::move(reading);
    } catch (const ToolStateError& e) {
      co_return failure(e.message());
    }
    // Registered on the pool from a copy: the layer's arrays where the engine takes them, else
    // the layer's text.
    const LayerData data = t.layer->data ? *t.layer->data : LayerData();
    const QString table = t.table;
    Awaited<int> registering(
        onPool([engine, table, data, all = std::move(all)] {
          if (engine.registerLayer && all.size() == data.featureCount)
            if (const std::optional<int> status = engine.registerLayer(table, data)) return *status;
          return engine.registerTable(table, sqlTableGeoJson(data, all));
        }),
        &map);
    const int status = co_await registering;
    if (status != 0) {
      co_return failure(QStringLiteral("图层「%1」注册为 SQL 表失败。").arg(t.layer->name));
    }
    part._sqlTableSignatures.insert(t.table, signature);
  }
  if (token.isCancellationRequested()) co_return stopped();

  // The statement reads the layers it mentions and the tables the caller lists, nothing else.
  QStringList readable = extraTables;
  for (const IndustryOpsPart::SqlLayerTable& t : mentioned) readable << t.table;
  AgentCancellationRegistration listening = token.addCancellationListener(engine.cancel);
  QString raw;
  try {
    Awaited<QString> querying(
        onPool([engine, sql, readable] { return engine.queryReadonly(sql, readable); }), &map);
    raw = co_await querying;
  } catch (...) {
    listening.dispose();
    throw;
  }
  listening.dispose();

  const Json reply = Json::parse(raw.toStdString(), nullptr, false);
  if (reply.is_discarded()) co_return failure(QStringLiteral("SQL 结果解析失败：") + raw);
  if (!reply.is_object()) co_return failure(QStringLiteral("SQL 结果格式无效。"));
  if (const Json* error = jsonField(reply, "error"); error && !error->is_null()) {
    co_return failure(error->is_string() ? fromStd(error->get<std::string>())
                                         : fromStd(error->dump()));
  }
  Json answer = shapedAnswer(reply, token.isCancellationRequested());

  const Json* rows = jsonField(reply, "rows");
  if (!wantGeometry || !rows || !rows->is_array() || rows->empty() ||
      answer["cancelled"].get<bool>() || answer["timed_out"].get<bool>() || !(*rows)[0].is_object())
    co_return answer;
  const std::optional<std::string> geom = geometryColumn(answer["columns"], (*rows)[0]);
  if (!geom) co_return answer;
  Awaited<LayerOperations::ParsedResult> parsing(
      onPool([columns = answer["columns"], all = *rows, g = *geom] {
        const QString collection = rowsAsFeatures(columns, all, g);
        if (collection.isEmpty()) return LayerOperations::ParsedResult{};
        return LayerOperations::_parseResult(collection);
      }),
      &map);
  const LayerOperations::ParsedResult result = co_await parsing;
  if (!result.data || !map.mounted()) co_return answer;
  const Json metadata = AgentBridgePart::_agentResultLayerMetadata(
      QStringLiteral("sql_to_layer"),
      Json{{"sql", toStd(normalizeSqlForResultFingerprint(sql))}, {"layers", identities}});
  const std::optional<QString> id =
      LayerOperations(map)._addParsedResultLayer(QStringLiteral("SQL结果"), result, metadata);
  if (id) answer["new_layer_id"] = toStd(*id);
  co_return answer;
}

Task<void> completeInto(Task<Json> task, Completer<Json> done) {
  done.complete(co_await std::move(task));
}

}  // namespace

QString IndustryOpsPart::_sqlTableName(const QString& layerName) {
  static const QRegularExpression extension(QStringLiteral("\\.[^.]+$"));
  QString name = layerName;
  name.remove(extension);
  for (QChar& c : name)
    if (!keepsInTableName(c)) c = QLatin1Char('_');
  if (name.isEmpty() || name.front().isDigit()) name.prepend(QStringLiteral("t_"));
  return name;
}

QList<IndustryOpsPart::SqlLayerTable> IndustryOpsPart::_sqlLayerTables() const {
  QList<SqlLayerTable> out;
  QSet<QString> taken;
  for (const LRefPtr& entry : _map.layers()) {
    if (!entry->isVector() || !entry->layer()) continue;
    const QString base = _sqlTableName(entry->layer()->name);
    QString table = base;
    for (int n = 2; taken.contains(table); ++n) table = base + QStringLiteral("_%1").arg(n);
    taken.insert(table);
    out << SqlLayerTable{table, entry->layer()};
  }
  return out;
}

Json IndustryOpsPart::sqlSchema() const {
  Json out = Json::array();
  for (const SqlLayerTable& t : _sqlLayerTables()) {
    const LayerData* data = t.layer->data.get();
    Json columns = Json::array({"ogc_fid"});
    if (data)
      for (const QString& f : data->fieldNames) columns.push_back(toStd(f));
    columns.push_back("geom");
    Json entry{{"table", toStd(t.table)},
               {"layer_id", toStd(t.layer->id)},
               {"geometry_type", data ? toStd(data->geometryType) : std::string()},
               {"feature_count", data ? data->featureCount : 0},
               {"columns", std::move(columns)}};
    // Every table is in one common frame so that layers of different CRSs join; the listing
    // says so and gives the metric forms, in the layer's own CRS where it has a projected one.
    entry["geom_srid"] = kGeometrySrid;
    entry["geom_unit"] = "度（经纬度，EPSG:4326）";
    const int layerEpsg = data && data->epsg > 0 ? int(data->epsg) : 0;
    entry["layer_epsg"] = layerEpsg;
    const bool projected = data && data->sourceIsProjected && layerEpsg > 0;
    if (projected) {
      entry["metric_area_sql"] =
          toStd(QStringLiteral("ST_Area(ST_Transform(geom, %1))").arg(layerEpsg));
      entry["metric_length_sql"] =
          toStd(QStringLiteral("ST_Length(ST_Transform(geom, %1))").arg(layerEpsg));
    } else {
      entry["metric_area_sql"] = "ST_Area(geom, 1)";
      entry["metric_length_sql"] = "ST_Length(geom, 1)";
    }
    entry["metric_note"] =
        projected ? "平方米/米：投影到图层自身坐标系的平面值（与状态栏平面面积同口径）；"
                    "ST_Area(geom, 1) 为 WGS 84 椭球面积"
                  : "平方米/米：WGS 84 椭球面上的值";
    out.push_back(std::move(entry));
  }
  return out;
}

QString IndustryOpsPart::_sqlLayerSignature(const MapLayer& layer) {
  const LayerData* data = layer.data.get();
  return QStringLiteral("%1:%2:%3")
      .arg(data ? data->featureCount : 0)
      .arg(data ? data->serial() : 0)
      .arg(data ? data->recordRevision : 0);
}

QFuture<Json> IndustryOpsPart::runLayerSqlCancellable(const QString& sql,
                                                      const AgentCancellationToken& token,
                                                      bool wantGeometry,
                                                      const QStringList& extraTables) {
  Completer<Json> done;
  startDetached(completeInto(runSql(_map, sql, token, wantGeometry, extraTables), done),
                [done](std::exception_ptr error) {
                  if (error) done.fail(error);
                });
  return done.future();
}

IndustryOpsPart::SqlEngine IndustryOpsPart::defaultSqlEngine() {
  return SqlEngine{[](const QString& table, const QByteArray& fc) {
                     return MivoNative::instance().sqlRegister(table, fc);
                   },
                   [](const QString& sql, const QStringList& tables) {
                     return MivoNative::instance().sqlQueryReadonlyTables(sql, tables);
                   },
                   [] { MivoNative::instance().sqlCancel(); },
                   [](const QString& table, const LayerData& layer) -> std::optional<int> {
                     MivoNative& engine = MivoNative::instance();
                     if (!engine.usesArrayEntry("mivo_sql_register_arrays")) return std::nullopt;
                     const std::optional<MivoNative::SqlTableArrays> arrays = sqlTableArrays(layer);
                     if (!arrays) return std::nullopt;
                     return engine.sqlRegisterArrays(table, *arrays);
                   }};
}

}  // namespace terrakit
