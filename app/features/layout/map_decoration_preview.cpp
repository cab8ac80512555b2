/*
 * Paints a page item of any type into a given rectangle, with MapDecorationPreview::paint choosing
 * the painter. Painters called through _paintDecoration work in a space that starts at the item's
 * top left corner, while the text boxes and small labels use the canvas's own coordinates.
 * Rectangles of scale bar texts and grid labels are computed apart from the drawing, and texts
 * that would collide are dropped, so font sizes and paddings must agree between the two. Nothing
 * is kept between calls.
 */
#include "features/layout/map_decoration_preview.h"

#include "features/layout/print_legend_preview.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace terrakit {

namespace {

// The painter's whole space is the item's rectangle.
template <typename Painter>
void _paintDecoration(QPainter& canvas, const QRectF& rect, const Painter& painter) {
  // Moves the origin only: there is no scaling and no clip, so a painter can draw past the size it
  // is given.
  canvas.save();
  canvas.translate(rect.topLeft());
  painter.paint(canvas, rect.size());
  canvas.restore();
}

// Leaves its pen and brush set, so callers save and restore around it. An opacity of 0.92 gives an
// alpha of 235.
void paintBox(QPainter& canvas, const QRectF& rect, double opacity, double borderWidth) {
  canvas.fillRect(rect, QColor(255, 255, 255, int(std::lround(255 * opacity))));
  canvas.setPen(QPen(Qt::black, borderWidth));
  canvas.setBrush(Qt::NoBrush);
  // A stroke is centred on its path; moving the path in by half the width keeps the border inside
  // the box.
  const double half = borderWidth / 2;
  canvas.drawRect(rect.adjusted(half, half, -half, -half));
}

// A factor of the font's pixel size: at 10 px the lines are 13 px apart.
constexpr double kMetadataLineHeight = 1.3;

// Lines of `text` wrapped to `width`, at most `maxLines`, the last cut with an ellipsis when
// text is left over.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList lines;
  // No lines rather than an error: the caller then draws an empty box.
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  // Every line is laid out, even past maxLines, because only the full count tells whether text is
  // left over.
  QList<QPair<int, int>> ranges;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the next createLine, which starts where this line ended.
    line.setLineWidth(width);
    ranges.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  const QFontMetricsF metrics(font);
  for (int i = 0; i < ranges.size() && i < maxLines; ++i) {
    if (i == maxLines - 1 && ranges.size() > maxLines) {
      lines << metrics.elidedText(text.mid(ranges[i].first), Qt::ElideRight, width);
    } else {
      // Drops the blank at which the line was broken.
      lines << text.mid(ranges[i].first, ranges[i].second).trimmed();
    }
  }
  return lines;
}

}  // namespace

// The table is indexed by the enum's value, so it must keep the order of MapDecorationType and
// gain a name with each new type.
QString mapDecorationPreviewId(MapDecorationType type) {
  static const char* const names[] = {"mapFrame", "title", "legend", "scaleBar", "northArrow",
                                      "neatline", "grid",  "remark", "metadata"};
  return QStringLiteral("decoration_preview_") + QLatin1String(names[int(type)]);
}

// ---- Texts ---------------------------------------------------------------------------------

