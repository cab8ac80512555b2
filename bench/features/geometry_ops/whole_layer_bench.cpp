// Whole-layer work as the user waits for it: from a layer loaded in memory (LayerData) to the
// result layer, file or field values, on two generated polygon layers over the same area:
//   g: 199,809 rings of 51 positions (50 distinct), apart from each other;
//   h: 90,000 rings of 41 positions, each overlapping its neighbours.
// Prints one line per piece of work, `buffer end-to-end 3.1 s peak 1.2 GB`: the wall time and
// the peak resident memory above what the process held with the layers loaded, and that peak
// against the memory the loaded input layers hold (heap in use before and after they were
// made): no operation on g may peak above 3× its loaded layers. The GeoJSON path
// of `length 1M` is one small task per feature, as the calculator measured before: expect it to
// take many minutes at full size.
//
// While the work runs on its workers, this thread turns an event loop with a 10 ms timer as the
// map's UI thread does, and the line ends with the timer's longest gap between two ticks.
//
// Environment: TERRAKIT_BENCH_CANCEL_AT=2 presses "取消" on the work's task 2 s after it starts
// and prints how long the work went on after that instead; TERRAKIT_BENCH_SCALE=0.25 makes both
// layers (and the 1 M rows of the area run) that fraction of their size; TERRAKIT_BENCH_GEOJSON=1
// runs every operation through its GeoJSON path, the figures to compare with. Goals on a quiet
// 8-core machine at full size: buffer <= 3.5 s and <= 1.5 GB, intersection <= 15 s, dissolve <= 6
// s, relate <= 8 s, join <= 11 s, export gpkg <= 4.5 s, shp <= 2 s, area 1M <= 6 s.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"
#include "features/attributes/field_expression.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_from_arrays.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/parts/agent_bridge_part.h"
#include "polygon_layers.h"

namespace {

using namespace terrakit;
using terrakit::bench::PeakRss;
using terrakit::bench::RingGrid;

double scale() {
  const char* s = std::getenv("TERRAKIT_BENCH_SCALE");
  const double v = s ? std::atof(s) : 1.0;
  return v > 0 && v <= 1 ? v : 1.0;
}
int scaled(int n) { return std::max(1, int(n * scale())); }

constexpr int kGSide = 448;
constexpr int kHSide = 300;
const RingGrid kGGrid{kGSide, 110, 22, 0.01, 0.004, 50};
const RingGrid kHGrid{kHSide, 110, 22, 0.01 * kGSide / kHSide, 0.6 * 0.01 * kGSide / kHSide, 40};

// The first `count` rings of a grid as a loaded polygon layer with an id and a name each.
LayerData gridLayer(const RingGrid& grid, int count) {
  Float64Array lngLat;
  lngLat.reserve(qsizetype(count) * 2 * (grid.points + 1));
  Uint32Array counts, offsets{0};
  QList<AttrMap> attrs;
  for (int i = 0; i < count; ++i) {
    const auto ring = grid.ring(i);
    for (const auto& [x, y] : ring) lngLat << x << y;
    counts << quint32(ring.size());
    offsets << quint32(counts.size());
    attrs << AttrMap{{QStringLiteral("id"), QString::number(i)},
                     {QStringLiteral("name"), QStringLiteral("小班 %1").arg(i)}};
  }
  return layerDataFromLngLat(QStringLiteral("Polygon"), std::move(lngLat), std::move(counts),
                             std::move(offsets), {QStringLiteral("id"), QStringLiteral("name")},
                             std::move(attrs));
}

// Bytes the heap holds in use: what a layer made in between takes, whatever pages the
// allocator had kept from earlier work.
double heapMiB() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1 << 20);
}

// A layer made once, with the memory it holds.
struct LoadedLayer {
  LayerData data;
  double mib = 0;
};

LoadedLayer loaded(const RingGrid& grid, int count) {
  const double before = heapMiB();
  LoadedLayer out{gridLayer(grid, count), 0};
  out.mib = heapMiB() - before;
  return out;
}

const LoadedLayer& gLoaded() {
  static const LoadedLayer l = loaded(kGGrid, scaled(199809));
  return l;
}
const LoadedLayer& hLoaded() {
  static const LoadedLayer l = loaded(kHGrid, scaled(90000));
  return l;
}
const LayerData& g() { return gLoaded().data; }
const LayerData& h() { return hLoaded().data; }

// The memory of the loaded layers a piece of work takes in.
struct Inputs {
  const char* names;
  double mib;
};
Inputs onG() { return {"g", gLoaded().mib}; }
Inputs onH() { return {"h", hLoaded().mib}; }
Inputs onGH() { return {"g+h", gLoaded().mib + hLoaded().mib}; }

