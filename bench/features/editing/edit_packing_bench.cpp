// Packing an edited layer for apply: 200,000 wavy forest-stand polygons of 24 points (closed
// rings of 25) near (116°E, 28°N), every feature already unpacked into the working list.
//
// PackSync: packEditableFeatures over the feature list (the two passes alone).
// BuildLayerDataAsync: the session's whole apply-side packing on the UI thread (reading the
// working list, field order, carried-over areas, both passes), sliced every 512 features;
// counter `slices` is the number of event-loop turns it gave back (goal: the window stays live,
// so well above 1 for a layer this size).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "polygon_layers.h"

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
const bench::RingGrid kGrid{448, 116.0, 28.0, 0.002, 0.0008, 24};

QList<EditableFeature> makeFeatures() {
  QList<EditableFeature> out;
  out.reserve(kFeatures);
  for (int i = 0; i < kFeatures; ++i) {
    EditRing ring;
    for (const auto& [lng, lat] : kGrid.ring(i)) ring << EditPoint::fromLngLat(lng, lat);
    out << EditableFeature(QStringLiteral("Polygon"), {ring}, {false},
                           {{QStringLiteral("id"), QString::number(i)}}, i);
  }
  return out;
}

std::shared_ptr<MapLayer> makeLayer(const QList<EditableFeature>& features) {
  auto data = std::make_shared<LayerData>(
      packEditableFeatures(features, {QStringLiteral("id")}, QStringLiteral("Polygon"), 4326));
  return std::make_shared<MapLayer>("bench", "bench", Qt::red, data);
}

void PackSync(benchmark::State& state) {
  const QList<EditableFeature> features = makeFeatures();
  for (auto _ : state) {
    LayerData d =
        packEditableFeatures(features, {QStringLiteral("id")}, QStringLiteral("Polygon"), 4326);
    benchmark::DoNotOptimize(d.xy.data());
  }
  state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(PackSync)->Unit(benchmark::kMillisecond);

void BuildLayerDataAsync(benchmark::State& state) {
  const QList<EditableFeature> features = makeFeatures();
  EditSession session(makeLayer(features));
  session.beginAsync();
  for (int i = 0; i < session.working.length(); ++i) session.working[i];
  int slices = 0;
  for (auto _ : state) {
    QFuture<LayerData> f = session.buildLayerDataAsync();
    while (!f.isFinished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      ++slices;
    }
    benchmark::DoNotOptimize(f.result().xy.data());
  }
  state.counters["slices"] = double(slices) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * kFeatures);
}
BENCHMARK(BuildLayerDataAsync)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
