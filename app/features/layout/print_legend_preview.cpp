/*
 * Lays out and draws a legend sheet in fixed 720 × 1000 units and shows it in two nested widgets.
 * paint() sets one transform for the target, then draws paper, border, title, rows and scale
 * block, so the white fill has to come first. Row geometry is worked out apart from the drawing,
 * in _layoutRows, and _paintItems joins each placement to its item through visibleIndex. The
 * preview widget keeps only the template pointer: a new template schedules a repaint, and each
 * paint event builds a fresh painter from it.
 */
#include "features/layout/print_legend_preview.h"

#include "core/theme/app_theme.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr double kColumnGap = 18;
constexpr double kRowsTop = 160;
constexpr double kRowsLeft = 62;
// 62 + 596 = 658 leaves 62 units free on the right as well, so the columns are centred on x = 360
// like the title and the scale lines.
constexpr double kRowsWidth = 596;

}  // namespace

const CartographicSymbolLibrary& _symbolLibrary() { return CartographicSymbolLibrary::instance(); }

QFont printLayoutFont(double pixelSize, int weight) {
  QFont font;
  font.setFamilies(AppTypography::fontFamilies());
  // QFont takes whole pixels and rejects sizes of zero or less, hence the rounding and the floor
  // of 1: 18.4 becomes 18, 0.3 becomes 1.
  font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
  return font;
}

// A null template is replaced by the standard topographic one, which is why the paint methods
// dereference _template without a check.
_PrintLegendPainter::_PrintLegendPainter(PrintLegendTemplatePtr legendTemplate, bool withScaleBar)
    : _template(legendTemplate ? std::move(legendTemplate)
                               : PrintLegendTemplate::standardTopographic()),
      _withScaleBar(withScaleBar) {}

void _PrintLegendPainter::paint(QPainter& canvas, QSizeF size) const {
  // One factor for both axes keeps the proportions. A 400 × 400 target gives min(0.556, 0.4) =
  // 0.4, so the sheet is 288 wide and the translation below leaves 56 free on each side.
  const double s = std::min(size.width() / kSheetWidth, size.height() / kSheetHeight);
  // Written as !(s > 0) so that NaN is refused along with zero and negative sizes.
  if (!(s > 0) || !std::isfinite(s)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setRenderHint(QPainter::TextAntialiasing, true);
  // The offset is in target units, so it has to be applied before the scale.
  canvas.translate((size.width() - kSheetWidth * s) / 2, (size.height() - kSheetHeight * s) / 2);
  canvas.scale(s, s);
  _paintPaper(canvas);
  _paintBorder(canvas);
  _paintTitle(canvas);
  _paintItems(canvas);
  _paintScale(canvas);
  canvas.restore();
}

// The anchor's x is the left edge, the centre or the right edge of the text, depending on the
// alignment; its y is the top. The title, centred on 360 with a width of 260, gets a rectangle
// from 230 to 490.
QRectF _PrintLegendPainter::_textRect(const QFont& font, QPointF anchor, double maxWidth,
                                      Qt::Alignment alignment) {
  const double height = QFontMetricsF(font).height();
  const double width = std::max(0.0, maxWidth);
  double left = anchor.x();
  if (alignment & Qt::AlignHCenter) left -= width / 2;
  if (alignment & Qt::AlignRight) left -= width;
  return QRectF(left, anchor.y(), width, height);
}

void _PrintLegendPainter::_drawText(QPainter& canvas, const QString& text, QPointF anchor,
                                    int weight, double size, double maxWidth,
                                    Qt::Alignment alignment) const {
  if (text.isEmpty()) return;
  const QFont font = printLayoutFont(size, weight);
  // Without the save, the clip set below would stay in force for everything drawn after this text.
  canvas.save();
  canvas.setFont(font);
  canvas.setPen(Qt::black);
  const QRectF rect = _textRect(font, anchor, maxWidth, alignment);
  // One line; what does not fit the width is clipped away, not wrapped.
  canvas.setClipRect(rect, Qt::IntersectClip);
  canvas.drawText(rect, int(alignment | Qt::AlignTop) | Qt::TextSingleLine, text);
  canvas.restore();
}

void _PrintLegendPainter::_paintPaper(QPainter& canvas) const {
  canvas.fillRect(QRectF(0, 0, kSheetWidth, kSheetHeight), Qt::white);
}

void _PrintLegendPainter::_paintBorder(QPainter& canvas) const {
  const QColor color = QColor::fromRgba(_template->borderColor());
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(color, 4));
  // The two points are opposite corners, not a corner and a size: this frame measures 700 × 984.
  canvas.drawRect(QRectF(QPointF(10, 8), QPointF(710, 992)));
  canvas.setPen(QPen(color, 3));
  canvas.drawRect(QRectF(QPointF(22, 22), QPointF(698, 974)));
}

void _PrintLegendPainter::_paintTitle(QPainter& canvas) const {
  _drawText(canvas, _template->title(), QPointF(360, 78), 900, 38, 260, Qt::AlignHCenter);
}

