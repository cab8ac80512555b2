// Entering an edit session on a large polygon layer and finding candidates near the pointer.
// The layer is 200,000 squares of 4 vertices laid out on a 448 × 448 grid of cells about 100 m
// wide near (116°E, 40°N), packed the way the loader packs them.
//
// Counters: materialised entries after entering (goal 0: nothing per feature), grid columns,
// and the boxes one query near the pointer reads (goal: a few hundred, not 1/121 of the layer).
#include <benchmark/benchmark.h>

#include <memory>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "square_grid_layer.h"

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
constexpr int kSide = 448;
constexpr double kStep = 0.001;  // degrees between cell origins

std::shared_ptr<MapLayer> makeLayer() {
  return bench::squareGridLayer(kFeatures, kSide, kStep, Qt::red);
}

const std::shared_ptr<MapLayer>& layer() {
  static const std::shared_ptr<MapLayer> l = makeLayer();
  return l;
}

void BM_EnterEditSession(benchmark::State& state) {
  int materialised = 0;
  int columns = 0;
  for (auto _ : state) {
    EditSession session(layer());
    session.beginAsync();
    materialised = session.working.materializedCount();
    columns = session.spatialIndex().columns();
    benchmark::DoNotOptimize(session.working.length());
  }
  state.counters["materialised"] = materialised;
  state.counters["grid_columns"] = columns;
}
BENCHMARK(BM_EnterEditSession)->Unit(benchmark::kMillisecond);

void BM_CandidatesNearPointer(benchmark::State& state) {
  EditSession session(layer());
  session.beginAsync();
  // A 12 px pick box at a scale where one parcel is about 50 px wide.
  const QPointF c = lngLatToMercator(116.2, 40.2);
  const double r = 12.0 / 3e6;
  qsizetype found = 0;
  for (auto _ : state) {
    found = session.workingCandidatesForBounds(c.x() - r, c.y() - r, c.x() + r, c.y() + r).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["candidates"] = double(found);
  state.counters["boxes_read"] =
      double(session.spatialIndex().listingsInBounds(c.x() - r, c.y() - r, c.x() + r, c.y() + r));
}
BENCHMARK(BM_CandidatesNearPointer)->Unit(benchmark::kMicrosecond);

// After one edit the source-to-working map is rebuilt once, then queries are cheap again.
void BM_CandidatesAfterAnEdit(benchmark::State& state) {
  EditSession session(layer());
  session.beginAsync();
  const QPointF c = lngLatToMercator(116.2, 40.2);
  const double r = 12.0 / 3e6;
  for (auto _ : state) {
    session.apply(std::make_unique<AttrEditCmd>(1000, QStringLiteral("f"), QStringLiteral("v")));
    benchmark::DoNotOptimize(
        session.workingCandidatesForBounds(c.x() - r, c.y() - r, c.x() + r, c.y() + r));
  }
}
BENCHMARK(BM_CandidatesAfterAnEdit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
