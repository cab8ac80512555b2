#include "features/agent_tools/agent_tools.h"

#include "features/agent_tools/layer_tools.h"

namespace terrakit {

void provideAgentTools() {
  // One call per tool family, in the order of ToolRegistry::builtInToolNames().
  provideLayerInfoTools();
  provideLayerListTools();
}

}  // namespace terrakit
