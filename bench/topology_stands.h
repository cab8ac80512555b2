#pragma once
// Shared by the topology benchmarks: a layer of 100,000 adjacent polygons, a 400 x 250 grid of
// 10 m stands (8 vertices per edge, shared edges with identical vertices) near 113°E 23°N,
// turned by 30° so that every stand's box overlaps those of its eight neighbours, with 20
// stands pulled 0.2 m back from their east neighbour (gaps) and 20 pushed 1 m into it
// (overlaps). As the engine's checks take it: longitude/latitude pairs, ring vertex counts
// (one ring per stand, closed) and feature-to-ring offsets.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/typed_arrays.h"

namespace terrakit::bench {

struct TopologyStands {
  static constexpr int kCols = 400;
  static constexpr int kRows = 250;
  static constexpr int kPerEdge = 8;
  static constexpr double kCellM = 10;
  static constexpr double kLon0 = 113.0;
  static constexpr double kLat0 = 23.0;
  static constexpr int kPlanted = 20;  // gaps, and as many overlaps

  Float64Array xy;
  Uint32Array ringCounts;
  Uint32Array offsets{0};
};

// The stands, with every `overlapEvery`-th stand (0: none beyond the planted ones) also pushed
// `overlapM` into its east neighbour; the first `rows` rows only when fewer are asked for.
inline TopologyStands makeTopologyStands(int overlapEvery, double overlapM,
                                         int rows = TopologyStands::kRows) {
  using S = TopologyStands;
  const double degPerMLat = 1 / 110751.0;  // near 23°N
  const double degPerMLon = 1 / (111320.0 * std::cos(S::kLat0 * M_PI / 180));
  const double cosT = std::cos(M_PI / 6), sinT = std::sin(M_PI / 6);
  auto lonLat = [&](double e, double n) {
    return std::pair{S::kLon0 + (e * cosT - n * sinT) * degPerMLon,
                     S::kLat0 + (e * sinT + n * cosT) * degPerMLat};
  };
  std::set<std::pair<int, int>> gaps, overlaps;
  for (int i = 0; i < S::kPlanted; ++i) {
    gaps.insert({12 * i + 3, 17 * i + 5});
    overlaps.insert({12 * i + 9, 17 * i + 11});
  }
  S out;
  out.xy.reserve(qsizetype(S::kCols) * S::kRows * (4 * S::kPerEdge + 1) * 2);
  for (int r = 0; r < std::min(rows, S::kRows); ++r) {
    for (int c = 0; c < S::kCols; ++c) {
      const double e0 = c * S::kCellM, n0 = r * S::kCellM, n1 = (r + 1) * S::kCellM;
      double e1 = (c + 1) * S::kCellM;
      if (gaps.count({r, c})) e1 -= 0.2;
      if (overlaps.count({r, c})) e1 += 1.0;
      if (overlapEvery > 0 && c + 1 < S::kCols && (r * S::kCols + c) % overlapEvery == 0 &&
          !gaps.count({r, c}) && !overlaps.count({r, c}))
        e1 += overlapM;
      // Counter-clockwise, every edge split into kPerEdge pieces.
      auto edge = [&](double ea, double na, double eb, double nb) {
        for (int k = 0; k < S::kPerEdge; ++k) {
          const double t = double(k) / S::kPerEdge;
          const auto [lon, lat] = lonLat(ea + (eb - ea) * t, na + (nb - na) * t);
          out.xy << lon << lat;
        }
      };
      edge(e0, n0, e1, n0);
      edge(e1, n0, e1, n1);
      edge(e1, n1, e0, n1);
      edge(e0, n1, e0, n0);
      const auto [lon, lat] = lonLat(e0, n0);
      out.xy << lon << lat;
      out.ringCounts << 4 * S::kPerEdge + 1;
      out.offsets << quint32(out.ringCounts.size());
    }
  }
  return out;
}

inline const TopologyStands& topologyStands() {
  static const TopologyStands l = makeTopologyStands(0, 0);
  return l;
}

}  // namespace terrakit::bench
