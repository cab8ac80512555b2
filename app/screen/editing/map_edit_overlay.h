#pragma once
// The edit overlay of the map area: a transparent widget over the map's GPU or CPU picture
// (under the labels, markers and controls) that draws what the open edit session adds and the
// rubber band of a box selection. It takes no pointer input. It repaints itself on every state
// change and when the pointer moves while a session is open; the map below is then only
// copied from its kept images, never rendered again.
#include <QWidget>

#include <optional>
#include <utility>

#include "features/editing/edit_overlay_painter.h"

namespace terrakit {

class MapViewState;

class MapEditOverlay : public QWidget {
  Q_OBJECT
public:
  MapEditOverlay(MapViewState& map, QWidget* canvas);

  // The painter of the current state, or none without a session (or in 3D).
  static std::optional<EditOverlayPainter> painterFor(MapViewState& map);
  // The painter of the box being dragged, or none.
  static std::optional<VertexBoxSelectPainter> boxPainterFor(MapViewState& map);

  int paintCount() const { return _paints; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void sync();

  MapViewState& _map;
  int _paints = 0;
};

// Lays the edit overlay over `canvas`, at the bottom of its children.
MapEditOverlay* attachEditOverlay(MapViewState& map, QWidget* canvas);

}  // namespace terrakit
