/*
 * Turns a pointer position into a snap point, a ring hit or a picked working feature by keeping
 * the nearest candidate seen so far. A snap converts the pixel tolerance to map units once, then
 * passes one running best through the layers in list order. Packed layers are read from flat
 * offset arrays, working layers through a callback, and both offer their vertices and segments to
 * that same best. The tolerance is applied to the best at the end; during the walk it serves only
 * to skip features whose box is too far away. The index cache supplies packed layers with a
 * spatial index tied to the lifetime of their data.
 */
#include "features/editing/snapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "features/editing/edit_session.h"
#include "features/editing/edit_spatial_index.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// Left squared to spare the root, so a caller has to compare the result with a squared radius.
double dist2(QPointF a, QPointF b) {
  const double dx = a.x() - b.x(), dy = a.y() - b.y();
  return dx * dx + dy * dy;
}

// Whether the box of all the feature's points meets the box (edges count); false without points.
bool _editableIntersects(const EditableFeature& f, double minX, double minY, double maxX,
                         double maxY) {
  // Tells a feature without points from one whose box really is at the origin. The first point
  // sets both corners, so the zeros below never widen the box.
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const EditRing& ring : f.rings) {
    for (const EditPoint& q : ring) {
      if (!any) {
        x0 = x1 = q.x();
        y0 = y1 = q.y();
        any = true;
        continue;
      }
      x0 = std::min(x0, q.x());
      x1 = std::max(x1, q.x());
      y0 = std::min(y0, q.y());
      y1 = std::max(y1, q.y());
    }
  }
  return any && maxX >= x0 && minX <= x1 && maxY >= y0 && minY <= y1;
}

// The best vertex and the best segment point met so far; a candidate replaces the best only
// when strictly nearer, so the first of equals stays.
struct SnapBest {
  QPointF p;
  // Infinity lets the first candidate at a finite distance win, and it fails any finite tolerance
  // test when nothing was offered.
  double vertexD2 = std::numeric_limits<double>::infinity();
  QPointF vertex;
  double segmentD2 = std::numeric_limits<double>::infinity();
  QPointF segment;

  void offerVertex(QPointF q) {
    const double d = dist2(p, q);
    if (d < vertexD2) {
      vertexD2 = d;
      vertex = q;
    }
  }
  void offerSegment(QPointF a, QPointF b) {
    const QPointF foot = _projectOnSegment(p, a, b);
    const double d = dist2(p, foot);
    if (d < segmentD2) {
      segmentD2 = d;
      segment = foot;
    }
  }
};

// Offers one packed feature's vertices and segments. Offsets nest: a feature's entry and the next
// one bound its rings, and a ring's entry and the next one bound its vertices, so both tables need
// one entry more than they have items. Tables that are too short end the visit instead of being
// read past their end.
void visitPackedFeature(const LayerData& data, const Float64Array* src, int feature, double tol,
                        SnapBest& best) {
  const QPointF p = best.p;
  const qsizetype at = qsizetype(feature) * 4;
  if (at + 3 >= data.featureBboxes.size()) return;
  const double bx0 = data.featureBboxes[at], by0 = data.featureBboxes[at + 1];
  const double bx1 = data.featureBboxes[at + 2], by1 = data.featureBboxes[at + 3];
  // Written as a negated "inside" test so that a box holding NaN is skipped as well.
  if (!(p.x() >= bx0 - tol && p.x() <= bx1 + tol && p.y() >= by0 - tol && p.y() <= by1 + tol))
    return;
  if (qsizetype(feature) + 1 >= data.featureRingOffsets.size()) return;
  const qsizetype vertexCount = data.xy.size() / 2;
  const quint32 r0 = data.featureRingOffsets[feature], r1 = data.featureRingOffsets[feature + 1];
  for (quint32 r = r0; r < r1; ++r) {
    if (qsizetype(r) + 1 >= data.ringVertexOffsets.size()) return;
    const qsizetype v0 = data.ringVertexOffsets[r];
    // Cuts the ring off at the coordinates really present, should the offsets promise more.
    const qsizetype v1 = std::min<qsizetype>(data.ringVertexOffsets[r + 1], vertexCount);
    // An empty ring must be skipped here, because its first vertex is read before the loop tests
    // any bound.
    if (v0 >= v1) continue;
    // One pass: vertices and segments keep separate bests, so interleaving them keeps the
    // order of ties of each. Each vertex is converted once.
    QPointF prev = _candidatePoint(data, src, int(v0));
    best.offerVertex(prev);
    for (qsizetype v = v0 + 1; v < v1; ++v) {
      const QPointF q = _candidatePoint(data, src, int(v));
      best.offerVertex(q);
      best.offerSegment(prev, q);
      prev = q;
    }
  }
}

