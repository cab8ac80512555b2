/*
 * Paints the small controls of the layer panel and describes their icons. The header button, the
 * eye switch and the splitter share one pattern: pointer events set the goal of a HoverFade, the
 * fade moves its value between 0 and 1 and asks for a repaint, and paintEvent() mixes colours or
 * sizes from that value. Clicks and drags are passed to callbacks supplied by the owner, who
 * decides what they change. The grip and the mini icon are drawn without any reaction to the
 * pointer.
 */
#include "core/widgets/layer_panel_controls.h"

#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon_registry.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

using A = QPair<QString, QString>;

// Works like the helper of the same name in the layer action icons; the anonymous namespaces keep
// the two apart when linking.
AppSvgElement el(const char* tag, QList<A> attrs) {
  attrs.append({QStringLiteral("stroke"), QStringLiteral("currentColor")});
  attrs.append({QStringLiteral("strokeLinecap"), QStringLiteral("round")});
  attrs.append({QStringLiteral("strokeLinejoin"), QStringLiteral("round")});
  return {QString::fromLatin1(tag), attrs};
}

AppSvgElement path(const char* d) { return el("path", {A("d", QString::fromLatin1(d))}); }

// Linear blend of each channel, alpha included: t = 0 gives `a`, t = 1 gives `b`. The clamp keeps
// t from pushing a channel beyond the two colours. Alpha is blended separately from the other
// channels, so a blend that starts at transparent black passes through dark tones;
// HeaderIconBtn::paintEvent() avoids that.
QColor mix(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// fromRgba() reads 0xAARRGGBB, so the leading FF means opaque. These two colours do not follow the
// theme; the widgets vary just their strength.
const QColor kAccentBlue = QColor::fromRgba(0xFF0B63F6);
const QColor kGrey = QColor::fromRgba(0xFF98A2B3);

}  // namespace

