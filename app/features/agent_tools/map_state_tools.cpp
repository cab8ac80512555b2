/*
 * Gives the agent its tools for selecting, clearing, zooming, highlighting and restyling on the
 * map, and confirms each effect before reporting success. A tool reads its JSON arguments, sends
 * commands through the AgentMapBridge, then takes a new MapSnapshot and compares it with what was
 * asked. Selection and style changes are checked at once, while camera moves run as coroutines
 * that read the view repeatedly, with pauses, until it matches or the waits run out. The mismatch
 * helpers return nothing on agreement and otherwise a JSON record of expected and actual state,
 * which becomes the failure data. A snapshot has to be taken after the command it verifies,
 * because it is a copy of the state at one moment.
 */
#include "features/agent_tools/map_state_tools.h"

#include "core/agent/tool_registry.h"
#include "core/agent/viewport_bounds_match.h"
#include "core/app_clock.h"
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"
#include "features/agent_tools/basemap_tools.h"
#include "features/agent_tools/tool_args.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

using tool_args::ready;

// Keeps the element order, which _combinedLayerBounds treats as two minima followed by two maxima.
Json boundsJson(const BoundsWgs84& b) { return Json::array({b[0], b[1], b[2], b[3]}); }

// An absent box becomes JSON null, so the bounds matching receives a value in either case and the
// failure records show the gap.
Json optionalBoundsJson(const std::optional<BoundsWgs84>& b) {
  return b ? boundsJson(*b) : Json(nullptr);
}

Json viewportBoundsJson(const MapSnapshot& snapshot) {
  return snapshot.viewport ? boundsJson(snapshot.viewport->boundsWgs84) : Json(nullptr);
}

// Starting from Json::array() makes an empty list serialise as [] and not as null.
Json intList(const QList<int>& values) {
  Json out = Json::array();
  for (int v : values) out.push_back(v);
  return out;
}

Json realList(const QList<double>& values) {
  Json out = Json::array();
  for (double v : values) out.push_back(v);
  return out;
}

Json optionalText(const std::optional<QString>& text) {
  return text ? Json(toStd(*text)) : Json(nullptr);
}

Json selectionJson(const MapSnapshot& snapshot) {
  return snapshot.selection ? snapshot.selection->toJson() : Json(nullptr);
}

// The integer nearest to clamp(value, 0, 1) × scale, halves up.
int scaledUnit(double value, int scale) {
  // Clamping first keeps the result within 0 to scale. For example 0.5 on a scale of 255 gives
  // floor(127.5 + 0.5) = 128, and 1.7 on a scale of 100 gives 100.
  return int(std::floor(std::clamp(value, 0.0, 1.0) * scale + 0.5));
}

using tool_args::startCall;

// One pause between two reads of the view, on the clock the workbench runs on (a test's own).
// The UI thread goes on meanwhile, so the camera animation can move.
SuspendUntil<bool> settlePause() {
  return suspendUntil<bool>([](Resumer<bool> resume) {
    // The callback holds its own copy of the resumer, since this lambda has returned by the time
    // the clock fires. The value true carries no meaning, and the wait loops ignore it.
    AppClock::current()->schedule(map_state_tools::kSettleWaitMs, [resume] { resume(true); });
  });
}

// What a settle wait ended with.
struct Settled {
  // The last view read, which is the one the mismatch below was computed from.
  MapSnapshot snapshot;
  std::optional<Json> mismatch;  // none: the view shows the target
  // Filled only by _waitForZoomToSettle. The waits for a fixed box leave it empty, so code that
  // dereferences it must come from the layer route.
  std::optional<LayerSummary> layer;
};

// Waits for a target box that stays fixed. The arguments are taken by value because the coroutine
// outlives the caller's expression, while the bridge behind the pointer has to stay alive until it
// ends.
Task<Settled> _waitForBoundsToSettle(AgentMapBridge* map, ToolContext context, QString action,
                                     Json target) {
  Settled s;
  // The view is read before the first pause, so a view that already fits returns without waiting.
  // If kSettleWaits were 3, there would be at most three pauses and four reads, the last read
  // being returned with its mismatch.
  for (int waits = 0;; ++waits) {
    s.snapshot = map->snapshot();
    s.mismatch = map_state_tools::_boundsMismatch(action, target, s.snapshot);
    if (!s.mismatch || waits >= map_state_tools::kSettleWaits) co_return s;
    co_await settlePause();
    // Cancellation can arrive while the coroutine is suspended, so it is checked on waking and
    // before the bridge is used again.
    context.throwIfCancellationRequested();
  }
}

}  // namespace

// The general form of the wait, with the caller's predicate deciding when the map has settled. The
// last snapshot is returned in both outcomes, so a caller that needs to know whether the condition
// was met must test the result again.
Task<MapSnapshot> map_state_tools::_waitForMapToSettle(
    AgentMapBridge* map, ToolContext context, std::function<bool(const MapSnapshot&)> settled) {
  for (int waits = 0;; ++waits) {
    MapSnapshot snapshot = map->snapshot();
    if (settled(snapshot) || waits >= map_state_tools::kSettleWaits) co_return snapshot;
    co_await settlePause();
    context.throwIfCancellationRequested();
  }
}

