#pragma once
// A large packed polygon layer for the editing benchmarks: `features` squares of 4 vertices on
// a grid `side` cells wide, cells `step` degrees apart from (116°E, 40°N), each 0.9 of a cell,
// packed the way the loader packs them (float64 source coordinates kept).
#include <QColor>
#include <QPointF>

#include <algorithm>
#include <array>
#include <memory>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

namespace terrakit::bench {

inline std::shared_ptr<MapLayer> squareGridLayer(int features, int side, double step,
                                                 const QColor& color) {
  Float32Array xy, boxes;
  Float64Array src;
  Uint32Array counts, holes, fro{0}, rvo{0};
  double b[4] = {1e9, 1e9, -1e9, -1e9};
  for (int i = 0; i < features; ++i) {
    const double lng = 116 + (i % side) * step, lat = 40 + (i / side) * step;
    const double ll[4][2] = {{lng, lat},
                             {lng + step * 0.9, lat},
                             {lng + step * 0.9, lat + step * 0.9},
                             {lng, lat + step * 0.9}};
    float fb[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& p : ll) {
      const QPointF m = lngLatToMercator(p[0], p[1]);
      xy << float(m.x()) << float(m.y());
      src << p[0] << p[1];
      fb[0] = std::min(fb[0], float(m.x()));
      fb[1] = std::min(fb[1], float(m.y()));
      fb[2] = std::max(fb[2], float(m.x()));
      fb[3] = std::max(fb[3], float(m.y()));
    }
    for (int k = 0; k < 4; ++k) boxes << fb[k];
    b[0] = std::min(b[0], double(fb[0]));
    b[1] = std::min(b[1], double(fb[1]));
    b[2] = std::max(b[2], double(fb[2]));
    b[3] = std::max(b[3], double(fb[3]));
    counts << 4;
    holes << 0;
    rvo << rvo.last() + 4;
    fro << fro.last() + 1;
  }
  LayerDataOptions o;
  o.srcXY = src;
  auto data =
      std::make_shared<LayerData>(4326, features, QStringLiteral("Polygon"), QStringList{}, xy,
                                  counts, holes, std::array<double, 4>{b[0], b[1], b[2], b[3]},
                                  QList<AttrMap>{}, fro, rvo, boxes, std::move(o));
  return std::make_shared<MapLayer>("bench", "bench", color, data);
}

}  // namespace terrakit::bench
