#include "features/agent_tools/agent_tools.h"

#include "features/agent_tools/file_tools.h"
#include "features/agent_tools/recent_file_tools.h"

namespace terrakit {

void provideAgentTools() {
  // One call per tool family, in the order of ToolRegistry::builtInToolNames().
  provideFileTools();
  provideRecentFileTools();
}

}  // namespace terrakit
