/*
 * Shows short messages over a page, as a floating card at the top right or a bar along the bottom.
 * AppToast::show() finds a scope, picks the form from the window size and calls showToast(), which
 * replaces the toast of the same form. The scope places its toasts by hand, outside its layout,
 * again on each resize. A toast runs its own timer and ends in dismiss(), whose closed() signal
 * makes the scope forget it.
 */
#include "core/widgets/app_toast.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>

namespace terrakit {

namespace {

constexpr int kSideMargin = 16;
constexpr int kTopMargin = 56;  // clears the title bar
constexpr int kCardPadding = 12;
constexpr int kCardIcon = 20;
constexpr int kCardGap = 10;
constexpr int kCloseSize = 20;

const AppWorkbenchTheme& themeOf(const QWidget* toast) {
  // A toast is a sibling of the page, so looking upwards could miss a theme set inside the page.
  // The scope looks down into its children for it.
  if (auto* scope = qobject_cast<const AppToastScope*>(toast->parentWidget()))
    return scope->theme();
  return AppWorkbenchTheme::of(toast);
}

QList<QPointer<AppToastScope>>& scopes() {
  // Holds the live scopes, oldest first, for AppToastScope::of() to fall back on.
  static QList<QPointer<AppToastScope>> list;
  return list;
}

// `text` broken into at most `maxLines` lines of `width`; the last one is cut with an ellipsis
// when more text follows.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
  QString prepared = text;
  // QTextLayout breaks at a line separator but not at a newline. The swap is one character for
  // one, so positions in the layout still match the string.
  prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(prepared, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The last line allowed: it is kept whole if the text ends here and gets an ellipsis
    // otherwise, and the loop stops.
    if (lines.size() == maxLines - 1) {
      const int end = line.textStart() + line.textLength();
      QString last = prepared.mid(line.textStart(), line.textLength());
      if (end < prepared.size()) {
        // More follows: the last line ends in an ellipsis, cut further when it would not fit.
        last.remove(QChar::LineSeparator);
        last = QFontMetrics(font).elidedText(last.trimmed() + QChar(0x2026), Qt::ElideRight, width);
      }
      lines << last;
      break;
    }
    lines << prepared.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  // The separators go because join() puts a newline between the lines anyway.
  for (QString& l : lines) {
    l.remove(QChar::LineSeparator);
    while (l.endsWith(QLatin1Char(' '))) l.chop(1);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

AppToastSurface appToastSurfaceForSize(QSizeF size) {
  // The shorter side decides: a 1200 by 500 window gets the snack bar, a 600 by 800 one the card.
  return qMin(size.width(), size.height()) < 600 ? AppToastSurface::mobileSnackBar
                                                 : AppToastSurface::floatingNotification;
}

qint64 appToastDurationMs(AppToastKind kind) {
  switch (kind) {
    case AppToastKind::info:
    case AppToastKind::success:
      return 2000;
    case AppToastKind::warning:
      return 4000;
    case AppToastKind::error:
      return 5000;
    case AppToastKind::processing:
      return 30000;
  }
  // Reached just for a value outside the enum.
  return 2000;
}

QColor appToastKindColor(AppToastKind kind) {
  switch (kind) {
    case AppToastKind::success:
      return QColor::fromRgba(0xFF32BC32);
    case AppToastKind::warning:
      return QColor::fromRgba(0xFFFFB600);
    case AppToastKind::error:
      return QColor::fromRgba(0xFFFF3A30);
    case AppToastKind::info:
    case AppToastKind::processing:
      break;
  }
  return QColor::fromRgba(0xFF47AFFF);
}

namespace {
AppIconDescription kindIcon(AppToastKind kind) {
  switch (kind) {
    case AppToastKind::success:
      return AppIcons::checkCircle();
    case AppToastKind::warning:
      return AppIcons::warningTriangle();
    case AppToastKind::error:
      return AppIcons::alertCircle();
    case AppToastKind::info:
    case AppToastKind::processing:
      break;
  }
  return AppIcons::infoCircle();
}
}  // namespace

// ---- Scope -----------------------------------------------------------------------------------

AppToastScope::AppToastScope(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appToastScope"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  scopes().append(this);
}

AppToastScope::~AppToastScope() { scopes().removeAll(this); }

void AppToastScope::setChild(QWidget* child) {
  // Without this, setting the same child again would schedule it for deletion while it is still in
  // use.
  if (_child == child) return;
  if (_child) {
    layout()->removeWidget(_child);
    _child->deleteLater();
  }
  _child = child;
  if (child) {
    child->setParent(this);
    layout()->addWidget(child);
  }
  // Toasts stay above the page.
  if (_card) _card->raise();
  if (_snack) _snack->raise();
}

const AppWorkbenchTheme& AppToastScope::theme() const {
  // Searches all descendants, so a theme scope deep in the page counts; without one the ordinary
  // lookup from this widget applies.
  if (auto* ui = findChild<AppUiScope*>()) return ui->theme();
  return AppWorkbenchTheme::of(this);
}

AppToastScope* AppToastScope::of(const QWidget* widget) {
  // The nearest enclosing scope wins. A null widget, or one with no scope above it, gets the most
  // recently created scope still alive, and null if there is none.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* s = qobject_cast<const AppToastScope*>(w)) return const_cast<AppToastScope*>(s);
  }
  auto& list = scopes();
  for (qsizetype i = list.size() - 1; i >= 0; --i)
    if (list[i]) return list[i];
  return nullptr;
}

void AppToastScope::showToast(const QString& text, AppToastKind kind, AppToastSurface surface) {
  if (surface == AppToastSurface::floatingNotification) {
    // dismiss() emits closed() at once, so the old card has cleared _card before the new one is
    // stored. A card and a snack bar can be up together, as each replaces its own form alone.
    if (_card) _card->dismiss();
    auto* card = new AppToastCard(text, kind, clock(), this);
    connect(card, &AppToastCard::closed, this, [this, card] {
      // The comparison keeps an older card's signal from clearing the pointer to a newer one.
      if (_card == card) _card = nullptr;
    });
    _card = card;
  } else {
    if (_snack) _snack->dismiss();
    auto* snack = new AppSnackBar(text, kind, clock(), this);
    connect(snack, &AppSnackBar::closed, this, [this, snack] {
      if (_snack == snack) _snack = nullptr;
    });
    _snack = snack;
  }
  // Sized and placed before show(), so the toast doesn't first appear at the scope's top left
  // corner.
  place();
  if (_card) {
    _card->show();
    _card->raise();
  }
  if (_snack) {
    _snack->show();
    _snack->raise();
  }
}

void AppToastScope::dismissAll() {
  if (_card) _card->dismiss();
  if (_snack) _snack->dismiss();
}

void AppToastScope::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void AppToastScope::place() {
  if (_card) {
    // layoutFor() must come first, since the position depends on the size it sets. In a scope 1200
    // wide, a card that comes out 320 wide lands at x = 864.
    _card->layoutFor(width());
    _card->move(width() - kSideMargin - _card->width(), kTopMargin);
  }
  if (_snack) {
    _snack->layoutFor(width());
    _snack->move(0, height() - _snack->height());
  }
}

// ---- AppToast --------------------------------------------------------------------------------

void AppToast::show(const QWidget* context, const QString& text, AppToastKind kind) {
  const QString trimmed = text.trimmed();
  // Text that is blank after trimming shows nothing, and neither does a call when no scope exists.
  if (trimmed.isEmpty()) return;
  AppToastScope* scope = AppToastScope::of(context);
  if (!scope) return;
  const QWidget* window = scope->window();
  // The size of the whole window picks the form, even when the scope fills just part of it.
  scope->showToast(trimmed, kind, appToastSurfaceForSize(window->size()));
}

void AppToast::info(const QWidget* c, const QString& t) { show(c, t, AppToastKind::info); }
void AppToast::success(const QWidget* c, const QString& t) { show(c, t, AppToastKind::success); }
void AppToast::warning(const QWidget* c, const QString& t) { show(c, t, AppToastKind::warning); }
void AppToast::error(const QWidget* c, const QString& t) { show(c, t, AppToastKind::error); }

// ---- Floating card ---------------------------------------------------------------------------

AppToastCard::AppToastCard(const QString& text, AppToastKind kind, AppClock* clock, QWidget* parent)
    : QWidget(parent), _text(text), _kind(kind), _clock(clock), _timer(clock) {
  setObjectName(QStringLiteral("appToastCard"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  const QColor accent = appToastKindColor(kind);
  _icon = new AppIcon(kindIcon(kind), kCardIcon, accent, kAppIconStrokeWidth, this);
  _label = new QLabel(this);
  _label->setTextFormat(Qt::PlainText);
  setAppTextStyle(_label, AppTextStyle::bodyMedium);
  // Presses over the text fall through to the card, which handles the click and the swipe.
  _label->setAttribute(Qt::WA_TransparentForMouseEvents);
  _close = new QToolButton(this);
  _close->setAutoRaise(true);
  _close->setFixedSize(kCloseSize, kCloseSize);
  _close->setIconSize(QSize(14, 14));
  _close->setToolTip(QStringLiteral("关闭"));
  _close->setCursor(Qt::ArrowCursor);
  connect(_close, &QToolButton::clicked, this, &AppToastCard::dismiss);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(18);
  shadow->setOffset(0, 4);
  shadow->setColor(appColorAt(QColor(Qt::black), 0.14));
  setGraphicsEffect(shadow);
  onAppUiChanged(this, [this] { applyColours(); });
  applyColours();
  // The time counts from construction, not from the moment the card is shown.
  startTimer(appToastDurationMs(kind));
}

void AppToastCard::applyColours() {
  const AppWorkbenchTheme& t = themeOf(this);
  // Change notices that leave the theme id as it was stop here, so the style sheet and icon are
  // not rebuilt for nothing.
  if (t.id == _appliedTheme) return;
  _appliedTheme = t.id;
  _label->setStyleSheet(QStringLiteral("color: %1;").arg(t.textPrimary.name()));
  _close->setIcon(appQIcon(AppIcons::close(), 14, t.textSecondary));
  update();
}

void AppToastCard::startTimer(qint64 ms) {
  _paused = false;
  _remaining = ms;
  // The deadline gives the time left while the timer runs; _remaining gives it while the card is
  // paused. leaveEvent() comes back here with the rest to start a fresh countdown.
  _deadline = _clock->nowMs() + ms;
  _timer.start(ms, [this] { dismiss(); });
}

qint64 AppToastCard::remainingMs() const {
  return _paused ? _remaining : qMax<qint64>(0, _deadline - _clock->nowMs());
}

QString AppToastCard::displayedText() const { return _label->text(); }

void AppToastCard::layoutFor(int availableWidth) {
  _label->ensurePolished();
  const QFont font = _label->font();
  // The width taken by everything but the text: 24 of padding, 20 for the icon, 20 for two gaps
  // and 20 for the button, 84 in all.
  const int chrome = 2 * kCardPadding + kCardIcon + 2 * kCardGap + kCloseSize;
  // The minimum is applied last, so the upper bound never falls below the lower one passed to
  // qBound(), even in a very narrow scope.
  const int maxWidth = qMax(kMinWidth, qMin(kMaxWidth, availableWidth - 2 * kSideMargin));
  const int natural =
      QFontMetrics(font).boundingRect(QString(_text).replace('\n', ' ')).width() + chrome + 2;
  // natural is the width of the text on one line, with newlines counted as spaces. Longer text is
  // held to maxWidth and wraps.
  const int w = qBound(kMinWidth, natural, maxWidth);
  const int textWidth = w - chrome;
  // Must be set before sizeHint() is read, because the height follows from the lines left after
  // cutting.
  _label->setText(elideToLines(_text, font, textWidth, kMaxLines));
  const int textHeight = _label->sizeHint().height();
  const int h = qMax(kCardIcon, textHeight) + 2 * kCardPadding;
  resize(w, h);
  // Lines the icon up with the first line rather than the middle of a tall text. A text height of
  // 40 is capped at 22 and moves the icon down by 1; one of 20 or less leaves it at the padding.
  _icon->move(kCardPadding, kCardPadding + qMax(0, (qMin(textHeight, 22) - kCardIcon) / 2));
  _label->setGeometry(kCardPadding + kCardIcon + kCardGap, kCardPadding, textWidth, textHeight);
  _close->move(w - kCardPadding - kCloseSize, kCardPadding);
  _restX = x();
}

void AppToastCard::dismiss() {
  _timer.stop();
  hide();
  emit closed();
  // Deletion is deferred because dismiss() runs inside the card's own timer callback, the close
  // button's click or the card's mouse release.
  deleteLater();
}

void AppToastCard::paintEvent(QPaintEvent*) {
  const AppWorkbenchTheme& t = themeOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1-pixel border on whole pixels and keeps it inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(appColorAt(appToastKindColor(_kind), 0.45), 1));
  p.setBrush(t.surface);
  p.drawRoundedRect(box, 8, 8);
}

void AppToastCard::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // A second enter while paused must not work out _remaining again from a deadline that has gone
  // stale. A warning hovered after 1500 ms keeps 2500 of its 4000 ms.
  if (_paused || !_timer.isActive()) return;
  // The pointer resting on the card holds it open; the time left resumes on exit.
  _remaining = qMax<qint64>(0, _deadline - _clock->nowMs());
  _timer.stop();
  _paused = true;
}

void AppToastCard::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (_paused) startTimer(_remaining);
}

void AppToastCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressed = true;
  // Global coordinates, because the card moves with the pointer and a local position would shift
  // along with it.
  _pressPos = event->globalPosition().toPoint();
  _restX = x();
}

void AppToastCard::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return;
  move(_restX + event->globalPosition().toPoint().x() - _pressPos.x(), y());
}