PrintLegendRowLayout _PrintLegendPainter::_layoutRows(const PrintLegendTemplate& legend) {
  PrintLegendRowLayout layout;
  const int n = int(legend.visibleItems().size());
  if (n == 0) return layout;
  const int c = std::max(1, legend.columnCount());
  const double lineHeight = legend.itemLineHeight();
  // Two columns share 596 - 18 = 578 units, 289 each.
  const double columnWidth = (kRowsWidth - (c - 1) * kColumnGap) / c;
  // The cap keeps a wide symbol setting from squeezing out the label: a column of 289 allows a
  // symbol of at most 138.72.
  const double sw = std::min(legend.symbolWidth(), 0.48 * columnWidth);
  // The box is 10 lower than the line but stays between 32 and 46: a line of 50 gives 40 with an
  // inset of 5, a line of 70 gives 46 with an inset of 12.
  const double sh = std::min(46.0, std::max(32.0, lineHeight - 10));
  const double inset = (lineHeight - sh) / 2;
  const double labelWidth = std::max(44.0, columnWidth - sw - 10);
  // Rows j = 0 .. fit - 1 of a column keep their symbol box above the scale block.
  const int fit = std::max(1, int(std::floor((kRowsBottom - kRowsTop - sh) / lineHeight)) + 1);
  // Rounds n / c up: 20 rows in 3 columns need 7 per column. If only 5 fit, 15 are drawn and 5 are
  // cut. Since fit is at least 1, the divisions by perColumn below never divide by zero.
  const int perColumn = std::min((n + c - 1) / c, fit);
  const int drawn = std::min(n, perColumn * c);
  for (int i = 0; i < drawn; ++i) {
    PrintLegendRowPlacement row;
    row.visibleIndex = i;
    // With 7 rows per column, i = 8 lands in column 1, row 1.
    row.column = i / perColumn;
    row.row = i % perColumn;
    const double x = kRowsLeft + row.column * (columnWidth + kColumnGap);
    const double y = kRowsTop + row.row * lineHeight;
    row.symbolBox = QRectF(x, y + inset, sw, sh);
    row.labelAnchor = QPointF(x + sw + 10, y + (lineHeight - legend.itemFontSize()) / 2);
    row.labelWidth = labelWidth;
    layout.rows.append(row);
  }
  layout.cutCount = n - drawn;
  return layout;
}

// Placements are indices into visibleItems(), so the list and the layout must come from the same
// template.
void _PrintLegendPainter::_paintItems(QPainter& canvas) const {
  const QList<PrintLegendItem> items = _template->visibleItems();
  const PrintLegendRowLayout layout = _layoutRows(*_template);
  for (const PrintLegendRowPlacement& row : layout.rows) {
    const PrintLegendItem& item = items[row.visibleIndex];
    // A layer style takes precedence; symbolKind is then not looked up at all.
    if (item.layerStyle) {
      _paintLayerStyle(canvas, *item.layerStyle, row.symbolBox);
    } else {
      const CartographicSymbolDefinition& symbol = _symbolLibrary().requireByKind(item.symbolKind);
      // An entry without a painter leaves its box blank, but the label is still drawn.
      if (symbol.painter) {
        canvas.save();
        symbol.painter(canvas, row.symbolBox);
        canvas.restore();
      }
    }
    _drawText(canvas, item.label, row.labelAnchor, 700, _template->itemFontSize(), row.labelWidth);
  }
  if (layout.cutCount > 0) {
    // The rows that found no place are not dropped silently: a line under the columns says so.
    _drawText(canvas, QStringLiteral("…… 另有 %1 项未显示").arg(layout.cutCount),
              QPointF(360, kRowsBottom + 2), 700, 18, kRowsWidth, Qt::AlignHCenter);
  }
}

void _PrintLegendPainter::_paintLayerStyle(QPainter& canvas, const PrintLegendLayerStyle& style,
                                           const QRectF& box) const {
  const QColor fill = QColor::fromRgba(style.fillArgb);
  // Without a stroke colour the outline takes the fill colour, so lines, which use only the
  // outline, still get a colour.
  const QColor outline = QColor::fromRgba(style.strokeArgb.value_or(style.fillArgb));
  canvas.save();
  switch (style.geometryKind) {
    case CartographicGeometryKind::polygon:
    case CartographicGeometryKind::mixed: {
      const QRectF r = box.adjusted(10, 8, -10, -8);
      canvas.fillRect(r, fill);
      canvas.setPen(QPen(outline, 2));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawRect(r);
      break;
    }
    case CartographicGeometryKind::line: {
      QPen pen(outline, 5);
      pen.setCapStyle(Qt::RoundCap);
      canvas.setPen(pen);
      const double y = box.center().y();
      canvas.drawLine(QPointF(box.left() + 8, y), QPointF(box.right() - 8, y));
      break;
    }
    case CartographicGeometryKind::point: {
      // The radius follows the shorter side: a box of 100 × 40 gives 8.8.
      const double r = 0.22 * std::min(box.width(), box.height());
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(fill);
      canvas.drawEllipse(box.center(), r, r);
      canvas.setPen(QPen(outline, 2));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawEllipse(box.center(), r, r);
      break;
    }
  }
  canvas.restore();
}

