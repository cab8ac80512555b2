/*
 * Draws topology issues over the map: gaps and overlaps as filled, outlined rings, spikes and
 * kinks as lines with a dot. paint() lays down the areas first and the points last, so the small
 * markers stay visible, and _toScreen() turns each Mercator position into a canvas position from
 * the painter's view and the canvas size. A selection is an index into its list, with hidden
 * entries counted. shouldRepaint() tells whether another painter would draw from different data or
 * a different view.
 */
#include "features/topology/topo_marker_painter.h"

#include "features/viewport/map_view_transform.h"

#include <QPainter>
#include <QPainterPath>

namespace terrakit {

namespace {

constexpr QRgb kSelectedRed = 0xFFDC2626;
constexpr QRgb kGapFill = 0xFFF59E0B;
constexpr QRgb kGapOutline = 0xFFEA580C;
constexpr QRgb kOverlapFill = 0xFFEF4444;
constexpr QRgb kOverlapOutlineSelected = 0xFFB91C1C;
constexpr QRgb kOverlapOutline = 0xFFDC2626;
constexpr QRgb kSpike = 0xFFD97706;
constexpr QRgb kKink = 0xFF7C3AED;

// The colour with its alpha replaced by `opacity`.
QColor withOpacity(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

bool same(const std::optional<int>& a, const std::optional<int>& b) { return a == b; }

}  // namespace

QPointF TopoMarkerPainter::_toScreen(QPointF mercator, QSizeF size) const {
  return MapViewport{view.focus, view.scale, view.bearing, size}.toScreen(mercator);
}

void TopoMarkerPainter::paint(QPainter& canvas, QSizeF size) const {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  // Reads ring[0] unchecked, so the ring must not be empty. Both loops below skip rings of fewer
  // than three points before they call it.
  const auto closedPath = [&](const TopologyRing& ring) {
    QPainterPath path;
    path.moveTo(_toScreen(ring[0], size));
    for (qsizetype i = 1; i < ring.size(); ++i) path.lineTo(_toScreen(ring[i], size));
    path.closeSubpath();
    return path;
  };

  for (qsizetype i = 0; i < gaps.size(); ++i) {
    const GapInfo& gap = gaps[i];
    if (!gap.visible || gap.ring.size() < 3) continue;
    // An empty optional equals no index, so without a selection every gap gets the normal style.
    const bool selected = selectedGap == int(i);
    const QPainterPath path = closedPath(gap.ring);
    canvas.fillPath(path, withOpacity(kGapFill, selected ? 0.45 : 0.40));
    canvas.strokePath(
        path, QPen(QColor::fromRgba(selected ? kSelectedRed : kGapOutline), selected ? 2.5 : 2.0));
  }

  for (qsizetype i = 0; i < overlaps.size(); ++i) {
    const OverlapInfo& overlap = overlaps[i];
    if (!overlap.visible) continue;
    const bool selected = selectedOverlap == int(i);
    const QColor fill = withOpacity(kOverlapFill, selected ? 0.50 : 0.32);
    const QPen outline(QColor::fromRgba(selected ? kOverlapOutlineSelected : kOverlapOutline),
                       selected ? 2.5 : 1.5);
    for (const TopologyRing& ring : overlap.rings) {
      // Skips just this ring; the overlap's other rings are still drawn, each filled and outlined
      // on its own.
      if (ring.size() < 3) continue;
      const QPainterPath path = closedPath(ring);
      canvas.fillPath(path, fill);
      canvas.strokePath(path, outline);
    }
  }

  // Kinks come after spikes, so a kink covers a spike at the same place.
  _paintPoints(canvas, size, spikes, selectedSpike, QColor::fromRgba(kSpike));
  _paintPoints(canvas, size, kinks, selectedKink, QColor::fromRgba(kKink));
  canvas.restore();
}

void TopoMarkerPainter::_paintPoints(QPainter& canvas, QSizeF size,
                                     const QList<PointIssueInfo>& issues,
                                     std::optional<int> selectedIndex, QColor kindColor) const {
  for (qsizetype i = 0; i < issues.size(); ++i) {
    const PointIssueInfo& issue = issues[i];
    if (!issue.visible) continue;
    const bool selected = selectedIndex == int(i);
    const QColor color = selected ? QColor::fromRgba(kSelectedRed) : kindColor;

    // A wider white line under the coloured one keeps it readable on a dark or busy map. At 5.5
    // under 3.0 it shows 1.25 on either side, and when selected, 7.0 under 4.0 shows 1.5.
    QPen underlay(withOpacity(0xFFFFFFFF, 0.9), selected ? 7.0 : 5.5, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin);
    QColor lineColor = color;
    if (!selected) lineColor.setAlphaF(0.9f);
    QPen line(lineColor, selected ? 4.0 : 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const TopologyRing& points : issue.lines) {
      // A line needs two points. An issue without a usable line still gets its dot below.
      if (points.size() < 2) continue;
      QPainterPath path;
      path.moveTo(_toScreen(points[0], size));
      for (qsizetype k = 1; k < points.size(); ++k) path.lineTo(_toScreen(points[k], size));
      canvas.strokePath(path, underlay);
      canvas.strokePath(path, line);
    }

    const QPointF at = _toScreen(issue.point, size);
    const double r = selected ? 6.0 : 4.5;
    QColor halo = color;
    halo.setAlphaF(selected ? 0.30f : 0.18f);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(halo);
    canvas.drawEllipse(at, r + 5, r + 5);
    canvas.setBrush(color);
    canvas.drawEllipse(at, r, r);
    // The brush is cleared so that the white rim doesn't fill over the dot just drawn.
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(Qt::white, 1.5));
    canvas.drawEllipse(at, r, r);
  }
}

bool TopoMarkerPainter::shouldRepaint(const TopoMarkerPainter& old) const {
  // isSharedWith() asks whether two lists use the same storage, without comparing elements. That
  // is quick for long lists, but a separately built list with equal content counts as changed.
  return !gaps.isSharedWith(old.gaps) || !overlaps.isSharedWith(old.overlaps) ||
         !spikes.isSharedWith(old.spikes) || !kinks.isSharedWith(old.kinks) ||
         !same(selectedGap, old.selectedGap) || !same(selectedOverlap, old.selectedOverlap) ||
         !same(selectedSpike, old.selectedSpike) || !same(selectedKink, old.selectedKink) ||
         view.focus.x() != old.view.focus.x() || view.focus.y() != old.view.focus.y() ||
         view.scale != old.view.scale || revision != old.revision ||
         view.bearing != old.view.bearing;
}

}  // namespace terrakit
