#pragma once
// Encoding of exported pictures: the map capture and the print layout's page export share it.
#include "features/layout/print_layout_enums.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace terrakit {

// "png", "jpg" or "pdf".
QString printExportExtension(PrintExportFormat format);

class PrintLayoutExporter {
public:
  // PNG bytes of a page picture, at a light compression level: a print page is mostly flat
  // colour, so the file stays small while encoding takes a fraction of zlib's default time.
  // Empty when the picture cannot be written.
  static QByteArray encodePagePng(const QImage& image);
  // Decodes PNG bytes the map itself encoded (a page capture), however large the picture:
  // the image reader's size guard against hostile files is raised to the picture's own size
  // for this one read. A null image when the bytes are not a PNG or memory runs out.
  static QImage decodeCapturedPng(const QByteArray& png);
  static constexpr int kJpegQuality = 92;
  // Qt's PNG "quality" picks the zlib level: 80 is level 1.
  static constexpr int kPagePngQuality = 80;
  // PNG bytes in the given format: PNG unchanged, JPEG re-encoded from the decoded PNG, none
  // for PDF or bytes that are not a picture.
  static std::optional<QByteArray> encodeImageBytes(const QByteArray& png,
                                                    PrintExportFormat format);
  // Output pixels per on-screen page pixel: the output width over the page's width on the
  // screen, 1 when either is not above 0.
  static double pixelRatioForPage(QSizeF pixelSize, const QRectF& pageRectPx);
  // The rectangle with every edge multiplied by `ratio`.
  static QRectF sourcePageRect(const QRectF& rect, double ratio);
};

}  // namespace terrakit