namespace {

// The same wait for a layer, which is looked up again in every read.
Task<Settled> _waitForZoomToSettle(AgentMapBridge* map, ToolContext context, LayerSummary layer,
                                   QString id) {
  Settled s;
  for (int waits = 0;; ++waits) {
    s.snapshot = map->snapshot();
    // This pointer refers into s.snapshot, which the next round overwrites, so the layer is copied
    // out straight away.
    const LayerSummary* now = map_state_tools::_layerById(s.snapshot, id);
    // Falling back to the layer passed in means s.layer is set on every return, even if the layer
    // has left the map meanwhile. toLayer and HighlightFeaturesTool rely on that.
    s.layer = now ? *now : layer;
    // The box is taken anew in each round because it may change while waiting. The box known at
    // the start serves only when the current read has none.
    const Json target =
        optionalBoundsJson(s.layer->boundsWgs84 ? s.layer->boundsWgs84 : layer.boundsWgs84);
    s.mismatch = map_state_tools::_zoomMismatch(id, target, s.snapshot);
    if (!s.mismatch || waits >= map_state_tools::kSettleWaits) co_return s;
    co_await settlePause();
    context.throwIfCancellationRequested();
  }
}

// Builds the record shared by _boundsMismatch and _zoomMismatch, with key and value naming what
// was being zoomed to. A JSON null result means that the view matches, and both callers turn it
// into an empty optional.
Json mismatchRecord(const char* key, const QString& value, const Json& target,
                    const MapSnapshot& snapshot, const char* missingTargetReason) {
  const Json viewport = viewportBoundsJson(snapshot);
  const ZoomBoundsMatch m = matchZoomBounds(viewport, target);
  if (m.matched) return nullptr;
  Json r = Json::object();
  r[key] = toStd(value);
  // When both boxes could be read, the record shows the matcher's own versions of them, which are
  // the ones compared. Otherwise it shows the inputs as they came, possibly null, so that the
  // reason can be understood.
  const bool both = m.viewportBounds && m.targetBounds;
  r["target_bounds"] = both ? boundsJson(*m.targetBounds) : target;
  r["actual_viewport_bounds"] = both ? boundsJson(*m.viewportBounds) : viewport;
  if (both) {
    r["match_mode"] = toStd(m.mode);
    if (m.centerDistanceKm) r["center_distance_km"] = roundedForJson(*m.centerDistanceKm, 2);
  } else {
    // The target is tested first, so when both boxes are missing the reason names the target.
    r["reason"] = !m.targetBounds ? missingTargetReason : "missing_viewport";
  }
  return r;
}

QList<int> requestedIndices(const Json& args) {
  return tool_args::indexList(args, "feature_indices");
}

ToolResult noIndices() {
  return ToolResult::failure(QStringLiteral("feature_indices 为空或格式不正确。"));
}

// Shared by select_features and highlight_features, which differ only in the description of the
// index list. The literal must stay an object with both keys required, as both tools read the same
// two arguments.
Json layerAndIndicesSchema(const char* indicesDescription) {
  return Json{{"type", "object"},
              {"properties",
               {{"layer_id", {{"type", "string"}, {"description", "目标图层 id"}}},
                {"feature_indices",
                 {{"type", "array"},
                  {"items", {{"type", "integer"}}},
                  {"description", indicesDescription}}}}},
              {"required", Json::array({"layer_id", "feature_indices"})}};
}

// Replaces the selection and trusts the count from the bridge only if the following snapshot
// agrees with it.
class SelectFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("select_features"); }
  QString description() const override {
    return QStringLiteral(
        "把图层中的指定要素（小班）设为\"当前选中\"（替换原选中；同图层内支持多选）。选中后，"
        "scope=selected 的操作（导出/度量/统计/属性写回等）即作用于这些要素。序号通常来自 "
        "query_attributes 的返回结果。与 highlight_features 的区别：本工具改变选中状态但不缩放"
        "视图；只想视觉强调请用 highlight_features。");
  }
  Json parameters() const override { return layerAndIndicesSchema("要选中的要素序号列表（0 起）"); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const QList<int> indices = requestedIndices(args);
    if (indices.isEmpty()) return ready(noIndices());
    AgentMapBridge& map = context.requireBridge();
    const int count = map.selectFeatures(id, indices);
    const MapSnapshot after = map.snapshot();
    const std::optional<SelectionInfo>& selection = after.selection;
    // The selection must lie on the requested layer, have the reported size and contain only
    // requested indices. Asking for [2, 5, 99] with a count of 2 is verified by a selection of [2,
    // 5], so indices that were not accepted do no harm, whereas [2, 7] fails.
    const bool verified =
        selection && selection->layerId == id && selection->featureIndices.size() == count &&
        std::all_of(selection->featureIndices.cbegin(), selection->featureIndices.cend(),
                    [&](int i) { return indices.contains(i); });
    // Zero has to be handled before verified is consulted. An empty selection on the same layer
    // would pass the test above, since its size equals 0 and all_of is true for an empty range.
    if (count == 0) {
      return ready(
          ToolResult::failure(QStringLiteral("图层不存在、非矢量图层或要素序号全部越界。")));
    }
    if (verified) {
      return ready(ToolResult::success(QStringLiteral("已选中 %1 个要素。").arg(count),
                                       Json{{"layerId", toStd(id)}, {"selectedCount", count}}));
    }
    return ready(ToolResult::failure(QStringLiteral("未能确认要素已选中，地图状态未更新。"),
                                     Json{{"action", "select_features"},
                                          {"expected_layer_id", toStd(id)},
                                          {"expected_feature_indices", intList(indices)},
                                          {"reported_selected_count", count},
                                          {"actual_selection", selectionJson(after)}}));
  }
};

