// Edit gestures on the map view: drags of features and vertices, the box selections and
// deleting the selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>
#include <limits>

#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

// The fixture uses this one size for the camera and for packing the test layers. Both must agree,
// or the pixel positions in the tests no longer match the features on screen.
constexpr QSizeF kView(400, 300);

// Stands given in screen pixels of a 400 × 300 view at 1,000 px per map unit: A, B and C
// meet at the corner (200, 150); A and B share the edge x = 200 above it.
class MapEditDrag : public test::MapViewFixture {
protected:
  void SetUp() override {
    // The base set-up comes first, then the camera. With the focus at (0, 0), the map origin lies
    // at the view's centre (200, 150), which is also the corner the three stands share.
    MapViewFixture::SetUp();
    state().camera().setViewSize(kView);
    state().camera().jumpTo({.focus = QPointF(0, 0), .scale = test::kPaintScale});
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }

  // By default the features are A = 0, B = 1 and C = 2. Each ring has five points, running from
  // the top left by way of the top right and back to the start, so the shared corner is point 2 of
  // A, 3 of B and 1 of C.
  LRefPtr addStands(
      const std::vector<test::ScreenFeature>& features = {{test::screenBox(100, 50, 200, 150)},
                                                          {test::screenBox(200, 50, 300, 150)},
                                                          {test::screenBox(100, 150, 200, 250)}},
      const QString& type = QStringLiteral("Polygon")) {
    const QString id = QStringLiteral("s%1").arg(++_layerCount);
    auto ref = LRef::vector(std::make_shared<MapLayer>(
        id, id, QColor(Qt::blue), test::screenLayerData(features, type, kView)));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Puts a session straight into the edit part, without the user's steps. The mode is set before
  // the tool is synced, because the tool follows from it. The edit part keeps the session, and a
  // second call replaces it, so don't use the reference from an earlier call after that.
  EditSession& openSession(EditMode mode, const LRefPtr& ref) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    edit()._editSession = session;
    edit()._syncActiveTool();
    return *session;
  }
  EditSession& openStands(EditMode mode) { return openSession(mode, addStands()); }
  EditSession& session() { return *edit()._editSession; }

