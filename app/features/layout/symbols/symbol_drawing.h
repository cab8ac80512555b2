#pragma once
// Small drawing steps the symbol routines share: every stroke has flat ends, every outline
// square corners, and the whole routine runs anti-aliased inside a saved painter state.
#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRectF>

namespace terrakit::symbols::detail {

// Saves the painter, turns anti-aliasing on and restores the painter when the routine ends.
class SymbolScope {
public:
  explicit SymbolScope(QPainter& canvas) : _canvas(canvas) {
    _canvas.save();
    _canvas.setRenderHint(QPainter::Antialiasing, true);
  }
  ~SymbolScope() { _canvas.restore(); }
  SymbolScope(const SymbolScope&) = delete;
  SymbolScope& operator=(const SymbolScope&) = delete;

private:
  QPainter& _canvas;
};

inline QColor argb(quint32 value) { return QColor::fromRgba(value); }

inline QPen strokePen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

inline void strokeLine(QPainter& canvas, QPointF from, QPointF to, const QColor& color,
                       double width) {
  canvas.setPen(strokePen(color, width));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawLine(from, to);
}

inline void fillDot(QPainter& canvas, QPointF centre, double radius, const QColor& color) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(color);
  canvas.drawEllipse(centre, radius, radius);
}

inline void strokeRing(QPainter& canvas, QPointF centre, double radius, const QColor& color,
                       double width) {
  canvas.setPen(strokePen(color, width));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawEllipse(centre, radius, radius);
}

inline void fillBox(QPainter& canvas, const QRectF& rect, const QColor& color) {
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(color);
  canvas.drawRect(rect);
}

inline void strokeBox(QPainter& canvas, const QRectF& rect, const QColor& color, double width) {
  canvas.setPen(strokePen(color, width));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(rect);
}

// The rectangle with the given centre and size.
inline QRectF centredBox(QPointF centre, double width, double height) {
  return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

}  // namespace terrakit::symbols::detail
