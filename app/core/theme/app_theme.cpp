/*
 * Turns a theme id, density, metrics and text scale into one AppToolkitTheme with palette, font
 * and style sheet, and puts it on the running application. AppTheme::forWorkbench builds that
 * value without changing the application; applyAppToolkitTheme then installs the style and
 * whichever parts differ. The setter functions at the end tag single widgets with dynamic
 * properties, which the sheet's selectors match by string. Names in kStyles and kColorRoles feed
 * both the selectors and the setters, so the two sides stay in step.
 */
#include "core/theme/app_theme.h"

#include "core/theme/app_ui_scope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace terrakit {

namespace {

struct BaseStyleRow {
  AppTextStyle style;
  const char* name;
  // In pixels at a body size of 13. The users of the table multiply it by the actual body size
  // over 13.
  double size;
  int weight;
  // Reaches callers through baseStyle and textStyle; neither the style sheets nor appFont use it.
  double lineHeight;
  bool display;  // takes the display colour (else the body colour)
};

// Display, the two larger headlines and body small take the display colour, the rest the
// body colour.
constexpr BaseStyleRow kStyles[] = {
    {AppTextStyle::displayLarge, "displayLarge", 32, 700, 1.24, true},
    {AppTextStyle::displayMedium, "displayMedium", 28, 700, 1.26, true},
    {AppTextStyle::displaySmall, "displaySmall", 24, 700, 1.28, true},
    {AppTextStyle::headlineLarge, "headlineLarge", 22, 700, 1.30, true},
    {AppTextStyle::headlineMedium, "headlineMedium", 20, 700, 1.32, true},
    {AppTextStyle::headlineSmall, "headlineSmall", 18, 700, 1.34, false},
    {AppTextStyle::titleLarge, "titleLarge", 16, 700, 1.35, false},
    {AppTextStyle::titleMedium, "titleMedium", 14, 700, 1.35, false},
    {AppTextStyle::titleSmall, "titleSmall", 13, 700, 1.34, false},
    {AppTextStyle::bodyLarge, "bodyLarge", 14, 400, 1.48, false},
    {AppTextStyle::bodyMedium, "bodyMedium", 13, 400, 1.45, false},
    {AppTextStyle::bodySmall, "bodySmall", 12, 400, 1.42, true},
    {AppTextStyle::labelLarge, "labelLarge", 13, 600, 1.25, false},
    {AppTextStyle::labelMedium, "labelMedium", 12, 600, 1.25, false},
    {AppTextStyle::labelSmall, "labelSmall", 11, 500, 1.22, false},
};

// Indexes by the enumerator's value, so each row of kStyles must stand at the position of its
// AppTextStyle. A row out of place would give one style the size, weight and name of another.
const BaseStyleRow& row(AppTextStyle style) { return kStyles[int(style)]; }

struct ColorRoleRow {
  AppColorRole role;
  const char* name;
};
// Searched by role and never indexed, so the order of the rows is free.
constexpr ColorRoleRow kColorRoles[] = {
    {AppColorRole::textPrimary, "textPrimary"},
    {AppColorRole::textSecondary, "textSecondary"},
    {AppColorRole::textMuted, "textMuted"},
    {AppColorRole::primary, "primary"},
    {AppColorRole::primaryStrong, "primaryStrong"},
    {AppColorRole::secondary, "secondary"},
    {AppColorRole::success, "success"},
    {AppColorRole::warning, "warning"},
    {AppColorRole::danger, "danger"},
    {AppColorRole::white, "white"},
};

// Qt style sheets take the alpha of rgba() as 0 to 255, so QColor's integer goes in unscaled,
// unlike the 0 to 1 of web CSS.
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

// Font sizes move in quarter pixels. In the automatic density the metrics change with every
// pixel of a window resize; without the steps every resize would re-polish the whole tree.
double snapPx(double px) { return std::round(px * 4.0) / 4.0; }

QString pt(double px) {
  return QString::number(appPointSizeForPixels(px), 'f', 3) + QStringLiteral("pt");
}

// Paddings of buttons by density: compact is tighter, comfortable one step looser.
struct DensityPads {
  // Whole pixels, vertical before horizontal, the order in which the sheet's padding takes them.
  int buttonV, buttonH, fieldV, fieldH;
};
DensityPads padsFor(AppUiDensity d) {
  switch (d) {
    case AppUiDensity::compact:
      return {4, 12, 4, 8};
    case AppUiDensity::standard:
      return {6, 14, 6, 10};
    case AppUiDensity::comfortable:
      return {8, 16, 8, 12};
  }
  // Only a value that the switch doesn't name gets here; it is given the standard paddings.
  return {6, 14, 6, 10};
}

// Builds the part of the sheet that holds colours, borders and paddings; font sizes are left to
// appFontStyleSheet. Between selectors of equal weight the later rule wins, so general rules stand
// before special ones, and moving a block can change how widgets look.
QString colourSheet(const AppToolkitTheme& k) {
  const AppWorkbenchTheme& t = k.workbench;
  const AppUiMetrics& m = k.metrics;
  const DensityPads pads = padsFor(m.density);
  const QColor white(0xFF, 0xFF, 0xFF);
  const QColor disabledFill = appColorAt(t.textPrimary, 0.12);
  const QColor disabledText = appColorAt(t.textPrimary, 0.38);
  QString s;
  // The QWidget selector matches subclasses too, which makes this the default text colour for
  // whatever has no stronger or later rule.
  s += QStringLiteral("QWidget { color: %1; }\n").arg(css(t.textSecondary));
  s += QStringLiteral("QDialog { background-color: %1; }\n").arg(css(t.surface));
  s += QStringLiteral(
           "QAbstractScrollArea, QScrollArea > QWidget > QWidget { background-color: "
           "transparent; }\n"
           "QAbstractItemView { background-color: %1; alternate-background-color: %2; "
           "selection-background-color: %3; selection-color: %4; outline: none; }\n"
           "QHeaderView::section { background-color: %2; color: %5; border: none; "
           "border-bottom: 1px solid %6; padding: 4px 8px; }\n"
           "QTableView { gridline-color: %6; }\n")
           .arg(css(t.surface), css(t.surfaceAlt), css(t.primarySoft), css(t.textPrimary),
                css(t.textSecondary), css(t.divider));

  // Buttons: outlined by default; filled, text, icon and chip by the appButton property.
  s += QStringLiteral(
           "QPushButton { color: %1; background-color: transparent; border: 1px solid %2; "
           "border-radius: 8px; padding: %3px %4px; }\n"
           "QPushButton:hover { background-color: %5; }\n"
           "QPushButton:pressed { background-color: %6; }\n"
           "QPushButton:disabled { color: %7; border-color: %8; }\n")
           .arg(css(t.primary), css(t.border))
           .arg(pads.buttonV)
           .arg(pads.buttonH)
           .arg(css(appColorAt(t.primary, 0.08)), css(appColorAt(t.primary, 0.12)),
                css(disabledText), css(disabledFill));
  // An attribute and a pseudo-state weigh the same in a selector, so this later plain rule also
  // beats the general QPushButton:hover and :pressed rules. That is why the filled kind states its
  // own fill for each state. The border takes the colour of the fill instead of being dropped,
  // which keeps the button as large as an outlined one. lighter(108) raises the colour's HSV value
  // by 8 percent, and darker(110) divides it by 1.1.
  s += QStringLiteral(
           "QPushButton[appButton=\"filled\"] { color: %1; background-color: %2; border: "
           "1px solid %2; }\n"
           "QPushButton[appButton=\"filled\"]:hover { background-color: %3; border-color: "
           "%3; }\n"
           "QPushButton[appButton=\"filled\"]:pressed { background-color: %4; border-color: "
           "%4; }\n"
           "QPushButton[appButton=\"filled\"]:disabled { color: %5; background-color: %6; "
           "border-color: transparent; }\n")
           .arg(css(white), css(t.primary), css(t.primary.lighter(108)), css(t.primary.darker(110)),
                css(disabledText), css(disabledFill));
  // The border stays 1 px wide but transparent, so a text button takes the same room as an
  // outlined one.
  s += QStringLiteral(
           "QPushButton[appButton=\"text\"] { border: 1px solid transparent; "
           "background-color: transparent; }\n"
           "QPushButton[appButton=\"text\"]:hover { background-color: %1; }\n"
           "QPushButton[appButton=\"text\"]:disabled { border-color: transparent; }\n")
           .arg(css(appColorAt(t.primary, 0.08)));
  // Icon buttons (tool buttons and appButton="icon").
  s += QStringLiteral(
           "QToolButton, QPushButton[appButton=\"icon\"] { color: %1; background-color: "
           "transparent; border: 1px solid transparent; border-radius: 8px; padding: 4px; }\n"
           "QToolButton:hover, QPushButton[appButton=\"icon\"]:hover { background-color: %2; }\n"
           "QToolButton:focus, QPushButton[appButton=\"icon\"]:focus { background-color: %3; }\n"
           "QToolButton:pressed, QPushButton[appButton=\"icon\"]:pressed { background-color: "
           "%4; }\n"
           "QToolButton:checked { background-color: %5; color: %6; }\n"
           "QToolButton:disabled, QPushButton[appButton=\"icon\"]:disabled { color: %7; }\n"
           "QToolButton::menu-indicator { image: none; width: 0px; }\n")
           .arg(css(t.textSecondary), css(appColorAt(t.primary, 0.10)),
                css(appColorAt(t.primary, 0.12)), css(appColorAt(t.secondary, 0.10)),
                css(t.primarySoft), css(t.primary), css(t.textMuted));
  // A checked chip under the pointer matches both state rules. The hover rule sets only the fill,
  // the same one as the checked rule, so the chip keeps its checked text and border colours.
  s += QStringLiteral(
           "QPushButton[appButton=\"chip\"] { color: %1; background-color: %2; border: 1px "
           "solid %3; border-radius: 8px; padding: 3px 10px; }\n"
           "QPushButton[appButton=\"chip\"]:checked { color: %4; background-color: %5; "
           "border-color: %4; }\n"
           "QPushButton[appButton=\"chip\"]:hover { background-color: %5; }\n")
           .arg(css(t.textSecondary), css(t.fieldFill), css(t.border), css(t.primary),
                css(t.primarySoft));

  // Input fields: filled, no line when idle, a primary line when focused. Qt style sheets
  // take whole pixels, so the 1.5 px focus line is drawn at 2 px.
  const QString fields =
      QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QAbstractSpinBox, QComboBox");
  // Each arg call fills the lowest markers still left, so the calls must follow the numbering: the
  // three strings take %1 to %3, the two paddings %4 and %5, and the last colour %6.
  s += QStringLiteral(
           "%1 { color: %2; background-color: %3; border: 2px solid transparent; "
           "border-radius: 8px; padding: %4px %5px; selection-background-color: %6; "
           "selection-color: %2; }\n")
           .arg(fields, css(t.textPrimary), css(t.fieldFill))
           .arg(pads.fieldV)
           .arg(pads.fieldH)
           .arg(css(appColorAt(t.secondary, 0.24)));
  // Focus only colours the 2 px border that is already there, so the text doesn't shift when a
  // field gains focus. The class names are written out again because a state added to the joined
  // `fields` list would apply to its last name only.
  s += QStringLiteral(
           "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QAbstractSpinBox:focus, "
           "QComboBox:focus { border-color: %1; }\n"
           "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, "
           "QAbstractSpinBox:disabled, QComboBox:disabled { color: %2; }\n"
           "QComboBox::drop-down { border: none; width: 22px; }\n"
           "QComboBox QAbstractItemView { background-color: %3; border: 1px solid %4; "
           "selection-background-color: %5; selection-color: %6; }\n")
           .arg(css(t.primary), css(t.textMuted), css(t.surface), css(t.border), css(t.primarySoft),
                css(t.textPrimary));

  // A text browser is text to read set into its surface, not a field to type in: no fill,
  // no frame, no padding around the text it measures.
  s += QStringLiteral(
      "QTextBrowser, QTextBrowser:focus { background-color: transparent; border: none; "
      "padding: 0px; }\n");

  s += QStringLiteral("QCheckBox, QRadioButton { color: %1; spacing: 8px; }\n")
           .arg(css(t.textSecondary));

  // Menus.
  s += QStringLiteral(
           "QMenu { background-color: %1; color: %2; border: 1px solid %3; border-radius: "
           "10px; padding: 6px 0px; }\n"
           "QMenu::item { padding: 6px 18px 6px 14px; background-color: transparent; }\n"
           "QMenu::item:selected { background-color: %4; color: %5; }\n"
           "QMenu::item:disabled { color: %6; }\n"
           "QMenu::separator { height: 1px; background: %7; margin: 4px 0px; }\n")
           .arg(css(t.surface), css(t.textSecondary), css(t.border), css(t.primarySoft),
                css(t.textPrimary), css(t.textMuted), css(t.divider));

  // Scroll bars: thin, no arrows, transparent track.
  s += QStringLiteral(
           "QScrollBar:vertical { width: 7px; background: transparent; margin: 0px; }\n"
           "QScrollBar:horizontal { height: 7px; background: transparent; margin: 0px; }\n"
           "QScrollBar::handle { background: %1; border-radius: 3px; }\n"
           "QScrollBar::handle:vertical { min-height: 24px; }\n"
           "QScrollBar::handle:horizontal { min-width: 24px; }\n"
           "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: "
           "none; background: none; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
           .arg(css(appColorAt(t.textMuted, 0.42)), css(appColorAt(t.secondary, 0.56)));

  // The border has the colour of the fill, so it shows no separate line. Both colours come from
  // the theme's own methods, which the palette uses as well, so the two ways of colouring a tool
  // tip agree.
  s += QStringLiteral(
           "QToolTip { background-color: %1; color: %2; border: 1px solid %1; border-radius: "
           "6px; padding: 4px 8px; }\n")
           .arg(css(k.toolTipBackground()), css(k.toolTipText()));

  s += QStringLiteral(
           "QProgressBar { background-color: %1; border: none; border-radius: 3px; color: %2; "
           "text-align: center; }\n"
           "QProgressBar::chunk { background-color: %3; border-radius: 3px; }\n")
           .arg(css(appColorAt(t.primary, 0.14)), css(t.textSecondary), css(t.primary));
  // Unselected tabs already carry the 2 px bottom line, transparent, so selecting a tab colours it
  // without changing the tab's height.
  s += QStringLiteral(
           "QTabBar::tab { color: %1; background: transparent; padding: 6px 12px; border: "
           "none; border-bottom: 2px solid transparent; }\n"
           "QTabBar::tab:selected { color: %2; border-bottom-color: %2; }\n"
           "QTabWidget::pane { border: none; }\n")
           .arg(css(t.textSecondary), css(t.primary));

  // Shared roles.
  s += QStringLiteral(
           "*[appRole=\"card\"] { background-color: %1; border: 1px solid %2; border-radius: "
           "8px; }\n"
           "*[appRole=\"surface\"] { background-color: %1; }\n"
           "*[appRole=\"floatingPanel\"] { background-color: %3; border: 1px solid %2; "
           "border-radius: 8px; }\n"
           "*[appRole=\"divider\"] { background-color: %4; border: none; min-height: 1px; "
           "max-height: 1px; }\n"
           "*[appRole=\"divider\"][vertical=\"true\"] { min-height: 0px; max-height: 16777215px; "
           "min-width: 1px; max-width: 1px; }\n")
           .arg(css(t.surface), css(t.border), css(t.floatingPanel), css(t.divider));

  // Text styles and colour roles; colour roles come last so that they win over a style's
  // own colour.
  for (const auto& r : kStyles) {
    // Sets only the colour. The size and weight for the same selector come from appFontStyleSheet,
    // and Qt merges the two rules because they set different properties.
    s += QStringLiteral("*[appText=\"%1\"] { color: %2; }\n")
             .arg(QLatin1String(r.name), css(k.textStyle(r.style).color));
  }
  for (const auto& c : kColorRoles) {
    // These selectors weigh the same as the appText ones, so a bodySmall label tagged "danger"
    // keeps its size and weight and changes only its colour.
    s += QStringLiteral("*[appColor=\"%1\"] { color: %2; }\n")
             .arg(QLatin1String(c.name), css(appColorOf(t, c.role)));
  }
  return s;
}

// The workbench's QStyle: Fusion with the theme's check boxes, radio buttons and tool-tip
// delay. Colours come from the scope of the widget being drawn.
class AppWorkbenchStyle : public QProxyStyle {
public:
  // QProxyStyle takes ownership of its base style, so it gets a Fusion instance made just for it.
  AppWorkbenchStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("terrakitWorkbench"));
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    // Milliseconds that the pointer must rest before a tool tip opens.
    if (hint == SH_ToolTip_WakeUpDelay) return 450;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        // One size for all four metrics keeps the indicators square and gives check boxes and
        // radio buttons the same extent.
        return 16;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    // Only the two indicators are painted here; other elements keep their Fusion look.
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const AppWorkbenchTheme& t = AppWorkbenchTheme::of(widget);
    const bool enabled = option->state & State_Enabled;
    // A partly checked box counts as on and gets the same fill; the two states part only where the
    // mark is drawn.
    const bool on = option->state & (State_On | State_NoChange);
    // Disabled goes before on, so a disabled indicator is filled with textMuted either way, and
    // only the white mark shows that it is set.
    const QColor fill = !enabled ? t.textMuted : on ? t.primary : t.surface;
    // The half-pixel inset centres the 1 px outline on whole pixels, so it stays sharp and inside
    // the rectangle. A 16 by 16 rectangle at the origin gives a box from 0.5 to 15.5, with a side
    // of 15.
    QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const double side = qMin(box.width(), box.height());
    // Centres a square with the shorter side, so a wide or tall rectangle doesn't stretch the
    // mark. In a 20 by 16 rectangle at the origin the side is 15 and the box starts at x = 2.5.
    box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // The painter belongs to the caller. The matching restore keeps this pen, brush and
    // antialiasing out of whatever is painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(on && enabled ? t.primary : t.border, 1));
    painter->setBrush(fill);
    if (element == PE_IndicatorRadioButton) {
      painter->drawEllipse(box);
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        // The last two arguments are radii: a side of 15 gives a radius of 3, so a dot 6 px wide.
        painter->drawEllipse(box.center(), side * 0.2, side * 0.2);
      }
    } else {
      painter->drawRoundedRect(box, 4, 4);
      // Must be tested before `on`, which is also true in this state; the other way round a partly
      // checked box would show a tick instead of a dash.
      if (option->state & State_NoChange) {
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(QPointF(box.left() + side * 0.25, box.center().y()),
                          QPointF(box.right() - side * 0.25, box.center().y()));
      } else if (on) {
        // The points are fractions of the side, with y growing downwards. For a side of 15 the
        // tick runs from (3.6, 7.8) down to (6.45, 10.5) and up to (11.55, 4.8), measured from the
        // box's corner.
        QPainterPath tick;
        tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
        tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.70);
        tick.lineTo(box.left() + side * 0.77, box.top() + side * 0.32);
        painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath also fills the area that an open path spans, and the box's brush is still set
        // at this point.
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
      }
    }
    painter->restore();
  }
};

