/*
 * Keeps one process-wide callback and runs it at each lookup, caching no bridge.
 */
#include "core/agent/agent_map_provider.h"

namespace terrakit {

AgentMapProvider& AgentMapProvider::instance() {
  static AgentMapProvider provider;
  return provider;
}

AgentMapBridge* AgentMapProvider::current() const { return _provider ? _provider() : nullptr; }

void AgentMapProvider::install(AgentMapStateProvider provider) { _provider = std::move(provider); }

// The getter captures nothing, so one taken before install() still sees later providers.
AgentMapStateProvider AgentMapProvider::mapStateProvider() {
  return [] { return instance().current(); };
}

}  // namespace terrakit
