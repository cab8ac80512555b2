/*
 * Converts between degrees and unit-sphere Mercator, fills the columnar layer object and answers
 * hit tests on it. Geometry is nested through offset arrays: featureRingOffsets gives a feature
 * its range of rings and ringVertexOffsets gives a ring its range of vertices, each with one
 * closing entry so that range i ends at entry i + 1. Picking walks that nesting from features to
 * rings to edges on the float32 vertices, while exact work takes float64 degrees from lngLatXY.
 * The simplified levels are swapped in atomically, so readers on other threads need no lock here.
 */
#include "features/layers/layer_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace terrakit {

// The clamp keeps the tangent finite near the poles: latitude 90 is projected as 85.05112878 and
// gives y of about pi. A clamped latitude therefore does not come back from mercatorToLngLat.
QPointF lngLatToMercator(double lon, double lat) {
  constexpr double kPi = std::numbers::pi;
  const double x = lon * kPi / 180.0;
  const double phi = std::clamp(lat, -kMercatorMaxLat, kMercatorMaxLat) * kPi / 180.0;
  return {x, std::log(std::tan(phi / 2.0 + kPi / 4.0))};
}

QPointF mercatorToLngLat(double x, double y) {
  constexpr double kPi = std::numbers::pi;
  return {x * 180.0 / kPi, (2.0 * std::atan(std::exp(y)) - kPi / 2.0) * 180.0 / kPi};
}

// Converting two corners is enough because longitude depends on x alone and latitude rises
// steadily with y.
std::array<double, 4> mercatorBoxToLngLat(const std::array<double, 4>& b) {
  const QPointF min = mercatorToLngLat(b[0], b[1]);
  const QPointF max = mercatorToLngLat(b[2], b[3]);
  return {min.x(), min.y(), max.x(), max.y()};
}

Float64Array mercXYToLngLat(const Float32Array& xy) {
  Float64Array out(xy.size());
  const qsizetype pairs = xy.size() / 2;
  for (qsizetype i = 0; i < pairs; ++i) {
    const QPointF ll = mercatorToLngLat(xy[2 * i], xy[2 * i + 1]);
    out[2 * i] = ll.x();
    out[2 * i + 1] = ll.y();
  }
  return out;
}

std::shared_ptr<const QList<LayerLod>> LayerLods::get() const {
  // One empty list, made on first use, serves every layer without levels, so callers can
  // dereference the result unchecked.
  static const auto none = std::make_shared<const QList<LayerLod>>();
  // A single atomic load; the local pointer keeps this list alive even if set() replaces it while
  // the caller is still drawing.
  std::shared_ptr<const QList<LayerLod>> levels = _levels.load();
  return levels ? levels : none;
}

void LayerLods::set(QList<LayerLod> levels) {
  // An empty list is stored as null, which get() turns back into the shared empty list.
  _levels.store(levels.isEmpty() ? nullptr
                                 : std::make_shared<const QList<LayerLod>>(std::move(levels)));
}

LayerData::Serial::Serial() {
  // Numbering starts at 1. Relaxed order is enough since only the uniqueness of the number
  // matters, not the order of other memory writes.
  static std::atomic<quint64> next{1};
  value = next.fetch_add(1, std::memory_order_relaxed);
}

// The lone 0 is the closing entry of zero features and zero rings, which keeps both arrays one
// longer than their count.
LayerData::LayerData() : featureRingOffsets{0}, ringVertexOffsets{0} {}