namespace LayerPanelIcons {

// The same drawing as LayerActionIcons::layers(), kept separately: a change to one does not reach
// the other. The same holds for picture() and eye().
AppIconDescription layers() {
  return {path("M12 3.5 21 8l-9 4.5L3 8Z"), path("M3 12l9 4.5 9-4.5"), path("M3 16l9 4.5 9-4.5")};
}

AppIconDescription picture() {
  return {
      el("rect", {A("x", "3.5"), A("y", "4.5"), A("width", "17"), A("height", "15"), A("rx", "2")}),
      el("circle", {A("cx", "9"), A("cy", "9.5"), A("r", "1.6")}),
      path("M20.5 15.5 15.5 10.5 6 19.5")};
}

// Four 7-unit squares with a gap of 3: 3.5 + 7 + 3 = 13.5 is where the second column and row
// start.
AppIconDescription tile() {
  return {
      el("rect", {A("x", "3.5"), A("y", "3.5"), A("width", "7"), A("height", "7"), A("rx", "1.2")}),
      el("rect",
         {A("x", "13.5"), A("y", "3.5"), A("width", "7"), A("height", "7"), A("rx", "1.2")}),
      el("rect",
         {A("x", "3.5"), A("y", "13.5"), A("width", "7"), A("height", "7"), A("rx", "1.2")}),
      el("rect",
         {A("x", "13.5"), A("y", "13.5"), A("width", "7"), A("height", "7"), A("rx", "1.2")})};
}

// The waves are arcs around the circle's centre (12, 10), with radii 5.4 and 9.4. The left ones
// are drawn upwards and the right ones downwards; with the same sweep flag, that is what makes
// both sides bulge outwards.
AppIconDescription antenna() {
  return {path("M12 12v9"),
          path("M9 21h6"),
          el("circle", {A("cx", "12"), A("cy", "10"), A("r", "1.8")}),
          path("M8.2 13.8a5.4 5.4 0 0 1 0-7.6"),
          path("M15.8 6.2a5.4 5.4 0 0 1 0 7.6"),
          path("M5.4 16.6a9.4 9.4 0 0 1 0-13.2"),
          path("M18.6 3.4a9.4 9.4 0 0 1 0 13.2")};
}

AppIconDescription eye() {
  return {path("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"),
          el("circle", {A("cx", "12"), A("cy", "12"), A("r", "3")})};
}

// The outline is split into two pieces with gaps where the slash crosses it, and just half of the
// pupil is drawn, so the slash stays readable.
AppIconDescription eyeOff() {
  return {path("M4 4l16 16"),
          path("M9.9 5.8A9.6 9.6 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.6 3.4"),
          path("M6.3 7.6A15.5 15.5 0 0 0 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.2-1"),
          path("M9.9 9.9a3 3 0 0 0 4.2 4.2")};
}

// The space that ends the first literal separates the two flags of the last arc, 0 and 1.
AppIconDescription folder() {
  return {
      path("M3.5 7.5a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 2h-13a2 2 0 0 "
           "1-2-2Z")};
}

// The sides start at x = 4.5 and 19.5, the ends of the ellipse (12 ± 7.5). The last path repeats
// the bottom curve 6 units higher as a dividing ring.
AppIconDescription database() {
  return {el("ellipse", {A("cx", "12"), A("cy", "6"), A("rx", "7.5"), A("ry", "2.8")}),
          path("M4.5 6v12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8V6"),
          path("M4.5 12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8")};
}

// The page outline stops at (18, 11) and (13, 20.5) to leave room for the clock of radius 4 around
// (17, 17).
AppIconDescription recentFiles() {
  return {path("M13 20.5H6.5a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2h7l4.5 4.5v3"),
          el("circle", {A("cx", "17"), A("cy", "17"), A("r", "4")}), path("M17 15.2V17l1.2 1")};
}

// The top sheet of layers() with the second sheet cut to its left part, which frees the lower
// right corner for the plus sign.
AppIconDescription newLayer() {
  return {path("M12 3.5 21 8l-9 4.5L3 8Z"), path("M3 12l6 3"), path("M18 14.5v6"),
          path("M15 17.5h6")};
}

// Mirror image of expand(): each x here is 24 less the x there, for example 14.5 and 9.5.
AppIconDescription collapse() { return {path("M14.5 6.5 9 12l5.5 5.5"), path("M19 5v14")}; }

AppIconDescription expand() { return {path("M9.5 6.5 15 12l-5.5 5.5"), path("M5 5v14")}; }

AppIconDescription layout() {
  return {
      el("rect",
         {A("x", "4.5"), A("y", "3.5"), A("width", "15"), A("height", "17"), A("rx", "1.6")}),
      path("M7.5 7h9"),
      el("rect", {A("x", "7.5"), A("y", "10"), A("width", "9"), A("height", "6"), A("rx", "0.8")})};
}

// Two sliders. The rails stop at the knobs' rims, for instance at 15 - 2 = 13 and 15 + 2 = 17, so
// moving a knob means moving both rail ends.
AppIconDescription manage() {
  return {
      path("M4 7h9"),  path("M17 7h3"),  el("circle", {A("cx", "15"), A("cy", "7"), A("r", "2")}),
      path("M4 17h3"), path("M11 17h9"), el("circle", {A("cx", "9"), A("cy", "17"), A("r", "2")})};
}

}  // namespace LayerPanelIcons

// ---- HoverFade ---------------------------------------------------------------------------

HoverFade::HoverFade(int durationMs, QWidget* target)
    : QObject(target), _target(target), _durationMs(durationMs) {}

// Defined in this file, where AppAnimation is a complete type that `_anim` can delete.
HoverFade::~HoverFade() = default;

// Sets the goal of the fade. A repeated call with the same goal returns at once and leaves a
// running fade alone, so callers need not check the state first.
void HoverFade::setOn(bool on) {
  if (on == _on) return;
  _on = on;
  _anim.reset();
  // Hidden widgets jump to the end: nothing would be seen of the animation.
  if (!_target->isVisible()) {
    _value = on ? 1 : 0;
    _target->update();
    return;
  }
  // A reversed fade carries on from the value reached, without a jump. If the pointer leaves at
  // 0.4, from = 0.4 and to = 0, and t = 0.5 gives 0.2. `from` is captured as a copy because
  // `_value` changes with each step.
  const double from = _value, to = on ? 1.0 : 0.0;
  _anim = std::make_unique<AppAnimation>(
      _durationMs, QEasingCurve::OutCubic,
      [this, from, to](double t) {
        _value = from + (to - from) * t;
        _target->update();
      },
      nullptr);
  _anim->start();
}

