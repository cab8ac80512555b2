// The camera on its own, on a manual clock: what it tells, and its moves.
#include "features/map/map_camera.h"
#include "core/app_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace terrakit;

namespace {

class MapCameraTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppClock::setCurrent(&clock);
    QObject::connect(&camera, &MapCamera::viewportChanged, [this] { ++viewportChanges; });
    MapCameraHooks hooks;
    hooks.change = [this](const std::function<void()>& fn) {
      fn();
      ++changes;
    };
    hooks.frameDue = [this] { ++frames; };
    camera.setHooks(std::move(hooks));
    camera.setViewSize(QSizeF(1000, 500));
    viewportChanges = 0;
  }
  void TearDown() override { AppClock::setCurrent(nullptr); }

  ManualClock clock;
  MapCamera camera;
  int viewportChanges = 0;
  int changes = 0;
  int frames = 0;
};

TEST_F(MapCameraTest, TellsEachChangeOfTheViewOnce) {
  struct Case {
    const char* name;
    MapCameraView jump;
    std::optional<QSizeF> size;
    int told;
  };
  const Case cases[] = {
      {"three values at once", {.focus = QPointF(1, 2), .scale = 300, .bearing = 0.5}, {}, 1},
      {"the same values", {.focus = QPointF(1, 2), .scale = 300, .bearing = 0.5}, {}, 0},
      {"nothing given", {}, {}, 0},
      {"one value", {.bearing = 0.25}, {}, 1},
      {"a hair's move", {.focus = QPointF(1 + 1e-15, 2)}, {}, 1},
      {"a new size", {}, QSizeF(800, 600), 1},
      {"the same size", {}, QSizeF(800, 600), 0},
  };
  for (const Case& c : cases) {
    viewportChanges = 0;
    if (c.size) {
      camera.setViewSize(*c.size);
    } else {
      camera.jumpTo(c.jump);
    }
    EXPECT_EQ(viewportChanges, c.told) << c.name;
  }
  EXPECT_EQ(camera.viewport(), (MapViewport{{1 + 1e-15, 2}, 300, 0.25, {800, 600}}));
  EXPECT_EQ(changes, 0);  // jumps are the caller's state changes
}

TEST_F(MapCameraTest, FitBeforeTheLayoutDoesNothing) {
  MapCamera unlaid;
  const double box[] = {0, 0, 1, 1};
  EXPECT_FALSE(unlaid.fitBounds(box));
  EXPECT_FALSE(unlaid.animating());
  EXPECT_EQ(unlaid.viewport(), (MapViewport{{0, 0}, 100, 0, {0, 0}}));
  // Nor is it made later: the locate button has said it kept the view.
  unlaid.setViewSize(QSizeF(400, 300));
  EXPECT_FALSE(unlaid.animating());
  EXPECT_EQ(unlaid.focus(), QPointF(0, 0));
}

