#pragma once
// The 2D map as a stack of full-size layers, bottom first: the background colour, the online
// base maps, the tile and raster entries of the layer list, and one vector composite that
// shows all vector layers at the stack position of the topmost visible one. The composite
// takes its vectors from the GPU output when it can be used and from the CPU painter
// otherwise, with a CPU outline overlay for line styles the GPU path does not draw.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "features/render/map_painters.h"
#include "features/viewport/map_view_transform.h"

class QPainter;

namespace terrakit {

class MapViewState;
struct BaseMapSource;
struct RasterOverlay;

// onlineContours: the open online terrain's contour lines (2D), held by the map canvas.
enum class MapStackKind { background, baseMaps, onlineContours, tile, raster, vectorComposite };

// How a raster entry is drawn: as coloured elevation ("elev_<id>", with elevation colouring on
// and a DEM source), from its preview alone ("raster_<id>", no tile source yet or ever), or as
// full-resolution tiles over the preview ("tiff_<id>").
enum class RasterContentKind { elevation, cpuImage, geotiffTiles };

// Where the vector composite's base comes from.
enum class VectorBaseKind { texture, readbackImage, cpu };

// One full-size layer of the stack. Only the fields of its kind are set.
struct MapStackItem {
  MapStackKind kind = MapStackKind::background;
  QString key;
  double opacity = 1.0;  // tile and raster entries: their opacity clamped to 0..1

  QColor color;                                   // background
  QList<std::shared_ptr<BaseMapSource>> sources;  // base maps (bottom first) or one tile source
  std::shared_ptr<RasterOverlay> raster;
  RasterContentKind rasterContent = RasterContentKind::cpuImage;
  bool colorFilter = false;  // brightness, contrast or greyscale applies: drawn through the
                             // raster's colour matrix

  VectorBaseKind vectorBase = VectorBaseKind::cpu;
  std::shared_ptr<const MapPainter> vectorPainter;   // cpu base: every vector layer, fills on
  QImage readback;                                   // read-back base
  std::shared_ptr<const MapPainter> outlinePainter;  // outlines over a GPU base, or none
};

// What the render part offers the composite.
struct MapGpuOutput {
  bool hasEngine = false;
  bool styledLines = false;        // the engine draws dash patterns and widths itself
  bool layerApiComplete = false;   // the engine's per-layer functions were all found
  bool textureRegistered = false;  // an external texture shows the output
  bool lastFrameToTexture = false;
  QImage readback;  // the latest read-back image, or null

  // The state of the map view's render part.
  static MapGpuOutput of(MapViewState& map);
};

// The stack for a view, bottom first. `gpuReady`: the GPU switch is on and a read-back image
// exists (false for print-layout frames). A view left out is the map view's current one;
// `useVectorTexture` is false for print-layout frames.
QList<MapStackItem> buildMapLayers(MapViewState& map, bool gpuReady,
                                   std::optional<QPointF> focus = std::nullopt,
                                   std::optional<double> scale = std::nullopt,
                                   std::optional<double> bearing = std::nullopt,
                                   bool useVectorTexture = true);
// The same with the render part's output given (tests and callers that know it).
QList<MapStackItem> buildMapLayers(MapViewState& map, const MapGpuOutput& gpu, bool gpuReady,
                                   const MapViewport& view, bool useVectorTexture = true);

// Draws a raster overlay's preview image into its Mercator box for the view.
void paintRasterImage(QPainter& painter, const RasterOverlay& raster, const MapViewport& view,
                      QSizeF size);

// The preview painter of a raster without tiles: `paintRasterImage` for one view.
struct RasterImagePainter {
  std::shared_ptr<RasterOverlay> raster;
  MapViewport view;

  void paint(QPainter& painter, QSizeF size) const;
  // False only for the same view and the same overlay.
  bool shouldRepaint(const RasterImagePainter& old) const;
};

// Runs `draw` for a raster item: straight, or, with a colour filter, into a layer of the paint
// size that then goes through the raster's colour matrix.
void paintRasterItem(QPainter& painter, const MapStackItem& item, QSizeF size, qreal dpr,
                     const std::function<void(QPainter&)>& draw);

// Paints the whole stack at once into any device (print frames, captures). The vector
// painters draw as vectors; the map screen draws the same stack through its image cache.
void paintMapStack(QPainter& painter, const QList<MapStackItem>& stack, const MapViewport& view,
                   QSizeF size);

}  // namespace terrakit
