/*
 * Gives its direct child widgets the frame's whole rectangle and cuts them to rounded corners with
 * a widget mask. The mask is computed from the current size, so it is made again after a resize as
 * well as after a change of look.
 */
#include "main/chat_frame.h"

#include "core/widgets/app_drop_shadow.h"

#include <QPainterPath>
#include <QResizeEvent>

namespace terrakit {

ChatFrame::ChatFrame(QWidget* parent) : QWidget(parent), _shadow(new AppDropShadow(this)) {}

void ChatFrame::setLook(double radius, int depth, const QColor& shadow) {
  _radius = radius;
  _shadow->setLook({depth * 2.0, QPointF(0, depth >= 4 ? 4 : 1), shadow, radius});
  updateMask();
}

void ChatFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->setGeometry(rect());
  }
  updateMask();
}

void ChatFrame::updateMask() {
  // Masks from an earlier rounded look must come off here, or a panel going from floating to
  // docked would keep its cut corners.
  if (_radius <= 0) {
    for (auto* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) c->clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), _radius, _radius);
  const QRegion region(path.toFillPolygon().toPolygon());
  for (auto* c : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) c->setMask(region);
}

}  // namespace terrakit
