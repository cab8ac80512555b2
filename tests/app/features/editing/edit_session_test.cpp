// The edit session: commands with undo and redo, history, selection, covers and candidates.
#include <gtest/gtest.h>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

// Feature i is a hexagon-ish ring of six vertices in the cell [i, i + 0.5] × [0, 0.5] degrees.
std::shared_ptr<MapLayer> cellsLayer(int n, const QString& type = QStringLiteral("Polygon")) {
  // Feature i, its id "i" and its cell at longitude i all share one number, so a test can read
  // from an id, an index or a query box which source feature it is looking at.
  std::vector<test::LngLatFeature> features;
  QList<AttrMap> attrs;
  for (int i = 0; i < n; ++i) {
    const double x = i;
    // The ring stays open: six distinct vertices and no repeated first point. Vertex 5 is
    // therefore the last valid one, and removing one vertex leaves five.
    features.push_back({test::LngLatRing{
        {{x, 0}, {x + 0.25, 0}, {x + 0.5, 0}, {x + 0.5, 0.5}, {x + 0.25, 0.5}, {x, 0.5}}}});
    attrs << AttrMap{{"id", QString::number(i)}};
  }
  // The attribute list runs parallel to the packed features, one map per feature in the same
  // order.
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, type));
  data->attrs = attrs;
  return std::make_shared<MapLayer>("l", "l", Qt::red, data);
}

// A right triangle with corners at (lng, 0), (lng + 0.1, 0) and (lng + 0.1, 0.1) degrees,
// converted to Mercator. It carries no source index, so the session has to treat it as a feature
// that is new to the layer.
EditableFeature triangleAt(double lng, const QString& id) {
  const QPointF a = lngLatToMercator(lng, 0), b = lngLatToMercator(lng + 0.1, 0.1);
  return EditableFeature(QStringLiteral("Polygon"),
                         {EditRing{EditPoint(a), EditPoint(b.x(), a.y()), EditPoint(b)}}, {false},
                         {{"id", id}});
}

// Working entries as their "id" attribute, in order.
QStringList ids(EditSession& s) {
  // Goes through the working list by position, so the result shows both which entries survive and
  // where each one now stands.
  QStringList out;
  for (int i = 0; i < s.working.length(); ++i) out << s.working[i].attrs.value("id");
  return out;
}

// Covers are compared as sets because their order carries no meaning; lists of working indices are
// compared as lists, where order counts.
QSet<int> set(std::initializer_list<int> v) { return QSet<int>(v.begin(), v.end()); }

class EditSessionTest : public ::testing::Test {
protected:
  // Replaces the whole session, so no history, selection or cover can carry over. The tests read
  // the working list straight after this call, which needs beginAsync to have filled it by the
  // time it returns.
  void open(int n) {
    session = EditSession(cellsLayer(n));
    session.beginAsync();
  }
  EditSession session;
};

TEST_F(EditSessionTest, BeginFillsTheListOnce) {
  open(4);
  EXPECT_TRUE(session.begun);
  EXPECT_EQ(session.geometryType, "Polygon");
  EXPECT_EQ(session.fieldNames, QStringList{"id"});
  EXPECT_EQ(session.mode, EditMode::none);
  // Taking an entry out by hand makes a second fill visible: if beginAsync loaded the layer again,
  // the length would be back at 4. The version stays 0 because no command has run.
  session.working.removeAt(0);
  session.beginAsync();
  EXPECT_EQ(session.working.length(), 3);
  EXPECT_EQ(session.version, 0);
  EXPECT_TRUE(session.isPolygon());
  EXPECT_FALSE(session.isLine());
}

