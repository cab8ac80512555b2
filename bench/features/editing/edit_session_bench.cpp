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

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
constexpr int kSide = 448;
constexpr double kStep = 0.001;  // degrees between cell origins

std::shared_ptr<MapLayer> makeLayer() {
  Float32Array xy, boxes;
  Float64Array src;
  Uint32Array counts, holes, fro{0}, rvo{0};
  double b[4] = {1e9, 1e9, -1e9, -1e9};
  for (int i = 0; i < kFeatures; ++i) {
    const double lng = 116 + (i % kSide) * kStep, lat = 40 + (i / kSide) * kStep;
    const double ll[4][2] = {{lng, lat},
                             {lng + kStep * 0.9, lat},
                             {lng + kStep * 0.9, lat + kStep * 0.9},
                             {lng, lat + kStep * 0.9}};
    float fb[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& p : ll) {
      const QPointF m = lngLatToMercator(p[0], p[1]);
      xy << float(m.x()) << float(m.y());
      src << p[0] << p[1];
      fb[0] = std::min(fb[0], float(m.x()));
      fb[1] = std::min(fb[1], float(m.y()));
      fb[2] = std::max(fb[2], float(m.x()));
      fb[3] = std::max(fb[3], float(m.y()));
    }
    for (int k = 0; k < 4; ++k) boxes << fb[k];
    b[0] = std::min(b[0], double(fb[0]));
    b[1] = std::min(b[1], double(fb[1]));
    b[2] = std::max(b[2], double(fb[2]));
    b[3] = std::max(b[3], double(fb[3]));
    counts << 4;
    holes << 0;
    rvo << rvo.last() + 4;
    fro << fro.last() + 1;
  }
  LayerDataOptions o;
  o.srcXY = src;
  auto data =
      std::make_shared<LayerData>(4326, kFeatures, QStringLiteral("Polygon"), QStringList{}, xy,
                                  counts, holes, std::array<double, 4>{b[0], b[1], b[2], b[3]},
                                  QList<AttrMap>{}, fro, rvo, boxes, std::move(o));
  return std::make_shared<MapLayer>("bench", "bench", Qt::red, data);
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
