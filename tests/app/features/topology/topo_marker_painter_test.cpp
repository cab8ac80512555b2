// The topology issue markers painted into an image: what shows, in which colour, where when
// the map is turned, and when a new painter must paint again.
#include "features/topology/topo_marker_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace terrakit {
namespace {

constexpr int kSide = 200;

// Mercator coordinates are the screen's offsets from the centre at scale 1 (y up).
QPointF at(double sx, double sy) { return {sx - kSide / 2.0, kSide / 2.0 - sy}; }

TopologyRing screenRing(double x0, double y0, double x1, double y1) {
  return {at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)};
}

GapInfo gap(double x0, double y0, double x1, double y1) {
  GapInfo g;
  g.ring = screenRing(x0, y0, x1, y1);
  return g;
}

PointIssueInfo pointIssue(double sx, double sy) {
  PointIssueInfo p;
  p.point = at(sx, sy);
  return p;
}

TopoMarkerPainter painterAtRest() {
  TopoMarkerPainter p;
  p.view.focus = QPointF(0, 0);
  p.view.scale = 1;
  return p;
}

QImage paint(const TopoMarkerPainter& painter) {
  QImage image(kSide, kSide, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  painter.paint(p, QSizeF(kSide, kSide));
  p.end();
  return image;
}

int paintedPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

// Colour distance, ignoring alpha.
int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

TEST(TopoMarkerPainter, HiddenAndTooShortIssuesDrawNothing) {
  TopoMarkerPainter p = painterAtRest();
  p.gaps = {gap(20, 20, 60, 60)};
  p.overlaps = {OverlapInfo{{screenRing(100, 100, 150, 150)}, {}, 1, false, {}, {}}};
  PointIssueInfo spike = pointIssue(150, 40);
  spike.lines = {{at(140, 40), at(160, 40)}};
  p.spikes = {spike};
  p.kinks = {pointIssue(40, 150)};
  p.gaps[0].visible = false;
  p.spikes[0].visible = false;
  p.kinks[0].visible = false;
  EXPECT_EQ(paintedPixels(paint(p)), 0);

  // A gap ring of two points and an overlap ring of two points are skipped too.
  TopoMarkerPainter shortRings = painterAtRest();
  GapInfo twoPoints;
  twoPoints.ring = {at(10, 10), at(50, 50)};
  shortRings.gaps = {twoPoints};
  shortRings.overlaps = {
      OverlapInfo{{{at(10, 10), at(50, 50)}, screenRing(120, 120, 160, 160)}, {}, 1, true, {}, {}}};
  const QImage image = paint(shortRings);
  EXPECT_EQ(qAlpha(image.pixel(30, 30)), 0);
  EXPECT_GT(qAlpha(image.pixel(140, 140)), 0);  // the overlap's second ring
}

TEST(TopoMarkerPainter, TheSelectedGapIsOutlinedInRed) {
  TopoMarkerPainter p = painterAtRest();
  p.gaps = {gap(20, 20, 80, 80), gap(120, 120, 180, 180)};
  p.selectedGap = 1;
  const QImage image = paint(p);
  // On the middle of the left edges: the outline colour (fill and outline blend little there).
  const QRgb selectedEdge = image.pixel(120, 150);
  const QRgb plainEdge = image.pixel(20, 50);
  EXPECT_LT(distance(selectedEdge, 0xFFDC2626), distance(selectedEdge, 0xFFEA580C));
  EXPECT_LT(distance(plainEdge, 0xFFEA580C), distance(plainEdge, 0xFFDC2626));
  // Inside: the translucent amber fill.
  EXPECT_NEAR(qAlpha(image.pixel(50, 50)), 0.40 * 255, 2);
  EXPECT_NEAR(qAlpha(image.pixel(150, 150)), 0.45 * 255, 2);
}

TEST(TopoMarkerPainter, PointIssuesDrawDotsAndLinesInTheirColours) {
  TopoMarkerPainter p = painterAtRest();
  PointIssueInfo spike = pointIssue(50, 50);
  spike.lines = {{at(30, 100), at(70, 100)}, {at(10, 10)}};
  p.spikes = {spike};
  p.kinks = {pointIssue(150, 150), pointIssue(150, 50)};
  p.selectedKink = 1;
  const QImage image = paint(p);
  EXPECT_LT(distance(image.pixel(50, 50), 0xFFD97706), 40);    // spike dot
  EXPECT_LT(distance(image.pixel(50, 100), 0xFFD97706), 60);   // its line
  EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);                   // a line of one point
  EXPECT_LT(distance(image.pixel(150, 150), 0xFF7C3AED), 40);  // kink dot
  EXPECT_LT(distance(image.pixel(150, 50), 0xFFDC2626), 40);   // the selected kink
  // The halo reaches past the dot (radius 4.5 + 5) but not far beyond.
  EXPECT_GT(qAlpha(image.pixel(150 + 8, 150)), 0);
  EXPECT_EQ(qAlpha(image.pixel(150 + 14, 150)), 0);
}

TEST(TopoMarkerPainter, MarkersTurnWithTheMap) {
  TopoMarkerPainter p = painterAtRest();
  p.spikes = {pointIssue(160, 100)};  // 60 px east of the centre
  const QImage north = paint(p);
  EXPECT_GT(qAlpha(north.pixel(160, 100)), 200);
  p.view.bearing = M_PI / 2;
  const QImage turned = paint(p);
  EXPECT_EQ(qAlpha(turned.pixel(160, 100)), 0);
  EXPECT_GT(qAlpha(turned.pixel(100, 160)), 200);  // turned a quarter about the centre
  EXPECT_EQ(p._toScreen(at(160, 100), QSizeF(kSide, kSide)).toPoint(), QPoint(100, 160));
}

TEST(TopoMarkerPainter, RepaintsWhenWhatItShowsMayHaveChanged) {
  TopoMarkerPainter old = painterAtRest();
  old.gaps = {gap(20, 20, 60, 60)};
  old.kinks = {pointIssue(10, 10)};

  struct Case {
    const char* what;
    std::function<void(TopoMarkerPainter&)> change;
    bool repaint;
  };
  const QList<GapInfo> sameList = old.gaps;
  for (const Case& c : QList<Case>{
           {"nothing", [](TopoMarkerPainter&) {}, false},
           {"the same list again", [&](TopoMarkerPainter& p) { p.gaps = sameList; }, false},
           {"a refilled list", [](TopoMarkerPainter& p) { p.gaps = {gap(20, 20, 60, 60)}; }, true},
           {"a selected gap", [](TopoMarkerPainter& p) { p.selectedGap = 0; }, true},
           {"a selected kink", [](TopoMarkerPainter& p) { p.selectedKink = 0; }, true},
           {"the revision", [](TopoMarkerPainter& p) { ++p.revision; }, true},
           {"the focus", [](TopoMarkerPainter& p) { p.view.focus.rx() += 1e-9; }, true},
           {"the scale", [](TopoMarkerPainter& p) { p.view.scale *= 2; }, true},
           {"the bearing", [](TopoMarkerPainter& p) { p.view.bearing = 0.1; }, true},
       }) {
    TopoMarkerPainter next = old;
    c.change(next);
    EXPECT_EQ(next.shouldRepaint(old), c.repaint) << c.what;
  }
}

}  // namespace
}  // namespace terrakit
