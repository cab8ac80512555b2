#pragma once
// The one preference store: a JSON object in memory, mirrored to "ui_prefs.json" in the
// application-support directory, written 500 ms after the last change or at once on request.
//
// Keys of the whole system (the one place that lists them):
//
// | key                                    | value                                         | owner
// |
// |----------------------------------------|-----------------------------------------------|-----------------------|
// | "privacyConsentAccepted"               | bool, written at once                         | entry
// point           | | "chatWidth"                            | number, logical px | chat panel
// placement  | | "workbenchTheme"                       | "a".."d" (old
// "purple","olive","darkFuture")  | workbench themes      | | "themeMode" | "dark", "system", other
// = light (never written)| workbench themes     | | "appUiTextScale"                       |
// 0.9, 1.0, 1.1 or 1.25                         | UI metrics            | | "appUiDensityMode" |
// "auto","compact","standard","comfortable"     | UI metrics            | | "layerPanelUiScale" |
// number 0.85..2.0                              | UI metrics            | | "contentScale" | number
// 0.6..3.0                               | chat panel            | | "modelId" | text | chat panel
// | | "map.recentFiles.v1"                   | JSON text of recent-file records              |
// recent files store    | | "map.recentLayers.v1"                  | JSON text of recent-layer
// records             | recent files store    | | "largeFileConfirmBeforeOpen"           | bool
// (true)                                   | large-file policy     | |
// "largeFileDesktopRasterThresholdMb"    | int MB (1024)                                 |
// large-file policy     | | "largeFileDesktopShapefileThresholdMb" | int MB (300) | large-file
// policy     | | "largeFileAndroidRasterThresholdMb"    | int MB (256) | large-file policy     | |
// "largeFileAndroidShapefileThresholdMb" | int MB (100)                                  |
// large-file policy     | | "newLayerCrsMode"                      | mode name (followCurrent) |
// map preferences       | | "newLayerManualEpsg"                   | int EPSG (4522; also for < 1)
// | map preferences       | | "mapCenterCrosshairEnabled"            | bool (false) | map
// preferences       | | "mapCenterCrosshairColor"              | "red" or "green" (green) | map
// preferences       | | "mapRotationLockedDefault"             | bool (false) | map preferences |
// | "customBasemaps"                       | JSON text of base-map sources                 | base
// maps             | | "agentFsGrants"                        | array of JSON texts of path grants
// | assistant sandbox     | | "agentFsRoots"                         | array of granted folders |
// assistant sandbox     | | "agentFsSandbox"                       | bool (true) | assistant
// sandbox     | | "agentFsScanMax"                       | int > 0 (300) | assistant sandbox     |
// | "onlineTerrainSources"                 | JSON text of terrain sources                  | online
// terrain        | | "print_layout.spec.v1"                 | JSON text of the layout description
// | print layout          | | "print_layout.page.v1"                 | JSON text of the layout page
// | print layout          | | "print_layout.customized.v1"           | bool | print layout | |
// "auth.session.v1"                      | protected session text; empty = signed out    | account
// session       | | "auth.deviceUuid.v1"                   | 32 lower-case hex digits, written at
// once     | account services      |
#include "core/app_clock.h"
#include "core/json.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

namespace PrefKeys {
inline constexpr const char* privacyConsentAccepted = "privacyConsentAccepted";
inline constexpr const char* chatWidth = "chatWidth";
inline constexpr const char* workbenchTheme = "workbenchTheme";
inline constexpr const char* themeMode = "themeMode";
inline constexpr const char* appUiTextScale = "appUiTextScale";
inline constexpr const char* appUiDensityMode = "appUiDensityMode";
inline constexpr const char* layerPanelUiScale = "layerPanelUiScale";
inline constexpr const char* contentScale = "contentScale";
inline constexpr const char* modelId = "modelId";
inline constexpr const char* recentFiles = "map.recentFiles.v1";
inline constexpr const char* recentLayers = "map.recentLayers.v1";
inline constexpr const char* largeFileConfirmBeforeOpen = "largeFileConfirmBeforeOpen";
inline constexpr const char* largeFileDesktopRasterThresholdMb =
    "largeFileDesktopRasterThresholdMb";
inline constexpr const char* largeFileDesktopShapefileThresholdMb =
    "largeFileDesktopShapefileThresholdMb";
inline constexpr const char* largeFileAndroidRasterThresholdMb =
    "largeFileAndroidRasterThresholdMb";
inline constexpr const char* largeFileAndroidShapefileThresholdMb =
    "largeFileAndroidShapefileThresholdMb";
inline constexpr const char* newLayerCrsMode = "newLayerCrsMode";
inline constexpr const char* newLayerManualEpsg = "newLayerManualEpsg";
inline constexpr const char* mapCenterCrosshairEnabled = "mapCenterCrosshairEnabled";
inline constexpr const char* mapCenterCrosshairColor = "mapCenterCrosshairColor";
inline constexpr const char* mapRotationLockedDefault = "mapRotationLockedDefault";
inline constexpr const char* customBasemaps = "customBasemaps";
inline constexpr const char* agentFsGrants = "agentFsGrants";
inline constexpr const char* agentFsRoots = "agentFsRoots";
inline constexpr const char* agentFsSandbox = "agentFsSandbox";
inline constexpr const char* agentFsScanMax = "agentFsScanMax";
inline constexpr const char* onlineTerrainSources = "onlineTerrainSources";
inline constexpr const char* printLayoutSpec = "print_layout.spec.v1";
inline constexpr const char* printLayoutPage = "print_layout.page.v1";
inline constexpr const char* printLayoutCustomized = "print_layout.customized.v1";
inline constexpr const char* authSession = "auth.session.v1";
inline constexpr const char* authDeviceUuid = "auth.deviceUuid.v1";
}  // namespace PrefKeys

class AppPrefs {
public:
  static constexpr int kDebounceMs = 500;
  static constexpr const char* kFileName = "ui_prefs.json";

  static AppPrefs& instance();

  // A private store for tests: `directory` replaces the path service's answer
  // (an empty text means "no application-support directory").
  AppPrefs(AppClock* clock = nullptr, std::optional<QString> directory = std::nullopt);
  ~AppPrefs();

  // Loads the file once; later calls return at once.
  QFuture<void> load();
  bool isLoaded() const { return _loaded; }

  void set(const QString& key, const Json& value);
  // Stores the value and writes the whole store now; the future fails when the write fails.
  QFuture<void> setAndFlush(const QString& key, const Json& value);
  // Writes what is pending now (before the process ends). Returns false when a write failed.
  bool flush();
  bool hasPendingWrite() const { return _saveTimer.isActive(); }

  std::optional<QString> getString(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  // The raw value (null when absent).
  Json get(const QString& key) const;
  bool contains(const QString& key) const;

  QString filePath() const { return _file; }
  int writeCount() const { return _writeCount; }

  // Drops everything and forgets the file (tests only).
  void resetForTesting(std::optional<QString> directory = std::nullopt);

private:
  void scheduleSave();
  bool writeNow();
  QString resolveDirectory() const;

  Json _values = Json::object();
  bool _loaded = false;
  QString _file;  // empty until load has resolved it
  AppTimer _saveTimer;
  std::optional<QString> _directoryOverride;
  int _writeCount = 0;
};

}  // namespace terrakit
