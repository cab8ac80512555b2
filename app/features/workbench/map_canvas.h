#pragma once
// The map area of the map screen: the layer stack drawn over the map background, the
// overlays above it (empty-map card, assistant highlight, feature selection, centre
// crosshair) and every pointer gesture on the map.
#include <QElapsedTimer>
#include <QHash>
#include <QPointF>
#include <QWidget>

#include <memory>

#include "core/app_clock.h"
#include "features/map/map_gestures.h"
#include "features/viewport/map_view_transform.h"

class QNativeGestureEvent;

namespace terrakit {

class MapViewState;
class MapEmptyCard;
class MapQuickControls;
class MapVectorImageCache;
class SatelliteLayer;
class RasterTileLayer;
class PrintLayoutScreen;
class OnlineTerrainContourLayer;
struct MapStackItem;

class MapCanvas : public QWidget {
  Q_OBJECT
public:
  explicit MapCanvas(MapViewState& map, QWidget* parent = nullptr);
  ~MapCanvas() override;

  MapGestures& gestures() { return *_gestures; }
  MapEmptyCard* emptyCard() const { return _emptyCard; }
  MapQuickControls* quickControls() const { return _quickControls; }
  // Print-layout mode's page and banner, shown over the map area while the mode has a page.
  PrintLayoutScreen* printScreen() const { return _printScreen; }
  // The centre crosshair's layer: over the map picture and what is laid on it (labels,
  // topology issues), under the panels and controls.
  QWidget* crosshairLayer() const;
  MapVectorImageCache& vectorCache() { return *_vectorCache; }
  // The tile layer of a stack key ("basemap", "tile_<source id>"), or null when none is shown.
  SatelliteLayer* tileLayer(const QString& key) const { return _tileLayers.value(key); }
  // The tile layer of a raster entry's key ("tiff_<id>", "elev_<id>"), or null when none is
  // drawn.
  RasterTileLayer* rasterLayer(const QString& key) const { return _rasterLayers.value(key); }
  // The online terrain's contour lines, drawn above the base maps in 2D.
  OnlineTerrainContourLayer* contourLayer() const { return _contours; }

  // Re-reads the state after a state change: overlays shown, toolbar re-derived, repaint.
  void rebuild();

signals:
  // Emitted after every paint; the map view runs its first-frame work on the first one.
  void framePainted();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

private:
  class Overlay;
  class Crosshair;
  void paintStack(QPainter& p);
  // Draws a raster entry; its tile layer is made on first use and kept in `keys`.
  void paintRaster(QPainter& p, const MapStackItem& item, const MapViewport& view,
                   QSet<QString>& keys);
  // The dark panel of the 3D mode with the terrain part's message, if any.
  void paintTerrainMessage(QPainter& p);
  // Builds the contour layer for the view and paints it (nothing without an open service).
  void paintContours(QPainter& p, const MapViewport& view);
  MapPointerEvent pointerEvent(const QMouseEvent* e, int buttons) const;
  // Whether an event at `position` came to the map from a panel or control lying over it.
  bool reachedThroughPanel(QPointF position) const;
  void nativeGesture(QNativeGestureEvent* e);

  MapViewState& _map;
  std::unique_ptr<MapGestures> _gestures;
  MapVectorImageCache* _vectorCache = nullptr;
  MapVectorImageCache* _outlineCache = nullptr;
  // One tile layer per tile key of the stack, kept while the key stays in it.
  QHash<QString, SatelliteLayer*> _tileLayers;
  // One GeoTIFF or elevation layer per raster key of the stack, kept the same way.
  QHash<QString, RasterTileLayer*> _rasterLayers;
  MapEmptyCard* _emptyCard = nullptr;
  OnlineTerrainContourLayer* _contours = nullptr;
  Overlay* _overlay = nullptr;
  Crosshair* _crosshair = nullptr;
  PrintLayoutScreen* _printScreen = nullptr;
  MapQuickControls* _quickControls = nullptr;

  // The primary button's press: a tap until it moves past the slop, then a drag (a pan, or
  // whatever editing makes of it). Held still for the long-press time while a sketch can be
  // finished, it becomes a long press instead, which finishes the sketch where it is released.
  bool _primaryDown = false;
  bool _panning = false;
  bool _longPressed = false;
  QPointF _pressPos;
  double _slop = 2;
  AppTimer _longPressTimer;
  // The secondary button's press: a secondary tap unless it moves past the tap slop.
  bool _secondaryDown = false;
  QPointF _secondaryPressPos;
  // A touchpad's two-finger scroll: the focal point moved by the scrolled pixels.
  bool _scrollPanning = false;
  QPointF _scrollFocal;
  // The touchpad's pinch: accumulated scale and rotation since its start.
  bool _pinching = false;
  double _pinchScale = 1;
  double _pinchRotation = 0;
};

}  // namespace terrakit
