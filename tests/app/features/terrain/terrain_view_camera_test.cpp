// Steering the 3D view: orbit, pan and zoom limits, mouse buttons and modifier keys, the
// fly-to animation on a manual clock, the reset, picking and the controller handle.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <numbers>

#include "app/features/terrain/terrain_view_fixture.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;
using test::FakeSource;

constexpr double kPi = std::numbers::pi;

class TerrainViewCameraTest : public test::TerrainViewFixture {
protected:
  static void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  static void key(QWidget* w, int k, bool down) {
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  static void wheel(QWidget* w, int angleY) {
    QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, angleY),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
  }
  // A drag of `button` by (dx, dy) from (100, 100) in four steps.
  static void drag(QWidget* w, Qt::MouseButton button, double dx, double dy) {
    const QPointF from(100, 100);
    mouse(w, QEvent::MouseButtonPress, from, button, button);
    for (int i = 1; i <= 4; ++i)
      mouse(w, QEvent::MouseMove, from + QPointF(dx * i / 4, dy * i / 4), Qt::NoButton, button);
    mouse(w, QEvent::MouseButtonRelease, from + QPointF(dx, dy), button, Qt::NoButton);
  }
};

TEST_F(TerrainViewCameraTest, DistanceAndPitchStayWithinTheirLimits) {
  struct Case {
    double side;  // Mercator units
    double minDist;
  };
  const Case cases[] = {
      {0.0001, 2},  // 638 m wide
      {0.001, 0.001 * kMercatorMetres * 0.002},
      {0.01, 100},  // 63.8 km wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    FakeRenderLibrary fake("full");
    auto source = std::make_shared<FakeSource>(256, 256, 0);
    TerrainView* view = makeView(fake, source, [&](TerrainViewOptions& o) {
      o.mercBounds = {0, 0, c.side, c.side};
      o.initialTargetX = o.initialTargetY = c.side / 2 * kMercatorMetres;
    });
    waitStarted(view);
    view->_zoomBy(1e-12);
    EXPECT_NEAR(view->distance(), c.minDist, 1e-9);
    EXPECT_NEAR(view->minDist(), c.minDist, 1e-9);
    view->_zoomBy(1e12);
    EXPECT_NEAR(view->distance(), c.side * kMercatorMetres * 8 + 100000, 1e-6);
    delete view;
  }

  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  view->_orbit(0, 1e6);
  EXPECT_DOUBLE_EQ(view->pitch(), 1.5207963267948965);
  view->_orbit(0, -1e6);
  EXPECT_DOUBLE_EQ(view->pitch(), 0.05);
  const double yaw = view->yaw();
  for (int i = 0; i < 3; ++i) view->_orbit(1000, 0);
  EXPECT_NEAR(view->yaw(), yaw - 24, 1e-9) << "yaw grows without bound";
  // Each move reaches the engine.
  EXPECT_NEAR(fake.last("mivor_terrain_set_camera").value("yaw").toDouble(), yaw - 24, 1e-3);

  // At a flat look a vertical drag moves the target at most 1 / 0.15 pixel sizes a pixel.
  const double pixel = view->distance() * 2 * 0.41421356 / 240;
  const auto before = view->pan();
  view->_panBy(0, 1);
  const auto after = view->pan();
  EXPECT_NEAR(std::hypot(after[0] - before[0], after[1] - before[1]), pixel / 0.15, 1e-6);
  delete view;
}

TEST_F(TerrainViewCameraTest, TheWheelZoomsByATenthEitherWay) {
  FakeRenderLibrary fake("full");
  TerrainView* view = makeView(fake, std::make_shared<FakeSource>(256, 256, 0));
  waitStarted(view);
  struct Case {
    int angle;
    double factor;
  };
  const Case cases[] = {{-120, 1.1}, {120, 1 / 1.1}, {0, 1 / 1.1}};
  for (const Case& c : cases) {
    const double d = view->distance();
    wheel(view, c.angle);
    EXPECT_NEAR(view->distance(), d * c.factor, 1e-6) << c.angle;
    EXPECT_TRUE(view->isInteracting());
  }
  // The interaction ends 260 ms after the last move.
  clock.advance(259);
  EXPECT_TRUE(view->isInteracting());
  clock.advance(1);
  EXPECT_FALSE(view->isInteracting());
  delete view;
}

