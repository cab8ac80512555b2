// Gap and overlap checks of the geometry engine on a layer of 100,000 adjacent polygons: a
// 400 x 250 grid of 10 m stands (8 vertices per edge, shared edges with identical vertices)
// near 113°E 23°N, turned by 30° so that every stand's box overlaps those of its eight
// neighbours, with 20 stands pulled 0.2 m back from their east neighbour (gaps) and 20 pushed
// 1 m into it (overlaps). Each check runs through the engine binding, as the workbench
// calls it, with the workbench's default gap tolerance of 0.5 m.
//
// Prints the seconds of each check and what it found. Goal: each under 10 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "core/json.h"
#include "core/mivo/mivo_native.h"

namespace {

using namespace terrakit;

constexpr int kCols = 400;
constexpr int kRows = 250;
constexpr int kPerEdge = 8;
constexpr double kCellM = 10;
constexpr double kLon0 = 113.0;
constexpr double kLat0 = 23.0;
constexpr int kPlanted = 20;

struct Layer {
  Float64Array xy;
  Uint32Array ringCounts;
  Uint32Array offsets{0};
};

const Layer& layer() {
  static const Layer l = [] {
    const double degPerMLat = 1 / 110751.0;  // near 23°N
    const double degPerMLon = 1 / (111320.0 * std::cos(kLat0 * M_PI / 180));
    const double cosT = std::cos(M_PI / 6), sinT = std::sin(M_PI / 6);
    auto lonLat = [&](double e, double n) {
      return std::pair{kLon0 + (e * cosT - n * sinT) * degPerMLon,
                       kLat0 + (e * sinT + n * cosT) * degPerMLat};
    };
    std::set<std::pair<int, int>> gaps, overlaps;
    for (int i = 0; i < kPlanted; ++i) {
      gaps.insert({12 * i + 3, 17 * i + 5});
      overlaps.insert({12 * i + 9, 17 * i + 11});
    }
    Layer out;
    out.xy.reserve(size_t(kCols) * kRows * (4 * kPerEdge + 1) * 2);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        const double e0 = c * kCellM, n0 = r * kCellM, n1 = (r + 1) * kCellM;
        double e1 = (c + 1) * kCellM;
        if (gaps.count({r, c})) e1 -= 0.2;
        if (overlaps.count({r, c})) e1 += 1.0;
        // Counter-clockwise, every edge split into kPerEdge pieces.
        auto edge = [&](double ea, double na, double eb, double nb) {
          for (int k = 0; k < kPerEdge; ++k) {
            const double t = double(k) / kPerEdge;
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
        out.ringCounts << 4 * kPerEdge + 1;
        out.offsets << quint32(out.ringCounts.size());
      }
    }
    return out;
  }();
  return l;
}

size_t found(const QString& fc) { return Json::parse(fc.toStdString())["features"].size(); }

void BM_DetectGaps(benchmark::State& state) {
  const Layer& l = layer();
  MivoNative& engine = MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString fc = engine.detectGapsF64(l.xy, l.ringCounts, l.offsets, 0.5 / 111320);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("gaps: %zu found among %lld polygons in %.2f s\n", found(fc),
                (long long)(l.offsets.size() - 1), s);
    state.counters["found"] = double(found(fc));
  }
}

void BM_DetectOverlaps(benchmark::State& state) {
  const Layer& l = layer();
  MivoNative& engine = MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString fc = engine.detectOverlapsF64(l.xy, l.ringCounts, l.offsets);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("overlaps: %zu found among %lld polygons in %.2f s\n", found(fc),
                (long long)(l.offsets.size() - 1), s);
    state.counters["found"] = double(found(fc));
  }
}

BENCHMARK(BM_DetectGaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DetectOverlaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
