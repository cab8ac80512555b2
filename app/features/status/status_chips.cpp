/*
 * Draws the small widgets of the status bar in the fonts and colours of the workbench theme.
 * StatChip and StatusText copy the theme into fonts and palettes, so they must run restyle() again
 * when their parent changes. The button chips keep no such copy: look() reads the theme at paint
 * time, and painted() blends two looks while a change animates. A tap on an area chip writes to
 * the shared preferences, whose notifiers then call refresh() to rebuild text and tooltip. An
 * animated change of state has to come after beginLookChange(), which records the look shown until
 * then.
 */
#include "features/status/status_chips.h"

#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "features/map/map_stats.h"
#include "features/status/status_bar.h"
#include "features/status/status_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace terrakit {

namespace {

// Shared by sizeHint() and the paint methods, so a change here moves the measured and the drawn
// layout together.
constexpr int kChipHeight = 26;
constexpr int kChipPadding = 8;
constexpr int kChipIcon = 14;
constexpr int kChipGap = 4;

QFont statusFont(const QWidget* w, bool bold) {
  QFont f = w->font();
  // Qt accepts pixel sizes above zero only, so a label size that rounds to 0 is raised to 1.
  f.setPixelSize(qMax(1, qRound(uiMetrics(w).labelFontSize)));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  return f;
}

}  // namespace

QColor statusColor(const QWidget* w, StatusColor role) {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(w);
  switch (role) {
    case StatusColor::success:
      return t.success;
    case StatusColor::warning:
      return t.warning;
    case StatusColor::danger:
      return t.danger;
    case StatusColor::primary:
      return t.primary;
    case StatusColor::secondary:
      return t.secondary;
    case StatusColor::textSecondary:
      return t.textSecondary;
    case StatusColor::textMuted:
      return t.textMuted;
  }
  // Reached when the role holds a value outside the enum; the switch has no default, so compilers
  // can still warn about a role left out.
  return t.textSecondary;
}

// ---- StatChip -------------------------------------------------------------------------------

StatChip::StatChip(AppIconDescription icon, const QString& label, StatusColor color,
                   QWidget* parent)
    : QWidget(parent), _color(color) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kChipGap);
  _icon = new AppIcon(std::move(icon), kChipIcon, std::nullopt, kAppIconStrokeWidth, this);
  _label = new QLabel(label, this);
  row->addWidget(_icon);
  row->addWidget(_label);
  // Comes last because restyle() writes to both the icon and the label, which must exist by then.
  restyle();
}

void StatChip::set(AppIconDescription icon, const QString& label, StatusColor color) {
  _icon->setIcon(std::move(icon));
  _label->setText(label);
  _color = color;
  restyle();
}

void StatChip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme is looked up from this widget, so a new parent can mean other colours and font
  // sizes. restyle() changes the children and not this widget, so it does not set off this handler
  // again.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange) restyle();
}

void StatChip::restyle() {
  _icon->setColor(statusColor(this, _color));
  _label->setFont(statusFont(this, true));
  QPalette pal = _label->palette();
  pal.setColor(QPalette::WindowText, statusColor(this, StatusColor::textSecondary));
  _label->setPalette(pal);
}

// ---- StatusText -----------------------------------------------------------------------------

StatusText::StatusText(bool tabular, QWidget* parent) : QLabel(parent), _tabular(tabular) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  restyle();
}

void StatusText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // restyle() sets the font and palette of this same label, which sends further change events
  // here. Answering those too would recurse, so the test lets through the parent change alone.
  if (event->type() == QEvent::ParentChange) restyle();
}

void StatusText::setYields(bool yields) {
  _yields = yields;
  // The layout may hold the earlier minimum width; this makes it ask minimumSizeHint() again.
  updateGeometry();
}

