// The edit overlay widget over the map: shown only while a session is open, no pointer
// input, repainting itself as the pointer moves without asking the map for a new render, and
// drawing the session into the map's picture.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "features/editing/edit_gestures.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_overlay.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

class MapEditOverlayTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    view->resize(800, 600);
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(110, 30, 110.01, 30.01)}}));
    ref = LRef::vector(std::make_shared<MapLayer>("a", "a", QColor(0, 0, 255), data));
    state().layers().insertOnTop(ref);
    state().camera().jumpTo({.focus = lngLatToMercator(110.005, 30.005), .scale = 1e5});
  }
  MapEditOverlay* overlay() { return view->canvas()->findChild<MapEditOverlay*>(); }
  EditSession& openSession(EditMode mode) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    state().setState([&] {
      state().edit()._editSession = session;
      state().edit()._syncActiveTool();
    });
    return *session;
  }
  LRefPtr ref;
};

TEST_F(MapEditOverlayTest, ShownWhileASessionIsOpenAndLetsThePointerThrough) {
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  MapEditOverlay* o = overlay();
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(o->isVisible());
  openSession(EditMode::select);
  EXPECT_TRUE(o->isVisible());
  EXPECT_EQ(o->geometry(), view->canvas()->rect());
  EXPECT_TRUE(o->testAttribute(Qt::WA_TransparentForMouseEvents));
  state().edit()._discardEdit();
  EXPECT_FALSE(o->isVisible());
}

TEST_F(MapEditOverlayTest, PointerMovesRepaintOnlyTheOverlay) {
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  openSession(EditMode::createLine);
  state().edit()._sketchPoints = {state().camera().screenToMercator({100, 100})};
  MapEditOverlay* o = overlay();
  // The pointer starts elsewhere: a move to where it already is (left there by an earlier
  // test) makes no event.
  QTest::mouseMove(view->canvas(), QPoint(20, 20));
  QCoreApplication::processEvents();
  const int paints = o->paintCount();
  const int renders = state().render().renderRequests();
  QTest::mouseMove(view->canvas(), QPoint(300, 250));
  EXPECT_TRUE(QTest::qWaitFor([&] { return o->paintCount() > paints; }, test::kHangGuardMs));
  EXPECT_EQ(state().render().renderRequests(), renders);

  // The rubber band reaches the pointer in the map's picture.
  const QImage shot = view->canvas()->grab().toImage();
  const QPointF mid = (QPointF(100, 100) + QPointF(300, 250)) / 2 * shot.devicePixelRatio();
  const QColor c = shot.pixelColor(mid.toPoint());
  EXPECT_GT(c.blue(), c.red() + 40) << c.name().toStdString();
}

TEST_F(MapEditOverlayTest, PainterFollowsTheState) {
  EXPECT_FALSE(MapEditOverlay::painterFor(state()).has_value());
  openSession(EditMode::select);
  EXPECT_TRUE(MapEditOverlay::painterFor(state()).has_value());
  EXPECT_FALSE(MapEditOverlay::boxPainterFor(state()).has_value());
  // A box being dragged gets its rubber band.
  state().setState([&] { state().edit()._vertexBox = {true, QPointF(10, 10), QPointF(60, 40)}; });
  EXPECT_TRUE(MapEditOverlay::boxPainterFor(state()).has_value());
  state().setState([&] { state().edit()._vertexBox = {}; });
  EXPECT_FALSE(MapEditOverlay::boxPainterFor(state()).has_value());
}

}  // namespace
}  // namespace terrakit