QRectF _smallLabelRect(const QString& text, const QRectF& area, double alignX, double alignY) {
  // Alignments run from -1 (left or top) over 0 (centre) to 1 (right or bottom). A box 40 px wide
  // in an area of 200 starts at 0, 80 or 160. A box larger than its area gets a negative rest, so
  // when centred it juts out equally on both sides.
  const QFontMetricsF metrics(printLayoutFont(10, 700));
  // Room for 4 px left and right and 1 px above and below, the same offsets _smallLabel draws the
  // text at; the font must match there too.
  const QSizeF box(metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
  const QPointF topLeft(area.left() + (area.width() - box.width()) * (alignX + 1) / 2,
                        area.top() + (area.height() - box.height()) * (alignY + 1) / 2);
  return QRectF(topLeft, box);
}

// The anchor is the top of the text, and its left end, middle or right end by alignment. The width
// stops at 80 px: a text of 100 px centred on x 50 gets a rectangle from 10 to 90.
QRectF _drawTextRect(const QString& text, QPointF anchor, Qt::Alignment alignment, double size) {
  const QFontMetricsF metrics(printLayoutFont(size, 700));
  const double width = std::min(80.0, metrics.horizontalAdvance(text));
  double left = anchor.x();
  if (alignment & Qt::AlignHCenter) left -= width / 2;
  if (alignment & Qt::AlignRight) left -= width;
  return QRectF(left, anchor.y(), width, metrics.height());
}

QRectF _smallLabel(QPainter& canvas, const QString& text, const QRectF& area, double alignX,
                   double alignY) {
  const QFont font = printLayoutFont(10, 700);
  const QFontMetricsF metrics(font);
  // When the area is already a box made for this text, aligning by 0, 0 gives the same box back;
  // the grid labels rely on this.
  const QRectF rect = _smallLabelRect(text, area, alignX, alignY);
  canvas.save();
  canvas.fillRect(rect, QColor(255, 255, 255, 209));
  canvas.setPen(QPen(QColor(0, 0, 0, 64), 1));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  canvas.setFont(font);
  canvas.setPen(Qt::black);
  // Drawn in full even where it overflows the box.
  canvas.drawText(rect.adjusted(4, 1, 0, 0).topLeft() + QPointF(0, metrics.ascent()), text);
  canvas.restore();
  return rect;
}

QRectF _drawText(QPainter& canvas, const QString& text, QPointF anchor, Qt::Alignment alignment,
                 double size) {
  const QFont font = printLayoutFont(size, 700);
  const QRectF rect = _drawTextRect(text, anchor, alignment, size);
  canvas.save();
  canvas.setFont(font);
  canvas.setPen(Qt::black);
  // Cuts off what exceeds the 80 px limit. Intersecting keeps a clip the caller has set, which
  // replacing would lift.
  canvas.setClipRect(rect, Qt::IntersectClip);
  canvas.drawText(rect, int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextSingleLine, text);
  canvas.restore();
  return rect;
}

// ---- Boxes with text -----------------------------------------------------------------------

void _TitleDecoration::paint(QPainter& canvas, const QRectF& rect, const QString& title) {
  canvas.save();
  paintBox(canvas, rect, 0.92, 1.2);
  const QFont font = printLayoutFont(22, 800);
  const QRectF inner = rect.adjusted(6, 0, -6, 0);
  canvas.setFont(font);
  canvas.setPen(Qt::black);
  canvas.setClipRect(rect, Qt::IntersectClip);
  // Shortened to the inner width, which leaves 6 px free on both sides. TextSingleLine keeps a
  // title with line breaks on one line.
  canvas.drawText(inner, int(Qt::AlignCenter) | Qt::TextSingleLine,
                  QFontMetricsF(font).elidedText(title, Qt::ElideRight, inner.width()));
  canvas.restore();
}

namespace {

// Lines set in a column, centred vertically and left aligned in the box's inner area.
void paintTextColumn(QPainter& canvas, const QRectF& rect, const QStringList& lines,
                     const QFont& font, double lineHeight) {
  // These 6 px at the sides are the 12 px that callers subtract from the width before they wrap or
  // shorten their lines.
  const QRectF inner = rect.adjusted(6, 4, -6, -4);
  const QFontMetricsF metrics(font);
  // pixelSize is -1 for a font set in points, so the font must have a pixel size.
  const double step = font.pixelSize() * lineHeight;
  double y = inner.center().y() - step * lines.size() / 2;
  canvas.setFont(font);
  canvas.setPen(Qt::black);
  // Stays set on return; the callers' restore removes it.
  canvas.setClipRect(rect, Qt::IntersectClip);
  for (const QString& line : lines) {
    // drawText takes the baseline here, so the font's height is first centred within the line
    // step.
    const double baseline = y + (step - metrics.height()) / 2 + metrics.ascent();
    canvas.drawText(QPointF(inner.left(), baseline), line);
    y += step;
  }
}

}  // namespace

void _RemarkDecoration::paint(QPainter& canvas, const QRectF& rect, const QString& remark) {
  canvas.save();
  paintBox(canvas, rect, 0.90, 0.8);
  const QFont font = printLayoutFont(10, 600);
  // At most two lines, 12.5 px apart for a font of 10 px.
  paintTextColumn(canvas, rect, wrappedLines(remark, font, rect.width() - 12, 2), font, 1.25);
  canvas.restore();
}

QStringList _MetadataDecoration::_lines(const QRectF& rect, const PrintLayoutSpec& printSettings,
                                        QFont* font) {
  // Two lines at one size, each cut with an ellipsis where the box ends.
  *font = printLayoutFont(10, 400);
  const QFontMetricsF metrics(*font);
  // Held at zero for a box narrower than its padding.
  const double width = std::max(0.0, rect.width() - 12);
  return {metrics.elidedText(
              printSettings.organization() + QStringLiteral("  ") + printSettings.dateText(),
              Qt::ElideRight, width),
          metrics.elidedText(printSettings.crsDescription(), Qt::ElideRight, width)};
}

void _MetadataDecoration::paint(QPainter& canvas, const QRectF& rect,
                                const PrintLayoutSpec& printSettings) {
  canvas.save();
  paintBox(canvas, rect, 0.90, 0.8);
  QFont font;
  // The font comes back with the lines, so they are drawn with the one they were measured in.
  const QStringList lines = _lines(rect, printSettings, &font);
  paintTextColumn(canvas, rect, lines, font, kMetadataLineHeight);
  canvas.restore();
}

// ---- Scale bar -----------------------------------------------------------------------------

namespace {

// The round distance below `metres` among 1, 2, 4, 6, 8 times a power of ten.
double nextSmallerNiceDistance(double metres) {
  // The small addition keeps a logarithm that falls just short of a whole number, as may happen
  // for 1000, from giving the power of ten below.
  const double base = std::pow(10.0, std::floor(std::log10(metres) + 1e-9));
  const double factor = metres / base;
  for (const double f : {8.0, 6.0, 4.0, 2.0, 1.0}) {
    // Strictly smaller, with room for rounding, so each call makes progress: 600 gives 400, 250
    // gives 200.
    if (f < factor - 1e-9) return f * base;
  }
  // Reached when the distance is itself a power of ten: 100 gives 80.
  return 8 * base / 10;
}

}  // namespace

// The settings are held by pointer and must outlive the painter; null selects the default ones in
// _drawing.
_ScaleBarDecorationPainter::_ScaleBarDecorationPainter(const PrintScaleBarSpec* printSettings,
                                                       double metresPerMm, double pixelsPerMm)
    : _printSettings(printSettings), _metresPerMm(metresPerMm), _pixelsPerMm(pixelsPerMm) {}

// Computes the bar's length and labels from the width alone. Both paint and _texts call it with
// the same width, so bar and texts agree.
ScaleBarDrawing _ScaleBarDecorationPainter::_drawing(double width) const {
  static const PrintScaleBarSpec kDefault;
  const PrintScaleBarSpec& printSettings = _printSettings ? *_printSettings : kDefault;
  const double lo = 0.24 * width, hi = 0.86 * width;
  const bool paper = std::isfinite(_metresPerMm) && _metresPerMm > 0 &&
                     std::isfinite(_pixelsPerMm) && _pixelsPerMm > 0;
  // Without a usable paper scale the settings' own length and labels serve, with the length held
  // between 24 % and 86 % of the item's width. The inner max keeps the upper limit from falling
  // below the lower one, which std::clamp does not allow.
  if (!paper)
    return {std::clamp(printSettings.barLength(), lo, std::max(lo, hi)), printSettings.label(),
            printSettings.halfLabel()};
  // The frame's own round distance, then smaller ones until the bar fits the item.
  double distance = PrintScaleBarSpec::_niceDistance(_metresPerMm * 45);
  double length = distance / _metresPerMm * _pixelsPerMm;
  // At 100 m per mm and 2 px per mm, 4000 m are 80 px long. An item 80 px wide allows 68.8, so the
  // distance drops to 2000 m and the bar to 40 px. The label follows the distance, so bar and text
  // stay true to scale; the count bounds the loop.
  for (int guard = 0; length > hi && guard < 64; ++guard) {
    const double smaller = nextSmallerNiceDistance(distance);
    // Written this way round so that NaN stops the loop as well as zero.
    if (!(smaller > 0)) break;
    distance = smaller;
    length = distance / _metresPerMm * _pixelsPerMm;
  }
  return {length, PrintScaleBarSpec::_formatDistance(distance),
          PrintScaleBarSpec::_formatDistance(distance / 2)};
}

void _ScaleBarDecorationPainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  const ScaleBarDrawing bar = _drawing(w);
  const double top = 0.58 * h;
  // The 8 px minimum takes over in items lower than about 36 px.
  const double height = std::max(8.0, 0.22 * h);
  const double left = (w - bar.length) / 2;
  const double segment = bar.length / 4;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  // Four equal parts, black first, so the middle of the bar, where the half label belongs, is a
  // change of colour.
  for (int k = 0; k < 4; ++k) {
    canvas.fillRect(QRectF(left + k * segment, top, segment, height),
                    k % 2 == 0 ? Qt::black : Qt::white);
  }
  canvas.setPen(QPen(Qt::black, 1.4));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(QRectF(left, top, bar.length, height));
  canvas.restore();
  // The rectangles already include each text's alignment, so the texts are drawn from their left
  // edge. Size 11 must match the size used in _texts.
  for (const PlacedText& t : _texts(size)) {
    _drawText(canvas, t.text, t.rect.topLeft(), Qt::AlignLeft, 11);
  }
}

