#pragma once
// The fixed verdicts of the tools whose calls change map data or write files: normalised
// arguments, effect, risk, the approval card's target and lines, and the preview of attribute
// changes. Every one of them needs the user's approval.
#include "core/agent/agent_tool.h"

#include <QStringList>

#include <optional>

namespace terrakit {

class AgentMapBridge;

// The table's verdict for `toolName` with the change preview added to its details; nothing for a
// tool without an entry. Throws ToolStateError on arguments the verdict cannot be built from (a
// "layer_id" that is not a text).
std::optional<ToolPreflight> explicitLegacyPreflight(const QString& toolName, const Json& args,
                                                     const ToolContext& context);

// Up to three "要素 #i：field current → new" lines of an attribute change, and a closing line
// when the call touches more features than shown; empty without a map, for other tools, or when
// anything is missing or fails.
QStringList attributeChangePreviewLines(const Json& args, AgentMapBridge* map,
                                        const QString& toolName);

// The names of the tools in the table, in table order.
QStringList explicitPreflightToolNames();

}  // namespace terrakit
