#pragma once
// Sizes of the workbench (title bar, fonts, controls, panels) as three density presets that
// the automatic mode blends by window size, plus the user's display preferences (density,
// text scale, layer-panel scale). Screens read the resolved record through uiMetrics(widget)
// (app_ui_scope.h).
#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

namespace terrakit {

// The user's choice. `automatic` is stored as "auto".
enum class AppUiDensityMode { automatic, compact, standard, comfortable };

// The resolved density.
enum class AppUiDensity { compact, standard, comfortable };

// Logical pixels; font sizes are pixel sizes before the text scale.
struct AppUiMetrics {
  AppUiDensity density = AppUiDensity::standard;
  double titleBarHeight = 64;
  double statusBarHeight = 40;
  double iconSize = 18;
  double captionFontSize = 11;  // hints, notes, captions
  double labelFontSize = 12;    // labels, chips, tool tips, status text
  double bodyFontSize = 13;     // body text; base of the text-style scaling
  double titleFontSize = 16;    // section titles
  double headingFontSize = 20;  // headings of help panes
  double controlHeight = 34;    // buttons and icon buttons in bars
  double rowHeight = 50;        // minimum height of list rows
  double panelPadding = 12;
  double layerPanelWidth = 288;
  double layerPanelCollapsedWidth = 46;
  double chatPanelWidth = 360;
  double minMapWidth = 600;  // narrowest map beside docked panels

  static AppUiMetrics preset(AppUiDensity density);
  static AppUiMetrics compact() { return preset(AppUiDensity::compact); }
  static AppUiMetrics standard() { return preset(AppUiDensity::standard); }
  static AppUiMetrics comfortable() { return preset(AppUiDensity::comfortable); }

  // Every size a + (b − a)·t; the density of `other` from t = 0.5 on.
  AppUiMetrics lerp(const AppUiMetrics& other, double t) const;
  // Every size multiplied by `factor` (the density is kept).
  AppUiMetrics scaled(double factor) const;

  bool operator==(const AppUiMetrics&) const = default;
};

// Compact below 600 wide or up to 720 high, blended to standard up to 1080 high, then towards
// comfortable as height and width both grow (3200 × 1800 is fully comfortable).
AppUiMetrics autoMetricsForSize(QSizeF windowSize);

AppUiDensity resolveAppUiDensity(AppUiDensityMode mode, QSizeF windowSize);

enum class FormFactorKind { desktop };
struct AppFormFactor {
  FormFactorKind kind = FormFactorKind::desktop;
};
// Always desktop.
AppFormFactor resolveFormFactor(QSizeF windowSize);

struct WorkbenchLayoutDecision {
  bool chatAsOverlay = false;  // the docked chat panel does not fit beside the map
  double chatWidth = 360;      // 280..720
};

// Whether a docked, shown chat panel of `requestedChatWidth` still leaves the map its minimum
// width beside the layer panel's preset width.
WorkbenchLayoutDecision resolveWorkbenchLayout(bool chatDocked, bool chatShown,
                                               const AppUiMetrics& metrics, QSizeF available,
                                               double requestedChatWidth);

// ---- Display preferences -------------------------------------------------------------------

// 0.9, 1.0, 1.1 or 1.25: the allowed value within 0.0001 of `value`, else 1.0.
double appUiTextScaleFromNumber(std::optional<double> value);
// The platform's text scale times the user's, kept within 0.9..1.25.
double appEffectiveTextScale(double platformScale, double userScale);
QString appUiDensityModeName(AppUiDensityMode mode);
// Exact names "compact", "standard", "comfortable"; anything else is automatic.
AppUiDensityMode appUiDensityModeFromString(const std::optional<QString>& value);

// Process-wide display preferences. Setters change the value first, then store it
// (debounced); the UI scope follows at once.
class AppUiPreferences : public QObject {
  Q_OBJECT
public:
  static AppUiPreferences& instance();

  double textScale() const { return _textScale; }
  AppUiDensityMode densityMode() const { return _densityMode; }
  double layerPanelScale() const { return _layerPanelScale; }
  // Counts resets; the shell and the chat panel restore their remembered widths on a change.
  int resetRevision() const { return _resetRevision; }

  void setTextScale(double scale);             // not stored; see setAppUiTextScale
  void setDensityMode(AppUiDensityMode mode);  // not stored
  void setLayerPanelScale(double scale);       // not stored
  void bumpResetRevision();

signals:
  void textScaleChanged(double scale);
  void densityModeChanged(AppUiDensityMode mode);
  void layerPanelScaleChanged(double scale);
  void resetRevisionChanged(int revision);

private:
  double _textScale = 1.0;
  AppUiDensityMode _densityMode = AppUiDensityMode::automatic;
  double _layerPanelScale = 1.0;
  int _resetRevision = 0;
};

inline AppUiPreferences& appUiPreferences() { return AppUiPreferences::instance(); }

// Reads the three stored values (once, after the preference store has loaded).
void loadAppUiPreferences();
void setAppUiTextScale(double scale);             // normalised, stored under "appUiTextScale"
void setAppUiDensityMode(AppUiDensityMode mode);  // stored under "appUiDensityMode"
void setAppLayerPanelScale(double scale);         // clamped to 0.85..2.0, "layerPanelUiScale"
// Text scale 1.0, density auto, panel scale 1.0, then the reset revision plus one.
void resetAppUiPreferences();

}  // namespace terrakit
