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
// The overlap repair has a line of its own (see BM_OverlapRepair).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/async/task_feedback.h"
#include "core/widgets/app_dialogs.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/topology/topology_repair.h"
#include "features/workbench/map_view.h"
#include "screen/topology/map_topology_part.h"
#include "step_starts.h"
#include "topology_stands.h"

namespace {

using namespace terrakit;
using Clock = std::chrono::steady_clock;

std::shared_ptr<LayerData> standData(const bench::TopologyStands& s = bench::topologyStands()) {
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

// A shown 1280 × 720 map view with the CPU painters holding one layer of stands, settled.
struct ShownStands {
  MapViewBus bus;
  MapView view{bus.params()};
  std::shared_ptr<MapLayer> layer;

  explicit ShownStands(std::shared_ptr<LayerData> data) {
    MapViewState& map = view.state();
    map.render()._engineFactory = {};
    view.resize(1280, 720);
    view.show();
    const auto exposedBy = Clock::now() + std::chrono::seconds(60);
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && Clock::now() < exposedBy)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    layer = std::make_shared<MapLayer>(QStringLiteral("stands"), QStringLiteral("小班"),
                                       QColor(37, 99, 235, 204), std::move(data));
    map.layers().insertOnTop(LRef::vector(layer));
    map._fitLayer(*layer);
    // Let the view settle: the camera animation and the first pictures of the layer.
    const auto settleUntil = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < settleUntil) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  bool shown() const { return view.windowHandle() && view.windowHandle()->isExposed(); }
};

void BM_FullCheck(benchmark::State& state) {
  ShownStands stands(standData());
  if (!stands.shown()) return state.SkipWithError("the map view was never shown");
  MapViewState& map = stands.view.state();
  const std::shared_ptr<MapLayer>& layer = stands.layer;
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

double cancelAt() {
  const char* s = std::getenv("TERRAKIT_BENCH_CANCEL_AT");
  const double v = s ? std::atof(s) : 0.0;
  return v > 0 ? v : 0.0;
}

// Presses the confirm button of the confirmation that opens.
bool confirmWhenAsked() {
  const auto by = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < by) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<AppConfirmDialog*>(w); d && d->isVisible()) {
        d->confirmButton()->click();
        return true;
      }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return false;
}

