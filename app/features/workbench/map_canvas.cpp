#include "features/workbench/map_canvas.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QSet>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

#include "features/basemaps/satellite_layer.h"
#include "features/labels/label_painter.h"
#include "features/map/map_empty_card.h"
#include "features/map/map_layer_stack.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/elevation_layer.h"
#include "features/raster/elevation_lut.h"
#include "features/raster/geotiff_layer.h"
#include "features/raster/raster_overlay.h"
#include "features/render/map_painters.h"
#include "features/render/map_vector_image_cache.h"
#include "features/status/map_quick_controls.h"
#include "features/terrain/online_terrain_contour_layer.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "features/workbench/print_layout_screen.h"
#include "features/workbench/title_toolbar_sync.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

namespace {

// Movement before a press becomes a pan: a mouse is precise, a finger is not.
constexpr double kMouseSlop = 2;
constexpr double kTouchSlop = 18;
// A press held this long without moving is a long press.
constexpr int kLongPressMs = 500;

int buttonBits(Qt::MouseButtons b) {
  int bits = 0;
  if (b & Qt::LeftButton) bits |= MapGestures::kPrimaryButton;
  if (b & Qt::RightButton) bits |= MapGestures::kSecondaryButton;
  if (b & Qt::MiddleButton) bits |= MapGestures::kMiddleButton;
  return bits;
}

bool fromMouse(const QInputEvent* e) {
  const QInputDevice* d = e->device();
  return !d || d->type() == QInputDevice::DeviceType::Mouse ||
         d->type() == QInputDevice::DeviceType::TouchPad;
}

QColor crosshairColor() {
  return QColor::fromRgba(MapPreferences::instance().mapCenterCrosshairColor().value() ==
                                  QStringLiteral("red")
                              ? 0xFFE53935
                              : 0xFF00C853);
}

}  // namespace

// Painter overlays above the empty-map card: the assistant's highlight, the feature selection
// and the labels. They take no input.
class MapCanvas::Overlay : public QWidget {
public:
  Overlay(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QSizeF size = QSizeF(this->size());
    const bool flat = !_map.terrain3D()._terrain3DOn;
    const FeatureSelection& selection = _map.selection();
    if (flat && !selection.highlightIndices().isEmpty() && selection.highlightLayer()) {
      HighlightPainter(selection.highlightLayer(), selection.highlightIndices(), _map.viewport())
          .paint(p, size);
    }
    if (flat && !selection.ids().isEmpty() && selection.layer()) {
      SelectionPainter(selection.layer(), selection.ids(), _map.viewport()).paint(p, size);
    }
    // Labels lie above the highlight and edit overlays and below the markers.
    if (flat && _map.labels().hasPlacedLabels()) _map.labels().labelPainter().paint(p, size);
  }

private:
  MapViewState& _map;
};

// The centre crosshair, a layer of its own so that what lies over the map picture (topology
// issues) can be stacked under it. Takes no input.
class MapCanvas::Crosshair : public QWidget {
public:
  Crosshair(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (_map.capturing() || !MapPreferences::instance().mapCenterCrosshairEnabled().value()) return;
    QPainter p(this);
    CenterCrosshairPainter(crosshairColor()).paint(p, QSizeF(size()));
  }

private:
  MapViewState& _map;
};

