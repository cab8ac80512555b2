#pragma once
// The view transform between screen points (logical pixels of the map viewport, origin
// top-left, y down) and unit-sphere Mercator points (y north), and the bearing and fit rules.
// Painters, hit tests, gestures, labels and the render feed all go through these, so they
// must agree exactly.
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <span>

namespace terrakit {

// An axis-aligned Mercator box: left/top are the minimum x/y, right/bottom the maximum.
struct MercatorRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  double width() const { return right - left; }
  double height() const { return bottom - top; }
  QPointF center() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool operator==(const MercatorRect&) const = default;
};

// Scale limits (pixels per Mercator unit) for every computed scale.
inline constexpr double kMinMapScale = 0.01;
inline constexpr double kMaxMapScale = 1e9;
double clampMapScale(double k);

// The map's view: the Mercator point at the centre of the viewport, pixels per Mercator unit,
// the bearing in radians and the viewport's size in logical pixels. Everything that turns map
// points into screen points and back takes one of these.
struct MapViewport {
  QPointF focus;
  double scale = 1;
  double bearing = 0;
  QSizeF size{0, 0};

  QPointF toScreen(QPointF mercator) const;
  QPointF toMercator(QPointF screen) const;
  // Box around the four viewport corners, the viewport first scaled about its centre by
  // `margin`. An empty viewport or a non-positive scale or margin gives the ±1e9 box.
  MercatorRect visibleBounds(double margin = 1.0) const;

  bool operator==(const MapViewport&) const = default;
};

// Wraps to [−π, π); NaN and infinities become 0, values within 1e-10 of 0 become exactly 0.
double normalizeMapBearing(double bearing);
// Snaps to the nearest quarter turn when within 3 degrees.
double snapMapBearing(double bearing);
bool isMapBearingZero(double bearing);

// Scale at which the box, turned by the bearing, fills 85 % of the limiting viewport side;
// 5000 for a point box or a non-finite result.
double fitScaleForMercatorBounds(const MercatorRect& r, QSizeF size, double bearing);

// [x0, y0, x1, y1] in any corner order → box; a zero-width side is widened to 1e-3.
// None for fewer than four numbers or any non-finite one.
std::optional<MercatorRect> fitReadyMercatorBounds(std::span<const double> values);

// Focus that puts Mercator point m under screen point p.
QPointF focusForAnchoredScreenPoint(QPointF m, QPointF p, QSizeF size, double bearing,
                                    double scale);

// Start bearing plus the angle the pointer swept about the viewport centre.
double rotatedBearingFromScreenDrag(QPointF current, QPointF start, QSizeF size,
                                    double startBearing);

struct MapRotationGestureModes {
  bool mouseRotating = false;
  bool dragRotating = false;
  bool pinchRotating = false;
  bool operator==(const MapRotationGestureModes&) const = default;
};

MapRotationGestureModes mapRotationGestureModesAfterLock(bool mouseRotating, bool dragRotating,
                                                         bool locked, bool pinchRotating);

}  // namespace terrakit
