// The lazy working list: what reading, inserting and removing do to the materialised entries.
#include <gtest/gtest.h>

#include <stdexcept>

#include "features/editing/edit_working_list.h"
#include "features/layers/map_layer.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using test::boxRing;

// Drives a lazily filled list of editable features over a packed layer and checks, after each
// operation, which positions hold an unpacked entry, which have no source index, and how long the
// list is. The fixture builds a six-square layer and calls initFromSource before each test body.
// The tests then use operator[] mainly for its side effect of unpacking one entry. The order of
// reads and edits therefore decides the expected indices.
std::shared_ptr<MapLayer> squaresLayer(int n) {
  std::vector<test::LngLatFeature> features;
  for (int i = 0; i < n; ++i) features.push_back({boxRing(i, 0, i + 0.5, 0.5)});
  return std::make_shared<MapLayer>("l", "l", Qt::red,
                                    std::make_shared<LayerData>(test::packLngLatLayer(features)));
}

// QList equality compares order as well, so the expected literals also require the entries to come
// back by ascending position.
QList<int> materialized(EditWorkingList& list) {
  QList<int> out;
  for (const auto& [i, f] : list.materializedEntries()) out << i;
  return out;
}

// No source index is given, which makes isDeltaAt true at whatever position this feature lands.
EditableFeature newFeature() {
  return EditableFeature(QStringLiteral("Polygon"), {EditRing{{0, 0}, {1, 0}, {1, 1}}}, {false},
                         {});
}

class EditWorkingListTest : public ::testing::Test {
protected:
  std::shared_ptr<MapLayer> layer = squaresLayer(6);
  EditWorkingList list{layer};
  void SetUp() override { list.initFromSource(); }
};

TEST_F(EditWorkingListTest, InitAllocatesNothingPerFeatureAndReadingMaterialises) {
  EditWorkingList three(squaresLayer(3));
  three.initFromSource();
  EXPECT_EQ(three.length(), 3);
  EXPECT_TRUE(three.deltaIndices().isEmpty());
  EXPECT_TRUE(three.materializedEntries().isEmpty());
  EXPECT_EQ(three[1].srcIndex, 1);
  const auto entries = three.materializedEntries();
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].first, 1);
  EXPECT_EQ(entries[0].second->srcIndex, 1);
  EXPECT_EQ(three.materializedCount(), 1);
  EXPECT_THROW(three[3], std::out_of_range);
  EXPECT_THROW(three[-1], std::out_of_range);
}

TEST_F(EditWorkingListTest, InsertShiftsTheMaterialisedSet) {
  list[1];
  list[2];
  // The entries read at 1 and 2 move to 2 and 3, and the inserted one takes 0.
  list.insert(0, newFeature());
  EXPECT_EQ(materialized(list), (QList<int>{0, 2, 3}));
  EXPECT_TRUE(list.isDeltaAt(0));
  // Position 1 now stands for source feature 0, which was not read. Position 7 is one past the end
  // and answers false instead of throwing.
  EXPECT_FALSE(list.isDeltaAt(1));
  EXPECT_FALSE(list.isDeltaAt(7));
  EXPECT_EQ(list.deltaIndices(), QList<int>{0});
  EXPECT_EQ(list[2].srcIndex, 1);
  EXPECT_EQ(list.length(), 7);

  list.insertAll(1, {});
  EXPECT_EQ(materialized(list), (QList<int>{0, 2, 3}));
  // Two entries go in at 1: position 0 stays, while 2 and 3 move up by two to 4 and 5.
  list.insertAll(1, {newFeature(), newFeature()});
  EXPECT_EQ(materialized(list), (QList<int>{0, 1, 2, 4, 5}));
  EXPECT_EQ(list.deltaIndices(), (QList<int>{0, 1, 2}));
  EXPECT_EQ(list.materializedCount(), 5);
}

TEST_F(EditWorkingListTest, RemoveRangeDropsAndShifts) {
  for (int i : {0, 1, 2, 5}) list[i];
  // The end is exclusive, so 1 and 2 go and the entry at 5 moves down to 3. Position 1 then maps
  // to source 3 without having been unpacked.
  list.removeRange(1, 3);
  EXPECT_EQ(materialized(list), (QList<int>{0, 3}));
  EXPECT_EQ(list.materializedCount(), 2);
  EXPECT_EQ(list.length(), 4);
  EXPECT_EQ(list[3].srcIndex, 5);
  EXPECT_EQ(list.sourceIndexAt(1), 3);
}

TEST_F(EditWorkingListTest, RemoveAtOfANeverReadIndexUnpacksACopy) {
  list[0];
  // Position 3 was not read before, so the returned feature is unpacked for the caller alone and
  // the count still covers just entry 0.
  const EditableFeature f = list.removeAt(3);
  EXPECT_EQ(f.srcIndex, 3);
  EXPECT_EQ(f.rings.size(), 1);
  EXPECT_EQ(list.materializedCount(), 1);
  EXPECT_EQ(list.length(), 5);
  EXPECT_EQ(list.sourceIndexAt(3), 4);
  const EditableFeature first = list.removeAt(0);
  EXPECT_EQ(first.srcIndex, 0);
  EXPECT_EQ(list.materializedCount(), 0);
}

TEST_F(EditWorkingListTest, WritingAndLengthKeepTheCountAndSourceIndices) {
  list.set(2, newFeature());
  EXPECT_TRUE(list.isDeltaAt(2));
  EXPECT_EQ(list.materializedCount(), 1);
  list.set(2, list[3]);  // a written slot is replaced, not counted twice
  EXPECT_EQ(list.materializedCount(), 2);
  EXPECT_EQ(list.sourceIndexAt(2), 3);
  // A command changing srcIndex in place is what the list reports.
  list[4].srcIndex.reset();
  EXPECT_TRUE(list.isDeltaAt(4));

  list.add(newFeature());
  EXPECT_EQ(list.length(), 7);
  // Position 2 is missing here because the feature copied into it from position 3 brought source
  // index 3 along.
  EXPECT_EQ(list.deltaIndices(), (QList<int>{4, 6}));
  list.setLength(3);
  EXPECT_EQ(materialized(list), (QList<int>{2}));
  EXPECT_EQ(list.materializedCount(), 1);
  list.setLength(4);
  // Growing back to four does not bring back source feature 3: the new slot has no source.
  EXPECT_TRUE(list.isDeltaAt(3));
  EXPECT_THROW(list[3], std::out_of_range);  // grown slots must be written first
  list.set(3, newFeature());
  EXPECT_EQ(list.deltaIndices(), (QList<int>{3}));
}

}  // namespace
}  // namespace terrakit
