/*
 * Converts between screen and Mercator points for a viewport with focus, scale and bearing, and
 * derives the scale, focus and bearing that fits and gestures need. The functions hold no state:
 * each result depends on the arguments or the viewport alone. The two point conversions are
 * inverses of each other, and the anchoring function solves the same equation for the focus, so a
 * change to the rotation or the y flip in one must be made in all three. Bearings computed here
 * are brought into one half-open turn, so that equal directions compare alike.
 */
#include "features/viewport/map_view_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace terrakit {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kBearingEpsilon = 1e-10;
constexpr double kFitFill = 0.85;
constexpr double kFallbackFitScale = 5000;
constexpr double kDegenerateHalfSide = 5e-4;

}  // namespace

double clampMapScale(double k) { return std::clamp(k, kMinMapScale, kMaxMapScale); }

// Needs a scale other than zero. In an 800×600 viewport with focus (0, 0), scale 100 and bearing
// 0, screen point (500, 300) gives (1, 0), and (400, 200), which lies above the centre, gives (0,
// 1).
QPointF MapViewport::toMercator(QPointF p) const {
  const double dx = p.x() - size.width() / 2;
  const double dy = p.y() - size.height() / 2;
  const double c = std::cos(bearing);
  const double s = std::sin(bearing);
  return {focus.x() + (c * dx + s * dy) / scale, focus.y() + (s * dx - c * dy) / scale};
}

QPointF MapViewport::toScreen(QPointF m) const {
  const double u = (m.x() - focus.x()) * scale;
  // The minus sign turns north-up into y-down before the rotation. A positive bearing therefore
  // turns the picture clockwise: at a quarter turn a point east of the focus appears below the
  // centre.
  const double v = -(m.y() - focus.y()) * scale;
  const double c = std::cos(bearing);
  const double s = std::sin(bearing);
  return {size.width() / 2 + u * c - v * s, size.height() / 2 + u * s + v * c};
}

MercatorRect MapViewport::visibleBounds(double margin) const {
  const bool zeroSize = size.width() == 0 && size.height() == 0;
  // Written as negated comparisons so that a NaN scale or margin also gets the huge box.
  if (zeroSize || !(scale > 0) || !(margin > 0)) return {-1e9, -1e9, 1e9, 1e9};
  const double w = size.width();
  const double h = size.height();
  const QPointF c(w / 2, h / 2);
  const QPointF corners[] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  MercatorRect r{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity()};
  // Once the view is turned, any corner can hold an extreme, so all four are converted. With
  // margin 2, corner (0, 0) of an 800×600 viewport is first moved out to (-400, -300).
  for (const QPointF& corner : corners) {
    const QPointF m = toMercator(c + (corner - c) * margin);
    r.left = std::min(r.left, m.x());
    r.top = std::min(r.top, m.y());
    r.right = std::max(r.right, m.x());
    r.bottom = std::max(r.bottom, m.y());
  }
  return r;
}

double normalizeMapBearing(double bearing) {
  if (!std::isfinite(bearing)) return 0;
  // fmod keeps the sign of its first argument, hence the correction for negatives. For 3π/2 the
  // steps give 5π/2, then π/2, then -π/2.
  double r = std::fmod(bearing + kPi, 2 * kPi);
  if (r < 0) r += 2 * kPi;
  r -= kPi;
  // fmod can land exactly on 2π after the correction above for tiny negative remainders.
  if (r >= kPi) r -= 2 * kPi;
  return std::abs(r) < kBearingEpsilon ? 0.0 : r;
}

double snapMapBearing(double bearing) {
  const double b = normalizeMapBearing(bearing);
  const double quarter = kPi / 2;
  const double q = std::round(b / quarter) * quarter;  // halves away from zero
  // The tolerance π/60 is 3 degrees: 88° becomes 90°, while 86° stays. The snapped value is
  // wrapped again because 178° rounds to π, which lies outside the range and must become -π.
  if (std::abs(b - q) <= kPi / 60) return normalizeMapBearing(q);
  return b;
}

