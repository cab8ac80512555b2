#pragma once
// One laid-out label text: its lines centred in a box 600 logical pixels wide, each line in
// the font, size, weight and colour of its line style. A halo paragraph has the same layout
// but draws every glyph's outline stroked with round joins in the halo colour instead.
#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace terrakit {

struct LabelStyle;

// Width of the box the lines are centred in; the painter puts its left edge 300 pixels left of
// the label's centre.
inline constexpr double kLabelLayoutWidth = 600;

class LabelParagraph {
public:
  // The text paragraph and, when the style has a halo (colour and width above 0), the halo
  // paragraph of the same layout. At most eight lines are kept.
  static std::pair<std::shared_ptr<const LabelParagraph>, std::shared_ptr<const LabelParagraph>>
  layout(const QString& text, const LabelStyle& style);

  ~LabelParagraph();
  LabelParagraph(const LabelParagraph&) = delete;
  LabelParagraph& operator=(const LabelParagraph&) = delete;

  // Draws the paragraph with the top-left corner of its layout box at `topLeft`.
  void paint(QPainter& painter, QPointF topLeft) const;
  // Width of the longest line, height of all lines.
  QSizeF size() const { return _size; }
  bool isHalo() const { return _halo; }
  int lineCount() const;

private:
  struct Line;
  LabelParagraph() = default;

  std::shared_ptr<const std::vector<Line>> _lines;
  QSizeF _size;
  bool _halo = false;
  QPainterPath _haloOutline;  // the stroked glyph outlines, filled when painted
  QColor _haloColor;
};

}  // namespace terrakit
