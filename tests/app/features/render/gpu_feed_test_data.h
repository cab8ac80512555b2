/*
 * Turns short lists of points into map layers that tests can feed to the renderer. Rings become
 * flat coordinate, count and hole arrays plus offset tables and bounding boxes in mercLayerData,
 * and mapLayer wraps that data under an id. Coordinates are narrowed to float on the way in.
 */
#pragma once
// Small layers in Mercator units for the feed tests, packed the way the loader packs them.
#include <QColor>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

namespace terrakit::test {

struct MercRing {
  std::vector<QPointF> pts;
  bool hole = false;
};
using MercFeature = std::vector<MercRing>;

inline std::shared_ptr<LayerData> mercLayerData(const std::vector<MercFeature>& features,
                                                const QString& type = QStringLiteral("Polygon")) {
  Float32Array xy, boxes;
  // Both offset tables start at 0 and take running totals, so neighbouring entries bracket one
  // feature's rings or one ring's vertices: two single-box features give fro 0,1,2 and rvo 0,5,10.
  Uint32Array counts, holes, fro{0}, rvo{0};
  std::array<double, 4> bounds{0, 0, 0, 0};
  bool any = false;
  for (const MercFeature& f : features) {
    float b[4] = {0, 0, 0, 0};
    bool fAny = false;
    for (const MercRing& r : f) {
      for (const QPointF& p : r.pts) {
        const float x = float(p.x()), y = float(p.y());
        xy << x << y;
        // The first vertex seeds the box, otherwise the origin would be part of it. A feature
        // without points keeps 0,0,0,0.
        if (!fAny) b[0] = b[2] = x, b[1] = b[3] = y;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        if (!any) bounds = {x, y, x, y};
        bounds = {std::min<double>(bounds[0], x), std::min<double>(bounds[1], y),
                  std::max<double>(bounds[2], x), std::max<double>(bounds[3], y)};
        fAny = any = true;
      }
      counts << quint32(r.pts.size());
      holes << (r.hole ? 1u : 0u);
      rvo << rvo.last() + quint32(r.pts.size());
    }
    fro << fro.last() + quint32(f.size());
    for (float v : b) boxes << v;
  }
  return std::make_shared<LayerData>(3857, int(features.size()), type, QStringList{}, xy, counts,
                                     holes, bounds, QList<AttrMap>{}, fro, rvo, boxes);
}

// The first corner is repeated to close the ring, so a box counts five vertices.
inline MercRing box(double x0, double y0, double x1, double y1, bool hole = false) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, hole};
}

// n square features on a grid of unit cells, `side` per row, each 0.8 wide.
inline std::shared_ptr<LayerData> gridData(int n, int side) {
  std::vector<MercFeature> f;
  f.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    // Integer division picks the row: with side 250, feature 251 lands in cell (1, 1). A side of
    // zero is not allowed.
    const double x = i % side, y = i / side;
    f.push_back({box(x + 0.1, y + 0.1, x + 0.9, y + 0.9)});
  }
  return mercLayerData(f);
}

inline std::shared_ptr<MapLayer> mapLayer(const QString& id, std::shared_ptr<LayerData> data,
                                          QColor color = QColor(0xFF, 0x33, 0x66)) {
  return std::make_shared<MapLayer>(id, id, color, std::move(data));
}

}  // namespace terrakit::test
