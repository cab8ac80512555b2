/*
 * Drives a map view's layer list through clicks, shift clicks, the context menu, removal,
 * reconciling and edit sessions, and checks which entry is active, which ids are selected and what
 * else changes along with them. The fixture adds three vector layers to start from, the last added
 * being on top and active. Calls go into state(), whose parts (layers, topology, render, camera)
 * are then read back, while bus carries shared values such as the table switch. Two orders matter:
 * selected ids keep the order of selection, whereas list positions count from the top down.
 */
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/toolbar_selection_state.h"
#include "features/terrain/online_terrain_store.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

class LayerSelection : public MapViewFixture {
protected:
  // The base set-up must run before state() is used. The four numbers are the corners of the
  // layer's bounds, so a is centred on 0.5, which the camera checks rely on.
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    a = addVector("100", 0, 0, 1, 1);
    b = addVector("200", 1, 1, 2, 2);
    c = addVector("300", 2, 2, 3, 3);  // top of the list, active and only selected
  }

  // Holds the keys only while _selectItem runs and then lets them go, so a shift click can't leak
  // into the next plain click of the same test.
  void click(const LRefPtr& item, Qt::KeyboardModifiers m = Qt::NoModifier) {
    modifiers = m;
    state()._selectItem(item);
    modifiers = Qt::NoModifier;
  }
  void shiftClick(const LRefPtr& item) { click(item, Qt::ShiftModifier); }

  QStringList selectedIds() { return state().layers().selectedIds().values(); }
  // One empty gap is enough for _topologyHasResults() to turn true, so tests can see whether an
  // action clears the results without running a real check.
  void addTopologyIssue() { state().topology()._topoGaps.append(GapInfo{}); }

  // Tests compare these handles with what the list returns; from the top the list reads c, b, a.
  LRefPtr a, b, c;
};

}  // namespace

TEST_F(LayerSelection, NewEntriesGoOnTopAsActiveAndOnlySelected) {
  ASSERT_EQ(state().layers().size(), 3);
  EXPECT_EQ(state().layers()[0], c);
  EXPECT_EQ(state().layers()[2], a);
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), QStringList{"300"});
  EXPECT_EQ(state().layers().vectorLayers().size(), 3);
  EXPECT_EQ(state().layers().byId("200"), b);
  // An id that is not in the list gives an empty handle.
  EXPECT_FALSE(state().layers().byId("999"));
}

TEST_F(LayerSelection, PlainClickOnTheActiveEntryRefitsAndKeepsTableAndTopology) {
  bus.showTable.setValue(true);
  addTopologyIssue();
  click(c);
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), QStringList{"300"});
  EXPECT_TRUE(bus.showTable.value());
  EXPECT_TRUE(state().topology()._topologyHasResults());
  // Adding layers starts no animation, as the ShiftClicks test shows, so one that is running here
  // comes from the click.
  EXPECT_TRUE(state().camera().animating());  // fitted again
}

TEST_F(LayerSelection, PlainClickOnAnotherEntryClosesTheTableAndClearsTopology) {
  bus.showTable.setValue(true);
  addTopologyIssue();
  state().topology()._topoSelectedGap = 0;
  // Set directly, so it stands beside the active layer c until the clicks below clear it.
  state().layers().setNonLayerActive(ActiveSelection{ActiveSelectionGroup::onlineTerrain, "t1"});
  // Taken before both clicks, since the two of them together must account for the two extra pushes
  // checked below.
  const int pushes = state().render().statsPushes();
  shiftClick(b);  // b and c selected
  click(a);
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(selectedIds(), QStringList{"100"});
  EXPECT_FALSE(bus.showTable.value());
  EXPECT_FALSE(state().topology()._topologyHasResults());
  EXPECT_FALSE(state().topology()._topoSelectedGap);
  EXPECT_FALSE(state().layers().nonLayerActive());
  EXPECT_EQ(state().render().statsPushes(), pushes + 2);
  clock.advance(420);
  // Advancing the clock by 420 lets the fit run to its end; the middle of a is then (0 + 1) / 2 =
  // 0.5.
  EXPECT_NEAR(state().camera().focus().x(), 0.5, 1e-12);  // fitted to a
}

TEST_F(LayerSelection, PlainClickOnATileEntryMovesNoCamera) {
  auto t = addTile("world");
  click(c);
  // The fit to c has to finish first. Otherwise animating() would still be true because of it, and
  // the saved focus would be a point on the way.
  clock.advance(420);
  const QPointF focus = state().camera().focus();
  click(t);
  EXPECT_EQ(state().layers().active(), t);
  EXPECT_FALSE(state().camera().animating());
  EXPECT_EQ(state().camera().focus(), focus);
}

