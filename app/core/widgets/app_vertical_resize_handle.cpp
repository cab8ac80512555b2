/*
 * Draws a hairline with a rounded grip and turns left-button drags into steps of horizontal
 * movement. A press records the pointer's global x, moves report the difference from the last
 * recorded x, and a release or double click ends the drag. The owner listens through three
 * callbacks, each of which may stay empty.
 */
#include "core/widgets/app_vertical_resize_handle.h"

#include <QMouseEvent>
#include <QPainter>

namespace terrakit {

AppVerticalResizeHandle::AppVerticalResizeHandle(QWidget* parent) : QWidget(parent) {
  setFixedWidth(kWidth);
  setMinimumHeight(kGripHeight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::SizeHorCursor);
  setAttribute(Qt::WA_TranslucentBackground);
}

void AppVerticalResizeHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double cx = width() / 2.0;
  p.fillRect(QRectF(cx - 0.5, 0, 1, height()), QColor::fromRgba(0xFFE6EEF9));
  const double gripH = qMin<double>(kGripHeight, height());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xFFD8E7FF));
  p.drawRoundedRect(QRectF(cx - 1.5, (height() - gripH) / 2, 3, gripH), 2, 2);
}

void AppVerticalResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The drag starts at the first contact, without a slop distance.
  _dragging = true;
  // Global x, since the strip may itself move while its owner resizes the panel, which would shift
  // widget-local positions.
  _lastX = event->globalPosition().x();
  if (onDragStart) onDragStart();
  event->accept();
}

void AppVerticalResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return;
  const double x = event->globalPosition().x();
  const double dx = x - _lastX;
  _lastX = x;
  if (dx != 0 && onDragUpdate) onDragUpdate(dx);
  event->accept();
}

void AppVerticalResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
  _dragging = false;
  event->accept();
}

// Qt sends press and release before the double click, so onDragStart has already run by now.
void AppVerticalResizeHandle::mouseDoubleClickEvent(QMouseEvent* event) {
  _dragging = false;
  if (onDoubleTap) onDoubleTap();
  event->accept();
}

}  // namespace terrakit
