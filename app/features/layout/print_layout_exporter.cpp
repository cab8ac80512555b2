/*
 * Turns page pictures into file bytes and back, and relates page rectangles on the screen to
 * output pixels. JPEG output goes through the PNG decoder, is flattened onto white if it has an
 * alpha channel, and is then encoded again. Failures come back as empty bytes, a null image or no
 * value, so callers have to test the result.
 */
#include "features/layout/print_layout_exporter.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <limits>
#include <mutex>

namespace terrakit {

QString printExportExtension(PrintExportFormat format) {
  switch (format) {
    case PrintExportFormat::jpeg:
      return QStringLiteral("jpg");
    case PrintExportFormat::pdf:
      return QStringLiteral("pdf");
    case PrintExportFormat::png:
      break;
  }
  return QStringLiteral("png");
}

QByteArray PrintLayoutExporter::encodePagePng(const QImage& image) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "PNG");
  writer.setQuality(kPagePngQuality);
  // The null test comes first, so the writer is never given an empty picture; a failed write
  // discards whatever had reached the buffer.
  if (image.isNull() || !writer.write(image)) return {};
  return out;
}

QImage PrintLayoutExporter::decodeCapturedPng(const QByteArray& png) {
  QBuffer buffer;
  buffer.setData(png);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer, "PNG");
  // Read from the header before any pixels are decoded, so the limit can be set in time for the
  // read.
  const QSize size = reader.size();
  if (!size.isValid()) return {};
  // Megabytes of the decoded picture (four bytes a pixel), plus one for rounding.
  const int needed = int(std::min<qint64>(qint64(size.width()) * size.height() * 4 / (1 << 20) + 1,
                                          std::numeric_limits<int>::max()));
  static std::mutex limitLock;  // the limit is process-wide; decodes may run on workers
  // Held from reading the old limit until it is restored. Otherwise a second decode could take a
  // raised limit for the normal one and put that back at its end.
  std::lock_guard lock(limitLock);
  const int limit = QImageReader::allocationLimit();
  // A limit of 0 means unlimited in Qt and is left alone. A 10000 × 10000 picture needs 381 + 1 =
  // 382 MB, so a limit of 256 is raised to 382 for this read.
  const bool raise = limit > 0 && needed > limit;
  if (raise) QImageReader::setAllocationLimit(needed);
  QImage image = reader.read();
  if (raise) QImageReader::setAllocationLimit(limit);
  return image;
}

std::optional<QByteArray> PrintLayoutExporter::encodeImageBytes(const QByteArray& png,
                                                                PrintExportFormat format) {
  // PNG bytes are passed on below without being decoded, and PDF has no picture encoding here, so
  // only JPEG goes past the switch.
  if (png.isEmpty()) return std::nullopt;
  switch (format) {
    case PrintExportFormat::png:
      return png;
    case PrintExportFormat::pdf:
      return std::nullopt;
    case PrintExportFormat::jpeg:
      break;
  }
  QImage flat = decodeCapturedPng(png);
  if (flat.isNull()) return std::nullopt;
  if (flat.hasAlphaChannel()) {
    // JPEG has no transparency: transparent pixels land on white, not black. An opaque
    // picture (every print page) is written as it is, without a second copy of its pixels.
    QImage onWhite(flat.size(), QImage::Format_RGB32);
    // A null image here means its pixels could not be allocated.
    if (onWhite.isNull()) return std::nullopt;
    onWhite.fill(Qt::white);
    {
      // The inner scope ends the painter before the image it draws on is moved.
      QPainter p(&onWhite);
      p.drawImage(0, 0, flat);
    }
    flat = std::move(onWhite);
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setQuality(kJpegQuality);
  if (!writer.write(flat) || out.isEmpty()) return std::nullopt;
  return out;
}

double PrintLayoutExporter::pixelRatioForPage(QSizeF pixelSize, const QRectF& pageRectPx) {
  // Written as a negated comparison so that NaN also gives 1. An output 2480 pixels wide for a
  // page 620 pixels wide on screen gives 4.
  if (!(pixelSize.width() > 0) || !(pageRectPx.width() > 0)) return 1;
  return pixelSize.width() / pageRectPx.width();
}

QRectF PrintLayoutExporter::sourcePageRect(const QRectF& rect, double ratio) {
  // With a ratio of 2, a 30 × 40 rectangle at (10, 20) gets its corners at (20, 40) and (80, 120),
  // which makes it 60 × 80.
  return QRectF(QPointF(rect.left() * ratio, rect.top() * ratio),
                QPointF(rect.right() * ratio, rect.bottom() * ratio));
}

}  // namespace terrakit
