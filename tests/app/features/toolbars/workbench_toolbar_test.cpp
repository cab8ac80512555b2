// The workbench toolbar: its items, their enabled rules and hints, its signature and the
// layer its measurement entry acts on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "core/widgets/toolbar_controls.h"
#include "features/editing/edit_session.h"
#include "features/layout/print_layout_dialog.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/toolbars/workbench_toolbar.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <memory>

namespace terrakit {
namespace {

// Builds the workbench toolbar straight from the map state, without the title bar's publishing,
// and checks its buttons, its signature and the layer it would measure. A test arranges layers,
// selection and notifiers first, then calls build() and looks buttons up by label. Labels, hints
// and enabled flags are checked on a fresh build, so a test that changes state calls build() again
// before it looks. Clicks act on the shared state and bus, where the tests read the result.
class WorkbenchToolbar : public test::MapViewFixture {
protected:
  MapPanelsPart& panels() { return state().panels(); }
  void selectNothing() {
    state().setState([&] {
      state().layers().setActive(nullptr);
      state().layers().setSelectedIds({});
    });
  }
  // A fresh build of the toolbar, owned by the test.
  QWidget* build() {
    // The new toolbar is built before the old one is deleted. Button pointers taken from an
    // earlier build dangle after this.
    bar.reset(buildWorkbenchToolbarContent(state()));
    return bar.get();
  }
  ToolbarBtn* btn(const QString& label) {
    // Labels change with state: the table button reads "属性表" when the table is closed and "收起表"
    // when it is open. A label from the wrong state gives null.
    for (ToolbarBtn* b : bar->findChildren<ToolbarBtn*>())
      if (b->label() == label) return b;
    return nullptr;
  }
  std::unique_ptr<QWidget> bar;
};

struct ItemCase {
  const char* label;
  bool enabled;
  // For a disabled button this is the hint that says what is missing, otherwise its normal tip.
  const char* tooltip;
  QRgb accent;
};

TEST_F(WorkbenchToolbar, EmptyMapDisablesWhatNeedsLayersWithTheirHints) {
  build();
  EXPECT_EQ(bar->objectName(), "toolbar_workbench");
  ASSERT_NE(bar->findChild<ToolbarSelectionChip*>(), nullptr);
  EXPECT_EQ(bar->findChild<ToolbarSelectionChip*>()->text(), "工作台");
  const QList<ItemCase> items{
      {"打开", true, "打开", 0xFF0B63F6},
      {"全图", false, "请先加载图层", 0xFF0B63F6},
      {"属性表", false, "请先加载矢量图层", 0xFF20C7E8},
      {"面积口径", false, "请选择一个矢量图层后再设置面积口径", 0xFF20C7E8},
      {"标记", true, "标记", 0xFFD98C00},
      {"截图", true, "地图截图", 0xFF0B61F4},
      {"出图", false, "请先加载图层后再制图", 0xFF10B981},
  };
  QStringList order;
  // The "视图" menu button does not appear in this list; it is a ToolbarMoreBtn and is looked up
  // separately below.
  for (ToolbarBtn* b : bar->findChildren<ToolbarBtn*>()) order << b->label();
  EXPECT_EQ(order, (QStringList{"打开", "全图", "属性表", "面积口径", "标记", "截图", "出图"}));
  for (const ItemCase& c : items) {
    ToolbarBtn* b = btn(c.label);
    ASSERT_NE(b, nullptr) << c.label;
    EXPECT_EQ(b->isEnabled(), c.enabled) << c.label;
    EXPECT_EQ(b->toolTip(), c.tooltip) << c.label;
    EXPECT_EQ(b->accent().rgba(), c.accent) << c.label;
    EXPECT_FALSE(b->isActive()) << c.label;
  }
  auto* more = bar->findChild<ToolbarMoreBtn*>();
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->label(), "视图");
  ASSERT_EQ(more->entries().size(), 2);
  EXPECT_EQ(more->entries()[0].label, "正北朝上");
  EXPECT_EQ(more->entries()[1].label, "地图底色");
  EXPECT_EQ(bar->findChildren<ToolbarSep*>().size(), 1);
}

TEST_F(WorkbenchToolbar, TwoVisibleVectorsAndNoActiveOneCannotBeMeasured) {
  addVector("a");
  addVector("b");
  // Without an active layer the two visible vectors are equal candidates, so there is no single
  // layer to measure.
  selectNothing();
  build();
  EXPECT_EQ(bar->findChild<ToolbarSelectionChip*>()->text(), "工作台 · 2层");
  for (const char* label : {"全图", "属性表", "出图"}) EXPECT_TRUE(btn(label)->isEnabled());
  ToolbarBtn* measure = btn("面积口径");
  EXPECT_FALSE(measure->isEnabled());
  EXPECT_EQ(measure->toolTip(), "请选择一个矢量图层后再设置面积口径");
  // Called directly because the disabled button cannot be clicked. The function refuses by itself,
  // with a toast that differs from the button's hint.
  measureFromWorkbenchToolbar(state());
  EXPECT_EQ(panels().lastToast, "请选择一个矢量图层后再量算");

  // One hidden: the visible one is measured (a layer without polygons gets its notice).
  state()._setLayerItemVisible(state().layers().byId("a"), false);
  build();
  EXPECT_TRUE(btn("面积口径")->isEnabled());
  EXPECT_EQ(btn("面积口径")->toolTip(), "设置面积坐标系");
  // The click reaches layer "b", which has no polygons. The notice may come later, so it is polled
  // for.
  btn("面积口径")->click();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return panels().lastToast == "当前图层不是面图层，无需设置面积坐标系"; },
      test::kHangGuardMs));
}

