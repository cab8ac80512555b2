/*
 * Lets the assistant reproject one WKT geometry, export a loaded layer through the map bridge, and
 * convert a vector file on disk without showing it. A conversion passes from execute, which awaits
 * the export gate, to _run, which settles paths, driver and overwriting and then starts the
 * runner; convertVectorWorker reads, assembles GeoJSON text and writes, and conversionOutcome
 * turns the JSON map it answers into a ToolResult. The state of the output files has to be
 * captured before the runner starts, because a stopped run is judged by comparing that capture
 * with the disk. Worker and outcome share the map's keys and must change together.
 */
#include "features/agent_tools/crs_export_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/tool_registry.h"
#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/error.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/export/export_formats.h"
#include "features/layers/compact_geojson.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

namespace terrakit {

namespace crs_export_tools {

namespace {

constexpr int kWgs84 = 4326;
// The engine's status of an export it refused for another data set's files.
constexpr int kExportClash = -5;
// Above this many features the reader leaves the attributes out.
constexpr quint64 attrLimit = 2000000;

// Used in the message for a refused extension. The text is kept by hand apart from the table in
// convertDriverFor, so a new format has to be added in both places.
const QString& supportedFormats() {
  static const QString text = QStringLiteral(".shp/.geojson/.kml/.gpkg/.fgb/.csv/.dxf/.gml/.tab");
  return text;
}

// The last extension with its dot, as written; empty without one.
QString lastExtension(const QString& path) {
  // Cutting the folders off first keeps a dot in a folder name from counting: /data.v2/roads has
  // no extension, while /data/roads.shp.xml yields .xml.
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

std::optional<QString> convertDriverFor(const QString& outputPath) {
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral(".shp"), QStringLiteral("ESRI Shapefile")},
      {QStringLiteral(".geojson"), QStringLiteral("GeoJSON")},
      {QStringLiteral(".json"), QStringLiteral("GeoJSON")},
      {QStringLiteral(".kml"), QStringLiteral("KML")},
      {QStringLiteral(".gpkg"), QStringLiteral("GPKG")},
      {QStringLiteral(".fgb"), QStringLiteral("FlatGeobuf")},
      {QStringLiteral(".csv"), QStringLiteral("CSV")},
      {QStringLiteral(".dxf"), QStringLiteral("DXF")},
      {QStringLiteral(".gml"), QStringLiteral("GML")},
      {QStringLiteral(".tab"), QStringLiteral("MapInfo File")},
  };
  // The table holds lower-case keys, so ROADS.SHP is found as .shp; a path without an extension
  // gives an empty text, which matches no entry.
  const QString ext = lastExtension(outputPath).toLower();
  for (const auto& [extension, driver] : table)
    if (extension == ext) return driver;
  return std::nullopt;
}

// Works in three stages, read, assemble and write, with stop checks around the first two and
// during assembly. A stop found by a check is thrown and lands in the same catch block as an
// engine error, so that a result map is sent in either case.
void convertVectorWorker(const AgentWorkerChannel& send, const ConvertVectorJob& job) {
  try {
    const AgentCancellationToken& token = send.token();
    // Told before the first check, so a stop requested inside this callback is noticed before the
    // engine opens the input.
    if (job.onStep) job.onStep(ConvertVectorStep::reading);
    token.throwIfCancellationRequested();
    MivoNative& engine = MivoNative::instance();
    CompactVector cv;
    {
      // A stop reaches the engine's read; the write below must not see it.
      AgentWorkerEngineScope cancel(engine, token);
      cv = engine.loadVectorCompact(job.inputPath, job.layerIndex, kWgs84, attrLimit);
    }
    token.throwIfCancellationRequested();
    // Copied out, as truncated and attrsKept are further down, because cv is emptied before the
    // write and the result map still needs them.
    const int n = cv.featureCount;
    send.progress(QStringLiteral("读取完成：%1 个要素，正在组装…").arg(n));
    // The callback is also the way out of a long assembly: the exception it throws on a stop
    // passes through compactToGeoJson to the catch block, and the partly built text is dropped.
    const QString text = compactToGeoJson(cv, [&send, &token](int written, int total) {
      send.progress(QStringLiteral("已组装 %1 / %2 个要素…").arg(written).arg(total));
      token.throwIfCancellationRequested();
    });
    const bool truncated = cv.truncated;
    // An input with no features has no attributes to lose, so it counts as kept; without the n ==
    // 0 case it would be announced as stripped. With 3000000 features, above the limit, cv.attrs
    // comes back empty and this is false.
    const bool attrsKept = n == 0 || !cv.attrs.isEmpty();
    cv = CompactVector();  // the text is all the write needs
    send.progress(QStringLiteral("正在写出 %1 文件…").arg(job.driver));
    // Status 0 is success. The text is still in WGS 84 here; a targetEpsg of 4490 goes to the
    // engine as EPSG:4490, and the reprojection takes place inside the write.
    const int status = runUninterruptibleWorkerPhase(send, [&] {
      if (job.onStep) job.onStep(ConvertVectorStep::writing);
      return engine.exportVectorStr(text, job.outputPath, job.driver,
                                    QStringLiteral("EPSG:%1").arg(job.targetEpsg));
    });
    Json r = Json::object();
    r["ok"] = status == 0;
    r["feature_count"] = n;
    r["truncated"] = truncated;
    r["attrs_kept"] = attrsKept;
    // _run asks for the same plan before it starts the worker, so this branch covers a clash that
    // shows only at write time; the plan is asked for again to name the files. With status 0 no
    // branch sets an error, because refusal is then left empty without asking for the engine's
    // last error.
    if (status == kExportClash) {
      // Refused, not failed: the output's name would take files of another data set.
      const std::optional<ExportPlan> plan = engine.exportPlan(job.outputPath, job.driver);
      r["error"] =
          toStd(plan && !plan->clashes.isEmpty()
                    ? exportClashText(QFileInfo(job.outputPath).fileName(), plan->clashes)
                    : QStringLiteral("引擎拒绝写出：输出会改写同一文件夹中其他数据集的文件。"));
    } else if (const QString refusal = status == 0 ? QString() : engine.exportLastError();
               !refusal.isEmpty()) {
      // The engine names what it refused in the input (a feature with a bad coordinate).
      r["error"] = toStd(refusal);
    } else if (status != 0) {
      r["error"] = toStd(
          QStringLiteral("引擎写出失败（驱动 %1，请检查输出路径与磁盘空间）。").arg(job.driver));
    }
    send.result(std::move(r));
  } catch (...) {
    send.result(Json{{"ok", false}, {"error", toStd(errorText(std::current_exception()))}});
  }
}

QFuture<Json> _defaultConvertRunner(const ConvertVectorJob& job, AgentWorkerProgress onProgress,
                                    const AgentCancellationToken& token) {
  return runWorkerWithProgress<ConvertVectorJob>(convertVectorWorker, job, std::move(onProgress),
                                                 token);
}

OutputState _captureOutputState(const QString& outputPath) {
  QStringList candidates;
  if (lastExtension(outputPath).toLower() == u".shp") {
    // Removes the four characters of the extension: /out/roads.shp gives /out/roads, from which
    // the sidecar names are built.
    const QString stem = outputPath.left(outputPath.size() - 4);
    for (const char* suffix :
         {".shp", ".shx", ".dbf", ".prj", ".cpg", ".sbn", ".sbx", ".qpj", ".shp.xml"})
      candidates << stem + QLatin1String(suffix);
  } else {
    candidates << outputPath;
  }
  OutputState state;
  for (const QString& path : candidates) {
    const QFileInfo info(path);
    // Leaving out absent files lets an empty state mean that nothing of the output exists, and
    // makes a new or deleted member visible as a change in count.
    if (!info.exists()) continue;
    state.append({path, info.size(), info.lastModified().toMSecsSinceEpoch()});
  }
  return state;
}

bool _outputChanged(const OutputState& before, const OutputState& after) {
  if (before.size() != after.size()) return true;
  // Checking one direction is enough once the counts agree: the paths are distinct, so a vanished
  // file must have been replaced by a new one. Before {a.shp, a.dbf} and after {a.shp, a.prj} both
  // hold two, and a.prj is not found among the old ones.
  for (const OutputFileState& file : after) {
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&](const OutputFileState& b) { return b.path == file.path; });
    if (old == before.end() || old->bytes != file.bytes || old->modifiedMs != file.modifiedMs)
      return true;
  }
  return false;
}

