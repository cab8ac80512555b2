/*
 * Builds the service configuration from the compiled defaults and keeps one shared instance.
 * Copies of that instance carry followsSettings, so current() reads it afresh, while a
 * configuration without the flag returns itself.
 */
#include "core/msg_api/msg_api_config.h"

namespace terrakit {

MsgApiConfig MsgApiConfig::builtIn() {
  using S = DeploymentSetting;
  MsgApiConfig c;
  c.baseUrl = DeploymentSettings::compiledDefault(S::serviceBaseUrl);
  c.publicFileBaseUrl = DeploymentSettings::compiledDefault(S::publicFileBaseUrl);
  c.aiBaseUrl = DeploymentSettings::compiledDefault(S::aiBaseUrl);
  c.aiFormat = aiWireFormatFromText(DeploymentSettings::compiledDefault(S::aiFormat));
  c.aiModel = DeploymentSettings::compiledDefault(S::aiModel);
  return c;
}

MsgApiConfig& MsgApiConfig::instance() {
  static MsgApiConfig config = [] {
    MsgApiConfig c = builtIn();
    // Set here and not in builtIn(), whose result stays a fixed set of values.
    c.followsSettings = true;
    return c;
  }();
  return config;
}

MsgApiConfig MsgApiConfig::current() const { return followsSettings ? instance() : *this; }

QString MsgApiConfig::aiBase() const {
  const QString ai = aiBaseUrl.trimmed();
  return ai.isEmpty() ? baseUrl.trimmed() : ai;
}

QFuture<void> MsgApiConfig::load() {
  DeploymentSettings::instance().ensureLoaded();
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
