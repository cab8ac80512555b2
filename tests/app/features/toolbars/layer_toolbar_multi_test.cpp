// The layer toolbar's rows for several selected layers and the batch display actions behind
// them: visibility, opacity, fitting, fill and border colours and removal.
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include "core/widgets/app_dialogs.h"
#include "core/widgets/color_picker_dialog.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/layer_data.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"
#include "support/mbtiles_fixtures.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Builds the toolbar rows for several selected layers, presses their controls and checks what
// reaches the layers, the camera, the toasts and the render counter. Free helpers turn a row into
// lines of text and find a control or an open dialog, while the fixture supplies the toolbar part
// and deletes the widgets left in its row. Counters are read before an action and compared after
// it, so setup work does not count. Tests with a dialog wait for it to open, answer it and then
// wait for its job to end before they read the layers.
QString hex(QColor c) { return c.name(QColor::HexArgb).toUpper(); }

// One line per control: what it is, its label and its accent.
QStringList describe(const QList<QWidget*>& row) {
  QStringList out;
  for (QWidget* w : row) {
    if (auto* b = qobject_cast<ToolbarBtn*>(w)) {
      out << QStringLiteral("btn ") + b->label() + QLatin1Char(' ') + hex(b->accent());
    } else if (auto* o = qobject_cast<ToolbarOpacityBtn*>(w)) {
      out << QStringLiteral("opacity ") + hex(o->accent());
    } else if (auto* m = qobject_cast<ToolbarMoreBtn*>(w)) {
      QStringList labels;
      for (const ToolbarMoreEntry& e : m->entries()) labels << e.label;
      // The entry labels are joined in menu order, so the expected text fixes both which entries
      // exist and their sequence.
      out << QStringLiteral("more ") + m->label() + QLatin1Char('[') + labels.join(',') +
                 QLatin1Char(']');
    } else if (qobject_cast<ToolbarSep*>(w)) {
      out << QStringLiteral("|");
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      out << QStringLiteral("chip ") + l->text();
    } else {
      // An unknown widget still gives a line, so an unexpected control breaks the comparison
      // instead of dropping out of it.
      out << QStringLiteral("?");
    }
  }
  return out;
}

// Returns the first control of type T, or null. Only a ToolbarBtn is matched by label, because a
// row holds several of them; for other types the label argument is ignored and the first one found
// is returned.
template <typename T>
T* find(const QList<QWidget*>& row, const QString& label = {}) {
  for (QWidget* w : row) {
    auto* c = qobject_cast<T*>(w);
    if constexpr (std::is_same_v<T, ToolbarBtn>) {
      if (c && c->label() == label) return c;
    } else if (c) {
      return c;
    }
  }
  return nullptr;
}

// Looks once, without waiting, so it suits the check that no dialog is open. Where a dialog is
// expected, the tests use waitForOpenDialog instead.
template <typename T>
T* shownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

class LayerToolbarMulti : public ShownMapViewFixture {
protected:
  // The row's widgets go before the base teardown, because their operations were built on the
  // state that the base fixture provides.
  void TearDown() override {
    for (QWidget* w : row) delete w;
    row.clear();
    ShownMapViewFixture::TearDown();
  }
  // Gives a new part on each call, which is often destroyed at the end of the same statement. The
  // controls of a row must therefore keep working after the part that built them is gone.
  LayerToolbarPart part() { return LayerToolbarPart(state()); }
  // Keeps events running until the future ends or the time guard passes. It returns void because
  // ASSERT_TRUE can only be used in a function without a result.
  template <typename T>
  void wait(const QFuture<T>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  // Makes a tile layer with a URL but no mbtilesPath, so there is no file metadata to take bounds
  // from. The URL names the local machine, so no tile request goes out to a network.
  LRefPtr addOnlineTile(const QString& name) {
    auto source = std::make_shared<BaseMapSource>();
    source->name = name;
    source->url = QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}.png");
    source->visible = true;
    auto ref = LRef::tile(source);
    state().layers().insertOnTop(ref);
    return ref;
  }
  // A running total: compare it with an earlier reading, not with a fixed number.
  int renders() { return state().render().renderRequests(); }

