/*
 * Answers geometry requests with fixed or test-chosen figures; no geometry is computed. Each
 * operation logs its name first, so refused calls are logged too, then answers nothing if a layer
 * it needs is missing. From there most go through `done`, which only answers, or `added`, which
 * also creates a result layer. Selection, repair and simplification merge the test's figures
 * themselves, because those figures decide whether a filter or layer appears. The futures are
 * already finished when returned, so a test sets the switches before making the call.
 */
#pragma once
// The in-memory map with the geometry operations the measurement and geoprocessing tools call:
// each records its call, answers what a test set (or a plain default) and adds its result layer
// on top with the result marks the map's own operations write, fingerprinted from the same
// source identities, so that repeated requests can be seen to find it again.
#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "features/layers/geojson_writer.h"
#include "support/fake_map_bridge.h"

#include <QHash>
#include <QSet>

namespace terrakit::test {

// The operation name used as a key in `extra` and `answerNothing` is also the one in the result
// marks. It matches the name logged in `calls` except for splitting, which is logged as "split"
// but keyed as "merge_split".
class GeometryToolMap : public FakeMapBridge {
public:
  using Answer = std::optional<Json>;

  // ---- what the operations answer ----
  QHash<QString, Json> extra;     // merged over an operation's own answer, by operation name
  // Read only by `done` and `added`, so it has no effect on select_by_location, make_valid or
  // simplify.
  QSet<QString> answerNothing;    // these operations answer nothing
  // Lets a test see how a tool copes with an id that leads to no layer.
  bool dropResultLayers = false;  // a new layer id is answered but no layer is added
  bool refuseActive = false;      // setActiveLayer answers false
  std::optional<int> visibleAfterFilter;  // what a filter leaves visible; none: the matches

  // ---- what was asked ----
  QStringList calls;               // operation names in call order
  // Set before the layer is looked up, so it is kept even when the buffer answers nothing.
  TaskFeedbackPtr bufferFeedback;  // what the last buffer was handed

  bool setActiveLayer(const QString& id) override {
    // When refusing, the base class is not called, so the active layer stays as it was.
    return !refuseActive && FakeMapBridge::setActiveLayer(id);
  }

