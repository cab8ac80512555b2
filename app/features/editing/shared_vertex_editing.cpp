/*
 * Finds, deletes and inserts vertices that several features share at one place, so that common
 * borders stay together. The session first names candidate features for a small box, and their
 * points are then compared one by one. Deleting and inserting both collect their targets, clone
 * each affected feature into the result, and only then change the working features. That order
 * matters: the collected indices refer to the unchanged rings, and the clones must hold the
 * earlier state.
 */
#include "features/editing/shared_vertex_editing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <unordered_set>

namespace terrakit {

namespace {

// Zero, negative and NaN tolerances all fall back to the default. A positive value passes
// unchanged, so applying this again in nested calls does no harm.
double effectiveTol(double tol) { return tol > 0 ? tol : 1e-7; }

double cross(QPointF o, QPointF a, QPointF b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// All three indices enter the hash, with a multiplication between them so that their order counts.
struct RefHash {
  size_t operator()(const EditVertexRef& r) const {
    size_t h = std::hash<int>()(r.feat);
    h = h * 1000003u ^ std::hash<int>()(r.ring);
    return h * 1000003u ^ std::hash<int>()(r.vertex);
  }
};
using RefSet = std::unordered_set<EditVertexRef, RefHash>;

// The reference's point, or null when any of its indices is out of range. Reads (and so
// unpacks) only the referenced feature.
const EditPoint* pointAt(EditSession& session, int feature, int ring, int vertex) {
  if (feature < 0 || feature >= session.working.length()) return nullptr;
  const EditableFeature& f = session.working[feature];
  if (ring < 0 || ring >= f.rings.size()) return nullptr;
  const EditRing& r = f.rings[ring];
  if (vertex < 0 || vertex >= r.size()) return nullptr;
  // The pointer leads into the ring itself, so it may be used only until that ring is edited.
  return &r[vertex];
}

// The set rejects repeats while the list keeps the order of first appearance.
void addOnce(QList<EditVertexRef>& out, RefSet& seen, const EditVertexRef& ref) {
  if (seen.insert(ref).second) out << ref;
}

// One segment that takes the new point.
struct SegmentHit {
  // `segment` is the index of the segment's first vertex. `vertex` is the index at which the point
  // goes in when `insert` is true, and otherwise the existing vertex that already sits there.
  int feature, ring, segment, vertex;
  bool insert;
  // The tuple holds references to the members, so it must not outlive the hit.
  auto key() const { return std::tie(feature, ring, segment, insert, vertex); }
};

}  // namespace

// The reach is a circle with its rim included: with a tolerance of 5, an offset of (3, 4) still
// matches.
bool _pointsNear(QPointF p, QPointF q, double tol) {
  tol = effectiveTol(tol);
  const double dx = p.x() - q.x(), dy = p.y() - q.y();
  return dx * dx + dy * dy <= tol * tol;
}

bool _ringClosed(const EditRing& ring, double tol) {
  return ring.size() >= 2 && _pointsNear(ring.first().toPointF(), ring.last().toPointF(), tol);
}

bool _segmentsCollinear(QPointF a, QPointF b, QPointF c, QPointF d, double tol) {
  tol = effectiveTol(tol);
  const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
  if (length <= tol) return false;
  // The cross product divided by the length is the distance from the line through a and b, so
  // scaling the tolerance saves the division. For a = (0,0), b = (10,0) and a tolerance of 0.5 the
  // limit is 5; the point (20, 0.4) gives 4 and passes, although it lies beyond b. Only the line
  // counts here, not overlap.
  return std::abs(cross(a, b, c)) <= tol * length && std::abs(cross(a, b, d)) <= tol * length;
}

bool _pointOnSegment(QPointF p, QPointF c, QPointF d, double tol) {
  tol = effectiveTol(tol);
  // Passing p twice turns the collinearity test into a distance test for one point. A segment no
  // longer than the tolerance has no usable direction and fails here, even with p on it.
  if (!_segmentsCollinear(c, d, p, p, tol)) return false;
  return p.x() >= std::min(c.x(), d.x()) - tol && p.x() <= std::max(c.x(), d.x()) + tol &&
         p.y() >= std::min(c.y(), d.y()) - tol && p.y() <= std::max(c.y(), d.y()) + tol;
}

std::set<int> _closedRingUniqueRemovals(const EditRing& ring, const std::set<int>& indices) {
  const int last = int(ring.size()) - 1;
  std::set<int> out;
  // In a closed ring the last index is the same corner as index 0, so {0, 4} in a ring of 5 points
  // becomes {0} and is removed once. Callers must have checked that the ring is closed.
  for (int i : indices) out.insert(i == last ? 0 : i);
  return out;
}

bool _canDeleteVerticesFromRing(const EditableFeature& feature, int ring,
                                const std::set<int>& indices, double tol) {
  if (ring < 0 || ring >= feature.rings.size() || indices.empty()) return false;
  const EditRing& r = feature.rings[ring];
  const int n = int(r.size());
  const int k = int(indices.size());
  if (feature.isPolygon()) {
    // A closed square has 5 points but 4 corners. Removing {0, 4} takes one corner and leaves 3,
    // which is allowed; removing {1, 2} leaves 2 and is refused.
    if (_ringClosed(r, tol))
      return (n - 1) - int(_closedRingUniqueRemovals(r, indices).size()) >= 3;
    return n - k >= 3;
  }
  if (feature.isLine()) return n - k >= 2;
  return n - k >= 1;
}

void _deleteVerticesFromRing(EditableFeature& feature, int ring, const std::set<int>& indices,
                             double tol) {
  if (ring < 0 || ring >= feature.rings.size()) return;
  EditRing& r = feature.rings[ring];
  // Works from the highest index down, so a removal does not shift the positions still to be
  // removed.
  const auto removeDescending = [](EditRing& points, const std::set<int>& remove) {
    for (auto it = remove.rbegin(); it != remove.rend(); ++it)
      if (*it >= 0 && *it < points.size()) points.removeAt(*it);
  };
  if (feature.isPolygon() && _ringClosed(r, tol)) {
    // The closing point is taken off first and rebuilt from whatever point is then first. Removing
    // index 0 from A B C D A gives B C D B, which is closed again.
    EditRing open = r.mid(0, r.size() - 1);
    removeDescending(open, _closedRingUniqueRemovals(r, indices));
    if (!open.isEmpty()) open << open.first();
    r = open;
    return;
  }
  removeDescending(r, indices);
}

QList<EditVertexRef> findCoincidentVertices(EditSession& session, QPointF p, double tol) {
  tol = effectiveTol(tol);
  QList<EditVertexRef> out;
  const QList<int> near =
      session.workingCandidatesForBounds(p.x() - tol, p.y() - tol, p.x() + tol, p.y() + tol);
  for (int w : near) {
    if (w < 0 || w >= session.working.length()) continue;
    const EditableFeature& f = session.working[w];
    for (int r = 0; r < f.rings.size(); ++r) {
      const EditRing& ring = f.rings[r];
      // Every vertex is checked, so a corner where a closed ring starts and ends is reported under
      // both its first and its last index, and a drag moves the two together.
      for (int v = 0; v < ring.size(); ++v)
        if (_pointsNear(ring[v].toPointF(), p, tol)) out << EditVertexRef{w, r, v};
    }
  }
  return out;
}

QList<EditVertexRef> collectVertexDragTargets(EditSession& session, bool topologyLinking,
                                              const QList<EditVertexRef>& selection, double tol) {
  tol = effectiveTol(tol);
  QList<EditVertexRef> out;
  RefSet seen;
  for (const EditVertexRef& ref : selection) {
    const EditPoint* point = pointAt(session, ref.feat, ref.ring, ref.vertex);
    if (!point) continue;
    // Without linking, a selected vertex stands only for itself; with linking it brings in all
    // vertices at its place.
    if (!topologyLinking) {
      addOnce(out, seen, ref);
      continue;
    }
    for (const EditVertexRef& c : findCoincidentVertices(session, point->toPointF(), tol))
      addOnce(out, seen, c);
  }
  return out;
}

TopologyVertexDeleteResult deleteTopologyVerticesAt(
    EditSession& session, bool topologyLinking, const QList<TopologyVertexDeleteRequest>& requests,
    double tol) {
  tol = effectiveTol(tol);
  if (requests.isEmpty()) return {};
  QList<EditVertexRef> refs;
  RefSet seen;
  for (const TopologyVertexDeleteRequest& q : requests) {
    const EditPoint* point = pointAt(session, q.featureIndex, q.ringIndex, q.vertexIndex);
    if (!point) continue;
    if (!topologyLinking) {
      addOnce(refs, seen, {q.featureIndex, q.ringIndex, q.vertexIndex});
      continue;
    }
    for (const EditVertexRef& c : findCoincidentVertices(session, point->toPointF(), tol))
      addOnce(refs, seen, c);
  }
  if (refs.isEmpty()) return {};

  // Per (feature, ring), in order of first appearance.
  struct Group {
    int feature, ring;
    std::set<int> vertices;
  };
  QList<Group> groups;
  for (const EditVertexRef& ref : refs) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.feature == ref.feat && g.ring == ref.ring;
    });
    if (it == groups.end()) {
      groups << Group{ref.feat, ref.ring, {}};
      it = groups.end() - 1;
    }
    it->vertices.insert(ref.vertex);
  }
  // All or nothing: one ring that would fall below its minimum stops every deletion.
  for (const Group& g : groups)
    if (!_canDeleteVerticesFromRing(session.working[g.feature], g.ring, g.vertices, tol)) return {};

  TopologyVertexDeleteResult result;
  // A feature can appear in several groups, one per ring, but is cloned once, before any of its
  // rings changes.
  for (const Group& g : groups)
    if (!result.before.contains(g.feature))
      result.before.insert(g.feature, session.working[g.feature].clone());
  // Each group covers a different ring and no ring is removed, so one deletion leaves the indices
  // of the others valid.
  for (const Group& g : groups)
    _deleteVerticesFromRing(session.working[g.feature], g.ring, g.vertices, tol);
  // These references name positions as they were before the deletion and match the clones, not the
  // shortened rings.
  result.deleted = refs;
  return result;
}

