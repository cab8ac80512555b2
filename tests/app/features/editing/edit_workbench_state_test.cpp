// The edit workbench's plain values: mode titles and hints, the session card's content, and
// the geometry panel's size, position, drag and tiles.
#include <gtest/gtest.h>

#include "features/editing/edit_workbench_state.h"

namespace terrakit {
namespace {

TEST(EditWorkbenchState, ModeTitlesAndHints) {
  const struct {
    EditMode mode;
    const char* title;
    const char* hint;
  } cases[] = {
      {EditMode::select, "当前：选择模式", "可选择要素，或选择左侧几何工具继续编辑"},
      {EditMode::move, "当前：移动要素", "拖动选中要素调整位置"},
      {EditMode::vertex, "当前：顶点编辑", "拖动顶点调整形状，Shift 可框选多个顶点"},
      {EditMode::cutHole, "当前：擦除", "勾绘面，右键或长按完成"},
      {EditMode::cutShrink, "当前：收边", "首点落入目标面，勾绘要收掉的区域"},
      {EditMode::cutClip, "当前：局部裁剪", "勾绘面，右键或长按完成"},
      {EditMode::cutLayerClip, "当前：图层裁剪", "勾绘面，右键或长按完成"},
      {EditMode::cutExpand, "当前：扩边", "首点落入目标面，勾绘要并入的区域"},
      {EditMode::cutSplitPoly, "当前：面分割", "勾绘面，右键或长按完成"},
      {EditMode::cutSplitLine, "当前：线分割", "勾绘线，右键或长按完成"},
      {EditMode::fillHoles, "当前：填洞", "点选有洞的面，或选中后点完成"},
      {EditMode::reshapeBoundary, "当前：重塑边界", "勾绘替换边界线，右键或长按完成"},
      {EditMode::bufferAssist, "当前：缓冲调整", "点击目标要素，输入米制距离；正数外扩，负数内缩"},
      {EditMode::bufferDrawLine, "当前：绘制线", "勾绘辅助线，右键或长按完成"},
      {EditMode::none, "当前：编辑模式", "选择左侧几何工具后开始操作"},
      {EditMode::createPoint, "当前：编辑模式", "选择左侧几何工具后开始操作"},
      {EditMode::createLine, "当前：编辑模式", "选择左侧几何工具后开始操作"},
      {EditMode::createPolygon, "当前：编辑模式", "选择左侧几何工具后开始操作"},
  };
  // The three create modes have no wording of their own and share the title and hint of none.
  for (const auto& c : cases) {
    // Adds the mode's number to a failure message, since the same four checks run for each row.
    SCOPED_TRACE(int(c.mode));
    EXPECT_EQ(geometryModeTitle(c.mode), QString::fromUtf8(c.title));
    EXPECT_EQ(geometryModeHint(c.mode), QString::fromUtf8(c.hint));
    // Only the mode is set, so title and hint cannot depend on the layer name, the counts or
    // snapping.
    EditWorkbenchSummary s;
    s.mode = c.mode;
    EXPECT_EQ(s.modeTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(s.modeHint(), QString::fromUtf8(c.hint));
  }
}

TEST(EditWorkbenchState, SessionCard) {
  // In order: layer name, unsaved changes, selected features, snapping on, tolerance in pixels,
  // mode.
  EditWorkbenchSummary s{QStringLiteral("小班"), 3, 2, true, 12, EditMode::select};
  EditSessionCardModel m = describeEditSessionCard(s, false, false);
  EXPECT_EQ(m.title, QStringLiteral("正在编辑：小班"));
  EXPECT_EQ(m.statusText(), QStringLiteral("选择模式 · 未保存 3 · 已选 2 · 捕捉 开 · 12px"));
  // The text appears to have five parts, but there are four entries: "捕捉 开 · 12px" is a single one
  // that contains the separator itself.
  ASSERT_EQ(m.status.size(), 4);
  // Entry 1 is the unsaved count, amber while there is something to apply; the mode entry before
  // it has no colour of its own.
  EXPECT_EQ(m.status[1].color, QColor::fromRgba(kEditCardAmber));
  EXPECT_FALSE(m.status[0].color);
  EXPECT_EQ(m.hint, QString()) << "no hint in select";
  ASSERT_EQ(m.buttons.size(), 3);
  EXPECT_EQ(m.buttons[0].label, QStringLiteral("历史"));
  EXPECT_EQ(m.buttons[1].label, QStringLiteral("应用"));
  EXPECT_EQ(m.buttons[2].label, QStringLiteral("退出"));
  for (const EditCardButton& b : m.buttons) EXPECT_TRUE(b.enabled) << b.key.toStdString();

  // Nothing unsaved, snapping off, a tool chosen: green, "捕捉 关" and the tool's hint.
  s = {QStringLiteral("x"), 0, 0, false, 12.4, EditMode::cutHole};
  // With snapping off the tolerance is left out of the text, though it is still set to 12.4.
  m = describeEditSessionCard(s, false, false);
  EXPECT_EQ(m.statusText(), QStringLiteral("擦除 · 无未保存 · 未选择 · 捕捉 关"));
  EXPECT_EQ(m.status[1].color, QColor::fromRgba(kEditCardGreen));
  EXPECT_EQ(m.hint, QStringLiteral("勾绘面，右键或长按完成"));
  EXPECT_FALSE(m.buttons[0].enabled) << "no history";
  EXPECT_TRUE(describeEditSessionCard(s, true, false).buttons[0].enabled) << "redo is history";

  // A running geometry operation holds apply and exit, not the history.
  s.unsavedCount = 1;
  m = describeEditSessionCard(s, false, true);
  EXPECT_TRUE(m.buttons[0].enabled);
  EXPECT_FALSE(m.buttons[1].enabled);
  EXPECT_FALSE(m.buttons[2].enabled);
  s.snapEnabled = true;
  // The tolerance is still 12.4 and is shown rounded to whole pixels.
  EXPECT_EQ(s.snapLabel(), QStringLiteral("捕捉 开 · 12px"));
}

TEST(EditWorkbenchState, PanelSizeAndPosition) {
  EXPECT_EQ(geometryIconPanelSize(), QSizeF(36, 454));
  EXPECT_EQ(geometryCollapsedPanelSize(), QSizeF(36, 34));
  EXPECT_EQ(defaultGeometryPanelOffset(), QPointF(16, 16));
  const QSizeF panel = geometryIconPanelSize();
  // The panel keeps 12 pixels from each edge. On the right that gives 800 - 36 - 12 = 752, and for
  // the collapsed panel at the bottom 600 - 34 - 12 = 554. Where the panel does not fit, that
  // limit drops below 12 (300 - 454 - 12 = -166) and 12 wins, which keeps its top left corner in
  // view.
  const struct {
    QPointF at;
    QSizeF panel, view;
    QPointF expected;
  } cases[] = {
      {{16, 16}, panel, {800, 600}, {16, 16}},
      {{16, 500}, panel, {400, 300}, {16, 12}},        // taller than the view: y = 12
      {{900, 16}, panel, {800, 600}, {800 - 48, 16}},  // past the right edge
      {{-50, -50}, panel, {800, 600}, {12, 12}},
      {{16, 590}, {36, 34}, {800, 600}, {16, 600 - 46}},
      {{100, 100}, panel, {0, 0}, {12, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampGeometryPanelOffset(c.at, c.panel, c.view), c.expected)
        << c.at.x() << "," << c.at.y();
  }
  // A drag clamps before and after adding the delta.
  EXPECT_EQ(nextGeometryPanelDragOffset({900, 16}, {-10, 5}, panel, {800, 600}), QPointF(742, 21));
  // Here the sum 1200 is cut to 752 afterwards. In the check before it, 900 is first brought to
  // 752 and then moved to 742; clamping just the sum 890 would give 752, and the panel would seem
  // stuck at the edge.
  EXPECT_EQ(nextGeometryPanelDragOffset({700, 16}, {500, 0}, panel, {800, 600}), QPointF(752, 16));
  // The width is the view less 32, held between 180 and 560: 1000 hits the cap, 400 gives 368, and
  // 150 would give 118 and is raised to 180, wider than the view itself.
  EXPECT_EQ(geometryHintMaxWidth(1000), 560);
  EXPECT_EQ(geometryHintMaxWidth(400), 368);
  EXPECT_EQ(geometryHintMaxWidth(150), 180);
}

TEST(EditWorkbenchState, PanelTiles) {
  // After the mode come the running operation, the busy topology workbench and the number of
  // selected features. One selected feature is too few for 合并, so that tile alone is disabled
  // below.
  QList<GeometryPanelTile> tiles = geometryPanelTiles(EditMode::cutClip, false, false, 1);
  QStringList tooltips;
  for (const GeometryPanelTile& t : tiles) tooltips << t.tooltip;
  EXPECT_EQ(tooltips,
            (QStringList{"擦除", "收边", "局部裁剪", "图层裁剪", "扩边", "面分割", "线分割", "合并",
                         "填洞", "洞/部件管理", "重塑边界", "缓冲调整"}));
  // The key is built from the tooltip, so rewording a tile changes its key too.
  EXPECT_EQ(tiles[2].key(), QStringLiteral("geometry_panel_tile_局部裁剪"));
  for (const GeometryPanelTile& t : tiles) {
    EXPECT_EQ(t.active, t.tooltip == u"局部裁剪") << t.tooltip.toStdString();
    EXPECT_EQ(t.enabled, t.tooltip != u"合并") << t.tooltip.toStdString();
  }
  // Tiles 7 and 9 are told apart by their action, whereas tile 11 is one that switches to a mode.
  EXPECT_EQ(tiles[7].action, GeometryPanelAction::merge);
  EXPECT_EQ(tiles[9].action, GeometryPanelAction::holePartManager);
  EXPECT_EQ(tiles[11].mode, EditMode::bufferAssist);

  // 合并 needs two selected features and the topology workbench idle.
  EXPECT_TRUE(geometryPanelTiles(EditMode::select, false, false, 2)[7].enabled);
  // The count is two both here and in the check before it, so the topology flag alone makes the
  // difference.
  EXPECT_FALSE(geometryPanelTiles(EditMode::select, false, true, 2)[7].enabled);
  // A running operation disables every tile; the topology workbench only 合并.
  for (const GeometryPanelTile& t : geometryPanelTiles(EditMode::select, true, false, 3))
    EXPECT_FALSE(t.enabled) << t.tooltip.toStdString();
  EXPECT_TRUE(geometryPanelTiles(EditMode::select, false, true, 3)[0].enabled);
}

}  // namespace
}  // namespace terrakit
