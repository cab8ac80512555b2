// The plane a projected layer's cut is worked out in: what goes in comes back bit for bit, what
// the engine made there comes back converted, and a sketch point snapped onto a side lies on
// that side as the plane has it.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "features/editing/edit_planar_frame.h"
#include "features/layers/layer_data.h"

namespace terrakit {
namespace {

// One polygon feature whose outer ring is `ring`.
Json collection(const Json& ring) {
  return Json{
      {"type", "FeatureCollection"},
      {"features", Json::array({Json{{"type", "Feature"},
                                     {"properties", Json{{"_idx", 3}}},
                                     {"geometry", Json{{"type", "Polygon"},
                                                       {"coordinates", Json::array({ring})}}}}})}};
}

Json ringOf(const QString& text) {
  return Json::parse(toStd(text))["features"][0]["geometry"]["coordinates"][0];
}

TEST(EditPlanarFrame, OnlyProjectedLayersHaveOne) {
  LayerData geographic;
  geographic.epsg = 4326;
  EXPECT_FALSE(EditPlanarFrame::forData(geographic));
  LayerData projected;
  projected.epsg = 4527;
  projected.sourceIsProjected = true;
  ASSERT_TRUE(EditPlanarFrame::forData(projected));
  EXPECT_EQ(EditPlanarFrame::forData(projected)->epsg(), 4527);
  projected.epsg = 0;
  EXPECT_FALSE(EditPlanarFrame::forData(projected));
}

TEST(EditPlanarFrame, WhatWentInComesBackExactlyAndNewPointsAreConverted) {
  const EditPlanarFrame frame(4527);
  // Degrees with digits no conversion round trip keeps.
  const Json ring = Json::array({Json::array({117.000000123456789, 29.8000001234567}),
                                 Json::array({117.003400987654321, 29.8000001234567}),
                                 Json::array({117.003400987654321, 29.8030009876543}),
                                 Json::array({117.000000123456789, 29.8000001234567})});
  const QString plane = frame.toPlane(fromStd(collection(ring).dump()));
  const Json planeRing = ringOf(plane);
  EXPECT_NEAR(planeRing[0][0].get<double>(), 39500000.0, 1.0);  // zone 39's central meridian
  EXPECT_EQ(Json::parse(toStd(plane))["features"][0]["properties"]["_idx"], 3);

  // The engine's answer: the same corners and one vertex of its own, halfway along a side.
  Json answer = planeRing;
  const double mx = (planeRing[0][0].get<double>() + planeRing[1][0].get<double>()) / 2;
  const double my = (planeRing[0][1].get<double>() + planeRing[1][1].get<double>()) / 2;
  answer.insert(answer.begin() + 1, Json::array({mx, my}));
  const Json back = ringOf(frame.fromPlane(fromStd(collection(answer).dump())));
  ASSERT_EQ(back.size(), 5u);
  for (size_t k : {0u, 2u, 3u, 4u}) {
    const size_t from = k == 0 ? 0 : k - 1;
    EXPECT_EQ(back[k][0].get<double>(), ring[from][0].get<double>()) << k;
    EXPECT_EQ(back[k][1].get<double>(), ring[from][1].get<double>()) << k;
  }
  // The new vertex is converted, and lies between its neighbours.
  EXPECT_GT(back[1][0].get<double>(), ring[0][0].get<double>());
  EXPECT_LT(back[1][0].get<double>(), ring[1][0].get<double>());
  EXPECT_NEAR(back[1][1].get<double>(), ring[0][1].get<double>(), 1e-6);
}

TEST(EditPlanarFrame, ASnappedSketchPointLiesOnTheSideInThePlane) {
  const EditPlanarFrame frame(4527);
  const QPointF a(117.0001, 29.8), b(117.0035, 29.8);  // a side some 330 m long
  EditSketchVertex onSide;
  onSide.side = std::array<QPointF, 2>{a, b};
  onSide.along = 0.4;
  onSide.lngLat = a + 0.4 * (b - a);  // on the degree chord
  EditSketchVertex loose;
  loose.lngLat = QPointF(117.002, 29.801);
  const Json coords = frame.sketchCoordinates({onSide, loose, loose}, true);
  ASSERT_EQ(coords.size(), 4u) << "closed";
  const Json ends = ringOf(frame.toPlane(fromStd(
      collection(Json::array({Json::array({a.x(), a.y()}), Json::array({b.x(), b.y()})})).dump())));
  const double ax = ends[0][0].get<double>(), ay = ends[0][1].get<double>();
  const double bx = ends[1][0].get<double>(), by = ends[1][1].get<double>();
  const double px = coords[0][0].get<double>(), py = coords[0][1].get<double>();
  // Distance from the plane's straight side: nothing but rounding.
  const double cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  EXPECT_LT(std::abs(cross) / std::hypot(bx - ax, by - ay), 1e-6);
}

}  // namespace
}  // namespace terrakit