  QList<QWidget*> row;  // the row under test, deleted at the end
};

// Calls each row builder through a member pointer with the same two vector layers. The chip's noun
// therefore comes from the builder, and only the ×2 comes from the selection. The raster, tile and
// mixed rows differ in nothing but that noun, so they share one expected tail.
TEST_F(LayerToolbarMulti, RowsListTheirControlsInOrder) {
  auto a = addVector(QStringLiteral("a"));
  auto b = addVector(QStringLiteral("b"));
  const QStringList shared = {
      QStringLiteral("|"),
      QStringLiteral("btn 显隐 #FF0B63F6"),
      QStringLiteral("opacity #FF0B61F4"),
      QStringLiteral("btn 定位 #FF0B63F6"),
      QStringLiteral("|"),
      QStringLiteral("btn 批量移除 #FFE05243"),
  };
  const QStringList vector = {
      QStringLiteral("chip 矢量 ×2"),
      QStringLiteral("|"),
      QStringLiteral("btn 显隐 #FF0B63F6"),
      QStringLiteral("btn 批量颜色 #FF0B3B8A"),
      QStringLiteral("opacity #FF0B61F4"),
      QStringLiteral("btn 定位 #FF0B63F6"),
      QStringLiteral("more 批量[批量边线,合并图层,叠加分析,批量重命名,批量导出]"),
      QStringLiteral("|"),
      QStringLiteral("btn 批量移除 #FFE05243"),
  };
  using Maker = QList<QWidget*> (LayerToolbarPart::*)(const QList<LRefPtr>&);
  struct Case {
    Maker make;
    QStringList expected;
  };
  const Case cases[] = {
      {&LayerToolbarPart::_vectorMultiActions, vector},
      {&LayerToolbarPart::_rasterMultiActions,
       QStringList{QStringLiteral("chip 影像 ×2")} + shared},
      {&LayerToolbarPart::_tileMultiActions, QStringList{QStringLiteral("chip 瓦片 ×2")} + shared},
      {&LayerToolbarPart::_mixedMultiActions, QStringList{QStringLiteral("chip 图层 ×2")} + shared},
  };
  for (const Case& c : cases) {
    LayerToolbarPart p = part();
    const QList<QWidget*> made = (p.*c.make)({b, a});
    EXPECT_EQ(describe(made), c.expected);
    for (QWidget* w : made) {
      if (auto* btn = qobject_cast<ToolbarBtn*>(w)) {
        EXPECT_TRUE(btn->isEnabled()) << btn->label().toStdString();
      }
    }
    // Four rows are made in turn, so each is deleted here and never enters the fixture's row.
    qDeleteAll(made);
  }
}

TEST_F(LayerToolbarMulti, BatchMenuEntriesReachTheirOperations) {
  const QList<LRefPtr> three = {addVector(QStringLiteral("c")), addVector(QStringLiteral("b")),
                                addVector(QStringLiteral("a"))};
  row = part()._vectorMultiActions(three);
  auto* more = find<ToolbarMoreBtn>(row);
  ASSERT_TRUE(more);
  const auto entry = [&](const QString& label) -> const ToolbarMoreEntry* {
    for (const ToolbarMoreEntry& e : more->entries())
      if (e.label == label) return &e;
    return nullptr;
  };
  // The overlay takes exactly two layers and says so.
  ASSERT_TRUE(entry(QStringLiteral("叠加分析")));
  // Calling the operation directly runs the entry without opening the menu.
  entry(QStringLiteral("叠加分析"))->operation();
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("叠加分析需恰好选择 2 个矢量图层"));
  // The border entry opens the colour picker on the selection.
  entry(QStringLiteral("批量边线"))->operation();
  auto* picker = waitForOpenDialog<ColorPickerDialog>();
  ASSERT_TRUE(picker);
  // Closes the picker so that it does not outlive the test.
  picker->cancelButton()->click();
}