TEST_F(EditSessionTest, ReplaceDeletesAndSplitsThenUndoRestoresInPlace) {
  open(6);
  const EditableFeature before5 = session.working[5];
  // The keys are working indices and the values are what takes their place. An empty list deletes
  // 2, two parts split 5, and 9 lies past the six entries, so its triangle must not turn up
  // anywhere.
  session.apply(std::make_unique<ReplaceFeaturesCmd>(
      QMap<int, QList<EditableFeature>>{{2, {}},
                                        {5, {triangleAt(10, "a"), triangleAt(11, "b")}},
                                        {9, {triangleAt(12, "ignored")}}},
      QStringLiteral("分割")));
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "3", "4", "a", "b"}));
  EXPECT_EQ(session.coveredSourceIndices(), set({2, 5}));
  // With 2 gone, the entries 0, 1, 3 and 4 fill positions 0 to 3 and the parts of 5 land at 4 and
  // 5. They have no source index of their own, because neither part is source feature 5 any more.
  EXPECT_FALSE(session.working[4].srcIndex.has_value());
  EXPECT_EQ(session.working[4].styleSrcIndex, 5);  // the parts keep the old feature's style
  EXPECT_EQ(session.working.deltaIndices(), (QList<int>{4, 5}));

  ASSERT_TRUE(session.undo());
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "2", "3", "4", "5"}));
  // Each entry must be back at its old position with its link to the source. Matching ids alone
  // would not show a lost source index, which would leave the feature a delta.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(session.working[i].srcIndex, i);
  EXPECT_TRUE(editableFeatureLooksSame(session.working[5], before5));
  EXPECT_TRUE(session.coveredSourceIndices().isEmpty());
  EXPECT_TRUE(session.working.deltaIndices().isEmpty());

  ASSERT_TRUE(session.redo());
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "3", "4", "a", "b"}));
  EXPECT_EQ(session.coveredSourceIndices(), set({2, 5}));
}

TEST_F(EditSessionTest, MergeAppendsTheMergedFeatureAndUndoReselectsTheParts) {
  open(5);
  // Selects a feature that takes no part in the merge. Undo must select the merged parts 1 and 3,
  // not bring back this earlier selection of 0.
  session.selectOnly(0);
  session.apply(std::make_unique<MergeFeaturesCmd>(QList<int>{3, 1}, triangleAt(20, "m")));
  EXPECT_EQ(ids(session), (QStringList{"0", "2", "4", "m"}));
  // Five entries less two parts plus one result makes four, so the merged feature is the last one,
  // at index 3. Being 3 like one of the parts is a coincidence of the numbers.
  EXPECT_EQ(session.selected, QList<int>{3});
  EXPECT_EQ(session.primary, 3);
  EXPECT_EQ(session.coveredSourceIndices(), set({1, 3}));
  EXPECT_EQ(session.undoHistoryLabels(), QStringList{"合并要素"});

  ASSERT_TRUE(session.undo());
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(session.selected, (QList<int>{1, 3}));
  EXPECT_EQ(session.primary, 3);
  EXPECT_TRUE(session.coveredSourceIndices().isEmpty());

  // A repeated or out-of-range index merges nothing else away.
  session.apply(std::make_unique<MergeFeaturesCmd>(QList<int>{4, 2, 4, 9}, triangleAt(21, "m")));
  // The second 4 and the out-of-range 9 drop out, so just 4 and 2 are merged. Counting 4 twice
  // could take a neighbour as well once the first removal had shifted the list.
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "3", "m"}));
  session.undo();
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "2", "3", "4"}));
}

TEST_F(EditSessionTest, GeometryEditCoversTheSourceAndUndoUncoversIt) {
  open(9);
  const EditableFeature before = session.working[7];
  // The command stores both states, so the vertex is moved on a clone and before keeps the old
  // coordinates for undo to return to.
  EditableFeature after = before.clone();
  after.rings[0][0].moveTo(after.rings[0][0].x() - 0.001, after.rings[0][0].y());
  session.apply(std::make_unique<GeometryEditCmd>(7, before, after, QStringLiteral("移动顶点")));
  // The source still has the unmoved shape, so it has to be covered or both shapes would show. The
  // style index keeps pointing at 7, so the edited feature looks as it did.
  EXPECT_EQ(session.coveredSourceIndices(), set({7}));
  EXPECT_TRUE(session.isDeltaWorkingIndex(7));
  EXPECT_EQ(session.working[7].styleSrcIndex, 7);
  EXPECT_EQ(session.working[7].rings[0][0].x(), after.rings[0][0].x());

  ASSERT_TRUE(session.undo());
  EXPECT_TRUE(session.coveredSourceIndices().isEmpty());
  EXPECT_FALSE(session.isDeltaWorkingIndex(7));
  EXPECT_EQ(session.working[7].srcIndex, 7);
  EXPECT_TRUE(editableFeatureLooksSame(session.working[7], before));

  // Two features at once, undone together.
  EditableFeature after2 = session.working[2].clone();
  after2.rings[0].removeLast();
  // Both maps use the same working indices as keys, one with the old and one with the new state.
  // It is a single history step, so one undo must bring back both features and leave no cover or
  // delta behind.
  session.apply(std::make_unique<MultiGeometryEditCmd>(
      QMap<int, EditableFeature>{{2, session.working[2]}, {7, before}},
      QMap<int, EditableFeature>{{2, after2}, {7, after}}, QStringLiteral("共边编辑")));
  EXPECT_EQ(session.coveredSourceIndices(), set({2, 7}));
  EXPECT_EQ(session.working[2].rings[0].size(), 5);
  session.undo();
  EXPECT_TRUE(session.coveredSourceIndices().isEmpty());
  EXPECT_EQ(session.working[2].rings[0].size(), 6);
  EXPECT_TRUE(session.working.deltaIndices().isEmpty());
}

