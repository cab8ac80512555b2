// Registering a large file as an assistant session's SQL table: 200,000 polygons of 50
// vertices (the most a table may hold) in a GeoPackage, read by the engine, handed back to it as
// the layer's arrays and taken by the engine's spatial SQL, through the background worker as a
// tool runs it. TERRAKIT_BENCH_SQL_TEXT=1 hands the layer over as GeoJSON text instead, as with
// an engine without the array entry. The data set is written once into a cache folder, by
// default <temp>/terrakit-bench-vector, or the folder named by TERRAKIT_BENCH_DATA.
//
// Prints the best whole registration and the engine's read alone, e.g.
//   register 8.10 s (read 0.40 s)
// Goal: register within 10 s on 2 cores.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/agent/headless_source_namespace.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_native.h"
#include "features/map_ops/headless_file_worker.h"
#include "ogr_polygons.h"
#include "polygon_layers.h"

namespace {

constexpr int kFeatures = 200000;
constexpr int kVerticesPerRing = 50;

double bestRegister = 0, bestRead = 0;

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-vector")
                       : QString::fromLocal8Bit(env);
}

QString dataPath() { return dataDir() + QStringLiteral("/headless_stands.gpkg"); }

void keepBest(double& best, double s) { best = best == 0 ? s : std::min(best, s); }

// The grid of forest-stand rings with an id and a name, written under a temporary name and
// renamed, so an interrupted run leaves no half file.
void writeDataSet() {
  const QString path = dataPath();
  if (QFileInfo::exists(path)) return;
  QDir().mkpath(dataDir());
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  const QString part = dataDir() + QStringLiteral("/headless_stands.part.gpkg");
  QFile::remove(part);
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), part.toUtf8().constData(), 0, 0, 0,
                               GDT_Unknown, nullptr);
  if (!ds) std::abort();
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "stands", srs, wkbPolygon, nullptr);
  OSRRelease(srs);
  OGRFieldDefnH id = OGR_Fld_Create("id", OFTInteger);
  OGR_L_CreateField(layer, id, TRUE);
  OGR_Fld_Destroy(id);
  OGRFieldDefnH name = OGR_Fld_Create("name", OFTString);
  OGR_L_CreateField(layer, name, TRUE);
  OGR_Fld_Destroy(name);
  GDALDatasetStartTransaction(ds, TRUE);
  const int side = int(std::ceil(std::sqrt(double(kFeatures))));
  const terrakit::bench::RingGrid g{side, 110, 22, 0.01, 0.004, kVerticesPerRing - 1};
  for (int i = 0; i < kFeatures; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(feature, 0, i);
    OGR_F_SetFieldString(feature, 1, ("小班 " + std::to_string(i)).c_str());
    terrakit::bench::writeRingFeature(layer, feature, g.ring(i));
  }
  GDALDatasetCommitTransaction(ds);
  GDALClose(ds);
  if (!QFile::rename(part, path)) std::abort();
}

// The whole registration as the file-registration tool runs it, waited for on the event loop.
void registerFile(benchmark::State& state) {
  terrakit::HeadlessSourceNamespace ns(QStringLiteral("bench-session"));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    QFuture<terrakit::Json> f = ns.register_(dataPath(), terrakit::AgentCancellationToken());
    // The calling thread sleeps in its event loop as the UI thread would.
    QEventLoop loop;
    QFutureWatcher<terrakit::Json> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(f);
    if (!f.isFinished()) loop.exec();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const terrakit::Json r = f.result();
    if (r.value("ok", false) != true || r.value("feature_count", 0) != kFeatures) {
      state.SkipWithError(r.dump().c_str());
      return;
    }
    state.SetIterationTime(s);
    keepBest(bestRegister, s);
  }
}

// The engine's read of the layer alone, as the worker asks for it.
void readFile(benchmark::State& state) {
  terrakit::MivoNative& engine = terrakit::MivoNative::instance();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const terrakit::CompactVector cv = engine.loadVectorCompact(dataPath(), 0, 4326, 2'000'000);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cv.featureCount != kFeatures) {
      state.SkipWithError("wrong feature count");
      return;
    }
    state.SetIterationTime(s);
    keepBest(bestRead, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the engine binding finds libmivo beside the program
  terrakit::installHeadlessFileWorker();
  const bool textPath = std::getenv("TERRAKIT_BENCH_SQL_TEXT") != nullptr;
  terrakit::MivoNative::forceGeoJsonPathForTesting(textPath);
  writeDataSet();
  benchmark::RegisterBenchmark("headless/read", readFile)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("headless/register", registerFile)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%sregister %.2f s (read %.2f s)\n", textPath ? "(GeoJSON text) " : "",
              bestRegister, bestRead);
  std::printf("goal: register within 10 s on 2 cores\n");
  return 0;
}
