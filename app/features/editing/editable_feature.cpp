/*
 * Converts packed layer features into editable ones and answers area, comparison and hit-test
 * questions about them. unpackFeature builds rings of points that carry their source degrees where
 * these are usable; the area functions read degrees through lngLat, while comparison and hit tests
 * work on the Mercator coordinates. Areas normally come from one batched call to
 * polygonFeatureAreasM2, with the local calculation as the ellipsoidal fallback. Functions that
 * take a working list read through operator[], so they unpack the entries they touch.
 */
#include "features/editing/editable_feature.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/editing/edit_working_list.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kEarthRadiusM = 6378137.0;
constexpr double kLooksSameTolerance = 1e-6;

bool typeContains(const QString& type, QLatin1String word) {
  return type.contains(word, Qt::CaseInsensitive);
}

}  // namespace

// The clamp keeps the tangent and logarithm finite near the poles. It affects only y: the pair
// kept for lngLat is the unclamped input. For example, lng 90 gives x = π/2, and lat 0 gives y of
// about 0, because tan(π/4) is 1.
EditPoint EditPoint::fromLngLat(double lng, double lat) {
  const double y = std::log(
      std::tan(std::clamp(lat, -kMercatorMaxLat, kMercatorMaxLat) * kPi / 360.0 + kPi / 4.0));
  EditPoint p(lng * kPi / 180.0, y);
  p._lng = lng;
  p._lat = lat;
  p._hasLngLat = true;
  return p;
}

void EditPoint::moveTo(double x, double y) {
  // A moved vertex no longer sits on its source coordinates; an unchanged one keeps them.
  if (x == _x && y == _y) return;
  _x = x;
  _y = y;
  _hasLngLat = false;
}

QPointF EditPoint::lngLat() const {
  if (_hasLngLat) return {_lng, _lat};
  return mercatorToLngLat(_x, _y);
}

// Without an explicit style source the feature's own source is used, so clearing srcIndex after a
// reshape does not lose the style.
EditableFeature::EditableFeature(QString geometryType_, QList<EditRing> rings_, QList<bool> holes_,
                                 AttrMap attrs_, std::optional<int> srcIndex_,
                                 std::optional<int> styleSrcIndex_)
    : geometryType(std::move(geometryType_)),
      rings(std::move(rings_)),
      holes(std::move(holes_)),
      attrs(std::move(attrs_)),
      srcIndex(srcIndex_),
      styleSrcIndex(styleSrcIndex_ ? styleSrcIndex_ : srcIndex_) {}

EditableFeature EditableFeature::clone() const {
  EditableFeature c = *this;
  if (!c.styleSrcIndex) c.styleSrcIndex = c.srcIndex;
  return c;
}

bool EditableFeature::isPolygon() const {
  return typeContains(geometryType, QLatin1String("polygon"));
}

// The polygon test comes first, so a type text containing both words counts as a polygon and never
// as a line.
bool EditableFeature::isLine() const {
  return !isPolygon() && typeContains(geometryType, QLatin1String("line"));
}

bool EditableFeature::isPoint() const { return typeContains(geometryType, QLatin1String("point")); }

QList<QList<QPointF>> EditableFeature::toLngLatRings() const {
  QList<QList<QPointF>> out;
  out.reserve(rings.size());
  for (const EditRing& ring : rings) {
    QList<QPointF> r;
    r.reserve(ring.size());
    for (const EditPoint& p : ring) r << p.lngLat();
    out << r;
  }
  return out;
}

