/*
 * Checks the map's entry list on its own, without a map view: stacking order, the active and
 * selected marks, change reporting and the separate row of base maps. Tests on entries share one
 * starting list of two vector entries and a raster one, and follow each call through the order of
 * ids, the accumulated change flags and the emitted signal. Removing or moving the raster entry is
 * expected to report nothing, which makes it the counter-case to the vectors. Flags pile up until
 * cleared, so they are cleared before a step whose own report is compared.
 */
#include "features/map/layer_list.h"

#include "features/basemaps/base_map_source.h"
#include "features/layers/map_layer.h"
#include "features/raster/raster_overlay.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace terrakit;

namespace {

// Wraps a newly made layer on each call, so a later test can also use it for an entry the list has
// never held.
LRefPtr vectorEntry(const char* id) {
  return LRef::vector(std::make_shared<MapLayer>(QString::fromLatin1(id), QString::fromLatin1(id),
                                                 Qt::red, nullptr));
}

LRefPtr rasterEntry(const char* id) {
  auto overlay = std::make_shared<RasterOverlay>();
  overlay->id = QString::fromLatin1(id);
  overlay->name = overlay->id;
  return LRef::raster(overlay);
}

std::shared_ptr<BaseMapSource> baseMap(const char* name) {
  auto source = std::make_shared<BaseMapSource>();
  source->id = QString::fromLatin1(name);
  source->name = source->id;
  return source;
}

QStringList ids(const LayerList& list) {
  QStringList out;
  for (const LRefPtr& ref : list) out << ref->id();
  return out;
}

struct LayerListTest : ::testing::Test {
  LayerList list;
  LRefPtr a = vectorEntry("a");
  LRefPtr b = vectorEntry("b");
  LRefPtr r = rasterEntry("r");

