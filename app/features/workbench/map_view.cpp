#include "features/workbench/map_view.h"

#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"

#include "features/layer_panel/base_map_card.h"
#include "features/layer_panel/layer_context_menu.h"
#include "features/layer_panel/layer_panel.h"
#include "features/layer_panel/recent_files_menu.h"
#include "features/map/map_empty_card.h"
#include "features/map/map_view_state.h"
#include "features/map/markers/marker_overlay.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/status/map_quick_controls.h"
#include "features/workbench/map_canvas.h"
#include "features/workbench/map_task_panel.h"
#include "screen/attributes/attribute_table_panel.h"
#include "screen/basemaps/basemap_manager.h"
#include "screen/editing/feature_attr_panel.h"
#include "screen/editing/geometry_tools_panel.h"
#include "screen/editing/map_edit_overlay.h"
#include "screen/editing/map_edit_part.h"
#include "screen/layers/new_layer.h"
#include "screen/open/loading_overlay.h"
#include "screen/open/map_opening.h"
#include "screen/topology/map_topology_part.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>

namespace terrakit {

MapView::MapView(MapViewParams params, QWidget* parent)
    : QWidget(parent), _state(std::make_unique<MapViewState>(std::move(params), this)) {
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(_state.get(), &MapViewState::changed, this, qOverload<>(&QWidget::update));
  _canvas = new MapCanvas(*_state, this);
  connect(_canvas, &MapCanvas::framePainted, this, &MapView::scheduleFirstFrameWork);
  // The panel's width follows the state (collapse, drag, density).
  connect(_state.get(), &MapViewState::changed, this, &MapView::layoutScreen);
  _state->initState();
  // What an edit session adds is drawn over the map picture, under everything else.
  attachEditOverlay(*_state, _canvas);
  // Over the map area: the loading overlay and the error banner; the empty card opens files.
  attachMapLoadingOverlays(*_state, _canvas);
  // Work running in the background (dissolve, overlay, outlines) with its progress and cancel.
  attachMapTaskPanel(_canvas);
  // The attribute table docks along the bottom of the map area.
  attachAttributeTable(*_state, _canvas);
  // The selected feature's attributes float over the map, under the table.
  attachFeatureAttrPanel(*_state, _canvas);
  // While editing, the primary feature's attribute form floats over the map the same way.
  _state->edit()._attachEditAttrPanel(_canvas);
  attachBaseMapPortal(*_state);
  connect(_canvas->emptyCard(), &MapEmptyCard::openFileRequested, _state.get(),
          [s = _state.get()] { openDataSetFiles(*s); });
  connect(_canvas->emptyCard(), &MapEmptyCard::newLayerRequested, _state.get(),
          [s = _state.get()] { newSketchLayer(*s); });
  connect(_canvas->emptyCard(), &MapEmptyCard::recentFilesRequested, _state.get(),
          [s = _state.get()](QWidget* anchor) { showRecentFiles(*s, anchor); });
  // Markers lie over the map and its overlays, under the map's own controls.
  _markerOverlay = new MarkerOverlay(_canvas);
  _markerOverlay->setKeepBelow(_canvas->quickControls());
  // While a polygon layer is edited: the geometry tools panel and its hint line.
  attachGeometryEditOverlays(*_state, _canvas);
  connect(_state.get(), &MapViewState::changed, this, &MapView::syncMarkers);
  // Topology issue markers over the map picture, and the dimming while a check runs.
  _state->topology()._attachTopologyOverlays(_canvas, _canvas->crosshairLayer());
  setLayerPanel(new LayerPanel(*_state));
  onAppUiChanged(this, [this] { _state->didChangeUiMetrics(uiMetrics(this)); });
}

MapView::~MapView() {
  _state->dispose();
  delete _markerOverlay;
  // The canvas and the panel refer to the state; they go before the state does.
  delete _layerPanel.data();
  delete _canvas;
}

void MapView::syncMarkers() {
  MapViewState& s = *_state;
  MarkerOverlay::Params p;
  p.markers = s.markers()._markers;
  p.toScreen = [st = _state.get()](double lng, double lat) {
    return st->camera().lngLatToScreen(lng, lat);
  };
  p.viewportSize = QSizeF(_canvas->size());
  p.selectedId = s.markers()._selectedMarkerId;
  p.onTap = [st = _state.get()](const QString& id) { st->markers()._onMarkerTap(id); };
  p.onDrag = [st = _state.get()](const QString& id, QPointF d) {
    st->markers()._onMarkerDrag(id, d);
  };
  _markerOverlay->update(std::move(p));
}

void MapView::setParams(MapViewParams params) { _state->didUpdateParams(std::move(params)); }

void MapView::setLayerPanel(QWidget* panel) {
  _layerPanel = panel;
  if (auto* layers = qobject_cast<LayerPanel*>(panel)) {
    MapViewState* s = _state.get();
    connect(layers, &LayerPanel::newLayerRequested, s, [s] { newSketchLayer(*s); });
    connect(layers, &LayerPanel::recentFilesRequested, s,
            [s](QWidget* anchor) { showRecentFiles(*s, anchor); });
    connect(layers, &LayerPanel::contextMenuRequested, s,
            [s](const LRefPtr& entry, QPoint at) { showLayerContextMenu(*s, entry, at); });
    connect(layers, &LayerPanel::basemapManagerRequested, s, [s] { openBasemapManager(*s); });
  }
  if (panel) {
    panel->setParent(this);
    panel->show();
  }
  layoutScreen();
}

void MapView::layoutScreen() {
  double inset = 0;
  if (_layerPanel) {
    inset = _state->panelLayout().collapsed ? uiMetrics(this).layerPanelCollapsedWidth
                                            : _state->panelLayout().width;
    inset = std::clamp(inset, 0.0, double(width()));
    _layerPanel->setGeometry(0, 0, int(inset), height());
    _layerPanel->raise();
  }
  const QRect area(int(inset), 0, std::max(0, width() - int(inset)), height());
  if (_canvas->geometry() != area) _canvas->setGeometry(area);
}

void MapView::scheduleFirstFrameWork() {
  if (_firstFrameScheduled) return;
  _firstFrameScheduled = true;
  QTimer::singleShot(0, _state.get(), [s = _state.get()] { s->afterFirstFrame(); });
}

void MapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto* bg = _state->params().mapBgColor;
  p.fillRect(rect(), bg ? bg->value() : QColor(0xEA, 0xF3, 0xFF));
  scheduleFirstFrameWork();
}

void MapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placed under a UI scope by now: learn its density.
  _state->didChangeUiMetrics(uiMetrics(this));
}

void MapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The map area's own layout stores the viewport size.
  layoutScreen();
  syncMarkers();
}

}  // namespace terrakit