// Qt matches property selectors when a widget is polished, so a changed dynamic property has no
// effect until the widget is polished again. Each setter below therefore ends with this call.
void repolish(QWidget* w) {
  if (!w) return;
  w->style()->unpolish(w);
  w->style()->polish(w);
  w->update();
}

}  // namespace

// In order of preference: Qt uses the first family it finds installed, and the generic name comes
// last.
QStringList AppTypography::fontFamilies() {
  return {QStringLiteral("HarmonyOS Sans SC"), QStringLiteral("Microsoft YaHei"),
          QStringLiteral("PingFang SC"),       QStringLiteral("Noto Sans SC"),
          QStringLiteral("Noto Sans CJK SC"),  QStringLiteral("sans-serif")};
}

AppTextStyleSpec AppTypography::baseStyle(AppTextStyle style) {
  const auto& r = row(style);
  // Fixed, opaque dark text colours that follow no theme. textStyle replaces them with the
  // workbench's colours, choosing by the same display flag.
  return {r.size, r.weight, r.lineHeight,
          r.display ? QColor::fromRgba(0xFF101828) : QColor::fromRgba(0xFF344054)};
}

QString AppTypography::styleName(AppTextStyle style) {
  return QString::fromLatin1(row(style).name);
}

QColor appColorOf(const AppWorkbenchTheme& t, AppColorRole role) {
  switch (role) {
    case AppColorRole::textPrimary:
      return t.textPrimary;
    case AppColorRole::textSecondary:
      return t.textSecondary;
    case AppColorRole::textMuted:
      return t.textMuted;
    case AppColorRole::primary:
      return t.primary;
    case AppColorRole::primaryStrong:
      return t.primaryStrong;
    case AppColorRole::secondary:
      return t.secondary;
    case AppColorRole::success:
      return t.success;
    case AppColorRole::warning:
      return t.warning;
    case AppColorRole::danger:
      return t.danger;
    case AppColorRole::white:
      return QColor(Qt::white);
  }
  // Reached only by a value without a case; it gets the sheet's default text colour.
  return t.textSecondary;
}

