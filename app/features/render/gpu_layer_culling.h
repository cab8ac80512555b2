#pragma once
// What one vector layer hands the render engine for a view: the features that meet the padded
// view, at a level of detail for the view scale, thinned where vertices fall together on
// screen, grouped by colour when classified, in 0xRRGGBBAA colours. Features too small to see
// are not traced; each becomes one pixel-sized mark in its colour, so that a layer of many
// small features keeps its look when zoomed out.
#include <QColor>
#include <QSet>

#include <optional>
#include <vector>

#include "features/viewport/map_view_transform.h"

namespace terrakit {

class MapLayer;
class RenderEngine;
struct PointSymbolAtlasState;

// Side of the mark fed for a feature below the minimum size, in logical pixels.
inline constexpr float kGpuTinyFeatureMarkPx = 1.0f;
// Polygon outline of layers whose styled outline the map's CPU overlay paints: alpha 0.
inline constexpr quint32 kGpuHiddenOutlineRgba = 0x00000100;

// The colour's red, green and blue (8 bits each, rounded) with `alpha`, as 0xRRGGBBAA.
quint32 _rgba(const QColor& color, int alpha);
// The value with its alpha multiplied by `factor` (rounded, clamped to 0..255).
quint32 _scaleAlpha(quint32 rgba, double factor);
// A per-feature 0xAARRGGBB colour as 0xRRGGBBAA.
quint32 _argbToRgba(quint32 argb);
// kGpuHiddenOutlineRgba for a polygon layer with a custom line style, else `outline`.
quint32 _gpuPolygonLineRgba(const MapLayer& layer, quint32 outline);

// The engine colours of one layer.
struct GpuLayerColors {
  double opacity = 1;             // clamped to 0..1
  quint32 fill = 0;               // F: colour with alpha a × opacity
  quint32 boundaryFill = 0;       // colour with alpha 0
  quint32 solid = 0;              // S: colour with alpha opacity
  std::optional<quint32> border;  // K: border colour with alpha b × opacity
  quint32 line = 0;               // K when there is a border colour, else S
  quint32 outline = 0;            // P: F for boundary-only without border, K with a border, else 0
  bool boundaryOnly = false;
};
GpuLayerColors gpuLayerColors(const MapLayer& layer);

// Feeds the layer's visible geometry for the Mercator rectangle `rect` at `scale` pixels per
// Mercator unit: into the layer buffer `layerId`, or the whole engine without one. `subset`
// (ascending feature indices) narrows the candidates when given; `hidden` features are left
// out.
void _addLayerCulled(RenderEngine& engine, PointSymbolAtlasState& atlas, const MapLayer& layer,
                     const MercatorRect& rect, double scale, bool fedWhileInteracting,
                     const std::vector<int>* subset, const QSet<int>& hidden,
                     std::optional<quint64> layerId);

}  // namespace terrakit