bool geoJsonPath() { return std::getenv("TERRAKIT_BENCH_GEOJSON") != nullptr; }

double cancelAt() {
  const char* s = std::getenv("TERRAKIT_BENCH_CANCEL_AT");
  const double v = s ? std::atof(s) : 0.0;
  return v > 0 ? v : 0.0;
}

// Runs `work` once per iteration on a thread of its own, under a task's feedback, while this
// thread turns its event loop with a 10 ms timer, and prints
// "<name> end-to-end <s> s peak <GB> GB" and the timer's longest gap; with a cancel time, the
// time from the cancel to the end of the work instead.
template <typename Work>
void run(benchmark::State& state, const char* name, Inputs inputs, Work work) {
  MivoNative::instance();  // the engine is loaded before the clock starts
  MivoNative::forceGeoJsonPathForTesting(geoJsonPath());
  QThreadPool runner;  // apart from the work pool, which the work fills
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    const auto t0 = std::chrono::steady_clock::now();
    QFuture<long long> running = QtConcurrent::run(&runner, [&work, feedback]() -> long long {
      TaskFeedbackScope scope(feedback);
      try {
        return work();
      } catch (const TaskCancelled&) {
        return -1;
      }
    });
    QEventLoop loop;
    QFutureWatcher<long long> watcher;
    QObject::connect(&watcher, &QFutureWatcher<long long>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(running);
    QTimer tick;
    tick.setInterval(10);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGapMs = 0;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    tick.start();
    std::chrono::steady_clock::time_point cancelled{};
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
      cancelled = std::chrono::steady_clock::now();
      feedback->cancel();
    });
    if (cancelAt() > 0) cancel.start(int(cancelAt() * 1000));
    if (!running.isFinished()) loop.exec();
    tick.stop();
    cancel.stop();
    const long long out = running.result();
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    rss.stop();
    if (cancelled != std::chrono::steady_clock::time_point{}) {
      std::printf(
          "%s cancel at %.2f s -> ended %.3f s later%s  [UI timer 10 ms longest gap %lld ms]\n",
          name, cancelAt(), std::chrono::duration<double>(t1 - cancelled).count(),
          out < 0 ? "" : " (with its result)", longestGapMs);
    } else {
      const double ratio = inputs.mib > 0 ? rss.growthMiB() / inputs.mib : 0;
      std::printf(
          "%s end-to-end %.1f s peak %.1f GB  [%.2f× loaded %s %.2f GB%s; %lld out%s, UI timer "
          "10 ms longest gap %lld ms]\n",
          name, s, rss.growthMiB() / 1024.0, ratio, inputs.names, inputs.mib / 1024.0,
          ratio > 3 ? " OVER 3×" : "", out, geoJsonPath() ? ", GeoJSON path" : "", longestGapMs);
    }
    std::fflush(stdout);
    state.SetIterationTime(s);
  }
  MivoNative::forceGeoJsonPathForTesting(false);
}

void BM_Buffer(benchmark::State& s) {
  (void)g();
  run(s, "buffer", onG(), [] { return bufferLayerDataAsync(g(), 10).result().featureCount; });
}

void BM_Intersection(benchmark::State& s) {
  (void)g(), (void)h();
  run(s, "intersection", onGH(), [] {
    return overlayLayerDataAsync(g(), h(), QStringLiteral("intersection")).result().featureCount;
  });
}
void BM_Clip(benchmark::State& s) {
  (void)g(), (void)h();
  run(s, "clip", onGH(), [] { return clipLayerDataAsync(g(), h()).result().featureCount; });
}
void BM_Erase(benchmark::State& s) {
  (void)g(), (void)h();
  run(s, "erase", onGH(), [] { return eraseLayerDataAsync(g(), h()).result().featureCount; });
}
void BM_Dissolve(benchmark::State& s) {
  (void)h();
  run(s, "dissolve", onH(),
      [] { return dissolveLayerDataAsync(h(), std::nullopt).result().featureCount; });
}
void BM_MakeValid(benchmark::State& s) {
  (void)g();
  run(s, "make-valid", onG(),
      [] { return makeValidLayerDataAsync(g()).result().data.featureCount; });
}
void BM_Simplify(benchmark::State& s) {
  (void)g();
  run(s, "simplify 5 m", onG(), [] {
    return static_cast<long long>(simplifyLayerDataAsync(g(), 5).result().outputVertices);
  });
}
void BM_Relate(benchmark::State& s) {
  (void)g(), (void)h();
  run(s, "relate", onGH(), [] {
    const QString out =
        spatialRelateLayerDataAsync(g(), h(), QStringLiteral("intersects")).result();
    return static_cast<long long>(Json::parse(out.toStdString()).value("matched", 0));
  });
}
void BM_Join(benchmark::State& s) {
  (void)g(), (void)h();
  run(s, "join", onGH(), [] {
    return spatialJoinLayerDataAsync(g(), h(), QStringLiteral("intersects")).result().matched;
  });
}

