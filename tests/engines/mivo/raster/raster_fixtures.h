#pragma once
// Small rasters made with GDAL for the raster tests.
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <QString>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace terrakit::test {

struct RasterSpec {
  int width = 4;
  int height = 3;
  int bands = 1;
  GDALDataType type = GDT_Byte;
  int epsg = 0;                               // 0: no coordinate system
  std::optional<std::array<double, 6>> gt;    // none: no geotransform
  std::optional<double> nodata;               // on every band
  std::vector<GDALColorInterp> interp;        // per band, when given
  std::vector<std::array<short, 4>> palette;  // colour table of band 1
  std::vector<const char*> options;           // creation options
  // Value of (band, x, y); bands count from 1.
  std::function<double(int, int, int)> value = [](int, int, int) { return 0.0; };
};

// Writes the raster with `driver` (GTiff directly, other drivers through a copy of an in-memory
// raster) and returns whether it worked.
inline bool makeRaster(const QString& path, const RasterSpec& s, const char* driver = "GTiff") {
  GDALAllRegister();
  const bool direct = QByteArray(driver) == "GTiff";
  GDALDriverH drv = GDALGetDriverByName(direct ? "GTiff" : "MEM");
  std::vector<const char*> opts = s.options;
  opts.push_back(nullptr);
  GDALDatasetH ds = GDALCreate(drv, direct ? path.toUtf8().constData() : "", s.width, s.height,
                               s.bands, s.type, direct ? const_cast<char**>(opts.data()) : nullptr);
  if (!ds) return false;
  if (s.gt) {
    std::array<double, 6> gt = *s.gt;
    GDALSetGeoTransform(ds, gt.data());
  }
  if (s.epsg) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, s.epsg);
    GDALSetSpatialRef(ds, srs);
    OSRDestroySpatialReference(srs);
  }
  std::vector<double> row(size_t(s.width));
  for (int b = 1; b <= s.bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    if (s.nodata) GDALSetRasterNoDataValue(band, *s.nodata);
    if (size_t(b) <= s.interp.size())
      GDALSetRasterColorInterpretation(band, s.interp[size_t(b - 1)]);
    if (b == 1 && !s.palette.empty()) {
      GDALColorTableH ct = GDALCreateColorTable(GPI_RGB);
      for (size_t i = 0; i < s.palette.size(); ++i) {
        GDALColorEntry e{s.palette[i][0], s.palette[i][1], s.palette[i][2], s.palette[i][3]};
        GDALSetColorEntry(ct, int(i), &e);
      }
      GDALSetRasterColorTable(band, ct);
      GDALDestroyColorTable(ct);
    }
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) row[size_t(x)] = s.value(b, x, y);
      if (GDALRasterIO(band, GF_Write, 0, y, s.width, 1, row.data(), s.width, 1, GDT_Float64, 0,
                       0) != CE_None)
        return false;
    }
  }
  bool ok = true;
  if (!direct) {
    GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName(driver), path.toUtf8().constData(), ds,
                                       FALSE, nullptr, nullptr, nullptr);
    ok = copy != nullptr;
    if (copy) GDALClose(copy);
  }
  GDALClose(ds);
  return ok;
}

// A projected Float32 DEM (EPSG:3857, 30 m cells, nodata −9999): a ramp rising 2 m a column
// eastwards with a hill of `hill` metres in the middle; `valid` false writes nodata everywhere.
inline RasterSpec hillDemSpec(int width, int height, double hill, bool valid = true) {
  RasterSpec s;
  s.width = width;
  s.height = height;
  s.type = GDT_Float32;
  s.epsg = 3857;
  s.nodata = -9999;
  s.gt = std::array<double, 6>{11'000'000, 30, 0, 3'500'000, 0, -30};
  const double cx = width / 2, cy = height / 2, spread = width * 1.25;
  s.value = [=](int, int x, int y) {
    if (!valid) return -9999.0;
    return 100.0 + 2.0 * x + hill * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / spread);
  };
  return s;
}

}  // namespace terrakit::test