// Succeeds both when something was cleared and when there was nothing to clear, so the agent may
// call it without looking at the selection first.
class ClearSelectionTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clear_selection"); }
  QString description() const override {
    return QStringLiteral("清除当前选中的要素（小班）。当用户说\"取消选中\"\"清除选择\"时调用。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    AgentMapBridge& map = context.requireBridge();
    const int cleared = map.clearSelection();
    const MapSnapshot after = map.snapshot();
    // Fails only if the bridge reports cleared features and the snapshot still lists some. A
    // selection object that remains but has no indices counts as cleared.
    if (cleared > 0 && after.selection && !after.selection->featureIndices.isEmpty()) {
      return ready(ToolResult::failure(QStringLiteral("未能确认选中要素已清除，地图状态未更新。"),
                                       Json{{"action", "clear_selection"},
                                            {"cleared_count", cleared},
                                            {"actual_selection", after.selection->toJson()}}));
    }
    if (cleared == 0) return ready(ToolResult::success(QStringLiteral("当前本来就没有选中要素。")));
    return ready(ToolResult::success(QStringLiteral("已清除 %1 个选中要素。").arg(cleared)));
  }
};

// Moves the view to the selection, one layer or all layers. The three routes are static coroutines
// that take copies of their inputs, so they do not depend on args or on this object after execute
// returns.
class ZoomToTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("zoom_to"); }
  QString description() const override {
    return QStringLiteral(
        "把地图视图定位到指定图层范围；scope=selected 时定位到当前选中要素范围；不传 layer_id "
        "且不指定 selected 时缩放到全部图层。目标图层若隐藏会自动显示并设为当前图层；不同 EPSG "
        "的显示定位由地图内部处理，不要因为坐标系不同而拒绝定位。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"layer_id",
           {{"type", "string"}, {"description", "目标图层 id（可选；省略则缩放到全部图层）"}}},
          {"scope",
           {{"type", "string"},
            {"enum", Json::array({"selected"})},
            {"description", "传 selected 时缩放到当前选中的要素范围"}}}}}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const std::optional<QString> scope = tool_args::optionalText(args, "scope");
    const QString id = tool_args::text(args, "layer_id");
    // The selected scope wins over a layer_id given with it. A different scope value is ignored,
    // and the choice then depends on whether layer_id is empty.
    if (scope == QStringLiteral("selected")) return startCall(toSelection(&map, context));
    if (!id.isEmpty()) return startCall(toLayer(&map, context, id));
    return startCall(toAll(&map, context));
  }

