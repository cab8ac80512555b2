/*
 * Lays out the window's title bar from left to right: window buttons, brand, a draggable middle
 * with the map's toolbar, the action group and the account button. Clicks run handlers from the
 * arguments or go straight to WindowChrome. Two notifiers drive the changing parts: the map
 * statistics enable the print layout button, and the toolbar notifier swaps the widget in the
 * tray. applyLook sets fonts, colours and sizes again after an interface change, and layoutTray
 * places the tray by hand whenever the middle, the toolbar or the look changes.
 */
#include "main/title_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_drop_shadow.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/toolbar_controls.h"
#include "main/title_bar_icons.h"
#include "main/window_chrome.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace terrakit {
namespace {

// Must hold three buttons and two gaps: 64 - 2 * 8 leaves 48 pixels, so a button may be at most 16
// wide.
constexpr int kWindowControlsWidth = 64;
constexpr int kWindowControlGap = 8;
constexpr int kGlyphSize = 8;
constexpr int kEdgeGap = 8;

// Takes a size in pixels before text scaling: 15 at a text scale of 1.2 becomes 18 pixels, which
// is then converted to points. The family comes from the widget's own font.
QFont pixelFont(const QWidget* w, double px, int weight) {
  QFont f = w->font();
  f.setPointSizeF(appPointSizeForPixels(px * appTextScaleOf(w)));
  f.setWeight(QFont::Weight(weight));
  return f;
}

// A translucent capsule on the floating-panel colour with a soft shadow (the action group and
// the toolbar tray). The shadow stands beside the capsule, so that a button repainted inside
// blurs nothing again.
class Capsule : public QWidget {
public:
  Capsule(double borderOpacity, QWidget* parent)
      : QWidget(parent), _borderOpacity(borderOpacity), _shadow(new AppDropShadow(this)) {}
  void applyTheme(const AppWorkbenchTheme& theme) {
    _fill = theme.floatingPanel;
    // The opacity multiplies the alpha the theme colour already has, so a border of alpha 0.5 at
    // opacity 0.72 is drawn at 0.36.
    _border = appColorAt(theme.border, theme.border.alphaF() * _borderOpacity);
    _shadow->setLook({14, QPointF(0, 2), theme.shadow, 12});
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_border, 1));
    p.setBrush(_fill);
    // The half-pixel inset puts the one-pixel pen on whole pixels and keeps it inside the widget,
    // where the outer half would otherwise be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

private:
  double _borderOpacity;
  QColor _fill;
  QColor _border;
  AppDropShadow* _shadow;
};

// One line of text cut with an ellipsis when it does not fit.
class ElidedText : public QWidget {
public:
  ElidedText(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {}
  QString text() const { return _text; }
  void setColor(const QColor& c) {
    _color = c;
    update();
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(_text), fm.height()};
  }
  // A minimum width of zero lets the layout squeeze the text below its full width; paintEvent then
  // cuts it to whatever width is left.
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(_color);
    const QString shown = fontMetrics().elidedText(_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

private:
  QString _text;
  QColor _color;
};

class Separator : public QWidget {
public:
  using QWidget::QWidget;
  QColor color;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int h = 16;
    p.fillRect(QRect(0, (height() - h) / 2, 1, h), color);
  }
};

}  // namespace

// Grows the brand area with the window between two fixed ends: 190 up to a window width of 1200,
// 288 from 1500 on, and in between in proportion, so 1350 gives 190 + 98 * 0.5 = 239.
double titleBrandWidthFor(double windowWidth) {
  return 190 + 98 * std::clamp((windowWidth - 1200) / 300, 0.0, 1.0);
}

// ---- Window buttons ------------------------------------------------------------------------

