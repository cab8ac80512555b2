/*
 * Checks the selection model of the map: a layer, its selected ids, the one feature shown among
 * them, and a separate highlight with its own layer and indices. Most tests perform a step and
 * compare layer, ids and shown feature together through one helper, so a side effect on any of
 * them is noticed. The last test counts `changed` signals, which must come once for a real change
 * and not at all when nothing differs.
 */
#include "features/map/feature_selection.h"

#include "features/layers/map_layer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

using namespace terrakit;

namespace {

std::shared_ptr<MapLayer> makeLayer(const char* id) {
  return std::make_shared<MapLayer>(QString::fromLatin1(id), QString::fromLatin1(id), Qt::red,
                                    nullptr);
}

struct FeatureSelectionTest : ::testing::Test {
  std::shared_ptr<MapLayer> a = makeLayer("a");
  std::shared_ptr<MapLayer> b = makeLayer("b");
  FeatureSelection sel;

  // A null layer means that none is selected, and an empty index that no feature is shown.
  void expectSelection(const std::shared_ptr<MapLayer>& layer, const QList<int>& ids,
                       std::optional<int> index) {
    EXPECT_EQ(sel.layer(), layer);
    EXPECT_EQ(sel.ids(), ids);
    EXPECT_EQ(sel.index(), index);
  }
};

TEST_F(FeatureSelectionTest, TogglingKeepsIdsUniqueAndTheShownFeatureAmongThem) {
  sel.selectFeature(a, 2);
  sel.toggleFeature(a, 5);
  sel.toggleFeature(a, 7);
  // An id that is added becomes the shown one.
  expectSelection(a, {2, 5, 7}, 7);
  sel.toggleFeature(a, 5);  // another id leaves: the shown one stays
  expectSelection(a, {2, 7}, 7);
  sel.toggleFeature(a, 7);  // the shown one leaves: the last id left is shown
  expectSelection(a, {2}, 2);
  sel.toggleFeature(a, 2);  // the last id leaves: the layer stays
  expectSelection(a, {}, std::nullopt);
  sel.toggleFeature(a, 4);
  sel.toggleFeature(b, 1);  // on another layer: that feature alone
  expectSelection(b, {1}, 1);
}

TEST_F(FeatureSelectionTest, SelectedIdsDropRepeatsAndShowOneOfThem) {
  // The first occurrence of each id stays, so {3, 1, 3, 2, 1} becomes {3, 1, 2}. Without a
  // requested feature the last of the reduced list is shown: 2, not the 1 that ended the input.
  sel.selectFeatures(a, {3, 1, 3, 2, 1});
  expectSelection(a, {3, 1, 2}, 2);
  sel.selectFeatures(a, {3, 1, 2}, 3);
  expectSelection(a, {3, 1, 2}, 3);
  sel.selectFeatures(a, {3, 1}, 9);  // not one of them: the last is shown
  expectSelection(a, {3, 1}, 1);
  // An empty list still selects the layer, and the requested 4 is dropped because it is not among
  // the ids.
  sel.selectFeatures(b, {}, 4);
  expectSelection(b, {}, std::nullopt);
}

TEST_F(FeatureSelectionTest, ClearsTouchOnlyWhatTheySay) {
  // Selection and highlight lie on different layers, so each clear reveals which of the two it
  // touches.
  const auto start = [&] {
    sel.selectFeatures(a, {1, 2});
    sel.setHighlight(b, {4, 4, 0});
  };
  start();
  EXPECT_EQ(sel.highlightLayer(), b);
  EXPECT_EQ(sel.highlightIndices(), (QList<int>{4, 4, 0})) << "the highlight keeps what it got";
  expectSelection(a, {1, 2}, 2);

  sel.clear();
  expectSelection(nullptr, {}, std::nullopt);
  EXPECT_EQ(sel.highlightIndices(), (QList<int>{4, 4, 0}));

  start();
  sel.clearFeatures();
  expectSelection(a, {}, std::nullopt);

  start();
  sel.clearShownFeature();
  // The layer goes with the shown feature, but the ids remain.
  expectSelection(nullptr, {1, 2}, std::nullopt);

  start();
  sel.clearOn(*b);
  expectSelection(a, {1, 2}, 2);
  sel.clearOn(*a);
  expectSelection(nullptr, {}, std::nullopt);

  start();
  // Only the highlight lies on `b`, so forgetting that layer must leave the selection on `a`
  // alone.
  sel.forgetLayer(*b);
  expectSelection(a, {1, 2}, 2);
  EXPECT_FALSE(sel.highlightLayer());
  EXPECT_TRUE(sel.highlightIndices().isEmpty());
  // Now both lie on `a`, and forgetting it must drop both.
  sel.setHighlight(a, {1});
  sel.forgetLayer(*a);
  expectSelection(nullptr, {}, std::nullopt);
  EXPECT_FALSE(sel.highlightLayer());

  start();
  sel.clearAll();
  expectSelection(nullptr, {}, std::nullopt);
  EXPECT_FALSE(sel.highlightLayer());
  EXPECT_TRUE(sel.highlightIndices().isEmpty());
}

TEST_F(FeatureSelectionTest, IdsOnNameOnlyTheSelectedLayer) {
  sel.selectFeatures(a, {1, 2});
  EXPECT_EQ(sel.idsOn(*a), (QList<int>{1, 2}));
  EXPECT_TRUE(sel.idsOn(*b).isEmpty());
}

TEST_F(FeatureSelectionTest, ChangedIsToldOncePerRealChange) {
  // Each step starts from feature 1 of `a` shown among {1, 2} and the highlight {0} on `b`.
  const struct {
    const char* what;
    std::function<void()> step;
    // Selecting one feature counts although feature 1 was already shown, because the ids shrink
    // from {1, 2} to {1}. Clearing both selection and highlight is still a single signal.
    int emitted;
  } cases[] = {
      {"same ids, same shown",
       [&] {
         sel.selectFeatures(a, {1, 2}, 1);
       },
       0},
      {"another shown",
       [&] {
         sel.selectFeatures(a, {1, 2}, 2);
       },
       1},
      {"one feature", [&] { sel.selectFeature(a, 1); }, 1},
      {"toggle", [&] { sel.toggleFeature(a, 2); }, 1},
      {"clear", [&] { sel.clear(); }, 1},
      {"clear on another layer", [&] { sel.clearOn(*b); }, 0},
      {"same highlight", [&] { sel.setHighlight(b, {0}); }, 0},
      {"another highlight", [&] { sel.setHighlight(a, {0}); }, 1},
      {"selection and highlight", [&] { sel.clearAll(); }, 1},
      // The highlight moves onto `a` (one), then both leave `a` at once (one).
      {"forget a layer with both",
       [&] {
         sel.setHighlight(a, {2});
         sel.forgetLayer(*a);
       },
       2},
  };
  for (const auto& c : cases) {
    sel.clearAll();
    sel.selectFeatures(a, {1, 2}, 1);
    sel.setHighlight(b, {0});
    // Created after the starting state is set, so the signals of that set-up are not counted.
    QSignalSpy spy(&sel, &FeatureSelection::changed);
    c.step();
    EXPECT_EQ(spy.count(), c.emitted) << c.what;
  }
  sel.clearAll();
  QSignalSpy spy(&sel, &FeatureSelection::changed);
  sel.clearAll();
  sel.clearFeatures();
  sel.clearShownFeature();
  EXPECT_EQ(spy.count(), 0) << "clearing what is clear";
}

}  // namespace
