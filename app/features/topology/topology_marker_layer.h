#pragma once
// The layer that shows the topology issue markers over the whole map area. It takes no
// pointer input, follows its parent's size, and repaints only when the painter it is handed
// differs from the last one (TopoMarkerPainter::shouldRepaint).
#include "features/topology/topo_marker_painter.h"

#include <QWidget>

#include <optional>

namespace terrakit {

class TopologyMarkerLayer : public QWidget {
  Q_OBJECT
public:
  explicit TopologyMarkerLayer(QWidget* parent);

  // The markers to show; none hides the layer.
  void setPainter(std::optional<TopoMarkerPainter> painter);
  const std::optional<TopoMarkerPainter>& painter() const { return _painter; }
  // Paints handled so far (tests count repaints with it).
  int paintCount() const { return _paints; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::optional<TopoMarkerPainter> _painter;
  int _paints = 0;
};

}  // namespace terrakit
