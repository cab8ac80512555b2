#include "features/render/map_painters.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/async/parallel.h"
#include "features/layers/map_layer.h"
#include "features/render/map_raster_kernel.h"
#include "features/render/point_render_lod.h"

namespace terrakit {

namespace {

constexpr double kDotRadius = 3.0;
constexpr double kFillAlpha = 0.25;
// Thinning and size culling, in screen pixels.
constexpr double kThinPx = 0.75;
constexpr double kMinFeaturePx = 0.5;
// Frames with less vertex work than this are drawn in one piece.
constexpr qint64 kParallelWork = 150'000;
// Rows of one band at least, so the per-band overhead stays small.
constexpr int kMinBandRows = 24;

// The painter's view at the size it is asked to paint.
MapViewport atSize(MapViewport view, QSizeF size) {
  view.size = size;
  return view;
}

// The painters draw at their paint size, so only focus, scale and bearing decide a repaint.
bool sameView(const MapViewport& a, const MapViewport& b) {
  return a.focus == b.focus && a.scale == b.scale && a.bearing == b.bearing;
}

double clampOpacity(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

QColor withAlphaF(QColor c, double a) {
  c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
  return c;
}

// Mercator -> output coordinates: the view transform (a positive bearing turns the map
// clockwise about the viewport centre), then `px` output pixels per logical pixel and an
// output offset for bands.
struct ViewMap {
  double fx = 0, fy = 0, k = 1, c = 1, s = 0, cx = 0, cy = 0;
  double px = 1;
  double oy = 0;

  explicit ViewMap(const MapViewport& view, double pxPerLogical = 1, double offsetY = 0)
      : fx(view.focus.x()),
        fy(view.focus.y()),
        k(view.scale),
        c(std::cos(view.bearing)),
        s(std::sin(view.bearing)),
        cx(view.size.width() / 2),
        cy(view.size.height() / 2),
        px(pxPerLogical),
        oy(offsetY) {}

  // MapViewport::toScreen with the cosine and sine taken once per frame, then scaled to
  // output pixels and moved by the band offset.
  QPointF map(double x, double y) const {
    const double u = (x - fx) * k, v = (fy - y) * k;
    return {(cx + u * c - v * s) * px, (cy + u * s + v * c) * px - oy};
  }
  // Output y range of a Mercator box.
  void yRange(double x0, double y0, double x1, double y1, double& lo, double& hi) const {
    // y_out = (cy + k (s (x - fx) - c (y - fy))) px - oy, linear in x and y.
    const double ax = k * s * px, ay = -k * c * px;
    const double base = (cy - k * s * fx + k * c * fy) * px - oy;
    lo = base + std::min(ax * x0, ax * x1) + std::min(ay * y0, ay * y1);
    hi = base + std::max(ax * x0, ax * x1) + std::max(ay * y0, ay * y1);
  }
};

// A filled round dot prepared at 4 × 4 sub-pixel phases, stamped instead of rasterising an
// ellipse per point (which costs far more for many small dots).
class DotStamp {
public:
  DotStamp() = default;
  DotStamp(QColor color, double radius) : _radius(radius) {
    const int side = int(std::ceil(2 * radius)) + 3;
    _origin = std::ceil(radius) + 1;
    for (int py = 0; py < 4; ++py) {
      for (int px = 0; px < 4; ++px) {
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(_origin + px / 4.0, _origin + py / 4.0), radius, radius);
        p.end();
        _phases[size_t(py * 4 + px)] = img;
      }
    }
  }
  bool isNull() const { return _phases[0].isNull(); }
  void draw(MapRasterKernel& kernel, QPointF at) const {
    if (!std::isfinite(at.x()) || !std::isfinite(at.y())) return;
    const double fx = std::floor(at.x()), fy = std::floor(at.y());
    if (std::abs(fx) > 1e6 || std::abs(fy) > 1e6) return;
    const int phx = std::clamp(int((at.x() - fx) * 4), 0, 3);
    const int phy = std::clamp(int((at.y() - fy) * 4), 0, 3);
    kernel.stamp(_phases[size_t(phy * 4 + phx)], int(fx) - _origin, int(fy) - _origin);
  }
  double radius() const { return _radius; }

private:
  double _radius = 0;
  int _origin = 0;
  std::array<QImage, 16> _phases;
};

// One layer prepared for one frame: the level of detail, the paints and, for point layers,
// the sampled points. Shared read-only by the band workers.
struct LayerFrame {
  const MapPaintLayer* layer = nullptr;
  bool poly = false, line = false, point = false, outlineOnly = false;
  double t = 0, m = 0;  // thinning tolerance and minimum size, Mercator units
  // Geometry (the level of detail for vertices and ring offsets), and the levels it may point
  // into, held for as long as the frame is drawn.
  std::shared_ptr<const QList<LayerLod>> levels;
  const float* xy = nullptr;
  qsizetype vertexCount = 0;
  const quint32* rvo = nullptr;
  qsizetype rvoSize = 0;
  const quint32* fro = nullptr;
  qsizetype featureCount = 0;
  const float* boxes = nullptr;
  const bool* mask = nullptr;
  qsizetype maskSize = 0;
  bool hasMask = false;
  const QSet<int>* hidden = nullptr;  // none when no feature is left out
  const int* featureColors = nullptr;
  // Paints (widths in output pixels).
  QBrush fill;
  QPen stroke;
  QColor dot;
  QRgb fillPremul = 0, strokePremul = 0;  // the same colours for the raster kernel
  QRgb markPremul = 0;    // the colour of features below the minimum size (0: none drawn)
  bool markFill = false;  // ... which is the fill colour (per feature where those apply)
  double fillAlpha = kFillAlpha;
  double opacity = 1;
  std::optional<QList<double>> dashes;  // in output pixels
  double margin = 2;                    // output pixels a feature may reach beyond its box
  Float32Array points;                  // sampled point layer
  DotStamp stamp;
  // Image bands: the features each band draws, culled once for all bands.
  std::vector<std::vector<int>> bandFeatures;
  std::vector<std::vector<int>> bandMarks;  // features below the minimum size, by band
};

struct FrameSetup {
  MapViewport view;  // the painter's view at the paint size
  double px = 1;
  bool fill = true;
  bool stamps = false;  // draw dots with prepared stamps (raster output)
};

// The rotated, 5 % enlarged view rectangle in Mercator units.
struct ViewRect {
  double x0, y0, x1, y1;
};

ViewRect viewRect(const FrameSetup& f) {
  const MapViewport& view = f.view;
  const double ex = view.size.width() / 2 / view.scale * 1.05;
  const double ey = view.size.height() / 2 / view.scale * 1.05;
  const double ac = std::abs(std::cos(view.bearing)), as = std::abs(std::sin(view.bearing));
  const double rx = ex * ac + ey * as, ry = ex * as + ey * ac;
  return {view.focus.x() - rx, view.focus.y() - ry, view.focus.x() + rx, view.focus.y() + ry};
}

std::vector<LayerFrame> prepareFrames(const QList<MapPaintLayer>& layers, const FrameSetup& f,
                                      const ViewRect& v) {
  std::vector<LayerFrame> frames;
  frames.reserve(size_t(layers.size()));
  for (const MapPaintLayer& layer : layers) {
    const LayerData* data = layer.data.get();
    if (!layer.visible || !data || data->featureCount <= 0) continue;
    LayerFrame fr;
    fr.layer = &layer;
    fr.poly = data->isPolygon();
    fr.line = data->isLine();
    fr.point = data->isPoint();
    fr.outlineOnly = layer.outlineOnly && fr.poly;
    const double opacity = clampOpacity(layer.opacity);
    fr.opacity = opacity;

    fr.fillAlpha = (layer.preserve && fr.poly ? layer.color.alphaF() : kFillAlpha) * opacity;
    fr.fill = QBrush(withAlphaF(layer.color, fr.fillAlpha));
    // Polygons without a border colour are outlined in the default the style dialog shows;
    // lines, points and administrative boundaries keep their own colour.
    const QColor strokeColor = layer.borderColor ? *layer.borderColor
                               : fr.poly && !layer.preserve
                                   ? MapLayer::defaultBorderColor(layer.color)
                                   : layer.color;
    const double width =
        std::isfinite(layer.lineWidth) ? std::clamp(layer.lineWidth, 0.5, 12.0) : 1.0;
    fr.stroke = QPen(withAlphaF(strokeColor, strokeColor.alphaF() * opacity), width * f.px,
                     Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    fr.dot = withAlphaF(layer.color, layer.color.alphaF() * opacity);
    fr.fillPremul = qPremultiply(fr.fill.color().rgba());
    fr.strokePremul = qPremultiply(fr.stroke.color().rgba());
    fr.markFill = fr.poly && f.fill && !fr.outlineOnly;
    // Features below the minimum size are marked in the layer's own colour (or its border
    // colour), as before outlines took the style dialog's default.
    const QColor markColor = layer.borderColor.value_or(layer.color);
    fr.markPremul = fr.markFill
                        ? fr.fillPremul
                        : qPremultiply(withAlphaF(markColor, markColor.alphaF() * opacity).rgba());
    if (layer.lineDash) {
      QList<double> d;
      for (double e : *layer.lineDash) d << e * f.px;
      fr.dashes = d;
    }
    fr.margin = std::max(width, 2 * kDotRadius) * f.px / 2 + 2;

    if (layer.featureColors && !fr.outlineOnly && fr.poly &&
        layer.featureColors->size() == data->featureCount) {
      fr.featureColors = layer.featureColors->constData();
    }
    if ((fr.poly || fr.line) && !layer.preserve) {
      fr.t = kThinPx / f.view.scale;
      fr.m = kMinFeaturePx / f.view.scale;
    }

    fr.xy = data->xy.constData();
    fr.vertexCount = data->xy.size() / 2;
    fr.rvo = data->ringVertexOffsets.constData();
    fr.rvoSize = data->ringVertexOffsets.size();
    fr.levels = data->lods.get();
    if (fr.t > 0) {
      for (const LayerLod& lod : *fr.levels) {
        // A level that does not match the ring numbering of the data is not used.
        if (lod.tolerance > fr.t || lod.ringVertexOffsets.size() != data->ringVertexOffsets.size())
          continue;
        fr.xy = lod.xy.constData();
        fr.vertexCount = lod.xy.size() / 2;
        fr.rvo = lod.ringVertexOffsets.constData();
        fr.rvoSize = lod.ringVertexOffsets.size();
      }
    }
    fr.fro = data->featureRingOffsets.constData();
    fr.featureCount =
        std::min<qsizetype>({qsizetype(data->featureCount), data->featureRingOffsets.size() - 1,
                             data->featureBboxes.size() / 4});
    fr.boxes = data->featureBboxes.constData();
    if (layer.filterMask) {
      fr.hasMask = true;
      fr.mask = layer.filterMask->constData();
      fr.maskSize = layer.filterMask->size();
    }
    if (!layer.hidden.isEmpty()) fr.hidden = &layer.hidden;

    if (fr.point) {
      fr.points = samplePointLayerForRender(*data, layer.filterMask, {v.x0, v.y0, v.x1, v.y1},
                                            f.view.scale, layer.hidden)
                      .xy;
    }
    if (f.stamps && fr.dot.alpha() > 0) fr.stamp = DotStamp(fr.dot, kDotRadius * f.px);
    frames.push_back(std::move(fr));
  }
  return frames;
}

void drawDot(QPainter& p, MapRasterKernel* kernel, const LayerFrame& fr, QPointF at,
             double radius) {
  if (kernel && !fr.stamp.isNull()) {
    fr.stamp.draw(*kernel, at);
  } else {
    p.drawEllipse(at, radius, radius);
  }
}

// Features this small (output pixels) with a solid stroke this thin go to the raster kernel.
constexpr double kKernelMaxSide = 64;
constexpr double kKernelMaxStroke = 1.5;

// What becomes of one feature in a frame: left out (outside the view or filtered out), traced,
// or, when smaller than the minimum size, drawn as one pixel-sized mark.
enum class Cull { skip, trace, mark };

inline bool featureTiny(const LayerFrame& fr, qsizetype i) {
  const float* b = fr.boxes + 4 * i;
  return b[2] - b[0] < fr.m && b[3] - b[1] < fr.m;
}

inline Cull featureCull(const LayerFrame& fr, const ViewRect& v, qsizetype i) {
  const float* b = fr.boxes + 4 * i;
  if (v.x0 > b[2] || v.x1 < b[0] || v.y0 > b[3] || v.y1 < b[1]) return Cull::skip;
  if (fr.hasMask && (i >= fr.maskSize || !fr.mask[i])) return Cull::skip;
  // Looked up only for the features in view: few are hidden, and most of a layer lies outside.
  if (fr.hidden && fr.hidden->contains(int(i))) return Cull::skip;
  return featureTiny(fr, i) ? Cull::mark : Cull::trace;
}

// Output position of the centre of feature i's box.
inline QPointF boxCentre(const LayerFrame& fr, const ViewMap& vm, qsizetype i) {
  const float* b = fr.boxes + 4 * i;
  return vm.map((double(b[0]) + b[2]) / 2, (double(b[1]) + b[3]) / 2);
}

// Features below the minimum size are not traced; each sets the pixel under its centre to its
// colour instead (the last one wins), and the marked pixels are drawn once per layer. A layer
// of many tiny features then still covers its extent, at the cost of one write per feature.
class MarkGrid {
public:
  MarkGrid(int width, int height) : _w(std::max(width, 0)), _h(std::max(height, 0)) {}

  void mark(QPointF at, QRgb premultiplied) {
    if (premultiplied == 0) return;
    // Written so that NaN falls out too.
    if (!(at.x() >= 0 && at.x() < _w && at.y() >= 0 && at.y() < _h)) return;
    if (_cells.empty()) _cells.assign(size_t(_w) * size_t(_h), 0);
    const size_t k = size_t(at.y()) * size_t(_w) + size_t(at.x());
    if (_cells[k] == 0) _marked.push_back(k);
    _cells[k] = premultiplied;
  }

  // Blends the marks into premultiplied ARGB32 rows (the grid's pixels) and forgets them.
  void blendInto(uchar* bits, qsizetype bytesPerLine) {
    for (size_t k : _marked) {
      const QRgb src = _cells[k];
      _cells[k] = 0;
      auto* px =
          reinterpret_cast<QRgb*>(bits + qsizetype(k / size_t(_w)) * bytesPerLine) + k % size_t(_w);
      const uint inv = 255 - qAlpha(src);
      const auto ch = [&](int shift) {
        const uint d = (*px >> shift) & 0xFF, s = (src >> shift) & 0xFF;
        return std::min<uint>(255, s + (d * inv + 127) / 255) << shift;
      };
      *px = ch(24) | ch(16) | ch(8) | ch(0);
    }
    _marked.clear();
  }

  // Draws the marks as unit squares of the painter's coordinates (runs of one colour along a
  // row as one rectangle) and forgets them.
  void paintOn(QPainter& p) {
    if (_marked.empty()) return;
    std::sort(_marked.begin(), _marked.end());
    const QPainter::RenderHints hints = p.renderHints();
    p.setRenderHint(QPainter::Antialiasing, false);
    size_t n = 0;
    while (n < _marked.size()) {
      const size_t first = _marked[n];
      const QRgb c = _cells[first];
      size_t last = first;
      while (n + 1 < _marked.size() && _marked[n + 1] == last + 1 && (last + 1) % size_t(_w) != 0 &&
             _cells[last + 1] == c) {
        ++n;
        ++last;
      }
      ++n;
      p.fillRect(QRect(int(first % size_t(_w)), int(first / size_t(_w)), int(last - first + 1), 1),
                 QColor::fromRgba(qUnpremultiply(c)));
    }
    for (size_t k : _marked) _cells[k] = 0;
    _marked.clear();
    p.setRenderHints(hints);
  }

private:
  int _w, _h;
  std::vector<QRgb> _cells;
  std::vector<size_t> _marked;
};

// Draws the prepared layers. With `band` >= 0 the frames' band lists say which features to
// draw; otherwise every feature is culled here, keeping to those whose output rows reach
// [bandTop, bandBottom). Returns false when cancelled.
// Marks of tiny features go to `marks`, whose pixels are those of the kernel's rows (with a
// kernel) or the painter's units.
bool drawFrames(QPainter& p, MapRasterKernel* kernel, MarkGrid& marks,
                const std::vector<LayerFrame>& frames, const FrameSetup& f, const ViewRect& v,
                const ViewMap& vm, double bandTop, double bandBottom, const TaskFeedback* cancel,
                int band = -1) {
  p.setRenderHint(QPainter::Antialiasing, true);
  std::vector<QPointF> pts;
  std::vector<int> ringStarts;
  QPainterPath path;
  const double dotRadius = kDotRadius * f.px;

  for (const LayerFrame& fr : frames) {
    if (cancel && cancel->isCancelled()) return false;
    p.setPen(Qt::NoPen);
    p.setBrush(fr.dot);

    if (fr.point) {
      const float* q = fr.points.constData();
      const qsizetype n = fr.points.size() / 2;
      for (qsizetype i = 0; i < n; ++i) {
        const QPointF at = vm.map(q[2 * i], q[2 * i + 1]);
        if (at.y() + dotRadius + 1 < bandTop || at.y() - dotRadius - 1 >= bandBottom) continue;
        drawDot(p, kernel, fr, at, dotRadius);
      }
      continue;
    }

    const bool pathLike = fr.poly || fr.line;
    const bool fillOn = fr.poly && f.fill && !fr.outlineOnly;
    const bool dashed =
        fr.dashes && std::any_of(fr.dashes->begin(), fr.dashes->end(),
                                 [](double d) { return std::isfinite(d) && d > 0; });
    QBrush fillBrush = fr.fill;
    QRgb fillPremul = fr.fillPremul;
    const bool kernelStroke = kernel && !dashed && fr.stroke.widthF() <= kKernelMaxStroke;
    if (pathLike) {
      p.setPen(fr.stroke);
      p.setBrush(fillOn ? fillBrush : QBrush(Qt::NoBrush));
    }

    const std::vector<int>* listed = band >= 0 && size_t(band) < fr.bandFeatures.size()
                                         ? &fr.bandFeatures[size_t(band)]
                                         : nullptr;
    const qsizetype count = listed ? qsizetype(listed->size()) : fr.featureCount;
    const auto markColor = [&](qsizetype i) {
      if (!fr.markFill || !fr.featureColors) return fr.markPremul;
      const int rgb = fr.featureColors[i];
      return qPremultiply(qRgba((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF,
                                int(std::lround(kFillAlpha * fr.opacity * 255))));
    };
    for (qsizetype n = 0; n < count; ++n) {
      if (cancel && (n & 0xFFF) == 0 && cancel->isCancelled()) return false;
      const qsizetype i = listed ? (*listed)[size_t(n)] : n;
      const Cull cull = listed ? Cull::trace : featureCull(fr, v, i);
      if (cull == Cull::skip) continue;
      if (cull == Cull::mark) {
        const QPointF at = boxCentre(fr, vm, i);
        if (at.y() >= bandTop && at.y() < bandBottom) marks.mark(at, markColor(i));
        continue;
      }
      if (!listed) {
        const float* b = fr.boxes + 4 * i;
        double lo, hi;
        vm.yRange(b[0], b[1], b[2], b[3], lo, hi);
        if (hi + fr.margin < bandTop || lo - fr.margin >= bandBottom) continue;
      }

      const qsizetype r0 = fr.fro[i];
      const qsizetype r1 = std::min<qsizetype>(fr.fro[i + 1], fr.rvoSize - 1);

      if (!pathLike) {
        for (qsizetype r = r0; r < r1; ++r) {
          const qsizetype e = std::min<qsizetype>(fr.rvo[r + 1], fr.vertexCount);
          for (qsizetype j = fr.rvo[r]; j < e; ++j)
            drawDot(p, kernel, fr, vm.map(fr.xy[2 * j], fr.xy[2 * j + 1]), dotRadius);
        }
        continue;
      }

      pts.clear();
      ringStarts.clear();
      double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
      double minY = minX, maxY = -minX;
      const auto add = [&](QPointF q) {
        pts.push_back(q);
        minX = std::min(minX, q.x()), maxX = std::max(maxX, q.x());
        minY = std::min(minY, q.y()), maxY = std::max(maxY, q.y());
      };
      for (qsizetype r = r0; r < r1; ++r) {
        const qsizetype a = fr.rvo[r];
        const qsizetype e = std::min<qsizetype>(fr.rvo[r + 1], fr.vertexCount);
        if (e - a < 2) continue;
        ringStarts.push_back(int(pts.size()));
        double lx = fr.xy[2 * a], ly = fr.xy[2 * a + 1];
        add(vm.map(lx, ly));
        for (qsizetype j = a + 1; j < e; ++j) {
          const double x = fr.xy[2 * j], y = fr.xy[2 * j + 1];
          if (j != e - 1 && std::abs(x - lx) <= fr.t && std::abs(y - ly) <= fr.t) continue;
          add(vm.map(x, y));
          lx = x;
          ly = y;
        }
      }
      if (ringStarts.empty() || (maxX - minX < 1 && maxY - minY < 1)) {
        // Thinning and the levels of detail shrink a feature just above the minimum size to a
        // point or a ring of nothing, which neither fill nor stroke would ink: it marks its
        // pixel like the smaller ones, so a layer of such features never goes blank.
        const QPointF at = boxCentre(fr, vm, i);
        if (at.y() >= bandTop && at.y() < bandBottom) marks.mark(at, markColor(i));
        continue;
      }

      if (fr.featureColors) {
        const int rgb = fr.featureColors[i];
        fillBrush = QBrush(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF,
                                  int(std::lround(kFillAlpha * fr.opacity * 255))));
        fillPremul = qPremultiply(fillBrush.color().rgba());
      }

      if (kernelStroke && maxX - minX <= kKernelMaxSide && maxY - minY <= kKernelMaxSide) {
        if (fillOn) kernel->fillEvenOdd(pts, ringStarts, fillPremul);
        kernel->strokeThin(pts, ringStarts, fr.poly, fr.stroke.widthF(), fr.strokePremul);
        continue;
      }
      if (fr.featureColors && fillOn) p.setBrush(fillBrush);

      const int total = int(pts.size());
      if (ringStarts.size() == 1 && !dashed) {
        // One ring, solid: the fast primitives fill and stroke exactly like a path would.
        if (fr.poly)
          p.drawPolygon(pts.data(), total, Qt::OddEvenFill);
        else
          p.drawPolyline(pts.data(), total);
        continue;
      }
      path.clear();
      path.setFillRule(Qt::OddEvenFill);
      for (size_t r = 0; r < ringStarts.size(); ++r) {
        const int s = ringStarts[r];
        const int e = r + 1 < ringStarts.size() ? ringStarts[r + 1] : total;
        path.moveTo(pts[size_t(s)]);
        for (int j = s + 1; j < e; ++j) path.lineTo(pts[size_t(j)]);
        if (fr.poly) path.closeSubpath();
      }
      if (!dashed) {
        p.drawPath(path);
        continue;
      }
      if (fillOn) p.fillPath(path, fillBrush);
      drawPathWithDash(p, path, fr.stroke, fr.dashes);
    }
    if (band >= 0 && size_t(band) < fr.bandMarks.size()) {
      for (int i : fr.bandMarks[size_t(band)]) {
        const QPointF at = boxCentre(fr, vm, i);
        if (at.y() >= bandTop && at.y() < bandBottom) marks.mark(at, markColor(i));
      }
    }
    if (kernel) {
      marks.blendInto(kernel->bits(), kernel->bytesPerLine());
    } else {
      marks.paintOn(p);
    }
  }
  return true;
}

// Bands run on Qt's global pool, not the work pool: Qt's raster engine then draws each band's
// spans itself instead of handing large fills to that same pool again, and a band job waited
// for from a pool thread runs in the waiting thread too. Band jobs are short, so painting that
// waits on that pool never waits behind long work.
QThreadPool& bandPool() { return *QThreadPool::globalInstance(); }

bool sameColor(const std::optional<QColor>& a, const std::optional<QColor>& b) {
  return a.has_value() == b.has_value() && (!a || a->rgba64() == b->rgba64());
}

template <typename T>
bool sameList(const std::optional<QList<T>>& a, const std::optional<QList<T>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->constData() == b->constData() ? a->size() == b->size() : *a == *b;
}

}  // namespace

// ---- Dashes -------------------------------------------------------------------------------

void drawPathWithDash(QPainter& painter, const QPainterPath& path, const QPen& pen,
                      const std::optional<QList<double>>& dashes) {
  QList<double> pattern;
  if (dashes) {
    for (double d : *dashes)
      if (std::isfinite(d) && d > 0) pattern << d;
  }
  const QPen oldPen = painter.pen();
  const QBrush oldBrush = painter.brush();
  if (pattern.isEmpty()) {
    painter.strokePath(path, pen);
    return;
  }
  if (pattern.size() == 1) pattern << pattern[0];

  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPolygonF piece;
  for (const QPolygonF& contour : path.toSubpathPolygons()) {
    if (contour.isEmpty()) continue;
    qsizetype entry = 0;
    double remaining = pattern[0];
    bool down = true;
    piece.clear();
    piece << contour[0];
    for (qsizetype i = 0; i + 1 < contour.size(); ++i) {
      const QPointF a = contour[i], b = contour[i + 1];
      const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
      double used = 0;
      while (len - used > remaining) {
        used += remaining;
        const QPointF q = a + (b - a) * (used / len);
        if (down) {
          piece << q;
          painter.drawPolyline(piece);
          piece.clear();
        } else {
          piece.clear();
          piece << q;
        }
        down = !down;
        entry = (entry + 1) % pattern.size();
        remaining = pattern[entry];
      }
      remaining -= len - used;
      if (down) piece << b;
    }
    if (down && piece.size() >= 2) painter.drawPolyline(piece);
  }
  painter.setPen(oldPen);
  painter.setBrush(oldBrush);
}

// ---- Layer snapshot -----------------------------------------------------------------------

MapPaintLayer MapPaintLayer::of(const MapLayer& layer) {
  MapPaintLayer s;
  s.identity = &layer;
  s.data = layer.data;
  s.visible = layer.visible;
  s.preserve = layer.preserveBoundaryGeometry();
  s.outlineOnly = layer.renderBoundaryOnly();
  s.color = layer.color;
  s.borderColor = layer.borderColor;
  s.lineWidth = layer.lineWidth;
  s.lineDash = layer.lineDash;
  s.opacity = layer.opacity;
  s.filterMask = layer.filterMask;
  s.featureColors = layer.featureColors;
  return s;
}

bool MapPaintLayer::operator==(const MapPaintLayer& o) const {
  return identity == o.identity && data == o.data && visible == o.visible &&
         preserve == o.preserve && outlineOnly == o.outlineOnly &&
         color.rgba64() == o.color.rgba64() && sameColor(borderColor, o.borderColor) &&
         lineWidth == o.lineWidth && lineDash == o.lineDash && opacity == o.opacity &&
         sameList(filterMask, o.filterMask) && sameList(featureColors, o.featureColors) &&
         hidden == o.hidden;
}

// ---- MapPainter ---------------------------------------------------------------------------

MapPainter::MapPainter(const QList<std::shared_ptr<MapLayer>>& layers, const MapViewport& view,
                       bool fill, int styleRevision)
    : _view(view), _fill(fill), _styleRevision(styleRevision) {
  _layers.reserve(layers.size());
  for (const auto& l : layers)
    if (l) _layers << MapPaintLayer::of(*l);
}

MapPainter::MapPainter(QList<MapPaintLayer> layers, const MapViewport& view, bool fill,
                       int styleRevision)
    : _layers(std::move(layers)), _view(view), _fill(fill), _styleRevision(styleRevision) {}

void MapPainter::paint(QPainter& painter, QSizeF size) const {
  if (!(_view.scale > 0) || !std::isfinite(_view.scale) || size.isEmpty()) return;
  const FrameSetup f{atSize(_view, size), 1.0, _fill, false};
  const ViewRect v = viewRect(f);
  const std::vector<LayerFrame> frames = prepareFrames(_layers, f, v);
  const ViewMap vm(f.view);
  MarkGrid marks(int(std::ceil(size.width())), int(std::ceil(size.height())));
  painter.save();
  drawFrames(painter, nullptr, marks, frames, f, v, vm, -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(), nullptr);
  painter.restore();
}

QImage MapPainter::renderImage(QSize size, qreal dpr, const TaskFeedback* cancel) const {
  if (size.isEmpty() || !(dpr > 0)) return {};
  const QSize device(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)));
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(dpr);
  if (!(_view.scale > 0) || !std::isfinite(_view.scale)) return image;

