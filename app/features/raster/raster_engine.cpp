/*
 * Passes each engine call unchanged to one MivoNative binding, whose results and exceptions come
 * straight back. The binding is held by reference and not owned, so it must outlive the engine
 * object.
 */
#include "features/raster/raster_engine.h"

namespace terrakit {

Json MivoRasterEngine::rasterInfo(const QString& path) { return _engine.rasterInfo(path); }
RasterHandle MivoRasterEngine::rasterOpen(const QString& path) { return _engine.rasterOpen(path); }
void MivoRasterEngine::rasterClose(RasterHandle raster) { _engine.rasterClose(raster); }
int MivoRasterEngine::rasterWidth(RasterHandle raster) { return _engine.rasterWidth(raster); }
int MivoRasterEngine::rasterHeight(RasterHandle raster) { return _engine.rasterHeight(raster); }
int MivoRasterEngine::rasterOverviewCount(RasterHandle raster) {
  return _engine.rasterOverviewCount(raster);
}
QByteArray MivoRasterEngine::readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh,
                                            int ow, int oh) {
  return _engine.readRgbaWindow(raster, sx, sy, sw, sh, ow, oh);
}
Float64Array MivoRasterEngine::readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh,
                                           int ow, int oh) {
  return _engine.readBandF64(raster, sx, sy, sw, sh, ow, oh);
}
std::optional<double> MivoRasterEngine::bandNodata(RasterHandle raster) {
  return _engine.bandNodata(raster);
}
// Takes a path, not a handle, so a build needs no raster opened by the caller.
int MivoRasterEngine::rasterBuildOverviews(const QString& path) {
  return _engine.rasterBuildOverviews(path);
}
int MivoRasterEngine::rasterLastPercent() { return _engine.rasterLastPercent(); }

// Call it on the thread that will use the engine: instance() is looked up here, not at the first
// engine call. GeoTiffSource therefore runs its factory separately in the worker, the build job
// and the progress tick.
std::unique_ptr<RasterEngine> threadRasterEngine() {
  return std::make_unique<MivoRasterEngine>(MivoNative::instance());
}

}  // namespace terrakit
