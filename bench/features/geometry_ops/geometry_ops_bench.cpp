// Whole-layer geometry operations: a layer of 10,000 small polygons near 116.4°E 39.9°N,
// measured, buffered and repaired in one call each; the union of 2,000 overlapping squares,
// dissolved in one call (one cascaded union) against the pairwise fold it replaces; the vertex
// clean-up of 20,000 circles (45 m 50-gons) at a tolerance that keeps them and at one that
// halves them.
#include <benchmark/benchmark.h>

#include <QList>
#include <QString>

#include <cmath>

#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"

namespace {

using terrakit::Json;

constexpr double kMetresPerDegree = 111319.49079327358;

Json square(double x0, double y0, double size) {
  const double kx = std::cos(39.9 * M_PI / 180.0) * kMetresPerDegree;
  const auto at = [&](double x, double y) {
    return Json::array({116.4 + x / kx, 39.9 + y / kMetresPerDegree});
  };
  return Json{
      {"type", "Polygon"},
      {"coordinates",
       {{at(x0, y0), at(x0 + size, y0), at(x0 + size, y0 + size), at(x0, y0 + size), at(x0, y0)}}}};
}

// `count` squares of `size` metres in rows of 100, `step` metres apart.
QString layer(int count, double size, double step) {
  Json features = Json::array();
  for (int i = 0; i < count; ++i) {
    Json f = Json::object();
    f["type"] = "Feature";
    f["properties"] = Json{{"_idx", i}};
    f["geometry"] = square((i % 100) * step, (i / 100) * step, size);
    features.push_back(std::move(f));
  }
  return QString::fromStdString(Json{{"type", "FeatureCollection"}, {"features", features}}.dump());
}

const QString& tenThousand() {
  static const QString text = layer(10000, 50, 60);
  return text;
}

void BM_Measure(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(terrakit::measureGeoJsonAsync(tenThousand()).result());
}
BENCHMARK(BM_Measure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Buffer(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(terrakit::bufferGeoJsonAsync(tenThousand(), false, 5).result());
}
BENCHMARK(BM_Buffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MakeValid(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(terrakit::makeValidGeoJsonAsync(tenThousand()).result());
}
BENCHMARK(BM_MakeValid)->Unit(benchmark::kMillisecond)->UseRealTime();

const QString& overlapping() {
  static const QString text = layer(2000, 80, 60);
  return text;
}

void BM_UnionCascaded(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(terrakit::unionFeaturesAsync(overlapping(), Json::object()).result());
}
BENCHMARK(BM_UnionCascaded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pairwise fold over the same WKTs, on this thread.
void BM_UnionFold(benchmark::State& state) {
  terrakit::MivoNative& m = terrakit::MivoNative::instance();
  QList<QString> wkts;
  const Json doc = Json::parse(overlapping().toStdString());
  for (const Json& f : doc["features"])
    wkts.append(m.geoJsonToWkt(QString::fromStdString(f["geometry"].dump())));
  for (auto _ : state) {
    QString acc = wkts.first();
    for (qsizetype i = 1; i < wkts.size(); ++i) acc = m.union_(acc, wkts[i]);
    benchmark::DoNotOptimize(m.unaryUnion(acc));
  }
}
BENCHMARK(BM_UnionFold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// `count` 45 m 50-gons in rows of 100, 100 m apart.
const QString& circles() {
  static const QString text = [] {
    const double kx = std::cos(39.9 * M_PI / 180.0) * kMetresPerDegree;
    Json features = Json::array();
    for (int i = 0; i < 20000; ++i) {
      const double cx = (i % 100) * 100.0, cy = (i / 100) * 100.0;
      Json ring = Json::array();
      for (int k = 0; k <= 50; ++k) {
        const double a = 2 * M_PI * (k % 50) / 50;
        ring.push_back(Json::array({116.4 + (cx + 45 * std::cos(a)) / kx,
                                    39.9 + (cy + 45 * std::sin(a)) / kMetresPerDegree}));
      }
      features.push_back(Json{{"type", "Feature"},
                              {"properties", Json{{"_idx", i}}},
                              {"geometry", Json{{"type", "Polygon"}, {"coordinates", {ring}}}}});
    }
    return QString::fromStdString(
        Json{{"type", "FeatureCollection"}, {"features", features}}.dump());
  }();
  return text;
}

// Tolerance in centimetres: 50 keeps every vertex, 100 removes every other one.
void BM_OptimizeVertices(benchmark::State& state) {
  const double tolerance = double(state.range(0)) / 100;
  for (auto _ : state)
    benchmark::DoNotOptimize(terrakit::optimizeVerticesGeoJsonAsync(circles(), tolerance).result());
}
BENCHMARK(BM_OptimizeVertices)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