namespace {

using tool_args::ready;

// A missing key, null or a non-boolean such as 1 reads as false.
bool flag(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

qint64 count(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_number() ? qint64(v->get<double>()) : 0;
}

// What a finished conversion run answered, turned into the tool's result.
ToolResult conversionOutcome(const Json& r, const OutputState& before, const QString& output,
                             int targetEpsg, const QString& driver) {
  // A stop does not settle the outcome, since the write phase cannot be interrupted and may have
  // finished. The state of the disk helps decide whether the answer is cancelled or partial.
  if (r.value("status", Json()) == "cancelled") {
    // May hold the worker's own map; otherwise an empty object stands in, which flag reads as not
    // ok.
    const Json* kept = jsonField(r, "completed_result");
    const Json completed = kept && kept->is_object() ? *kept : Json::object();
    const OutputState after = _captureOutputState(output);
    // Plain cancellation needs either no sign of a write or no file at all. An old roads.gpkg with
    // the same size and time counts as untouched and gives cancelled; a roads.gpkg absent before
    // and present now gives partial, even without an ok from the worker.
    if ((!flag(completed, "ok") && !_outputChanged(before, after)) || after.isEmpty())
      return ToolResult::cancelled(QStringLiteral("文件转换已停止。"));
    Json data = completed;
    data["output_path"] = toStd(output);
    // Names each member of the output now on disk, including those that were there unchanged
    // before the run.
    QStringList written;
    for (const OutputFileState& file : after) written << file.path;
    return ToolResult::partial(QStringLiteral("文件转换已停止，但已生成的结果文件已保留。"),
                               std::move(data), {}, written);
  }
  if (flag(r, "ok")) {
    // r is const and is read again below, so the verifier gets a copy to work on. A result from it
    // replaces the success; none means the file was confirmed.
    Json proven = r;
    if (std::optional<ToolResult> unproven = verifyOutputFilePath(
            output, QStringLiteral("转换完成返回成功，但未能确认结果文件已保存。"), &proven))
      return *unproven;
    const bool truncated = flag(r, "truncated");
    // A runner that leaves attrs_kept out is reported as having dropped the attributes, the
    // cautious reading of a missing key.
    const bool attrsDropped = !flag(r, "attrs_kept");
    QStringList notes;
    if (truncated) notes << QStringLiteral("输入超过引擎要素上限，结果被截断");
    if (attrsDropped) notes << QStringLiteral("要素数超过属性上限，输出未携带属性");
    const qint64 n = count(r, "feature_count");
    QString summary = QStringLiteral("已后台转换 %1 个要素到 EPSG:%2 并写出 %3")
                          .arg(n)
                          .arg(targetEpsg)
                          .arg(QFileInfo(output).fileName());
    if (!notes.isEmpty())
      summary +=
          QStringLiteral("（注意：") + notes.join(QStringLiteral("；")) + QStringLiteral("）");
    summary += QStringLiteral("。结果未加载到地图。");
    Json data = Json::object();
    data["output_path"] = toStd(output);
    data["feature_count"] = n;
    data["target_epsg"] = targetEpsg;
    data["driver"] = toStd(driver);
    // The two warning keys are present only when true, so a reader takes their absence as false.
    if (truncated) data["truncated"] = true;
    if (attrsDropped) data["attrs_dropped"] = true;
    return ToolResult::success(summary, std::move(data), {}, {output});
  }
  const std::optional<QString> error = jsonText(r, "error");
  return ToolResult::failure(QStringLiteral("转换失败：") +
                             (error && !error->isEmpty() ? *error : QStringLiteral("未知错误")));
}

// ---- transform_crs ----------------------------------------------------------------------------

class TransformCrsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("transform_crs"); }
  QString description() const override {
    return QStringLiteral(
        "坐标系转换：把一个 WKT 几何从源 EPSG 重投影到目标 EPSG，返回转换后的 WKT。支持国内常用坐标"
        "系（CGCS2000 地理 4490 / 3°带高斯投影 4513-4533、WGS84 4326、Web 墨卡托 3857 等）。");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{{"wkt", tool_args::property("string",
                                         "WKT 几何，如 'POINT(116.4 39.9)' 或 'POLYGON((...))'")},
             {"from_epsg", tool_args::property("integer", "源 EPSG 代码")},
             {"to_epsg", tool_args::property("integer", "目标 EPSG 代码")}},
        {"wkt", "from_epsg", "to_epsg"});
  }
  // Runs the engine call on the shared work pool and shapes its answer in a synchronous
  // continuation. The lambdas capture values only, so neither the arguments nor the tool object is
  // needed after this returns.
  QFuture<ToolResult> execute(const Json& args, const ToolContext&) const override {
    const QString wkt = tool_args::text(args, "wkt");
    const std::optional<double> from = tool_args::optionalNumber(args, "from_epsg");
    const std::optional<double> to = tool_args::optionalNumber(args, "to_epsg");
    if (wkt.isEmpty() || !from || !to || !std::isfinite(*from) || !std::isfinite(*to))
      return ready(ToolResult::failure(QStringLiteral("需要 wkt、from_epsg、to_epsg。")));
    const int fromEpsg = tool_args::integer(args, "from_epsg", 0);
    const int toEpsg = tool_args::integer(args, "to_epsg", 0);
    // The worker's own engine binding does the work; the UI thread only waits.
    return QtConcurrent::run(&workPool(),
                             [wkt, fromEpsg, toEpsg] {
                               return MivoNative::instance().transformWkt(wkt, fromEpsg, toEpsg);
                             })
        .then(QtFuture::Launch::Sync, [fromEpsg, toEpsg](QFuture<QString> done) {
          // The continuation takes the future rather than the text, so an exception from
          // transformWkt is rethrown by result() here and becomes a failure; a continuation taking
          // the value would be skipped.
          try {
            const QString out = done.result();
            Json data = Json::object();
            data["wkt"] = toStd(out);
            data["from_epsg"] = fromEpsg;
            data["to_epsg"] = toEpsg;
            return ToolResult::success(
                QStringLiteral("已从 EPSG:%1 转换到 EPSG:%2。").arg(fromEpsg).arg(toEpsg),
                std::move(data));
          } catch (...) {
            return ToolResult::failure(QStringLiteral("转换失败（请检查 EPSG 或几何是否合法）：") +
                                       errorText(std::current_exception()));
          }
        });
  }
};

