/*
 * Drives the map view's camera through the fixture's state and checks where it stands after jumps,
 * eased moves, fits, zooms and turns. Time comes from the fixture's clock, so an eased move gets
 * on only when a test calls clock.advance, and it needs 420 ms to arrive. Focus is held in
 * Mercator units and scale in pixels per such unit, which is what the expected numbers are worked
 * out from. The last tests go past the plain camera, to feature centres and to the terrain camera
 * in 3D mode.
 */
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_view_fixture.h"

#include <cmath>
#include <numbers>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

class MapViewCamera : public MapViewFixture {
protected:
  // The fits below depend on this size: the shorter side, 500 px, limits them for square or tall
  // boxes.
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(1000, 500));
  }
};

}  // namespace

TEST_F(MapViewCamera, MoveToTheCurrentViewJumps) {
  state().camera().jumpTo({.focus = QPointF(1, 1), .scale = 100});
  // The focus is already there and the scale differs by a ratio of 0.0005, so the move is made at
  // once, with no animation and no interaction flag, yet the exact scale asked for is still taken.
  state().camera().easeTo({1, 1}, 100.05);  // 0.05 % off
  EXPECT_FALSE(state().camera().animating());
  EXPECT_FALSE(state().camera().interacting());
  EXPECT_DOUBLE_EQ(state().camera().scale(), 100.05);

  state().camera().easeTo({1, 1}, 100.2);  // 0.2 % off: animated
  EXPECT_TRUE(state().camera().animating());
}

TEST_F(MapViewCamera, AnimatedMoveLasts420msAndZoomsEvenlyInLogScale) {
  // With 10 ms frames the 21st falls on 210 ms, half of 420, so the midpoint can be compared
  // almost exactly.
  state().camera().setFrameIntervalMs(10);  // frames land on 210 ms exactly
  const double bearing = 0.3;
  state().camera().jumpTo({.focus = QPointF(0, 0), .scale = 100, .bearing = bearing});
  state().camera().easeTo({2, -4}, 400);
  EXPECT_TRUE(state().camera().interacting());

  clock.advance(210);
  // Scale is eased in its logarithm: sqrt(100 * 400) = 200, where a linear blend would give 250.
  // The focus is blended linearly.
  EXPECT_NEAR(state().camera().scale(), 200, 1e-9);  // geometric mean of 100 and 400
  EXPECT_NEAR(state().camera().focus().x(), 1, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), -2, 1e-12);
  EXPECT_TRUE(state().camera().animating());

  // 210 + 209 = 419 ms, one short of the end; the next millisecond must finish the move.
  clock.advance(209);
  EXPECT_TRUE(state().camera().animating());
  EXPECT_TRUE(state().camera().interacting());
  clock.advance(1);
  EXPECT_FALSE(state().camera().animating());
  EXPECT_FALSE(state().camera().interacting());
  EXPECT_NEAR(state().camera().scale(), 400, 1e-9);
  EXPECT_NEAR(state().camera().focus().x(), 2, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), -4, 1e-12);
  // The move names no bearing, so the old one has to survive bit for bit.
  EXPECT_EQ(state().camera().bearing(), bearing);
  // Nothing may stay scheduled once the move is over, neither a frame nor a timer for the
  // interaction flag.
  EXPECT_EQ(clock.pendingCount(), 0);
}

// The frame interval is left alone here: the end must come at 420 ms whether or not a regular
// frame falls on it.
TEST_F(MapViewCamera, EndsOnTimeWithTheDefaultFrameRate) {
  state().camera().easeTo({5, 5}, 1000);
  clock.advance(419);
  EXPECT_TRUE(state().camera().animating());
  EXPECT_LT(state().camera().scale(), 1000);
  clock.advance(1);
  EXPECT_FALSE(state().camera().animating());
  EXPECT_NEAR(state().camera().scale(), 1000, 1e-9);
}