TEST_F(LayerSelection, PlainClickOnARasterFitsItsBounds) {
  auto r = addRaster("400", {-3, -3, -1, -1});
  click(c);
  click(r);
  clock.advance(420);
  // The middle of the bounds is (-3 + -1) / 2 = -2.
  EXPECT_NEAR(state().camera().focus().x(), -2, 1e-12);
}

TEST_F(LayerSelection, ShiftClicks) {
  // On the only selected entry, which is active: nothing selected, nothing active.
  shiftClick(c);
  EXPECT_TRUE(state().layers().selectedIds().isEmpty());
  EXPECT_FALSE(state().layers().active());
  EXPECT_FALSE(state().camera().animating());  // multi-selection moves no camera

  // Build a, b, c in that order of selection; c (last added) is active.
  shiftClick(a);
  shiftClick(b);
  shiftClick(c);
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), (QStringList{"100", "200", "300"}));
  // Taking out a selected entry that is not active leaves the active one.
  shiftClick(b);
  // The ids were 100, 200, 300; taking out 200 leaves 100, 300 in their old order.
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), (QStringList{"100", "300"}));
  // Taking out the active one hands over to the last selected of those left.
  shiftClick(b);  // back in, last and active
  EXPECT_EQ(state().layers().active(), b);
  shiftClick(a);  // out, not active: b stays
  EXPECT_EQ(state().layers().active(), b);
  // The ids went from 100, 300, 200 to 300, 200: an id that comes back goes to the end, and
  // removal does not reorder the others.
  EXPECT_EQ(selectedIds(), (QStringList{"300", "200"}));
  shiftClick(a);  // back in: 300, 200, 100, a active
  EXPECT_EQ(state().layers().active(), a);
  // Here a is active and goes out of 300, 200, 100, so b, now last, takes over. When b goes too,
  // only 300 is left and c becomes active.
  shiftClick(a);
  EXPECT_EQ(state().layers().active(), b);
  shiftClick(b);
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), QStringList{"300"});
}

TEST_F(LayerSelection, ShiftClickTableStaysOpen) {
  bus.showTable.setValue(true);
  shiftClick(a);
  EXPECT_TRUE(bus.showTable.value());
}

TEST_F(LayerSelection, ShiftWithControlOrMetaIsAPlainClick) {
  for (Qt::KeyboardModifiers m :
       {Qt::ShiftModifier | Qt::ControlModifier, Qt::ShiftModifier | Qt::MetaModifier}) {
    // Starts each pass from c alone. A shift click on a would then leave 300 and 100 selected, so
    // the single id below proves the click was plain.
    click(c);
    click(a, m);
    EXPECT_EQ(state().layers().active(), a);
    EXPECT_EQ(selectedIds(), QStringList{"100"});
  }
  // Asked after click() has released the keys, so this checks the state with none held.
  EXPECT_FALSE(state()._multiSelectModifier());
}

TEST_F(LayerSelection, DuringAnEditSessionClicksChangeNothing) {
  // Having a session object is enough to block selection. It is opened on a, and even a click on a
  // itself is refused below.
  state().edit()._editSession = std::make_shared<EditSession>(EditSession{a->layer()});
  addTopologyIssue();
  click(a);
  shiftClick(b);
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, "x"});
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), QStringList{"300"});
  EXPECT_FALSE(state().layers().nonLayerActive());
  EXPECT_TRUE(state().topology()._topologyHasResults());
  EXPECT_FALSE(state().camera().animating());
}

// The ids are selected in the order 100, 300, 200, yet the entries come back from the top of the
// list down.
TEST_F(LayerSelection, SelectedRefsAreInListOrder) {
  click(a);
  shiftClick(c);
  shiftClick(b);
  const auto refs = state().layers().selectedEntries();
  ASSERT_EQ(refs.size(), 3);
  EXPECT_EQ(refs[0], c);
  EXPECT_EQ(refs[1], b);
  EXPECT_EQ(refs[2], a);
}

TEST_F(LayerSelection, RemovingTheActiveEntryLeavesNoneActive) {
  shiftClick(b);  // b, c selected; b active
  state().layers().setNonLayerActive(ActiveSelection{ActiveSelectionGroup::onlineTerrain, "t1"});
  // The edited mark and the picked feature both belong to b, so removing b has to clear them as
  // well as the entry.
  state().layers().markEditedNotExported("200");
  state().selection().selectFeatures(b->layer(), {0});
  state().panels()._removeItem(b);
  // Unlike a shift click that takes out the active entry, removal does not hand over to c,
  // although c stays selected.
  EXPECT_FALSE(state().layers().active());
  EXPECT_FALSE(state().layers().nonLayerActive());
  EXPECT_EQ(selectedIds(), QStringList{"300"});
  EXPECT_FALSE(state().layers().isEditedNotExported("200"));
  EXPECT_FALSE(state().selection().layer());
  EXPECT_TRUE(state().selection().ids().isEmpty());
  EXPECT_EQ(state().layers().size(), 2);
  EXPECT_TRUE(state().layers().pendingChanges() != 0);

  // Removing an entry that is not active leaves the active one alone.
  click(c);
  // After the first removal nothing was active, so c is clicked active before a goes.
  state().panels()._removeItem(a);
  EXPECT_EQ(state().layers().active(), c);
}

