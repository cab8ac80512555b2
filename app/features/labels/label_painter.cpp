/*
 * Draws placed labels by mapping each stored map position through the view, adding the label's
 * pixel offset and painting plate, halo and text in that order.
 */
#include "features/labels/label_painter.h"

#include <QPainter>

namespace terrakit {

LabelPainter::LabelPainter(std::shared_ptr<const QList<PlacedLabel>> labels,
                           const MapViewport& view, int version)
    : _labels(std::move(labels)), _view(view), _version(version) {}

void LabelPainter::paint(QPainter& painter, QSizeF) const {
  if (!_labels || _labels->isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const PlacedLabel& l : *_labels) {
    const QPointF at = _view.toScreen(QPointF(l.x, l.y));
    const double cx = at.x() + l.offset.x();
    const double cy = at.y() + l.offset.y();
    const double top = cy - l.size.height() / 2;
    if (l.style.bgColor) {
      const LabelPadding& pad = l.style.bgPad;
      // The plate grows from the text's own size: 100 wide at centre 200 with side paddings of 4
      // spans 146 to 254.
      const QRectF plate(cx - l.size.width() / 2 - pad.left, top - pad.top,
                         l.size.width() + pad.left + pad.right,
                         l.size.height() + pad.top + pad.bottom);
      QPainterPath path;
      path.addRoundedRect(plate, l.style.bgRadius, l.style.bgRadius);
      painter.fillPath(path, QColor::fromRgba(*l.style.bgColor));
    }
    // Lines are centred in the full layout box, so its left edge depends on that width, not on the
    // text's.
    const QPointF topLeft(cx - kLabelLayoutWidth / 2, top);
    // The halo goes first so that the text covers the stroke's inner half.
    if (l.halo) l.halo->paint(painter, topLeft);
    if (l.text) l.text->paint(painter, topLeft);
  }
  painter.restore();
}

bool LabelPainter::shouldRepaint(const LabelPainter& old) const {
  // Lists are compared by pointer, so an equal but newly built list still repaints.
  return !(old._version == _version && old._view == _view && old._labels == _labels);
}

}  // namespace terrakit