// ---- HeaderIconBtn -----------------------------------------------------------------------

HeaderIconBtn::HeaderIconBtn(Options options, QWidget* parent)
    : QAbstractButton(parent), _hover(new HoverFade(160, this)) {
  // The fixed policy makes layouts use sizeHint() as it is. That hint depends on the UI metrics,
  // hence the updateGeometry() below when they change.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A click does not take the keyboard focus away from the widget that has it.
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this, &HeaderIconBtn::tap);
  onAppUiChanged(this, [this] { updateGeometry(); });
  // Goes last because it reaches applyEnabled(), which needs `_hover`.
  setOptions(std::move(options));
}

// Replaces all options at once; whatever the new set leaves out is gone. The button has no text,
// so the tooltip also serves as its name for accessibility.
void HeaderIconBtn::setOptions(Options options) {
  _options = std::move(options);
  setToolTip(_options.tooltip);
  setAccessibleName(_options.tooltip);
  applyEnabled();
  update();
}

// A button is enabled exactly when it has at least one callback, so an owner disables it by
// passing none.
void HeaderIconBtn::applyEnabled() {
  const bool enabled = bool(_options.onTap) || bool(_options.onTapWithContext);
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Clears the hover goal, so the button does not come back lit when it is enabled again. It
  // lights up at the next enter event, even if the pointer has rested on it all along.
  if (!enabled) _hover->setOn(false);
}

void HeaderIconBtn::tap() {
  // Either callback may rebuild the panel and replace this button: copy them first.
  const auto onTap = _options.onTap;
  const auto withContext = _options.onTapWithContext;
  if (onTap) onTap();
  if (withContext) withContext(this);
}

// Always 2 pixels wider than high. Rounding instead of cutting off matters for fractional metrics:
// a control height of 33.6 gives 30 × 28, not 29 × 27.
QSize HeaderIconBtn::sizeHint() const {
  const AppUiMetrics m = uiMetrics(this);
  return {int(std::lround(m.controlHeight - 4)), int(std::lround(m.controlHeight - 6))};
}

// A disabled button ignores both the hover value and the `color` option. Otherwise an explicit
// colour wins over the emphasised one, and the result moves towards the hover colour as the fade
// rises.
QColor HeaderIconBtn::iconColor() const {
  const auto& theme = AppWorkbenchTheme::of(this);
  if (!isEnabled()) return _options.disabledColor.value_or(appColorAt(theme.textMuted, 0.55));
  const QColor base =
      _options.color.value_or(_options.emphasized ? theme.primary : theme.textSecondary);
  const QColor hover = _options.hoverColor.value_or(theme.primary);
  return mix(base, hover, _hover->value());
}

void HeaderIconBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(this);
  // Inset by half a pixel so that the 1-pixel border falls on whole pixels and is not cut off at
  // the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double t = isEnabled() ? _hover->value() : 0;
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  if (_options.emphasized) {
    fill = appColorAt(kAccentBlue, theme.isDark() ? 0.22 : 0.10);
    border = appColorAt(kAccentBlue, 0.35);
  }
  const QColor hoverFill = _options.hoverBackground.value_or(appColorAt(kAccentBlue, 0.08));
  // Without a fill of its own, the button starts from the hover colour at alpha 0. Starting from
  // Qt::transparent, which is black, would show a dark tint halfway through the fade.
  if (t > 0) fill = mix(fill.alpha() ? fill : appColorAt(hoverFill, 0), hoverFill, t);
  // A second blend for emphasised buttons, so that a full hover ends at the accent with 0.16,
  // whatever hoverBackground says. In the light theme with the default hover colour, t = 0.5 gives
  // 0.09 after the first blend and 0.125 after this one.
  if (_options.emphasized && t > 0) fill = mix(fill, appColorAt(kAccentBlue, 0.16), t);
  p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, 9, 9);
  const double iconSize = std::max(8.0, uiMetrics(this).iconSize - 2);
  const QPixmap pm =
      renderAppIcon(_options.icon, iconSize, iconColor(), kAppIconStrokeWidth, devicePixelRatioF());
  // The pixmap's size is in device pixels. Dividing by its ratio gives the size used for centring:
  // 32 pixels at ratio 2 count as 16.
  const QSizeF logical = QSizeF(pm.size()) / pm.devicePixelRatio();
  p.drawPixmap(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), pm);
}

