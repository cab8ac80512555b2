#pragma once
// One tool call of the model's answer, from its name to the tool message that answers it:
// exposure (with temporary enabling), argument checks, preflight, the loop guard, approval,
// execution with progress lines, the layer memory, the edit checkpoint, verification and the
// result for the model.
#include "core/agent/agent_session_state.h"
#include "core/agent/agent_tool.h"
#include "core/async/coro_task.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace terrakit {

class AgentMapBridge;
struct LlmToolCall;

// The name, "|", and the compact JSON of the canonical arguments (maps sorted by key at every
// depth): equal for the same call whatever the order of its keys.
// What a failed preflight tells the model: a tool's own state message as it is, anything else
// behind "操作预检失败：". A cancellation is rethrown.
ToolResult preflightFailure(std::exception_ptr error);
QString toolCallGuardKey(const QString& toolName, const Json& args);

// Remembers the layer that the arguments' "layer_id" names when it is on the open map.
void _rememberLayerFromArgs(AgentSessionState& session, AgentMapBridge* map, const Json& args,
                            bool correction);

// The tools whose successful calls are checked afterwards.
const QStringList& geometryEditToolNames();
const QStringList& attributeEditToolNames();

namespace detail {

struct AgentRunState;

// Processes one call of the current answer with its parsed arguments. Answers false when the
// processing ended the run (the loop guard); throws AgentCancelledException when the run was
// stopped, after which the run reports the cancellation outcome.
Task<bool> processToolCall(AgentRunState& run, LlmToolCall call, Json rawArgs);

}  // namespace detail

}  // namespace terrakit