  // The default answer only echoes the request; a test supplies measured figures through `extra`
  // under "measure".
  QFuture<Answer> measureLayer(const QString& layerId, const QString& scope) override {
    calls << "measure";
    if (!layer(layerId)) return none();
    return done("measure", Json{{"layer_id", toStd(layerId)}, {"scope", toStd(scope)}});
  }
  QFuture<Answer> spatialRelateLayers(const QString& a, const QString& b, const QString& predicate,
                                      const QString& scope) override {
    (void)scope;
    // The scope is not recorded, and `total` is the full feature count of the first layer whatever
    // the scope.
    calls << "spatial_relate";
    if (!layer(a) || !layer(b)) return none();
    return done("spatial_relate", Json{{"matched", 0},
                                       {"total", layer(a)->featureCount},
                                       {"predicate", toStd(predicate)},
                                       {"matched_indices", Json::array()},
                                       {"a_layer", toStd(layer(a)->name)},
                                       {"b_layer", toStd(layer(b)->name)}});
  }
  QFuture<Answer> bufferLayer(const QString& layerId, bool dissolve, const QString& scope,
                              double distanceM, const TaskFeedbackPtr& feedback) override {
    calls << "buffer";
    bufferFeedback = feedback;
    if (!layer(layerId)) return none();
    // The distance is written as text for the layer name only; the fingerprint takes the number
    // itself, along with the dissolve flag and the scope.
    std::string d;
    appendGeoJsonNumber(d, distanceM);
    return added(
        "buffer",
        Json{{"layer", identity(layerId)},
             {"distance_m", distanceM},
             {"dissolve", dissolve},
             {"scope", toStd(scope)}},
        layer(layerId)->name + QStringLiteral("_缓冲") + fromStd(d) + "m",
        Json{{"result_feature_count", 3}, {"distance_m", distanceM}, {"dissolved", dissolve}});
  }
  QFuture<Answer> convertGeometry(const QString& layerId, const QString& mode) override {
    calls << "convert_geometry";
    if (!layer(layerId)) return none();
    return added("convert_geometry", Json{{"layer", identity(layerId)}, {"mode", toStd(mode)}},
                 layer(layerId)->name + "_" + mode,
                 Json{{"result_feature_count", 3}, {"mode", toStd(mode)}});
  }
  QFuture<Answer> spatialJoin(const QString& a, const QString& b, const QString& predicate,
                              const QStringList& bFields) override {
    calls << "spatial_join";
    if (!layer(a) || !layer(b)) return none();
    // The fields keep the order they were asked for and become part of the fingerprint's
    // arguments.
    Json fields = Json::array();
    for (const QString& f : bFields) fields.push_back(toStd(f));
    return added("spatial_join",
                 Json{{"a_layer", identity(a)},
                      {"b_layer", identity(b)},
                      {"predicate", toStd(predicate)},
                      {"b_fields", fields}},
                 layer(a)->name + "_join_" + layer(b)->name,
                 Json{{"matched", 2}, {"predicate", toStd(predicate)}});
  }
  QFuture<Answer> selectByLocation(const QString& a, const QString& b, const QString& predicate,
                                   bool applyAsFilter) override {
    calls << "select_by_location";
    if (!layer(a) || !layer(b)) return none();
    Json answer{{"matched", 0}, {"total", layer(a)->featureCount}, {"predicate", toStd(predicate)}};
    // Merged before `matched` is read, so the test's count drives the filter. With `matched` set
    // to 4 and a filter requested, 4 features become visible, unless `visibleAfterFilter` says
    // otherwise.
    answer.update(extra.value("select_by_location", Json::object()));
    const int matched = answer["matched"].get<int>();
    // With no matches the filter is not applied and the visible count stays as it was, so an empty
    // result does not hide the whole layer.
    const bool applied = applyAsFilter && matched > 0;
    if (applied) layer(a)->visibleFeatureCount = visibleAfterFilter.value_or(matched);
    // Written after the merge, so `extra` cannot override it.
    answer["applied_as_filter"] = applied;
    return ready(answer);
  }
  QFuture<Answer> eliminateLayer(const QString& layerId, double maxAreaM2) override {
    calls << "eliminate";
    if (!layer(layerId)) return none();
    // A substring test, so MultiPolygon passes as well. Other types give a failed future, not an
    // empty answer.
    if (!layer(layerId)->geometryType.contains("Polygon"))
      return failed(QStringLiteral("碎图斑消除仅支持多边形图层。"));
    return added("eliminate", Json{{"layer", identity(layerId)}, {"max_area_m2", maxAreaM2}},
                 layer(layerId)->name + QStringLiteral("_消除碎斑"),
                 Json{{"result_feature_count", 2}, {"eliminated", 1}, {"max_area_m2", maxAreaM2}});
  }
  QFuture<Answer> splitByLayer(const QString& layerId, const QString& cutterId) override {
    calls << "split";
    if (!layer(layerId) || !layer(cutterId)) return none();
    // The operation name and the `op` argument together mark this result as a split.
    return added(
        "merge_split",
        Json{{"a_layer", identity(layerId)}, {"b_layer", identity(cutterId)}, {"op", "split"}},
        layer(layerId)->name + QStringLiteral("_分割"), Json{{"result_feature_count", 5}});
  }
  QFuture<Answer> makeValidLayer(const QString& layerId, const TaskFeedbackPtr&) override {
    calls << "make_valid";
    if (!layer(layerId)) return none();
    Json counts{{"new_layer_id", nullptr},     {"result_feature_count", 3},
                {"input_feature_count", 3},    {"invalid_feature_count", 0},
                {"repaired_feature_count", 0}, {"failed_feature_count", 0}};
    // Merged first because the repaired count decides the outcome. By default it is 0 and the new
    // layer id stays null; with 2 from a test, a layer is added and its id replaces the null.
    counts.update(extra.value("make_valid", Json::object()));
    if (counts["repaired_feature_count"].get<int>() <= 0) return ready(counts);
    counts["new_layer_id"] =
        toStd(addResult("make_valid", Json{{"layer", identity(layerId)}},
                        layer(layerId)->name + QStringLiteral("_修复无效几何")));
    return ready(counts);
  }
  QFuture<Answer> simplifyLayer(const QString& layerId, double toleranceM,
                                const TaskFeedbackPtr&) override {
    calls << "simplify";
    if (!layer(layerId)) return none();
    Json r{{"new_layer_id", nullptr},   {"result_feature_count", 3}, {"tolerance_m", toleranceM},
           {"source_vertex_count", 40}, {"result_vertex_count", 40}, {"removed_vertex_count", 0},
           {"changed_feature_count", 0}};
    r.update(extra.value("simplify", Json::object()));
    // The other counts are not derived from this one: a test that sets 10 removed vertices must
    // also set the result to 30, or it stays at 40.
    if (r["removed_vertex_count"].get<int>() > 0) {
      r["new_layer_id"] = toStd(
          addResult("simplify", Json{{"layer", identity(layerId)}, {"tolerance_m", toleranceM}},
                    layer(layerId)->name + QStringLiteral("_优化顶点")));
    }
    return ready(r);
  }
  QFuture<Answer> dissolveLayer(const QString& layerId, const std::optional<QString>& field,
                                const QString& scope, const TaskFeedbackPtr&) override {
    calls << "dissolve";
    LayerSummary* l = layer(layerId);
    if (!l) return none();
    // An unknown field fails with a message that lists the available ones, whereas a missing layer
    // gives an empty answer.
    if (field && !l->fieldNames.contains(*field)) {
      return failed(QStringLiteral("字段不存在：") + *field + QStringLiteral("（可用：") +
                    l->fieldNames.join(", ") + QStringLiteral("）"));
    }
    Json args{{"layer", identity(layerId)}, {"scope", toStd(scope)}};
    // The key is left out when no field is given, so dissolving everything and dissolving by a
    // field have different fingerprint arguments.
    if (field) args["field"] = toStd(*field);
    return added("dissolve", args,
                 l->name + QStringLiteral("_融合") + (field ? "_" + *field : QString()),
                 Json{{"result_feature_count", 1},
                      {"source_feature_count", l->featureCount},
                      {"field", field ? Json(toStd(*field)) : Json(nullptr)},
                      {"scope", toStd(scope)}});
  }
  QFuture<Answer> clipLayer(const QString& a, const QString& b, const TaskFeedbackPtr&) override {
    calls << "clip";
    if (!layer(a) || !layer(b)) return none();
    return added("clip", Json{{"a_layer", identity(a)}, {"b_layer", identity(b)}},
                 layer(a)->name + QStringLiteral("_裁剪"), Json{{"result_feature_count", 2}});
  }
  QFuture<Answer> overlayLayers(const QString& a, const QString& b, const QString& op,
                                const TaskFeedbackPtr&) override {
    calls << "overlay";
    if (!layer(a) || !layer(b)) return none();
    // The two layers have separate keys, so swapping them makes a different request.
    return added("overlay",
                 Json{{"a_layer", identity(a)}, {"b_layer", identity(b)}, {"op", toStd(op)}},
                 layer(a)->name + "_" + op + "_" + layer(b)->name,
                 Json{{"result_feature_count", 1}, {"op", toStd(op)}});
  }

private:
  static QFuture<Answer> ready(Json answer) { return QtFuture::makeReadyFuture(Answer(answer)); }
  static QFuture<Answer> none() { return QtFuture::makeReadyFuture(Answer()); }
  // The exception is stored in the future and thrown when its result is read, not at the call.
  static QFuture<Answer> failed(const QString& text) {
    return QtFuture::makeExceptionalFuture<Answer>(std::make_exception_ptr(ToolStateError(text)));
  }
  // Dereferences the lookup without a check, so callers must first make sure the layer exists.
  Json identity(const QString& id) { return agentLayerIdentityFromSummary(*layer(id)); }
  QFuture<Answer> done(const QString& op, Json answer) {
    if (answerNothing.contains(op)) return none();
    // The test's values are merged last and win over the defaults.
    answer.update(extra.value(op, Json::object()));
    return ready(answer);
  }
  // Puts the result layer on top with its marks; its id even when the layer is dropped.
  QString addResult(const QString& op, const Json& args, const QString& name) {
    // One counter serves all operations, starting at result1. It advances even when the layer is
    // dropped, so ids are not reused.
    const QString id = QStringLiteral("result%1").arg(++_resultSeq);
    if (dropResultLayers) return id;
    LayerSummary& l = addLayer(id, name);
    // The name is not part of the fingerprint; only the operation and its arguments are. The marks
    // are written before the move below, which can leave `l` referring to another layer.
    l.metadata = agentResultMetadata(op, agentResultFingerprint(op, args));
    // The new layer was appended, so it is the last one; index 0 is the top.
    layers.move(layers.size() - 1, 0);
    return id;
  }
  QFuture<Answer> added(const QString& op, const Json& args, const QString& name, Json answer) {
    // Checked before `addResult`, so a silenced operation adds no layer and uses up no number.
    if (answerNothing.contains(op)) return none();
    Json out{{"new_layer_id", toStd(addResult(op, args, name))}};
    for (auto it = answer.begin(); it != answer.end(); ++it) out[it.key()] = it.value();
    // Comes last, so a test can replace any value, even `new_layer_id`; the layer already added
    // keeps its own id.
    out.update(extra.value(op, Json::object()));
    return ready(out);
  }

  int _resultSeq = 0;
};

}  // namespace terrakit::test
