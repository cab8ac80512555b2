#pragma once
// Symbols drawn into an image for pixel checks: a grey sheet with the symbol box at (10, 12),
// 120 × 46 by default (the legend's default symbol box), so every check also proves that the
// routine draws relative to the box and not to the image.
#include "features/layout/symbols/cartographic_symbol_library.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace terrakit::test {

inline constexpr QRgb kSheet = 0xFF808080;

inline QRectF symbolBox(double width = 120, double height = 46) {
  return QRectF(10, 12, width, height);
}

inline QImage drawSymbol(const std::function<void(QPainter&, const QRectF&)>& paint,
                         const QRectF& box = symbolBox(), QSize size = QSize(180, 80)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(kSheet);
  QPainter painter(&image);
  paint(painter, box);
  painter.end();
  return image;
}

// The largest channel difference of two colours, alpha included.
inline int colourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// Pixels nearer to `ink` than to every colour of `others` (anti-aliased edges go to the
// nearer side).
inline std::function<bool(QRgb)> nearestTo(QRgb ink, std::vector<QRgb> others) {
  return [ink, others](QRgb p) {
    const int d = colourDistance(p, ink);
    return std::all_of(others.begin(), others.end(),
                       [&](QRgb o) { return d < colourDistance(p, o); });
  };
}

struct Run {
  int start = 0;
  int end = 0;  // last pixel of the run
  double centre() const { return (start + end) / 2.0; }
};

// The maximal runs of matching pixels along row y from x0 to x1 (inclusive).
inline std::vector<Run> rowRuns(const QImage& image, int y, int x0, int x1,
                                const std::function<bool(QRgb)>& match) {
  std::vector<Run> runs;
  bool in = false;
  for (int x = x0; x <= x1; ++x) {
    const bool m = match(image.pixel(x, y));
    if (m && !in) runs.push_back({x, x});
    if (m) runs.back().end = x;
    in = m;
  }
  return runs;
}

// The same down column x from y0 to y1.
inline std::vector<Run> columnRuns(const QImage& image, int x, int y0, int y1,
                                   const std::function<bool(QRgb)>& match) {
  std::vector<Run> runs;
  bool in = false;
  for (int y = y0; y <= y1; ++y) {
    const bool m = match(image.pixel(x, y));
    if (m && !in) runs.push_back({y, y});
    if (m) runs.back().end = y;
    in = m;
  }
  return runs;
}

// The bounding rectangle of the pixels that match, or a null rectangle.
inline QRect inkBounds(const QImage& image, const std::function<bool(QRgb)>& match) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (match(image.pixel(x, y))) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

}  // namespace terrakit::test