WindowControlButton::WindowControlButton(const QString& tooltip, const QColor& fill,
                                         AppIconDescription glyph, std::function<void()> onTap,
                                         QWidget* parent)
    : QAbstractButton(parent), _fill(fill), _glyph(std::move(glyph)) {
  setToolTip(tooltip);
  setFixedSize(kDiameter, kDiameter);
  setCursor(Qt::PointingHandCursor);
  // An empty handler is allowed; the click then does nothing, though the button still looks
  // enabled.
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void WindowControlButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void WindowControlButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void WindowControlButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(0, 0, 0, int(255 * 0.08)), 1));
  p.setBrush(_fill);
  p.drawEllipse(circle);
  // The glyph appears only under the pointer, so enterEvent and leaveEvent must both ask for a
  // repaint.
  if (_hovered) {
    const QPixmap glyph = renderAppIcon(_glyph, kGlyphSize, QColor(0, 0, 0, int(255 * 0.5)),
                                        kAppIconStrokeWidth, devicePixelRatioF());
    const QPointF at((width() - kGlyphSize) / 2.0, (height() - kGlyphSize) / 2.0);
    p.drawPixmap(at, glyph);
  }
}

// ---- Action buttons ------------------------------------------------------------------------

TitleActionButton::TitleActionButton(const QString& key, AppIconDescription icon,
                                     const QString& tooltip, std::function<void()> onPress,
                                     const QString& label, QWidget* parent)
    : QAbstractButton(parent), _icon(std::move(icon)), _label(label) {
  setObjectName(key);
  setToolTip(tooltip);
  setText(label);
  // Looks up _onPress at the time of the click, so setOnPress can replace the handler without
  // connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onPress) _onPress();
  });
  // Goes through the setter so that the enabled state and the cursor match the handler from the
  // start.
  setOnPress(std::move(onPress));
}

// The handler alone decides whether the button is enabled: an empty function greys it out, a
// callable one brings it back. Callers therefore never call setEnabled themselves.
void TitleActionButton::setOnPress(std::function<void()> onPress) {
  _onPress = std::move(onPress);
  const bool enabled = bool(_onPress);
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Ends the hover here, because otherwise a button disabled under the pointer would stay enlarged
  // until the pointer left.
  if (!enabled && _hovered) {
    _hovered = false;
    animateScale(1.0);
  }
  update();
}

void TitleActionButton::setColors(const Colors& colors) {
  _colors = colors;
  update();
}

QColor TitleActionButton::currentForeground() const {
  if (!hasOnPress()) return AppWorkbenchTheme::of(this).textMuted;
  return _hovered ? _colors.hoveredForeground : _colors.foreground;
}

QColor TitleActionButton::currentBackground() const {
  if (!hasOnPress()) return AppWorkbenchTheme::of(this).fieldFill;
  return _hovered ? _colors.hoveredBackground : _colors.background;
}

QSize TitleActionButton::sizeHint() const {
  const AppUiMetrics m = uiMetrics(this);
  const int h = int(m.controlHeight);
  // The square drawn by paintEvent is h wide, so the extra 5 pixels leave 2.5 on either side. They
  // separate neighbours, as the action row has no spacing of its own.
  if (_label.isEmpty()) return {h + 5, h};
  const QFontMetricsF fm(pixelFont(this, m.labelFontSize, 800));
  // Left padding, icon, gap, text and right padding. An icon size of 18 and a text 20 wide give 11
  // + 17 + 5 + 20 + 11 = 64. paintEvent uses the same numbers, so change both together or the text
  // no longer fits.
  const double w = 11 + (m.iconSize - 1) + 5 + fm.horizontalAdvance(_label) + 11;
  return {int(std::ceil(w)), h};
}

// Starts from the scale currently shown, not from a fixed end, so a pointer that leaves halfway
// through the growth shrinks the button from there without a jump. At t = 0.5 a run from 1.0 to
// 1.04 stands at 1.02.
void TitleActionButton::animateScale(double to) {
  const double from = _scale;
  _anim = std::make_unique<AppAnimation>(
      120, QEasingCurve::OutCubic,
      [this, from, to](double t) {
        _scale = from + (to - from) * t;
        update();
      },
      nullptr);
  _anim->start();
}

