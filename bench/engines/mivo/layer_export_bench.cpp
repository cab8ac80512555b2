// Export of a large boundary layer, as a country layer of 250 features holds it: three features
// of 1.5 million vertices each (one country's coastline in a detailed data set), the rest of
// 4,000 vertices, 5.0 million vertices in all, a name and a real area per feature.
//
// Two ways into the engine's GeoPackage writer:
//   flat:    the layer's float64 arrays and attribute texts (mivo_export_vector_layer), what the
//            map's export uses;
//   geojson: one GeoJSON FeatureCollection text (mivo_export_vector_str). GDAL's GeoJSON reader
//            refuses one object of more than 200 MB of parsed size unless told otherwise, which
//            each of the three large features exceeds; that was the "导出失败（引擎返回 -2）" of
//            large layers.
//   loaded:  the flat way for the layer loaded from a Web Mercator GeoPackage, written back to
//            that CRS from the source's own coordinates.
// Prints the status, the time and the growth of the resident memory of each. Goals: all write
// all 250 features (status 0); flat within twice the size of the layer's arrays (80 MB) and
// faster than geojson.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mivo.h"
#include "polygon_layers.h"

namespace {

using terrakit::bench::PeakRss;

constexpr int kFeatures = 250;
constexpr int kLarge = 3;
constexpr int kLargeVertices = 1'500'000;
constexpr int kSmallVertices = 4'000;

struct Layer {
  std::vector<double> xy;
  std::vector<uint32_t> ringCounts;
  std::vector<uint32_t> featureRings{0};
  std::string values;  // name and area of each feature, NUL-terminated
  std::vector<uint64_t> offsets;
};

// Wavy rings around a grid of centres in eastern Asia.
const Layer& layer() {
  static const Layer l = [] {
    Layer out;
    for (int f = 0; f < kFeatures; ++f) {
      const int n = f < kLarge ? kLargeVertices : kSmallVertices;
      const double cx = 80 + (f % 25) * 2.0, cy = 20 + (f / 25) * 2.0;
      for (int k = 0; k < n; ++k) {
        const double a = -2 * M_PI * k / n;
        const double r = 0.8 * (1 + 0.1 * std::sin(40 * a + f));
        out.xy.push_back(cx + r * std::cos(a));
        out.xy.push_back(cy + r * std::sin(a));
      }
      out.xy.push_back(out.xy[out.xy.size() - 2 * n]);
      out.xy.push_back(out.xy[out.xy.size() - 2 * n]);
      out.ringCounts.push_back(uint32_t(n + 1));
      out.featureRings.push_back(uint32_t(f + 1));
      out.offsets.push_back(out.values.size());
      out.values += "国家" + std::to_string(f);
      out.values.push_back('\0');
      out.offsets.push_back(out.values.size());
      out.values += std::to_string(123456.789 * (f + 1));
      out.values.push_back('\0');
    }
    return out;
  }();
  return l;
}

std::string collection(const Layer& l) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  char buf[32];
  size_t v = 0;
  for (int f = 0; f < kFeatures; ++f) {
    if (f) out += ',';
    out += R"({"type":"Feature","properties":{"name":")";
    out += l.values.c_str() + l.offsets[2 * f];
    out += R"(","area":)";
    out += l.values.c_str() + l.offsets[2 * f + 1];
    out += R"(},"geometry":{"type":"Polygon","coordinates":[[)";
    for (uint32_t k = 0; k < l.ringCounts[f]; ++k, ++v) {
      if (k) out += ',';
      out += '[';
      out.append(buf, std::to_chars(buf, buf + sizeof buf, l.xy[2 * v]).ptr);
      out += ',';
      out.append(buf, std::to_chars(buf, buf + sizeof buf, l.xy[2 * v + 1]).ptr);
      out += ']';
    }
    out += "]]}}";
  }
  out += "]}";
  return out;
}

