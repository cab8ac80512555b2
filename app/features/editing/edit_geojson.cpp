/*
 * Carries working features out as GeoJSON text in degrees and reads result collections back as
 * editable features. On the way out a feature's working index travels in its "_idx" property; on
 * the way back that index picks the replacement list a result joins, and a last pass drops entries
 * that changed nothing, so collecting has to come first. Sketch points in Mercator are also turned
 * into degrees here, and those lying on a feature's vertex or side take their degrees from that
 * boundary.
 */
#include "features/editing/edit_geojson.h"

#include <cmath>
#include <optional>

#include <algorithm>
#include <limits>

#include "features/editing/edit_session.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

bool typeHas(const QString& type, QLatin1String word) {
  return type.contains(word, Qt::CaseInsensitive);
}

Json pair(QPointF lngLat) { return Json::array({lngLat.x(), lngLat.y()}); }

// The ring's degrees, closed by repeating its first pair when the last differs.
Json closedRingJson(const EditRing& ring) {
  Json out = Json::array();
  for (const EditPoint& p : ring) out.push_back(pair(p.lngLat()));
  if (!ring.isEmpty() && ring.first().lngLat() != ring.last().lngLat())
    out.push_back(pair(ring.first().lngLat()));
  return out;
}

Json lineJson(const EditRing& ring) {
  Json out = Json::array();
  for (const EditPoint& p : ring) out.push_back(pair(p.lngLat()));
  return out;
}

Json geometryJson(const char* type, Json coordinates) {
  Json g = Json::object();
  g["type"] = type;
  g["coordinates"] = std::move(coordinates);
  return g;
}

// [lng, lat] of a GeoJSON position; none unless it starts with two numbers.
std::optional<EditPoint> position(const Json& c) {
  if (!c.is_array() || c.size() < 2 || !c[0].is_number() || !c[1].is_number()) return std::nullopt;
  return EditPoint::fromLngLat(c[0].get<double>(), c[1].get<double>());
}

// Entries that are no valid position are skipped without notice, so the ring can be shorter than
// the list; callers test the length or the area of what is left.
EditRing positions(const Json& list) {
  EditRing out;
  if (!list.is_array()) return out;
  for (const Json& c : list)
    if (std::optional<EditPoint> p = position(c)) out << *p;
  return out;
}

// Rings of at least 3 vertices of one polygon's ring list; the first listed ring is outer.
// Whether a ring encloses any area (in degrees): a ring of one repeated position, or of
// positions on one line, is no polygon.
bool enclosesArea(const EditRing& ring) {
  if (ring.size() < 3) return false;
  // Cross products relative to the first vertex add up to twice the signed area. (0,0), (2,0),
  // (2,2) gives 0 + 4 and encloses area; (0,0), (1,1), (2,2) gives 0 + 0 and does not. A repeated
  // closing vertex has a zero offset and adds nothing.
  const QPointF o = ring.first().lngLat();
  double twice = 0;
  QPointF prev = o;
  for (qsizetype k = 1; k < ring.size(); ++k) {
    const QPointF p = ring[k].lngLat();
    twice += (prev.x() - o.x()) * (p.y() - o.y()) - (p.x() - o.x()) * (prev.y() - o.y());
    prev = p;
  }
  return twice != 0;
}

void appendPolygonRings(const Json& polygon, QList<EditRing>& rings, QList<bool>& holes) {
  if (!polygon.is_array()) return;
  for (size_t i = 0; i < polygon.size(); ++i) {
    EditRing ring = positions(polygon[i]);
    if (!enclosesArea(ring)) {
      // Without its outer ring the polygon's holes would stand alone as outer rings.
      if (i == 0) return;
      // A hole without area is dropped alone; the outer ring and the other holes stay.
      continue;
    }
    rings << std::move(ring);
    // Both lists grow together, so holes[k] describes rings[k]. The flag follows the place in the
    // source list, not the number of rings kept.
    holes << (i != 0);
  }
}

