#pragma once
// Where the workbench finds the services it talks to: the account service, the AI service, the
// public file host, the assistant's web search and OSM services and the built-in online terrain.
// Each value comes from the first of: an environment variable, the services file in the user's
// configuration folder (written by the settings dialog), the value this build was configured
// with. The resolved values are pushed into the clients' configurations (MsgApiConfig,
// AgentNetConfig) whenever they change, and the clients read those at each request, so a change
// applies to the next request without a restart.
//
// Keys (the API key and the terrain key) are never logged; `masked` is the only form shown. The
// file is written owner-only (0600) in an owner-only folder.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

enum class DeploymentSetting {
  serviceBaseUrl,
  publicFileBaseUrl,
  aiBaseUrl,
  aiApiKey,
  aiFormat,
  aiModel,
  agentWebServiceUrl,
  osmGeocoderHost,
  overpassEndpoint,
  terrainRgbHost,
  terrainRgbKey,
};

struct DeploymentSettingInfo {
  DeploymentSetting id;
  const char* envName;  // "TERRAKIT_SERVICE_BASE_URL", …
  const char* fileKey;  // the key in the services file
  const char* label;    // the settings dialog's label
  bool secret = false;  // shown masked, never logged
};

class DeploymentSettings : public QObject {
  Q_OBJECT
public:
  enum class Source { environment, file, builtIn };

  // The one set of settings of the process; loaded on first use.
  static DeploymentSettings& instance();

  // Every setting, in the order the dialog lists them.
  static const QList<DeploymentSettingInfo>& catalogue();
  static const DeploymentSettingInfo& info(DeploymentSetting id);
  // The values this build was configured with (the CMake cache), with the public OSM services
  // where the build names none.
  static QString compiledDefault(DeploymentSetting id);
  // "••••" and the last four characters of a long key; "••••" for a short one; "" for none.
  static QString masked(const QString& secret);
  // The services file in the user's configuration folder.
  static QString defaultFilePath();

  // Reads the environment and the file again and applies the result. A file that cannot be read
  // leaves the other sources in force and sets `warning`.
  void load();
  // Loads once; later calls do nothing.
  void ensureLoaded();

  QString value(DeploymentSetting id) const;
  Source source(DeploymentSetting id) const;
  QString environmentValue(DeploymentSetting id) const;
  QString fileValue(DeploymentSetting id) const;
  QString builtInValue(DeploymentSetting id) const;
  // Why the file was not used at the last load or save, and any value refused or file
  // permission mended at the last load (one line each); empty when all was well.
  QString warning() const;
  QString filePath() const { return _filePath; }

  // Stores `text` (trimmed; empty removes it) in the file and applies the settings. False, with
  // the reason in `error`, when the file could not be written; nothing changes then.
  bool setFileValue(DeploymentSetting id, const QString& text, QString* error = nullptr);

  // Tests: a private file, and build values in place of the compiled ones (those not given keep
  // theirs). Loads at once.
  void useForTesting(const QString& filePath,
                     const QMap<DeploymentSetting, QString>& builtIns = {});

signals:
  void changed();

private:
  DeploymentSettings();
  bool writeFile(const QMap<QString, QString>& values, QString* error) const;
  void apply();

  QString _filePath;
  QMap<DeploymentSetting, QString> _builtInOverrides;
  QMap<DeploymentSetting, QString> _env;
  QMap<QString, QString> _file;  // by file key
  QString _warning;
  QStringList _notices;  // values refused and permissions mended at the last load
  bool _loaded = false;
};

// Every setting ends up in a URL or a header line; a CR or LF in one would start a line of its
// own.
bool hasControlCharacter(const QString& value);

// Why `value` cannot be used for the setting (a control character in it), for the user; empty
// when it can.
QString deploymentValueProblem(DeploymentSetting id, const QString& value);

// The AI service's wire format: our service's MessagePack bodies, or the common JSON
// chat-completions form with a bearer API key.
enum class AiWireFormat { mivo, json };
AiWireFormat aiWireFormatFromText(const QString& text);

}  // namespace terrakit
