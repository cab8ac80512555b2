/*
 * Cuts one layer down to what a view needs and passes it to the render engine as polygons, lines
 * or point symbols. _addLayerCulled takes the colours from gpuLayerColors, picks the coordinate
 * arrays that suit the scale, and sorts candidate features into visible and tiny by their boxes.
 * They go as one Batch, or one per colour, to an Emitter, which thins the rings, packs them into
 * fresh arrays and calls the engine. Point layers leave early through their own sampler, and an
 * unclassified layer wholly in view without thinning skips the packing.
 */
#include "features/render/gpu_layer_culling.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <span>

#include "core/bulk_arrays.h"
#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/render/point_render_lod.h"

namespace terrakit {

namespace {

// Maps a fraction to 0..255 by rounding, so 0.5 gives 127.5 and then 128. NaN is caught first
// because lround has no defined result for it; finite values outside 0..1 end at 0 or 255.
int channel(double fraction) {
  if (std::isnan(fraction)) return 0;
  return int(std::clamp<long>(std::lround(fraction * 255), 0, 255));
}

// Tolerance and minimum size in screen pixels, at rest and while interacting.
constexpr double kThinPxAtRest = 0.3, kThinPxInteracting = 1.5;
constexpr double kMinPxAtRest = 0.5, kMinPxInteracting = 1.5;

// The geometry the batches are cut from: the layer's own arrays or a simplified level.
struct GeometrySource {
  const float* xy = nullptr;
  qsizetype vertexCount = 0;
  const quint32* rvo = nullptr;
  qsizetype rvoSize = 0;
  const quint32* fro = nullptr;
  const quint32* holes = nullptr;
  qsizetype holeCount = 0;

  // The rings of feature i, clamped to what the arrays hold.
  std::pair<qsizetype, qsizetype> rings(qsizetype i) const {
    // vertices() reads rvo[r + 1], so the end stops one short of the offset count: 5 offsets
    // describe 4 rings. Offsets that run backwards give an empty range, not a negative count.
    const qsizetype r0 = fro[i], r1 = std::min<qsizetype>(fro[i + 1], rvoSize - 1);
    return {std::min(r0, r1), r1};
  }
  std::pair<qsizetype, qsizetype> vertices(qsizetype r) const {
    const qsizetype v0 = std::min<qsizetype>(rvo[r], vertexCount);
    return {v0, std::max(v0, std::min<qsizetype>(rvo[r + 1], vertexCount))};
  }
};

// One batch of features in one colour, and the marks of features below the minimum size.
struct Batch {
  quint32 color = 0;
  std::vector<int> features;
  Float32Array marks;  // x, y pairs
};

// Shared by the batches of one call. It holds references to the caller's locals, so it must not
// outlive _addLayerCulled. t is the thinning distance in Mercator units.
struct Emitter {
  RenderEngine& engine;
  PointSymbolAtlasState& atlas;
  const MapLayer& layer;
  const GeometrySource& g;
  const GpuLayerColors& colors;
  std::optional<quint64> layerId;
  double t = 0;
  bool poly = false, line = false;

  void emitBatch(const Batch& batch) const {
    if (!batch.features.empty()) emitGeometry(batch.features, batch.color);
    if (batch.marks.isEmpty()) return;
    // Marks of boundary-only polygons take the outline colour: their fill is transparent.
    const quint32 c = poly && colors.boundaryOnly ? colors.outline : batch.color;
    if (layerId) {
      engine.addPointsToLayer(*layerId, batch.marks, c, kGpuTinyFeatureMarkPx);
    } else {
      engine.addPoints(batch.marks, c, kGpuTinyFeatureMarkPx);
    }
  }

