#pragma once
// Anti-aliased drawing of small shapes straight into premultiplied ARGB32 rows, for the map
// painter's image bands: even-odd polygon fills, thin solid strokes and sprite stamps. Each
// pixel is covered by the exact area of the shape over it, as the raster engine computes it,
// without the engine's cost per call, which dominates when hundreds of thousands of features
// of a few pixels are drawn (and which, in Qt 6.4, serialises threads drawing in parallel).
#include <QImage>
#include <QPointF>
#include <QRgb>

#include <span>
#include <vector>

namespace terrakit {

class MapRasterKernel {
public:
  // The target: `height` rows of `width` premultiplied ARGB32 pixels, `bytesPerLine` apart.
  MapRasterKernel(uchar* bits, int width, int height, qsizetype bytesPerLine);

  // Fills the rings (each closed back to its first point) with the even-odd rule.
  // `ringStarts` are the indices in `pts` where each ring begins.
  void fillEvenOdd(std::span<const QPointF> pts, std::span<const int> ringStarts,
                   QRgb premultiplied);
  // Strokes the rings `width` pixels wide (no joins or caps: meant for widths up to about
  // 1.5 pixels), closing them when `closed`.
  void strokeThin(std::span<const QPointF> pts, std::span<const int> ringStarts, bool closed,
                  double width, QRgb premultiplied);
  // Blends a premultiplied ARGB32 image with its top-left pixel at (x, y).
  void stamp(const QImage& sprite, int x, int y);

  uchar* bits() const { return _bits; }
  qsizetype bytesPerLine() const { return _bpl; }

private:
  // Prepares the coverage buffer for a shape in the given box; false when nothing is visible.
  bool begin(double x0, double y0, double x1, double y1);
  void addEdge(QPointF a, QPointF b);
  void addRowPiece(float* row, double xa, double xb, double h) const;
  void resolve(bool evenOdd, QRgb premultiplied);

  uchar* _bits;
  int _width, _height;
  qsizetype _bpl;
  // Coverage window of the current shape: _w × _h cells (plus one spill column) at (_ox, _oy).
  int _ox = 0, _oy = 0, _w = 0, _h = 0;
  std::vector<float> _acc;
};

}  // namespace terrakit
