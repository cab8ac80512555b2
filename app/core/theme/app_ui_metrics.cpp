/*
 * Works out the sizes, text scale and panel layout of the workbench UI and keeps the user's
 * choices for them. Metrics start from a density preset and are blended or scaled field by field
 * to fit a window size. The preferences live in one shared object whose setters signal changes. At
 * load, stored values are sanitised and go into that object without being written back; the setApp
 * functions update the object first and then the stored preference.
 */
#include "core/theme/app_ui_metrics.h"

#include "core/app_prefs.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr double kTextScales[] = {0.9, 1.0, 1.1, 1.25};
constexpr double kMinLayerPanelScale = 0.85;
constexpr double kMaxLayerPanelScale = 2.0;

// Every size field, so blending and scaling cannot miss one.
constexpr double AppUiMetrics::*kSizes[] = {
    &AppUiMetrics::titleBarHeight,
    &AppUiMetrics::statusBarHeight,
    &AppUiMetrics::iconSize,
    &AppUiMetrics::captionFontSize,
    &AppUiMetrics::labelFontSize,
    &AppUiMetrics::bodyFontSize,
    &AppUiMetrics::titleFontSize,
    &AppUiMetrics::headingFontSize,
    &AppUiMetrics::controlHeight,
    &AppUiMetrics::rowHeight,
    &AppUiMetrics::panelPadding,
    &AppUiMetrics::layerPanelWidth,
    &AppUiMetrics::layerPanelCollapsedWidth,
    &AppUiMetrics::chatPanelWidth,
    &AppUiMetrics::minMapWidth,
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

// Values are positional, so they must follow the member order of AppUiMetrics: density first, then
// the sizes. Reordering or inserting a member there shifts the numbers here. Standard is simply a
// default-constructed AppUiMetrics.
AppUiMetrics AppUiMetrics::preset(AppUiDensity density) {
  switch (density) {
    case AppUiDensity::compact:
      return {AppUiDensity::compact, 56, 34, 16, 10, 11, 12, 15, 18, 30, 44, 10, 260, 46, 320, 600};
    case AppUiDensity::standard:
      return {};
    case AppUiDensity::comfortable:
      return {AppUiDensity::comfortable,
              68,
              42,
              19,
              11.5,
              12.5,
              13.5,
              17,
              21,
              38,
              54,
              14,
              300,
              48,
              380,
              640};
  }
  return {};
}

AppUiMetrics AppUiMetrics::lerp(const AppUiMetrics& other, double t) const {
  AppUiMetrics out = *this;
  // A size field absent from kSizes would keep this object's value here and in scaled().
  for (auto field : kSizes) out.*field = this->*field + (other.*field - this->*field) * t;
  // Density cannot be blended, so it switches to the other side at the midpoint: t = 0.5 already
  // gives other.density.
  out.density = t < 0.5 ? density : other.density;
  return out;
}

AppUiMetrics AppUiMetrics::scaled(double factor) const {
  AppUiMetrics out = *this;
  for (auto field : kSizes) out.*field = this->*field * factor;
  return out;
}

// The height bands join without a jump: t is 0 just at 720 and approaches 1 at 1080, where the
// next blend starts from standard. A height of 900 gives (900 - 720) / 360 = 0.5, halfway from
// compact to standard. Width under 600 forces compact at any height.
AppUiMetrics autoMetricsForSize(QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  if (w < 600 || h <= 720) return AppUiMetrics::compact();
  if (h < 1080) return AppUiMetrics::compact().lerp(AppUiMetrics::standard(), (h - 720) / 360);
  // A tall but narrow window stays standard: both terms must grow.
  const double t = std::min(clamp01((h - 1080) / 720), clamp01((w - 1920) / 1280));
  // At 2560 x 1440 both terms are 0.5, so t is 0.5; at 1200 x 1800 the width term is 0 and the
  // result stays standard.
  return AppUiMetrics::standard().lerp(AppUiMetrics::comfortable(), t);
}

// An explicit mode wins whatever the size; only automatic reaches the thresholds below.
AppUiDensity resolveAppUiDensity(AppUiDensityMode mode, QSizeF size) {
  switch (mode) {
    case AppUiDensityMode::compact:
      return AppUiDensity::compact;
    case AppUiDensityMode::standard:
      return AppUiDensity::standard;
    case AppUiDensityMode::comfortable:
      return AppUiDensity::comfortable;
    case AppUiDensityMode::automatic:
      break;
  }
  const double w = size.width();
  const double h = size.height();
  if (w < 600 || h <= 720) return AppUiDensity::compact;
  if (w >= 3200 && h >= 1800) return AppUiDensity::comfortable;
  return AppUiDensity::standard;
}

AppFormFactor resolveFormFactor(QSizeF) { return {}; }

WorkbenchLayoutDecision resolveWorkbenchLayout(bool chatDocked, bool chatShown,
                                               const AppUiMetrics& metrics, QSizeF available,
                                               double requestedChatWidth) {
  WorkbenchLayoutDecision d;
  d.chatWidth = std::clamp(requestedChatWidth, 280.0, 720.0);
  // The chat floats over the map when docking it would leave the map too narrow. With compact
  // metrics and a 320 chat, 1180 available leaves 1180 - 260 - 10 - 320 = 590, below 600, so it
  // overlays; at 1190 exactly 600 is left and it stays docked.
  d.chatAsOverlay =
      chatDocked && chatShown &&
      (available.width() - metrics.layerPanelWidth - 10 - d.chatWidth) < metrics.minMapWidth;
  return d;
}

// Accepts only the listed scales, within a small tolerance, and returns the listed constant
// itself, so the exact comparison in setTextScale works. 1.05 matches none and becomes 1.0, as do
// absent and non-finite values.
double appUiTextScaleFromNumber(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return 1.0;
  for (double allowed : kTextScales)
    if (std::abs(*value - allowed) <= 0.0001) return allowed;
  return 1.0;
}

double appEffectiveTextScale(double platformScale, double userScale) {
  if (!std::isfinite(platformScale) || platformScale <= 0) platformScale = 1.0;
  // The product is limited, not each factor: 1.25 * 1.1 = 1.375 becomes 1.25.
  return std::clamp(platformScale * userScale, 0.9, 1.25);
}

QString appUiDensityModeName(AppUiDensityMode mode) {
  switch (mode) {
    case AppUiDensityMode::automatic:
      return QStringLiteral("auto");
    case AppUiDensityMode::compact:
      return QStringLiteral("compact");
    case AppUiDensityMode::standard:
      return QStringLiteral("standard");
    case AppUiDensityMode::comfortable:
      return QStringLiteral("comfortable");
  }
  return QStringLiteral("auto");
}

// An absent value compares unequal to each name, so it ends as automatic, like "auto" and unknown
// text.
AppUiDensityMode appUiDensityModeFromString(const std::optional<QString>& value) {
  if (value == QStringLiteral("compact")) return AppUiDensityMode::compact;
  if (value == QStringLiteral("standard")) return AppUiDensityMode::standard;
  if (value == QStringLiteral("comfortable")) return AppUiDensityMode::comfortable;
  return AppUiDensityMode::automatic;
}

AppUiPreferences& AppUiPreferences::instance() {
  static AppUiPreferences p;
  return p;
}

void AppUiPreferences::setTextScale(double scale) {
  if (_textScale == scale) return;
  // Stored before the signal, so a slot that reads the preference back sees the new value. The
  // same order holds in the other setters.
  _textScale = scale;
  emit textScaleChanged(scale);
}

void AppUiPreferences::setDensityMode(AppUiDensityMode mode) {
  if (_densityMode == mode) return;
  _densityMode = mode;
  emit densityModeChanged(mode);
}

void AppUiPreferences::setLayerPanelScale(double scale) {
  if (_layerPanelScale == scale) return;
  _layerPanelScale = scale;
  emit layerPanelScaleChanged(scale);
}

void AppUiPreferences::bumpResetRevision() {
  ++_resetRevision;
  emit resetRevisionChanged(_resetRevision);
}

namespace {
double clampPanelScale(double v) {
  // Checked first because std::clamp would let NaN through; infinity also becomes 1.0 instead of
  // the maximum.
  if (!std::isfinite(v)) return 1.0;
  return std::clamp(v, kMinLayerPanelScale, kMaxLayerPanelScale);
}
}  // namespace

void loadAppUiPreferences() {
  const auto& prefs = AppPrefs::instance();
  auto& ui = appUiPreferences();
  ui.setTextScale(appUiTextScaleFromNumber(prefs.getDouble(PrefKeys::appUiTextScale)));
  ui.setDensityMode(appUiDensityModeFromString(prefs.getString(PrefKeys::appUiDensityMode)));
  const auto panel = prefs.getDouble(PrefKeys::layerPanelUiScale);
  ui.setLayerPanelScale(panel ? clampPanelScale(*panel) : 1.0);
}

void setAppUiTextScale(double scale) {
  const double v = appUiTextScaleFromNumber(scale);
  appUiPreferences().setTextScale(v);
  AppPrefs::instance().set(PrefKeys::appUiTextScale, v);
}

void setAppUiDensityMode(AppUiDensityMode mode) {
  appUiPreferences().setDensityMode(mode);
  AppPrefs::instance().set(PrefKeys::appUiDensityMode, appUiDensityModeName(mode).toStdString());
}

void setAppLayerPanelScale(double scale) {
  const double v = clampPanelScale(scale);
  appUiPreferences().setLayerPanelScale(v);
  AppPrefs::instance().set(PrefKeys::layerPanelUiScale, v);
}

void resetAppUiPreferences() {
  setAppUiTextScale(1.0);
  setAppUiDensityMode(AppUiDensityMode::automatic);
  setAppLayerPanelScale(1.0);
  // Comes last, so listeners find the defaults already in place. It signals even when no value
  // changed, which the setters above do not.
  appUiPreferences().bumpResetRevision();
}

}  // namespace terrakit
