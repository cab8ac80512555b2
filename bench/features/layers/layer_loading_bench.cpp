// Opening the layer g (199,809 polygons of 51 positions, the whole-layer benchmarks' layer) as
// the user waits for it: from the open call to the layer inserted into a shown 1280 x 720 map
// view and drawn once, for shapefile, GeoPackage and FlatGeobuf, beside GDAL's plain feature
// loop over the same file (each feature read and its geometry exported as WKB, nothing kept) and
// its column-oriented (Arrow) read. The data sets are written once into a cache folder, by
// default <temp>/terrakit-bench-vector, or the folder named by TERRAKIT_BENCH_DATA.
//
// Prints, per format, the medians of the runs (three each, taken in turn so that a busy moment of
// the machine favours none):
//   load gpkg g 1.23 s (raw loop 0.98 s)
// and the table of ratios and peak resident memory; then how long the engine's read of the
// GeoPackage runs on once its cancel flag is set (goal: under 0.5 s). Goal: load at most 1.5x the
// raw loop for each format.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_recordbatch.h>
#include <ogr_srs_api.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWindow>
#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "features/layers/layer_loading.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_view.h"
#include "mivo.h"
#include "ogr_polygons.h"
#include "polygon_layers.h"
#include "screen/open/map_opening.h"

namespace {

using terrakit::bench::PeakRss;

// The layer g of the whole-layer benchmarks: 199,809 rings of 51 positions (50 distinct).
constexpr int kFeatures = 199809;
const terrakit::bench::RingGrid kGrid{448, 110, 22, 0.01, 0.004, 50};

struct Format {
  const char* label;
  const char* shortName;
  const char* driver;
  const char* file;
};
const Format kFormats[] = {{"shapefile", "shp", "ESRI Shapefile", "g.shp"},
                           {"geopackage", "gpkg", "GPKG", "g.gpkg"},
                           {"flatgeobuf", "fgb", "FlatGeobuf", "g.fgb"}};

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-vector")
                       : QString::fromLocal8Bit(env);
}

QString pathOf(const Format& f) { return dataDir() + u'/' + QString::fromLatin1(f.file); }

// The rings of g on their grid over south-east China, with an id and a name each.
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
  const terrakit::bench::RingGrid& grid = kGrid;
  for (int i = 0; i < kFeatures; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(feature, 0, i);
    OGR_F_SetFieldString(feature, 1, ("小班 " + std::to_string(i)).c_str());
    terrakit::bench::writeRingFeature(layer, feature, grid.ring(i));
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
  std::vector<double> runs;
  double seconds = 0;  // the median of the runs
  double peakMiB = 0;
  double growthMiB = 0;
};
std::map<std::string, Result> results;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void record(benchmark::State& state, const std::string& key, double seconds, const PeakRss& rss) {
  Result& r = results[key];
  r.runs.push_back(seconds);
  r.seconds = median(r.runs);
  r.peakMiB = std::max(r.peakMiB, rss.peakMiB());
  r.growthMiB = std::max(r.growthMiB, rss.growthMiB());
  state.counters["peak_rss_MiB"] = rss.peakMiB();
  state.counters["rss_growth_MiB"] = rss.growthMiB();
}

// A shown map view of the workbench's size, with nothing in it.
struct ShownMap {
  terrakit::MapViewBus bus;
  terrakit::MapView view{bus.params()};

  ShownMap() {
    view.state().render()._engineFactory = {};  // the CPU painters, as without a GPU
    view.resize(1280, 720);
    view.show();
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < by)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
};

