// The layer-list entries' context menu and the rename dialog.
#include "features/layer_panel/layer_context_menu.h"
#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_session.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace terrakit;
using terrakit::test::ShownMapViewFixture;

namespace {

// Writes each item as "action=label", with " (off)" when disabled and "-" for a divider. Dividers
// take up an index too, which matters where a test picks items by position.
QStringList describe(const QList<LayerMenuItem>& items) {
  QStringList out;
  for (const LayerMenuItem& i : items) {
    out << (i.divider ? QStringLiteral("-")
                      : i.action + QLatin1Char('=') + i.label + (i.enabled ? "" : " (off)"));
  }
  return out;
}

QMenu* waitForMenu() { return test::waitForPopupMenu(); }

// Chooses the item as a click would: the menu closes, then the item reports.
void choose(QMenu* menu, const QString& action) {
  // Menu actions carry the action id as their object name, so the lookup does not depend on the
  // label, which changes with the layer's state.
  QAction* a = menu->findChild<QAction*>(action);
  ASSERT_TRUE(a) << action.toStdString();
  menu->hide();
  a->trigger();
}

AppFormDialogShell* waitForRename() { return test::waitForOpenDialog<AppFormDialogShell>(); }

// Adds driving helpers for operations that finish later. They use ASSERT inside void functions,
// which on failure leaves the helper but not the test that called it.
class ContextMenu : public ShownMapViewFixture {
protected:
  void TearDown() override {
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  // Runs the event loop until the future finishes, and fails at the guard time instead of hanging.
  // A future that has already finished passes at once.
  template <typename T>
  void wait(const QFuture<T>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  // Renames through the dialog: types `text` and confirms (by Enter when asked).
  void rename(const LRefPtr& entry, const QString& text, bool enter = false) {
    // The call returns while the dialog is still open. The future may be waited for only after the
    // dialog is answered; waiting here would run into the guard time.
    auto f = renameLayerEntry(state(), entry);
    AppFormDialogShell* dialog = waitForRename();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("重命名图层"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("renameLayerField"));
    ASSERT_TRUE(field);
    // The field starts with the current name, so consecutive renames also check that the previous
    // one was stored or ignored.
    EXPECT_EQ(field->text(), entry->name());
    field->setText(text);
    if (enter) {
      QTest::keyClick(field, Qt::Key_Return);
    } else {
      dialog->findChild<QPushButton*>(QStringLiteral("renameLayerConfirm"))->click();
    }
    wait(f);
  }
};

}  // namespace

// The items are built from the entry and the options alone, with no view or map. Full lists pin
// down the order; the variants then check only the positions that change, such as 2 for editing
// and 8 for the area coordinate system.
TEST(LayerContextMenuItems, EachKindHasItsEntriesInOrder) {
  auto polygon = std::make_shared<LayerData>();
  polygon->geometryType = QStringLiteral("Polygon");
  auto line = std::make_shared<LayerData>();
  line->geometryType = QStringLiteral("LineString");
  auto poly = LRef::vector(std::make_shared<MapLayer>("p", "面", QColor(Qt::red), polygon));
  auto lines = LRef::vector(std::make_shared<MapLayer>("l", "线", QColor(Qt::red), line));
  EXPECT_EQ(describe(layerContextMenuItems(*poly, {})),
            (QStringList{"zoom=缩放至图层", "table=打开属性表", "edit=开始编辑", "-",
                         "toggle_visible=隐藏图层", "rename=重命名", "duplicate=复制图层",
                         "export=导出图层", "measure_crs=设置面积坐标系", "-", "remove=移除图层"}));
  // Hiding the layer turns the same toggle_visible action into "show": its label follows the
  // state, its id does not.
  lines->setVisible(false);
  const QStringList lineMenu = describe(layerContextMenuItems(*lines, {.editPreparing = true}));
  EXPECT_EQ(lineMenu[2], QStringLiteral("edit=准备编辑中 (off)"));
  EXPECT_EQ(lineMenu[4], QStringLiteral("toggle_visible=显示图层"));
  EXPECT_EQ(lineMenu[8], QStringLiteral("measure_crs=设置面积坐标系 (off)"));

  auto overlay = std::make_shared<RasterOverlay>();
  auto raster = LRef::raster(overlay);
  EXPECT_EQ(
      describe(layerContextMenuItems(*raster, {})),
      (QStringList{"zoom=缩放至影像", "info=影像信息", "raster_enhance=显示增强",
                   "raster_overviews=重建金字塔", "hillshade=生成山体阴影",
                   "terrain_slope=坡度分析", "terrain_aspect=坡向分析",
                   "elev_color=高程着色（晕渲融合）", "terrain_3d=3D 地形", "contour=生成等高线",
                   "-", "toggle_visible=隐藏图层", "rename=重命名", "-", "remove=移除图层"}));
  // The options change labels of the same raster entry: 7 and 8 now offer to switch off what is
  // already on.
  const QStringList dem =
      describe(layerContextMenuItems(*raster, {.elevationColoring = true, .raster3DActive = true}));
  EXPECT_EQ(dem[7], QStringLiteral("elev_color=关闭高程着色"));
  EXPECT_EQ(dem[8], QStringLiteral("terrain_3d=退出 3D 地形"));

  auto source = std::make_shared<BaseMapSource>();
  source->visible = true;
  EXPECT_EQ(describe(layerContextMenuItems(*LRef::tile(source), {})),
            (QStringList{"toggle_visible=隐藏图层", "zoom=缩放至范围", "info=瓦片信息",
                         "send_bottom=置底", "rename=重命名", "-", "remove=移除图层"}));
}

// The right-clicked entry becomes active and the sole selection as soon as the menu opens, before
// anything is chosen, so the actions have a visible target.
TEST_F(ContextMenu, RightClickActivatesTheEntryEvenWhenDismissed) {
  auto a = addVector(QStringLiteral("a"));
  auto b = addVector(QStringLiteral("b"));  // b is active and selected
  auto f = showLayerContextMenu(state(), a, view->mapToGlobal(QPoint(100, 100)));
  QMenu* menu = waitForMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{QStringLiteral("a")});
  // Closing without a choice must still finish the future, or a caller waiting for it would be
  // stuck. The layer staying visible shows that no action ran.
  menu->close();
  wait(f);
  EXPECT_EQ(state().layers().active(), a);
  EXPECT_TRUE(a->visible());
}

TEST_F(ContextMenu, DuringAnEditSessionNoMenuAndNoSelectionChange) {
  auto a = addVector(QStringLiteral("a"));
  auto b = addVector(QStringLiteral("b"));
  // Puts a session in place directly, without going through the editing commands.
  state().edit()._editSession = std::make_shared<EditSession>(b->layer());
  auto f = showLayerContextMenu(state(), a, view->mapToGlobal(QPoint(100, 100)));
  // The future comes back already finished, so callers need no special case for a refused menu.
  EXPECT_TRUE(f.isFinished());
  EXPECT_FALSE(QApplication::activePopupWidget());
  EXPECT_EQ(state().layers().active(), b);
  // Actions are refused separately from the menu, so a direct call during the session changes
  // nothing either.
  wait(runLayerContextAction(state(), a, QStringLiteral("toggle_visible")));
  EXPECT_TRUE(a->visible());
  state().edit()._editSession.reset();
}

// The menu is opened on a, although b was active. Only a changes, so the action follows the
// clicked entry. Later actions are run directly by id, without a menu.
TEST_F(ContextMenu, ChosenActionsRunOnTheEntry) {
  auto a = addVector(QStringLiteral("a"));
  auto b = addVector(QStringLiteral("b"));
  auto f = showLayerContextMenu(state(), a, view->mapToGlobal(QPoint(100, 100)));
  QMenu* menu = waitForMenu();
  ASSERT_TRUE(menu);
  choose(menu, QStringLiteral("toggle_visible"));
  wait(f);
  EXPECT_FALSE(a->visible());
  EXPECT_TRUE(b->visible());

  wait(runLayerContextAction(state(), a, QStringLiteral("table")));
  EXPECT_TRUE(bus.showTable.value());

  wait(runLayerContextAction(state(), a, QStringLiteral("send_bottom")));
  EXPECT_EQ(state().layers().last(), a);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("已置底「图层a」"));

