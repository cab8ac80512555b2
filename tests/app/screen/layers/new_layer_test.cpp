// The new-layer command: CRS by rule, name and colour from the layer sequence, on top, active
// and selected, opened in the editor with the polygon tool.
#include "screen/layers/new_layer.h"
#include "core/app_prefs.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_crs.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

#include <QTest>

using namespace terrakit;
using terrakit::test::MapViewFixture;

namespace {

// Checks how a new sketch layer gets its coordinate system, its number and its colour, and how the
// editor then takes it over. The first test asks the CRS rule alone, under three preference modes;
// the other two run the whole command through runNewLayer and read back the layer list, the toast
// and the edit session. MapPreferences is one object for the whole process, so the CRS mode is set
// before each test and put back afterwards together with the manual code.
class NewLayer : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    MapPreferences::instance().setNewLayerCrsMode(NewLayerCrsMode::followCurrent);
  }
  void TearDown() override {
    MapPreferences::instance().setNewLayerCrsMode(NewLayerCrsMode::followCurrent);
    MapPreferences::instance().setNewLayerManualEpsg(4522);
    MapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  // A vector entry whose data is in `epsg`, named `crsName`.
  LRefPtr addCrsLayer(const QString& id, int epsg, const QString& crsName) {
    LRefPtr ref = addVector(id);
    ref->layer()->data->epsg = epsg;
    ref->layer()->data->sourceIsProjected = true;
    ref->layer()->data->crsName = crsName;
    return ref;
  }
  // The command returns a future that finishes through the event loop, so the wait has to keep
  // events running. A failed ASSERT leaves only this helper, not the calling test.
  void runNewLayer() {
    auto f = newSketchLayer(state());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
};

}  // namespace

TEST_F(NewLayer, CrsFollowsTheSelectedLayerElseTheCentresZone) {
  // Centre far outside China's zones.
  state().camera().jumpTo({.focus = lngLatToMercator(-60, 10)});
  // Nothing is selected and 60°W lies in no zone of the rule, so the answer is the fallback 4522.
  EXPECT_EQ(resolveNewLayerCrsSpec(state()).epsg, 4522);

  LRefPtr ref = addCrsLayer(QStringLiteral("a"), 4527, QString());
  state()._selectItem(ref);
  const LayerCrsSpec crs = resolveNewLayerCrsSpec(state());
  EXPECT_EQ(crs.epsg, 4527);
  // With an empty crsName the label is built from the code; once a name is set below, the name
  // wins.
  EXPECT_EQ(crs.label, QStringLiteral("EPSG:4527"));
  EXPECT_TRUE(crs.projected);

  ref->layer()->data->crsName = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger zone 39");
  EXPECT_EQ(resolveNewLayerCrsSpec(state()).label, ref->layer()->data->crsName);

  MapPreferences::instance().setNewLayerCrsMode(NewLayerCrsMode::wgs84);
  // The layer in 4527 is still selected here, which shows that the fixed modes ignore the
  // selection.
  const LayerCrsSpec wgs = resolveNewLayerCrsSpec(state());
  EXPECT_EQ(wgs.epsg, 4326);
  EXPECT_FALSE(wgs.projected);
  EXPECT_EQ(wgs.recommendedAreaMode, 0);

  MapPreferences::instance().setNewLayerCrsMode(NewLayerCrsMode::manualEpsg);
  MapPreferences::instance().setNewLayerManualEpsg(32650);
  EXPECT_EQ(resolveNewLayerCrsSpec(state()).epsg, 32650);
}

TEST_F(NewLayer, AfterTwoLoadsTheFirstNewLayerIsNumberThreeInTheThirdColour) {
  addVector(QStringLiteral("x"))->layer()->sourcePath = QStringLiteral("/data/x.shp");
  state().layers().setLayerSeq(2);  // two data sets were loaded
  runNewLayer();

  ASSERT_EQ(state().layers().size(), 2);
  const LRefPtr top = state().layers().first();
  ASSERT_TRUE(top->isVector());
  const MapLayer& layer = *top->layer();
  // The number comes from the sequence, not from the list size: the list held one layer, but the
  // sequence stood at 2, so this is 3.
  EXPECT_EQ(layer.name, QStringLiteral("勾绘图层 3")) << "numbered with the loaded layers";
  // The mask drops the alpha byte, which the next check covers on its own.
  EXPECT_EQ(layer.color.rgb() & 0xFFFFFF, 0x00838Fu);
  EXPECT_NEAR(layer.color.alphaF(), 0.8, 0.01);
  EXPECT_FALSE(layer.sourcePath);
  EXPECT_TRUE(layer.data->isPolygon());
  EXPECT_EQ(layer.data->fieldNames, QStringList{QStringLiteral("id")});
  EXPECT_EQ(layer.data->featureCount, 0);
  EXPECT_EQ(state().layers().layerSeq(), 3);
  EXPECT_EQ(state().layers().active(), top);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{layer.id});
  EXPECT_EQ(bus.unsavedWork.value().newLayerCount, 1);
  EXPECT_FALSE(state()._recentEntryForRef(*top, 0));

  // The editor is open on it with the polygon tool.
  ASSERT_TRUE(state().edit().hasSession());
  EXPECT_EQ(state().edit()._editSession->layer.get(), &layer);
  EXPECT_EQ(state().edit()._editSession->mode, EditMode::createPolygon);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已进入编辑：勾绘图层 3"));

  // Two more loads in between: the next sketch layer counts them too.
  state().layers().setLayerSeq(state().layers().layerSeq() + 2);
  runNewLayer();
  // The sequence was 3 and moved to 5, so the next layer takes 6 although only two sketch layers
  // exist.
  EXPECT_EQ(state().layers().first()->name(), QStringLiteral("勾绘图层 6"));
  EXPECT_EQ(state().layers().layerSeq(), 6);
}

// The open session is not replaced: the new layer is still added and numbered, a toast asks to
// finish the current edit, and the polygon tool is switched on for the layer already being edited.
TEST_F(NewLayer, WithAnotherSessionOpenTheLayerStaysAndThatSessionDraws) {
  LRefPtr other = addVector(QStringLiteral("o"));
  auto enter = state().edit()._enterEdit(other->layer());
  ASSERT_TRUE(QTest::qWaitFor([&] { return enter.isFinished(); }, test::kHangGuardMs));
  ASSERT_TRUE(state().edit().hasSession());

  runNewLayer();
  EXPECT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers().first()->name(), QStringLiteral("勾绘图层 1"));
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("请先应用或放弃当前编辑"));
  EXPECT_EQ(state().edit()._editSession->layer, other->layer());
  EXPECT_EQ(state().edit()._editSession->mode, EditMode::createPolygon);
}