namespace {

// `rect` runs into none of `placed` (touching edges do not count).
bool clearOf(const QRectF& rect, const QList<PlacedText>& placed) {
  for (const PlacedText& p : placed) {
    // Both directions must overlap by more than half a pixel, which absorbs rounding between
    // neighbours.
    if (rect.intersected(p.rect).width() > 0.5 && rect.intersected(p.rect).height() > 0.5)
      return false;
  }
  return true;
}

}  // namespace

QList<PlacedText> _ScaleBarDecorationPainter::_texts(QSizeF size) const {
  const ScaleBarDrawing bar = _drawing(size.width());
  const double top = 0.58 * size.height();
  const double left = (size.width() - bar.length) / 2;
  // Only the height is used: the labels start 18 px above the bar.
  const QPointF labelTop(0, top - 18);
  // The whole distance first: it is what the bar says; "0" and the half only where they fit.
  QList<PlacedText> placed;
  placed << PlacedText{bar.label, _drawTextRect(bar.label, QPointF(left + bar.length, labelTop.y()),
                                                Qt::AlignRight, 11)};
  const PlacedText zero{
      QStringLiteral("0"),
      _drawTextRect(QStringLiteral("0"), QPointF(left, labelTop.y()), Qt::AlignLeft, 11)};
  // Tested 2 px wider on each side to keep a gap. For a bar from 0 to 60 with a 40 px label at 20
  // to 60, a zero at 0 to 7 stays, while a half label at 15 to 45 is dropped.
  if (clearOf(zero.rect.adjusted(-2, 0, 2, 0), placed)) placed << zero;
  const PlacedText half{bar.halfLabel,
                        _drawTextRect(bar.halfLabel, QPointF(left + bar.length / 2, labelTop.y()),
                                      Qt::AlignHCenter, 11)};
  if (clearOf(half.rect.adjusted(-2, 0, 2, 0), placed)) placed << half;
  return placed;
}