EditableFeature unpackFeature(const LayerData& data, int index, const AttrMap* attrs,
                              const Float64Array* srcLngLat) {
  // Equal lengths mean that the pair at 2k and 2k + 1 describes the same vertex in both arrays;
  // otherwise the source array is ignored as a whole.
  const bool useSrc = srcLngLat && srcLngLat->size() == data.xy.size();
  EditableFeature f;
  const qsizetype r0 = data.featureRingOffsets.value(index);
  // Offsets {0, 2, 3} give feature 1 the single ring 2. When the end offset is missing, the start
  // is used in its place and the feature gets no rings.
  const qsizetype r1 = data.featureRingOffsets.value(index + 1, quint32(r0));
  f.rings.reserve(r1 - r0);
  f.holes.reserve(r1 - r0);
  for (qsizetype r = r0; r < r1; ++r) {
    const qsizetype v0 = data.ringVertexOffsets.value(r);
    const qsizetype v1 = data.ringVertexOffsets.value(r + 1, quint32(v0));
    EditRing ring;
    ring.reserve(v1 - v0);
    for (qsizetype k = v0; k < v1; ++k) {
      if (useSrc) {
        const double lng = (*srcLngLat)[2 * k], lat = (*srcLngLat)[2 * k + 1];
        // A non-finite source pair is unusable; the drawn point is all there is.
        if (std::isfinite(lng) && std::isfinite(lat)) {
          ring << EditPoint::fromLngLat(lng, lat);
          continue;
        }
      }
      // The choice is made per vertex, so one ring can mix exact source points with points that
      // only have a Mercator position.
      ring << EditPoint(data.xy[2 * k], data.xy[2 * k + 1]);
    }
    f.rings << ring;
    f.holes << (data.ringHoles.value(r) != 0);
  }
  if (attrs) {
    f.attrs = *attrs;
  } else if (const AttrMap* packed = data.attrsAt(index)) {
    f.attrs = *packed;
  }
  f.geometryType = data.geometryType;
  f.srcIndex = index;
  f.styleSrcIndex = index;
  return f;
}

// Applies the shoelace formula to degrees scaled to metres: m is about 111,319 m per degree, and k
// shrinks longitudes by the cosine of the ring's mean latitude. A square of 0.001° at the equator
// has sides of about 111.3 m and gives roughly 12,392 m². The modulo joins the last point to the
// first, so rings may be open or closed.
double _editableFeatureLocalAreaM2(const EditableFeature& feature) {
  if (!feature.isPolygon()) return 0;
  double total = 0;
  for (qsizetype r = 0; r < feature.rings.size(); ++r) {
    const EditRing& ring = feature.rings[r];
    if (ring.size() < 3) continue;
    QList<QPointF> ll;
    ll.reserve(ring.size());
    double latSum = 0;
    for (const EditPoint& p : ring) {
      ll << p.lngLat();
      latSum += ll.last().y();
    }
    const double k = std::cos(latSum / double(ll.size()) * kPi / 180.0);
    const double m = kEarthRadiusM * kPi / 180.0;
    double twice = 0;
    for (qsizetype j = 0; j < ll.size(); ++j) {
      const QPointF& a = ll[j];
      const QPointF& b = ll[(j + 1) % ll.size()];
      twice += (a.x() * m * k) * (b.y() * m) - (b.x() * m * k) * (a.y() * m);
    }
    // Taking the absolute value removes the effect of winding, so the hole flag alone decides the
    // sign. The total is negative if the holes outweigh the outer rings.
    const double area = std::abs(twice) / 2.0;
    total += feature.holeAt(r) ? -area : area;
  }
  return total;
}

// Reading through working[i] materialises each entry, and an index listed twice is counted twice.
double editableFeaturesLocalAreaM2(EditWorkingList& working, const QList<int>& indices) {
  double total = 0;
  for (int i : indices) {
    if (i < 0 || i >= working.length()) continue;
    total += _editableFeatureLocalAreaM2(working[i]);
  }
  return total;
}

namespace {

// The polygons' rings as flat float64 longitude/latitude arrays, one feature each.
struct FlatRings {
  Float64Array xy;
  Uint32Array counts;
  // Entry k to entry k + 1 is feature k's range in counts, hence the leading 0. A polygon with
  // rings of 5 and 4 points followed by a line gives counts {5, 4} and offsets {0, 2, 2}.
  Uint32Array offsets{0};