  // Copies the rings of the listed features into new arrays, thinning as it goes. A vertex is kept
  // when it lies more than t from the last kept one in x or in y; the first and last vertex of a
  // ring stay whatever the distance. With t = 0.15 and a level line at x = 0, 0.1, 0.2, 0.5, the
  // 0.1 is dropped and three vertices remain.
  void emitGeometry(const std::vector<int>& features, quint32 color) const {
    // Counting pass: the arrays are allocated once, at their largest possible size.
    qsizetype vertices = 0, rings = 0;
    for (int i : features) {
      const auto [r0, r1] = g.rings(i);
      rings += r1 - r0;
      for (qsizetype r = r0; r < r1; ++r) {
        const auto [v0, v1] = g.vertices(r);
        vertices += v1 - v0;
      }
    }
    if (vertices == 0 || rings == 0) return;
    Float32Array xy = uninitializedArray<float>(2 * vertices);
    Uint32Array counts = uninitializedArray<quint32>(rings);
    Uint32Array flags = uninitializedArray<quint32>(rings);
    float* out = xy.data();
    quint32* outCounts = counts.data();
    quint32* outFlags = flags.data();
    qsizetype w = 0, wr = 0;
    const float* src = g.xy;
    for (int i : features) {
      const auto [r0, r1] = g.rings(i);
      for (qsizetype r = r0; r < r1; ++r) {
        const auto [v0, v1] = g.vertices(r);
        // An empty ring gets no entry at all, so counts and flags stay in step and wr can end
        // below rings.
        if (v1 <= v0) continue;
        const qsizetype start = w;
        double lx = src[2 * v0], ly = src[2 * v0 + 1];
        out[2 * w] = src[2 * v0];
        out[2 * w + 1] = src[2 * v0 + 1];
        ++w;
        for (qsizetype v = v0 + 1; v + 1 < v1; ++v) {
          const double x = src[2 * v], y = src[2 * v + 1];
          if (std::abs(x - lx) > t || std::abs(y - ly) > t) {
            out[2 * w] = src[2 * v];
            out[2 * w + 1] = src[2 * v + 1];
            ++w;
            lx = x;
            ly = y;
          }
        }
        if (v1 - v0 >= 2) {
          out[2 * w] = src[2 * (v1 - 1)];
          out[2 * w + 1] = src[2 * (v1 - 1) + 1];
          ++w;
        }
        outCounts[wr] = quint32(w - start);
        // The flag is looked up by the layer's ring number r, not by wr, because output numbering
        // shifts once features are culled. Rings past the end of the flags get 0.
        outFlags[wr] = r < g.holeCount ? g.holes[r] : 0u;
        ++wr;
      }
    }
    // The arrays were sized for unthinned rings and never initialised, so only the first w
    // vertices and wr rings may be read.
    const std::span<const float> xyView(xy.constData(), size_t(2 * w));
    const std::span<const quint32> countView(counts.constData(), size_t(wr));
    const std::span<const quint32> flagView(flags.constData(), size_t(wr));
    hand(xyView, countView, flagView, color);
  }

