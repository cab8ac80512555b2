// The layer action catalog, its tiers and the action buttons of the 3D toolbars.
#include "features/layer_panel/layer_action_catalog.h"

#include "core/app_prefs.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/map_layer.h"
#include "features/map/parts/map_panels_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

using namespace terrakit;
using terrakit::test::MapViewFixture;
using I = LayerActionId;

namespace {

// Lists the slots by action name, in catalog order, so that a whole catalog can be compared at
// once.
QStringList names(const QList<ToolbarActionDescriptor>& catalog) {
  QStringList out;
  for (const auto& d : catalog) out << layerActionName(d.id);
  return out;
}

// Turns built buttons into comparable texts. An opacity button gets a placeholder, and a widget of
// another type is left out, which shows up as a list that is too short.
QStringList labels(const QList<QWidget*>& buttons) {
  QStringList out;
  for (QWidget* w : buttons) {
    if (auto* b = qobject_cast<ToolbarBtn*>(w))
      out << b->label();
    else if (qobject_cast<ToolbarOpacityBtn*>(w))
      out << QStringLiteral("<opacity>");
  }
  return out;
}

class LayerActions : public MapViewFixture {
protected:
  // The buttons were built on state(), so they are deleted before the base fixture is torn down.
  // The flush comes last and so covers preference changes made up to then.
  void TearDown() override {
    qDeleteAll(_made);
    MapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  // Builds the 3D toolbar row of an entry. The fixture keeps the buttons in _made and deletes them
  // in TearDown, so a test must not delete them itself.
  QList<QWidget*> row(const LRefPtr& entry) {
    QList<QWidget*> buttons = singleLayerActions3D(state(), entry);
    _made += buttons;
    return buttons;
  }
  // Builds one button whether or not its action is available; an unavailable one comes back
  // disabled. The cast yields null for an action whose widget is not a ToolbarBtn, so opacity has
  // to be built directly, as the DEM test does.
  ToolbarBtn* button(const LRefPtr& entry, LayerActionId id) {
    auto* b = qobject_cast<ToolbarBtn*>(LayerActionWidgetFactory(state(), entry).buildEnabled(id));
    _made << b;
    return b;
  }
  QList<QWidget*> _made;
};

}  // namespace

// The general table has no tier for border and info, so tierOf gives an empty result for them.
// _tierFor takes the layer type into account: border is tier a for vectors, and label, tier b in
// general, rises to a for tiles.
TEST(LayerActionTiers, TableAndFallbacks) {
  EXPECT_EQ(ToolbarResolver::tierTable().size(), 30);
  EXPECT_FALSE(ToolbarResolver::tierOf(I::border));
  EXPECT_FALSE(ToolbarResolver::tierOf(I::info));
  EXPECT_EQ(ToolbarResolver::tierOf(I::label), ActionTier::b);
  EXPECT_EQ(ToolbarResolver::tierOf(I::exportLayer), ActionTier::c);
  EXPECT_EQ(_tierFor(ToolbarLayerType::vector, I::border), ActionTier::a);
  EXPECT_EQ(_tierFor(ToolbarLayerType::vector, I::gapDetect), ActionTier::b);
  EXPECT_EQ(_tierFor(ToolbarLayerType::rasterImagery, I::remove), ActionTier::a);
  EXPECT_EQ(_tierFor(ToolbarLayerType::tile, I::label), ActionTier::a);
  EXPECT_EQ(layerActionLabel(I::spikeDetect), QStringLiteral("突刺/细长条检测"));
  // An action without a label of its own shows its name instead.
  EXPECT_EQ(layerActionLabel(I::visibility), QStringLiteral("visibility"));
  // The name can differ from the enumerator: exportLayer is named "export".
  EXPECT_EQ(layerActionName(I::exportLayer), QStringLiteral("export"));
}

TEST_F(LayerActions, CatalogsListTheirSlotsAndMakeNoButtonUntilBuilt) {
  auto vector = addVector(QStringLiteral("v"));
  auto factory = std::make_shared<LayerActionWidgetFactory>(state(), vector);
  // Counted after the factory exists, so the comparison below covers the catalog alone. A catalog
  // that built its buttons eagerly would raise the number.
  const int widgetsBefore = int(QApplication::allWidgets().size());
  const auto catalog = buildLayerActionCatalog(factory, ToolbarLayerType::vector);
  ASSERT_EQ(catalog.size(), 31);
  EXPECT_EQ(int(QApplication::allWidgets().size()), widgetsBefore);
  // Covers indexes 0 to 11. The checks below pick single slots further on, so inserting an action
  // early in the catalog shifts all those indexes.
  EXPECT_EQ(names(catalog).mid(0, 12),
            (QStringList{"locate", "attributeTable", "opacity", "styleColor", "filter",
                         "clearFilter", "edit", "draw", "ai", "rename", "remove", "border"}));
  EXPECT_EQ(catalog[11].group, QStringLiteral("样式"));
  EXPECT_EQ(catalog[20].id, I::makeValid);
  EXPECT_EQ(catalog[20].group, QStringLiteral("质检"));
  EXPECT_EQ(catalog[29].id, I::exportLayer);
  EXPECT_EQ(catalog[30].group, QStringLiteral("输出"));
  EXPECT_FALSE(catalog[0].group);
  EXPECT_EQ(catalog[12].toString(),
            QStringLiteral("ToolbarActionDescriptor(id: label, tier: b, group: 样式)"));

  // Building happens on request. Index 3 is styleColor, and the new widget goes into _made to be
  // deleted with the others.
  QWidget* built = catalog[3].build();
  _made << built;
  EXPECT_EQ(qobject_cast<ToolbarBtn*>(built)->label(), QStringLiteral("颜色"));

  // The factory still holds a vector entry: the layer type passed here, not the entry, chooses the
  // slots.
  EXPECT_EQ(names(buildLayerActionCatalog(factory, ToolbarLayerType::onlineSatellite)),
            (QStringList{"visibility", "locate", "info", "sendToBack"}));
  EXPECT_EQ(names(buildLayerActionCatalog(factory, ToolbarLayerType::onlineTerrain)),
            (QStringList{"visibility", "locate", "generateContour", "enterTerrain3D"}));
}

// The rows are shorter than the catalogs and each kind has its own order: a raster starts with
// opacity, a vector with locating. A DEM row shows no opacity button, although one can be built
// for a DEM.
TEST_F(LayerActions, ThreeDRowsHoldTheTierAButtons) {
  EXPECT_EQ(labels(row(addVector(QStringLiteral("v")))),
            (QStringList{"定位", "属性表", "<opacity>", "颜色", "重命名", "移除", "边线"}));
  EXPECT_EQ(labels(row(addRaster(QStringLiteral("r")))),
            (QStringList{"<opacity>", "定位", "重命名", "信息", "移除"}));
  EXPECT_EQ(labels(row(addDem(QStringLiteral("d")))), (QStringList{"定位", "重命名", "移除"}));
  EXPECT_EQ(labels(row(addTile(QStringLiteral("t")))),
            (QStringList{"<opacity>", "定位", "信息", "重命名", "移除"}));
}

// An action that does not apply still gives a button, disabled, so the toolbar can show it. Info,
// for example, is off for a vector but on for a raster and a tile.
TEST_F(LayerActions, ButtonsAreDisabledExactlyWithoutAnOperation) {
  auto vector = addVector(QStringLiteral("v"));
  auto raster = addRaster(QStringLiteral("r"));
  auto tile = addTile(QStringLiteral("t"));
  EXPECT_FALSE(button(vector, I::info)->isEnabled());
  EXPECT_TRUE(button(raster, I::info)->isEnabled());
  EXPECT_TRUE(button(tile, I::info)->isEnabled());
  EXPECT_FALSE(button(vector, I::draw)->isEnabled());
  ToolbarBtn* visibility = button(vector, I::visibility);
  EXPECT_FALSE(visibility->isEnabled());
  EXPECT_EQ(visibility->label(), QStringLiteral("visibility"));
  ToolbarBtn* remove = button(vector, I::remove);
  EXPECT_TRUE(remove->isEnabled());
  // The accent is compared as 0xAARRGGBB; the leading FF means fully opaque.
  EXPECT_EQ(remove->accent().rgba(), 0xFFE05243);
  EXPECT_EQ(button(vector, I::kinkRepair)->accent().rgba(), 0xFFD98C00);
  EXPECT_EQ(button(vector, I::exportLayer)->accent().rgba(), 0xFF10B981);
  EXPECT_EQ(button(tile, I::sendToBack)->accent().rgba(), 0xFF0B63F6);
}

// For a DEM the opacity lives on its raster overlay. The button takes its first value from there,
// and changing it writes straight back to the same overlay.
TEST_F(LayerActions, DemOpacityButtonStartsAtTheRasterAndWritesBack) {
  auto dem = addDem(QStringLiteral("d"));
  dem->overlay()->opacity = 0.4;
  auto* b = qobject_cast<ToolbarOpacityBtn*>(
      LayerActionWidgetFactory(state(), dem).buildEnabled(I::opacity));
  // Stored before the null check; qDeleteAll accepts a null pointer, so a failed cast does no harm
  // in TearDown.
  _made << b;
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->value(), 0.4);
  EXPECT_EQ(b->accent().rgba(), 0xFF0B61F4);
  b->changeValue(0.75);
  EXPECT_DOUBLE_EQ(dem->overlay()->opacity, 0.75);
}