// Moves the painter's texts from the item's space to the canvas's and adds the top label if it
// fits. That label must stay last, since paint recognizes it by the longer list.
QList<PlacedText> _ScaleBarDecoration::_texts(const QRectF& rect,
                                              const _ScaleBarDecorationPainter& bar) {
  QList<PlacedText> placed;
  for (PlacedText t : bar._texts(rect.size())) {
    t.rect.translate(rect.topLeft());
    placed << t;
  }
  // The label along the top edge repeats the whole distance: where the item is too low for it
  // to clear the bar's own texts, the bar's texts are enough.
  const QString label = bar._drawing(rect.width()).label;
  const QRectF top = _smallLabelRect(label, rect, 0, -1);
  if (clearOf(top, placed)) placed << PlacedText{label, top};
  return placed;
}

void _ScaleBarDecoration::paint(QPainter& canvas, const QRectF& rect,
                                const _ScaleBarDecorationPainter& bar) {
  // Draws the bar with its own texts, so only the top label can remain to be drawn below.
  _paintDecoration(canvas, rect, bar);
  const QList<PlacedText> texts = _texts(rect, bar);
  // The bar's own texts come first; a last one is the top label.
  if (texts.size() > bar._texts(rect.size()).size())
    _smallLabel(canvas, texts.last().text, rect, 0, -1);
}