// The ratio line and the bar labels come from the same denominator, so they agree. Each part has a
// fixed y, so leaving out the bar does not move the sentence below it.
void _PrintLegendPainter::_paintScale(QPainter& canvas) const {
  const int d = _template->scaleDenominator();
  const PrintLegendScaleBarLabels labels = PrintLegendScaleBarLabels::fromScaleDenominator(d);
  _drawText(canvas, QStringLiteral("比例尺  1：") + QString::number(d), QPointF(360, 840), 900, 28,
            360, Qt::AlignHCenter);
  if (_withScaleBar) _paintScaleBar(canvas, labels);
  _drawText(canvas, _template->centimeterGroundText(), QPointF(360, 952), 700, 18, 360,
            Qt::AlignHCenter);
}

void _PrintLegendPainter::_paintScaleBar(QPainter& canvas,
                                         const PrintLegendScaleBarLabels& labels) const {
  // The bar runs from 170 to 580. Its first 100 units hold the small cells; the other 310, right
  // of zero at 270, are split into thirds at about 373.3 and 476.7.
  const double third = 310.0 / 3;
  _drawText(canvas, labels.leftLabel, QPointF(220, 884), 700, 20, 96, Qt::AlignHCenter);
  _drawText(canvas, labels.zeroLabel, QPointF(270, 884), 700, 20, 48, Qt::AlignHCenter);
  _drawText(canvas, labels.oneUnitLabel, QPointF(270 + third, 884), 700, 20, 90, Qt::AlignHCenter);
  _drawText(canvas, labels.twoUnitLabel, QPointF(270 + 2 * third, 884), 700, 20, 90,
            Qt::AlignHCenter);
  _drawText(canvas, labels.threeUnitLabel, QPointF(580, 884), 700, 20, 96, Qt::AlignHCenter);

  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Qt::black, 2));
  canvas.drawRect(QRectF(QPointF(170, 916), QPointF(580, 932)));
  // Eight cells of 12.5 fill 170 to 270. The lower half of each cell reverses the colour of the
  // upper half, which gives a checkerboard.
  for (int k = 0; k < 8; ++k) {
    const double x = 170 + 12.5 * k;
    const bool even = k % 2 == 0;
    canvas.fillRect(QRectF(x, 916, 12.5, 8), even ? Qt::black : Qt::white);
    canvas.fillRect(QRectF(x, 924, 12.5, 8), even ? Qt::white : Qt::black);
    canvas.setPen(QPen(Qt::black, 1));
    canvas.drawRect(QRectF(x, 916, 12.5, 16));
  }
  canvas.setPen(QPen(Qt::black, 1.5));
  for (const double x : {270.0, 270 + third, 270 + 2 * third}) {
    canvas.drawLine(QPointF(x, 916), QPointF(x, 932));
  }
  // Drawn last, so this strip covers the lower 4 units of the cells and of the division lines.
  canvas.fillRect(QRectF(QPointF(170, 928), QPointF(580, 932)), Qt::black);
  canvas.restore();
}

// ---- Display elements -------------------------------------------------------------------------

PrintLegendPreview::PrintLegendPreview(PrintLegendTemplatePtr legendTemplate, QWidget* parent)
    : QWidget(parent), _template(std::move(legendTemplate)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PrintLegendPreview::setTemplate(PrintLegendTemplatePtr legendTemplate) {
  // Comparing pointers is enough because templates are immutable; the same object needs no
  // repaint.
  if (legendTemplate == _template) return;
  _template = std::move(legendTemplate);
  update();
}

// 0.72 is the sheet's 720 / 1000, so a width of 288 gives 400, the same pair as sizeHint().
int PrintLegendPreview::heightForWidth(int width) const { return int(std::lround(width / 0.72)); }

QSize PrintLegendPreview::sizeHint() const { return QSize(288, 400); }

void PrintLegendPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // _template may be null here, as the painter supplies the standard legend. The scale bar is on
  // by default.
  _PrintLegendPainter(_template).paint(painter, size());
}

PrintLegendPreviewFrame::PrintLegendPreviewFrame(PrintLegendTemplatePtr legendTemplate,
                                                 QWidget* parent)
    : QWidget(parent), _preview(new PrintLegendPreview(std::move(legendTemplate), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(_preview);
}

void PrintLegendPreviewFrame::setTemplate(PrintLegendTemplatePtr legendTemplate) {
  _preview->setTemplate(std::move(legendTemplate));
}

// Paints only the panel; Qt draws the child preview afterwards, on top of it.
void PrintLegendPreviewFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFFEAF3FF));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace terrakit