TEST_F(TerrainViewCameraTest, ButtonsAndModifierKeysChooseBetweenPanAndOrbit) {
  FakeRenderLibrary fake("full");
  TerrainView* view = makeView(fake, std::make_shared<FakeSource>(256, 256, 0));
  waitStarted(view);

  // The primary button alone pans.
  double yaw = view->yaw();
  auto pan = view->pan();
  drag(view, Qt::LeftButton, 40, 0);
  EXPECT_DOUBLE_EQ(view->yaw(), yaw);
  EXPECT_NE(view->pan(), pan);

  // Middle and secondary buttons orbit, whatever keys are held.
  for (Qt::MouseButton b : {Qt::MiddleButton, Qt::RightButton}) {
    yaw = view->yaw();
    pan = view->pan();
    drag(view, b, 40, 0);
    EXPECT_NEAR(view->yaw(), yaw - 40 * 0.008, 1e-9);
    EXPECT_EQ(view->pan(), pan);
    EXPECT_FALSE(view->isOrbiting());
  }

  // Control with the primary button orbits; letting go of Control keeps the drag going; the
  // button ends it.
  key(view, Qt::Key_Control, true);
  EXPECT_TRUE(view->ctrlDown());
  yaw = view->yaw();
  pan = view->pan();
  mouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(view->isOrbiting());
  mouse(view, QEvent::MouseMove, {110, 100}, Qt::NoButton, Qt::LeftButton);
  key(view, Qt::Key_Control, false);
  EXPECT_FALSE(view->ctrlDown());
  mouse(view, QEvent::MouseMove, {120, 100}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(view->isOrbiting());
  EXPECT_NEAR(view->yaw(), yaw - 20 * 0.008, 1e-9);
  EXPECT_EQ(view->pan(), pan);
  mouse(view, QEvent::MouseButtonRelease, {120, 100}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(view->isOrbiting());

  // Leaving the application while Alt is held forgets it: the next primary drag pans.
  key(view, Qt::Key_Alt, true);
  EXPECT_TRUE(view->altDown());
  view->_onAppActive(false);
  EXPECT_FALSE(view->altDown());
  view->_onAppActive(true);
  yaw = view->yaw();
  drag(view, Qt::LeftButton, 0, 30);
  EXPECT_DOUBLE_EQ(view->yaw(), yaw);
  delete view;
}

TEST_F(TerrainViewCameraTest, FlyToLastsItsTimeAndKeepsTheGroundOutsideTheSample) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(256, 256, 0);
  // North-west cell 100 m, the others 300 m; the view starts over the south-east one.
  source->sampleValue = Float64Array{100, 300, 300, 300};
  TerrainView* view = makeView(fake, source, [](TerrainViewOptions& o) {
    o.initialTargetX = 0.0007 * kMercatorMetres;
    o.initialTargetY = 0.0003 * kMercatorMetres;
  });
  waitStarted(view);
  ASSERT_EQ(view->surfaceZ(), 300.0);

  // To where it already is: still the whole animation.
  const auto c = view->centerXY();
  const double d = view->distance();
  view->_flyTo(c[0], c[1], d);
  EXPECT_TRUE(view->isFlying());
  for (int t = 16; t <= 416; t += 16) {
    clock.advance(16);
    ASSERT_TRUE(view->isFlying()) << t;
  }
  clock.advance(16);
  EXPECT_FALSE(view->isFlying());
  EXPECT_NEAR(view->distance(), d, 1e-6);
  EXPECT_EQ(view->centerXY(), c);

  // Outside the sample grid the ground height stays; the target and distance get there.
  view->_flyTo(-1e6, -2e6, 500);
  clock.advance(2000);
  EXPECT_FALSE(view->isFlying());
  EXPECT_EQ(view->surfaceZ(), 300.0);
  EXPECT_NEAR(view->centerXY()[0], -1e6, 1e-6);
  EXPECT_NEAR(view->centerXY()[1], -2e6, 1e-6);
  EXPECT_NEAR(view->distance(), 500, 1e-6);

  // Inside it the height follows; a pan cancels a running flight, a pinch does not.
  view->_flyTo(0.0001 * kMercatorMetres, 0.0009 * kMercatorMetres, 800);
  clock.advance(1000);
  EXPECT_EQ(view->surfaceZ(), 100.0);
  view->_flyTo(c[0], c[1], d);
  clock.advance(16);
  view->_onScaleStart();
  view->_onScaleUpdate(2, {0, 0}, 2, 0.1);
  EXPECT_TRUE(view->isFlying());
  view->_panBy(1, 1);
  EXPECT_FALSE(view->isFlying());
  delete view;
}

TEST_F(TerrainViewCameraTest, TilesWaitForTheFlightAndAreReadOnceAfterIt) {
  FakeRenderLibrary fake("full");
  auto source = std::make_shared<FakeSource>(512, 512, 1);
  TerrainView* view = makeView(fake, source);
  waitStarted(view);
  // From the default distance the whole terrain is one tile.
  feedAll(view, *source);
  ASSERT_EQ(source->allReads.size(), 1);

  const auto c = view->centerXY();
  view->_flyTo(c[0], c[1], 300);
  for (int t = 0; t < 30; ++t) {
    clock.advance(TerrainView::kFlyTickMs);
    settleEvents();
  }
  ASSERT_FALSE(view->isFlying());
  EXPECT_EQ(source->allReads.size(), 1) << "no tiles are read during the flight";
  // Close up, the four finer tiles are read in the one synchronisation after the flight.
  clock.advance(TerrainView::kInteractQuietMs + 2 * TerrainView::kSyncDelayMs);
  ASSERT_TRUE(waitFor([&] { return source->reads.size() == 4; }));
  feedAll(view, *source);
  clock.advance(10 * TerrainView::kSyncDelayMs);
  settleEvents();
  for (const TileId& t : QList<TileId>{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}})
    EXPECT_EQ(source->readLog(t), 1) << t.toString().toStdString();
  delete view;
}