AppTextStyleSpec AppToolkitTheme::textStyle(AppTextStyle style) const {
  const auto& r = row(style);
  AppTextStyleSpec s = AppTypography::baseStyle(style);
  // Scales the table from its body size of 13 to the one in the metrics: displaySmall at a body
  // size of 14 is 24 * 14 / 13, about 25.85. Weight and line height stay as they are. The text
  // scale isn't included here; appFont and appFontStyleSheet apply it themselves.
  s.size = r.size * metrics.bodyFontSize / 13.0;
  s.color = r.display ? workbench.textPrimary : workbench.textSecondary;
  return s;
}

QColor AppToolkitTheme::toolTipBackground() const {
  // Uses the main text colour as the fill, so the box stands out against the theme's surfaces.
  return appColorAt(workbench.textPrimary, workbench.isDark() ? 0.90 : 0.94);
}

QColor AppToolkitTheme::toolTipText() const {
  // The dark theme's tool tip is a near-white box, where white text would not read.
  return workbench.isDark() ? workbench.background : QColor(Qt::white);
}

// A point is 1/72 inch, so at 96 dpi 13 px are 9.75 pt, which Qt turns back into 13 px on that
// screen. Without a primary screen, or when it reports no usable density, 96 is assumed, which
// also rules out a division by zero.
double appPointSizeForPixels(double px) {
  double dpi = 96;
  if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
  if (dpi <= 0) dpi = 96;
  return px * 72.0 / dpi;
}

