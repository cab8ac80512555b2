/*
 * Rasterises shapes by accumulating signed area. begin() clips the shape's box to the image and
 * zeroes a float window, addEdge() cuts an edge into pixel rows, addRowPiece() spreads its signed
 * height over the cells it crosses, and resolve() turns running sums along a row into coverage and
 * blends the colour. That order is required, because the window in _acc, _ox, _oy, _w and _h is
 * shared by every step and holds one shape at a time. Stamping a sprite bypasses the window and
 * blends pixels directly.
 */
#include "features/render/map_raster_kernel.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Each 8-bit channel of `p` times a/255, rounded.
inline quint32 scaled(quint32 p, quint32 a) {
  // Two channels are handled per multiplication, each with 16 bits of room. Adding 128 and then
  // the high byte divides by 255 with rounding: 200 at a = 128 gives 25728, plus 100 is 25828, and
  // the shift leaves 100.
  quint32 rb = (p & 0x00FF00FFu) * a + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  quint32 ag = ((p >> 8) & 0x00FF00FFu) * a + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Premultiplied source over destination.
inline quint32 over(quint32 src, quint32 dst) { return src + scaled(dst, 255 - qAlpha(src)); }

}  // namespace

MapRasterKernel::MapRasterKernel(uchar* bits, int width, int height, qsizetype bytesPerLine)
    : _bits(bits), _width(width), _height(height), _bpl(bytesPerLine) {}

bool MapRasterKernel::begin(double x0, double y0, double x1, double y1) {
  if (!(x1 >= x0) || !(y1 >= y0)) return false;  // also NaN
  const double left = std::max(0.0, std::floor(x0)),
               right = std::min(double(_width), std::ceil(x1));
  const double top = std::max(0.0, std::floor(y0)),
               bottom = std::min(double(_height), std::ceil(y1));
  if (right <= left || bottom <= top) return false;
  _ox = int(left);
  _oy = int(top);
  _w = int(right) - _ox;
  _h = int(bottom) - _oy;
  // Zeroing matters because edges only add to the cells. The width exceeds _w because a piece in
  // the last visible column also writes to the cell after it.
  _acc.assign(size_t(_w + 2) * size_t(_h), 0.0f);
  return true;
}

inline void MapRasterKernel::addRowPiece(float* row, double xa, double xb, double h) const {
  if (xa > xb) std::swap(xa, xb);
  const double len = xb - xa;
  if (len < 1e-9) {
    // Vertical: the pixel it crosses is split at its position; all to its right is covered.
    if (xa < 0) {
      row[0] += float(h);
    } else if (xa < _w) {
      // With xa = 2.25 and h = 1, cell 2 gets 0.75 and cell 3 gets 0.25, so the running sum reads
      // 0.75 in pixel 2 and 1 in every pixel after it.
      const int c = int(xa);
      const double f = xa - c;
      row[c] += float(h * (1 - f));
      row[c + 1] += float(h * f);
    }
    return;
  }
  const double perX = h / len;  // height covered per unit of x
  double x = xa;
  if (x < 0) {
    // Left of the window everything visible lies to the right of the edge.
    const double next = std::min(0.0, xb);
    row[0] += float(perX * (next - x));
    x = next;
  }
  // Piece by pixel column: the pixel gets the area to the right of the piece, the next pixel
  // (and, through the running sum, all further ones) the rest of its height.
  while (x < xb) {
    const int c = int(x);
    // Whatever lies right of the window covers no visible pixel, so the rest of the piece can be
    // dropped.
    if (c >= _w) return;
    const double next = std::min(double(c + 1), xb);
    const double hp = perX * (next - x);
    // Mean position of the piece inside its column. A piece from x = 1 to 3 with h = 1 adds 0.25
    // to cell 1, 0.5 to cell 2 and 0.25 to cell 3, giving sums of 0.25, 0.75 and 1.
    const double xm = (x + next) * 0.5 - c;
    row[c] += float(hp * (1 - xm));
    row[c + 1] += float(hp * xm);
    x = next;
  }
}

void MapRasterKernel::addEdge(QPointF a, QPointF b) {
  double xs = a.x() - _ox, ys = a.y() - _oy, xe = b.x() - _ox, ye = b.y() - _oy;
  // A horizontal edge spans no height and so changes no coverage; returning here also keeps the
  // slope below from dividing by zero.
  if (ys == ye) return;
  // Edges are walked downwards, and dir remembers the original direction. Opposite sides of a
  // shape thus add heights of opposite sign, which brings the running sum back to 0 beyond its
  // right side.
  double dir = 1;
  if (ys > ye) {
    std::swap(xs, xe);
    std::swap(ys, ye);
    dir = -1;
  }
  const double dxdy = (xe - xs) / (ye - ys);
  // Rows outside the window are skipped, but x is not clipped here: a part left of the window
  // still has to count for the pixels to its right.
  const int r0 = std::max(0, int(std::floor(ys)));
  const int r1 = std::min(_h, int(std::ceil(ye)));
  const size_t stride = size_t(_w + 2);
  for (int r = r0; r < r1; ++r) {
    const double yt = std::max(double(r), ys), yb = std::min(double(r + 1), ye);
    if (yb <= yt) continue;
    addRowPiece(_acc.data() + size_t(r) * stride, xs + (yt - ys) * dxdy, xs + (yb - ys) * dxdy,
                (yb - yt) * dir);
  }
}

