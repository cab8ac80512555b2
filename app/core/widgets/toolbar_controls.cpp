/*
 * Draws and drives the toolbar's buttons, selection chip and separator. A control reads the label
 * mode from its nearest ToolbarLabelScope when it is built or reparented, and the scope pushes
 * later changes through applyShowLabels(). Size hints and painting share the same font and spacing
 * helpers and must stay in step, or labels are cut. The two menu buttons build a new QMenu at each
 * opening and use ToolbarMenuToggle in a fixed order: watch() on the new menu, onPress() at a
 * mouse press, takeSwallow() at the click.
 */
#include "core/widgets/toolbar_controls.h"

#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_icon_registry.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <utility>

namespace terrakit {

namespace {

// Also the width of a button without its label, which makes it a 32 × 32 square.
constexpr int kHeight = 32;
constexpr int kPadding = 10;
constexpr int kGap = 6;
constexpr double kLabelledIcon = 16;
constexpr double kIconOnly = 18;

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

// Used for both measuring and painting, so a size hint matches the drawn text. The size is held at
// 1 or more because QFont does not accept a pixel size of zero or less.
QFont smallFont(const QWidget* w) {
  QFont f = w->font();
  f.setPixelSize(std::max(1, int(std::lround(uiMetrics(w).labelFontSize * appTextScaleOf(w)))));
  return f;
}

// A text's width as drawn, rounded up: QFontMetrics rounds to the nearest pixel, and a text
// given room a fraction short of its width is cut with an ellipsis.
int textWidth(const QFont& font, const QString& text) {
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Renders at the device's pixel ratio to stay sharp on high-density screens. The target is in
// logical units and the source is the whole pixmap in its own pixels, so the icon covers size ×
// size whatever the ratio.
void drawIcon(QPainter& p, const AppIconDescription& icon, QPointF topLeft, double size,
              const QColor& color) {
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  QPixmap pm = renderAppIcon(icon, size, color, kAppIconStrokeWidth, dpr);
  p.drawPixmap(QRectF(topLeft, QSizeF(size, size)), pm, QRectF(pm.rect()));
}

// Icon and label centred in `rect`; the label cut with an ellipsis to what is left.
void drawIconAndLabel(QPainter& p, const QWidget* w, QRectF rect, const AppIconDescription& icon,
                      const QString& label, const QColor& fg, bool showLabel,
                      const AppIconDescription* trailing = nullptr) {
  // Without a label, `trailing` is not drawn either; ToolbarMoreBtn therefore places its own
  // chevron in that mode.
  if (!showLabel) {
    const double s = kIconOnly;
    drawIcon(p, icon, rect.center() - QPointF(s / 2, s / 2), s, fg);
    return;
  }
  const QFont font = smallFont(w);
  const QFontMetrics fm(font);
  const double trailingW = trailing ? 10 + 2 : 0;
  // What the label may use: a 100 px button leaves 100 - 20 - 16 - 6 = 58 px, or 46 px with a
  // trailing icon, which takes 10 px plus a 2 px gap. The lower bound of 0 covers a button
  // narrower than its fixed parts.
  const double avail =
      std::max(0.0, rect.width() - 2 * kPadding - kLabelledIcon - kGap - trailingW);
  const QString text = fm.elidedText(label, Qt::ElideRight, int(avail));
  const double width = kLabelledIcon + kGap + fm.horizontalAdvance(text) + trailingW;
  double x = rect.center().x() - width / 2;
  drawIcon(p, icon, QPointF(x, rect.center().y() - kLabelledIcon / 2), kLabelledIcon, fg);
  x += kLabelledIcon + kGap;
  p.setFont(font);
  p.setPen(fg);
  p.drawText(QRectF(x, rect.top(), fm.horizontalAdvance(text) + 1, rect.height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  if (trailing) {
    x += fm.horizontalAdvance(text) + 2;
    drawIcon(p, *trailing, QPointF(x, rect.center().y() - 5), 10, fg);
  }
}

// The counterpart of the sum in drawIconAndLabel(): a text 41.2 px wide counts as 42 and gives 20
// + 16 + 6 + 42 = 84. `extra` must equal the room taken by a trailing icon, or the label is cut at
// its preferred size.
int labelledWidth(const QWidget* w, const QString& label, int extra = 0) {
  return 2 * kPadding + int(kLabelledIcon) + kGap + textWidth(smallFont(w), label) + extra;
}

void paintBackground(QPainter& p, const QRectF& r, const QColor& bg) {
  if (bg.alpha() == 0) return;
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(r, 8, 8);
}

}  // namespace

// ---- Menu toggle ---------------------------------------------------------------------------

void ToolbarMenuToggle::watch(QMenu* menu, QWidget* button) {
  // A press outside an open menu closes it, and where that press also reaches the button, its
  // click would open the menu again. So a close with the left button down over the button is
  // remembered. The lambda uses `this`, so the toggle must live as long as the button, which holds
  // it as a member.
  QObject::connect(menu, &QMenu::aboutToHide, button, [this, button] {
    const bool pressedOnButton = (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
                                 button->rect().contains(button->mapFromGlobal(QCursor::pos()));
    if (!pressedOnButton) return;
    _closedByPress = true;
    // Runs on the next pass of the event loop. If the press is not passed on to the button, the
    // mark is gone by then and the next click opens the menu as usual.
    QTimer::singleShot(0, button, [this] { _closedByPress = false; });
  });
}

// Turns the mark into a pending swallow, because the click follows only at the release, after the
// timer has cleared the mark.
void ToolbarMenuToggle::onPress() {
  if (_closedByPress) _swallowClick = true;
  _closedByPress = false;
}

// Reads and clears in one step, so one press costs at most one click.
bool ToolbarMenuToggle::takeSwallow() { return std::exchange(_swallowClick, false); }

// ---- Label scope ---------------------------------------------------------------------------

ToolbarLabelScope::ToolbarLabelScope(bool showLabels, QWidget* parent)
    : QWidget(parent), _showLabels(showLabels) {}

void ToolbarLabelScope::setShowLabels(bool show) {
  if (show == _showLabels) return;
  _showLabels = show;
  reapply();
}

// Asks for the nearest scope of each control instead of passing on _showLabels, so controls inside
// a nested scope keep that scope's mode. Qt sends ParentChange only to the widget that is moved,
// so controls inside a moved container are not told by that event.
void ToolbarLabelScope::reapply() {
  const QList<QWidget*> inside = findChildren<QWidget*>();
  for (QWidget* w : inside) {
    if (auto* control = dynamic_cast<ToolbarLabelledControl*>(w)) {
      control->applyShowLabels(showLabelsOf(w));
    }
  }
}

// The search starts at the parent, so a scope does not answer for itself. With no scope above, or
// a null widget, labels are shown.
bool ToolbarLabelScope::showLabelsOf(const QWidget* widget) {
  for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<const ToolbarLabelScope*>(w)) return scope->showLabels();
  }
  return true;
}

namespace ToolbarIcons {

// Two curves fall from the tip at (12, 3) to x 18 and x 6 at y 13.8, where a half circle of radius
// 6 joins them.
AppIconDescription drop() {
  return appStrokedIcon(
      {appSvgPath("M12 3c3.5 4.2 6 7.6 6 10.8A6 6 0 0 1 6 13.8C6 10.6 8.5 7.2 12 3z")});
}

AppIconDescription layers() {
  return appStrokedIcon({appSvgPath("M12 3 3 7.5l9 4.5 9-4.5z"), appSvgPath("m3 12 9 4.5 9-4.5"),
                         appSvgPath("m3 16.5 9 4.5 9-4.5")});
}

AppIconDescription chevronDown() { return appStrokedIcon({appSvgPath("m6 9 6 6 6-6")}); }

}  // namespace ToolbarIcons

// ---- Button --------------------------------------------------------------------------------

ToolbarBtn::ToolbarBtn(AppIconDescription icon, QString label, QColor accent,
                       std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      _icon(std::move(icon)),
      _label(std::move(label)),
      _accent(accent),
      _onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("toolbarBtn"));
  setText(_label);
  setFixedHeight(kHeight);
  // Fixed at construction: a button made without a callback is disabled and keeps the arrow
  // cursor.
  const bool enabled = bool(_onTap);
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover);
  refreshTooltip();
  // The parent is set by the base constructor, when this class's event() cannot be reached yet, so
  // the scope has to be read here once.
  _showLabels = ToolbarLabelScope::showLabelsOf(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onTap) _onTap();
  });
}

