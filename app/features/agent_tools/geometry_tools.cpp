/*
 * Exposes measuring, spatial relations and geoprocessing on map layers as agent tools. A tool
 * reads its arguments, starts the operation through the run's AgentMapBridge and receives a future
 * holding optional JSON, where none means that the operation could not be carried out. onAnswer
 * turns errors and stops into the form the registry expects, and addingLayer further requires that
 * the new layer shows up in a snapshot of the map before success is reported. Tools that produce a
 * layer first look for an earlier result with the same sources and arguments, so the lookup must
 * come before the bridge operation. Long-running work receives a feedback that a stop of the run
 * cancels.
 */
#include "features/agent_tools/geometry_tools.h"

#include "core/agent/tool_registry.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "features/agent_tools/result_layer_helpers.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/layers/geojson_writer.h"

#include <functional>
#include <memory>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

using tool_args::ready;

// Whole numbers with ".0", others in their shortest exact form: 50 → "50.0", 2.5 → "2.5".
QString decimalText(double value) {
  std::string text;
  appendGeoJsonNumber(text, value);
  return fromStd(text);
}

// A number written as text, such as "50", is not parsed and counts as missing. Integers and
// decimals are both accepted.
std::optional<double> numberOf(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The value passes through a double and is cut towards zero, so 12.9 reads as 12. Counts are exact
// up to 2^53.
std::optional<qint64> countOf(const Json& map, const char* key) {
  const std::optional<double> v = numberOf(map, key);
  if (!v) return std::nullopt;
  return qint64(*v);
}

// A count that the answer lacks is shown as 0, which keeps the sentence whole; use countOf where
// missing and zero must be told apart.
QString countText(const Json& map, const char* key) {
  return QString::number(countOf(map, key).value_or(0));
}

// A positive decimal argument, else none (missing, not a number, zero or negative).
std::optional<double> positiveNumber(const Json& args, const char* key) {
  // Written as a negated comparison so that a NaN is refused along with zero and negative numbers.
  const std::optional<double> v = numberOf(args, key);
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

// For predicate, op and mode the callers pass the same default that their schema announces, so
// leaving the argument out does what the model was told. Change both together.
QString textOr(const Json& args, const char* key, const char* fallback) {
  return tool_args::optionalText(args, key).value_or(QString::fromUtf8(fallback));
}

QString scopeOf(const Json& args) { return textOr(args, "scope", "all"); }

// The trimmed grouping field of a dissolve; a blank one is none.
std::optional<QString> groupFieldOf(const Json& args) {
  // Turning a blank name into none matters because none means "dissolve the whole layer", while an
  // empty name would ask for a grouping by a column without a name.
  const QString field = tool_args::optionalText(args, "field").value_or(QString()).trimmed();
  if (field.isEmpty()) return std::nullopt;
  return field;
}

using tool_args::property;

using tool_args::enumProperty;

using tool_args::schema;

// Runs `phrase` on the operation's answer on the thread that completes it. An error the
// operation raises reaches the registry as a tool error ("工具执行出错：…"); a stop, of the run
// or of the work it started, stays a stop.
QFuture<ToolResult> onAnswer(QFuture<Answer> running, std::function<ToolResult(Answer)> phrase) {
  // The continuation takes the future and not its value. With the value, Qt would skip it for a
  // failed or cancelled operation, and neither the translation of errors nor the cancelled result
  // below would happen.
  return running.then(QtFuture::Launch::Sync,
                      [phrase = std::move(phrase)](QFuture<Answer> done) -> ToolResult {
                        try {
                          // The operation has already finished here, so this doesn't block; it
                          // only rethrows an exception stored in the future so that the handlers
                          // below can sort it.
                          done.waitForFinished();
                        } catch (const AgentCancelledException&) {
                          throw;
                        } catch (const TaskCancelled&) {
                          // The run's stop reached the work it started (stoppedWithRun).
                          return ToolResult::cancelled(AgentCancelledException::text());
                        } catch (const ToolStateError& e) {
                          // Rethrown as a plain Error with the same message, so this kind of
                          // failure takes the registry's ordinary error path.
                          throw Error(e.message());
                        }
                        // A cancelled future can end with neither an exception nor a result. It
                        // must be caught here, since result() below needs a stored value.
                        if (done.isCanceled() || done.resultCount() < 1)
                          return ToolResult::cancelled(AgentCancelledException::text());
                        return phrase(done.result());
                      });
}

// A feedback for the engine work a tool starts: a stop of the run stops that work at once
// rather than when it would have ended. The listener may outlive the work; it then cancels
// nothing that still runs.
TaskFeedbackPtr stoppedWithRun(const ToolContext& context) {
  // The listener holds its own copy of the feedback handle, so it doesn't depend on the caller
  // keeping one.
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  (void)context.cancellationToken.addCancellationListener([feedback] { feedback->cancel(); });
  return feedback;
}

// The last steps of a tool that adds a layer: its first failure text when the operation
// answered nothing, its second when the layer is not on the map, else `success`.
QFuture<ToolResult> addingLayer(AgentMapBridge& map, QFuture<Answer> running,
                                const QString& emptyText, const QString& missingText,
                                std::function<ToolResult(const Json&)> success) {
  // The continuation keeps a plain pointer to the bridge, so the bridge must live until the
  // operation has completed.
  AgentMapBridge* bridge = &map;
  return onAnswer(std::move(running),
                  [bridge, emptyText, missingText, success = std::move(success)](Answer answer) {
                    // The empty answer is ruled out first because the next step dereferences it.
                    // The success function thus runs only for an answer that is present and whose
                    // layer was confirmed.
                    if (!answer) return ToolResult::failure(emptyText);
                    if (auto missing = verifyResultLayerInSnapshot(*bridge, *answer, missingText))
                      return *missing;
                    return success(*answer);
                  });
}

// ---- Measurement and spatial relations -----------------------------------------------------

class MeasureTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("measure"); }
  QString description() const override {
    return QStringLiteral(
        "度量图层要素的面积与长度。返回面积（平方米/亩/公顷）、长度（米）、要素数。面积口径与状态栏"
        "一致：图层为投影坐标系时按图层坐标系平面面积，否则按 WGS 84 椭球面积，结果注明口径"
        "（area_basis）。scope 控制范围：all/filtered/selected。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "目标图层 id")},
                       {"scope", geometry_tools::_scopeSchema()}},
                  {"layer_id"});
  }
  // Adds nothing to the map, so there is neither an earlier result to look for nor a layer to
  // confirm; the bridge's answer is passed on whole as the payload.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const QString scope = scopeOf(args);
    AgentMapBridge& map = context.requireBridge();
    return onAnswer(map.measureLayer(id, scope), [](Answer answer) {
      if (!answer)
        return ToolResult::failure(QStringLiteral("度量失败：图层不存在或范围内无要素。"));
      const Json& a = *answer;
      // A flag that is missing or isn't a boolean counts as "not a polygon", and the summary then
      // gives the length instead of the area.
      const Json* polygon = jsonField(a, "is_polygon");
      const bool isPolygon = polygon && polygon->is_boolean() && polygon->get<bool>();
      const Json* basis = jsonField(a, "area_basis");
      // An area figure must come with its basis, so an answer that doesn't name one gets this
      // fixed wording.
      const QString basisText = basis && basis->is_string()
                                    ? QString::fromStdString(basis->get<std::string>())
                                    : QStringLiteral("UTM 近似平面面积，非椭球面积");
      // An answer with count 3, area_mu 15 and area_ha 1 reads "3 个要素，总面积 15.00 亩（1.0000 公顷；…）".
      // The basis text is filled in last, so a percent sign within it can't be mistaken for a
      // later placeholder.
      const QString summary =
          isPolygon ? QStringLiteral("%1 个要素，总面积 %2 亩（%3 公顷；面积口径：%4）。")
                          .arg(countText(a, "count"))
                          .arg(numberOf(a, "area_mu").value_or(0), 0, 'f', 2)
                          .arg(numberOf(a, "area_ha").value_or(0), 0, 'f', 4)
                          .arg(basisText)
                    : QStringLiteral("%1 个要素，总长度 %2 米。")
                          .arg(countText(a, "count"))
                          .arg(numberOf(a, "length_m").value_or(0), 0, 'f', 2);
      return ToolResult::success(summary, a);
    });
  }
};