  QPointF screenOf(int f, int r, int v) {
    return state().camera().mercatorToScreen(session().working[f].rings[r][v].toPointF());
  }
  // The ring of a working feature on screen, rounded to 1e-3 px (the packed float32 coordinates
  // are some 1e-6 px off).
  QList<QPointF> ring(int f, int r = 0) {
    // Rounding lets the tests compare with whole pixels by plain equality: 199.999999 becomes 200.
    QList<QPointF> out;
    for (const EditPoint& p : session().working[f].rings[r]) {
      const QPointF s = state().camera().mercatorToScreen(p.toPointF());
      out << QPointF(std::round(s.x() * 1e3) / 1e3, std::round(s.y() * 1e3) / 1e3);
    }
    return out;
  }
  // Collects the stored coordinates of all working features without rounding, so comparing two
  // results shows any change, including a point added or removed.
  QList<QList<EditRing>> allRings() {
    QList<QList<EditRing>> out;
    for (int i = 0; i < session().working.length(); ++i) out << session().working[i].rings;
    return out;
  }
  void drag(QPointF from, QPointF to) {
    // Calls the edit part directly, so no mouse event or pan is involved. A failed ASSERT here
    // leaves only this helper, and the calling test runs on. The halfway update makes each drag
    // take more than one step.
    ASSERT_TRUE(edit()._tryBeginEditDrag(from));
    edit()._updateEditDrag((from + to) / 2);
    edit()._updateEditDrag(to);
    edit()._endEditDrag();
  }
  // A drag through the map canvas, as the mouse sends it.
  void canvasDrag(QPointF from, QPointF to) {
    QWidget* canvas = view->canvas();
    const auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButton b, Qt::MouseButtons bs) {
      // Takes the keys from the fixture's `modifiers`, so a test sets that member before it drags.
      QMouseEvent e(type, pos, canvas->mapToGlobal(pos), b, bs, modifiers);
      QApplication::sendEvent(canvas, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Four moves at the quarter points, the last one exactly on `to`. As in real mouse moves, no
    // button is the cause of the event while the left one is held.
    for (int i = 1; i <= 4; ++i)
      send(QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  // Sends press and release at the same point, without modifiers whatever the fixture's
  // `modifiers` say.
  void rightClick(QPointF pos) {
    QWidget* canvas = view->canvas();
    QMouseEvent press(QEvent::MouseButtonPress, pos, canvas->mapToGlobal(pos), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, canvas->mapToGlobal(pos), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &release);
  }
  QStringList labels() { return session().undoHistoryLabels(); }

private:
  // Numbers the layers, so tests that add stands more than once get a new id each time: s1, s2 and
  // so on.
  int _layerCount = 0;
};

// ---- Drags -----------------------------------------------------------------------------------

TEST_F(MapEditDrag, ACornerSharedByThreeMovesTogetherAsOneStep) {
  EditSession& s = openStands(EditMode::vertex);
  const auto before = allRings();
  // The press is 1 px off the corner on both axes, yet the corner ends at (220, 170) and not at
  // (221, 171): a grabbed vertex goes to the pointer and does not keep the offset of the press.
  drag({199, 149}, {220, 170});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("拓扑移点")});
  EXPECT_EQ(ring(0)[2], QPointF(220, 170));
  EXPECT_EQ(ring(1)[3], QPointF(220, 170));
  EXPECT_EQ(ring(2)[1], QPointF(220, 170));
  EXPECT_TRUE(s.transientCovers.empty());
  EXPECT_FALSE(edit()._editDrag.dragging);
  // A single undo has to bring back all three features, which shows that the linked move is one
  // history entry.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(allRings(), before);
}

TEST_F(MapEditDrag, WithoutLinkingOnlyTheGrabbedVertexMovesAndRingsStayClosed) {
  openStands(EditMode::vertex);
  // With linking off, the same press moves A's copy of the corner, and the copies in B and C stay
  // at (200, 150).
  edit()._topologyLinking = false;
  drag({199, 149}, {220, 170});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("编辑顶点")});
  EXPECT_EQ(ring(0)[2], QPointF(220, 170));
  EXPECT_EQ(ring(1)[3], QPointF(200, 150));
  EXPECT_EQ(ring(2)[1], QPointF(200, 150));
  // The first point of a closed ring takes its closing copy along.
  drag({101, 51}, {80, 30});
  EXPECT_EQ(ring(0).first(), QPointF(80, 30));
  EXPECT_EQ(ring(0).last(), QPointF(80, 30));
}

TEST_F(MapEditDrag, MoveDragsTheFeatureAndABackAndForthRecordsNothing) {
  EditSession& s = openStands(EditMode::move);
  // C is selected on purpose while the press falls inside A, to show that the pointer and not the
  // selection decides what moves. The offset (30, 20) takes A's first corner from (100, 50) to
  // (130, 70).
  s.selectOnly(2);
  drag({150, 100}, {180, 120});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("移动要素")});
  EXPECT_EQ(ring(0)[0], QPointF(130, 70));
  EXPECT_EQ(ring(2)[0], QPointF(100, 150)) << "only the feature under the pointer moves";
  EXPECT_EQ(s.selected, QList<int>{2}) << "the selection is not changed";

  // A now spans x = 130 to 230, so (250, 100) lies in B alone. The drag returns to its start, the
  // total offset is zero, and the history keeps its one entry.
  ASSERT_TRUE(edit()._tryBeginEditDrag({250, 100}));
  edit()._updateEditDrag({270, 90});
  edit()._updateEditDrag({250, 100});
  edit()._endEditDrag();
  EXPECT_EQ(labels().size(), 1);
  EXPECT_EQ(ring(1)[0], QPointF(200, 50));
  EXPECT_FALSE(edit()._tryBeginEditDrag({350, 280})) << "empty map";
}