TEST_F(EditSessionTest, AttributeEditUndoRestoresOrRemovesTheField) {
  open(3);
  // The first command overwrites a field that exists and the second adds one that does not.
  // Undoing the second must remove "note" altogether, since an empty value left behind would make
  // the maps differ.
  session.apply(std::make_unique<AttrEditCmd>(1, "id", "changed"));
  session.apply(std::make_unique<AttrEditCmd>(1, "note", "new"));
  EXPECT_EQ(session.working[1].attrs, (AttrMap{{"id", "changed"}, {"note", "new"}}));
  EXPECT_FALSE(session.isDeltaWorkingIndex(1));  // attributes alone keep the source feature
  EXPECT_TRUE(session.coveredSourceIndices().isEmpty());
  session.undo();
  EXPECT_EQ(session.working[1].attrs, (AttrMap{{"id", "changed"}}));
  session.undo();
  EXPECT_EQ(session.working[1].attrs, (AttrMap{{"id", "1"}}));
}

TEST_F(EditSessionTest, HistoryStacksAndVersion) {
  open(3);
  // On empty stacks both calls return false and leave the version alone, so a caller watching the
  // version sees no change.
  EXPECT_FALSE(session.undo());
  EXPECT_FALSE(session.redo());
  EXPECT_EQ(session.version, 0);
  session.apply(std::make_unique<AddFeatureCmd>(triangleAt(5, "n")));
  EXPECT_TRUE(session.dirty());
  EXPECT_FALSE(session.canRedo());
  EXPECT_FALSE(session.redo());
  EXPECT_EQ(session.selected, QList<int>{3});
  EXPECT_FALSE(session.working[3].srcIndex.has_value());
  ASSERT_TRUE(session.undo());
  EXPECT_TRUE(session.canRedo());
  // The session counts as clean again once its one command is undone, although that command can
  // still be redone.
  EXPECT_FALSE(session.dirty());
  EXPECT_EQ(session.working.length(), 3);
  EXPECT_TRUE(session.selected.isEmpty());
  EXPECT_EQ(session.redoHistoryLabels(), QStringList{"新建要素"});

  // A new command after an undo discards what could have been redone, here the undone 新建要素. The
  // two pasted features land at 3 and 4 behind the three existing ones, and the last of them
  // becomes primary.
  session.apply(std::make_unique<AddFeaturesCmd>(
      QList<EditableFeature>{triangleAt(5, "p"), triangleAt(6, "q")}, QStringLiteral("粘贴要素")));
  EXPECT_FALSE(session.canRedo());
  EXPECT_EQ(session.selected, (QList<int>{3, 4}));
  EXPECT_EQ(session.primary, 4);
  session.apply(std::make_unique<AttrEditCmd>(0, "id", "x"));
  // The labels run from the newest command to the oldest.
  EXPECT_EQ(session.undoHistoryLabels(), (QStringList{"编辑属性", "粘贴要素"}));
  // Each successful step raises the version by one, undo included: add 1, undo 2, paste 3,
  // attribute edit 4. The failed undo and redo calls add nothing, and the two undos below make it
  // 6.
  EXPECT_EQ(session.version, 4);
  session.undo();
  session.undo();
  EXPECT_EQ(ids(session), (QStringList{"0", "1", "2"}));
  // The next command to redo comes first. The paste was undone last, so it leads the list and the
  // attribute edit follows.
  EXPECT_EQ(session.redoHistoryLabels(), (QStringList{"粘贴要素", "编辑属性"}));
  EXPECT_EQ(session.version, 6);
}

