#include "ring_areas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace mivo {

namespace {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kDegToRad = std::numbers::pi / 180.0;
// Edges longer than this (radians of longitude or latitude, about 1.3 km) take the geodesic
// contribution; below it the authalic chord differs from the geodesic by well under 1e-9 of
// the polygon's area.
constexpr double kShortEdgeRad = 2e-4;

struct Box {
  double minX, minY, maxX, maxY;
};

Box ringBox(const double* xy, size_t count) {
  Box b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i < count; ++i) {
    b.minX = std::min(b.minX, xy[2 * i]);
    b.maxX = std::max(b.maxX, xy[2 * i]);
    b.minY = std::min(b.minY, xy[2 * i + 1]);
    b.maxY = std::max(b.maxY, xy[2 * i + 1]);
  }
  return b;
}

// A point of the ring's interior side for nesting tests: the midpoint of its first edge of
// non-zero length, so a hole touching its outer ring at a vertex still tests inside it.
bool probePoint(const double* xy, size_t count, double& x, double& y) {
  for (size_t i = 0; i + 1 < count; ++i) {
    if (xy[2 * i] != xy[2 * i + 2] || xy[2 * i + 1] != xy[2 * i + 3]) {
      x = (xy[2 * i] + xy[2 * i + 2]) / 2;
      y = (xy[2 * i + 1] + xy[2 * i + 3]) / 2;
      return true;
    }
  }
  return false;
}

// The edges of a ring in rows of latitude, so that whether a point lies inside it reads only the
// edges of the point's row: a feature's large shell is tested once for each of its thousands of
// holes. Each edge is in every row its latitudes reach, so the count of edges crossed is the
// one pointInRing makes over all of them.
class RingRows {
public:
  RingRows(const double* xy, size_t count) : _xy(xy), _count(count) {
    const Box b = ringBox(xy, count);
    _minY = b.minY;
    // Rows of a few edges each; fewer where long edges would fill many rows each.
    for (size_t rows = std::max<size_t>(1, count / 4);; rows = std::max<size_t>(1, rows / 4)) {
      _step = b.maxY > b.minY ? (b.maxY - b.minY) / double(rows) : 1.0;
      _start.assign(rows + 2, 0);
      uint64_t entries = 0;
      forEachEdgeRow([&](size_t row, uint32_t) {
        ++_start[row + 1];
        ++entries;
      });
      if (rows == 1 || entries <= 16 * uint64_t(count)) break;
    }
    for (size_t r = 1; r < _start.size(); ++r) _start[r] += _start[r - 1];
    _edges.resize(_start.back());
    std::vector<uint32_t> fill(_start.begin(), _start.end() - 1);
    forEachEdgeRow([&](size_t row, uint32_t edge) { _edges[fill[row]++] = edge; });
  }

  bool contains(double x, double y) const {
    if (!(y >= _minY)) return false;
    const size_t row = rowOf(y);
    if (row + 1 >= _start.size()) return false;
    bool inside = false;
    for (uint32_t k = _start[row]; k < _start[row + 1]; ++k) {
      const uint32_t i = _edges[k];
      const size_t p = i == 0 ? _count - 1 : i - 1;
      const double xc = _xy[2 * i], yc = _xy[2 * i + 1];
      const double xp = _xy[2 * p], yp = _xy[2 * p + 1];
      if ((y < yc) != (y < yp) && x < (xp - xc) * (y - yc) / (yp - yc) + xc) inside = !inside;
    }
    return inside;
  }

private:
  size_t rowOf(double y) const {
    const double r = std::floor((y - _minY) / _step);
    return r <= 0 ? 0 : std::min(size_t(r), _start.size() - 2);
  }
  // Edge i runs from vertex i - 1 (the last for 0) to vertex i, as pointInRing reads them.
  template <typename F>
  void forEachEdgeRow(F&& f) const {
    for (size_t i = 0; i < _count; ++i) {
      const size_t p = i == 0 ? _count - 1 : i - 1;
      const double y0 = std::min(_xy[2 * i + 1], _xy[2 * p + 1]);
      const double y1 = std::max(_xy[2 * i + 1], _xy[2 * p + 1]);
      if (!(y0 < y1)) continue;  // a level edge is never crossed
      for (size_t r = rowOf(y0), last = rowOf(y1); r <= last; ++r) f(r, uint32_t(i));
    }
  }

