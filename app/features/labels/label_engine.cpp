/*
 * Computes one label anchor per feature and tests whether a point lies inside a polygon feature.
 * Rings and vertices are reached through two offset tables: a feature's entry leads to its rings,
 * a ring's entry to its vertices. The anchor functions walk a whole layer at once, while the
 * inside test goes from feature to ring to edge. The interior search builds on that test and on
 * the segment distance. Nothing here keeps state between calls.
 */
#include "features/labels/label_engine.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

#include "core/async/parallel.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// The ring range [first, end) of a feature, clamped to the arrays.
std::pair<int, int> ringsOf(const LayerData& d, int feature) {
  const Uint32Array& fro = d.featureRingOffsets;
  // Item i spans entries i and i + 1 of an offset table, so a feature without its closing entry
  // gets an empty range.
  if (feature < 0 || feature + 1 >= fro.size()) return {0, 0};
  const int end = std::min<int>(int(fro[feature + 1]), int(d.ringVertexOffsets.size()) - 1);
  // A start past the clamped end comes back as an empty range, not a reversed one.
  return {int(fro[feature]), std::max(int(fro[feature]), end)};
}

std::pair<int, int> verticesOf(const LayerData& d, int ring) {
  const Uint32Array& rvo = d.ringVertexOffsets;
  if (ring < 0 || ring + 1 >= rvo.size()) return {0, 0};
  const int end = std::min<int>(int(rvo[ring + 1]), d.vertexCount());
  return {int(rvo[ring]), std::max(int(rvo[ring]), end)};
}

}  // namespace

Float32Array computeLabelAnchors(const Float32Array& xy, const Uint32Array& fro,
                                 const Uint32Array& rvo, int n, bool pointLayer) {
  // The zero fill matters: a feature skipped by `continue` below keeps (0, 0), so indexes stay
  // aligned with the features.
  Float32Array out(qsizetype(2) * std::max(0, n), 0.0f);
  const qsizetype vertices = xy.size() / 2;
  for (int i = 0; i < n; ++i) {
    if (i + 1 >= fro.size() || fro[i + 1] <= fro[i]) continue;
    const qsizetype ring = fro[i];
    if (ring + 1 >= rvo.size()) continue;
    const qsizetype v0 = rvo[ring];
    const qsizetype v1 = std::min<qsizetype>(rvo[ring + 1], vertices);
    if (v1 <= v0) continue;
    if (pointLayer) {
      out[2 * i] = xy[2 * v0];
      out[2 * i + 1] = xy[2 * v0 + 1];
      continue;
    }
    // Summing in double keeps the rounding error of long rings out of the float result.
    double sx = 0, sy = 0;
    for (qsizetype v = v0; v < v1; ++v) {
      sx += xy[2 * v];
      sy += xy[2 * v + 1];
    }
    // This is the mean of stored vertices, not the area centroid. A square (0,0), (2,0), (2,2),
    // (0,2) gives (1, 1); with its first vertex stored again at the end it gives (0.8, 0.8).
    out[2 * i] = float(sx / double(v1 - v0));
    out[2 * i + 1] = float(sy / double(v1 - v0));
  }
  return out;
}

QFuture<Float32Array> computeLabelAnchorsAsync(const LayerData& data) {
  // The captures are made before the task is queued, and the lambda holds no reference to `data`
  // itself.
  return QtConcurrent::run(
      &workPool(), [xy = data.xy, fro = data.featureRingOffsets, rvo = data.ringVertexOffsets,
                    n = data.featureCount, point = data.isPoint()] {
        return computeLabelAnchors(xy, fro, rvo, n, point);
      });
}

Float32Array labelAnchorsFromBoxes(const LayerData& data) {
  const int n = std::max(0, data.featureCount);
  Float32Array out(qsizetype(2) * n, 0.0f);
  const Float32Array& b = data.featureBboxes;
  for (int i = 0; i < n && 4 * i + 3 < b.size(); ++i) {
    out[2 * i] = float((double(b[4 * i]) + b[4 * i + 2]) / 2);
    out[2 * i + 1] = float((double(b[4 * i + 1]) + b[4 * i + 3]) / 2);
  }
  return out;
}