// The open as the map runs it: read on the loader's workers, the layer inserted, fitted and its
// statistics pushed on this (the UI) thread, then the view drawn once.
void fullLoad(benchmark::State& state, const Format& f) {
  const QString path = pathOf(f);
  for (auto _ : state) {
    ShownMap shown;
    terrakit::MapViewState& map = shown.view.state();
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    QFuture<bool> opened = loadVectorLayer(map, path, 0);
    while (!opened.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const bool ok = opened.result();
    QCoreApplication::processEvents();
    const QPixmap drawn = shown.view.grab();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    if (!ok || map.layers().isEmpty() || drawn.isNull()) state.SkipWithError("not loaded");
    state.SetIterationTime(s);
    record(state, std::string(f.label) + "/load", s, rss);
  }
}

// GDAL's plain feature loop: every feature read and its geometry exported as ISO WKB into a
// reused buffer, nothing kept.
void rawLoop(benchmark::State& state, const Format& f) {
  const QByteArray path = pathOf(f).toUtf8();
  for (auto _ : state) {
    PeakRss rss;
    rss.start();
    const auto t0 = std::chrono::steady_clock::now();
    GDALDatasetH ds =
        GDALOpenEx(path.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    std::vector<unsigned char> wkb;
    int64_t rows = 0;
    size_t bytes = 0;
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
      if (OGRGeometryH g = OGR_F_GetGeometryRef(feature)) {
        wkb.resize(size_t(OGR_G_WkbSizeEx(g)));
        OGR_G_ExportToIsoWkb(g, wkbNDR, wkb.data());
        bytes += wkb.size();
      }
      OGR_F_Destroy(feature);
      ++rows;
    }
    GDALClose(ds);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rss.stop();
    benchmark::DoNotOptimize(bytes);
    if (rows != kFeatures) state.SkipWithError("wrong row count");
    state.SetIterationTime(s);
    record(state, std::string(f.label) + "/raw", s, rss);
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
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GDALAllRegister();
  for (const Format& f : kFormats) writeDataSet(f);
  // The three of each format in turn: raw loop, load, Arrow read, three times over.
  for (const Format& f : kFormats) {
    for (int round = 0; round < 3; ++round) {
      benchmark::RegisterBenchmark((std::string("RawLoop/") + f.label).c_str(),
                                   [&f](benchmark::State& s) { rawLoop(s, f); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      benchmark::RegisterBenchmark((std::string("Load/") + f.label).c_str(),
                                   [&f](benchmark::State& s) { fullLoad(s, f); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
      benchmark::RegisterBenchmark((std::string("ArrowRead/") + f.label).c_str(),
                                   [&f](benchmark::State& s) { arrowRead(s, f, 1024); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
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

  std::printf("\n");
  for (const Format& f : kFormats) {
    const Result& load = results[std::string(f.label) + "/load"];
    const Result& raw = results[std::string(f.label) + "/raw"];
    if (load.seconds == 0) continue;
    std::printf("load %s g %.2f s (raw loop %.2f s)\n", f.shortName, load.seconds, raw.seconds);
  }
  std::printf("\n%-11s %10s %10s %10s %8s %8s %12s %12s\n", "format", "load ms", "raw ms",
              "arrow ms", "load/raw", "goal", "load peak", "raw peak");
  for (const Format& f : kFormats) {
    const Result& load = results[std::string(f.label) + "/load"];
    const Result& raw = results[std::string(f.label) + "/raw"];
    const Result& arrow = results[std::string(f.label) + "/arrow"];
    if (load.seconds == 0 || raw.seconds == 0) continue;
    std::printf("%-11s %10.0f %10.0f %10.0f %8.2f %8s %9.0f MiB %9.0f MiB\n", f.label,
                load.seconds * 1e3, raw.seconds * 1e3, arrow.seconds * 1e3,
                load.seconds / raw.seconds, load.seconds / raw.seconds <= 1.5 ? "<=1.5" : "OVER",
                load.peakMiB, raw.peakMiB);
  }
  std::printf(
      "(medians of three; load = open call to the layer inserted into a shown map view and drawn "
      "once; raw loop = GDAL's OGR_L_GetNextFeature + ISO WKB export of each geometry; arrow = "
      "GDAL's Arrow read in batches of 1024; peak = resident memory)\n");
  if (const auto it = results.find("geopackage/cancel"); it != results.end())
    std::printf(
        "cancel: the engine read of the GeoPackage ended %.0f ms after its cancel flag "
        "was set (worst run; goal < 500 ms)\n",
        it->second.seconds * 1e3);
  return 0;
}