  void hand(std::span<const float> xy, std::span<const quint32> counts,
            std::span<const quint32> flags, quint32 color) const {
    if (poly) {
      const quint32 fill = colors.boundaryOnly ? colors.boundaryFill : color;
      const quint32 outline = _gpuPolygonLineRgba(layer, colors.outline);
      if (layerId) {
        engine.addPolygonsToLayer(*layerId, xy, counts, flags, fill, outline);
      } else {
        engine.addPolygons(xy, counts, flags, fill, outline);
      }
    } else if (line) {
      if (layerId) {
        engine.addLinesToLayer(*layerId, xy, counts, color, layer.lineWidth, layer.lineDash);
      } else {
        engine.addLines(xy, counts, color, layer.lineWidth, layer.lineDash);
      }
    } else {
      _feedPointSymbolsOrFallback(engine, atlas, layerId, xy, color);
    }
  }
};

}  // namespace

// Red lands in the top byte and alpha in the lowest: pure red with alpha 128 becomes 0xFF000080.
// Alpha is masked, not clamped, so callers pass 0..255.
quint32 _rgba(const QColor& color, int alpha) {
  const QColor c = color.toRgb();
  return quint32(channel(c.redF())) << 24 | quint32(channel(c.greenF())) << 16 |
         quint32(channel(c.blueF())) << 8 | (quint32(alpha) & 0xFFu);
}

// Dividing by 255 gives the fraction channel() expects: 0xFF000080 with factor 0.5 becomes
// 0xFF000040.
quint32 _scaleAlpha(quint32 rgba, double factor) {
  return (rgba & 0xFFFFFF00u) | quint32(channel(double(rgba & 0xFFu) * factor / 255.0));
}

quint32 _argbToRgba(quint32 c) {
  return ((c >> 16) & 0xFFu) << 24 | ((c >> 8) & 0xFFu) << 16 | (c & 0xFFu) << 8 |
         ((c >> 24) & 0xFFu);
}

quint32 _gpuPolygonLineRgba(const MapLayer& layer, quint32 outline) {
  const bool poly = layer.data && layer.data->isPolygon();
  return poly && layer.hasCustomLineStyle() ? kGpuHiddenOutlineRgba : outline;
}

GpuLayerColors gpuLayerColors(const MapLayer& layer) {
  GpuLayerColors c;
  // std::clamp lets NaN through and channel() would turn it into alpha 0, hiding the layer, so a
  // NaN opacity is read as 1.
  c.opacity = std::isnan(layer.opacity) ? 1.0 : std::clamp(layer.opacity, 0.0, 1.0);
  const double o = c.opacity;
  const QColor color = layer.color.toRgb();
  c.fill = _rgba(color, channel(color.alphaF() * o));
  c.boundaryFill = _rgba(color, 0);
  c.solid = _rgba(color, channel(o));
  if (layer.borderColor) {
    const QColor b = layer.borderColor->toRgb();
    c.border = _rgba(b, channel(b.alphaF() * o));
  }
  c.line = c.border.value_or(c.solid);
  c.boundaryOnly = layer.data && layer.data->isPolygon() && layer.renderBoundaryOnly();
  // Without a border colour a polygon is outlined in the default the style dialog shows.
  c.outline = c.border         ? *c.border
              : c.boundaryOnly ? c.fill
                               : _rgba(MapLayer::defaultBorderColor(color), channel(o));
  return c;
}

void _addLayerCulled(RenderEngine& engine, PointSymbolAtlasState& atlas, const MapLayer& layer,
                     const MercatorRect& rect, double scale, bool fedWhileInteracting,
                     const std::vector<int>* subset, const QSet<int>& hidden,
                     std::optional<quint64> layerId) {
  if (!layer.data) return;
  const LayerData& data = *layer.data;
  // The shortest of the three arrays sets the limit. Ring offsets hold one entry more than there
  // are features and a box takes four floats, so 10 features need 11 offsets and 40 floats. Empty
  // offsets give -1, which max raises to 0.
  const qsizetype n = std::max<qsizetype>(
      0, std::min<qsizetype>({qsizetype(data.featureCount), data.featureRingOffsets.size() - 1,
                              data.featureBboxes.size() / 4}));
  if (n == 0) return;
  const GpuLayerColors colors = gpuLayerColors(layer);
  const bool poly = data.isPolygon(), line = data.isLine();
  // Colours are looked up by feature index, so the list counts only when its length matches
  // featureCount; otherwise the layer is drawn in its single colour.
  const bool classified = !colors.boundaryOnly && poly && layer.featureColors &&
                          layer.featureColors->size() == data.featureCount;

  // Point layers: the level of detail of points.
  if (data.isPoint()) {
    const PointRenderSample s =
        samplePointLayerForRender(data, layer.filterMask, rect, scale, hidden, subset);
    if (!s.xy.isEmpty())
      _feedPointSymbolsOrFallback(engine, atlas, layerId, {s.xy.constData(), size_t(s.xy.size())},
                                  colors.solid);
    return;
  }

  // Pixels divided by pixels per unit give Mercator units: at scale 2, t is 0.15 and m is 0.25 at
  // rest, and both are 0.75 while interacting. They stay 0 when boundaries must be preserved or
  // the scale is not positive and finite, which rules out simplified levels and marks.
  double t = 0, m = 0;
  if ((poly || line) && !layer.preserveBoundaryGeometry() && scale > 0 && std::isfinite(scale)) {
    t = (fedWhileInteracting ? kThinPxInteracting : kThinPxAtRest) / scale;
    m = (fedWhileInteracting ? kMinPxInteracting : kMinPxAtRest) / scale;
  }

  // Held while the geometry below points into them.
  const std::shared_ptr<const QList<LayerLod>> levels = data.lods.get();
  GeometrySource g;
  g.xy = data.xy.constData();
  g.vertexCount = data.xy.size() / 2;
  g.rvo = data.ringVertexOffsets.constData();
  g.rvoSize = data.ringVertexOffsets.size();
  if (t > 0) {
    // The last level that passes wins, so a list in rising tolerance yields the coarsest one
    // within t. Without a match the full arrays set above remain in use.
    for (const LayerLod& lod : *levels) {
      // A level whose rings do not match the layer's would be read out of step.
      if (lod.tolerance > t || lod.ringVertexOffsets.size() != data.ringVertexOffsets.size())
        continue;
      g.xy = lod.xy.constData();
      g.vertexCount = lod.xy.size() / 2;
      g.rvo = lod.ringVertexOffsets.constData();
      g.rvoSize = lod.ringVertexOffsets.size();
    }
  }
  g.fro = data.featureRingOffsets.constData();
  g.holes = data.ringHoles.constData();
  g.holeCount = data.ringHoles.size();

  // Culling: one pass of box tests over the candidates.
  const float* boxes = data.featureBboxes.constData();
  const bool* mask = layer.filterMask ? layer.filterMask->constData() : nullptr;
  const qsizetype maskSize = layer.filterMask ? layer.filterMask->size() : 0;
  const bool anyHidden = !hidden.isEmpty();
  std::vector<int> visible;
  std::vector<int> tiny;
  const auto consider = [&](qsizetype i) {
    if (i < 0 || i >= n) return;
    if (anyHidden && hidden.contains(int(i))) return;
    const float* b = boxes + 4 * i;
    // A box that only touches the view's edge still counts. Because the test is a negated
    // conjunction, a box containing NaN is dropped: comparisons with NaN are false.
    if (!(rect.left <= b[2] && rect.right >= b[0] && rect.top <= b[3] && rect.bottom >= b[1]))
      return;
    if (layer.filterMask && (i >= maskSize || !mask[i])) return;
    // Both sides must be under m, so a long thin feature is still traced. With m = 0 even a box of
    // zero size goes to visible.
    if (b[2] - b[0] < m && b[3] - b[1] < m) {
      tiny.push_back(int(i));
    } else {
      visible.push_back(int(i));
    }
  };
  if (subset) {
    visible.reserve(subset->size());
    for (int i : *subset) consider(i);
  } else {
    visible.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) consider(i);
  }
  if (visible.empty() && tiny.empty()) return;