void TitleActionButton::enterEvent(QEnterEvent* event) {
  // A disabled button takes no hover, and leaveEvent reverses only a hover that was recorded here.
  if (hasOnPress()) {
    _hovered = true;
    animateScale(1.04);
  }
  QAbstractButton::enterEvent(event);
}

void TitleActionButton::leaveEvent(QEvent* event) {
  if (_hovered) {
    _hovered = false;
    animateScale(1.0);
  }
  QAbstractButton::leaveEvent(event);
}

void TitleActionButton::paintEvent(QPaintEvent*) {
  const AppUiMetrics m = uiMetrics(this);
  const auto& theme = AppWorkbenchTheme::of(this);
  const QColor fg = currentForeground();
  const QColor bg = currentBackground();
  const QColor outline = hasOnPress() ? appColorAt(fg, _hovered ? 0.26 : 0.14) : theme.divider;

  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(rect()).center();
  // Moves the origin to the centre, scales, and moves it back, so the button grows evenly around
  // its middle. At 1.04 a point 10 pixels from the centre lands 10.4 away.
  p.translate(c);
  p.scale(_scale, _scale);
  p.translate(-c);

  const double h = m.controlHeight;
  if (_label.isEmpty()) {
    const QRectF box((width() - h) / 2.0, (height() - h) / 2.0, h, h);
    p.setPen(QPen(outline, 1));
    p.setBrush(bg);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    const double s = m.iconSize;
    p.drawPixmap(QPointF(box.center().x() - s / 2, box.center().y() - s / 2),
                 renderAppIcon(_icon, s, fg, kAppIconStrokeWidth, devicePixelRatioF()));
    return;
  }
  const QRectF box(0, (height() - h) / 2.0, width(), h);
  p.setPen(QPen(outline, 1));
  p.setBrush(bg);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), h / 2, h / 2);
  const double s = m.iconSize - 1;
  p.drawPixmap(QPointF(box.left() + 11, box.center().y() - s / 2),
               renderAppIcon(_icon, s, fg, kAppIconStrokeWidth, devicePixelRatioF()));
  p.setPen(fg);
  p.setFont(pixelFont(this, m.labelFontSize, 800));
  p.drawText(QRectF(box.left() + 11 + s + 5, box.top(), box.width() - 11 - s - 5 - 11, h),
             Qt::AlignVCenter | Qt::AlignLeft, _label);
}

// ---- Drag region ---------------------------------------------------------------------------

void TitleDragRegion::mousePressEvent(QMouseEvent* event) {
  // Other buttons go to the base class, which ignores the press and so lets it pass on to the
  // parent.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressed = true;
  _pressAt = event->globalPosition();
  event->accept();
}

void TitleDragRegion::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return QWidget::mouseMoveEvent(event);
  // Small movements during a click must not move the window. With a drag distance of 10, a travel
  // of (6, 3) adds up to 9 and is ignored, while (6, 4) reaches 10 and starts the drag. Global
  // positions keep the measure independent of where the widget lies.
  if ((event->globalPosition() - _pressAt).manhattanLength() < QApplication::startDragDistance()) {
    return;
  }
  // The platform follows the drag from here on.
  _pressed = false;
  WindowChrome::startDrag();
  event->accept();
}

void TitleDragRegion::mouseReleaseEvent(QMouseEvent* event) {
  _pressed = false;
  QWidget::mouseReleaseEvent(event);
}

void TitleDragRegion::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The second press of a double click arrives as this event. Clearing the flag keeps a movement
  // that follows from dragging the window just maximized or restored.
  _pressed = false;
  WindowChrome::toggleMaximize();
  event->accept();
}

// ---- Title bar -----------------------------------------------------------------------------

