#pragma once
// Small layers given directly in Mercator units and packed without source coordinates, so the
// editor reads the Float32 values themselves: coordinates that are multiples of 1/1024 stay
// exact through packing and unpacking.
#include <QList>
#include <QPointF>

#include <memory>

#include "features/layers/layer_data.h"

namespace terrakit::test {

using MercRings = QList<QList<QPointF>>;  // the rings of one feature

inline std::shared_ptr<LayerData> packMerc(const QList<MercRings>& features,
                                           const QString& type = QStringLiteral("Polygon")) {
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  std::array<double, 4> bounds{1e9, 1e9, -1e9, -1e9};
  for (const MercRings& f : features) {
    std::array<double, 4> fb{1e9, 1e9, -1e9, -1e9};
    for (const QList<QPointF>& ring : f) {
      for (const QPointF& p : ring) {
        xy << float(p.x()) << float(p.y());
        fb = {std::min(fb[0], p.x()), std::min(fb[1], p.y()), std::max(fb[2], p.x()),
              std::max(fb[3], p.y())};
      }
      counts << quint32(ring.size());
      holes << 0;
      rvo << rvo.last() + quint32(ring.size());
    }
    fro << fro.last() + quint32(f.size());
    boxes << float(fb[0]) << float(fb[1]) << float(fb[2]) << float(fb[3]);
    bounds = {std::min(bounds[0], fb[0]), std::min(bounds[1], fb[1]), std::max(bounds[2], fb[2]),
              std::max(bounds[3], fb[3])};
  }
  return std::make_shared<LayerData>(3857, int(features.size()), type, QStringList{}, xy, counts,
                                     holes, bounds, QList<AttrMap>(features.size()), fro, rvo,
                                     boxes);
}

}  // namespace terrakit::test
