/*
 * Keeps the map's preferences as in-memory values and moves them to and from the application's
 * preference store. Setters bring their input into the permitted range, update the value and then
 * write the same result to the store. Loaders apply the same normalising to what they read, so an
 * out-of-range stored entry cannot reach the rest of the program. The area mode and area unit
 * setters change only the in-memory values. For the area mode, a preference and the mode in effect
 * are held separately, so that a recommendation can apply while no fixed choice is made.
 */
#include "features/map/map_stats.h"

#include "core/app_prefs.h"

#include <cmath>
#include <limits>

namespace terrakit {

namespace {

// The parser recognises only the modes listed here. A mode missing from this table could be saved,
// but would load as followCurrent.
constexpr NewLayerCrsMode kModes[] = {NewLayerCrsMode::followCurrent, NewLayerCrsMode::cgcs2000Auto,
                                      NewLayerCrsMode::wgs84, NewLayerCrsMode::manualEpsg};

// Exact, case-sensitive match of a stored name; anything else follows the current layers.
NewLayerCrsMode _parseNewLayerCrsMode(const std::optional<QString>& text) {
  if (!text) return NewLayerCrsMode::followCurrent;
  for (NewLayerCrsMode mode : kModes) {
    if (newLayerCrsModeName(mode) == *text) return mode;
  }
  return NewLayerCrsMode::followCurrent;
}

// A stored number as an int, truncated toward zero. Read as a double so a huge or fractional
// value cannot overflow on the way; values beyond int saturate.
std::optional<int> storedInt(const AppPrefs& prefs, const char* key) {
  const std::optional<double> v = prefs.getDouble(QString::fromLatin1(key));
  // Non-finite numbers count as missing, so the caller's own fallback applies to them.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const double t = std::trunc(*v);
  // Both limits are checked before the cast, because converting an out-of-range double to int is
  // undefined behaviour. For example, 4490.9 becomes 4490 and 3e10 becomes the largest int.
  if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(t);
}

// Zero and negative codes become the default; there is no upper limit and no check that the code
// exists.
int normalizeManualEpsg(int epsg) { return epsg < 1 ? MapPreferences::kDefaultManualEpsg : epsg; }

// Only the exact lower-case "red" selects red; "Red" and any unknown text become green.
QString normalizeCrosshairColor(const QString& color) {
  return color == QLatin1String("red") ? QStringLiteral("red") : QStringLiteral("green");
}

// Only -1, 0 and 1 are kept; a value such as 2 becomes 0, not -1, so bad input selects a fixed
// mode.
int _normalizeAreaMode(int mode) { return mode == -1 || mode == 1 ? mode : 0; }

}  // namespace

MapPreferences& MapPreferences::instance() {
  // Lives to the end of the process, like the store it writes to.
  static MapPreferences* prefs = new MapPreferences(AppPrefs::instance());
  return *prefs;
}

MapPreferences::MapPreferences(AppPrefs& prefs) : _prefs(prefs) {}

// ---- setters of stored values ----

void MapPreferences::setNewLayerCrsMode(NewLayerCrsMode mode) {
  _newLayerCrsMode.setValue(mode);
  // The mode is stored by name, not by number, so the enum can be reordered freely. Changing a
  // name makes entries already stored load as followCurrent.
  _prefs.set(QString::fromLatin1(PrefKeys::newLayerCrsMode),
             newLayerCrsModeName(mode).toStdString());
}

void MapPreferences::setNewLayerManualEpsg(int epsg) {
  const int value = normalizeManualEpsg(epsg);
  _newLayerManualEpsg.setValue(value);
  _prefs.set(QString::fromLatin1(PrefKeys::newLayerManualEpsg), value);
}

void MapPreferences::setMapCenterCrosshairEnabled(bool enabled) {
  _mapCenterCrosshairEnabled.setValue(enabled);
  _prefs.set(QString::fromLatin1(PrefKeys::mapCenterCrosshairEnabled), enabled);
}

void MapPreferences::setMapCenterCrosshairColor(const QString& color) {
  const QString value = normalizeCrosshairColor(color);
  _mapCenterCrosshairColor.setValue(value);
  _prefs.set(QString::fromLatin1(PrefKeys::mapCenterCrosshairColor), value.toStdString());
}

void MapPreferences::setMapRotationLockedDefault(bool locked) {
  _mapRotationLockedDefault.setValue(locked);
  _prefs.set(QString::fromLatin1(PrefKeys::mapRotationLockedDefault), locked);
}

void MapPreferences::setLargeFileOpenPolicy(const LargeFileOpenPolicy& policy) {
  // Normalised once up front, so the value in memory and the stored keys agree.
  const LargeFileOpenPolicy p = policy.normalized();
  _largeFileOpenPolicy.setValue(p);
  // The five keys are always written together.
  _prefs.set(QString::fromLatin1(PrefKeys::largeFileConfirmBeforeOpen), p.confirmBeforeOpen);
  _prefs.set(QString::fromLatin1(PrefKeys::largeFileDesktopRasterThresholdMb),
             p.desktopRasterThresholdMb);
  _prefs.set(QString::fromLatin1(PrefKeys::largeFileDesktopShapefileThresholdMb),
             p.desktopShapefileThresholdMb);
  _prefs.set(QString::fromLatin1(PrefKeys::largeFileAndroidRasterThresholdMb),
             p.androidRasterThresholdMb);
  _prefs.set(QString::fromLatin1(PrefKeys::largeFileAndroidShapefileThresholdMb),
             p.androidShapefileThresholdMb);
}

// ---- loaders ----
// A value of the wrong JSON type reads as missing, so it falls back to the default.

void MapPreferences::loadMapRotationLockedDefaultPreference() {
  // The loaders set the value directly instead of calling the setter, so loading a default does
  // not write it to the store.
  _mapRotationLockedDefault.setValue(
      _prefs.getBool(QString::fromLatin1(PrefKeys::mapRotationLockedDefault)).value_or(false));
}

void MapPreferences::loadMapCenterCrosshairPreference() {
  _mapCenterCrosshairEnabled.setValue(
      _prefs.getBool(QString::fromLatin1(PrefKeys::mapCenterCrosshairEnabled)).value_or(false));
  _mapCenterCrosshairColor.setValue(normalizeCrosshairColor(
      _prefs.getString(QString::fromLatin1(PrefKeys::mapCenterCrosshairColor))
          .value_or(QString())));
}

void MapPreferences::loadNewLayerCrsPreference() {
  _newLayerCrsMode.setValue(
      _parseNewLayerCrsMode(_prefs.getString(QString::fromLatin1(PrefKeys::newLayerCrsMode))));
  // A missing number is passed on as 0, which the normaliser turns into the default code, so the
  // default is defined in one place.
  _newLayerManualEpsg.setValue(
      normalizeManualEpsg(storedInt(_prefs, PrefKeys::newLayerManualEpsg).value_or(0)));
}

void MapPreferences::loadLargeFileOpenPolicyPreference() {
  // Each field falls back by itself: one missing or unreadable key takes its default while the
  // other four keep their stored values.
  const LargeFileOpenPolicy& d = LargeFileOpenPolicy::kDefault;
  LargeFileOpenPolicy p;
  p.confirmBeforeOpen = _prefs.getBool(QString::fromLatin1(PrefKeys::largeFileConfirmBeforeOpen))
                            .value_or(d.confirmBeforeOpen);
  p.desktopRasterThresholdMb = storedInt(_prefs, PrefKeys::largeFileDesktopRasterThresholdMb)
                                   .value_or(d.desktopRasterThresholdMb);
  p.desktopShapefileThresholdMb = storedInt(_prefs, PrefKeys::largeFileDesktopShapefileThresholdMb)
                                      .value_or(d.desktopShapefileThresholdMb);
  p.androidRasterThresholdMb = storedInt(_prefs, PrefKeys::largeFileAndroidRasterThresholdMb)
                                   .value_or(d.androidRasterThresholdMb);
  p.androidShapefileThresholdMb = storedInt(_prefs, PrefKeys::largeFileAndroidShapefileThresholdMb)
                                      .value_or(d.androidShapefileThresholdMb);
  // A stored threshold of 0 or below becomes 1, not the default.
  _largeFileOpenPolicy.setValue(p.normalized());
}

// ---- area basis and unit ----

void MapPreferences::setAreaModePreference(int preference) {
  const int value = _normalizeAreaMode(preference);
  _areaModePreference.setValue(value);
  // With -1 the mode in effect stays as it was until applyRecommendedAreaMode next sets it; 0 and
  // 1 take effect at once.
  if (value != -1) _areaMode.setValue(value);
}

void MapPreferences::toggleAreaModePreference(bool planarAvailable) {
  if (!planarAvailable) return;
  // Toggles from the mode in effect, not from the preference. If the preference is -1 and the mode
  // in effect is 1, the result is a fixed 0, and later recommendations are ignored.
  setAreaModePreference(_areaMode.value() == 1 ? 0 : 1);
}

void MapPreferences::applyRecommendedAreaMode(int recommended) {
  // A fixed choice of 0 or 1 wins over any recommendation.
  if (_areaModePreference.value() != -1) return;
  _areaMode.setValue(recommended == 1 ? 1 : 0);
}

void MapPreferences::setAreaUnit(int unit) {
  // Units run from 0 to 2; anything else, such as 3 or -1, falls back to 0.
  _areaUnit.setValue(unit >= 0 && unit <= 2 ? unit : 0);
}

}  // namespace terrakit