  const double* _xy;
  size_t _count;
  double _minY = 0, _step = 1;
  std::vector<uint32_t> _start, _edges;
};

// Rings with more vertices than this get their rows once they are tested.
constexpr size_t kRowsFromVertices = 256;

}  // namespace

const double* finiteVertices(const double* xy, size_t& count, std::vector<double>& scratch) {
  size_t i = 0;
  while (i < count && std::isfinite(xy[2 * i]) && std::isfinite(xy[2 * i + 1])) ++i;
  if (i == count) return xy;
  scratch.assign(xy, xy + 2 * i);
  for (++i; i < count; ++i) {
    if (!std::isfinite(xy[2 * i]) || !std::isfinite(xy[2 * i + 1])) continue;
    scratch.push_back(xy[2 * i]);
    scratch.push_back(xy[2 * i + 1]);
  }
  count = scratch.size() / 2;
  return scratch.data();
}

double planarRingSignedArea(const double* xy, size_t count) {
  if (count < 3) return 0;
  // Relative to the first vertex, so projected coordinates in the millions keep their digits.
  const double x0 = xy[0];
  const double y0 = xy[1];
  double twice = 0;
  double px = 0;
  double py = 0;
  for (size_t i = 1; i < count; ++i) {
    const double cx = xy[2 * i] - x0;
    const double cy = xy[2 * i + 1] - y0;
    twice += px * cy - cx * py;
    px = cx;
    py = cy;
  }
  return twice / 2;
}

EllipsoidArea::EllipsoidArea() {
  geod_init(&_geod, kWgs84A, kWgs84F);
  _e2 = kWgs84F * (2 - kWgs84F);
  _e = std::sqrt(_e2);
  _a2 = kWgs84A * kWgs84A;
}

// Authalic q(phi): the band between the equator and latitude phi over dlambda radians has the
// ellipsoidal area a²·dlambda·q/2.
double EllipsoidArea::authalicQ(double s) const {
  const double es = _e * s;
  return (1 - _e2) * (s / (1 - es * es) - std::log((1 - es) / (1 + es)) / (2 * _e));
}

double EllipsoidArea::ringSigned(const double* ll, size_t count) const {
  if (count < 3) return 0;
  // Each edge contributes the area between it and the equator, Q(phi) = a²q/2 integrated over
  // longitude; the sum over the closed ring, negated, is the counter-clockwise area. A short
  // edge is integrated as its chord in (lambda, Q) plus the bulge of the geodesic through its
  // ends: with p = dphi/dlambda along the geodesic, d²Q/dlambda² = -M sin(phi) (3 M p² +
  // N² cos²(phi) / M), so the geodesic's integral exceeds the chord's by
  // sin(phi) (3 M² dphi² dlambda + N² cos²(phi) dlambda³) / 12, up to terms of fifth order.
  // Q is taken relative to the first vertex (the offsets cancel over a closed ring), so small
  // rings keep their digits against the distance to the equator.
  const double qRef = authalicQ(std::sin(ll[1] * kDegToRad));
  double sum = 0;
  double lam1 = ll[2 * (count - 1)] * kDegToRad;
  double phi1 = ll[2 * (count - 1) + 1] * kDegToRad;
  double s1 = std::sin(phi1);
  double q1 = authalicQ(s1);
  for (size_t i = 0; i < count; ++i) {
    const double lam2 = ll[2 * i] * kDegToRad;
    const double phi2 = ll[2 * i + 1] * kDegToRad;
    const double s2 = std::sin(phi2);
    const double q2 = authalicQ(s2);
    const double dl = lam2 - lam1;
    const double dphi = phi2 - phi1;
    if (std::abs(dl) <= kShortEdgeRad && std::abs(dphi) <= kShortEdgeRad) {
      const double sm = (s1 + s2) / 2;
      const double w = 1 - _e2 * sm * sm;
      const double n2 = _a2 / w;                                         // N²
      const double m = std::sqrt(_a2) * (1 - _e2) / (w * std::sqrt(w));  // M
      const double bulge =
          sm * (3 * m * m * dphi * dphi * dl + n2 * (1 - sm * sm) * dl * dl * dl) / 12;
      sum += _a2 / 2 * dl * ((q1 + q2) / 2 - qRef) + bulge;
    } else if (dl != 0 && std::abs(dl) < std::numbers::pi) {
      double s12 = 0;
      geod_geninverse(&_geod, phi1 / kDegToRad, lam1 / kDegToRad, phi2 / kDegToRad,
                      lam2 / kDegToRad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s12);
      sum += s12 - _a2 / 2 * dl * qRef;
    } else {
      sum += _a2 / 2 * dl * ((q1 + q2) / 2 - qRef);
    }
    lam1 = lam2;
    phi1 = phi2;
    s1 = s2;
    q1 = q2;
  }
  return -sum;
}