TEST_F(LayerToolbarMulti, CountChipFollowsTheLabelScope) {
  ToolbarLabelScope scope(true);
  QWidget* chip = LayerToolbarPart::_toolbarCountChip(3, QStringLiteral("影像"));
  auto* label = qobject_cast<QLabel*>(chip);
  ASSERT_TRUE(label);
  // The chip now belongs to the scope, which deletes it as its child, so the test never deletes it
  // by hand. The later label switches have to reach the chip through this scope.
  chip->setParent(&scope);
  EXPECT_EQ(label->text(), QStringLiteral("影像 ×3"));
  scope.setShowLabels(false);
  EXPECT_EQ(label->text(), QStringLiteral("×3"));
  scope.setShowLabels(true);
  EXPECT_EQ(label->text(), QStringLiteral("影像 ×3"));
  EXPECT_EQ(label->font().pixelSize(), 12);
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), 0xFF667085u);

  // Made inside an icons-only scope, it starts without its noun.
  ToolbarLabelScope icons(false);
  // No setShowLabels() call follows, so the chip must take on the icons-only state just from being
  // made and parented here.
  QWidget* bare = LayerToolbarPart::_toolbarCountChip(12, QStringLiteral("矢量"));
  bare->setParent(&icons);
  EXPECT_EQ(qobject_cast<QLabel*>(bare)->text(), QStringLiteral("×12"));
}

