#pragma once
// The workbench's four fixed colour themes (A–D) and the process-wide choice among them.
// Every screen reads its colours through AppWorkbenchTheme::of(widget); the same record also
// becomes the QApplication palette and style sheet (see app_theme.h).
#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QWidget;

namespace terrakit {

enum class AppWorkbenchThemeId { a, b, c, d };

enum class AppBrightness { light, dark };

struct AppWorkbenchTheme {
  AppWorkbenchThemeId id;
  QString title;        // shown in the settings dialog
  QString description;  // one line under the title
  AppBrightness brightness;
  QColor background;  // window and page background; first backdrop stop
  QColor titleBar;
  QColor surface;        // cards, dialogs, menus, panels
  QColor surfaceAlt;     // footers, highest surface container
  QColor floatingPanel;  // translucent capsules and overlays
  QColor backdropMid;    // second backdrop stop; theme swatch
  QColor mapBackground;  // map canvas; third backdrop stop
  QColor fieldFill;
  QColor divider;
  QColor border;
  QColor textPrimary;
  QColor textSecondary;  // body text and icons
  QColor textMuted;      // hints, disabled text, captions
  QColor primary;
  QColor primaryStrong;
  QColor primarySoft;  // background of selected items
  QColor secondary;
  QColor success;
  QColor warning;
  QColor danger;
  QColor shadow;
  QColor accentStart;  // accent gradient, top-left ...
  QColor accentEnd;    // ... to bottom-right, clamped

  bool isDark() const { return brightness == AppBrightness::dark; }
  // The accent gradient spread over `rect` (top-left to bottom-right).
  QLinearGradient accentGradient(const QRectF& rect) const;

  // The four records in the order A, B, C, D.
  static const std::array<AppWorkbenchTheme, 4>& all();
  static const AppWorkbenchTheme& forId(AppWorkbenchThemeId id);
  // The theme of the UI scope around `widget` (parents are followed, across dialogs too);
  // theme A when the widget is not inside a scope.
  static const AppWorkbenchTheme& of(const QWidget* widget);
  // Themes are not blended: the first below t = 0.5, the second from there on.
  static const AppWorkbenchTheme& lerp(const AppWorkbenchTheme& a, const AppWorkbenchTheme& b,
                                       double t) {
    return t < 0.5 ? a : b;
  }
};

// A colour with its alpha channel replaced by `opacity` (0..1).
QColor appColorAt(const QColor& color, double opacity);

// "a".."d".
QString appWorkbenchThemeKey(AppWorkbenchThemeId id);
// Exact, case-sensitive: "b"/"purple" → b, "c"/"olive" → c, "d"/"darkFuture" → d, else a.
AppWorkbenchThemeId appWorkbenchThemeFromString(const std::optional<QString>& value);

// Process-wide notifier of the chosen theme; starts at A until the stored choice is loaded.
class AppWorkbenchThemeNotifier : public QObject {
  Q_OBJECT
public:
  static AppWorkbenchThemeNotifier& instance();
  AppWorkbenchThemeId value() const { return _value; }
  void setValue(AppWorkbenchThemeId id);

signals:
  void changed(AppWorkbenchThemeId id);

private:
  AppWorkbenchThemeId _value = AppWorkbenchThemeId::a;
};

inline AppWorkbenchThemeNotifier& appWorkbenchTheme() {
  return AppWorkbenchThemeNotifier::instance();
}

// Stores the letter under "workbenchTheme" (debounced), then publishes the choice.
void setAppWorkbenchTheme(AppWorkbenchThemeId id);
// Publishes the stored "workbenchTheme" (theme A when missing or unknown).
void loadAppWorkbenchThemePreference();

// The stored theme mode. It is loaded but nothing reads it: appearance follows the workbench
// theme alone.
enum class AppThemeMode { light, dark, system };

class AppThemeModeNotifier : public QObject {
  Q_OBJECT
public:
  static AppThemeModeNotifier& instance();
  AppThemeMode value() const { return _value; }
  void setValue(AppThemeMode mode);

signals:
  void changed(AppThemeMode mode);

private:
  AppThemeMode _value = AppThemeMode::light;
};

inline AppThemeModeNotifier& appThemeMode() { return AppThemeModeNotifier::instance(); }

// "dark" → dark, "system" → system, anything else → light.
void loadAppThemeModePreference();

}  // namespace terrakit