private:
  // Needs a selection with a usable box before it moves anything, because without a target the
  // result could not be verified.
  static Task<ToolResult> toSelection(AgentMapBridge* map, ToolContext context) {
    const MapSnapshot snapshot = map->snapshot();
    if (!snapshot.selection || snapshot.selection->featureIndices.isEmpty()) {
      co_return ToolResult::failure(QStringLiteral("当前没有选中要素，无法定位到选中范围。"));
    }
    const SelectionInfo selection = *snapshot.selection;
    const Json indices = intList(selection.featureIndices);
    // An absent box arrives here as JSON null and leaves target empty, which is answered as
    // missing_selection_bounds.
    const std::optional<DegreeBounds> target =
        normalizeBounds(optionalBoundsJson(selection.boundsWgs84));
    if (!target) {
      co_return ToolResult::failure(QStringLiteral("当前选中要素缺少范围信息，无法可靠定位。"),
                                    Json{{"action", "zoom_to_selected"},
                                         {"layer_id", toStd(selection.layerId)},
                                         {"feature_indices", indices},
                                         {"reason", "missing_selection_bounds"}});
    }
    // The camera move is started by highlighting the selected features, not by a zoom call. The
    // wait below then checks it against the box recorded in the selection.
    if (!map->highlightFeatures(selection.layerId, selection.featureIndices)) {
      co_return ToolResult::failure(QStringLiteral("选中要素所在图层不存在或要素序号越界。"));
    }
    const Json targetJson = boundsJson(*target);
    const Settled s = co_await _waitForBoundsToSettle(
        map, context, QStringLiteral("zoom_to_selected"), targetJson);
    if (!s.mismatch) {
      co_return ToolResult::success(
          QStringLiteral("已定位到当前选中的 %1 个要素。").arg(selection.featureIndices.size()),
          Json{{"action", "zoom_to_selected"},
               {"layer_id", toStd(selection.layerId)},
               {"feature_indices", indices},
               {"target_bounds", targetJson},
               {"viewport_bounds", viewportBoundsJson(s.snapshot)},
               {"verified", true}});
    }
    // Extends the mismatch record, which already holds the action and both boxes, with the layer
    // and indices it concerns.
    Json data = *s.mismatch;
    data["layer_id"] = toStd(selection.layerId);
    data["feature_indices"] = indices;
    co_return ToolResult::failure(
        QStringLiteral("已发起定位到选中要素，但视图还没有覆盖选中范围。"), std::move(data));
  }

  // Shows the layer and makes it current, confirms both from a new snapshot, and only then zooms.
  // If the view does not arrive, it fits the layer's box directly and waits once more before
  // giving up.
  static Task<ToolResult> toLayer(AgentMapBridge* map, ToolContext context, QString id) {
    std::optional<LayerSummary> found;
    {
      // The found pointer refers into this snapshot, so the layer is copied before the scope ends.
      const MapSnapshot before = map->snapshot();
      if (const LayerSummary* layer = map_state_tools::_layerById(before, id)) found = *layer;
    }
    if (!found) co_return ToolResult::failure(tool_texts::layerNotFound(id));
    const bool madeVisible = !found->visible;
    // Only a hidden layer is switched on. madeVisible is kept to the end because the success and
    // failure texts both differ when the tool changed the visibility.
    if (madeVisible && !map->setLayerVisible(id, true)) {
      co_return ToolResult::failure(QStringLiteral("找到了目标图层，但未能将它显示出来。"));
    }
    if (!map->setActiveLayer(id)) {
      co_return ToolResult::failure(QStringLiteral("找到了目标图层，但未能将它设为当前图层。"));
    }
    // The copy in found predates the two commands, so visibility and current layer are judged from
    // a new read.
    const MapSnapshot prepared = map->snapshot();
    const LayerSummary* preparedLayer = map_state_tools::_layerById(prepared, id);
    if (!preparedLayer) {
      co_return ToolResult::failure(QStringLiteral("准备定位时目标图层已不在地图中。"));
    }
    if (!preparedLayer->visible) {
      co_return ToolResult::failure(
          QStringLiteral("已发起显示目标图层操作，但未能确认它已经可见。"),
          Json{{"layer_id", toStd(id)}, {"expected_visible", true}, {"actual_visible", false}});
    }
    if (prepared.activeLayerId != id) {
      co_return ToolResult::failure(
          QStringLiteral("已发起切换当前图层操作，但未能确认目标图层已成为当前图层。"),
          Json{{"layer_id", toStd(id)},
               {"expected_active_layer_id", toStd(id)},
               {"actual_active_layer_id", optionalText(prepared.activeLayerId)}});
    }
    // Copied before the zoom because the wait needs a layer to fall back on if it disappears or
    // loses its box.
    const LayerSummary start = *preparedLayer;
    if (!map->zoomToLayer(id)) co_return ToolResult::failure(tool_texts::layerNotFound(id));

    Settled s = co_await _waitForZoomToSettle(map, context, start, id);
    // Uses the same preference as the wait: the latest box first, then the one known before the
    // zoom.
    const std::optional<BoundsWgs84> target =
        s.layer->boundsWgs84 ? s.layer->boundsWgs84 : start.boundsWgs84;
    bool fallbackUsed = false;
    if (s.mismatch && target) {
      // The animation may have been cut short or have landed elsewhere: fit the box directly.
      map->zoomToBounds({(*target)[0], (*target)[1], (*target)[2], (*target)[3]});
      Settled fallback = co_await _waitForBoundsToSettle(
          map, context, QStringLiteral("zoom_to_layer_bounds_fallback"), boundsJson(*target));
      if (!fallback.mismatch) {
        fallbackUsed = true;
        // The direct fit succeeded, so the first wait's mismatch no longer applies and must be
        // dropped, or the test below would still report failure.
        s.mismatch.reset();
        if (const LayerSummary* layer = map_state_tools::_layerById(fallback.snapshot, id))
          s.layer = *layer;
        // Moved only after the layer was copied, because the layer pointer refers into this
        // snapshot.
        s.snapshot = std::move(fallback.snapshot);
      } else {
        // The later record replaces the first one, so the failure describes the view after the
        // direct fit.
        s.mismatch = std::move(fallback.mismatch);
      }
    }
    if (s.mismatch) {
      // The same enriched record serves as the data and as the source of the summary text, so the
      // two cannot disagree.
      const Json enriched =
          map_state_tools::_enrichZoomMismatch(*s.mismatch, *s.layer, madeVisible, s.snapshot);
      co_return ToolResult::failure(map_state_tools::_zoomMismatchSummary(enriched), enriched);
    }
    const QString layerName = s.layer->name;
    Json data{{"action", "zoom_to_layer"},
              {"layer_id", toStd(id)},
              {"layer_name", toStd(layerName)},
              {"made_visible", madeVisible}};
    if (fallbackUsed) data["fallback_used"] = true;
    if (target) data["target_bounds"] = boundsJson(*target);
    data["viewport_bounds"] = viewportBoundsJson(s.snapshot);
    data["verified"] = true;
    co_return ToolResult::success(
        (madeVisible ? QStringLiteral("已显示并定位到图层「") : QStringLiteral("已定位到图层「")) +
            layerName + QStringLiteral("」。"),
        std::move(data));
  }

  // Fits the view to the layers and checks it against their joint box.
  static Task<ToolResult> toAll(AgentMapBridge* map, ToolContext context) {
    // The target is computed before the fit and stays fixed, so a layer that is added or changed
    // during the wait does not alter what is checked. With no usable box the view is not moved at
    // all.
    const std::optional<BoundsWgs84> combined =
        map_state_tools::_combinedLayerBounds(map->snapshot());
    if (!combined) co_return ToolResult::failure(QStringLiteral("当前没有可定位的图层范围。"));
    map->fitWorkbenchLayers();
    const Json target = boundsJson(*combined);
    const Settled s =
        co_await _waitForBoundsToSettle(map, context, QStringLiteral("zoom_to_all"), target);
    if (s.mismatch) {
      co_return ToolResult::failure(
          QStringLiteral("已发起全图定位，但视图还没有覆盖全部图层范围。"), *s.mismatch);
    }
    co_return ToolResult::success(QStringLiteral("已缩放到全部图层。"),
                                  Json{{"action", "zoom_to_all"},
                                       {"target_bounds", target},
                                       {"viewport_bounds", viewportBoundsJson(s.snapshot)},
                                       {"verified", true}});
  }
};

// Highlights features and accepts either of two signs that it worked, the selection or the view.
// The reply carries both flags, so the agent can tell which one held.
class HighlightFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("highlight_features"); }
  QString description() const override {
    return QStringLiteral(
        "高亮并定位到图层中的指定要素（按要素序号 0 起）。序号通常来自 query_attributes "
        "的返回结果。多个时定位到其整体范围。");
  }
  Json parameters() const override { return layerAndIndicesSchema("要素序号列表（0 起）"); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    const QList<int> indices = requestedIndices(args);
    if (indices.isEmpty()) return ready(noIndices());
    AgentMapBridge& map = context.requireBridge();
    return startCall(run(&map, context, id, indices));
  }