// The fit of a data set just opened is shown whatever the window does meanwhile: asked before
// the layout it is made at the first layout, and one whose move has not landed when the view
// grows (a window maximised while a layer opened from the command line eases into view) lands
// fitted to the new size, not to the old one. Other fits, and moves once landed, keep to what
// they were asked.
TEST_F(MapCameraTest, TheFitOfAnOpenedDataSetFollowsTheViewsSizeUntilShown) {
  const double box[] = {0.1, 0.2, 0.3, 0.3};  // 0.2 × 0.1 Mercator units
  MapCamera unlaid;
  unlaid.setFrameIntervalMs(10);
  EXPECT_TRUE(unlaid.fitBoundsWhenShown(box));
  EXPECT_FALSE(unlaid.animating());
  unlaid.setViewSize(QSizeF(400, 300));
  EXPECT_TRUE(unlaid.animating());
  clock.advance(500);
  EXPECT_NEAR(unlaid.focus().x(), 0.2, 1e-12);
  EXPECT_NEAR(unlaid.focus().y(), 0.25, 1e-12);
  const double fittedSmall = unlaid.scale();
  EXPECT_NEAR(fittedSmall * 0.2, 400 * 0.85, 1);  // the box fills the view but for a margin

  camera.setFrameIntervalMs(10);
  camera.setViewSize(QSizeF(400, 300));
  ASSERT_TRUE(camera.fitBoundsWhenShown(box));
  clock.advance(100);  // a quarter of the way
  camera.setViewSize(QSizeF(1600, 1000));
  clock.advance(500);
  EXPECT_FALSE(camera.animating());
  EXPECT_NEAR(camera.focus().x(), 0.2, 1e-12);
  EXPECT_NEAR(camera.focus().y(), 0.25, 1e-12);
  EXPECT_NEAR(camera.scale(), fittedSmall * 4, fittedSmall * 0.01);

  // Once landed, a new size keeps the scale.
  camera.setViewSize(QSizeF(800, 600));
  EXPECT_FALSE(camera.animating());
  EXPECT_NEAR(camera.scale(), fittedSmall * 4, fittedSmall * 0.01);

  // The user's own move drops it, and so does a newer move.
  struct Case {
    const char* name;
    std::function<void()> takeOver;
  };
  const Case cases[] = {
      {"a zoom", [&] { camera.zoomAt(QPointF(10, 10), 2); }},
      {"a newer move", [&] { camera.easeTo(QPointF(0.5, 0.5), 50); }},
  };
  for (const Case& c : cases) {
    camera.jumpTo({.focus = QPointF(0.7, 0.7), .scale = 10});
    ASSERT_TRUE(camera.fitBoundsWhenShown(box)) << c.name;
    clock.advance(100);
    c.takeOver();
    clock.advance(1000);
    const QPointF focus = camera.focus();
    const double scale = camera.scale();
    camera.setViewSize(QSizeF(1200, 900));
    EXPECT_FALSE(camera.animating()) << c.name;
    EXPECT_EQ(camera.focus(), focus) << c.name;
    EXPECT_EQ(camera.scale(), scale) << c.name;
    camera.setViewSize(QSizeF(800, 600));
  }
}

TEST_F(MapCameraTest, ZoomKeepsThePointUnderThePointer) {
  camera.jumpTo({.focus = QPointF(0.2, 0.1), .scale = 100, .bearing = 0.9});
  const QPointF p(730, 120);
  const QPointF before = camera.screenToMercator(p);
  camera.zoomAt(p, 1.5);
  EXPECT_DOUBLE_EQ(camera.scale(), 150);
  const QPointF after = camera.screenToMercator(p);
  EXPECT_NEAR(after.x(), before.x(), 1e-12);
  EXPECT_NEAR(after.y(), before.y(), 1e-12);
  EXPECT_TRUE(camera.interacting());
  EXPECT_EQ(frames, 1);
  clock.advance(150);  // quiet ends the interaction and asks for a full frame
  EXPECT_FALSE(camera.interacting());
  EXPECT_EQ(frames, 2);
}

TEST_F(MapCameraTest, EaseLandsOnTheTargetOnTheClock) {
  camera.jumpTo({.focus = QPointF(0, 0), .scale = 100, .bearing = 0.3});
  camera.setFrameIntervalMs(10);
  viewportChanges = 0;
  camera.easeTo({2, -4}, 400);
  EXPECT_TRUE(camera.animating());
  EXPECT_TRUE(camera.interacting());
  clock.advance(420);
  EXPECT_FALSE(camera.animating());
  EXPECT_FALSE(camera.interacting());
  EXPECT_NEAR(camera.focus().x(), 2, 1e-12);
  EXPECT_NEAR(camera.focus().y(), -4, 1e-12);
  EXPECT_NEAR(camera.scale(), 400, 1e-9);
  EXPECT_EQ(camera.bearing(), 0.3);
  EXPECT_EQ(viewportChanges, 42);  // one frame every 10 ms
  EXPECT_EQ(changes, 42);
  EXPECT_EQ(clock.pendingCount(), 0);

  // A move another view takes leaves the camera where it is.
  MapCameraHooks hooks;
  std::optional<QPointF> taken;
  hooks.takeMove = [&](QPointF focus, double) {
    taken = focus;
    return true;
  };
  camera.setHooks(std::move(hooks));
  camera.easeTo({5, 5}, 2e9);
  EXPECT_EQ(taken, QPointF(5, 5));
  EXPECT_FALSE(camera.animating());
  EXPECT_NEAR(camera.scale(), 400, 1e-9);
}

}  // namespace
