#pragma once
// Paints the topology check's issues over the map: gaps and overlaps as translucent polygons
// with an outline, spikes and kinks as a dot with a halo and the short lines that draw them.
// The issue located last of each kind is drawn emphasised in red; hidden issues are skipped.
#include "features/topology/topology_issues.h"
#include "features/viewport/map_view_transform.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>

class QPainter;

namespace terrakit {

class TopoMarkerPainter {
public:
  // The lists share their data with the workbench's own (copies of a QList share it until one
  // side writes), so the repaint test can tell a replaced list from the same one.
  QList<GapInfo> gaps;
  std::optional<int> selectedGap;
  QList<OverlapInfo> overlaps;
  std::optional<int> selectedOverlap;
  QList<PointIssueInfo> spikes;
  std::optional<int> selectedSpike;
  QList<PointIssueInfo> kinks;
  std::optional<int> selectedKink;
  // The map's view; the markers are drawn at the size paint() is given.
  MapViewport view{QPointF(0, 0), 1, 0, QSizeF()};
  int revision = 0;  // grows whenever a record changes in place

  void paint(QPainter& canvas, QSizeF size) const;
  bool shouldRepaint(const TopoMarkerPainter& old) const;

  void _paintPoints(QPainter& canvas, QSizeF size, const QList<PointIssueInfo>& issues,
                    std::optional<int> selected, QColor color) const;
  QPointF _toScreen(QPointF mercator, QSizeF size) const;
};

}  // namespace terrakit