// ---- export_layer -----------------------------------------------------------------------------

class ExportLayerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("export_layer"); }
  QString description() const override {
    return QStringLiteral(
        "导出图层为文件（弹保存对话框）：format ∈ shp/geojson/kml/gpkg/fgb/csv/dxf/gml/tab；scope "
        "∈ "
        "all/filtered/selected；可用 target_epsg 指定输出坐标系（默认 4326）。携带属性。");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{{"layer_id", tool_args::property("string", "目标图层 id")},
             {"format", tool_args::enumProperty(
                            {"shp", "geojson", "kml", "gpkg", "fgb", "csv", "dxf", "gml", "tab"},
                            "导出格式（默认 geojson）")},
             {"scope",
              tool_args::enumProperty({"all", "filtered", "selected"}, "导出范围（默认 all）")},
             {"target_epsg", tool_args::property("integer", "输出坐标系 EPSG（默认 4326）")}},
        {"layer_id"});
  }
  // args and context are captured by value because the gate may answer after this call has
  // returned. Going through the application object puts the rest on its thread, where the bridge
  // is then called, and unwrap flattens the future that the lambda returns into the one handed
  // out.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // The gate comes first: a refused export never shows the save dialog.
    return context.exportDeniedReason()
        .then(QCoreApplication::instance(),
              [args, context](std::optional<QString> denied) -> QFuture<ToolResult> {
                if (denied) return ready(ToolResult::failure(*denied));
                const QString layerId = tool_args::text(args, "layer_id");
                const QString format =
                    tool_args::optionalText(args, "format").value_or(QStringLiteral("geojson"));
                const QString scope =
                    tool_args::optionalText(args, "scope").value_or(QStringLiteral("all"));
                const int targetEpsg = tool_args::integer(args, "target_epsg", kWgs84);
                AgentMapBridge& map = context.requireBridge();
                // A stop of the run stops the write the export has started.
                const TaskFeedbackPtr feedback = makeTaskFeedback();
                // The shared_ptr keeps the registration with the continuation until the export is
                // done, and lets the copyable lambda call dispose on it.
                auto stop = std::make_shared<AgentCancellationRegistration>(
                    context.cancellationToken.addCancellationListener(
                        [feedback] { feedback->cancel(); }));
                return map.exportLayerToFile(layerId, format, scope, targetEpsg, feedback)
                    .then(QtFuture::Launch::Sync,
                          [format, targetEpsg, stop](const std::optional<Json>& answer) {
                            // First step on both outcomes, so the registration does not outlast
                            // the export it was made for.
                            stop->dispose();
                            if (!answer) {
                              return ToolResult::failure(QStringLiteral(
                                  "导出未完成：图层不存在、范围内无要素，或已取消/失败。"));
                            }
                            Json result = *answer;
                            if (std::optional<ToolResult> unproven = verifyOutputFileResult(result))
                              return *unproven;
                            // The place is picked in the dialog and is not among the arguments, so
                            // it can come only from the bridge's answer.
                            const QString path = jsonText(result, "path").value_or(QString());
                            return ToolResult::success(
                                QStringLiteral("已导出图层为 %1（EPSG:%2），保存到 %3。")
                                    .arg(format)
                                    .arg(targetEpsg)
                                    .arg(path),
                                std::move(result));
                          });
              })
        .unwrap();
  }
};

}  // namespace