QSize StatusText::minimumSizeHint() const {
  const QSize full = QLabel::minimumSizeHint();
  if (!_yields) return full;
  // A few characters and the ellipsis stay.
  const int few = fontMetrics().horizontalAdvance(QStringLiteral("坐标系：…")) +
                  contentsMargins().left() + contentsMargins().right();
  // The smaller of the two widths, so a short text is not forced wider: with 40 px needed and 60
  // px for the sample, the minimum is 40.
  return {std::min(full.width(), few), full.height()};
}

QString StatusText::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void StatusText::paintEvent(QPaintEvent* event) {
  // QLabel would clip a text that is too long, without an ellipsis, so a yielding text is drawn
  // here from shownText(), the same string the tooltip test compares.
  if (!_yields) return QLabel::paintEvent(event);
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

bool StatusText::event(QEvent* event) {
  // A cut text shows the whole of it on hover.
  if (_yields && event->type() == QEvent::ToolTip) {
    if (shownText() == text()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    }
    // Reports the event as handled in both cases, so QLabel does not add a tooltip of its own.
    return true;
  }
  return QLabel::event(event);
}

void StatusText::restyle() {
  QFont f = statusFont(this, true);
  // Qt 6.4 has no switch for tabular figures; the coordinates take the fixed-pitch hint so the
  // digits keep their places as the pointer moves.
  if (_tabular) f.setStyleHint(QFont::Monospace, QFont::PreferMatch);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, statusColor(this, StatusColor::textSecondary));
  setPalette(pal);
}

// ---- StatusChipButton -----------------------------------------------------------------------

StatusChipButton::StatusChipButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // A tap leaves the keyboard focus with the widget that had it.
  setFocusPolicy(Qt::NoFocus);
}

QFont StatusChipButton::chipFont(bool bold) const { return statusFont(this, bold); }

namespace {

// Mixes all four channels, alpha included: t = 0 gives a, t = 1 gives b, and alpha 0.08 to 0.18 at
// t = 0.5 gives 0.13.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                          mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

}  // namespace

StatusChipButton::Look StatusChipButton::painted() const {
  // Outside an animation the look is computed afresh, so a repaint after a theme change takes the
  // new colours without any stored look to reset.
  return _lookAnim && _lookAnim->isRunning() ? _current : look();
}

void StatusChipButton::beginLookChange() {
  if (!isVisible()) return;  // nothing shown yet: the new look appears at once
  // Starting from painted() lets a change that interrupts a running animation go on from the
  // blended colours and not jump back to a full look.
  _from = painted();
  // painted() returns _current as soon as the animation runs, so it must hold the old look before
  // the first step arrives.
  _current = _from;
  _lookAnim = std::make_unique<AppAnimation>(
      kAnimationMs, QEasingCurve::InOutCubic,
      [this](double t) {
        // The target is read again at each step. The caller alters its state after this method
        // returns, so a target taken earlier would still be the old look.
        const Look to = look();
        _current = {lerpColor(_from.fill, to.fill, t), lerpColor(_from.border, to.border, t),
                    lerpColor(_from.icon, to.icon, t), lerpColor(_from.text, to.text, t),
                    t < 0.5 ? _from.bold : to.bold};
        update();
      },
      [this] { update(); });
  _lookAnim->start();
}

QSize StatusChipButton::sizeHint() const {
  // Measured in bold even when the text is drawn normal, so switching a chip on or off does not
  // change its width. A 30 px text gives 8 + 8 + 14 + 4 + 30 = 64 px.
  const QFontMetrics fm(chipFont(true));
  return {kChipPadding * 2 + kChipIcon + kChipGap + fm.horizontalAdvance(text()), kChipHeight};
}

