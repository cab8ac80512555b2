#pragma once
// The issue records of a topology check: what the workbench lists, marks and locates. All
// positions are unit-sphere Mercator (converted once, when the engine's answer is read); areas
// are m² and lengths metres, as the engine measures them.
#include "features/viewport/map_view_transform.h"

#include <QList>
#include <QPointF>

#include <optional>

namespace terrakit {

using TopologyRing = QList<QPointF>;

// One gap between neighbouring polygons.
struct GapInfo {
  TopologyRing ring;  // outer ring of the gap polygon, at least 3 points
  MercatorRect bbox;  // over the ring
  double areaM2 = 0;
  double widthM = 0;    // diameter of the largest disc inside the gap
  bool visible = true;  // the marker is drawn
  // Where it is (longitude/latitude, inside the gap); none when the answer gave none.
  std::optional<QPointF> centreLngLat;
  QList<int> features;  // zero-based features along its edge, ascending
};

// One overlap: the outer ring of every polygon part of the overlapping area.
struct OverlapInfo {
  QList<TopologyRing> rings;  // at least one, each at least 3 points
  MercatorRect bbox;          // over all rings
  double areaM2 = 0;
  bool visible = true;
  std::optional<QPointF> centreLngLat;  // a point inside the shared area
  QList<int> features;                  // the two zero-based features that share it
};

// One spike or sliver, or one self-intersection (kink).
struct PointIssueInfo {
  QPointF point;              // where the issue is
  QList<TopologyRing> lines;  // polylines that draw it, each at least 2 points; may be empty
  int featIndex = 0;          // zero-based feature of the layer's data
  double angleDeg = 0;
  double lengthM = 0;
  bool visible = true;
};

// The box over the points; all zero for none.
MercatorRect topologyBoundsOf(const QList<TopologyRing>& rings);

}  // namespace terrakit
