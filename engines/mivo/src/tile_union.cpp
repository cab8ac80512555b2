#include "tile_union.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "cancel.h"
#include "progress.h"
#include "topology_layer.h"

namespace mivo {
namespace {

using Box = GeosExtent;

// A ring's positions as x, y pairs, the closing one included.
void ringXY(const GEOSGeometry* ring, std::vector<double>& xy) {
  GEOSContextHandle_t h = geosContext();
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) throw std::runtime_error("ring failed");
  xy.resize(2 * size_t(n));
  if (n > 0 && !GEOSCoordSeq_copyToBuffer_r(h, seq, xy.data(), 0, 0))
    throw std::runtime_error("ring failed");
}

GEOSGeometry* ringOfXY(const double* xy, size_t n) {
  GEOSContextHandle_t h = geosContext();
  GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy, unsigned(n), 0, 0);
  GEOSGeometry* ring = seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
  if (!ring) throw std::runtime_error("ring failed");
  return ring;
}

// A polygon of rings given as x, y pairs (closed), the first its shell; `made` hears the
// number of positions of each ring once it is in GEOS (a country's outline with its hundreds of
// thousands of lakes takes a second).
GeomPtr polygonOfXY(const std::vector<std::vector<double>>& rings,
                    const std::function<void(size_t)>& made = {}) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> built(rings.size());
  for (size_t k = 0; k < rings.size(); ++k) {
    built[k] = own(ringOfXY(rings[k].data(), rings[k].size() / 2));
    if (made) made(rings[k].size() / 2);
  }
  std::vector<GEOSGeometry*> holes;
  for (size_t k = 1; k < built.size(); ++k) holes.push_back(built[k].release());
  GEOSGeometry* shell = built[0].release();
  GeomPtr p = own(GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size())));
  if (!p) throw std::runtime_error("polygon failed");
  return p;
}

// The rings of a polygon, shell first.
std::vector<const GEOSGeometry*> ringsOf(const GEOSGeometry* polygon) {
  GEOSContextHandle_t h = geosContext();
  std::vector<const GEOSGeometry*> out{GEOSGetExteriorRing_r(h, polygon)};
  const int n = GEOSGetNumInteriorRings_r(h, polygon);
  for (int k = 0; k < n; ++k) out.push_back(GEOSGetInteriorRingN_r(h, polygon, k));
  return out;
}

size_t verticesOf(const GEOSGeometry* g) {
  const int n = GEOSGetNumCoordinates_r(geosContext(), g);
  return n > 0 ? size_t(n) : 0;
}

// The non-empty polygons of a geometry (taken over), each its own geometry.
void polygonsOf(GeomPtr g, std::vector<GeomPtr>& out) {
  if (!g) return;
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g.get());
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g.get()) != 1) out.push_back(std::move(g));
    return;
  }
  if (type < GEOS_MULTIPOINT) return;
  const int n = GEOSGetNumGeometries_r(h, g.get());
  for (int i = 0; i < n; ++i) {
    GeomPtr part = clone(GEOSGetGeometryN_r(h, g.get(), i));
    if (!part) throw std::runtime_error("clone failed");
    polygonsOf(std::move(part), out);
  }
}

// The lines that cut the layer into tiles; tile (c, r) is column c (between line c - 1 and line
// c of `xs`) and row r of `ys`, the outer ones reaching to `outer`.
struct Grid {
  std::vector<double> xs, ys;
  Box outer{};

  size_t cols() const { return xs.size() + 1; }
  size_t rows() const { return ys.size() + 1; }
  size_t tiles() const { return cols() * rows(); }
  // The columns (rows) whose inside meets [lo, hi].
  static std::pair<size_t, size_t> span(const std::vector<double>& lines, double lo, double hi) {
    const size_t a = size_t(std::upper_bound(lines.begin(), lines.end(), lo) - lines.begin());
    const size_t b = size_t(std::lower_bound(lines.begin(), lines.end(), hi) - lines.begin());
    return {a, std::max(a, b)};
  }
  // The index of the line at `v`, or -1.
  static ptrdiff_t lineAt(const std::vector<double>& lines, double v) {
    const auto it = std::lower_bound(lines.begin(), lines.end(), v);
    return it != lines.end() && *it == v ? it - lines.begin() : -1;
  }
  Box tile(size_t c, size_t r) const { return tiles(c, c, r, r); }
  // The box of columns [c0, c1] and rows [r0, r1].
  Box tiles(size_t c0, size_t c1, size_t r0, size_t r1) const {
    return {c0 == 0 ? outer.minX : xs[c0 - 1], r0 == 0 ? outer.minY : ys[r0 - 1],
            c1 == xs.size() ? outer.maxX : xs[c1], r1 == ys.size() ? outer.maxY : ys[r1]};
  }
};

// Lines that cut sorted values into `parts` runs of about the same size, each between two
// values where they differ, strictly inside their range.
std::vector<double> cutsOf(std::vector<double>& v, size_t parts) {
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  for (size_t k = 1; k < parts && !v.empty(); ++k) {
    const size_t i = v.size() * k / parts;
    if (i == 0 || i >= v.size()) continue;
    const double c = v[i - 1] < v[i] ? v[i - 1] + (v[i] - v[i - 1]) / 2 : v[i];
    if (c > v.front() && c < v.back() && (out.empty() || c > out.back())) out.push_back(c);
  }
  return out;
}

