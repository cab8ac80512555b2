/*
 * Drives two looping busy animations from a clock instead of a frame count. Showing a widget
 * starts a chain of ticks, each of which requests a repaint and schedules the next, and hiding it
 * stops the chain. The paint methods keep no animation state: they turn the current phase into an
 * arc or a bar segment.
 */
#include "core/widgets/app_busy_indicator.h"

#include "core/theme/app_workbench_theme.h"

#include <QPainter>
#include <QtMath>

#include <cmath>

namespace terrakit {

namespace {
constexpr qint64 kFrameMs = 16;
}

AppBusyIndicatorBase::AppBusyIndicatorBase(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void AppBusyIndicatorBase::setClock(AppClock* clock) {
  _frame.setClock(clock);
  // A hidden widget needs nothing here, because showEvent() starts the ticks later.
  if (isVisible()) tick();
}

// Position within the period, from 0 up to but not including 1. The second modulo keeps negative
// clock values in range: -300 with a period of 1000 gives 700, so 0.7. periodMs() must not be
// zero.
double AppBusyIndicatorBase::phase() const {
  const qint64 period = periodMs();
  const qint64 now = _frame.clock()->nowMs();
  return double(((now % period) + period) % period) / double(period);
}

void AppBusyIndicatorBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
}

void AppBusyIndicatorBase::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _frame.stop();
}

void AppBusyIndicatorBase::tick() {
  update();
  _frame.start(kFrameMs, [this] { tick(); });
}

AppSpinner::AppSpinner(double diameter, double strokeWidth, std::optional<QColor> color,
                       QWidget* parent)
    : AppBusyIndicatorBase(parent), _diameter(diameter), _stroke(strokeWidth), _color(color) {
  setFixedSize(sizeHint());
}

QSize AppSpinner::sizeHint() const { return QSize(qCeil(_diameter), qCeil(_diameter)); }

void AppSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = _color.value_or(AppWorkbenchTheme::of(this).primary);
  p.setPen(QPen(color, _stroke, Qt::SolidLine, Qt::RoundCap));
  // The pen straddles its path, so half the stroke is taken off each side: diameter 20 and stroke
  // 2 give an 18 wide box whose outer edge still spans 20.
  const double inset = _stroke / 2;
  const QRectF box(inset, inset, _diameter - _stroke, _diameter - _stroke);
  // The arc turns once per period and breathes between a short and a long sweep.
  const double ph = phase();
  // Qt counts sixteenths of a degree, anticlockwise from three o'clock. The start therefore moves
  // clockwise from twelve; at phase 0.25 it is at three o'clock with a sweep of 160 degrees,
  // between the extremes of 60 and 260.
  const int start = int(-ph * 360 * 16) + 90 * 16;
  const int span = int((60 + 200 * (0.5 - 0.5 * std::cos(ph * 2 * M_PI))) * 16);
  p.drawArc(box, start, -span);
}

AppIndeterminateBar::AppIndeterminateBar(QColor color, QColor track, double height, QWidget* parent)
    : AppBusyIndicatorBase(parent), _color(std::move(color)), _track(std::move(track)) {
  setFixedHeight(qCeil(height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppIndeterminateBar::setColors(QColor color, QColor track) {
  _color = std::move(color);
  _track = std::move(track);
  update();
}

void AppIndeterminateBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), _track);
  // A segment of 40 % of the width runs from beyond the left edge to beyond the right.
  const double w = width();
  const double seg = w * 0.4;
  // At width 200 the segment is 80 wide and x runs from -80 to 200, so the jump back happens out
  // of sight.
  const double x = -seg + phase() * (w + seg);
  p.fillRect(QRectF(x, 0, seg, height()).intersected(QRectF(rect())), _color);
}

}  // namespace terrakit
