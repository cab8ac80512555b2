// The full topology check of the map on the shared layer of 100,000 adjacent stands with 20
// planted gaps and 20 planted overlaps (topology_stands.h), packed as the loader packs it (float32
// Mercator plus float64 source coordinates) and shown in a 1280 × 720 map view with the CPU
// painters. Times `_runTopologyWorkbench` from the call to its toast, with what the UI thread
// did meanwhile: the call itself and every event it handled (each top-level delivery timed),
// in total and the longest single one.
//
// Prints one line before the Google Benchmark table:
//   full check 5.9 s (ui 0.12 s, longest 20 ms) gaps 20 overlaps 20 spikes 0 kinks 0
// Goal, on 2 cores (taskset -c 0,1): at most 8 s, UI thread at most 0.3 s, no stretch over 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_view.h"
#include "screen/topology/map_topology_part.h"
#include "topology_stands.h"

namespace {

using namespace terrakit;
using Clock = std::chrono::steady_clock;

std::shared_ptr<LayerData> standData() {
  const bench::TopologyStands& s = bench::topologyStands();
  const qsizetype features = s.offsets.size() - 1;
  Float32Array xy, boxes;
  Uint32Array holes, rvo{0};
  xy.reserve(s.xy.size());
  boxes.reserve(features * 4);
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  qsizetype v = 0;
  for (qsizetype ring = 0; ring < s.ringCounts.size(); ++ring) {
    float b[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (quint32 k = 0; k < s.ringCounts[ring]; ++k, ++v) {
      const QPointF m = lngLatToMercator(s.xy[2 * v], s.xy[2 * v + 1]);
      const float x = float(m.x()), y = float(m.y());
      xy << x << y;
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
      b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
    }
    for (float f : b) boxes << f;  // one ring per stand
    minX = std::min<double>(minX, b[0]), minY = std::min<double>(minY, b[1]);
    maxX = std::max<double>(maxX, b[2]), maxY = std::max<double>(maxY, b[3]);
    holes << 0;
    rvo << rvo.last() + s.ringCounts[ring];
  }
  LayerDataOptions options;
  options.srcXY = s.xy;
  return std::make_shared<LayerData>(
      4326, int(features), QStringLiteral("Polygon"), QStringList{}, std::move(xy), s.ringCounts,
      std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY}, QList<AttrMap>{}, s.offsets,
      std::move(rvo), std::move(boxes), std::move(options));
}

// The UI thread's work, as the events it handles: every event the application delivers at the
// top level (timers, paints, queued calls, finished futures), however deeply it nests. A
// stretch is one such delivery, or a piece of work the benchmark times itself.
class TimedApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!_recording || _depth > 0) return QApplication::notify(receiver, event);
    ++_depth;
    const auto t0 = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    add(std::chrono::duration<double>(Clock::now() - t0).count());
    --_depth;
    return handled;
  }
  void start() {
    _recording = true;
    _total = _longest = 0;
  }
  void stop() { _recording = false; }
  void add(double seconds) {
    _total += seconds;
    _longest = std::max(_longest, seconds);
  }
  double total() const { return _total; }
  double longest() const { return _longest; }

private:
  bool _recording = false;
  int _depth = 0;
  double _total = 0;
  double _longest = 0;
};

TimedApplication* timedApp() { return static_cast<TimedApplication*>(qApp); }

void BM_FullCheck(benchmark::State& state) {
  MapViewBus bus;
  MapView view(bus.params());
  MapViewState& map = view.state();
  map.render()._engineFactory = {};
  view.resize(1280, 720);
  view.show();
  const auto exposedBy = Clock::now() + std::chrono::seconds(60);
  while (!(view.windowHandle() && view.windowHandle()->isExposed()) && Clock::now() < exposedBy)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!view.windowHandle() || !view.windowHandle()->isExposed())
    return state.SkipWithError("the map view was never shown");
  auto layer = std::make_shared<MapLayer>(QStringLiteral("stands"), QStringLiteral("小班"),
                                          QColor(37, 99, 235, 204), standData());
  map.layers().insertOnTop(LRef::vector(layer));
  map._fitLayer(*layer);
  // Let the view settle: the camera animation and the first pictures of the layer.
  const auto settleUntil = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < settleUntil) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  MapTopologyPart& topo = map.topology();
  for (auto _ : state) {
    map.panels().lastToast.clear();
    TimedApplication& ui = *timedApp();
    ui.start();
    const auto t0 = Clock::now();
    const QFuture<void> run = topo._runTopologyWorkbench(layer);
    ui.add(std::chrono::duration<double>(Clock::now() - t0).count());  // the call itself
    while (map.panels().lastToast.isEmpty())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ui.stop();
    std::printf(
        "full check %.1f s (ui %.2f s, longest %.0f ms) gaps %lld overlaps %lld spikes %lld "
        "kinks %lld\n",
        seconds, ui.total(), ui.longest() * 1000, (long long)topo._topoGaps.size(),
        (long long)topo._topoOverlaps.size(), (long long)topo._topoSpikes.size(),
        (long long)topo._topoKinks.size());
    std::fflush(stdout);
    state.counters["ui_s"] = ui.total();
    state.counters["longest_ms"] = ui.longest() * 1000;
    while (!run.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
}
BENCHMARK(BM_FullCheck)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "building the layer ...\n");
  (void)bench::topologyStands();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
