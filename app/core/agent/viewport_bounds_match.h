#pragma once
// Whether the visible area of the map shows a target area: the check behind every "the view now
// shows …" the assistant reports. Both boxes are WGS 84 [west, south, east, north] as the map
// snapshot gives them; nothing here touches the map. Boxes are not expected to cross the
// antimeridian.
#include "core/json.h"

#include <QString>

#include <array>
#include <optional>

namespace terrakit {

using DegreeBounds = std::array<double, 4>;  // [west, south, east, north]

class ZoomBoundsMatch {
public:
  bool matched = false;
  // "cover", "intersects", "center_proximity", "miss", "missing_target" or "missing_viewport".
  QString mode;
  std::optional<DegreeBounds> viewportBounds;  // normalised; none when unusable
  std::optional<DegreeBounds> targetBounds;    // normalised; none when unusable
  std::optional<double> centerDistanceKm;      // great-circle distance of the two centres
};

// Compares the viewport with the target; both are untyped values (usually lists, maybe null).
ZoomBoundsMatch matchZoomBounds(const Json& viewport, const Json& target);

// The first four elements of a list of at least four finite numbers, ordered so that west ≤
// east and south ≤ north; none for anything else.
std::optional<DegreeBounds> normalizeBounds(const Json& value);
// The viewport covers the target within 2 % of the target's size on each axis (at least
// 0.000001°, at most 1°). Both normalised.
bool boundsCover(const DegreeBounds& viewport, const DegreeBounds& target);
// The boxes overlap by at least 5 % of the smaller box's area; touching edges do not count.
bool boundsOverlapSignificantly(const DegreeBounds& viewport, const DegreeBounds& target);
// Between the centres of the two boxes; none when either cannot be normalised.
std::optional<double> boundsCenterDistanceKm(const Json& a, const Json& b);
std::optional<double> boundsCenterDistanceKm(const std::optional<DegreeBounds>& a,
                                             const std::optional<DegreeBounds>& b);
// From the south-west to the north-east corner.
std::optional<double> boundsDiagonalKm(const DegreeBounds& bounds);
// A fifth of the target's diagonal, clamped to [1, 10] km; 1 km without a diagonal.
double centerProximityThresholdKm(const DegreeBounds& target);
// Great-circle distance on the mean Earth radius; none for a latitude beyond ±90°.
std::optional<double> haversineKm(double lng1, double lat1, double lng2, double lat2);

}  // namespace terrakit
