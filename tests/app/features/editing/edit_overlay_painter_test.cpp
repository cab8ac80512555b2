// The edit overlay: live measurement labels and their formats, culling, and what is painted
// into an image (fills, selection, handles, the sketch's rubber band, the snap marker and the
// box-selection rectangle), checked by pixels with a tolerance.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_overlay_painter.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

constexpr double R = 6378137.0;
constexpr double kDeg = 180 / std::numbers::pi;

// A square of `side` metres (by the haversine length of its bottom and left sides) with its
// south-west corner at (lng, lat), counter-clockwise, closed unless `open`.
QList<QPointF> squareLngLat(double lng, double lat, double side, bool open = false) {
  const double dLat = side / R * kDeg;
  const double dLng = 2 * std::asin(std::sin(side / (2 * R)) / std::cos(lat / kDeg)) * kDeg;
  QList<QPointF> ring{{lng, lat}, {lng + dLng, lat}, {lng + dLng, lat + dLat}, {lng, lat + dLat}};
  if (!open) ring << ring.first();
  return ring;
}

EditRing toRing(const QList<QPointF>& lngLat) {
  EditRing ring;
  for (const QPointF& p : lngLat) ring << EditPoint::fromLngLat(p.x(), p.y());
  return ring;
}

EditableFeature polygon(QList<QList<QPointF>> rings, QList<bool> holes = {}) {
  QList<EditRing> out;
  for (const auto& r : rings) out << toRing(r);
  if (holes.isEmpty()) holes = QList<bool>(rings.size(), false);
  return EditableFeature(QStringLiteral("Polygon"), out, holes, {});
}

QStringList texts(const QList<EditMeasureLabel>& labels) {
  QStringList out;
  for (const EditMeasureLabel& l : labels) out << l.text;
  return out;
}

QList<EditMeasureLabel> labelsOf(const EditableFeature& f) {
  EditSession none;
  const MapViewport view{f.rings.value(0).value(0).toPointF(), 1e6, 0, QSizeF(400, 300)};
  EditOverlayPainter painter(none, {}, {}, {}, view, Qt::red, true);
  return painter.measureLabelsOf(f, QSizeF(400, 300));
}

// The area label of a feature: its exact area in the painter's basis, formatted.
QString areaLabel(double squareMetres) { return EditOverlayPainter::_fmtArea(squareMetres); }

std::vector<QPointF> points(const QList<QPointF>& ring) { return {ring.begin(), ring.end()}; }

TEST(EditOverlayMeasure, PolygonSidesAndArea) {
  // Loaded rings repeat their first vertex; drawn ones leave it out: both show four sides, and
  // the area is the exact ellipsoidal one (PROJ's geodesic area of the ring).
  const double square = test::oracleGeodesicRingM2(points(squareLngLat(110, 30, 100, true)));
  for (bool open : {false, true}) {
    const auto labels = labelsOf(polygon({squareLngLat(110, 30, 100, open)}));
    EXPECT_EQ(texts(labels),
              (QStringList{"100.0m", "100.0m", "100.0m", "100.0m", areaLabel(square)}))
        << open;
  }
  EXPECT_EQ(texts(labelsOf(polygon({squareLngLat(110, 30, 20)}))).last(),
            areaLabel(test::oracleGeodesicRingM2(points(squareLngLat(110, 30, 20, true)))));

  // A hole of a quarter of the area leaves three quarters.
  const EditableFeature holed =
      polygon({squareLngLat(110, 30, 100), squareLngLat(110.0001, 30.0001, 50)}, {false, true});
  const double holedArea =
      square - test::oracleGeodesicRingM2(points(squareLngLat(110.0001, 30.0001, 50, true)));
  EXPECT_NEAR(EditOverlayPainter::_polyAreaM2(holed), holedArea, 1e-3);
  EXPECT_EQ(texts(labelsOf(holed)).last(), areaLabel(holedArea));
  // Which ring is a hole follows from nesting: the small square inside the large one is cut
  // out of it whatever its flag says, and the result is never negative.
  const EditableFeature flagged =
      polygon({squareLngLat(110, 30, 20), squareLngLat(110, 30, 100)}, {false, true});
  EXPECT_NEAR(EditOverlayPainter::_polyAreaM2(flagged),
              square - test::oracleGeodesicRingM2(points(squareLngLat(110, 30, 20, true))), 1e-3);
  // A planar basis measures in its projected system.
  EXPECT_NEAR(EditOverlayPainter::_polyAreaM2(polygon({squareLngLat(110, 30, 100)}),
                                              AreaBasis::planarIn(4525)),
              test::oraclePlanarRingM2(points(squareLngLat(110, 30, 100, true)), 4525), 1e-3);
}