  // Removal asks first; only "移除" removes.
  auto remove = runLayerContextAction(state(), a, QStringLiteral("remove"));
  // The future stays open until the question is answered, so the test looks through the visible
  // top-level windows for the confirmation dialog first.
  AppConfirmDialog* ask = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<AppConfirmDialog*>(w); d && d->isVisible()) ask = d;
        return ask != nullptr;
      },
      test::kHangGuardMs));
  EXPECT_EQ(ask->options().title, QStringLiteral("移除图层"));
  EXPECT_EQ(ask->options().message,
            QStringLiteral(
                "确定要移除图层「图层a」吗？\n该操作不会删除源文件，但需要重新加载才能恢复显示。"));
  // Confirming lets the pending removal go on; of the two layers b is left.
  ask->confirmButton()->click();
  wait(remove);
  EXPECT_EQ(state().layers().size(), 1);
}

// Names are trimmed before they are compared: three blanks become nothing and are ignored, and "
// 图层a " becomes the present name, which counts as no change.
TEST_F(ContextMenu, RenameTrimsAndIgnoresBlanksAndTheSameName) {
  auto a = addVector(QStringLiteral("a"));
  // Stopped here so that the timer's state below reflects the renames alone and not the layer just
  // added.
  MapViewStateTestAccess::recentLayersPersistTimer(state()).stop();

  rename(a, QStringLiteral("   "));
  EXPECT_EQ(a->name(), QStringLiteral("图层a"));
  rename(a, QStringLiteral(" 图层a "));
  EXPECT_EQ(a->name(), QStringLiteral("图层a"));
  EXPECT_FALSE(
      MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive());  // nothing to store

  rename(a, QStringLiteral("  名 "), /*enter=*/true);
  EXPECT_EQ(a->name(), QStringLiteral("名"));
  // A real change starts the timer that stores the recent layers later.
  EXPECT_TRUE(MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive());

  // Cancel keeps the name; a raster and a tile entry rename what they refer to.
  auto f = renameLayerEntry(state(), a);
  AppFormDialogShell* dialog = waitForRename();
  ASSERT_TRUE(dialog);
  dialog->findChild<QLineEdit*>()->setText(QStringLiteral("别的"));
  dialog->reject();
  // Cancelling finishes the future as well, so a caller is released either way.
  wait(f);
  EXPECT_EQ(a->name(), QStringLiteral("名"));

  auto r = addRaster(QStringLiteral("r"));
  rename(r, QStringLiteral("影像新名"));
  EXPECT_EQ(r->overlay()->name, QStringLiteral("影像新名"));
  auto t = addTile(QStringLiteral("tiles"));
  // Renaming a tile changes its source's name but must keep its id, by which the entry is found.
  const QString tileId = t->id();
  rename(t, QStringLiteral("瓦片新名"));
  EXPECT_EQ(t->source()->name, QStringLiteral("瓦片新名"));
  EXPECT_EQ(t->id(), tileId);
}
