// The title-bar toolbar: which toolbar the state chooses, its signature, publishing after
// the frame only when the signature changes, and the layer toolbar's frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/editing/edit_session.h"
#include "features/layer_dialogs/layer_help_dialog.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/toolbar_selection_state.h"
#include "features/toolbars/title_toolbar.h"
#include "features/workbench/title_toolbar_sync.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "screen/topology/map_topology_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Drives a real map view through state changes and checks which widget ends up in the bus as the
// title-bar toolbar. A rebuild, or a direct syncTitleToolbar() call, computes a signature, and
// only a changed signature builds and publishes a new toolbar. The publish is queued on the state
// object, so nothing reaches the bus until endFrame() delivers it; the tests therefore change
// state first, then call shown() or shownKey(). The signature is read from the panels part and the
// landed widgets from `published`, so a test can tell a toolbar that was kept from one that was
// replaced.
class TitleToolbarTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    // The view is the context object, so Qt drops this connection when the view is destroyed.
    QObject::connect(&bus.titleToolbar, &NotifierBase::changed, view.get(),
                     [this] { published << bus.titleToolbar.value().data(); });
  }

public:
  // The rule table arranges its cases through these.
  using MapViewFixture::addDem;
  using MapViewFixture::addRaster;
  using MapViewFixture::addTile;
  using MapViewFixture::addVector;
  using MapViewFixture::state;

  MapPanelsPart& panels() { return state().panels(); }
  // Ends the frame: the queued publishes land.
  void endFrame() { QCoreApplication::sendPostedEvents(&state(), QEvent::MetaCall); }
  // Rebuilds the map screen and ends the frame: what the title bar shows then.
  QWidget* shown() {
    // The rebuild has to come before endFrame(), because it is what queues the publish. Every call
    // to shown() therefore runs a whole frame and is not a plain read.
    state().setState();
    endFrame();
    return bus.titleToolbar.value().data();
  }
  // Runs a frame through shown() before it reads the name. An empty tray gives an empty string,
  // which is how the rule table writes "no content".
  QString shownKey() {
    QWidget* w = shown();
    return w ? w->objectName() : QString();
  }
  // A polygon layer with one small square.
  LRefPtr addPolygon(const QString& id) {
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer({{test::boxRing(110, 30, 110.01, 30.01)}}));
    // The layer name is the prefix plus the id, so id "p" is named "地块p". The topology case
    // expects exactly that text in its signature.
    auto ref = LRef::vector(
        std::make_shared<MapLayer>(id, QStringLiteral("地块") + id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Starts the session before storing it, and stores it inside setState() so that the rebuild
  // already sees it. The start is not awaited here; the edit cases expect the edit toolbar without
  // any further wait.
  void openSession(const LRefPtr& ref) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    state().setState([&] { state().edit()._editSession = session; });
  }
  // Clears the active entry and the selected ids together. Clearing only the active entry is not
  // enough: the online terrain case below does that and still gets the layer's toolbar.
  void selectNothing() {
    state().setState([&] {
      state().layers().setActive(nullptr);
      state().layers().setSelectedIds({});
    });
  }
  // The widgets in the order they landed on the bus. They are raw, unowned pointers, meant for
  // counting and for comparing identity, not for dereferencing later.
  QList<QWidget*> published;
};

// ---- The choice, in its order ------------------------------------------------------------------

struct ChoiceCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores.
  const char* name;
  // Takes the fixture from outside the class, which is why the fixture makes its helpers public.
  std::function<void(TitleToolbarTest&)> arrange;
  // Compared as a prefix, so a case pins only the part of the signature that shows which rule
  // applied.
  QString sigPrefix;  // empty: no signature
  QString key;        // empty: no content
};

class TitleToolbarChoice : public TitleToolbarTest,
                           public ::testing::WithParamInterface<ChoiceCase> {};

