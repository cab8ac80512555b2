// The bridge's style, filter and selection operations on a map hub that is never shown; each
// case checks the layer after one call and the follow-ups it asked for.
#include "bridge_fixture.h"

#include "core/error.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace terrakit;
using terrakit::test::BridgeFixture;
using terrakit::test::FollowUps;

namespace {

// Colours are written as 0xAARRGGBB. An opaque one has its top bit set, so int(kRed) is negative,
// but it keeps the same bits in the QList<int> colour arrays.
constexpr quint32 kRed = 0xFFFF0000u;
constexpr quint32 kBlue = 0xFF0000FFu;

// Tests bracket a call with watch() and seen(): the first sets a new starting point, the second
// tells which follow-ups were requested since. Forgetting watch() would count the setup calls as
// well.
class AgentBridgeStyle : public BridgeFixture {
protected:
  // Finds the layer as the snapshot reports it. An unknown id records a failure and returns a null
  // Json, on which contains() is simply false, so the recorded failure is what keeps an absence
  // check from passing unnoticed.
  Json summary(const QString& id) {
    // The snapshot is held in a named variable because the loop walks a reference into it; looping
    // over the temporary directly could leave that reference dangling.
    const Json all = bridge().snapshot().toJson();
    for (const Json& l : all["layers"]) {
      if (l["id"] == toStd(id)) return l;
    }
    ADD_FAILURE() << "no layer " << id.toStdString();
    return nullptr;
  }
};

TEST_F(AgentBridgeStyle, BadIdsAndOtherKindsChangeNothing) {
  addRaster("r");
  const auto layer = addSquares("v", "v", 3);
  // Each operation is reduced to a bool: those that return a count become "more than none", and
  // the scheme becomes "not empty". One loop can then expect false from them all.
  const QList<std::pair<const char*, std::function<bool(const QString&)>>> operations = {
      {"color", [&](const QString& id) { return tools().setLayerColor(id, kRed); }},
      {"border", [&](const QString& id) { return tools().setLayerBorderColor(id, kRed); }},
      {"line",
       [&](const QString& id) { return tools().setLayerLineStyle(id, QList<double>{}, 2); }},
      {"classify",
       [&](const QString& id) {
         // Three colours match the three squares of "v", so a refusal is due to the id and not to
         // a wrong number of colours.
         return tools().applyClassification(id, {1, 2, 3}, "f", {});
       }},
      {"unclassify", [&](const QString& id) { return tools().clearClassification(id); }},
      {"colors",
       [&](const QString& id) {
         return tools().setFeatureColors(id, {{0, kRed}}) > 0;
       }},
      {"filter", [&](const QString& id) { return tools().applyFilter(id, {true}, nullptr); }},
      {"unfilter", [&](const QString& id) { return tools().clearFilter(id); }},
      {"highlight", [&](const QString& id) { return tools().highlightFeatures(id, {0}); }},
      {"select", [&](const QString& id) { return tools().selectFeatures(id, {0}) > 0; }},
      {"scheme", [&](const QString& id) { return !tools().layerStyleScheme(id).empty(); }},
  };
  layer->filterSpec = Json{{"field", "n"}};  // so that the scheme of "v" is not empty
  for (const auto& [name, op] : operations) {
    // Counting restarts for each operation, so a stray follow-up is reported under the name of the
    // one that caused it.
    watch();
    EXPECT_FALSE(op("nope")) << name;
    // This id exists but belongs to a raster, and the operations in the table work on vector
    // layers only.
    EXPECT_FALSE(op("r")) << name;
    EXPECT_EQ(seen().stateChanges, 0) << name;
    EXPECT_EQ(seen().styleVersions, 0) << name;
  }
  // Opacity is kept out of the table because it also applies to rasters; only the unknown id is
  // refused.
  EXPECT_FALSE(tools().setLayerOpacity("nope", 0.5));
  EXPECT_EQ(tools().layerStyleScheme("r"), Json::object());
}

// ---- Colour, opacity, border and line style ------------------------------------------------

TEST_F(AgentBridgeStyle, ColourOpacityAndBorderLeaveTheStyleVersion) {
  const auto layer = addSquares("v", "v", 2);
  watch();
  // The bytes are alpha 0x80, red 0, green 0xFF and blue 0, which gives QColor(0, 255, 0, 128).
  EXPECT_TRUE(tools().setLayerColor("v", 0x8000FF00u));
  EXPECT_EQ(layer->color, QColor(0, 255, 0, 128));
  EXPECT_TRUE(tools().setLayerBorderColor("v", kBlue));
  EXPECT_EQ(layer->borderColor, QColor(Qt::blue));
  EXPECT_TRUE(tools().setLayerOpacity("v", 0.25));
  const FollowUps f = seen();
  // One watch covers three calls, so three means one follow-up from each. The style version stays
  // put, as none of these calls asks for the features to be fed again.
  EXPECT_EQ(f.stateChanges, 3);
  EXPECT_EQ(f.styleVersions, 0);
  EXPECT_EQ(f.renders, 3);
  EXPECT_EQ(f.drapes, 3);
  // After three calls the field still equals the single style value: it gathers the kinds of
  // change and does not add them up.
  EXPECT_EQ(f.layerChanges, unsigned(LayerChange::style));
  EXPECT_FALSE(f.fullRefeed);
  // The summary gives the border as #RRGGBB, without the alpha byte of kBlue.
  EXPECT_EQ(summary("v")["borderColor"], "#0000FF");

  // No value removes the layer's own border colour, and the summary then drops the key instead of
  // writing null.
  EXPECT_TRUE(tools().setLayerBorderColor("v", std::nullopt));
  EXPECT_FALSE(layer->borderColor);
  EXPECT_FALSE(summary("v").contains("borderColor"));
}

TEST_F(AgentBridgeStyle, OpacityIsClampedOnEveryKindOfEntry) {
  const auto vector = addSquares("v", "v", 1);
  const LRefPtr raster = addRaster("r");
  const LRefPtr tile = addTile("影像");
  // Each kind keeps its opacity in a different place: the layer, the raster overlay or the tile
  // source.
  const auto opacityOf = [&](const QString& id) {
    if (id == "v") return vector->opacity;
    if (id == "r") return raster->overlay()->opacity;
    return tile->source()->opacity;
  };
  for (const QString& id : {QString("v"), QString("r"), tile->id()}) {
    for (const auto& [given, stored] :
         QList<std::pair<double, double>>{{1.7, 1.0}, {-0.2, 0.0}, {0.4, 0.4}}) {
      watch();
      EXPECT_TRUE(tools().setLayerOpacity(id, given));
      EXPECT_EQ(opacityOf(id), stored) << id.toStdString() << " " << given;
      EXPECT_EQ(seen().renders, 1);
      EXPECT_EQ(seen().drapes, 1);
      // Only the vector layer reports a style change; rasters and tiles ask for a render and a
      // drape but leave this field at zero.
      EXPECT_EQ(seen().layerChanges, id == "v" ? unsigned(LayerChange::style) : 0u);
    }
  }
  // NaN is refused, not clamped, since comparisons with it are false and it could slip through a
  // clamp. The 0.4 from the loop's last round must remain.
  EXPECT_FALSE(tools().setLayerOpacity("v", std::nan("")));
  EXPECT_EQ(vector->opacity, 0.4);
}

TEST_F(AgentBridgeStyle, LineStyleClampsWidthAndDashAndAlwaysMovesTheVersion) {
  const auto layer = addSquares("v", "v", 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For the dash, no value and an empty list differ: no value leaves the dash alone, an empty list
  // makes the line solid. The After fields are the expected state, where no dash means solid.
  struct Case {
    const char* what;
    std::optional<QList<double>> dash;
    std::optional<double> width;
    std::optional<QList<double>> dashAfter;
    double widthAfter;
  };
  // Each case starts from the dash [4, 2] and the width 3.
  const QList<Case> cases = {
      {"thin", std::nullopt, 0.1, QList<double>{4, 2}, 0.5},
      {"thick", std::nullopt, 30, QList<double>{4, 2}, 12},
      {"dash", QList<double>{0, -4, 200, 6, nan}, std::nullopt, QList<double>{80, 6}, 3},
      {"short", QList<double>{0.2}, std::nullopt, QList<double>{1}, 3},
      {"solid", QList<double>{}, std::nullopt, std::nullopt, 3},
      {"only bad", QList<double>{0, -1, nan}, 2, std::nullopt, 2},
      {"neither", std::nullopt, std::nullopt, QList<double>{4, 2}, 3},
  };
  for (const Case& c : cases) {
    // Both values are set again before each case, so "unchanged" always means [4, 2] and 3,
    // whatever the previous case left.
    layer->lineDash = QList<double>{4, 2};
    layer->lineWidth = 3;
    watch();
    EXPECT_TRUE(tools().setLayerLineStyle("v", c.dash, c.width)) << c.what;
    // In [0, -4, 200, 6, NaN] the zero, the negative and the NaN are dropped, 200 is cut to 80 and
    // 6 stays, giving [80, 6]. A lone 0.2 is raised to 1. If nothing usable is left, the line
    // becomes solid.
    EXPECT_EQ(layer->lineDash, c.dashAfter) << c.what;
    // Widths are held between 0.5 and 12, so 0.1 becomes 0.5 and 30 becomes 12.
    EXPECT_EQ(layer->lineWidth, c.widthAfter) << c.what;
    const FollowUps f = seen();
    EXPECT_EQ(f.stateChanges, 1) << c.what;
    // This holds for the "neither" case as well: the version moves even when dash and width end up
    // as they were.
    EXPECT_EQ(f.styleVersions, 1) << c.what;
    EXPECT_EQ(f.renders, 1) << c.what;
    EXPECT_EQ(f.drapes, 0) << c.what;
    EXPECT_FALSE(f.fullRefeed) << c.what;
    EXPECT_EQ(f.layerChanges, unsigned(LayerChange::style)) << c.what;
  }
}

// ---- Classification and per-feature colours ------------------------------------------------

TEST_F(AgentBridgeStyle, ClassificationNeedsOneColourPerFeatureAndANumericCount) {
  const auto layer = addSquares("v", "v", 100);
  // The mask is set directly on the layer, without applyFilter, only to see that classifying
  // leaves it alone.
  layer->filterMask = QList<bool>(100, true);
  watch();
  // One colour short of the 100 features is answered with false, while the text count in the next
  // call throws. Both must fail before the layer is touched.
  EXPECT_FALSE(tools().applyClassification("v", QList<int>(99, int(kRed)), "n", Json::array()));
  EXPECT_THROW(tools().applyClassification("v", QList<int>(100, int(kRed)), "n",
                                           Json::parse(R"([{"label":"a","count":"3"}])")),
               Error);
  EXPECT_FALSE(layer->classification);
  EXPECT_EQ(seen().stateChanges, 0);

  const Json legend = Json::parse(
      R"([{"label":"a","color":"#FF0000","count":3},{"label":5,"count":null},"skipped"])");
  // Of the three legend entries two survive: the number 5 becomes the label "5" with an empty
  // colour, its null count is accepted, and the bare string is skipped.
  EXPECT_TRUE(tools().applyClassification("v", QList<int>(100, int(kRed)), "n", legend));
  ASSERT_TRUE(layer->classification);
  EXPECT_EQ(layer->classification->field, "n");
  EXPECT_EQ(layer->classification->classes, (QList<ClassEntry>{{"a", "#FF0000"}, {"5", ""}}));
  EXPECT_EQ(layer->featureColors->size(), 100);
  EXPECT_TRUE(layer->filterMask);  // the filter stays
  FollowUps f = seen();
  EXPECT_EQ(f.styleVersions, 1);
  EXPECT_TRUE(f.fullRefeed);
  EXPECT_EQ(f.renders, 1);

  watch();
  EXPECT_TRUE(tools().clearClassification("v"));
  EXPECT_FALSE(layer->classification);
  EXPECT_FALSE(layer->featureColors);
  f = seen();
  EXPECT_EQ(f.styleVersions, 1);
  EXPECT_TRUE(f.fullRefeed);
  EXPECT_EQ(f.renders, 1);
}

TEST_F(AgentBridgeStyle, FeatureColoursReplaceOnlyTheNamedFeatures) {
  const auto layer = addSquares("v", "v", 100);
  QList<int> classColours(100);
  // Every feature gets its own colour, its index in the low byte, so a shifted or overwritten
  // entry would show in the comparison below.
  for (int i = 0; i < 100; ++i) classColours[i] = int(0xFF000000u | quint32(i));
  ASSERT_TRUE(tools().applyClassification("v", classColours, "n", Json::array()));

  watch();
  // With 100 features the valid indices are 0 to 99, so -1 and 100 lie just outside on either
  // side. The return value counts the colours applied, here none.
  EXPECT_EQ(tools().setFeatureColors("v", {{-1, kRed}, {100, kBlue}}), 0);
  EXPECT_EQ(tools().setFeatureColors("v", {}), 0);
  EXPECT_TRUE(layer->classification);  // nothing applied, nothing changed
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().styleVersions, 0);

  // Index 250 is ignored and index 0 applied, so the count is 1. One applied colour is enough to
  // drop the classification, since its legend no longer describes every feature.
  EXPECT_EQ(tools().setFeatureColors("v", {{0, kRed}, {250, kBlue}}), 1);
  EXPECT_EQ(layer->featureColors->at(0), int(kRed));
  EXPECT_EQ(layer->featureColors->mid(1), classColours.mid(1));
  EXPECT_FALSE(layer->classification);
  const FollowUps f = seen();
  EXPECT_EQ(f.stateChanges, 1);
  EXPECT_EQ(f.styleVersions, 1);
  EXPECT_TRUE(f.fullRefeed);
  EXPECT_EQ(f.renders, 1);

  // Without colours of its own every other feature keeps the layer colour.
  const auto plain = addSquares("p", "p", 3);
  plain->color = QColor(0x11, 0x22, 0x33);
  // The colour array needs an entry for each feature, so the first use fills it with the layer
  // colour: features 0 and 1 get 0xFF112233 and only feature 2 turns blue.
  EXPECT_EQ(tools().setFeatureColors("p", {{2, kBlue}}), 1);
  EXPECT_EQ(*plain->featureColors, (QList<int>{int(0xFF112233u), int(0xFF112233u), int(kBlue)}));
}

// ---- Filter and style scheme ---------------------------------------------------------------

TEST_F(AgentBridgeStyle, FilterMaskHidesWhatItDoesNotCoverAndClearsWithoutTrace) {
  addHiddenLabelledLayer();
  const auto layer = addSquares("v", "v", 5);
  const Json conditions = Json::parse(R"({"field":"n","op":"<","value":3})");
  watch();
  // Three flags are given for five features. The two features without a flag count as hidden,
  // which leaves features 0 and 2 visible.
  EXPECT_TRUE(tools().applyFilter("v", {true, false, true}, conditions));
  EXPECT_EQ(*layer->filterMask, (QList<bool>{true, false, true, false, false}));
  EXPECT_EQ(summary("v")["visibleFeatureCount"], 2);
  EXPECT_EQ(tools().layerStyleScheme("v"), (Json{{"filter", conditions}}));
  FollowUps f = seen();
  EXPECT_EQ(f.stateChanges - f.labelPasses, 1);  // a label pass makes its own
  EXPECT_EQ(f.styleVersions, 1);
  EXPECT_TRUE(f.fullRefeed);
  EXPECT_EQ(f.renders, 1);
  EXPECT_EQ(f.statsPushes, 1);
  EXPECT_EQ(f.labelPasses, 1);
  EXPECT_EQ(f.drapes, 1);
  EXPECT_EQ(f.layerChanges, unsigned(LayerChange::filter));

  watch();
  // The stored mask always has to match the feature count, so eight flags are cut to five.
  EXPECT_TRUE(tools().applyFilter("v", QList<bool>(8, true), conditions));  // extra flags ignored
  EXPECT_EQ(layer->filterMask->size(), 5);

  watch();
  // Clearing removes the mask itself instead of setting it to all true, so the visible count and
  // the filter entry disappear from the summary and the scheme.
  EXPECT_TRUE(tools().clearFilter("v"));
  EXPECT_FALSE(layer->filterMask);
  EXPECT_FALSE(summary("v").contains("visibleFeatureCount"));
  EXPECT_EQ(tools().layerStyleScheme("v"), Json::object());
  f = seen();
  EXPECT_EQ(f.styleVersions, 1);
  EXPECT_TRUE(f.fullRefeed);
  EXPECT_EQ(f.statsPushes, 1);
  EXPECT_EQ(f.labelPasses, 1);
  EXPECT_EQ(f.drapes, 1);
}

TEST_F(AgentBridgeStyle, StyleSchemeListsTheLegendInClassOrder) {
  addSquares("v", "v", 2);
  const Json conditions = Json::parse(R"({"advanced":true,"logic":"and","conditions":[]})");
  ASSERT_TRUE(tools().applyFilter("v", {true, true}, conditions));
  // The first label comes twice with different colours. The later colour wins, #008000, but the
  // key keeps the place of its first appearance, ahead of 草地.
  ASSERT_TRUE(tools().applyClassification(
      "v", {int(kRed), int(kBlue)}, "类型",
      Json::parse(R"([{"label":"林地","color":"#00FF00"},{"label":"草地","color":"#FFFF00"},)"
                  R"({"label":"林地","color":"#008000"}])")));
  EXPECT_EQ(tools().layerStyleScheme("v").dump(),
            R"({"filter":{"advanced":true,"logic":"and","conditions":[]},)"
            R"("classify":{"field":"类型","valueColors":{"林地":"#008000","草地":"#FFFF00"}}})");

  // A translated classification keys its colours by the codes it matched.
  ASSERT_TRUE(tools().applyClassification(
      "v", {int(kRed), int(kBlue)}, "DLBM",
      Json::parse(R"([{"label":"旱地","code":"0103","color":"#E6194B"},)"
                  R"j({"label":"(空)","color":"#3CB44B"},{"label":"其他","color":"#9E9E9E"}])j")));
  // An entry with a code is keyed by it, and its label moves to valueLabels; entries without a
  // code keep the label as key and are not listed there. The raw strings use the delimiter j
  // because the text (空) followed by a quote would end a plain one.
  EXPECT_EQ(
      tools().layerStyleScheme("v")["classify"].dump(),
      R"j({"field":"DLBM","valueColors":{"0103":"#E6194B","(空)":"#3CB44B","其他":"#9E9E9E"},)j"
      R"("valueLabels":{"0103":"旱地"}})");
}

// ---- Highlight and selection ---------------------------------------------------------------

TEST_F(AgentBridgeStyle, SelectKeepsValidIndicesSortedOnce) {
  const auto other = addSquares("o", "o", 2);
  const auto layer = addSquares("v", "v", 10);
  ASSERT_TRUE(tools().setActiveLayer("o"));
  state().layers().addSelected("v");
  state().camera().setViewSize(QSizeF(800, 600));
  const QPointF focus = state().camera().focus();
  watch();
  // 99 and -1 are out of range and the second 2 is a repeat, so 2 and 5 remain. The current index
  // is the smallest, 2, and not the first one given, 5.
  EXPECT_EQ(tools().selectFeatures("v", {5, 2, 99, 2, -1}), 2);
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().index(), 2);
  EXPECT_EQ(state().selection().ids(), (QList<int>{2, 5}));
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"v"});
  EXPECT_EQ(state().layers().active()->layer(), other);  // the active layer stays
  EXPECT_EQ(state().camera().focus(), focus);            // and so does the view
  EXPECT_EQ(seen().stateChanges, 1);
  EXPECT_EQ(seen().statsPushes, 1);

  watch();
  // For ten features 10 is one past the end. With no valid index the call changes nothing, so the
  // earlier selection stays.
  EXPECT_EQ(tools().selectFeatures("v", {10, -3}), 0);
  EXPECT_EQ(state().selection().ids(), (QList<int>{2, 5}));
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().statsPushes, 0);
}

TEST_F(AgentBridgeStyle, OneHighlightedFeatureIsAlsoSelectedSeveralAreOnlyShown) {
  const auto layer = addSquares("v", "v", 5);
  state().camera().setViewSize(QSizeF(800, 600));
  // Works out the expected camera focus, the centre of the box around the given features. Each
  // feature has four floats: min x, min y, max x, max y. The start values are inverted so that the
  // first feature replaces all of them.
  const auto boxCentre = [&](QList<int> indices) {
    const Float32Array& b = layer->data->featureBboxes;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int i : indices) {
      // The type is spelled out because a double is compared with a float, for which std::min
      // cannot deduce one.
      x0 = std::min<double>(x0, b[4 * i]);
      y0 = std::min<double>(y0, b[4 * i + 1]);
      x1 = std::max<double>(x1, b[4 * i + 2]);
      y1 = std::max<double>(y1, b[4 * i + 3]);
    }
    return QPointF((x0 + x1) / 2, (y0 + y1) / 2);
  };

  watch();
  // 7 does not exist in a layer of five, so one valid index is left. What counts is the number
  // after filtering: this call also selects feature 3.
  EXPECT_TRUE(tools().highlightFeatures("v", {7, 3}));
  EXPECT_EQ(state().selection().highlightLayer(), layer);
  EXPECT_EQ(state().selection().highlightIndices(), QList<int>{3});
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().index(), 3);
  EXPECT_EQ(state().selection().ids(), QList<int>{3});
  EXPECT_EQ(seen().statsPushes, 1);
  // Highlighting moves the camera to the features, which selecting does not do.
  EXPECT_NEAR(state().camera().focus().x(), boxCentre({3}).x(), 1e-6);
  EXPECT_NEAR(state().camera().focus().y(), boxCentre({3}).y(), 1e-6);

  EXPECT_TRUE(tools().highlightFeatures("v", {4, 1}));
  // The highlight keeps the order given, 4 before 1, whereas a selection is sorted.
  EXPECT_EQ(state().selection().highlightIndices(), (QList<int>{4, 1}));
  EXPECT_EQ(state().selection().ids(), QList<int>{3});  // the selection stays
  EXPECT_NEAR(state().camera().focus().x(), boxCentre({1, 4}).x(), 1e-6);

  watch();
  // Neither index is valid, so the call fails and the previous highlight is left in place.
  EXPECT_FALSE(tools().highlightFeatures("v", {5, -1}));
  EXPECT_EQ(state().selection().highlightIndices(), (QList<int>{4, 1}));
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().statsPushes, 0);
}

TEST_F(AgentBridgeStyle, ClearSelectionCountsWhatWasSelectedAndKeepsTheHighlight) {
  const auto layer = addSquares("v", "v", 4);
  watch();
  EXPECT_EQ(tools().clearSelection(), 0);
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().statsPushes, 0);

  ASSERT_EQ(tools().selectFeatures("v", {1, 3}), 2);
  // Two features are highlighted on purpose: a single one would also become the selection and
  // replace the two features chosen above.
  ASSERT_TRUE(tools().highlightFeatures("v", {0, 2}));
  // Read after the setup calls, so that the difference measured below comes from clearing alone.
  const int highlightRevision = state().render()._selectionHighlightRevision;
  watch();
  EXPECT_EQ(tools().clearSelection(), 2);
  EXPECT_FALSE(state().selection().layer());
  EXPECT_FALSE(state().selection().index());
  EXPECT_TRUE(state().selection().ids().isEmpty());
  EXPECT_EQ(state().selection().highlightIndices(), (QList<int>{0, 2}));
  EXPECT_EQ(seen().statsPushes, 1);
  // The 3D view redraws the draped highlight where the selection was.
  EXPECT_EQ(state().render()._selectionHighlightRevision, highlightRevision + 1);
  const Float32Array& b = layer->data->featureBboxes;
  ASSERT_TRUE(state().render()._selectionHighlightDirty);
  // With four floats per feature, b[4] is the min x of feature 1 and b[14], at 4 * 3 + 2, the max
  // x of feature 3. The dirty area therefore spans the old selection from its left edge to its
  // right.
  EXPECT_FLOAT_EQ(float((*state().render()._selectionHighlightDirty)[0]), b[4]);
  EXPECT_FLOAT_EQ(float((*state().render()._selectionHighlightDirty)[2]), b[14]);
}

TEST_F(AgentBridgeStyle, ClearingTheSelectionOfOneLayerLeavesOthers) {
  const auto a = addSquares("a", "a", 3);
  const auto b = addSquares("b", "b", 3);
  ASSERT_EQ(tools().selectFeatures("a", {0, 1}), 2);
  watch();
  // The selection belongs to "a", so asking on behalf of "b" must leave it untouched; the same
  // call for "a" then empties layer, index and ids together.
  bridge()._clearSelectionForLayer(*b);
  EXPECT_EQ(state().selection().ids(), (QList<int>{0, 1}));
  bridge()._clearSelectionForLayer(*a);
  EXPECT_FALSE(state().selection().layer());
  EXPECT_FALSE(state().selection().index());
  EXPECT_TRUE(state().selection().ids().isEmpty());
  // The caller's own state change carries it.
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().statsPushes, 0);
}

}  // namespace
