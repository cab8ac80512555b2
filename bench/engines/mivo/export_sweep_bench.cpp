// Opening a data set beside many empty staging folders (what a folder looks like after a tool
// that copied it kept the exports' hidden folders, or after many killed exports): the opening
// puts right what killed exports left, and may look into only a few of these. Also the opening
// beside one staging folder of a swap under way, which it must undo, for comparison.
//
// Times mivo_list_layers on a shapefile, the engine's first step of opening it. Goal: an opening
// beside 20,000 empty staging folders under 0.5 s (before: 3 s, each of them opened, locked and
// listed).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mivo.h"

namespace {

namespace fs = std::filesystem;

const char kPoint[] =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
    R"("geometry":{"type":"Point","coordinates":[116.4,39.9]}}]})";

std::string stagingName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, ".mivo-export-e%05d", i);
  return name;
}

// Re-makes the folders an opening removed, outside the timing.
void refill(const fs::path& dir, int count) {
  for (int i = 0; i < count; ++i) ::mkdir((dir / stagingName(i)).c_str(), 0700);
}

void BM_OpeningBesideEmptyStagingFolders(benchmark::State& state) {
  const int count = int(state.range(0));
  char tmpl[] = "/tmp/mivo-sweep-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string target = (dir / "out.shp").string();
  if (mivo_export_vector_str(kPoint, target.c_str(), "ESRI Shapefile", "EPSG:4326") != 0) {
    state.SkipWithError("export failed");
    return;
  }
  refill(dir, count);
  for (auto _ : state) {
    char* layers = mivo_list_layers(target.c_str());
    benchmark::DoNotOptimize(layers);
    mivo_free_string(layers);
    state.PauseTiming();
    refill(dir, count);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpeningBesideEmptyStagingFolders)
    ->Arg(0)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
