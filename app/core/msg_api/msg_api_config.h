#pragma once
// Where the maker's services live: one origin for the account, AI, support, upload and document
// endpoints, and the public file host; the AI endpoints may be placed elsewhere and spoken to in
// the common JSON chat-completions form. The values are deployment settings (DeploymentSettings
// puts them into the process-wide instance).
#include "core/deployment_settings.h"

#include <QFuture>
#include <QString>

namespace terrakit {

struct MsgApiConfig {
  QString baseUrl;
  QString publicFileBaseUrl;
  // The AI service's base; empty: the account service's origin.
  QString aiBaseUrl;
  // The bearer key of a JSON AI service; never logged or shown in clear.
  QString aiApiKey;
  AiWireFormat aiFormat = AiWireFormat::mivo;
  // One model to offer instead of the service's list; empty: the list.
  QString aiModel;
  // Longest wait to connect, and again for the answer's head.
  qint64 timeoutMs = 30'000;
  // Set on the process-wide instance, and so on the copies clients keep of it: such a copy reads
  // the instance again at each request, so a changed setting reaches clients made earlier.
  bool followsSettings = false;

  // The values a request uses now.
  MsgApiConfig current() const;
  // The AI service's base URL, trimmed: `aiBaseUrl`, else `baseUrl`.
  QString aiBase() const;
  bool hasAiService() const { return !aiBase().isEmpty(); }

  // The process-wide configuration.
  static MsgApiConfig& instance();
  // Puts the deployment settings in place (called once at start-up; later calls keep them).
  static QFuture<void> load();
  // The values this build was configured with.
  static MsgApiConfig builtIn();
};

}  // namespace terrakit
