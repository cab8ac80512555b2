// The assistant's spatial SQL over the loading benchmark's layer g: 200,000 rings of 50
// vertices 0.01° apart (polygon_layers.h), packed as the loader packs it, in a 1280 × 720 map
// view. Times what the assistant waits for: the first query, `SELECT count(*)`, which writes
// the layer as GeoJSON and registers it as the table g, then a window query on the registered
// table; and the UI stall, the longest gap between two ticks of a 10 ms timer on the UI thread
// meanwhile.
//
// Prints one line before the Google Benchmark table:
//   register+query 9.20 s (UI stall 0.05 s) query 0.15 s (UI stall 0.01 s), 200000 features
// Goal, on 2 cores (taskset -c 0,1): register+query at most 12 s, query at most 0.5 s.
// TERRAKIT_BENCH_FEATURES=n uses the first n rings instead (a loaded machine);
// TERRAKIT_BENCH_SQL_TEXT=1 registers the layer as GeoJSON text, as without the engine's array
// entry, for comparison.
#include <cstdio>
#include <cstdlib>

#include "core/agent/agent_cancellation.h"
#include "core/mivo/mivo_native.h"
#include "features/map_ops/map_ops_bench_support.h"

namespace {

using namespace terrakit;

map_ops_bench::TimedRun<Json> timedQuery(MapViewState& map, const QString& sql) {
  return map_ops_bench::timeOnUiThread([&] {
    return map.industryOps().runLayerSqlCancellable(sql, AgentCancellationToken(), false);
  });
}

void BM_LayerSql(benchmark::State& state) {
  map_ops_bench::MapWithLayerG g(QStringLiteral("g"));
  MapViewState& map = g.map();
  const bool textPath = std::getenv("TERRAKIT_BENCH_SQL_TEXT") != nullptr;
  MivoNative::forceGeoJsonPathForTesting(textPath);
  for (auto _ : state) {
    map.industryOps()._sqlTableSignatures.clear();  // each iteration registers afresh
    const auto first = timedQuery(map, QStringLiteral("SELECT count(*) AS n FROM g"));
    const auto window =
        timedQuery(map, QStringLiteral("SELECT ogc_fid, code FROM g WHERE MbrIntersects(geom, "
                                       "BuildMbr(111.0, 22.5, 111.5, 23.0))"));
    const Json* rows = jsonField(first.result, "rows");
    const int counted = rows && !rows->empty() ? (*rows)[0].value("n", -1) : -1;
    if (textPath) std::printf("(GeoJSON text path) ");
    std::printf(
        "register+query %.2f s (UI stall %.2f s) query %.2f s (UI stall %.2f s), "
        "%d features, count %d, window rows %d\n",
        first.seconds, first.longestGap, window.seconds, window.longestGap, g.n, counted,
        window.result.value("returned_rows", -1));
    if (!first.result.value("ok", false) || !window.result.value("ok", false))
      std::printf("failed: %s %s\n", first.result.dump().c_str(), window.result.dump().c_str());
    state.counters["query_s"] = window.seconds;
    map_ops_bench::report(state, first);
    state.counters["stall_ms"] = std::max(first.longestGap, window.longestGap) * 1000;
  }
}
BENCHMARK(BM_LayerSql)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return map_ops_bench::runBenchmarks(argc, argv); }