TEST_F(MapEditDrag, CanvasDragsEditAndPanOnEmptyMap) {
  openStands(EditMode::move);
  // The first move arrives at x = 155, already 5 px from the press. The feature must still travel
  // the full 20 px, so the offset counts from the press and not from that move.
  canvasDrag({150, 100}, {170, 100});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("移动要素")});
  EXPECT_EQ(state().camera().focus(), QPointF(0, 0)) << "an edit drag does not pan";
  EXPECT_EQ(ring(0)[0], QPointF(120, 50)) << "the feature follows from where it was pressed";
  // No stand lies under (350, 280), so the same gesture moves the camera and adds no edit.
  canvasDrag({350, 280}, {330, 280});
  EXPECT_NE(state().camera().focus(), QPointF(0, 0));
  EXPECT_EQ(labels().size(), 1);
}

TEST_F(MapEditDrag, AGrabbedSegmentTakesANewVertexThatTheNeighbourSharesToo) {
  EditSession& s = openStands(EditMode::vertex);
  s.selectOnly(1);
  // The press is 5 px from the shared edge and 50 px from its ends, so it takes the segment and
  // not a corner. In B the new point goes into the closing segment as index 4, in A between the
  // right-hand corners as index 2.
  drag({205, 100}, {230, 100});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("拓扑移点")});
  EXPECT_EQ(ring(1),
            (QList<QPointF>{{200, 50}, {300, 50}, {300, 150}, {200, 150}, {230, 100}, {200, 50}}));
  EXPECT_EQ(ring(0),
            (QList<QPointF>{{100, 50}, {200, 50}, {230, 100}, {200, 150}, {100, 150}, {100, 50}}));
  // Without linking only the primary feature takes it.
  ASSERT_TRUE(s.undo());
  // Drags the same edge with linking off: B grows from five points to six and A keeps its five, so
  // the two no longer share the new vertex.
  edit()._topologyLinking = false;
  s.selectOnly(1);
  drag({205, 80}, {210, 80});
  EXPECT_EQ(labels().value(0), QStringLiteral("编辑顶点"));
  EXPECT_EQ(ring(1).size(), 6);
  EXPECT_EQ(ring(0).size(), 5);
  // With the multi-select modifier a segment starts nothing.
  modifiers = Qt::ShiftModifier;
  s.selectOnly(1);
  // The point is 5 px from B's right edge x = 300, near enough to grab a segment as above, so the
  // refusal comes from the modifier.
  EXPECT_FALSE(edit()._tryBeginEditDrag({295, 100}));
}

TEST_F(MapEditDrag, SelectedVerticesMoveByTheSameOffset) {
  // Snapping would pull the pointer onto the stands' other corners here.
  edit()._snapConfig.enabled = false;
  struct Case {
    bool linking;
    QString label;
  } cases[] = {{false, QStringLiteral("批量移动顶点")}, {true, QStringLiteral("拓扑批量移动顶点")}};
  // Each pass opens a new session on a new layer, so nothing is left over from the pass before.
  for (const Case& c : cases) {
    EditSession& s = openStands(EditMode::vertex);
    edit()._topologyLinking = c.linking;
    s.toggleVertexSelection(0, 0, 0);  // (100, 50)
    s.toggleVertexSelection(0, 0, 3);  // (100, 150)
    // The grabbed vertex is one of the two selected. The offset (-20, 10) takes (100, 50) to (80,
    // 60) and (100, 150) to (80, 160), and the closing point follows the first.
    drag({100, 150}, {80, 160});
    EXPECT_EQ(labels(), QStringList{c.label});
    EXPECT_EQ(ring(0), (QList<QPointF>{{80, 60}, {200, 50}, {200, 150}, {80, 160}, {80, 60}}));
    // C starts at the corner (100, 150), which is not itself selected in C, so it follows only
    // through linking.
    EXPECT_EQ(ring(2)[0], c.linking ? QPointF(80, 160) : QPointF(100, 150));
  }
  // An unselected vertex of the same feature moves alone.
  EditSession& s = openStands(EditMode::vertex);
  // The last pass of the loop left linking on, so it has to be switched off again here.
  edit()._topologyLinking = false;
  s.toggleVertexSelection(0, 0, 0);
  s.toggleVertexSelection(0, 0, 3);
  drag({199, 51}, {210, 40});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("编辑顶点")});
  EXPECT_EQ(ring(0)[0], QPointF(100, 50));
  EXPECT_EQ(ring(0)[1], QPointF(210, 40));
}

