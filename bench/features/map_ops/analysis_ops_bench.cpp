// The assistant's 10 m buffer (bufferLayer) through the map hub, of the loading benchmark's
// layer g: 200,000 rings of 50 vertices 0.01° apart (polygon_layers.h), packed as the loader
// packs it, in a 1280 × 720 map view. Times the call from its start to its answer, the result
// layer inserted, and the UI stall: the longest gap between two ticks of a 10 ms timer on the
// UI thread meanwhile.
//
// Prints one line before the Google Benchmark table:
//   bufferLayer 6.40 s (UI stall 0.08 s) 200000 result features, 200000 features
// Goal, on 2 cores (taskset -c 0,1): at most 7.5 s, stall at most 200 ms.
// TERRAKIT_BENCH_FEATURES=n buffers the first n rings instead (a loaded machine).
#include <cstdio>

#include "features/map_ops/map_ops_bench_support.h"
#include "screen/geometry_ops/layer_operations.h"

namespace {

using namespace terrakit;

void BM_BufferLayer(benchmark::State& state) {
  map_ops_bench::MapWithLayerG g;
  for (auto _ : state) {
    const auto run = map_ops_bench::timeOnUiThread([&] {
      return LayerOperations(g.map()).bufferLayer(QStringLiteral("g"), false, QStringLiteral("all"),
                                                  10.0);
    });
    const int results = run.result ? run.result->value("result_feature_count", -1) : -1;
    std::printf("bufferLayer %.2f s (UI stall %.2f s) %d result features, %d features\n",
                run.seconds, run.longestGap, results, g.n);
    map_ops_bench::report(state, run);
  }
}
BENCHMARK(BM_BufferLayer)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return map_ops_bench::runBenchmarks(argc, argv); }
