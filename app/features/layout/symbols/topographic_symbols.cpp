#include "features/layout/symbols/topographic_symbols.h"

#include "core/theme/app_theme.h"
#include "features/layout/symbols/symbol_drawing.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>
#include <numbers>

namespace terrakit::symbols {

using detail::argb;
using detail::centredBox;
using detail::fillBox;
using detail::fillDot;
using detail::strokeBox;
using detail::strokeLine;
using detail::strokePen;
using detail::strokeRing;
using detail::SymbolScope;

namespace {

constexpr quint32 kBlack = 0xFF000000;
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kBoundaryBand = 0xFFE889F5;
constexpr quint32 kRouteShield = 0xFFEC00D9;
constexpr quint32 kWater = 0xFF5BC7E8;
constexpr quint32 kPlace = 0xFFFF2CD6;

double centreX(const QRectF& box) { return box.left() + box.width() / 2; }
double centreY(const QRectF& box) { return box.top() + box.height() / 2; }

// A filled route shield with its number, the text's top on the shield's centre line.
void paintRouteShield(QPainter& canvas, const QRectF& box, double height, const QString& number,
                      double maxTextWidth) {
  const QPointF c(centreX(box), centreY(box));
  fillBox(canvas, centredBox(c, 38, height), argb(kRouteShield));
  drawSymbolText(canvas, number, c, 12, maxTextWidth, argb(kWhite));
}

}  // namespace

// ---- Shared routines -----------------------------------------------------------------------

void paintRoad(QPainter& canvas, const QRectF& box, const QColor& color, double width) {
  SymbolScope scope(canvas);
  const double cy = centreY(box);
  const double x0 = box.left() + 5, x1 = box.right() - 5;
  strokeLine(canvas, {x0, cy}, {x1, cy}, color, width);
  strokeLine(canvas, {x0, cy - width / 2}, {x1, cy - width / 2}, argb(kBlack), 1);
  strokeLine(canvas, {x0, cy + width / 2}, {x1, cy + width / 2}, argb(kBlack), 1);
}

void paintBoundary(QPainter& canvas, const QRectF& box, bool withBand) {
  SymbolScope scope(canvas);
  const double y0 = centreY(box) - 10;
  if (withBand) {
    fillBox(canvas, QRectF(QPointF(box.left() + 10, y0), QPointF(box.right() - 10, y0 + 24)),
            argb(kBoundaryBand));
  }
  for (double x = box.left() + 10; x < box.right() - 8; x += 62) {
    strokeLine(canvas, {x, y0}, {x + 26, y0}, argb(kBlack), 4);
    fillDot(canvas, {x + 38, y0}, 2.5, argb(kBlack));
    fillDot(canvas, {x + 48, y0}, 2.5, argb(kBlack));
  }
}

void paintStar(QPainter& canvas, QPointF centre, const QBrush& fill, const QPen& outline) {
  SymbolScope scope(canvas);
  QPainterPath path;
  for (int k = 0; k < 10; ++k) {
    const double angle = (k * 36.0 - 90.0) * std::numbers::pi / 180.0;
    const double radius = k % 2 == 0 ? 16.0 : 7.2;
    const QPointF p(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    if (k == 0) {
      path.moveTo(p);
    } else {
      path.lineTo(p);
    }
  }
  path.closeSubpath();
  canvas.setPen(outline);
  canvas.setBrush(fill);
  canvas.drawPath(path);
}

void drawSymbolText(QPainter& canvas, const QString& text, QPointF anchor, double fontSize,
                    double maxWidth, const QColor& color, QFont::Weight weight) {
  if (text.isEmpty() || !(fontSize > 0) || !(maxWidth > 0)) return;
  SymbolScope scope(canvas);
  QPaintDevice* device = canvas.device();
  // Sizes are in the box's units: a point size that the device turns back into that many
  // units, so the text scales with the painter's transform like every other stroke.
  const double dpi = device && device->logicalDpiY() > 0 ? device->logicalDpiY() : 96.0;
  QFont font;
  font.setFamilies(AppTypography::fontFamilies());
  font.setPointSizeF(fontSize * 72.0 / dpi);
  font.setWeight(weight);

  QTextLayout layout(text, font, device);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(maxWidth);
  layout.endLayout();
  if (!line.isValid()) return;
  // Only the first line is drawn: the rest of the text did not fit.
  canvas.setPen(color);
  line.draw(&canvas, QPointF(anchor.x() - line.naturalTextWidth() / 2, anchor.y()));
}

// ---- Point symbols -------------------------------------------------------------------------

void paintGovernmentResident(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const double x0 = box.left() + 0.23 * box.width();
  const double t = box.top();
  const QColor orange = argb(0xFFFFA340);
  for (const QPointF corner : {QPointF(x0, t + 5), QPointF(x0 + 24, t + 5), QPointF(x0, t + 29),
                               QPointF(x0 + 24, t + 29)}) {
    fillBox(canvas, QRectF(corner, QSizeF(20, 20)), orange);
  }
  paintStar(canvas, {x0 + 10, t + 22}, argb(0xFFE119FF));
}

void paintTownshipResident(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QPointF c(box.left() + 0.45 * box.width(), centreY(box));
  strokeRing(canvas, c, 12, argb(kBlack), 5);
  strokeRing(canvas, c, 5, argb(kBlack), 4);
}

void paintVillage(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  strokeRing(canvas, {box.left() + 0.45 * box.width(), centreY(box)}, 4, argb(kBlack), 1.2);
}

void paintEnterprise(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  strokeBox(canvas, centredBox({box.left() + 0.45 * box.width(), centreY(box)}, 18, 18),
            argb(kBlack), 2);
}

void paintMountainPeak(QPainter& canvas, const QRectF& box) {
  drawSymbolText(canvas, QStringLiteral("大旺山▲410"),
                 {box.left() + 0.52 * box.width(), box.top() + 0.32 * box.height()}, 20, 130,
                 argb(kBlack), QFont::Bold);
}

void paintHistoricSite(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(kPlace);
  const double cx = centreX(box), t = box.top();
  strokeLine(canvas, {cx, t + 8}, {cx, t + 30}, c, 2);
  strokeLine(canvas, {cx - 6, t + 15}, {cx + 6, t + 15}, c, 2);
  strokeRing(canvas, {cx, t + 35}, 6, c, 2);
}

void paintScenicSpot(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(kPlace);
  const double cx = centreX(box), cy = centreY(box);
  fillDot(canvas, {cx, cy - 8}, 4, c);
  fillDot(canvas, {cx - 8, cy + 8}, 4, c);
  fillDot(canvas, {cx + 10, cy + 8}, 4, c);
}

// ---- Line symbols --------------------------------------------------------------------------

void paintRailwayStation(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const double cy = centreY(box);
  strokeLine(canvas, {box.left() + 5, cy}, {box.right() - 5, cy}, argb(kBlack), 4);
  for (double x = box.left() + 0.28 * box.width(); x < box.right() - 15; x += 55) {
    const QRectF station(QPointF(x, cy - 3), QPointF(x + 22, cy + 3));
    fillBox(canvas, station, argb(kWhite));
    strokeBox(canvas, station, argb(kBlack), 1);
  }
}

void paintExpressway(QPainter& canvas, const QRectF& box) {
  paintRoad(canvas, box, argb(0xFFE7F500), 8);
}

void paintNationalRoad(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  paintRoad(canvas, box, argb(kRouteShield), 8);
  paintRouteShield(canvas, box, 28, QStringLiteral("G108"), 46);
}

void paintProvincialRoad(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const double cy = centreY(box);
  strokeLine(canvas, {box.left() + 5, cy}, {box.right() - 5, cy}, argb(0xFFF06B16), 6);
  paintRouteShield(canvas, box, 26, QStringLiteral("S222"), 42);
}

void paintCountyRoad(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const double cx = centreX(box);
  paintRoad(canvas, box, argb(0xFF50F02C), 4);
  drawSymbolText(canvas, QStringLiteral("立交桥"), {cx, box.top() + 5}, 12, 70, argb(kBlack));
  strokeRing(canvas, {cx, box.top() + 31}, 9, argb(0xFF65DFF8), 1.5);
}

void paintRuralRoad(QPainter& canvas, const QRectF& box) {
  paintRoad(canvas, box, argb(0xFFFF8798), 4);
}

void paintProvinceBoundary(QPainter& canvas, const QRectF& box) {
  paintBoundary(canvas, box, true);
}

void paintCityBoundary(QPainter& canvas, const QRectF& box) { paintBoundary(canvas, box, true); }

void paintCountyBoundary(QPainter& canvas, const QRectF& box) { paintBoundary(canvas, box, true); }

void paintTownshipBoundary(QPainter& canvas, const QRectF& box) {
  paintBoundary(canvas, box, false);
}

void paintHarborRoute(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(kWater);
  const double l = box.left(), cy = centreY(box);
  strokeLine(canvas, {l + 42, cy}, {box.right() - 12, cy}, c, 3);
  strokeLine(canvas, {l + 32, box.top() + 15}, {l + 32, box.bottom() - 11}, c, 3);
  // The anchor's lower half: from the circle's rightmost point clockwise on the screen.
  const QRectF circle(QPointF(l + 22, cy - 5), QPointF(l + 42, cy + 15));
  QPainterPath arc;
  arc.arcMoveTo(circle, 0);
  arc.arcTo(circle, 0, -180);
  canvas.setPen(strokePen(c, 3));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(arc);
}

// ---- Water and polygon symbols -------------------------------------------------------------

void paintRiverReservoir(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(kWater);
  const double l = box.left(), t = box.top(), w = box.width(), h = box.height();
  QPainterPath river(QPointF(l + 16, t + 0.65 * h));
  river.quadTo(QPointF(l + 0.4 * w, box.bottom() + 4), QPointF(l + 0.68 * w, t + 0.35 * h));
  river.quadTo(QPointF(l + 0.84 * w, t + 4), QPointF(box.right() - 4, t + 0.43 * h));
  canvas.setPen(strokePen(c, 6));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(river);
  fillDot(canvas, {l + 0.66 * w, centreY(box)}, 8, c);
}

void paintSaltField(QPainter& canvas, const QRectF& box) {
  SymbolScope scope(canvas);
  const QColor c = argb(0xFF4CC7F0);
  const QRectF inner(QPointF(box.left() + 18, box.top() + 6),
                     QPointF(box.right() - 18, box.bottom() - 6));
  strokeBox(canvas, inner, c, 1);
  for (double x = box.left() + 26; x < box.right() - 18; x += 8) {
    strokeLine(canvas, {x, inner.top()}, {x, inner.bottom()}, c, 1);
  }
  for (double y = box.top() + 14; y < box.bottom() - 6; y += 8) {
    strokeLine(canvas, {inner.left(), y}, {inner.right(), y}, c, 1);
  }
}

}  // namespace terrakit::symbols
