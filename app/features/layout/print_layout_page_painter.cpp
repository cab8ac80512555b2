/*
 * Draws the print page for two destinations through one routine: it fills the sheet, clips and
 * calls the map callback, and can lay the visible items on top. The screen passes its own
 * transform and asks for border and shadow, while the picture export builds a transform from the
 * pixel size and leaves them out. The export draws its items in a separate pass after the map,
 * because their scale may differ from the map's. Nothing is kept between calls, and a caller's
 * painter gets its state back.
 */
#include "features/layout/print_layout_page_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace terrakit {

std::optional<PrintLayoutItem> printLayoutVisibleMapFrame(const PrintLayoutPage& page) {
  for (const PrintLayoutItem& item : page.items()) {
    if (item.type == MapDecorationType::mapFrame && item.visible) return item;
  }
  return std::nullopt;
}

std::optional<QRectF> printLayoutMapFrameRect(const PrintLayoutPage& page,
                                              const PrintLayoutViewportTransform& transform) {
  const std::optional<PrintLayoutItem> frame = printLayoutVisibleMapFrame(page);
  if (!frame) return std::nullopt;
  // Normalized so that width and height are never negative, which the size test and the clip in
  // paintPrintLayoutSheet rely on.
  return transform.pageToScreenRect(frame->rectMm).normalized();
}

void paintPrintLayoutSheet(QPainter& painter, const PrintLayoutPage& page,
                           const PrintLayoutViewportTransform& transform,
                           const PrintMapFramePainter& frame, bool chrome,
                           const MapDecorationInputs* decorations) {
  const QRectF sheet = transform.pageRectPx();
  painter.save();
  if (chrome) {
    // A soft shadow: black at 18 % spread 18 px around the sheet, 8 px down.
    painter.setPen(Qt::NoPen);
    const QRectF shadow = sheet.translated(0, 8);
    constexpr int kSteps = 6;
    for (int i = kSteps; i >= 1; --i) {
      const double grow = 18.0 * i / kSteps;
      // Each of the six layers has alpha int(7.65) = 7; they overlap, so the shadow is darkest
      // near the sheet and fades at the rim.
      painter.setBrush(QColor(0, 0, 0, int(0.18 * 255 / kSteps)));
      painter.drawRoundedRect(shadow.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), grow / 2,
                              grow / 2);
    }
  }
  painter.fillRect(sheet, Qt::white);
  if (const std::optional<QRectF> rect = printLayoutMapFrameRect(page, transform);
      rect && frame && rect->width() > 0 && rect->height() > 0) {
    painter.save();
    // Intersecting keeps a clip the caller has already set instead of replacing it.
    painter.setClipRect(*rect, Qt::IntersectClip);
    painter.translate(rect->topLeft());
    frame(painter, rect->size());
    painter.restore();
  }
  if (decorations) paintPrintLayoutDecorations(painter, page, transform, *decorations);
  if (chrome) {
    painter.setPen(QPen(QColor::fromRgba(kPrintLayoutSheetBorderColor), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(sheet.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  painter.restore();
}

void paintPrintLayoutDecorations(QPainter& painter, const PrintLayoutPage& page,
                                 const PrintLayoutViewportTransform& transform,
                                 const MapDecorationInputs& decorations) {
  QList<PrintLayoutItem> items;
  for (const PrintLayoutItem& item : page.items()) {
    if (item.visible) items.append(item);
  }
  // Stable, so items with equal zIndex keep the page's order and the later one lies above.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.zIndex < b.zIndex; });
  for (const PrintLayoutItem& item : items) {
    painter.save();
    MapDecorationPreview::paint(painter, transform.pageToScreenRect(item.rectMm).normalized(),
                                item.type, decorations, transform.pixelsPerMm());
    painter.restore();
  }
}

QImage renderPrintLayoutPage(const PrintLayoutPage& page, QSize pixelSize,
                             const PrintMapFramePainter& frame,
                             const MapDecorationInputs* decorations, double logicalPixelsPerMm) {
  if (pixelSize.isEmpty()) return {};
  const QSizeF mm = page.pageSizeMm();
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
  if (!(mm.width() > 0) || !(mm.height() > 0)) return {};
  // Opaque: a third less memory than with alpha, and PNG and JPEG encode it as it is.
  QImage image(pixelSize, QImage::Format_RGB32);
  if (image.isNull()) return {};
  image.fill(Qt::white);
  QPainter painter(&image);
  if (!painter.isActive()) return {};
  painter.setRenderHint(QPainter::Antialiasing);
  // The sheet fills the picture: x and y each scaled to their own pixel count, so rounding
  // leaves no blank column or row at the edge.
  const double sx = pixelSize.width() / mm.width();
  const double sy = pixelSize.height() / mm.height();
  // The transform has one scale, sx, for both axes, so the painter stretches y by the rest. A4
  // portrait at 2480 × 3508 has sx 11.8095 and sy 11.8114; without the factor the sheet would end
  // near 3507.4.
  painter.scale(1, sy / sx);
  const PrintLayoutViewportTransform transform(mm, sx, QPointF(0, 0));
  paintPrintLayoutSheet(painter, page, transform, frame, false);
  if (decorations) {
    const double logical =
        std::isfinite(logicalPixelsPerMm) && logicalPixelsPerMm > 0 ? logicalPixelsPerMm : sx;
    painter.save();
    painter.scale(sx / logical, sx / logical);
    paintPrintLayoutDecorations(painter, page, PrintLayoutViewportTransform(mm, logical, {}),
                                *decorations);
    painter.restore();
  }
  // Ended first, so no active painter refers to the image being returned.
  painter.end();
  return image;
}

QSize printLayoutPixelSize(const PrintLayoutSpec& settings) {
  const QSizeF size = settings.pixelSize();
  // The sides are already rounded, so the conversion cuts nothing off.
  return QSize(int(size.width()), int(size.height()));
}

}  // namespace terrakit