// Arrays are taken as given, without checking that they fit together. The original* facts fall
// back to the current ones: a projected source with planarAreaM2 500 starts with
// originalPlanarAreaM2 500, an unprojected one with 0. crsName is copied rather than moved because
// originalCrsName reads it again further down.
LayerData::LayerData(qint64 epsg_, int featureCount_, QString geometryType_,
                     QStringList fieldNames_, Float32Array xy_, Uint32Array ringCounts_,
                     Uint32Array ringHoles_, std::array<double, 4> bounds_, QList<AttrMap> attrs_,
                     Uint32Array featureRingOffsets_, Uint32Array ringVertexOffsets_,
                     Float32Array featureBboxes_, LayerDataOptions o)
    : epsg(epsg_),
      featureCount(featureCount_),
      totalFeatureCount(o.totalFeatureCount.value_or(featureCount_)),
      truncated(o.truncated),
      unreadableFeatureCount(o.unreadableFeatureCount),
      geometryType(std::move(geometryType_)),
      fieldNames(std::move(fieldNames_)),
      xy(std::move(xy_)),
      ringCounts(std::move(ringCounts_)),
      ringHoles(std::move(ringHoles_)),
      bounds(bounds_),
      attrs(std::move(attrs_)),
      featureRingOffsets(std::move(featureRingOffsets_)),
      ringVertexOffsets(std::move(ringVertexOffsets_)),
      featureBboxes(std::move(featureBboxes_)),
      srcFid(std::move(o.srcFid)),
      featurePlanarAreaM2(std::move(o.featurePlanarAreaM2)),
      geodesicAreaM2(o.geodesicAreaM2),
      planarAreaM2(o.planarAreaM2),
      sourceIsProjected(o.sourceIsProjected),
      crsName(o.crsName),
      recommendedAreaMode(o.recommendedAreaMode),
      allowLocalPlanarFallback(o.allowLocalPlanarFallback),
      originalSourceEpsg(o.originalSourceEpsg.value_or(int(epsg_))),
      originalSourceIsProjected(o.originalSourceIsProjected.value_or(o.sourceIsProjected)),
      originalCrsName(o.originalCrsName.value_or(o.crsName)),
      originalPlanarAreaM2(o.originalPlanarAreaM2.value_or(
          o.sourceIsProjected && o.planarAreaM2 > 0 ? o.planarAreaM2 : 0.0)),
      originalRecommendedAreaMode(o.originalRecommendedAreaMode.value_or(o.recommendedAreaMode)),
      srcXY(std::move(o.srcXY)) {}

// A position inside attrs wins over a fetched record. The pointer refers into the layer's own
// containers, so changing them may invalidate it.
const AttrMap* LayerData::attrsAt(int i) const {
  if (i >= 0 && i < attrs.size()) return &attrs[i];
  auto it = fetchedAttrs.constFind(i);
  return it == fetchedAttrs.constEnd() ? nullptr : &it.value();
}

bool ringsFollowEachOther(qsizetype features, const Uint32Array& featureRingOffsets,
                          const Uint32Array& ringCounts, const Uint32Array& ringVertexOffsets,
                          qsizetype coordinates) {
  const qsizetype rings = ringCounts.size();
  // Sizes come first, as the closing entries and the loops below index by them. Two features with
  // ring offsets {0, 1, 3}, ring counts {4, 4, 5} and vertex offsets {0, 4, 8, 13} pass with 26
  // coordinates.
  if (features < 0 || featureRingOffsets.size() != features + 1 ||
      ringVertexOffsets.size() != rings + 1 || featureRingOffsets[0] != 0 ||
      qsizetype(featureRingOffsets[features]) != rings || ringVertexOffsets[0] != 0 ||
      2 * qsizetype(ringVertexOffsets[rings]) != coordinates)
    return false;
  // Equal neighbours are allowed: they mark a feature without rings.
  for (qsizetype f = 0; f < features; ++f)
    if (featureRingOffsets[f + 1] < featureRingOffsets[f]) return false;
  for (qsizetype r = 0; r < rings; ++r)
    if (ringVertexOffsets[r + 1] != ringVertexOffsets[r] + ringCounts[r]) return false;
  return true;
}

bool ringsFollowEachOther(const LayerData& d, const Float64Array& lngLat) {
  return ringsFollowEachOther(d.featureCount, d.featureRingOffsets, d.ringCounts,
                              d.ringVertexOffsets, lngLat.size());
}

bool listsEveryFeatureInOrder(const LayerData& d, const QList<int>& indices) {
  // With the sizes equal, a repeated or missing index must put some entry out of place, which the
  // loop finds.
  if (indices.size() != d.featureCount) return false;
  for (qsizetype k = 0; k < indices.size(); ++k)
    if (indices[k] != k) return false;
  return true;
}

