#pragma once
// Level of detail of point layers for drawing: few points are drawn as they are; many are
// averaged per screen cell so that a frame never draws more dots than the viewport holds.
#include <QList>
#include <QRectF>

#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

class LayerData;

// Above this many visible points the layer is drawn through the grid.
inline constexpr int kPointLodDirectLimit = 20000;
// Side of a grid cell in screen pixels.
inline constexpr double kPointLodCellPx = 4.0;

struct PointRenderSample {
  Float32Array xy;          // Mercator x, y pairs of the points to draw
  qint64 visibleCount = 0;  // visible points inside the rectangle
  bool sampled = false;     // true when `xy` holds cell averages
};

// The points of `data` inside the Mercator rectangle `view` (left/top = minimum x/y,
// right/bottom = maximum x/y) whose feature passes `filterMask` (a feature with no entry does
// not pass), at `scale` pixels per Mercator unit. Up to kPointLodDirectLimit visible points
// come back as they are; more are averaged per kPointLodCellPx cell.
PointRenderSample samplePointLayerForRender(const LayerData& data,
                                            const std::optional<QList<bool>>& filterMask,
                                            const QRectF& view, double scale);

}  // namespace terrakit