void visitPacked(const SnapLayerCandidates& layer, double tol, SnapBest& best) {
  const LayerData& data = *layer.data;
  // Without a matching source list the pointer is null and the Float32 coordinates are used for
  // the whole layer.
  const Float64Array* src =
      _usableSourceLngLat(data, layer.srcLngLat) ? &*layer.srcLngLat : nullptr;
  const QPointF p = best.p;
  if (layer.index) {
    // The index answers ascending feature indices, so the order of ties is that of a full scan.
    const QList<int> near =
        layer.index->queryBounds(p.x() - tol, p.y() - tol, p.x() + tol, p.y() + tol);
    for (int i : near)
      if (i < data.featureCount) visitPackedFeature(data, src, i, tol, best);
    return;
  }
  for (int i = 0; i < data.featureCount; ++i) visitPackedFeature(data, src, i, tol, best);
}

void visitWorking(const SnapLayerCandidates& layer, double tol, SnapBest& best) {
  if (!layer.workingFeature) return;
  const QPointF p = best.p;
  for (int index : layer.workingIndices) {
    const EditableFeature& f = layer.workingFeature(index);
    // Tests the box first, so the distance work is spent only on features that could reach the
    // tolerance.
    if (!_editableIntersects(f, p.x() - tol, p.y() - tol, p.x() + tol, p.y() + tol)) continue;
    for (const EditRing& ring : f.rings) {
      for (const EditPoint& q : ring) best.offerVertex(q.toPointF());
      for (qsizetype k = 0; k + 1 < ring.size(); ++k)
        best.offerSegment(ring[k].toPointF(), ring[k + 1].toPointF());
    }
  }
}

}  // namespace

// The form is told by `data` alone: with null data the result does not count as packed, and the
// snap then skips it because it has no working callback either.
SnapLayerCandidates SnapLayerCandidates::packed(std::shared_ptr<const LayerData> data,
                                                std::optional<Float64Array> srcLngLat,
                                                std::shared_ptr<const EditSpatialIndex> index) {
  SnapLayerCandidates c;
  c.data = std::move(data);
  c.srcLngLat = std::move(srcLngLat);
  c.index = std::move(index);
  return c;
}

SnapLayerCandidates SnapLayerCandidates::working(
    QList<int> indices, std::function<const EditableFeature&(int)> featureAt) {
  SnapLayerCandidates c;
  c.workingIndices = std::move(indices);
  c.workingFeature = std::move(featureAt);
  return c;
}

// Projects p onto the line and clamps the parameter to the segment. With a = (0, 0) and b = (10,
// 0), p = (3, 4) gives t = 30 / 100 = 0.3 and the foot (3, 0); p = (-5, 2) gives t = -0.5, clamped
// to 0, which is a.
QPointF _projectOnSegment(QPointF p, QPointF a, QPointF b) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double len2 = dx * dx + dy * dy;
  // Guards the division below.
  if (len2 == 0) return a;
  const double t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2, 0.0, 1.0);
  return {a.x() + t * dx, a.y() + t * dy};
}

bool _usableSourceLngLat(const LayerData& data, const std::optional<Float64Array>& srcLngLat) {
  return srcLngLat && srcLngLat->size() == data.xy.size();
}

// Does no range check: i must be a valid vertex, and `src` must have passed _usableSourceLngLat,
// which makes one index fit both lists.
QPointF _candidatePoint(const LayerData& data, const Float64Array* src, int i) {
  const qsizetype at = qsizetype(i) * 2;
  if (src) return lngLatToMercator((*src)[at], (*src)[at + 1]);
  return {double(data.xy[at]), double(data.xy[at + 1])};
}

std::optional<SnapResult> snapWithCandidates(QPointF p, const QList<SnapLayerCandidates>& layers,
                                             const SnapConfig& config, double scale) {
  // The negated comparison also turns away a NaN scale.
  if (!config.enabled || !(scale > 0)) return std::nullopt;
  // For example, 12 px at a scale of 4 px per unit is 3 map units.
  const double tol = config.tolerance / scale;
  if (!std::isfinite(tol) || !std::isfinite(p.x()) || !std::isfinite(p.y())) return std::nullopt;
  SnapBest best;
  best.p = p;
  for (const SnapLayerCandidates& layer : layers) {
    if (layer.isPacked())
      visitPacked(layer, tol, best);
    else
      visitWorking(layer, tol, best);
  }
  const double tol2 = tol * tol;
  // Vertices are tested first because a segment's foot is never farther away than its ends, so by
  // plain distance a vertex could at best tie. With a tolerance of 3, a vertex at 2.5 wins over a
  // foot at 1.
  if (best.vertexD2 <= tol2) return SnapResult{best.vertex, SnapKind::vertex};
  if (best.segmentD2 <= tol2) return SnapResult{best.segment, SnapKind::segment};
  return std::nullopt;
}

