/*
 * Reduces a point layer to what is worth drawing in a view and feeds points to the render engine.
 * Sampling first counts the visible points; up to the direct limit they are returned as they are,
 * above it they are averaged per grid cell, so one point stands for each occupied cell. Counting,
 * collecting and bucketing share one traversal and therefore agree on which points are visible.
 * Feeding prefers symbols, whose atlas is set up on first use, and falls back to plain points.
 */
#include "features/render/point_render_lod.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// One grid cell of the sampling.
struct PointBucket {
  double sumX = 0, sumY = 0;
  qint64 count = 0;
  void add(double x, double y) {
    sumX += x;
    sumY += y;
    ++count;
  }
};

// The negated comparisons make a rectangle with NaN edges count as empty.
bool emptyRect(const MercatorRect& r) { return !(r.left < r.right) || !(r.top < r.bottom); }

// Calls `visit(x, y)` for every visible point; the template keeps the inner loop free of
// indirect calls.
template <typename Visit>
void visitPoints(const LayerData& data, const MercatorRect& rect, const std::vector<int>* subset,
                 const std::optional<QList<bool>>& filterMask, const QSet<int>& hidden,
                 Visit&& visit) {
  const float* xy = data.xy.constData();
  const qsizetype vertexCount = data.xy.size() / 2;
  const Uint32Array& fro = data.featureRingOffsets;
  const Uint32Array& rvo = data.ringVertexOffsets;
  const float* boxes = data.featureBboxes.constData();
  // Limited by the shortest array, since feature i reads offset i + 1 and four box values: 10
  // features with 9 offsets give 8. Empty offsets would give -1, hence the lower bound of 0.
  const qsizetype n =
      std::max<qsizetype>(0, std::min<qsizetype>({qsizetype(data.featureCount), fro.size() - 1,
                                                  data.featureBboxes.size() / 4}));
  const bool* mask = filterMask ? filterMask->constData() : nullptr;
  const qsizetype maskSize = filterMask ? filterMask->size() : 0;
  const bool anyHidden = !hidden.isEmpty();
  const double left = rect.left, right = rect.right, top = rect.top, bottom = rect.bottom;

  const auto feature = [&](qsizetype i) {
    // Needed for the subset, whose indices come from the caller.
    if (i < 0 || i >= n) return;
    if (anyHidden && hidden.contains(int(i))) return;
    // A feature past the end of a short mask counts as filtered out.
    if (filterMask && (i >= maskSize || !mask[i])) return;
    const float* b = boxes + 4 * i;
    // Boxes are stored as min x, min y, max x, max y. Touching the rectangle is enough, and this
    // test spares the vertices of features that lie outside.
    if (!(left <= b[2] && right >= b[0] && top <= b[3] && bottom >= b[1])) return;
    const qsizetype r1 = std::min<qsizetype>(fro[i + 1], rvo.size() - 1);
    for (qsizetype r = fro[i]; r < r1; ++r) {
      const qsizetype v1 = std::min<qsizetype>(rvo[r + 1], vertexCount);
      for (qsizetype v = rvo[r]; v < v1; ++v) {
        const double x = xy[2 * v], y = xy[2 * v + 1];
        // Tested per vertex, because a multipoint feature may be only partly in view. All four
        // borders are inclusive.
        if (x >= left && x <= right && y >= top && y <= bottom) visit(x, y);
      }
    }
  };
  if (subset) {
    // An index listed twice is visited twice, which raises the count and the weight of its points
    // in a cell mean.
    for (int i : *subset) feature(i);
  } else {
    for (qsizetype i = 0; i < n; ++i) feature(i);
  }
}

}  // namespace

void _visitVisiblePoints(const LayerData& data, const MercatorRect& rect,
                         const std::vector<int>* subset,
                         const std::optional<QList<bool>>& filterMask, const QSet<int>& hidden,
                         const std::function<void(double, double)>& visitor) {
  visitPoints(data, rect, subset, filterMask, hidden, visitor);
}

qint64 _countVisiblePoints(const LayerData& data, const MercatorRect& rect,
                           const std::vector<int>* subset,
                           const std::optional<QList<bool>>& filterMask, const QSet<int>& hidden) {
  qint64 count = 0;
  visitPoints(data, rect, subset, filterMask, hidden, [&](double, double) { ++count; });
  return count;
}

Float32Array _collectVisiblePoints(const LayerData& data, const MercatorRect& rect,
                                   const std::vector<int>* subset,
                                   const std::optional<QList<bool>>& filterMask,
                                   const QSet<int>& hidden) {
  Float32Array out;
  visitPoints(data, rect, subset, filterMask, hidden, [&](double x, double y) {
    out.append(float(x));
    out.append(float(y));
  });
  return out;
}

double _samplingCellMercator(int maxPoints, const MercatorRect& rect, double scale) {
  // Cell side in Mercator units for kPointLodCellPx screen pixels.
  const double b = kPointLodCellPx / scale;
  const double cells =
      std::max(1.0, std::ceil(rect.width() / b)) * std::max(1.0, std::ceil(rect.height() / b));
  // Enlarging both sides by the root divides the cell count by the excess: 400 cells for a limit
  // of 100 give a factor of 2, so about 100 cells remain. Rounding partial cells up can leave
  // slightly more.
  return cells > maxPoints ? b * std::sqrt(cells / maxPoints) : b;
}