std::string target(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/terrakit-bench-" + std::to_string(::getpid()) + "-" +
         name + ".gpkg";
}

void report(benchmark::State& state, const char* way, int32_t status, double seconds,
            const PeakRss& rss) {
  state.counters["status"] = status;
  state.counters["growth_MiB"] = rss.growthMiB();
  std::printf("%-8s status %d  %.2f s  +%.0f MiB\n", way, status, seconds, rss.growthMiB());
}

void BM_ExportFlat(benchmark::State& state) {
  const Layer& l = layer();
  const char* names[] = {"name", "area"};
  MivoExportLayerC c{};
  c.xy = l.xy.data();
  c.vertex_count = l.xy.size() / 2;
  c.ring_counts = l.ringCounts.data();
  c.ring_count = l.ringCounts.size();
  c.feature_ring_offsets = l.featureRings.data();
  c.feature_count = kFeatures;
  c.geometry_kind = 2;
  c.field_count = 2;
  c.field_names = names;
  c.value_text = l.values.data();
  c.value_text_size = l.values.size();
  c.value_offsets = l.offsets.data();
  const std::string out = target("flat");
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status =
        mivo_export_vector_layer(&c, out.c_str(), "GPKG", "EPSG:4326", nullptr, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    report(state, "flat", status, s, rss);
  }
  std::remove(out.c_str());
}

void BM_ExportGeoJson(benchmark::State& state) {
  const std::string text = collection(layer());
  const std::string out = target("geojson");
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status = mivo_export_vector_str(text.c_str(), out.c_str(), "GPKG", "EPSG:4326");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    report(state, "geojson", status, s, rss);
  }
  std::remove(out.c_str());
}

// The same layer loaded from a Web Mercator GeoPackage and written back to that CRS with its
// source named: every feature is found unchanged in the source and written with the source's
// own coordinates.
void BM_ExportLoadedLayer(benchmark::State& state) {
  const Layer& l = layer();
  const char* names[] = {"name", "area"};
  MivoExportLayerC c{};
  c.xy = l.xy.data();
  c.vertex_count = l.xy.size() / 2;
  c.ring_counts = l.ringCounts.data();
  c.ring_count = l.ringCounts.size();
  c.feature_ring_offsets = l.featureRings.data();
  c.feature_count = kFeatures;
  c.geometry_kind = 2;
  c.field_count = 2;
  c.field_names = names;
  c.value_text = l.values.data();
  c.value_text_size = l.values.size();
  c.value_offsets = l.offsets.data();
  const std::string source = target("source");
  if (mivo_export_vector_layer(&c, source.c_str(), "GPKG", "EPSG:3857", nullptr, nullptr) != 0) {
    state.SkipWithError("source not written");
    return;
  }
  MivoCompactVectorC* loaded = mivo_load_vector_compact_ex(source.c_str(), 0, 4326, 0, 0, 0);
  if (!loaded) {
    state.SkipWithError("source not loaded");
    return;
  }
  c.xy = loaded->xy;
  c.vertex_count = loaded->vertex_count;
  c.ring_counts = loaded->ring_counts;
  c.ring_holes = loaded->ring_holes;
  c.ring_count = loaded->ring_count;
  c.feature_ring_offsets = loaded->feature_ring_offsets;
  c.feature_count = loaded->feature_count;
  c.field_count = 0;  // the values are the flat case's; here the geometry is what is measured
  c.source_path = source.c_str();
  c.source_layer = 0;
  c.source_fids = loaded->src_fid;
  const std::string out = target("loaded");
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status =
        mivo_export_vector_layer(&c, out.c_str(), "GPKG", "EPSG:3857", nullptr, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    report(state, "loaded", status, s, rss);
  }
  mivo_compact_vector_free(loaded);
  std::remove(out.c_str());
  std::remove(source.c_str());
}

BENCHMARK(BM_ExportFlat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportLoadedLayer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportGeoJson)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
