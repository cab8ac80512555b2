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
// TERRAKIT_BENCH_FEATURES=n uses the first n rings instead (a loaded machine).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/agent/agent_cancellation.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/industry_ops_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_view.h"
#include "polygon_layers.h"

namespace {

using namespace terrakit;
using Clock = std::chrono::steady_clock;

constexpr int kG = 200000;
constexpr int kCodes = 1000;
const bench::RingGrid kGGrid{448, 110, 22, 0.01, 0.004, 49};

int featureCount() {
  const char* n = std::getenv("TERRAKIT_BENCH_FEATURES");
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? std::min(v, kG) : kG;
}

std::shared_ptr<LayerData> ringLayer(int n) {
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

struct Timed {
  Json answer;
  double seconds = 0;
  double stall = 0;
};

// One statement from its start to its answer, with the longest UI gap meanwhile.
Timed timedQuery(MapViewState& map, const QString& sql) {
  Timed t;
  auto last = Clock::now();
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    t.stall = std::max(t.stall, std::chrono::duration<double>(now - last).count());
    last = now;
  });
  ticks.start();
  const auto t0 = Clock::now();
  last = t0;
  const QFuture<Json> run =
      map.industryOps().runLayerSqlCancellable(sql, AgentCancellationToken(), false);
  t.stall = std::max(t.stall, std::chrono::duration<double>(Clock::now() - t0).count());
  while (!run.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ticks.stop();
  t.answer = run.result();
  return t;
}

void BM_LayerSql(benchmark::State& state) {
  MapViewBus bus;
  MapView view(bus.params());
  MapViewState& map = view.state();
  map.render()._engineFactory = {};
  view.resize(1280, 720);
  view.show();
  const auto exposedBy = Clock::now() + std::chrono::seconds(60);
  while (!(view.windowHandle() && view.windowHandle()->isExposed()) && Clock::now() < exposedBy)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const int n = featureCount();
  std::fprintf(stderr, "building the layer of %d rings ...\n", n);
  auto layer = std::make_shared<MapLayer>(QStringLiteral("g"), QStringLiteral("g"),
                                          QColor(37, 99, 235, 204), ringLayer(n));
  map._insertEntryOnTop(LRef::vector(layer));
  map._fitLayer(*layer);
  const auto settleUntil = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < settleUntil) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  for (auto _ : state) {
    map.industryOps()._sqlTableSignatures.clear();  // each iteration registers afresh
    const Timed first = timedQuery(map, QStringLiteral("SELECT count(*) AS n FROM g"));
    const Timed window =
        timedQuery(map, QStringLiteral("SELECT ogc_fid, code FROM g WHERE MbrIntersects(geom, "
                                       "BuildMbr(111.0, 22.5, 111.5, 23.0))"));
    const Json* rows = jsonField(first.answer, "rows");
    const int counted = rows && !rows->empty() ? (*rows)[0].value("n", -1) : -1;
    std::printf(
        "register+query %.2f s (UI stall %.2f s) query %.2f s (UI stall %.2f s), "
        "%d features, count %d, window rows %d\n",
        first.seconds, first.stall, window.seconds, window.stall, n, counted,
        window.answer.value("returned_rows", -1));
    if (!first.answer.value("ok", false) || !window.answer.value("ok", false))
      std::printf("failed: %s %s\n", first.answer.dump().c_str(), window.answer.dump().c_str());
    std::fflush(stdout);
    state.counters["query_s"] = window.seconds;
    state.counters["stall_ms"] = std::max(first.stall, window.stall) * 1000;
    state.SetIterationTime(first.seconds);
  }
}
BENCHMARK(BM_LayerSql)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
