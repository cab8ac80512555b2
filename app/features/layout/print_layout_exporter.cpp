#include "features/layout/print_layout_exporter.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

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

std::optional<QByteArray> PrintLayoutExporter::encodeImageBytes(const QByteArray& png,
                                                                PrintExportFormat format) {
  if (png.isEmpty()) return std::nullopt;
  switch (format) {
    case PrintExportFormat::png:
      return png;
    case PrintExportFormat::pdf:
      return std::nullopt;
    case PrintExportFormat::jpeg:
      break;
  }
  const QImage decoded = QImage::fromData(png, "PNG");
  if (decoded.isNull()) return std::nullopt;
  // JPEG has no transparency: transparent pixels land on white, not black.
  QImage flat(decoded.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter p(&flat);
    p.drawImage(0, 0, decoded);
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setQuality(kJpegQuality);
  if (!writer.write(flat) || out.isEmpty()) return std::nullopt;
  return out;
}

}  // namespace terrakit
