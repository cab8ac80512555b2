// The 2D render engine on large polygon layers: how long an add call holds the caller, how long
// the worker takes to prepare the feed, and what a frame costs once it is uploaded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mivo_render.h"

namespace {

// A grid of square-ish polygons of 10 vertices each (closed rings), n vertices in all, over the
// Mercator box ±1.
struct Layer {
  std::vector<float> xy;
  std::vector<uint32_t> counts, holes;
};

Layer makeLayer(size_t vertices) {
  Layer l;
  const size_t polygons = vertices / 10;
  const size_t side = size_t(std::ceil(std::sqrt(double(polygons))));
  const double cell = 2.0 / double(side);
  l.xy.reserve(polygons * 20);
  for (size_t i = 0; i < polygons; ++i) {
    const double x0 = -1 + double(i % side) * cell, y0 = -1 + double(i / side) * cell;
    for (int k = 0; k < 9; ++k) {
      const double t = 2 * M_PI * k / 9;
      l.xy.push_back(float(x0 + cell * (0.5 + 0.4 * std::cos(t))));
      l.xy.push_back(float(y0 + cell * (0.5 + 0.4 * std::sin(t))));
    }
    l.xy.push_back(l.xy[l.xy.size() - 18]);
    l.xy.push_back(l.xy[l.xy.size() - 18]);
    l.counts.push_back(10);
    l.holes.push_back(0);
  }
  return l;
}

void feedLayer(void* e, const Layer& l) {
  mivor_engine_add_polygons_to_layer(e, 1, l.xy.data(), intptr_t(l.xy.size() / 2), l.counts.data(),
                                     l.holes.data(), intptr_t(l.counts.size()), 0x3377AA80u,
                                     0x113355FFu);
}

void waitFed(void* e) {
  while (mivor_engine_feed_pending(e) != 0) {
    mivor_engine_render(e);
    std::this_thread::yield();
  }
}

// The add call alone: the caller's arrays are copied and the work goes to the worker.
void BM_AddPolygonsCall(benchmark::State& state) {
  const Layer l = makeLayer(size_t(state.range(0)));
  void* e = mivor_engine_create(1920, 1080);
  if (!e) {
    state.SkipWithError("no EGL context");
    return;
  }
  for (auto _ : state) {
    feedLayer(e, l);
    state.PauseTiming();
    mivor_engine_clear_layer(e, 1);
    state.ResumeTiming();
  }
  mivor_engine_destroy(e);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// From the add call until a render draws the whole feed (preparation and upload). The target is
// tiny and the view looks away from the layer, so that the frames rendered while waiting cost
// little beside the feed itself.
void BM_FeedUntilDrawn(benchmark::State& state) {
  const Layer l = makeLayer(size_t(state.range(0)));
  void* e = mivor_engine_create(16, 16);
  if (!e) {
    state.SkipWithError("no EGL context");
    return;
  }
  mivor_engine_set_view(e, 100, 100, 1.0f, 0.0f);
  for (auto _ : state) {
    feedLayer(e, l);
    waitFed(e);
    state.PauseTiming();
    mivor_engine_clear_layer(e, 1);
    state.ResumeTiming();
  }
  mivor_engine_destroy(e);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// One frame of a fed layer at 1920 x 1080, read back: what a pan or zoom costs.
void BM_RenderFrame(benchmark::State& state) {
  const Layer l = makeLayer(size_t(state.range(0)));
  void* e = mivor_engine_create(1920, 1080);
  if (!e) {
    state.SkipWithError("no EGL context");
    return;
  }
  mivor_engine_set_view(e, 0, 0, 500.0f, 0.0f);
  feedLayer(e, l);
  waitFed(e);
  double cx = 0;
  for (auto _ : state) {
    cx += 1e-4;
    mivor_engine_set_view(e, cx, 0, 500.0f, 0.0f);
    benchmark::DoNotOptimize(mivor_engine_render(e));
  }
  mivor_engine_destroy(e);
}

BENCHMARK(BM_AddPolygonsCall)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedUntilDrawn)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
