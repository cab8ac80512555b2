// What the user waits for when a large DEM is opened and drawn: ElevationSource::open (the
// worker starts, binds the engine, opens the file and reads the 512-pixel sample; the
// statistics are made) and single height tiles read through the worker at levels 0 and 3, each
// from the request to its answer on the UI thread.
//
// The DEM is 10,000 × 10,000 Float32 heights with internal overviews, written once with GDAL
// into a cache folder (by default <temp>/terrakit-bench-raster, or the folder named by
// TERRAKIT_BENCH_DATA). Two copies: one in WGS 84, as DEMs usually come, which the engine
// serves through a Mercator view, and one already on the map's plane (Web Mercator).
//
// Prints `dem open 180 ms`, `tile L0 median 2.1 ms`, `tile L3 median 2.4 ms` per copy.
// Goal on 2 cores: open ≤ 300 ms, tiles ≤ 4 ms median.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "features/raster/elevation_source.h"
#include "features/raster/raster_worker.h"

namespace {

using terrakit::ElevationSource;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 10000;
constexpr int kTiles = 64;
constexpr double kEarthRadius = 6378137;

struct Dem {
  const char* label;
  const char* file;
  int epsg;
};
const Dem kDems[] = {{"wgs84", "dem_10000_4326.tif", 4326},
                     {"mercator", "dem_10000_3857.tif", 3857}};

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-raster")
                       : QString::fromLocal8Bit(env);
}

QString pathOf(const Dem& d) { return dataDir() + u'/' + QString::fromLatin1(d.file); }

// Hills over 1° × 1° of south-west China (102°E–103°E, 29°N–30°N), heights 500 m to 2500 m.
bool writeDem(const Dem& d) {
  const QString path = pathOf(d);
  if (QFileInfo::exists(path)) return true;
  QDir().mkpath(dataDir());
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  const QByteArray part = (path + QStringLiteral(".part.tif")).toUtf8();
  const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3", "BIGTIFF=IF_SAFER",
                           nullptr};
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), part.constData(), kSide, kSide, 1,
                               GDT_Float32, const_cast<char**>(options));
  if (!ds) return false;
  const auto mercX = [](double lon) { return lon * kEarthRadius * std::numbers::pi / 180; };
  const auto mercY = [](double lat) {
    return kEarthRadius * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
  };
  double gt[6] = {102, 1.0 / kSide, 0, 30, 0, -1.0 / kSide};
  if (d.epsg == 3857) {
    gt[0] = mercX(102);
    gt[1] = (mercX(103) - mercX(102)) / kSide;
    gt[3] = mercY(30);
    gt[5] = -(mercY(30) - mercY(29)) / kSide;
  }
  GDALSetGeoTransform(ds, gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, d.epsg);
  GDALSetSpatialRef(ds, srs);
  OSRDestroySpatialReference(srs);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  GDALSetRasterNoDataValue(band, -9999);
  bool ok = true;
  constexpr int kRows = 256;
  std::vector<float> rows(size_t(kSide) * kRows);
  for (int y0 = 0; y0 < kSide; y0 += kRows) {
    const int n = std::min(kRows, kSide - y0);
    for (int r = 0; r < n; ++r)
      for (int x = 0; x < kSide; ++x) {
        const double y = y0 + r;
        rows[size_t(r) * kSide + x] =
            float(1500 + 600 * std::sin(x / 310.0) * std::cos(y / 470.0) +
                  300 * std::sin((x + 2 * y) / 1700.0) + 100 * std::cos((3 * x - y) / 90.0));
      }
    ok = ok && GDALRasterIO(band, GF_Write, 0, y0, kSide, n, rows.data(), kSide, n, GDT_Float32, 0,
                            0) == CE_None;
  }
  int levels[] = {2, 4, 8, 16, 32, 64};
  ok = ok && GDALBuildOverviews(ds, "AVERAGE", 6, levels, 0, nullptr, nullptr, nullptr) == CE_None;
  GDALClose(ds);
  if (!ok) {
    QFile::remove(QString::fromUtf8(part));
    return false;
  }
  return QFile::rename(QString::fromUtf8(part), path);
}

template <typename T>
T await(const QFuture<T>& f) {
  while (!f.isFinished())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return f.result();
}

void waitForNoWorkers() {
  while (terrakit::rasterWorkerCount() > 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::map<std::string, std::vector<double>> samples;  // per "label/what", milliseconds

void openDem(benchmark::State& state, const Dem& d) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::shared_ptr<ElevationSource> dem = await(ElevationSource::open(pathOf(d)));
    const double ms = since(t0);
    if (!dem->stats()) state.SkipWithError("the DEM opened without statistics");
    state.SetIterationTime(ms / 1e3);
    samples[std::string(d.label) + "/open"].push_back(ms);
    dem.reset();
    waitForNoWorkers();
  }
}

void readTiles(benchmark::State& state, const Dem& d, int level) {
  std::shared_ptr<ElevationSource> dem = await(ElevationSource::open(pathOf(d)));
  const int extent = 256 << level;
  const int columns = (dem->width() + extent - 1) / extent;
  const int rows = (dem->height() + extent - 1) / extent;
  std::mt19937 random(20240601u + unsigned(level));
  std::uniform_int_distribution<int> column(0, columns - 1), row(0, rows - 1);
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < kTiles; ++i) {
      const int tx = column(random), ty = row(random);
      const auto t0 = Clock::now();
      const auto tile = await(dem->readTile(level, tx, ty));
      times.push_back(since(t0));
      if (!tile) state.SkipWithError("a tile read failed");
    }
    const double m = median(times);
    state.SetIterationTime(m / 1e3);
    state.counters["median_ms"] = m;
    auto& all = samples[std::string(d.label) + "/L" + std::to_string(level)];
    all.insert(all.end(), times.begin(), times.end());
  }
  dem.reset();
  waitForNoWorkers();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the engine binding finds libmivo beside the program
  GDALAllRegister();
  for (const Dem& d : kDems) {
    if (!writeDem(d)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(pathOf(d)));
      return 1;
    }
  }
  for (const Dem& d : kDems) {
    benchmark::RegisterBenchmark((std::string("DemOpen/") + d.label).c_str(),
                                 [&d](benchmark::State& s) { openDem(s, d); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    for (int level : {0, 3})
      benchmark::RegisterBenchmark(
          (std::string("DemTiles/") + d.label + "/L" + std::to_string(level)).c_str(),
          [&d, level](benchmark::State& s) { readTiles(s, d, level); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n");
  for (const Dem& d : kDems) {
    const std::string l = d.label;
    if (!samples.count(l + "/open")) continue;
    std::printf("%s (%d × %d Float32, overviews)\n", d.label, kSide, kSide);
    std::printf("  dem open %.0f ms\n", median(samples[l + "/open"]));
    std::printf("  tile L0 median %.1f ms\n", median(samples[l + "/L0"]));
    std::printf("  tile L3 median %.1f ms\n", median(samples[l + "/L3"]));
  }
  std::printf(
      "(medians: open over its runs, the first one with a cold engine binding; tiles over "
      "%d random tiles per run, from the request to the answer on this thread; goal on 2 "
      "cores: open <= 300 ms, tiles <= 4 ms)\n",
      kTiles);
  return 0;
}