// A grid of about `vertices / kTileVertices` tiles whose columns and rows each hold about the
// same number of vertices (a sample of them).
Grid gridFor(const std::vector<GeomPtr>& polys, size_t vertices) {
  Grid g;
  g.outer = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  const size_t side = size_t(std::ceil(std::sqrt(double(vertices) / double(kTileVertices))));
  const size_t stride = std::max<size_t>(1, vertices / 262144);
  GEOSContextHandle_t h = geosContext();
  std::vector<double> xs, ys;
  size_t counter = 0;
  for (const auto& p : polys) {
    const Box b = extentOf(p.get());
    g.outer = {std::min(g.outer.minX, b.minX), std::min(g.outer.minY, b.minY),
               std::max(g.outer.maxX, b.maxX), std::max(g.outer.maxY, b.maxY)};
    for (const GEOSGeometry* ring : ringsOf(p.get())) {
      const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
      unsigned n = 0;
      if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) throw std::runtime_error("ring failed");
      for (size_t i = (stride - counter % stride) % stride; i < n; i += stride) {
        double x = 0, y = 0;
        if (!GEOSCoordSeq_getXY_r(h, seq, unsigned(i), &x, &y))
          throw std::runtime_error("ring failed");
        xs.push_back(x);
        ys.push_back(y);
      }
      counter += n;
    }
  }
  if (side < 2 || !(g.outer.maxX > g.outer.minX) || !(g.outer.maxY > g.outer.minY)) return g;
  g.xs = cutsOf(xs, side);
  g.ys = cutsOf(ys, side);
  // Outer edges away from every vertex, so that only the lines cut anything.
  const double margin =
      1 + std::max(g.outer.maxX - g.outer.minX, g.outer.maxY - g.outer.minY) * 1e-3;
  g.outer = {g.outer.minX - margin, g.outer.minY - margin, g.outer.maxX + margin,
             g.outer.maxY + margin};
  return g;
}

// A polygon (taken over) of tiles [c0, c1] x [r0, r1] clipped to each tile it meets, as (tile,
// part) into `parts`; `made` hears the positions of each part as it is made. GEOS copies every
// ring of what it clips, whole, for each clip: a country of a million vertices clipped to each
// of its fifty tiles was copied fifty times over, on all threads at once. Cut in halves along
// the grid's lines instead, each clip copies only the half it cuts and each half goes only to
// the tiles its extent reaches. (Cutting the halves on threads of their own held more of the
// country at once than it saved.)
void cutIntoTiles(GeomPtr piece, const Grid& g, size_t c0, size_t c1, size_t r0, size_t r1,
                  std::vector<std::pair<size_t, GeomPtr>>& parts,
                  const std::function<void(size_t)>& made) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, piece.get()) == 1) return;
  const Box e = extentOf(piece.get());
  const auto [a0, a1] = Grid::span(g.xs, e.minX, e.maxX);
  const auto [b0, b1] = Grid::span(g.ys, e.minY, e.maxY);
  c0 = std::max(c0, a0);
  c1 = std::max(c0, std::min(c1, a1));
  r0 = std::max(r0, b0);
  r1 = std::max(r0, std::min(r1, b1));
  if (c0 == c1 && r0 == r1) {
    made(verticesOf(piece.get()));
    parts.emplace_back(r0 * g.cols() + c0, std::move(piece));
    return;
  }
  throwIfCancelled();
  struct Range {
    size_t c0, c1, r0, r1;
  };
  Range halves[2];
  if (c1 - c0 >= r1 - r0) {
    const size_t m = c0 + (c1 - c0) / 2;
    halves[0] = {c0, m, r0, r1};
    halves[1] = {m + 1, c1, r0, r1};
  } else {
    const size_t m = r0 + (r1 - r0) / 2;
    halves[0] = {c0, c1, r0, m};
    halves[1] = {c0, c1, m + 1, r1};
  }
  GeomPtr cut[2];
  for (int k = 0; k < 2; ++k) {
    const Range& q = halves[k];
    const Box b = g.tiles(q.c0, q.c1, q.r0, q.r1);
    cut[k] = own(GEOSClipByRect_r(h, piece.get(), b.minX, b.minY, b.maxX, b.maxY));
    if (!cut[k]) throw std::runtime_error("clip failed");
  }
  piece.reset();
  for (int k = 0; k < 2; ++k) {
    const Range& q = halves[k];
    cutIntoTiles(std::move(cut[k]), g, q.c0, q.c1, q.r0, q.r1, parts, made);
  }
}

// The points of the lines where some ring has a vertex: for each vertical line the y of those
// vertices, for each horizontal line the x, sorted, each once; the grid's crossings included.
struct LinePoints {
  std::vector<std::vector<double>> onX, onY;