  void SetUp() override {
    // Each insertion goes on top, so a, b, r end up as r, b, a from the top, with r left active
    // and selected.
    for (const LRefPtr& ref : {a, b, r}) list.insertOnTop(ref);
    list.clearPendingChanges();
  }
};

TEST_F(LayerListTest, ANewEntryGoesOnTopAsTheActiveAndOnlySelectedOne) {
  EXPECT_EQ(ids(list), QStringList({"r", "b", "a"}));
  EXPECT_EQ(list.active(), r);
  EXPECT_EQ(list.selectedIds().values(), QStringList({"r"}));
  EXPECT_EQ(list.indexOf(a.get()), 2);
  EXPECT_EQ(list.byId("b"), b);
  EXPECT_EQ(list.byId("gone"), nullptr);
  // The raster entry on top is skipped; the vectors keep their order from the top.
  EXPECT_EQ(list.vectorLayers(), QList<std::shared_ptr<MapLayer>>({b->layer(), a->layer()}));
}

TEST_F(LayerListTest, MultiClicksToggleAndTheLastSelectedLeftTakesOverTheActiveMark) {
  list.setNonLayerActive(ActiveSelection{ActiveSelectionGroup::onlineTerrain, "t"});
  list.clickEntry(a, true);
  list.clickEntry(b, true);
  // Ids come in the order they were selected, not in stacking order: r from its insertion, then
  // the two clicks.
  EXPECT_EQ(list.selectedIds().values(), QStringList({"r", "a", "b"}));
  EXPECT_EQ(list.active(), b);
  EXPECT_FALSE(list.nonLayerActive());

  list.clickEntry(b, true);  // the active one leaves: the last selected of those left
  EXPECT_EQ(list.active(), a);
  list.clickEntry(r, true);  // a non-active one leaves: the active one stays
  EXPECT_EQ(list.active(), a);
  list.clickEntry(a, true);  // the last one leaves
  EXPECT_EQ(list.active(), nullptr);
  EXPECT_TRUE(list.selectedIds().isEmpty());

  list.clickEntry(b, true);
  list.clickEntry(a, false);  // a plain click selects it alone
  EXPECT_EQ(list.selectedIds().values(), QStringList({"a"}));
  EXPECT_EQ(list.selectedEntries(), QList<LRefPtr>({a}));
}

TEST_F(LayerListTest, RemovingAnEntryDropsItsMarksAndTellsOnlyForVectors) {
  list.addSelected("a");
  list.markEditedNotExported("a");
  list.setActive(a);
  list.setNonLayerActive(ActiveSelection{ActiveSelectionGroup::onlineSatellite, "s"});
  QSignalSpy told(&list, &LayerList::changed);

  EXPECT_TRUE(list.remove(a));
  EXPECT_EQ(ids(list), QStringList({"r", "b"}));
  EXPECT_EQ(list.active(), nullptr);
  EXPECT_FALSE(list.nonLayerActive());
  EXPECT_EQ(list.selectedIds().values(), QStringList({"r"}));
  EXPECT_FALSE(list.isEditedNotExported("a"));
  // Compared for equality, so a second flag raised along with the removal would fail too.
  EXPECT_EQ(list.pendingChanges(), unsigned(LayerChange::removed));
  EXPECT_EQ(told.size(), 1);

  list.clearPendingChanges();
  list.setActive(b);
  EXPECT_TRUE(list.remove(r));  // not the active one: the active mark stays
  EXPECT_EQ(list.active(), b);
  EXPECT_EQ(list.pendingChanges(), 0u);
  EXPECT_FALSE(list.remove(r));
  EXPECT_FALSE(list.remove(nullptr));
}

TEST_F(LayerListTest, MovesAreClampedAndOnlyVectorMovesAreTold) {
  struct Case {
    LRefPtr item;
    int to;
    QStringList order;
    unsigned told;
  };
  // The cases build on each other: from r, b, a the target -5 is clamped to 0, 99 to the last
  // place, and r then moves from 0 to 1.
  const QList<Case> cases = {
      {a, -5, {"a", "r", "b"}, unsigned(LayerChange::order)},
      {a, 99, {"r", "b", "a"}, unsigned(LayerChange::order)},
      {r, 1, {"b", "r", "a"}, 0u},
  };
  for (const Case& c : cases) {
    list.clearPendingChanges();
    EXPECT_TRUE(list.moveEntry(c.item, c.to));
    EXPECT_EQ(ids(list), c.order);
    EXPECT_EQ(list.pendingChanges(), c.told);
  }
  EXPECT_FALSE(list.moveEntry(vectorEntry("gone"), 0));
  EXPECT_EQ(list.selectedIds().values(), QStringList({"r"}));
}

TEST_F(LayerListTest, BaseMapOperationsKeepPositionsInRange) {
  const auto s1 = baseMap("s1"), s2 = baseMap("s2"), s3 = baseMap("s3");
  list.setBaseMaps({s1, s2});
  list.insertBaseMap(99, s3);
  EXPECT_EQ(list.baseMaps(), LayerList::BaseMaps({s1, s2, s3}));
  list.moveBaseMap(0, 99);
  EXPECT_EQ(list.baseMaps(), LayerList::BaseMaps({s2, s3, s1}));
  // A target out of range is clamped, as 99 was above, but a source out of range makes the call do
  // nothing.
  list.moveBaseMap(5, 0);  // off the list: nothing
  EXPECT_EQ(list.baseMaps(), LayerList::BaseMaps({s2, s3, s1}));
  const auto s4 = baseMap("s4");
  EXPECT_TRUE(list.replaceBaseMap(s3, s4));
  // s4 has already taken the place of s3, so there is nothing left to replace.
  EXPECT_FALSE(list.replaceBaseMap(s3, s4));
  EXPECT_TRUE(list.removeBaseMap(s2));
  EXPECT_EQ(list.baseMaps(), LayerList::BaseMaps({s4, s1}));
}

TEST_F(LayerListTest, ChangesAccumulateUntilCleared) {
  QSignalSpy told(&list, &LayerList::changed);
  list.markChanged(LayerChange::style);
  list.markChanged(LayerChange::filter);
  list.markChanged(LayerChange::style);
  // The second style mark adds no new bit but still emits: three signals, two flags.
  EXPECT_EQ(list.pendingChanges(), unsigned(LayerChange::style) | unsigned(LayerChange::filter));
  EXPECT_EQ(told.size(), 3);
  // The signal carries the change of its own call, not the accumulated flags.
  EXPECT_EQ(told.at(1).at(0).value<LayerChange>(), LayerChange::filter);
  list.clearPendingChanges();
  EXPECT_EQ(list.pendingChanges(), 0u);
  // Taking returns the current number and then advances it; layerSeq reads it without advancing.
  EXPECT_EQ(list.takeLayerSeq(), 0);
  EXPECT_EQ(list.takeLayerSeq(), 1);
  EXPECT_EQ(list.layerSeq(), 2);
}

}  // namespace