TEST_F(LayerActions, ClearButtonsClearOrWarnWhenTheLayerLeftTheMap) {
  auto entry = addVector(QStringLiteral("v"));
  auto layer = entry->layer();
  // A filter and a colouring are set together, so that clearing one can be seen to leave the other
  // alone.
  layer->filterMask = QList<bool>{true};
  layer->featureColors = QList<int>{0x112233};
  layer->classification = LayerClassification{QStringLiteral("f"), {}};

  button(entry, I::clearFilter)->click();
  EXPECT_FALSE(layer->filterMask);
  EXPECT_TRUE(layer->featureColors);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已清除筛选"));

  // The button is built while the layer is still on the map, then clicked after it has gone.
  // Presence is therefore checked at the click, not at building time.
  ToolbarBtn* clearColours = button(entry, I::clearClassify);
  state().layers().clear();  // the layer left the map after its toolbar was built
  clearColours->click();
  // The colours survive because the action stopped before touching the layer. The test's own
  // pointer keeps the layer alive to look at.
  EXPECT_TRUE(layer->featureColors);
  EXPECT_EQ(state().panels().lastToast,
            QStringLiteral("图层「图层v」已不在地图中，未清除分类着色"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
}

// Both repairs get a polygon layer made here, a single square box 0.001 degrees on a side, since
// the fixture's plain vector layer is not one of polygons.
TEST_F(LayerActions, RepairButtonsStartTheLayersRepair) {
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(
      {{test::boxRing(117, 30, 117.001, 30.001)}}, QStringLiteral("Polygon")));
  auto polygons = LRef::vector(std::make_shared<MapLayer>("p", "小班", QColor(Qt::red), data));
  state().layers().insertOnTop(polygons);
  struct Case {
    LayerActionId id;
    const char* dialog;
  };
  for (const Case& c : {Case{I::gapRepair, "topologyFixGapsDialog"},
                        Case{I::kinkRepair, "topologyFixKinksDialog"}}) {
    button(polygons, c.id)->click();
    auto* dialog = test::waitForOpenDialog<QDialog>(QString::fromLatin1(c.dialog));
    ASSERT_TRUE(dialog) << c.dialog;
    // Rejecting closes the dialog without a repair, so the next case starts with none open.
    dialog->reject();
  }
  // A layer that is not polygons is refused by the repair itself.
  auto other = addVector(QStringLiteral("v"));
  // The click goes through and the refusal arrives as a toast, so the reason is shown to the user.
  button(other, I::spikeRepair)->click();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("拓扑质检仅支持面图层。"));
}