TEST_F(MapViewCamera, NewMoveReplacesTheRunningOneWhereItIs) {
  state().camera().setFrameIntervalMs(10);
  state().camera().easeTo({4, 0}, 100);
  clock.advance(210);
  const QPointF mid = state().camera().focus();
  EXPECT_NEAR(mid.x(), 2, 1e-12);
  state().camera().easeTo({-4, 0}, 100);
  clock.advance(210);
  // The second move starts from x = 2, not from the first one's target: (2 - 4) / 2 = -1.
  EXPECT_NEAR(state().camera().focus().x(), (mid.x() - 4) / 2, 1e-12);  // halfway from where it was
  clock.advance(210);
  EXPECT_NEAR(state().camera().focus().x(), -4, 1e-12);
  EXPECT_FALSE(state().camera().interacting());
}

// A gesture freezes the camera where the animation had brought it. The interaction flag then
// outlives the gesture's start by 150 ms of quiet: still set after 149, cleared by one more.
TEST_F(MapViewCamera, GestureStopsTheAnimationAndQuietClearsInteraction) {
  state().camera().easeTo({4, 0}, 100);
  clock.advance(100);
  const QPointF at = state().camera().focus();
  state().camera().beginInteract();
  EXPECT_FALSE(state().camera().animating());
  clock.advance(149);
  EXPECT_EQ(state().camera().focus(), at);
  EXPECT_TRUE(state().camera().interacting());
  clock.advance(1);
  EXPECT_FALSE(state().camera().interacting());
}

TEST_F(MapViewCamera, FitBoundsFitsTheBoxWithoutTurning) {
  state().camera().jumpTo({.bearing = 0});
  // The corners come with the larger one first and the fit still works. The box is 1 by 1, so the
  // scale is 0.85 * 500 / 1 = 425.
  const double box[] = {1, 1, 0, 0};
  EXPECT_TRUE(state()._fitBounds(box));
  clock.advance(420);
  EXPECT_NEAR(state().camera().scale(), 425, 1e-9);
  EXPECT_NEAR(state().camera().focus().x(), 0.5, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), 0.5, 1e-12);

  // Three numbers are no box, and a NaN in any place would spoil focus and scale, so both are
  // refused.
  const double shortBox[] = {1, 2, 3};
  EXPECT_FALSE(state()._fitBounds(shortBox));
  const double nanBox[] = {0, 0, NAN, 1};
  EXPECT_FALSE(state()._fitBounds(nanBox));
}

// A view without a size gives no scale to fit to, so the call answers false and the camera keeps
// its 100.
TEST_F(MapViewCamera, FitBoundsBeforeLayoutDoesNothing) {
  state().camera().setViewSize(QSizeF(0, 0));
  const double box[] = {0, 0, 1, 1};
  EXPECT_FALSE(state()._fitBounds(box));
  EXPECT_FALSE(state().camera().animating());
  EXPECT_EQ(state().camera().scale(), 100);
}

TEST_F(MapViewCamera, FitLayerAndWorld) {
  auto layer = makeLayer("1", -1, -1, 1, 3);
  EXPECT_TRUE(state()._fitLayer(*layer));
  clock.advance(420);
  EXPECT_NEAR(state().camera().focus().y(), 1, 1e-12);
  // The layer is 2 wide and 4 high: the width would allow 0.85 * 1000 / 2 = 425, the height only
  // 106.25, and the smaller one wins.
  EXPECT_NEAR(state().camera().scale(), 0.85 * 500 / 4, 1e-9);

  state().camera().fitWorld();
  clock.advance(420);
  EXPECT_NEAR(state().camera().focus().x(), 0, 1e-12);
  EXPECT_NEAR(state().camera().focus().y(), 0, 1e-9);
  EXPECT_NEAR(state().camera().scale(), 0.85 * 500 / (2 * std::numbers::pi), 1e-4);
}

