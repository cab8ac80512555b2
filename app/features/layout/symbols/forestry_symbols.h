#pragma once
// Drawing routines of the land-cover symbols of the forestry and land-use categories: each is
// a framed fill with its own pattern. Same conventions as topographic_symbols.
#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace terrakit::symbols {

// The inner rectangle (L + 8, T + 6)–(R - 8, B - 6) filled with `fill` and outlined with
// `outline` at width 2.
void paintPatternPolygon(QPainter& canvas, const QRectF& box, const QColor& outline,
                         const QColor& fill);
// A small tree: a round crown above `anchor` and a trunk with two branches below it.
void paintTreeMark(QPainter& canvas, QPointF anchor, const QColor& color);

void paintForestLand(QPainter& canvas, const QRectF& box);
void paintShrubLand(QPainter& canvas, const QRectF& box);
void paintYoungForest(QPainter& canvas, const QRectF& box);
void paintNursery(QPainter& canvas, const QRectF& box);
void paintEcologicalForest(QPainter& canvas, const QRectF& box);
void paintCultivatedLand(QPainter& canvas, const QRectF& box);
void paintGardenLand(QPainter& canvas, const QRectF& box);
void paintGrassLand(QPainter& canvas, const QRectF& box);
void paintConstructionLand(QPainter& canvas, const QRectF& box);

}  // namespace terrakit::symbols