TEST_F(TerrainViewCameraTest, TapsPickAtTheFramesScaleAndMissesCallNothing) {
  FakeRenderLibrary fake("full");
  QList<std::array<double, 3>> picks;
  TerrainView* view =
      makeView(fake, std::make_shared<FakeSource>(256, 256, 0), [&](TerrainViewOptions& o) {
        o.onPick = [&](double x, double y, double z) { picks.append({x, y, z}); };
      });
  waitStarted(view);
  // During an interaction frames are rendered at 0.4 of the view.
  view->_zoomBy(1);
  ASSERT_TRUE(waitFor([&] { return view->renderScale() == 0.4; }));
  mouse(view, QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton, Qt::LeftButton);
  mouse(view, QEvent::MouseButtonRelease, {100, 50}, Qt::LeftButton, Qt::NoButton);
  const auto args = fake.last("mivor_terrain_pick");
  EXPECT_EQ(args.value("px"), "40");
  EXPECT_EQ(args.value("py"), "20");
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(picks[0], (std::array<double, 3>{1000.5, -2000.25, 42.5}));

  fake.set("pick", 1);  // the sky
  view->_onTapUp({10, 10});
  EXPECT_EQ(fake.count("mivor_terrain_pick"), 2);
  EXPECT_EQ(picks.size(), 1);
  delete view;
}

TEST_F(TerrainViewCameraTest, TheControllerServesTheViewWhileItLives) {
  FakeRenderLibrary fake("full");
  auto controller = std::make_shared<TerrainViewController>();
  TerrainView* view =
      makeView(fake, std::make_shared<FakeSource>(256, 256, 0), [&](TerrainViewOptions& o) {
        o.controller = controller;
        o.initialBearing = 0.5;
      });
  EXPECT_TRUE(controller->isAttached());
  waitStarted(view);
  const double d = view->distance();
  view->_orbit(50, -50);
  view->_zoomBy(3);
  controller->resetView();
  EXPECT_DOUBLE_EQ(view->pitch(), 1.5207963267948965);
  EXPECT_DOUBLE_EQ(view->yaw(), 0.5 - kPi / 2);
  EXPECT_NEAR(view->distance(), d, 1e-6);
  controller->flyTo(0, 0, 1000);
  EXPECT_TRUE(view->isFlying());

  // A new controller takes over; the old one is inert.
  auto other = std::make_shared<TerrainViewController>();
  TerrainViewOptions o = view->options();
  o.controller = other;
  view->setOptions(o);
  EXPECT_FALSE(controller->isAttached());
  EXPECT_TRUE(other->isAttached());
  delete view;
  EXPECT_FALSE(other->isAttached());
  other->flyTo(1, 2, 3);
  other->resetView();
}

}  // namespace
}  // namespace terrakit
