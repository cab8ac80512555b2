#include "features/labels/label_painter.h"

#include <QPainter>

#include <cmath>

namespace terrakit {

LabelPainter::LabelPainter(std::shared_ptr<const QList<PlacedLabel>> labels, QPointF focus,
                           double scale, QSizeF viewport, int version, double bearing)
    : _labels(std::move(labels)),
      _focus(focus),
      _scale(scale),
      _viewport(viewport),
      _version(version),
      _bearing(bearing) {}

void LabelPainter::paint(QPainter& painter, QSizeF) const {
  if (!_labels || _labels->isEmpty()) return;
  const double c = std::cos(_bearing), n = std::sin(_bearing);
  const double w = _viewport.width(), h = _viewport.height();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const PlacedLabel& l : *_labels) {
    const double dx = (l.x - _focus.x()) * _scale;
    const double dy = -(l.y - _focus.y()) * _scale;
    const double cx = w / 2 + dx * c - dy * n + l.offset.x();
    const double cy = h / 2 + dx * n + dy * c + l.offset.y();
    const double top = cy - l.size.height() / 2;
    if (l.style.bgColor) {
      const LabelPadding& pad = l.style.bgPad;
      const QRectF plate(cx - l.size.width() / 2 - pad.left, top - pad.top,
                         l.size.width() + pad.left + pad.right,
                         l.size.height() + pad.top + pad.bottom);
      QPainterPath path;
      path.addRoundedRect(plate, l.style.bgRadius, l.style.bgRadius);
      painter.fillPath(path, QColor::fromRgba(*l.style.bgColor));
    }
    const QPointF topLeft(cx - kLabelLayoutWidth / 2, top);
    if (l.halo) l.halo->paint(painter, topLeft);
    if (l.text) l.text->paint(painter, topLeft);
  }
  painter.restore();
}

bool LabelPainter::shouldRepaint(const LabelPainter& old) const {
  return !(old._version == _version && old._focus == _focus && old._scale == _scale &&
           old._bearing == _bearing && old._viewport == _viewport && old._labels == _labels);
}

}  // namespace terrakit
