#pragma once
// The drawings of the page items, one per item type: the map frame's outline, the title box,
// the legend, the scale bar, the north arrow, the neatline, the coordinate grid, the remark
// and the title block. The page view draws them on screen and the export draws the very same
// drawings into the page picture.
//
// Lengths and font sizes are logical pixels of the page view, measured in the item's
// rectangle; the view's zoom does not change them. Texts are black in the print page's font.
#include "features/layout/print_layout_enums.h"
#include "features/layout/print_layout_geometry.h"
#include "features/layout/print_layout_model.h"
#include "features/layout/print_legend_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QFont;
class QPainter;

namespace terrakit {

// What the drawings read besides the item's type.
struct MapDecorationInputs {
  PrintLayoutSpec printSettings;
  PrintLegendTemplatePtr legend;
  PrintLayoutContext context = PrintLayoutContext::fromMap(QSizeF(960, 640), std::nullopt);
  // The width of the page's map frame in millimetres when the context comes from it (the
  // scale bar's length is then millimetres of paper); 0 when it comes from the map view.
  double frameWidthMm = 0;
};

// "decoration_preview_" followed by the type's name ("decoration_preview_scaleBar").
QString mapDecorationPreviewId(MapDecorationType type);

class MapDecorationPreview {
public:
  // Draws the item of `type` filling `rect`. `pagePixelsPerMm` is the page's scale in the
  // drawing's pixels: a scale bar from the map frame is drawn that many pixels per millimetre.
  static void paint(QPainter& canvas, const QRectF& rect, MapDecorationType type,
                    const MapDecorationInputs& inputs, double pagePixelsPerMm);
};

// A small label box: white at 82 % with a faint border, the text at size 10 on one line. Its
// own alignment point sits at (alignX, alignY) of `area` on a −1..1 scale.
QRectF _smallLabel(QPainter& canvas, const QString& text, const QRectF& area, double alignX,
                   double alignY);
// One line of bold text at `size`, at most 80 px wide, its top at the anchor's y and its left
// edge, centre or right edge at the anchor's x. Answers the rectangle painted.
QRectF _drawText(QPainter& canvas, const QString& text, QPointF anchor, Qt::Alignment alignment,
                 double size);
// The rectangles _smallLabel and _drawText would paint, without painting.
QRectF _smallLabelRect(const QString& text, const QRectF& area, double alignX, double alignY);
QRectF _drawTextRect(const QString& text, QPointF anchor, Qt::Alignment alignment, double size);

// A text and where it is painted.
struct PlacedText {
  QString text;
  QRectF rect;
};

class _TitleDecoration {
public:
  static void paint(QPainter& canvas, const QRectF& rect, const QString& title);
};

class _RemarkDecoration {
public:
  static void paint(QPainter& canvas, const QRectF& rect, const QString& remark);
};

class _MetadataDecoration {
public:
  static void paint(QPainter& canvas, const QRectF& rect, const PrintLayoutSpec& printSettings);
  // The two lines drawn in `rect` and their font (10 px): the unit and date, then the
  // coordinate system's description, each on one line cut with an ellipsis.
  static QStringList _lines(const QRectF& rect, const PrintLayoutSpec& printSettings, QFont* font);
};

// The bar as drawn: its length in pixels and the distances it is labelled with.
struct ScaleBarDrawing {
  double length = 0;
  QString label;
  QString halfLabel;
};

class _ScaleBarDecorationPainter {
public:
  // `metresPerMm` of paper and `pixelsPerMm` of the drawing when the settings' length is paper
  // millimetres; both 0 when it is pixels of the map view.
  _ScaleBarDecorationPainter(const PrintScaleBarSpec* printSettings, double metresPerMm = 0,
                             double pixelsPerMm = 0);

  void paint(QPainter& canvas, QSizeF size) const;
  // The bar's texts as painted in an item of `size`: "0", the half distance and the whole
  // distance, each left out where it would run into one already placed (the whole distance
  // goes first, so it is always there).
  QList<PlacedText> _texts(QSizeF size) const;
  bool shouldRepaint(const _ScaleBarDecorationPainter& previous) const {
    return previous._printSettings != _printSettings;
  }
  // A bar of map-view pixels is clamped to 0.24..0.86 of the width. A bar of paper is drawn
  // at its true length; when that is wider than 0.86 of the width, the next smaller round
  // distance is taken and the labels follow it, so the bar always measures what it says.
  ScaleBarDrawing _drawing(double width) const;

private:
  const PrintScaleBarSpec* _printSettings;
  double _metresPerMm;
  double _pixelsPerMm;
};

class _ScaleBarDecoration {
public:
  static void paint(QPainter& canvas, const QRectF& rect, const _ScaleBarDecorationPainter& bar);
  // Every text of the item in `rect`: the bar's, then the label along the top edge unless it
  // would cover one of them. Never two on top of each other.
  static QList<PlacedText> _texts(const QRectF& rect, const _ScaleBarDecorationPainter& bar);
};

class _NorthArrowDecorationPainter {
public:
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const _NorthArrowDecorationPainter&) const { return false; }
};

class _NeatlineDecorationPainter {
public:
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const _NeatlineDecorationPainter&) const { return false; }
  // The thin inner outline.
  static QRectF _innerRect(QSizeF size);
};

class _MapFrameDecorationPainter {
public:
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const _MapFrameDecorationPainter&) const { return false; }
};

// The grid's lines, at the positions its PrintGridSpec gives; the rectangle's edges are not drawn.
class _GridDecorationPainter {
public:
  explicit _GridDecorationPainter(const PrintGridSpec& grid)
      : _xPositions(grid.xPositions()), _yPositions(grid.yPositions()) {}
  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const _GridDecorationPainter& old) const {
    return old._xPositions != _xPositions || old._yPositions != _yPositions;
  }

private:
  QList<double> _xPositions;
  QList<double> _yPositions;
};

class _GridDecoration {
public:
  static void paint(QPainter& canvas, const QRectF& rect, const PrintGridSpec& grid);
  // A label's alignment on the −1..1 scale of its edge for its line at `position` (0..1): the
  // label's box holds its line, flush with the edge at either end.
  static double _labelAlignment(double position);
  // The labels as placed in `rect`: the x labels along the top edge, the y labels along the
  // left edge, each across its line; a y label under the x labels' row moves below it while
  // it still holds its line. Where labels of an edge would overlap, the ones between the
  // first and the last are thinned out.
  static QList<PlacedText> _labels(const QRectF& rect, const PrintGridSpec& grid);
};

}  // namespace terrakit
