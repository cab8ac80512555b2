#include "features/render/point_render_lod.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// Cells of the averaging grid; a rectangle far larger than the viewport gets coarser cells
// instead of an unbounded grid.
constexpr qint64 kMaxCells = qint64(2048) * 2048;

struct Grid {
  double x0 = 0, y0 = 0, cell = 1;
  qint64 cols = 0, rows = 0;
  std::vector<double> sx, sy;
  std::vector<quint32> n;

  bool init(const QRectF& view, double scale) {
    cell = kPointLodCellPx / scale;
    const double w = std::max(view.width(), cell), h = std::max(view.height(), cell);
    double c = std::ceil(w / cell), r = std::ceil(h / cell);
    if (!std::isfinite(c) || !std::isfinite(r)) return false;
    if (c * r > double(kMaxCells)) {
      const double grow = std::sqrt(c * r / double(kMaxCells));
      cell *= grow;
      c = std::ceil(w / cell);
      r = std::ceil(h / cell);
    }
    x0 = view.left();
    y0 = view.top();
    cols = std::max<qint64>(1, qint64(c));
    rows = std::max<qint64>(1, qint64(r));
    sx.assign(size_t(cols * rows), 0.0);
    sy.assign(size_t(cols * rows), 0.0);
    n.assign(size_t(cols * rows), 0);
    return true;
  }

  void add(double x, double y) {
    const qint64 cx = std::clamp<qint64>(qint64((x - x0) / cell), 0, cols - 1);
    const qint64 cy = std::clamp<qint64>(qint64((y - y0) / cell), 0, rows - 1);
    const size_t k = size_t(cy * cols + cx);
    sx[k] += x;
    sy[k] += y;
    ++n[k];
  }
};

}  // namespace

PointRenderSample samplePointLayerForRender(const LayerData& data,
                                            const std::optional<QList<bool>>& filterMask,
                                            const QRectF& view, double scale) {
  PointRenderSample out;
  if (!(scale > 0) || !std::isfinite(scale) || data.featureCount <= 0) return out;
  const double left = view.left(), right = view.right();
  const double bottom = std::min(view.top(), view.bottom());
  const double top = std::max(view.top(), view.bottom());
  const QRectF rect(QPointF(left, bottom), QPointF(right, top));

  const float* xy = data.xy.constData();
  const qsizetype vertexCount = data.xy.size() / 2;
  const Uint32Array& fro = data.featureRingOffsets;
  const Uint32Array& rvo = data.ringVertexOffsets;
  const qsizetype featureCount = std::min<qsizetype>(data.featureCount, fro.size() - 1);
  const bool* mask = filterMask ? filterMask->constData() : nullptr;
  const qsizetype maskSize = filterMask ? filterMask->size() : 0;

  std::vector<float> direct;
  direct.reserve(1024);
  Grid grid;
  bool gridded = false;

  for (qsizetype i = 0; i < featureCount; ++i) {
    if (filterMask && (i >= maskSize || !mask[i])) continue;
    const qsizetype r0 = fro[i], r1 = std::min<qsizetype>(fro[i + 1], rvo.size() - 1);
    for (qsizetype r = r0; r < r1; ++r) {
      const qsizetype v1 = std::min<qsizetype>(rvo[r + 1], vertexCount);
      for (qsizetype v = rvo[r]; v < v1; ++v) {
        const double x = xy[2 * v], y = xy[2 * v + 1];
        if (x < left || x > right || y < bottom || y > top) continue;
        ++out.visibleCount;
        if (gridded) {
          grid.add(x, y);
          continue;
        }
        direct.push_back(float(x));
        direct.push_back(float(y));
        if (out.visibleCount > kPointLodDirectLimit) {
          if (!grid.init(rect, scale)) return {};
          for (size_t k = 0; k < direct.size(); k += 2) grid.add(direct[k], direct[k + 1]);
          direct.clear();
          gridded = true;
        }
      }
    }
  }

  if (!gridded) {
    out.xy = Float32Array(direct.begin(), direct.end());
    return out;
  }
  out.sampled = true;
  for (size_t k = 0; k < grid.n.size(); ++k) {
    if (grid.n[k] == 0) continue;
    out.xy << float(grid.sx[k] / grid.n[k]) << float(grid.sy[k] / grid.n[k]);
  }
  return out;
}

}  // namespace terrakit
