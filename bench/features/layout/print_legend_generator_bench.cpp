// A legend that follows the map is generated again on every rebuild of the print page and on
// every export, so generating has to stay far below a frame: with many classified layers, and
// with the extent filter on large layers whose features all miss the extent (every box is
// tested).
#include <benchmark/benchmark.h>

#include "features/layout/print_legend_generator.h"

namespace terrakit {
namespace {

void BM_GenerateClassifiedLayers(benchmark::State& state) {
  const int layers = int(state.range(0));
  const int classes = int(state.range(1));
  QList<PrintLegendLayerDraft> drafts;
  for (int l = 0; l < layers; ++l) {
    PrintLegendLayerDraft d;
    d.name = QStringLiteral("图层%1").arg(l);
    d.fillArgb = 0xFF336699;
    d.strokeArgb = 0xFF000000;
    for (int c = 0; c < classes; ++c) {
      d.classes.append({QStringLiteral("类%1").arg(c), 0xFF000000u + quint32(c)});
    }
    drafts.append(std::move(d));
  }
  const PrintLegendTemplatePtr base = PrintLegendTemplate::standardTopographic();
  for (auto _ : state) {
    PrintLegendTemplatePtr t = PrintLegendGenerator::generate(drafts, *base, std::nullopt);
    benchmark::DoNotOptimize(t.get());
  }
  state.SetItemsProcessed(state.iterations() * layers * classes);
}
BENCHMARK(BM_GenerateClassifiedLayers)
    ->Args({10, 1})
    ->Args({20, 50})
    ->Unit(benchmark::kMicrosecond);

void BM_GenerateExtentMisses(benchmark::State& state) {
  const int features = int(state.range(0));
  constexpr int kLayers = 10;
  QList<PrintLegendLayerDraft> drafts;
  for (int l = 0; l < kLayers; ++l) {
    PrintLegendLayerDraft d;
    d.name = QStringLiteral("图层%1").arg(l);
    for (int i = 0; i < features; ++i) {
      const double x = 10 + (i % 1000) * 0.001, y = 10 + (i / 1000) * 0.001;
      d.featureBounds.append(QRectF(x, y, 0.0005, 0.0005));
    }
    drafts.append(std::move(d));
  }
  const PrintLegendTemplatePtr base =
      PrintLegendTemplate::standardTopographic()->copyWith({.currentExtentOnly = true});
  const QRectF extent(0, 0, 1, 1);
  for (auto _ : state) {
    PrintLegendTemplatePtr t = PrintLegendGenerator::generate(drafts, *base, extent);
    benchmark::DoNotOptimize(t.get());
  }
  state.SetItemsProcessed(state.iterations() * kLayers * features);
}
BENCHMARK(BM_GenerateExtentMisses)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terrakit

BENCHMARK_MAIN();
