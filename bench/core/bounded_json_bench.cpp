// Reading service answers on the UI thread: an answer object with very many distinct keys
// (JSON or MessagePack) must be refused at once, and the largest accepted object must read in
// time linear in its size, however the keys come.
#include <benchmark/benchmark.h>

#include "core/bounded_json.h"
#include "core/msg_api/mivo_codec.h"

#include <string>

namespace terrakit {
namespace {

std::string jsonKeys(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

QByteArray mivoKeys(uint32_t n) {
  QByteArray b;
  b.append(char(0xDF));
  for (int s = 24; s >= 0; s -= 8) b.append(char((n >> s) & 0xFF));
  for (uint32_t i = 0; i < n; ++i) {
    const QByteArray key = "k" + QByteArray::number(i);
    b.append(char(0xA0 | key.size()));
    b.append(key);
    b.append(char(0));
  }
  return b;
}

// Keys: 10,000 is the most an object may hold; 200,000 is refused.
void BM_BoundedJsonObject(benchmark::State& state) {
  const std::string text = jsonKeys(int(state.range(0)));
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(parseBoundedJson(text));
    } catch (const JsonLimitError&) {
    }
  }
  state.SetBytesProcessed(state.iterations() * qint64(text.size()));
}
BENCHMARK(BM_BoundedJsonObject)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond);

void BM_MivoObject(benchmark::State& state) {
  const QByteArray bytes = mivoKeys(uint32_t(state.range(0)));
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(MivoCodec::decodeMap(bytes));
    } catch (const MivoFormatError&) {
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_MivoObject)->Arg(1'000)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// For comparison: the library's own reader inserts each key after a search of the keys before.
void BM_LibraryJsonObject(benchmark::State& state) {
  const std::string text = jsonKeys(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.SetBytesProcessed(state.iterations() * qint64(text.size()));
}
BENCHMARK(BM_LibraryJsonObject)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terrakit

BENCHMARK_MAIN();