TEST_F(LayerSelection, HidingTheActiveEntryKeepsItActiveAndSelected) {
  // Read before the change, because only the growth in requests matters.
  const int renders = state().render().renderRequests();
  state()._setLayerItemVisible(c, false);
  EXPECT_FALSE(c->layer()->visible);
  EXPECT_EQ(state().layers().active(), c);
  EXPECT_EQ(selectedIds(), QStringList{"300"});
  EXPECT_TRUE(state().layers().pendingChanges() != 0);
  EXPECT_GT(state().render().renderRequests(), renders);
  EXPECT_TRUE(MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive());
}

TEST_F(LayerSelection, ActiveEntryTakesPrecedenceOverNonLayerItem) {
  auto base = std::make_shared<BaseMapSource>();
  base->name = "影像底图";
  state().layers().appendBaseMap(base);
  state().layers().setNonLayerActive(
      ActiveSelection{ActiveSelectionGroup::onlineSatellite, base->id});
  // setNonLayerActive leaves c active, so both are set for a moment and the layer wins.
  EXPECT_EQ(state().layers().activeSelection(),
            (ActiveSelection{ActiveSelectionGroup::layer, "300"}));

  addTopologyIssue();
  // This call, unlike the setter above, also drops the active layer, the selected ids and the
  // topology results.
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, base->id});
  EXPECT_FALSE(state().layers().active());
  EXPECT_TRUE(state().layers().selectedIds().isEmpty());
  EXPECT_EQ(state().layers().activeSelection(),
            (ActiveSelection{ActiveSelectionGroup::onlineSatellite, base->id}));
  EXPECT_FALSE(state().topology()._topologyHasResults());

  // Deleting that base map and reconciling drops the non-layer item.
  state().layers().setBaseMaps({});
  state()._reconcileActiveSelection();
  EXPECT_FALSE(state().layers().nonLayerActive());
}

TEST_F(LayerSelection, ReconcileChecksTerrainSourcesAndKeepsLayers) {
  OnlineTerrainStore& store = state().terrain3D()._onlineTerrainStore;
  // The store is the process's own: it gets its state back however the test ends.
  struct Restore {
    OnlineTerrainStore& store;
    OnlineTerrainState before;
    // Runs even when an assertion leaves the test early, and before the fixture is torn down, as
    // locals are destroyed first.
    ~Restore() { store.setValue(before); }
  } restore{store, store.value()};
  const auto service = [](const QString& id) {
    OnlineTerrainSource s;
    s.id = id;
    s.name = id;
    return s;
  };
  store.setValue(OnlineTerrainState({service("t1"), service("t2")}));
  state()._selectNonLayerActive({ActiveSelectionGroup::onlineTerrain, "t2"});
  state()._reconcileActiveSelection();
  // t2 is still among the sources, so reconciling keeps it.
  EXPECT_TRUE(state().layers().nonLayerActive());
  // The store's change reconciles by itself.
  store.setValue(OnlineTerrainState({service("t1")}));
  EXPECT_FALSE(state().layers().nonLayerActive());

  // No layer has this id, yet the item survives: reconciling leaves items of the layer group
  // alone.
  state().layers().setNonLayerActive(ActiveSelection{ActiveSelectionGroup::layer, "gone"});
  state()._reconcileActiveSelection();
  EXPECT_TRUE(state().layers().nonLayerActive());
}

TEST_F(LayerSelection, ContextMenuActivationSelectsOnlyThatEntry) {
  shiftClick(b);
  addTopologyIssue();
  // Read after the shift click, so pushes from that click don't count. The context menu itself
  // must add none, unlike a plain click.
  const int pushes = state().render().statsPushes();
  state()._activateItemForContextMenu(b);  // already active: topology kept
  EXPECT_TRUE(state().topology()._topologyHasResults());
  // The selection was 300, 200; it shrinks to the clicked entry even though b was already active.
  EXPECT_EQ(selectedIds(), QStringList{"200"});
  state()._activateItemForContextMenu(a);
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(selectedIds(), QStringList{"100"});
  EXPECT_FALSE(state().topology()._topologyHasResults());
  EXPECT_EQ(state().render().statsPushes(), pushes);
  EXPECT_FALSE(state().camera().animating());
}

