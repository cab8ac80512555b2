// Fitting a run's first message list and compacting it between rounds: both run on the UI
// thread before or between model calls, so a long conversation must not stall the window.
#include <benchmark/benchmark.h>

#include "core/agent/context_compaction.h"
#include "core/agent/initial_messages.h"
#include "core/agent/map_snapshot.h"
#include "core/agent/system_prompt.h"

namespace terrakit {
namespace {

// `turns` rounds of a user request, an assistant call and a large tool result.
QList<LlmMessage> makeHistory(int turns, int toolChars) {
  QList<LlmMessage> history;
  for (int i = 0; i < turns; ++i) {
    const QString id = QString::number(i);
    history.append(LlmMessage::user(QStringLiteral("统计第%1个小班的面积").arg(i)));
    history.append(LlmMessage::assistant(
        QString(600, u'答'), {LlmToolCall{id, "summarize_field", "{\"field\":\"MJ\"}"}}));
    history.append(
        LlmMessage::tool(QString(toolChars, u'果'), id, QStringLiteral("summarize_field")));
  }
  return history;
}

void BM_PrepareInitialMessages(benchmark::State& state) {
  // A long conversation that fits only from a late user message: every earlier cut is measured.
  const QList<LlmMessage> history = makeHistory(int(state.range(0)), 12'000);
  const QString prompt(30'000, u'p');
  for (auto _ : state) benchmark::DoNotOptimize(prepareInitialMessages(history, prompt));
  state.SetItemsProcessed(state.iterations() * history.size());
}
BENCHMARK(BM_PrepareInitialMessages)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CompactMessages(benchmark::State& state) {
  const QList<LlmMessage> messages = makeHistory(int(state.range(0)), 12'000);
  for (auto _ : state) benchmark::DoNotOptimize(compactMessages(messages));
  state.SetItemsProcessed(state.iterations() * messages.size());
}
BENCHMARK(BM_CompactMessages)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SnapshotJsonForPrompt(benchmark::State& state) {
  // Many layers with wide tables and a large selection: only 12 and 20 are kept, but the
  // whole lists are hashed for their references.
  MapSnapshot snapshot;
  for (int i = 0; i < state.range(0); ++i) {
    LayerSummary layer;
    layer.id = QString::number(i);
    layer.name = QStringLiteral("图层%1").arg(i);
    layer.geometryType = "Polygon";
    for (int f = 0; f < 60; ++f) layer.fieldNames.append(QStringLiteral("FIELD_%1").arg(f));
    snapshot.layers.append(layer);
  }
  SelectionInfo selection;
  selection.layerId = "0";
  for (int i = 0; i < 100'000; ++i) selection.featureIndices.append(i);
  snapshot.selection = selection;
  for (auto _ : state) benchmark::DoNotOptimize(_snapshotJsonForPrompt(snapshot));
}
BENCHMARK(BM_SnapshotJsonForPrompt)->Arg(15)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terrakit

BENCHMARK_MAIN();