TopologyVertexInsertResult insertTopologyVertexOnSegment(EditSession& session, int feature,
                                                         QPointF p, int ring, int segment,
                                                         double tol) {
  tol = effectiveTol(tol);
  // Segment s runs from vertex s to s + 1, and both must exist.
  if (!pointAt(session, feature, ring, segment) || !pointAt(session, feature, ring, segment + 1))
    return {};
  const EditRing& selected = session.working[feature].rings[ring];
  // Copied as values, since the ring they come from may be edited below.
  const QPointF a = selected[segment].toPointF(), b = selected[segment + 1].toPointF();

  QList<SegmentHit> hits;
  const auto add = [&](int f, int r, int s, QPointF c, QPointF d, bool isSelected) {
    // The chosen segment is taken without a test. Any other must pass through p and lie along the
    // chosen one, so a border that merely crosses it at p gets no new vertex.
    if (!isSelected && (!_pointOnSegment(p, c, d, tol) || !_segmentsCollinear(a, b, c, d, tol)))
      return;
    SegmentHit hit{f, r, s, s + 1, true};
    // A point at either end reuses the vertex there instead of adding a second one. For segment 2
    // a new point would get index 3; near the start the hit names vertex 2, near the end the
    // existing vertex 3.
    if (_pointsNear(p, c, tol)) {
      hit.vertex = s;
      hit.insert = false;
    } else if (_pointsNear(p, d, tol)) {
      hit.insert = false;
    }
    for (const SegmentHit& h : hits)
      if (h.key() == hit.key()) return;
    hits << hit;
  };
  add(feature, ring, segment, a, b, true);
  const QList<int> near = session.workingCandidatesForBounds(
      std::min(a.x(), b.x()) - tol, std::min(a.y(), b.y()) - tol, std::max(a.x(), b.x()) + tol,
      std::max(a.y(), b.y()) + tol);
  for (int w : near) {
    if (w < 0 || w >= session.working.length()) continue;
    const EditableFeature& f = session.working[w];
    for (int r = 0; r < f.rings.size(); ++r) {
      const EditRing& points = f.rings[r];
      for (int s = 0; s + 1 < points.size(); ++s) {
        if (w == feature && r == ring && s == segment) continue;
        add(w, r, s, points[s].toPointF(), points[s + 1].toPointF(), false);
      }
    }
  }

  TopologyVertexInsertResult result;
  // Features where a hit only names an existing vertex are cloned as well, although the loop below
  // inserts nothing for that hit.
  for (const SegmentHit& h : hits)
    if (!result.before.contains(h.feature))
      result.before.insert(h.feature, session.working[h.feature].clone());
  // Back to front, so an insertion never shifts the place of a later one in the same ring.
  std::stable_sort(hits.begin(), hits.end(), [](const SegmentHit& x, const SegmentHit& y) {
    return std::tie(x.feature, x.ring, x.segment) > std::tie(y.feature, y.ring, y.segment);
  });
  // Two segments meeting at an existing vertex on the point both name that vertex; a drag
  // must move it once, so each vertex is listed once.
  RefSet seen;
  for (const SegmentHit& h : hits) {
    if (h.insert) session.working[h.feature].rings[h.ring].insert(h.vertex, EditPoint(p));
    addOnce(result.vertices, seen, {h.feature, h.ring, h.vertex});
  }
  return result;
}

}  // namespace terrakit