// ---- convert_vector_file ----------------------------------------------------------------------

ConvertVectorFileTool::ConvertVectorFileTool(ConvertRunner runner) : _runner(std::move(runner)) {}

QString ConvertVectorFileTool::description() const {
  return QStringLiteral(
      "后台矢量文件转换（不加载到地图、不上图）：读取输入文件，重投影到目标坐标系并写出为新文件，格"
      "式由输出扩展名决定（.shp/.geojson/.kml/.gpkg/.fgb/.csv/.dxf/.gml/.tab）。仅当用户明确给出输"
      "入文件路径、且要求把结果保存为文件时才使用（如“把 a.shp 转成 4326 另存为 b.shp”）；其余情况"
      "一律走 open_file 加载到地图的可视化路线。执行中会上报进度；完成后结果不上图，用户要查看时再"
      "用 open_file 打开输出文件。");
}

Json ConvertVectorFileTool::parameters() const {
  return tool_args::schema(
      Json{{"input_path",
            tool_args::property("string", "输入矢量文件路径（shp/gpkg/geojson/kml/gdb 等）")},
           {"output_path",
            tool_args::property("string",
                                "输出文件路径，扩展名决定格式（.shp/.geojson/.kml/.gpkg/.fgb/"
                                ".csv/.dxf/.gml/.tab）")},
           {"target_epsg", tool_args::property("integer", "目标坐标系 EPSG（默认 4326）")},
           {"layer_index",
            tool_args::property("integer", "多图层容器（GPKG/GDB）的图层索引（默认 0）")},
           {"overwrite", tool_args::property("boolean", "输出已存在时是否覆盖（默认 false）")}},
      {"input_path", "output_path"});
}

