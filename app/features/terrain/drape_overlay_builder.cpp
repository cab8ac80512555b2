/*
 * Turns the visible vector layers into polygon, line and point submissions for the overlay draped
 * on the 3D terrain. _buildDrapeOverlay() drops layers and features outside the padded bounds or
 * hidden by a filter, works out colours and widths, and hands the rest to the engine. A layer that
 * keeps all its features is passed as it is; otherwise its rings are first copied into a compact
 * subset. The selection highlight is submitted after the layers and uses the same query box. The
 * caller gets back counts of what was drawn and skipped.
 */
#include "features/terrain/drape_overlay_builder.h"

#include <QColor>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/render/gpu_layer_culling.h"

namespace terrakit {

// A declaration only; the category must be defined inside this same namespace or the link fails.
Q_DECLARE_LOGGING_CATEGORY(lcTerrain3d)

namespace {

struct Box {
  double minX, minY, maxX, maxY;
  // Edges count as inside: a box from 0 to 10 meets a range from 10 to 12.
  bool meets(double x0, double y0, double x1, double y1) const {
    return x0 <= maxX && x1 >= minX && y0 <= maxY && y1 >= minY;
  }
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounds before clamping, so 127.5 becomes 128 and anything above 255 stays at 255.
int alphaOf(double v) { return std::clamp(int(std::lround(v)), 0, 255); }

bool featureMeets(const LayerData& data, int i, const Box& box) {
  // Four floats per feature: feature 3 needs 16 values and reads 12 to 15. The index must not be
  // negative; both callers see to that.
  if (data.featureBboxes.size() < qsizetype(i) * 4 + 4) return true;  // no boxes: keep it
  const float* b = data.featureBboxes.constData() + qsizetype(i) * 4;
  return box.meets(b[0], b[1], b[2], b[3]);
}

QString boundsText(const LayerData& data) {
  const auto& b = data.bounds;
  return QStringLiteral("[%1,%2,%3,%4]")
      .arg(b[0], 0, 'f', 6)
      .arg(b[1], 0, 'f', 6)
      .arg(b[2], 0, 'f', 6)
      .arg(b[3], 0, 'f', 6);
}

}  // namespace

DrapeRingGeometry _drapeRingGeometryForFeatures(const LayerData& data, const QList<int>& features) {
  const auto& fro = data.featureRingOffsets;
  const auto& rvo = data.ringVertexOffsets;
  // Finds the ring range of a feature, from its own offset up to the next one. With offsets {0, 2,
  // 3}, feature 0 has rings 0 and 1, feature 1 has ring 2, and feature 2 is refused for want of an
  // end entry. The end is also held to the number of rings present.
  const auto ringsOf = [&](int f, quint32& first, quint32& last) {
    first = last = 0;
    if (f < 0 || qsizetype(f) + 1 >= fro.size()) return false;
    first = fro[f];
    last = std::min<quint32>(fro[f + 1], quint32(data.ringCounts.size()));
    return first < last;
  };
  // Sized exactly in a first pass.
  qsizetype rings = 0, vertices = 0;
  for (int f : features) {
    quint32 a, b;
    if (!ringsOf(f, a, b)) continue;
    for (quint32 r = a; r < b; ++r) {
      ++rings;
      vertices += data.ringCounts[r];
    }
  }
  DrapeRingGeometry g;
  g.xy.reserve(vertices * 2);
  g.ringCounts.reserve(rings);
  g.ringHoles.reserve(rings);
  for (int f : features) {
    quint32 a, b;
    if (!ringsOf(f, a, b)) continue;
    for (quint32 r = a; r < b; ++r) {
      const quint32 n = data.ringCounts[r];
      const qsizetype start = qsizetype(r) < rvo.size() ? qsizetype(rvo[r]) : 0;
      // A ring whose vertices run past the coordinates is left out before anything is appended, so
      // the three result arrays stay in step. Start 4 with 3 vertices needs 14 floats.
      if ((start + n) * 2 > data.xy.size()) continue;
      const float* from = data.xy.constData() + start * 2;
      const qsizetype at = g.xy.size();
      g.xy.resize(at + qsizetype(n) * 2);
      // The target pointer is taken after the resize, which may have moved the buffer.
      std::copy(from, from + qsizetype(n) * 2, g.xy.data() + at);
      g.ringCounts.append(n);
      g.ringHoles.append(qsizetype(r) < data.ringHoles.size() ? data.ringHoles[r] : 0u);
    }
  }
  return g;
}

Float32Array _drapePointGeometryForFeatures(const LayerData& data, const QList<int>& features) {
  // Points go through the ring tables too, so a point feature without a ring entry yields no
  // coordinates.
  return _drapeRingGeometryForFeatures(data, features).xy;
}

bool _submitDrapeSelectionHighlight(RenderEngine& engine, const DrapeOverlayScene& scene,
                                    double minX, double minY, double maxX, double maxY) {
  const auto& layer = scene.selectedLayer;
  if (!layer || !layer->visible || !layer->data || !layer->data->isPolygon() ||
      layer->data->featureCount <= 0 || scene.selectedFeatures.isEmpty())
    return false;
  const LayerData& data = *layer->data;
  const Box box{minX, minY, maxX, maxY};
  QList<int> chosen;
  for (int i : scene.selectedFeatures)
    if (i >= 0 && i < data.featureCount && featureMeets(data, i, box)) chosen.append(i);
  if (chosen.isEmpty()) return false;
  // Makes the order of submission independent of the order in which the selection yields its
  // indexes.
  std::sort(chosen.begin(), chosen.end());
  const DrapeRingGeometry g = _drapeRingGeometryForFeatures(data, chosen);
  if (g.ringCounts.isEmpty()) return false;
  engine.addPolygons(g.xy, g.ringCounts, g.ringHoles, kDrapeSelectionFill, kDrapeSelectionStroke);
  // Drawn as lines as well, because the polygon call takes no width; the empty last argument means
  // no dash pattern.
  engine.addLines(g.xy, g.ringCounts, kDrapeSelectionStroke, kDrapeSelectionWidth, std::nullopt);
  return true;
}

DrapeOverlayCounts _buildDrapeOverlay(RenderEngine& engine,
                                      const std::optional<std::array<double, 4>>& bounds,
                                      const DrapeOverlayScene& scene) {
  // Without bounds the box is infinite and culls nothing.
  Box query{-kInf, -kInf, kInf, kInf};
  if (bounds) {
    const auto& b = *bounds;
    // Widens the box by 2% of its size on each side: 0 to 100 becomes -2 to 102.
    const double padX = (b[2] - b[0]) * 0.02, padY = (b[3] - b[1]) * 0.02;
    query = {b[0] - padX, b[1] - padY, b[2] + padX, b[3] + padY};
  }
  const bool budget = scene.logBudget && *scene.logBudget > 0;
  const bool logging = budget && lcTerrain3d().isDebugEnabled();
  DrapeOverlayCounts counts;
  for (const auto& layer : scene.vectorLayers) {
    if (!layer) continue;
    if (!layer->visible) {
      ++counts.skippedInvisible;
      continue;
    }
    if (!layer->data || layer->data->featureCount <= 0) {
      ++counts.skippedEmpty;
      continue;
    }
    const LayerData& data = *layer->data;
    const auto& lb = data.bounds;
    // Such a layer counts neither as invisible nor as empty.
    if (!query.meets(lb[0], lb[1], lb[2], lb[3])) continue;

    const auto& mask = layer->filterMask;
    QList<int> kept;
    bool leftOut = false;
    for (int i = 0; i < data.featureCount; ++i) {
      // No mask lets everything pass; a mask shorter than the layer hides the features beyond its
      // end.
      const bool passes = !mask || (i < mask->size() && mask->at(i));
      if (passes && featureMeets(data, i, query))
        kept.append(i);
      else
        leftOut = true;
    }
    if (kept.isEmpty()) continue;

    const double o = std::clamp(layer->opacity, 0.0, 1.0);
    const QColor color = layer->color.toRgb();
    // Colour alpha, layer opacity and a 0 to 255 maximum multiply: an opaque line colour at
    // opacity 0.5 gives 127.5, stored as 128.
    const quint32 fill = _rgba(
        color, alphaOf(color.alphaF() * o * (data.isPolygon() ? kDrapePolygonFillAlpha : 255)));
    QColor border;
    if (layer->borderColor) {
      border = layer->borderColor->toRgb();
    } else {
      // With no border colour set, the fill colour is darkened to 55% of its lightness, for
      // example 0.6 to 0.33, at the same hue and saturation.
      QColor hsl = color.toHsl();
      hsl.setHslF(hsl.hslHueF(), hsl.hslSaturationF(),
                  std::clamp(hsl.lightnessF() * 0.55, 0.0, 1.0), hsl.alphaF());
      border = hsl.toRgb();
    }
    // A derived border ignores the alpha of the fill colour, so a faint fill still gets an outline
    // as strong as the layer opacity allows.
    const double borderOpacity = layer->borderColor ? border.alphaF() : 1.0;
    const quint32 stroke = _rgba(border, alphaOf(borderOpacity * o * 255));
    const double lineWidth = std::max(2.0, layer->lineWidth);

    if (data.isPoint()) {
      if (leftOut)
        engine.addPoints(_drapePointGeometryForFeatures(data, kept), fill);
      else
        engine.addPoints(data.xy, fill);
    } else {
      // Declared outside the branch because the references below may point into it until the
      // engine calls are done.
      DrapeRingGeometry subset;
      if (leftOut) subset = _drapeRingGeometryForFeatures(data, kept);
      // A layer drawn whole passes its own arrays, without copying them.
      const Float32Array& xy = leftOut ? subset.xy : data.xy;
      const Uint32Array& rings = leftOut ? subset.ringCounts : data.ringCounts;
      const Uint32Array& holes = leftOut ? subset.ringHoles : data.ringHoles;
      if (data.isPolygon()) {
        engine.addPolygons(xy, rings, holes, fill, stroke);
        engine.addLines(xy, rings, stroke, lineWidth, layer->lineDash);
      } else {
        // A line layer has no fill of its own, so without a border colour it takes the layer
        // colour and not the darkened one.
        engine.addLines(xy, rings, layer->borderColor ? stroke : fill, lineWidth, layer->lineDash);
      }
    }
    ++counts.layersDrawn;
    counts.featuresDrawn += int(kept.size());
    if (logging)
      qCDebug(lcTerrain3d).noquote()
          << QStringLiteral("[3D] overlay layer=\"%1\" type=%2 drawn=%3 total=%4 bounds=%5")
                 .arg(layer->name, data.geometryType)
                 .arg(kept.size())
                 .arg(data.featureCount)
                 .arg(boundsText(data));
  }
  counts.highlighted =
      _submitDrapeSelectionHighlight(engine, scene, query.minX, query.minY, query.maxX, query.maxY);
  if (logging)
    qCDebug(lcTerrain3d).noquote()
        << QStringLiteral("[3D] overlay submit layers=%1 features=%2 invisible=%3 empty=%4")
               .arg(counts.layersDrawn)
               .arg(counts.featuresDrawn)
               .arg(counts.skippedInvisible)
               .arg(counts.skippedEmpty);
  // Each call uses up one unit even when debug output is off; the test above keeps the counter
  // from going below zero.
  if (budget) --*scene.logBudget;
  return counts;
}

}  // namespace terrakit
