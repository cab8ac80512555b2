/*
 * Shows a toned message with an icon, an optional title, an optional action button and, for the
 * processing tone, a moving bar. appFeedbackToneStyle supplies the colours and icon for a tone in
 * a light or dark theme. The constructor builds the parts once; applyColours then recolours them
 * when the interface changes, the parent changes or the banner is shown. The background and border
 * are not stored but worked out again at each paint.
 */
#include "core/widgets/app_message_banner.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_busy_indicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

// Light themes use a solid pale background, dark ones a strong colour passed through appColorAt at
// 0.14 to 0.16. Success, warning and danger keep one foreground in both themes, while info and
// processing switch theirs; applyColours has to cope with both cases.
AppFeedbackToneStyle appFeedbackToneStyle(bool dark, AppFeedbackTone tone) {
  const auto c = [](quint32 v) { return QColor::fromRgba(v); };
  const auto at = [&](quint32 v, double o) { return appColorAt(c(v), o); };
  switch (tone) {
    case AppFeedbackTone::info:
      return {dark ? at(0xFF22A3FF, 0.16) : c(0xFFEAF6FF), dark ? c(0xFF7DD3FC) : c(0xFF0B63F6),
              AppIcons::infoCircle()};
    case AppFeedbackTone::success:
      return {dark ? at(0xFF10B981, 0.14) : c(0xFFE7F7EE), c(0xFF10B981), AppIcons::checkCircle()};
    case AppFeedbackTone::warning:
      return {dark ? at(0xFFD98C00, 0.16) : c(0xFFFFF4DE), c(0xFFD98C00),
              AppIcons::warningTriangle()};
    case AppFeedbackTone::danger:
      return {dark ? at(0xFFE05243, 0.16) : c(0xFFFFECE8), c(0xFFE05243), AppIcons::alertCircle()};
    case AppFeedbackTone::processing:
      return {dark ? at(0xFF22A3FF, 0.16) : c(0xFFEAF6FF), dark ? c(0xFF7DD3FC) : c(0xFF0B63F6),
              AppIcons::refresh()};
  }
  // Reached only for a value outside the listed tones. The call ends at the info case, so it goes
  // one level deep.
  return appFeedbackToneStyle(dark, AppFeedbackTone::info);
}

AppFeedbackToneStyle appFeedbackToneStyle(const QWidget* context, AppFeedbackTone tone) {
  return appFeedbackToneStyle(AppWorkbenchTheme::of(context).isDark(), tone);
}

AppMessageBanner::AppMessageBanner(AppFeedbackTone tone, const QString& title,
                                   const QString& message, const QString& actionLabel,
                                   std::function<void()> onAction, QWidget* parent)
    : QFrame(parent), _tone(tone), _onAction(std::move(onAction)) {
  setObjectName(QStringLiteral("appMessageBanner"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 8);
  outer->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  outer->addLayout(row);

  // Styled from the parent for a first look; applyColours looks again once the banner has its
  // place.
  const AppFeedbackToneStyle style = appFeedbackToneStyle(parent, tone);
  _icon = new AppIcon(style.icon, 16, style.foreground, kAppIconStrokeWidth, this);
  auto* iconBox = new QVBoxLayout;
  iconBox->setContentsMargins(0, 1, 0, 0);  // sits on the first text line
  iconBox->addWidget(_icon);
  iconBox->addStretch(1);
  row->addLayout(iconBox);
  row->addSpacing(8);

  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(2);
  // A title of spaces alone counts as none, so no empty line is left above the message. Code that
  // touches _title later must test it first.
  if (!title.trimmed().isEmpty()) {
    _title = new QLabel(title.trimmed(), this);
    // Titles and messages may hold any characters; plain text keeps angle brackets from being read
    // as markup.
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    setAppTextStyle(_title, AppTextStyle::labelLarge);
    text->addWidget(_title);
  }
  _message = new QLabel(message, this);
  _message->setTextFormat(Qt::PlainText);
  _message->setWordWrap(true);
  setAppTextStyle(_message, AppTextStyle::bodySmall);
  text->addWidget(_message);
  row->addLayout(text, 1);

  // Both a label and a callback are needed: a button that does nothing is not shown.
  if (!actionLabel.isEmpty() && _onAction) {
    row->addSpacing(4);
    _action = new QPushButton(actionLabel, this);
    setAppButtonKind(_action, AppButtonKind::text);
    connect(_action, &QPushButton::clicked, this, [this] {
      if (_onAction) _onAction();
    });
    auto* actionBox = new QVBoxLayout;
    actionBox->setContentsMargins(0, 0, 0, 0);
    actionBox->addWidget(_action);
    // Keeps the button at the top beside the first lines when the message wraps.
    actionBox->addStretch(1);
    row->addLayout(actionBox);
  }
  if (tone == AppFeedbackTone::processing) {
    _progress =
        new AppIndeterminateBar(style.foreground, appColorAt(style.foreground, 0.14), 3, this);
    // Added to the outer column, so the bar spans the full width below icon and text.
    outer->addWidget(_progress);
  }
  // Registered after all parts exist, because applyColours uses the icon and message without
  // testing them.
  onAppUiChanged(this, [this] { applyColours(); });
  applyColours();
}

// Setting a style sheet makes Qt polish the label again, so the sheets are replaced only when the
// foreground differs from the last one applied. The early way out still repaints: a warning banner
// keeps its foreground between light and dark, but its background changes.
void AppMessageBanner::applyColours() {
  const AppFeedbackToneStyle style = toneStyle();
  // Scopes report every metrics step of a resize; the colours only change with the theme.
  if (style.foreground == _appliedForeground) return update();
  _appliedForeground = style.foreground;
  // The #AARRGGBB form keeps the alpha, and Qt style sheets read it in that order.
  const QString fg = style.foreground.name(QColor::HexArgb);
  _icon->setColor(style.foreground);
  // Local sheets win over the application's text colours and weights.
  if (_title) _title->setStyleSheet(QStringLiteral("color: %1; font-weight: 800;").arg(fg));
  _message->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(fg));
  // The track takes the same 0.14 as in the constructor; change the two together.
  if (_progress) _progress->setColors(style.foreground, appColorAt(style.foreground, 0.14));
  update();
}

void AppMessageBanner::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // A new parent may lie in a scope with another theme.
  if (event->type() == QEvent::ParentChange) applyColours();
}

void AppMessageBanner::showEvent(QShowEvent* event) {
  // Built before it was placed in a scope: the theme is known for sure once shown.
  applyColours();
  QFrame::showEvent(event);
}

void AppMessageBanner::paintEvent(QPaintEvent*) {
  const AppFeedbackToneStyle style = toneStyle();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(appColorAt(style.foreground, 0.22), 1));
  p.setBrush(style.background);
  // Half a pixel inwards on each side puts the 1 pixel border on whole pixels and inside the
  // widget: a width of 200 is drawn from 0.5 to 199.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace terrakit