void AppToastCard::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed) return;
  _pressed = false;
  const int dx = event->globalPosition().toPoint().x() - _pressPos.x();
  // A click, or a swipe of a third of the card, closes it; a shorter drag snaps back.
  if (std::abs(dx) < 4 || std::abs(dx) > width() / 3) {
    dismiss();
  } else {
    move(_restX, y());
  }
}

// ---- Snack bar -------------------------------------------------------------------------------

AppSnackBar::AppSnackBar(const QString& text, AppToastKind kind, AppClock* clock, QWidget* parent)
    : QWidget(parent), _text(text), _kind(kind), _timer(clock) {
  setObjectName(QStringLiteral("appSnackBar"));
  _label = new QLabel(text, this);
  _label->setTextFormat(Qt::PlainText);
  _label->setWordWrap(true);
  setAppTextStyle(_label, AppTextStyle::bodyMedium);
  onAppUiChanged(this, [this] { applyColours(); });
  applyColours();
  // Unlike the card, the bar runs its full time whether or not the pointer rests on it.
  _timer.start(appToastDurationMs(kind), [this] { dismiss(); });
}

void AppSnackBar::layoutFor(int availableWidth) {
  constexpr int padH = 16;
  constexpr int padV = 14;
  const int textWidth = qMax(40, availableWidth - 2 * padH);
  _label->ensurePolished();
  // Wrapped text has no fixed height, so it is asked for at the width it will get: a scope 400
  // wide leaves 368 for the text. place() then uses the resulting height to seat the bar on the
  // bottom edge.
  const int textHeight = _label->heightForWidth(textWidth);
  _label->setGeometry(padH, padV, textWidth, textHeight);
  resize(availableWidth, textHeight + 2 * padV);
}

void AppSnackBar::applyColours() {
  // Inverse colours: the theme's main text colour as the bar, its surface as the text.
  const AppWorkbenchTheme& t = themeOf(this);
  if (t.id == _appliedTheme) return;
  _appliedTheme = t.id;
  _label->setStyleSheet(QStringLiteral("color: %1;").arg(t.surface.name()));
  update();
}

void AppSnackBar::dismiss() {
  _timer.stop();
  hide();
  // Sent while the bar is still alive, so the scope can drop its pointer before the deferred
  // deletion.
  emit closed();
  deleteLater();
}

void AppSnackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The theme is read at each paint, so the update() in applyColours() is enough to recolour the
  // bar.
  p.fillRect(rect(), themeOf(this).textPrimary);
}

}  // namespace terrakit
