/*
 * Sends synthetic mouse, wheel and touchpad events to the canvas of a shown map view, or calls the
 * gesture handler directly where a pinch needs exact values, and reads the result from the camera,
 * the selection, the labels or the edit session. A press can become a tool's drag, a rotation, a
 * pan or a tap, and the tests pin down which one wins and what ends it. Quiet periods and long
 * presses are stepped with the fixture's clock, so their limits are checked to the millisecond.
 * The sketch tests put an edit session on top of the same setup; code that writes the session or
 * its mode directly must sync the active tool before sending events.
 */
#include "features/map/map_gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <numbers>

#include "features/editing/edit_session.h"
#include "features/map/map_empty_card.h"
#include "features/map/map_tool.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

constexpr double kPi = std::numbers::pi;

// A map view of 400 × 300 shown on screen; events go to its canvas as a mouse sends them.
class MapGesturesTest : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    view->resize(400, 300);
    view->show();
    // The tests give positions in pixels of a 400 × 300 view centred on (200, 150), so the canvas
    // must be laid out at that size before the first event.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
    canvas = view->canvas();
    ASSERT_EQ(state().camera().viewSize(), QSizeF(400, 300));
    bus.rotationLocked.setValue(false);
    // The preference setter of the shell: here it only moves the bus's notifier.
    MapViewParams p = bus.params();
    p.onRotationLockedChanged = [this](bool v) {
      // Keeps each value handed to the setter, so a test can check both how often it was called
      // and with what.
      storedLocks << v;
      bus.rotationLocked.setValue(v);
    };
    view->setParams(p);
  }

  // `button` is the one that changed and `buttons` those held after the event, which is why a
  // release passes a set without its own button. The event is delivered before the call returns,
  // so the state can be checked right after it.
  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, pos, canvas->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(canvas, &e);
  }
  // Press, move in steps, release.
  void drag(Qt::MouseButton button, QPointF from, QPointF to,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    mouse(QEvent::MouseButtonPress, from, button, button, mods);
    // The last step already reaches `to`, so the release adds no movement. The first lies a
    // quarter of the way along, which the pan test uses to work out where the pan began.
    for (int i = 1; i <= 4; ++i)
      mouse(QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::NoButton, button, mods);
    mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
  }
  // The pixel delta is left empty, so only the angle delta can drive the zoom, and the pointer is
  // at (100, 100) for each turn of the wheel.
  void wheel(QPoint angleDelta) {
    QWheelEvent e(QPointF(100, 100), canvas->mapToGlobal(QPointF(100, 100)), QPoint(), angleDelta,
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &e);
  }
  // What `value` means depends on the type: a scale increment for a zoom, degrees for a rotation.
  // Begin and end carry none.
  void gesture(Qt::NativeGestureType type, double value = 0, QPointF pos = {200, 150}) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, pos,
                          canvas->mapToGlobal(pos), canvas->mapToGlobal(pos), value, QPointF());
    QApplication::sendEvent(canvas, &e);
  }

  MapCanvas* canvas = nullptr;
  QList<bool> storedLocks;
};

// ---- Rotation ---------------------------------------------------------------------------------

TEST_F(MapGesturesTest, MiddleButtonDragRotatesAboutTheCentreKeepingItsStartPoint) {
  // From right of the centre to below it: a quarter turn clockwise.
  const QPointF start(300, 150);
  // The angle is measured about the view's centre, but the map point under the start is what stays
  // put, so it has to be read before the camera turns.
  const QPointF anchor = state().camera().screenToMercator(start);
  drag(Qt::MiddleButton, start, QPointF(200, 250));
  EXPECT_NEAR(state().camera().bearing(), kPi / 2, 1e-9);
  EXPECT_FALSE(state().camera().gestures().mouseRotating);
  EXPECT_FALSE(state().camera().gestures().dragRotating);
  // The map point where the drag began stays under the start point.
  const QPointF back = state().camera().mercatorToScreen(anchor);
  EXPECT_NEAR(back.x(), start.x(), 1e-6);
  EXPECT_NEAR(back.y(), start.y(), 1e-6);
  EXPECT_EQ(state().labels().placements(), 1);  // a rotation's end re-places the labels
}