std::optional<RingVertexHit> nearestVertexInRings(const QList<EditRing>& rings, QPointF p,
                                                  double scale, double pixels) {
  if (!(scale > 0)) return std::nullopt;
  double bestD2 = std::numeric_limits<double>::infinity();
  RingVertexHit hit;
  for (int r = 0; r < rings.size(); ++r) {
    const EditRing& ring = rings[r];
    for (int v = 0; v < ring.size(); ++v) {
      const double d = dist2(p, ring[v].toPointF());
      if (d < bestD2) {
        bestD2 = d;
        hit = {r, v};
      }
    }
  }
  const double radius = pixels / scale;
  if (bestD2 <= radius * radius) return hit;
  return std::nullopt;
}

std::optional<RingSegmentHit> nearestSegmentInRings(const QList<EditRing>& rings, QPointF p,
                                                    double scale) {
  if (!(scale > 0)) return std::nullopt;
  double bestD2 = std::numeric_limits<double>::infinity();
  RingSegmentHit hit;
  for (int r = 0; r < rings.size(); ++r) {
    const EditRing& ring = rings[r];
    // A ring of n points has n - 1 segments here; one with fewer than two points has none.
    for (int j = 0; j + 1 < ring.size(); ++j) {
      const QPointF foot = _projectOnSegment(p, ring[j].toPointF(), ring[j + 1].toPointF());
      const double d = dist2(p, foot);
      if (d < bestD2) {
        bestD2 = d;
        hit = {foot, r, j};
      }
    }
  }
  const double radius = kSegmentHitPixels / scale;
  if (bestD2 <= radius * radius) return hit;
  return std::nullopt;
}

std::optional<int> pickWorkingFeature(EditSession& session, QPointF p, double scale) {
  constexpr double kVertexPixels = 12;
  // Without a usable scale the query shrinks to the point itself. Polygons can still be picked
  // then, but points and lines cannot, since both ring tests refuse such a scale.
  const double r = scale > 0 ? kVertexPixels / scale : 0;
  const QList<int> near =
      session.workingCandidatesForBounds(p.x() - r, p.y() - r, p.x() + r, p.y() + r);
  // Walking backwards gives the highest index first as long as the candidates come in ascending
  // order.
  for (auto it = near.crbegin(); it != near.crend(); ++it) {
    const int w = *it;
    if (w < 0 || w >= session.working.length()) continue;
    const EditableFeature& f = session.working[w];
    if (f.isPolygon()) {
      if (pointInEditablePolygon(f, p)) return w;
      // A polygon is judged by its inside alone; being near its edge from outside does not pick
      // it.
      continue;
    }
    for (const EditRing& ring : f.rings) {
      const QList<EditRing> one{ring};
      if (nearestVertexInRings(one, p, scale, kVertexPixels)) return w;
      if (f.isLine() && nearestSegmentInRings(one, p, scale)) return w;
    }
  }
  return std::nullopt;
}

std::shared_ptr<const EditSpatialIndex> SnapIndexCache::indexFor(
    const std::shared_ptr<const LayerData>& data) {
  if (!data) return nullptr;
  const std::uint64_t key = data->serial();
  if (auto it = _entries.find(key); it != _entries.end()) {
    // An equal serial is not enough: the entry must still refer to this very object. A stale one
    // is erased, because the emplace below would leave an existing key unchanged.
    if (it->second.data.lock() == data) return it->second.index;
    _entries.erase(it);
  }
  // Data replaced since (an edit applied, a layer removed) is forgotten with its index.
  std::erase_if(_entries, [](const auto& e) { return e.second.data.expired(); });
  auto index = std::make_shared<const EditSpatialIndex>(EditSpatialIndex::build(*data));
  // The entry holds the data weakly, so the cache does not keep a replaced layer alive. An index
  // already handed out outlives its entry through the caller's own shared pointer.
  _entries.emplace(key, Entry{data, index});
  return index;
}

}  // namespace terrakit
