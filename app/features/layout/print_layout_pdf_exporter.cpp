/*
 * Turns a page picture into PDF bytes held in memory. Both asynchronous builders copy their
 * arguments into a task on the shared worker pool and end in the same synchronous function, so
 * page size and failures do not depend on which one is called. A failure thrown on the worker
 * reaches the caller through the future.
 */
#include "features/layout/print_layout_pdf_exporter.h"

#include "core/async/parallel.h"

#include "features/layout/print_layout_exporter.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>

namespace terrakit {

QByteArray PrintLayoutPdfExporter::buildSinglePagePdfNow(const QImage& page,
                                                         const PrintLayoutSpec& settings) {
  if (page.isNull()) throw PrintLayoutPdfError(QStringLiteral("页面图片无法读取。"));
  // A sheet 210 mm wide becomes 210 * 72 / 25.4, about 595.28 points.
  const QSizeF points(settings.widthMm() * kPointsPerMm, settings.heightMm() * kPointsPerMm);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    // The writer lives only in this block, so it is finished and gone before the bytes are checked
    // and returned.
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Terrakit"));
    // ExactMatch keeps the given size instead of snapping to a similar standard paper.
    const QPageSize size(points, QPageSize::Point, QString(), QPageSize::ExactMatch);
    if (!writer.setPageLayout(
            QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point))) {
      throw PrintLayoutPdfError(QStringLiteral("无法设置页面尺寸。"));
    }
    writer.setResolution(72);  // one device unit per point
    QPainter painter;
    if (!painter.begin(&writer)) throw PrintLayoutPdfError(QStringLiteral("无法写入 PDF。"));
    // The picture fills the page; each side is scaled on its own.
    painter.drawImage(QRectF(QPointF(0, 0), points), page);
    painter.end();
  }
  if (bytes.isEmpty()) throw PrintLayoutPdfError(QStringLiteral("PDF 内容为空。"));
  return bytes;
}

QFuture<QByteArray> PrintLayoutPdfExporter::buildSinglePagePdf(const QImage& page,
                                                               const PrintLayoutSpec& settings) {
  return QtConcurrent::run(&workPool(),
                           [page, settings] { return buildSinglePagePdfNow(page, settings); });
}

QFuture<QByteArray> PrintLayoutPdfExporter::buildSinglePagePdf(const QByteArray& png,
                                                               const PrintLayoutSpec& settings) {
  // Decoding runs on the worker too; undecodable data gives a null image, which is reported as an
  // error.
  return QtConcurrent::run(&workPool(), [png, settings] {
    return buildSinglePagePdfNow(QImage::fromData(png, "PNG"), settings);
  });
}

}  // namespace terrakit