double _segDist(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0) return std::hypot(px - ax, py - ay);
  // Clamping keeps the nearest point on the segment. For (5, 4) and the segment (0,0)–(2,0), t is
  // 10 / 4 = 2.5, becomes 1, and the distance is hypot(3, 4) = 5.
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool _pointInRing(const LayerData& data, int ring, double x, double y) {
  const auto [v0, v1] = verticesOf(data, ring);
  if (v1 <= v0) return false;
  const Float32Array& xy = data.xy;
  bool inside = false;
  int a = v1 - 1;
  for (int b = v0; b < v1; a = b++) {
    const double ax = xy[2 * a], ay = xy[2 * a + 1];
    const double bx = xy[2 * b], by = xy[2 * b + 1];
    // The first test is true only when the edge's ends lie on different sides of y, so horizontal
    // and zero-length edges never reach the division by ay - by.
    if ((y < by) != (y < ay) && x < (ax - bx) * (y - by) / (ay - by) + bx) inside = !inside;
  }
  return inside;
}

bool _pointInFeature(const LayerData& data, int feature, double x, double y) {
  const auto [r0, r1] = ringsOf(data, feature);
  if (r1 <= r0) return false;
  const bool flagged = !data.ringHoles.isEmpty();
  bool inOuter = false;
  bool inHole = false;
  for (int r = r0; r < r1; ++r) {
    // The first ring is an outer one whatever its flag says. In flagged data, a ring past the end
    // of the flags also starts a new part.
    const bool hole = r > r0 && (!flagged || (r < data.ringHoles.size() && data.ringHoles[r] != 0));
    if (!hole) {
      // A new part starts: the previous one decides first.
      if (inOuter && !inHole) return true;
      inOuter = _pointInRing(data, r, x, y);
      inHole = false;
    } else if (inOuter && !inHole) {
      inHole = _pointInRing(data, r, x, y);
    }
  }
  return inOuter && !inHole;
}

std::optional<QPointF> _interiorPoint(const LayerData& data, int feature) {
  const Float32Array& b = data.featureBboxes;
  if (feature < 0 || 4 * feature + 3 >= b.size()) return std::nullopt;
  const double minX = b[4 * feature], minY = b[4 * feature + 1];
  const double w = double(b[4 * feature + 2]) - minX;
  const double h = double(b[4 * feature + 3]) - minY;
  const auto [r0, r1] = ringsOf(data, feature);
  const Float32Array& xy = data.xy;
  std::optional<QPointF> best;
  double bestClear = -1;
  for (int i = 1; i <= 8; ++i) {
    for (int k = 1; k <= 8; ++k) {
      // Dividing by 9 keeps samples off the box border: a box 9 wide is sampled at 1 to 8 from its
      // left edge.
      const double x = minX + w * i / 9.0;
      const double y = minY + h * k / 9.0;
      if (!_pointInFeature(data, feature, x, y)) continue;
      double clear = std::numeric_limits<double>::infinity();
      // Hole edges and other parts count too, so the chosen point also keeps away from holes.
      for (int r = r0; r < r1; ++r) {
        const auto [v0, v1] = verticesOf(data, r);
        if (v1 <= v0) continue;
        int a = v1 - 1;
        for (int c = v0; c < v1; a = c++) {
          clear =
              std::min(clear, _segDist(x, y, xy[2 * a], xy[2 * a + 1], xy[2 * c], xy[2 * c + 1]));
        }
      }
      // On a tie the earlier sample stays, which makes the result repeatable.
      if (clear > bestClear) {
        bestClear = clear;
        best = QPointF(x, y);
      }
    }
  }
  return best;
}

}  // namespace terrakit