  explicit LinePoints(const Grid& g) : onX(g.xs.size()), onY(g.ys.size()) {
    for (auto& v : onX) v = g.ys;
    for (auto& v : onY) v = g.xs;
  }
  void add(const LinePoints& o) {
    for (size_t i = 0; i < onX.size(); ++i)
      onX[i].insert(onX[i].end(), o.onX[i].begin(), o.onX[i].end());
    for (size_t i = 0; i < onY.size(); ++i)
      onY[i].insert(onY[i].end(), o.onY[i].begin(), o.onY[i].end());
  }
  void settle() {
    for (auto* lists : {&onX, &onY})
      for (auto& v : *lists) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
      }
  }
  void clear() {
    for (auto& v : onX) v.clear();
    for (auto& v : onY) v.clear();
  }
};

// Adds the vertices of ring `xy` that lie on the grid's lines to `points`.
void collectLinePoints(const std::vector<double>& xy, const Grid& g, LinePoints& points) {
  for (size_t i = 0; i + 2 < xy.size(); i += 2) {
    const ptrdiff_t c = Grid::lineAt(g.xs, xy[i]);
    if (c >= 0) points.onX[size_t(c)].push_back(xy[i + 1]);
    const ptrdiff_t r = Grid::lineAt(g.ys, xy[i + 1]);
    if (r >= 0) points.onY[size_t(r)].push_back(xy[i]);
  }
}

// Ring `in` with the points that `inside(px, py, qx, qy, extra)` puts into `extra` for each of
// its edges added as vertices inside that edge, into `out`; false (and `out` untouched) when it
// puts none.
template <typename Inside>
bool withEdgePoints(const std::vector<double>& in, std::vector<double>& out, Inside&& inside) {
  bool changed = false;
  std::vector<double> extra;
  const size_t n = in.size() / 2;
  for (size_t i = 0; i + 1 < n; ++i) {
    const double px = in[2 * i], py = in[2 * i + 1];
    extra.clear();
    inside(px, py, in[2 * i + 2], in[2 * i + 3], extra);
    if (extra.empty()) {
      if (changed) out.insert(out.end(), {px, py});
      continue;
    }
    if (!changed) {
      out.assign(in.begin(), in.begin() + ptrdiff_t(2 * i));
      changed = true;
    }
    out.insert(out.end(), {px, py});
    out.insert(out.end(), extra.begin(), extra.end());
  }
  if (changed) out.insert(out.end(), {in[2 * n - 2], in[2 * n - 1]});
  return changed;
}

struct Crossing {
  double t, x, y;
};

// Ring `in` with a vertex wherever one of its segments crosses a line of the grid, into `out`;
// false (and `out` untouched) when none does. The point is worked out from the segment's ends
// taken in one order whichever way the ring runs, so that the same segment in two polygons gets
// the same point; it stays within the segment's extent.
bool nodedRing(const std::vector<double>& in, const Grid& g, std::vector<double>& out,
               std::vector<Crossing>& crossings) {
  return withEdgePoints(
      in, out, [&](double px, double py, double qx, double qy, std::vector<double>& extra) {
        const auto [c0, c1] = Grid::span(g.xs, std::min(px, qx), std::max(px, qx));
        const auto [r0, r1] = Grid::span(g.ys, std::min(py, qy), std::max(py, qy));
        if (c0 == c1 && r0 == r1) return;
        const bool pFirst = px < qx || (px == qx && py < qy);
        const double ax = pFirst ? px : qx, ay = pFirst ? py : qy;
        const double bx = pFirst ? qx : px, by = pFirst ? qy : py;
        const double yLo = std::min(py, qy), yHi = std::max(py, qy);
        const double xLo = std::min(px, qx), xHi = std::max(px, qx);
        crossings.clear();
        for (size_t c = c0; c < c1; ++c) {
          const double x = g.xs[c];
          const double y = std::clamp(ay + (by - ay) * ((x - ax) / (bx - ax)), yLo, yHi);
          crossings.push_back({(x - px) / (qx - px), x, y});
        }
        for (size_t r = r0; r < r1; ++r) {
          const double y = g.ys[r];
          const double x = std::clamp(ax + (bx - ax) * ((y - ay) / (by - ay)), xLo, xHi);
          crossings.push_back({(y - py) / (qy - py), x, y});
        }
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.t < b.t; });
        double lastX = px, lastY = py;
        for (const Crossing& k : crossings) {
          if ((k.x == lastX && k.y == lastY) || (k.x == qx && k.y == qy)) continue;
          extra.insert(extra.end(), {k.x, k.y});
          lastX = k.x;
          lastY = k.y;
        }
      });
}

