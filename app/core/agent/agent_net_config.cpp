#include "core/agent/agent_net_config.h"

#include "build_config.h"

namespace terrakit {

AgentNetConfig AgentNetConfig::builtIn() {
  AgentNetConfig c;
  c.webServiceBaseUrl = QString::fromUtf8(TERRAKIT_AGENT_WEB_SERVICE_URL);
  c.osmGeocoderHost = QString::fromUtf8(TERRAKIT_OSM_GEOCODER_HOST);
  c.overpassEndpoint = QString::fromUtf8(TERRAKIT_OVERPASS_ENDPOINT);
  return c;
}

AgentNetConfig& AgentNetConfig::instance() {
  static AgentNetConfig config = builtIn();
  return config;
}

AgentNetConfig::Scoped::Scoped(AgentNetConfig config) : _saved(instance()) {
  instance() = std::move(config);
}

AgentNetConfig::Scoped::~Scoped() { instance() = _saved; }

}  // namespace terrakit
