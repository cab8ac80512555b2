#pragma once
// Process-wide map preferences: the status bar's area unit and basis, the coordinate system
// given to new empty layers, the centre crosshair, the rotation lock the map view starts with,
// and the large-file open policy. Each value is a notifying property; the stored ones are
// kept in the preference store and written with its debounced write.
#include "features/map/large_file_warning.h"

#include <QObject>
#include <QString>

namespace terrakit {

class AppPrefs;

// How a new empty layer gets its coordinate system. The stored form is the value's name.
enum class NewLayerCrsMode {
  followCurrent,  // the selected (or active) vector layers' system, else as cgcs2000Auto
  cgcs2000Auto,   // the CGCS2000 3° Gauss-Krüger zone of the map centre
  wgs84,          // EPSG 4326
  manualEpsg,     // newLayerManualEpsg
};

QString newLayerCrsModeName(NewLayerCrsMode mode);

class MapPreferences : public QObject {
  Q_OBJECT
  // 0 亩, 1 公顷, 2 ㎡; process only.
  Q_PROPERTY(int areaUnit READ areaUnit WRITE setAreaUnit NOTIFY areaUnitChanged)
  // Basis in use: 1 planar, 0 ellipsoidal; process only.
  Q_PROPERTY(int areaMode READ areaMode NOTIFY areaModeChanged)
  // The user's choice: -1 follow the data, 0 ellipsoidal, 1 planar; process only.
  Q_PROPERTY(int areaModePreference READ areaModePreference WRITE setAreaModePreference NOTIFY
                 areaModePreferenceChanged)
  Q_PROPERTY(terrakit::NewLayerCrsMode newLayerCrsMode READ newLayerCrsMode WRITE setNewLayerCrsMode
                 NOTIFY newLayerCrsModeChanged)
  Q_PROPERTY(int newLayerManualEpsg READ newLayerManualEpsg WRITE setNewLayerManualEpsg NOTIFY
                 newLayerManualEpsgChanged)
  Q_PROPERTY(bool mapCenterCrosshairEnabled READ mapCenterCrosshairEnabled WRITE
                 setMapCenterCrosshairEnabled NOTIFY mapCenterCrosshairEnabledChanged)
  Q_PROPERTY(QString mapCenterCrosshairColor READ mapCenterCrosshairColor WRITE
                 setMapCenterCrosshairColor NOTIFY mapCenterCrosshairColorChanged)
  Q_PROPERTY(bool mapRotationLockedDefault READ mapRotationLockedDefault WRITE
                 setMapRotationLockedDefault NOTIFY mapRotationLockedDefaultChanged)
  Q_PROPERTY(terrakit::LargeFileOpenPolicy largeFileOpenPolicy READ largeFileOpenPolicy WRITE
                 setLargeFileOpenPolicy NOTIFY largeFileOpenPolicyChanged)

public:
  static constexpr int kDefaultManualEpsg = 4522;

  // The workbench's values, stored through AppPrefs::instance().
  static MapPreferences& instance();

  // A private set of values over another store (tests).
  explicit MapPreferences(AppPrefs& prefs, QObject* parent = nullptr);

  int areaUnit() const { return _areaUnit; }
  int areaMode() const { return _areaMode; }
  int areaModePreference() const { return _areaModePreference; }
  NewLayerCrsMode newLayerCrsMode() const { return _newLayerCrsMode; }
  int newLayerManualEpsg() const { return _newLayerManualEpsg; }
  bool mapCenterCrosshairEnabled() const { return _mapCenterCrosshairEnabled; }
  QString mapCenterCrosshairColor() const { return _mapCenterCrosshairColor; }
  bool mapRotationLockedDefault() const { return _mapRotationLockedDefault; }
  LargeFileOpenPolicy largeFileOpenPolicy() const { return _largeFileOpenPolicy; }

  // Stored values: each sets the property (listeners hear at once), then stores it.
  void setNewLayerCrsMode(NewLayerCrsMode mode);
  void setNewLayerManualEpsg(int epsg);  // below 1 → 4522
  void setMapCenterCrosshairEnabled(bool enabled);
  void setMapCenterCrosshairColor(const QString& color);  // anything but "red" → "green"
  void setMapRotationLockedDefault(bool locked);
  void setLargeFileOpenPolicy(const LargeFileOpenPolicy& policy);  // normalised first

  // Loaders: read the store's in-memory values and set the properties; nothing is written.
  // The home shell runs them once after the store has loaded, in this order.
  void loadMapRotationLockedDefaultPreference();
  void loadMapCenterCrosshairPreference();
  void loadNewLayerCrsPreference();
  void loadLargeFileOpenPolicyPreference();

  // Area basis. The preference is -1, 0 or 1 (anything else counts as 0); a chosen basis
  // also becomes the basis in use.
  void setAreaModePreference(int preference);
  // The status bar's basis chip: flips the basis and pins it, only when planar areas exist.
  void toggleAreaModePreference(bool planarAvailable);
  // A polygon layer entered the map: its recommendation decides while the user has not chosen.
  void applyRecommendedAreaMode(int recommended);
  // The status bar's unit chip; 0..2, other values count as 0.
  void setAreaUnit(int unit);

signals:
  void areaUnitChanged(int unit);
  void areaModeChanged(int mode);
  void areaModePreferenceChanged(int preference);
  void newLayerCrsModeChanged(terrakit::NewLayerCrsMode mode);
  void newLayerManualEpsgChanged(int epsg);
  void mapCenterCrosshairEnabledChanged(bool enabled);
  void mapCenterCrosshairColorChanged(const QString& color);
  void mapRotationLockedDefaultChanged(bool locked);
  void largeFileOpenPolicyChanged(const terrakit::LargeFileOpenPolicy& policy);

private:
  void assignAreaMode(int mode);
  void assignNewLayerCrsMode(NewLayerCrsMode mode);
  void assignNewLayerManualEpsg(int epsg);
  void assignCrosshairEnabled(bool enabled);
  void assignCrosshairColor(const QString& color);
  void assignRotationLockedDefault(bool locked);
  void assignLargeFileOpenPolicy(const LargeFileOpenPolicy& policy);

  AppPrefs& _prefs;
  int _areaUnit = 0;
  int _areaMode = 0;
  int _areaModePreference = -1;
  NewLayerCrsMode _newLayerCrsMode = NewLayerCrsMode::followCurrent;
  int _newLayerManualEpsg = kDefaultManualEpsg;
  bool _mapCenterCrosshairEnabled = false;
  QString _mapCenterCrosshairColor = QStringLiteral("green");
  bool _mapRotationLockedDefault = false;
  LargeFileOpenPolicy _largeFileOpenPolicy = LargeFileOpenPolicy::kDefault;
};

}  // namespace terrakit
