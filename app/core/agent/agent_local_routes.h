#pragma once
// Internal to the runner: the local call executor and the model's classification call, bound to
// the runner's fixed parts, which the route hooks default to.
#include "core/agent/agent_runner.h"

#include <memory>

namespace terrakit::detail {

struct AgentRunnerCore;

AgentEventStream runLocalShortcut(std::shared_ptr<const AgentRunnerCore> core,
                                  AgentCommandShortcut shortcut, AgentMapBridge* map,
                                  std::shared_ptr<AgentSessionState> session,
                                  AgentCancellationToken token,
                                  std::shared_ptr<QStringList> artifacts,
                                  AgentLocalShortcutOptions options);

QFuture<std::optional<AgentCommandShortcut>> resolveLlmIntentShortcut(
    std::shared_ptr<const AgentRunnerCore> core, AgentMapBridge& map,
    const AgentCancellationToken& token, const LlmModel& model, const QString& userText);

}  // namespace terrakit::detail