bool LayerData::isPolygon() const { return geometryType.toLower().contains(u"polygon"); }

// A type name holding both words counts as polygon, so isPolygon and isLine never hold together.
bool LayerData::isLine() const { return !isPolygon() && geometryType.toLower().contains(u"line"); }

bool LayerData::isPoint() const { return geometryType.toLower().contains(u"point"); }

Float64Array LayerData::lngLatXY() const {
  // A srcXY of another length is ignored as a whole; coordinates from the two sources are never
  // mixed.
  if (srcXY.size() == xy.size()) return srcXY;
  return mercXYToLngLat(xy);
}

namespace {

// Even-odd crossing test of ring j; the edge from the last vertex to the first closes it.
bool insideRing(const LayerData& d, qsizetype ring, double x, double y) {
  const qsizetype begin = d.ringVertexOffsets[ring];
  const qsizetype end = d.ringVertexOffsets[ring + 1];
  // An empty ring has no last vertex to start from, and one reaching past the vertices cannot be
  // read; both count as not containing the point.
  if (end <= begin || 2 * end > d.xy.size()) return false;
  bool inside = false;
  double xp = d.xy[2 * (end - 1)];
  double yp = d.xy[2 * (end - 1) + 1];
  for (qsizetype v = begin; v < end; ++v) {
    const double xc = d.xy[2 * v];
    const double yc = d.xy[2 * v + 1];
    // An edge counts only when exactly one end lies above y, so horizontal edges drop out, the
    // divisor is never 0 and a shared vertex is not counted twice. For the edge (0, 0) to (4, 4)
    // and y = 1 the crossing is at x = 1, so x = 0.5 toggles and x = 2 does not.
    if ((y < yc) != (y < yp) && x < (xp - xc) * (y - yc) / (yp - yc) + xc) inside = !inside;
    xp = xc;
    yp = yc;
  }
  return inside;
}

// A feature is hit when the point lies inside one of its parts: an outer ring minus the hole
// rings that follow it. Without hole flags for its rings, the first ring is the outline and
// every further ring a hole.
bool hitsFeature(const LayerData& d, qsizetype firstRing, qsizetype endRing, double x, double y) {
  const bool flagged = d.ringHoles.size() >= endRing;
  qsizetype r = firstRing;
  // Flags {0, 1, 0, 1} split rings 0 to 3 into the parts 0-1 and 2-3. A point in the hole of one
  // part can still hit a later part, so the walk goes on.
  while (r < endRing) {
    qsizetype partEnd = r + 1;
    if (flagged) {
      while (partEnd < endRing && d.ringHoles[partEnd] == 1) ++partEnd;
    } else {
      partEnd = endRing;
    }
    if (insideRing(d, r, x, y)) {
      bool inHole = false;
      for (qsizetype h = r + 1; h < partEnd && !inHole; ++h) inHole = insideRing(d, h, x, y);
      if (!inHole) return true;
    }
    r = partEnd;
  }
  return false;
}

}  // namespace

std::optional<int> pickFeature(const LayerData& d, double x, double y) {
  if (!d.isPolygon()) return std::nullopt;
  const qsizetype rings = d.ringVertexOffsets.size() - 1;
  // Going backwards lets the first hit be the feature drawn last.
  for (int i = d.featureCount - 1; i >= 0; --i) {
    if (4 * qsizetype(i) + 3 >= d.featureBboxes.size()) continue;
    if (i + 1 >= d.featureRingOffsets.size()) continue;
    const float* b = d.featureBboxes.constData() + 4 * i;
    // The cheap box test spares most features the walk over their edges.
    if (!(b[0] <= x && x <= b[2] && b[1] <= y && y <= b[3])) continue;
    const qsizetype first = d.featureRingOffsets[i];
    // Limiting the end to the known rings keeps the read of entry ring + 1 in insideRing within
    // ringVertexOffsets.
    const qsizetype end = std::min<qsizetype>(d.featureRingOffsets[i + 1], rings);
    if (first >= end) continue;
    if (hitsFeature(d, first, end, x, y)) return i;
  }
  return std::nullopt;
}

}  // namespace terrakit
