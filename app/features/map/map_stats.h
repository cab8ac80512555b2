#pragma once
// Process-wide map preferences: the status bar's area unit and basis, the coordinate system
// given to new empty layers, the centre crosshair, the rotation lock the map view starts with,
// and the large-file open policy. Each value is a value notifier; the stored ones are kept in
// the preference store and written with its debounced write.
#include "core/value_notifier.h"
#include "features/layers/map_crs.h"
#include "features/open/large_file_warning.h"

#include <QString>

namespace terrakit {

class AppPrefs;

class MapPreferences {
public:
  static constexpr int kDefaultManualEpsg = kDefaultNewLayerEpsg;

  // The workbench's values, stored through AppPrefs::instance().
  static MapPreferences& instance();

  // A private set of values over another store (tests).
  explicit MapPreferences(AppPrefs& prefs);
  MapPreferences(const MapPreferences&) = delete;
  MapPreferences& operator=(const MapPreferences&) = delete;

  // Readers show these and listen to their `changed`; only the operations below set them.
  // Not stored (every start begins with 亩, the ellipsoidal basis and "follow the data"):
  const ValueNotifier<int>& areaUnit() const { return _areaUnit; }  // 0 亩, 1 公顷, 2 ㎡
  const ValueNotifier<int>& areaMode() const { return _areaMode; }  // 1 planar, 0 ellipsoidal
  // The user's choice of basis: -1 follow the data, 0 ellipsoidal, 1 planar.
  const ValueNotifier<int>& areaModePreference() const { return _areaModePreference; }
  // Stored:
  const ValueNotifier<NewLayerCrsMode>& newLayerCrsMode() const { return _newLayerCrsMode; }
  const ValueNotifier<int>& newLayerManualEpsg() const { return _newLayerManualEpsg; }
  const ValueNotifier<bool>& mapCenterCrosshairEnabled() const {
    return _mapCenterCrosshairEnabled;
  }
  const ValueNotifier<QString>& mapCenterCrosshairColor() const {
    return _mapCenterCrosshairColor;
  }  // "green" or "red"
  const ValueNotifier<bool>& mapRotationLockedDefault() const { return _mapRotationLockedDefault; }
  const ValueNotifier<LargeFileOpenPolicy>& largeFileOpenPolicy() const {
    return _largeFileOpenPolicy;
  }

  // Stored values: each sets its notifier (listeners hear at once), then stores the value.
  void setNewLayerCrsMode(NewLayerCrsMode mode);
  void setNewLayerManualEpsg(int epsg);  // below 1 → 4522
  void setMapCenterCrosshairEnabled(bool enabled);
  void setMapCenterCrosshairColor(const QString& color);  // anything but "red" → "green"
  void setMapRotationLockedDefault(bool locked);
  void setLargeFileOpenPolicy(const LargeFileOpenPolicy& policy);  // normalised first

  // Loaders: read the store's in-memory values and set the notifiers; nothing is written.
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

private:
  AppPrefs& _prefs;
  ValueNotifier<int> _areaUnit{0};
  ValueNotifier<int> _areaMode{0};
  ValueNotifier<int> _areaModePreference{-1};
  ValueNotifier<NewLayerCrsMode> _newLayerCrsMode{NewLayerCrsMode::followCurrent};
  ValueNotifier<int> _newLayerManualEpsg{kDefaultManualEpsg};
  ValueNotifier<bool> _mapCenterCrosshairEnabled{false};
  ValueNotifier<QString> _mapCenterCrosshairColor{QStringLiteral("green")};
  ValueNotifier<bool> _mapRotationLockedDefault{false};
  ValueNotifier<LargeFileOpenPolicy> _largeFileOpenPolicy{LargeFileOpenPolicy::kDefault};
};

}  // namespace terrakit
