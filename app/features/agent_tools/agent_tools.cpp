#include "features/agent_tools/agent_tools.h"

namespace terrakit {

void provideAgentTools() {
  // One call per tool family, in the order of ToolRegistry::builtInToolNames().
}

}  // namespace terrakit