const geod_geodesic& wgs84Geodesic() {
  static const geod_geodesic geod = [] {
    geod_geodesic g;
    geod_init(&g, kWgs84A, kWgs84F);
    return g;
  }();
  return geod;
}

double geodesicRingArea(const double* ll, size_t count) {
  if (count < 3) return 0;
  // The closing vertex would add a zero-length edge; leave it out.
  if (ll[0] == ll[2 * (count - 1)] && ll[1] == ll[2 * (count - 1) + 1]) --count;
  if (count < 3) return 0;
  geod_polygon poly;
  geod_polygon_init(&poly, 0);
  for (size_t i = 0; i < count; ++i)
    geod_polygon_addpoint(&wgs84Geodesic(), &poly, ll[2 * i + 1], ll[2 * i]);
  double area = 0;
  geod_polygon_compute(&wgs84Geodesic(), &poly, 0, 1, &area, nullptr);
  return std::abs(area);
}

bool pointInRing(double x, double y, const double* xy, size_t count) {
  if (count == 0) return false;
  bool inside = false;
  double xp = xy[2 * (count - 1)];
  double yp = xy[2 * (count - 1) + 1];
  for (size_t i = 0; i < count; ++i) {
    const double xc = xy[2 * i];
    const double yc = xy[2 * i + 1];
    if ((y < yc) != (y < yp) && x < (xp - xc) * (y - yc) / (yp - yc) + xc) inside = !inside;
    xp = xc;
    yp = yc;
  }
  return inside;
}

// The rings' boxes in a grid of cells over the feature's extent, so that finding the rings
// around a point reads those of its cell and the few whose box spans many cells (a shell around
// thousands of holes): a feature of many thousand rings stays near-linear.
struct RingNesting::Index {
  const double* const* rings;
  const uint32_t* counts;
  const double* areas;
  size_t ringCount;
  std::vector<Box> boxes;
  Box all;
  size_t side = 1;
  std::vector<std::vector<uint32_t>> cells;
  std::vector<uint32_t> wide;
  // The rows of the large rings, each made by the first thread that tests a point against it.
  mutable std::vector<std::unique_ptr<RingRows>> rows;
  std::unique_ptr<std::once_flag[]> rowsMade;

  size_t cellOf(double v, double lo, double hi) const {
    const double t = hi > lo ? (v - lo) / (hi - lo) * double(side) : 0.0;
    return t > 0 ? std::min(size_t(t), side - 1) : 0;  // NaN and below to the first
  }

  bool inside(double px, double py, uint32_t j) const {
    if (counts[j] <= kRowsFromVertices) return pointInRing(px, py, rings[j], counts[j]);
    std::call_once(rowsMade[j], [&] { rows[j] = std::make_unique<RingRows>(rings[j], counts[j]); });
    return rows[j]->contains(px, py);
  }
};

