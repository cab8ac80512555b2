/*
 * Decides whether a tool's result layer already exists and whether a new one arrived. The entry
 * points in geometry_tools differ only in how they gather fingerprint arguments; they meet in
 * reuseWith, which turns the arguments into a fingerprint and leaves the lookup and the switch to
 * reuseExistingResultLayer. An empty optional means "carry on" throughout, so a caller returns at
 * once when it gets a value.
 */
#include "features/agent_tools/result_layer_helpers.h"

#include "core/agent/result_layer_identity.h"

namespace terrakit {

std::optional<QString> resultLayerIdFrom(const Json& result) {
  const Json* id = jsonField(result, "new_layer_id");
  // Only a missing or null "new_layer_id" falls back: {"new_layer_id": null, "layer_id": "L7"}
  // gives "L7", while a number or an empty text in "new_layer_id" gives none.
  if (!id || id->is_null()) id = jsonField(result, "layer_id");
  if (!id || !id->is_string()) return std::nullopt;
  const QString text = fromStd(id->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<ToolResult> verifyResultLayerInSnapshot(AgentMapBridge& map, const Json& result,
                                                      const QString& failureSummary) {
  const std::optional<QString> id = resultLayerIdFrom(result);
  if (!id) return ToolResult::failure(failureSummary, Json{{"expected_layer_id", nullptr}});
  if (layerSummaryById(map.snapshot(), *id)) return std::nullopt;
  return ToolResult::failure(failureSummary, Json{{"expected_layer_id", toStd(*id)}});
}

std::optional<ToolResult> reuseExistingResultLayer(AgentMapBridge& map, const MapSnapshot& snapshot,
                                                   const QString& operation,
                                                   const QString& fingerprint) {
  const std::optional<LayerSummary> existing =
      findAgentResultLayer(snapshot, operation, fingerprint);
  if (!existing) return std::nullopt;
  // A refused switch is still an answer, not none; otherwise the caller would go on and add a
  // second copy of a layer that exists.
  if (map.setActiveLayer(existing->id)) {
    return ToolResult::success(QStringLiteral("已有相同结果图层，已切换到已有图层。"),
                               Json{{"reused", true}, {"layer", existing->toJson()}});
  }
  return ToolResult::failure(QStringLiteral("已有相同结果图层，但未能切换到该图层。"),
                             Json{{"reused", false}, {"layer_id", toStd(existing->id)}});
}

Json sourceLayerIdentityForResult(const MapSnapshot& snapshot, const QString& layerId) {
  if (const std::optional<LayerSummary> layer = layerSummaryById(snapshot, layerId))
    return agentLayerIdentityFromSummary(*layer);
  return agentLayerIdentity(layerId);
}

namespace geometry_tools {

namespace {

// The tool's own arguments after the source identities already in `front`.
Json withArgs(Json front, const Json& args) {
  if (args.is_object()) {
    // On a shared key the tool's argument wins: one called "layer" would replace the source
    // identity set before it, so tool arguments need other names.
    for (auto it = args.begin(); it != args.end(); ++it) front[it.key()] = it.value();
  }
  return front;
}

std::optional<ToolResult> reuseWith(AgentMapBridge& map, const MapSnapshot& snapshot,
                                    const QString& operation, const Json& fingerprintArgs) {
  return reuseExistingResultLayer(map, snapshot, operation,
                                  agentResultFingerprint(operation, fingerprintArgs));
}

}  // namespace

std::optional<ToolResult> _reuseSourceResultLayer(const ToolContext& context,
                                                  const QString& operation,
                                                  const QString& sourceLayerId, const Json& args) {
  AgentMapBridge& map = context.requireBridge();
  // One snapshot serves both the identity and the lookup, so the two can't describe different
  // states of the map.
  const MapSnapshot snapshot = map.snapshot();
  Json front = Json::object();
  front["layer"] = sourceLayerIdentityForResult(snapshot, sourceLayerId);
  return reuseWith(map, snapshot, operation, withArgs(std::move(front), args));
}

std::optional<ToolResult> _reuseTwoSourceResultLayer(const ToolContext& context,
                                                     const QString& operation,
                                                     const QString& layerA, const QString& layerB,
                                                     const Json& args) {
  AgentMapBridge& map = context.requireBridge();
  const MapSnapshot snapshot = map.snapshot();
  Json front = Json::object();
  // Each source keeps its own key, so (A, B) and (B, A) give different arguments, as an operation
  // that depends on order needs.
  front["a_layer"] = sourceLayerIdentityForResult(snapshot, layerA);
  front["b_layer"] = sourceLayerIdentityForResult(snapshot, layerB);
  return reuseWith(map, snapshot, operation, withArgs(std::move(front), args));
}

std::optional<ToolResult> _reuseIndustryResultLayer(const ToolContext& context,
                                                    const QString& operation,
                                                    const Json& fingerprintArgs) {
  AgentMapBridge& map = context.requireBridge();
  // No source identity is added here, so fingerprintArgs must already pin the source layers, as
  // sql_to_layer does under "layers".
  return reuseWith(map, map.snapshot(), operation, fingerprintArgs);
}

Json _scopeSchema() {
  return Json{{"type", "string"},
              {"enum", Json::array({"all", "filtered", "selected"})},
              {"description", "作用范围（默认 all）：全部 / 当前筛选可见 / 当前选中"}};
}

}  // namespace geometry_tools

}  // namespace terrakit
