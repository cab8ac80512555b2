// The 3D terrain on a 10,000 x 10,000 DEM of 30 m cells (heights made in memory) in a 1280 x 720
// view pitched at 45 degrees: the tile choice, feeding one 256 x 256 tile, and a frame (render
// plus read-back) of the tiles chosen at the viewer's default distance and at 0.3 x the span.
// After the runs it prints the medians:
//   select <ms>, feed 256² <ms>, frame full <n> tiles <ms>, frame near <n> tiles <ms>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "features/terrain/terrain_lod.h"
#include "mivo_render.h"

namespace {

using terrakit::TerrainCamera;
using terrakit::TerrainMeta;
using terrakit::TileId;
using terrakit::TileWorldBox;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;
constexpr int kGrid = 10000;
constexpr double kCell = 30;
constexpr double kSpan = kGrid * kCell;  // 300 km
constexpr double kMinX = 12'000'000, kMinY = 4'000'000;
constexpr int kViewW = 1280, kViewH = 720;
constexpr int kTileSide = 256;

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}
std::map<std::string, size_t>& tileCounts() {
  static std::map<std::string, size_t> s;
  return s;
}

void record(const std::string& name, Clock::time_point start) {
  samples()[name].push_back(
      std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

TerrainMeta meta() {
  qint64 maxLevel = 0;
  while ((qint64(256) << maxLevel) < kGrid) ++maxLevel;
  return TerrainMeta{kGrid, kGrid, maxLevel, kMinX, kMinY, kMinX + kSpan, kMinY + kSpan};
}

// Hills and valleys between about 0 and 1,000 m, by sample column and row (rows from the north).
double heightAt(double col, double row) {
  return 500 + 400 * std::sin(col / 700) * std::cos(row / 900) +
         100 * std::sin(col / 97 + row / 131);
}

// The viewer's default distance: span x 1.4 + 1000.
TerrainCamera camera(double distance) {
  TerrainCamera c;
  c.yaw = -kPi / 2;
  c.pitch = kPi / 4;
  c.distance = distance;
  c.targetX = kMinX + kSpan / 2;
  c.targetY = kMinY + kSpan / 2;
  c.targetZ = 500;
  c.viewportHeightPx = kViewH;
  return c;
}

double defaultDistance() { return kSpan * 1.4 + 1000; }

// The tile's heights, 256 x 256 samples spread over its box, rows from the south edge.
struct Tile {
  std::vector<float> heights;
  TileWorldBox box;
};

Tile makeTile(const TerrainMeta& m, const TileId& id) {
  Tile t;
  t.box = m.tileWorldBox(id.level, id.x, id.y);
  const double s = double(terrakit::tileSpan(id.level));
  const double c0 = double(id.x) * s, c1 = std::min(c0 + s, double(kGrid));
  const double r0 = double(id.y) * s, r1 = std::min(r0 + s, double(kGrid));
  t.heights.resize(size_t(kTileSide) * kTileSide);
  for (int j = 0; j < kTileSide; ++j) {
    const double row = r1 - (r1 - r0) * j / (kTileSide - 1);  // j = 0: the south edge
    for (int i = 0; i < kTileSide; ++i)
      t.heights[size_t(j) * kTileSide + size_t(i)] =
          float(heightAt(c0 + (c1 - c0) * i / (kTileSide - 1), row));
  }
  return t;
}

void feed(void* e, const TileId& id, const Tile& t) {
  mivor_terrain_feed_tile(e, uint32_t(id.level), uint32_t(id.x), uint32_t(id.y), t.heights.data(),
                          kTileSide, kTileSide, t.box.minX, t.box.minY,
                          float(t.box.width() / (kTileSide - 1)),
                          float(t.box.height() / (kTileSide - 1)), 0, 0);
}

void* makeEngine(const TerrainCamera& c) {
  void* e = mivor_terrain_create(kViewW, kViewH);
  if (!e) return nullptr;
  mivor_terrain_set_camera(e, float(c.yaw), float(c.pitch), float(c.distance), c.targetX, c.targetY,
                           float(c.targetZ));
  mivor_terrain_set_elevation_range(e, 0, 1000);
  mivor_terrain_set_light(e, float(315 * kPi / 180), float(45 * kPi / 180));
  return e;
}

void BM_SelectTiles(benchmark::State& state) {
  const TerrainMeta m = meta();
  const TerrainCamera c = camera(defaultDistance());
  for (auto _ : state) {
    const auto start = Clock::now();
    auto tiles = terrakit::selectTiles(c, m);
    benchmark::DoNotOptimize(tiles);
    record("select", start);
  }
}

void BM_FeedTile(benchmark::State& state) {
  const TerrainMeta m = meta();
  void* e = makeEngine(camera(defaultDistance()));
  if (!e) {
    state.SkipWithError("no EGL context");
    return;
  }
  const TileId id{0, 19, 19};
  const Tile t = makeTile(m, id);
  for (auto _ : state) {
    const auto start = Clock::now();
    feed(e, id, t);
    record("feed", start);
  }
  mivor_terrain_destroy(e);
}

// Render plus read-back of the tiles chosen at `distance` (fed beforehand).
void frame(benchmark::State& state, const char* name, double distance) {
  const TerrainMeta m = meta();
  const TerrainCamera c = camera(distance);
  void* e = makeEngine(c);
  if (!e) {
    state.SkipWithError("no EGL context");
    return;
  }
  const QList<TileId> tiles = terrakit::selectTiles(c, m);
  for (const TileId& id : tiles) feed(e, id, makeTile(m, id));
  tileCounts()[name] = size_t(tiles.size());
  mivor_terrain_render(e);  // warm-up
  for (auto _ : state) {
    const auto start = Clock::now();
    if (mivor_terrain_render(e) != 0 || !mivor_terrain_buffer_ptr(e)) {
      state.SkipWithError("render failed");
      break;
    }
    record(name, start);
  }
  state.counters["tiles"] = double(tiles.size());
  mivor_terrain_destroy(e);
}

void BM_FrameFull(benchmark::State& state) { frame(state, "full", defaultDistance()); }
void BM_FrameNear(benchmark::State& state) { frame(state, "near", kSpan * 0.3); }

BENCHMARK(BM_SelectTiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedTile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFull)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameNear)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("select %.4f ms\n", median(samples()["select"]));
  std::printf("feed 256² %.2f ms\n", median(samples()["feed"]));
  std::printf("frame full %zu tiles %.1f ms\n", tileCounts()["full"], median(samples()["full"]));
  std::printf("frame near %zu tiles %.1f ms\n", tileCounts()["near"], median(samples()["near"]));
  return 0;
}
