/*
 * Locates points on polygon boundaries and cuts rings there. Reshape and trace share one path: a
 * ring loses its closing copy so that indices can wrap, both end points are located on it and
 * turned into points of their own, and the ring is split into two stretches running from start to
 * end. Reshape chooses between the stretches by distance from the sketch, trace by length. Trace
 * finds its ring through the nearest-boundary search, while reshape tests the outer rings of the
 * one feature it is given. Building features from GeoJSON stands apart from all this and uses no
 * tolerance.
 */
#include "features/editing/boundary_edit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "features/editing/edit_session.h"

namespace terrakit {

namespace {

// The sphere has radius 1, so 1e-7 is about 0.64 m on the ground at the equator.
constexpr double kMinTolerance = 1e-7;
// The spatial lookup reads float32 boxes; widening the query by a few float32 steps at the
// largest Mercator magnitudes (|x|, |y| ≤ π) keeps every feature whose exact geometry is within
// the tolerance among the candidates.
constexpr double kBoxRoundingPad = 1e-6;

// NaN fails the comparison too and gets the minimum. The public functions that take a tolerance
// apply this first, because the helpers compare against `tol * tol`, where a negative value would
// act like a positive one.
double effectiveTol(double tol) { return tol > 0 ? tol : kMinTolerance; }

// A place on a ring: on the segment from point `segment` to the next (the last one wraps).
struct RingLocation {
  int segment = 0;
  QPointF point;
  // Share of the way along the segment, 0 to 1; it orders two places that fall on the same
  // segment.
  double t = 0;
};

// A unique ring with two places made points of their own.
struct ExpandedRing {
  EditRing points;
  // Indices into `points`, -1 until the place is met. Points are only appended, so an index stays
  // valid once set.
  int start = -1;
  int end = -1;
};

double _distanceSquared(QPointF p, QPointF q) {
  const double dx = p.x() - q.x(), dy = p.y() - q.y();
  return dx * dx + dy * dy;
}

bool _pointsNear(QPointF p, QPointF q, double tol) { return _distanceSquared(p, q) <= tol * tol; }

// Clamping makes a foot beyond either end land on that end: for a = (0,0), b = (4,0), p = (6,1)
// the raw value 24/16 = 1.5 becomes 1. A segment of no length gives 0, which avoids dividing by
// zero and projects onto `a`.
double _segmentT(QPointF p, QPointF a, QPointF b) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double len2 = dx * dx + dy * dy;
  if (len2 <= 0) return 0;
  return std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2, 0.0, 1.0);
}

QPointF _projectOnSegment(QPointF p, QPointF a, QPointF b) {
  const double t = _segmentT(p, a, b);
  return {a.x() + t * (b.x() - a.x()), a.y() + t * (b.y() - a.y())};
}

// The ring without its closing copy.
EditRing _uniqueClosedRing(const EditRing& ring, double tol) {
  // Takes off one point at most, and a ring stored open comes back unchanged, so callers treat
  // both forms alike and add the segment from last to first by wrapping.
  if (ring.size() >= 2 && _pointsNear(ring.first().toPointF(), ring.last().toPointF(), tol))
    return ring.mid(0, ring.size() - 1);
  return ring;
}

// Nearest place within `tol` over all segments, the wrapping one included. On equal distances the
// earlier segment stays, so a point at a shared vertex may be reported at the end of one segment
// or the start of the next; both count as the vertex later on.
std::optional<RingLocation> _locateOnRing(const EditRing& ring, QPointF p, double tol) {
  const int n = int(ring.size());
  if (n < 2) return std::nullopt;
  std::optional<RingLocation> best;
  double bestD2 = 0;
  for (int i = 0; i < n; ++i) {
    const QPointF a = ring[i].toPointF(), b = ring[(i + 1) % n].toPointF();
    const QPointF q = _projectOnSegment(p, a, b);
    const double d2 = _distanceSquared(p, q);
    if (d2 > tol * tol) continue;
    if (!best || d2 < bestD2) {
      best = RingLocation{i, q, _segmentT(p, a, b)};
      bestD2 = d2;
    }
  }
  return best;
}

// A place this close to a vertex reuses that vertex instead of adding a second point almost on top
// of it.
bool _locationAtSegmentEndpoint(const EditRing& ring, const RingLocation& loc, double tol) {
  const int n = int(ring.size());
  return _pointsNear(loc.point, ring[loc.segment].toPointF(), tol) ||
         _pointsNear(loc.point, ring[(loc.segment + 1) % n].toPointF(), tol);
}