// The overlap repair of 20,000 stands (the first 50 rows of the shared layer, every 40th stand
// pushed 1 m into its east neighbour: about 500 overlaps), run from the panel's command after
// the overlaps were listed, as the user runs it: the confirmation pressed, the layer written,
// repaired by the engine, read back and installed, then checked again. On a 10 ms timer the
// benchmark watches the busy card's task: how long its count stood still at most (from when,
// at which count of which total, in which step) until the card turns to 「重新检测重叠…」, when
// it first moved after the click, and the count it showed then. Prints
//   overlap repair of 20000 stands (494 listed): 5.2 s to the re-check, its count first moved
//   at 0.05 s, longest still 0.4 s (from 1.1 s at 120 / 494), showed 20000 / 20000 at the
//   re-check; re-check 1.1 s; 0 overlaps left
// TERRAKIT_BENCH_CANCEL_AT=2 presses 「取消」 on the card 2 s into the repair and prints how
// long the card took to close instead. Goals on 4 cores: the count never still for more than
// 1 s, at its total when the re-check starts; the card closed within 0.5 s of 取消.
void BM_OverlapRepair(benchmark::State& state) {
  static const bench::TopologyStands stands = bench::makeTopologyStands(40, 1.0, 50);
  ShownStands shown(standData(stands));
  if (!shown.shown()) return state.SkipWithError("the map view was never shown");
  MapViewState& map = shown.view.state();
  const std::shared_ptr<MapLayer>& layer = shown.layer;
  MapTopologyPart& topo = map.topology();
  const QString repairing = topologyRepairBusyText(TopologyIssueKind::overlap);
  for (auto _ : state) {
    const QFuture<int> listed = topo._computeOverlaps(layer, topo._topoOverlapMinArea);
    while (!listed.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qsizetype overlaps = topo._topoOverlaps.size();
    map.panels().lastToast.clear();

    const QFuture<void> run = topo._runOverlapFix(layer);
    if (!confirmWhenAsked()) return state.SkipWithError("no confirmation opened");
    const auto t0 = Clock::now();
    const auto secondsSince = [](Clock::time_point t) {
      return std::chrono::duration<double>(Clock::now() - t).count();
    };
    // The card's task, sampled every millisecond on a thread of its own (its counts are
    // atomic); the UI thread tells when the card turns to the re-check.
    std::atomic<bool> recheck{false}, sampling{true};
    TaskFeedbackPtr held;  // kept alive for the sampler
    std::atomic<TaskFeedback*> watched{nullptr};
    double toRecheck = -1, cancelled = -1, closed = -1;
    qint64 shownAtRecheck = -1, totalAtRecheck = -1;
    double longestStill = 0, stillFrom = 0, firstMoved = -1;
    qint64 stillAt = 0, stillOf = 0;
    bench::StepStarts starts;
    std::thread sampler([&] {
      qint64 lastCount = -1, lastTotal = -1;
      auto countSince = Clock::now();
      double nowFrom = 0;
      while (sampling.load() && !recheck.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TaskFeedback* task = watched.load();
        if (!task) continue;
        const TaskFeedback::Step step = task->step();
        starts.see(step, secondsSince(t0));
        const qint64 processed = step.processed, total = step.total;
        if (processed != lastCount || total != lastTotal) {
          if (lastCount >= 0 && firstMoved < 0) firstMoved = secondsSince(t0);
          // The last count of a step that counted, as the card showed it before the re-check.
          if (total > 0) shownAtRecheck = processed, totalAtRecheck = total;
          lastCount = processed;
          lastTotal = total;
          countSince = Clock::now();
          nowFrom = secondsSince(t0);
        } else if (secondsSince(countSince) > longestStill) {
          longestStill = secondsSince(countSince);
          stillFrom = nowFrom;
          stillAt = lastCount;
          stillOf = lastTotal;
        }
      }
    });
    QTimer tick;
    tick.setInterval(10);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (recheck.load() || !topo._topoTask) return;
      if (!held) {
        held = topo._topoTask;
        watched = held.get();
      }
      if (topo._topoBusyMessage != repairing) {
        toRecheck = secondsSince(t0);
        recheck = true;
        return;
      }
      if (cancelAt() > 0 && cancelled < 0 && secondsSince(t0) >= cancelAt()) {
        cancelled = secondsSince(t0);
        held->cancel();
      }
    });
    tick.start();
    while (!run.isFinished()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (cancelled >= 0 && closed < 0 && !topo._topoBusy) closed = secondsSince(t0) - cancelled;
    }
    sampling = false;
    sampler.join();
    tick.stop();
    const double total = secondsSince(t0);
    if (cancelled >= 0) {
      std::printf(
          "overlap repair of %lld stands (%lld listed): cancel at %.2f s -> card closed "
          "%.3f s later (%s)\n",
          (long long)layer->data->featureCount, (long long)overlaps, cancelled, closed,
          map.panels().lastToast.toUtf8().constData());
    } else {
      std::printf(
          "overlap repair of %lld stands (%lld listed): %.1f s to the re-check, its count first "
          "moved at %.2f s, longest still %.2f s (from %.1f s at %lld / %lld), a step's longest "
          "wait for its first count %.2f s (%s), showed %lld / %lld at the re-check; re-check "
          "%.1f s; %s\n",
          (long long)layer->data->featureCount, (long long)overlaps, toRecheck, firstMoved,
          longestStill, stillFrom, (long long)stillAt, (long long)stillOf, starts.longest,
          starts.longestStep.toUtf8().constData(), (long long)shownAtRecheck,
          (long long)totalAtRecheck, total - toRecheck,
          map.panels().lastToast.toUtf8().constData());
    }
    std::fflush(stdout);
    state.counters["longest_still_s"] = longestStill;
    state.counters["first_moved_s"] = firstMoved;
  }
}
BENCHMARK(BM_OverlapRepair)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
