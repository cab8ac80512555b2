// Raster metadata, handles, RGBA windows and band values. Overviews and DEM products are in
// raster_products.cpp.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine.h"
#include "mivo.h"
#include "raster_open.h"

namespace mivo {
namespace {

using Json = nlohmann::ordered_json;

// Statuses of the window and band reads.
constexpr int32_t kBadArgument = 1;
constexpr int32_t kReadFailed = 2;

// Largest output of one read (pixels); callers read tiles and previews far below it.
constexpr int64_t kMaxOutputPixels = int64_t(1) << 26;

Json box(const std::optional<std::array<double, 4>>& b) {
  if (!b) return nullptr;
  return Json::array({(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
}

// JSON has no NaN or infinity; those nodata values are given as text.
Json nodataOf(GDALRasterBandH band) {
  int has = 0;
  const double v = GDALGetRasterNoDataValue(band, &has);
  if (!has) return nullptr;
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

std::string rasterInfo(const char* path) {
  const auto local = localRasterPath(path);
  if (!local) return {};
  QuietErrors quiet;
  Dataset ds = openLocalRaster(*local);
  if (!ds || GDALGetRasterCount(ds.get()) < 1) return {};
  const Georeference geo = georeference(ds.get());
  GDALRasterBandH first = GDALGetRasterBand(ds.get(), 1);

  Json info;
  info["driver"] = GDALGetDriverShortName(GDALGetDatasetDriver(ds.get()));
  info["width"] = GDALGetRasterXSize(ds.get());
  info["height"] = GDALGetRasterYSize(ds.get());
  info["band_count"] = GDALGetRasterCount(ds.get());
  info["data_type"] = GDALGetDataTypeName(GDALGetRasterDataType(first));
  info["nodata"] = nodataOf(first);
  info["overview_count"] = GDALGetOverviewCount(first);
  Json bands = Json::array();
  for (int i = 1; i <= GDALGetRasterCount(ds.get()); ++i) {
    GDALRasterBandH b = GDALGetRasterBand(ds.get(), i);
    bands.push_back(
        {{"index", i},
         {"data_type", GDALGetDataTypeName(GDALGetRasterDataType(b))},
         {"color_interp", GDALGetColorInterpretationName(GDALGetRasterColorInterpretation(b))},
         {"nodata", nodataOf(b)},
         {"has_color_table", GDALGetRasterColorTable(b) != nullptr}});
  }
  info["bands"] = std::move(bands);
  info["epsg"] = geo.epsg;
  info["crs_name"] = geo.crsName.empty() ? Json(nullptr) : Json(geo.crsName);
  // What an area of the raster is measured in: a projected system's unit (metres per unit), or
  // nothing for a geographic system or none at all.
  OGRSpatialReferenceH crs = GDALGetSpatialRef(ds.get());
  const bool projected = crs && OSRIsProjected(crs);
  info["projected"] = projected;
  info["linear_unit_m"] = projected ? Json(OSRGetLinearUnits(crs, nullptr)) : Json(nullptr);
  if (geo.hasTransform) {
    const auto& t = geo.transform;
    info["geotransform"] = Json::array({t[0], t[1], t[2], t[3], t[4], t[5]});
    info["pixel_size"] = Json::array({std::hypot(t[1], t[4]), std::hypot(t[2], t[5])});
  } else {
    info["geotransform"] = nullptr;
    info["pixel_size"] = nullptr;
  }
  info["gcp_count"] = GDALGetGCPCount(ds.get());
  info["bounds"] = box(geo.bounds);
  info["transform_status"] = geo.status;
  info["bounds_wgs84"] = box(geo.boundsWgs84);
  info["render_bounds_wgs84"] = box(geo.renderWgs84);
  return info.dump();
}

RasterHandle* handleOf(void* raster) { return static_cast<RasterHandle*>(raster); }

bool validWindow(GDALDatasetH ds, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t ow,
                 int32_t oh) {
  const int64_t w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  return sx >= 0 && sy >= 0 && sw > 0 && sh > 0 && ow > 0 && oh > 0 && int64_t(sx) + sw <= w &&
         int64_t(sy) + sh <= h && int64_t(ow) * oh <= kMaxOutputPixels;
}

// Averaging when shrinking, bilinear when enlarging; a same-size read takes the pixels as they
// are. GDAL leaves nodata pixels out of the averages.
GDALRasterIOExtraArg resampling(int32_t sw, int32_t sh, int32_t ow, int32_t oh, bool nearest) {
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  if (nearest || (sw == ow && sh == oh))
    extra.eResampleAlg = GRIORA_NearestNeighbour;
  else if (ow < sw || oh < sh)
    extra.eResampleAlg = GRIORA_Average;
  else
    extra.eResampleAlg = GRIORA_Bilinear;
  return extra;
}

template <typename T>
bool readBand(GDALRasterBandH band, GDALDataType type, int32_t sx, int32_t sy, int32_t sw,
              int32_t sh, int32_t ow, int32_t oh, bool nearest, std::vector<T>& out) {
  out.resize(size_t(ow) * size_t(oh));
  GDALRasterIOExtraArg extra = resampling(sw, sh, ow, oh, nearest);
  return GDALRasterIOEx(band, GF_Read, sx, sy, sw, sh, out.data(), ow, oh, type, 0, 0, &extra) ==
         CE_None;
}

// The value range that maps onto 0..255 for each colour band: 8-bit bands as they are, others
// stretched between the minimum and maximum of the file's band (approximate, from overviews or
// a sample, and leaving nodata out).
void ensureStretch(RasterHandle& r) {
  if (r.stretchReady) return;
  const int sourceBands = GDALGetRasterCount(r.source.get());
  for (size_t k = 0; k < 3; ++k) {
    const int index = r.plan.bands[k];
    GDALRasterBandH view = GDALGetRasterBand(r.reads(), index);
    auto& range = r.stretch[k];
    range = {0, 255};
    if (!view || GDALGetRasterDataType(view) == GDT_Byte) continue;
    GDALRasterBandH band = index <= sourceBands ? GDALGetRasterBand(r.source.get(), index) : view;
    double mm[2] = {0, 0};
    double mean = 0, stddev = 0;
    if (GDALGetRasterStatistics(band, TRUE, FALSE, &mm[0], &mm[1], &mean, &stddev) != CE_None &&
        GDALComputeRasterMinMax(band, TRUE, mm) != CE_None)
      continue;
    if (std::isfinite(mm[0]) && std::isfinite(mm[1])) range = {mm[0], mm[1]};
  }
  r.stretchReady = true;
}

// A shrinking read of a warped view over a file without overviews is warped straight to its
// output size (with overviews the view's own reduced levels are faster); `ds` and the window
// then name that result at its own size. False when the warp fails.
bool shrinkWarped(const RasterHandle& r, GDALDatasetH& ds, Dataset& shrunk, int32_t& sx,
                  int32_t& sy, int32_t& sw, int32_t& sh, int32_t ow, int32_t oh) {
  if (!r.view || (ow >= sw && oh >= sh)) return true;
  if (GDALGetOverviewCount(GDALGetRasterBand(r.source.get(), 1)) > 0) return true;
  shrunk = warpWindow(r, sx, sy, sw, sh, ow, oh);
  if (!shrunk) return false;
  ds = shrunk.get();
  sx = sy = 0;
  sw = ow;
  sh = oh;
  return true;
}

uint8_t toByte(double v, const std::array<double, 2>& range) {
  const double span = range[1] - range[0];
  const double scaled = span > 0 ? (v - range[0]) / span * 255.0 : 128.0;
  return uint8_t(std::clamp(std::lround(scaled), 0L, 255L));
}

int32_t readRgba(RasterHandle& r, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t ow,
                 int32_t oh, uint8_t* out) {
  GDALDatasetH ds = r.reads();
  if (!out || !validWindow(ds, sx, sy, sw, sh, ow, oh)) return kBadArgument;
  QuietErrors quiet;
  Dataset shrunk;
  if (!shrinkWarped(r, ds, shrunk, sx, sy, sw, sh, ow, oh)) return kReadFailed;
  const size_t n = size_t(ow) * size_t(oh);
  const ColourPlan& plan = r.plan;
  GDALRasterBandH first = GDALGetRasterBand(ds, plan.bands[0]);

  // Alpha: the band's mask (an alpha band, a nodata value or a mask file), opaque without one.
  std::vector<uint8_t> alpha(n, 255);
  if (!(GDALGetMaskFlags(first) & GMF_ALL_VALID) &&
      !readBand(GDALGetMaskBand(first), GDT_Byte, sx, sy, sw, sh, ow, oh, true, alpha))
    return kReadFailed;

  if (plan.kind == ColourPlan::kPalette) {
    std::vector<int32_t> index;
    if (!readBand(first, GDT_Int32, sx, sy, sw, sh, ow, oh, true, index)) return kReadFailed;
    for (size_t i = 0; i < n; ++i) {
      const bool known = index[i] >= 0 && size_t(index[i]) < plan.palette.size();
      const std::array<uint8_t, 4> c =
          known ? plan.palette[size_t(index[i])] : std::array<uint8_t, 4>{0, 0, 0, 0};
      out[4 * i] = c[0];
      out[4 * i + 1] = c[1];
      out[4 * i + 2] = c[2];
      out[4 * i + 3] = std::min(alpha[i], c[3]);
    }
    return 0;
  }

  ensureStretch(r);
  const size_t channels = plan.kind == ColourPlan::kRgb ? 3 : 1;
  std::vector<double> values;
  for (size_t k = 0; k < channels; ++k) {
    if (!readBand(GDALGetRasterBand(ds, plan.bands[k]), GDT_Float64, sx, sy, sw, sh, ow, oh, false,
                  values))
      return kReadFailed;
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(values[i])) alpha[i] = 0;
      const uint8_t v = std::isnan(values[i]) ? 0 : toByte(values[i], r.stretch[k]);
      if (channels == 1) {
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = v;
      } else {
        out[4 * i + k] = v;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) out[4 * i + 3] = alpha[i];
  return 0;
}

int32_t readValues(RasterHandle& r, int32_t bandIndex, int32_t sx, int32_t sy, int32_t sw,
                   int32_t sh, int32_t ow, int32_t oh, double* out) {
  GDALDatasetH ds = r.reads();
  if (!out || bandIndex < 1 || bandIndex > GDALGetRasterCount(ds) ||
      !validWindow(ds, sx, sy, sw, sh, ow, oh))
    return kBadArgument;
  QuietErrors quiet;
  Dataset shrunk;
  if (!shrinkWarped(r, ds, shrunk, sx, sy, sw, sh, ow, oh)) return kReadFailed;
  GDALRasterIOExtraArg extra = resampling(sw, sh, ow, oh, false);
  return GDALRasterIOEx(GDALGetRasterBand(ds, bandIndex), GF_Read, sx, sy, sw, sh, out, ow, oh,
                        GDT_Float64, 0, 0, &extra) == CE_None
             ? 0
             : kReadFailed;
}

}  // namespace
}  // namespace mivo

// Every call that reads through GDAL runs inside a source scope: whatever a file names, no
// request leaves the machine (drivers fetch lazily, so reads are covered as well as opens).

char* mivo_get_raster_info(const char* path) {
  return mivo::guarded<char*>(nullptr, [&]() -> char* {
    mivo::SourceScope scope;
    const std::string info = mivo::rasterInfo(path);
    return info.empty() ? nullptr : mivo::makeString(info);
  });
}

void* mivo_open(const char* path) {
  return mivo::guarded<void*>(nullptr, [&]() -> void* {
    mivo::SourceScope scope;
    return mivo::openRasterHandle(path);
  });
}

void mivo_close(void* raster) {
  mivo::guardedVoid([&] {
    mivo::SourceScope scope;
    mivo::QuietErrors quiet;
    delete mivo::handleOf(raster);
  });
}

int32_t mivo_get_width(void* raster) {
  return raster ? GDALGetRasterXSize(mivo::handleOf(raster)->reads()) : 0;
}

int32_t mivo_get_height(void* raster) {
  return raster ? GDALGetRasterYSize(mivo::handleOf(raster)->reads()) : 0;
}

int32_t mivo_read_rgba_resample(void* raster, uint8_t* out, int32_t width, int32_t height) {
  return mivo::guarded<int32_t>(mivo::kReadFailed, [&] {
    if (!raster) return mivo::kBadArgument;
    mivo::SourceScope scope;
    auto& r = *mivo::handleOf(raster);
    return mivo::readRgba(r, 0, 0, GDALGetRasterXSize(r.reads()), GDALGetRasterYSize(r.reads()),
                          width, height, out);
  });
}

int32_t mivo_read_rgba_window(void* raster, int32_t src_x, int32_t src_y, int32_t src_width,
                              int32_t src_height, int32_t out_width, int32_t out_height,
                              uint8_t* out) {
  return mivo::guarded<int32_t>(mivo::kReadFailed, [&] {
    if (!raster) return mivo::kBadArgument;
    mivo::SourceScope scope;
    return mivo::readRgba(*mivo::handleOf(raster), src_x, src_y, src_width, src_height, out_width,
                          out_height, out);
  });
}

int32_t mivo_raster_overview_count(void* raster) {
  return mivo::guarded<int32_t>(0, [&] {
    if (!raster) return 0;
    // The file's own overviews, so a rebuild shows after the handle is reopened.
    return GDALGetOverviewCount(GDALGetRasterBand(mivo::handleOf(raster)->source.get(), 1));
  });
}

int32_t mivo_read_band_f64(void* raster, int32_t band, int32_t src_x, int32_t src_y,
                           int32_t src_width, int32_t src_height, int32_t out_width,
                           int32_t out_height, double* out) {
  return mivo::guarded<int32_t>(mivo::kReadFailed, [&] {
    if (!raster) return mivo::kBadArgument;
    mivo::SourceScope scope;
    return mivo::readValues(*mivo::handleOf(raster), band, src_x, src_y, src_width, src_height,
                            out_width, out_height, out);
  });
}

int32_t mivo_get_band_nodata(void* raster, int32_t band, int32_t* has_nodata, double* value) {
  return mivo::guarded<int32_t>(mivo::kReadFailed, [&] {
    if (!raster || !has_nodata || !value) return mivo::kBadArgument;
    GDALDatasetH ds = mivo::handleOf(raster)->reads();
    if (band < 1 || band > GDALGetRasterCount(ds)) return mivo::kBadArgument;
    int has = 0;
    const double v = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, band), &has);
    *has_nodata = has ? 1 : 0;
    *value = has ? v : 0.0;
    return 0;
  });
}