// Copies the ring, inserting each place that lies inside a segment and recording where both ended
// up. With s at t = 0.25 and e at t = 0.75 on segment 0 of a square, the points become v0, s, e,
// v1, v2, v3 with start 1 and end 2.
ExpandedRing _expandedRingWithLocations(const EditRing& ring, const RingLocation& s,
                                        const RingLocation& e, double tol) {
  ExpandedRing out;
  const auto appendNew = [&](const EditPoint& v) {
    if (out.points.isEmpty() || !_pointsNear(v.toPointF(), out.points.last().toPointF(), tol))
      out.points << v;
  };
  const bool sInside = !_locationAtSegmentEndpoint(ring, s, tol);
  const bool eInside = !_locationAtSegmentEndpoint(ring, e, tol);
  for (int i = 0; i < int(ring.size()); ++i) {
    const EditPoint& v = ring[i];
    appendNew(v);
    const int last = int(out.points.size()) - 1;
    // When `v` was left out as a near copy, `last` is the point that stands in for it.
    if (_pointsNear(v.toPointF(), s.point, tol)) out.start = last;
    if (_pointsNear(v.toPointF(), e.point, tol)) out.end = last;
    // Places inside this segment, in their order along it.
    struct Place {
      const RingLocation* loc;
      int* index;
    };
    QList<Place> here;
    if (s.segment == i && sInside) here << Place{&s, &out.start};
    if (e.segment == i && eInside) here << Place{&e, &out.end};
    // Both places may share a segment in either order; inserting t = 0.7 before t = 0.2 would make
    // the ring double back on itself.
    std::stable_sort(here.begin(), here.end(),
                     [](const Place& a, const Place& b) { return a.loc->t < b.loc->t; });
    for (const Place& place : here) {
      appendNew(EditPoint(place.loc->point));
      *place.index = int(out.points.size()) - 1;
    }
  }
  if (out.start < 0) {
    out.points << EditPoint(s.point);
    out.start = int(out.points.size()) - 1;
  }
  if (out.end < 0) {
    out.points << EditPoint(e.point);
    out.end = int(out.points.size()) - 1;
  }
  return out;
}

// From index a onward, wrapping, up to and including b; never more than one turn.
EditRing _forwardPath(const EditRing& points, int a, int b) {
  EditRing out;
  const int n = int(points.size());
  if (n == 0 || a < 0 || b < 0 || a >= n || b >= n) return out;
  // With 5 points, 3 to 1 gives 3, 4, 0, 1. Equal indices give that single point, and an index
  // still at -1 was turned away above with an empty path.
  for (int i = a, steps = 0; steps < n; i = (i + 1) % n, ++steps) {
    out << points[i];
    if (i == b) break;
  }
  return out;
}

EditRing reversed(EditRing r) {
  std::reverse(r.begin(), r.end());
  return r;
}

double _pathLength(const EditRing& path) {
  double total = 0;
  for (qsizetype i = 1; i < path.size(); ++i)
    total += std::sqrt(_distanceSquared(path[i - 1].toPointF(), path[i].toPointF()));
  return total;
}

// Mean distance from the given points to their nearest spot on the path, which is taken as open.
// Without points or a segment to measure there is no mean, hence infinity.
double _averageDistanceToPath(const QList<QPointF>& points, const EditRing& path) {
  if (points.isEmpty() || path.size() < 2) return std::numeric_limits<double>::infinity();
  double sum = 0;
  for (const QPointF& p : points) {
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < path.size(); ++i) {
      const QPointF a = path[i - 1].toPointF(), b = path[i].toPointF();
      best = std::min(best, _distanceSquared(p, _projectOnSegment(p, a, b)));
    }
    sum += std::sqrt(best);
  }
  return sum / double(points.size());
}

// Compares with the last point kept, not the previous input, so a run of tiny steps cannot vanish
// whole: with tol 1, x = 0, 0.6, 1.2 keeps 0 and 1.2.
EditRing _dedupeAdjacent(const EditRing& points, double tol) {
  EditRing out;
  for (const EditPoint& p : points)
    if (out.isEmpty() || !_pointsNear(p.toPointF(), out.last().toPointF(), tol)) out << p;
  return out;
}

// A last point within `tol` is overwritten, so that the ring ends on an exact copy of its first
// point and not on a near miss.
void _closeRing(EditRing& ring, double tol) {
  if (ring.isEmpty()) return;
  if (_pointsNear(ring.first().toPointF(), ring.last().toPointF(), tol))
    ring.last() = ring.first();
  else
    ring << ring.first();
}