// Ring `in` with every point of `points` that lies inside one of its edges along a line put in
// as a vertex, into `out`; false when none does.
bool withLinePoints(const std::vector<double>& in, const Grid& g, const LinePoints& points,
                    std::vector<double>& out) {
  return withEdgePoints(
      in, out, [&](double px, double py, double qx, double qy, std::vector<double>& extra) {
        const std::vector<double>* line = nullptr;
        double from = 0, to = 0;
        bool alongX = false;
        if (px == qx) {
          const ptrdiff_t c = Grid::lineAt(g.xs, px);
          if (c >= 0) line = &points.onX[size_t(c)], from = py, to = qy, alongX = true;
        } else if (py == qy) {
          const ptrdiff_t r = Grid::lineAt(g.ys, py);
          if (r >= 0) line = &points.onY[size_t(r)], from = px, to = qx;
        }
        if (!line) return;
        const double* first = line->data();
        const double* last = first + line->size();
        const double* lo = std::upper_bound(first, last, std::min(from, to));
        const double* hi = std::lower_bound(first, last, std::max(from, to));
        const auto put = [&](double v) {
          if (alongX)
            extra.insert(extra.end(), {px, v});
          else
            extra.insert(extra.end(), {v, py});
        };
        if (from < to)
          for (const double* it = lo; it < hi; ++it) put(*it);
        else
          for (const double* it = hi; it > lo; --it) put(*(it - 1));
      });
}

// A polygon rebuilt from its rings as `rewrite` changes them; the polygon itself when it
// changes none. The rings are kept from the first that changes on (those before it read again
// then), and the old polygon goes before the new one is made: a country of millions of
// vertices is not held three times over while it is rebuilt.
template <typename Rewrite>
GeomPtr rewritten(GeomPtr polygon, Rewrite&& rewrite) {
  const std::vector<const GEOSGeometry*> parts = ringsOf(polygon.get());
  std::vector<std::vector<double>> rings;
  std::vector<double> xy, out;
  bool changed = false;
  for (size_t k = 0; k < parts.size(); ++k) {
    ringXY(parts[k], xy);
    if (rewrite(xy, out)) {
      if (!changed) {
        rings.resize(k);
        for (size_t j = 0; j < k; ++j) ringXY(parts[j], rings[j]);
        changed = true;
      }
      rings.push_back(out);
    } else if (changed) {
      rings.push_back(xy);
    }
  }
  if (!changed) return polygon;
  polygon.reset();
  return polygonOfXY(rings);
}

// ---- joining the tiles' pieces along the lines -------------------------------------------------

struct PointKey {
  uint64_t x, y;
  bool operator==(const PointKey& o) const { return x == o.x && y == o.y; }
};

PointKey keyOf(double x, double y) {
  PointKey k{};
  x += 0.0;  // -0 and 0 are one point
  y += 0.0;
  std::memcpy(&k.x, &x, sizeof x);
  std::memcpy(&k.y, &y, sizeof y);
  return k;
}

struct PointHash {
  size_t operator()(const PointKey& k) const {
    uint64_t v = k.x * 0x9E3779B97F4A7C15ULL ^ (k.y + 0x632BE59BD9B4E019ULL + (k.x << 6));
    v ^= v >> 29;
    return size_t(v * 0xBF58476D1CE4E5B9ULL);
  }
};

struct SegmentKey {
  PointKey a, b;
  bool operator==(const SegmentKey& o) const { return a == o.a && b == o.b; }
};

struct SegmentHash {
  size_t operator()(const SegmentKey& k) const {
    const PointHash h;
    return h(k.a) * 31 + h(k.b);
  }
};

double signedArea(const std::vector<double>& xy) {
  const size_t n = xy.size() / 2;
  if (n < 3) return 0;
  const double ox = xy[0], oy = xy[1];
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    sum += (xy[2 * i] - ox) * (xy[2 * j + 1] - oy) - (xy[2 * j] - ox) * (xy[2 * i + 1] - oy);
  }
  return sum / 2;
}

// Splits a closed walk (positions without the closing one) where it passes a position twice into
// walks that pass each position once.
void splitAtRepeats(const std::vector<double>& walk, std::vector<std::vector<double>>& out) {
  const size_t n = walk.size() / 2;
  // Most walks pass every position once: found by sorting before any map is made.
  std::vector<std::pair<double, double>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {walk[2 * i] + 0.0, walk[2 * i + 1] + 0.0};
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
    out.push_back(walk);
    return;
  }
  std::unordered_map<PointKey, size_t, PointHash> at;
  std::vector<double> stack;
  for (size_t i = 0; i < n; ++i) {
    const double x = walk[2 * i], y = walk[2 * i + 1];
    const auto [it, fresh] = at.try_emplace(keyOf(x, y), stack.size() / 2);
    if (fresh) {
      stack.insert(stack.end(), {x, y});
      continue;
    }
    const size_t from = it->second;
    out.emplace_back(stack.begin() + ptrdiff_t(2 * from), stack.end());
    for (size_t k = from + 1; k < stack.size() / 2; ++k)
      at.erase(keyOf(stack[2 * k], stack[2 * k + 1]));
    stack.resize(2 * (from + 1));
  }
  out.push_back(std::move(stack));
}

// A part of a report's weight handed on as the work it stands for is done: `units` of work in
// all, reported in steps of at least a 64th of it. Used on one thread.
class Share {
public:
  Share(ProgressSteps& steps, uint64_t weight, uint64_t units)
      : _steps(steps), _weight(weight), _units(std::max<uint64_t>(units, 1)) {}
  void add(uint64_t units) {
    _done = std::min(_units, _done + units);
    const uint64_t due = _weight * _done / _units;
    if (due > _given && (due - _given >= _weight / 64 || _done == _units)) {
      _steps.add(due - _given);
      _given = due;
    }
  }
  void finish() {
    if (_given < _weight) _steps.add(_weight - _given);
    _given = _weight;
  }

private:
  ProgressSteps& _steps;
  uint64_t _weight, _units, _done = 0, _given = 0;
};

