// How long a long layer operation goes on after the user pressed "取消": each operation runs on
// 200,000 generated polygons under a task's feedback and is cancelled after 1 s or 4 s; the time
// from the cancel to the end of its future is what the user waits for. Goal: under 1 s for
// every operation. The two steps on the map's side of every operation (writing the layer's
// features as its input, reading its result into layer data) are cancelled the same way at
// several points, and their whole length is printed once. Two layers over south-east China:
//   g: 200,000 rings of 50 vertices 0.01° apart, apart from each other (as in the analysis
//      benchmark);
//   o: 200,000 rings of 24 vertices on the same grid, each overlapping its neighbours.
// Prints one line per run, `dissolve  cancel at 4.00 s -> ended 0.120 s later`; a run that ended
// before its cancel says so with its time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <thread>

#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/layer_data.h"
#include "features/map_ops/agent_bridge_part.h"
#include "polygon_layers.h"
#include "screen/geometry_ops/layer_operations.h"

namespace {

using terrakit::bench::ringCollection;
using terrakit::bench::RingGrid;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 200000;
const RingGrid kApart{448, 110, 22, 0.01, 0.004, 49};
const RingGrid kOverlapping{448, 110, 22, 0.01, 0.0065, 24};

const QString& g() {
  static const QString s = QString::fromStdString(ringCollection(kApart, kCount));
  return s;
}
const QString& o() {
  static const QString s = QString::fromStdString(ringCollection(kOverlapping, kCount));
  return s;
}
// The overlapping layer as a GeoPackage, for the outlines read from a source file; written by
// the engine's own export.
const QString& oFile() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = QDir(dir.path()).filePath(QStringLiteral("stands.gpkg"));
    terrakit::MivoNative::instance().exportVectorStr(o(), p, QStringLiteral("GPKG"),
                                                     QStringLiteral("EPSG:4326"));
    return p;
  }();
  return path;
}

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Starts `op` as part of a task, cancels the task `cancelAfterMs` later unless it has ended, and
// reports the seconds from the cancel to the end.
template <typename T>
void cancelRun(benchmark::State& state, const char* name, const std::function<QFuture<T>()>& op) {
  const int cancelAfterMs = int(state.range(0));
  for (auto _ : state) {
    const terrakit::TaskFeedbackPtr feedback = terrakit::makeTaskFeedback();
    QFuture<T> run;
    const auto t0 = Clock::now();
    {
      terrakit::TaskFeedbackScope scope(feedback);
      run = op();
    }
    while (!run.isFinished() && since(t0) * 1000 < cancelAfterMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (run.isFinished()) {
      std::printf("%-12s ended before its cancel, after %.2f s\n", name, since(t0));
      std::fflush(stdout);
      state.SetIterationTime(0);
      continue;
    }
    const auto cancelledAt = Clock::now();
    feedback->cancel();
    // A cancelled run ends with TaskCancelled; that is the point.
    bool cancelled = false;
    try {
      run.waitForFinished();
    } catch (const terrakit::TaskCancelled&) {
      cancelled = true;
    } catch (...) {
    }
    const double latency = since(cancelledAt);
    std::printf("%-12s cancel at %.2f s -> ended %.3f s later%s\n", name,
                std::chrono::duration<double>(cancelledAt - t0).count(), latency,
                cancelled ? "" : " (not as cancelled)");
    std::fflush(stdout);
    state.SetIterationTime(latency);
  }
}

void BM_CancelDissolve(benchmark::State& s) {
  cancelRun<QString>(s, "dissolve",
                     [] { return terrakit::dissolveGeoJsonAsync(o(), std::nullopt); });
}
void BM_CancelOverlay(benchmark::State& s) {
  cancelRun<QString>(s, "overlay", [] {
    return terrakit::overlayGeoJsonAsync(g(), o(), QStringLiteral("intersection"));
  });
}
void BM_CancelOutlines(benchmark::State& s) {
  cancelRun<QString>(s, "outlines",
                     [] { return terrakit::extractOutlineLineGeoJsonAsync(oFile(), false); });
}
void BM_CancelMakeValid(benchmark::State& s) {
  cancelRun<terrakit::MakeValidResult>(s, "make valid",
                                       [] { return terrakit::makeValidGeoJsonAsync(g()); });
}
void BM_CancelSimplify(benchmark::State& s) {
  cancelRun<terrakit::VertexOptimizationResult>(
      s, "simplify", [] { return terrakit::optimizeVerticesGeoJsonAsync(g(), 0.5); });
}
void BM_CancelJoin(benchmark::State& s) {
  cancelRun<QString>(s, "join", [] {
    return terrakit::spatialJoinGeoJsonAsync(g(), o(), QStringLiteral("intersects"), {});
  });
}

// The two steps around an operation that a cancel cannot cut short, on the map's side: writing
// the layer's features as GeoJSON for the operation and reading its result into layer data. A
// cancel that lands in one waits for its end; their length is that wait at worst.
void BM_StepReadResult(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto parsed = terrakit::LayerOperations::_parseResult(o());
    const double took = since(t0);
    std::printf("%-12s %.3f s for %d features\n", "read result", took,
                parsed.data ? parsed.data->featureCount : 0);
    std::fflush(stdout);
    state.SetIterationTime(took);
  }
}
void BM_StepWriteInput(benchmark::State& state) {
  const auto parsed = terrakit::LayerOperations::_parseResult(o(), true, false);
  QList<int> all(parsed.data ? parsed.data->featureCount : 0);
  std::iota(all.begin(), all.end(), 0);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const QString text = terrakit::AgentBridgePart::_featuresToGeoJson(*parsed.data, all);
    const double took = since(t0);
    std::printf("%-12s %.3f s for %lld features (%lld MiB)\n", "write input", took,
                static_cast<long long>(all.size()), static_cast<long long>(text.size() >> 19));
    std::fflush(stdout);
    state.SetIterationTime(took);
  }
}
// The result read as the map runs it: on the pool, under the task.
void BM_CancelReadResult(benchmark::State& s) {
  cancelRun<terrakit::LayerOperations::ParsedResult>(s, "read result", [] {
    return QtConcurrent::run([feedback = terrakit::currentTaskFeedback()] {
      terrakit::TaskFeedbackScope scope(feedback);
      return terrakit::LayerOperations::_parseResult(o());
    });
  });
}
BENCHMARK(BM_CancelReadResult)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(6000)
    ->Arg(7000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
// The input written as the map runs it: on the pool, under the task.
void BM_CancelWriteInput(benchmark::State& s) {
  static const auto parsed = terrakit::LayerOperations::_parseResult(o(), true, false);
  static const QList<int> all = [] {
    QList<int> out(parsed.data ? parsed.data->featureCount : 0);
    std::iota(out.begin(), out.end(), 0);
    return out;
  }();
  cancelRun<QString>(s, "write input", [] {
    return QtConcurrent::run([feedback = terrakit::currentTaskFeedback()] {
      terrakit::TaskFeedbackScope scope(feedback);
      return terrakit::AgentBridgePart::_featuresToGeoJson(*parsed.data, all);
    });
  });
}
BENCHMARK(BM_CancelWriteInput)
    ->Arg(500)
    ->Arg(1500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_StepReadResult)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_StepWriteInput)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

#define CANCEL_BENCH(fn) \
  BENCHMARK(fn)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime()
CANCEL_BENCH(BM_CancelDissolve);
CANCEL_BENCH(BM_CancelOverlay);
CANCEL_BENCH(BM_CancelOutlines);
CANCEL_BENCH(BM_CancelMakeValid);
CANCEL_BENCH(BM_CancelSimplify);
CANCEL_BENCH(BM_CancelJoin);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the engine binding finds libmivo beside the program
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)g().size();  // the layers are made outside the timing
  (void)o().size();
  (void)oFile().size();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