  const FrameSetup f{atSize(_view, QSizeF(size)), dpr, _fill, true};
  const ViewRect v = viewRect(f);
  std::vector<LayerFrame> frames = prepareFrames(_layers, f, v);
  if (cancel && cancel->isCancelled()) return {};

  const int threads = bandPool().maxThreadCount();
  int bands = 1;
  if (threads > 1 && workEstimate(QSizeF(size)) >= kParallelWork)
    bands = std::clamp(device.height() / kMinBandRows, 1, threads * 2);

  struct Band {
    int y0, y1;
  };
  std::vector<Band> list;
  for (int b = 0; b < bands; ++b)
    list.push_back({device.height() * b / bands, device.height() * (b + 1) / bands});

  if (list.size() > 1) {
    // One culling pass hands every feature to the bands its rows reach.
    const ViewMap whole(f.view, dpr, 0);
    const auto bandAt = [&](double y) {
      int b = std::clamp(int(y * bands / device.height()), 0, bands - 1);
      while (b > 0 && list[size_t(b)].y0 > y) --b;
      while (b + 1 < bands && list[size_t(b + 1)].y0 <= y) ++b;
      return b;
    };
    for (LayerFrame& fr : frames) {
      if (fr.point) continue;
      fr.bandFeatures.assign(size_t(bands), {});
      fr.bandMarks.assign(size_t(bands), {});
      for (qsizetype i = 0; i < fr.featureCount; ++i) {
        const Cull cull = featureCull(fr, v, i);
        if (cull == Cull::skip) continue;
        if (cull == Cull::mark) {
          // One pixel: the band of the row under the box's centre.
          const double y = boxCentre(fr, whole, i).y();
          if (y >= 0 && y < device.height()) fr.bandMarks[size_t(bandAt(y))].push_back(int(i));
          continue;
        }
        const float* b = fr.boxes + 4 * i;
        double lo, hi;
        whole.yRange(b[0], b[1], b[2], b[3], lo, hi);
        lo -= fr.margin;
        hi += fr.margin;
        if (hi < 0 || lo >= device.height()) continue;
        for (int k = bandAt(std::max(lo, 0.0)), last = bandAt(hi); k <= last; ++k)
          fr.bandFeatures[size_t(k)].push_back(int(i));
      }
    }
  }

