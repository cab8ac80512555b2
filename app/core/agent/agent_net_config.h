#pragma once
// Where the assistant's lookup tools reach outside services (web search and page fetch, OSM
// geocoding, Overpass) and how their requests behave. The endpoints are deployment settings
// (DeploymentSettings puts them into the process-wide instance, which the tools read at each
// request); an empty one makes its tools name the missing setting.
#include <QString>

namespace terrakit {

class AppClock;

struct AgentNetConfig {
  // Base URL of the web search and fetch service: tools post to "<base>/search" and
  // "<base>/fetch-web".
  QString webServiceBaseUrl;
  // Host name of the OSM geocoding service, reached over https; a value with a scheme
  // ("http://127.0.0.1:8080") names the whole origin.
  QString osmGeocoderHost;
  // URL of the Overpass API interpreter.
  QString overpassEndpoint;
  // One limit for a whole request: connecting, sending and reading the answer.
  qint64 requestTimeoutMs = 10'000;
  QString userAgent = QStringLiteral("terrakit/1.0 (desktop GIS assistant)");
  AppClock* clock = nullptr;  // nullptr: AppClock::current()

  // The process-wide settings, made from the build's values on first use and replaced by the
  // deployment settings when they load or change. Tests that change
  // them put the old value back (AgentNetConfig::Scoped).
  static AgentNetConfig& instance();
  // The values this build was configured with.
  static AgentNetConfig builtIn();

  class Scoped;
};

// Puts `config` in place of the process-wide settings while it lives.
class AgentNetConfig::Scoped {
public:
  explicit Scoped(AgentNetConfig config);
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

private:
  AgentNetConfig _saved;
};

}  // namespace terrakit