// A disabled button does not light up, whereas leaveEvent() clears the goal in either state.
void HeaderIconBtn::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  if (isEnabled()) _hover->setOn(true);
}

void HeaderIconBtn::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  _hover->setOn(false);
}

// The colours depend on isEnabled(), which also changes when a parent widget is enabled or
// disabled, a case that does not pass through applyEnabled().
void HeaderIconBtn::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

// ---- CompactLayerSwitch ------------------------------------------------------------------

CompactLayerSwitch::CompactLayerSwitch(bool visible, QColor tone,
                                       std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent),
      _visible(visible),
      _tone(tone),
      _onChanged(std::move(onChanged)),
      _hover(new HoverFade(120, this)) {
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  // Reported to accessibility as a toggled button that shows the visibility.
  setCheckable(true);
  // Set before the connection below; setChecked() would not emit clicked() in any case, so
  // `onChanged` does not run during construction.
  setChecked(visible);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Called through a copy, because the callback may lead to this switch being deleted, and
    // `_onChanged` with it. Nothing of the object is touched after the call.
    const auto onChanged = _onChanged;
    // Reports the opposite of `_visible` without storing it. The drawn eye follows `_visible`, not
    // the button's checked state.
    const bool next = !_visible;
    if (onChanged) onChanged(next);
  });
}

// A visible layer keeps its tone under the pointer; the grey of a hidden one darkens. At a fade of
// 0.5 its red goes from 152 towards 102 and stands at 127.
QColor CompactLayerSwitch::eyeColor() const {
  if (_visible) return _tone;
  return mix(kGrey, QColor::fromRgba(0xFF667085), _hover->value());
}

void CompactLayerSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = eyeColor();
  if (_hover->value() > 0) {
    p.setPen(Qt::NoPen);
    // The wash fades in with the hover value, up to 10 % of the eye's own colour.
    p.setBrush(appColorAt(c, 0.10 * _hover->value()));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const double size = 16;
  const QPixmap pm = renderAppIcon(_visible ? LayerPanelIcons::eye() : LayerPanelIcons::eyeOff(),
                                   size, c, kAppIconStrokeWidth, devicePixelRatioF());
  p.drawPixmap(QPointF((width() - size) / 2, (height() - size) / 2), pm);
}

void CompactLayerSwitch::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  _hover->setOn(true);
}

void CompactLayerSwitch::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  _hover->setOn(false);
}

// ---- SidebarSplitter ---------------------------------------------------------------------

SidebarSplitter::SidebarSplitter(QWidget* parent)
    : QWidget(parent), _active(new HoverFade(120, this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::SizeVerCursor);
  setAttribute(Qt::WA_Hover);
}

// Either reason keeps the bar lit: a drag whose pointer has left the strip still counts, and so
// does a pointer resting on it after the release.
void SidebarSplitter::refreshLook() { _active->setOn(_hovered || _dragging); }

void SidebarSplitter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = _active->value();
  // The bar grows from 1 to 3 pixels with the fade. Its length is 40 % of the width but at most
  // 48: a width of 100 gives 40, and from 120 on it stays at 48. The mouse works on the whole
  // strip, not just on the bar.
  const double h = 1 + 2 * t;
  const QColor c = mix(QColor::fromRgba(0xFFD6E4FF), kAccentBlue, t);
  const double w = std::min(48.0, width() * 0.4);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF((width() - w) / 2, (height() - h) / 2, w, h), h / 2, h / 2);
}