QString appFontStyleSheet(const AppUiMetrics& m, double fontScale) {
  // Every text style derives from the snapped body size, so they all step together.
  const double body = snapPx(m.bodyFontSize * fontScale);
  // Snapped separately because it comes from its own metric. It sizes chips, tool tips and table
  // headers, while the label text styles scale with the body size like the other styles.
  const double label = snapPx(m.labelFontSize * fontScale);
  QString s;
  // A size from a style sheet takes precedence over QWidget::setFont, so a widget that needs
  // another text size should be tagged through setAppTextStyle.
  s += QStringLiteral("QWidget { font-size: %1; }\n").arg(pt(body));
  s += QStringLiteral(
           "QPushButton, QToolButton { font-size: %1; font-weight: 600; }\n"
           "QPushButton[appButton=\"chip\"] { font-size: %2; font-weight: 600; }\n"
           "QMenu { font-size: %1; }\n"
           "QToolTip { font-size: %2; }\n"
           "QHeaderView::section { font-size: %2; }\n")
           .arg(pt(body), pt(label));
  // Only the body size is snapped; the results here aren't rounded to quarter pixels again. A body
  // size of 13 at scale 1.1 is 14.3, which snaps to 14.25, and titleLarge becomes 16 * 14.25 / 13,
  // about 17.54 px.
  for (const auto& r : kStyles) {
    s += QStringLiteral("*[appText=\"%1\"] { font-size: %2; font-weight: %3; }\n")
             .arg(QLatin1String(r.name), pt(r.size * body / 13.0))
             .arg(r.weight);
  }
  return s;
}

