#include "features/raster/raster_source_reads.h"

#include <QtConcurrent/QtConcurrent>

#include "core/mivo/mivo_native.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// The engine's status for an input with more pixels than a product may have.
constexpr int kProductTooLarge = 5;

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

}  // namespace

QFuture<RasterOverlayData> loadRasterAsync(const QString& path) {
  return QtConcurrent::run([path] {
    RasterPreview preview = MivoNative::instance().loadRasterPreview(path);
    const QPointF a = lngLatToMercator(preview.bounds[0], preview.bounds[1]);
    const QPointF b = lngLatToMercator(preview.bounds[2], preview.bounds[3]);
    RasterOverlayData data;
    data.rgba = std::move(preview.rgba);
    data.width = preview.width;
    data.height = preview.height;
    data.bounds = {a.x(), a.y(), b.x(), b.y()};
    return data;
  });
}

QFuture<QString> generateHillshadeAsync(const QString& input, const QString& output) {
  return QtConcurrent::run([input, output] {
    return productOrThrow(MivoNative::instance().demHillshade(input, output), output,
                          "山体阴影生成失败");
  });
}

QFuture<QString> demProcessAsync(const QString& input, const QString& output, const QString& mode) {
  return QtConcurrent::run([input, output, mode] {
    return productOrThrow(MivoNative::instance().demProcess(input, output, mode), output,
                          "地形分析失败");
  });
}

QFuture<QString> demContourAsync(const QString& input, const QString& output, double base,
                                 double interval) {
  return QtConcurrent::run([input, output, base, interval] {
    return productOrThrow(MivoNative::instance().demContour(input, output, base, interval), output,
                          "等高线生成失败");
  });
}

}  // namespace terrakit
