/*
 * Formats a raster's own facts for display, lets go of an overlay's resources and applies its
 * colour settings. For drawing, rasterColorMatrix turns brightness, contrast and greyscale into
 * one matrix, which applyRasterColorMatrix then runs over the pixels in place.
 */
#include "features/raster/raster_overlay.h"

#include <QColor>

#include <algorithm>
#include <cmath>

#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"

namespace terrakit {

std::optional<QString> RasterSourceCrs::label() const {
  if (!name.trimmed().isEmpty()) return name.trimmed();
  if (epsg >= 1) return QStringLiteral("EPSG:%1").arg(epsg);
  return std::nullopt;
}

QString RasterSourceGrid::sizeText() const {
  if (!known()) return {};
  return QString::number(width) + QStringLiteral(" × ") + QString::number(height) +
         QStringLiteral(" 像元");
}

QString RasterSourceGrid::resolutionText() const {
  // Written as !(x > 0) so that NaN also counts as unknown.
  if (!(pixelWidth > 0) || !(pixelHeight > 0)) return {};
  const auto number = [](double v) { return QString::number(v, 'g', 6); };
  const QString unit = degrees ? QStringLiteral("°") : QStringLiteral(" m");
  // Equal to six digits: one number.
  if (number(pixelWidth) == number(pixelHeight)) return number(pixelWidth) + unit;
  return number(pixelWidth) + QStringLiteral(" × ") + number(pixelHeight) + unit;
}

// The pointers stay set, so hasElevationSource() still answers true afterwards, for a disposed
// source.
void RasterOverlay::release() {
  image = QImage();
  if (tiles) tiles->dispose();
  if (elevationSource) elevationSource->dispose();
}

bool rasterNeedsColorMatrix(const RasterOverlay& raster) {
  return raster.brightness != 0 || raster.contrast != 1 || raster.greyscale;
}

RasterColorMatrix rasterColorMatrix(const RasterOverlay& raster) {
  const double c = raster.contrast;
  // Contrast pivots on mid-grey: with c = 2 and no brightness o is −127.5, so 127.5 maps to itself
  // and 200 to 272.5, which is later clamped to 255.
  const double o = raster.brightness * 255 + (1 - c) * 127.5;
  if (raster.greyscale) {
    // The weights add up to c, so a grey pixel gets the same value with or without greyscale.
    const double r = 0.2126 * c, g = 0.7152 * c, b = 0.0722 * c;
    return {r, g, b, 0, o, r, g, b, 0, o, r, g, b, 0, o, 0, 0, 0, 1, 0};
  }
  return {c, 0, 0, 0, o, 0, c, 0, 0, o, 0, 0, c, 0, o, 0, 0, 0, 1, 0};
}

void applyRasterColorMatrix(QImage& image, const RasterColorMatrix& m) {
  if (image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const auto channel = [](double v) { return int(std::clamp(std::round(v), 0.0, 255.0)); };
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb px = line[x];
      const int a0 = qAlpha(px);
      // A fully transparent pixel has no colour to recover and stays as it is.
      if (a0 == 0) continue;
      // The matrix works on straight colour.
      const QRgb straight = qUnpremultiply(px);
      const double in[4] = {double(qRed(straight)), double(qGreen(straight)),
                            double(qBlue(straight)), double(a0)};
      int out[4];
      for (int row = 0; row < 4; ++row) {
        // Five entries per row: four weights, then the offset.
        const double* w = &m[size_t(row) * 5];
        out[row] = channel(w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + w[3] * in[3] + w[4]);
      }
      line[x] = qPremultiply(qRgba(out[0], out[1], out[2], out[3]));
    }
  }
}

}  // namespace terrakit