void BM_Outlines(benchmark::State& s) {
  (void)g();
  run(s, "outlines", onG(), [] { return outlineLayerDataAsync(g(), false).result().featureCount; });
}
void BM_OuterOutlines(benchmark::State& s) {
  (void)g();
  run(s, "outer outlines", onG(),
      [] { return outlineLayerDataAsync(g(), true).result().featureCount; });
}
// Rings of g differ in area by their latitude: those north of the middle fall under the
// threshold and are each tested against their neighbours (which they do not touch).
void BM_Eliminate(benchmark::State& s) {
  (void)g();
  run(s, "eliminate", onG(), [] {
    const EliminatedLayer r = eliminateLayerDataAsync(g(), 565000).result();
    return static_cast<long long>(r.data.featureCount);
  });
}

// The export writes from the layer's arrays (the engine writes through OGR).
void exportTo(benchmark::State& s, const char* name, const char* driver, const char* file) {
  (void)g();
  QTemporaryDir dir;
  auto layer = std::make_shared<MapLayer>(QStringLiteral("g"), QStringLiteral("g"), Qt::red,
                                          std::make_shared<LayerData>(g()), Json(nullptr));
  QList<int> all(g().featureCount);
  std::iota(all.begin(), all.end(), 0);
  run(s, name, onG(), [&] {
    const VectorExportLayer input = AgentBridgePart::_featuresForExport(*layer, all);
    const QString path = dir.filePath(QString::fromUtf8(file));
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    const int status = MivoNative::instance().exportVectorLayer(
        input, path, QString::fromUtf8(driver), QStringLiteral("EPSG:4326"),
        currentTaskFeedback().get());
    return status == 0 ? (long long)input.featureCount() : -1LL;
  });
}
void BM_ExportGpkg(benchmark::State& s) { exportTo(s, "export gpkg", "GPKG", "g.gpkg"); }
void BM_ExportShp(benchmark::State& s) { exportTo(s, "export shp", "ESRI Shapefile", "g.shp"); }

// round($area/666.67,2) over 1 M rows: the areas in one engine call, then the expression.
void BM_Area1M(benchmark::State& s) {
  static const LayerData rows =
      gridLayer(RingGrid{1000, 110, 22, 0.004, 0.0015, 10}, scaled(1000000));
  run(s, "area 1M", Inputs{"rows", 0}, [] {
    QList<int> all(rows.featureCount);
    std::iota(all.begin(), all.end(), 0);
    const Float64Array areas =
        computeLayerFeatureAreasM2Async(rows, all, AreaBasis::ellipsoidal()).result();
    const FieldExpression e = FieldExpression::parse(QStringLiteral("round($area/666.67,2)"));
    long long written = 0;
    for (qsizetype i = 0; i < areas.size(); ++i) {
      ExpressionRow row;
      for (auto it = rows.attrs[i].cbegin(); it != rows.attrs[i].cend(); ++it)
        row.insert(it.key(), it.value());
      row.insert(QStringLiteral("area"), areas[i]);
      written += !_stringify(e.eval(row)).isEmpty();
    }
    return written;
  });
}

// round($length,2) over 1 M rows: the lengths in one engine call, then the expression.
void BM_Length1M(benchmark::State& s) {
  static const LayerData rows =
      gridLayer(RingGrid{1000, 110, 22, 0.004, 0.0015, 10}, scaled(1000000));
  run(s, "length 1M", Inputs{"rows", 0}, [] {
    QList<int> all(rows.featureCount);
    std::iota(all.begin(), all.end(), 0);
    const Float64Array lengths = layerFeatureLengthsAsync(rows, all).result();
    const FieldExpression e = FieldExpression::parse(QStringLiteral("round($length,2)"));
    long long written = 0;
    for (qsizetype i = 0; i < lengths.size(); ++i) {
      ExpressionRow row;
      for (auto it = rows.attrs[i].cbegin(); it != rows.attrs[i].cend(); ++it)
        row.insert(it.key(), it.value());
      row.insert(QStringLiteral("length"), lengths[i]);
      written += !_stringify(e.eval(row)).isEmpty();
    }
    return written;
  });
}

BENCHMARK(BM_Buffer)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Intersection)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Clip)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Erase)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Dissolve)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_MakeValid)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Simplify)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Outlines)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_OuterOutlines)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Eliminate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Relate)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Join)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportGpkg)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportShp)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Area1M)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Length1M)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the event loop the timer runs on
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