TEST_F(WorkbenchToolbar, MeasureTargetPrefersActiveThenOnlyVisibleThenOnlyVector) {
  const LRefPtr a = addVector("a");
  const LRefPtr b = addVector("b");
  const LRefPtr r = addRaster("r");
  struct Case {
    const char* what;
    LRefPtr active;
    bool aVisible, bVisible;
    // Removes "b" for good. No later case puts it back, so a case that sets this has to stay last.
    bool dropB;
    QString expected;  // empty: none
  };
  // Without an active vector, exactly one visible vector is taken. With "a" and "b" both hidden
  // there is still no answer, since two vectors exist; once "b" is removed, "a" is the only one
  // and is taken although hidden.
  const QList<Case> cases{
      {"active vector", a, true, true, false, "a"},
      {"active raster, one visible vector", r, false, true, false, "b"},
      {"two visible vectors", nullptr, true, true, false, ""},
      {"none visible", nullptr, false, false, false, ""},
      {"the only vector, hidden", r, false, true, true, "a"},
  };
  for (const Case& c : cases) {
    state().setState([&] {
      state().layers().setActive(c.active);
      a->setVisible(c.aVisible);
      b->setVisible(c.bVisible);
      // Checks that "b" is still in the list before removing it.
      if (c.dropB && state().layers().indexOf(b.get()) >= 0) state().layers().remove(b);
    });
    const std::shared_ptr<MapLayer> target = workbenchMeasureTarget(state());
    // No target becomes a null string, which Qt treats as equal to the empty expected one.
    EXPECT_EQ(target ? target->id : QString(), c.expected) << c.what;
  }
}

TEST_F(WorkbenchToolbar, TableAndMarkerButtonsSwitchTheirNotifiers) {
  addVector("a");
  selectNothing();
  // Both notifiers are set before build(), because the labels looked up below are those of the
  // switched-on state.
  bus.showTable.setValue(true);
  bus.markerMode.setValue(true);
  build();
  ToolbarBtn* table = btn("收起表");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->isActive());
  ToolbarBtn* marker = btn("退出标记");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(marker->isActive());
  table->click();
  EXPECT_FALSE(bus.showTable.value());
  marker->click();
  EXPECT_FALSE(bus.markerMode.value());

  // An open edit session locks opening, markers and printing.
  auto data =
      std::make_shared<LayerData>(test::packLngLatLayer({{test::boxRing(110, 30, 110.01, 30.01)}}));
  // The session's layer is never added to the map. The locks therefore come from the session
  // alone.
  auto session = std::make_shared<EditSession>(
      std::make_shared<MapLayer>("p", QStringLiteral("地块"), QColor(Qt::red), data));
  session->beginAsync();
  // Set without setState(), since the build() that follows reads the state directly.
  state().edit()._editSession = session;
  build();
  for (const char* label : {"打开", "标记", "出图"}) EXPECT_FALSE(btn(label)->isEnabled()) << label;
  EXPECT_TRUE(btn("截图")->isEnabled());
  state().edit()._editSession.reset();
}

TEST_F(WorkbenchToolbar, SignatureListsFlagsAndEveryEntry) {
  const LRefPtr a = addVector("a");
  addRaster("r");
  selectNothing();
  // Hidden but still listed: the signature covers each entry with its visibility, topmost first,
  // so the raster comes before "a".
  a->setVisible(false);
  EXPECT_EQ(workbenchToolbarPublishSig(state()),
            "workbench:false:false:false:false:r:true:影像r|a:false:图层a");
  bus.markerMode.setValue(true);
  bus.showTable.setValue(true);
  state()._beginFileLoading(QStringLiteral("a.shp"));
  // Marker mode, the table and a running file load turn the first, third and fourth flags on. The
  // second stays false, as nothing here touches what it stands for.
  EXPECT_TRUE(workbenchToolbarPublishSig(state()).startsWith("workbench:true:false:true:true:"));
}

TEST_F(WorkbenchToolbar, PrintEntersLayoutAndOpensThePageSettings) {
  addVector("a");
  build();
  btn("出图")->click();
  // Layout mode is on as soon as the click returns, before the dialog is waited for.
  EXPECT_TRUE(state().print()._printLayoutMode);
  auto* dialog = test::waitForOpenDialog<PrintLayoutDialog>(QStringLiteral("print_layout_dialog"));
  ASSERT_NE(dialog, nullptr);
  // Closes the dialog so that it does not stay open past the test.
  dialog->reject();
}

}  // namespace
}  // namespace terrakit