void ToolbarBtn::setTooltipText(std::optional<QString> text) {
  _tooltipText = std::move(text);
  refreshTooltip();
}

void ToolbarBtn::setTooltipDelay(std::optional<int> ms) { _tooltipDelay = ms; }

void ToolbarBtn::setActive(bool active) {
  if (_active == active) return;
  _active = active;
  update();
}

// Only a missing text falls back to the label; a text that is set but empty stays empty, and Qt
// then shows no tooltip.
void ToolbarBtn::refreshTooltip() { setToolTip(_tooltipText.value_or(_label)); }

QColor ToolbarBtn::foregroundColor() const {
  if (!hasOperation()) return QColor::fromRgba(kDisabledForeground);
  if (_active || _hovered) return _accent;
  return QColor::fromRgba(kForeground);
}

// Active wins over hovered: an active button keeps the 0.16 tint under the pointer instead of
// dropping to 0.12.
QColor ToolbarBtn::backgroundColor() const {
  if (!hasOperation() || !(_active || _hovered)) return Qt::transparent;
  return withAlpha(_accent, _active ? 0.16 : 0.12);
}

QSize ToolbarBtn::sizeHint() const {
  return _showLabels ? QSize(labelledWidth(this, _label), kHeight) : QSize(kHeight, kHeight);
}

