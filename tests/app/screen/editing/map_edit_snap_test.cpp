// Snapping on the map view: which layers offer candidates, the edited layer's live shape, the
// last snap, and the hover marker while sketching.
#include <gtest/gtest.h>

#include "features/editing/edit_session.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

// Checks how a Mercator point near layer geometry is pulled onto a vertex or edge, and what the
// render part remembers of it. The helpers build square layers and put an edit session on one of
// them. Tests then call _applySnap or drive _onHover, and read the outcome back from
// render()._hoverSnap, which both update. Distances are given in screen pixels and divided by the
// fixture's scale, so they hold only while the camera stays at that scale.
class MapEditSnap : public test::MapViewFixture {
protected:
  // A layer of one square [x, x + 0.01] × [30, 30.01] degrees.
  LRefPtr addSquare(const QString& id, double x) {
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(x, 30, x + 0.01, 30.01)}}));
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // The mode is set before _syncActiveTool so that the tool is synced against the new session and
  // its mode. The returned reference relies on the edit part's _editSession keeping the object
  // alive.
  EditSession& openSession(const LRefPtr& ref, EditMode mode) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    state().edit()._editSession = session;
    state().edit()._syncActiveTool();
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  // `px` screen pixels east of the Mercator point.
  QPointF east(QPointF m, double px) const { return m + QPointF(px / scale, 0); }

  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    state().camera().jumpTo({.focus = lngLatToMercator(110.005, 30.005), .scale = scale});
  }
  const double scale = 1e7;  // a 0.01° square is about 1,745 px wide
  const QPointF corner = lngLatToMercator(110, 30);
};

TEST_F(MapEditSnap, OnlyVisibleVectorLayersOfferCandidatesTopFirst) {
  const LRefPtr lower = addSquare("lower", 110);
  // The raster's bounds reach one Mercator unit around the corner, so it covers the probe point
  // and is left out for its type, not its position.
  addRaster("r", {corner.x() - 1, corner.y() - 1, corner.x() + 1, corner.y() + 1});
  addTile("t");
  const LRefPtr upper = addSquare("upper", 110);
  const QPointF p = east(corner, 5);

  QList<SnapLayerCandidates> c = edit()._snapLayerCandidates(p);
  // The squares coincide, so only the data pointers tell them apart; upper was inserted last and
  // therefore comes first.
  ASSERT_EQ(c.size(), 2);
  EXPECT_EQ(c[0].data, upper->layer()->data);
  EXPECT_EQ(c[1].data, lower->layer()->data);
  EXPECT_TRUE(c[0].index) << "packed layers are looked up through their index";
  EXPECT_EQ(edit()._applySnap(p), corner);
  EXPECT_EQ(state().render()._hoverSnap, (SnapResult{corner, SnapKind::vertex}));

  upper->setVisible(false);
  lower->setVisible(false);
  EXPECT_TRUE(edit()._snapLayerCandidates(p).isEmpty());
  EXPECT_EQ(edit()._applySnap(p), p);
  EXPECT_FALSE(state().render()._hoverSnap) << "the last snap is cleared";
}

TEST_F(MapEditSnap, OffOrNoScaleLeavesThePointAndClearsTheLastSnap) {
  addSquare("a", 110);
  const QPointF p = east(corner, 5);
  for (int variant = 0; variant < 2; ++variant) {
    // Each pass first makes a real snap, otherwise the cleared _hoverSnap below would prove
    // nothing.
    ASSERT_EQ(edit()._applySnap(p), corner);
    ASSERT_TRUE(state().render()._hoverSnap);
    if (variant == 0) edit()._snapConfig.enabled = false;
    if (variant == 1) state().camera().jumpTo({.scale = 0.0});
    EXPECT_EQ(edit()._applySnap(p), p) << variant;
    EXPECT_FALSE(state().render()._hoverSnap) << variant;
    edit()._snapConfig.enabled = true;
    state().camera().jumpTo({.scale = scale});
  }
}

TEST_F(MapEditSnap, TheEditedLayerSnapsToItsWorkingShape) {
  const LRefPtr ref = addSquare("a", 110);
  EditSession& session = openSession(ref, EditMode::createLine);
  // Move the square 100 px west.
  for (EditRing& ring : session.working[0].rings)
    for (EditPoint& q : ring) q.moveTo(q.x() - 100 / scale, q.y());
  // Runs after the points have moved, naming the changed feature by its index, 0.
  session.coverWorkingFeaturesTransient({0});

  // The probe lies 5 px from the moved corner but 95 px from the stored one.
  const QList<SnapLayerCandidates> c = edit()._snapLayerCandidates(east(corner, -95));
  ASSERT_EQ(c.size(), 1);
  EXPECT_FALSE(c[0].isPacked());
  const QPointF moved = east(corner, -100);
  const QPointF snapped = edit()._applySnap(east(corner, -95));
  EXPECT_NEAR(snapped.x(), moved.x(), 1e-12);
  EXPECT_NEAR(snapped.y(), moved.y(), 1e-12);
  // The stored corner is no candidate any more: it lies on the moved square's bottom edge.
  ASSERT_TRUE(state().render()._hoverSnap);
  EXPECT_EQ(state().render()._hoverSnap->kind, SnapKind::vertex);
  // At 3 px east of the stored corner the moved corner is 103 px away, so a segment result shows
  // that the stored vertex is gone.
  const std::optional<SnapResult> onEdge = edit()._snapAt(east(corner, 3));
  ASSERT_TRUE(onEdge);
  EXPECT_EQ(onEdge->kind, SnapKind::segment);
}

TEST_F(MapEditSnap, HoverWhileSketchingShowsWhereThePointWouldLand) {
  const LRefPtr ref = addSquare("a", 110);
  openSession(ref, EditMode::createPolygon);
  const QPointF screen = state().camera().mercatorToScreen(corner) + QPointF(4, -3);
  state().render()._onHover(screen);
  ASSERT_TRUE(state().render()._hoverSnap);
  EXPECT_NEAR(state().render()._hoverSnap->point.x(), corner.x(), 1e-12);
  EXPECT_NEAR(state().render()._hoverSnap->point.y(), corner.y(), 1e-12);
  // The total offset is now (44, -43) px, too far from the corner and its edges to snap, so the
  // marker must go.
  state().render()._onHover(screen + QPointF(40, -40));
  EXPECT_FALSE(state().render()._hoverSnap);
}

}  // namespace
}  // namespace terrakit
