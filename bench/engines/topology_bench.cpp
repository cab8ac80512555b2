// Gap and overlap checks of the geometry engine on the shared layer of 100,000 adjacent stands
// with 20 planted gaps and 20 planted overlaps (topology_stands.h). Each check runs through the
// engine binding, as the workbench calls it, with the workbench's default gap tolerance of
// 0.5 m. The overlap repair runs on the same layer as a GeoJSON collection, as the workbench
// hands it over, and the four checks run again on its answer.
//
// A second layer of the same stands has a share of them overlapping their neighbours, as a
// delivery with digitising faults has; its gap check is timed on its own.
//
// Prints the seconds of each check and what it found, and for the repair its seconds and the
// features and faults of each kind before and after. Goal: each check under 10 s; the repair
// leaves no overlap and no fault of another kind that was not there before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "topology_stands.h"

namespace {

using namespace terrakit;

using Layer = bench::TopologyStands;
const Layer& layer() { return bench::topologyStands(); }

size_t found(const QString& fc) { return Json::parse(fc.toStdString())["features"].size(); }

void BM_DetectGaps(benchmark::State& state) {
  const Layer& l = layer();
  MivoNative& engine = MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString fc = engine.detectGapsF64(l.xy, l.ringCounts, l.offsets, 0.5 / 111320);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("gaps: %zu found among %lld polygons in %.2f s\n", found(fc),
                (long long)(l.offsets.size() - 1), s);
    state.counters["found"] = double(found(fc));
  }
}

// The same stands with every 50th also pushed 1 m into its east neighbour (about 2,000
// overlapping pairs beside the planted faults), checked for gaps at a 2 m tolerance: the edges
// of every overlap must add neither a gap nor unbounded work.
void BM_DetectGapsWithOverlaps(benchmark::State& state) {
  static const Layer l = bench::makeTopologyStands(50, 1.0);
  MivoNative& engine = MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString fc = engine.detectGapsF64(l.xy, l.ringCounts, l.offsets, 2.0 / 111320);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("gaps with overlaps %lld parcels: %zu found in %.2f s\n",
                (long long)(l.offsets.size() - 1), found(fc), s);
    state.counters["found"] = double(found(fc));
  }
}

void BM_DetectOverlaps(benchmark::State& state) {
  const Layer& l = layer();
  MivoNative& engine = MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString fc = engine.detectOverlapsF64(l.xy, l.ringCounts, l.offsets);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("overlaps: %zu found among %lld polygons in %.2f s\n", found(fc),
                (long long)(l.offsets.size() - 1), s);
    state.counters["found"] = double(found(fc));
  }
}

struct Counts {
  long long features, gaps, overlaps, spikes, kinks;
};

Counts countsOf(const Float64Array& xy, const Uint32Array& rings, const Uint32Array& offsets) {
  MivoNative& engine = MivoNative::instance();
  return {(long long)(offsets.size() - 1),
          (long long)found(engine.detectGapsF64(xy, rings, offsets, 0.5 / 111320)),
          (long long)found(engine.detectOverlapsF64(xy, rings, offsets)),
          (long long)found(engine.detectSpikesF64(xy, rings, offsets, 1.0, 0.5)),
          (long long)found(engine.detectKinksF64(xy, rings, offsets))};
}

void BM_RepairOverlaps(benchmark::State& state) {
  const Layer& l = layer();
  MivoNative& engine = MivoNative::instance();
  // The stands as a FeatureCollection, one Polygon each.
  std::string fc = R"({"type":"FeatureCollection","features":[)";
  char number[64];
  qsizetype v = 0;  // the first vertex of the ring at hand
  for (qsizetype f = 0; f + 1 < l.offsets.size(); ++f) {
    if (f > 0) fc += ',';
    fc += R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)";
    for (quint32 r = l.offsets[f]; r < l.offsets[f + 1]; ++r) {
      if (r > l.offsets[f]) fc += ',';
      fc += '[';
      for (quint32 k = 0; k < l.ringCounts[r]; ++k, ++v) {
        std::snprintf(number, sizeof number, "%s[%.17g,%.17g]", k ? "," : "", l.xy[2 * v],
                      l.xy[2 * v + 1]);
        fc += number;
      }
      fc += ']';
    }
    fc += "]}}";
  }
  fc += "]}";
  const Counts before = countsOf(l.xy, l.ringCounts, l.offsets);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const QString answer = engine.fixOverlapsGeoJson(QString::fromStdString(fc));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The layer the application rebuilds from the answer: one feature per polygon part.
    Float64Array xy;
    Uint32Array rings;
    Uint32Array offsets{0};
    const Json doc = Json::parse(answer.toStdString());
    auto addPolygon = [&](const Json& polygon) {
      for (const Json& ring : polygon) {
        for (const Json& p : ring) xy << p[0].get<double>() << p[1].get<double>();
        rings << quint32(ring.size());
      }
      offsets << quint32(rings.size());
    };
    for (const Json& f : doc["features"]) {
      const Json& g = f["geometry"];
      if (g["type"] == "Polygon") addPolygon(g["coordinates"]);
      if (g["type"] == "MultiPolygon")
        for (const Json& part : g["coordinates"]) addPolygon(part);
    }
    const Counts after = countsOf(xy, rings, offsets);
    std::printf("overlap repair of %lld stands in %.2f s\n", before.features, s);
    std::printf("          features  gaps  overlaps  spikes  kinks\n");
    for (const auto& [when, c] : {std::pair{"before", before}, std::pair{"after", after}})
      std::printf("%-8s  %8lld  %4lld  %8lld  %6lld  %5lld\n", when, c.features, c.gaps, c.overlaps,
                  c.spikes, c.kinks);
    state.counters["overlaps_after"] = double(after.overlaps);
    state.counters["new_faults"] = double(
        std::max(0LL, after.gaps - before.gaps) + std::max(0LL, after.spikes - before.spikes) +
        std::max(0LL, after.kinks - before.kinks) + std::abs(after.features - before.features));
  }
}

BENCHMARK(BM_DetectGaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DetectGapsWithOverlaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DetectOverlaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RepairOverlaps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