void ToolbarBtn::applyShowLabels(bool show) {
  if (show == _showLabels) return;
  _showLabels = show;
  // The layout asks for sizeHint() again after this, so the flag has to be changed first.
  updateGeometry();
  update();
}

void ToolbarBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintBackground(p, rect(), backgroundColor());
  if (hasOperation() && _pressed) {
    // Press feedback: the content shrinks slightly.
    const QPointF c = QRectF(rect()).center();
    // Scales about the centre: a point 10 px away from it is drawn 9.4 px away. The background is
    // already painted, so it keeps its full size.
    p.translate(c);
    p.scale(0.94, 0.94);
    p.translate(-c);
  }
  drawIconAndLabel(p, this, rect(), _icon, _label, foregroundColor(), _showLabels);
}

bool ToolbarBtn::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      _hovered = true;
      update();
      break;
    case QEvent::Leave:
      _hovered = false;
      // Leaving with the mouse button held also ends the press look, and a tooltip still waiting
      // is dropped.
      _pressed = false;
      _tooltipTimer.stop();
      update();
      break;
    case QEvent::ParentChange:
      applyShowLabels(ToolbarLabelScope::showLabelsOf(this));
      break;
    case QEvent::ToolTip:
      // Qt sends this event after its own waiting time, so _tooltipDelay comes on top of it.
      // Returning true keeps the base class from showing the tooltip at once.
      if (_tooltipDelay) {
        _tooltipTimer.start(*_tooltipDelay, [this] {
          if (_hovered) QToolTip::showText(QCursor::pos(), toolTip(), this);
        });
        return true;
      }
      break;
    default:
      break;
  }
  return QAbstractButton::event(event);
}

void ToolbarBtn::mousePressEvent(QMouseEvent* event) {
  if (hasOperation() && event->button() == Qt::LeftButton) {
    _pressed = true;
    update();
  }
  QAbstractButton::mousePressEvent(event);
}

void ToolbarBtn::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before the base class runs, since that emits clicked() and so calls _onTap. A callback
  // that opens a dialog would otherwise leave the button drawn as pressed.
  _pressed = false;
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

