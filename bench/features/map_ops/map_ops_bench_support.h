#pragma once
// What the map operations' benchmarks share: the loading benchmark's layer g (200,000 rings of
// 50 vertices 0.01° apart, polygon_layers.h) packed as the loader packs it, with a field "code"
// of 1,000 values, shown in a 1280 × 720 map view; and a run of one hub call timed from its
// start to its answer beside the UI stall, the longest gap between two ticks of a 10 ms timer
// on the UI thread meanwhile. TERRAKIT_BENCH_FEATURES=n uses the first n rings instead (a
// loaded machine).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFuture>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/workbench/map_view.h"
#include "polygon_layers.h"

namespace terrakit::map_ops_bench {

using Clock = std::chrono::steady_clock;

constexpr int kG = 200000;
constexpr int kCodes = 1000;
inline const bench::RingGrid kGGrid{448, 110, 22, 0.01, 0.004, 49};

inline int featureCount() {
  const char* n = std::getenv("TERRAKIT_BENCH_FEATURES");
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? std::min(v, kG) : kG;
}

inline std::shared_ptr<LayerData> ringLayer(int n) {
  Float32Array xy, boxes;
  Float64Array src;
  Uint32Array counts, holes, fro{0}, rvo{0};
  QList<AttrMap> attrs;
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  for (int i = 0; i < n; ++i) {
    float b[4] = {1e30f, 1e30f, -1e30f, -1e30f};
    const auto ring = kGGrid.ring(i);
    for (const auto& [lng, lat] : ring) {
      const QPointF m = lngLatToMercator(lng, lat);
      const float x = float(m.x()), y = float(m.y());
      xy << x << y;
      src << lng << lat;
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
      b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
    }
    for (float f : b) boxes << f;
    minX = std::min<double>(minX, b[0]), minY = std::min<double>(minY, b[1]);
    maxX = std::max<double>(maxX, b[2]), maxY = std::max<double>(maxY, b[3]);
    counts << quint32(ring.size());
    holes << 0;
    rvo << rvo.last() + quint32(ring.size());
    fro << fro.last() + 1;
    attrs << AttrMap{{QStringLiteral("code"), QString::number(i % kCodes)}};
  }
  LayerDataOptions options;
  options.srcXY = src;
  return std::make_shared<LayerData>(
      4326, n, QStringLiteral("Polygon"), QStringList{QStringLiteral("code")}, std::move(xy),
      std::move(counts), std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY},
      std::move(attrs), std::move(fro), std::move(rvo), std::move(boxes), std::move(options));
}

// A shown map view holding the layer of id "g" and `name`, of `n` rings, fitted and settled.
struct MapWithLayerG {
  MapViewBus bus;
  MapView view{bus.params()};
  int n = featureCount();

  explicit MapWithLayerG(const QString& name = QStringLiteral("小班")) {
    MapViewState& map = view.state();
    map.render()._engineFactory = {};
    view.resize(1280, 720);
    view.show();
    const auto exposedBy = Clock::now() + std::chrono::seconds(60);
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && Clock::now() < exposedBy)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::fprintf(stderr, "building the layer of %d rings ...\n", n);
    auto layer = std::make_shared<MapLayer>(QStringLiteral("g"), name, QColor(37, 99, 235, 204),
                                            ringLayer(n));
    map.layers().insertOnTop(LRef::vector(layer));
    map._fitLayer(*layer);
    const auto settleUntil = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < settleUntil) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  MapViewState& map() { return view.state(); }
};

template <class T>
struct TimedRun {
  double seconds = 0;
  double longestGap = 0;
  T result;
};

// Starts the call, keeps the UI thread's events going until its future is done, and times it.
template <class Start>
auto timeOnUiThread(Start start) {
  using Result = decltype(start().result());
  double longestGap = 0;
  auto last = Clock::now();
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
    last = now;
  });
  ticks.start();
  const auto t0 = Clock::now();
  last = t0;
  const auto run = start();
  longestGap = std::max(longestGap, std::chrono::duration<double>(Clock::now() - t0).count());
  while (!run.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ticks.stop();
  return TimedRun<Result>{seconds, longestGap, run.result()};
}

// Reports one run to Google Benchmark.
template <class T>
void report(benchmark::State& state, const TimedRun<T>& run) {
  std::fflush(stdout);
  state.counters["stall_ms"] = run.longestGap * 1000;
  state.SetIterationTime(run.seconds);
}

inline int runBenchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace terrakit::map_ops_bench