TitleBar::TitleBar(TitleBarArgs args, QWidget* parent) : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("titleBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, kEdgeGap, 0);
  row->setSpacing(0);

  // 1. Window buttons.
  auto* controls = new QWidget(this);
  controls->setObjectName(QStringLiteral("title-window-controls"));
  controls->setFixedWidth(kWindowControlsWidth);
  auto* cRow = new QHBoxLayout(controls);
  cRow->setContentsMargins(0, 0, 0, 0);
  cRow->setSpacing(kWindowControlGap);
  cRow->setAlignment(Qt::AlignCenter);
  auto onClose = _args.onClose;
  _windowButtons << new WindowControlButton(QStringLiteral("关闭"), QColor::fromRgba(0xFFFF5F57),
                                            TitleBarIcons::windowClose(), onClose, controls);
  // Minimize and maximize act on the window directly, while close runs the owner's handler, which
  // may ask about unsaved work first.
  _windowButtons << new WindowControlButton(
      QStringLiteral("最小化"), QColor::fromRgba(0xFFFFBD2E), TitleBarIcons::windowMinimize(),
      [] { WindowChrome::minimize(); }, controls);
  _windowButtons << new WindowControlButton(
      QStringLiteral("最大化"), QColor::fromRgba(0xFF28C840), TitleBarIcons::windowMaximize(),
      [] { WindowChrome::toggleMaximize(); }, controls);
  for (auto* b : _windowButtons) cRow->addWidget(b);
  row->addWidget(controls);

  // 2. Brand.
  _brand = new TitleDragRegion(this);
  _brand->setObjectName(QStringLiteral("title-bar-brand"));
  auto* bRow = new QHBoxLayout(_brand);
  bRow->setContentsMargins(16, 0, 14, 0);
  bRow->setSpacing(12);
  _logo = new AppLogo(36, 0.26, _brand);
  _logo->setObjectName(QStringLiteral("title-bar-logo"));
  // Lets presses on the logo, and likewise on the name below, reach the brand region, so the
  // window can be dragged by them too.
  _logo->setAttribute(Qt::WA_TransparentForMouseEvents);
  bRow->addWidget(_logo);
  _brandName = new ElidedText(QStringLiteral("Terrakit"), _brand);
  _brandName->setObjectName(QStringLiteral("title-bar-name"));
  _brandName->setAttribute(Qt::WA_TransparentForMouseEvents);
  _brandName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bRow->addWidget(_brandName, 1);
  row->addWidget(_brand);

  // 3. Middle: drags the window and carries the map view's toolbar.
  _middle = new TitleDragRegion(this);
  _middle->setObjectName(QStringLiteral("title-drag-region"));
  auto* tray = new Capsule(0.72, _middle);
  _tray = tray;
  _tray->setObjectName(QStringLiteral("title-toolbar-tray"));
  // Toolbar buttons inside the title bar show their labels.
  _tray->setProperty("toolbarShowLabels", true);
  auto* trayRow = new QHBoxLayout(_tray);
  trayRow->setContentsMargins(3, 1, 3, 1);
  _trayScroll = new QScrollArea(_tray);
  _trayScroll->setFrameShape(QFrame::NoFrame);
  _trayScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _trayScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps its own size, set by the SetFixedSize layout below, instead of being
  // stretched to the viewport; content that is too wide can then scroll.
  _trayScroll->setWidgetResizable(false);
  _trayScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  _trayScroll->viewport()->setAutoFillBackground(false);
  _labelScope = new ToolbarLabelScope(true);
  auto* scopeRow = new QHBoxLayout(_labelScope);
  scopeRow->setContentsMargins(0, 0, 0, 0);
  scopeRow->setSizeConstraint(QLayout::SetFixedSize);
  _trayScroll->setWidget(_labelScope);
  trayRow->addWidget(_trayScroll);
  _tray->hide();
  // The tray is in no layout, so the middle's resize events are watched to place it again.
  _middle->installEventFilter(this);
  row->addWidget(_middle, 1);

  // 4. Action group.
  auto* actions = new Capsule(1.0, this);
  _actions = actions;
  _actions->setObjectName(QStringLiteral("title-actions"));
  auto* aRow = new QHBoxLayout(_actions);
  aRow->setContentsMargins(2, 2, 2, 2);
  aRow->setSpacing(0);
  _actionButtons << new TitleActionButton(QStringLiteral("title-action-settings"),
                                          TitleBarIcons::settings(), QStringLiteral("设置"),
                                          _args.onSettings, {}, _actions);
  _actionButtons << new TitleActionButton(QStringLiteral("title-action-screenshot"),
                                          TitleBarIcons::screenshot(), QStringLiteral("截图"),
                                          _args.onScreenshot, {}, _actions);
  // Starts without a handler and so disabled; syncPrintLayout supplies it once there is a layer.
  _actionButtons << new TitleActionButton(QStringLiteral("title-action-print-layout"),
                                          TitleBarIcons::printLayout(), QStringLiteral("出图"),
                                          nullptr, {}, _actions);
  for (auto* b : _actionButtons) aRow->addWidget(b);
  auto* sep = new Separator(_actions);
  _separator = sep;
  _separator->setFixedWidth(1);
  aRow->addSpacing(5);
  aRow->addWidget(_separator);
  aRow->addSpacing(5);
  auto* ai = new TitleActionButton(QStringLiteral("title-action-ai"), TitleBarIcons::assistant(),
                                   QStringLiteral("打开 Terrakit"), _args.onAi,
                                   QStringLiteral("AI"), _actions);
  // Joins the list after the loop above has filled the row, so the button lands behind the
  // separator and still gets its colours and size from applyLook.
  _actionButtons << ai;
  aRow->addWidget(ai);
  row->addWidget(_actions, 0, Qt::AlignVCenter);

  // 5. Account button.
  row->addSpacing(kEdgeGap);
  _account = new AccountButton(_args.account, this);
  row->addWidget(_account, 0, Qt::AlignVCenter);

  if (_args.stats) {
    connect(_args.stats, &NotifierBase::changed, this, [this] { syncPrintLayout(); });
  }
  if (_args.titleToolbar) {
    connect(_args.titleToolbar, &NotifierBase::changed, this, [this] { syncToolbar(); });
  }
  onAppUiChanged(this, [this] { applyLook(); });
  // The signals report only later changes, so the current values are taken over once here.
  syncPrintLayout();
  syncToolbar();
  applyLook();
}