// ---- Opacity button ------------------------------------------------------------------------

QString toolbarOpacityPercent(double value) {
  // std::lround takes halves away from zero.
  return QString::number(std::lround(value * 100)) + QStringLiteral("%");
}

ToolbarOpacityBtn::ToolbarOpacityBtn(double value, QColor accent,
                                     std::function<void(double)> onChanged, QWidget* parent)
    : QAbstractButton(parent),
      _fieldValue(value),
      _value(value),
      _accent(accent),
      _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("toolbarOpacityBtn"));
  setText(QStringLiteral("透明度"));
  setToolTip(QStringLiteral("不透明度"));
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  _showLabels = ToolbarLabelScope::showLabelsOf(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_menuToggle.takeSwallow()) return;
    toggleMenu();
  });
}

// Compares with the last value given from outside, not with the slider's value. With 0.5 given and
// the slider dragged to 0.8, another 0.5 from an owner that has not caught up does not pull the
// slider back.
void ToolbarOpacityBtn::setFieldValue(double value) {
  if (value == _fieldValue) return;
  _fieldValue = value;
  _value = value;
  if (_slider) {
    // Without the blocker, setValue() would run changeValue() and report the owner's own value
    // back to it, rounded to a slider step.
    const QSignalBlocker block(_slider);
    _slider->setValue(int(std::lround(std::clamp(value, 0.0, 1.0) * kSliderSteps)));
  }
  if (_percent) _percent->setText(percentText());
}

// Leaves _fieldValue alone, so setFieldValue() can still tell a new outside value from a repeated
// one.
void ToolbarOpacityBtn::changeValue(double value) {
  _value = value;
  if (_percent) _percent->setText(percentText());
  if (_onChanged) _onChanged(value);
}

QString ToolbarOpacityBtn::percentText() const { return toolbarOpacityPercent(_value); }

QColor ToolbarOpacityBtn::foregroundColor() const {
  return _hovered ? QColor::fromRgba(ToolbarColors::opacityAccent)
                  : QColor::fromRgba(ToolbarColors::foreground);
}

QColor ToolbarOpacityBtn::backgroundColor() const {
  return _hovered ? withAlpha(QColor::fromRgba(ToolbarColors::opacityAccent), 0.12)
                  : QColor(Qt::transparent);
}

QSize ToolbarOpacityBtn::sizeHint() const {
  return _showLabels ? QSize(labelledWidth(this, text()), kHeight) : QSize(kHeight, kHeight);
}

void ToolbarOpacityBtn::applyShowLabels(bool show) {
  if (show == _showLabels) return;
  _showLabels = show;
  updateGeometry();
  update();
}

void ToolbarOpacityBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintBackground(p, rect(), backgroundColor());
  drawIconAndLabel(p, this, rect(), ToolbarIcons::drop(), text(), foregroundColor(), _showLabels);
}

bool ToolbarOpacityBtn::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      _hovered = true;
      update();
      break;
    case QEvent::Leave:
      _hovered = false;
      update();
      break;
    case QEvent::ParentChange:
      applyShowLabels(ToolbarLabelScope::showLabelsOf(this));
      break;
    case QEvent::MouseButtonPress:
      // Must come before the base class handles the press, so that the swallow is already set when
      // clicked() arrives.
      _menuToggle.onPress();
      break;
    default:
      break;
  }
  return QAbstractButton::event(event);
}