bool isMapBearingZero(double bearing) {
  // Wrapping first makes whole turns count as zero too.
  return std::abs(normalizeMapBearing(bearing)) < kBearingEpsilon;
}

double fitScaleForMercatorBounds(const MercatorRect& r, QSizeF size, double bearing) {
  const double a = std::abs(r.right - r.left);
  const double b = std::abs(r.bottom - r.top);
  if (a == 0 && b == 0) return kFallbackFitScale;
  const double c = std::abs(std::cos(bearing));
  const double s = std::abs(std::sin(bearing));
  // Width and height of the upright box that encloses the turned one. A 2×1 box in a 1000×800
  // viewport gives min(425, 680) = 425 at bearing 0, but min(850, 340) = 340 at a quarter turn.
  const double rotatedW = a * c + b * s;
  const double rotatedH = a * s + b * c;
  const double inf = std::numeric_limits<double>::infinity();
  // An extent of zero sets no limit, so for a straight line along one axis the other side decides
  // alone. The result is not clamped to the map's scale limits here.
  const double sx = rotatedW != 0 ? kFitFill * size.width() / rotatedW : inf;
  const double sy = rotatedH != 0 ? kFitFill * size.height() / rotatedH : inf;
  const double k = std::min(sx, sy);
  return std::isfinite(k) ? k : kFallbackFitScale;
}

std::optional<MercatorRect> fitReadyMercatorBounds(std::span<const double> values) {
  if (values.size() < 4) return std::nullopt;
  const double x0 = values[0], y0 = values[1], x1 = values[2], y1 = values[3];
  for (double v : {x0, y0, x1, y1}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  auto side = [](double a, double b) {
    double lo = std::min(a, b);
    double hi = std::max(a, b);
    if (lo >= hi) {
      // A single point at 2 becomes 1.9995 to 2.0005, which leaves the fit an extent to divide by.
      const double centre = (lo + hi) / 2;
      lo = centre - kDegenerateHalfSide;
      hi = centre + kDegenerateHalfSide;
    }
    return std::pair{lo, hi};
  };
  const auto [minX, maxX] = side(x0, x1);
  const auto [minY, maxY] = side(y0, y1);
  return MercatorRect{minX, minY, maxX, maxY};
}

// Subtracts from m the offset that toMercator() adds to the focus. Pass the scale and bearing the
// view is about to have, since the point stays under p only for those values.
QPointF focusForAnchoredScreenPoint(QPointF m, QPointF p, QSizeF size, double bearing,
                                    double scale) {
  const double dx = p.x() - size.width() / 2;
  const double dy = p.y() - size.height() / 2;
  const double c = std::cos(bearing);
  const double s = std::sin(bearing);
  return {m.x() - (c * dx + s * dy) / scale, m.y() - (s * dx - c * dy) / scale};
}

double rotatedBearingFromScreenDrag(QPointF current, QPointF start, QSizeF size,
                                    double startBearing) {
  const double cx = size.width() / 2;
  const double cy = size.height() / 2;
  // Screen angles grow clockwise, as the bearing does. Wrapping also absorbs the jump of atan2 at
  // the left of the centre: a drag from 170° to -170° differs by -340°, which becomes a turn of
  // 20°.
  return normalizeMapBearing(startBearing + std::atan2(current.y() - cy, current.x() - cx) -
                             std::atan2(start.y() - cy, start.x() - cx));
}

MapRotationGestureModes mapRotationGestureModesAfterLock(bool mouseRotating, bool dragRotating,
                                                         bool locked, bool pinchRotating) {
  // The lock ends all three modes at once. In the parameter list it stands before the pinch flag,
  // and swapped bools would still compile.
  if (locked) return {};
  return {mouseRotating, dragRotating, pinchRotating};
}

}  // namespace terrakit
