// The toolbar selection values, the classifications of selected entries and the resolver.
#include "features/map/toolbar_resolver.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_selection.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_view_fixture.h"

#include <QSet>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using I = LayerActionId;
using T = ToolbarLayerType;
using S = LayerToolbarSelection;

// The layer holds empty data: the toolbar code is tested on what kind of entry it gets, not on
// features. The id fills both string arguments.
LRefPtr vectorEntry(const QString& id) {
  return LRef::vector(
      std::make_shared<MapLayer>(id, id, QColor(Qt::red), std::make_shared<LayerData>()));
}

// The two raster kinds differ only in elevationSource: with one set the entry is classified as
// rasterElevation, without one as rasterImagery.
LRefPtr rasterEntry(const QString& id, bool dem) {
  auto overlay = std::make_shared<RasterOverlay>();
  overlay->id = id;
  if (dem) {
    // Only the presence of an elevation reader matters here; an empty one in memory serves.
    overlay->elevationSource = ElevationSource::inMemory({});
  }
  return LRef::raster(overlay);
}

LRefPtr tileEntry(const QString& name) {
  auto source = std::make_shared<BaseMapSource>();
  source->name = name;
  return LRef::tile(source);
}

// Selection states are immutable values: setActive() returns a new state and leaves the old one
// alone, which is why the state a can be reused throughout this test.
TEST(ToolbarSelectionValues, EqualityHashAndSetActive) {
  const ActiveSelection layer{ActiveSelectionGroup::layer, "1"};
  const ToolbarSelectionState a(layer, OrderedIdSet{"1", "2", "3"});
  // The same ids in another order must give an equal state with an equal hash. QSet relies on
  // both, and the set below would hold two entries if the hashes followed the order.
  const ToolbarSelectionState b(layer, OrderedIdSet{"3", "1", "2"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, ToolbarSelectionState(layer, OrderedIdSet{"1", "2"}));
  EXPECT_NE(a, ToolbarSelectionState(std::nullopt, OrderedIdSet{"1", "2", "3"}));
  EXPECT_EQ(QSet<ToolbarSelectionState>({a, b}).size(), 1);

  // The state keeps its own copy of the ids.
  OrderedIdSet ids{"x"};
  const ToolbarSelectionState copy(std::nullopt, ids);
  ids.insert("y");
  EXPECT_EQ(copy.selectedLayerIds().size(), 1);

  // Activating an online map drops the selected layer ids, while activating a layer keeps them, as
  // the last check of this group shows: going from "1" to "2" leaves all three selected, in
  // insertion order.
  const ToolbarSelectionState terrain = a.setActive({ActiveSelectionGroup::onlineTerrain, "t"});
  EXPECT_TRUE(terrain.selectedLayerIds().isEmpty());
  EXPECT_EQ(terrain.active()->group, ActiveSelectionGroup::onlineTerrain);
  EXPECT_TRUE(
      a.setActive({ActiveSelectionGroup::onlineSatellite, "s"}).selectedLayerIds().isEmpty());
  EXPECT_EQ(a.setActive({ActiveSelectionGroup::layer, "2"}).selectedLayerIds().values(),
            QStringList({"1", "2", "3"}));

  EXPECT_EQ(ToolbarSelectionState(layer, OrderedIdSet{"1", "2"}).toString(),
            QString("ToolbarSelectionState(active: ActiveSelection(layer, 1), "
                    "selectedLayerIds: [1, 2])"));
  EXPECT_EQ((ToolbarActionEntry{I::exportLayer, true}).toString(),
            QString("ToolbarActionEntry(id: export, enabled: true)"));
}

// The numeric values are pinned, so inserting an id in the middle shifts the later ones and fails
// here. The text name can differ from the enumerator: exportLayer is "export", a word C++
// reserves. The last id must stay one below kLayerActionCount.
TEST(ToolbarSelectionValues, ActionIdsKeepTheirOrder) {
  EXPECT_EQ(layerActionName(I::locate), "locate");
  EXPECT_EQ(int(I::exportLayer), 16);
  EXPECT_EQ(layerActionName(I::exportLayer), "export");
  EXPECT_EQ(int(I::info), 31);
  EXPECT_EQ(int(I::sendToBack), 32);
  EXPECT_EQ(int(I::enterTerrain3D), kLayerActionCount - 1);
  EXPECT_EQ(layerActionName(I::enterTerrain3D), "enterTerrain3D");
  EXPECT_EQ(ToolbarResolver::tierTable().size(), 30);
  // Not every id has a tier. For border, which is absent from the table, tierOf() returns an empty
  // optional, so callers must check before using the value.
  EXPECT_FALSE(ToolbarResolver::tierOf(I::border));
  EXPECT_EQ(ToolbarResolver::tierOf(I::label), ActionTier::b);
}

TEST(LayerToolbarClassification, FormsOfSelections) {
  const LRefPtr v1 = vectorEntry("v1"), v2 = vectorEntry("v2"), v3 = vectorEntry("v3");
  const LRefPtr img = rasterEntry("r1", false), dem = rasterEntry("r2", true);
  const LRefPtr tile = tileEntry("底图");
  // Each row lists a selection and what the four classifiers must make of it. The active type is
  // that of the first entry, and the mixed types are listed once each in order of appearance, so
  // tile, vector, tile gives tile and vector. Imagery with a DEM counts as mixed in form, yet
  // still gets the raster toolbar rather than the mixed one.
  const struct {
    QList<LRefPtr> entries;
    std::optional<ToolbarLayerType> active;
    SelectionForm form;
    QList<ToolbarLayerType> mixed;
    ToolbarForm toolbar;
  } cases[] = {
      {{}, std::nullopt, SelectionForm::none, {}, ToolbarForm::none},
      {{v1}, T::vector, SelectionForm::single, {T::vector}, ToolbarForm::vector1},
      {{dem},
       T::rasterElevation,
       SelectionForm::single,
       {T::rasterElevation},
       ToolbarForm::raster1},
      {{tile}, T::tile, SelectionForm::single, {T::tile}, ToolbarForm::tile1},
      {{v1, v2, v3}, T::vector, SelectionForm::multiSame, {T::vector}, ToolbarForm::vectorN},
      {{img, dem},
       T::rasterImagery,
       SelectionForm::multiMixed,
       {T::rasterImagery, T::rasterElevation},
       ToolbarForm::rasterN},
      {{tile, v1, tile},
       T::tile,
       SelectionForm::multiMixed,
       {T::tile, T::vector},
       ToolbarForm::mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries.size());
    EXPECT_EQ(S::_activeTypeOf(c.entries), c.active);
    EXPECT_EQ(S::_selectionFormOf(c.entries), c.form);
    EXPECT_EQ(S::_mixedTypesOf(c.entries), c.mixed);
    EXPECT_EQ(S::_classifyToolbar(c.entries), c.toolbar);
  }

  // One imagery raster and one DEM: rasterN for the rows, the four common actions.
  EXPECT_EQ(S::_resolveToolbarSpec({img, dem}, ViewMode::d2).actionIds(),
            QList<I>({I::visibility, I::opacity, I::locate, I::remove}));
  // Several vector layers keep the four common actions in front and add colour, border and
  // dissolve. As soon as a tile joins, as in the next check, those three are gone.
  EXPECT_EQ(S::_resolveToolbarSpec({v1, v2, v3}, ViewMode::d2).actionIds(),
            QList<I>({I::visibility, I::opacity, I::locate, I::remove, I::styleColor, I::border,
                      I::dissolve}));
  EXPECT_EQ(S::_resolveToolbarSpec({v1, tile}, ViewMode::d2).actionIds(),
            QList<I>({I::visibility, I::opacity, I::locate, I::remove}));
  // In 3D a DEM brings up the terrain panel and loses opacity, whereas plain imagery has no panel
  // and keeps five actions. The same raster kinds share one list in 2D.
  const ToolbarSpec demIn3D = S::_resolveToolbarSpec({dem}, ViewMode::d3);
  EXPECT_TRUE(demIn3D.showTerrainPanel);
  EXPECT_EQ(demIn3D.actionIds(), QList<I>({I::locate, I::rename, I::remove}));
  const ToolbarSpec imgIn3D = S::_resolveToolbarSpec({img}, ViewMode::d3);
  EXPECT_FALSE(imgIn3D.showTerrainPanel);
  EXPECT_EQ(imgIn3D.actions.size(), 5);
}

TEST(ToolbarResolverRules, TwoDimensional) {
  // Besides returning the ids, this checks on each call that a 2D toolbar has no terrain panel and
  // that its actions are enabled, so the lines below need to compare only the ids.
  const auto ids = [](std::optional<T> type, SelectionForm form, QList<T> mixed = {}) {
    const ToolbarSpec resolved = ToolbarResolver::resolve(type, form, mixed, ViewMode::d2);
    EXPECT_FALSE(resolved.showTerrainPanel);
    for (const ToolbarActionEntry& e : resolved.actions) EXPECT_TRUE(e.enabled);
    return resolved.actionIds();
  };
  // Without an active type the result is empty whatever the form says, so a single or multiple
  // form alone brings up no actions.
  EXPECT_TRUE(ids(std::nullopt, SelectionForm::none).isEmpty());
  EXPECT_TRUE(ids(std::nullopt, SelectionForm::single).isEmpty());
  EXPECT_TRUE(ids(std::nullopt, SelectionForm::multiSame).isEmpty());
  EXPECT_EQ(ToolbarResolver::resolve(std::nullopt, SelectionForm::none, {}, ViewMode::d2),
            ToolbarSpec::empty());

  const QList<I> vector = ids(T::vector, SelectionForm::single);
  // Fatal on purpose: the slices and last() below need a filled list. The first six ids are also
  // the whole vector toolbar in 3D, so their order matters in both modes.
  ASSERT_EQ(vector.size(), 30);
  EXPECT_EQ(vector.mid(0, 6), QList<I>({I::attributeTable, I::rename, I::remove, I::opacity,
                                        I::styleColor, I::locate}));
  EXPECT_EQ(vector.mid(6, 2), QList<I>({I::gapDetect, I::gapRepair}));
  EXPECT_EQ(vector.last(), I::makeValid);
  // Border is a batch action: it appears in the set for several vector layers but not in the one
  // for a single layer.
  EXPECT_FALSE(vector.contains(I::border));

  const QList<I> raster = {
      I::opacity,          I::locate,    I::rename, I::info,   I::rasterEnhance,
      I::rebuildOverviews, I::hillshade, I::slope,  I::aspect, I::elevationColoring,
      I::generateContour,  I::remove};
  EXPECT_EQ(ids(T::rasterImagery, SelectionForm::single), raster);
  EXPECT_EQ(ids(T::rasterElevation, SelectionForm::single), raster);
  EXPECT_EQ(ids(T::tile, SelectionForm::single),
            QList<I>({I::opacity, I::locate, I::info, I::sendToBack, I::rename, I::remove}));
  EXPECT_EQ(ids(T::onlineSatellite, SelectionForm::single),
            QList<I>({I::visibility, I::locate, I::info, I::sendToBack}));
  EXPECT_EQ(ids(T::onlineTerrain, SelectionForm::single),
            QList<I>({I::visibility, I::locate, I::generateContour, I::enterTerrain3D}));
  EXPECT_EQ(ids(T::tile, SelectionForm::multiSame), ToolbarResolver::commonBatchSet());
  EXPECT_EQ(ids(T::vector, SelectionForm::multiSame), ToolbarResolver::vectorBatchSet());
  EXPECT_EQ(ids(T::vector, SelectionForm::multiMixed, {T::vector, T::tile}),
            ToolbarResolver::commonBatchSet());
}

// With one type the answer is that type's own batch set; with several, only actions shared by them
// remain. Vector with imagery therefore loses colour, border and dissolve and falls back to the
// four common ids. An empty type list also gives the common set instead of nothing.
TEST(ToolbarResolverRules, BatchIntersection) {
  const QList<I> common = {I::visibility, I::opacity, I::locate, I::remove};
  EXPECT_EQ(ToolbarResolver::batchIntersection({}), common);
  EXPECT_EQ(ToolbarResolver::batchIntersection({T::vector}), ToolbarResolver::vectorBatchSet());
  EXPECT_EQ(ToolbarResolver::batchIntersection({T::vector, T::rasterImagery}), common);
  EXPECT_EQ(ToolbarResolver::batchIntersection({T::tile, T::vector}), common);
}

TEST(ToolbarResolverRules, ThreeDimensional) {
  const auto resolved = [](std::optional<T> type, SelectionForm form = SelectionForm::single) {
    return ToolbarResolver::resolve(type, form, {}, ViewMode::d3);
  };
  // In 3D an empty selection or one of several layers still offers the terrain panel. A single
  // form without a type is the exception and gives an empty toolbar.
  EXPECT_EQ(resolved(std::nullopt, SelectionForm::none), ToolbarSpec::terrainOnly());
  EXPECT_EQ(resolved(T::vector, SelectionForm::multiSame), ToolbarSpec::terrainOnly());
  EXPECT_EQ(resolved(T::vector, SelectionForm::multiMixed), ToolbarSpec::terrainOnly());
  EXPECT_EQ(resolved(std::nullopt), ToolbarSpec::empty());
  // Compared with 2D, the lists shrink: a tile loses sendToBack and imagery loses enhancement,
  // overviews and the terrain products. Online terrain has the panel but no actions, so an empty
  // id list does not mean an empty toolbar.
  const struct {
    T type;
    bool terrain;
    QList<I> ids;
  } cases[] = {
      {T::vector,
       false,
       {I::attributeTable, I::rename, I::remove, I::opacity, I::styleColor, I::locate}},
      {T::rasterImagery, false, {I::opacity, I::locate, I::rename, I::info, I::remove}},
      {T::rasterElevation, true, {I::locate, I::rename, I::remove}},
      {T::tile, false, {I::opacity, I::locate, I::info, I::rename, I::remove}},
      {T::onlineSatellite, false, {I::visibility, I::locate}},
      {T::onlineTerrain, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toolbarLayerTypeName(c.type).toStdString());
    const ToolbarSpec s = resolved(c.type);
    EXPECT_EQ(s.showTerrainPanel, c.terrain);
    EXPECT_EQ(s.actionIds(), c.ids);
  }
  EXPECT_EQ(resolved(T::rasterElevation).toString(),
            QString("ToolbarSpec(showTerrainPanel: true, actions: [locate, rename, remove])"));
}

// An empty subclass gives these tests their own suite name on top of the shared map fixture.
class MapToolbarSpec : public test::MapViewFixture {};

TEST_F(MapToolbarSpec, FollowsTheMapSelectionAndMode) {
  EXPECT_EQ(S::_resolveToolbarSpec(state()), ToolbarSpec::empty());
  // Setting the flag directly is enough, since the resolver only needs to know the mode; the view
  // mode is derived from it on each call.
  state().terrain3D()._terrain3DOn = true;
  EXPECT_EQ(S::_resolveToolbarSpec(state()), ToolbarSpec::terrainOnly());
  addVector("1");
  // The added layer counts as the single selected one, so the six vector actions of 3D replace the
  // terrain-only toolbar. Switching the flag off below gives the thirty of 2D for the same
  // selection, with nothing kept from the earlier result.
  EXPECT_EQ(S::_resolveToolbarSpec(state()).actions.size(), 6);
  state().terrain3D()._terrain3DOn = false;
  EXPECT_EQ(S::_resolveToolbarSpec(state()).actions.size(), 30);
}

}  // namespace
}  // namespace terrakit
