// What the 2D contour overlay of online terrain waits for per tile: the contour segments of one
// 256 × 256 tile of heights (a hilly ≈ 750 m relief, interval 10 m, budget 5000 segments, the
// stride doubled while the budget is hit) through buildContourSegmentsForRequest, and the
// terrain-RGB decoding of one 256 × 256 RGBA tile into heights.
//
// Prints `contour tile median 0.50 ms` and `terrain-rgb decode median 0.10 ms`.
// Goal: contour tile ≤ 2 ms and decode ≤ 0.5 ms at the median.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "features/terrain/online_terrain_contours.h"
#include "features/terrain/terrain_rgb_elevation_source.h"

namespace {

using namespace terrakit;

constexpr int kSide = 256;
constexpr int kTiles = 16;

// Tile `i` of a hilly landscape: a few smooth hills and valleys, about 750 m from the lowest
// to the highest point, in metres.
ContourBuildRequest tileRequest(int i) {
  ContourBuildRequest q;
  q.width = q.height = kSide;
  q.heights.resize(kSide * kSide);
  const double ox = (i % 4) * kSide, oy = (i / 4) * kSide;
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) {
      const double x = (ox + c) / 180.0, y = (oy + r) / 140.0;
      q.heights[r * kSide + c] = 900 + 220 * std::sin(x * 1.7) * std::cos(y * 1.3) +
                                 120 * std::sin(x * 4.1 + y * 2.3) +
                                 40 * std::cos(x * 9.0 - y * 7.0);
    }
  q.interval = 10;
  const double cell = 2 * 3.141592653589793 / (1 << 12) / kSide;
  q.originX = 0.1;
  q.originY = 0.7;
  q.cellWidth = cell;
  q.cellHeight = -cell;
  q.step = 1;
  q.maxSegments = 5000;
  return q;
}

QByteArray rgbaTile() {
  QByteArray rgba(kSide * kSide * 4, Qt::Uninitialized);
  for (int i = 0; i < kSide * kSide; ++i) {
    const int v = int((1000 + (i % 997) * 0.7 + 10000) * 10);
    rgba[i * 4] = char((v >> 16) & 255);
    rgba[i * 4 + 1] = char((v >> 8) & 255);
    rgba[i * 4 + 2] = char(v & 255);
    rgba[i * 4 + 3] = char(255);
  }
  return rgba;
}

template <typename Fn>
double medianMs(int runs, Fn&& fn) {
  std::vector<double> ms;
  ms.reserve(size_t(runs));
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    fn(i);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

std::vector<ContourBuildRequest>& requests() {
  static std::vector<ContourBuildRequest> all = [] {
    std::vector<ContourBuildRequest> v;
    for (int i = 0; i < kTiles; ++i) v.push_back(tileRequest(i));
    return v;
  }();
  return all;
}

void BM_ContourTile(benchmark::State& state) {
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(buildContourSegmentsForRequest(requests()[size_t(i++ % kTiles)]));
}
BENCHMARK(BM_ContourTile)->Unit(benchmark::kMillisecond);

void BM_TerrainRgbDecode(benchmark::State& state) {
  const QByteArray rgba = rgbaTile();
  for (auto _ : state) benchmark::DoNotOptimize(decodeTerrainRgbRgba(rgba, kSide, kSide));
}
BENCHMARK(BM_TerrainRgbDecode)->Unit(benchmark::kMicrosecond);

void printMedians() {
  qsizetype segments = 0;
  for (const auto& q : requests()) segments += buildContourSegmentsForRequest(q).size();
  const double contour = medianMs(400, [](int i) {
    benchmark::DoNotOptimize(buildContourSegmentsForRequest(requests()[size_t(i % kTiles)]));
  });
  std::printf("contour tile median %.2f ms\n", contour);
  std::printf("  (%.0f segments per tile on average)\n", double(segments) / kTiles);
  const QByteArray rgba = rgbaTile();
  const double decode = medianMs(
      400, [&](int) { benchmark::DoNotOptimize(decodeTerrainRgbRgba(rgba, kSide, kSide)); });
  std::printf("terrain-rgb decode median %.2f ms\n", decode);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  printMedians();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
