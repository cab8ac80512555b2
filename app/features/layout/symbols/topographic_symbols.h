#pragma once
// Drawing routines of the topographic symbols (settlements, roads, boundaries, water and
// named places) and the shared routines they are built from. Every routine takes the symbol
// box in the legend's units, draws anti-aliased with fixed offsets (y grows downwards) and
// leaves the painter's state as it found it.
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace terrakit::symbols {

// A road along the box's centre line: a band of `color` and width `width` from L + 5 to
// R - 5, cased by two black hairlines of width 1 on its edges.
void paintRoad(QPainter& canvas, const QRectF& box, const QColor& color, double width);
// An administrative boundary on the line cy - 10: dashes of 26 with two dots after each,
// every 62 units; `withBand` lays a pink band under the line first.
void paintBoundary(QPainter& canvas, const QRectF& box, bool withBand);
// A five-pointed star of outer radius 16 around `centre`, first point straight up.
void paintStar(QPainter& canvas, QPointF centre, const QBrush& fill,
               const QPen& outline = Qt::NoPen);
// One line of text in the application font, centred on the anchor's x with its top at the anchor's
// y; what does not fit into `maxWidth` is not shown.
void drawSymbolText(QPainter& canvas, const QString& text, QPointF anchor, double fontSize,
                    double maxWidth, const QColor& color = Qt::black,
                    QFont::Weight weight = QFont::Normal);

void paintGovernmentResident(QPainter& canvas, const QRectF& box);
void paintTownshipResident(QPainter& canvas, const QRectF& box);
void paintVillage(QPainter& canvas, const QRectF& box);
void paintEnterprise(QPainter& canvas, const QRectF& box);
void paintRailwayStation(QPainter& canvas, const QRectF& box);
void paintExpressway(QPainter& canvas, const QRectF& box);
void paintNationalRoad(QPainter& canvas, const QRectF& box);
void paintProvincialRoad(QPainter& canvas, const QRectF& box);
void paintCountyRoad(QPainter& canvas, const QRectF& box);
void paintRuralRoad(QPainter& canvas, const QRectF& box);
void paintProvinceBoundary(QPainter& canvas, const QRectF& box);
void paintCityBoundary(QPainter& canvas, const QRectF& box);
void paintCountyBoundary(QPainter& canvas, const QRectF& box);
void paintTownshipBoundary(QPainter& canvas, const QRectF& box);
void paintRiverReservoir(QPainter& canvas, const QRectF& box);
void paintSaltField(QPainter& canvas, const QRectF& box);
void paintHarborRoute(QPainter& canvas, const QRectF& box);
void paintMountainPeak(QPainter& canvas, const QRectF& box);
void paintHistoricSite(QPainter& canvas, const QRectF& box);
void paintScenicSpot(QPainter& canvas, const QRectF& box);

}  // namespace terrakit::symbols