TEST(EditOverlayMeasure, LineSegmentsAndSum) {
  // 1,500 m due north in three segments.
  const double step = 500 / R * kDeg;
  EditableFeature line(
      QStringLiteral("LineString"),
      {toRing({{110, 30}, {110, 30 + step}, {110, 30 + 2 * step}, {110, 30 + 3 * step}})}, {false},
      {});
  const auto labels = labelsOf(line);
  EXPECT_EQ(texts(labels), (QStringList{"500.0m", "500.0m", "500.0m", "Σ 1.50km"}));
  // Segment labels sit at the segment's middle; the sum at the line's end.
  EditSession none;
  const QSizeF size(400, 300);
  EditOverlayPainter painter(none, {}, {}, {},
                             MapViewport{line.rings[0][0].toPointF(), 1e6, 0, size}, Qt::red, true);
  const QPointF mid = (line.rings[0][0].toPointF() + line.rings[0][1].toPointF()) / 2;
  EXPECT_LT(QLineF(labels[0].anchor, painter.toScreen(mid, size)).length(), 1e-6);
  EXPECT_LT(QLineF(labels[3].anchor, painter.toScreen(line.rings[0][3].toPointF(), size)).length(),
            1e-6);

  // A 0.4 m segment gets no label but counts in the sum.
  EditableFeature shortTail(
      QStringLiteral("LineString"),
      {toRing({{110, 30}, {110, 30 + 100 / R * kDeg}, {110, 30 + 100.4 / R * kDeg}})}, {false}, {});
  EXPECT_EQ(texts(labelsOf(shortTail)), (QStringList{"100.0m", "Σ 100.4m"}));

  // A point gets nothing.
  EditableFeature point(QStringLiteral("Point"), {toRing({{110, 30}})}, {false}, {});
  EXPECT_TRUE(labelsOf(point).isEmpty());
}

TEST(EditOverlayMeasure, Formats) {
  const std::pair<double, const char*> lengths[] = {
      {0.5, "0.5m"}, {400, "400.0m"}, {999.96, "1000.0m"}, {1000, "1.00km"}, {1500, "1.50km"}};
  for (const auto& [m, text] : lengths)
    EXPECT_EQ(EditOverlayPainter::_fmtLen(m), QString::fromUtf8(text)) << m;
  const std::pair<double, const char*> areas[] = {{0, "0.0㎡"},
                                                  {400, "400.0㎡"},
                                                  {666.6, "666.6㎡"},
                                                  {666.6666666667, "1.00亩"},
                                                  {10000, "15.00亩"}};
  for (const auto& [a, text] : areas)
    EXPECT_EQ(EditOverlayPainter::_fmtArea(a), QString::fromUtf8(text)) << a;
  EXPECT_EQ(EditOverlayPainter::_ringAreaM2({{0, 0}, {1, 1}}), 0) << "fewer than 3 points";
}

// ---- Painting ---------------------------------------------------------------------------------

int colourDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
}

// Straight (not premultiplied) ARGB of a pixel.
QRgb at(const QImage& img, QPointF p) {
  return img.pixelColor(int(std::floor(p.x())), int(std::floor(p.y()))).rgba();
}

