#pragma once
// Result layers of the assistant's tools. A tool that would add a layer first looks for one an
// identical earlier request made (same operation, same fingerprint of its arguments and of its
// sources' content) and switches to it instead; after the operation it confirms in a fresh
// snapshot that the layer it was told about is really on the map. Apart from that switch of
// the active layer nothing here changes the map.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"
#include "core/json.h"

#include <QString>

#include <optional>

namespace terrakit {

// The text of the operation result's "new_layer_id", else of its "layer_id", trimmed; none when
// both are missing or the text is empty.
std::optional<QString> resultLayerIdFrom(const Json& result);

// None when the result layer named by the operation's answer is in a fresh snapshot; else a
// failure with `failureSummary` and {"expected_layer_id": the id or null}.
std::optional<ToolResult> verifyResultLayerInSnapshot(AgentMapBridge& map, const Json& result,
                                                      const QString& failureSummary);

// None when `snapshot` holds no result layer of this operation and fingerprint. Otherwise that
// layer is made active: success "已有相同结果图层，已切换到已有图层。" {"reused": true, "layer"},
// or, when the map refuses, failure "已有相同结果图层，但未能切换到该图层。" {"reused": false,
// "layer_id"}.
std::optional<ToolResult> reuseExistingResultLayer(AgentMapBridge& map, const MapSnapshot& snapshot,
                                                   const QString& operation,
                                                   const QString& fingerprint);

// What pins the content of a source layer inside fingerprint arguments, from its snapshot entry
// (agentLayerIdentityFromSummary); {"layer_id"} alone for an id the snapshot lacks.
Json sourceLayerIdentityForResult(const MapSnapshot& snapshot, const QString& layerId);

namespace geometry_tools {

// The reuse check of a tool with one source layer: fingerprint arguments {"layer": identity},
// then the tool's own arguments, over one fresh snapshot. Throws ToolStateError without a map.
std::optional<ToolResult> _reuseSourceResultLayer(const ToolContext& context,
                                                  const QString& operation,
                                                  const QString& sourceLayerId, const Json& args);
// With two source layers: {"a_layer", "b_layer"}, then the tool's own arguments.
std::optional<ToolResult> _reuseTwoSourceResultLayer(const ToolContext& context,
                                                     const QString& operation,
                                                     const QString& layerA, const QString& layerB,
                                                     const Json& args);
// With fingerprint arguments the tool builds completely itself.
std::optional<ToolResult> _reuseIndustryResultLayer(const ToolContext& context,
                                                    const QString& operation,
                                                    const Json& fingerprintArgs);

// The "scope" parameter of the tools that work on part of a layer (missing means "all").
Json _scopeSchema();

}  // namespace geometry_tools

}  // namespace terrakit