void ToolbarOpacityBtn::toggleMenu() {
  if (_menu && _menu->isVisible()) {
    _menu->close();
    return;
  }
  // The old menu takes its slider and percent label with it; both pointers are set again below.
  // Building anew also starts the slider from the current _value.
  delete _menu;
  _menu = new QMenu(this);
  _menu->setObjectName(QStringLiteral("toolbarOpacityMenu"));
  _menu->setFixedWidth(kMenuWidth);
  _menuToggle.watch(_menu, this);
  auto* box = new QWidget(_menu);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 8, 12, 8);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("不透明度"), box));
  row->addStretch(1);
  _percent = new QLabel(percentText(), box);
  _percent->setObjectName(QStringLiteral("toolbarOpacityPercent"));
  row->addWidget(_percent);
  col->addLayout(row);
  _slider = new QSlider(Qt::Horizontal, box);
  _slider->setObjectName(QStringLiteral("toolbarOpacitySlider"));
  // The range comes first because setValue() limits to the range in force, which is 0 to 99 on a
  // new slider. The signal is connected after both, so opening the menu reports no change.
  _slider->setRange(0, kSliderSteps);
  _slider->setValue(int(std::lround(std::clamp(_value, 0.0, 1.0) * kSliderSteps)));
  _slider->setTracking(true);
  col->addWidget(_slider);
  // Every position while dragging reaches the layer, not only the last one.
  connect(_slider, &QSlider::valueChanged, this,
          [this](int v) { changeValue(double(v) / kSliderSteps); });
  auto* action = new QWidgetAction(_menu);
  action->setDefaultWidget(box);
  _menu->addAction(action);
  // popup() returns at once, unlike exec(), so everything after this arrives through signals. The
  // menu opens at the lower left corner of the button.
  _menu->popup(mapToGlobal(QPoint(0, height())));
}

// ---- Overflow button -----------------------------------------------------------------------

ToolbarMoreBtn::ToolbarMoreBtn(QList<ToolbarMoreEntry> entries, QColor accent,
                               AppIconDescription icon, QString label, QWidget* parent)
    : QAbstractButton(parent),
      _entries(std::move(entries)),
      _accent(accent),
      _icon(std::move(icon)),
      _label(std::move(label)) {
  setObjectName(QStringLiteral("toolbarMoreBtn"));
  setText(_label);
  setToolTip(_label);
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  _showLabels = ToolbarLabelScope::showLabelsOf(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_menuToggle.takeSwallow()) return;
    toggleMenu();
  });
}

bool ToolbarMoreBtn::isMenuOpen() const { return _menu && _menu->isVisible(); }

QSize ToolbarMoreBtn::sizeHint() const {
  // The 12 is the chevron's 10 px plus its 2 px gap, as in drawIconAndLabel().
  return _showLabels ? QSize(labelledWidth(this, _label, 12), kHeight) : QSize(kHeight, kHeight);
}

void ToolbarMoreBtn::applyShowLabels(bool show) {
  if (show == _showLabels) return;
  _showLabels = show;
  updateGeometry();
  update();
}

void ToolbarMoreBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppIconDescription chevron = ToolbarIcons::chevronDown();
  if (_showLabels) {
    drawIconAndLabel(p, this, rect(), _icon, _label, _accent, true, &chevron);
    return;
  }
  const QRectF box(QRectF(rect()).center() - QPointF(kHeight / 2.0, kHeight / 2.0),
                   QSizeF(kHeight, kHeight));
  drawIcon(p, _icon, box.center() - QPointF(kIconOnly / 2, kIconOnly / 2), kIconOnly, _accent);
  // In the 32 px box the chevron spans 21 to 31 both ways and the icon 7 to 25, so the chevron
  // sits over the icon's lower right corner.
  drawIcon(p, chevron, box.bottomRight() - QPointF(11, 11), 10, _accent);
}

bool ToolbarMoreBtn::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    applyShowLabels(ToolbarLabelScope::showLabelsOf(this));
  } else if (event->type() == QEvent::MouseButtonPress) {
    _menuToggle.onPress();
  }
  return QAbstractButton::event(event);
}

