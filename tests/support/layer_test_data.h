#pragma once
// Small polygon layers for the layer-model tests, given as longitude/latitude rings and packed
// the way the loaders pack them (float32 Mercator plus float64 source coordinates).
#include <QPointF>

#include <vector>

#include "features/layers/layer_data.h"

namespace terrakit::test {

struct LngLatRing {
  std::vector<QPointF> pts;  // (longitude, latitude) degrees
  bool hole = false;
};
using LngLatFeature = std::vector<LngLatRing>;

inline LayerData packLngLatLayer(const std::vector<LngLatFeature>& features,
                                 const QString& type = QStringLiteral("Polygon"),
                                 LayerDataOptions options = {}) {
  Float32Array xy, boxes;
  Float64Array src;
  Uint32Array counts, holes, fro{0}, rvo{0};
  std::array<double, 4> bounds{0, 0, 0, 0};
  bool any = false;
  for (const LngLatFeature& f : features) {
    float bx[4] = {0, 0, 0, 0};
    bool fAny = false;
    for (const LngLatRing& r : f) {
      for (const QPointF& ll : r.pts) {
        const QPointF p = lngLatToMercator(ll.x(), ll.y());
        xy << float(p.x()) << float(p.y());
        src << ll.x() << ll.y();
        if (!fAny) {
          bx[0] = bx[2] = float(p.x());
          bx[1] = bx[3] = float(p.y());
        }
        bx[0] = std::min(bx[0], float(p.x()));
        bx[1] = std::min(bx[1], float(p.y()));
        bx[2] = std::max(bx[2], float(p.x()));
        bx[3] = std::max(bx[3], float(p.y()));
        if (!any) bounds = {p.x(), p.y(), p.x(), p.y()};
        bounds = {std::min(bounds[0], p.x()), std::min(bounds[1], p.y()),
                  std::max(bounds[2], p.x()), std::max(bounds[3], p.y())};
        fAny = any = true;
      }
      counts << quint32(r.pts.size());
      holes << (r.hole ? 1u : 0u);
      rvo << rvo.last() + quint32(r.pts.size());
    }
    fro << fro.last() + quint32(f.size());
    for (float v : bx) boxes << v;
  }
  options.srcXY = src;
  return LayerData(4326, int(features.size()), type, {QStringLiteral("id")}, xy, counts, holes,
                   bounds, {}, fro, rvo, boxes, std::move(options));
}

// The axis-aligned ring [x0, x1] × [y0, y1] counter-clockwise, without a closing vertex.
inline LngLatRing boxRing(double x0, double y0, double x1, double y1, bool hole = false) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, hole};
}

}  // namespace terrakit::test
