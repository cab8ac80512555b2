/*
 * Turns the engine's description of a raster into its coordinate system, ground area and pixel
 * size, and runs preview reads and DEM products on the work pool. The two parsers take the same
 * metadata object and fill their result step by step, so an unusable geotransform still leaves the
 * fields found before it in place. The preview read feeds both parsers from a single metadata
 * read, while the product calls turn an engine status into either the output path or a MivoError.
 */
#include "features/raster/raster_source_reads.h"

#include <QtConcurrent/QtConcurrent>

#include "core/async/parallel.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_data.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// The engine's status for an input with more pixels than a product may have.
constexpr int kProductTooLarge = 5;

// Status 0 hands back the output path, so a worker can return this call directly; any other status
// throws, and the exception ends up in the worker's future. The size status is tested first
// because its message tells the user to crop or lower the resolution, which a bare code would not.
QString productOrThrow(int status, const QString& output, const char* failure) {
  if (status == kProductTooLarge)
    throw MivoError(
        QString::fromUtf8(failure) +
        QStringLiteral("：栅格过大（超过 16384 × 16384 像元），请先裁剪或降低分辨率后再试"
                       " (code=%1)")
            .arg(status));
  if (status != 0)
    throw MivoError(QString::fromUtf8(failure) + QStringLiteral(" (code=%1)").arg(status));
  return output;
}

// Gives NaN for a missing or non-numeric element, so the later isfinite checks also reject a
// malformed geotransform.
double numberAt(const Json& array, size_t i) {
  return array.is_array() && i < array.size() && array[i].is_number() ? array[i].get<double>()
                                                                      : std::nan("");
}

// The ellipsoidal area of the grid's footprint in a geographic system: its four corners, each
// edge followed in small steps so that a north-up grid's edges keep to their parallels.
std::optional<double> geographicFootprintAreaM2(const std::array<double, 6>& t, double w,
                                                double h) {
  constexpr int kSteps = 32;
  // The first corner is repeated at the end so that corners[c + 1] is valid for the fourth edge.
  const std::array<std::array<double, 2>, 5> corners = {{{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}}};
  Float64Array xy;
  for (int c = 0; c < 4; ++c) {
    // i stops short of kSteps because the next edge begins with that corner; the four edges give
    // 128 points.
    for (int i = 0; i < kSteps; ++i) {
      const double px = corners[c][0] + (corners[c + 1][0] - corners[c][0]) * i / kSteps;
      const double py = corners[c][1] + (corners[c + 1][1] - corners[c][1]) * i / kSteps;
      xy << t[0] + px * t[1] + py * t[2] << t[3] + px * t[4] + py * t[5];
    }
  }
  // Closes the ring on its first point, making 129 points and 258 numbers in xy.
  xy << xy[0] << xy[1];
  const Float64Array areas = polygonFeatureAreasM2(xy, Uint32Array{quint32(xy.size() / 2)},
                                                   Uint32Array{0, 1}, AreaBasis::ellipsoidal());
  if (areas.size() != 1 || !std::isfinite(areas[0]) || areas[0] <= 0) return std::nullopt;
  return areas[0];
}

}  // namespace

RasterSourceCrs rasterSourceCrsFromInfo(const Json& info) {
  RasterSourceCrs crs;
  if (!info.is_object()) return crs;
  // A negative code becomes 0, which the check further down treats as no code.
  if (auto it = info.find("epsg"); it != info.end() && it->is_number_integer())
    crs.epsg = std::max(0, it->get<int>());
  if (auto it = info.find("crs_name"); it != info.end() && it->is_string())
    crs.name = QString::fromStdString(it->get<std::string>());
  if (auto it = info.find("projected"); it != info.end() && it->is_boolean())
    crs.projected = it->get<bool>();
  if (crs.epsg < 1 && crs.name.isEmpty()) return crs;  // no system: nothing to measure in

  const auto gt = info.find("geotransform");
  if (gt == info.end() || !gt->is_array() || gt->size() != 6) return crs;
  std::array<double, 6> t{};
  for (size_t i = 0; i < 6; ++i) t[i] = numberAt(*gt, i);
  const double w = info.value("width", 0.0), h = info.value("height", 0.0);
  if (!(w > 0) || !(h > 0)) return crs;
  for (double v : t)
    if (!std::isfinite(v)) return crs;

  if (crs.projected) {
    // Without a stated unit the coordinates count as metres. The factor enters squared because it
    // scales both axes: 100 × 100 pixels of 30 × -30 units give 900 × 10000 = 9,000,000, times
    // 0.3048² when the unit is 0.3048 m.
    double unit = 1;
    if (auto it = info.find("linear_unit_m"); it != info.end() && it->is_number())
      unit = it->get<double>();
    // The grid is affine: its footprint is a parallelogram of |det| per pixel.
    const double area = std::abs(t[1] * t[5] - t[2] * t[4]) * w * h * unit * unit;
    if (std::isfinite(area) && area > 0) crs.areaM2 = area;
  } else {
    crs.areaM2 = geographicFootprintAreaM2(t, w, h);
  }
  return crs;
}