void ToolbarMoreBtn::toggleMenu() {
  if (isMenuOpen()) {
    _menu->close();
    return;
  }
  delete _menu;
  _menu = new QMenu(this);
  _menu->setObjectName(QStringLiteral("toolbarMoreMenu"));
  QFont font = _menu->font();
  // A text scale of 1.25 gives 17.5, which is rounded to 18 px.
  font.setPixelSize(std::max(1, int(std::lround(14 * appTextScaleOf(this)))));
  font.setWeight(QFont::Medium);
  _menu->setFont(font);
  _menuToggle.watch(_menu, this);
  for (const ToolbarMoreEntry& entry : _entries) {
    QAction* action = _menu->addAction(appQIcon(entry.icon, 17, _accent), entry.label);
    // Copied into the lambda, so the action does not depend on the list entry staying in place. An
    // entry without an operation is still listed and does nothing.
    const auto op = entry.operation;
    connect(action, &QAction::triggered, this, [op] {
      if (op) op();
    });
  }
  _menu->popup(mapToGlobal(QPoint(0, height())));
}

// ---- Selection chip ------------------------------------------------------------------------

ToolbarSelectionChip::ToolbarSelectionChip(QString text, QWidget* parent)
    : QWidget(parent), _text(std::move(text)) {
  setObjectName(QStringLiteral("toolbarSelectionChip"));
  setFixedHeight(28);
  setMaximumWidth(kMaxWidth);
  _showLabels = ToolbarLabelScope::showLabelsOf(this);
  refreshToolTip();
}

// The full text is offered only when the chip does not show it whole. That depends on the width,
// so this runs again at each resize and label change.
void ToolbarSelectionChip::refreshToolTip() {
  setToolTip(!_showLabels || shownText() != _text ? _text : QString());
}

QString ToolbarSelectionChip::shownText() const {
  if (!_showLabels) return {};
  const QFontMetrics fm(smallFont(this));
  // Left margin 8, icon 14, gap 4 and right margin 8 take 34 px, so a chip 100 px wide leaves 66
  // for the text. sizeHint() and paintEvent() repeat these numbers and must change with them.
  const int avail = std::min(width(), kMaxWidth) - 8 - 14 - 4 - 8;
  return fm.elidedText(_text, Qt::ElideRight, std::max(0, avail));
}

QSize ToolbarSelectionChip::sizeHint() const {
  if (!_showLabels) return QSize(30, 28);
  return QSize(std::min(kMaxWidth, 8 + 14 + 4 + textWidth(smallFont(this), _text) + 8), 28);
}

void ToolbarSelectionChip::applyShowLabels(bool show) {
  if (show == _showLabels) return;
  _showLabels = show;
  refreshToolTip();
  updateGeometry();
  update();
}

void ToolbarSelectionChip::resizeEvent(QResizeEvent*) { refreshToolTip(); }

void ToolbarSelectionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tint = QColor::fromRgba(ToolbarColors::opacityAccent);
  paintBackground(p, rect(), withAlpha(tint, 0.08));
  const QColor fg = QColor::fromRgba(ToolbarColors::foreground);
  if (!_showLabels) {
    drawIcon(p, ToolbarIcons::layers(), QRectF(rect()).center() - QPointF(7, 7), 14, tint);
    return;
  }
  drawIcon(p, ToolbarIcons::layers(), QPointF(8, height() / 2.0 - 7), 14, tint);
  p.setFont(smallFont(this));
  p.setPen(fg);
  p.drawText(QRectF(26, 0, width() - 26 - 8, height()),
             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

bool ToolbarSelectionChip::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    applyShowLabels(ToolbarLabelScope::showLabelsOf(this));
  }
  return QWidget::event(event);
}

// ---- Separator -----------------------------------------------------------------------------

ToolbarSep::ToolbarSep(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toolbarSep"));
  setFixedSize(9, 20);
}

void ToolbarSep::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // At the fixed width of 9 the line runs from x 4 to 5, exactly one logical pixel, so its edges
  // are not blurred at a ratio of 1.
  p.fillRect(QRectF(width() / 2.0 - 0.5, 0, 1, height()), QColor(0xE4, 0xE7, 0xEC));
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("toolbar_controls",
                                           {{"ToolbarIcons::drop", &ToolbarIcons::drop},
                                            {"ToolbarIcons::layers", &ToolbarIcons::layers},
                                            {"ToolbarIcons::chevronDown",
                                             &ToolbarIcons::chevronDown}});
}  // namespace

}  // namespace terrakit