TEST_F(MapEditDrag, AVertexDragInsideAPolygonPicksItAndPans) {
  EditSession& s = openStands(EditMode::vertex);
  // The point is 50 px from every edge of A, too far for a vertex or segment. The call picks A as
  // primary all the same and returns false, which leaves the drag to the caller.
  EXPECT_FALSE(edit()._tryBeginEditDrag({150, 100}));
  EXPECT_EQ(s.primary, 0);
  EXPECT_TRUE(labels().isEmpty());
}

TEST_F(MapEditDrag, ADragEndingWhileBusyOrCancelledLeavesEveryFeatureAsBefore) {
  EditSession& s = openStands(EditMode::vertex);
  const auto before = allRings();
  ASSERT_TRUE(edit()._tryBeginEditDrag({199, 149}));
  edit()._updateEditDrag({240, 190});
  // Makes sure the drag has really changed the rings, so that finding them equal afterwards proves
  // a rollback.
  ASSERT_NE(allRings(), before);
  // The drag begins while the part is idle and ends while it is busy. Ending it then must restore
  // the rings, record nothing and still clear the drag state.
  edit()._editBusy = true;
  edit()._endEditDrag();
  EXPECT_EQ(allRings(), before);
  EXPECT_TRUE(labels().isEmpty());
  EXPECT_TRUE(s.transientCovers.empty());
  EXPECT_FALSE(edit()._editDrag.dragging);
  edit()._editBusy = false;

  // A segment insertion that is switched away from mid-drag goes too.
  s.selectOnly(1);
  ASSERT_TRUE(edit()._tryBeginEditDrag({205, 100}));
  edit()._updateEditDrag({230, 100});
  // The switch of mode has to drop the drag by itself, as nothing calls `_endEditDrag` here. The
  // comparison also covers the number of points, so the vertex inserted in A and B must be gone
  // again.
  edit()._setEditMode(EditMode::select);
  EXPECT_EQ(allRings(), before);
  EXPECT_TRUE(labels().isEmpty());
}

TEST_F(MapEditDrag, ADraggedVertexDoesNotSnapOntoItselfButOntoOthers) {
  openStands(EditMode::vertex);
  edit()._topologyLinking = false;
  // Small steps from a corner: the vertex follows the pointer.
  ASSERT_TRUE(edit()._tryBeginEditDrag({101, 249}));
  // The pointer is 5 px from where the corner (100, 250) started. If the dragged vertex counted as
  // a snap target, it could be held at its old place.
  edit()._updateEditDrag({104, 253});
  EXPECT_EQ(ring(2)[3], QPointF(104, 253));
  edit()._updateEditDrag({110, 253});
  EXPECT_EQ(ring(2)[3], QPointF(110, 253));
  // Near another vertex it lands on it.
  edit()._updateEditDrag({205, 245});
  // The pointer at (205, 245) is about 7 px from C's own corner (200, 250), so the other vertices
  // of the same ring remain targets.
  EXPECT_EQ(ring(2)[3], QPointF(200, 250));
  edit()._endEditDrag();
  EXPECT_FALSE(state().render()._hoverSnap) << "the end of a drag clears the snap";
}

// ---- Boxes ---------------------------------------------------------------------------------

TEST_F(MapEditDrag, FeatureBoxesAddToTheSelection) {
  EditSession& s = openStands(EditMode::select);
  s.selectOnly(2);
  edit()._beginFeatureBoxSelect({150, 40});
  edit()._updateFeatureBoxSelect({152, 140});
  edit()._finishFeatureBoxSelect();
  EXPECT_EQ(s.selected, QList<int>{2}) << "2 px wide selects nothing";
  EXPECT_FALSE(edit()._featureBox.active);

  edit()._beginFeatureBoxSelect({150, 40});
  // The box ends at y = 140, above C, which starts at 150, so it meets A and B only. They are
  // appended after the 2 already selected, and the last one added becomes primary.
  edit()._updateFeatureBoxSelect({250, 140});
  EXPECT_TRUE(edit()._featureBox.active);
  edit()._finishFeatureBoxSelect();
  EXPECT_EQ(s.selected, (QList<int>{2, 0, 1}));
  EXPECT_EQ(s.primary, 1);
  EXPECT_FALSE(edit()._featureBox.active);
}

