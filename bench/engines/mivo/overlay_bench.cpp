// Clip, erase and merge of whole polygon layers through the engine's C functions, on GeoJSON
// text generated in memory:
//   g: the loading benchmark's layer, 200,000 rings of 50 vertices 0.01° apart;
//   h: 90,000 rings of 41 vertices on a 300 x 300 grid over the same area, each overlapping
//      its neighbours.
// Prints one line per case, `clip 1000x90000 3.20 s`, with the share of that time spent reading
// and writing GeoJSON (the same call with nothing to overlay: the targets erased by an empty
// mask, plus an empty collection clipped by the mask), and the peak memory of the engine over
// the input text. Goals: 1,000 targets by h under 5 s, all of g by h under 60 s, merge of h
// under 16 s, memory within 3x the input text.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mivo.h"
#include "polygon_layers.h"

namespace {

using terrakit::bench::PeakRss;
using terrakit::bench::RingGrid;

constexpr int kG = 200000;
constexpr int kH = 90000;
constexpr int kGSide = 448;  // ceil(sqrt(200,000)), as the loading benchmark lays it out
constexpr int kHSide = 300;

const RingGrid kGGrid{kGSide, 110, 22, 0.01, 0.004, 49};
const RingGrid kHGrid{kHSide, 110, 22, 0.01 * kGSide / kHSide, 0.6 * 0.01 * kGSide / kHSide, 40};

void appendNumber(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A FeatureCollection of rings [0, count) of the grid, with an id and a name each.
std::string collection(const RingGrid& grid, int count) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"type":"Feature","properties":{"id":)";
    out += std::to_string(i);
    out += R"(,"name":"小班 )";
    out += std::to_string(i);
    out += R"("},"geometry":{"type":"Polygon","coordinates":[[)";
    bool first = true;
    for (const auto& [x, y] : grid.ring(i)) {
      if (!first) out += ',';
      first = false;
      out += '[';
      appendNumber(out, x);
      out += ',';
      appendNumber(out, y);
      out += ']';
    }
    out += "]]}}";
  }
  out += "]}";
  return out;
}

const std::string& g1000() {
  static const std::string s = collection(kGGrid, 1000);
  return s;
}
const std::string& gAll() {
  static const std::string s = collection(kGGrid, kG);
  return s;
}
const std::string& h() {
  static const std::string s = collection(kHGrid, kH);
  return s;
}
const char* const kEmpty = R"({"type":"FeatureCollection","features":[]})";

// Seconds of one call; aborts when the engine fails.
template <typename Call>
double timed(Call call) {
  const auto t0 = std::chrono::steady_clock::now();
  char* out = call();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!out) {
    std::fprintf(stderr, "engine call failed\n");
    std::abort();
  }
  mivo_free_string(out);
  return s;
}

using Overlay = char* (*)(const char*, const char*);

void overlayCase(benchmark::State& state, const char* name, Overlay fn, const std::string& targets,
                 int count) {
  const std::string& mask = h();
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const double total = timed([&] { return fn(targets.c_str(), mask.c_str()); });
    rss.stop();
    const double io =
        timed([&] { return mivo_erase_by_polygon_geojson(targets.c_str(), kEmpty); }) +
        timed([&] { return mivo_clip_by_polygon_geojson(kEmpty, mask.c_str()); });
    const double textMiB = double(targets.size() + mask.size()) / (1 << 20);
    std::printf(
        "%s %dx%d %.2f s (GeoJSON in/out %.0f %%; memory +%.0f MiB over %.0f MiB of text)\n", name,
        count, kH, total, 100 * std::min(1.0, io / total), rss.growthMiB(), textMiB);
    std::fflush(stdout);
    state.SetIterationTime(total);
  }
}

void BM_Clip1000(benchmark::State& s) {
  overlayCase(s, "clip", mivo_clip_by_polygon_geojson, g1000(), 1000);
}
void BM_Erase1000(benchmark::State& s) {
  overlayCase(s, "erase", mivo_erase_by_polygon_geojson, g1000(), 1000);
}
void BM_ClipAll(benchmark::State& s) {
  overlayCase(s, "clip", mivo_clip_by_polygon_geojson, gAll(), kG);
}
void BM_EraseAll(benchmark::State& s) {
  overlayCase(s, "erase", mivo_erase_by_polygon_geojson, gAll(), kG);
}

void BM_Merge(benchmark::State& state) {
  const std::string& mask = h();
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const double total = timed([&] { return mivo_merge_polygons_geojson(mask.c_str()); });
    rss.stop();
    std::printf("merge %d %.2f s (memory +%.0f MiB over %.0f MiB of text)\n", kH, total,
                rss.growthMiB(), double(mask.size()) / (1 << 20));
    std::fflush(stdout);
    state.SetIterationTime(total);
  }
}

BENCHMARK(BM_Clip1000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Erase1000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Merge)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ClipAll)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EraseAll)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