PointRenderSample samplePointLayerForRender(const LayerData& data,
                                            const std::optional<QList<bool>>& filterMask,
                                            const MercatorRect& rect, double scale,
                                            const QSet<int>& hiddenFeatures,
                                            const std::vector<int>* featureSubset) {
  PointRenderSample out;
  if (!data.isPoint() || !(scale > 0) || !std::isfinite(scale) || emptyRect(rect)) return out;
  // A separate counting pass, so that a large layer is never copied just to find that it has to be
  // sampled.
  out.visibleCount = _countVisiblePoints(data, rect, featureSubset, filterMask, hiddenFeatures);
  if (out.visibleCount == 0) return out;
  if (out.visibleCount <= kPointLodDirectLimit) {
    out.xy = _collectVisiblePoints(data, rect, featureSubset, filterMask, hiddenFeatures);
    return out;
  }

  const double c = _samplingCellMercator(kPointLodDirectLimit, rect, scale);
  const double cols = std::max(1.0, std::ceil(rect.width() / c));
  const double rows = std::max(1.0, std::ceil(rect.height() / c));
  // Below 9e15 the product is still an exact integer in a double and fits qint64, so the cell keys
  // cannot overflow. Otherwise the result is empty, including its count.
  if (!std::isfinite(cols * rows) || cols * rows > 9e15) return {};
  const qint64 ncols = qint64(cols), nrows = qint64(rows);
  const auto keyOf = [&](double x, double y) {
    // A point exactly on the right border would fall one column too far: for width 10 and c = 2.5
    // it yields 4, and the clamp puts it in the last column, 3. Rows work the same way.
    const qint64 cx = std::clamp<qint64>(qint64(std::floor((x - rect.left) / c)), 0, ncols - 1);
    const qint64 cy = std::clamp<qint64>(qint64(std::floor((y - rect.top) / c)), 0, nrows - 1);
    return ncols * cy + cx;
  };
  out.sampled = true;
  // A dense grid when it is small (the usual case: about 20,000 cells), else a hash of the
  // cells that hold points (a very long, thin rectangle).
  if (ncols * nrows <= qint64(1) << 22) {
    std::vector<PointBucket> cells(size_t(ncols * nrows));
    visitPoints(data, rect, featureSubset, filterMask, hiddenFeatures,
                [&](double x, double y) { cells[size_t(keyOf(x, y))].add(x, y); });
    for (const PointBucket& b : cells) {
      if (b.count == 0) continue;
      // The mean of the cell's points rather than its centre, so x values of 1, 2 and 6 are drawn
      // at 3.
      out.xy << float(b.sumX / double(b.count)) << float(b.sumY / double(b.count));
    }
    return out;
  }
  std::unordered_map<qint64, PointBucket> cells;
  visitPoints(data, rect, featureSubset, filterMask, hiddenFeatures,
              [&](double x, double y) { cells[keyOf(x, y)].add(x, y); });
  std::vector<qint64> keys;
  keys.reserve(cells.size());
  for (const auto& [k, b] : cells) keys.push_back(k);
  // A hash has no stable order. Sorting by key restores the row by row order of the dense grid, so
  // equal input gives equal output.
  std::sort(keys.begin(), keys.end());
  for (qint64 k : keys) {
    const PointBucket& b = cells[k];
    out.xy << float(b.sumX / double(b.count)) << float(b.sumY / double(b.count));
  }
  return out;
}

// --- point symbols ------------------------------------------------------------------------------

const QByteArray& defaultPointSymbolAtlas() {
  // Built on the first call and kept, so the returned reference stays valid for later callers.
  static const QByteArray atlas = [] {
    QByteArray bytes(8 * 8 * 4, char(0));
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const double d = std::hypot(j - 3.5, i - 3.5);
        // A disc of radius 4 around the middle of the 8 by 8 tile, with a soft edge one pixel
        // wide. Row 0, column 3 is 3.54 away and gets alpha 118; a corner is 4.95 away and gets 0.
        const int alpha = int(std::lround(255 * std::clamp(4 - d, 0.0, 1.0)));
        const int o = (i * 8 + j) * 4;
        bytes[o] = char(255);
        bytes[o + 1] = char(255);
        bytes[o + 2] = char(255);
        bytes[o + 3] = char(alpha);
      }
    }
    return bytes;
  }();
  return atlas;
}

// Also clears the record of a failed attempt, so the next feed tries the atlas again.
void _resetPointSymbolAtlasState(PointSymbolAtlasState& state) { state = {}; }

bool _ensurePointSymbolAtlas(RenderEngine& engine, PointSymbolAtlasState& state) {
  if (state.ready) return true;
  if (state.tried) return false;
  // Set before the attempt, so a refusal is remembered and not repeated on every feed.
  state.tried = true;
  state.ready = engine.setPointSymbolAtlas(defaultPointSymbolAtlas());
  return state.ready;
}

void _feedPointSymbolsOrFallback(RenderEngine& engine, PointSymbolAtlasState& state,
                                 std::optional<quint64> layerId, std::span<const float> xy,
                                 quint32 rgba) {
  if (xy.size() < 2) return;
  // The order matters: without a layer id the atlas is not touched, and symbols are added only
  // once it is ready. A refusal by the engine continues to the plain points below, so the points
  // are still submitted.
  if (layerId && _ensurePointSymbolAtlas(engine, state) &&
      engine.addSymbolPointsToLayer(*layerId, xy, rgba))
    return;
  if (layerId) {
    engine.addPointsToLayer(*layerId, xy, rgba);
  } else {
    engine.addPoints(xy, rgba);
  }
}

}  // namespace terrakit