TEST_F(MapEditDrag, CanvasRoutesShiftDragsToBoxes) {
  EditSession& s = openStands(EditMode::move);
  // In move mode a plain drag from empty map would pan. With Shift it selects instead, so the
  // camera and the history must stay as they were.
  modifiers = Qt::ShiftModifier;
  canvasDrag({150, 40}, {250, 140});
  EXPECT_EQ(s.selected, (QList<int>{0, 1}));
  EXPECT_EQ(state().camera().focus(), QPointF(0, 0));
  EXPECT_TRUE(labels().isEmpty());

  // Vertex mode: with multi-select on every drag is a vertex box.
  s.mode = EditMode::vertex;
  // The mode was written directly into the session, so the tool has to be synced by hand, as in
  // `openSession`.
  edit()._syncActiveTool();
  s.selectOnly(std::nullopt);
  // Shift is released so that the multi-select switch alone has to turn the drag into a box.
  modifiers = Qt::NoModifier;
  edit()._editMultiSelect = true;
  canvasDrag({190, 140}, {210, 160});
  EXPECT_EQ(s.vertexSelection, (QList<EditVertexRef>{{0, 0, 2}, {1, 0, 3}, {2, 0, 1}}));
  EXPECT_TRUE(labels().isEmpty());
}

TEST_F(MapEditDrag, VertexBoxesStayWithinTheSelectedFeatures) {
  EditSession& s = openStands(EditMode::vertex);
  // The box encloses the corner shared by all three, but with A selected only A's copy, point 2,
  // may be taken.
  s.selectOnly(0);
  edit()._beginVertexBoxSelect({190, 140});
  edit()._updateVertexBoxSelect({210, 160});
  edit()._finishVertexBoxSelect();
  EXPECT_EQ(s.vertexSelection, (QList<EditVertexRef>{{0, 0, 2}}));
  EXPECT_FALSE(edit()._vertexBox.active);

  // Without a selection every feature's vertices in the box, the last added leading.
  s.selectOnly(std::nullopt);
  // Drawn from bottom right to top left, so the box must work whichever corner it starts from.
  edit()._beginVertexBoxSelect({210, 160});
  edit()._updateVertexBoxSelect({190, 140});
  edit()._finishVertexBoxSelect();
  EXPECT_EQ(s.vertexSelection, (QList<EditVertexRef>{{0, 0, 2}, {1, 0, 3}, {2, 0, 1}}));
  // Features with a vertex in the box become selected too. The last reference {2, 0, 1} supplies
  // the primary feature, ring and vertex.
  EXPECT_EQ(s.selected, (QList<int>{0, 1, 2}));
  EXPECT_EQ(s.primary, 2);
  EXPECT_EQ(s.selectedRing, 0);
  EXPECT_EQ(s.selectedVertex, 1);

  // A box only adds, and one 2 px high adds nothing.
  edit()._beginVertexBoxSelect({90, 40});
  edit()._updateVertexBoxSelect({310, 42});
  edit()._finishVertexBoxSelect();
  EXPECT_EQ(s.vertexSelection.size(), 3);
  edit()._beginVertexBoxSelect({90, 40});
  edit()._updateVertexBoxSelect({110, 60});
  edit()._finishVertexBoxSelect();
  // The box holds A's first corner, which the closed ring stores twice, so points 0 and 4 are both
  // added after the earlier three.
  EXPECT_EQ(s.vertexSelection,
            (QList<EditVertexRef>{{0, 0, 2}, {1, 0, 3}, {2, 0, 1}, {0, 0, 0}, {0, 0, 4}}));
}