  uchar* bits = image.bits();
  const qsizetype bpl = image.bytesPerLine();
  std::atomic_bool ok = true;
  auto drawBand = [&](const Band& band) {
    // The band is a window on the image's own rows, painted in output pixels.
    QImage view(bits + band.y0 * bpl, device.width(), band.y1 - band.y0, bpl,
                QImage::Format_ARGB32_Premultiplied);
    MapRasterKernel kernel(view.bits(), view.width(), view.height(), view.bytesPerLine());
    MarkGrid marks(view.width(), view.height());
    QPainter p(&view);
    const ViewMap vm(f.view, dpr, band.y0);
    const int index = int(&band - list.data());
    if (!drawFrames(p, &kernel, marks, frames, f, v, vm, 0, band.y1 - band.y0, cancel, index))
      ok = false;
  };
  if (list.size() == 1) {
    drawBand(list[0]);
  } else {
    QtConcurrent::blockingMap(&bandPool(), list, drawBand);
  }
  if (!ok) return {};
  return image;
}

bool MapPainter::shouldRepaint(const MapPainter& old) const {
  return !(sameView(old._view, _view) && old._fill == _fill &&
           old._styleRevision == _styleRevision && old._layers == _layers);
}

qint64 MapPainter::workEstimate(QSizeF size) const {
  if (!(_view.scale > 0) || !std::isfinite(_view.scale)) return 0;
  const FrameSetup f{atSize(_view, size), 1.0, _fill, false};
  const ViewRect v = viewRect(f);
  const double t = kThinPx / _view.scale;
  qint64 work = 0;
  for (const MapPaintLayer& layer : _layers) {
    const LayerData* d = layer.data.get();
    if (!layer.visible || !d || d->featureCount <= 0) continue;
    qint64 vertices = d->vertexCount();
    if (!layer.preserve && (d->isPolygon() || d->isLine())) {
      const auto levels = d->lods.get();
      for (const LayerLod& lod : *levels)
        if (lod.tolerance <= t) vertices = lod.xy.size() / 2;
    }
    // Share of the layer's box inside the view.
    const double bw = d->bounds[2] - d->bounds[0], bh = d->bounds[3] - d->bounds[1];
    double share = 1;
    if (bw > 0 && bh > 0) {
      const double iw = std::min(v.x1, d->bounds[2]) - std::max(v.x0, d->bounds[0]);
      const double ih = std::min(v.y1, d->bounds[3]) - std::max(v.y0, d->bounds[1]);
      share = std::clamp(std::max(iw, 0.0) * std::max(ih, 0.0) / (bw * bh), 0.0, 1.0);
    }
    if (d->isPoint()) vertices = std::min<qint64>(vertices, kPointLodDirectLimit * 4);
    work += d->featureCount + qint64(double(vertices) * share);
  }
  return work;
}

