#pragma once
// The finished legend sheet: white paper, a double frame, the title, the rows in columns with
// their symbols or layer swatches, and the scale block. The same drawing fills the legend item
// of the print page (screen and exports) and the legend editor's preview.
//
// The sheet is a fixed space of 720 × 1000 units, drawn centred and whole in any target.
#include "features/layout/print_legend_model.h"
#include "features/layout/symbols/cartographic_symbol_library.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace terrakit {

// The catalogue through which the legend finds its symbols.
const CartographicSymbolLibrary& _symbolLibrary();

// A font of the print page: the application's families, `pixelSize` high, of `weight`.
QFont printLayoutFont(double pixelSize, int weight);

// Where one legend row goes on the sheet.
struct PrintLegendRowPlacement {
  int visibleIndex = 0;  // the row among the template's visible rows
  int column = 0;
  int row = 0;
  QRectF symbolBox;
  QPointF labelAnchor;  // the label's left edge and top
  double labelWidth = 0;
};

struct PrintLegendRowLayout {
  QList<PrintLegendRowPlacement> rows;
  // Visible rows that do not fit on the sheet; a marker line says how many.
  int cutCount = 0;
};

class _PrintLegendPainter {
public:
  static constexpr double kSheetWidth = 720, kSheetHeight = 1000;
  // Rows end above this line; the scale block follows below it.
  static constexpr double kRowsBottom = 812;

  // Without `withScaleBar` the scale block keeps its ratio line and its ground sentence but
  // leaves out the graphic bar: on a print page the legend's box is not drawn to the map's
  // scale, so a bar in it would measure something else than it says.
  explicit _PrintLegendPainter(PrintLegendTemplatePtr legendTemplate, bool withScaleBar = true);

  // Paints the sheet centred and whole into (0, 0, size).
  void paint(QPainter& canvas, QSizeF size) const;
  // Templates are immutable: a different object is a different legend.
  bool shouldRepaint(const _PrintLegendPainter& previous) const {
    return previous._template != _template;
  }

  // Each column takes the rows that fit above the scale block before the next column starts;
  // rows still left over are counted as cut.
  static PrintLegendRowLayout _layoutRows(const PrintLegendTemplate& legend);
  // The rectangle and alignment one sheet text is drawn in: one line, nothing past maxWidth.
  static QRectF _textRect(const QFont& font, QPointF anchor, double maxWidth,
                          Qt::Alignment alignment);

private:
  void _drawText(QPainter& canvas, const QString& text, QPointF anchor, int weight, double size,
                 double maxWidth, Qt::Alignment alignment = Qt::AlignLeft) const;
  void _paintPaper(QPainter& canvas) const;
  void _paintBorder(QPainter& canvas) const;
  void _paintTitle(QPainter& canvas) const;
  void _paintItems(QPainter& canvas) const;
  void _paintLayerStyle(QPainter& canvas, const PrintLegendLayerStyle& style,
                        const QRectF& box) const;
  void _paintScale(QPainter& canvas) const;
  void _paintScaleBar(QPainter& canvas, const PrintLegendScaleBarLabels& labels) const;

  PrintLegendTemplatePtr _template;
  bool _withScaleBar = true;
};

// A box 0.72 as wide as it is high, filled by the legend sheet.
class PrintLegendPreview : public QWidget {
  Q_OBJECT
public:
  explicit PrintLegendPreview(PrintLegendTemplatePtr legendTemplate, QWidget* parent = nullptr);

  void setTemplate(PrintLegendTemplatePtr legendTemplate);
  const PrintLegendTemplatePtr& legendTemplate() const { return _template; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  PrintLegendTemplatePtr _template;
};

// The legend editor's preview: a pale-blue panel with rounded corners and a 14 px margin, the
// legend centred in it.
class PrintLegendPreviewFrame : public QWidget {
  Q_OBJECT
public:
  explicit PrintLegendPreviewFrame(PrintLegendTemplatePtr legendTemplate,
                                   QWidget* parent = nullptr);

  void setTemplate(PrintLegendTemplatePtr legendTemplate);
  PrintLegendPreview* preview() const { return _preview; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  PrintLegendPreview* _preview;
};

}  // namespace terrakit
