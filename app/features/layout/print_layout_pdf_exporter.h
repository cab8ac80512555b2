#pragma once
// The one-page PDF of a print page: the page's paper size in points, no margins, the page's
// picture filling the page.
#include "features/layout/print_layout_model.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>

namespace terrakit {

// The PDF could not be made.
class PrintLayoutPdfError : public ErrorOf<PrintLayoutPdfError> {
public:
  explicit PrintLayoutPdfError(QString message) : ErrorOf(std::move(message), ErrorKind::format) {}
};

class PrintLayoutPdfExporter {
public:
  // Points per millimetre (72 / 25.4).
  static constexpr double kPointsPerMm = 72.0 / 25.4;

  // The document's bytes, made on a worker; fails with PrintLayoutPdfError.
  static QFuture<QByteArray> buildSinglePagePdf(const QByteArray& png,
                                                const PrintLayoutSpec& settings);
  // The same from the page's picture itself (no PNG round trip).
  static QFuture<QByteArray> buildSinglePagePdf(const QImage& page,
                                                const PrintLayoutSpec& settings);
  // The work itself, on the calling thread; throws PrintLayoutPdfError.
  static QByteArray buildSinglePagePdfNow(const QImage& page, const PrintLayoutSpec& settings);
};

}  // namespace terrakit