RasterSourceGrid rasterSourceGridFromInfo(const Json& info) {
  RasterSourceGrid grid;
  if (!info.is_object()) return grid;
  // Reads a dimension as an int, or 0 when it is absent, not a number or outside 1 to 2e9. The
  // upper limit keeps the cast within int's range; 512.9 becomes 512.
  const auto whole = [&](const char* key) {
    const auto it = info.find(key);
    if (it == info.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    return v >= 1 && v <= 2e9 ? int(v) : 0;
  };
  grid.width = whole("width");
  grid.height = whole("height");
  // A fresh grid is returned so that one usable side does not leak out beside an unusable one.
  if (!grid.known()) return RasterSourceGrid{};
  const auto gt = info.find("geotransform");
  if (gt == info.end() || !gt->is_array() || gt->size() != 6) return grid;
  std::array<double, 6> t{};
  for (size_t i = 0; i < 6; ++i) t[i] = numberAt(*gt, i);
  // A pixel's two sides, whatever the grid's turn.
  double w = std::hypot(t[1], t[4]);
  // With t[2] = -4 and t[5] = -3 the height is 5, where t[5] alone would give -3.
  double h = std::hypot(t[2], t[5]);
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return grid;
  const RasterSourceCrs crs = rasterSourceCrsFromInfo(info);
  if (crs.epsg < 1 && crs.name.isEmpty()) return grid;  // no system: no unit to give
  if (crs.projected) {
    double unit = 1;
    if (auto it = info.find("linear_unit_m"); it != info.end() && it->is_number())
      unit = it->get<double>();
    // A bad unit leaves the pixel counts known but the pixel size unset, rather than passing raw
    // units off as metres.
    if (!(unit > 0) || !std::isfinite(unit)) return grid;
    w *= unit;
    h *= unit;
  } else {
    grid.degrees = true;
  }
  grid.pixelWidth = w;
  grid.pixelHeight = h;
  return grid;
}

QFuture<RasterOverlayData> loadRasterAsync(const QString& path) {
  return QtConcurrent::run(&workPool(), [path] {
    RasterPreview preview = MivoNative::instance().loadRasterPreview(path);
    const QPointF a = lngLatToMercator(preview.bounds[0], preview.bounds[1]);
    const QPointF b = lngLatToMercator(preview.bounds[2], preview.bounds[3]);
    RasterOverlayData data;
    data.rgba = std::move(preview.rgba);
    data.width = preview.width;
    data.height = preview.height;
    data.bounds = {a.x(), a.y(), b.x(), b.y()};
    // The file's own system and area; a raster whose facts cannot be read again just has none.
    try {
      // The results are stored one after the other, so a throw in the second parser keeps the
      // system already found.
      const Json info = MivoNative::instance().rasterInfo(path);
      data.sourceCrs = rasterSourceCrsFromInfo(info);
      data.sourceGrid = rasterSourceGridFromInfo(info);
    } catch (const std::exception&) {
    }
    return data;
  });
}

// The strings are captured by value since the job may start after the caller has returned.
QFuture<QString> generateHillshadeAsync(const QString& input, const QString& output) {
  return QtConcurrent::run(&workPool(), [input, output] {
    return productOrThrow(MivoNative::instance().demHillshade(input, output), output,
                          "山体阴影生成失败");
  });
}

QFuture<QString> demProcessAsync(const QString& input, const QString& output, const QString& mode) {
  return QtConcurrent::run(&workPool(), [input, output, mode] {
    return productOrThrow(MivoNative::instance().demProcess(input, output, mode), output,
                          "地形分析失败");
  });
}

QFuture<QString> demContourAsync(const QString& input, const QString& output, double base,
                                 double interval) {
  return QtConcurrent::run(&workPool(), [input, output, base, interval] {
    return productOrThrow(MivoNative::instance().demContour(input, output, base, interval), output,
                          "等高线生成失败");
  });
}

}  // namespace terrakit
