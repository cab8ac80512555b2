/*
 * A child widget laid over its parent keeps the last painter it was given and lets that painter
 * draw on each paint event.
 */
#include "features/topology/topology_marker_layer.h"

#include <QEvent>
#include <QPainter>

namespace terrakit {

TopologyMarkerLayer::TopologyMarkerLayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("topologyMarkerLayer"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) {
    // The parent's resizes reach eventFilter this way, which copies the new rect; no layout is
    // involved.
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  hide();
}

void TopologyMarkerLayer::setPainter(std::optional<TopoMarkerPainter> painter) {
  if (!painter) {
    _painter.reset();
    hide();
    return;
  }
  // Decided before the old painter is replaced, since the two are compared; a hidden layer counts
  // as changed.
  const bool repaint = !_painter || painter->shouldRepaint(*_painter) || isHidden();
  _painter = std::move(painter);
  show();
  if (repaint) update();
}

void TopologyMarkerLayer::paintEvent(QPaintEvent*) {
  ++_paints;
  if (!_painter) return;
  QPainter p(this);
  _painter->paint(p, QSizeF(size()));
}

bool TopologyMarkerLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace terrakit
