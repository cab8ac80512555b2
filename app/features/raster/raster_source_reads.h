#pragma once
// Raster reads and DEM products on background workers. Each worker uses its own engine binding;
// failures of the binding or the engine complete the future with a MivoError.
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <array>

#include "core/json.h"
#include "features/raster/raster_overlay.h"

namespace terrakit {

// A whole-raster preview placed on the map: RGBA rows from the top, and the two corners of the
// preview's WGS 84 box in unit-sphere Mercator (x, y of the first corner, then of the second).
struct RasterOverlayData {
  QByteArray rgba;
  int width = 0;
  int height = 0;
  std::array<double, 4> bounds{};
  RasterSourceCrs sourceCrs;
  RasterSourceGrid sourceGrid;
};

// The raster's own system and its area from the engine's facts of it (`rasterInfo`): the
// footprint of the pixel grid, planar in a projected system's unit converted to metres, or on
// the ellipsoid (through the engine of the calling thread) for a geographic one. No area when
// the facts give no grid or no system.
RasterSourceCrs rasterSourceCrsFromInfo(const Json& info);

// The raster's pixel grid from the engine's facts of it: its size, and the size of a pixel from
// the geotransform (metres through the system's unit in a projected system, degrees in a
// geographic one, none without a system).
RasterSourceGrid rasterSourceGridFromInfo(const Json& info);

// MivoNative::loadRasterPreview on a background worker, its corners converted to Mercator.
QFuture<RasterOverlayData> loadRasterAsync(const QString& path);

// The DEM products written to `output` on a background worker; each yields the output path, or
// fails with "山体阴影生成失败 (code=N)", "地形分析失败 (code=N)" or "等高线生成失败 (code=N)"
// carrying the engine's status.
QFuture<QString> generateHillshadeAsync(const QString& input, const QString& output);
// `mode` is "slope" or "aspect".
QFuture<QString> demProcessAsync(const QString& input, const QString& output, const QString& mode);
// Contour lines every `interval` from `base`, with their elevation in "ELEV" (GeoPackage).
QFuture<QString> demContourAsync(const QString& input, const QString& output, double base,
                                 double interval);

}  // namespace terrakit