// ---- Painted decorations -------------------------------------------------------------------

void _NorthArrowDecorationPainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  // In an item of 40 × 100 px the tip lies at y 26, the two feet at y 84 and 7.2 px either side of
  // the centre, and the notch between them at about y 71.
  const double cx = w / 2, cy = 0.55 * h, a = 0.58 * h, b = 0.18 * w;
  QPainterPath path;
  path.moveTo(cx, cy - a / 2);
  path.lineTo(cx - b, cy + a / 2);
  path.lineTo(cx, cy + 0.28 * a);
  path.lineTo(cx + b, cy + a / 2);
  path.closeSubpath();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.fillPath(path, Qt::black);
  canvas.restore();
  _drawText(canvas, QStringLiteral("N"), QPointF(w / 2, 4), Qt::AlignHCenter, 18);
}

QRectF _NeatlineDecorationPainter::_innerRect(QSizeF size) {
  // Items smaller than 14 px get a zero width or height instead of a negative one.
  return QRectF(7, 7, std::max(0.0, size.width() - 14), std::max(0.0, size.height() - 14));
}

void _NeatlineDecorationPainter::paint(QPainter& canvas, QSizeF size) const {
  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Qt::black, 2));
  canvas.drawRect(QRectF(QPointF(0, 0), size));
  canvas.setPen(QPen(Qt::black, 0.8));
  canvas.drawRect(_innerRect(size));
  canvas.restore();
}

void _MapFrameDecorationPainter::paint(QPainter& canvas, QSizeF size) const {
  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Qt::black, 1.4));
  // The pen is centred on the item's edge, with 0.7 px on either side.
  canvas.drawRect(QRectF(QPointF(0, 0), size));
  canvas.restore();
}

void _GridDecorationPainter::paint(QPainter& canvas, QSizeF size) const {
  const double w = size.width(), h = size.height();
  canvas.save();
  canvas.setPen(QPen(QColor(0, 0, 0, 46), 0.8));
  // A line on an edge is the edge, which the grid leaves to the frame.
  const auto inside = [](double f) { return f > 0 && f < 1; };
  // Positions are fractions of the width: 0.25 in an item 300 px wide draws at x 75.
  for (const double f : _xPositions)
    if (inside(f)) canvas.drawLine(QPointF(w * f, 0), QPointF(w * f, h));
  for (const double f : _yPositions)
    if (inside(f)) canvas.drawLine(QPointF(0, h * f), QPointF(w, h * f));
  canvas.restore();
}

double _GridDecoration::_labelAlignment(double position) {
  // Turns a fraction from 0 to 1 into an alignment from -1 to 1: 0.25 becomes -0.5. Values outside
  // are pulled to the nearest edge.
  return 2 * std::clamp(position, 0.0, 1.0) - 1;
}

namespace {

// The labels of one edge placed by `place` (index → rectangle): the two ends first, then the
// ones between, each only where it clears those already kept; answered in edge order.
QList<PlacedText> placeEdge(const QStringList& texts, const std::function<QRectF(int)>& place) {
  const int n = int(texts.size());
  // Five labels are tried in the order 0, 4, 1, 2, 3, so the ends win over the labels between
  // them.
  QList<int> order;
  if (n > 0) order << 0;
  if (n > 1) order << n - 1;
  for (int i = 1; i < n - 1; ++i) order << i;
  QList<PlacedText> kept;
  QList<int> keptIndex;
  for (const int i : order) {
    const QRectF r = place(i);
    // A little air between neighbours, so that two labels never read as one.
    if (!clearOf(r.adjusted(-3, -1, 3, 1), kept)) continue;
    // Stored at its true size; the extra air counts only in the test.
    kept << PlacedText{texts[i], r};
    keptIndex << i;
  }
  // Puts the kept labels back in the order of the edge.
  QList<PlacedText> out;
  for (int i = 0; i < n; ++i) {
    const qsizetype at = keptIndex.indexOf(i);
    if (at >= 0) out << kept[at];
  }
  return out;
}

}  // namespace