TEST_F(EditSessionTest, FeatureAndVertexSelection) {
  open(6);
  session.toggleSelect(3);
  session.toggleSelect(5);
  // The second toggle of 5 takes it out again, and primary falls back to 3, which is still
  // selected.
  session.toggleSelect(5);
  EXPECT_EQ(session.selected, QList<int>{3});
  EXPECT_EQ(session.primary, 3);
  session.toggleSelect(3);
  EXPECT_TRUE(session.selected.isEmpty());
  EXPECT_FALSE(session.primary.has_value());

  session.toggleVertexSelection(2, 0, 4);
  EXPECT_EQ(session.selectedVertex, 4);
  // Toggling the same vertex off clears the vertex and ring, but feature 2 stays selected and
  // primary.
  session.toggleVertexSelection(2, 0, 4);
  EXPECT_TRUE(session.vertexSelection.isEmpty());
  EXPECT_EQ(session.selected, QList<int>{2});
  EXPECT_EQ(session.primary, 2);
  EXPECT_FALSE(session.selectedVertex.has_value());
  EXPECT_FALSE(session.selectedRing.has_value());

  session.toggleVertexSelection(1, 0, 0);
  // Vertices may be selected on several features at once. The feature selection follows them, so 2
  // from the step before is gone, and the vertex toggled last decides primary and selectedVertex.
  session.toggleVertexSelection(4, 0, 5);
  EXPECT_EQ(session.selected, (QList<int>{1, 4}));
  EXPECT_EQ(session.primary, 4);
  EXPECT_EQ(session.selectedVertex, 5);
  // Invalid references change nothing.
  for (EditVertexRef bad : {EditVertexRef{6, 0, 0}, EditVertexRef{1, 1, 0}, EditVertexRef{1, 0, 6},
                            EditVertexRef{-1, 0, 0}}) {
    // Each reference breaks one bound: feature 6 of six, ring 1 where there is just ring 0, vertex
    // 6 of six, and a negative feature. Both methods have to check before they change any state,
    // or the two selected vertices would be lost.
    session.toggleVertexSelection(bad.feat, bad.ring, bad.vertex);
    session.selectOnlyVertex(bad.feat, bad.ring, bad.vertex);
  }
  EXPECT_EQ(session.vertexSelection.size(), 2);
  session.selectOnlyVertex(0, 0, 1);
  EXPECT_EQ(session.vertexSelection, (QList<EditVertexRef>{{0, 0, 1}}));
  EXPECT_EQ(session.selected, QList<int>{0});

  // The snapshot must hold the ring and vertex as well as the feature, since
  // selectOnly(std::nullopt) clears the selection before the restore.
  const EditSession::SelectionSnapshot snap = _captureSelection(session);
  session.selectOnly(std::nullopt);
  EXPECT_TRUE(session.selected.isEmpty());
  _restoreSelection(session, snap);
  EXPECT_EQ(session.selectedRing, 0);
  EXPECT_EQ(session.vertexSelection.size(), 1);
  session.clearVertexSelection();
  EXPECT_TRUE(session.vertexSelection.isEmpty());
  EXPECT_EQ(session.selected, QList<int>{0});
}

