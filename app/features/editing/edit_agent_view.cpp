/*
 * Presents the working features of an edit session by index: it picks the indices a scope covers
 * and renders them as attributes, GeoJSON or measurements. Index lists go through
 * _validAgentEditableIndices before a feature is read, which keeps indices out of range or of
 * another kind away from `session.working`. Geometry and lengths both start from the feature's
 * longitude/latitude rings. Areas come from editableFeaturesAreaM2, while lengths are summed here
 * with the haversine formula.
 */
#include "features/editing/edit_agent_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "features/editing/edit_session.h"
#include "features/editing/status_metrics.h"

namespace terrakit {

namespace {

// One hectare, 10,000 m², comes to 15 mu.
constexpr double kM2PerMu = 666.6666666667;
// Twice the sphere radius of 6 378 137 m, as the haversine formula takes it.
constexpr double kEarthDiameterM = 12756274.0;

// One flag per working index: whether it is an editable feature. Never unpacks.
std::vector<bool> editableFlags(const EditSession& session) {
  // Flags make each later membership test a single lookup instead of a search through the index
  // list. The size follows the working list, so the indices set below must lie inside it.
  std::vector<bool> flags(size_t(std::max(0, session.working.length())), false);
  for (int i : statusEditableFeatureIndices(session)) flags[size_t(i)] = true;
  return flags;
}

// The sign is tested before the cast, because a negative index would turn into a huge unsigned
// one. An index outside the list counts as not editable.
bool flagged(const std::vector<bool>& flags, int i) {
  return i >= 0 && size_t(i) < flags.size() && flags[size_t(i)];
}

// A substring test, so that a multi-polygon type counts as well.
bool isPolygonType(const QString& type) { return type.contains(u"polygon", Qt::CaseInsensitive); }

// GeoJSON puts longitude first, which is x here.
Json position(const QPointF& p) { return Json::array({p.x(), p.y()}); }

Json lineCoords(const QList<QPointF>& ring) {
  Json out = Json::array();
  for (const QPointF& p : ring) out.push_back(position(p));
  return out;
}

// The ring with its first point appended when the last one differs from it.
Json closedRingCoords(const QList<QPointF>& ring) {
  // The comparison is exact. A ring of three distinct corners comes out with four positions, while
  // an already closed or single-point ring keeps its length.
  Json out = lineCoords(ring);
  if (!ring.isEmpty() &&
      (ring.first().x() != ring.last().x() || ring.first().y() != ring.last().y()))
    out.push_back(position(ring.first()));
  return out;
}

double segmentMeters(const QPointF& a, const QPointF& b) {
  const double toRad = M_PI / 180.0;
  const double phi1 = a.y() * toRad, phi2 = b.y() * toRad;
  const double dPhi = phi2 - phi1, dLambda = (b.x() - a.x()) * toRad;
  // `s` is the haversine of the central angle, and the distance is the diameter times
  // asin(sqrt(s)). Rounding can lift the root just above 1 for nearly opposite points, where asin
  // would give NaN, hence the cap. One degree along a meridian gives about 111,319 m.
  const double s = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
  return kEarthDiameterM * std::asin(std::min(1.0, std::sqrt(s)));
}

// Sum of the segment lengths of every ring, on the float64 coordinates: a line's parts, a
// polygon's rings with their closing segments (the perimeter, holes included); 0 for points.
double featureLengthM(const EditableFeature& feature) {
  if (feature.isPoint()) return 0;
  const bool closeRings = !feature.isLine();
  double total = 0;
  for (const QList<QPointF>& ring : feature.toLngLatRings()) {
    for (qsizetype k = 1; k < ring.size(); ++k) total += segmentMeters(ring[k - 1], ring[k]);
    // A triangle stored with three points gets two sides from the loop and the third here. With
    // only two points the closing segment would count the same stretch twice, and for a ring
    // stored closed it adds 0.
    if (closeRings && ring.size() > 2) total += segmentMeters(ring.last(), ring.first());
  }
  return total;
}

}  // namespace

QList<int> agentEditableFeatureIndices(EditSession& session, const QString& scope,
                                       const std::optional<QList<bool>>& filterMask) {
  const QList<int> editable = statusEditableFeatureIndices(session);
  if (scope == QLatin1String("selected")) {
    const std::vector<bool> flags = editableFlags(session);
    QList<int> out;
    for (int i : session.selected)
      if (flagged(flags, i)) out << i;
    // std::unique drops only neighbouring duplicates, so the sort has to come first: 5, 2, 5
    // becomes 2, 5.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  if (scope == QLatin1String("filtered") && filterMask) {
    QList<int> out;
    for (int i : editable) {
      // The mask is addressed by source index, not by working index. With a mask of three flags, a
      // feature with source index 3 is left out, while one without a source index passes.
      const std::optional<int> src = session.working.sourceIndexAt(i);
      if (!src || (*src >= 0 && *src < filterMask->size() && (*filterMask)[*src])) out << i;
    }
    return out;
  }
  return editable;
}

// Duplicates are kept: an index given twice is exported twice, and counts twice in the
// measurements.
QList<int> _validAgentEditableIndices(EditSession& session, const QList<int>& indices) {
  const std::vector<bool> flags = editableFlags(session);
  QList<int> out;
  for (int i : indices)
    if (flagged(flags, i)) out << i;
  return out;
}

QList<AttrMap> editableAttributesForAgent(EditSession& session) {
  QList<AttrMap> out;
  for (int i : _validAgentEditableIndices(session, agentEditableFeatureIndices(session)))
    out << session.working[i].attrs;
  return out;
}

QString editableFeaturesToAgentGeoJson(EditSession& session, const QList<int>& indices) {
  Json features = Json::array();
  for (int i : _validAgentEditableIndices(session, indices)) {
    const EditableFeature& f = session.working[i];
    Json properties = Json::object();
    // Attribute values go out as JSON strings, even when they look like numbers.
    for (auto it = f.attrs.cbegin(); it != f.attrs.cend(); ++it)
      properties[toStd(it.key())] = toStd(it.value());
    features.push_back(Json{{"type", "Feature"},
                            {"properties", std::move(properties)},
                            {"geometry", editableFeatureGeometryForAgent(f)}});
  }
  const Json collection{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  return fromStd(collection.dump());
}

Json editableFeatureGeometryForAgent(const EditableFeature& feature) {
  const QList<QList<QPointF>> rings = feature.toLngLatRings();
  if (feature.isPoint()) {
    // Every point of the feature, so that a multi-point is handed back whole.
    Json points = Json::array();
    for (const QList<QPointF>& ring : rings)
      for (const QPointF& p : ring) points.push_back(position(p));
    if (points.size() > 1) return Json{{"type", "MultiPoint"}, {"coordinates", std::move(points)}};
    return Json{{"type", "Point"},
                {"coordinates", points.empty() ? Json::array({0.0, 0.0}) : points[0]}};
  }
  if (feature.isLine()) {
    Json parts = Json::array();
    // Empty rings are dropped before counting, so a line with one filled part and one empty part
    // is still a LineString.
    for (const QList<QPointF>& ring : rings)
      if (!ring.isEmpty()) parts.push_back(lineCoords(ring));
    if (parts.size() > 1)
      return Json{{"type", "MultiLineString"}, {"coordinates", std::move(parts)}};
    return Json{{"type", "LineString"},
                {"coordinates", parts.empty() ? Json::array() : std::move(parts[0])}};
  }
  // A ring starts a new part unless it is a hole following a part.
  Json parts = Json::array();
  for (qsizetype r = 0; r < rings.size(); ++r) {
    if (rings[r].isEmpty()) continue;
    // Grouping relies on each hole following its outer ring. Rings flagged outer, hole, outer give
    // two parts, the first with two rings, and so a MultiPolygon. A hole that comes first has no
    // part to join and starts one.
    if (!feature.holeAt(r) || parts.empty()) parts.push_back(Json::array());
    parts.back().push_back(closedRingCoords(rings[r]));
  }
  if (parts.size() > 1) return Json{{"type", "MultiPolygon"}, {"coordinates", std::move(parts)}};
  return Json{{"type", "Polygon"},
              {"coordinates", parts.empty() ? Json::array() : std::move(parts[0])}};
}

Json measureEditableFeaturesForAgent(EditSession& session, const QList<int>& indices,
                                     AreaBasis basis) {
  const QList<int> valid = _validAgentEditableIndices(session, indices);
  // The session's type decides whether an area is computed, not the type of the single features.
  // `basis` affects the area alone; the length is measured on the sphere whatever basis is given.
  const bool polygon = isPolygonType(session.geometryType);
  const double area = polygon ? editableFeaturesAreaM2(session.working, valid, basis) : 0.0;
  double length = 0;
  for (int i : valid) length += featureLengthM(session.working[i]);
  // The area is computed once in m² and converted, so the three figures agree: 20,000 m² is
  // reported as 2 ha and 30 mu.
  return Json{{"count", valid.size()},      {"area_m2", area},    {"area_ha", area / 10000.0},
              {"area_mu", area / kM2PerMu}, {"length_m", length}, {"is_polygon", polygon}};
}

}  // namespace terrakit
