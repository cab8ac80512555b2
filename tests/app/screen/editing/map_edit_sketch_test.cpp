// Taps while editing and the sketch: dispatch by mode, finishing with too few points, by a
// right click on the last point, the auxiliary buffer line, and precise points.
#include <gtest/gtest.h>

#include <cmath>

#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

class MapEditSketch : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    state().camera().jumpTo({.focus = lngLatToMercator(110.005, 30.005), .scale = 1e5});
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(110, 30, 110.01, 30.01)}}));
    ref = LRef::vector(std::make_shared<MapLayer>("a", "a", QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
  }
  EditSession& openSession(EditMode mode) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    edit()._editSession = session;
    edit()._syncActiveTool();
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }
  // Screen points well inside the square and off it.
  QPointF inside() const { return {400, 300}; }
  QPointF outside() const { return {20, 20}; }
  QPointF merc(QPointF screen) { return state().camera().screenToMercator(screen); }
  LRefPtr ref;
};

TEST_F(MapEditSketch, TapsBySessionMode) {
  // Mode none: the map's own pick takes the tap.
  openSession(EditMode::none);
  state().render()._onTap(inside());
  EXPECT_EQ(state().selection().ids(), (QList<int>{0}));
  EXPECT_FALSE(edit()._onEditTap(merc(inside())));

  // Select: a hit selects it; a Shift-tap on empty map clears the selection.
  EditSession& s = openSession(EditMode::select);
  state().render()._onTap(inside());
  EXPECT_EQ(s.selected, (QList<int>{0}));
  modifiers = Qt::ShiftModifier;
  state().render()._onTap(outside());
  EXPECT_TRUE(s.selected.isEmpty());
  modifiers = Qt::NoModifier;

  // Vertex mode: a tap near a corner selects the feature and that vertex.
  s.mode = EditMode::vertex;
  edit()._syncActiveTool();
  const QPointF corner = state().camera().mercatorToScreen(lngLatToMercator(110, 30));
  EXPECT_TRUE(edit()._onEditTap(merc(corner + QPointF(5, -5))));
  EXPECT_EQ(s.selected, (QList<int>{0}));
  EXPECT_EQ(s.vertexSelection, (QList<EditVertexRef>{{0, 0, 0}}));

  // Busy: refused with the busy text, and the tap goes no further.
  s.mode = EditMode::createLine;
  edit()._syncActiveTool();
  edit()._editBusy = true;
  EXPECT_TRUE(edit()._onEditTap(merc(inside())));
  EXPECT_EQ(toast(), QStringLiteral("正在处理几何编辑，请稍候"));
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  edit()._editBusy = false;

  // Sketching: the tap snaps onto the corner.
  state().render()._onTap(corner + QPointF(4, 3));
  ASSERT_EQ(edit()._sketchPoints.size(), 1);
  EXPECT_EQ(edit()._sketchPoints[0], lngLatToMercator(110, 30));

  // Placing a point adds a feature of the layer's type.
  s.mode = EditMode::createPoint;
  edit()._syncActiveTool();
  const int n = s.working.length();
  EXPECT_TRUE(edit()._onEditTap(merc(outside())));
  ASSERT_EQ(s.working.length(), n + 1);
  EXPECT_EQ(s.working[n].geometryType, s.geometryType);
  EXPECT_EQ(s.working[n].rings.value(0).size(), 1);
}

TEST_F(MapEditSketch, FinishingAPolygonNeedsThreePoints) {
  EditSession& s = openSession(EditMode::createPolygon);
  edit()._topologyLinking = false;
  const int n = s.working.length();
  edit()._sketchPoints = {merc({100, 100}), merc({200, 100})};
  edit()._finishEditSketch();
  EXPECT_EQ(edit()._sketchPoints.size(), 2) << "kept, nothing said";
  EXPECT_EQ(s.working.length(), n);
  // A right click within 2 px of the last point adds no duplicate; elsewhere it adds the point.
  edit()._finishSketchFromGesture({201, 101});
  EXPECT_EQ(edit()._sketchPoints.size(), 2);
  EXPECT_EQ(s.working.length(), n);
  edit()._finishSketchFromGesture({200, 200});
  ASSERT_EQ(s.working.length(), n + 1);
  EXPECT_EQ(s.working[n].rings.value(0).size(), 3);
  EXPECT_EQ(s.working[n].geometryType, QStringLiteral("Polygon"));
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  EXPECT_EQ(s.undoHistoryLabels().value(0), QStringLiteral("新建要素"));

  // With topology linking on the raw sketch is not added as it stands.
  edit()._topologyLinking = true;
  edit()._sketchPoints = {merc({100, 400}), merc({200, 400}), merc({200, 500})};
  edit()._finishEditSketch();
  EXPECT_EQ(s.working.length(), n + 1);
}

TEST_F(MapEditSketch, ABufferLineIsALineStringInAPolygonLayer) {
  EditSession& s = openSession(EditMode::bufferDrawLine);
  const int n = s.working.length();
  edit()._sketchPoints = {merc({100, 100}), merc({200, 100})};
  edit()._finishEditSketch();
  ASSERT_EQ(s.working.length(), n + 1);
  EXPECT_EQ(s.working[n].geometryType, QStringLiteral("LineString"));
  EXPECT_FALSE(state().layers().pendingChanges() != 0);
}

TEST_F(MapEditSketch, PrecisePoints) {
  openSession(EditMode::createLine);
  edit()._showPreciseSketchDialog();
  EXPECT_EQ(toast(), QStringLiteral("请先绘制一个起点"));
  EXPECT_FALSE(edit()._appendPreciseSketchPoint(100, 0, false));

  const QPointF start = lngLatToMercator(20, 60);
  edit()._sketchPoints = {start};
  ASSERT_TRUE(edit()._appendPreciseSketchPoint(100, 0));
  const QPointF east = edit()._sketchPoints.last();
  EXPECT_NEAR(east.x(), start.x() + 100 / (0.5 * 6378137), 1e-12);
  EXPECT_NEAR(east.y(), start.y(), 1e-15);
  ASSERT_TRUE(edit()._appendPreciseSketchPoint(100, -90));
  EXPECT_LT(edit()._sketchPoints.last().y(), east.y()) << "-90 points south";
  EXPECT_NEAR(edit()._sketchPoints.last().x(), east.x(), 1e-15);

  EXPECT_FALSE(edit()._appendPreciseSketchPoint(0, 0));
  EXPECT_EQ(toast(), QStringLiteral("距离或角度无效"));
  EXPECT_FALSE(edit()._appendPreciseSketchPoint(1e-20, 0));
  EXPECT_EQ(toast(), QStringLiteral("距离过短，未添加点"));
  edit()._setEditMode(EditMode::select);
  EXPECT_FALSE(edit()._appendPreciseSketchPoint(10, 0));
  EXPECT_EQ(toast(), QStringLiteral("当前没有可追加的草图"));
  EXPECT_EQ(edit()._sketchPoints.size(), 0);
}

}  // namespace
}  // namespace terrakit
