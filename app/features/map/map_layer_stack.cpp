/*
 * Turns the map view's state into an ordered list of full-size layers and paints such a list onto
 * any QPainter device. The layer list is indexed from the top down, so the builder walks it
 * backwards and the result can be painted in order, each item over the one before. Visible vector
 * entries do not get items of their own: they share one composite, placed where the topmost
 * visible vector entry stands. The GPU output passed in decides whether that composite takes its
 * base from a texture, a read-back image or the CPU painter. Raster previews are placed by an
 * affine transform and, when a colour filter applies, go through an intermediate image first.
 */
#include "features/map/map_layer_stack.h"

#include "core/engine/render_engine.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

namespace {

// A NaN would pass through std::clamp unchanged, so non-finite values are caught first and count
// as fully opaque. Thus 1.7 gives 1, -0.2 gives 0 and NaN gives 1.
double clampOpacity(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

}  // namespace

MapGpuOutput MapGpuOutput::of(MapViewState& map) {
  MapRenderPart& render = map.render();
  MapGpuOutput out;
  if (RenderEngine* engine = render._renderEngine.get()) {
    // Set before the queries that may throw: an engine that fails them still counts as present,
    // with its capabilities left false. buildMapLayers then sends styled lines to the outline
    // overlay instead of expecting the engine to draw them.
    out.hasEngine = true;
    try {
      out.styledLines = engine->supportsStyledLines();
      out.layerApiComplete = engine->supportsLayerBuffers();
    } catch (...) {
      // The render loop reports a broken engine; the overlay painter covers the lines here.
    }
  }
  out.textureRegistered = render._textureId.has_value();
  out.readback = render._gpuImage;
  return out;
}

QList<MapStackItem> buildMapLayers(MapViewState& map, bool gpuReady, std::optional<QPointF> focus,
                                   std::optional<double> scale, std::optional<double> bearing,
                                   bool useVectorTexture) {
  const MapCamera& camera = map.camera();
  // Each part of the view falls back to the camera on its own, so a caller may override just the
  // scale and keep the live focus and bearing.
  const MapViewport view{focus.value_or(camera.focus()), scale.value_or(camera.scale()),
                         bearing.value_or(camera.bearing())};
  return buildMapLayers(map, MapGpuOutput::of(map), gpuReady, view, useVectorTexture);
}

QList<MapStackItem> buildMapLayers(MapViewState& map, const MapGpuOutput& gpu, bool gpuReady,
                                   const MapViewport& view, bool useVectorTexture) {
  QList<MapStackItem> stack;

  MapStackItem bg;
  bg.kind = MapStackKind::background;
  bg.key = QStringLiteral("background");
  const auto* bgColor = map.params().mapBgColor;
  bg.color = bgColor ? bgColor->value() : QColor::fromRgba(0xFFEAF3FF);
  stack << bg;

  QList<std::shared_ptr<BaseMapSource>> visibleBaseMaps;
  // Reversed so that the first base map in the list ends up last, which is on top. Null, hidden
  // and unavailable sources are dropped, and without any left no base map item is added.
  for (auto it = map.layers().baseMaps().crbegin(); it != map.layers().baseMaps().crend(); ++it)
    if (*it && (*it)->visible && (*it)->available) visibleBaseMaps << *it;
  if (!visibleBaseMaps.isEmpty()) {
    MapStackItem item;
    item.kind = MapStackKind::baseMaps;
    item.key = QStringLiteral("basemap");
    item.sources = visibleBaseMaps;
    stack << item;
  }
  // The online terrain's contour lines, over the base maps and under the data layers.
  if (!map.terrain3DView().terrain3DOn() && map.terrain3DView()._visibleOpenOnlineTerrain()) {
    MapStackItem item;
    item.kind = MapStackKind::onlineContours;
    item.key = QStringLiteral("online_terrain_contours");
    stack << item;
  }

  // The vector composite.
  const QList<std::shared_ptr<MapLayer>> vectors = map.layers().vectorLayers();  // top first
  QList<std::shared_ptr<MapLayer>> bottomFirst(vectors.crbegin(), vectors.crend());
  // Without an engine this is true, because no GPU base is there that would lack the styles.
  const bool styledLines = !gpu.hasEngine || gpu.styledLines || gpu.layerApiComplete;
  QList<std::shared_ptr<MapLayer>> overlayLayers;
  for (const auto& layer : bottomFirst) {
    if (!layer->visible || !layer->hasCustomLineStyle()) continue;
    // Polygons with a custom line style need the overlay whatever the engine can do; line layers
    // need it only when the engine cannot style them.
    if (layer->data->isPolygon() || (layer->data->isLine() && !styledLines)) overlayLayers << layer;
  }
  // The features an open edit session draws itself stay out of the edited layer's picture,
  // as they stay out of the GPU's.
  const GpuFeedEdit edit = map.render()._feedEdit();
  const auto paintLayers = [&](const QList<std::shared_ptr<MapLayer>>& layers) {
    QList<MapPaintLayer> out;
    out.reserve(layers.size());
    for (const auto& layer : layers) {
      if (!layer) continue;
      out << MapPaintLayer::of(*layer);
      // The edited layer is recognised by pointer identity, so the edit must refer to the same
      // layer object that the layer list holds.
      if (layer.get() == edit.layer) out.last().hidden = edit.covered;
    }
    return out;
  };
  const bool gpuOn = map._gpuOn();
  // All four conditions must hold. A registered texture that the last frame was not rendered into
  // would show something other than the current vectors.
  const bool textureMode =
      useVectorTexture && gpuOn && gpu.textureRegistered && gpu.lastFrameToTexture;
  const int styleRevision = map.layers().styleRevision();
  const auto composite = [&] {
    MapStackItem item;
    item.kind = MapStackKind::vectorComposite;
    item.key = QStringLiteral("vectors");
    const auto withOverlay = [&] {
      if (!overlayLayers.isEmpty()) {
        item.outlinePainter =
            std::make_shared<MapPainter>(paintLayers(overlayLayers), view, false, styleRevision);
      }
    };
    // While capturing, texture mode is turned into the CPU base below, since paintMapStack has no
    // way to draw a texture base. A capture outside texture mode may still use the read-back image
    // when gpuReady is true.
    if (!map.capturing() && textureMode) {
      item.vectorBase = VectorBaseKind::texture;
      withOverlay();
    } else if (!gpuReady || (map.capturing() && textureMode)) {
      item.vectorBase = VectorBaseKind::cpu;
      // The CPU base gets every vector layer, styled ones included, so it needs no outline
      // overlay; adding one would draw those lines twice.
      item.vectorPainter =
          std::make_shared<MapPainter>(paintLayers(bottomFirst), view, true, styleRevision);
    } else {
      item.vectorBase = VectorBaseKind::readbackImage;
      item.readback = gpu.readback;
      withOverlay();
    }
    return item;
  };

  // Index 0 is the top of the list, so the first visible vector found is the topmost. It stays -1
  // when there is none, which matches no index below, and no composite is added.
  int topmostVisibleVector = -1;
  for (int i = 0; i < map.layers().size(); ++i) {
    const LRefPtr& ref = map.layers()[i];
    if (ref && ref->isVector() && ref->visible()) {
      topmostVisibleVector = i;
      break;
    }
  }

  // For example, with vector A, raster B, vector C and tile D from the top, all visible, the items
  // come out as D, B, composite. C is skipped at its own place and drawn with A, above B. If A is
  // hidden, C becomes the topmost and the order is D, composite, B.
  for (int i = int(map.layers().size()) - 1; i >= 0; --i) {
    const LRefPtr& ref = map.layers()[i];
    if (!ref || !ref->visible()) continue;
    if (ref->isTile()) {
      MapStackItem item;
      item.kind = MapStackKind::tile;
      // Keyed by the source's identity: two files of one name keep their own tile layers.
      item.key = QStringLiteral("tile_") + ref->source()->id;
      item.sources = {ref->source()};
      item.opacity = clampOpacity(ref->source()->opacity);
      stack << item;
    } else if (ref->isRaster()) {
      const auto& overlay = ref->overlay();
      MapStackItem item;
      item.kind = MapStackKind::raster;
      item.raster = overlay;
      item.opacity = clampOpacity(overlay->opacity);
      // Tested before the tiles, so a raster that has both an elevation source and tiles is shown
      // as elevation. The key prefix follows the content kind, so the key changes when the raster
      // switches kind.
      if (overlay->elevationColoring && overlay->elevationSource) {
        item.rasterContent = RasterContentKind::elevation;
        item.key = QStringLiteral("elev_") + overlay->id;
      } else if (!overlay->tiles) {
        item.rasterContent = RasterContentKind::cpuImage;
        item.key = QStringLiteral("raster_") + overlay->id;
      } else {
        item.rasterContent = RasterContentKind::geotiffTiles;
        item.key = QStringLiteral("tiff_") + overlay->id;
      }
      item.colorFilter = rasterNeedsColorMatrix(*overlay);
      stack << item;
    } else if (i == topmostVisibleVector) {
      stack << composite();
    }
  }
  return stack;
}

void paintRasterImage(QPainter& painter, const RasterOverlay& raster, const MapViewport& view,
                      QSizeF size) {
  // Besides skipping missing data, this keeps the divisions by image width and height below from
  // dividing by zero. The bounds are read as minimum x, minimum y, maximum x, maximum y.
  if (raster.image.isNull() || raster.mercBounds.size() < 4) return;
  const double x0 = raster.mercBounds[0], y0 = raster.mercBounds[1];
  const double x1 = raster.mercBounds[2], y1 = raster.mercBounds[3];
  // Written as negated comparisons so that NaN bounds are rejected along with empty or inverted
  // boxes.
  if (!(x1 > x0) || !(y1 > y0)) return;
  // The image's top-left is the box's north-west corner; map its three corners.
  const MapViewport viewport{view.focus, view.scale, view.bearing, size};
  const QPointF tl = viewport.toScreen({x0, y1});
  const QPointF tr = viewport.toScreen({x1, y1});
  const QPointF bl = viewport.toScreen({x0, y0});
  const double w = raster.image.width(), h = raster.image.height();
  // Maps image pixel (0, 0) to tl, (w, 0) to tr and (0, h) to bl, which covers scale and rotation
  // in one affine step. If the image is 200 pixels wide and tl.x and tr.x are 100 and 500, each
  // image pixel advances 2 units in x.
  const QTransform t((tr.x() - tl.x()) / w, (tr.y() - tl.y()) / w, (bl.x() - tl.x()) / h,
                     (bl.y() - tl.y()) / h, tl.x(), tl.y());
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Combined with the painter's current transform rather than replacing it, so a scale or offset
  // set by the caller still applies.
  painter.setTransform(t, true);
  painter.drawImage(QPointF(0, 0), raster.image);
  painter.restore();
}

void RasterImagePainter::paint(QPainter& painter, QSizeF size) const {
  if (raster && raster->visible) paintRasterImage(painter, *raster, view, size);
}

bool RasterImagePainter::shouldRepaint(const RasterImagePainter& old) const {
  return !(view.focus == old.view.focus && view.scale == old.view.scale &&
           view.bearing == old.view.bearing && (raster != nullptr) == (old.raster != nullptr));
}

void paintRasterItem(QPainter& painter, const MapStackItem& item, QSizeF size, qreal dpr,
                     const std::function<void(QPainter&)>& draw) {
  if (!item.colorFilter || !item.raster) {
    draw(painter);
    return;
  }
  // The layer is allocated in device pixels to keep its sharpness: 800 by 600 at a ratio of 1.5
  // gives 1200 by 900. With the ratio set on the image, `draw` still works in logical coordinates.
  const QSize pixels = (size * dpr).toSize();
  if (pixels.isEmpty()) return;
  QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  // A new QImage has uninitialised pixels, so it must be cleared before anything is drawn over it.
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the colour matrix changes the pixels; the image
    // must not be modified while a painter is active on it.
    QPainter p(&layer);
    draw(p);
  }
  applyRasterColorMatrix(layer, rasterColorMatrix(*item.raster));
  painter.drawImage(QRectF(QPointF(0, 0), size), layer);
}

