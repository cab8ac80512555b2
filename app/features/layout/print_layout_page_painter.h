#pragma once
// Drawing the print page: the sheet and the content of its map frame, on the screen through
// the page view's transform, or into a picture of the export's exact pixel size.
//
// The export draws the page itself at the output resolution, so the map frame is painted at
// the pixels it is printed with, and nothing larger than the page is ever held in memory.
#include "features/layout/map_decoration_preview.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"

#include <QImage>
#include <QRgb>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <optional>

class QPainter;

namespace terrakit {

// Paints the map of the frame into an area of `frameSize` whose top-left corner is the
// painter's origin; the painter is already clipped to that area.
using PrintMapFramePainter = std::function<void(QPainter& painter, QSizeF frameSize)>;

inline constexpr QRgb kPrintLayoutDeskColor = 0xFFEAF3FF;
inline constexpr QRgb kPrintLayoutSheetBorderColor = 0xFFB9D3FF;

// The first visible map-frame item in the page's item order; none when there is none.
std::optional<PrintLayoutItem> printLayoutVisibleMapFrame(const PrintLayoutPage& page);

// The map frame's rectangle through `transform`; none without a visible map frame.
std::optional<QRectF> printLayoutMapFrameRect(const PrintLayoutPage& page,
                                              const PrintLayoutViewportTransform& transform);

// The white sheet over the transform's page rectangle and, when a visible map frame exists,
// `frame` clipped to its rectangle. With `chrome` the sheet gets its border and shadow (the
// screen); without it the sheet is plain (the export). With `decorations` the visible items
// are drawn over the map, in ascending zIndex.
void paintPrintLayoutSheet(QPainter& painter, const PrintLayoutPage& page,
                           const PrintLayoutViewportTransform& transform,
                           const PrintMapFramePainter& frame, bool chrome,
                           const MapDecorationInputs* decorations = nullptr);

// The visible items of the page through `transform`, lowest zIndex first.
void paintPrintLayoutDecorations(QPainter& painter, const PrintLayoutPage& page,
                                 const PrintLayoutViewportTransform& transform,
                                 const MapDecorationInputs& decorations);

// The page as an opaque picture of exactly `pixelSize`, the sheet filling it. A null image
// when the size is empty or the picture cannot be had (not enough memory).
//
// The items are drawn as the page view shows the page at `logicalPixelsPerMm` (its scale at
// zoom 1), enlarged to the picture, so texts and lines keep their proportion to the sheet; 0
// draws them at the picture's own scale.
QImage renderPrintLayoutPage(const PrintLayoutPage& page, QSize pixelSize,
                             const PrintMapFramePainter& frame,
                             const MapDecorationInputs* decorations = nullptr,
                             double logicalPixelsPerMm = 0);

// The export's whole-pixel size of the page's settings.
QSize printLayoutPixelSize(const PrintLayoutSpec& settings);

}  // namespace terrakit