TEST_F(EditSessionTest, CandidatesFollowCoversNewFeaturesAndDrags) {
  open(6);
  // A Mercator rectangle between two longitudes, at latitudes 0.1 to 0.2, which lies inside the 0
  // to 0.5 band of the cells. Longitudes 1.1 to 2.1 thus meet cell 1 (1 to 1.5) and cell 2 (2 to
  // 2.5).
  auto box = [](double lng0, double lng1) {
    const QPointF a = lngLatToMercator(lng0, 0.1), b = lngLatToMercator(lng1, 0.2);
    return std::array<double, 4>{a.x(), a.y(), b.x(), b.y()};
  };
  auto candidates = [&](std::array<double, 4> b) {
    return session.workingCandidatesForBounds(b[0], b[1], b[2], b[3]);
  };
  EXPECT_EQ(candidates(box(1.1, 2.1)), (QList<int>{1, 2}));
  EXPECT_TRUE(session.working.materializedEntries().isEmpty());  // packed boxes only

  session.apply(std::make_unique<ReplaceFeaturesCmd>(
      QMap<int, QList<EditableFeature>>{{2, {triangleAt(20, "far")}}}, QStringLiteral("移动")));
  EXPECT_EQ(candidates(box(1.1, 2.1)), (QList<int>{1}));
  // The triangle reaches up to latitude 0.1, where the box begins, and touches that latitude just
  // at longitude 20.1, outside the box. It is found all the same, because bounding boxes are
  // compared and a shared edge counts.
  EXPECT_EQ(candidates(box(19.9, 20.05)), (QList<int>{2}));

  // A drag: the source feature is hidden, the working geometry moves and is found where it is.
  session.coverWorkingFeaturesTransient({4, 2, 99});
  EXPECT_EQ(session.transientCovers, std::set<int>{4});
  // The points are moved in place without a command, as during a drag, so the query must read the
  // current geometry and not the packed box of feature 4.
  for (EditPoint& p : session.working[4].rings[0]) p.moveTo(p.x() + 0.5, p.y());
  EXPECT_EQ(session.coveredSourceIndices(), set({2, 4}));
  EXPECT_EQ(candidates(box(4.1, 4.2)), QList<int>{});
  // Mercator x is in radians here, so a shift of 0.5 is about 28.65 degrees and the box starts
  // near 32.75. The dragged cell now spans about 32.65 to 33.15.
  const double dragged = 4.1 + 0.5 * 180 / M_PI;
  EXPECT_EQ(candidates(box(dragged, dragged + 0.1)), QList<int>{4});
  EXPECT_EQ(session.overlayFeatureIndices(), (QList<int>{2, 4}));

  // The command that ends the drag drops the transient covers.
  session.apply(std::make_unique<AttrEditCmd>(0, "id", "x"));
  EXPECT_TRUE(session.transientCovers.empty());
  EXPECT_EQ(session.coveredSourceIndices(), set({2}));
}

TEST_F(EditSessionTest, OverlayIndicesInDrawingOrder) {
  open(6);
  session.apply(std::make_unique<AddFeatureCmd>(triangleAt(30, "n")));  // working 6, delta
  EditableFeature moved = session.working[1];
  moved.rings[0][0].moveTo(0, 0);
  session.apply(std::make_unique<GeometryEditCmd>(1, session.working[1], moved, "g"));
  session.coverWorkingFeaturesTransient({3});
  // Selecting 5 alone first drops the new feature 6, which its command had selected. The order 5,
  // 1, 0 is deliberately not ascending.
  session.selectOnly(5);
  session.toggleSelect(1);
  session.toggleSelect(0);
  // Three groups follow one another, each ascending: the deltas 1 and 6, the transient cover 3,
  // then the selected 0 and 5. Feature 1 is also selected but is listed once, in its first group.
  EXPECT_EQ(session.overlayFeatureIndices(), (QList<int>{1, 6, 3, 0, 5}));
}

TEST_F(EditSessionTest, CopyLayerFeaturesForEdit) {
  auto layer = cellsLayer(5);
  // Leaves feature 4 without an entry in attrs, so its attributes can come just from fetchedAttrs,
  // which is keyed by feature index.
  layer->data->attrs.removeLast();
  layer->data->fetchedAttrs.insert(4, AttrMap{{"id", "fetched"}});
  // The repeated 1 counts once, -1 and 5 are out of range, and the copies come in ascending order,
  // so 1 precedes 4. A polygon layer may be copied into a MultiPolygon target but yields nothing
  // for a LineString one.
  const QList<EditableFeature> copies =
      copyLayerFeaturesForEdit({4, 1, 1, -1, 5}, *layer, "MultiPolygon");
  ASSERT_EQ(copies.size(), 2);
  EXPECT_EQ(copies[0].attrs.value("id"), "1");
  EXPECT_EQ(copies[1].attrs.value("id"), "fetched");
  EXPECT_FALSE(copies[0].srcIndex.has_value());
  EXPECT_FALSE(copies[0].styleSrcIndex.has_value());
  EXPECT_TRUE(copies[0].rings[0][0].hasLngLat());
  EXPECT_TRUE(copyLayerFeaturesForEdit({0}, *layer, "LineString").isEmpty());
}

TEST(EditSessionUnit, WordForTheFeatures) {
  EditSession s;
  for (auto [type, word] : {std::pair{"MultiPolygon", "面"}, std::pair{"LineString", "线"},
                            std::pair{"Point", "点"}, std::pair{"", "要素"}}) {
    // Only the geometry type is set, so the word needs neither a layer nor a begun session. An
    // empty type gives the general word.
    s.geometryType = type;
    EXPECT_EQ(editFeatureUnit(s), QString::fromUtf8(word));
  }
}

}  // namespace
}  // namespace terrakit