// Only counts: it reports how many features of A stand in a relation to B and leaves the map as it
// is. The direction matters, since "contains" and "within" change their meaning when A and B are
// swapped.
class SpatialRelateTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("spatial_relate"); }
  QString description() const override {
    return QStringLiteral(
        "空间关系统计：统计 A 图层中有多少要素与 B 图层（整体）满足指定关系。predicate：intersects/"
        "contains/within/touches/crosses/overlaps/equals/disjoint/covers/covered_by。返回匹配数与"
        "匹配要素序号（截断）。");
  }
  Json parameters() const override {
    Json predicate = enumProperty({"intersects", "contains", "within", "touches", "crosses",
                                   "overlaps", "equals", "disjoint", "covers", "covered_by"},
                                  "空间关系谓词");
    predicate["default"] = "intersects";
    return schema(Json{{"a_layer_id", property("string", "源图层 A 的 id")},
                       {"b_layer_id", property("string", "参照图层 B 的 id")},
                       {"predicate", std::move(predicate)},
                       {"scope", geometry_tools::_scopeSchema()}},
                  {"a_layer_id", "b_layer_id", "predicate"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const QString a = tool_args::text(args, "a_layer_id");
    const QString b = tool_args::text(args, "b_layer_id");
    const QString predicate = textOr(args, "predicate", "intersects");
    const QString scope = scopeOf(args);
    // The predicate is copied into the continuation because the summary names it after execute has
    // returned.
    return onAnswer(map.spatialRelateLayers(a, b, predicate, scope), [predicate](Answer answer) {
      if (!answer) return ToolResult::failure(QStringLiteral("关系统计失败：图层不存在或无要素。"));
      // Passing the three texts to a single arg() call replaces them in one pass, so a predicate
      // that itself holds something like "%1" is not expanded again.
      return ToolResult::success(
          QStringLiteral("A 图层 %1 个要素中，有 %2 个与 B 图层 %3。")
              .arg(countText(*answer, "total"), countText(*answer, "matched"), predicate),
          *answer);
    });
  }
};

// Produces a copy of A enriched with attributes of B as a new layer. It offers fewer predicates
// than the relation count.
class SpatialJoinTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("spatial_join"); }
  QString description() const override {
    return QStringLiteral(
        "空间连接：按空间关系把 B 图层的属性挂到 A 图层要素上（如给小班挂所在村名），结果作为新"
        "图层。predicate 默认 intersects；b_fields 省略=挂 B 全部属性（加 b_ 前缀）。");
  }
  Json parameters() const override {
    Json predicate = enumProperty({"intersects", "contains", "within", "covers", "covered_by"},
                                  "空间关系（默认 intersects）");
    predicate["default"] = "intersects";
    return schema(Json{{"a_layer_id", property("string", "目标图层 A（被挂属性）id")},
                       {"b_layer_id", property("string", "来源图层 B（提供属性）id")},
                       {"predicate", std::move(predicate)},
                       {"b_fields",
                        {{"type", "array"},
                         {"items", {{"type", "string"}}},
                         {"description", "要挂接的 B 字段名列表（省略=全部）"}}}},
                  {"a_layer_id", "b_layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString a = tool_args::text(args, "a_layer_id");
    const QString b = tool_args::text(args, "b_layer_id");
    const QString predicate = textOr(args, "predicate", "intersects");
    // The field names are gathered twice in step: as a string list for the bridge and as JSON for
    // the comparison with earlier results. Both must hold the same names, or a layer joined with
    // other fields could be taken for this one.
    QStringList fields;
    Json fieldList = Json::array();
    if (const Json* list = jsonField(args, "b_fields"); list && list->is_array()) {
      for (const Json& f : *list) {
        // An element that isn't a string is taken as its JSON text, so 7 becomes the field name
        // "7". When the argument is absent the list stays empty, which the tool's description
        // defines as all fields of B.
        const QString text = f.is_string() ? fromStd(f.get<std::string>()) : fromStd(f.dump());
        fields << text;
        fieldList.push_back(toStd(text));
      }
    }
    // When a matching layer is found, the call ends here and no second copy is added. Any argument
    // that influences the result has to be in this JSON; one left out would let a layer made with
    // other settings be returned.
    if (auto reused = geometry_tools::_reuseTwoSourceResultLayer(
            context, name(), a, b, Json{{"predicate", toStd(predicate)}, {"b_fields", fieldList}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    return addingLayer(
        map, map.spatialJoin(a, b, predicate, fields),
        QStringLiteral("空间连接失败：图层不存在或结果为空。"),
        QStringLiteral("已发起空间连接，但未能确认结果图层已加入地图。"), [](const Json& r) {
          return ToolResult::success(QStringLiteral("已生成空间连接图层，%1 个要素挂上了 B 属性。")
                                         .arg(countText(r, "matched")),
                                     r);
        });
  }
};

// Changes which features of A are shown instead of adding a layer, so it confirms the count of
// visible features and not the presence of a result layer.
class SelectByLocationTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("select_by_location"); }
  QString description() const override {
    return QStringLiteral(
        "按位置选择：选出 A 图层中与 B 图层满足指定关系的要素。apply_as_filter=true（默认）时把"
        "结果设为 A 的筛选，地图仅显示匹配要素。predicate ∈ intersects/contains/within/touches/"
        "crosses/overlaps/covers/covered_by。");
  }
  Json parameters() const override {
    Json predicate = enumProperty({"intersects", "contains", "within", "touches", "crosses",
                                   "overlaps", "covers", "covered_by"},
                                  "空间关系（默认 intersects）");
    predicate["default"] = "intersects";
    Json apply = property("boolean", "是否把结果应用为 A 的筛选（默认 true）");
    apply["default"] = true;
    return schema(Json{{"a_layer_id", property("string", "被选择的图层 A 的 id")},
                       {"b_layer_id", property("string", "参照图层 B 的 id")},
                       {"predicate", std::move(predicate)},
                       {"apply_as_filter", std::move(apply)}},
                  {"a_layer_id", "b_layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const QString a = tool_args::text(args, "a_layer_id");
    const QString b = tool_args::text(args, "b_layer_id");
    const QString predicate = textOr(args, "predicate", "intersects");
    // Only a missing or unusable flag falls back to true; an explicit false still leaves the
    // filter of A alone and just reports the counts.
    const bool apply = tool_args::strictBool(args, "apply_as_filter").value_or(true);
    AgentMapBridge* bridge = &map;
    return onAnswer(map.selectByLocation(a, b, predicate, apply), [bridge, a](Answer answer) {
      if (!answer)
        return ToolResult::failure(QStringLiteral("按位置选择失败：图层不存在或无要素。"));
      // Whether the filter was set is read from the answer and not from the request, so the
      // summary states what the bridge reports to have done.
      const Json* appliedFlag = jsonField(*answer, "applied_as_filter");
      const bool applied = appliedFlag && appliedFlag->is_boolean() && appliedFlag->get<bool>();
      if (applied) {
        // With 12 matches, layer A should now show 12 features, and a different count replaces the
        // success. Without a matched count there is nothing to compare, so the check is left out.
        if (const std::optional<qint64> matched = countOf(*answer, "matched")) {
          if (auto unconfirmed = verifyLayerVisibleCount(*bridge, int(*matched), a))
            return *unconfirmed;
        }
      }
      const QString counts = QStringLiteral("A 图层 %1 个要素中选中 %2 个")
                                 .arg(countText(*answer, "total"), countText(*answer, "matched"));
      return ToolResult::success(
          counts + (applied ? QStringLiteral("，已设为筛选。") : QStringLiteral("。")), *answer);
    });
  }
};

// ---- Geoprocessing -------------------------------------------------------------------------

class BufferTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("buffer"); }
  QString description() const override {
    return QStringLiteral(
        "缓冲区分析：对图层要素按指定距离（米，可负）生成缓冲区作为新图层。dissolve=true 时合并"
        "所有缓冲为单要素。scope 控制源要素范围。");
  }
  // The distance has no default: with no sensible guess for it, it is listed as required and
  // checked again in execute.
  Json parameters() const override {
    Json dissolve = property("boolean", "是否合并所有缓冲结果为单要素（默认 false）");
    dissolve["default"] = false;
    return schema(Json{{"layer_id", property("string", "源图层 id")},
                       {"distance_m", property("number", "缓冲距离（米，正=外扩，负=内缩）")},
                       {"dissolve", std::move(dissolve)},
                       {"scope", geometry_tools::_scopeSchema()}},
                  {"layer_id", "distance_m"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    // Uses numberOf and not positiveNumber because a negative distance is meaningful here: it
    // shrinks polygons instead of growing them.
    const std::optional<double> distance = numberOf(args, "distance_m");
    if (!distance) return ready(ToolResult::failure(QStringLiteral("缺少有效的 distance_m。")));
    const bool dissolve = tool_args::strictBool(args, "dissolve").value_or(false);
    const QString scope = scopeOf(args);
    // All three settings go into the comparison, so a 50 m buffer of the selected features is not
    // answered with a 50 m buffer of the whole layer.
    if (auto reused = geometry_tools::_reuseSourceResultLayer(
            context, name(), id,
            Json{{"distance_m", *distance}, {"dissolve", dissolve}, {"scope", toStd(scope)}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    const QString d = decimalText(*distance);
    // Listed among the running tasks before the work starts: the map shows its count and
    // "取消", which reaches the work however soon it is pressed; a stop of the run stops it too.
    const TaskFeedbackPtr feedback = stoppedWithRun(context);
    // A completion signal of its own is needed because the task is listed before bufferLayer has
    // returned a future that could serve as its end.
    Completer<void> ended;
    trackTask(QStringLiteral("正在缓冲…"), feedback, ended.future());
    QFuture<Answer> running;
    // If bufferLayer throws before giving back a future, nothing else would end the listed task.
    // The handler ends it and then lets the error go on to the caller.
    try {
      running = map.bufferLayer(id, dissolve, scope, *distance, feedback);
    } catch (...) {
      ended.complete();
      throw;
    }
    // The entry ends with the engine's work itself and not with the answer phrased below, so a
    // result layer that can't be confirmed doesn't keep the task listed.
    whenFinished(running, &RunningTasks::instance(),
                 [ended](const QFuture<Answer>&) { ended.complete(); });
    return addingLayer(
        map, running, QStringLiteral("缓冲失败：图层不存在或无可用要素。"),
        QStringLiteral("已发起缓冲区分析，但未能确认结果图层已加入地图。"), [d](const Json& r) {
          return ToolResult::success(QStringLiteral("已生成缓冲区图层（%1 个要素，距离 %2m）。")
                                         .arg(countText(r, "result_feature_count"), d),
                                     r);
        });
  }
};

// Combines the two layers as wholes, so the features of the result carry no attributes of their
// sources.
class OverlayTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("overlay"); }
  QString description() const override {
    return QStringLiteral(
        "叠加分析：把 A、B 两图层各自合并后做集合运算，结果作为新图层。op：intersection=交集、"
        "union=并集、difference/erase=A 减 B、sym_difference=对称差。注意结果不保留逐要素属性。");
  }
  Json parameters() const override {
    Json op = enumProperty({"intersection", "union", "difference", "sym_difference", "erase"},
                           "叠加运算类型");
    op["default"] = "intersection";
    return schema(Json{{"a_layer_id", property("string", "图层 A 的 id")},
                       {"b_layer_id", property("string", "图层 B 的 id")},
                       {"op", std::move(op)}},
                  {"a_layer_id", "b_layer_id", "op"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString a = tool_args::text(args, "a_layer_id");
    const QString b = tool_args::text(args, "b_layer_id");
    const QString op = textOr(args, "op", "intersection");
    // The ids are given in the order A, B here and in the bridge call. That order must be kept,
    // since a difference of A and B is not the difference of B and A.
    if (auto reused = geometry_tools::_reuseTwoSourceResultLayer(context, name(), a, b,
                                                                 Json{{"op", toStd(op)}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    return addingLayer(
        map, map.overlayLayers(a, b, op), QStringLiteral("叠加失败：图层不存在，或结果为空。"),
        QStringLiteral("已发起叠加分析，但未能确认结果图层已加入地图。"), [op](const Json& r) {
          return ToolResult::success(QStringLiteral("已生成叠加结果图层（%1）。").arg(op), r);
        });
  }
};

// Cuts one layer by the area of another and, unlike the overlay, keeps the attributes of the
// target.
class ClipTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clip"); }
  QString description() const override {
    return QStringLiteral(
        "裁剪：用 clipper 图层（多边形范围）裁剪目标图层，保留落在范围内的部分，结果作为新图层并"
        "保留属性。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "被裁剪的目标图层 id")},
                       {"clipper_id", property("string", "作为裁剪范围的多边形图层 id")}},
                  {"layer_id", "clipper_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const QString clipper = tool_args::text(args, "clipper_id");
    // The argument object is empty because the tool's name, the target and the clipper already
    // settle the result. Target comes first and clipper second, as in the bridge call.
    if (auto reused = geometry_tools::_reuseTwoSourceResultLayer(context, name(), id, clipper,
                                                                 Json::object()))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    return addingLayer(
        map, map.clipLayer(id, clipper), QStringLiteral("裁剪失败：图层不存在或结果为空。"),
        QStringLiteral("已发起裁剪，但未能确认结果图层已加入地图。"), [](const Json& r) {
          return ToolResult::success(QStringLiteral("已生成裁剪结果图层（%1 个要素）。")
                                         .arg(countText(r, "result_feature_count")),
                                     r);
        });
  }
};

// The fingerprint arguments of a dissolve, which a merge shares.
Json dissolveArgs(const QString& scope, const std::optional<QString>& field) {
  // Without a field the key is left out altogether: {"scope":"all"} stands for a whole-layer
  // dissolve and {"scope":"all","field":"DI_LEI"} for a grouped one, so the two can't be confused.
  Json args{{"scope", toStd(scope)}};
  if (field) args["field"] = toStd(*field);
  return args;
}

// Joins touching polygons, either those with the same value of a field or all of them. Polygons
// with an equal value that lie apart stay separate, so the result can hold several features per
// value.
class DissolveTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("dissolve"); }
  QString description() const override {
    return QStringLiteral(
        "融合（Dissolve）：按字段把相同取值且相邻/相交的图斑合并；不相邻的同值图斑会保留为多条"
        "结果。不传 field 则合并全图相邻/相交多边形。结果作为新图层。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "源多边形图层 id")},
                       {"field", property("string", "分组字段名（同值合并）；省略=全图融合")},
                       {"scope", geometry_tools::_scopeSchema()}},
                  {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const std::optional<QString> field = groupFieldOf(args);
    const QString scope = scopeOf(args);
    if (auto reused = geometry_tools::_reuseSourceResultLayer(context, name(), id,
                                                              dissolveArgs(scope, field)))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    // The feedback is made only once no earlier result was found, so a reused layer leaves no
    // listener behind on the run's cancellation token.
    return addingLayer(
        map, map.dissolveLayer(id, field, scope, stoppedWithRun(context)),
        QStringLiteral("融合失败：图层不存在或结果为空。"),
        QStringLiteral("已发起融合处理，但未能确认结果图层已加入地图。"), [field](const Json& r) {
          // Built up piece by piece because two parts are optional. With 120 source features, 35
          // results and the field DI_LEI it reads "120 → 35 个要素，按 DI_LEI"; without a source count
          // the part up to the arrow is left out.
          QString counts = countText(r, "result_feature_count") + QStringLiteral(" 个要素");
          if (const std::optional<qint64> source = countOf(r, "source_feature_count"))
            counts = QString::number(*source) + QStringLiteral(" → ") + counts;
          if (field) counts += QStringLiteral("，按 ") + *field;
          return ToolResult::success(QStringLiteral("已生成融合图层（%1）。").arg(counts), r);
        });
  }
};

// Removes surplus vertices within a small tolerance. It differs from most layer-producing tools in
// that a run with nothing to remove ends well without a new layer.
class SimplifyTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("simplify"); }
  QString description() const override {
    return QStringLiteral(
        "优化顶点：按很小的清理容差去除重复、近重复和近乎共线的多余顶点，不做明显改变边界形状的"
        "抽稀。结果作为新图层。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "源图层 id")},
                       {"tolerance_m", property("number", "顶点清理容差（米，建议使用很小的值）")}},
                  {"layer_id", "tolerance_m"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    // Zero is refused along with negative values and missing ones, and the message names the unit
    // so that the model can correct its call.
    const std::optional<double> tolerance = positiveNumber(args, "tolerance_m");
    if (!tolerance)
      return ready(ToolResult::failure(QStringLiteral("tolerance_m 需为正数（米）。")));
    if (auto reused = geometry_tools::_reuseSourceResultLayer(context, name(), id,
                                                              Json{{"tolerance_m", *tolerance}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    AgentMapBridge* bridge = &map;
    // Calls onAnswer directly, since addingLayer would demand a new layer in every case and turn
    // an already tidy layer into a failure.
    return onAnswer(map.simplifyLayer(id, *tolerance), [bridge](Answer answer) {
      if (!answer)
        return ToolResult::failure(QStringLiteral("优化顶点失败：图层不存在或结果为空。"));
      const Json& r = *answer;
      // A missing count reads as 0. The layer is then still checked if the answer names one, so an
      // incomplete answer doesn't skip the confirmation.
      const qint64 removed = countOf(r, "removed_vertex_count").value_or(0);
      // An unchanged layer adds none, and that is a success.
      if (removed > 0 || resultLayerIdFrom(r)) {
        if (auto missing = verifyResultLayerInSnapshot(
                *bridge, r, QStringLiteral("已发起优化顶点，但未能确认结果图层已加入地图。")))
          return *missing;
      }
      const std::optional<qint64> before = countOf(r, "source_vertex_count");
      const std::optional<qint64> after = countOf(r, "result_vertex_count");
      QString summary = QStringLiteral("已完成优化顶点，去除 %1 个顶点").arg(removed);
      // The two totals are shown only as a pair: 500 vertices before and 480 after read "去除 20
      // 个顶点（500 → 480）" when the answer reports 20 removed.
      if (before && after) summary += QStringLiteral("（%1 → %2）").arg(*before).arg(*after);
      return ToolResult::success(summary + QStringLiteral("。"), r);
    });
  }
};

// Checks the features of a layer and repairs the invalid ones. Three outcomes count as success:
// nothing to repair, invalid features of which none could be repaired, and a repaired layer.
class MakeValidTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("make_valid"); }
  QString description() const override {
    return QStringLiteral(
        "检查并修复无效几何（如自相交、环异常等单个要素自身的问题），存在修复结果时作为新图层。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "源图层 id")}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    if (auto reused = geometry_tools::_reuseSourceResultLayer(context, name(), id, Json::object()))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    AgentMapBridge* bridge = &map;
    // As with the vertex cleaning, a result layer is not certain, so the continuation decides
    // itself when to ask for one.
    return onAnswer(map.makeValidLayer(id), [bridge](Answer answer) {
      if (!answer)
        return ToolResult::failure(QStringLiteral("修复无效几何失败：图层不存在或无要素。"));
      const Json& r = *answer;
      const qint64 input = countOf(r, "input_feature_count").value_or(0);
      const qint64 invalid = countOf(r, "invalid_feature_count").value_or(0);
      const qint64 repaired = countOf(r, "repaired_feature_count").value_or(0);
      const qint64 failed = countOf(r, "failed_feature_count").value_or(0);
      // Nothing was repaired, so no layer is expected and the snapshot isn't consulted. With 100
      // features checked, 3 invalid and 3 failed, the summary gives those three numbers; with no
      // failures it says that no repair was needed.
      if (repaired <= 0) {
        return ToolResult::success(
            failed > 0 ? QStringLiteral("已检查 %1 个要素，发现 %2 个无效几何，%3 个修复失败。")
                             .arg(input)
                             .arg(invalid)
                             .arg(failed)
                       : QStringLiteral("已检查 %1 个要素，未发现需要修复的无效几何。").arg(input),
            r);
      }
      // From here on at least one feature was repaired, so a layer must exist, and its absence
      // from the map replaces the success.
      if (auto missing = verifyResultLayerInSnapshot(
              *bridge, r, QStringLiteral("已发起修复无效几何，但未能确认结果图层已加入地图。")))
        return *missing;
      // If the answer doesn't give the size of the new layer, the number of repaired features
      // stands in for it. With 5 invalid features, 4 repaired and 1 failed, the summary reads "修复
      // 4/5 个无效要素，1 个失败".
      const qint64 output = countOf(r, "result_feature_count").value_or(repaired);
      return ToolResult::success(
          failed > 0
              ? QStringLiteral("已生成修复无效几何图层，修复 %1/%2 个无效要素，%3 个失败，"
                               "输出 %4 个要素。")
                    .arg(repaired)
                    .arg(invalid)
                    .arg(failed)
                    .arg(output)
              : QStringLiteral("已生成修复无效几何图层，修复 %1 个无效要素，输出 %2 个要素。")
                    .arg(repaired)
                    .arg(output),
          r);
    });
  }
};

// Derives another kind of geometry from each layer: outlines, points or hulls, chosen by a single
// mode.
class ConvertGeometryTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("convert_geometry"); }
  QString description() const override {
    return QStringLiteral(
        "要素转换，结果作为新图层：boundary=面转线(边界)、centroid=质心点、point_on_surface=面内部"
        "点、convex_hull=凸包。");
  }
  Json parameters() const override {
    Json mode =
        enumProperty({"boundary", "centroid", "point_on_surface", "convex_hull"}, "转换方式");
    mode["default"] = "centroid";
    return schema(Json{{"layer_id", property("string", "源图层 id")}, {"mode", std::move(mode)}},
                  {"layer_id", "mode"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const QString mode = textOr(args, "mode", "centroid");
    // The mode is part of the comparison, so centroids made earlier are not returned when the
    // convex hull is asked for.
    if (auto reused = geometry_tools::_reuseSourceResultLayer(context, name(), id,
                                                              Json{{"mode", toStd(mode)}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    return addingLayer(
        map, map.convertGeometry(id, mode), QStringLiteral("转换失败：图层不存在或结果为空。"),
        QStringLiteral("已发起要素转换，但未能确认结果图层已加入地图。"), [mode](const Json& r) {
          return ToolResult::success(QStringLiteral("已生成 %1 结果图层（%2 个要素）。")
                                         .arg(mode, countText(r, "result_feature_count")),
                                     r);
        });
  }
};

// Merges polygons below an area threshold into the neighbour with which they share the longest
// edge, and reports how many disappeared.
class EliminateTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("eliminate"); }
  QString description() const override {
    return QStringLiteral(
        "碎图斑消除：面积小于阈值（平方米）的小图斑，合并到与其共享边最长的相邻图斑（国土数据整理"
        "常用）。结果作为新图层。");
  }
  Json parameters() const override {
    return schema(
        Json{{"layer_id", property("string", "源多边形图层 id")},
             {"max_area_m2", property("number", "碎图斑面积阈值（平方米，小于此值的图斑被消除）")}},
        {"layer_id", "max_area_m2"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    // The threshold has to be above zero because only polygons smaller than it are removed, and no
    // area is smaller than zero.
    const std::optional<double> threshold = positiveNumber(args, "max_area_m2");
    if (!threshold)
      return ready(ToolResult::failure(QStringLiteral("max_area_m2 需为正数（平方米）。")));
    if (auto reused = geometry_tools::_reuseSourceResultLayer(context, name(), id,
                                                              Json{{"max_area_m2", *threshold}}))
      return ready(*reused);
    AgentMapBridge& map = context.requireBridge();
    return addingLayer(
        map, map.eliminateLayer(id, *threshold), QStringLiteral("消除失败：图层不存在或非多边形。"),
        QStringLiteral("已发起碎图斑消除，但未能确认结果图层已加入地图。"), [](const Json& r) {
          // Both numbers come from the answer: with "eliminated" at 8 and "result_feature_count"
          // at 92 the text says that 8 slivers went and 92 features remain.
          return ToolResult::success(
              QStringLiteral("已消除 %1 个碎图斑，结果 %2 个要素。")
                  .arg(countText(r, "eliminated"), countText(r, "result_feature_count")),
              r);
        });
  }
};

// Offers two operations under one name. Merging is the dissolve operation with its own wording,
// while splitting uses a second layer as the knife, so the arguments that count depend on op.
class MergeSplitTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("merge_split"); }
  QString description() const override {
    return QStringLiteral(
        "合并 / 分割：op=merge 时按字段合并同类相邻图斑（等同 dissolve，省略 field 则全图合并）；"
        "op=split 时用 cutter 图层（面）分割目标图层。结果作为新图层。");
  }
  // Only op and layer_id are required, because field and scope matter to a merge alone and
  // cutter_id to a split alone. The schema doesn't express that cutter_id is needed for a split;
  // execute checks it.
  Json parameters() const override {
    Json op = enumProperty({"merge", "split"}, "merge=合并同类，split=按面分割");
    op["default"] = "merge";
    return schema(Json{{"op", std::move(op)},
                       {"layer_id", property("string", "目标图层 id")},
                       {"field", property("string", "op=merge 时的分组字段（省略=全图合并）")},
                       {"scope", geometry_tools::_scopeSchema()},
                       {"cutter_id", property("string", "op=split 时作为切割面的图层 id")}},
                  {"op", "layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const QString op = textOr(args, "op", "merge");
    const QString id = tool_args::text(args, "layer_id");
    // Only the exact text "merge", which is also the value for a missing op, takes this branch;
    // other values go on to the split below.
    if (op == QStringLiteral("merge")) {
      const std::optional<QString> field = groupFieldOf(args);
      const QString scope = scopeOf(args);
      // Looks under the name "dissolve" and not its own, with the same argument object, so that a
      // merge recognises the layer of an equal dissolve instead of computing it again.
      if (auto reused = geometry_tools::_reuseSourceResultLayer(context, QStringLiteral("dissolve"),
                                                                id, dissolveArgs(scope, field)))
        return ready(*reused);
      // Runs the same bridge operation as the dissolve tool, with a feedback that stops it
      // together with the run; only the texts differ.
      return addingLayer(
          map, map.dissolveLayer(id, field, scope, stoppedWithRun(context)),
          QStringLiteral("合并失败：图层不存在或结果为空。"),
          QStringLiteral("已发起合并处理，但未能确认结果图层已加入地图。"), [](const Json& r) {
            return ToolResult::success(QStringLiteral("已合并生成新图层（%1 个要素）。")
                                           .arg(countText(r, "result_feature_count")),
                                       r);
          });
    }
    // A cutter of blanks is treated as missing, so the call ends with a message that names the
    // needed argument and never reaches the map.
    const QString cutter = tool_args::optionalText(args, "cutter_id").value_or(QString()).trimmed();
    if (cutter.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("op=split 需要 cutter_id（切割面图层）。")));
    // Scope and field are left out because the split passes neither of them on; including them
    // would make equal splits look different.
    if (auto reused = geometry_tools::_reuseTwoSourceResultLayer(context, name(), id, cutter,
                                                                 Json{{"op", "split"}}))
      return ready(*reused);
    return addingLayer(
        map, map.splitByLayer(id, cutter), QStringLiteral("分割失败：图层不存在或结果为空。"),
        QStringLiteral("已发起分割处理，但未能确认结果图层已加入地图。"), [](const Json& r) {
          return ToolResult::success(QStringLiteral("已分割生成新图层（%1 个要素）。")
                                         .arg(countText(r, "result_feature_count")),
                                     r);
        });
  }
};

template <class T>
void provide() {
  // One instance is shared by all calls of the factory, which works because the tools are const
  // and keep what belongs to a call in locals and captured copies.
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// A new tool class in this namespace stays unreachable until it is added to this list, since its
// name reaches the registry only through provide.
void provideGeometryTools() {
  provide<MeasureTool>();
  provide<SpatialRelateTool>();
  provide<SpatialJoinTool>();
  provide<SelectByLocationTool>();
  provide<BufferTool>();
  provide<OverlayTool>();
  provide<ClipTool>();
  provide<DissolveTool>();
  provide<SimplifyTool>();
  provide<MakeValidTool>();
  provide<ConvertGeometryTool>();
  provide<EliminateTool>();
  provide<MergeSplitTool>();
}

}  // namespace terrakit
