// Whole-layer analysis through the App's asynchronous entries, on two generated polygon layers
// over the same area:
//   g: 200,000 rings of 50 vertices 0.01° apart (the loading benchmark's layer), apart from
//      each other;
//   h: 90,000 rings of 41 vertices on a 300 x 300 grid, each overlapping its neighbours.
// Prints one line per operation, `buffer 4.20 s (GeoJSON 1.10 s)`: the whole call, and the part
// of it that a GeoJSON library alone needs to read the input text(s) and to read and write the
// result text (nlohmann::json on one thread). Goals: buffer of every feature of g under 5.1 s,
// overlay "intersection" of g and h under 38.5 s, dissolve of h without a field under 16.5 s.
#include <benchmark/benchmark.h>

#include <QString>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "features/geometry_ops/geom_ops.h"
#include "polygon_layers.h"

namespace {

using terrakit::Json;
using terrakit::bench::PeakRss;
using terrakit::bench::ringCollection;
using terrakit::bench::RingGrid;

constexpr int kG = 200000;
constexpr int kH = 90000;
constexpr int kGSide = 448;
constexpr int kHSide = 300;

const RingGrid kGGrid{kGSide, 110, 22, 0.01, 0.004, 49};
const RingGrid kHGrid{kHSide, 110, 22, 0.01 * kGSide / kHSide, 0.6 * 0.01 * kGSide / kHSide, 40};

const QString& g() {
  static const QString s = QString::fromStdString(ringCollection(kGGrid, kG));
  return s;
}
const QString& h() {
  static const QString s = QString::fromStdString(ringCollection(kHGrid, kH));
  return s;
}

// Processor seconds of the whole process (all threads, user and system) and its minor page
// faults: on a loaded or virtual machine the wall time alone says little.
struct Usage {
  double cpu;
  long faults;
  static Usage now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec),
            u.ru_minflt};
  }
};

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds that reading the inputs and reading and writing the output take as plain GeoJSON.
double geoJsonSeconds(std::initializer_list<const QString*> inputs, const QString& output) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const QString* in : inputs) benchmark::DoNotOptimize(Json::parse(in->toStdString()));
  benchmark::DoNotOptimize(Json::parse(output.toStdString()).dump());
  return seconds(t0);
}

template <typename Call>
void run(benchmark::State& state, const char* name, std::initializer_list<const QString*> inputs,
         Call call) {
  for (const QString* in : inputs) (void)in->size();  // generate outside the timing
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const Usage u0 = Usage::now();
    const auto t0 = std::chrono::steady_clock::now();
    const QString out = call();
    const double total = seconds(t0);
    const Usage u1 = Usage::now();
    rss.stop();
    // TERRAKIT_BENCH_CALL_ONLY=1 leaves out the GeoJSON comparison, e.g. to profile the call.
    if (std::getenv("TERRAKIT_BENCH_CALL_ONLY")) {
      std::printf("%s %.2f s  [processor %.1f s, %ld page faults]\n", name, total, u1.cpu - u0.cpu,
                  u1.faults - u0.faults);
      std::fflush(stdout);
      state.SetIterationTime(total);
      continue;
    }
    const double io = geoJsonSeconds(inputs, out);
    std::printf(
        "%s %.2f s (GeoJSON %.2f s)  [%lld features out, memory +%.0f MiB, processor %.1f s, "
        "%ld page faults]\n",
        name, total, io, static_cast<long long>(Json::parse(out.toStdString())["features"].size()),
        rss.growthMiB(), u1.cpu - u0.cpu, u1.faults - u0.faults);
    std::fflush(stdout);
    state.SetIterationTime(total);
  }
}

void BM_Buffer(benchmark::State& s) {
  run(s, "buffer", {&g()}, [] { return terrakit::bufferGeoJsonAsync(g(), false, 10).result(); });
}
void BM_Intersection(benchmark::State& s) {
  run(s, "intersection", {&g(), &h()},
      [] { return terrakit::overlayGeoJsonAsync(g(), h(), "intersection").result(); });
}
void BM_Dissolve(benchmark::State& s) {
  run(s, "dissolve", {&h()},
      [] { return terrakit::dissolveGeoJsonAsync(h(), std::nullopt).result(); });
}

BENCHMARK(BM_Buffer)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Intersection)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Dissolve)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
