#pragma once
// "undo_agent_edit": writes back the values the newest attribute write of the assistant
// replaced, only into the layer they came from.
#include "core/agent/agent_edit_checkpoint.h"
#include "core/agent/agent_map_bridge.h"

#include <QString>

#include <optional>

namespace terrakit {

// Hands "undo_agent_edit" to the registry.
void provideUndoTools();

namespace undo_tools {

// The layer the checkpoint's values belong to: the one with its id when that layer still has
// the content the checkpoint was kept with, else the only layer of its name when that one was
// read from the same file, has the same feature count and holds every saved index. Nothing
// when no layer can be trusted with the values.
std::optional<QString> _resolveLayerId(AgentMapBridge& map, const AgentEditCheckpoint& checkpoint);

}  // namespace undo_tools

}  // namespace terrakit