// The extent of positions given as x, y pairs.
Box extentOfXY(const std::vector<double>& xy) {
  Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    b.minX = std::min(b.minX, xy[i]);
    b.maxX = std::max(b.maxX, xy[i]);
    b.minY = std::min(b.minY, xy[i + 1]);
    b.maxY = std::max(b.maxY, xy[i + 1]);
  }
  return b;
}

GeomPtr rectangleOf(const Box& b) {
  GeomPtr r = own(GEOSGeom_createRectangle_r(geosContext(), b.minX, b.minY, b.maxX, b.maxY));
  if (!r) throw std::runtime_error("rectangle failed");
  return r;
}

// The pieces along the lines joined by their common edges: each edge along a line that a piece
// on the other side has the other way round goes, and what remains is walked into rings, the
// area always on the left, at a position where several edges leave taking the first clockwise
// from the way it came (so each ring bounds one face); a ring that passes a position twice is
// split there. Rings that run anticlockwise are shells, the others holes, each put into the
// smallest shell that covers it, as are the holes of the pieces that touch no line.
// Each piece is let go of once its rings are read, so that the layer's outlines are not held
// twice while they are joined; false, with the pieces made again from those rings, when the
// edges along the lines do not pair up exactly.
// The report's share goes as each of four passes reads the pieces' vertices and as the joined
// polygons are made of them.
bool joined(std::vector<GeomPtr>& pieces, const Grid& g, std::vector<GeomPtr>& out, Share& share) {
  GEOSContextHandle_t h = geosContext();
  const auto onLine = [&](double x, double y) {
    return Grid::lineAt(g.xs, x) >= 0 || Grid::lineAt(g.ys, y) >= 0;
  };
  // Rings with a vertex on a line, their area on the left, positions without the closing one;
  // the holes that touch no line first in `holes`, closed, the walks' holes after them.
  std::vector<double> pts;
  std::vector<uint32_t> ringOf;
  std::vector<size_t> ringStart;
  std::vector<std::vector<double>> holes;
  // For each piece read, where its rings begin among those along the lines and those apart.
  std::vector<size_t> pieceRings{0}, pieceApart{0};
  const auto restored = [&] {
    for (size_t i = 0; i + 1 < pieceRings.size(); ++i) {
      std::vector<std::vector<double>> rings;
      for (size_t r = pieceRings[i]; r < pieceRings[i + 1]; ++r) {
        const size_t end = r + 1 < ringStart.size() ? ringStart[r + 1] : pts.size() / 2;
        std::vector<double>& ring = rings.emplace_back(pts.begin() + ptrdiff_t(2 * ringStart[r]),
                                                       pts.begin() + ptrdiff_t(2 * end));
        ring.insert(ring.end(), {ring[0], ring[1]});
      }
      for (size_t a = pieceApart[i]; a < pieceApart[i + 1]; ++a) rings.push_back(holes[a]);
      pieces[i] = polygonOfXY(rings);
    }
    return false;
  };
  std::vector<double> xy;
  for (auto& piece : pieces) {
    bool shell = true;
    for (const GEOSGeometry* ring : ringsOf(piece.get())) {
      ringXY(ring, xy);
      share.add(xy.size() / 2);
      bool touches = false;
      for (size_t i = 0; i + 2 < xy.size() && !touches; i += 2) touches = onLine(xy[i], xy[i + 1]);
      if (!touches) {
        if (shell) return restored();  // a piece along a line has its shell on it
        holes.push_back(xy);
        continue;
      }
      xy.resize(xy.size() - 2);
      if ((signedArea(xy) > 0) != shell) {
        for (size_t i = 0, j = xy.size() / 2 - 1; i < j; ++i, --j) {
          std::swap(xy[2 * i], xy[2 * j]);
          std::swap(xy[2 * i + 1], xy[2 * j + 1]);
        }
      }
      ringStart.push_back(pts.size() / 2);
      pts.insert(pts.end(), xy.begin(), xy.end());
      ringOf.resize(pts.size() / 2, uint32_t(ringStart.size() - 1));
      shell = false;
    }
    piece.reset();
    pieceRings.push_back(ringStart.size());
    pieceApart.push_back(holes.size());
    throwIfCancelled();
  }
  const size_t apart = holes.size();
  // The pieces were made on the tiles' threads: what they held goes back before the walks.
  releaseFreedPages();
  const size_t n = pts.size() / 2;
  ringStart.push_back(n);
  const auto next = [&](size_t k) {
    return k + 1 == ringStart[ringOf[k] + 1] ? ringStart[ringOf[k]] : k + 1;
  };
  const auto px = [&](size_t k) { return pts[2 * k]; };
  const auto py = [&](size_t k) { return pts[2 * k + 1]; };
  // Edge k runs from position k to position next(k). Pairs of edges along a line go.
  std::vector<char> gone(n, 0), line(n, 0);
  std::unordered_map<PointKey, std::vector<uint32_t>, PointHash> leaving;
  {
    std::unordered_map<SegmentKey, uint32_t, SegmentHash> along;
    for (size_t k = 0; k < n; ++k) {
      if (k % 65536 == 65535) {
        share.add(65536);
        throwIfCancelled();
      }
      if (!onLine(px(k), py(k))) continue;
      line[k] = 1;
      leaving[keyOf(px(k), py(k))].push_back(uint32_t(k));
      const size_t e = next(k);
      const bool onX = px(k) == px(e) && Grid::lineAt(g.xs, px(k)) >= 0;
      const bool onY = py(k) == py(e) && Grid::lineAt(g.ys, py(k)) >= 0;
      if (!onX && !onY) continue;
      const PointKey a = keyOf(px(k), py(k)), b = keyOf(px(e), py(e));
      const bool forward = std::make_pair(px(k), py(k)) < std::make_pair(px(e), py(e));
      const SegmentKey key = forward ? SegmentKey{a, b} : SegmentKey{b, a};
      const auto [it, fresh] = along.try_emplace(key, uint32_t(k));
      if (fresh) continue;
      const size_t o = it->second;
      // The same edge the same way round twice: two pieces overlap.
      if (px(o) == px(k) && py(o) == py(k)) return restored();
      gone[k] = gone[o] = 1;
      along.erase(it);
    }
    throwIfCancelled();
    // What remains along each line may not overlap (an edge one side split and the other not).
    std::vector<std::vector<std::pair<double, double>>> spans(g.xs.size() + g.ys.size());
    for (const auto& [key, edge] : along) {
      const size_t e = next(edge);
      const ptrdiff_t c = px(edge) == px(e) ? Grid::lineAt(g.xs, px(edge)) : -1;
      if (c >= 0) {
        spans[size_t(c)].push_back(std::minmax(py(edge), py(e)));
      } else {
        const ptrdiff_t r = Grid::lineAt(g.ys, py(edge));
        spans[g.xs.size() + size_t(r)].push_back(std::minmax(px(edge), px(e)));
      }
    }
    for (auto& s : spans) {
      std::sort(s.begin(), s.end());
      for (size_t i = 1; i < s.size(); ++i)
        if (s[i].first < s[i - 1].second) return restored();
    }
  }
  // The walks.
  std::vector<char> used(n, 0);
  std::vector<std::vector<double>> shells;
  std::vector<double> walk;
  std::vector<std::vector<double>> loops;
  for (size_t start = 0; start < n; ++start) {
    if (gone[start] || used[start]) continue;
    walk.clear();
    size_t k = start;
    for (;;) {
      used[k] = 1;
      walk.insert(walk.end(), {px(k), py(k)});
      const size_t q = next(k);
      size_t follow = q;
      if (line[q]) {
        const double ref = std::atan2(py(k) - py(q), px(k) - px(q));
        double best = INFINITY;
        follow = n;
        for (const uint32_t o : leaving.at(keyOf(px(q), py(q)))) {
          if (gone[o]) continue;
          const size_t w = next(o);
          double turn = ref - std::atan2(py(w) - py(q), px(w) - px(q));
          while (turn <= 0) turn += 2 * std::numbers::pi;
          if (turn < best) best = turn, follow = o;
        }
        if (follow == n) return restored();
      }
      if (follow == start) break;
      if (used[follow] || gone[follow]) return restored();
      k = follow;
    }
    share.add(walk.size() / 2);
    loops.clear();
    splitAtRepeats(walk, loops);
    for (auto& loop : loops) {
      const double a = signedArea(loop);
      if (a == 0 || loop.size() < 6) continue;
      loop.insert(loop.end(), {loop[0], loop[1]});
      (a > 0 ? shells : holes).push_back(std::move(loop));
    }
    throwIfCancelled();
  }
  gone = {};
  line = {};
  used = {};
  leaving = {};
  // Each hole into the smallest shell that covers it: the shells are found through an index of
  // their extents and, where more than one could hold the hole, tested against the shell made
  // and prepared once.
  std::vector<Box> shellBox(shells.size());
  std::vector<double> shellArea(shells.size());
  std::vector<GeomPtr> boxes;
  ExtentTree tree;
  for (size_t s = 0; s < shells.size(); ++s) {
    shellBox[s] = extentOfXY(shells[s]);
    shellArea[s] = signedArea(shells[s]);
    boxes.push_back(rectangleOf(shellBox[s]));
    tree.insert(boxes.back().get(), s);
  }
  std::vector<GeomPtr> shellPolys(shells.size());
  std::vector<PreparedPtr> prepared(shells.size());
  std::vector<std::vector<size_t>> holesOf(shells.size());
  std::vector<size_t> candidates;
  for (size_t i = 0; i < holes.size(); ++i) {
    throwIfCancelled();
    share.add(holes[i].size() / 2);
    const Box e = extentOfXY(holes[i]);
    candidates.clear();
    for (const size_t s : tree.hits(rectangleOf(e).get()))
      if (shellBox[s].minX <= e.minX && shellBox[s].maxX >= e.maxX && shellBox[s].minY <= e.minY &&
          shellBox[s].maxY >= e.maxY)
        candidates.push_back(s);
    size_t owner = candidates.size() == 1 ? candidates[0] : shells.size();
    GeomPtr ring;
    for (size_t c = 0; c < candidates.size() && candidates.size() > 1; ++c) {
      const size_t s = candidates[c];
      if (owner < shells.size() && shellArea[owner] <= shellArea[s]) continue;
      if (!prepared[s]) {
        shellPolys[s] = polygonOfXY({shells[s]});
        prepared[s].reset(GEOSPrepare_r(h, shellPolys[s].get()));
        if (!prepared[s]) throw std::runtime_error("prepare failed");
      }
      if (!ring) ring = own(ringOfXY(holes[i].data(), holes[i].size() / 2));
      if (GEOSPreparedCovers_r(h, prepared[s].get(), ring.get()) == 1) owner = s;
    }
    if (owner == shells.size()) return restored();  // a hole no joined piece covers
    holesOf[owner].push_back(i);
  }
  prepared.clear();
  shellPolys.clear();
  boxes.clear();
  // Nothing fails from here on: the rings the pieces could be made again from go.
  pts = {};
  ringOf = {};
  ringStart = {};
  for (size_t s = 0; s < shells.size(); ++s) {
    // The rings' positions freed so far rarely fit the polygons made next: they go back halfway.
    if (s == shells.size() / 2) releaseFreedPages();
    std::vector<std::vector<double>> rings{std::move(shells[s])};
    // The walks' holes first, then those set apart.
    for (const size_t i : holesOf[s])
      if (i >= apart) rings.push_back(std::move(holes[i]));
    for (const size_t i : holesOf[s])
      if (i < apart) rings.push_back(std::move(holes[i]));
    out.push_back(polygonOfXY(rings, [&](size_t positions) { share.add(positions); }));
  }
  return true;
}

}  // namespace

