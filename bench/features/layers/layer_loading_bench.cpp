// Full load of a large polygon layer into LayerData, against a plain GDAL Arrow-stream read of
// the same file, for shapefile, GeoPackage and FlatGeobuf. The data sets (200,000 polygons of
// 50 vertices, 10 million vertices) are written once into a cache folder, by default
// <temp>/terrakit-bench-vector, or the folder named by TERRAKIT_BENCH_DATA.
//
// Prints, per format, the ratio full load / Arrow read and the peak resident memory of each,
// and how long the engine's read of the 10-million-vertex GeoPackage runs on once its cancel
// flag is set (goal: under 0.5 s).
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_recordbatch.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "features/layers/layer_loading.h"
#include "mivo.h"
#include "polygon_layers.h"

namespace {

using terrakit::bench::PeakRss;

constexpr int kFeatures = 200000;
constexpr int kVerticesPerRing = 50;

struct Format {
  const char* label;
  const char* driver;
  const char* file;
};
const Format kFormats[] = {{"shapefile", "ESRI Shapefile", "polygons.shp"},
                           {"geopackage", "GPKG", "polygons.gpkg"},
                           {"flatgeobuf", "FlatGeobuf", "polygons.fgb"}};

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-vector")
                       : QString::fromLocal8Bit(env);
}

QString pathOf(const Format& f) { return dataDir() + u'/' + QString::fromLatin1(f.file); }

// 200,000 closed rings of 50 vertices on a grid over south-east China, with an id and a name.
void writeDataSet(const Format& f) {
  const QString path = pathOf(f);
  if (QFileInfo::exists(path)) return;
  QDir().mkpath(dataDir());
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  const QByteArray p =
      (path + QStringLiteral(".part") + QFileInfo(path).suffix().prepend(u'.')).toUtf8();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName(f.driver), p.constData(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "polygons", srs, wkbPolygon, nullptr);
  OSRRelease(srs);
  OGRFieldDefnH id = OGR_Fld_Create("id", OFTInteger);
  OGR_L_CreateField(layer, id, TRUE);
  OGR_Fld_Destroy(id);
  OGRFieldDefnH name = OGR_Fld_Create("name", OFTString);
  OGR_Fld_SetWidth(name, 24);
  OGR_L_CreateField(layer, name, TRUE);
  OGR_Fld_Destroy(name);
  GDALDatasetStartTransaction(ds, TRUE);
  const int side = int(std::ceil(std::sqrt(double(kFeatures))));
  const terrakit::bench::RingGrid grid{side, 110, 22, 0.01, 0.004, kVerticesPerRing - 1};
  for (int i = 0; i < kFeatures; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(feature, 0, i);
    OGR_F_SetFieldString(feature, 1, ("小班 " + std::to_string(i)).c_str());
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto& [x, y] : grid.ring(i)) OGR_G_AddPoint_2D(ring, x, y);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, ring);
    OGR_F_SetGeometryDirectly(feature, polygon);
    if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) std::abort();
    OGR_F_Destroy(feature);
  }
  GDALDatasetCommitTransaction(ds);
  GDALClose(ds);
  // Written under a temporary name and renamed, so an interrupted run leaves no half file.
  const QString written = QString::fromUtf8(p);
  const QString base = written.left(written.lastIndexOf(u'.'));
  for (const QString& ext :
       {QStringLiteral("shp"), QStringLiteral("shx"), QStringLiteral("dbf"), QStringLiteral("prj"),
        QStringLiteral("cpg"), QStringLiteral("gpkg"), QStringLiteral("fgb")}) {
    const QString from = base + u'.' + ext;
    if (!QFileInfo::exists(from)) continue;
    const QString to = path.left(path.lastIndexOf(u'.')) + u'.' + ext;
    QFile::remove(to);
    QFile::rename(from, to);
  }
}

struct Result {
  double seconds = 0;
  double peakMiB = 0;
  double growthMiB = 0;
};
std::map<std::string, Result> results;

void record(benchmark::State& state, const std::string& key, double seconds, const PeakRss& rss) {
  Result& r = results[key];
  r.seconds = r.seconds == 0 ? seconds : std::min(r.seconds, seconds);
  r.peakMiB = std::max(r.peakMiB, rss.peakMiB());
  r.growthMiB = std::max(r.growthMiB, rss.growthMiB());
  state.counters["peak_rss_MiB"] = rss.peakMiB();
  state.counters["rss_growth_MiB"] = rss.growthMiB();
}

void fullLoad(benchmark::State& state, const Format& f) {
  const QString path = pathOf(f);
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    auto loaded = terrakit::loadLayerDataAsync(path, 0).result();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    if (loaded.first.featureCount != kFeatures) state.SkipWithError("wrong feature count");
    benchmark::DoNotOptimize(loaded);
    state.SetIterationTime(s);
    record(state, std::string(f.label) + "/load", s, rss);
  }
}

