/*
 * Turns a label text and its style into laid-out lines that can be painted many times. One pass
 * over the text builds a line vector, which the text paragraph and the optional halo paragraph
 * then share. The halo's outline is taken from the finished glyph positions, so it must be built
 * after the layout and lines up with the text when both are painted at the same corner.
 */
#include "features/labels/label_paragraph.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "features/layers/label_style.h"

namespace terrakit {

// QTextLayout can't be copied or moved, so the pointer is what lets the vector relocate its lines.
struct LabelParagraph::Line {
  std::unique_ptr<QTextLayout> layout;
  QColor color;
};

LabelParagraph::~LabelParagraph() = default;

int LabelParagraph::lineCount() const { return _lines ? int(_lines->size()) : 0; }

std::pair<std::shared_ptr<const LabelParagraph>, std::shared_ptr<const LabelParagraph>>
LabelParagraph::layout(const QString& text, const LabelStyle& style) {
  auto lines = std::make_shared<std::vector<Line>>();
  QStringList parts = text.split(u'\n');
  // Lines beyond the limit are dropped. The limit counts typed lines, so wrapping can still
  // produce more rows.
  if (parts.size() > kLabelMaxLines) parts = parts.mid(0, kLabelMaxLines);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  double y = 0;
  double width = 0;
  for (int i = 0; i < parts.size(); ++i) {
    const std::optional<LabelLineStyle> ls = style._lineAt(i);
    const double size = ls && ls->fontSize ? *ls->fontSize : style.fontSize;
    const int weight = ls && ls->weight ? *ls->weight : kLabelDefaultWeight;
    const LabelColor color = ls && ls->color ? *ls->color : style.color;
    QFont font = QGuiApplication::font();
    // The font takes a whole pixel size of at least 1, while the row height uses the unrounded
    // one: 12.4 gives a 12 px font and rows of 13.64.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    QString lineText = parts[i];
    // Splitting CRLF text at the line feed leaves a carriage return at the end of a part.
    lineText.replace(u'\r', u' ');
    auto layout = std::make_unique<QTextLayout>(lineText, font);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    // Each line is 1.1 × its font size high; ascent and descent share it in their own
    // proportion.
    const QFontMetricsF fm(font);
    // With size 10, ascent 9 and descent 3, the row is 11 high and its ascent becomes 9 × 11 / 12
    // = 8.25. The floor of 1 keeps the divisor above zero.
    const double natural = std::max(1.0, fm.ascent() + fm.descent());
    const double lineHeight = 1.1 * size;
    const double ascent = fm.ascent() * lineHeight / natural;
    layout->beginLayout();
    for (;;) {
      QTextLine line = layout->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(kLabelLayoutWidth);
      // A line is positioned by its top, so subtracting its own ascent puts the baseline at y +
      // ascent.
      line.setPosition(QPointF(0, y + ascent - line.ascent()));
      // The measured width is that of the text, not the 600 of the box, so collision boxes and
      // plates fit the words.
      width = std::max(width, line.naturalTextWidth());
      y += lineHeight;
    }
    layout->endLayout();
    lines->push_back({std::move(layout), QColor::fromRgba(color)});
  }

  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<LabelParagraph> textPara(new LabelParagraph);
  textPara->_lines = lines;
  textPara->_size = QSizeF(width, y);
  std::shared_ptr<LabelParagraph> haloPara;
  if (style.haloColor && style.haloWidth > 0) {
    haloPara.reset(new LabelParagraph);
    haloPara->_lines = lines;
    haloPara->_size = textPara->_size;
    haloPara->_halo = true;
    haloPara->_haloColor = QColor::fromRgba(*style.haloColor);
    QPainterPath glyphs;
    for (const Line& line : *lines) {
      for (const QGlyphRun& run : line.layout->glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype g = 0; g < indexes.size() && g < positions.size(); ++g) {
          // Glyph positions already include the line's place in the layout, so the outline needs
          // only the paint offset later.
          glyphs.addPath(raw.pathForGlyph(indexes[g]).translated(positions[g]));
        }
      }
    }
    QPainterPathStroker stroker;
    // A stroke is centred on the outline, so a halo of 2 needs a pen of 4 to reach 2 pixels
    // outside the glyph.
    stroker.setWidth(2 * style.haloWidth);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    haloPara->_haloOutline = stroker.createStroke(glyphs);
  }
  return {textPara, haloPara};
}

void LabelParagraph::paint(QPainter& painter, QPointF topLeft) const {
  if (_halo) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(topLeft);
    painter.fillPath(_haloOutline, _haloColor);
    painter.restore();
    return;
  }
  if (!_lines) return;
  painter.save();
  for (const Line& line : *_lines) {
    painter.setPen(line.color);
    line.layout->draw(&painter, topLeft);
  }
  painter.restore();
}

}  // namespace terrakit