// Mercator points of the [lng, lat] pairs of a GeoJSON ring; other elements are skipped. A
// closing copy stays.
EditRing _lngLatRingToMercator(const Json& ring) {
  EditRing out;
  for (const Json& c : ring) {
    if (!c.is_array() || c.size() < 2 || !c[0].is_number() || !c[1].is_number()) continue;
    out << EditPoint::fromLngLat(c[0].get<double>(), c[1].get<double>());
  }
  return out;
}

// `kept` and `holes` must stay parallel. The hole flag comes from the ring's position in the
// source, so dropping a short first ring does not turn a hole into an outer ring.
std::optional<EditableFeature> _editablePolygonFromRings(const Json& rings,
                                                         const QString& geometryType) {
  QList<EditRing> kept;
  QList<bool> holes;
  for (size_t i = 0; i < rings.size(); ++i) {
    if (!rings[i].is_array()) continue;
    EditRing ring = _lngLatRingToMercator(rings[i]);
    if (ring.size() < 3) continue;
    kept << std::move(ring);
    holes << (i != 0);
  }
  if (kept.isEmpty()) return std::nullopt;
  return EditableFeature(geometryType, kept, holes, {});
}

}  // namespace

std::optional<BoundarySegmentHit> findNearestEditableBoundarySegment(EditSession& session,
                                                                     QPointF p, double tol) {
  tol = effectiveTol(tol);
  // For p.x = 3 and tol 1e-7 the half width is 1e-7 + 3e-6 = 3.1e-6. The padding only admits more
  // candidates; the exact distance test below still decides.
  const double padX = tol + kBoxRoundingPad * std::max(1.0, std::abs(p.x()));
  const double padY = tol + kBoxRoundingPad * std::max(1.0, std::abs(p.y()));
  std::optional<BoundarySegmentHit> hit;
  // Candidates come ascending, so keeping the first of equal distances prefers the lower index.
  for (int w :
       session.workingCandidatesForBounds(p.x() - padX, p.y() - padY, p.x() + padX, p.y() + padY)) {
    const EditableFeature& f = session.working[w];
    if (!f.isPolygon()) continue;
    for (int r = 0; r < int(f.rings.size()); ++r) {
      const EditRing ring = _uniqueClosedRing(f.rings[r], tol);
      const int n = int(ring.size());
      if (n < 2) continue;
      for (int i = 0; i < n; ++i) {
        const QPointF q = _projectOnSegment(p, ring[i].toPointF(), ring[(i + 1) % n].toPointF());
        const double d2 = _distanceSquared(p, q);
        if (d2 > tol * tol) continue;
        if (!hit || d2 < hit->distanceSquared) hit = BoundarySegmentHit{w, r, q, d2};
      }
    }
  }
  return hit;
}

