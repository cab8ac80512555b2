/*
 * Turns GeoJSON text into gap, overlap and point-issue records whose drawn geometry is in
 * Mercator. Each parser decodes the text, walks the "features" list, drops what has no usable
 * geometry or falls below a limit, and fills one record per remaining feature. The small readers
 * split failure two ways: a wrong shape comes back as null, none or an empty list and costs only
 * that piece, while numberProperty() and coordinate() throw and so lose the whole answer.
 */
#include "features/topology/topology_answers.h"

#include "core/json.h"
#include "features/layers/layer_data.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace terrakit {

namespace {

// Geometry collections nest; deeper than this is no answer of the engine's.
constexpr int kMaxCollectionDepth = 32;

// Only the parse is guarded: the readers below test a value's type before taking it, so they raise
// TopologyAnswerError themselves where they fail.
Json decode(const QString& answer) {
  try {
    return Json::parse(answer.toStdString());
  } catch (const Json::exception& e) {
    throw TopologyAnswerError(QStringLiteral("检测结果不是有效的 JSON：") +
                              QString::fromUtf8(e.what()));
  }
}

// The "features" list of a FeatureCollection, or null.
const Json* featuresOf(const Json& doc) {
  // Valid JSON without such a list is not an error: the parsers then return no issues.
  const Json* features = jsonField(doc, "features");
  return features && features->is_array() ? features : nullptr;
}

// A numeric property: absent or null reads 0, anything else but a number fails.
double numberProperty(const Json& properties, const char* key) {
  const Json* v = jsonField(properties, key);
  if (!v || v->is_null()) return 0;
  if (!v->is_number()) {
    throw TopologyAnswerError(QStringLiteral("检测结果的属性「") + QString::fromUtf8(key) +
                              QStringLiteral("」不是数字"));
  }
  return v->get<double>();
}

// Throws rather than skips, so a position like ["a", 2] fails the answer, while the too short [1]
// is merely passed over by position().
double coordinate(const Json& v) {
  if (!v.is_number()) throw TopologyAnswerError(QStringLiteral("检测结果的坐标不是数字"));
  return v.get<double>();
}

// A position is a list of at least two elements, longitude then latitude; none otherwise.
std::optional<QPointF> position(const Json& v) {
  // Elements after the second, such as a height, are ignored.
  if (!v.is_array() || v.size() < 2) return std::nullopt;
  return lngLatToMercator(coordinate(v[0]), coordinate(v[1]));
}

// The usable positions of a list of positions, in Mercator.
TopologyRing positions(const Json& list) {
  // Unusable entries leave no gap behind, so callers must count the result and not the JSON list.
  TopologyRing out;
  if (!list.is_array()) return out;
  out.reserve(qsizetype(list.size()));
  for (const Json& p : list)
    if (const std::optional<QPointF> m = position(p)) out << *m;
  return out;
}

// The reference points into `feature` or at the static empty object, so it holds as long as the
// parsed document does. With the empty object, each numeric property reads 0.
const Json& propertiesOf(const Json& feature) {
  static const Json empty = Json::object();
  const Json* p = jsonField(feature, "properties");
  return p && p->is_object() ? *p : empty;
}

// A list element may be any JSON value and a geometry may be null; both give null here and the
// parsers move on.
const Json* geometryOf(const Json& feature) {
  if (!feature.is_object()) return nullptr;
  const Json* g = jsonField(feature, "geometry");
  return g && g->is_object() ? g : nullptr;
}

// A missing or non-text type gives an empty string, which matches none of the names the callers
// compare with.
std::string typeOf(const Json& geometry) {
  const Json* t = jsonField(geometry, "type");
  return t && t->is_string() ? t->get<std::string>() : std::string();
}

// The first ring of a polygon's coordinates, when there is one that is a list.
void addFirstRing(const Json& polygonCoordinates, QList<TopologyRing>& rings) {
  // The emptiness test must come before [0], which may not be used on an empty constant array.
  if (!polygonCoordinates.is_array() || polygonCoordinates.empty()) return;
  const Json& ring = polygonCoordinates[0];
  if (!ring.is_array()) return;
  TopologyRing points = positions(ring);
  // Counted after unusable positions are gone: four entries of which one is too short still make a
  // ring of three.
  if (points.size() >= 3) rings << std::move(points);
}

// Appends to `rings` whatever polygons it finds and ignores other geometry types, so the caller
// learns of an undrawable geometry by the list staying empty.
void collectOverlapRings(const Json& geometry, QList<TopologyRing>& rings, int depth) {
  const std::string type = typeOf(geometry);
  const Json* coordinates = jsonField(geometry, "coordinates");
  if (type == "Polygon") {
    if (coordinates) addFirstRing(*coordinates, rings);
  } else if (type == "MultiPolygon") {
    if (!coordinates || !coordinates->is_array()) return;
    for (const Json& part : *coordinates) addFirstRing(part, rings);
  } else if (type == "GeometryCollection") {
    const Json* members = jsonField(geometry, "geometries");
    // The limit stops only collections: one at depth 32 is not opened, but a Polygon at depth 32
    // is still read.
    if (!members || !members->is_array() || depth >= kMaxCollectionDepth) return;
    for (const Json& member : *members)
      if (member.is_object()) collectOverlapRings(member, rings, depth + 1);
  }
}

int truncatedIndex(double v) {
  if (!(v > double(INT_MIN) && v < double(INT_MAX))) return v > 0 ? INT_MAX : (v < 0 ? INT_MIN : 0);
  return int(std::trunc(v));
}

// The "center" property as longitude/latitude; none when absent or not a position.
std::optional<QPointF> centreProperty(const Json& properties) {
  // Unlike ring coordinates, a centre of the wrong type is dropped without failing the answer, and
  // it is not projected to Mercator.
  const Json* v = jsonField(properties, "center");
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
    return std::nullopt;
  const double lon = (*v)[0].get<double>(), lat = (*v)[1].get<double>();
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  return QPointF(lon, lat);
}

// The "features" property: the non-negative whole numbers of the list, ascending, once each.
QList<int> featuresProperty(const Json& properties) {
  QList<int> out;
  const Json* v = jsonField(properties, "features");
  if (!v || !v->is_array()) return out;
  for (const Json& f : *v)
    if (f.is_number() && f.get<double>() >= 0) out << truncatedIndex(f.get<double>());
  // std::unique removes only neighbouring repeats, hence the sort first. Fractions were cut before
  // this, so [3, 1.7, 1, -2] becomes 1, 3.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// The first point seeds all four sides, so the default rectangle never stretches the result: (5,
// 7) and (3, 9) give left 3, top 7, right 5, bottom 9. Without points the default rectangle is
// returned.
MercatorRect topologyBoundsOf(const QList<TopologyRing>& rings) {
  bool any = false;
  MercatorRect r;
  for (const TopologyRing& ring : rings) {
    for (const QPointF& p : ring) {
      if (!any) {
        r = {p.x(), p.y(), p.x(), p.y()};
        any = true;
        continue;
      }
      r.left = std::min(r.left, p.x());
      r.top = std::min(r.top, p.y());
      r.right = std::max(r.right, p.x());
      r.bottom = std::max(r.bottom, p.y());
    }
  }
  return r;
}

QList<GapInfo> parseGapAnswer(const QString& answer, double minAreaM2, double minWidthMm) {
  const Json doc = decode(answer);
  QList<GapInfo> out;
  const Json* features = featuresOf(doc);
  if (!features) return out;
  for (const Json& feature : *features) {
    const Json* geometry = geometryOf(feature);
    if (!geometry) continue;
    const Json* coordinates = jsonField(*geometry, "coordinates");
    // The geometry's type is not consulted, only its nesting. A LineString's first entry, [x, y],
    // passes this test but yields no positions and falls to the size check below.
    if (!coordinates || !coordinates->is_array() || coordinates->empty() ||
        !(*coordinates)[0].is_array())
      continue;
    const Json& properties = propertiesOf(feature);
    // Both are read whatever the limits are, so a value that is not a number fails the answer even
    // with filtering off.
    const double area = numberProperty(properties, "area_m2");
    const double width = numberProperty(properties, "width_m");
    if (minAreaM2 > 0 && area < minAreaM2) continue;
    // The width is in metres and the limit in millimetres: 0.0004 m is 0.4 mm and is dropped at a
    // limit of 1. An absent width reads 0 and fails any positive limit.
    if (minWidthMm > 0 && width * 1000 < minWidthMm) continue;
    TopologyRing ring = positions((*coordinates)[0]);
    if (ring.size() < 3) continue;
    GapInfo gap;
    // The box must be taken before the ring is moved into the record.
    gap.bbox = topologyBoundsOf({ring});
    gap.ring = std::move(ring);
    gap.areaM2 = area;
    gap.widthM = width;
    gap.centreLngLat = centreProperty(properties);
    gap.features = featuresProperty(properties);
    out << std::move(gap);
  }
  // Stable, so gaps of equal area keep the order of the answer.
  std::stable_sort(out.begin(), out.end(),
                   [](const GapInfo& a, const GapInfo& b) { return a.areaM2 > b.areaM2; });
  return out;
}

QList<OverlapInfo> parseOverlapAnswer(const QString& answer, double minAreaM2) {
  const Json doc = decode(answer);
  QList<OverlapInfo> out;
  const Json* features = featuresOf(doc);
  if (!features) return out;
  for (const Json& feature : *features) {
    const Json* geometry = geometryOf(feature);
    if (!geometry) continue;
    const Json& properties = propertiesOf(feature);
    const double area = numberProperty(properties, "area_m2");
    // Filtering comes before the rings are read, so a bad coordinate in an overlap that is dropped
    // here does not fail the answer.
    if (minAreaM2 > 0 && area < minAreaM2) continue;
    OverlapInfo overlap;
    overlap.centreLngLat = centreProperty(properties);
    overlap.features = featuresProperty(properties);
    // The index pair stands in only when "features" gave nothing and both halves are present; 7
    // and 2 become {2, 7}.
    if (overlap.features.isEmpty() && jsonField(properties, "feat_index") &&
        jsonField(properties, "other_index")) {
      overlap.features = {truncatedIndex(numberProperty(properties, "feat_index")),
                          truncatedIndex(numberProperty(properties, "other_index"))};
      std::sort(overlap.features.begin(), overlap.features.end());
    }
    collectOverlapRings(*geometry, overlap.rings, 0);
    if (overlap.rings.isEmpty()) continue;
    overlap.bbox = topologyBoundsOf(overlap.rings);
    overlap.areaM2 = area;
    out << std::move(overlap);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const OverlapInfo& a, const OverlapInfo& b) { return a.areaM2 > b.areaM2; });
  return out;
}

QList<PointIssueInfo> parsePointIssues(const QString& answer) {
  const Json doc = decode(answer);
  QList<PointIssueInfo> out;
  const Json* features = featuresOf(doc);
  if (!features) return out;
  for (const Json& feature : *features) {
    const Json* geometry = geometryOf(feature);
    if (!geometry) continue;
    const std::string type = typeOf(*geometry);
    const Json* coordinates = jsonField(*geometry, "coordinates");
    const Json& properties = propertiesOf(feature);

    PointIssueInfo issue;
    // A line with fewer than two usable positions cannot be drawn and is left out, though the
    // issue may still be kept for its point.
    const auto addLine = [&issue](const Json& list) {
      TopologyRing line = positions(list);
      if (line.size() >= 2) issue.lines << std::move(line);
    };
    if (coordinates && coordinates->is_array()) {
      if (type == "LineString") {
        addLine(*coordinates);
      } else if (type == "MultiLineString") {
        for (const Json& member : *coordinates) addLine(member);
      }
    }

    // The place is sought in order: the "point" property, a Point geometry, then the middle vertex
    // of the first line. A feature with none of these is skipped.
    std::optional<QPointF> at;
    if (const Json* point = jsonField(properties, "point")) at = position(*point);
    if (!at && type == "Point" && coordinates) at = position(*coordinates);
    if (!at && !issue.lines.isEmpty()) {
      const TopologyRing& first = issue.lines.first();
      // A vertex, not the midpoint by length: five positions give index 2, two give index 1.
      at = first[first.size() / 2];
    }
    if (!at) continue;
    issue.point = *at;
    // Read only once a place is known, so these properties cannot fail the answer for a skipped
    // feature. Absent ones read 0.
    issue.featIndex = truncatedIndex(numberProperty(properties, "feat_index"));
    issue.angleDeg = numberProperty(properties, "angle_deg");
    issue.lengthM = numberProperty(properties, "length_m");
    out << std::move(issue);
  }
  return out;
}

QList<PointIssueInfo> parseSpikeAnswer(const QString& answer) {
  QList<PointIssueInfo> out = parsePointIssues(answer);
  // A spike without "length_m" has length 0 and so sorts behind those with a positive length.
  std::stable_sort(out.begin(), out.end(), [](const PointIssueInfo& a, const PointIssueInfo& b) {
    return a.lengthM > b.lengthM;
  });
  return out;
}

}  // namespace terrakit