TEST_F(MapEditDrag, OutsideEditingShiftBoxesSelectOnlyInAVisiblePolygonLayer) {
  const LRefPtr stands = addStands();
  modifiers = Qt::ShiftModifier;
  // No session is open here, so the box fills the map's own selection instead of an edit
  // session's.
  canvasDrag({150, 40}, {250, 140});
  EXPECT_EQ(state().selection().layer(), stands->layer());
  EXPECT_EQ(state().selection().ids(), (QList<int>{0, 1}));
  EXPECT_EQ(state().selection().index(), 1);
  EXPECT_EQ(state().camera().focus(), QPointF(0, 0));
  // Another box adds to it.
  canvasDrag({150, 160}, {160, 240});
  // The second box lies wholly inside C and touches none of its edges, and that is enough to
  // select C.
  EXPECT_EQ(state().selection().ids(), (QList<int>{0, 1, 2}));

  // An active line layer, or a hidden polygon layer: the drag pans.
  for (bool line : {true, false}) {
    // Puts the focus back to the origin, so that each pass can recognise a pan by the focus having
    // left it.
    state().camera().jumpTo({.focus = QPointF(0, 0)});
    const LRefPtr ref =
        line ? addStands({{{{100, 50}, {200, 150}}}}, QStringLiteral("LineString")) : addStands();
    if (!line) ref->setVisible(false);
    canvasDrag({150, 40}, {250, 140});
    EXPECT_NE(state().camera().focus(), QPointF(0, 0)) << line;
    // The selection must not pass to the new layer, whether that is the line layer or the hidden
    // one.
    EXPECT_NE(state().selection().layer(), ref->layer()) << line;
  }
}

// ---- Deletion ------------------------------------------------------------------------------

TEST_F(MapEditDrag, DeletingSelectedFeaturesIsOneStep) {
  EditSession& s = openStands(EditMode::select);
  // With a session open but nothing selected, the call still returns true and explains itself in a
  // toast. It returns false when there is no session.
  EXPECT_TRUE(edit()._deleteSelectedEditTarget());
  EXPECT_EQ(toast(), QStringLiteral("请先选中要删除的要素或顶点"));

  s.selectOnly(0);
  s.toggleSelect(1);
  s.toggleSelect(2);
  EXPECT_TRUE(edit()._deleteSelectedEditTarget());
  EXPECT_EQ(labels(), QStringList{QStringLiteral("删除多个要素")});
  EXPECT_EQ(s.working.length(), 0);
  ASSERT_TRUE(s.undo());

  s.selectOnly(1);
  EXPECT_TRUE(edit()._deleteSelectedEditTarget());
  EXPECT_EQ(labels(), QStringList{QStringLiteral("删除要素")});
  ASSERT_EQ(s.working.length(), 2);
  // Removing B shifts C down from index 2 to 1, so indices held from before a deletion may name
  // another feature.
  EXPECT_EQ(ring(1)[0], QPointF(100, 150));
}