TEST_F(MapGesturesTest, PrimaryDragRotatesOnlyWithAltOrControl) {
  drag(Qt::LeftButton, QPointF(300, 150), QPointF(200, 250));
  EXPECT_EQ(state().camera().bearing(), 0);  // a pan
  // The path that makes a quarter turn in the test above only moves the focus here.
  EXPECT_NE(state().camera().focus(), QPointF(0, 0));

  for (Qt::KeyboardModifier mod : {Qt::AltModifier, Qt::ControlModifier}) {
    // Each modifier starts again from north; otherwise the second drag would add its quarter turn
    // to the first.
    state().camera().jumpTo({.bearing = 0});
    drag(Qt::LeftButton, QPointF(300, 150), QPointF(200, 250), mod);
    EXPECT_NEAR(state().camera().bearing(), kPi / 2, 1e-9) << mod;
  }
  // The map's own key state counts as well.
  state().camera().jumpTo({.bearing = 0});
  // The drag below carries no modifier in its events, so this flag alone can make it rotate.
  state().camera().gestures().altDown = true;
  drag(Qt::LeftButton, QPointF(300, 150), QPointF(200, 250));
  EXPECT_NEAR(state().camera().bearing(), kPi / 2, 1e-9);
}

TEST_F(MapGesturesTest, NothingRotatesWhileLockedOrEditing) {
  canvas->gestures()._setRotationLocked(true);
  EXPECT_TRUE(state().camera().gestures().rotationLocked);
  // The setter was called once, through the params callback that the fixture installed.
  EXPECT_EQ(storedLocks, QList<bool>{true});
  drag(Qt::MiddleButton, QPointF(300, 150), QPointF(200, 250));
  drag(Qt::LeftButton, QPointF(300, 150), QPointF(200, 250), Qt::AltModifier);
  MapGestures& g = canvas->gestures();
  g.onScaleStart(QPointF(300, 150));
  // If it were not locked, the first update would start the rotation and the second would turn the
  // map by 0.9 - 0.5 = 0.4 radians.
  g.onScaleUpdate(QPointF(300, 150), 1.0, 0.5, 2);
  g.onScaleUpdate(QPointF(300, 150), 1.0, 0.9, 2);
  g.onScaleEnd();
  EXPECT_EQ(state().camera().bearing(), 0);

  // An edit session keeps the mouse from rotating (its drags edit instead).
  g._setRotationLocked(false);
  EXPECT_EQ(storedLocks, (QList<bool>{true, false}));
  // The lock is off again by now, so the session is what has to hold the rotation back.
  state().edit()._editSession = std::make_shared<EditSession>();
  drag(Qt::MiddleButton, QPointF(300, 150), QPointF(200, 250));
  drag(Qt::LeftButton, QPointF(300, 150), QPointF(200, 250), Qt::AltModifier);
  EXPECT_EQ(state().camera().bearing(), 0);
}

// A tool the map knows only as its active tool: it records what reaches it and takes what
// it is told to.
class RecordingTool : public MapTool {
public:
  // The answer given to the next press; with false the drag is left to the map.
  bool takesPress = true;
  // Handed out by allowsRotation, so a test can switch mouse rotation off while the tool stays
  // active.
  bool rotates = true;
  QList<QString> seen;

  bool pointerPress(const MapToolPoint& p) override {
    seen << QStringLiteral("press %1,%2").arg(p.screen.x()).arg(p.screen.y());
    // The answer to the press is also kept, and it decides whether the moves and the release that
    // follow are taken and recorded. A declined drag therefore leaves just its press in `seen`.
    return _holding = takesPress;
  }
  bool pointerMove(const MapToolPoint&) override {
    if (_holding) seen << QStringLiteral("move");
    return _holding;
  }
  bool pointerRelease() override {
    // Returning false leaves the release of a declined press to the map.
    if (!_holding) return false;
    seen << QStringLiteral("release");
    _holding = false;
    return true;
  }
  bool secondaryTap(const MapToolPoint& p) override {
    seen << QStringLiteral("secondary %1,%2").arg(p.screen.x()).arg(p.screen.y());
    return true;
  }
  bool allowsRotation() const override { return rotates; }

private:
  bool _holding = false;
};