// Checks each case twice: the stored signature after a direct sync, then the name of the widget
// that really lands after a rebuild. The signature alone would not prove that the matching widget
// was published.
TEST_P(TitleToolbarChoice, FirstRuleThatAppliesWins) {
  GetParam().arrange(*this);
  syncTitleToolbar(state());
  // Copied now, because shownKey() below rebuilds and may write the field again.
  const std::optional<QString> sig = panels()._lastTitleToolbarSig;
  if (GetParam().sigPrefix.isEmpty()) {
    // The message is evaluated only when the expectation fails, and then `sig` does hold a value
    // to dereference.
    EXPECT_FALSE(sig) << sig->toStdString();
  } else {
    // Must be an assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(sig);
    EXPECT_TRUE(sig->startsWith(GetParam().sigPrefix)) << sig->toStdString();
  }
  EXPECT_EQ(shownKey(), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TitleToolbarChoice,
    ::testing::Values(
        ChoiceCase{"EditSessionOver3D",
                   [](TitleToolbarTest& t) {
                     // The same session is used in the next case under the print layout; in both,
                     // editing wins over the other mode.
                     t.openSession(t.addPolygon("p"));
                     t.state().setState([&] { t.state().terrain3D()._terrain3DOn = true; });
                   },
                   "edit:p:", "toolbar_edit"},
        ChoiceCase{"EditSessionOverPrintLayout",
                   [](TitleToolbarTest& t) {
                     t.openSession(t.addPolygon("p"));
                     t.state().setState([&] { t.state().print()._printLayoutMode = true; });
                   },
                   "edit:p:", "toolbar_edit"},
        ChoiceCase{"DemAloneIn3DJoinsTheTerrainControls",
                   [](TitleToolbarTest& t) {
                     // A single DEM puts its id into both the signature and the widget name,
                     // whereas the vector cases below have "none_null" in that place of the
                     // signature.
                     t.addDem("d");
                     t.state().setState([&] { t.state().terrain3D()._terrain3DOn = true; });
                   },
                   "3d_1.0_0_315_45_localDem_d_", "toolbar_3d_hybrid_d"},
        ChoiceCase{"VectorAloneIn3DIsLayerOnly",
                   [](TitleToolbarTest& t) {
                     // This signature prefix is the same as in the two-entry case that follows, so
                     // only the widget name, "toolbar_3d_layer_v" against "toolbar_3d", tells the
                     // two results apart.
                     t.addVector("v");
                     t.state().setState([&] { t.state().terrain3D()._terrain3DOn = true; });
                   },
                   "3d_1.0_0_315_45_none_null_", "toolbar_3d_layer_v"},
        ChoiceCase{"TwoEntriesIn3DGiveThe3DToolbar",
                   [](TitleToolbarTest& t) {
                     t.addVector("a");
                     t.addVector("b");
                     t.state().setState([&] {
                       t.state().layers().setSelectedIds({"a", "b"});
                       t.state().terrain3D()._terrain3DOn = true;
                     });
                   },
                   "3d_1.0_0_315_45_none_null_", "toolbar_3d"},
        ChoiceCase{"PrintLayoutOverLayers",
                   [](TitleToolbarTest& t) {
                     // The layer is there to show that the print layout wins even when a layer
                     // toolbar would be possible.
                     t.addVector("v");
                     t.state().setState([&] { t.state().print()._printLayoutMode = true; });
                   },
                   "print_layout:", "toolbar_print_layout"},
        ChoiceCase{"OnlineTerrainWithNothingSelected",
                   [](TitleToolbarTest& t) {
                     t.state()._selectNonLayerActive({ActiveSelectionGroup::onlineTerrain, "dem"});
                   },
                   "online_terrain_toolbar:dem:false::false", "toolbar_online_terrain_dem"},
        ChoiceCase{"OnlineTerrainWithALayerSelectedGivesWayToTheLayer",
                   [](TitleToolbarTest& t) {
                     t.addVector("v");
                     t.state().setState([&] {
                       // Only the active entry is replaced; the selected ids are not touched. That
                       // remaining selection is what makes the vector toolbar win over the online
                       // terrain one.
                       t.state().layers().setActive(nullptr);
                       t.state().layers().setNonLayerActive(
                           ActiveSelection{ActiveSelectionGroup::onlineTerrain, "dem"});
                     });
                   },
                   "vector1:", "toolbar_vector1_v"},
        ChoiceCase{
            "OnlineBaseMapByName",
            [](TitleToolbarTest& t) {
              auto source = std::make_shared<BaseMapSource>();
              source->name = QStringLiteral("天地图");
              source->visible = true;
              t.state().layers().setBaseMaps({source});
              // The selection is made by the source's id, but the signature and the widget name
              // are built from its name.
              t.state()._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, source->id});
            },
            "online_satellite_toolbar:天地图:true:0", "toolbar_online_satellite_天地图"},
        ChoiceCase{"TopologyPanelOverTheLayerToolbar",
                   [](TitleToolbarTest& t) {
                     t.addPolygon("p");
                     t.state().setState(
                         [&] { t.state().topology()._topologyWorkbenchActive = true; });
                   },
                   "topology:p:地块p:true:", "toolbar_topology"},
        ChoiceCase{"TopologyWithoutAPolygonLayerGivesWay",
                   [](TitleToolbarTest& t) {
                     // The topology flag is on exactly as in the case above. With only a raster
                     // there is no polygon layer to check, so the choice falls through to the
                     // raster's own toolbar.
                     t.addRaster("r");
                     t.state().setState(
                         [&] { t.state().topology()._topologyWorkbenchActive = true; });
                   },
                   "raster1:", "toolbar_raster1_r"},
        ChoiceCase{"NothingSelectedGivesTheWorkbench",
                   [](TitleToolbarTest& t) {
                     t.addVector("v");
                     t.selectNothing();
                   },
                   "workbench:", "toolbar_workbench"},
        ChoiceCase{"SelectedIdsNamingNoEntryGiveNoToolbar",
                   [](TitleToolbarTest& t) {
                     // "ghost" matches no entry in the list. This differs from selecting nothing,
                     // which gives the workbench: here there is neither a signature nor a widget.
                     t.addVector("v");
                     t.state().setState([&] { t.state().layers().setSelectedIds({"ghost"}); });
                   },
                   "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The key lists the entries in layer-list order, top first.
TEST_F(TitleToolbarTest, LayerToolbarIsKeyedByFormAndIdsInListOrder) {
  // "a" goes in first and the tile on top of it, so list order is tile, then "a". The ids are
  // selected the other way round, and the key must still start with the tile.
  addVector("a");
  const LRefPtr tile = addTile("t");
  state().setState([&] { state().layers().setSelectedIds({"a", tile->id()}); });
  EXPECT_EQ(shownKey(), "toolbar_mixed_" + tile->id() + "|a");
  state().setState([&] { state().layers().setSelectedIds({"a"}); });
  EXPECT_EQ(shownKey(), "toolbar_vector1_a");
}

// ---- Publishing ------------------------------------------------------------------------------

TEST_F(TitleToolbarTest, UnchangedRebuildsAndPanningNeverRepublish) {
  addVector("a");
  QWidget* bar = shown();
  ASSERT_NE(bar, nullptr);
  // Taken after shown(), so the publishes of the first frames have already landed and are not
  // counted as new ones.
  const int publishes = int(published.size());
  const std::optional<QString> sig = panels()._lastTitleToolbarSig;

  state().setState();
  syncTitleToolbar(state());
  // Panning and zooming change nothing a signature covers.
  state().setState([&] {
    // The jump changes focus, scale and bearing at once, so one rebuild covers all three.
    MapCamera& camera = state().camera();
    camera.jumpTo({.focus = camera.focus() + QPointF(0.25, -0.1),
                   .scale = camera.scale() * 1.5,
                   .bearing = 0.3});
  });
  // Runs one more frame, which delivers any publish the steps above had queued. Without it the
  // count below could match merely because a publish was still waiting.
  EXPECT_EQ(shown(), bar);
  EXPECT_EQ(published.size(), publishes);
  EXPECT_EQ(panels()._lastTitleToolbarSig, sig);
}

TEST_F(TitleToolbarTest, DisplayChangesOfTheSelectionRepublish) {
  const LRefPtr a = addVector("a");
  QWidget* first = shown();
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other and nothing is undone, so the signature at the end shows all
  // five changes together.
  const QList<Step> steps{
      {"hidden", [&] { state()._setLayerItemVisible(a, false); }},
      {"opacity", [&] { state().setState([&] { a->layer()->opacity = 0.5; }); }},
      {"renamed", [&] { state().setState([&] { a->layer()->name = QStringLiteral("新名"); }); }},
      {"table", [&] { bus.showTable.setValue(true); }},
      {"preparing", [&] { state().setState([&] { state().edit()._editPreparing = true; }); }},
  };
  QWidget* last = first;
  for (const Step& step : steps) {
    // Each step gives up to three chances to publish: the change itself, the sync and the rebuild
    // in shown(). Exactly one may happen, because the first stores the new signature and the later
    // ones find it unchanged.
    const int before = int(published.size());
    step.change();
    syncTitleToolbar(state());
    QWidget* now = shown();
    EXPECT_EQ(published.size(), before + 1) << step.what;
    EXPECT_NE(now, last) << step.what;
    last = now;
  }
  // The two leading flags are true after the table and preparing steps. Then come the id, false
  // for hidden, 0.5 written with three decimals, and the new name.
  EXPECT_EQ(*panels()._lastTitleToolbarSig, "vector1:true:true:a:false:0.500:新名");
}

TEST_F(TitleToolbarTest, SignatureCarriesEachEntryAndARastersElevationColouring) {
  const LRefPtr r = addRaster("r");
  const LRefPtr t = addTile("t");
  state().setState([&] {
    r->overlay()->opacity = 0.25;
    r->overlay()->elevationColoring = true;
    t->source()->opacity = 0.1234;
  });
  // The order of this list is the order in the signature: the tile comes first although the raster
  // was added first. Opacity is cut to three decimals, so 0.1234 gives 0.123, and only the
  // raster's part ends with an extra flag for elevation colouring.
  const QList<LRefPtr> both{t, r};
  EXPECT_EQ(layerToolbarPublishSig(state(), ToolbarForm::mixed, both),
            "mixed:false:false:" + t->id() + ":true:0.123:t|r:true:0.250:影像r:true");
  // One entry is labelled with its own name, several with their count.
  EXPECT_EQ(toolbarSelectionLabel({r}), "影像r");
  EXPECT_EQ(toolbarSelectionLabel(both), "2 个图层");
}

TEST_F(TitleToolbarTest, PublishesInOneFrameLandInOrder) {
  auto* a = new QWidget;
  auto* b = new QWidget;
  panels()._publishTitleToolbar(a, QStringLiteral("x"));
  panels()._publishTitleToolbar(b, QStringLiteral("y"));
  // Never during the build.
  EXPECT_TRUE(published.isEmpty());
  endFrame();
  // The workbench of the first build came first.
  ASSERT_GE(published.size(), 2);
  // Compares only the last two, since earlier publishes may have landed before them.
  EXPECT_EQ(published.mid(published.size() - 2), (QList<QWidget*>{a, b}));
  // Held by the map widget until a title bar takes them.
  EXPECT_EQ(a->parentWidget(), view.get());
}

TEST_F(TitleToolbarTest, OpacityDragKeepsItsDropDownUntilItCloses) {
  const LRefPtr a = addVector("a");
  QWidget* bar = shown();
  ASSERT_NE(bar, nullptr);
  auto* opacity = bar->findChild<ToolbarOpacityBtn*>();
  ASSERT_NE(opacity, nullptr);
  opacity->click();
  ASSERT_TRUE(opacity->menu() && opacity->menu()->isVisible());
  // Every step of the drag changes the signature; the tray keeps the toolbar whose slider
  // is under the pointer.
  for (int v : {800, 600, 500}) {
    // The slider counts in thousandths: 800, 600 and 500 stand for 0.8, 0.6 and 0.5. The last step
    // is what the opacity check after the loop reads back from the layer.
    opacity->slider()->setValue(v);
    EXPECT_EQ(shown(), bar) << v;
  }
  EXPECT_DOUBLE_EQ(a->layer()->opacity, 0.5);
  // Closed, the latest toolbar goes in.
  opacity->menu()->close();
  // The held-back toolbar needs another frame to land. It has the same key as the old one but is a
  // new widget, whose opacity button starts at the dragged value.
  QWidget* next = shown();
  ASSERT_NE(next, bar);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->objectName(), "toolbar_vector1_a");
  EXPECT_DOUBLE_EQ(next->findChild<ToolbarOpacityBtn*>()->value(), 0.5);
  // A toolbar of another key never waits.
  state().setState([&] { state().layers().setSelectedIds({"ghost"}); });
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(TitleToolbarTest, SelectedIdsNamingNoEntryClearTheTray) {
  addVector("a");
  ASSERT_NE(shown(), nullptr);
  state().setState([&] { state().layers().setSelectedIds({"ghost"}); });
  EXPECT_EQ(shown(), nullptr);
  // The stored signature is reset to no value, not to an empty string.
  EXPECT_FALSE(panels()._lastTitleToolbarSig);
}

TEST_F(TitleToolbarTest, PublishAfterDisposalIsDropped) {
  addVector("a");
  state().setState();  // its publish is still pending
  state().dispose();
  auto* late = new QWidget;
  panels()._publishTitleToolbar(late, QStringLiteral("late"));
  endFrame();
  EXPECT_EQ(bus.titleToolbar.value(), nullptr);
  // Zero entries shows that the publish pending from before dispose() was dropped as well, not
  // just the late one.
  EXPECT_EQ(published.size(), 0);

  // A map view that is gone takes its pending publishes with it.
  MapViewBus other;
  // Uses a bus of its own, declared first so that it outlives the view and can still be read
  // afterwards.
  auto gone = std::make_unique<MapView>(other.params());
  gone->state().layers().insertOnTop(LRef::vector(makeLayer("b")));
  gone->state().setState();
  gone.reset();
  // Flushes the events of all receivers, because the state object that endFrame() would target is
  // gone. Qt removes the events posted to an object when that object is destroyed.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(other.titleToolbar.value(), nullptr);
}

// ---- The layer toolbar's frame -----------------------------------------------------------------

TEST_F(TitleToolbarTest, LayerToolbarFrameEndsWithSeparatorAndHelp) {
  addVector("a");
  QWidget* bar = shown();
  ASSERT_NE(bar, nullptr);
  // Chip first; the row's controls; then a separator and "帮助" last.
  QLayout* row = bar->layout();
  ASSERT_GE(row->count(), 3);
  auto* chip = qobject_cast<ToolbarSelectionChip*>(row->itemAt(0)->widget());
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->text(), "图层a");
  // Chip, separator and help already make three items, so a fourth proves that the layer's own
  // controls are in between.
  EXPECT_GT(row->count(), 3);  // the vector row itself
  EXPECT_NE(qobject_cast<ToolbarSep*>(row->itemAt(row->count() - 2)->widget()), nullptr);
  auto* help = qobject_cast<ToolbarBtn*>(row->itemAt(row->count() - 1)->widget());
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->label(), "帮助");
  EXPECT_EQ(help->accent().rgba(), 0xFF22A3FFu);
  EXPECT_TRUE(help->isEnabled());
  EXPECT_FALSE(help->isActive());

  // The view has to be on screen before the help button is clicked, and the window system may
  // expose it with a delay, hence the wait.
  view->resize(900, 700);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  help->click();
  LayerHelpDialog* dialog = nullptr;
  // The condition assigns `dialog` while it polls, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = view->findChild<LayerHelpDialog*>()); },
                              test::kHangGuardMs));
  dialog->closeButton()->click();
  // Waits until the dialog is no longer a child of the view, so closing must remove it and not
  // just hide it.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !view->findChild<LayerHelpDialog*>(); }, test::kHangGuardMs));
}

}  // namespace
}  // namespace terrakit
