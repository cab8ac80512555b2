#include "feed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mivor {

namespace {

constexpr uint32_t kRestart = 0xFFFFFFFFu;

// The centre of the finite coordinates' box; (0, 0) when there are none.
void origin(const std::vector<float>& xy, double& ox, double& oy) {
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    const double x = xy[i], y = xy[i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  ox = minX <= maxX ? (minX + maxX) / 2 : 0.0;
  oy = minY <= maxY ? (minY + maxY) / 2 : 0.0;
}

// Appends one part as line vertices with the distance along it; the last vertex is marked as the
// end of the part. Returns nothing for fewer than two vertices.
void appendLinePart(std::vector<float>& out, const float* xy, size_t n, bool close, double ox,
                    double oy) {
  const size_t total = n + (close ? 1 : 0);
  if (total < 2) return;
  double dist = 0, px = 0, py = 0;
  for (size_t k = 0; k < total; ++k) {
    const size_t i = k < n ? k : 0;
    const double x = double(xy[2 * i]) - ox, y = double(xy[2 * i + 1]) - oy;
    if (k > 0) dist += std::hypot(x - px, y - py);
    px = x;
    py = y;
    out.push_back(float(x));
    out.push_back(float(y));
    out.push_back(k + 1 == total ? -1.0f : float(dist));
  }
}

void preparePolygons(const FeedInput& in, PreparedFeed& out) {
  size_t offset = 0;
  bool haveOuter = false;
  for (size_t r = 0; r < in.counts.size(); ++r) {
    const size_t n = in.counts[r];
    const float* ring = in.xy.data() + 2 * offset;
    offset += n;
    const bool hole = r < in.holes.size() && in.holes[r] != 0;
    if (!hole) haveOuter = true;
    // A hole before any outer ring belongs to no polygon.
    if (hole && !haveOuter) continue;
    size_t m = n;
    if (m >= 2 && ring[0] == ring[2 * (m - 1)] && ring[1] == ring[2 * (m - 1) + 1]) --m;
    if (m < 3) continue;  // cannot enclose anything

    double area = 0;
    const double x0 = ring[0], y0 = ring[1];
    for (size_t i = 1; i + 1 < m; ++i) {
      const double ax = ring[2 * i] - x0, ay = ring[2 * i + 1] - y0;
      const double bx = ring[2 * i + 2] - x0, by = ring[2 * i + 3] - y0;
      area += ax * by - ay * bx;
    }
    if (!std::isfinite(area)) continue;
    const uint32_t base = uint32_t(out.fillXY.size() / 2);
    for (size_t i = 0; i < m; ++i) {
      out.fillXY.push_back(float(double(ring[2 * i]) - out.originX));
      out.fillXY.push_back(float(double(ring[2 * i + 1]) - out.originY));
    }
    // Outer rings wind one way and holes the other, so that a non-zero winding count fills
    // exactly the polygon area (holes open, overlapping outer rings filled once).
    const bool reverse = hole ? area > 0 : area < 0;
    for (size_t i = 0; i < m; ++i)
      out.fillIndex.push_back(base + uint32_t(reverse ? m - 1 - i : i));
    out.fillIndex.push_back(kRestart);

    appendLinePart(out.lineXYD, ring, m, true, out.originX, out.originY);
  }
}

void prepareLines(const FeedInput& in, PreparedFeed& out) {
  size_t offset = 0;
  for (uint32_t n : in.counts) {
    appendLinePart(out.lineXYD, in.xy.data() + 2 * offset, n, false, out.originX, out.originY);
    offset += n;
  }
}

void preparePoints(const FeedInput& in, PreparedFeed& out) {
  out.pointXY.reserve(in.xy.size());
  for (size_t i = 0; i + 1 < in.xy.size(); i += 2) {
    if (!std::isfinite(in.xy[i]) || !std::isfinite(in.xy[i + 1])) continue;
    out.pointXY.push_back(float(double(in.xy[i]) - out.originX));
    out.pointXY.push_back(float(double(in.xy[i + 1]) - out.originY));
  }
}

}  // namespace

FeedInput copyFeedInput(const float* xy, intptr_t pointCount, const uint32_t* counts,
                        const uint32_t* holes, intptr_t countCount) {
  FeedInput in;
  if (!xy || pointCount <= 0) return in;
  // Vertex indices are 32-bit on the GPU.
  const size_t points = std::min<size_t>(size_t(pointCount), size_t(0xFFFFFFF0u));
  if (!counts) {
    in.xy.assign(xy, xy + 2 * points);
    return in;
  }
  size_t used = 0;
  for (intptr_t i = 0; i < countCount; ++i) {
    if (counts[i] > points - used) break;
    in.counts.push_back(counts[i]);
    if (holes) in.holes.push_back(holes[i] != 0 ? 1 : 0);
    used += counts[i];
  }
  in.xy.assign(xy, xy + 2 * used);
  return in;
}

void prepareBatch(Batch& batch) {
  PreparedFeed& out = batch.prepared;
  origin(batch.input.xy, out.originX, out.originY);
  switch (batch.kind) {
    case BatchKind::polygons:
      preparePolygons(batch.input, out);
      break;
    case BatchKind::lines:
      prepareLines(batch.input, out);
      break;
    case BatchKind::points:
    case BatchKind::symbolPoints:
      preparePoints(batch.input, out);
      break;
  }
  batch.input = FeedInput();
}

}  // namespace mivor
