/*
 * Checks polygon data for gaps, overlaps, spikes and kinks, and repairs one of these kinds at a
 * time, on behalf of the assistant. Loaded layers are checked and repaired through the map bridge,
 * while a file on disk is read by a worker that runs the engine's detectors itself. Both checking
 * routes pass their answer through the same normalizing step and then test completeness before the
 * issue count, so zero issues in a partly checked data set is reported as partial, not as a pass.
 * The tool objects hold no fields; what a call needs travels in its arguments, its context and the
 * captures of its continuation.
 */
#include "features/agent_tools/topology_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_topology.h"
#include "core/agent/tool_registry.h"
#include "core/error.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <memory>

namespace terrakit {

namespace topology_tools {

namespace {

// The gap tolerance reaches the engine in degrees.
constexpr double kMetresPerDegree = 111320.0;
// Coordinates are requested in this system, whose unit is the degree; that is why a tolerance in
// metres has to be converted before it meets them.
constexpr int kWgs84 = 4326;

// Numbers are read as double and cut toward zero, so 12.9 gives 12. A missing or non-numeric value
// gives the fallback, or 0 when there is none.
qint64 integerOr(const Json& map, const char* key, std::optional<qint64> fallback) {
  const Json* v = jsonField(map, key);
  if (v && v->is_number()) return qint64(v->get<double>());
  return fallback.value_or(0);
}

// A number written as text does not count as a number here and gives the fallback.
double numberOr(const Json& map, const char* key, double fallback) {
  const Json* v = jsonField(map, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

}  // namespace

// Works on a copy, so the other fields of the answer survive; anything but an object is treated as
// an empty one. For example, a feature_count of 120 with a total_count of 500 gives 120 checked,
// 500 in total and complete = false.
Json normalizeTopologyCompleteness(const Json& result) {
  Json out = result.is_object() ? result : Json::object();
  // An explicit checked_count wins; feature_count stands in for it when it is missing or not a
  // number.
  const Json* c = jsonField(out, "checked_count");
  const Json* f = jsonField(out, "feature_count");
  const qint64 checked = c && c->is_number()   ? qint64(c->get<double>())
                         : f && f->is_number() ? qint64(f->get<double>())
                                               : 0;
  // An answer that names no total is taken to have covered its data set, so the comparison below
  // passes and only the two flags can still mark it incomplete.
  const qint64 total = integerOr(out, "total_count", checked);
  const Json* saidComplete = jsonField(out, "complete");
  const Json* truncated = jsonField(out, "truncated");
  // The flags can only take completeness away. "complete": true does not rescue 120 of 500, while
  // "complete": false or "truncated": true spoils even 500 of 500. A flag that is not a boolean is
  // ignored.
  const bool complete =
      !(saidComplete && saidComplete->is_boolean() && !saidComplete->get<bool>()) &&
      !(truncated && truncated->is_boolean() && truncated->get<bool>()) && checked >= total;
  // Written back so that the summaries and the returned data rest on the same settled values,
  // whichever fields the answer came with.
  out["checked_count"] = checked;
  out["total_count"] = total;
  out["complete"] = complete;
  return out;
}

// Parses the detector's text and counts the features that reach both thresholds. An empty list
// counts as 0, but a missing list throws, so a broken answer cannot pass for a result without
// issues.
int countTopologyIssues(const QString& geojson, double minAreaM2, double minWidthM) {
  // Exceptions are switched off for the parse: malformed text yields a discarded value, which is
  // not an object and so ends in the same format error as a missing list.
  const Json answer = Json::parse(geojson.toStdString(), nullptr, false);
  const Json* features = answer.is_object() ? jsonField(answer, "features") : nullptr;
  if (!features || !features->is_array())
    throw Error(QStringLiteral("拓扑检测结果缺少 features 列表。"), ErrorKind::format);
  int count = 0;
  for (const Json& feature : *features) {
    if (!feature.is_object()) continue;
    const Json* p = jsonField(feature, "properties");
    // A feature without usable properties measures 0 in both respects: it is counted while the
    // filters are off and dropped as soon as one is on.
    const Json properties = p && p->is_object() ? *p : Json::object();
    const double area = numberOr(properties, "area_m2", 0);
    const double width = numberOr(properties, "width_m", 0);
    // The limit itself still counts: with a minimum of 2 m², 1.5 is skipped and 2.0 is kept. A
    // threshold of 0 or below switches its filter off.
    if (minAreaM2 > 0 && area < minAreaM2) continue;
    if (minWidthM > 0 && width < minWidthM) continue;
    ++count;
  }
  return count;
}

// Every step runs inside the try block, so a load error, a malformed detector answer or a stop all
// end as a result message instead of an exception leaving the worker.
void detectTopologyFileWorker(const AgentWorkerChannel& send, const TopologyFileJob& job) {
  try {
    const AgentCancellationToken& token = send.token();
    MivoNative& engine = MivoNative::instance();
    // The load stops on the engine's own cancel flag; between detectors the token is read.
    AgentWorkerEngineScope cancel(engine, token);
    const CompactVector cv = engine.loadVectorCompact(job.path, job.layerIndex, kWgs84);
    token.throwIfCancellationRequested();
    // The geometry type is known only after the load. Other types are turned away here, before
    // their coordinates reach detectors that work on polygon rings.
    if (cv.geometryType != QStringLiteral("Polygon")) {
      send.result(Json{{"ok", false}, {"error", "拓扑检测仅支持多边形图层。"}});
      return;
    }
    send.progress(QStringLiteral("读取完成：%1 个要素，检测缝隙…").arg(cv.featureCount));
    // Only the gap tolerance is converted: the default 0.5 m becomes 0.5 / 111320, about 0.0000045
    // degrees.
    const QString gapAnswer = engine.detectGapsF64(cv.xy, cv.ringCounts, cv.featureRingOffsets,
                                                   job.gapToleranceM / kMetresPerDegree);
    token.throwIfCancellationRequested();
    send.progress(QStringLiteral("检测重叠…"));
    const QString overlapAnswer =
        engine.detectOverlapsF64(cv.xy, cv.ringCounts, cv.featureRingOffsets);
    token.throwIfCancellationRequested();
    send.progress(QStringLiteral("检测突刺…"));
    // The angle is passed in degrees and the minimum length in metres, just as the job holds them,
    // unlike the gap tolerance above.
    const QString spikeAnswer = engine.detectSpikesF64(cv.xy, cv.ringCounts, cv.featureRingOffsets,
                                                       job.spikeAngleDeg, job.spikeMinLenM);
    token.throwIfCancellationRequested();
    send.progress(QStringLiteral("检测扭结（自交）…"));
    const QString kinkAnswer = engine.detectKinksF64(cv.xy, cv.ringCounts, cv.featureRingOffsets);
    token.throwIfCancellationRequested();

    // The size limits apply after detection, to the features of each answer: gaps by area and
    // width, overlaps by area alone. Spikes and kinks are counted without a filter.
    const int gaps = countTopologyIssues(gapAnswer, job.gapMinAreaM2, job.gapMinWidthM);
    const int overlaps = countTopologyIssues(overlapAnswer, job.overlapMinAreaM2);
    const int spikes = countTopologyIssues(spikeAnswer);
    const int kinks = countTopologyIssues(kinkAnswer);
    Json r = Json::object();
    r["ok"] = true;
    r["source_path"] = toStd(job.path);
    // The loaded features are both the feature count and the checked count; the total is that of
    // the whole data set. A cut-off load therefore shows up as fewer checked than total.
    r["feature_count"] = cv.featureCount;
    r["checked_count"] = cv.featureCount;
    r["total_count"] = cv.totalFeatureCount;
    r["complete"] = !cv.truncated;
    r["gaps"] = gaps;
    r["overlaps"] = overlaps;
    r["spikes"] = spikes;
    r["kinks"] = kinks;
    // The sum is taken after filtering, so issues below the size limits appear neither here nor in
    // the four counts.
    r["total_issues"] = gaps + overlaps + spikes + kinks;
    if (cv.truncated) r["truncated"] = true;
    send.result(std::move(r));
  } catch (...) {
    // A stop noticed between detectors also arrives here as an exception and is sent as a plain
    // error; the receiving side tells it from a real failure by looking at the token first.
    send.result(Json{{"ok", false}, {"error", toStd(errorText(std::current_exception()))}});
  }
}

}  // namespace topology_tools

namespace {

using namespace topology_tools;

using tool_args::ready;

// A missing or non-numeric field reads as 0, so the summaries can be built from any answer.
qint64 count(const Json& result, const char* key) {
  const Json* v = jsonField(result, key);
  return v && v->is_number() ? qint64(v->get<double>()) : 0;
}

// Only a real boolean true counts; a missing field, the number 1 or the text "true" reads as
// false.
bool flag(const Json& result, const char* key) {
  const Json* v = jsonField(result, key);
  return v && v->is_boolean() && v->get<bool>();
}

// An absent, NaN or infinite argument takes the default. Zero and negative values pass through,
// which for the size limits means that no filter is applied.
double numberArg(const Json& args, const char* key, double fallback) {
  const std::optional<double> v = tool_args::optionalNumber(args, key);
  return v && std::isfinite(*v) ? *v : fallback;
}

// Used in place of a verdict when not everything was checked, for example "120/500".
QString incompleteLine(const Json& r) {
  return QStringLiteral("已检查 %1/%2 个要素，结果不完整，不能判定是否合格。")
      .arg(count(r, "checked_count"))
      .arg(count(r, "total_count"));
}

Json numberSchema(const char* description) {
  return Json{{"type", "number"}, {"description", description}};
}

// Shared by several tools, so that the same argument is described to the model in the same words
// everywhere.
const char* const kLayerId = "目标多边形图层 id";
const char* const kGapTolerance = "缝隙检测容差（米，默认 0.5）";
const char* const kGapMinArea = "缝隙最小面积（㎡），小于此值的微缝滤除（默认 0=不过滤）";
const char* const kGapMinWidth = "缝隙最小宽度（米），更窄的发丝缝滤除（默认 0=不过滤）";
const char* const kOverlapMinArea = "重叠最小面积（㎡），小于此值的微重叠滤除（默认 0=不过滤）";

// Checks a loaded layer through the map bridge, which also receives the size limits and the list
// options; the tool itself only settles completeness and words the answer.
class DetectTopologyTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("detect_topology"); }
  QString description() const override {
    return QStringLiteral(
        "一键拓扑体检（仅多边形图层）：检测缝隙(gaps)、重叠(overlaps)、突刺/细长条(spikes：Spike "
        "单顶点尖刺 + Sliver 两壁平行贴合的细长突出/天线)、扭结/自相交(kinks)四类问题，返回各类问题"
        "数与总数。不修改数据。可调整缝隙容差(米)、突刺角度/最小长度阈值，并可设缝隙最小面积/"
        "最小宽度、"
        "重叠最小面积过滤掉无意义的微小问题。return_list=true 时额外返回逐项清单 "
        "issues（按严重度降序、"
        "截断到 max_items），每项含 WGS84 bbox/center 与度量值：可用 bbox 调 zoom_to 定位、对带 "
        "feature_index 的项调 highlight_features 高亮；issues_truncated 标识是否截断，gaps_total/"
        "overlaps_total/spikes_total/kinks_total 为截断前总数。");
  }
  // The defaults named in these descriptions are text for the model; the values that take effect
  // are set in execute, so the two must be changed together.
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"layer_id", {{"type", "string"}, {"description", kLayerId}}},
          {"gap_tolerance_m", numberSchema(kGapTolerance)},
          {"spike_angle_deg", numberSchema("突刺夹角阈值（度，小于此值判为突刺，默认 1.0）")},
          {"spike_min_len_m", numberSchema("突刺最小突出长度（米，默认 0.5）")},
          {"gap_min_area_m2", numberSchema(kGapMinArea)},
          {"gap_min_width_m", numberSchema(kGapMinWidth)},
          {"overlap_min_area_m2", numberSchema(kOverlapMinArea)},
          {"return_list",
           {{"type", "boolean"},
            {"description", "是否返回逐项问题清单 issues（默认 false，仅返回计数）"}}},
          {"max_items", {{"type", "integer"}, {"description", "issues 清单截断上限（默认 50）"}}}}},
        {"required", Json::array({"layer_id"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    AgentTopologyParams params;
    params.gapToleranceM = numberArg(args, "gap_tolerance_m", 0.5);
    params.spikeAngleDeg = numberArg(args, "spike_angle_deg", 1.0);
    params.spikeMinLenM = numberArg(args, "spike_min_len_m", 0.5);
    params.gapMinAreaM2 = numberArg(args, "gap_min_area_m2", 0);
    params.gapMinWidthM = numberArg(args, "gap_min_width_m", 0);
    params.overlapMinAreaM2 = numberArg(args, "overlap_min_area_m2", 0);
    params.returnList = tool_args::strictBool(args, "return_list").value_or(false);
    params.maxItems = tool_args::integer(args, "max_items", 50);
    // Copied out because the continuation may run after this call has returned and needs nothing
    // else from the parameters.
    const bool returnList = params.returnList;
    return map.detectTopology(tool_args::text(args, "layer_id"), params, context.cancellationToken)
        .then(QtFuture::Launch::Sync, [returnList](const Json& raw) {
          const Json r = normalizeTopologyCompleteness(raw);
          const qint64 total = count(r, "total_issues");
          // Must come before the test for zero issues: 120 of 500 features without a finding is
          // partial, not passed. Issues found so far are still mentioned.
          if (!flag(r, "complete")) {
            QString summary = incompleteLine(r);
            if (total > 0) summary += QStringLiteral("已检查范围内发现 %1 处问题。").arg(total);
            return ToolResult::partial(summary, r);
          }
          if (total == 0) {
            return ToolResult::success(
                QStringLiteral("拓扑体检通过：未发现缝隙/重叠/突刺-细长条/扭结。"), r);
          }
          // Each arg call fills the lowest-numbered marker left, so the calls have to follow the
          // order %1 to %5.
          QString summary =
              QStringLiteral("发现 %1 处拓扑问题——缝隙 %2、重叠 %3、突刺/细长条 %4、扭结 %5。")
                  .arg(total)
                  .arg(count(r, "gaps"))
                  .arg(count(r, "overlaps"))
                  .arg(count(r, "spikes"))
                  .arg(count(r, "kinks"));
          if (returnList) {
            // The number of items comes from the list itself, since it can be shorter than the
            // total; an answer without a list gives 0.
            const Json* issues = jsonField(r, "issues");
            summary += QStringLiteral("已返回 %1 项明细")
                           .arg(issues && issues->is_array() ? qint64(issues->size()) : 0);
            if (flag(r, "issues_truncated"))
              summary += QStringLiteral("（已截断，仅最严重的前若干项）");
            summary += QStringLiteral("；可按明细在地图上定位问题范围并高亮对应要素。");
          }
          return ToolResult::success(summary, r);
        });
  }
};

// Repairs one kind of issue per call and reports the feature count before and after. It is the
// only tool here that changes data, hence the destructive mark.
class FixTopologyTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("fix_topology"); }
  QString description() const override {
    return QStringLiteral(
        "按类型修复多边形图层的拓扑问题并替换图层几何（破坏性，需用户确认）。type：gaps=缝隙、"
        "overlaps=重叠、spikes=突刺/细长条(Spike+Sliver)、kinks=扭结。options 透传引擎参数：缝隙 "
        "{method,maxArea,maxWidth,tolerance}，突刺/细长条 {angle,minLen,maxWidth}，扭结 "
        "{keepLargest}。修复后会清除原筛选/着色。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"layer_id", {{"type", "string"}, {"description", kLayerId}}},
                  {"type",
                   {{"type", "string"},
                    {"enum", Json::array({"gaps", "overlaps", "spikes", "kinks"})},
                    {"description", "修复类型"}}},
                  {"options",
                   {{"type", "object"}, {"description", "可选的引擎修复参数（按 type 不同）"}}}}},
                {"required", Json::array({"layer_id", "type"})}};
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const QString type = tool_args::text(args, "type");
    const Json* given = jsonField(args, "options");
    // Options that are absent or not an object go on as a JSON null, not as an error.
    const Json options = given && given->is_object() ? *given : Json();
    return map.fixTopology(tool_args::text(args, "layer_id"), type, options)
        .then(QtFuture::Launch::Sync, [](const std::optional<Json>& answer) {
          // An empty answer is how the bridge reports that nothing could be repaired, and it
          // becomes a failure here.
          if (!answer)
            return ToolResult::failure(QStringLiteral("修复失败：图层不存在或非多边形图层。"));
          // The label follows the kind named in the answer, not the one requested; an unknown or
          // missing kind gets the general wording.
          const QString kind = jsonText(*answer, "type").value_or(QString());
          const QString label = kind == u"gaps"       ? QStringLiteral("缝隙")
                                : kind == u"overlaps" ? QStringLiteral("重叠")
                                : kind == u"spikes"   ? QStringLiteral("突刺/细长条")
                                : kind == u"kinks"    ? QStringLiteral("扭结")
                                                      : QStringLiteral("拓扑问题");
          return ToolResult::success(QStringLiteral("已修复%1：要素数 %2 → %3。")
                                         .arg(label)
                                         .arg(count(*answer, "feature_count_before"))
                                         .arg(count(*answer, "feature_count_after")),
                                     *answer);
        });
  }
};

