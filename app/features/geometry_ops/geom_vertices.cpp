// Vertex clean-up: repeated and near-repeated positions and positions on the line between their
// neighbours removed, with a tolerance in metres. Plain arithmetic; the engine only checks that
// a cleaned polygon is still valid.
#include <cmath>
#include <limits>
#include <optional>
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

// Twice the signed shoelace area of a ring in metres (closing position implied).
double twiceSignedArea(const std::vector<Metres>& ring) {
  if (ring.size() < 3) return 0;
  const Metres& o = ring.front();
  double twice = 0;
  for (size_t i = 1; i + 1 < ring.size(); ++i) {
    twice += (ring[i].first - o.first) * (ring[i + 1].second - o.second) -
             (ring[i + 1].first - o.first) * (ring[i].second - o.second);
  }
  return twice;
}

// Douglas–Peucker over positions first..last of `m` (indices into it through `at`): a run of
// positions goes only when every one of them lies within `band` of the segment that replaces
// the run, so removals never add up along the path. Keeps `keep[first]` and `keep[last]`.
void keepCorners(const std::vector<Metres>& m, const std::vector<size_t>& at, size_t first,
                 size_t last, double band, std::vector<char>& keep) {
  std::vector<std::pair<size_t, size_t>> stack{{first, last}};
  keep[at[first]] = 1;
  keep[at[last]] = 1;
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (j <= i + 1) continue;
    double worst = -1;
    size_t worstAt = i + 1;
    for (size_t k = i + 1; k < j; ++k) {
      const double d = _perpendicularDistanceToSegment(m[at[k]], m[at[i]], m[at[j]]);
      if (d > worst) {
        worst = d;
        worstAt = k;
      }
    }
    if (worst <= band) continue;
    keep[at[worstAt]] = 1;
    stack.push_back({i, worstAt});
    stack.push_back({worstAt, j});
  }
}

}  // namespace

namespace geom_ops {

std::optional<std::vector<size_t>> _keptPathPositions(const std::vector<Metres>& original,
                                                      bool closed, double tol) {
  if (original.empty()) return std::vector<size_t>();
  // Near-duplicates against the last kept position.
  std::vector<size_t> kept{0};
  for (size_t i = 1; i < original.size(); ++i) {
    if (distance(original[i], original[kept.back()]) > tol) kept.push_back(i);
  }

  // Positions close to the line through their kept neighbours. The tolerance is the width of
  // the band a run of positions must fit in to count as straight, half of it on either side
  // of the segment that replaces the run: a removal moves the outline by at most half the
  // tolerance, and a curve (a circle's vertices sit a fixed distance off their neighbours'
  // chord) keeps its vertices until that distance fits in the band.
  const double band = tol / 2;
  const size_t n = kept.size();
  std::vector<char> keep(original.size(), 0);
  if (!closed) {
    if (n <= 2) {
      for (size_t i : kept) keep[i] = 1;
    } else {
      keepCorners(original, kept, 0, n - 1, band, keep);
    }
  } else if (n <= 3) {
    for (size_t i : kept) keep[i] = 1;
  } else {
    // The ring is cut at its first position and the one farthest from it, then the first
    // position itself is tested against the kept positions on either side of it.
    size_t far = 1;
    for (size_t k = 2; k < n; ++k) {
      if (distance(original[kept[k]], original[kept[0]]) >
          distance(original[kept[far]], original[kept[0]]))
        far = k;
    }
    std::vector<size_t> loop = kept;
    loop.push_back(kept[0]);
    keepCorners(original, loop, 0, far, band, keep);
    keepCorners(original, loop, far, n, band, keep);
    size_t before = n - 1;
    while (before > 0 && !keep[kept[before]]) --before;
    size_t after = 1;
    while (after < n && !keep[kept[after]]) ++after;
    size_t count = 0;
    for (size_t i : kept) count += keep[i] ? 1 : 0;
    if (count > 3 && before > after) {
      bool straight = true;
      for (size_t k = before + 1; k <= n + after - 1 && straight; ++k) {
        const size_t at = kept[k % n];
        straight = _perpendicularDistanceToSegment(original[at], original[kept[before]],
                                                   original[kept[after]]) <= band;
      }
      if (straight) keep[kept[0]] = 0;
    }
    // A ring never goes below three positions: a flat one gets back its first removed ones.
    count = 0;
    for (size_t i : kept) count += keep[i] ? 1 : 0;
    for (size_t k = 0; count < 3 && k < n; ++k) {
      if (!keep[kept[k]]) {
        keep[kept[k]] = 1;
        ++count;
      }
    }
  }

  std::vector<size_t> out;
  for (size_t i = 0; i < original.size(); ++i)
    if (keep[i]) out.push_back(i);

  // A ring with an area keeps one: when the clean-up would leave it flat or turned over (all
  // its positions within the tolerance of each other), it stays as it was.
  if (closed) {
    const double before = twiceSignedArea(original);
    std::vector<Metres> after;
    for (size_t i : out) after.push_back(original[i]);
    const double now = twiceSignedArea(after);
    if (before != 0 && (out.size() < 3 || now == 0 || (now > 0) != (before > 0)))
      return std::nullopt;
  }
  return out;
}

}  // namespace geom_ops