void paintMapStack(QPainter& painter, const QList<MapStackItem>& stack, const MapViewport& view,
                   QSizeF size) {
  const QRectF area(QPointF(0, 0), size);
  for (const MapStackItem& item : stack) {
    painter.save();
    // Multiplied, not assigned, so an opacity the caller has set applies to the whole stack. The
    // save and restore around each item keep one item's opacity from carrying over to the next.
    painter.setOpacity(painter.opacity() * item.opacity);
    switch (item.kind) {
      case MapStackKind::background:
        painter.fillRect(area, item.color);
        break;
      case MapStackKind::baseMaps:
      case MapStackKind::onlineContours:
      case MapStackKind::tile:
        // Tiles (and the contours' tiles) need a layer that keeps its images between frames; the
        // map canvas holds those.
        break;
      case MapStackKind::raster:
        // Tiles and elevation colours live in the map canvas's layers; a frame painted
        // elsewhere shows the preview.
        if (item.raster) {
          const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
          paintRasterItem(painter, item, size, dpr,
                          [&](QPainter& p) { paintRasterImage(p, *item.raster, view, size); });
        }
        break;
      case MapStackKind::vectorComposite:
        // A texture base, or a read-back base whose image is null, draws nothing here; the
        // outlines below are still painted when present.
        if (item.vectorBase == VectorBaseKind::cpu && item.vectorPainter) {
          item.vectorPainter->paint(painter, size);
        } else if (item.vectorBase == VectorBaseKind::readbackImage && !item.readback.isNull()) {
          painter.drawImage(area, item.readback);
        }
        if (item.outlinePainter) item.outlinePainter->paint(painter, size);
        break;
    }
    painter.restore();
  }
}

}  // namespace terrakit