// Runs the same bridge check as detect_topology, but adds a piece of repair advice for each kind
// that was found. The model writes the report itself from the returned data.
class GenerateQcReportTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("generate_qc_report"); }
  QString description() const override {
    return QStringLiteral(
        "生成图层拓扑质检报告：运行四项检测，返回问题清单与建议修复参数，供你（agent）总结成自然语"
        "言"
        "报告。不修改数据。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"layer_id", {{"type", "string"}, {"description", kLayerId}}},
                  {"gap_tolerance_m", numberSchema(kGapTolerance)}}},
                {"required", Json::array({"layer_id"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    // Only the gap tolerance can be set by the caller; the other parameters keep the defaults of
    // their type.
    AgentTopologyParams params;
    params.gapToleranceM = numberArg(args, "gap_tolerance_m", 0.5);
    return map.detectTopology(tool_args::text(args, "layer_id"), params, context.cancellationToken)
        .then(QtFuture::Launch::Sync, [](const Json& raw) {
          Json r = normalizeTopologyCompleteness(raw);
          Json suggestions = Json::array();
          if (count(r, "gaps") > 0)
            suggestions.push_back("缝隙：建议先按当前容差修复，必要时适当放宽容差。");
          if (count(r, "overlaps") > 0)
            suggestions.push_back("重叠：建议消除重叠区域，修复后重新质检。");
          if (count(r, "spikes") > 0) suggestions.push_back("突刺：建议剔除异常尖刺和细长条。");
          if (count(r, "kinks") > 0)
            suggestions.push_back("扭结：建议修复自相交面，并核对修复后的图斑形状。");
          // Stored before the completeness test, so a partial report carries the advice for what
          // was found so far as well.
          r["suggestions"] = std::move(suggestions);
          if (!flag(r, "complete"))
            return ToolResult::partial(QStringLiteral("质检尚未覆盖全部要素，不能判定是否合格。"),
                                       r);
          const qint64 total = count(r, "total_issues");
          if (total == 0) return ToolResult::success(QStringLiteral("质检通过，无拓扑问题。"), r);
          return ToolResult::success(
              QStringLiteral("质检完成，共 %1 处问题，见报告数据。").arg(total), r);
        });
  }
};

// Counts the issues of a file without a map layer. The work runs on a worker, and its single JSON
// answer is turned into a tool result back on the application's side.
class DetectTopologyFileTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("detect_topology_file"); }
  QString description() const override {
    return QStringLiteral(
        "后台拓扑体检磁盘上的多边形矢量文件（不加载到地图、不上图、不修改数据）：检测缝隙(gaps)/"
        "重叠(overlaps)/突刺(spikes)/扭结自交(kinks)四类问题的计数。仅当用户明确给出文件路径、只问"
        "问题数量/是否合格时使用（如“1.shp 有几处自交？”）；需要在地图上定位/高亮/修复问题时，应先"
        "加载到地图后再处理。执行中会上报进度。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"path", {{"type", "string"}, {"description", "多边形矢量文件路径"}}},
          {"layer_index",
           {{"type", "integer"}, {"description", "多图层容器（GPKG/GDB）的图层索引（默认 0）"}}},
          {"gap_tolerance_m", numberSchema(kGapTolerance)},
          {"spike_angle_deg", numberSchema("突刺夹角阈值（度，默认 1.0）")},
          {"spike_min_len_m", numberSchema("突刺最小突出长度（米，默认 0.5）")},
          {"gap_min_area_m2", numberSchema(kGapMinArea)},
          {"gap_min_width_m", numberSchema(kGapMinWidth)},
          {"overlap_min_area_m2", numberSchema(kOverlapMinArea)}}},
        {"required", Json::array({"path"})}};
  }
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext&) const override {
    return QtFuture::makeReadyFuture(
        tool_args::readPathPreflight(args, QStringLiteral("将读取文件并检查拓扑。")));
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // The conversation's file grants decide before anything touches the file.
    const tool_args::ReadPathCheck read = tool_args::checkReadPath(args, context);
    // A refused path ends the call here, before a job exists or a worker is started.
    if (read.failure) return ready(*read.failure);
    // From here on the path that the check returned is used, not the raw argument.
    const QString& checked = read.checked;
    TopologyFileJob job;
    job.path = checked;
    job.layerIndex = tool_args::integer(args, "layer_index", 0);
    job.gapToleranceM = numberArg(args, "gap_tolerance_m", 0.5);
    job.spikeAngleDeg = numberArg(args, "spike_angle_deg", 1.0);
    job.spikeMinLenM = numberArg(args, "spike_min_len_m", 0.5);
    job.gapMinAreaM2 = numberArg(args, "gap_min_area_m2", 0);
    job.gapMinWidthM = numberArg(args, "gap_min_width_m", 0);
    job.overlapMinAreaM2 = numberArg(args, "overlap_min_area_m2", 0);
    context.progress(QStringLiteral("正在后台读取文件…"));
    // The progress callback runs while the worker is busy, after execute may have returned, so it
    // holds its own copy of the context and not the reference.
    const ToolContext progressContext = context;
    // Passing the application object to then() makes the continuation run in that object's thread,
    // not in the worker's.
    return runWorkerWithProgress<TopologyFileJob>(
               detectTopologyFileWorker, job,
               [progressContext](const QString& line) { progressContext.progress(line); },
               context.cancellationToken)
        .then(
            QCoreApplication::instance(), [token = context.cancellationToken](const Json& answer) {
              // A stop that came before the answer was taken ends the call, even when the worker
              // finished its last detector first.
              if (answer.value("status", Json()) == "cancelled" || token.isCancellationRequested())
                return ToolResult::cancelled(QStringLiteral("拓扑体检已停止。"));
              // An answer without a boolean "ok" counts as a failure too, and an empty error text
              // is replaced by a general one.
              if (!flag(answer, "ok")) {
                const std::optional<QString> error = jsonText(answer, "error");
                return ToolResult::failure(
                    QStringLiteral("检测失败：") +
                    (error && !error->isEmpty() ? *error : QStringLiteral("未知错误")));
              }
              const Json r = normalizeTopologyCompleteness(answer);
              // As with loaded layers, completeness is settled before the total is looked at, so a
              // truncated load cannot lead to a passing message.
              if (!flag(r, "complete")) return ToolResult::partial(incompleteLine(r), r);
              const qint64 total = count(r, "total_issues");
              if (total == 0) {
                return ToolResult::success(
                    QStringLiteral("拓扑体检通过（%1 个要素）：未发现缝隙/重叠/突刺/扭结。")
                        .arg(count(r, "feature_count")),
                    r);
              }
              return ToolResult::success(
                  QStringLiteral("发现 %1 处拓扑问题（%2 个要素）——缝隙 %3、重叠 %4、突刺 %5、扭结 "
                                 "%6。需定位或修复请先加载到地图。")
                      .arg(total)
                      .arg(count(r, "feature_count"))
                      .arg(count(r, "gaps"))
                      .arg(count(r, "overlaps"))
                      .arg(count(r, "spikes"))
                      .arg(count(r, "kinks")),
                  r);
            });
  }
};

// Creates one instance, takes the registry key from its own name() and hands out that same object
// on every request. Calls therefore share it, and a tool class must keep no state between or
// during calls.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// A tool class in the unnamed namespace above becomes reachable only through a line here.
void provideTopologyTools() {
  provide<DetectTopologyTool>();
  provide<FixTopologyTool>();
  provide<GenerateQcReportTool>();
  provide<DetectTopologyFileTool>();
}

}  // namespace terrakit