// GeoJSON rings come back closed, while rings drawn in the editor leave the closing vertex
// implicit: a result equal to the current feature with its rings closed changed nothing either.
bool looksUnchanged(const EditableFeature& result, const EditableFeature& current) {
  if (editableFeatureLooksSame(result, current)) return true;
  if (!current.isPolygon()) return false;
  // Closing is done on a copy, so the working feature keeps its open rings. A drawn ring A B C
  // becomes A B C A here and can then match a result that came back closed.
  EditableFeature closed = current;
  bool any = false;
  for (EditRing& ring : closed.rings) {
    if (ring.isEmpty() || ring.first() == ring.last()) continue;
    ring << ring.first();
    any = true;
  }
  return any && editableFeatureLooksSame(result, closed);
}

// Attributes are kept as text: null becomes an empty string, a string loses its JSON quotes, and
// other values keep their JSON spelling, so 12 gives "12" and true gives "true".
QString attrText(const Json& v) {
  if (v.is_null()) return QString();
  if (v.is_string()) return fromStd(v.get<std::string>());
  return fromStd(v.dump());
}

}  // namespace

Json _editableGeometryJson(const EditableFeature& f) {
  if (f.isPoint()) {
    Json all = Json::array();
    for (const EditRing& ring : f.rings)
      for (const EditPoint& p : ring) all.push_back(pair(p.lngLat()));
    if (all.size() > 1) return geometryJson("MultiPoint", std::move(all));
    return geometryJson("Point", all.empty() ? Json::array({0.0, 0.0}) : all[0]);
  }
  if (f.isLine()) {
    if (f.rings.size() > 1) {
      Json parts = Json::array();
      for (const EditRing& ring : f.rings) parts.push_back(lineJson(ring));
      return geometryJson("MultiLineString", std::move(parts));
    }
    return geometryJson("LineString", f.rings.isEmpty() ? Json::array() : lineJson(f.rings[0]));
  }
  Json parts = Json::array();
  for (qsizetype r = 0; r < f.rings.size(); ++r) {
    if (f.rings[r].isEmpty()) continue;
    // A hole joins the part before it; with no part yet it starts one itself, because parts.back()
    // needs an element. Flags false, true, false give two parts: an outer ring with its hole, then
    // a lone outer ring.
    if (!f.holeAt(r) || parts.empty()) parts.push_back(Json::array());
    parts.back().push_back(closedRingJson(f.rings[r]));
  }
  if (parts.size() > 1) return geometryJson("MultiPolygon", std::move(parts));
  return geometryJson("Polygon", parts.empty() ? Json::array() : std::move(parts[0]));
}

std::optional<EditableFeature> _geometryToEditable(const Json& geometry,
                                                   const QString& layerGeometryType,
                                                   const AttrMap& attrs) {
  const QString type = jsonText(geometry, "type").value_or(QString());
  const Json* coords = jsonField(geometry, "coordinates");
  if (!coords || !coords->is_array()) return std::nullopt;
  QList<EditRing> rings;
  QList<bool> holes;
  if (typeHas(layerGeometryType, QLatin1String("polygon"))) {
    if (type == QLatin1String("Polygon")) {
      appendPolygonRings(*coords, rings, holes);
    } else if (type == QLatin1String("MultiPolygon")) {
      for (const Json& polygon : *coords) appendPolygonRings(polygon, rings, holes);
    }
  } else if (typeHas(layerGeometryType, QLatin1String("line"))) {
    const auto addPart = [&](const Json& part) {
      EditRing ring = positions(part);
      // Tested after reading, since positions() may have skipped entries: a part with one usable
      // position is no line.
      if (ring.size() < 2) return;
      rings << std::move(ring);
      holes << false;
    };
    if (type == QLatin1String("LineString")) {
      addPart(*coords);
    } else if (type == QLatin1String("MultiLineString")) {
      for (const Json& part : *coords) addPart(part);
    }
  } else if (typeHas(layerGeometryType, QLatin1String("point"))) {
    EditRing ring;
    if (type == QLatin1String("Point")) {
      if (std::optional<EditPoint> p = position(*coords)) ring << *p;
    } else if (type == QLatin1String("MultiPoint")) {
      ring = positions(*coords);
    }
    if (!ring.isEmpty()) {
      rings << std::move(ring);
      holes << false;
    }
  }
  // A geometry type that does not fit the layer fills no rings, so it ends here just like one
  // whose parts were all unusable.
  if (rings.isEmpty()) return std::nullopt;
  return EditableFeature(layerGeometryType, rings, holes, attrs);
}

