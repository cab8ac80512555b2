#pragma once
// Layers given in screen pixels of a 200 × 200 view (focus (0, 0), 1000 px per Mercator unit,
// bearing 0) for the painter and map-screen tests, and pixel probes for their images.
#include <QImage>
#include <QPainter>
#include <QPointF>

#include <algorithm>
#include <memory>
#include <vector>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit::test {

inline constexpr double kPaintScale = 1000.0;
inline constexpr int kPaintSide = 200;

// The view the layers are given in, moved to `focus` or turned by `bearing` when asked.
inline MapViewport paintView(QPointF focus = QPointF(0, 0), double bearing = 0,
                             QSizeF size = QSizeF(kPaintSide, kPaintSide)) {
  return {focus, kPaintScale, bearing, size};
}

inline QPointF screenToMerc(QPointF s, QSizeF size = QSizeF(kPaintSide, kPaintSide)) {
  return {(s.x() - size.width() / 2) / kPaintScale, (size.height() / 2 - s.y()) / kPaintScale};
}

using ScreenRing = std::vector<QPointF>;
using ScreenFeature = std::vector<ScreenRing>;

// Packs features given in screen pixels into a layer of `type`.
inline std::shared_ptr<LayerData> screenLayerData(const std::vector<ScreenFeature>& features,
                                                  const QString& type,
                                                  QSizeF size = QSizeF(kPaintSide, kPaintSide)) {
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  std::array<double, 4> bounds{0, 0, 0, 0};
  bool any = false;
  for (const ScreenFeature& f : features) {
    float b[4] = {0, 0, 0, 0};
    bool fAny = false;
    for (const ScreenRing& r : f) {
      for (const QPointF& s : r) {
        const QPointF m = screenToMerc(s, size);
        const float x = float(m.x()), y = float(m.y());
        xy << x << y;
        if (!fAny) b[0] = b[2] = x, b[1] = b[3] = y;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        if (!any) bounds = {x, y, x, y};
        bounds = {std::min<double>(bounds[0], x), std::min<double>(bounds[1], y),
                  std::max<double>(bounds[2], x), std::max<double>(bounds[3], y)};
        fAny = any = true;
      }
      counts << quint32(r.size());
      holes << 0u;
      rvo << rvo.last() + quint32(r.size());
    }
    fro << fro.last() + quint32(f.size());
    for (float v : b) boxes << v;
  }
  return std::make_shared<LayerData>(3857, int(features.size()), type, QStringList{}, xy, counts,
                                     holes, bounds, QList<AttrMap>{}, fro, rvo, boxes);
}

inline std::shared_ptr<MapLayer> screenLayer(const std::vector<ScreenFeature>& features,
                                             const QString& type, QColor color = Qt::blue,
                                             QSizeF size = QSizeF(kPaintSide, kPaintSide)) {
  return std::make_shared<MapLayer>(QStringLiteral("L"), QStringLiteral("L"), color,
                                    screenLayerData(features, type, size));
}

// A closed axis-aligned ring (first vertex repeated at the end, as sources give them).
inline ScreenRing screenBox(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

inline QImage transparentImage(int w = kPaintSide, int h = kPaintSide) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

inline int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }

// Runs of pixels with alpha above `threshold` along row y: (start, length) pairs.
inline std::vector<std::pair<int, int>> inkRuns(const QImage& img, int y, int threshold = 127) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = 0; x <= img.width(); ++x) {
    const bool ink = x < img.width() && alphaAt(img, x, y) > threshold;
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      runs.emplace_back(start, x - start);
      start = -1;
    }
  }
  return runs;
}

}  // namespace terrakit::test
