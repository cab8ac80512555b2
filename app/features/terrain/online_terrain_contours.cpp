/*
 * Turns a grid of heights into contour segments by walking its cells and joining the points where
 * a level crosses a cell's edges. The request form repeats the whole walk at a doubled stride
 * while the result fills the segment budget, and the background form runs that on the worker pool.
 * The level picker works apart from the grids, trying coarser tile levels until the counted tiles
 * fit. No state is kept between calls.
 */
#include "features/terrain/online_terrain_contours.h"

#include "core/async/parallel.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrakit {

// The limits are inclusive and the argument order does not matter: 480 and 240 differ by 240,
// which gives 20. A NaN fails each comparison and gets 2000.
double chooseContourInterval(double minHeight, double maxHeight) {
  const double r = std::abs(maxHeight - minHeight);
  if (r <= 100) return 10;
  if (r <= 250) return 20;
  if (r <= 1000) return 100;
  if (r <= 3000) return 200;
  if (r <= 10000) return 1000;
  return 2000;
}

QList<ContourSegment> buildContourSegments(int rows, int maxSegments, int step,
                                           const Float64Array& heights, int columns,
                                           double cellWidth, double cellHeight, double interval,
                                           double originX, double originY) {
  QList<ContourSegment> out;
  const int R = rows, C = columns;
  const double g = interval;
  if (C <= 1 || R <= 1 || heights.size() < qsizetype(R) * C || !(g > 0)) return out;

  const double* h = heights.constData();
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (qsizetype i = 0, n = qsizetype(R) * C; i < n; ++i) {
    const double v = h[i];
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (!std::isfinite(lo) || lo == hi) return out;

  // The first level lies strictly above the lowest height: with g = 10, lo = 95 gives 100 and lo =
  // 100 gives 110.
  double first = std::floor(lo / g) * g + g;
  if (lo >= first) first += g;
  // Both sides are at least 2 here, so the clamp's range is valid; it also keeps u + t and c + t
  // from overflowing when the caller's stride is huge.
  const int t = std::clamp(step, 1, std::min(R, C) - 1);

  const auto at = [h, C](int r, int c) { return h[qsizetype(r) * C + c]; };
  QPointF points[4];
  for (int u = 0; u < R - 1; u += t) {
    // The last strip is narrower when the stride does not divide the grid, so lines still reach
    // its far edge.
    const int v = std::min(R - 1, u + t);
    const double yu = originY + u * cellHeight, yv = originY + v * cellHeight;
    for (int c = 0; c < C - 1; c += t) {
      const int d = std::min(C - 1, c + t);
      const double a = at(u, c), b = at(u, d), e = at(v, c), f = at(v, d);
      // A single missing corner drops the whole cell, leaving a gap in the lines.
      if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(e) || !std::isfinite(f))
        continue;
      const double m = std::min(std::min(a, b), std::min(e, f));
      const double M = std::max(std::max(a, b), std::max(e, f));
      if (m == M || first > M || hi <= m) continue;
      const double xc = originX + c * cellWidth, xd = originX + d * cellWidth;
      const QPointF pa(xc, yu), pb(xd, yu), pe(xc, yv), pf(xd, yv);

      double L = std::max(first, std::floor(m / g) * g + g);
      if (m >= L) L += g;
      for (; L <= M && L < hi; L += g) {
        int count = 0;
        const auto edge = [&](double p, const QPointF& P, double q, const QPointF& Q) {
          if (p == q || L < std::min(p, q) || L > std::max(p, q)) return;
          // Heights 15 and 25 with L = 20 give s = 0.5, the middle of the edge; equal ends were
          // turned away above, so the divisor is not zero.
          const double s = std::clamp((L - p) / (q - p), 0.0, 1.0);
          if (count < 4) points[count] = P + (Q - P) * s;
          ++count;
        };
        edge(a, pa, b, pb);  // north
        edge(b, pb, f, pf);  // east
        edge(f, pf, e, pe);  // south
        edge(e, pe, a, pa);  // west
        if (count >= 2) {
          out.append({points[0], points[1]});
          if (out.size() >= maxSegments) return out;
        }
        // In a saddle all four edges cross: a = 0, b = 10, e = 10, f = 0 at L = 5 gives one
        // segment north to east and one south to west, cutting off corners b and e.
        if (count == 4) {
          out.append({points[2], points[3]});
          if (out.size() >= maxSegments) return out;
        }
      }
    }
  }
  return out;
}

QList<ContourSegment> buildContourSegmentsForRequest(const ContourBuildRequest& q) {
  int step = std::max(q.step, 1);
  QList<ContourSegment> result =
      buildContourSegments(q.height, q.maxSegments, step, q.heights, q.width, q.cellWidth,
                           q.cellHeight, q.interval, q.originX, q.originY);
  const int coarsest = std::min(q.width, q.height) - 1;
  // A full result may be cut off or just complete; the size cannot tell, so both are rebuilt from
  // scratch. A 256 × 256 grid goes 1, 2, 4 … 128, 256, and the last is clamped to 255, a single
  // cell.
  while (result.size() >= q.maxSegments && step < coarsest) {
    step = step > std::numeric_limits<int>::max() / 2 ? std::numeric_limits<int>::max() : step * 2;
    result = buildContourSegments(q.height, q.maxSegments, step, q.heights, q.width, q.cellWidth,
                                  q.cellHeight, q.interval, q.originX, q.originY);
  }
  return result;
}

QFuture<QList<ContourSegment>> buildContourSegmentsInBackground(ContourBuildRequest request) {
  return QtConcurrent::run(&workPool(), [request = std::move(request)] {
    return buildContourSegmentsForRequest(request);
  });
}

int onlineContourTileBudget(int z) {
  if (z <= 8) return 12;
  if (z <= 10) return 24;
  if (z <= 12) return 40;
  return 63;
}

// With lastLevel 14 and level 2 the zoom is 12 and the budget 40: 50 tiles move on to level 3,
// where 13 fit. The last level is taken without counting, and a negative lastLevel gives 0.
int coarsenOnlineContourLevel(int level, int lastLevel, const std::function<int(int)>& countTiles) {
  const int e = lastLevel;
  int i = std::clamp(level, 0, std::max(e, 0));
  while (i < e) {
    if (countTiles(i) <= onlineContourTileBudget(e - i)) break;
    ++i;
  }
  return i;
}

}  // namespace terrakit
