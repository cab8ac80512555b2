/*
 * Paints a translucent veil over the whole widget and a centred card with an icon and one line of
 * text. setState stores whether files are loading and how many, and asks for a repaint; paintEvent
 * derives the wording, the icon and the card's width from those two values each time.
 */
#include "main/window_drop_overlay.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

#include <QPainter>
#include <QPainterPath>

namespace terrakit {

namespace {

AppSvgElement stroke(const char* d) {
  return AppSvgElement{QStringLiteral("path"),
                       {{QStringLiteral("d"), QString::fromLatin1(d)},
                        {QStringLiteral("stroke"), QStringLiteral("currentColor")},
                        {QStringLiteral("strokeLinecap"), QStringLiteral("round")},
                        {QStringLiteral("strokeLinejoin"), QStringLiteral("round")}}};
}

// A tray with an arrow coming down into it.
AppIconDescription dropIcon() {
  return {stroke("M12 3.5v11"), stroke("M7.5 10 12 14.5 16.5 10"),
          stroke("M4 14.5v3.5a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3.5")};
}

}  // namespace

WindowDropOverlay::WindowDropOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("windowDropOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

// The count matters only while loading: 0 and 1 share the wording without a number, while 3 gives
// "正在加载 3 个文件…".
QString WindowDropOverlay::textFor(bool loading, int count) {
  if (!loading) return QStringLiteral("松开以加载文件");
  if (count < 2) return QStringLiteral("正在加载文件…");
  return QStringLiteral("正在加载 ") + QString::number(count) + QStringLiteral(" 个文件…");
}

void WindowDropOverlay::setState(bool loading, int count) {
  // Repeating the current state schedules no repaint.
  if (_loading == loading && _count == count) return;
  _loading = loading;
  _count = count;
  update();
}

void WindowDropOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(this);
  p.fillRect(rect(), appColorAt(theme.textPrimary, theme.isDark() ? 0.30 : 0.22));

  const QString line = text();
  const QFont font = appFont(this, AppTextStyle::titleSmall);
  const QFontMetricsF fm(font);
  const double iconSize = 22;
  const double w = 20 + iconSize + 10 + fm.horizontalAdvance(line) + 20;
  const double h = 56;
  const QRectF card((width() - w) / 2, (height() - h) / 2, w, h);
  p.setPen(QPen(appColorAt(theme.primary, 0.28), 1));
  p.setBrush(theme.floatingPanel);
  p.drawRoundedRect(card, 8, 8);
  const AppIconDescription icon = _loading ? AppIcons::refresh() : dropIcon();
  const QPixmap pm =
      renderAppIcon(icon, iconSize, theme.primary, kAppIconStrokeWidth, devicePixelRatioF());
  p.drawPixmap(QPointF(card.left() + 20, card.center().y() - iconSize / 2), pm);
  p.setFont(font);
  p.setPen(theme.textPrimary);
  // The text starts where the width sum above puts it; the 4 spare pixels keep rounding from
  // clipping the last character.
  p.drawText(
      QRectF(card.left() + 20 + iconSize + 10, card.top(), fm.horizontalAdvance(line) + 4, h),
      Qt::AlignLeft | Qt::AlignVCenter, line);
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("window_drop_overlay", {{"dropIcon", &dropIcon}});
}  // namespace

}  // namespace terrakit
