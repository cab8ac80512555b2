// Raster metadata, windows and bands, overviews and DEM products.
#include "engine.h"
#include "mivo.h"

char* mivo_get_raster_info(const char*) { return nullptr; }
void* mivo_open(const char*) { return nullptr; }
void mivo_close(void*) {}
int32_t mivo_get_width(void*) { return 0; }
int32_t mivo_get_height(void*) { return 0; }
int32_t mivo_read_rgba_resample(void*, uint8_t*, int32_t, int32_t) { return mivo::kNotAvailable; }
int32_t mivo_read_rgba_window(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              uint8_t*) {
  return mivo::kNotAvailable;
}
int32_t mivo_raster_overview_count(void*) { return 0; }
int32_t mivo_raster_build_overviews(const char*, void*, void*) { return mivo::kNotAvailable; }
int32_t mivo_dem_hillshade(const char*, const char*, double, double, double) {
  return mivo::kNotAvailable;
}
int32_t mivo_dem_process(const char*, const char*, const char*, double, double, double,
                         const char*) {
  return mivo::kNotAvailable;
}
int32_t mivo_dem_contour(const char*, const char*, double, double, const char*) {
  return mivo::kNotAvailable;
}
int32_t mivo_read_band_f64(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           double*) {
  return mivo::kNotAvailable;
}
int32_t mivo_get_band_nodata(void*, int32_t, int32_t*, double*) { return mivo::kNotAvailable; }
int32_t mivo_raster_last_percent(void) { return 0; }