  const Emitter emitter{engine, atlas, layer, g, colors, layerId, t, poly, line};
  const auto markAt = [&](Batch& batch, int i) {
    const float* b = boxes + 4 * i;
    batch.marks << float((double(b[0]) + b[2]) / 2) << float((double(b[1]) + b[3]) / 2);
  };

  if (classified) {
    // Groups by colour, in the order of their first member.
    std::vector<Batch> groups;
    // Maps a colour to an index, not a reference, since push_back may move the groups. For the
    // same reason the Batch& from groupFor must be used before the next call.
    QHash<int, size_t> groupOf;
    const auto groupFor = [&](int i) -> Batch& {
      const int c = (*layer.featureColors)[i];
      auto it = groupOf.constFind(c);
      if (it == groupOf.cend()) {
        it = groupOf.insert(c, groups.size());
        groups.push_back({_scaleAlpha(_argbToRgba(quint32(c)), colors.opacity), {}, {}});
      }
      return groups[it.value()];
    };
    for (int i : visible) groupFor(i).features.push_back(i);
    for (int i : tiny) markAt(groupFor(i), i);
    for (const Batch& b : groups) emitter.emitBatch(b);
    return;
  }

  // The whole layer as it is: its own arrays, without thinning.
  if (!subset && qsizetype(visible.size()) == n && t <= 0) {
    if (poly) {
      emitter.hand(std::span(data.xy.constData(), size_t(data.xy.size())),
                   std::span(data.ringCounts.constData(), size_t(data.ringCounts.size())),
                   std::span(data.ringHoles.constData(), std::min(size_t(data.ringHoles.size()),
                                                                  size_t(data.ringCounts.size()))),
                   colors.fill);
    } else if (line) {
      emitter.hand(std::span(data.xy.constData(), size_t(data.xy.size())),
                   std::span(data.ringCounts.constData(), size_t(data.ringCounts.size())), {},
                   colors.line);
    } else {
      emitter.hand(std::span(data.xy.constData(), size_t(data.xy.size())), {}, {}, colors.solid);
    }
    return;
  }

  Batch batch;
  batch.color = poly ? colors.fill : line ? colors.line : colors.solid;
  batch.features = std::move(visible);
  for (int i : tiny) markAt(batch, i);
  emitter.emitBatch(batch);
}

}  // namespace terrakit