AppToolkitTheme AppTheme::forWorkbench(AppWorkbenchThemeId id, AppUiDensity density,
                                       std::optional<AppUiMetrics> metrics, double textScale) {
  AppToolkitTheme k;
  k.workbench = AppWorkbenchTheme::forId(id);
  // Metrics that the caller passes win over the preset, and `density` is then ignored: the
  // paddings in the sheet follow the density stored in the metrics.
  k.metrics = metrics ? *metrics : AppUiMetrics::preset(density);
  k.textScale = textScale;
  const AppWorkbenchTheme& t = k.workbench;

  QPalette p;
  const QColor white(Qt::white);
  // Fills the disabled group with the normal colours too, so that no role in it is left at Qt's
  // default; the lines after the loop then mute a few of them.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, t.background);
    p.setColor(group, QPalette::WindowText, t.textPrimary);
    p.setColor(group, QPalette::Base, t.surface);
    p.setColor(group, QPalette::AlternateBase, t.surfaceAlt);
    p.setColor(group, QPalette::ToolTipBase, k.toolTipBackground());
    p.setColor(group, QPalette::ToolTipText, k.toolTipText());
    p.setColor(group, QPalette::PlaceholderText, t.textMuted);
    p.setColor(group, QPalette::Text, t.textPrimary);
    p.setColor(group, QPalette::Button, t.surface);
    p.setColor(group, QPalette::ButtonText, t.textPrimary);
    p.setColor(group, QPalette::BrightText, white);
    p.setColor(group, QPalette::Light, t.surfaceAlt);
    p.setColor(group, QPalette::Midlight, t.divider);
    p.setColor(group, QPalette::Mid, t.border);
    p.setColor(group, QPalette::Dark, t.border.darker(130));
    p.setColor(group, QPalette::Shadow, t.shadow);
    p.setColor(group, QPalette::Highlight, t.primary);
    p.setColor(group, QPalette::HighlightedText, white);
    p.setColor(group, QPalette::Link, t.primary);
    p.setColor(group, QPalette::LinkVisited, t.primaryStrong);
  }
  // Has to follow the loop, which would otherwise overwrite these disabled colours.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, t.textMuted);
  p.setColor(QPalette::Disabled, QPalette::Highlight, t.textMuted);
  k.palette = p;

  QFont f;
  f.setFamilies(AppTypography::fontFamilies());
  // The same snapped size as in the sheet's QWidget rule, so the application font and the sheet
  // agree.
  f.setPointSizeF(appPointSizeForPixels(snapPx(k.metrics.bodyFontSize * textScale)));
  k.font = f;

  // Comes last because colourSheet reads the workbench colours and metrics out of `k`, which must
  // be filled in by now.
  k.styleSheet = colourSheet(k) + appFontStyleSheet(k.metrics, textScale);
  return k;
}

