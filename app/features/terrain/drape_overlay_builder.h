#pragma once
// What the map draws on a terrain tile's overlay: its visible vector layers, clipped to the
// tile by feature boxes, in their colours (polygon fills kept translucent so the terrain shows
// through), and the selected polygons highlighted. The map view hands `_buildDrapeOverlay` over
// its layer list and selection to the 3D view as the overlay builder.
#include <QList>
#include <QSet>

#include <array>
#include <memory>
#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

class LayerData;
class MapLayer;
class RenderEngine;

// The map's part of an overlay: vector layers top first, and the selection.
struct DrapeOverlayScene {
  QList<std::shared_ptr<MapLayer>> vectorLayers;  // top first
  std::shared_ptr<MapLayer> selectedLayer;        // the selection's layer, or null
  QSet<int> selectedFeatures;
  // Diagnostic lines left; lowered by one per overlay while above 0. May be null.
  int* logBudget = nullptr;
};

// Counts of one overlay, for diagnostics and tests.
struct DrapeOverlayCounts {
  int layersDrawn = 0;
  int featuresDrawn = 0;
  int skippedInvisible = 0;
  int skippedEmpty = 0;
  bool highlighted = false;
};

struct DrapeRingGeometry {
  Float32Array xy;
  Uint32Array ringCounts;
  Uint32Array ringHoles;
};

inline constexpr quint32 kDrapeSelectionFill = 0xFFEB3B33;
inline constexpr quint32 kDrapeSelectionStroke = 0xFFC107FF;
inline constexpr double kDrapeSelectionWidth = 3.5;
inline constexpr int kDrapePolygonFillAlpha = 190;

// Feeds the scene's layers and selection that meet `bounds` (widened by 2 % on each side, so
// lines crossing a tile edge join the neighbour's); no bounds: everything.
DrapeOverlayCounts _buildDrapeOverlay(RenderEngine& engine,
                                      const std::optional<std::array<double, 4>>& bounds,
                                      const DrapeOverlayScene& scene);
// The selected polygons whose boxes meet the box, in the highlight colours; false when nothing
// was added.
bool _submitDrapeSelectionHighlight(RenderEngine& engine, const DrapeOverlayScene& scene,
                                    double minX, double minY, double maxX, double maxY);
// Every ring of the features, in order.
DrapeRingGeometry _drapeRingGeometryForFeatures(const LayerData& data, const QList<int>& features);
// Every vertex of the features, in order.
Float32Array _drapePointGeometryForFeatures(const LayerData& data, const QList<int>& features);

}  // namespace terrakit