Json _coordsFromMerc(const QList<QPointF>& points, bool close) {
  Json out = Json::array();
  for (const QPointF& p : points) out.push_back(pair(mercatorToLngLat(p)));
  if (close && !out.empty() && out.back() != out.front()) out.push_back(out.front());
  return out;
}

namespace {

// How far (Mercator units, about 6 µm) a snapped point may lie from the vertex or side it was
// put on: the rounding of the snapping arithmetic, far below anything drawn by hand.
constexpr double kOnBoundary = 1e-12;

// Where `p` lies when it is on a vertex or a side of `features`: the degrees of that vertex, or
// of the point on that side.
std::optional<EditSketchVertex> onBoundary(QPointF p,
                                           const QList<const EditableFeature*>& features) {
  // All vertices are tried before any side, so a point on one feature's corner that also lies on a
  // neighbour's side takes the corner's exact degrees.
  for (const EditableFeature* f : features) {
    for (const EditRing& ring : f->rings)
      for (const EditPoint& v : ring)
        if (std::abs(v.x() - p.x()) <= kOnBoundary && std::abs(v.y() - p.y()) <= kOnBoundary)
          return EditSketchVertex{v.lngLat(), std::nullopt, 0};
  }
  for (const EditableFeature* f : features) {
    const bool closed = f->isPolygon();
    for (const EditRing& ring : f->rings) {
      const qsizetype n = ring.size();
      // A line of n vertices has n - 1 sides; a polygon ring of more than two also has the side
      // from its last vertex back to its first. With 4 vertices a line runs k = 0..2 and a polygon
      // k = 0..3, where the modulo joins vertex 3 to vertex 0.
      for (qsizetype k = 0; k + 1 < n || (closed && k < n && n > 2); ++k) {
        const EditPoint& a = ring[k];
        const EditPoint& b = ring[(k + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len2 = dx * dx + dy * dy;
        // Sides without length, such as the wrap of a ring that repeats its first vertex, would
        // make t divide by zero.
        if (!(len2 > 0)) continue;
        const double t = ((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / len2;
        // t is how far along the side the foot of the perpendicular from p falls. The ends
        // themselves were covered by the vertex pass.
        if (t <= 0 || t >= 1) continue;
        const double ex = a.x() + t * dx - p.x(), ey = a.y() + t * dy - p.y();
        if (ex * ex + ey * ey > kOnBoundary * kOnBoundary) continue;
        const QPointF la = a.lngLat(), lb = b.lngLat();
        // The Mercator fraction is applied between the ends in degrees. Mercator y is not linear
        // in latitude, so converting p directly could land beside the straight side in degrees.
        // Ends (10, 20) and (12, 24) with t = 0.25 give (10.5, 21).
        return EditSketchVertex{
            QPointF(la.x() + t * (lb.x() - la.x()), la.y() + t * (lb.y() - la.y())),
            std::array<QPointF, 2>{la, lb}, t};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

QList<EditSketchVertex> _sketchVerticesOnto(const QList<QPointF>& points,
                                            const QList<const EditableFeature*>& features) {
  QList<EditSketchVertex> out;
  for (const QPointF& p : points)
    out << onBoundary(p, features).value_or(EditSketchVertex{mercatorToLngLat(p), std::nullopt, 0});
  return out;
}

Json _coordsFromMercOnto(const QList<QPointF>& points,
                         const QList<const EditableFeature*>& features, bool close) {
  Json out = Json::array();
  for (const EditSketchVertex& v : _sketchVerticesOnto(points, features))
    out.push_back(pair(v.lngLat));
  if (close && !out.empty() && out.back() != out.front()) out.push_back(out.front());
  return out;
}

std::array<double, 4> _pointsBboxMerc(const QList<QPointF>& points) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starting inverted lets the first point set all four values. An empty list leaves the box
  // inverted, and _bboxesMeet then finds that it meets no finite box.
  std::array<double, 4> b{inf, inf, -inf, -inf};
  for (const QPointF& p : points)
    b = {std::min(b[0], p.x()), std::min(b[1], p.y()), std::max(b[2], p.x()),
         std::max(b[3], p.y())};
  return b;
}

std::array<double, 4> _editableBboxMerc(const EditableFeature& feature) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 4> b{inf, inf, -inf, -inf};
  for (const EditRing& ring : feature.rings)
    for (const EditPoint& p : ring)
      b = {std::min(b[0], p.x()), std::min(b[1], p.y()), std::max(b[2], p.x()),
           std::max(b[3], p.y())};
  return b;
}

bool _bboxesMeet(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

QString _featureCollectionText(const QList<std::pair<Json, Json>>& features) {
  Json list = Json::array();
  for (const auto& [geometry, properties] : features) {
    Json f = Json::object();
    f["type"] = "Feature";
    f["properties"] = properties;
    f["geometry"] = geometry;
    list.push_back(std::move(f));
  }
  Json fc = Json::object();
  fc["type"] = "FeatureCollection";
  fc["features"] = std::move(list);
  return fromStd(fc.dump());
}

QString _featuresFcWithIdx(EditSession& session, const QList<int>& indices) {
  QList<std::pair<Json, Json>> features;
  for (int i : indices) {
    if (i < 0 || i >= session.working.length()) continue;
    const EditableFeature& f = session.working[i];
    Json props = Json::object();
    for (auto it = f.attrs.cbegin(); it != f.attrs.cend(); ++it)
      props[toStd(it.key())] = toStd(it.value());
    // Written after the attributes, so an attribute of the same name cannot replace the index. It
    // is the place in the working list, not in the collection: features 4 and 7 go out as 4 and 7.
    props["_idx"] = i;
    features.append(std::pair<Json, Json>(_editableGeometryJson(f), std::move(props)));
  }
  return _featureCollectionText(features);
}

// An index without a usable result gets no entry here, so an empty list, which means deletion, can
// only have been in the map before the call.
void _collectReplacements(EditSession& session, const QString& resultCollection,
                          EditReplacementMap& replacements) {
  const Json fc = Json::parse(toStd(resultCollection));
  const Json* list = jsonField(fc, "features");
  if (!list || !list->is_array()) return;
  for (const Json& feature : *list) {
    const Json* props = jsonField(feature, "properties");
    Json copy = props && props->is_object() ? *props : Json::object();
    const auto idx = copy.find("_idx");
    if (idx == copy.end() || !idx->is_number()) continue;
    // Reading a double accepts both 3 and 3.0. The value is taken before the erase, which
    // invalidates the iterator and keeps "_idx" out of the attributes.
    const int index = int(idx->get<double>());
    copy.erase(idx);
    const Json* geometry = jsonField(feature, "geometry");
    if (!geometry || geometry->is_null()) continue;
    AttrMap attrs;
    for (auto it = copy.cbegin(); it != copy.cend(); ++it)
      attrs.insert(fromStd(it.key()), attrText(it.value()));
    std::optional<EditableFeature> f = _geometryToEditable(*geometry, session.geometryType, attrs);
    if (!f) continue;
    // The subscript creates the list on first use, so it is reached only with a usable feature;
    // creating it sooner could leave an empty list and delete the feature.
    replacements[index] << std::move(*f);
  }
}

bool _removeUnchangedReplacements(EditSession& session, EditReplacementMap& replacements) {
  for (auto it = replacements.begin(); it != replacements.end();) {
    const int i = it.key();
    if (i >= 0 && i < session.working.length() && it.value().size() == 1 &&
        looksUnchanged(it.value().first(), session.working[i])) {
      // erase() returns the entry after the removed one; stepping on from the old iterator would
      // be invalid.
      it = replacements.erase(it);
    } else {
      ++it;
    }
  }
  return !replacements.isEmpty();
}

}  // namespace terrakit