void applyAppToolkitTheme(const AppToolkitTheme& theme) {
  // The cast gives null when there is no application object or it isn't a QApplication, and the
  // call then does nothing.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  // Installed once; QApplication owns it and a later setStyle elsewhere clears the pointer.
  static QPointer<QStyle> installed;
  if (!installed) {
    installed = new AppWorkbenchStyle;
    QApplication::setStyle(installed);
  }
  // Each of these setters makes Qt update widgets throughout the application, and a new style
  // sheet re-polishes them, so parts that haven't changed are skipped. Applying an equal theme
  // twice costs only the comparisons.
  if (QApplication::palette() != theme.palette) QApplication::setPalette(theme.palette);
  if (QApplication::font() != theme.font) QApplication::setFont(theme.font);
  if (app->styleSheet() != theme.styleSheet) app->setStyleSheet(theme.styleSheet);
}

// Gives the font of a text style using the metrics and text scale found for `widget`. The size
// formula is that of appFontStyleSheet, so with equal metrics and scale, text drawn in this font
// matches a label tagged with the same style. bodyLarge with a body size of 13 at scale 1.1 is 14
// * 14.25 / 13, about 15.35 px.
QFont appFont(const QWidget* widget, AppTextStyle style) {
  const AppUiMetrics m = uiMetrics(widget);
  const double scale = appTextScaleOf(widget);
  const auto& r = row(style);
  QFont f;
  f.setFamilies(AppTypography::fontFamilies());
  f.setPointSizeF(appPointSizeForPixels(r.size * snapPx(m.bodyFontSize * scale) / 13.0));
  // Qt 6 weights use the same scale as the table, where 400 is normal and 700 bold, so the number
  // can be cast directly.
  f.setWeight(QFont::Weight(r.weight));
  return f;
}