// Null for an unknown key. syncPrintLayout uses the result directly, so its key and the object
// name given in the constructor must change together.
TitleActionButton* TitleBar::actionButton(const QString& key) const {
  for (auto* b : _actionButtons) {
    if (b->objectName() == key) return b;
  }
  return nullptr;
}

void TitleBar::setAccount(const AccountInfo& info, bool signedIn) {
  _account->setAccount(info, signedIn);
}

void TitleBar::setTopInset(double inset) {
  _topInset = inset;
  applyLook();
}

void TitleBar::syncPrintLayout() {
  // No statistics counts as no layer. The button is enabled from one layer on, provided the owner
  // gave a print layout handler.
  const bool hasLayer = _args.stats && _args.stats->value().layerCount >= 1;
  actionButton(QStringLiteral("title-action-print-layout"))
      ->setOnPress(hasLayer ? _args.onPrintLayout : nullptr);
}

void TitleBar::syncToolbar() {
  QWidget* next = _args.titleToolbar ? _args.titleToolbar->value().data() : nullptr;
  if (next == _toolbar) return;
  // The tray owns what it shows; a toolbar that the map view replaced is dropped.
  if (_toolbar && _toolbar != next) {
    _labelScope->layout()->removeWidget(_toolbar);
    _toolbar->hide();
    // Deletion waits for the event loop, so a handler of the old toolbar that is still running can
    // finish.
    _toolbar->deleteLater();
  }
  _toolbar = next;
  if (next) {
    // A toolbar that changes its buttons in place (the edit toolbar as its tool changes) is
    // measured again: the tray is never kept at the width of its first layout.
    next->installEventFilter(this);
    _labelScope->layout()->addWidget(next);
    next->show();
    // Its width with the labels, to know at every size whether they fit.
    _labelScope->setShowLabels(true);
    _labelScope->reapply();
    next->adjustSize();
    // Must be read while the labels are on, before layoutTray may switch them off; layoutTray
    // compares this width with the free room.
    _labelledToolbarWidth = next->sizeHint().width();
  }
  _tray->setVisible(next != nullptr);
  layoutTray();
}