void StatusChipButton::paintEvent(QPaintEvent*) {
  const Look l = painted();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px border on whole pixels and keeps its outer half from being
  // cut off.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(l.border, 1));
  p.setBrush(l.fill);
  p.drawRoundedRect(box, 8, 8);
  const int iconY = (height() - kChipIcon) / 2;
  p.drawPixmap(QPoint(kChipPadding, iconY),
               renderAppIcon(iconDescription(), kChipIcon, l.icon, kAppIconStrokeWidth,
                             devicePixelRatioF()));
  p.setFont(chipFont(l.bold));
  p.setPen(l.text);
  // The text starts at 8 + 14 + 4 = 26 and keeps 8 px free on the right, which at the hinted width
  // leaves exactly the measured bold width.
  const QRect textRect(kChipPadding + kChipIcon + kChipGap, 0,
                       width() - kChipPadding * 2 - kChipIcon - kChipGap, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- ToggleChip -----------------------------------------------------------------------------

ToggleChip::ToggleChip(AppIconDescription icon, const QString& label, QWidget* parent)
    : StatusChipButton(parent), _iconDesc(std::move(icon)) {
  setText(label);
}

void ToggleChip::setActive(bool active) {
  // Without this test each refresh with an unchanged value would start a new animation.
  if (_active == active) return;
  beginLookChange();
  _active = active;
  update();
}

void ToggleChip::setLabel(const QString& label) {
  if (label == text()) return;
  setText(label);
  // The width hint depends on the text, so the layout must ask for it again.
  updateGeometry();
}

StatusChipButton::Look ToggleChip::look() const {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  if (_active) {
    return {appColorAt(t.primary, t.isDark() ? 0.22 : 0.12), appColorAt(t.secondary, 0.34),
            t.secondary, t.secondary, true};
  }
  return {t.fieldFill, t.border, t.textSecondary, t.textSecondary, false};
}

// ---- AreaChip -------------------------------------------------------------------------------

AreaChip::AreaChip(MapPreferences& prefs, QWidget* parent)
    : StatusChipButton(parent), _prefs(prefs) {
  // Steps 0, 1, 2 and back to 0. The handler writes the preference and nothing else; this chip
  // then updates through the notifier connected below, like any other area chip on the same
  // preferences. The preferences are held by reference and must outlive the chip.
  connect(this, &QAbstractButton::clicked, this,
          [this] { _prefs.setAreaUnit((_prefs.areaUnit().value() + 1) % 3); });
  connect(&prefs.areaUnit(), &NotifierBase::changed, this, &AreaChip::refresh);
  connect(&prefs.areaMode(), &NotifierBase::changed, this, &AreaChip::refresh);
}

void AreaChip::setValues(const QString& label, double ellipsoidalM2, std::optional<double> planarM2,
                         bool planarApproximate, StatusColor color) {
  _label = label;
  _ellipsoidalM2 = ellipsoidalM2;
  _planarM2 = planarM2;
  _approximate = planarApproximate;
  _color = color;
  refresh();
}

void AreaChip::refresh() {
  // The planar basis needs both the preference and a planar value; without the value the chip
  // falls back to the ellipsoidal area and its tooltip says so.
  const bool planar = _prefs.areaMode().value() == 1 && _planarM2.has_value();
  const double value = planar ? *_planarM2 : _ellipsoidalM2;
  QString label = _label;
  if (planar && _approximate) {
    // Marks the first 面积 in the label, two characters long, as approximate: 图层面积 becomes 图层近似面积. A
    // label without that word stays as it is.
    const int at = label.indexOf(QStringLiteral("面积"));
    if (at >= 0) label.replace(at, 2, QStringLiteral("近似面积"));
  }
  const QString next =
      label + QLatin1Char(' ') + StatusBar::_fmtAreaUnit(_prefs.areaUnit().value(), value);
  QString basis;
  if (planar && _approximate) {
    basis = QStringLiteral("快速近似面积（源坐标面积计算完成后自动刷新）");
  } else if (planar) {
    basis = QStringLiteral("投影平面面积（源坐标系，与 ArcGIS Shape_Area 同口径）");
  } else {
    basis = QStringLiteral("椭球面积（真实地表面积）");
  }
  setToolTip(QStringLiteral("点击切换单位：亩 / 公顷 / 平方米\n当前口径：") + basis);
  if (next != text()) {
    setText(next);
    updateGeometry();
  }
  // Needed even when the text is the same, because setValues() may have changed the colour role
  // alone.
  update();
}

StatusChipButton::Look AreaChip::look() const {
  const QColor c = statusColor(this, _color);
  return {appColorAt(c, 0.08), appColorAt(c, 0.18), c,
          statusColor(this, StatusColor::textSecondary), true};
}

AppIconDescription AreaChip::iconDescription() const { return StatusIcons::circle(); }

// ---- AreaModeChip ---------------------------------------------------------------------------

AreaModeChip::AreaModeChip(MapPreferences& prefs, QWidget* parent)
    : ToggleChip(StatusIcons::area(), QStringLiteral("椭球"), parent), _prefs(prefs) {
  connect(this, &QAbstractButton::clicked, this,
          [this] { _prefs.toggleAreaModePreference(_planarAvailable); });
  connect(&prefs.areaMode(), &NotifierBase::changed, this, &AreaModeChip::refresh);
}

void AreaModeChip::setValues(bool planarAvailable, bool planarApproximate) {
  _planarAvailable = planarAvailable;
  _approximate = planarApproximate;
  refresh();
}

void AreaModeChip::refresh() {
  // Same rule as in AreaChip::refresh(), so chip and figures agree: with the planar preference set
  // but no planar area, this shows 椭球 and stays inactive.
  const bool planar = _prefs.areaMode().value() == 1 && _planarAvailable;
  setLabel(planar && _approximate ? QStringLiteral("近似")
           : planar               ? QStringLiteral("平面")
                                  : QStringLiteral("椭球"));
  if (!_planarAvailable) {
    setToolTip(QStringLiteral("当前图层没有可用平面面积"));
  } else if (_approximate && planar) {
    setToolTip(QStringLiteral("当前为快速近似面积，源坐标面积计算完成后会自动刷新"));
  } else {
    setToolTip(QStringLiteral("点击切换口径：椭球 / 平面"));
  }
  setActive(planar);
}

// ---- ColorChip ------------------------------------------------------------------------------

ColorChip::ColorChip(const QString& label, QWidget* parent) : StatusChipButton(parent) {
  setText(label);
}

void ColorChip::setColor(const QColor& color) {
  if (_color == color) return;
  _color = color;
  update();
}

QSize ColorChip::sizeHint() const { return StatusChipButton::sizeHint(); }

StatusChipButton::Look ColorChip::look() const {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  return {t.fieldFill, t.border, t.textSecondary, t.textSecondary, false};
}

void ColorChip::paintEvent(QPaintEvent*) {
  // Uses look() directly, since a colour chip never calls beginLookChange() and has no blend to
  // show.
  const Look l = look();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(l.border, 1));
  p.setBrush(l.fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  // The swatch fills the icon's place: a 13 px square set in by half a pixel, which with its 1 px
  // outline covers 14 px.
  const QRectF swatch(kChipPadding + 0.5, (height() - kChipIcon) / 2.0 + 0.5, kChipIcon - 1,
                      kChipIcon - 1);
  p.setBrush(_color);
  p.drawRoundedRect(swatch, 4, 4);
  p.setFont(chipFont(false));
  p.setPen(l.text);
  p.drawText(QRect(kChipPadding + kChipIcon + kChipGap, 0, width(), height()),
             Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- StatusSep ------------------------------------------------------------------------------

StatusSep::StatusSep(QWidget* parent) : QWidget(parent) { setFixedSize(1, 16); }

void StatusSep::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The colour is read at each paint, so the divider needs no restyling.
  p.fillRect(rect(), AppWorkbenchTheme::of(this).divider);
}

}  // namespace terrakit
