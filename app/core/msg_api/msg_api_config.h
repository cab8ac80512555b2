#pragma once
// Where the maker's services live: one origin for the account, AI, support, upload and document
// endpoints, and the public file host. Both are deployment settings compiled in (empty unless
// the build sets TERRAKIT_SERVICE_BASE_URL and TERRAKIT_PUBLIC_FILE_BASE_URL).
#include <QFuture>
#include <QString>

namespace terrakit {

struct MsgApiConfig {
  QString baseUrl;
  QString publicFileBaseUrl;
  // Longest wait to connect, and again for the answer's head.
  qint64 timeoutMs = 30'000;

  // The process-wide configuration, made from the built-in values on first use.
  static MsgApiConfig& instance();
  // Puts the built-in base URL in place (called once at start-up).
  static QFuture<void> load();
  // The values this build was configured with.
  static MsgApiConfig builtIn();
};

}  // namespace terrakit
