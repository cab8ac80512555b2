#pragma once
// Sketch points placed by a typed ground distance and direction, and the small rules of
// finishing a sketch.
#include <QList>
#include <QPointF>

namespace terrakit {

enum class EditMode;

// Earth radius of the map's Mercator, in metres.
inline constexpr double kMercatorEarthRadiusM = 6378137.0;

// The map-unit length of `meters` on the ground at latitude `latitudeDeg`: Mercator stretches
// distances by 1 / cos(latitude) (the cosine is clamped into [1e-6, 1]).
double normalizedMercatorDistanceForGroundMeters(double meters, double latitudeDeg);

// The point `distance` map units from `p` in the direction `angleDeg`, counted from east
// counter-clockwise (90 points north).
QPointF nextSketchPointByDistanceAngle(QPointF p, double angleDeg, double distance);

// The fewest sketch points that finish a sketch of the mode: 2 for lines and cutting or
// reshaping lines, 3 otherwise.
int editModeMinSketchPoints(EditMode mode);

// The sketch with `p` appended, or an unchanged copy when the sketch is not empty and `p` lies
// within `tol` map units (inclusive) of its last point.
QList<QPointF> sketchWithFinishPoint(const QList<QPointF>& sketch, QPointF p, double tol);

}  // namespace terrakit