private:
  static Task<ToolResult> run(AgentMapBridge* map, ToolContext context, QString id,
                              QList<int> indices) {
    std::optional<LayerSummary> layer;
    {
      // Looked up before the command so that the wait below has a layer to compare the view with.
      // Not finding it is no error yet, as the bridge decides whether the highlight is possible.
      const MapSnapshot before = map->snapshot();
      if (const LayerSummary* l = map_state_tools::_layerById(before, id)) layer = *l;
    }
    if (!map->highlightFeatures(id, indices))
      co_return ToolResult::failure(QStringLiteral("图层不存在或要素序号越界。"));

    // The view moves to the features in an animation that has only begun now: read it as
    // "zoom_to" does, until it shows the layer or the waits run out.
    MapSnapshot after;
    bool viewportVerified = false;
    if (layer) {
      Settled s = co_await _waitForZoomToSettle(map, context, *layer, id);
      after = std::move(s.snapshot);
      // The wait fills this on every return, so layer stays set on this path.
      layer = std::move(s.layer);
      viewportVerified = !s.mismatch;
    } else {
      // The layer was unknown beforehand, yet the bridge accepted the highlight. One read is made
      // without waiting, and the view counts only if the layer is found now.
      after = map->snapshot();
      if (const LayerSummary* l = map_state_tools::_layerById(after, id)) {
        layer = *l;
        viewportVerified =
            !map_state_tools::_zoomMismatch(id, optionalBoundsJson(l->boundsWgs84), after);
      }
    }
    const std::optional<SelectionInfo>& selection = after.selection;
    // The test runs the opposite way from select_features: each requested index must be selected,
    // and extra ones are allowed. A request for [1, 3] is verified by a selection of [1, 3, 8].
    const bool selectionVerified =
        selection && selection->layerId == id && !selection->featureIndices.isEmpty() &&
        std::all_of(indices.cbegin(), indices.cend(),
                    [&](int i) { return selection->featureIndices.contains(i); });
    if (selectionVerified || viewportVerified) {
      co_return ToolResult::success(QStringLiteral("已高亮 %1 个要素并定位。").arg(indices.size()),
                                    Json{{"action", "highlight_features"},
                                         {"verified", true},
                                         {"layer_id", toStd(id)},
                                         {"feature_indices", intList(indices)},
                                         {"selection_verified", selectionVerified},
                                         {"viewport_verified", viewportVerified}});
    }
    Json data{{"action", "highlight_features"},
              {"expected_layer_id", toStd(id)},
              {"expected_feature_indices", intList(indices)},
              {"actual_selection", selectionJson(after)},
              {"actual_viewport_bounds", viewportBoundsJson(after)}};
    // Included only when a box is known, so the record does not suggest a target that was never
    // compared.
    if (layer && layer->boundsWgs84) data["target_bounds"] = boundsJson(*layer->boundsWgs84);
    co_return ToolResult::failure(
        QStringLiteral("已发起要素高亮定位操作，但未能确认地图状态已更新。"), std::move(data));
  }
};

// Applies the given settings in the order fill, border, line and visibility, then checks them
// together against one snapshot.
class SetLayerStyleTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_layer_style"); }
  QString description() const override {
    return QStringLiteral(
        "设置图层显示样式：填充色、填充透明度、边界线颜色、线宽、实线/虚线、可见性。颜色用十六"
        "进制 #RRGGBB（如 #FF0000 红）；透明度 opacity 取 0~1（0 全透明、1 不透明）。至少提供"
        "一项要修改的样式。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"layer_id", {{"type", "string"}, {"description", "目标图层 id（来自 list_layers）"}}},
          {"color",
           {{"type", "string"},
            {"description", "填充色 #RRGGBB，如 #FF0000；也接受含透明度的 #AARRGGBB"}}},
          {"opacity",
           {{"type", "number"},
            {"description", "填充不透明度 0~1（0 全透明，1 不透明）。可单独用于调整透明度"}}},
          {"border_color",
           {{"type", "string"},
            {"description",
             "边界线颜色 #RRGGBB；也接受中文颜色名，如 灰色、红色、蓝色。用户说边界/边线改色时"
             "优先使用本参数；传 \"auto\" 恢复为自动（按填充色压暗）"}}},
          {"line_width",
           {{"type", "number"},
            {"description", "线宽，单位为屏幕像素，如 3 表示较粗的边线或线图层。"}}},
          {"line_style",
           {{"type", "string"},
            {"enum", Json::array({"solid", "dashed"})},
            {"description", "线型：solid 实线，dashed 虚线。"}}},
          {"dash_pattern",
           {{"type", "array"},
            {"items", {{"type", "number"}}},
            {"description", "虚线段长与间隔，单位为屏幕像素，如 [10,6]；可省略。"}}},
          {"visible", {{"type", "boolean"}, {"description", "是否可见"}}}}},
        {"required", Json::array({"layer_id"})}};
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // Runs to completion within the call. Styles are verified by a single read, so no coroutine is
    // needed here.
    return ready(run(args, context.requireBridge()));
  }