namespace {

Json _optimizeCoordPath(const Json& path, bool closed, const ToMetres& toMetres, double tol) {
  std::vector<Json> points;
  for (const Json& item : path)
    if (item.is_array()) points.push_back(item);
  if (points.empty()) return Json::array();
  if (closed && points.size() >= 2 && _sameCoord2d(points.front(), points.back()))
    points.pop_back();
  std::vector<Metres> original;
  original.reserve(points.size());
  for (const Json& p : points) original.push_back(toMetres(p));
  const std::optional<std::vector<size_t>> out = _keptPathPositions(original, closed, tol);
  if (!out) return path;

  Json result = Json::array();
  for (size_t i : *out) result.push_back(points[i]);
  if (closed) result.push_back(points[out->front()]);
  return result;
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

// Whether the engine finds the polygon valid; a geometry it cannot read counts as invalid.
bool validPolygon(const Json& geometry) {
  MivoNative& m = MivoNative::instance();
  const std::optional<QString> wkt = geometryToWkt(m, geometry);
  if (!wkt) return false;
  try {
    return m.isValid(*wkt) == 1;
  } catch (...) {
    return false;
  }
}

// Whether the geometry is a polygon or multipolygon.
bool isPolygonal(const Json& geometry) {
  const auto type = geometry.find("type");
  if (type == geometry.end() || !type->is_string()) return false;
  return *type == "Polygon" || *type == "MultiPolygon";
}

}  // namespace

namespace geom_ops {

VertexOptimizationResult _optimizeVerticesGeoJson(const QString& collection, double toleranceM) {
  {
    const Json features = featuresOf(decodeCollection(collection));
    if (features.empty()) return {collection, 0, 0, 0};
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
        // Metres around the feature itself, so that a layer spanning many degrees of latitude
        // measures every feature at its own scale.
        const LocalMetricFrame frame(_bboxCenter(Json::array({f})));
        const ToMetres toMetres = [&frame](const Json& p) -> Metres {
          return frame.toMeters(p.at(0).get<double>(), p.at(1).get<double>());
        };
        Json optimized = _optimizeGeometryVertices(g, toMetres, tol);
        d.before = verticesOf(g);
        d.after = verticesOf(optimized);
        // Dropping vertices can make rings cross themselves or each other; such a feature keeps
        // its vertices rather than leave as an invalid polygon.
        if (d.after < d.before && isPolygonal(g) && !validPolygon(optimized) && validPolygon(g)) {
          optimized = g;
          d.after = d.before;
        }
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
  }
}

}  // namespace geom_ops

QFuture<VertexOptimizationResult> optimizeVerticesGeoJsonAsync(const QString& collection,
                                                               double toleranceM) {
  return runGeomOp(
      [collection, toleranceM] { return _optimizeVerticesGeoJson(collection, toleranceM); });
}

}  // namespace terrakit