void TitleBar::layoutTray() {
  if (!_toolbar) return;
  // Measuring lays the toolbar out again; that is not a change to follow.
  const QScopedValueRollback<bool> laying(_layingTray, true);
  const AppUiMetrics m = uiMetrics(this);
  const int h = int(m.controlHeight + 6);
  // Keeps 8 pixels free on each side of the tray, and never goes below zero in a very narrow
  // middle.
  const int room = std::max(0, _middle->width() - 16);
  // A toolbar wider than the free middle shows its buttons without labels (their tooltips
  // still name them) before it has to scroll.
  _labelScope->setShowLabels(_labelledToolbarWidth + 8 <= room);
  _toolbar->adjustSize();
  _labelScope->adjustSize();
  const int want = _toolbar->sizeHint().width() + 8;
  // Measured after the label choice. A toolbar of 400 gives a tray of 408 at x = 96 in a middle of
  // 600; one wider than the room is held to the room and scrolls.
  const int w = std::min(want, room);
  // Two less than the tray, for the one-pixel margins above and below.
  _trayScroll->setFixedHeight(h - 2);
  _tray->setGeometry((_middle->width() - w) / 2, (_middle->height() - h) / 2, w, h);
  _tray->raise();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  // Qt has already set the new size when it sends this event, so layoutTray can run at once.
  if (watched == _middle && event->type() == QEvent::Resize) layoutTray();
  if (watched == _toolbar && event->type() == QEvent::LayoutRequest && !_layingTray) {
    // After the toolbar has laid out its new buttons.
    QMetaObject::invokeMethod(
        this, [this] { layoutTray(); }, Qt::QueuedConnection);
  }
  // The filter only observes: the event still reaches the widget it was meant for.
  return QWidget::eventFilter(watched, event);
}

void TitleBar::applyLook() {
  const AppUiMetrics m = uiMetrics(this);
  const auto& theme = AppWorkbenchTheme::of(this);
  // Sets all four margins, so the right-hand gap from the constructor has to be repeated beside
  // the top inset.
  layout()->setContentsMargins(0, int(_topInset), kEdgeGap, 0);
  _brandName->setFont(pixelFont(this, 15, 900));
  // This cast and those below rely on the constructor having created exactly these local classes.
  static_cast<ElidedText*>(_brandName)->setColor(theme.textPrimary);
  const TitleActionButton::Colors plain{theme.textSecondary, theme.primary, Qt::transparent,
                                        theme.primarySoft};
  const TitleActionButton::Colors accent{Qt::white, Qt::white, theme.primary, theme.primaryStrong};
  for (auto* b : _actionButtons) {
    b->setColors(b->objectName() == u"title-action-ai" ? accent : plain);
    // The size hint depends on the metrics and the text scale, so the fixed size is taken anew on
    // every look change.
    b->setFixedSize(b->sizeHint());
  }
  static_cast<Separator*>(_separator)->color = theme.divider;
  _separator->update();
  _actions->setFixedHeight(int(m.controlHeight + 6));
  static_cast<Capsule*>(_actions)->applyTheme(theme);
  static_cast<Capsule*>(_tray)->applyTheme(theme);
  if (window()) _brand->setFixedWidth(int(titleBrandWidthFor(window()->width())));
  layoutTray();
  update();
}

void TitleBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new brand width makes the row resize the middle, and the event filter then places the tray
  // again, so layoutTray is not called here.
  _brand->setFixedWidth(int(titleBrandWidthFor(window()->width())));
}

void TitleBar::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.titleBar);
  // The divider takes the bottom pixel row, over the background filled just before.
  p.fillRect(QRect(0, height() - 1, width(), 1), theme.divider);
}

}  // namespace terrakit