TEST_F(MapEditDrag, DeletingVerticesKeepsRingsAboveTheirMinimum) {
  // Squares A and B share the edge x = 200; triangle T shares B's corner (300, 50).
  const LRefPtr ref = addStands({{test::screenBox(100, 50, 200, 150)},
                                 {test::screenBox(200, 50, 300, 150)},
                                 {{{300, 50}, {380, 100}, {300, 150}, {300, 50}}}});
  EditSession& s = openSession(EditMode::vertex, ref);
  // T has three distinct points plus the closing one, so losing one would leave no area. B has a
  // point to spare at the same corner, but the linked deletion is refused as a whole.
  s.selectOnlyVertex(2, 0, 0);
  EXPECT_TRUE(edit()._deleteSelectedEditTarget());
  EXPECT_EQ(toast(), QStringLiteral("顶点过少，无法删除"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_TRUE(labels().isEmpty());
  EXPECT_EQ(ring(1).size(), 5) << "the neighbour keeps its corner too";

  // A square's own corner, by a right click.
  s.selectOnly(0);
  // About 7 px from A's corner (100, 150), which no other feature in this layer shares. Four
  // distinct points become three, the least a ring can have.
  rightClick({105, 145});
  EXPECT_EQ(labels(), QStringList{QStringLiteral("删除顶点")});
  EXPECT_EQ(ring(0), (QList<QPointF>{{100, 50}, {200, 50}, {200, 150}, {100, 50}}));
  EXPECT_FALSE(s.selectedVertex);
  ASSERT_TRUE(s.undo());

  // A shared corner goes from both squares in one step.
  s.selectOnlyVertex(0, 0, 1);
  EXPECT_TRUE(edit()._deleteSelectedEditTarget());
  EXPECT_EQ(labels().value(0), QStringLiteral("拓扑删点"));
  EXPECT_EQ(ring(0).size(), 4);
  // B's first point goes together with its closing copy, and the ring is closed again on the next
  // point, (300, 50).
  EXPECT_EQ(ring(1), (QList<QPointF>{{300, 50}, {300, 150}, {200, 150}, {300, 50}}));
}

TEST_F(MapEditDrag, DeletingIsRefusedWhileBusyOrCheckingTopology) {
  EditSession& s = openStands(EditMode::select);
  s.selectOnly(0);
  for (int k = 0; k < 2; ++k) {
    // Each pass sets exactly one of the two flags, so either of them has to be enough to refuse.
    edit()._editBusy = k == 0;
    state().topology()._topoBusy = k == 1;
    // Without this the second pass could succeed on the toast left by the first.
    state().panels().lastToast.clear();
    EXPECT_TRUE(edit()._deleteSelectedEditTarget());
    EXPECT_EQ(toast(), QStringLiteral("正在处理编辑，请稍候"));
    EXPECT_EQ(s.working.length(), 3);
  }
  // From here on `s` must not be used. The topology flag is still set from the last pass, so false
  // shows that a missing session counts before the busy check.
  edit()._editSession.reset();
  EXPECT_FALSE(edit()._deleteSelectedEditTarget());
}

// ---- Packed features in a box --------------------------------------------------------------

TEST_F(MapEditDrag, PackedFeaturesMeetingABoxComeAscendingThroughTheGrid) {
  // Three boxes side by side in Mercator units, and one whose box is unknown.
  auto data = std::make_shared<LayerData>();
  data->featureCount = 4;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Four values per feature: smallest x and y, then largest x and y. The last feature has NaN
  // throughout and must never be a hit, not even for the box from -10 to 10 that covers the
  // others.
  data->featureBboxes = {0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 1, nan, nan, nan, nan};
  data->bounds = {0, 0, 5, 1};
  MapLayer layer("l", "l", QColor(Qt::red), data);
  struct Case {
    std::array<double, 4> box;
    QList<int> hits;
  } cases[] = {
      {{0.5, 0.5, 4.5, 0.6}, {0, 1, 2}}, {{1, 0, 2, 1}, {0, 1}},  // touching edges count
      {{1.1, 0.2, 1.9, 0.3}, {}},        {{-10, -10, 10, 10}, {0, 1, 2}}, {{4.5, 2, 4.6, 3}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edit()._featureIndicesIntersectingBounds(layer, c.box), c.hits)
        << c.box[0] << "," << c.box[1] << "," << c.box[2] << "," << c.box[3];
  // Five queries on the same data leave a single cache entry.
  EXPECT_EQ(edit()._snapIndexCache.size(), 1) << "the grid is built once per data";
  MapLayer empty("e", "e", QColor(Qt::red), nullptr);
  EXPECT_TRUE(edit()._featureIndicesIntersectingBounds(empty, {0, 0, 1, 1}).isEmpty());
}

TEST_F(MapEditDrag, AScreenRectangleBoundsAllFourCornersOfATurnedView) {
  state().camera().jumpTo({.bearing = 0.3});
  const std::array<double, 4> b = edit()._screenRectToMercatorBounds(QRectF(100, 50, 200, 100));
  for (QPointF c : {QPointF(100, 50), QPointF(300, 50), QPointF(300, 150), QPointF(100, 150)}) {
    const QPointF m = state().camera().screenToMercator(c);
    // The tolerance absorbs rounding in the conversion, as a corner may lie exactly on the bounds.
    EXPECT_GE(m.x(), b[0] - 1e-12);
    EXPECT_GE(m.y(), b[1] - 1e-12);
    EXPECT_LE(m.x(), b[2] + 1e-12);
    EXPECT_LE(m.y(), b[3] + 1e-12);
  }
  // At 1,000 px per unit the 200 px wide rectangle measures 0.2 units. Once turned, its corners
  // reach further apart in x, so bounds taken from two opposite corners alone could miss the
  // others.
  EXPECT_GT(b[2] - b[0], 0.2) << "wider than the unturned rectangle";
}

}  // namespace
}  // namespace terrakit