// Judged by the output path alone; the overwrite argument plays no part.
bool ConvertVectorFileTool::destructiveFor(const Json& args) const {
  return tool_args::overwritesFile(tool_args::pathArg(args, "output_path"));
}

QFuture<ToolPreflight> ConvertVectorFileTool::preflight(const Json& args,
                                                        const ToolContext&) const {
  const QString input = tool_args::pathArg(args, "input_path");
  const QString output = tool_args::pathArg(args, "output_path");
  // An empty output is left for execute to refuse; createFile stands in so that no permission is
  // worked out for an empty path.
  const PathPermission permission =
      output.isEmpty() ? PathPermission::createFile : AgentFsConfig::permissionForWrite(output);
  // Non-object arguments become an empty object, so the assignment below works. The input path is
  // stored as pathArg read it, matching the read grant asked for further down.
  Json withInput = args.is_object() ? args : Json::object();
  withInput["input_path"] = toStd(input);
  ToolPreflight p = tool_args::writeFilePreflight(
      withInput, "output_path", output, permission, RequiredPathGrant::of(output, permission).path,
      QStringLiteral("将覆盖现有转换结果。"), QStringLiteral("将新建转换结果。"));
  // A new file on the user's disk is a write the user did not see either: every conversion is
  // asked for.
  p.requiresApproval = true;
  p.requiredPathGrants.prepend(RequiredPathGrant::of(input, PathPermission::readFile));
  return QtFuture::makeReadyFuture(p);
}

QFuture<ToolResult> ConvertVectorFileTool::execute(const Json& args,
                                                   const ToolContext& context) const {
  // The continuation holds its own runner: the tool object need not outlive the call.
  return context.exportDeniedReason()
      .then(
          QCoreApplication::instance(),
          [runner = _runner, args, context](std::optional<QString> denied) -> QFuture<ToolResult> {
            if (denied) return ready(ToolResult::failure(*denied));
            return _run(runner, args, context);
          })
      .unwrap();
}

