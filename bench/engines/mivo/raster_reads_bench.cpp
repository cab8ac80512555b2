// Tile and preview reads of an 8192 × 8192 RGB raster through the binding: on the Mercator plane
// as stored, and reprojected from UTM; each with and without an overview pyramid.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/mivo/mivo_native.h"

namespace {

using terrakit::MivoNative;

constexpr int kSide = 8192;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// An RGB GeoTIFF of smooth gradients, written once per process and kind.
QString raster(int epsg, bool overviews) {
  const QString path = folder().filePath(QStringLiteral("r%1_%2.tif").arg(epsg).arg(overviews));
  if (QFile::exists(path)) return path;
  GDALAllRegister();
  const char* opts[] = {"TILED=YES", "COMPRESS=DEFLATE", "PHOTOMETRIC=RGB", nullptr};
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), kSide,
                               kSide, 3, GDT_Byte, const_cast<char**>(opts));
  double gt[6] = {epsg == 3857 ? 12900000.0 : 400000.0, 1, 0,
                  epsg == 3857 ? 3500000.0 : 3400000.0, 0, -1};
  GDALSetGeoTransform(ds, gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, epsg);
  GDALSetSpatialRef(ds, srs);
  OSRDestroySpatialReference(srs);
  std::vector<uint8_t> row(kSide);
  for (int b = 1; b <= 3; ++b)
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) row[size_t(x)] = uint8_t((x * b + y) >> 5);
      if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, y, kSide, 1, row.data(), kSide, 1,
                       GDT_Byte, 0, 0) != CE_None)
        std::abort();  // the fixture could not be written: no figure would mean anything
    }
  GDALClose(ds);
  if (overviews) MivoNative::instance().rasterBuildOverviews(path);
  return path;
}

// args: EPSG code, overviews (0/1), level (a tile covers 256 · 2^level source pixels).
void BM_Tile(benchmark::State& state) {
  auto& n = MivoNative::instance();
  const int level = int(state.range(2));
  const QString path = raster(int(state.range(0)), state.range(1) != 0);
  auto r = n.rasterOpen(path);
  const int w = n.rasterWidth(r), h = n.rasterHeight(r);
  const int extent = 256 << level;
  int i = 0;
  for (auto _ : state) {
    const int tiles = std::max(1, std::min(w, h) / extent);
    const int sx = (i % tiles) * extent, sy = ((i / tiles) % tiles) * extent;
    ++i;
    const int sw = std::min(extent, w - sx), sh = std::min(extent, h - sy);
    benchmark::DoNotOptimize(
        n.readRgbaWindow(r, sx, sy, sw, sh, std::max(1, sw >> level), std::max(1, sh >> level)));
  }
  n.rasterClose(r);
}
BENCHMARK(BM_Tile)->ArgsProduct({{3857, 32650}, {0, 1}, {0, 3, 5}})->Unit(benchmark::kMillisecond);

void BM_Preview(benchmark::State& state) {
  const QString path = raster(int(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(MivoNative::instance().loadRasterPreview(path));
}
BENCHMARK(BM_Preview)->ArgsProduct({{3857, 32650}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