TEST_F(LayerToolbarMulti, ShowHideHidesAnyShownThenShowsAllAndRendersOnlyForVectors) {
  struct Case {
    const char* name;
    bool vectors;
  };
  for (const Case& c : {Case{"vectors", true}, Case{"rasters and tiles", false}}) {
    SCOPED_TRACE(c.name);
    state().layers().clear();
    const LRefPtr first =
        c.vectors ? addVector(QStringLiteral("a")) : addRaster(QStringLiteral("r"));
    const LRefPtr second =
        c.vectors ? addVector(QStringLiteral("b")) : addTile(QStringLiteral("t"));
    // One layer starts hidden on purpose. A button that flipped each layer by itself would show
    // this one on the first click, whereas the rule is that both end up in the same state.
    second->setVisible(false);
    const QList<LRefPtr> selection = {second, first};
    // Drops whatever adding and hiding the layers left pending, so the check below tells of the
    // click alone.
    state().layers().clearPendingChanges();
    const int before = renders();

    row = c.vectors ? part()._vectorMultiActions(selection) : part()._mixedMultiActions(selection);
    ToolbarBtn* toggle = find<ToolbarBtn>(row, QStringLiteral("显隐"));
    ASSERT_TRUE(toggle);
    // Something is shown: the button offers hiding.
    EXPECT_EQ(toggle->iconDescription().size(), LayerPanelIcons::eyeOff().size());
    toggle->click();
    EXPECT_FALSE(first->visible());
    EXPECT_FALSE(second->visible());
    // Only the vector pair marks the layer list as changed; for the raster and the tile
    // pendingChanges() has to stay zero.
    EXPECT_EQ(state().layers().pendingChanges() != 0, c.vectors);
    EXPECT_EQ(renders(), before + (c.vectors ? 1 : 0));
    // The persist timer must run in both cases, so it cannot depend on a render having been
    // requested.
    EXPECT_TRUE(MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive());

    // Rebuilt with everything hidden, the same button shows them all again.
    qDeleteAll(row);
    row = c.vectors ? part()._vectorMultiActions(selection) : part()._mixedMultiActions(selection);
    toggle = find<ToolbarBtn>(row, QStringLiteral("显隐"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->iconDescription().size(), LayerPanelIcons::eye().size());
    toggle->click();
    EXPECT_TRUE(first->visible());
    EXPECT_TRUE(second->visible());
    EXPECT_EQ(renders(), before + (c.vectors ? 2 : 0));
    qDeleteAll(row);
    // The widgets are already deleted, and TearDown would delete them a second time if their
    // pointers stayed in the list.
    row.clear();
  }
}

TEST_F(LayerToolbarMulti, OpacityStartsAtTheTopEntryAndSetsAllRenderingOnlyForShownVectors) {
  const LRefPtr tile = addTile(QStringLiteral("t"));
  const LRefPtr raster = addRaster(QStringLiteral("r"));
  const LRefPtr vector = addVector(QStringLiteral("v"));
  vector->layer()->opacity = 0.3;
  raster->overlay()->opacity = 0.8;
  tile->source()->opacity = 1.0;
  const QList<LRefPtr> selection = {vector, raster, tile};
  // An empty selection has no top entry to read, and the result is then full opacity.
  EXPECT_DOUBLE_EQ(LayerToolbarPart::_selectionOpacity({}), 1.0);

  row = part()._mixedMultiActions(selection);
  auto* opacity = find<ToolbarOpacityBtn>(row);
  ASSERT_TRUE(opacity);
  // The value comes from the first entry of the selection, the vector with 0.3, and is neither a
  // mean nor a maximum of 0.3, 0.8 and 1.0.
  EXPECT_DOUBLE_EQ(opacity->value(), 0.3);

  struct Case {
    const char* name;
    bool vectorShown;
    double value;
    int renders;
  };
  // The rows build on each other. The first sets 0.55 and asks for one render; the second sets
  // 0.55 again, so nothing differs and no render is due; the third stores 0.7 in a hidden vector,
  // which changes nothing on screen.
  const Case cases[] = {
      {"shown vector", true, 0.55, 1},
      {"same value again", true, 0.55, 0},
      {"hidden vector", false, 0.7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vector->setVisible(c.vectorShown);
    state().layers().clearPendingChanges();
    const int before = renders();
    // The control was built once, before the visibility changes, so its operation has to look at
    // the vector's visibility at the moment of the change.
    opacity->changeValue(c.value);
    EXPECT_DOUBLE_EQ(vector->layer()->opacity, c.value);
    EXPECT_DOUBLE_EQ(raster->overlay()->opacity, c.value);
    EXPECT_DOUBLE_EQ(tile->source()->opacity, c.value);
    EXPECT_EQ(renders(), before + c.renders);
    EXPECT_EQ(state().layers().pendingChanges() != 0, c.renders > 0);
  }

  // A draped 3D view is redrawn after every change.
  state().terrain3D()._terrain3DOn = true;
  const int drape = state().terrain3D()._drapeEpoch;
  // The vector is still hidden and all three layers already hold 0.7 from the last row. The epoch
  // must rise by one all the same, so the drape does not depend on the 2D render rule.
  part()._applyOpacityToSelection(selection, 0.7);
  EXPECT_EQ(state().terrain3D()._drapeEpoch, drape + 1);
  // The flag was set directly, so it is put back directly before the teardown.
  state().terrain3D()._terrain3DOn = false;
}

TEST_F(LayerToolbarMulti, FittingJoinsTheBoxesOrSaysWhyNot) {
  // A local tile file whose metadata bounds sit at 10°…20°E, 0°…10°N.
  TempDir dir;
  const QString path = dir.file(QStringLiteral("t.mbtiles"));
  // Both file helpers return an error text, and an empty one means success.
  ASSERT_TRUE(writeGdalMbtiles(path, QColor(10, 120, 200)).isEmpty());
  // The corners are stored with the larger one first, 20,10 and then 10,0, so the fit has to sort
  // them before it can use the box.
  ASSERT_TRUE(
      execSqlite(path, "UPDATE metadata SET value = '20,10,10,0' WHERE name = 'bounds'").isEmpty());
  const auto localTile = [&] {
    auto ref = addTile(QStringLiteral("local"));
    ref->source()->mbtilesPath = path;
    return ref;
  };
  const QPointF tileCentre = lngLatToMercator(15, 0);
  // The expected middle is half of this y, because the south edge lies on the equator at y = 0. It
  // is not the y of 5°, since Mercator y does not grow evenly with latitude.
  const double tileNorth = lngLatToMercator(15, 10).y();

  struct Case {
    const char* name;
    std::function<QList<LRefPtr>()> setUp;
    bool workbench;  // fit all layers rather than the list given
    std::optional<QPointF> centre;
    QString toast;
  };
  // A focus that no case aims at, so a camera that stayed can be told from one that moved.
  const QPointF kNone(-100, -100);
  // The boxes 0,0 to 1,1 and 2,2 to 3,3 join to 0,0 to 3,3 with the centre 1.5,1.5. With only the
  // first box shown, the centre is 0.5,0.5.
  const Case cases[] = {
      {"vector and raster",
       [&] {
         return QList<LRefPtr>{addVector(QStringLiteral("v"), 0, 0, 1, 1),
                               addRaster(QStringLiteral("r"), {2, 2, 3, 3})};
       },
       false,
       QPointF(1.5, 1.5),
       {}},
      {"local tile",
       [&] { return QList<LRefPtr>{localTile()}; },
       false,
       QPointF(tileCentre.x(), tileNorth / 2),
       {}},
      {"online tiles only",
       [&] {
         return QList<LRefPtr>{addOnlineTile(QStringLiteral("a")), addOnlineTile("b")};
       },
       false, std::nullopt, QStringLiteral("选中的图层没有可定位范围")},
      {"all: the shown ones",
       [&] {
         addVector(QStringLiteral("v"), 0, 0, 1, 1);
         addRaster(QStringLiteral("r"), {2, 2, 3, 3})->setVisible(false);
         // The workbench call takes its layers from the state, so these setups add layers and
         // return an empty list.
         return QList<LRefPtr>{};
       },
       true,
       QPointF(0.5, 0.5),
       {}},
      {"all: every one when all are hidden",
       [&] {
         addVector(QStringLiteral("v"), 0, 0, 1, 1)->setVisible(false);
         addRaster(QStringLiteral("r"), {2, 2, 3, 3})->setVisible(false);
         return QList<LRefPtr>{};
       },
       true,
       QPointF(1.5, 1.5),
       {}},
      {"all: no layers", [] { return QList<LRefPtr>{}; }, true, std::nullopt,
       QStringLiteral("请先加载图层后再定位全图")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().layers().clear();
    state().camera().jumpTo({.focus = kNone});
    state().panels().lastToast.clear();
    const QList<LRefPtr> selection = c.setUp();
    if (c.workbench) {
      state().panels()._fitWorkbenchLayers();
    } else {
      state()._fitEntries(selection);
    }
    // Lets the camera's move run to its end on the test clock before the focus is read.
    clock.advance(2000);
    EXPECT_EQ(state().panels().lastToast, c.toast);
    if (c.centre) {
      EXPECT_NEAR(state().camera().focus().x(), c.centre->x(), 1e-6);
      EXPECT_NEAR(state().camera().focus().y(), c.centre->y(), 1e-6);
    } else {
      EXPECT_EQ(state().camera().focus(), kNone);  // the camera stays
    }
  }
  // The last case is a refusal, so this reads the kind of its toast.
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
}

TEST_F(LayerToolbarMulti, ColourPickersSetEveryVectorOrNothingWhenCancelled) {
  const LRefPtr raster = addRaster(QStringLiteral("r"));
  const LRefPtr b = addVector(QStringLiteral("b"));
  const LRefPtr a = addVector(QStringLiteral("a"));
  a->layer()->color = QColor(0x11, 0x22, 0x33);
  b->layer()->color = QColor(0x44, 0x55, 0x66);
  b->layer()->borderColor = QColor(0x77, 0x88, 0x99);
  // The raster is in the selection to show that the colour actions pass over a layer without a
  // fill or border colour.
  const QList<LRefPtr> selection = {a, b, raster};
  const QColor chosen(0xEF, 0x44, 0x44);

  struct Case {
    const char* name;
    bool border;
    bool confirm;
    QColor preset;
  };
  // The order matters, since all rows work on the same two layers. The picker starts from a, the
  // first entry, with 0x112233 for three rows. The third row sets its fill to 0xEF4444, and as a
  // still has no border, the fourth row starts from that new fill.
  const Case cases[] = {
      {"fill cancelled", false, false, QColor(0x11, 0x22, 0x33)},
      {"border cancelled: the fill stands in for a missing border", true, false,
       QColor(0x11, 0x22, 0x33)},
      {"fill chosen", false, true, QColor(0x11, 0x22, 0x33)},
      {"border chosen", true, true, chosen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each row, because an earlier row may have changed the colours.
    const QColor aFill = a->layer()->color, bFill = b->layer()->color;
    const auto aBorder = a->layer()->borderColor, bBorder = b->layer()->borderColor;
    const int before = renders();
    const QFuture<void> done = c.border ? part()._pickSelectionBorderColor(selection)
                                        : part()._pickSelectionColor(selection);
    auto* dialog = waitForOpenDialog<ColorPickerDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("图层颜色"));
    // rgb() leaves the alpha out, so only red, green and blue have to agree.
    EXPECT_EQ(dialog->color().rgb(), c.preset.rgb());
    if (c.confirm) {
      dialog->applySwatch(chosen.rgb());
      dialog->confirmButton()->click();
    } else {
      dialog->cancelButton()->click();
    }
    // The colours are read only after the job has ended, as it goes on after the button click.
    wait(done);
    if (!c.confirm) {
      EXPECT_EQ(a->layer()->color, aFill);
      EXPECT_EQ(b->layer()->color, bFill);
      EXPECT_EQ(a->layer()->borderColor, aBorder);
      EXPECT_EQ(b->layer()->borderColor, bBorder);
      EXPECT_EQ(renders(), before);
    } else if (c.border) {
      EXPECT_EQ(a->layer()->borderColor->rgb(), chosen.rgb());
      EXPECT_EQ(b->layer()->borderColor->rgb(), chosen.rgb());
      EXPECT_EQ(a->layer()->color, aFill);
      EXPECT_EQ(renders(), before + 1);
    } else {
      EXPECT_EQ(a->layer()->color.rgb(), chosen.rgb());
      EXPECT_EQ(b->layer()->color.rgb(), chosen.rgb());
      EXPECT_EQ(b->layer()->borderColor, bBorder);
      // One request covers both layers; it is not one per layer.
      EXPECT_EQ(renders(), before + 1);
    }
  }
  // Without a vector layer there is nothing to colour.
  EXPECT_TRUE(part()._pickSelectionColor({raster}).isFinished());
}

TEST_F(LayerToolbarMulti, RemovingTwoAsksOnceAndOneAsksTheSingleQuestion) {
  // This layer stays out of the first selections, which shows that only the layers given are
  // removed.
  const LRefPtr keep = addVector(QStringLiteral("k"));
  const LRefPtr r = addRaster(QStringLiteral("r"));
  const LRefPtr v = addVector(QStringLiteral("v"));

  // Cancelled: nothing goes.
  QFuture<void> done = part()._confirmRemoveSelection({v, r});
  auto* ask = waitForOpenDialog<AppConfirmDialog>();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->options().title, QStringLiteral("批量移除图层"));
  EXPECT_EQ(ask->options().message,
            QStringLiteral("确定要移除选中的 2 个图层吗？\n"
                           "该操作不会删除源文件，但需要重新加载才能恢复显示。"));
  EXPECT_EQ(ask->confirmButton()->text(), QStringLiteral("移除"));
  EXPECT_EQ(ask->cancelButton()->text(), QStringLiteral("取消"));
  ask->cancelButton()->click();
  wait(done);
  EXPECT_EQ(state().layers().size(), 3);

  // Confirmed through the row's button: both go, one question only.
  row = part()._mixedMultiActions({v, r});
  find<ToolbarBtn>(row, QStringLiteral("批量移除"))->click();
  ask = waitForOpenDialog<AppConfirmDialog>();
  ASSERT_TRUE(ask);
  ask->confirmButton()->click();
  // A click returns no future, so the test watches the layer count instead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().layers().size() == 1; }, test::kHangGuardMs));
  EXPECT_EQ(state().layers().first(), keep);
  EXPECT_EQ(shownDialog<AppConfirmDialog>(), nullptr);

  // One entry: the single-layer question.
  done = part()._confirmRemoveSelection({keep});
  ask = waitForOpenDialog<AppConfirmDialog>();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->options().title, QStringLiteral("移除图层"));
  ask->confirmButton()->click();
  wait(done);
  EXPECT_TRUE(state().layers().isEmpty());
  // With nothing selected there is no question to answer, so the future is finished at once.
  EXPECT_TRUE(part()._confirmRemoveSelection({}).isFinished());
}

}  // namespace