MapCanvas::MapCanvas(MapViewState& map, QWidget* parent)
    : QWidget(parent), _map(map), _gestures(std::make_unique<MapGestures>(map)) {
  setObjectName(QStringLiteral("mapCanvas"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  _vectorCache = new MapVectorImageCache(this);
  _outlineCache = new MapVectorImageCache(this);
  for (MapVectorImageCache* cache : {_vectorCache, _outlineCache})
    connect(cache, &MapVectorImageCache::imageReady, this, qOverload<>(&QWidget::update));

  _emptyCard = new MapEmptyCard(this);
  _contours = new OnlineTerrainContourLayer(this);
  connect(_contours, &OnlineTerrainContourLayer::repaintNeeded, this,
          qOverload<>(&QWidget::update));
  _overlay = new Overlay(map, this);
  _printScreen = new PrintLayoutScreen(map, this);
  _crosshair = new Crosshair(map, this);
  _quickControls = new MapQuickControls(map, *_gestures, this);

  connect(&map, &MapViewState::changed, this, &MapCanvas::rebuild);
  const MapPreferences& prefs = MapPreferences::instance();
  connect(&prefs.mapCenterCrosshairEnabled(), &NotifierBase::changed, _crosshair,
          qOverload<>(&QWidget::update));
  connect(&prefs.mapCenterCrosshairColor(), &NotifierBase::changed, _crosshair,
          qOverload<>(&QWidget::update));
  rebuild();
}

MapCanvas::~MapCanvas() = default;

QWidget* MapCanvas::crosshairLayer() const { return _crosshair; }

void MapCanvas::rebuild() {
  // In 3D the terrain viewer takes the map area (or a message does, while none can be shown).
  _map.terrain3D()._buildTerrainCanvas(this);
  const bool empty = _map.layers().isEmpty() && !_map.terrain3D()._terrain3DOn;
  if (empty) {
    _emptyCard->placeIn(size());
  } else {
    _emptyCard->hide();
  }
  // While a file loads the loading overlay is in charge; the card lets input through.
  _emptyCard->setAttribute(Qt::WA_TransparentForMouseEvents, _map.loads().loading());
  _overlay->raise();
  // The page lies over the map picture and its overlays, under the crosshair and controls.
  _printScreen->rebuild();
  _printScreen->raise();
  _crosshair->raise();
  _quickControls->rebuild();
  syncTitleToolbar(_map);
  update();
  _overlay->update();
  _crosshair->update();
}

// ---- Painting -------------------------------------------------------------------------------

void MapCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (_map.print()._printLayoutMode && _map.print()._printLayoutPage) {
    // The page view shows the map inside its frame; the map area is the plain desk.
    p.fillRect(rect(), QColor::fromRgba(kPrintLayoutDeskColor));
  } else if (_map.terrain3D()._terrain3DOn) {
    paintTerrainMessage(p);
  } else {
    paintStack(p);
  }
  p.end();
  _map.render()._onFramePainted();
  _map.print()._onFramePainted();
  emit framePainted();
}

void MapCanvas::paintStack(QPainter& p) {
  const bool gpuReady = _map._gpuOn() && !_map.render()._gpuImage.isNull();
  const QList<MapStackItem> stack = buildMapLayers(_map, gpuReady);
  const MapViewport view = _map.viewport();
  const QSizeF area = QSizeF(size());
  const qreal dpr = devicePixelRatioF();
  // Tiles are chosen for the area painted here.
  MapViewport tileView = view;
  tileView.size = area;
  QSet<QString> tileKeys;
  bool contoursShown = false;
  for (const MapStackItem& item : stack) {
    if (item.kind == MapStackKind::baseMaps || item.kind == MapStackKind::tile) {
      SatelliteLayer*& layer = _tileLayers[item.key];
      if (!layer) {
        layer = new SatelliteLayer(item.kind == MapStackKind::baseMaps, this);
        connect(layer, &SatelliteLayer::tileStored, this, qOverload<>(&QWidget::update),
                Qt::QueuedConnection);
      }
      tileKeys.insert(item.key);
      layer->build(item.sources, tileView);
      p.save();
      p.setOpacity(p.opacity() * item.opacity);
      layer->paint(p, area);
      p.restore();
      continue;
    }
    if (item.kind == MapStackKind::raster) {
      paintRaster(p, item, tileView, tileKeys);
      continue;
    }
    if (item.kind == MapStackKind::onlineContours) {
      paintContours(p, tileView);
      contoursShown = true;
      continue;
    }
    if (item.kind != MapStackKind::vectorComposite) {
      paintMapStack(p, {item}, view, area);
      continue;
    }
    p.save();
    if (item.vectorBase == VectorBaseKind::cpu) {
      _vectorCache->draw(p, item.vectorPainter, size(), dpr);
    } else if (item.vectorBase == VectorBaseKind::readbackImage && !item.readback.isNull()) {
      p.drawImage(QRectF(QPointF(0, 0), area), item.readback);
    }
    // An external texture is composed by the platform under this widget; nothing to draw.
    if (item.outlinePainter) _outlineCache->draw(p, item.outlinePainter, size(), dpr);
    p.restore();
  }
  // Without an open service the layer lets go of its source (and its tiles).
  if (!contoursShown) _contours->build(nullptr, {}, tileView);
  // Tile layers whose key left the stack go with their images and open requests.
  for (auto it = _tileLayers.begin(); it != _tileLayers.end();) {
    if (tileKeys.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->dispose();
    it.value()->deleteLater();
    it = _tileLayers.erase(it);
  }
  for (auto it = _rasterLayers.begin(); it != _rasterLayers.end();) {
    if (tileKeys.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->dispose();
    it.value()->deleteLater();
    it = _rasterLayers.erase(it);
  }
}

void MapCanvas::paintContours(QPainter& p, const MapViewport& view) {
  const auto source = _map.terrain3D()._visibleOpenOnlineTerrain();
  if (!source) return;
  _contours->build(source, MapTerrain3DPart::_onlineTerrainMercBounds(*source), view);
  _contours->paint(p, view.size);
}

void MapCanvas::paintRaster(QPainter& p, const MapStackItem& item, const MapViewport& view,
                            QSet<QString>& keys) {
  const QSizeF area = view.size;
  const RasterOverlay& raster = *item.raster;
  p.save();
  p.setOpacity(p.opacity() * item.opacity);
  if (item.rasterContent == RasterContentKind::cpuImage || raster.mercBounds.size() < 4) {
    const RasterImagePainter painter{item.raster, view};
    paintRasterItem(p, item, area, devicePixelRatioF(),
                    [&](QPainter& q) { painter.paint(q, area); });
    p.restore();
    return;
  }
  RasterTileLayer*& layer = _rasterLayers[item.key];
  if (!layer) {
    if (item.rasterContent == RasterContentKind::elevation) {
      layer = new ElevationLayer(this);
    } else {
      layer = new GeoTiffLayer(this);
    }
    connect(layer, &RasterTileLayer::repaintNeeded, this, qOverload<>(&QWidget::update),
            Qt::QueuedConnection);
  }
  keys.insert(item.key);
  if (auto* elevation = qobject_cast<ElevationLayer*>(layer)) {
    elevation->setInputs(raster.elevationSource, raster.ramp, raster.hillshade, kHillshadeStrength);
  } else if (auto* tiff = qobject_cast<GeoTiffLayer*>(layer)) {
    tiff->setInputs(raster.tiles, raster.image);
  }
  const std::array<double, 4> bounds{raster.mercBounds[0], raster.mercBounds[1],
                                     raster.mercBounds[2], raster.mercBounds[3]};
  const RasterTilePainter painter = layer->layout(bounds, view);
  paintRasterItem(p, item, area, devicePixelRatioF(), [&](QPainter& q) { painter.paint(q, area); });
  p.restore();
}

void MapCanvas::paintTerrainMessage(QPainter& p) {
  // Under the viewer while one is shown; otherwise the message says why there is none yet.
  p.fillRect(rect(), QColor::fromRgba(0xFF0F1420));
  const auto& message = _map.terrain3D().terrainMessage();
  if (!message) return;
  p.setPen(QColor(255, 255, 255, 179));
  p.drawText(rect(), Qt::AlignCenter, *message);
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _gestures->layoutViewport(QSizeF(size()));
  _overlay->setGeometry(rect());
  _crosshair->setGeometry(rect());
  _printScreen->setGeometry(rect());
  rebuild();
}

// ---- Pointer input --------------------------------------------------------------------------

MapPointerEvent MapCanvas::pointerEvent(const QMouseEvent* e, int buttons) const {
  MapPointerEvent pe;
  pe.pointer = 1;  // one mouse pointer
  pe.position = e->position();
  pe.buttons = buttons;
  pe.mouse = fromMouse(e);
  pe.altOrCtrl = (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) != 0;
  return pe;
}

bool MapCanvas::reachedThroughPanel(QPointF position) const {
  // Qt hands a pointer event that a widget leaves unused on to its parent. A panel, list or
  // control over the map lies under the pointer as a child that takes input (the painted
  // overlays let it through); what falls on it is its own even where it does nothing with it,
  // such as a list's wheel at its end or a press on a label.
  // The card of an empty map is the exception: there is no view to lose, and it covers much of
  // a small map area that is still panned and zoomed around and over it.
  const QWidget* child = childAt(position.toPoint());
  return child && child != _emptyCard && !_emptyCard->isAncestorOf(child);
}

void MapCanvas::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (!_primaryDown && !_secondaryDown && reachedThroughPanel(e->position())) return;
  const int button = buttonBits(e->button());
  const int held = buttonBits(e->buttons());
  if (held == button) {
    // The pointer goes down; further buttons of the same mouse only change what it holds.
    _gestures->onPointerDown(pointerEvent(e, held));
    if (button == MapGestures::kPrimaryButton) {
      _primaryDown = true;
      _panning = false;
      _longPressed = false;
      _pressPos = e->position();
      _slop = fromMouse(e) ? kMouseSlop : kTouchSlop;
      // A long press only means something while it can finish a sketch; otherwise a long,
      // still press stays a tap.
      if (_gestures->longPressCanFinish()) {
        _longPressTimer.start(kLongPressMs, [this] {
          if (_primaryDown && !_panning) _longPressed = true;
        });
      }
    } else if (button == MapGestures::kSecondaryButton) {
      _secondaryDown = true;
      _secondaryPressPos = e->position();
    }
  } else {
    // A second button makes it neither a long press nor a secondary tap.
    _longPressTimer.stop();
    _secondaryDown = false;
    _gestures->onPointerMove(pointerEvent(e, held));
  }
}

void MapCanvas::mouseMoveEvent(QMouseEvent* e) {
  const int held = buttonBits(e->buttons());
  // A press made on the map follows the pointer over a panel; nothing else does.
  if (!_primaryDown && !_secondaryDown && reachedThroughPanel(e->position())) {
    e->accept();
    return;
  }
  if (held == 0) {
    _map.render()._onHover(e->position());
    return;
  }
  _gestures->onPointerMove(pointerEvent(e, held));
  if (_secondaryDown) {
    const QPointF d = e->position() - _secondaryPressPos;
    if (std::hypot(d.x(), d.y()) > kTouchSlop) _secondaryDown = false;
  }
  // Once a long press is recognised it owns the pointer until release: no pan follows.
  if (_primaryDown && !_longPressed && (held & MapGestures::kPrimaryButton)) {
    const QPointF d = e->position() - _pressPos;
    if (!_panning && std::hypot(d.x(), d.y()) > _slop) {
      _panning = true;
      _longPressTimer.stop();
      _gestures->onScaleStart(e->position(), _pressPos);
    }
    if (_panning) _gestures->onScaleUpdate(e->position(), 1, 0, 1);
  }
  e->accept();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!_primaryDown && !_secondaryDown && reachedThroughPanel(e->position())) {
    e->accept();
    return;
  }
  const int button = buttonBits(e->button());
  const int held = buttonBits(e->buttons());
  // The gesture sees the release before the raw listener, so a scale end during a mouse
  // rotation is still ignored.
  if (button == MapGestures::kPrimaryButton && _primaryDown) {
    _primaryDown = false;
    _longPressTimer.stop();
    if (_longPressed) {
      _longPressed = false;
      _gestures->onLongPressEnd(e->position());
    } else if (_panning) {
      _panning = false;
      _gestures->onScaleEnd();
    } else {
      _map.render()._onTap(e->position());
    }
  }
  if (button == MapGestures::kSecondaryButton && _secondaryDown) {
    _secondaryDown = false;
    _gestures->onSecondaryTapUp(e->position());
  }
  if (held == 0) {
    _gestures->onPointerUp(pointerEvent(e, 0));
  } else {
    _gestures->onPointerMove(pointerEvent(e, held));
  }
  e->accept();
}

void MapCanvas::wheelEvent(QWheelEvent* e) {
  e->accept();
  // A touchpad scroll begun on the map goes on over a panel; one over a panel is the panel's.
  if (!_scrollPanning && reachedThroughPanel(e->position())) return;
  const QPoint pixels = e->pixelDelta();
  if (e->phase() != Qt::NoScrollPhase) {
    // A touchpad's two-finger scroll (only touchpads report phases) pans like a two-pointer
    // gesture instead of zooming by a step per event.
    if (e->phase() == Qt::ScrollEnd) {
      if (_scrollPanning) _gestures->onScaleEnd();
      _scrollPanning = false;
    } else {
      if (!_scrollPanning) {
        _scrollPanning = true;
        _scrollFocal = e->position();
        _gestures->onScaleStart(_scrollFocal);
      }
      _scrollFocal += QPointF(pixels);
      _gestures->onScaleUpdate(_scrollFocal, 1, 0, 2);
    }
    e->accept();
    return;
  }
  // Qt's deltas are positive when the wheel turns away from the user (scrolling up).
  const double dy = !pixels.isNull() ? -pixels.y() : -e->angleDelta().y();
  _gestures->onScroll(e->position(), dy);
  e->accept();
}

void MapCanvas::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  _map.readout().pointerLng.reset();
  _map.readout().pointerLat.reset();
  _map.render()._pushStats();
}

bool MapCanvas::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    nativeGesture(static_cast<QNativeGestureEvent*>(event));
    return true;
  }
  return QWidget::event(event);
}

void MapCanvas::nativeGesture(QNativeGestureEvent* e) {
  const QPointF pos = e->position();
  const auto begin = [&] {
    _pinching = true;
    _pinchScale = 1;
    _pinchRotation = 0;
    _gestures->onScaleStart(pos);
  };
  switch (e->gestureType()) {
    case Qt::BeginNativeGesture:
      begin();
      break;
    case Qt::ZoomNativeGesture:
      if (!_pinching) begin();
      _pinchScale *= 1 + e->value();
      _gestures->onScaleUpdate(pos, _pinchScale, _pinchRotation, 2);
      break;
    case Qt::RotateNativeGesture:
      if (!_pinching) begin();
      // Degrees, clockwise.
      _pinchRotation += e->value() * std::numbers::pi / 180;
      _gestures->onScaleUpdate(pos, _pinchScale, _pinchRotation, 2);
      break;
    case Qt::EndNativeGesture:
      if (_pinching) _gestures->onScaleEnd();
      _pinching = false;
      break;
    default:
      break;
  }
  e->accept();
}

}  // namespace terrakit
