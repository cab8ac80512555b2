// What the user waits for when a large raster is on the map: from the moment its tile layer is
// made until every tile the view wants is decoded and cached (the view then shows full
// resolution everywhere), and one canvas paint of the layer with all its tiles cached while
// the map pans (layout and drawing, as the map canvas does on every frame).
//
// Two rasters of 10,000 × 10,000 pixels with internal overviews, on the map's plane (Web
// Mercator), written once with GDAL into a cache folder (by default
// <temp>/terrakit-bench-raster, or the folder named by TERRAKIT_BENCH_DATA): an RGB image drawn
// by a GeoTiffLayer and a Float32 DEM drawn by an ElevationLayer (terrain ramp, hillshade). The
// whole raster is in a 1280 × 720 view.
//
// Prints `tiff full view 0.30 s, pan frame 6.0 ms` and `elev full view 0.45 s, pan frame 6.5 ms`.
// Goal on 2 cores: full view ≤ 0.6 s, pan frame ≤ 16 ms.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "features/raster/elevation_layer.h"
#include "features/raster/elevation_lut.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_layer.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_worker.h"

namespace {

using namespace terrakit;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 10000;
constexpr double kEarthRadius = 6378137;
const QSize kView(1280, 720);
constexpr int kPanFrames = 60;

QString dataDir() {
  const QByteArray env = qgetenv("TERRAKIT_BENCH_DATA");
  return env.isEmpty() ? QDir::tempPath() + QStringLiteral("/terrakit-bench-raster")
                       : QString::fromLocal8Bit(env);
}

// 102°E–103°E, 29°N–30°N on the map's plane.
double mercX(double lon) { return lon * kEarthRadius * std::numbers::pi / 180; }
double mercY(double lat) {
  return kEarthRadius * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
}

// Writes `bands` bands of `type` whose value at (band, x, y) is `value`, with overviews.
bool writeRaster(const QString& path, int bands, GDALDataType type,
                 const std::function<double(int, int, int)>& value) {
  if (QFileInfo::exists(path)) return true;
  QDir().mkpath(dataDir());
  std::fprintf(stderr, "writing %s ...\n", qPrintable(path));
  const QByteArray part = (path + QStringLiteral(".part.tif")).toUtf8();
  const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", "BIGTIFF=IF_SAFER",
                           bands == 3 ? "PHOTOMETRIC=RGB" : nullptr, nullptr};
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), part.constData(), kSide, kSide, bands,
                               type, const_cast<char**>(options));
  if (!ds) return false;
  double gt[6] = {mercX(102), (mercX(103) - mercX(102)) / kSide, 0, mercY(30),
                  0,          -(mercY(30) - mercY(29)) / kSide};
  GDALSetGeoTransform(ds, gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 3857);
  GDALSetSpatialRef(ds, srs);
  OSRDestroySpatialReference(srs);
  bool ok = true;
  constexpr int kRows = 256;
  std::vector<double> rows(size_t(kSide) * kRows);
  for (int b = 1; b <= bands && ok; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    for (int y0 = 0; y0 < kSide && ok; y0 += kRows) {
      const int n = std::min(kRows, kSide - y0);
      for (int r = 0; r < n; ++r)
        for (int x = 0; x < kSide; ++x) rows[size_t(r) * kSide + x] = value(b, x, y0 + r);
      ok = GDALRasterIO(band, GF_Write, 0, y0, kSide, n, rows.data(), kSide, n, GDT_Float64, 0,
                        0) == CE_None;
    }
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

double height(int x, int y) {
  return 1500 + 600 * std::sin(x / 310.0) * std::cos(y / 470.0) +
         300 * std::sin((x + 2 * y) / 1700.0) + 100 * std::cos((3 * x - y) / 90.0);
}

const QString& rgbPath() {
  static const QString p = dataDir() + QStringLiteral("/rgb_10000_3857.tif");
  return p;
}
const QString& demPath() {
  static const QString p = dataDir() + QStringLiteral("/dem_layer_10000_3857.tif");
  return p;
}

template <typename T>
T await(const QFuture<T>& f) {
  while (!f.isFinished())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return f.result();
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

std::map<std::string, std::vector<double>> samples;  // per "kind/what", milliseconds

const std::array<double, 4> kBounds{102 * std::numbers::pi / 180, mercY(29) / kEarthRadius,
                                    103 * std::numbers::pi / 180, mercY(30) / kEarthRadius};

// The whole raster in the view, as a fit leaves it.
MapViewport wholeView() {
  const double scale = 0.95 * std::min(kView.width() / (kBounds[2] - kBounds[0]),
                                       kView.height() / (kBounds[3] - kBounds[1]));
  return {{(kBounds[0] + kBounds[2]) / 2, (kBounds[1] + kBounds[3]) / 2}, scale, 0, QSizeF(kView)};
}

bool allCached(const RasterTileLayer& layer) {
  for (const QString& key : layer.visibleKeys())
    if (!layer.isCached(key)) return false;
  return true;
}

// Lays the layer out whenever it asks, as the canvas does, until every wanted tile is cached.
void fillView(RasterTileLayer& layer, const MapViewport& view) {
  bool again = true;
  QObject::connect(&layer, &RasterTileLayer::repaintNeeded, [&] { again = true; });
  while (true) {
    if (again) {
      again = false;
      layer.layout(kBounds, view);
      if (allCached(layer) && !layer.visibleKeys().isEmpty()) break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  QObject::disconnect(&layer, &RasterTileLayer::repaintNeeded, nullptr, nullptr);
}

// One frame of a pan: the layout for the moved view and the paint of the whole canvas.
double panFrame(RasterTileLayer& layer, QImage& canvas, int frame) {
  MapViewport v = wholeView();
  v.focus += QPointF((frame % 10) * 2 / v.scale, (frame % 7) * 2 / v.scale);
  const auto t0 = Clock::now();
  const RasterTilePainter painter = layer.layout(kBounds, v);
  QPainter p(&canvas);
  p.fillRect(canvas.rect(), QColor::fromRgba(0xFFEAF3FF));
  painter.paint(p, QSizeF(kView));
  p.end();
  return since(t0);
}

template <typename Layer>
void run(benchmark::State& state, const std::string& kind,
         const std::function<void(Layer&)>& setInputs) {
  QImage canvas(kView, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Layer layer;
    setInputs(layer);
    fillView(layer, wholeView());
    const double full = since(t0);
    std::vector<double> frames;
    for (int i = 0; i < kPanFrames; ++i) frames.push_back(panFrame(layer, canvas, i));
    state.SetIterationTime(full / 1e3);
    state.counters["tiles"] = double(layer.cachedKeys().size());
    state.counters["pan_ms"] = median(frames);
    samples[kind + "/full"].push_back(full);
    auto& all = samples[kind + "/pan"];
    all.insert(all.end(), frames.begin(), frames.end());
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // the engine binding finds libmivo beside the program
  GDALAllRegister();
  const bool written =
      writeRaster(rgbPath(), 3, GDT_Byte,
                  [](int b, int x, int y) {
                    const double h = (height(x, y) - 700) / 1600 * 255;
                    return std::clamp(b == 1 ? h : b == 2 ? 255 - h : (x ^ y) % 256, 0.0, 255.0);
                  }) &&
      writeRaster(demPath(), 1, GDT_Float32, [](int, int x, int y) { return height(x, y); });
  if (!written) {
    std::fprintf(stderr, "cannot write the rasters into %s\n", qPrintable(dataDir()));
    return 1;
  }
  // The sources are open before the layers are made, as on the map.
  std::shared_ptr<GeoTiffSource> tiff = await(GeoTiffSource::open(rgbPath()));
  std::shared_ptr<ElevationSource> dem = await(ElevationSource::open(demPath()));
  QImage previewImage(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  previewImage.fill(Qt::gray);

  benchmark::RegisterBenchmark(
      "GeoTiffLayer/FullView",
      [&](benchmark::State& s) {
        run<GeoTiffLayer>(s, "tiff", [&](GeoTiffLayer& l) { l.setInputs(tiff, previewImage); });
      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("ElevationLayer/FullView",
                               [&](benchmark::State& s) {
                                 run<ElevationLayer>(s, "elev", [&](ElevationLayer& l) {
                                   l.setInputs(dem, QStringLiteral("terrain"), true,
                                               kHillshadeStrength);
                                 });
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n");
  for (const char* kind : {"tiff", "elev"}) {
    const std::string k = kind;
    if (!samples.count(k + "/full")) continue;
    std::printf("%s full view %.2f s, pan frame %.1f ms\n", kind,
                median(samples[k + "/full"]) / 1e3, median(samples[k + "/pan"]));
  }
  std::printf(
      "(medians over the runs; full view from the layer's creation until every tile of a "
      "%d × %d view of the whole %d × %d raster is cached; pan frame = layout + paint of "
      "that view with all tiles cached; goal on 2 cores: full view <= 0.6 s, pan frame <= 16 "
      "ms)\n",
      kView.width(), kView.height(), kSide, kSide);
  tiff->dispose();
  dem->dispose();
  return 0;
}