QList<PlacedText> _GridDecoration::_labels(const QRectF& rect, const PrintGridSpec& grid) {
  const QStringList& xs = grid.xLabels();
  const QList<double>& xAt = grid.xPositions();
  QList<PlacedText> out = placeEdge(
      xs, [&](int i) { return _smallLabelRect(xs[i], rect, _labelAlignment(xAt.value(i)), -1); });
  // The y labels keep clear of the x labels' row, so the first of each never share the corner.
  double rowBottom = rect.top();
  for (const PlacedText& t : out) rowBottom = std::max(rowBottom, t.rect.bottom() + 2);
  const QStringList& ys = grid.yLabels();
  const QList<double>& yAt = grid.yPositions();
  const auto yRect = [&](int i) {
    QRectF r = _smallLabelRect(ys[i], rect, -1, _labelAlignment(yAt.value(i)));
    // Only labels that reach into the x labels' row are pushed down, to 2 px below its lowest box.
    if (r.top() < rowBottom) r.moveTop(rowBottom);
    return r;
  };
  QList<int> shown;
  QStringList texts;
  for (int i = 0; i < int(ys.size()); ++i) {
    const double at = yAt.value(i);
    const double lineY = rect.top() + rect.height() * at;
    const QRectF r = yRect(i);
    // A label moved off its line would name another place; one at an edge names the edge.
    if (at > 0 && at < 1 && (lineY < r.top() || lineY > r.bottom())) continue;
    // Filtering comes before placeEdge, so the priority of the ends goes to the first and last
    // labels that can be shown. This list leads from the filtered index back to the original one.
    shown << i;
    texts << ys[i];
  }
  out << placeEdge(texts, [&](int k) { return yRect(shown[k]); });
  return out;
}

void _GridDecoration::paint(QPainter& canvas, const QRectF& rect, const PrintGridSpec& grid) {
  // Lines first, so the labels lie on top of them.
  _paintDecoration(canvas, rect, _GridDecorationPainter(grid));
  for (const PlacedText& t : _labels(rect, grid)) {
    // Placed already: drawn at its own rectangle.
    _smallLabel(canvas, t.text, t.rect, 0, 0);
  }
}

// ---- The chooser ---------------------------------------------------------------------------

void MapDecorationPreview::paint(QPainter& canvas, const QRectF& rect, MapDecorationType type,
                                 const MapDecorationInputs& inputs, double pagePixelsPerMm) {
  // Written as a negation so that NaN sizes are turned away together with zero and negative ones.
  if (!(rect.width() > 0) || !(rect.height() > 0)) return;
  switch (type) {
    case MapDecorationType::mapFrame:
      _paintDecoration(canvas, rect, _MapFrameDecorationPainter());
      break;
    case MapDecorationType::title:
      _TitleDecoration::paint(canvas, rect, inputs.printSettings.title());
      break;
    case MapDecorationType::legend:
      // The page has its own scale bar, drawn to the map's scale; the legend's box is not.
      _paintDecoration(canvas, rect, _PrintLegendPainter(inputs.legend, false));
      break;
    case MapDecorationType::scaleBar: {
      const PrintLayoutContext& context = inputs.context;
      // Stays 0 without a frame width, as does the pixel scale passed below, and the scale bar
      // then falls back to the length in its settings.
      double metresPerMm = 0;
      if (inputs.frameWidthMm > 0) {
        // Ground metres per millimetre of paper: an extent 20000 m wide in a 200 mm frame gives
        // 100.
        metresPerMm =
            PrintLayoutContext::_groundWidthMetersForBounds(context.extent()) / inputs.frameWidthMm;
      }
      _ScaleBarDecoration::paint(
          canvas, rect,
          _ScaleBarDecorationPainter(&context.scaleBar(), metresPerMm,
                                     inputs.frameWidthMm > 0 ? pagePixelsPerMm : 0));
      break;
    }
    case MapDecorationType::northArrow:
      _paintDecoration(canvas, rect, _NorthArrowDecorationPainter());
      break;
    case MapDecorationType::neatline:
      _paintDecoration(canvas, rect, _NeatlineDecorationPainter());
      break;
    case MapDecorationType::grid:
      _GridDecoration::paint(canvas, rect, inputs.context.grid());
      break;
    case MapDecorationType::remark:
      _RemarkDecoration::paint(canvas, rect, inputs.printSettings.remark());
      break;
    case MapDecorationType::metadata:
      _MetadataDecoration::paint(canvas, rect, inputs.printSettings);
      break;
  }
}

}  // namespace terrakit
