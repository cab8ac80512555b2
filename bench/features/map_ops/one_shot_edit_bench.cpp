// A one-shot edit of the assistant on the loading benchmark's layer g: 200,000 rings of 50
// vertices 0.01° apart (polygon_layers.h), packed as the loader packs it, in a 1280 × 720 map
// view: deleteFeatures of one feature, which unpacks, changes and repacks the whole layer. Times
// the call from its start to its answer, and the UI stall: the longest gap between two ticks of
// a 10 ms timer on the UI thread meanwhile.
//
// Prints one line before the Google Benchmark table:
//   delete_one 0.90 s (UI stall 0.04 s) 1 deleted, 200000 features
// Goal, on 2 cores (taskset -c 0,1): at most 1.5 s, stall at most 100 ms.
// TERRAKIT_BENCH_FEATURES=n measures the first n rings instead (a loaded machine).
#include <cstdio>

#include "features/map_ops/map_ops_bench_support.h"

namespace {

using namespace terrakit;

void BM_DeleteOne(benchmark::State& state) {
  map_ops_bench::MapWithLayerG g;
  for (auto _ : state) {
    const auto run = map_ops_bench::timeOnUiThread(
        [&] { return g.map().industryOps().deleteFeatures(QStringLiteral("g"), {g.n / 2}); });
    std::printf("delete_one %.2f s (UI stall %.2f s) %d deleted, %d features\n", run.seconds,
                run.longestGap, run.result.value_or(-1), g.n);
    map_ops_bench::report(state, run);
  }
}
BENCHMARK(BM_DeleteOne)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return map_ops_bench::runBenchmarks(argc, argv); }
