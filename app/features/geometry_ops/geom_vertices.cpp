// Vertex clean-up: repeated and near-repeated positions and positions on the line between their
// neighbours removed, with a tolerance in metres. Plain arithmetic; no engine call.
#include <cmath>
#include <limits>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

using Metres = std::pair<double, double>;
using ToMetres = std::function<Metres(const Json&)>;

bool _isCoordPoint(const Json& v) {
  return v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number();
}

int _countGeoJsonVertices(const Json& coords) {
  if (_isCoordPoint(coords)) return 1;
  if (!coords.is_array()) return 0;
  int n = 0;
  for (const Json& item : coords) n += _countGeoJsonVertices(item);
  return n;
}

int verticesOf(const Json& geometry) {
  if (!geometry.is_object()) return 0;
  const auto coords = geometry.find("coordinates");
  return coords == geometry.end() ? 0 : _countGeoJsonVertices(*coords);
}

bool _sameCoord2d(const Json& a, const Json& b) {
  return a.is_array() && b.is_array() && a.size() >= 2 && b.size() >= 2 && a[0] == b[0] &&
         a[1] == b[1];
}

double distance(const Metres& p, const Metres& q) {
  return std::hypot(p.first - q.first, p.second - q.second);
}

// Distance from p to the segment a–b; +∞ when p projects onto or beyond an end, so that such a
// point (a spike's tip) is never removed.
double _perpendicularDistanceToSegment(const Metres& p, const Metres& a, const Metres& b) {
  const double dx = b.first - a.first, dy = b.second - a.second;
  const double l = dx * dx + dy * dy;
  if (l <= 1e-12) return distance(p, a);
  const double t = ((p.first - a.first) * dx + (p.second - a.second) * dy) / l;
  if (t <= 0 || t >= 1) return std::numeric_limits<double>::infinity();
  return distance(p, {a.first + t * dx, a.second + t * dy});
}

Json _optimizeCoordPath(const Json& path, bool closed, const ToMetres& toMetres, double tol) {
  std::vector<Json> points;
  for (const Json& item : path)
    if (item.is_array()) points.push_back(item);
  if (points.empty()) return Json::array();
  if (closed && points.size() >= 2 && _sameCoord2d(points.front(), points.back()))
    points.pop_back();

  // Near-duplicates against the last kept position.
  std::vector<Json> kept{points.front()};
  std::vector<Metres> metres{toMetres(points.front())};
  for (size_t i = 1; i < points.size(); ++i) {
    const Metres p = toMetres(points[i]);
    if (distance(p, metres.back()) > tol) {
      kept.push_back(std::move(points[i]));
      metres.push_back(p);
    }
  }

  // Positions on the line between their neighbours, in passes over the previous pass's list.
  const size_t floor = closed ? 3 : 2;
  bool removed = true;
  while (removed && kept.size() > floor) {
    removed = false;
    const size_t n = kept.size();
    std::vector<char> keep(n, 1);
    size_t gone = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!closed && (i == 0 || i == n - 1)) continue;
      const double d =
          _perpendicularDistanceToSegment(metres[i], metres[(i + n - 1) % n], metres[(i + 1) % n]);
      if (d <= tol && n - gone > floor) {
        keep[i] = 0;
        ++gone;
      }
    }
    if (gone == 0) break;
    removed = true;
    std::vector<Json> nextKept;
    std::vector<Metres> nextMetres;
    for (size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      nextKept.push_back(std::move(kept[i]));
      nextMetres.push_back(metres[i]);
    }
    kept = std::move(nextKept);
    metres = std::move(nextMetres);
  }

  Json out = Json::array();
  for (const Json& p : kept) out.push_back(p);
  if (closed) out.push_back(kept.front());
  return out;
}

Json _optimizeGeometryVertices(const Json& geometry, const ToMetres& toMetres, double tol) {
  Json out = geometry;
  const auto typeIt = out.find("type");
  const std::string type =
      typeIt != out.end() && typeIt->is_string() ? typeIt->get<std::string>() : std::string();
  const auto coords = out.find("coordinates");
  const bool hasList = coords != out.end() && coords->is_array();
  if (type == "LineString" && hasList) {
    *coords = _optimizeCoordPath(*coords, false, toMetres, tol);
  } else if (type == "MultiLineString" && hasList) {
    for (Json& line : *coords)
      if (line.is_array()) line = _optimizeCoordPath(line, false, toMetres, tol);
  } else if (type == "Polygon" && hasList) {
    for (Json& ring : *coords)
      if (ring.is_array()) ring = _optimizeCoordPath(ring, true, toMetres, tol);
  } else if (type == "MultiPolygon" && hasList) {
    for (Json& polygon : *coords) {
      if (!polygon.is_array()) continue;
      for (Json& ring : polygon)
        if (ring.is_array()) ring = _optimizeCoordPath(ring, true, toMetres, tol);
    }
  } else if (type == "GeometryCollection") {
    const auto members = out.find("geometries");
    if (members != out.end() && members->is_array()) {
      for (Json& member : *members)
        if (member.is_object()) member = _optimizeGeometryVertices(member, toMetres, tol);
    }
  }
  return out;
}

}  // namespace

QFuture<VertexOptimizationResult> optimizeVerticesGeoJsonAsync(const QString& collection,
                                                               double toleranceM) {
  return runGeomOp([collection, toleranceM]() -> VertexOptimizationResult {
    const Json features = featuresOf(decodeCollection(collection));
    if (features.empty()) return {collection, 0, 0, 0};
    const LocalMetricFrame frame(_bboxCenter(features));
    const ToMetres toMetres = [&frame](const Json& p) -> Metres {
      return frame.toMeters(p.at(0).get<double>(), p.at(1).get<double>());
    };
    const double tol = std::max(0.0, toleranceM);

    struct Done {
      Json feature;
      int before = 0;
      int after = 0;
      bool counted = false;
    };
    std::vector<Done> done(features.size());
    for (size_t i = 0; i < features.size(); ++i) {
      if (!geometryOf(features[i]).is_object()) continue;
      done[i].feature = propertiesOf(features[i]);  // input checks in order, before the split
    }
    parallelRanges(qsizetype(features.size()), 64, [&](qsizetype begin, qsizetype end) {
      for (qsizetype i = begin; i < end; ++i) {
        const Json& f = features[size_t(i)];
        const Json& g = geometryOf(f);
        Done& d = done[size_t(i)];
        if (!g.is_object()) {
          d.feature = f;
          continue;
        }
        Json optimized = _optimizeGeometryVertices(g, toMetres, tol);
        d.before = verticesOf(g);
        d.after = verticesOf(optimized);
        d.counted = true;
        d.feature = featureJson(std::move(d.feature), std::move(optimized));
      }
    });
    VertexOptimizationResult r;
    Json out = Json::array();
    for (Done& d : done) {
      if (d.counted) {
        r.inputVertices += d.before;
        r.outputVertices += d.after;
        if (d.after < d.before) ++r.changedFeatures;
      }
      out.push_back(std::move(d.feature));
    }
    r.geoJson = collectionText(std::move(out));
    return r;
  });
}

}  // namespace terrakit