QRgb over(QRgb top, QRgb bottom) {
  const double a = qAlpha(top) / 255.0;
  const auto mix = [&](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
  return qRgb(mix(qRed(top), qRed(bottom)), mix(qGreen(top), qGreen(bottom)),
              mix(qBlue(top), qBlue(bottom)));
}

class EditOverlayPaint : public ::testing::Test {
protected:
  static constexpr QRgb kLayer = 0xFF1E88E5;
  void SetUp() override {
    // Feature 0: a packed 100 m square; the session adds a changed 100 m square to its east.
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::LngLatRing{std::vector<QPointF>(sq0.begin(), sq0.end())}}}));
    layer = std::make_shared<MapLayer>("a", "a", QColor::fromRgba(kLayer), data);
    session = std::make_unique<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::select;
    session->apply(std::make_unique<AddFeatureCmd>(polygon({sq1})));
    changed = session->working.length() - 1;
    session->selectOnly(std::nullopt);
    const QPointF a = lngLatToMercator(110, 30);
    const QPointF b = lngLatToMercator(sq1[2].x(), sq1[2].y());
    focus = (a + b) / 2;
    scale = 300 / (b.x() - a.x());  // both squares fill about 300 px
  }
  QImage paint(std::optional<QPointF> hover = {}, std::optional<SnapResult> snap = {},
               QList<QPointF> sketch = {}) {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EditOverlayPainter painter(*session, sketch, hover, snap, view(), layer->color, false);
    painter.paint(p, QSizeF(img.size()));
    return img;
  }
  QPointF screen(QPointF merc) {
    return EditOverlayPainter(*session, {}, {}, {}, view(), Qt::red, false)
        .toScreen(merc, QSizeF(400, 300));
  }
  MapViewport view() const { return {focus, scale, 0, QSizeF(400, 300)}; }
  QPointF corner(const QList<QPointF>& sq, int i) {
    return screen(lngLatToMercator(sq[i].x(), sq[i].y()));
  }
  QPointF centre(const QList<QPointF>& sq) { return (corner(sq, 0) + corner(sq, 2)) / 2; }

  QList<QPointF> sq0 = squareLngLat(110, 30, 100);
  QList<QPointF> sq1 = squareLngLat(110 + 2 * (squareLngLat(110, 30, 100)[1].x() - 110), 30, 100);
  std::shared_ptr<MapLayer> layer;
  std::unique_ptr<EditSession> session;
  int changed = 0;
  QPointF focus;
  double scale = 1;
};

TEST_F(EditOverlayPaint, ChangedAndSelectedPolygons) {
  // Unselected and changed: filled in the layer colour; the packed square is not drawn.
  QImage img = paint();
  EXPECT_LT(colourDistance(at(img, centre(sq1)), kLayer), 12) << std::hex << at(img, centre(sq1));
  EXPECT_EQ(qAlpha(at(img, centre(sq0))), 0);

  // Selected: the orange selection fill over the feature fill and a 2.5 orange outline.
  session->selectOnly(changed);
  img = paint();
  EXPECT_LT(colourDistance(at(img, centre(sq1)), over(EditOverlayPainter::kSelectionFill, kLayer)),
            12)
      << std::hex << at(img, centre(sq1));
  const QPointF edge = (corner(sq1, 0) + corner(sq1, 1)) / 2;
  EXPECT_LT(colourDistance(at(img, edge), EditOverlayPainter::kSelectionOrange), 60)
      << std::hex << at(img, edge);

  // A selected packed square gets only the translucent selection fill.
  session->selectOnly(0);
  img = paint();
  EXPECT_LT(colourDistance(at(img, centre(sq0)), EditOverlayPainter::kSelectionFill), 12)
      << std::hex << at(img, centre(sq0));

  // Being dragged, the packed square is left out of the map's picture: the overlay fills it.
  session->selectOnly(std::nullopt);
  session->coverWorkingFeaturesTransient({0});
  img = paint();
  EXPECT_LT(colourDistance(at(img, centre(sq0)), kLayer), 12) << std::hex << at(img, centre(sq0));
}

TEST_F(EditOverlayPaint, HandlesOnlyInVertexModeAndInsideTheView) {
  session->selectOnly(0);
  const QPointF inner = corner(sq0, 3) + QPointF(1.5, 1.5);  // inside the top-left handle
  session->mode = EditMode::move;
  EXPECT_NE(at(paint(), inner), 0xFFFFFFFF);
  session->mode = EditMode::vertex;
  EXPECT_EQ(at(paint(), inner), 0xFFFFFFFF);
  // The selected vertex is orange.
  session->selectedRing = 0;
  session->selectedVertex = 3;
  EXPECT_LT(colourDistance(at(paint(), inner), EditOverlayPainter::kSelectionOrange), 12);

  // Shift the view so the top-left corner lies 3 px beyond the left edge: no handle reaches in.
  session->selectedVertex.reset();
  const QPointF c = corner(sq0, 3);
  focus.setX(focus.x() + (c.x() + 3) / scale);
  const QPointF shifted = corner(sq0, 3);
  ASSERT_NEAR(shifted.x(), -3, 1e-6);
  const QImage img = paint();
  EXPECT_NE(at(img, QPointF(0.5, shifted.y() + 2.5)), 0xFFFFFFFF);
}

