#include "features/layout/symbols/forestry_symbols.h"

#include "features/layout/symbols/symbol_drawing.h"

#include <QPainter>

namespace terrakit::symbols {

using detail::argb;
using detail::centredBox;
using detail::fillBox;
using detail::fillDot;
using detail::strokeBox;
using detail::strokeLine;
using detail::strokeRing;
using detail::SymbolScope;

namespace {

double centreX(const QRectF& box) { return box.left() + box.width() / 2; }
double centreY(const QRectF& box) { return box.top() + box.height() / 2; }

}  // namespace

void paintPatternPolygon(QPainter& canvas, const QRectF& box, const QColor& outline,
                         const QColor& fill) {
  SymbolScope scope(canvas);
  const QRectF inner(QPointF(box.left() + 8, box.top() + 6),
                     QPointF(box.right() - 8, box.bottom() - 6));
  fillBox(canvas, inner, fill);
  strokeBox(canvas, inner, outline, 2);
}

void paintTreeMark(QPainter& canvas, QPointF anchor, const QColor& color) {
  SymbolScope scope(canvas);
  const double x = anchor.x(), y = anchor.y();
  fillDot(canvas, {x, y - 5}, 8, color);
  strokeLine(canvas, {x, y + 2}, {x, y + 14}, color, 2);
  strokeLine(canvas, {x, y + 6}, {x - 8, y + 12}, color, 2);
  strokeLine(canvas, {x, y + 6}, {x + 8, y + 12}, color, 2);
}

// ---- Forestry ------------------------------------------------------------------------------

void paintForestLand(QPainter& canvas, const QRectF& box) {
  paintPatternPolygon(canvas, box, argb(0xFF2E7D32), argb(0xFFB7E4B1));
  paintTreeMark(canvas, {centreX(box), centreY(box)}, argb(0xFF14532D));
}

void paintShrubLand(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFF65A30D), argb(0xFFD9F99D));
  const double cx = centreX(box), cy = centreY(box);
  for (const double dx : {-18.0, 0.0, 18.0}) fillDot(canvas, {cx + dx, cy}, 5, argb(0xFF4D7C0F));
}

void paintYoungForest(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFF16A34A), argb(0xFFDCFCE7));
  for (double x = box.left() + 18; x < box.right() - 8; x += 18) {
    strokeLine(canvas, {x, box.bottom() - 10}, {x + 8, box.top() + 10}, argb(0xFF15803D), 2);
  }
}

void paintNursery(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFF059669), argb(0xFFA7F3D0));
  for (double y = box.top() + 12; y < box.bottom() - 8; y += 10) {
    strokeLine(canvas, {box.left() + 10, y}, {box.right() - 10, y}, argb(0xFF047857), 2);
  }
}

void paintEcologicalForest(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(0xFF0F766E);
  paintPatternPolygon(canvas, box, c, argb(0xFFCCFBF1));
  const double cx = centreX(box), cy = centreY(box);
  paintTreeMark(canvas, {cx - 8, cy}, c);
  strokeRing(canvas, {cx + 16, cy}, 10, c, 2);
}

// ---- Land use ------------------------------------------------------------------------------

void paintCultivatedLand(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFFEAB308), argb(0xFFFEF3C7));
  for (double y = box.top() + 10; y < box.bottom(); y += 8) {
    strokeLine(canvas, {box.left() + 8, y}, {box.right() - 8, y - 5}, argb(0xFFA16207), 1.5);
  }
}

void paintGardenLand(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFFF97316), argb(0xFFFFEDD5));
  const QColor c = argb(0xFFC2410C);
  const double cx = centreX(box), cy = centreY(box);
  fillDot(canvas, {cx - 20, cy - 5}, 5, c);
  fillDot(canvas, {cx, cy + 8}, 5, c);
  fillDot(canvas, {cx + 20, cy - 5}, 5, c);
}

void paintGrassLand(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFF84CC16), argb(0xFFECFCCB));
  const QColor c = argb(0xFF4D7C0F);
  const double cy = centreY(box);
  for (double x = box.left() + 14; x < box.right() - 10; x += 16) {
    strokeLine(canvas, {x, cy + 8}, {x + 4, cy - 5}, c, 2);
    strokeLine(canvas, {x + 4, cy - 5}, {x + 10, cy + 8}, c, 2);
  }
}

void paintConstructionLand(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintPatternPolygon(canvas, box, argb(0xFF6B7280), argb(0xFFE5E7EB));
  const QColor c = argb(0xFF374151);
  const double cx = centreX(box), cy = centreY(box);
  strokeBox(canvas, centredBox({cx, cy}, 46, 26), c, 2);
  strokeLine(canvas, {cx - 23, cy}, {cx + 23, cy}, c, 2);
  strokeLine(canvas, {cx, cy - 13}, {cx, cy + 13}, c, 2);
}

}  // namespace terrakit::symbols