// ---- Selection and highlight --------------------------------------------------------------

namespace {

// One path of all rings of the chosen features, full resolution, each point mapped with the
// view transform.
QPainterPath featurePath(const LayerData& d, const QList<int>& indices, const ViewMap& vm,
                         bool close) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  const qsizetype vertexCount = d.xy.size() / 2;
  const qsizetype features = std::min<qsizetype>(d.featureCount, d.featureRingOffsets.size() - 1);
  for (int i : indices) {
    if (i < 0 || i >= features) continue;
    const qsizetype r1 =
        std::min<qsizetype>(d.featureRingOffsets[i + 1], d.ringVertexOffsets.size() - 1);
    for (qsizetype r = d.featureRingOffsets[i]; r < r1; ++r) {
      const qsizetype a = d.ringVertexOffsets[r];
      const qsizetype e = std::min<qsizetype>(d.ringVertexOffsets[r + 1], vertexCount);
      if (e - a < 1) continue;
      path.moveTo(vm.map(d.xy[2 * a], d.xy[2 * a + 1]));
      for (qsizetype j = a + 1; j < e; ++j) path.lineTo(vm.map(d.xy[2 * j], d.xy[2 * j + 1]));
      if (close) path.closeSubpath();
    }
  }
  return path;
}

}  // namespace

