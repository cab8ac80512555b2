#include "core/msg_api/msg_api_config.h"

#include "build_config.h"

namespace terrakit {

MsgApiConfig MsgApiConfig::builtIn() {
  MsgApiConfig c;
  c.baseUrl = QString::fromUtf8(TERRAKIT_SERVICE_BASE_URL);
  c.publicFileBaseUrl = QString::fromUtf8(TERRAKIT_PUBLIC_FILE_BASE_URL);
  return c;
}

MsgApiConfig& MsgApiConfig::instance() {
  static MsgApiConfig config = builtIn();
  return config;
}

QFuture<void> MsgApiConfig::load() {
  instance().baseUrl = builtIn().baseUrl;
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