void SidebarSplitter::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  _hovered = true;
  refreshLook();
}

void SidebarSplitter::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  _hovered = false;
  refreshLook();
}

void SidebarSplitter::mousePressEvent(QMouseEvent* event) {
  // Other buttons start no drag; QWidget's handler ignores the event, so it can go on to the
  // parent.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _dragging = true;
  refreshLook();
  // Global coordinates, because the strip itself can move while it is dragged and a local y would
  // then be measured from a moving origin.
  if (onDragStart) onDragStart(event->globalPosition().y());
  event->accept();
}

void SidebarSplitter::mouseMoveEvent(QMouseEvent* event) {
  // Moves also arrive while another button is held down; without a left press before them they are
  // ignored.
  if (!_dragging) return;
  if (onDragUpdate) onDragUpdate(event->globalPosition().y());
  event->accept();
}

void SidebarSplitter::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before refreshLook(), which then decides by `_hovered` alone whether the bar stays
  // lit.
  _dragging = false;
  refreshLook();
  event->accept();
}

// ---- ReorderGrip and MiniIcon ------------------------------------------------------------

ReorderGrip::ReorderGrip(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

void ReorderGrip::paintDots(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(appColorAt(kGrey, 0.72));
  const QPointF c = box.center();
  for (double dx : {-2.7, 2.7}) {
    for (double dy : {-4.2, 0.0, 4.2}) p.drawEllipse(QPointF(c.x() + dx, c.y() + dy), 1.05, 1.05);
  }
  p.restore();
}

void ReorderGrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDots(p, QRectF(rect()));
}

MiniIcon::MiniIcon(AppIconDescription icon, QWidget* parent)
    : QWidget(parent), _icon(std::move(icon)) {
  setFixedSize(22, 22);
}

void MiniIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccentBlue);
  // The corner radius 6.6 is 30 % of the side of 22, and the icon size 13.64 below is 62 % of it;
  // a new side length needs all of them changed.
  p.drawRoundedRect(QRectF(0, 0, 22, 22), 6.6, 6.6);
  const double size = 13.64;
  const QPixmap pm =
      renderAppIcon(_icon, size, Qt::white, kAppIconStrokeWidth, devicePixelRatioF());
  // A pixmap has whole pixels and cannot be exactly 13.64 wide, so it is drawn into a target
  // rectangle of that size, with (22 - 13.64) / 2 = 4.18 left free on each side.
  p.drawPixmap(QRectF((22 - size) / 2, (22 - size) / 2, size, size), pm, QRectF(pm.rect()));
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// The names carry the namespace because layers, picture and eye also occur among the layer action
// icons. A new icon needs its own row here to be registered.
const AppIconRegistration kRegisteredIcons(
    "layer_panel_controls", {{"LayerPanelIcons::layers", &LayerPanelIcons::layers},
                             {"LayerPanelIcons::picture", &LayerPanelIcons::picture},
                             {"LayerPanelIcons::tile", &LayerPanelIcons::tile},
                             {"LayerPanelIcons::antenna", &LayerPanelIcons::antenna},
                             {"LayerPanelIcons::eye", &LayerPanelIcons::eye},
                             {"LayerPanelIcons::eyeOff", &LayerPanelIcons::eyeOff},
                             {"LayerPanelIcons::folder", &LayerPanelIcons::folder},
                             {"LayerPanelIcons::database", &LayerPanelIcons::database},
                             {"LayerPanelIcons::recentFiles", &LayerPanelIcons::recentFiles},
                             {"LayerPanelIcons::newLayer", &LayerPanelIcons::newLayer},
                             {"LayerPanelIcons::collapse", &LayerPanelIcons::collapse},
                             {"LayerPanelIcons::expand", &LayerPanelIcons::expand},
                             {"LayerPanelIcons::layout", &LayerPanelIcons::layout},
                             {"LayerPanelIcons::manage", &LayerPanelIcons::manage}});
}  // namespace

}  // namespace terrakit
