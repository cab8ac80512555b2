#pragma once
// Turns a workbench theme and a set of UI metrics into the Qt look: the QApplication palette,
// one generated style sheet and the text styles. Widgets opt into the shared looks with
// dynamic properties (set through the helpers below), so a theme or size change re-styles
// them without code of their own:
//   appText   = "titleLarge", "bodySmall", ...          text style (size, weight, colour)
//   appColor  = "textPrimary", "textMuted", "primary"... text colour role
//   appButton = "filled", "text", "outlined", "icon", "chip"
//   appRole   = "card", "divider", "surface", "floatingPanel"
// Fonts come from the style sheet, which wins over QWidget::setFont: give a widget a text
// style with setAppTextStyle, and use appFont() for text painted by hand.
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_workbench_theme.h"

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

class QAbstractButton;
class QWidget;

namespace terrakit {

enum class AppTextStyle {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};

struct AppTextStyleSpec {
  double size;        // logical px
  int weight;         // 100..900
  double lineHeight;  // multiple of the size
  QColor color;
};

namespace AppTypography {
// Our brand font first, then the usual Chinese UI fonts; Noto Sans CJK SC is installed with the
// application's dependencies, so Chinese always renders.
QStringList fontFamilies();
// The base style at the standard density (body colour 0xFF344054, display colour 0xFF101828).
AppTextStyleSpec baseStyle(AppTextStyle style);
QString styleName(AppTextStyle style);  // "titleLarge", ...
}  // namespace AppTypography

enum class AppColorRole {
  textPrimary,
  textSecondary,
  textMuted,
  primary,
  primaryStrong,
  secondary,
  success,
  warning,
  danger,
  white,
};
QColor appColorOf(const AppWorkbenchTheme& theme, AppColorRole role);

enum class AppButtonKind { filled, text, outlined, icon, chip };

// The full Qt look of one workbench theme at one set of metrics.
struct AppToolkitTheme {
  AppWorkbenchTheme workbench;
  AppUiMetrics metrics;
  double textScale = 1.0;  // applied on top of the metrics' font sizes
  QPalette palette;
  QString styleSheet;
  QFont font;

  // The text style with the metrics' scaling (body font / 13) and the theme's colours, before
  // the text scale.
  AppTextStyleSpec textStyle(AppTextStyle style) const;
  // Tool tips: `textPrimary` at 0.94 (0.90 in the dark theme).
  QColor toolTipBackground() const;
  QColor toolTipText() const;
};

namespace AppTheme {
// `metrics` absent: the preset of `density`.
AppToolkitTheme forWorkbench(AppWorkbenchThemeId id, AppUiDensity density = AppUiDensity::standard,
                             std::optional<AppUiMetrics> metrics = std::nullopt,
                             double textScale = 1.0);
}  // namespace AppTheme

// Installs the palette, font, style sheet and the workbench's QStyle on the application;
// each part only when it differs from what is installed.
void applyAppToolkitTheme(const AppToolkitTheme& theme);

// Only the font rules of the style sheet, at `fontScale` times the metrics' sizes (used by
// ContentScale for its subtree).
QString appFontStyleSheet(const AppUiMetrics& metrics, double fontScale);

// Point size that renders `px` logical pixels whatever the screen's font DPI.
double appPointSizeForPixels(double px);

// A font of `style` as it renders inside `widget` (its scope's metrics, text scale and any
// ContentScale), for custom painting.
QFont appFont(const QWidget* widget, AppTextStyle style);

void setAppTextStyle(QWidget* widget, AppTextStyle style);
void setAppTextColor(QWidget* widget, AppColorRole role);
void setAppButtonKind(QAbstractButton* button, AppButtonKind kind);
// "card", "divider", "surface", "floatingPanel" (see the list at the top).
void setAppRole(QWidget* widget, const QString& role);

}  // namespace terrakit