RingNesting::RingNesting(const double* const* rings, const uint32_t* counts, const double* areas,
                         size_t ringCount)
    : _index(std::make_unique<Index>()) {
  Index& x = *_index;
  x.rings = rings;
  x.counts = counts;
  x.areas = areas;
  x.ringCount = ringCount;
  x.boxes.resize(ringCount);
  for (size_t i = 0; i < ringCount; ++i) x.boxes[i] = ringBox(rings[i], counts[i]);
  constexpr double inf = std::numeric_limits<double>::infinity();
  x.all = {inf, inf, -inf, -inf};
  for (const Box& b : x.boxes)
    if (b.minX <= b.maxX && b.minY <= b.maxY)
      x.all = {std::min(x.all.minX, b.minX), std::min(x.all.minY, b.minY),
               std::max(x.all.maxX, b.maxX), std::max(x.all.maxY, b.maxY)};
  x.side = std::clamp<size_t>(size_t(std::sqrt(double(ringCount))), 1, 1024);
  x.cells.resize(x.side * x.side);
  for (size_t j = 0; j < ringCount; ++j) {
    const Box& b = x.boxes[j];
    if (!(b.minX <= b.maxX && b.minY <= b.maxY)) continue;  // no vertex: contains nothing
    const size_t x0 = x.cellOf(b.minX, x.all.minX, x.all.maxX);
    const size_t x1 = x.cellOf(b.maxX, x.all.minX, x.all.maxX);
    const size_t y0 = x.cellOf(b.minY, x.all.minY, x.all.maxY);
    const size_t y1 = x.cellOf(b.maxY, x.all.minY, x.all.maxY);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > 16) {
      x.wide.push_back(uint32_t(j));
      continue;
    }
    for (size_t y = y0; y <= y1; ++y)
      for (size_t c = x0; c <= x1; ++c) x.cells[y * x.side + c].push_back(uint32_t(j));
  }
  x.rows.resize(ringCount);
  x.rowsMade = std::make_unique<std::once_flag[]>(ringCount);
}

RingNesting::~RingNesting() = default;

void RingNesting::mark(size_t begin, size_t end, char* subtracted) const {
  const Index& x = *_index;
  for (size_t i = begin; i < end; ++i) {
    subtracted[i] = 0;
    if (!(x.areas[i] > 0)) continue;
    double px = 0;
    double py = 0;
    if (!probePoint(x.rings[i], x.counts[i], px, py)) continue;
    int depth = 0;
    const size_t cell =
        x.cellOf(py, x.all.minY, x.all.maxY) * x.side + x.cellOf(px, x.all.minX, x.all.maxX);
    for (const auto* list : {&x.cells[cell], &x.wide})
      for (const uint32_t j : *list) {
        // Only a larger ring whose box holds this one can contain it.
        if (j == i || !(x.areas[j] > x.areas[i])) continue;
        const Box& b = x.boxes[j];
        if (px < b.minX || px > b.maxX || py < b.minY || py > b.maxY) continue;
        if (x.inside(px, py, j)) ++depth;
      }
    subtracted[i] = depth % 2 != 0;
  }
}

double RingNesting::area(const char* subtracted) const {
  const Index& x = *_index;
  double total = 0;
  for (size_t i = 0; i < x.ringCount; ++i)
    if (x.areas[i] > 0) total += subtracted[i] ? -x.areas[i] : x.areas[i];
  return total;
}

double featureAreaByNesting(const double* const* rings, const uint32_t* counts, const double* areas,
                            size_t ringCount) {
  if (ringCount == 1) return areas[0];
  const RingNesting nesting(rings, counts, areas, ringCount);
  std::vector<char> subtracted(ringCount);
  nesting.mark(0, ringCount, subtracted.data());
  return nesting.area(subtracted.data());
}

}  // namespace mivo
