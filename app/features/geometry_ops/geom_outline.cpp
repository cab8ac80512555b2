// Outline lines of a vector file's polygons: the exterior outlines only, or the complete
// boundaries with their holes.
#include <cmath>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// Reads only items 0 and 1, so a height is ignored here. A value that is no list, is too short or
// starts with something other than two numbers gives none, and callers skip it instead of failing.
std::optional<std::pair<double, double>> _coordPair(const Json& v) {
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return std::make_pair(v[0].get<double>(), v[1].get<double>());
}

// Shoelace sum, positive for a counter-clockwise ring. The square (0,0), (2,0), (2,2), (0,2) gives
// 0 + 4 + 4 + 0 = 8, halved to 4; the reverse order gives -4. The index wraps with % n, so a ring
// gives the same area with or without its closing position, which only adds a zero term.
double _ringSignedArea(const Json& ring) {
  if (!ring.is_array() || ring.size() < 3) return 0;
  double sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const auto a = _coordPair(ring[i]);
    const auto b = _coordPair(ring[(i + 1) % n]);
    if (!a || !b) continue;
    sum += a->first * b->second - b->first * a->second;
  }
  return sum / 2;
}

// Inside the ring or on its boundary (within 1e-9 in coordinate units).
bool _pointInRing(const Json& ring, double x, double y) {
  if (!ring.is_array() || ring.size() < 3) return false;
  constexpr double eps = 1e-9;
  bool inside = false;
  size_t j = ring.size() - 1;
  for (size_t i = 0; i < ring.size(); j = i++) {
    const auto pi = _coordPair(ring[i]);
    const auto pj = _coordPair(ring[j]);
    if (!pi || !pj) continue;
    const auto [xi, yi] = *pi;
    const auto [xj, yj] = *pj;
    const double cross = (x - xi) * (yj - yi) - (y - yi) * (xj - xi);
    if (std::fabs(cross) <= eps) {
      const double dot = (x - xi) * (xj - xi) + (y - yi) * (yj - yi);
      const double len2 = (xj - xi) * (xj - xi) + (yj - yi) * (yj - yi);
      if (dot >= -eps && dot <= len2 + eps) return true;
    }
    // Parity of the edges crossed by a ray towards larger x. The strict comparison on both ends
    // counts a shared vertex once, and it is false for a horizontal edge, so the division never
    // sees yj equal to yi.
    if ((y < yi) != (y < yj) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

struct _RingInfo {
  // Points into the array the caller passed in, which must stay alive and unchanged while the
  // infos are in use.
  const Json* ring;
  double area;
  std::vector<std::pair<double, double>> points;  // its usable positions
  Box box;
};

// The rings that lie inside no larger ring, in input order. A ring goes only when a strictly
// larger ring has every one of its positions inside or on it: one vertex on a larger ring's
// edge does not make a ring that lies outside it contained.
Json _dropContainedExteriorRings(const Json& rings) {
  std::vector<_RingInfo> infos;
  for (const Json& ring : rings) {
    if (!ring.is_array()) continue;
    // The absolute value makes rings of opposite winding comparable by size.
    _RingInfo info{&ring, std::fabs(_ringSignedArea(ring)), {}, {}};
    for (const Json& p : ring)
      if (const auto xy = _coordPair(p)) info.points.push_back(*xy);
    // A ring without a usable position gets no info, and since the result is built from the infos,
    // it is left out of it.
    if (info.points.empty()) continue;
    // Starts from the first position, because a box of zeros would wrongly stretch to the origin.
    info.box = {info.points[0].first, info.points[0].second, info.points[0].first,
                info.points[0].second};
    for (const auto& [x, y] : info.points)
      info.box = {std::min(info.box.minX, x), std::min(info.box.minY, y),
                  std::max(info.box.maxX, x), std::max(info.box.maxY, y)};
    infos.push_back(std::move(info));
  }
  Json kept = Json::array();
  for (const _RingInfo& r : infos) {
    bool contained = false;
    for (const _RingInfo& other : infos) {
      // The strict comparison keeps both of two rings with equal area; otherwise duplicates could
      // remove each other and leave nothing.
      if (&other == &r || !(other.area > r.area)) continue;
      const Box& o = other.box;
      // A cheap test before the walk over the positions. The 1e-9 slack stops rounding from ruling
      // out a ring that shares an edge with the larger one.
      if (r.box.minX < o.minX - 1e-9 || r.box.maxX > o.maxX + 1e-9 || r.box.minY < o.minY - 1e-9 ||
          r.box.maxY > o.maxY + 1e-9)
        continue;  // some position is outside the larger ring's box
      bool allIn = true;
      for (const auto& [x, y] : r.points) {
        if (!_pointInRing(*other.ring, x, y)) {
          allIn = false;
          break;
        }
      }
      if (allIn) {
        contained = true;
        break;
      }
    }
    // Copies the ring as it came, heights included; the extracted points serve only the
    // comparison.
    if (!contained) kept.push_back(*r.ring);
  }
  return kept;
}

// Takes the first ring of each polygon, so holes never reach the result. Rings are compared only
// within this one geometry, not across features. None means another type or no usable ring, and
// the caller then writes no feature.
std::optional<Json> _exteriorRingsToLineGeometry(const Json& geometry) {
  if (!geometry.is_object()) return std::nullopt;
  const auto typeIt = geometry.find("type");
  const std::string type =
      typeIt != geometry.end() && typeIt->is_string() ? typeIt->get<std::string>() : std::string();
  const auto coords = geometry.find("coordinates");
  const bool list = coords != geometry.end() && coords->is_array();
  Json candidates = Json::array();
  if (type == "Polygon" && list && !coords->empty()) {
    // A lone ring has nothing larger to be dropped for, but still passes through the filter, which
    // removes it when it has no usable position.
    candidates.push_back(coords->front());
  } else if (type == "MultiPolygon" && list) {
    for (const Json& member : *coords)
      if (member.is_array() && !member.empty()) candidates.push_back(member.front());
  } else {
    return std::nullopt;
  }
  Json rings = _dropContainedExteriorRings(candidates);
  if (rings.empty()) return std::nullopt;
  if (rings.size() == 1) return Json{{"type", "LineString"}, {"coordinates", rings.front()}};
  return Json{{"type", "MultiLineString"}, {"coordinates", std::move(rings)}};
}

}  // namespace

// Yields at most one line feature per input feature, in input order. The three engine steps are
// called only when exteriorOnly is false; a throw from any of them ends the whole call, with no
// partial collection.
QString boundaryPolygonGeoJsonToOutlineLineGeoJson(const QString& boundaryCollection,
                                                   const TextStep& boundary, bool exteriorOnly,
                                                   const TextStep& geometryToWkt,
                                                   const TextStep& wktToGeometry) {
  const Json features = featuresOf(decodeCollection(boundaryCollection));
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  if (feedback) feedback->beginStep(qint64(features.size()));
  Json out = Json::array();
  for (const Json& f : features) {
    if (feedback) {
      feedback->throwIfCancelled();
      // Counted before the work, so features skipped below still move the progress on.
      feedback->addProcessed();
    }
    const Json& g = geometryOf(f);
    if (g.is_null()) continue;
    const auto p = f.find("properties");
    // Null or missing properties become {}; any other value is passed on unchanged, even when it
    // is no object.
    Json props = p == f.end() || p->is_null() ? Json::object() : *p;
    if (exteriorOnly) {
      auto line = _exteriorRingsToLineGeometry(g);
      if (!line) continue;
      out.push_back(featureJson(std::move(props), std::move(*line)));
      continue;
    }
    // The boundary step works on WKT, hence the way from GeoJSON to WKT, through the step and
    // back.
    const QString wkt = geometryToWkt(QString::fromStdString(g.dump()));
    const QString lines = wktToGeometry(boundary(wkt));
    // Text that is not JSON makes the parse throw, which runGeomOp turns into a MivoError.
    out.push_back(featureJson(std::move(props), Json::parse(lines.toStdString())));
  }
  return collectionText(std::move(out));
}

QFuture<QString> extractOutlineLineGeoJsonAsync(const QString& sourcePath, bool exteriorOnly) {
  return runGeomOp([sourcePath, exteriorOnly]() -> QString {
    // Fetched inside the body because each thread has its own binding; one taken on the calling
    // thread would be the wrong one here.
    MivoNative& m = MivoNative::instance();
    const QString boundaries = m.extractBoundaryEx(sourcePath, exteriorOnly ? 1 : 0);
    return boundaryPolygonGeoJsonToOutlineLineGeoJson(
        boundaries, [&m](const QString& wkt) { return m.boundary(wkt); }, exteriorOnly,
        [&m](const QString& geometry) { return m.geoJsonToWkt(geometry); },
        [&m](const QString& wkt) { return m.wktToGeoJson(wkt); });
  });
}

namespace geom_ops {

QString _outlineLinesGeoJson(const QString& collection, bool exteriorOnly) {
  Json polygons = Json::array();
  for (const Json& f : featuresOf(decodeCollection(collection))) {
    const Json& g = geometryOf(f);
    if (!g.is_object()) continue;
    const auto type = g.find("type");
    // Other geometry types are dropped first, since the complete boundary of a line would be its
    // end points, not an outline.
    if (type != g.end() && type->is_string() && (*type == "Polygon" || *type == "MultiPolygon"))
      polygons.push_back(f);
  }
  MivoNative& m = MivoNative::instance();
  return boundaryPolygonGeoJsonToOutlineLineGeoJson(
      collectionText(std::move(polygons)), [&m](const QString& wkt) { return m.boundary(wkt); },
      exteriorOnly, [&m](const QString& geometry) { return m.geoJsonToWkt(geometry); },
      [&m](const QString& wkt) { return m.wktToGeoJson(wkt); });
}

}  // namespace geom_ops

QFuture<QString> extractOutlineLineFromGeoJsonAsync(const QString& collection, bool exteriorOnly) {
  return runGeomOp(
      [collection, exteriorOnly] { return _outlineLinesGeoJson(collection, exteriorOnly); });
}

}  // namespace terrakit
