/*
 * Places sketch points from a typed distance and direction, and decides whether a finishing point
 * is added to a sketch.
 */
#include "features/editing/precise_sketch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/editing/edit_mode_groups.h"

namespace terrakit {

double normalizedMercatorDistanceForGroundMeters(double meters, double latitudeDeg) {
  // The lower clamp keeps the division finite at the poles. At latitude 60 the cosine is 0.5, so
  // 100 m becomes 200 / 6378137 map units.
  const double c = std::clamp(std::abs(std::cos(latitudeDeg * std::numbers::pi / 180)), 1e-6, 1.0);
  return meters / (c * kMercatorEarthRadiusM);
}

QPointF nextSketchPointByDistanceAngle(QPointF p, double angleDeg, double distance) {
  const double a = angleDeg * std::numbers::pi / 180;
  return {p.x() + distance * std::cos(a), p.y() + distance * std::sin(a)};
}

int editModeMinSketchPoints(EditMode mode) { return editModeGroups(mode).minSketchPoints; }

QList<QPointF> sketchWithFinishPoint(const QList<QPointF>& sketch, QPointF p, double tol) {
  if (!sketch.isEmpty()) {
    // Squared lengths are compared, which spares the root.
    const double dx = sketch.last().x() - p.x(), dy = sketch.last().y() - p.y();
    if (dx * dx + dy * dy <= tol * tol) return sketch;
  }
  QList<QPointF> out = sketch;
  out << p;
  return out;
}

}  // namespace terrakit
