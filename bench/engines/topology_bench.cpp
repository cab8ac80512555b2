// Gap and overlap checks of the geometry engine on the shared layer of 100,000 adjacent stands
// with 20 planted gaps and 20 planted overlaps (topology_stands.h). Each check runs through the
// engine binding, as the workbench calls it, with the workbench's default gap tolerance of
// 0.5 m.
//
// Prints the seconds of each check and what it found. Goal: each under 10 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "topology_stands.h"

namespace {

using namespace terrakit;

using Layer = bench::TopologyStands;
const Layer& layer() { return bench::topologyStands(); }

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