TEST_F(LayerSelection, RulesOfOtherOperations) {
  // Reordering keeps the selection.
  EXPECT_TRUE(state().layers().moveEntry(a, 0));
  EXPECT_EQ(state().layers()[0], a);
  EXPECT_EQ(state().layers().active(), c);
  // An index past the end puts the entry last instead of being refused, so the list reads c, b, a
  // again.
  EXPECT_TRUE(state().layers().moveEntry(a, 99));
  EXPECT_EQ(state().layers().last(), a);
  // A table row or box selection selects only that layer; the active entry stays.
  state().layers().selectOnly("100");
  EXPECT_EQ(selectedIds(), QStringList{"100"});
  EXPECT_EQ(state().layers().active(), c);
  // The assistant sets the active layer; unknown ids are refused.
  addTopologyIssue();
  EXPECT_TRUE(state()._activateLayerById("200"));
  EXPECT_EQ(state().layers().active(), b);
  EXPECT_EQ(selectedIds(), QStringList{"200"});
  EXPECT_FALSE(state().topology()._topologyHasResults());
  EXPECT_FALSE(state()._activateLayerById("999"));
  // A feature pick with the multi-selection key on the same layer keeps the ids.
  state().layers().pickFeatureOn(a, true);
  // The active entry need not be among the selected ids: a is active here while only 200 is
  // selected.
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(selectedIds(), QStringList{"200"});
  state().layers().pickFeatureOn(a, false);
  EXPECT_EQ(selectedIds(), QStringList{"100"});
  // Sending to the bottom keeps the selection.
  state().panels()._sendItemToBottom(c);
  EXPECT_EQ(state().layers().last(), c);
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(state().panels().lastToast, QString("已置底「图层300」"));
}

TEST_F(LayerSelection, TileEntriesOfTheSameNameStayApartAndSurviveRenames) {
  auto t1 = addTile("dem");
  auto t2 = addTile("dem");
  EXPECT_NE(t1->id(), t2->id());
  // A new tile entry replaces the selection just as a vector layer does.
  EXPECT_EQ(selectedIds(), QStringList{t2->id()});
  EXPECT_EQ(state().layers().selectedEntries(), QList<LRefPtr>{t2});  // not both

  // The new name is written through to the source while the id stays, so selection and lookup go
  // on working.
  t2->setName("dem-2019");
  EXPECT_EQ(t2->source()->name, QString("dem-2019"));
  EXPECT_EQ(state().layers().selectedEntries(), QList<LRefPtr>{t2});  // still selected under its id
  EXPECT_EQ(state().layers().byId(t2->id()), t2);
  EXPECT_FALSE(state().layers().byId("dem-2019"));
  // Ids never look like the decimal ids of vector and raster layers.
  bool isNumber = false;
  // toLongLong sets the flag to true only if the whole text is a number.
  t1->id().toLongLong(&isNumber);
  EXPECT_FALSE(isNumber);
}

TEST_F(LayerSelection, ToolbarSelectionStateKeepsIdsOnlyForLayers) {
  const ToolbarSelectionState s({ActiveSelection{ActiveSelectionGroup::layer, "1"}},
                                OrderedIdSet{"1", "2"});
  // s is const and setActive returns a new state, so both calls start from ids 1 and 2. Moving to
  // another layer keeps them; moving to the terrain group empties them.
  EXPECT_EQ(s.setActive({ActiveSelectionGroup::layer, "2"}).selectedLayerIds(),
            (OrderedIdSet{"1", "2"}));
  EXPECT_TRUE(s.setActive({ActiveSelectionGroup::onlineTerrain, "t"}).selectedLayerIds().isEmpty());
  EXPECT_EQ(ActiveSelection({ActiveSelectionGroup::onlineSatellite, "b"}).toString(),
            QString("ActiveSelection(onlineSatellite, b)"));
}

// a has a source and was edited, so it counts as edited; b has a source and no edits, so it counts
// as nothing; c counts as new. The raster and the tile add to neither number.
TEST_F(LayerSelection, UnsavedWorkCountsNewAndEditedVectorLayers) {
  a->layer()->sourcePath = QString("/data/a.shp");
  b->layer()->sourcePath = QString("/data/b.shp");
  state().layers().setEditedNotExported({"100", "300"});  // c has no source: counts as new only
  addRaster("400");
  addTile("t");
  state().edit()._editSession = std::make_shared<EditSession>();
  // The session was assigned directly, so the summary on the bus is brought up to date by hand
  // before it is read.
  state()._syncUnsavedWork();
  const UnsavedWorkState s = bus.unsavedWork.value();
  EXPECT_EQ(s.newLayerCount, 1);
  EXPECT_EQ(s.editedLayerCount, 1);
  EXPECT_TRUE(s.editSessionOpen);
}