std::vector<GeomPtr> tiledUnion(std::vector<GeomPtr> polys, size_t vertices, const TileUnite& unite,
                                bool report) {
  const Grid g = gridFor(polys, vertices);
  const size_t tiles = g.tiles();
  if (tiles < 4) {
    ProgressSteps progress(1, report);
    std::vector<GeomPtr> out;
    polygonsOf(unite(std::move(polys)), out);
    progress.add(1);
    return out;
  }
  // The report's weights: noding reads each vertex a few times, the tiles' unions are most of
  // the work, the joining reads the vertices along the lines four times and makes its polygons
  // of them.
  const uint64_t nodeWeight = vertices / 4 + 1, tilesWeight = vertices + 1,
                 joinWeight = vertices / 8 + 1;
  ProgressSteps progress(nodeWeight + tilesWeight + joinWeight, report);
  // The rings noded to the lines, the points of the lines gathered, and where each polygon lies.
  struct Place {
    size_t c0, c1, r0, r1;
    size_t vertices;
  };
  std::vector<Place> place(polys.size());
  // The parts of the polygons cut into their tiles at once (cutIntoTiles): those over at least
  // four tiles with more vertices than a tile holds.
  std::vector<std::vector<std::pair<size_t, GeomPtr>>> cut(polys.size());
  LinePoints points(g);
  {
    std::vector<LinePoints> found(topo::workerCount(polys.size(), 1), LinePoints(g));
    for (auto& f : found) f.clear();
    std::atomic<uint64_t> given{0};
    topo::parallelChunks(polys.size(), 1, [&](size_t worker, size_t begin, size_t end) {
      LinePoints& mine = found[worker];
      std::vector<double> xy;
      std::vector<Crossing> crossings;
      for (size_t i = begin; i < end; ++i) {
        const Box b = extentOf(polys[i].get());
        const auto [c0, c1] = Grid::span(g.xs, b.minX, b.maxX);
        const auto [r0, r1] = Grid::span(g.ys, b.minY, b.maxY);
        const bool touches = Grid::lineAt(g.xs, b.minX) >= 0 || Grid::lineAt(g.xs, b.maxX) >= 0 ||
                             Grid::lineAt(g.ys, b.minY) >= 0 || Grid::lineAt(g.ys, b.maxY) >= 0;
        if (c0 != c1 || r0 != r1)
          polys[i] = rewritten(std::move(polys[i]),
                               [&](const std::vector<double>& in, std::vector<double>& out) {
                                 return nodedRing(in, g, out, crossings);
                               });
        if (c0 != c1 || r0 != r1 || touches)
          for (const GEOSGeometry* ring : ringsOf(polys[i].get())) {
            ringXY(ring, xy);
            collectLinePoints(xy, g, mine);
            // Read by several tiles' threads later: its extents are worked out here.
            double v = 0;
            GEOSGeom_getXMin_r(geosContext(), ring, &v);
          }
        place[i] = {c0, c1, r0, r1, verticesOf(polys[i].get())};
        const auto give = [&](uint64_t w) {
          if (w > 0 && given.fetch_add(w) + w <= nodeWeight) progress.add(w);
        };
        if ((c1 - c0 + 1) * (r1 - r0 + 1) >= 4 && place[i].vertices > kTileVertices) {
          // Its noding weighs half its share, the cutting the other half as the parts come.
          give(place[i].vertices / 8);
          cutIntoTiles(std::move(polys[i]), g, c0, c1, r0, r1, cut[i],
                       [&](size_t positions) { give(positions / 8); });
        } else {
          give(place[i].vertices / 4);
        }
      }
    });
    for (const auto& f : found) points.add(f);
    points.settle();
    if (given.load() < nodeWeight) progress.add(nodeWeight - given.load());
  }
  releaseFreedPages();
  // Each tile's polygons: those inside it alone taken over, the others clipped to it (the part
  // cut for it, or none, of a polygon cut already).
  std::vector<std::vector<GeomPtr>> owned(tiles);
  struct Shared {
    size_t polygon;
    GeomPtr part;
  };
  std::vector<std::vector<Shared>> shared(tiles);
  std::vector<uint64_t> weight(tiles, 0);
  std::vector<std::atomic<size_t>> users(polys.size());
  for (size_t i = 0; i < polys.size(); ++i) {
    const Place& p = place[i];
    const size_t count = (p.c1 - p.c0 + 1) * (p.r1 - p.r0 + 1);
    users[i] = count;
    for (size_t r = p.r0; r <= p.r1; ++r)
      for (size_t c = p.c0; c <= p.c1; ++c) {
        const size_t t = r * g.cols() + c;
        weight[t] += p.vertices / count + 1;
        if (count == 1)
          owned[t].push_back(std::move(polys[i]));
        else
          shared[t].push_back({i, nullptr});
      }
    for (auto& [t, part] : cut[i]) shared[t].back().part = std::move(part);
  }
  cut.clear();
  place.clear();
  uint64_t tileWeight = 0;
  for (const uint64_t w : weight) tileWeight += w;
  std::atomic<uint64_t> tilesGiven{0};
  std::vector<size_t> order(tiles);
  for (size_t t = 0; t < tiles; ++t) order[t] = t;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] > weight[b]; });
  std::vector<std::vector<GeomPtr>> inside(tiles), along(tiles);
  topo::parallelChunks(tiles, 1, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t mine = geosContext();
    for (size_t k = begin; k < end; ++k) {
      const size_t t = order[k];
      const size_t c = t % g.cols(), r = t / g.cols();
      const Box box = g.tile(c, r);
      std::vector<GeomPtr> in = std::move(owned[t]);
      const bool alone = in.size() == 1 && shared[t].empty();
      for (auto& [i, part] : shared[t]) {
        if (!polys[i]) {  // cut already: its part here, if any
          polygonsOf(std::move(part), in);
          continue;
        }
        GeomPtr clipped =
            own(GEOSClipByRect_r(mine, polys[i].get(), box.minX, box.minY, box.maxX, box.maxY));
        if (!clipped) throw std::runtime_error("clip failed");
        if (--users[i] == 0) polys[i].reset();
        polygonsOf(std::move(clipped), in);
      }
      std::vector<GeomPtr> pieces;
      if (alone)
        pieces = std::move(in);
      else if (!in.empty())
        polygonsOf(unite(std::move(in)), pieces);
      for (auto& piece : pieces) {
        const Box b = extentOf(piece.get());
        const bool onLine =
            (c > 0 && b.minX <= g.xs[c - 1]) || (c < g.xs.size() && b.maxX >= g.xs[c]) ||
            (r > 0 && b.minY <= g.ys[r - 1]) || (r < g.ys.size() && b.maxY >= g.ys[r]);
        if (!onLine) {
          inside[t].push_back(std::move(piece));
          continue;
        }
        along[t].push_back(rewritten(std::move(piece),
                                     [&](const std::vector<double>& xy, std::vector<double>& out) {
                                       return withLinePoints(xy, g, points, out);
                                     }));
      }
      const uint64_t w = weight[t] * tilesWeight / tileWeight;
      if (w > 0 && tilesGiven.fetch_add(w) + w <= tilesWeight) progress.add(w);
    }
  });
  if (tilesGiven.load() < tilesWeight) progress.add(tilesWeight - tilesGiven.load());
  polys.clear();
  owned.clear();
  shared.clear();
  points = LinePoints(Grid{});
  std::vector<GeomPtr> result, alongLines;
  for (size_t t = 0; t < tiles; ++t) {
    for (auto& p : inside[t]) result.push_back(std::move(p));
    for (auto& p : along[t]) alongLines.push_back(std::move(p));
  }
  inside.clear();
  along.clear();
  releaseFreedPages();
  uint64_t alongVertices = 0;
  for (const auto& p : alongLines) alongVertices += verticesOf(p.get());
  Share share(progress, joinWeight, 5 * alongVertices);
  if (!joined(alongLines, g, result, share)) {
    // What the overlays snapped no longer pairs up: those pieces go through a union of their own.
    throwIfCancelled();
    polygonsOf(unite(std::move(alongLines)), result);
  }
  alongLines.clear();
  releaseFreedPages();
  share.finish();
  return result;
}

}  // namespace mivo
