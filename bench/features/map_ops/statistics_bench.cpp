// The group summary (分组汇总) of the assistant's land statistics on the loading benchmark's
// layer g: 200,000 rings of 50 vertices 0.01° apart (polygon_layers.h), packed as the loader
// packs it, with a field "code" of 1,000 values, in a 1280 × 720 map view. Times the call from
// its start to its table, and the UI stall: the longest gap between two ticks of a 10 ms timer
// on the UI thread meanwhile.
//
// Prints one line before the Google Benchmark table:
//   group_summary 2.10 s (UI stall 0.05 s) 1000 groups
// Goal, on 2 cores (taskset -c 0,1): at most 4 s, stall at most 100 ms.
// TERRAKIT_BENCH_FEATURES=n measures the first n rings instead (a loaded machine).
#include <cstdio>

#include "features/map_ops/map_ops_bench_support.h"

namespace {

using namespace terrakit;

void BM_GroupSummary(benchmark::State& state) {
  map_ops_bench::MapWithLayerG g;
  for (auto _ : state) {
    const auto run = map_ops_bench::timeOnUiThread([&] {
      return g.map().industryOps().groupSummary(QStringLiteral("g"), {QStringLiteral("code")},
                                                false, QStringLiteral("all"));
    });
    std::printf("group_summary %.2f s (UI stall %.2f s) %d groups, %d features\n", run.seconds,
                run.longestGap, run.result ? run.result->totalRows : -1, g.n);
    map_ops_bench::report(state, run);
  }
}
BENCHMARK(BM_GroupSummary)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return map_ops_bench::runBenchmarks(argc, argv); }