  void add(const EditableFeature& feature) {
    if (feature.isPolygon()) {
      for (const EditRing& ring : feature.rings) {
        if (ring.size() < 3) continue;
        for (const EditPoint& p : ring) {
          const QPointF ll = p.lngLat();
          xy << ll.x() << ll.y();
        }
        counts << quint32(ring.size());
      }
    }
    // Written for each feature, even one that adds no rings, so that positions in the result match
    // positions in the input.
    offsets << quint32(counts.size());
  }
};

// One area per feature on `basis`; the local stand-in (ellipsoidal) or NaN (planar) when the
// engine cannot answer.
Float64Array featureAreas(const QList<const EditableFeature*>& features, AreaBasis basis) {
  FlatRings flat;
  for (const EditableFeature* f : features) flat.add(*f);
  Float64Array areas;
  if (!flat.counts.isEmpty())
    areas = polygonFeatureAreasM2(flat.xy, flat.counts, flat.offsets, basis);
  // A result of any other length cannot be matched to the features, so it is discarded and the
  // fallback fills in.
  if (areas.size() == features.size()) return areas;
  areas = Float64Array(features.size(), 0.0);
  for (qsizetype k = 0; k < features.size(); ++k) {
    // A feature that contributed no rings keeps 0, even on a planar basis where the others become
    // NaN.
    if (!features[k]->isPolygon() || flat.offsets[k] == flat.offsets[k + 1]) continue;
    areas[k] =
        basis.isPlanar() ? std::nan("") : std::max(0.0, _editableFeatureLocalAreaM2(*features[k]));
  }
  return areas;
}

}  // namespace

double editableFeatureAreaM2(const EditableFeature& feature, AreaBasis basis) {
  return featureAreas({&feature}, basis).value(0, 0.0);
}

double editableFeaturesAreaM2(EditWorkingList& working, const QList<int>& indices,
                              AreaBasis basis) {
  // Pointers are collected first so that the engine is asked once for the whole batch. They stay
  // valid because reading further entries does not relocate features already unpacked.
  QList<const EditableFeature*> features;
  for (int i : indices) {
    if (i < 0 || i >= working.length()) continue;
    features << &working[i];
  }
  double total = 0;
  for (double a : featureAreas(features, basis)) {
    // NaN from an unavailable planar area is skipped here, so the sum is 0 in that case, whereas
    // editableFeatureAreaM2 returns the NaN.
    if (std::isfinite(a) && a > 0) total += a;
  }
  return total;
}

bool editableFeatureMatchesBaseGeometry(const EditableFeature& feature,
                                        const QString& layerGeometryType) {
  if (typeContains(layerGeometryType, QLatin1String("polygon"))) return feature.isPolygon();
  if (typeContains(layerGeometryType, QLatin1String("line"))) return feature.isLine();
  if (typeContains(layerGeometryType, QLatin1String("point"))) return feature.isPoint();
  return true;
}

bool editableFeatureLooksSame(const EditableFeature& a, const EditableFeature& b) {
  if (a.rings.size() != b.rings.size() || a.holes.size() != b.holes.size()) return false;
  if (a.holes != b.holes) return false;
  for (qsizetype r = 0; r < a.rings.size(); ++r) {
    const EditRing& ra = a.rings[r];
    const EditRing& rb = b.rings[r];
    if (ra.size() != rb.size()) return false;
    for (qsizetype k = 0; k < ra.size(); ++k) {
      // The negated comparison makes NaN count as different. Coordinates are unit-sphere Mercator,
      // so 1e-6 is about 6.4 m at the equator. Vertices are compared by position: the same ring
      // started from another vertex does not match.
      if (!(std::abs(ra[k].x() - rb[k].x()) <= kLooksSameTolerance)) return false;
      if (!(std::abs(ra[k].y() - rb[k].y()) <= kLooksSameTolerance)) return false;
    }
  }
  return true;
}

// Counts the edges crossed by a ray towards larger x. In the square (0,0), (4,0), (4,4), (0,4) the
// point (1,2) crosses only the edge at x = 4, so it is inside.
bool pointInRing(const EditRing& ring, QPointF point) {
  const qsizetype n = ring.size();
  if (n < 3) return false;
  const double x = point.x(), y = point.y();
  bool inside = false;
  for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
    const double xi = ring[i].x(), yi = ring[i].y();
    const double xj = ring[j].x(), yj = ring[j].y();
    // The first test passes only when the edge's ends lie on different sides of y, which rules out
    // division by zero for horizontal edges and counts a vertex shared by two edges consistently.
    if ((y < yi) != (y < yj) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// The point must be in Mercator coordinates like the rings. The loop cannot stop at the first
// outer ring that contains it, because a later hole may still exclude it.
bool pointInEditablePolygon(const EditableFeature& feature, QPointF point) {
  bool inside = false;
  for (qsizetype r = 0; r < feature.rings.size(); ++r) {
    if (!pointInRing(feature.rings[r], point)) continue;
    if (feature.holeAt(r)) return false;
    inside = true;
  }
  return inside;
}

}  // namespace terrakit
