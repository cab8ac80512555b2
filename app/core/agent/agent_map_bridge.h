#pragma once
// The open map as the assistant's tools see it. Core declares it; the map's assistant operations
// (features/map_ops) implement it.
namespace terrakit {

class AgentMapBridge {
public:
  virtual ~AgentMapBridge() = default;
};

}  // namespace terrakit
