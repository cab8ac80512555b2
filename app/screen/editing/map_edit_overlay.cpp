#include "screen/editing/map_edit_overlay.h"

#include <QEvent>
#include <QPainter>

#include "features/editing/edit_overlay_painter.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/map_tool.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

MapEditOverlay::MapEditOverlay(MapViewState& map, QWidget* canvas) : QWidget(canvas), _map(map) {
  setObjectName(QStringLiteral("mapEditOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(canvas->rect());
  canvas->installEventFilter(this);
  connect(&map, &MapViewState::changed, this, &MapEditOverlay::sync);
  sync();
}

std::optional<EditOverlayPainter> MapEditOverlay::painterFor(MapViewState& map) {
  MapEditPart& edit = map.edit();
  EditSession* session = edit._editSession.get();
  if (!session || !session->begun || map.terrain3D()._terrain3DOn) return std::nullopt;
  const QColor color = session->layer ? session->layer->color : QColor(Qt::blue);
  EditOverlayPainter painter(*session, edit._sketchPoints, map.render()._hoverMerc,
                             map.render()._hoverSnap, map.viewport(), color,
                             edit._editMeasureLabels);
  // Area labels on the basis the status bar shows, so a feature reads the same figure in both.
  if (session->layer && session->layer->data) {
    painter.setAreaBasis(
        layerAreaBasis(*session->layer->data, MapPreferences::instance().areaMode().value() == 1));
  }
  // A cut being sketched shows which features it will change before it is applied.
  painter.setCutPreview(edit._cutPreviewIndices());
  return painter;
}

std::optional<VertexBoxSelectPainter> MapEditOverlay::boxPainterFor(MapViewState& map) {
  const std::optional<std::pair<QPointF, QPointF>> corners = map.edit()._editBoxSelectCorners();
  if (!corners) return std::nullopt;
  return VertexBoxSelectPainter(corners->first, corners->second);
}

void MapEditOverlay::sync() {
  // A box selection outside editing is drawn too.
  const bool show = (_map.edit().hasSession() || _map.edit()._editBoxSelectCorners()) &&
                    !_map.terrain3D()._terrain3DOn;
  if (show != isVisible()) setVisible(show);
  if (show) update();
}

void MapEditOverlay::paintEvent(QPaintEvent*) {
  ++_paints;
  QPainter p(this);
  // What is drawn over the map is the active tool's.
  if (MapTool* tool = _map.activeTool()) {
    MapViewport viewport = _map.viewport();
    viewport.size = QSizeF(size());
    tool->paintOverlay(p, viewport);
  }
}

bool MapEditOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    switch (event->type()) {
      case QEvent::Resize:
        setGeometry(parentWidget()->rect());
        break;
      case QEvent::MouseMove:
        // The rubber band follows the pointer; the hover point is stored by the time this
        // deferred repaint runs.
        if (isVisible()) update();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

MapEditOverlay* attachEditOverlay(MapViewState& map, QWidget* canvas) {
  auto* overlay = new MapEditOverlay(map, canvas);
  // Over the map picture only: the labels, markers and controls stay above it.
  overlay->lower();
  return overlay;
}

}  // namespace terrakit
