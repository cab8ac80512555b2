/*
 * Implements five agent tools that have the map compute area tables, and the helpers that turn
 * such a table into an answer. Their execute methods share one path: read the arguments, pass
 * afterExportGate, start the bridge operation, and let onTable convert the finished future into a
 * ToolResult. Overlay, change detection and net area also yield a layer: without a CSV they first
 * look for a reusable one, and confirmingLayer checks the new one before success is reported. The
 * two summaries return a table alone and need neither step. In the group summary the table may
 * also gain a label column on the way.
 */
#include "features/agent_tools/industry_tools.h"

#include "core/agent/result_layer_identity.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/land_use_labeling.h"
#include "features/agent_tools/result_layer_helpers.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QSet>

#include <cmath>
#include <functional>
#include <memory>

namespace terrakit {

namespace industry_tools {

namespace {

// Counts a blank id or path as absent, so a field holding "" is not reported as a created layer or
// an exported file.
std::optional<QString> nonEmpty(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text->trimmed();
}

// A cell as text: a text as it is, a missing or null value as "", another value as JSON.
QString cellText(const Json& row, const QString& column) {
  // Non-text values become their JSON form: the number 101 reads as "101" and can match a code
  // that is stored as text.
  const Json* v = jsonField(row, toStd(column).c_str());
  if (!v || v->is_null()) return {};
  return v->is_string() ? fromStd(v->get<std::string>()) : fromStd(v->dump());
}

}  // namespace

// The shape the tools' data has in common. The two flags are always written, while the layer id,
// the path, the total and the basis appear just when the table has them, so a reader must expect
// those keys to be missing.
Json _tabularToData(const TabularResult& table) {
  Json columns = Json::array();
  for (const QString& c : table.columns) columns.push_back(toStd(c));
  Json rows = Json::array();
  for (const Json& r : table.rows) rows.push_back(r);
  const std::optional<QString> layer = nonEmpty(table.resultLayerId);
  const std::optional<QString> csv = nonEmpty(table.csvPath);
  Json out = Json::object();
  out["columns"] = std::move(columns);
  out["rows"] = std::move(rows);
  // Taken from totalRows and not from the length of rows, so the two are reported independently.
  out["row_count"] = table.totalRows;
  if (table.totalAreaMu) out["total_area_mu"] = *table.totalAreaMu;
  if (table.areaBasis) out["area_basis"] = toStd(*table.areaBasis);
  out["result_layer_created"] = layer.has_value();
  out["csv_exported"] = csv.has_value();
  if (layer) out["new_layer_id"] = toStd(*layer);
  if (csv) out["csv_path"] = toStd(*csv);
  return out;
}

// Ends the summary sentence, so it supplies the full stop even when there is nothing else to add.
// With expectsLayer false a missing layer is not mentioned. A table with both a layer and a CSV
// gives "；结果已上图；已导出 CSV。".
QString _resultSuffix(const TabularResult& table, bool expectsLayer) {
  QString out;
  if (expectsLayer)
    out += nonEmpty(table.resultLayerId) ? QStringLiteral("；结果已上图")
                                         : QStringLiteral("；仅完成统计，未生成结果图层");
  if (nonEmpty(table.csvPath)) out += QStringLiteral("；已导出 CSV");
  return out + QStringLiteral("。");
}

// The table's own total has priority, and the rows are added up just when it is absent. A row
// without a numeric "area_mu" adds nothing: 12.5, a text and 3 give 15.5.
double _sumAreaMu(const TabularResult& table) {
  if (table.totalAreaMu) return *table.totalAreaMu;
  double sum = 0;
  for (const Json& row : table.rows) {
    const Json* mu = jsonField(row, "area_mu");
    if (mu && mu->is_number()) sum += mu->get<double>();
  }
  return sum;
}

// An empty result means there is no objection: the table names no layer, or the named layer is on
// the map. Callers return the failure as the answer of the whole call.
std::optional<ToolResult> _verifyTabularResultLayer(AgentMapBridge& map, const TabularResult& table,
                                                    const QString& failureSummary) {
  const std::optional<QString> id = nonEmpty(table.resultLayerId);
  if (!id) return std::nullopt;
  // The snapshot is taken at this point, after the operation has finished; one taken before it
  // could not show the new layer.
  if (layerSummaryById(map.snapshot(), *id)) return std::nullopt;
  return ToolResult::failure(
      failureSummary, Json{{"expected_layer_id", toStd(*id)}, {"row_count", table.totalRows}});
}

// Gives each row whose code has a known name a "label". The table comes back unchanged when no
// group field is a code field, no labels are known or no row matches, so an empty label column
// never appears.
TabularResult _withPairedLandUseLabels(const TabularResult& table, const QStringList& groupFields,
                                       const std::optional<QStringList>& layerFields,
                                       const std::optional<QList<AttrMap>>& layerRows,
                                       const QHash<QString, QString>& codebookLabels) {
  const std::optional<QString> codeField = LandUseLabeling::firstCodeField(groupFields);
  if (!codeField) return table;
  QHash<QString, QString> labels =
      LandUseLabeling::pairedLabels(*codeField, layerFields, layerRows);
  // insert replaces an existing key, so for a code known to both sources the codebook's label wins
  // over the one paired from the layer. Swapping the two steps would reverse that.
  for (auto it = codebookLabels.constBegin(); it != codebookLabels.constEnd(); ++it)
    labels.insert(it.key(), it.value());
  if (labels.isEmpty()) return table;

  // The input is const and shared with the caller, so the labels go into a copy.
  TabularResult out = table;
  bool labelled = false;
  for (Json& row : out.rows) {
    // The code is trimmed before the lookup, so "A1 " in a row finds the label of "A1".
    const QString name = labels.value(cellText(row, *codeField).trimmed());
    // A code without a name leaves its row as it was, including a "label" it may already have.
    if (name.isEmpty()) continue;
    row["label"] = toStd(name);
    labelled = true;
  }
  if (!labelled) return table;
  // The new column goes right after the code column: DLBM, count becomes DLBM, label, count. If
  // the code column is not listed, label goes last. An existing label column keeps its place.
  if (!out.columns.contains(QStringLiteral("label"))) {
    const qsizetype at = out.columns.indexOf(*codeField);
    out.columns.insert(at < 0 ? out.columns.size() : at + 1, QStringLiteral("label"));
  }
  return out;
}

}  // namespace industry_tools

using namespace industry_tools;

namespace {

using Table = std::optional<TabularResult>;
using Phrase = std::function<ToolResult(const TabularResult&)>;

// The basis the table's areas were taken on, as the answer names it.
QString basisNote(const TabularResult& t) {
  // An empty text is treated like a missing basis, which would otherwise print a note with nothing
  // after the colon. The fixed note below takes over in both cases.
  if (t.areaBasis && !t.areaBasis->isEmpty())
    return QStringLiteral("（面积口径：") + *t.areaBasis + QStringLiteral("）");
  return QStringLiteral("（面积口径：UTM 近似平面面积，非椭球面积）");
}

// The basis sentence of the descriptions: the model learns which figure it will get.
#define TK_AREA_BASIS_TEXT                                                                                         \
  "面积口径与状态栏一致：图层为投影坐标系时按图层坐标系平面面积，否则按 WGS 84 " \
  "椭球面积，结果注明口径（area_basis）"

using tool_args::ready;

// Two fixed decimals: 3 becomes "3.00".
QString muText(double mu) { return QString::number(mu, 'f', 2); }

using tool_args::property;

// The schema side of a list argument; textList is the side that reads it.
Json idListProperty(const char* description) {
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

Json exportCsvProperty() {
  return Json{{"type", "boolean"}, {"description", "是否导出 CSV（默认 false）"}};
}

using tool_args::schema;

QString trimmedText(const Json& args, const char* key) {
  return tool_args::text(args, key).trimmed();
}

// The texts of a list argument, trimmed, blank entries dropped.
QStringList textList(const Json& args, const char* key) {
  QStringList out;
  const Json* list = jsonField(args, key);
  // Anything but an array, a single text included, gives an empty list, which the tools then
  // report as a missing argument.
  if (!list || !list->is_array()) return out;
  for (const Json& v : *list) {
    // Skipped before the conversion, since dump() would turn null into the text "null" and it
    // would pass as an id.
    if (v.is_null()) continue;
    // Other values are taken in their JSON form: ["a", 7, " "] gives "a" and "7".
    const QString text =
        (v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump())).trimmed();
    if (!text.isEmpty()) out << text;
  }
  return out;
}

// Absent means no export. The answer steers more than the file: it decides whether the gate is
// asked and, for the tools with a result layer, whether an earlier layer may be reused.
bool exportCsvOf(const Json& args) {
  return tool_args::strictBool(args, "export_csv").value_or(false);
}

// Runs `body` once exporting is allowed; without a CSV at once. A refusal ends the call with the
// gate's text and no data.
QFuture<ToolResult> afterExportGate(const ToolContext& context, bool exportCsv,
                                    std::function<QFuture<ToolResult>()> body) {
  if (!exportCsv) return body();
  // From here on the work is finished later. body moves into the continuation because this
  // function returns before the gate answers, so whatever body captured has to stay valid until
  // then.
  QFuture<std::optional<QString>> gate = context.exportDeniedReason();
  // The map is touched on the UI thread only, whichever thread answered the gate.
  return gate
      .then(QCoreApplication::instance(),
            [body = std::move(body)](std::optional<QString> denied) -> QFuture<ToolResult> {
              // The optional is a reason for refusal: text in it means no, and an empty one lets
              // body run.
              if (denied) return ready(ToolResult::failure(*denied));
              return body();
            })
      .unwrap();
}

// Phrases the operation's table; `emptyText` when it answered nothing. A failure the operation
// raises reaches the registry as a tool error; a stop stays a stop.
QFuture<ToolResult> onTable(QFuture<Table> running, QString emptyText, Phrase phrase) {
  // The continuation takes the future and not its value, so that it also runs after a failure or a
  // cancellation. With a plain table as parameter Qt would skip it in those cases, and the
  // handling below would never be reached.
  return running.then(QtFuture::Launch::Sync,
                      [emptyText = std::move(emptyText),
                       phrase = std::move(phrase)](QFuture<Table> done) -> ToolResult {
                        try {
                          // The future has already finished, so this does not block; the call is
                          // here to rethrow an exception stored in it.
                          done.waitForFinished();
                        } catch (const AgentCancelledException&) {
                          throw;
                        } catch (const ToolStateError& e) {
                          // Carries just the message on, in the general error type.
                          throw Error(e.message());
                        }
                        // A cancelled future may hold no result and need not have thrown, and
                        // result() must not be called on it. This test therefore has to stay ahead
                        // of the next line.
                        if (done.isCanceled() || done.resultCount() < 1)
                          return ToolResult::cancelled(AgentCancelledException::text());
                        const Table table = done.result();
                        // An empty optional is a failed operation. A table with no rows is not,
                        // and goes on to phrase, which words that case itself.
                        if (!table) return ToolResult::failure(emptyText);
                        return phrase(*table);
                      });
}

// The end of a tool that adds a result layer: the table's layer confirmed, then `phrase`.
Phrase confirmingLayer(AgentMapBridge& map, QString missingText, Phrase phrase) {
  // Wraps one Phrase in another, so onTable needs to know nothing about layers. The check runs
  // first, and a layer that is not on the map ends the call before any success text is made. The
  // bridge is held as a plain pointer and must outlive the running operation.
  AgentMapBridge* bridge = &map;
  return [bridge, missingText = std::move(missingText),
          phrase = std::move(phrase)](const TabularResult& table) {
    if (auto missing = _verifyTabularResultLayer(*bridge, table, missingText)) return *missing;
    return phrase(table);
  };
}

// Keeps the order of ids, so the same layers listed in another order give another fingerprint.
Json identities(const MapSnapshot& snapshot, const QStringList& ids) {
  Json out = Json::array();
  for (const QString& id : ids) out.push_back(sourceLayerIdentityForResult(snapshot, id));
  return out;
}

// ---- overlay_analysis ---------------------------------------------------------------------------

class OverlayAnalysisTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("overlay_analysis"); }
  QString description() const override {
    // TK_AREA_BASIS_TEXT has to be a macro: it is joined to the neighbouring literals at compile
    // time, and QStringLiteral accepts nothing but literals.
    return QStringLiteral(
        "压占分析：以目标图层（如项目红线）逐一与一个或多个约束图层（永久基本农田/生态保护红线/城镇"
        "开发边界等三区三线）求交，按\"约束图层[ + 可选 group_field "
        "分类]\"统计被压占的图斑数与面积，"
        "生成压占图斑结果图层（按约束类别着色 + 图例）。入参：target_layer_id（目标多边形图层）、"
        "overlay_layer_ids（约束多边形图层列表）、group_field（可选，约束层内分类字段；代码字段自动"
        "翻译中文置 label 列、原码置 code 列）、export_csv（可选，导出 CSV）。" TK_AREA_BASIS_TEXT
        "，单位以亩为主并给公顷/"
        "㎡。结果含分组表格（按面积降序）、结果图层引用与可选"
        " CSV 路径。");
  }
  Json parameters() const override {
    return schema(
        Json{
            {"target_layer_id", property("string", "目标多边形图层 id（如项目红线）")},
            {"overlay_layer_ids", idListProperty("约束多边形图层 id 列表（三区三线等）")},
            {"group_field", property("string", "可选：约束图层内分类字段名（代码字段会翻译中文）")},
            {"export_csv", exportCsvProperty()}},
        {"target_layer_id", "overlay_layer_ids"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString target = trimmedText(args, "target_layer_id");
    const QStringList overlays = textList(args, "overlay_layer_ids");
    // Tested before the gate, so a call without constraint layers fails without asking about an
    // export.
    if (overlays.isEmpty())
      return ready(
          ToolResult::failure(QStringLiteral("overlay_layer_ids 不能为空（至少一个约束图层）。")));
    const QString groupField = trimmedText(args, "group_field");
    const bool exportCsv = exportCsvOf(args);
    // Capturing by value copies context and the arguments, because the body may run after execute
    // has returned. this is captured for name(); the registered factory keeps the tool alive.
    return afterExportGate(context, exportCsv, [=, this]() -> QFuture<ToolResult> {
      AgentMapBridge& map = context.requireBridge();
      // Reuse is limited to calls without a CSV: answering from an earlier layer skips the
      // operation, and with it the export.
      if (!exportCsv) {
        const MapSnapshot snapshot = map.snapshot();
        // Has to hold each argument that shapes the layer. An option added to the tool but not
        // here would let a layer made with another setting pass as this result.
        Json fingerprint = Json::object();
        fingerprint["target_layer"] = sourceLayerIdentityForResult(snapshot, target);
        fingerprint["overlay_layers"] = identities(snapshot, overlays);
        fingerprint["group_field"] = toStd(groupField);
        if (auto reused = geometry_tools::_reuseIndustryResultLayer(context, name(), fingerprint))
          return ready(*reused);
      }
      // A blank field means no grouping and goes to the map as an empty optional, while the
      // fingerprint above records it as "".
      const std::optional<QString> group =
          groupField.isEmpty() ? std::nullopt : std::optional<QString>(groupField);
      return onTable(
          map.overlayAnalysis(target, overlays, exportCsv, group),
          QStringLiteral("压占分析失败：目标或约束图层不存在、非多边形，或无要素。"),
          confirmingLayer(map, QStringLiteral("已发起压占分析，但未能确认结果图层已加入地图。"),
                          [](const TabularResult& t) {
                            // No overlap is a valid finding and so a success. The layer check has
                            // already run by now, since confirmingLayer calls this phrase last.
                            if (t.rows.isEmpty())
                              return ToolResult::success(QStringLiteral("未发现压占") +
                                                             basisNote(t) + QStringLiteral("。"),
                                                         _tabularToData(t));
                            int sources = 0;
                            // The table's own count is preferred. Otherwise the distinct "source"
                            // texts are counted: rows with A, A and B give 2, and all rows without
                            // a text share one empty entry.
                            if (t.distinctSources) {
                              sources = *t.distinctSources;
                            } else {
                              QSet<QString> seen;
                              for (const Json& row : t.rows) {
                                const Json* s = jsonField(row, "source");
                                seen.insert(s && s->is_string() ? fromStd(s->get<std::string>())
                                                                : QString());
                              }
                              sources = int(seen.size());
                            }
                            return ToolResult::success(QStringLiteral("压占 %1 类约束共 %2 亩")
                                                               .arg(sources)
                                                               .arg(muText(_sumAreaMu(t))) +
                                                           basisNote(t) + _resultSuffix(t, true),
                                                       _tabularToData(t));
                          }));
    });
  }
};

// ---- change_detection ---------------------------------------------------------------------------

class ChangeDetectionTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("change_detection"); }
  QString description() const override {
    return QStringLiteral(
        "两期变更对比：把前期与后期两个同类多边形图层按指定分类字段（地类 DLBM/树种等）叠加求交，对"
        "每个相交图斑比较前后取值，输出\"地类流量表\"（from_class→to_class→图斑数→面积，代码已翻译"
        "中文），并生成变化图斑结果图层（按变化类型着色）。入参：earlier_layer_id（前期）、"
        "later_layer_id（后期）、class_field（两期都含的分类字段）、drop_unchanged（可选，剔除 "
        "from==to 的未变化图斑）、export_csv（可选）。" TK_AREA_BASIS_TEXT
        "，单位以亩为主并给公顷/㎡。结果含流量表（按面积降序）、变化图斑图层引用与可选 CSV 路径。");
  }
  Json parameters() const override {
    return schema(
        Json{
            {"earlier_layer_id", property("string", "前期多边形图层 id")},
            {"later_layer_id", property("string", "后期多边形图层 id")},
            {"class_field", property("string", "两期都含的分类字段名（如地类 DLBM、树种）")},
            {"drop_unchanged", property("boolean", "是否剔除 from==to 的未变化图斑（默认 false）")},
            {"export_csv", exportCsvProperty()}},
        {"earlier_layer_id", "later_layer_id", "class_field"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString earlier = trimmedText(args, "earlier_layer_id");
    const QString later = trimmedText(args, "later_layer_id");
    const QString classField = trimmedText(args, "class_field");
    if (classField.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("class_field 不能为空。")));
    // Without the argument unchanged patches stay in the result.
    const bool dropUnchanged = tool_args::strictBool(args, "drop_unchanged").value_or(false);
    const bool exportCsv = exportCsvOf(args);
    return afterExportGate(context, exportCsv, [=, this]() -> QFuture<ToolResult> {
      AgentMapBridge& map = context.requireBridge();
      if (!exportCsv) {
        const MapSnapshot snapshot = map.snapshot();
        Json fingerprint = Json::object();
        fingerprint["earlier_layer"] = sourceLayerIdentityForResult(snapshot, earlier);
        fingerprint["later_layer"] = sourceLayerIdentityForResult(snapshot, later);
        fingerprint["class_field"] = toStd(classField);
        // Belongs to the identity because it decides whether unchanged patches are part of the
        // layer.
        fingerprint["drop_unchanged"] = dropUnchanged;
        if (auto reused = geometry_tools::_reuseIndustryResultLayer(context, name(), fingerprint))
          return ready(*reused);
      }
      // Two bools stand side by side at the end, first drop and then export; swapping them would
      // compile without a word.
      return onTable(
          map.changeDetection(earlier, later, classField, dropUnchanged, exportCsv),
          QStringLiteral("两期变更失败：图层不存在、非多边形，或缺少 class_field。"),
          confirmingLayer(map, QStringLiteral("已发起两期变更对比，但未能确认结果图层已加入地图。"),
                          [](const TabularResult& t) {
                            // An empty table is a finding here as well, so it is answered as a
                            // success with its columns and basis.
                            if (t.rows.isEmpty())
                              return ToolResult::success(QStringLiteral("未发现地类变化") +
                                                             basisNote(t) + QStringLiteral("。"),
                                                         _tabularToData(t));
                            // The number of changes is the table's row count, that is, pairs of
                            // from and to values and not single patches.
                            return ToolResult::success(
                                QStringLiteral("检出 %1 项地类变化，合计 %2 亩")
                                        .arg(t.totalRows)
                                        .arg(muText(_sumAreaMu(t))) +
                                    basisNote(t) + _resultSuffix(t, true),
                                _tabularToData(t));
                          }));
    });
  }
};

// ---- net_area -----------------------------------------------------------------------------------

// The 亩 of the row whose "item" is `item`; 0 when there is none.
double itemMu(const TabularResult& t, const QString& item) {
  // Stops at the first row with that name. If its area is missing or not a number the result is 0,
  // the same as for a missing row, so a caller cannot tell these cases apart.
  for (const Json& row : t.rows) {
    const Json* name = jsonField(row, "item");
    if (!name || !name->is_string() || fromStd(name->get<std::string>()) != item) continue;
    const Json* mu = jsonField(row, "area_mu");
    return mu && mu->is_number() ? mu->get<double>() : 0.0;
  }
  return 0.0;
}

class NetAreaTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("net_area"); }
  QString description() const override {
    return QStringLiteral(
        "净面积：从多边形地块面积中扣除道路/沟渠等线状地物按指定缓冲距离生成的占地范围（buffer→"
        "union→difference），返回扣除前/扣除占地/净面积三项面积，并生成净面积结果图层。入参："
        "polygon_layer_id（地块多边形图层）、line_layer_ids（线状图层列表）、buffer_"
        "m（缓冲距离，米）、"
        "export_csv（可选）。" TK_AREA_BASIS_TEXT
        "，单位以亩为主并给公顷/㎡。结果"
        "含三项面积表格、净面积图层引用与可选 CSV 路径。");
  }
  Json parameters() const override {
    return schema(Json{{"polygon_layer_id", property("string", "地块多边形图层 id")},
                       {"line_layer_ids", idListProperty("线状地物图层 id 列表（道路/沟渠等）")},
                       {"buffer_m", property("number", "线状地物缓冲距离（米）")},
                       {"export_csv", exportCsvProperty()}},
                  {"polygon_layer_id", "line_layer_ids", "buffer_m"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString polygons = trimmedText(args, "polygon_layer_id");
    const QStringList lines = textList(args, "line_layer_ids");
    if (lines.isEmpty())
      return ready(
          ToolResult::failure(QStringLiteral("line_layer_ids 不能为空（至少一个线状图层）。")));
    // There is no default distance: a missing, non-numeric or non-finite value ends the call here,
    // before the gate or the map is involved.
    const Json* buffer = jsonField(args, "buffer_m");
    if (!buffer || !buffer->is_number() || !std::isfinite(buffer->get<double>()))
      return ready(ToolResult::failure(QStringLiteral("缺少有效的 buffer_m（米）。")));
    const double bufferM = buffer->get<double>();
    const bool exportCsv = exportCsvOf(args);
    return afterExportGate(context, exportCsv, [=, this]() -> QFuture<ToolResult> {
      AgentMapBridge& map = context.requireBridge();
      if (!exportCsv) {
        const MapSnapshot snapshot = map.snapshot();
        Json fingerprint = Json::object();
        fingerprint["polygon_layer"] = sourceLayerIdentityForResult(snapshot, polygons);
        fingerprint["line_layers"] = identities(snapshot, lines);
        // The same layers buffered by 3 m and by 5 m are different results, so the distance is
        // part of the identity.
        fingerprint["buffer_m"] = bufferM;
        if (auto reused = geometry_tools::_reuseIndustryResultLayer(context, name(), fingerprint))
          return ready(*reused);
      }
      // The distance comes after the export flag here. bool and double convert to each other
      // implicitly, so a swapped pair could go unnoticed.
      return onTable(
          map.netArea(polygons, lines, exportCsv, bufferM),
          QStringLiteral("净面积计算失败：地块或线状图层不存在，或地块非多边形。"),
          confirmingLayer(map, QStringLiteral("已发起净面积计算，但未能确认结果图层已加入地图。"),
                          [](const TabularResult& t) {
                            // The two names must equal the "item" texts of the table exactly, or
                            // itemMu gives 0 and the answer shows 0.00. The three values go into
                            // one arg call, which fills the places in a single pass, so a "%1"
                            // inside the basis text would stay as it is.
                            return ToolResult::success(
                                QStringLiteral("净面积 %1 亩（扣除占地 %2 亩；面积口径：%3）")
                                        .arg(muText(itemMu(t, QStringLiteral("净面积"))),
                                             muText(itemMu(t, QStringLiteral("扣除占地"))),
                                             t.areaBasis.value_or(
                                                 QStringLiteral("UTM 近似平面面积，非椭球面积"))) +
                                    _resultSuffix(t, true),
                                _tabularToData(t));
                          }));
    });
  }
};

// ---- group_summary ------------------------------------------------------------------------------

class GroupSummaryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("group_summary"); }
  QString description() const override {
    return QStringLiteral(
        "分组汇总：对单个多边形图层按一个或多个字段（如乡镇 XZQ、地类 DLBM、树种）分组，统计每组的"
        "图斑数与面积，生成分组汇总表（按面积降序，代码字段自动翻译中文置 label 列）。面向\"按字段"
        "分组 + 米制面积 + 亩 + 可选 CSV\"这一固定高频出表场景，比自由查询 sql_query 更省心。入参："
        "layer_id（目标多边形图层）、group_"
        "fields（分组字段名列表，至少一个）、scope（统计范围，all="
        "全部 / filtered=当前过滤 / selected=当前选中，默认 all）、export_csv（可选，导出 "
        "CSV）。" TK_AREA_BASIS_TEXT
        "，单位以亩为主并给公顷/㎡。本工具为纯统计，不新增图层、"
        "不改动原图层数据；结果含分组表与可选 CSV 路径。");
  }
  Json parameters() const override {
    // Built by hand because it carries an enum list besides the type and the description.
    Json scope = Json{{"type", "string"},
                      {"enum", Json::array({"all", "filtered", "selected"})},
                      {"description",
                       "统计范围：all=全部 / filtered=当前过滤 / selected=当前选中"
                       "（默认 all）"}};
    return schema(
        Json{{"layer_id", property("string", "目标多边形图层 id")},
             {"group_fields", idListProperty("分组字段名列表（至少一个，代码字段会翻译中文）")},
             {"scope", std::move(scope)},
             {"export_csv", exportCsvProperty()}},
        {"layer_id", "group_fields"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = trimmedText(args, "layer_id");
    const QStringList fields = textList(args, "group_fields");
    if (fields.isEmpty())
      return ready(
          ToolResult::failure(QStringLiteral("group_fields 不能为空（至少一个分组字段）。")));
    QString scope = trimmedText(args, "scope");
    // Just a blank scope is replaced, by the default the schema states; any other text goes to the
    // map as given.
    if (scope.isEmpty()) scope = QStringLiteral("all");
    const bool exportCsv = exportCsvOf(args);
    // No layer is added, so no fingerprint is needed, and therefore neither name() nor this.
    return afterExportGate(context, exportCsv, [=]() -> QFuture<ToolResult> {
      AgentMapBridge& map = context.requireBridge();
      AgentMapBridge* bridge = &map;
      // The copied pointer keeps the session alive until the table arrives. It may be null, which
      // is tested before the codebook is used.
      const std::shared_ptr<AgentSessionState> session = context.session;
      return onTable(
          map.groupSummary(layerId, fields, exportCsv, scope),
          QStringLiteral("分组汇总失败：图层不存在、缺少分组字段，或该范围内无要素。"),
          [bridge, session, layerId, fields](const TabularResult& t) {
            // Read once the table is back, not when the call starts, so the labels reflect the
            // layer's attributes at that moment.
            const std::optional<QStringList> layerFields = bridge->layerFields(layerId);
            const std::optional<QList<AttrMap>> layerRows = bridge->layerAttributes(layerId);
            const std::optional<QString> codeField = LandUseLabeling::firstCodeField(fields);
            std::optional<QString> warning;
            QHash<QString, QString> codebookLabels;
            // Without a code field among the group fields there is nothing to translate: no
            // warning arises, and the table passes through the labelling unchanged.
            if (codeField) {
              if (session) {
                QStringList codes;
                for (const Json& row : t.rows) {
                  const Json* v = jsonField(row, toStd(*codeField).c_str());
                  // The same conversion as in cellText, with an empty text for a missing or null
                  // code, so codes holds one entry per row.
                  codes << (!v || v->is_null() ? QString()
                            : v->is_string()   ? fromStd(v->get<std::string>())
                                               : fromStd(v->dump()));
                }
                for (const auto& [code, label] :
                     session->codebook().labelsForField(*codeField, codes, layerId))
                  codebookLabels.insert(code, label);
              }
              // Repeats the merge of _withPairedLandUseLabels, codebook over layer, so that the
              // warning judges the same labels the table will show. A change to the priority has
              // to be made in both places.
              QHash<QString, QString> combined =
                  LandUseLabeling::pairedLabels(*codeField, layerFields, layerRows);
              for (auto it = codebookLabels.constBegin(); it != codebookLabels.constEnd(); ++it)
                combined.insert(it.key(), it.value());
              warning = LandUseLabeling::warning(*codeField, layerFields, combined);
            }
            // Gets the codebook labels and not combined, because the helper derives the paired
            // ones itself.
            const TabularResult labelled =
                _withPairedLandUseLabels(t, fields, layerFields, layerRows, codebookLabels);
            Json data = _tabularToData(labelled);
            if (warning) data["label_warning"] = toStd(*warning);
            // Tested after data is complete, so that an empty answer still carries the columns and
            // a possible warning.
            if (labelled.rows.isEmpty())
              return ToolResult::success(QStringLiteral("该范围内无要素可汇总") +
                                             basisNote(labelled) + QStringLiteral("。"),
                                         std::move(data));
            // The warning also stands in the sentence, between the basis note and the closing
            // suffix, which supplies the full stop. false keeps the suffix from mentioning a
            // layer.
            return ToolResult::success(QStringLiteral("按 %1 分组汇总 %2 组，合计 %3 亩")
                                               .arg(fields.join(QStringLiteral("、")))
                                               .arg(labelled.totalRows)
                                               .arg(muText(_sumAreaMu(labelled))) +
                                           basisNote(labelled) +
                                           (warning ? QStringLiteral("；") + *warning : QString()) +
                                           _resultSuffix(labelled, false),
                                       std::move(data));
          });
    });
  }
};

// ---- region_summary -----------------------------------------------------------------------------

class RegionSummaryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("region_summary"); }
  QString description() const override {
    return QStringLiteral(
        "行政区汇总：用行政区划面图层（乡镇/村界等）对目标多边形图层分区统计图斑数与面积，生成分区"
        "汇总表（按面积降序）。当目标图层自带行政区字段时直接按字段分组；否则内部先做空间连接挂上行"
        "政"
        "区名称字段再分组。入参：target_layer_id（目标多边形图层）、admin_layer_"
        "id（行政区划面图层）、"
        "admin_name_field（行政区名称字段名，如乡镇名/村名）、export_csv（可选，导出 "
        "CSV）。" TK_AREA_BASIS_TEXT
        "，单位以亩为主并给公顷/㎡。本工具为纯统计，不新增图层、不改动"
        "原图层数据；结果含分区表与可选 CSV 路径。");
  }
  Json parameters() const override {
    return schema(
        Json{{"target_layer_id", property("string", "目标多边形图层 id")},
             {"admin_layer_id", property("string", "行政区划面图层 id（乡镇/村界等）")},
             {"admin_name_field", property("string", "行政区名称字段名（如乡镇名、村名）")},
             {"export_csv", exportCsvProperty()}},
        {"target_layer_id", "admin_layer_id", "admin_name_field"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString target = trimmedText(args, "target_layer_id");
    const QString admin = trimmedText(args, "admin_layer_id");
    const QString field = trimmedText(args, "admin_name_field");
    // Each argument has its own message, so the answer names the first one that is missing. All
    // three are tested before the gate is asked.
    if (target.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("target_layer_id 不能为空。")));
    if (admin.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("admin_layer_id 不能为空。")));
    if (field.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("admin_name_field 不能为空。")));
    const bool exportCsv = exportCsvOf(args);
    return afterExportGate(context, exportCsv, [=]() -> QFuture<ToolResult> {
      AgentMapBridge& map = context.requireBridge();
      // The phrase goes to onTable directly, without confirmingLayer, because the table is the
      // whole result. It needs just the field name, which is copied into it.
      return onTable(
          map.regionSummary(target, admin, field, exportCsv),
          QStringLiteral("行政区汇总失败：目标或行政区图层不存在、非多边形，或无要素。"),
          [field](const TabularResult& t) {
            // A table without rows still counts as a success; the missing table is handled
            // earlier, in onTable.
            if (t.rows.isEmpty())
              return ToolResult::success(
                  QStringLiteral("无要素可按行政区汇总") + basisNote(t) + QStringLiteral("。"),
                  _tabularToData(t));
            return ToolResult::success(QStringLiteral("按行政区（%1）汇总 %2 个区，合计 %3 亩")
                                               .arg(field)
                                               .arg(t.totalRows)
                                               .arg(muText(_sumAreaMu(t))) +
                                           basisNote(t) + _resultSuffix(t, false),
                                       _tabularToData(t));
          });
    });
  }
};

// The factory lambda owns the shared instance, so the tool lives as long as its registration. The
// bodies that capture this and run after execute has returned rely on that.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// A new tool class has no effect until it is listed here.
void provideIndustryTools() {
  provide<OverlayAnalysisTool>();
  provide<ChangeDetectionTool>();
  provide<NetAreaTool>();
  provide<GroupSummaryTool>();
  provide<RegionSummaryTool>();
}

}  // namespace terrakit
