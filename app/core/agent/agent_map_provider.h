#pragma once
// How the assistant finds the open map without knowing the map view: the map side installs a
// provider once, and every reader asks it for the current bridge. Null means no map is open.
#include <functional>

namespace terrakit {

class AgentMapBridge;

using AgentMapStateProvider = std::function<AgentMapBridge*()>;

class AgentMapProvider {
public:
  static AgentMapProvider& instance();

  // The open map's bridge, or null (also before any provider is installed).
  AgentMapBridge* current() const;
  // Replaces the provider; an empty one answers null.
  void install(AgentMapStateProvider provider);

  // What the assistant runner takes as its map getter by default: asks the installed provider
  // at every call, so it follows the map view as it comes and goes.
  static AgentMapStateProvider mapStateProvider();

private:
  AgentMapProvider() = default;
  AgentMapStateProvider _provider;
};

}  // namespace terrakit