void MapRasterKernel::resolve(bool evenOdd, QRgb premultiplied) {
  const size_t stride = size_t(_w + 2);
  for (int r = 0; r < _h; ++r) {
    const float* row = _acc.data() + size_t(r) * stride;
    auto* dst = reinterpret_cast<quint32*>(_bits + (_oy + r) * _bpl) + _ox;
    float sum = 0;
    for (int c = 0; c < _w; ++c) {
      sum += row[c];
      float a = std::abs(sum);
      if (evenOdd) {
        // Winding parity: 0 → out, 1 → in, 2 → out again (a hole), partial cells folded.
        if (a > 1) {
          // Folds the winding into 0..1: 1.3 becomes 0.7, 2.25 becomes 0.25 and 3 becomes 1.
          a -= 2 * std::floor(a * 0.5f);
          if (a > 1) a = 2 - a;
        }
      } else if (a > 1) {
        a = 1;
      }
      const int cover = int(a * 255 + 0.5f);
      if (cover <= 0) continue;
      dst[c] = over(cover >= 255 ? premultiplied : scaled(premultiplied, quint32(cover)), dst[c]);
    }
  }
}

void MapRasterKernel::fillEvenOdd(std::span<const QPointF> pts, std::span<const int> ringStarts,
                                  QRgb premultiplied) {
  if (pts.empty() || qAlpha(premultiplied) == 0) return;
  double x0 = pts[0].x(), y0 = pts[0].y(), x1 = x0, y1 = y0;
  for (const QPointF& p : pts) {
    x0 = std::min(x0, p.x()), y0 = std::min(y0, p.y());
    x1 = std::max(x1, p.x()), y1 = std::max(y1, p.y());
  }
  if (!begin(x0, y0, x1, y1)) return;
  for (size_t r = 0; r < ringStarts.size(); ++r) {
    const size_t s = size_t(ringStarts[r]);
    const size_t e = r + 1 < ringStarts.size() ? size_t(ringStarts[r + 1]) : pts.size();
    // The starts must ascend and stay within pts, as the points are indexed without a check. A
    // ring of one point has no edge.
    if (e - s < 2) continue;
    for (size_t i = s; i + 1 < e; ++i) addEdge(pts[i], pts[i + 1]);
    // The closing edge balances the heights in each row; without it coverage would run on to the
    // right end of the window. If the ring already repeats its first point, this edge has no
    // height and adds nothing.
    addEdge(pts[e - 1], pts[s]);
  }
  resolve(true, premultiplied);
}

void MapRasterKernel::strokeThin(std::span<const QPointF> pts, std::span<const int> ringStarts,
                                 bool closed, double width, QRgb premultiplied) {
  if (pts.empty() || qAlpha(premultiplied) == 0 || !(width > 0)) return;
  const double half = width / 2;
  double x0 = pts[0].x(), y0 = pts[0].y(), x1 = x0, y1 = y0;
  for (const QPointF& p : pts) {
    x0 = std::min(x0, p.x()), y0 = std::min(y0, p.y());
    x1 = std::max(x1, p.x()), y1 = std::max(y1, p.y());
  }
  if (!begin(x0 - half, y0 - half, x1 + half, y1 + half)) return;
  // Every segment becomes a rectangle of the line's width, all turned the same way, so
  // their union is covered once under the non-zero rule.
  const auto segment = [&](QPointF a, QPointF b) {
    const QPointF d = b - a;
    const double len = std::sqrt(d.x() * d.x() + d.y() * d.y());
    // A repeated point has no direction to take a normal from, and the division below needs a
    // length.
    if (len < 1e-9) return;
    // Normal of half the line's width. From (0,0) to (10,0) at width 1 it is (0, 0.5), so the
    // rectangle runs from y = -0.5 to 0.5.
    const QPointF n(-d.y() / len * half, d.x() / len * half);
    const QPointF p0 = a + n, p1 = b + n, p2 = b - n, p3 = a - n;
    addEdge(p0, p1);
    addEdge(p1, p2);
    addEdge(p2, p3);
    addEdge(p3, p0);
  };
  for (size_t r = 0; r < ringStarts.size(); ++r) {
    const size_t s = size_t(ringStarts[r]);
    const size_t e = r + 1 < ringStarts.size() ? size_t(ringStarts[r + 1]) : pts.size();
    if (e - s < 2) continue;
    for (size_t i = s; i + 1 < e; ++i) segment(pts[i], pts[i + 1]);
    if (closed) segment(pts[e - 1], pts[s]);
  }
  resolve(false, premultiplied);
}

void MapRasterKernel::stamp(const QImage& sprite, int x, int y) {
  const int w = sprite.width(), h = sprite.height();
  // Only the part of the sprite over the image is visited: at x = -3 the first three columns are
  // skipped, and a sprite wholly outside leaves the loops empty.
  const int cx0 = std::max(0, -x), cy0 = std::max(0, -y);
  const int cx1 = std::min(w, _width - x), cy1 = std::min(h, _height - y);
  for (int sy = cy0; sy < cy1; ++sy) {
    const auto* src = reinterpret_cast<const quint32*>(sprite.constScanLine(sy));
    auto* dst = reinterpret_cast<quint32*>(_bits + (y + sy) * _bpl) + x;
    for (int sx = cx0; sx < cx1; ++sx) {
      const quint32 s = src[sx];
      if (qAlpha(s) == 0) continue;
      dst[sx] = over(s, dst[sx]);
    }
  }
}

}  // namespace terrakit