SelectionPainter::SelectionPainter(std::shared_ptr<const MapLayer> layer, QList<int> indices,
                                   const MapViewport& view)
    : _layer(std::move(layer)),
      _visible(_layer && _layer->visible),
      _indices(std::move(indices)),
      _view(view) {}

void SelectionPainter::paint(QPainter& painter, QSizeF size) const {
  // A hidden layer's features are neither selected nor highlighted on the map.
  if (!_layer || !_visible || !_layer->data) return;
  const ViewMap vm(atSize(_view, size));
  const QPainterPath path = featurePath(*_layer->data, _indices, vm, true);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.fillPath(path, QColor::fromRgba(0x33FFEB3B));
  painter.strokePath(path, QPen(QColor::fromRgba(0xFFFFC107), 2.5));
  painter.restore();
}

bool SelectionPainter::shouldRepaint(const SelectionPainter& old) const {
  return !(old._indices == _indices && old._layer == _layer && old._visible == _visible &&
           sameView(old._view, _view));
}

HighlightPainter::HighlightPainter(std::shared_ptr<const MapLayer> layer, QList<int> indices,
                                   const MapViewport& view)
    : _layer(std::move(layer)),
      _visible(_layer && _layer->visible),
      _indices(std::move(indices)),
      _view(view) {}