// GDAL's column-oriented read of every batch, nothing converted. `batch` 0 keeps GDAL's
// default batch size.
void arrowRead(benchmark::State& state, const Format& f, int batch) {
  const QByteArray path = pathOf(f).toUtf8();
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    GDALDatasetH ds =
        GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    const std::string size = "MAX_FEATURES_IN_BATCH=" + std::to_string(batch);
    const char* options[] = {"INCLUDE_FID=YES", batch > 0 ? size.c_str() : nullptr, nullptr};
    ArrowArrayStream stream;
    if (!OGR_L_GetArrowStream(layer, &stream, const_cast<char**>(options))) std::abort();
    ArrowSchema schema;
    stream.get_schema(&stream, &schema);
    int64_t rows = 0;
    for (;;) {
      ArrowArray array;
      if (stream.get_next(&stream, &array) != 0 || !array.release) break;
      rows += array.length;
      array.release(&array);
    }
    schema.release(&schema);
    stream.release(&stream);
    GDALClose(ds);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    if (rows != kFeatures) state.SkipWithError("wrong row count");
    state.SetIterationTime(s);
    record(state, std::string(f.label) + (batch > 0 ? "/arrow" : "/arrow_default"), s, rss);
  }
}

// Starts an engine load of the GeoPackage on its own thread, sets the thread's cancel flag
// `state.range(0)` ms into it and times how long the load runs on after that.
void cancelLoad(benchmark::State& state) {
  const QByteArray path = pathOf(kFormats[1]).toUtf8();
  for (auto _ : state) {
    volatile int32_t flag = 0;
    std::atomic<bool> started{false};
    MivoCompactVectorC* record = nullptr;
    std::chrono::steady_clock::time_point ended;
    std::thread loader([&] {
      mivo_set_load_cancel_flag(&flag);
      started = true;
      record = mivo_load_vector_compact_ex(path.constData(), 0, 4326, 0, 0, 0);
      ended = std::chrono::steady_clock::now();
      mivo_set_load_cancel_flag(nullptr);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    const auto cancelled = std::chrono::steady_clock::now();
    flag = 1;
    loader.join();
    if (record) {
      mivo_compact_vector_free(record);
      state.SkipWithError("the load ended before the cancel");
      continue;
    }
    const double s = std::chrono::duration<double>(ended - cancelled).count();
    state.SetIterationTime(s);
    state.counters["after_cancel_ms"] = s * 1e3;
    Result& r = results["geopackage/cancel"];
    r.seconds = std::max(r.seconds, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  GDALAllRegister();
  for (const Format& f : kFormats) writeDataSet(f);
  for (const Format& f : kFormats) {
    // Alternate the two, so that a busy moment of the machine does not favour either.
    benchmark::RegisterBenchmark((std::string("ArrowRead/") + f.label).c_str(),
                                 [&f](benchmark::State& s) { arrowRead(s, f, 1024); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("FullLoad/") + f.label).c_str(),
                                 [&f](benchmark::State& s) { fullLoad(s, f); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("ArrowReadDefaultBatch/") + f.label).c_str(),
                                 [&f](benchmark::State& s) { arrowRead(s, f, 0); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  for (int64_t after : {20, 100, 250})
    benchmark::RegisterBenchmark("CancelLoad/geopackage", cancelLoad)
        ->Arg(after)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-11s %10s %10s %10s %8s %8s %12s %12s\n", "format", "load ms", "arrow ms",
              "arrow* ms", "ratio", "ratio*", "load peak", "arrow peak");
  for (const Format& f : kFormats) {
    const Result& load = results[std::string(f.label) + "/load"];
    const Result& arrow = results[std::string(f.label) + "/arrow"];
    const Result& arrowDefault = results[std::string(f.label) + "/arrow_default"];
    if (load.seconds == 0 || arrow.seconds == 0) continue;
    std::printf("%-11s %10.0f %10.0f %10.0f %8.2f %8.2f %9.0f MiB %9.0f MiB\n", f.label,
                load.seconds * 1e3, arrow.seconds * 1e3, arrowDefault.seconds * 1e3,
                load.seconds / arrow.seconds,
                arrowDefault.seconds > 0 ? load.seconds / arrowDefault.seconds : 0.0, load.peakMiB,
                arrow.peakMiB);
  }
  std::printf(
      "(best of the runs; ratio = full load to LayerData / GDAL Arrow read with the loader's "
      "batch size of 1024 features; * = GDAL's default batch size; peak = resident memory)\n");
  if (const auto it = results.find("geopackage/cancel"); it != results.end())
    std::printf(
        "cancel: the engine read of the GeoPackage ended %.0f ms after its cancel flag "
        "was set (worst run; goal < 500 ms)\n",
        it->second.seconds * 1e3);
  return 0;
}
