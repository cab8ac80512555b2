#pragma once
// One tool call that a local route found for a request without asking the model: the tool, its
// arguments and the layers it is meant to affect.
#include "core/agent/intent/agent_intent.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

struct AgentCommandShortcut {
  QString toolName;
  Json arguments = Json::object();
  // The ids of the layers the call is meant to affect; empty when it has no layer target.
  QStringList targetLayerIds;
  // The intent the call was read from; none for the fixed command patterns.
  std::optional<ParsedAgentIntent> intent;
};

}  // namespace terrakit