// Example: square (0,0), (4,0), (4,4), (0,4) and sketch (1,0), (2,1), (3,0). Stretch a is (1,0),
// (3,0) at mean distance 0.33; b goes round the other corners at 0.47. So b is kept, and the
// result is the sketch, then (4,0), (4,4), (0,4), (0,0), (1,0). The new ring runs in the sketch's
// direction, whatever the old winding was.
std::optional<EditableFeature> reshapeEditableBoundary(const EditableFeature& feature,
                                                       const QList<QPointF>& sketch, double tol) {
  tol = effectiveTol(tol);
  if (!feature.isPolygon() || sketch.size() < 2) return std::nullopt;
  const QPointF p = sketch.first(), q = sketch.last();

  int bestRing = -1;
  double bestCost = 0;
  EditRing bestUnique;
  RingLocation bestS, bestE;
  for (int i = 0; i < int(feature.rings.size()); ++i) {
    if (feature.holeAt(i)) continue;
    const EditRing unique = _uniqueClosedRing(feature.rings[i], tol);
    if (unique.size() < 3) continue;
    const std::optional<RingLocation> s = _locateOnRing(unique, p, tol);
    const std::optional<RingLocation> e = _locateOnRing(unique, q, tol);
    if (!s || !e) continue;
    // Both ends must be on this ring; among several such rings the smallest sum of squared offsets
    // wins, the earlier one on a tie.
    const double cost = _distanceSquared(p, s->point) + _distanceSquared(q, e->point);
    if (bestRing < 0 || cost < bestCost) {
      bestRing = i;
      bestCost = cost;
      bestUnique = unique;
      bestS = *s;
      bestE = *e;
    }
  }
  if (bestRing < 0) return std::nullopt;

  const ExpandedRing x = _expandedRingWithLocations(bestUnique, bestS, bestE, tol);
  const EditRing a = _forwardPath(x.points, x.start, x.end);
  // Reversed so that both stretches run from start to end and can stand in for each other.
  const EditRing b = reversed(_forwardPath(x.points, x.end, x.start));
  // Keep the stretch farther from the sketch; the sketch takes the place of the other.
  const EditRing& keep =
      _averageDistanceToPath(sketch, a) <= _averageDistanceToPath(sketch, b) ? b : a;

  EditRing sketchRing;
  for (const QPointF& k : sketch) sketchRing << EditPoint(k);
  EditRing ring = _dedupeAdjacent(sketchRing, tol);
  // The sketch ends at the end place, so the kept stretch is walked backwards to the start. Its
  // first point is that end place again, which the loop skips.
  const EditRing back = _dedupeAdjacent(reversed(keep), tol);
  for (qsizetype i = 1; i < back.size(); ++i) ring << back[i];
  _closeRing(ring, tol);
  // Three corners and the closing copy are the least that encloses an area.
  if (ring.size() < 4) return std::nullopt;

  QList<EditRing> rings = feature.rings;
  rings[bestRing] = ring;
  // A style index already set is carried on; otherwise the feature's own source index takes that
  // role.
  return EditableFeature(feature.geometryType, rings, feature.holes, feature.attrs,
                         feature.srcIndex,
                         feature.styleSrcIndex ? feature.styleSrcIndex : feature.srcIndex);
}

std::optional<QList<QPointF>> traceEditableBoundaryPath(EditSession& session, QPointF from,
                                                        QPointF to, double tol) {
  tol = effectiveTol(tol);
  const std::optional<BoundarySegmentHit> hp =
      findNearestEditableBoundarySegment(session, from, tol);
  if (!hp) return std::nullopt;
  const std::optional<BoundarySegmentHit> hq = findNearestEditableBoundarySegment(session, to, tol);
  // Two features sharing a border both match there and the lower index wins a tie, so points on
  // one visible line can still resolve to different features.
  if (!hq || hp->feature != hq->feature || hp->ring != hq->ring) return std::nullopt;

  const EditableFeature& f = session.working[hp->feature];
  if (hp->ring >= f.rings.size()) return std::nullopt;
  const EditRing unique = _uniqueClosedRing(f.rings[hp->ring], tol);
  // The hit holds no segment or position along it, so its foot is located again on the ring
  // without its closing copy.
  const std::optional<RingLocation> s = _locateOnRing(unique, hp->point, tol);
  const std::optional<RingLocation> e = _locateOnRing(unique, hq->point, tol);
  if (!s || !e) return std::nullopt;

  const ExpandedRing x = _expandedRingWithLocations(unique, *s, *e, tol);
  const EditRing a = _forwardPath(x.points, x.start, x.end);
  const EditRing b = reversed(_forwardPath(x.points, x.end, x.start));
  // Equal lengths take the forward way round.
  const EditRing path = _dedupeAdjacent(_pathLength(a) <= _pathLength(b) ? a : b, tol);
  QList<QPointF> out;
  out.reserve(path.size());
  for (const EditPoint& v : path) out << v.toPointF();
  return out;
}

QList<EditableFeature> editablePolygonFeaturesFromGeometry(const Json& geometry,
                                                           const QString& geometryType) {
  QList<EditableFeature> out;
  // The layer's type is matched loosely, so "MultiPolygon" passes as well; the geometry's own type
  // is compared exactly below. The new features carry the layer's type, not the geometry's.
  if (!geometryType.contains(QLatin1String("polygon"), Qt::CaseInsensitive)) return out;
  const QString type = jsonText(geometry, "type").value_or(QString());
  const Json* coords = jsonField(geometry, "coordinates");
  if (!coords || !coords->is_array()) return out;
  if (type == QLatin1String("Polygon")) {
    if (auto f = _editablePolygonFromRings(*coords, geometryType)) out << std::move(*f);
  } else if (type == QLatin1String("MultiPolygon")) {
    for (const Json& polygon : *coords) {
      if (!polygon.is_array()) continue;
      if (auto f = _editablePolygonFromRings(polygon, geometryType)) out << std::move(*f);
    }
  }
  return out;
}

}  // namespace terrakit