TEST_F(MapViewCamera, ZoomKeepsThePointUnderThePointer) {
  // The turned view and a pointer away from the centre make the test depend on rotation as well as
  // on scale.
  state().camera().jumpTo({.focus = QPointF(0.2, 0.1), .bearing = 0.9});
  const QPointF p(730, 120);
  const QPointF before = state().camera().screenToMercator(p);
  state().camera().zoomAt(p, 1.15);
  EXPECT_NEAR(state().camera().scale(), 115, 1e-9);
  const QPointF after = state().camera().screenToMercator(p);
  EXPECT_NEAR(after.x(), before.x(), 1e-12);
  EXPECT_NEAR(after.y(), before.y(), 1e-12);
  EXPECT_TRUE(state().camera().interacting());

  state().camera().jumpTo({.scale = 2e9});  // zooming clamps the scale
  state().camera().zoomAt(p, 2);
  EXPECT_EQ(state().camera().scale(), 1e9);
}

// placements() counts label passes. A view already facing north costs none; one that was turned
// costs exactly one.
TEST_F(MapViewCamera, ResetNorthOnlyWhenTurned) {
  const int before = state().labels().placements();
  state().camera().resetNorth();
  EXPECT_EQ(state().labels().placements(), before);
  state().camera().jumpTo({.bearing = 0.4});
  state().camera().resetNorth();
  EXPECT_EQ(state().camera().bearing(), 0);
  EXPECT_EQ(state().labels().placements(), before + 1);
}

// The direct way from degrees to the screen must agree with going through Mercator first, also in
// a turned view.
TEST_F(MapViewCamera, LngLatToScreenMatchesTheGeneralTransform) {
  state().camera().jumpTo({.focus = lngLatToMercator(120, 30), .scale = 5000, .bearing = -1.3});
  const QPointF a = state().camera().lngLatToScreen(120.5, 29.5);
  const QPointF b = state().camera().mercatorToScreen(lngLatToMercator(120.5, 29.5));
  EXPECT_NEAR(a.x(), b.x(), 1e-9);
  EXPECT_NEAR(a.y(), b.y(), 1e-9);
}

TEST_F(MapViewCamera, FeatureCenter) {
  addVector("7", 0, 0, 0.2, 0.4);
  addRaster("8");
  const auto c = state().featureCenter("7", 0);
  ASSERT_TRUE(c);
  // Feature boxes are held as floats, so the expected centre starts from the rounded corner; plain
  // 0.1 and 0.2 would miss at double precision. The answer is in degrees, not Mercator units.
  const QPointF expected = mercatorToLngLat(float(0.2) / 2.0, float(0.4) / 2.0);
  EXPECT_DOUBLE_EQ(c->x(), expected.x());
  EXPECT_DOUBLE_EQ(c->y(), expected.y());
  EXPECT_FALSE(state().featureCenter("7", 1));  // one past the last feature
  EXPECT_FALSE(state().featureCenter("7", -1));
  EXPECT_FALSE(state().featureCenter("8", 0));  // not a vector entry
  EXPECT_FALSE(state().featureCenter("nope", 0));
}

// With 3D on, the flat view reaches its target without the clock moving, while the terrain camera
// is handed the same target, its focus multiplied by 6378137.
TEST_F(MapViewCamera, In3DModeTheViewJumpsAndTheTerrainCameraFlies) {
  state().terrain3D()._terrain3DOn = true;
  state().camera().easeTo({0.5, -0.25}, 1000);
  EXPECT_FALSE(state().camera().animating());
  EXPECT_EQ(state().camera().focus(), QPointF(0.5, -0.25));
  EXPECT_EQ(state().camera().scale(), 1000);
  ASSERT_TRUE(state().terrain3D()._lastFlyTo);
  const auto fly = *state().terrain3D()._lastFlyTo;
  EXPECT_DOUBLE_EQ(fly[0], 0.5 * 6378137);
  EXPECT_DOUBLE_EQ(fly[1], -0.25 * 6378137);
  EXPECT_NEAR(fly[2], 500 * (6378137 / 1000.0) / 0.82842712, 1e-6);
}
