#pragma once
// Level of detail of point layers for drawing, and the soft round symbol the render engine
// draws points with. Up to 20,000 visible points are drawn as they are; more are averaged on a
// screen grid whose cells are at least 8 pixels and few enough that about 20,000 remain.
// Counting comes first, then either collecting or bucketing; no list of all points is built
// when sampling.
#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/typed_arrays.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

class LayerData;
class RenderEngine;

// Above this many visible points the layer is drawn through the grid.
inline constexpr int kPointLodDirectLimit = 20000;
// Smallest side of a grid cell in screen pixels.
inline constexpr double kPointLodCellPx = 8.0;

struct PointRenderSample {
  Float32Array xy;          // Mercator x, y pairs of the points to draw
  qint64 visibleCount = 0;  // visible points inside the rectangle
  bool sampled = false;     // true when `xy` holds cell averages
};

// The points of `data` inside the Mercator rectangle `rect` (top = smaller y; edges included)
// of features that are in `featureSubset` (when given; ascending indices), not in
// `hiddenFeatures`, pass `filterMask` (a feature with no entry does not pass) and whose box
// meets the rectangle, at `scale` pixels per Mercator unit. Empty for a layer that is not of a
// point type, a scale that is not positive or an empty rectangle.
PointRenderSample samplePointLayerForRender(const LayerData& data,
                                            const std::optional<QList<bool>>& filterMask,
                                            const MercatorRect& rect, double scale,
                                            const QSet<int>& hiddenFeatures = {},
                                            const std::vector<int>* featureSubset = nullptr);

// The visible points (as above), counted, collected in visiting order, or visited.
qint64 _countVisiblePoints(const LayerData& data, const MercatorRect& rect,
                           const std::vector<int>* subset,
                           const std::optional<QList<bool>>& filterMask, const QSet<int>& hidden);
Float32Array _collectVisiblePoints(const LayerData& data, const MercatorRect& rect,
                                   const std::vector<int>* subset,
                                   const std::optional<QList<bool>>& filterMask,
                                   const QSet<int>& hidden);
void _visitVisiblePoints(const LayerData& data, const MercatorRect& rect,
                         const std::vector<int>* subset,
                         const std::optional<QList<bool>>& filterMask, const QSet<int>& hidden,
                         const std::function<void(double, double)>& visitor);
// The cell side in Mercator units: 8 pixels, grown so that at most about `maxPoints` cells
// cover the rectangle.
double _samplingCellMercator(int maxPoints, const MercatorRect& rect, double scale);

// --- point symbols ------------------------------------------------------------------------------

// The point symbol handed to the render engine: 8 × 8 RGBA, rows top to bottom, a white dot
// fully opaque to radius 3 and fading out to radius 4. Built once.
const QByteArray& defaultPointSymbolAtlas();

// Whether the engine took the atlas, and whether it was offered; one per engine.
struct PointSymbolAtlasState {
  bool ready = false;
  bool tried = false;
};

// Forgets what the last engine answered; a new engine gets the atlas on its first symbol feed.
void _resetPointSymbolAtlasState(PointSymbolAtlasState& state);
// True when the engine holds the default atlas; offers it at most once per engine.
bool _ensurePointSymbolAtlas(RenderEngine& engine, PointSymbolAtlasState& state);
// Feeds points as symbols into the layer buffer when the engine takes them, else as plain
// points (into the layer buffer, or the whole engine without a layer id).
void _feedPointSymbolsOrFallback(RenderEngine& engine, PointSymbolAtlasState& state,
                                 std::optional<quint64> layerId, std::span<const float> xy,
                                 quint32 rgba);

}  // namespace terrakit