private:
  static ToolResult run(const Json& args, AgentMapBridge& map) {
    map_state_tools::StyleRequest r;
    r.layerId = tool_args::text(args, "layer_id");
    r.color = tool_args::optionalText(args, "color");
    r.borderColor = tool_args::optionalText(args, "border_color");
    r.visible = tool_args::strictBool(args, "visible");
    r.opacity = tool_args::optionalNumber(args, "opacity");
    r.lineWidth = tool_args::optionalNumber(args, "line_width");
    // Normalised once, so that " Dashed " is treated as dashed here and again in _styleMismatch.
    if (const std::optional<QString> style = tool_args::optionalText(args, "line_style"))
      r.lineStyle = style->trimmed().toLower();
    // A value that is not an array leaves dashPattern unset, as if the argument were absent. An
    // empty array yields an empty list, which counts as given and passes the test below.
    if (const auto it = args.find("dash_pattern"); it != args.end())
      r.dashPattern = map_state_tools::_parseDashPattern(*it);
    if (!r.color && !r.borderColor && !r.visible && !r.opacity && !r.lineWidth && !r.lineStyle &&
        !r.dashPattern) {
      return ToolResult::failure(QStringLiteral(
          "请至少提供 color / opacity / border_color / line_width / line_style / visible 之一。"));
    }
    const QString& id = r.layerId;
    // Prepared once and returned whenever a setter below reports false.
    const ToolResult missing = ToolResult::failure(tool_texts::layerNotFound(id));
    QStringList labels;

    if (r.color) {
      r.colorArgb = map_state_tools::_parseHexColor(*r.color);
      if (!r.colorArgb) {
        return ToolResult::failure(QStringLiteral("颜色格式无效：\"") + *r.color +
                                   QStringLiteral("\"，应为 #RRGGBB 或 #AARRGGBB。"));
      }
      // The opacity replaces the alpha that came with the colour and leaves the low 24 bits alone.
      // Colour bits FF0000 with opacity 0.5 give alpha 128, or 0x80, and so 0x80FF0000.
      quint32 argb = *r.colorArgb;
      // An opacity given with the fill travels as the fill's alpha.
      if (r.opacity) argb = (argb & 0xFFFFFFu) | (quint32(scaledUnit(*r.opacity, 255)) << 24);
      if (!map.setLayerColor(id, argb)) return missing;
      labels << QStringLiteral("填充=") + *r.color;
      if (r.opacity) labels << QStringLiteral("透明度=%1%").arg(scaledUnit(*r.opacity, 100));
    } else if (r.opacity) {
      if (!map.setLayerOpacity(id, *r.opacity)) return missing;
      labels << QStringLiteral("透明度=%1%").arg(scaledUnit(*r.opacity, 100));
    }

    if (r.borderColor) {
      if (r.borderColor->trimmed().toLower() == QStringLiteral("auto")) {
        // nullopt stands for the automatic border, and _styleMismatch accordingly expects the
        // layer to have no border colour of its own afterwards.
        if (!map.setLayerBorderColor(id, std::nullopt)) return missing;
        labels << QStringLiteral("边线=自动");
      } else {
        const std::optional<quint32> border = map_state_tools::_parseHexColor(*r.borderColor);
        if (!border) {
          return ToolResult::failure(QStringLiteral("边线色格式无效：\"") + *r.borderColor +
                                     QStringLiteral("\"，应为 #RRGGBB。"));
        }
        if (!map.setLayerBorderColor(id, *border)) return missing;
        labels << QStringLiteral("边线=") + *r.borderColor;
      }
    }

    if (r.lineWidth || r.lineStyle || r.dashPattern) {
      if (r.lineStyle) {
        if (*r.lineStyle == QStringLiteral("dashed")) {
          // An empty pattern would draw a solid line under a dashed request.
          r.appliedDash =
              r.dashPattern && !r.dashPattern->isEmpty() ? *r.dashPattern : QList<double>{10, 6};
        } else if (*r.lineStyle == QStringLiteral("solid")) {
          // A list that is present but empty means no dashes, unlike an unset optional, which
          // means that dashes were not requested. A dash_pattern sent along with solid is
          // disregarded.
          r.appliedDash = QList<double>();
        } else {
          return ToolResult::failure(QStringLiteral("线型无效：") + *r.lineStyle +
                                     QStringLiteral("，应为 solid 或 dashed。"));
        }
      } else if (r.dashPattern) {
        // Without a style word the pattern decides alone. If only the width was given, appliedDash
        // stays unset and the dash check is skipped later.
        r.appliedDash = r.dashPattern;
      }
      // The finite test rejects infinity and not-a-number, and the comparison rejects zero and
      // negative widths. There is no upper limit here, but _styleMismatch expects the stored width
      // to be limited to 12.
      if (r.lineWidth && !(std::isfinite(*r.lineWidth) && *r.lineWidth > 0))
        return ToolResult::failure(QStringLiteral("线宽必须是大于 0 的数字。"));
      if (!map.setLayerLineStyle(id, r.appliedDash, r.lineWidth)) return missing;
      if (r.lineWidth) labels << QStringLiteral("线宽=%1px").arg(*r.lineWidth, 0, 'f', 1);
      // An empty pattern without a style word asks for a solid line and is told as one.
      if (r.appliedDash)
        labels << (r.appliedDash->isEmpty() ? QStringLiteral("线型=实线")
                                            : QStringLiteral("线型=虚线"));
    }

    if (r.visible) {
      if (!map.setLayerVisible(id, *r.visible)) return missing;
      labels << QStringLiteral("可见=") +
                    (*r.visible ? QStringLiteral("是") : QStringLiteral("否"));
    }

    // Read after the last setter, so that one snapshot reflects all the changes.
    const MapSnapshot after = map.snapshot();
    const LayerSummary* layer = map_state_tools::_layerById(after, id);
    if (!layer) {
      return ToolResult::failure(
          QStringLiteral("已发起图层样式更新，但未能确认目标图层仍在地图中。"));
    }
    // Needs the request with colorArgb and appliedDash already filled in above, because the check
    // compares those derived values and not only the raw arguments.
    if (std::optional<Json> mismatch = map_state_tools::_styleMismatch(r, *layer)) {
      return ToolResult::failure(QStringLiteral("已发起图层样式更新，但未能确认地图状态已更新。"),
                                 std::move(*mismatch));
    }
    return ToolResult::success(QStringLiteral("已更新图层样式（") +
                               labels.join(QStringLiteral("，")) + QStringLiteral("）。"));
  }
};

