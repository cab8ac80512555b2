/*
 * Paints a checkable button as a rounded track with a round thumb, taking both colours from the
 * theme and the enabled and checked state at each paint.
 */
#include "core/widgets/app_switch.h"

#include "core/theme/app_workbench_theme.h"

#include <QPainter>

namespace terrakit {

AppSwitch::AppSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor AppSwitch::thumbColor() const {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  // Disabled is tested first, so a disabled switch has a muted thumb even when it is on.
  if (!isEnabled()) return t.textMuted;
  if (isChecked()) return t.primary;
  return t.isDark() ? t.textSecondary : QColor(Qt::white);
}

QColor AppSwitch::trackColor() const {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  return isChecked() ? appColorAt(t.primary, 0.34) : appColorAt(t.border, 0.72);
}

void AppSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF s = sizeHint();
  // The track keeps its hinted size and is centred if the widget is larger.
  const QRectF track((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  p.setPen(Qt::NoPen);
  p.setBrush(trackColor());
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double d = track.height() - 6;
  // At 40 by 22 the thumb is 16 across with a gap of 3, so x is 3 when off and 21 when on.
  const double x = isChecked() ? track.right() - 3 - d : track.left() + 3;
  p.setBrush(thumbColor());
  if (!isChecked() && isEnabled()) p.setPen(QPen(appColorAt(QColor(Qt::black), 0.08), 1));
  p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

}  // namespace terrakit