// Refuses in stages, and folders are created only after paths, format, clashes and overwriting are
// settled, so those refusals leave the disk as it was. File access uses the checked paths, while
// the not-found and already-exists messages quote the path that pathArg gave.
QFuture<ToolResult> ConvertVectorFileTool::_run(const ConvertRunner& runner, const Json& args,
                                                const ToolContext& context) {
  const QString input = tool_args::pathArg(args, "input_path");
  const QString output = tool_args::pathArg(args, "output_path");
  if (input.isEmpty() || output.isEmpty())
    return ready(ToolResult::failure(QStringLiteral("需要 input_path 与 output_path。")));
  const QString checkedInput = context.requirePathPermission(input, PathPermission::readFile);
  const QFileInfo inputInfo(checkedInput);
  // A file geodatabase is a folder.
  if (!inputInfo.isFile() && !inputInfo.isDir())
    return ready(ToolResult::failure(QStringLiteral("输入文件不存在：") + input));
  const std::optional<QString> driver = convertDriverFor(output);
  if (!driver) {
    return ready(ToolResult::failure(QStringLiteral("不支持的输出格式：%1（支持 %2）。")
                                         .arg(lastExtension(output), supportedFormats())));
  }
  const QString checkedOutput =
      context.requirePathPermission(output, AgentFsConfig::permissionForWrite(output));
  // The files the conversion would replace are those of the output's own data set; one that
  // would take another data set's file is refused, whatever "overwrite" says.
  const std::optional<ExportPlan> plan = MivoNative::instance().exportPlan(checkedOutput, *driver);
  // Without a plan nothing is known of clashes or replaced files, and only the existence of the
  // output itself is then tested below.
  if (plan && !plan->clashes.isEmpty()) {
    return ready(
        ToolResult::failure(exportClashText(QFileInfo(checkedOutput).fileName(), plan->clashes)));
  }
  const QStringList replaced = plan ? plan->replaces : QStringList();
  const bool overwrite = tool_args::strictBool(args, "overwrite").value_or(false);
  // Covers leftovers as well as the output itself: if roads.shp is gone but the plan lists
  // roads.dbf as replaced, the call is still refused without overwrite.
  if ((QFileInfo::exists(checkedOutput) || !replaced.isEmpty()) && !overwrite) {
    QString text = QStringLiteral("输出文件已存在，需 overwrite=true 才能覆盖：") + output;
    // The list is added when it says more than the path already quoted: for two or more files, or
    // for one file while the output itself does not exist.
    if (replaced.size() > 1 || (replaced.size() == 1 && !QFileInfo::exists(checkedOutput)))
      text += QStringLiteral("（将覆盖：%1）").arg(replacedFilesText(replaced));
    return ready(ToolResult::failure(text));
  }

  ConvertVectorJob job;
  job.inputPath = checkedInput;
  job.layerIndex = tool_args::integer(args, "layer_index", 0);
  job.targetEpsg = tool_args::integer(args, "target_epsg", kWgs84);
  job.outputPath = checkedOutput;
  job.driver = *driver;

  // The error_code form reports instead of throwing, and a folder that already exists is not an
  // error.
  std::error_code made;
  std::filesystem::create_directories(
      std::filesystem::path(QFileInfo(checkedOutput).absolutePath().toStdString()), made);
  if (made) {
    return ready(ToolResult::failure(QStringLiteral("无法创建输出目录：") +
                                     QString::fromStdString(made.message())));
  }
  context.progress(QStringLiteral("正在后台读取 %1…").arg(QFileInfo(input).fileName()));
  const OutputState before = _captureOutputState(checkedOutput);
  // context is a reference to the caller's object and the progress callback outlives this call, so
  // the callback holds its own copy.
  const ToolContext progressContext = context;
  return runner(
             job, [progressContext](const QString& line) { progressContext.progress(line); },
             context.cancellationToken)
      .then(QCoreApplication::instance(), [before, job](const Json& r) {
        return conversionOutcome(r, before, job.outputPath, job.targetEpsg, job.driver);
      });
}

}  // namespace crs_export_tools

namespace {

// One const instance is built here and the factory hands out that same object at each request, so
// a tool must not keep state between calls. T has to be default-constructible;
// ConvertVectorFileTool gets its standard runner that way.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideCrsExportTools() {
  provide<crs_export_tools::TransformCrsTool>();
  provide<crs_export_tools::ExportLayerTool>();
  provide<crs_export_tools::ConvertVectorFileTool>();
}

}  // namespace terrakit