void setAppTextStyle(QWidget* widget, AppTextStyle style) {
  // Stores only the name; colour, size and weight come from the sheet's rules for it. The widget
  // must not be null.
  widget->setProperty("appText", AppTypography::styleName(style));
  repolish(widget);
}

void setAppTextColor(QWidget* widget, AppColorRole role) {
  for (const auto& c : kColorRoles) {
    // A role without a row in the table would leave the property at its previous value.
    if (c.role == role) widget->setProperty("appColor", QString::fromLatin1(c.name));
  }
  repolish(widget);
}

void setAppButtonKind(QAbstractButton* button, AppButtonKind kind) {
  // Indexed by the enumerator's value, so the names must keep the order of AppButtonKind. The
  // sheet has no rule for "outlined", so such a button gets the plain QPushButton look, which also
  // undoes an earlier kind.
  static const char* names[] = {"filled", "text", "outlined", "icon", "chip"};
  button->setProperty("appButton", QString::fromLatin1(names[int(kind)]));
  repolish(button);
}

// The sheet knows "card", "surface", "floatingPanel" and "divider"; another string matches none of
// its role rules. For an upright divider, set the "vertical" property before this call, so that
// the repolish already sees it.
void setAppRole(QWidget* widget, const QString& role) {
  widget->setProperty("appRole", role);
  // A plain QWidget subclass doesn't paint its style sheet background without this attribute, and
  // a card or panel would stay unfilled.
  widget->setAttribute(Qt::WA_StyledBackground, true);
  repolish(widget);
}

}  // namespace terrakit