// Creates a single instance of T, takes the registration name from it and lets the factory return
// that same instance each time. Sharing works because the tools are const and keep no state
// between calls.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

namespace map_state_tools {

// ZoomToTool sits in an unnamed namespace, so this is the way for other source files to get one.
// It builds a new instance, separate from the registered one.
std::shared_ptr<const AgentTool> _zoomToTool() { return std::make_shared<const ZoomToTool>(); }

// Labels the record with the action, for targets that are a plain box. An empty result means that
// the view matches, so callers read "no value" as success.
std::optional<Json> _boundsMismatch(const QString& action, const Json& target,
                                    const MapSnapshot& snapshot) {
  Json r = mismatchRecord("action", action, target, snapshot, "missing_target_bounds");
  if (r.is_null()) return std::nullopt;
  return r;
}

// Does the same for a layer's box. It differs in the key it writes and in the reason given when
// the layer has no box.
std::optional<Json> _zoomMismatch(const QString& layerId, const Json& target,
                                  const MapSnapshot& snapshot) {
  Json r = mismatchRecord("layer_id", layerId, target, snapshot, "missing_layer_bounds");
  if (r.is_null()) return std::nullopt;
  return r;
}

// Adds the state of the layer to a zoom mismatch, working on a copy. The keys written here are the
// ones _zoomMismatchSummary reads, so a renamed key has to change in both.
Json _enrichZoomMismatch(const Json& mismatch, const LayerSummary& layer, bool madeVisible,
                         const MapSnapshot& snapshot) {
  Json r = mismatch;
  r["layer_id"] = toStd(layer.id);
  r["layer_name"] = toStd(layer.name);
  r["target_layer_visible"] = layer.visible;
  // The snapshot's current layer id decides when there is one. The layer's own flag is used only
  // without it.
  r["target_layer_active"] =
      snapshot.activeLayerId ? *snapshot.activeLayerId == layer.id : layer.active;
  r["target_layer_epsg"] = layer.epsg;
  r["made_visible"] = madeVisible;
  r["active_layer_id"] = optionalText(snapshot.activeLayerId);
  r["hint"] = "目标图层已准备好，但视图未覆盖目标范围；请优先检查坐标系或范围信息是否正确。";
  // Stands in for a missing key, so that the distance function gets null in place of a box.
  const Json none;
  // Computed from the recorded boxes, overwriting a distance that the matcher may have left. If no
  // distance results, the key keeps its earlier state.
  if (const std::optional<double> km = boundsCenterDistanceKm(
          r.value("target_bounds", none), r.value("actual_viewport_bounds", none))) {
    r["center_distance_km"] = roundedForJson(*km, 2);
  }
  return r;
}

// Picks the wording by what was achieved: the layer was made visible, or it is at least current,
// or the zoom was merely started. Visibility comes first because toLayer also sets the layer
// current in that case. Missing keys fall back to defaults and do not throw.
QString _zoomMismatchSummary(const Json& enriched) {
  const QString name = fromStd(enriched.value("layer_name", std::string()));
  QString text;
  if (enriched.value("made_visible", false)) {
    text = QStringLiteral("已显示并设为当前图层「") + name +
           QStringLiteral("」，但视图还没有移动到该图层范围。");
  } else if (enriched.value("target_layer_active", false)) {
    text = QStringLiteral("已将「") + name +
           QStringLiteral("」设为当前图层，但视图还没有移动到该图层范围。");
  } else {
    text = QStringLiteral("已发起定位「") + name +
           QStringLiteral("」，但视图还没有移动到该图层范围。");
  }
  text += QStringLiteral(" 这通常与坐标系或范围信息异常、底层视图未完成跳转有关。");
  const auto km = enriched.find("center_distance_km");
  // The distance is optional, so the sentence is added only for a numeric value. It is shown with
  // one decimal, 12.34 becoming 12.3.
  if (km != enriched.end() && km->is_number()) {
    text += QStringLiteral("当前视图中心与目标中心约 %1 公里。").arg(km->get<double>(), 0, 'f', 1);
  }
  return text;
}

// Joins the boxes of the layers that have a usable one and returns nothing if none has. Visibility
// is not considered, so hidden layers widen the result too.
std::optional<BoundsWgs84> _combinedLayerBounds(const MapSnapshot& snapshot) {
  std::optional<BoundsWgs84> box;
  for (const LayerSummary& layer : snapshot.layers) {
    const std::optional<DegreeBounds> b = normalizeBounds(optionalBoundsJson(layer.boundsWgs84));
    if (!b) continue;
    // The first usable box is taken as it is and later ones widen it. Boxes [0, 0, 2, 2] and [1,
    // -1, 3, 1] combine to [0, -1, 3, 2].
    box = box ? BoundsWgs84{std::min((*box)[0], (*b)[0]), std::min((*box)[1], (*b)[1]),
                            std::max((*box)[2], (*b)[2]), std::max((*box)[3], (*b)[3])}
              : *b;
  }
  return box;
}

// Returns nothing for a value that is not an array, but an empty list for an array without usable
// numbers, and the caller treats the two differently. The array [10, "6", 0, "x"] becomes [10, 6].
std::optional<QList<double>> _parseDashPattern(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  QList<double> out;
  for (const Json& item : value) {
    double v = 0;
    if (item.is_number()) {
      v = item.get<double>();
    } else {
      bool ok = false;
      // Numbers written as strings are accepted. Other kinds, such as true or null, are turned
      // into their JSON text, fail the conversion and are skipped.
      const QString text =
          item.is_string() ? fromStd(item.get<std::string>()) : fromStd(item.dump());
      v = text.trimmed().toDouble(&ok);
      if (!ok) continue;
    }
    // Checked for both sources, since text can also convert to infinity or not-a-number. Zero and
    // negative lengths are dropped as well.
    if (std::isfinite(v) && v > 0) out << v;
  }
  return out;
}

// Compares only what the request set and returns the first difference found, so a record describes
// one attribute even if several are off.
std::optional<Json> _styleMismatch(const StyleRequest& r, const LayerSummary& layer) {
  const std::string id = toStd(r.layerId);
  if (r.visible && layer.visible != *r.visible) {
    return Json{
        {"layer_id", id}, {"expected_visible", *r.visible}, {"actual_visible", layer.visible}};
  }
  // With a fill colour the opacity went into the colour's alpha and the layer's own opacity
  // was left alone, so only an opacity on its own is compared with it.
  if (r.opacity && !r.color) {
    // Compared with the clamped value, so a request for 1.4 is met by a layer at 1. The tolerance
    // of 0.01 absorbs small rounding differences.
    const double expected = std::clamp(*r.opacity, 0.0, 1.0);
    if (std::abs(layer.opacity - expected) > 0.01) {
      return Json{
          {"layer_id", id}, {"expected_opacity", expected}, {"actual_opacity", layer.opacity}};
    }
  }
  // A layer that reports no fill colour is not compared, as there is nothing to hold the request
  // against.
  if (r.color && r.colorArgb && !layer.color.isEmpty()) {
    const QString expected = basemap_tools::_rgbHexFromArgb(*r.colorArgb);
    if (!basemap_tools::_sameHex(expected, layer.color)) {
      return Json{{"layer_id", id},
                  {"expected_color", toStd(expected)},
                  {"actual_color", toStd(layer.color)}};
    }
  }
  if (r.borderColor) {
    if (r.borderColor->trimmed().toLower() == QStringLiteral("auto")) {
      // Automatic means no explicit border colour, so a remaining value shows that the reset did
      // not take effect.
      if (layer.borderColor) {
        return Json{{"layer_id", id},
                    {"expected_border_color", nullptr},
                    {"actual_border_color", toStd(*layer.borderColor)}};
      }
    } else if (const std::optional<quint32> border = _parseHexColor(*r.borderColor)) {
      const QString expected = basemap_tools::_rgbHexFromArgb(*border);
      // A layer without a border colour counts as a difference here, unlike an empty fill colour
      // above.
      if (!layer.borderColor || !basemap_tools::_sameHex(expected, *layer.borderColor)) {
        return Json{{"layer_id", id},
                    {"expected_border_color", toStd(expected)},
                    {"actual_border_color", optionalText(layer.borderColor)}};
      }
    }
  }
  if (r.lineWidth) {
    // The stored width is expected to lie between 0.5 and 12, so a request for 20 is checked
    // against 12. A layer that reports no width counts as 1, so asking for 1 is met by it.
    const double expected = std::clamp(*r.lineWidth, 0.5, 12.0);
    if (std::abs(layer.lineWidth.value_or(1.0) - expected) > 0.01) {
      return Json{{"layer_id", id},
                  {"expected_line_width", expected},
                  {"actual_line_width", layer.lineWidth ? Json(*layer.lineWidth) : Json(nullptr)}};
    }
  }
  if (r.lineStyle || r.appliedDash) {
    // Without a style word the applied pattern says what was asked: dashes, or none at all.
    const bool dashed = r.lineStyle ? *r.lineStyle == QStringLiteral("dashed")
                                    : r.appliedDash && !r.appliedDash->isEmpty();
    // With neither style word nor pattern this block is not entered, so at most one of dashed and
    // solid is true.
    const bool solid = r.lineStyle ? *r.lineStyle == QStringLiteral("solid")
                                   : r.appliedDash && r.appliedDash->isEmpty();
    // A layer without a pattern is treated as solid. Only the presence of dashes is compared, not
    // their lengths.
    const QList<double> actual = layer.lineDash.value_or(QList<double>());
    if (dashed && actual.isEmpty()) {
      return Json{{"layer_id", id},
                  {"expected_line_style", "dashed"},
                  {"actual_line_dash", realList(actual)}};
    }
    if (solid && !actual.isEmpty()) {
      return Json{{"layer_id", id},
                  {"expected_line_style", "solid"},
                  {"actual_line_dash", realList(actual)}};
    }
  }
  return std::nullopt;
}

}  // namespace map_state_tools

// Makes the five tools above available in the registry under their own names, and then has the
// base map tools register themselves, so a caller needs just this one call for both groups.
void provideMapStateTools() {
  provide<SelectFeaturesTool>();
  provide<ClearSelectionTool>();
  provide<ZoomToTool>();
  provide<HighlightFeaturesTool>();
  provide<SetLayerStyleTool>();
  provideBaseMapTools();
}

}  // namespace terrakit