TEST_F(EditOverlayPaint, SketchRubberBandAndSnap) {
  session->mode = EditMode::createPolygon;
  const QPointF a = lngLatToMercator(110, 30);
  const QPointF b = lngLatToMercator(sq0[1].x(), sq0[1].y());
  const QPointF hover = lngLatToMercator(sq0[2].x(), sq0[2].y());
  // The closing line from the pointer back to the first point passes this point.
  const QPointF closing = (screen(hover) + screen(a)) / 2;
  const QPointF toPointer = (screen(b) + screen(hover)) / 2;
  QImage two = paint(hover, {}, {a, b});
  EXPECT_GT(qAlpha(at(two, closing)), 0);
  EXPECT_GT(qAlpha(at(two, toPointer)), 0);
  // Sketch points: base-colour dots.
  EXPECT_LT(colourDistance(at(two, screen(a)), kLayer), 30);
  // A line is not closed back to its start.
  session->mode = EditMode::createLine;
  EXPECT_EQ(qAlpha(at(paint(hover, {}, {a, b}), closing)), 0);

  // Snap markers: green for a vertex, blue for a segment, on a ring of radius 7.
  const QPointF s = screen(hover) + QPointF(0, 0);
  QImage v = paint({}, SnapResult{hover, SnapKind::vertex});
  EXPECT_LT(colourDistance(at(v, s + QPointF(7, 0.5)), EditOverlayPainter::kVertexSnapGreen), 90)
      << std::hex << at(v, s + QPointF(7, 0.5));
  QImage g = paint({}, SnapResult{hover, SnapKind::segment});
  EXPECT_LT(colourDistance(at(g, s + QPointF(7, 0.5)), EditOverlayPainter::kSegmentSnapBlue), 90);
}

TEST_F(EditOverlayPaint, CullingPrefersPackedBoxes) {
  EditOverlayPainter painter(*session, {}, {}, {}, view(), Qt::red, false);
  const QSizeF size(400, 300);
  const MercatorRect box = painter.visibleBox(size);
  EXPECT_TRUE(painter._featureIntersectsViewport(0, box));
  EXPECT_TRUE(painter._featureIntersectsViewport(changed, box));
  const MercatorRect away{box.left + 1, box.top, box.right + 1, box.bottom};
  EXPECT_FALSE(painter._featureIntersectsViewport(0, away));
  EXPECT_FALSE(painter._featureIntersectsViewport(changed, away));
  // Touching edges count.
  const QPointF c = session->working[changed].rings[0][0].toPointF();
  EXPECT_TRUE(painter._featureIntersectsViewport(changed, {c.x() - 1, c.y() - 1, c.x(), c.y()}));

  // A rotated view's box covers its turned corners.
  EditOverlayPainter turned(*session, {}, {}, {},
                            MapViewport{QPointF(0, 0), 1, std::numbers::pi / 2, size}, Qt::red,
                            false);
  const MercatorRect r = turned.visibleBox(size);
  EXPECT_NEAR(r.right, 150, 1e-9);
  EXPECT_NEAR(r.bottom, 200, 1e-9);
}

TEST(EditOverlayBox, ZeroWidthDrawsNothing) {
  const auto draw = [](QPointF a, QPointF b) {
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    VertexBoxSelectPainter(a, b).paint(p, QSizeF(100, 100));
    return img;
  };
  const QImage none = draw({20, 10}, {20, 80});
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(none.pixel(x, y), 0u) << x << "," << y;
  const QImage box = draw({80, 80}, {20, 10});
  QRgb fill = VertexBoxSelectPainter::kBlue;
  fill = qRgba(qRed(fill), qGreen(fill), qBlue(fill), 0x33);
  EXPECT_LT(colourDistance(box.pixelColor(50, 50).rgba(), fill), 12);
  EXPECT_GT(qAlpha(box.pixel(20, 40)), 0x80) << "the outline";
  EXPECT_TRUE(
      VertexBoxSelectPainter({0, 0}, {1, 1}).shouldRepaint(VertexBoxSelectPainter({0, 0}, {1, 2})));
  EXPECT_FALSE(
      VertexBoxSelectPainter({0, 0}, {1, 1}).shouldRepaint(VertexBoxSelectPainter({0, 0}, {1, 1})));
}

}  // namespace
}  // namespace terrakit