void HighlightPainter::paint(QPainter& painter, QSizeF size) const {
  // A hidden layer's features are neither selected nor highlighted on the map.
  if (!_layer || !_visible || !_layer->data) return;
  const LayerData& d = *_layer->data;
  const ViewMap vm(atSize(_view, size));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (d.isPoint()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xCCFF3D00));
    const qsizetype vertexCount = d.xy.size() / 2;
    const qsizetype features = std::min<qsizetype>(d.featureCount, d.featureRingOffsets.size() - 1);
    for (int i : _indices) {
      if (i < 0 || i >= features) continue;
      const qsizetype r1 =
          std::min<qsizetype>(d.featureRingOffsets[i + 1], d.ringVertexOffsets.size() - 1);
      for (qsizetype r = d.featureRingOffsets[i]; r < r1; ++r) {
        const qsizetype e = std::min<qsizetype>(d.ringVertexOffsets[r + 1], vertexCount);
        for (qsizetype j = d.ringVertexOffsets[r]; j < e; ++j)
          painter.drawEllipse(vm.map(d.xy[2 * j], d.xy[2 * j + 1]), 6, 6);
      }
    }
    painter.restore();
    return;
  }
  const bool line = d.isLine();
  const QPainterPath path = featurePath(d, _indices, vm, !line);
  if (!line) painter.fillPath(path, QColor::fromRgba(0x33FF5722));
  painter.strokePath(path, QPen(QColor::fromRgba(0xFFFF3D00), 3));
  painter.restore();
}

bool HighlightPainter::shouldRepaint(const HighlightPainter& old) const {
  return !(old._indices == _indices && old._layer == _layer && old._visible == _visible &&
           sameView(old._view, _view));
}

// ---- Crosshair ----------------------------------------------------------------------------

void CenterCrosshairPainter::paint(QPainter& painter, QSizeF size) const {
  const QPointF c(size.width() / 2, size.height() / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QColor halo = withAlphaF(Qt::white, 0.9);
  const auto strokes = [&](const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(c.x() - 14, c.y()), QPointF(c.x() - 4, c.y()));
    painter.drawLine(QPointF(c.x() + 4, c.y()), QPointF(c.x() + 14, c.y()));
    painter.drawLine(QPointF(c.x(), c.y() - 14), QPointF(c.x(), c.y() - 4));
    painter.drawLine(QPointF(c.x(), c.y() + 4), QPointF(c.x(), c.y() + 14));
  };
  strokes(halo, 4);
  strokes(_color, 1.8);
  painter.setPen(Qt::NoPen);
  painter.setBrush(halo);
  painter.drawEllipse(c, 2.8, 2.8);
  painter.setBrush(_color);
  painter.drawEllipse(c, 1.6, 1.6);
  painter.restore();
}

}  // namespace terrakit
