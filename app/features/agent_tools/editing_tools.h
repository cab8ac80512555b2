#pragma once
// The assistant's editing tools: one-shot geometry edits of a vector layer (add, delete, move,
// merge, cut, fill holes), the tools that work inside the open edit session (holes and parts,
// its history, precise sketch points) and the three attribute writers. Everything changes the
// layer in memory only.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// Hands the twelve editing tools and the undo of attribute edits to the registry.
void provideEditingTools();

namespace editing_tools {

// The refusal while the edit session is open on the layer, else nothing.
std::optional<ToolResult> _failIfLayerEditing(AgentMapBridge& map, const QString& layerId);
// The feature count of the first snapshot entry with this id.
std::optional<int> _featureCount(AgentMapBridge& map, const QString& layerId);
// Nothing when the layer now has `expected` features, else a failure with `failureText`.
std::optional<ToolResult> _verifyFeatureCount(AgentMapBridge& map, const QString& layerId,
                                              int expected, const QString& failureText);
// Both lists hold two numbers and the first two agree within 1e-12.
bool _samePoint(const QList<double>& a, const QList<double>& b);
// The layer's field names (the bridge's, else the snapshot's), or nothing.
std::optional<QStringList> _fields(AgentMapBridge& map, const QString& layerId);
// The shortest decimal form of `value` with at least one decimal place ("10.0", "-2.5").
QString _offsetText(double value);

}  // namespace editing_tools

}  // namespace terrakit
