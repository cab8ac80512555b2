/*
 * Fills the lookup settings from compiled defaults and holds one process-wide copy that Scoped
 * swaps and restores.
 */
#include "core/agent/agent_net_config.h"

#include "core/deployment_settings.h"

namespace terrakit {

AgentNetConfig AgentNetConfig::builtIn() {
  // Timeout, user agent and clock keep their member initialisers.
  AgentNetConfig c;
  using S = DeploymentSetting;
  c.webServiceBaseUrl = DeploymentSettings::compiledDefault(S::agentWebServiceUrl);
  c.osmGeocoderHost = DeploymentSettings::compiledDefault(S::osmGeocoderHost);
  c.overpassEndpoint = DeploymentSettings::compiledDefault(S::overpassEndpoint);
  return c;
}

AgentNetConfig& AgentNetConfig::instance() {
  static AgentNetConfig config = builtIn();
  return config;
}

AgentNetConfig::Scoped::Scoped(AgentNetConfig config) : _saved(instance()) {
  instance() = std::move(config);
}

// Restores the whole struct, so changes made to instance() meanwhile are lost.
AgentNetConfig::Scoped::~Scoped() { instance() = _saved; }

}  // namespace terrakit
