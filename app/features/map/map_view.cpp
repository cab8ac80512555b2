/*
 * Connects a widget to the map's state hub: Qt's paint, show and resize events feed the hub, and
 * its change signal comes back as a repaint. The first paint also queues the hub's one-time
 * first-frame work.
 */
#include "features/map/map_view.h"

#include "core/theme/app_ui_scope.h"

#include "features/map/map_view_parts/map_render_part.h"
#include "features/map/map_view_state.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

namespace terrakit {

MapView::MapView(MapViewParams params, QWidget* parent)
    : QWidget(parent), _state(std::make_unique<MapViewState>(std::move(params), this)) {
  setFocusPolicy(Qt::ClickFocus);
  // Qt no longer clears the background first, so paintEvent must fill the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(_state.get(), &MapViewState::changed, this, qOverload<>(&QWidget::update));
  _state->initState();
  onAppUiChanged(this, [this] { _state->didChangeUiMetrics(uiMetrics(this)); });
}

MapView::~MapView() { _state->dispose(); }

void MapView::setParams(MapViewParams params) { _state->didUpdateParams(std::move(params)); }

void MapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto* bg = _state->params().mapBgColor;
  p.fillRect(rect(), bg ? bg->value() : QColor(0xEA, 0xF3, 0xFF));
  if (!_firstFrameScheduled) {
    _firstFrameScheduled = true;
    // Runs from the event loop once this paint has returned; with the hub as context, the call is
    // dropped if the hub is destroyed first.
    QTimer::singleShot(0, _state.get(), [s = _state.get()] { s->afterFirstFrame(); });
  }
}

void MapView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placed under a UI scope by now: learn its density.
  _state->didChangeUiMetrics(uiMetrics(this));
}

void MapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSizeF size = event->size();
  // A repeated size schedules no GPU work.
  if (size == _state->_viewSize) return;
  _state->_viewSize = size;
  _state->render()._scheduleGpu();
}

}  // namespace terrakit
