/*
 * Decides whether a viewport shows a target area. matchZoomBounds() normalises both inputs to
 * ordered boxes and then tries three tests in turn: cover, overlap by area, and nearness of the
 * centres; the first that holds names the mode. Cover and overlap are worked out in degrees,
 * nearness in kilometres through haversineKm(). The functions share no state, and a missing value
 * travels through them as an empty optional.
 */
#include "core/agent/viewport_bounds_match.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace terrakit {

namespace {

constexpr double kEarthDiameterKm = 12742.0176;  // twice the mean radius of 6371.0088 km

}  // namespace

// Sorting each axis accepts corners in either order: [110, 30, 100, 20] becomes [100, 20, 110,
// 30]. Ranges are not checked here, so a latitude of 95 passes and makes haversineKm() return none
// later.
std::optional<DegreeBounds> normalizeBounds(const Json& value) {
  if (!value.is_array() || value.size() < 4) return std::nullopt;
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& e = value[i];
    if (!e.is_number()) return std::nullopt;
    const double d = e.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    v[i] = d;
  }
  return DegreeBounds{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                      std::max(v[1], v[3])};
}

// Longitudes need no range check because the squared sine repeats: 179 and -179 come out 2° apart,
// not 358°.
std::optional<double> haversineKm(double lng1, double lat1, double lng2, double lat2) {
  if (std::abs(lat1) > 90 || std::abs(lat2) > 90) return std::nullopt;
  constexpr double rad = std::numbers::pi / 180.0;
  const double p1 = lat1 * rad, p2 = lat2 * rad;
  const double dLat = (lat2 - lat1) * rad, dLng = (lng2 - lng1) * rad;
  const double s1 = std::sin(dLat / 2), s2 = std::sin(dLng / 2);
  // Rounding can push h just outside 0..1, and a square root of a negative number would turn the
  // distance into NaN.
  const double h = std::clamp(s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2, 0.0, 1.0);
  // atan2 yields half the central angle, hence the diameter as the factor: one degree of latitude
  // gives about 111.2 km.
  return std::atan2(std::sqrt(h), std::sqrt(1 - h)) * kEarthDiameterKm;
}

std::optional<double> boundsDiagonalKm(const DegreeBounds& b) {
  return haversineKm(b[0], b[1], b[2], b[3]);
}

std::optional<double> boundsCenterDistanceKm(const std::optional<DegreeBounds>& a,
                                             const std::optional<DegreeBounds>& b) {
  if (!a || !b) return std::nullopt;
  return haversineKm(((*a)[0] + (*a)[2]) / 2, ((*a)[1] + (*a)[3]) / 2, ((*b)[0] + (*b)[2]) / 2,
                     ((*b)[1] + (*b)[3]) / 2);
}

std::optional<double> boundsCenterDistanceKm(const Json& a, const Json& b) {
  return boundsCenterDistanceKm(normalizeBounds(a), normalizeBounds(b));
}

double centerProximityThresholdKm(const DegreeBounds& target) {
  const std::optional<double> diagonal = boundsDiagonalKm(target);
  if (!diagonal) return 1.0;
  // A diagonal of 30 km allows 6 km; one of 3 km gives 0.6, raised to 1, and one of 80 km gives
  // 16, cut to 10.
  return std::clamp(*diagonal * 0.2, 1.0, 10.0);
}

// The slack follows the target's size: 10° wide allows 0.2° on each side, 100° is capped at 1°.
// The lower limit keeps a point target from failing on rounding.
bool boundsCover(const DegreeBounds& v, const DegreeBounds& t) {
  const double mx = std::clamp(std::abs(t[2] - t[0]) * 0.02, 0.000001, 1.0);
  const double my = std::clamp(std::abs(t[3] - t[1]) * 0.02, 0.000001, 1.0);
  return v[0] <= t[0] + mx && v[1] <= t[1] + my && v[2] >= t[2] - mx && v[3] >= t[3] - my;
}

bool boundsOverlapSignificantly(const DegreeBounds& v, const DegreeBounds& t) {
  const double ix0 = std::max(v[0], t[0]), iy0 = std::max(v[1], t[1]);
  const double ix1 = std::min(v[2], t[2]), iy1 = std::min(v[3], t[3]);
  // A point or line target ends here, since it has no area to share, and is left to the centre
  // test.
  if (ix1 - ix0 <= 1e-9 || iy1 - iy0 <= 1e-9) return false;
  const double intersection = (ix1 - ix0) * (iy1 - iy0);
  const double areaV = std::abs(v[2] - v[0]) * std::abs(v[3] - v[1]);
  const double areaT = std::abs(t[2] - t[0]) * std::abs(t[3] - t[1]);
  // Measuring against the smaller box lets a close-up count: a 1° × 1° view inside a 10° × 10°
  // target scores 1, where the target's area would give 0.01.
  const double smaller = std::min(areaV, areaT);
  if (!(smaller > 0) || !std::isfinite(smaller)) return false;
  return intersection / smaller >= 0.05;
}

ZoomBoundsMatch matchZoomBounds(const Json& viewport, const Json& target) {
  ZoomBoundsMatch m;
  m.viewportBounds = normalizeBounds(viewport);
  m.targetBounds = normalizeBounds(target);
  m.centerDistanceKm = boundsCenterDistanceKm(m.viewportBounds, m.targetBounds);
  if (m.viewportBounds && m.targetBounds) {
    const DegreeBounds& v = *m.viewportBounds;
    const DegreeBounds& t = *m.targetBounds;
    if (boundsCover(v, t)) {
      m.matched = true;
      m.mode = QStringLiteral("cover");
    } else if (boundsOverlapSignificantly(v, t)) {
      m.matched = true;
      // The distance is empty when a centre's latitude is beyond ±90°; the result is then a miss.
      m.mode = QStringLiteral("intersects");
    } else if (m.centerDistanceKm && centerProximityThresholdKm(t) >= *m.centerDistanceKm) {
      m.matched = true;
      m.mode = QStringLiteral("center_proximity");
    } else {
      m.mode = QStringLiteral("miss");
    }
    return m;
  }
  // When neither box is usable, the viewport is the one reported.
  m.mode = m.viewportBounds ? QStringLiteral("missing_target") : QStringLiteral("missing_viewport");
  return m;
}

}  // namespace terrakit