TEST_F(MapGesturesTest, TheActiveToolGetsThePointerBeforeTheMap) {
  RecordingTool tool;
  state().setActiveTool(&tool);
  const QPointF focus = state().camera().focus();

  // A drag the tool takes never pans; its moves and its release go to the tool.
  drag(Qt::LeftButton, QPointF(100, 100), QPointF(180, 140));
  ASSERT_FALSE(tool.seen.isEmpty());
  EXPECT_EQ(tool.seen.first(), QStringLiteral("press 100,100"));
  EXPECT_TRUE(tool.seen.contains(QStringLiteral("move")));
  EXPECT_EQ(tool.seen.last(), QStringLiteral("release"));
  // Exact equality: not even the first step of a taken drag may reach the camera.
  EXPECT_EQ(state().camera().focus(), focus);

  // A drag it leaves pans the map.
  tool.takesPress = false;
  tool.seen.clear();
  drag(Qt::LeftButton, QPointF(100, 100), QPointF(180, 140));
  // The tool is asked first even when it declines; the drag moves on to the map only after that
  // answer.
  EXPECT_EQ(tool.seen, QList<QString>{QStringLiteral("press 100,100")});
  EXPECT_NE(state().camera().focus(), focus);

  // A right click is the tool's; a tool that keeps the map north-up stops mouse rotation.
  tool.seen.clear();
  // Press and release share one position, so this counts as a click. It arrives as a secondary tap
  // with no ordinary press recorded before it.
  mouse(QEvent::MouseButtonPress, {150, 80}, Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, {150, 80}, Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(tool.seen, QList<QString>{QStringLiteral("secondary 150,80")});
  // The same middle drag runs twice with only this answer changed, so the answer alone decides
  // whether the map turns.
  tool.rotates = false;
  drag(Qt::MiddleButton, QPointF(300, 150), QPointF(200, 250));
  EXPECT_EQ(state().camera().bearing(), 0);
  tool.rotates = true;
  drag(Qt::MiddleButton, QPointF(300, 150), QPointF(200, 250));
  EXPECT_NE(state().camera().bearing(), 0);

  // `tool` ends with this test while the state was given its address, so the active tool is synced
  // while the object still exists.
  state().edit()._syncActiveTool();
}

TEST_F(MapGesturesTest, ARotationEndingNearAQuarterTurnLandsOnIt) {
  // 88°: snapped to 90°; 80°: kept.
  const auto rotateTo = [&](double degrees) {
    state().camera().jumpTo({.bearing = 0});
    // The end point lies on a circle of 100 px about the centre, at the wanted angle from the
    // start point at 0°. For 88° that is about (203.5, 249.9).
    const double a = degrees * kPi / 180;
    drag(Qt::MiddleButton, QPointF(300, 150),
         QPointF(200 + 100 * std::cos(a), 150 + 100 * std::sin(a)));
    return state().camera().bearing();
  };
  EXPECT_DOUBLE_EQ(rotateTo(88), kPi / 2);
  // 2.5° away from the quarter turn still snaps, in the negative direction as well, while the 10°
  // of the next case does not.
  EXPECT_DOUBLE_EQ(rotateTo(-92.5), -kPi / 2);
  EXPECT_NEAR(rotateTo(80), 80 * kPi / 180, 1e-9);
}

TEST_F(MapGesturesTest, MouseRotationEndsWithItsButtonNotWithTheModifier) {
  mouse(QEvent::MouseButtonPress, {300, 150}, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
  EXPECT_TRUE(state().camera().gestures().mouseRotating);
  // Alt let go: the rotation goes on.
  mouse(QEvent::MouseMove, {200, 250}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(state().camera().gestures().mouseRotating);
  EXPECT_NEAR(state().camera().bearing(), kPi / 2, 1e-9);
  mouse(QEvent::MouseButtonRelease, {200, 250}, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(state().camera().gestures().mouseRotating);

  // A middle-button rotation ends when the middle button is let go, even if another is held.
  mouse(QEvent::MouseButtonPress, {300, 150}, Qt::MiddleButton, Qt::MiddleButton);
  mouse(QEvent::MouseButtonPress, {300, 150}, Qt::RightButton, Qt::MiddleButton | Qt::RightButton);
  EXPECT_TRUE(state().camera().gestures().mouseRotating);
  // The right button is still in the held set, so an end that waited for all buttons to be up
  // would leave the map rotating here.
  mouse(QEvent::MouseButtonRelease, {300, 150}, Qt::MiddleButton, Qt::RightButton);
  EXPECT_FALSE(state().camera().gestures().mouseRotating);
  mouse(QEvent::MouseButtonRelease, {300, 150}, Qt::RightButton, Qt::NoButton);
}

TEST_F(MapGesturesTest, LockingDuringAMouseRotationStopsIt) {
  mouse(QEvent::MouseButtonPress, {300, 150}, Qt::MiddleButton, Qt::MiddleButton);
  // The change comes in through the bus, not through this canvas's handler, and has to stop a
  // rotation whose button is still down.
  bus.rotationLocked.setValue(true);  // e.g. from the compass menu of another view
  EXPECT_FALSE(state().camera().gestures().mouseRotating);
  mouse(QEvent::MouseMove, {200, 250}, Qt::NoButton, Qt::MiddleButton);
  // No move came before the lock, so the bearing must still be exactly zero after this one.
  EXPECT_EQ(state().camera().bearing(), 0);
  mouse(QEvent::MouseButtonRelease, {200, 250}, Qt::MiddleButton, Qt::NoButton);
}

// ---- Pinch and pan ----------------------------------------------------------------------------

TEST_F(MapGesturesTest, ASlightTwistOnlyZoomsThenRotationFollowsWithoutAJump) {
  // Away from the centre on purpose: a zoom about the middle of the view would shift this point
  // and fail the checks below.
  const QPointF p(250, 120);
  const QPointF anchor = state().camera().screenToMercator(p);
  const double k0 = state().camera().scale();
  MapGestures& g = canvas->gestures();
  g.onScaleStart(p);
  // 0.03 radians stays below the twist threshold and the -0.04 further down passes it, so this
  // update may only zoom.
  g.onScaleUpdate(p, 2.0, 0.03, 2);
  EXPECT_EQ(state().camera().bearing(), 0);
  EXPECT_DOUBLE_EQ(state().camera().scale(), 2 * k0);
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
  // The focal point keeps its map point.
  QPointF s = state().camera().mercatorToScreen(anchor);
  EXPECT_NEAR(s.x(), p.x(), 1e-6);
  EXPECT_NEAR(s.y(), p.y(), 1e-6);

  g.onScaleUpdate(p, 2.0, -0.04, 2);  // past the threshold: rotation starts here, at zero
  EXPECT_TRUE(state().camera().gestures().pinchRotating);
  EXPECT_EQ(state().camera().bearing(), 0);
  // Rotation values are totals since the start of the gesture. The -0.04 at which turning began is
  // taken off, so the bearing is -0.24 + 0.04 = -0.2 and the map does not jump by the threshold.
  g.onScaleUpdate(p, 2.0, -0.24, 2);
  EXPECT_NEAR(state().camera().bearing(), -0.2, 1e-12);
  s = state().camera().mercatorToScreen(anchor);
  EXPECT_NEAR(s.x(), p.x(), 1e-6);
  EXPECT_NEAR(s.y(), p.y(), 1e-6);
  g.onScaleEnd();
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
  // The labels are placed once for the whole pinch, not once per update.
  EXPECT_EQ(state().labels().placements(), 1);
}

TEST_F(MapGesturesTest, TouchpadPinchAndRotateGestures) {
  const double k0 = state().camera().scale();
  gesture(Qt::BeginNativeGesture);
  // The value is added to 1, so 0.5 zooms by a factor of 1.5.
  gesture(Qt::ZoomNativeGesture, 0.5);
  gesture(Qt::RotateNativeGesture, 1.5);  // degrees: below the threshold
  EXPECT_DOUBLE_EQ(state().camera().scale(), 1.5 * k0);
  EXPECT_EQ(state().camera().bearing(), 0);
  gesture(Qt::RotateNativeGesture, 10);
  // Touchpad angles are increments, unlike the totals of onScaleUpdate. 1.5 + 10 = 11.5° passes
  // the threshold and becomes the zero, and these 20° bring the sum to 31.5°, so the bearing is
  // 31.5 - 11.5 = 20°.
  gesture(Qt::RotateNativeGesture, 20);
  EXPECT_NEAR(state().camera().bearing(), 20 * kPi / 180, 1e-12);
  gesture(Qt::EndNativeGesture);
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
}

TEST_F(MapGesturesTest, LockingDuringAPinchStopsTheRotationAndKeepsZooming) {
  MapGestures& g = canvas->gestures();
  const QPointF p(200, 150);
  g.onScaleStart(p);
  g.onScaleUpdate(p, 1.0, 0.1, 2);
  g.onScaleUpdate(p, 1.0, 0.3, 2);
  const double turned = state().camera().bearing();
  // Turning began at 0.1, so a total of 0.3 gives 0.2.
  EXPECT_NEAR(turned, 0.2, 1e-12);
  bus.rotationLocked.setValue(true);
  EXPECT_FALSE(state().camera().gestures().pinchRotating);
  // Under the lock the 0.6 is ignored and the turn made so far is taken back, while the scale
  // still follows: 3 × the starting 100.
  g.onScaleUpdate(p, 3.0, 0.6, 2);
  EXPECT_DOUBLE_EQ(state().camera().bearing(), 0);  // the gesture's start bearing
  EXPECT_DOUBLE_EQ(state().camera().scale(), 300);
  g.onScaleEnd();
}

TEST_F(MapGesturesTest, PrimaryDragPansTheMapUnderThePointer) {
  const QPointF from(100, 100), to(160, 60);
  const QPointF grabbed = state().camera().screenToMercator(from);
  drag(Qt::LeftButton, from, to);
  // The first step, to (115, 90), is about 18 px away and passes the slop, so the pan starts
  // there. The grabbed point therefore ends 115 - 100 = 15 px to the left of the pointer, at x =
  // 145.
  const QPointF s = state().camera().mercatorToScreen(grabbed);
  // The pan starts once the pointer left the slop, from where it was then.
  EXPECT_NEAR(s.x() - to.x(), from.x() - (from + (to - from) * 0.25).x(), 1e-6);
  EXPECT_GT(state().render().renderRequests(), 0);
  EXPECT_TRUE(state().camera().interacting());
  // One millisecond short of the quiet period, to pin its length from both sides.
  clock.advance(149);
  EXPECT_TRUE(state().camera().interacting());
  clock.advance(1);  // 150 ms of quiet
  EXPECT_FALSE(state().camera().interacting());
}

// ---- Wheel --------------------------------------------------------------------------------------

TEST_F(MapGesturesTest, WheelZoomsAboutThePointerAndHorizontalOnlyZoomsOut) {
  const QPointF grabbed = state().camera().screenToMercator(QPointF(100, 100));
  wheel(QPoint(0, 120));  // away from the user: in
  EXPECT_NEAR(state().camera().scale(), 100 * 1.15, 1e-9);
  // A step back divides by the same 1.15, so one step in and one out return to the starting scale.
  wheel(QPoint(0, -120));
  EXPECT_NEAR(state().camera().scale(), 100, 1e-9);
  // With no vertical part the map zooms out, even though this delta is positive.
  wheel(QPoint(120, 0));
  EXPECT_NEAR(state().camera().scale(), 100 / 1.15, 1e-9);
  // Checked after all three steps, so drift in any one of them would show here.
  const QPointF s = state().camera().mercatorToScreen(grabbed);
  EXPECT_NEAR(s.x(), 100, 1e-6);
  EXPECT_NEAR(s.y(), 100, 1e-6);
}

// ---- Taps, hover -----------------------------------------------------------------------------

TEST_F(MapGesturesTest, TapSelectsTheFeatureUnderIt) {
  auto layer = test::screenLayer({{test::screenBox(100, 100, 200, 200)}}, QStringLiteral("Polygon"),
                                 Qt::blue, QSizeF(400, 300));
  // The box was laid out in screen pixels for this scale and view size; at another scale the tap
  // at (150, 150) would not be sure to hit it.
  state().camera().jumpTo({.scale = test::kPaintScale});
  auto ref = LRef::vector(layer);
  state().layers().insertOnTop(ref);
  mouse(QEvent::MouseButtonPress, {150, 150}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {150, 150}, Qt::LeftButton, Qt::NoButton);
  // One tap sets three things: the selected layer, the feature's index in it, and the active entry
  // of the list.
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().ids(), QList<int>{0});
  EXPECT_EQ(state().layers().active(), ref);

  // The pointer over the map, clear of the selection's attribute panel that now floats over it.
  QPointF free(-1, -1);
  for (QPointF p : {QPointF(150, 150), QPointF(20, 280), QPointF(380, 280), QPointF(20, 20)}) {
    // A child widget at a point would take the pointer there, so the first uncovered candidate is
    // used. If all are covered, `free` stays negative and the assertion below stops the test.
    if (!canvas->childAt(p.toPoint())) {
      free = p;
      break;
    }
  }
  ASSERT_GE(free.x(), 0);
  mouse(QEvent::MouseMove, free, Qt::NoButton, Qt::NoButton);
  ASSERT_TRUE(state().readout().pointerLng.has_value());
  // The position readout must not keep showing the last point once the pointer has left the
  // canvas.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(canvas, &leave);
  EXPECT_FALSE(state().readout().pointerLng.has_value());
}

// ---- Finishing a sketch by gesture ----------------------------------------------------------

class MapSketchGesturesTest : public MapGesturesTest {
protected:
  void SetUp() override {
    MapGesturesTest::SetUp();
    // Far from every drawn point, so nothing snaps.
    auto layer = test::screenLayer({{test::screenBox(360, 260, 390, 290)}},
                                   QStringLiteral("Polygon"), Qt::blue, QSizeF(400, 300));
    // Puts the box at the pixels it was given in, the lower right corner, away from the points the
    // tests click.
    state().camera().jumpTo({.scale = test::kPaintScale});
    state().layers().insertOnTop(LRef::vector(layer));
    session = std::make_shared<EditSession>(layer);
    session->beginAsync();
    session->mode = EditMode::createLine;
    state().edit()._editSession = session;
    // The session and its mode were written straight into the state, so the tool that receives the
    // pointer has to be brought into line by hand.
    state().edit()._syncActiveTool();
  }
  void click(QPointF p, Qt::MouseButton button = Qt::LeftButton) {
    mouse(QEvent::MouseButtonPress, p, button, button);
    mouse(QEvent::MouseButtonRelease, p, button, Qt::NoButton);
  }
  QList<QPointF> sketch() { return state().edit()._sketchPoints; }
  // The points of the last working feature, on screen.
  QList<QPointF> lastFeature() {
    QList<QPointF> out;
    // Converted back to pixels, so the result can be compared with the clicked positions. A
    // finished sketch is expected at the end of the working features.
    for (const EditPoint& q : session->working[session->working.length() - 1].rings.value(0))
      out << state().camera().mercatorToScreen(q.toPointF());
    return out;
  }
  static void expectPoints(const QList<QPointF>& got, const QList<QPointF>& want) {
    // Guards the indexing below. A failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x(), want[i].x(), 1e-6) << i;
      EXPECT_NEAR(got[i].y(), want[i].y(), 1e-6) << i;
    }
  }
  std::shared_ptr<EditSession> session;
};

TEST_F(MapSketchGesturesTest, ARightClickFinishesTheSketchAtItsPosition) {
  const int n = session->working.length();
  click({50, 50});
  click({100, 50});
  ASSERT_EQ(sketch().size(), 2);
  // The right click adds its own position as the last point before finishing, so two clicks and
  // this one give a line of three points.
  click({150, 80}, Qt::RightButton);
  ASSERT_EQ(session->working.length(), n + 1);
  expectPoints(lastFeature(), {{50, 50}, {100, 50}, {150, 80}});
  EXPECT_TRUE(sketch().isEmpty());

  // A right button that moves away before its release is no click.
  click({50, 150});
  mouse(QEvent::MouseButtonPress, {100, 150}, Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseMove, {160, 150}, Qt::NoButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, {160, 150}, Qt::RightButton, Qt::NoButton);
  // 60 px lie between press and release, so no feature is added and the one point clicked at (50,
  // 150) stays in the sketch.
  EXPECT_EQ(session->working.length(), n + 1);
  EXPECT_EQ(sketch().size(), 1);

  // Outside a sketch mode a right click finishes nothing.
  state().edit()._setEditMode(EditMode::select);
  click({100, 150}, Qt::RightButton);
  EXPECT_EQ(session->working.length(), n + 1);
}

TEST_F(MapSketchGesturesTest, ALongPressFinishesWhereItIsReleased) {
  const int n = session->working.length();
  click({50, 50});
  const QPointF focus = state().camera().focus();
  mouse(QEvent::MouseButtonPress, {100, 50}, Qt::LeftButton, Qt::LeftButton);
  clock.advance(499);
  // One pixel of movement just before the limit neither cancels the press nor starts its time
  // again: the next millisecond completes the 500.
  mouse(QEvent::MouseMove, {101, 50}, Qt::NoButton, Qt::LeftButton);  // within the slop
  clock.advance(1);
  // Recognised: moving on does not pan, and the release finishes the sketch there.
  mouse(QEvent::MouseMove, {130, 60}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(state().camera().focus(), focus);
  mouse(QEvent::MouseButtonRelease, {130, 60}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(session->working.length(), n + 1);
  // The line ends where the button was released, (130, 60), not at the press at (100, 50).
  expectPoints(lastFeature(), {{50, 50}, {130, 60}});

  // Moving past the slop before the time is a pan: nothing is finished, no point is added.
  click({50, 100});
  mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  // 10 px is past the slop, so the press has become a pan and the second that follows must not
  // turn it into a long press.
  mouse(QEvent::MouseMove, {110, 100}, Qt::NoButton, Qt::LeftButton);
  clock.advance(1000);
  mouse(QEvent::MouseMove, {130, 100}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {130, 100}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(session->working.length(), n + 1);
  EXPECT_EQ(sketch().size(), 1);
  EXPECT_NE(state().camera().focus(), focus);

  // Released early it stays a tap: one more sketch point.
  mouse(QEvent::MouseButtonPress, {100, 120}, Qt::LeftButton, Qt::LeftButton);
  clock.advance(499);
  mouse(QEvent::MouseButtonRelease, {100, 120}, Qt::LeftButton, Qt::NoButton);
  // Runs well past the long-press time after the release, so a timer left running would show up as
  // a finished sketch. The two points are (50, 100) and this tap.
  clock.advance(1000);
  EXPECT_EQ(sketch().size(), 2);
  EXPECT_EQ(session->working.length(), n + 1);
}

TEST_F(MapSketchGesturesTest, OutsideASketchModeALongStillPressIsATap) {
  session->mode = EditMode::select;
  // The mode was set on the session directly, so without this the sketch mode's tool could still
  // be the one that gets the press.
  state().edit()._syncActiveTool();
  // The middle of the box drawn at (360, 260) to (390, 290), the layer's only feature. Held for
  // four times the long-press time, it is still selected on release.
  mouse(QEvent::MouseButtonPress, {375, 275}, Qt::LeftButton, Qt::LeftButton);
  clock.advance(2000);
  mouse(QEvent::MouseButtonRelease, {375, 275}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(session->selected, QList<int>{0});
}

// ---- Viewport and overlays ----------------------------------------------------------------------

TEST_F(MapGesturesTest, ResizeWithReadBackSettlesFor250MsAfterTheLastChange) {
  state().render()._readbackOutput = true;
  view->resize(500, 300);
  EXPECT_EQ(state().camera().viewSize(), QSizeF(500, 300));
  EXPECT_TRUE(state().render()._resizeSettling);
  clock.advance(200);
  view->resize(520, 320);
  clock.advance(200);
  // 400 ms after the first resize but only 200 after the second, so still settling: each change
  // starts the 250 ms again.
  EXPECT_TRUE(state().render()._resizeSettling);
  // Counted just before the wait runs out, so the increase checked below belongs to the end of
  // settling.
  const int before = state().render().renderRequests();
  clock.advance(50);
  EXPECT_FALSE(state().render()._resizeSettling);
  EXPECT_GT(state().render().renderRequests(), before);

  // Without read-back there is nothing to settle.
  state().render()._readbackOutput = false;
  view->resize(400, 300);
  EXPECT_FALSE(state().render()._resizeSettling);
}

TEST_F(MapGesturesTest, EmptyMapCardShowsOnlyOnAnEmptyFlatMapOfAtLeast280Px) {
  MapEmptyCard* card = canvas->emptyCard();
  EXPECT_TRUE(card->isVisible());
  // A square of 2 px about the view's centre (200, 150); the card only has to cover it, not to be
  // centred to the pixel.
  EXPECT_TRUE(card->geometry().intersects(QRect(199, 149, 2, 2)));  // centred
  EXPECT_EQ(card->openFileButton()->text(), QStringLiteral("选择文件"));

  // The flag is written directly and tells no one, so setState has to follow for the canvas to
  // look at it again.
  state().terrain3D()._terrain3DOn = true;
  state().setState();
  EXPECT_FALSE(card->isVisible());
  state().terrain3D()._terrain3DOn = false;
  state().setState();
  EXPECT_TRUE(card->isVisible());

  // 279 and 280 are the two sides of the height limit; the card has to come back as soon as the
  // view is tall enough.
  view->resize(400, 279);
  EXPECT_FALSE(card->isVisible());
  view->resize(400, 280);
  EXPECT_TRUE(card->isVisible());

  // The layer is added inside setState, so the card is updated by the same call that ends the
  // empty map.
  state().setState([&] { addVector(QStringLiteral("1")); });
  EXPECT_FALSE(card->isVisible());
}

}  // namespace
