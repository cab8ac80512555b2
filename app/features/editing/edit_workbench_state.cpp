/*
 * Turns the state of an editing session into display values: mode texts, the session card and the
 * geometry tools panel. One switch over the mode supplies both title and hint, the summary adds
 * its own labels, and describeEditSessionCard arranges them into the card. The panel half does not
 * depend on the card: dragging goes through the same clamp as placing, and the tiles are rebuilt
 * from the current mode and flags. Nothing is kept between calls, so equal arguments give equal
 * results.
 */
#include "features/editing/edit_workbench_state.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

struct ModeTexts {
  const char* title;
  const char* hint;
};

// There is no default label, so a compiler with switch warnings on can point out an enumerator
// missing here. The modes that break reach the general text after the switch, so both pointers are
// set on each path.
ModeTexts modeTexts(EditMode mode) {
  switch (mode) {
    case EditMode::select:
      return {"当前：选择模式", "可选择要素，或选择左侧几何工具继续编辑"};
    case EditMode::move:
      return {"当前：移动要素", "拖动选中要素调整位置"};
    case EditMode::vertex:
      return {"当前：顶点编辑", "拖动顶点调整形状，Shift 可框选多个顶点"};
    case EditMode::cutHole:
      return {"当前：擦除", "勾绘面，右键或长按完成"};
    case EditMode::cutShrink:
      return {"当前：收边", "首点落入目标面，勾绘要收掉的区域"};
    case EditMode::cutClip:
      return {"当前：局部裁剪", "勾绘面，右键或长按完成"};
    case EditMode::cutLayerClip:
      return {"当前：图层裁剪", "勾绘面，右键或长按完成"};
    case EditMode::cutExpand:
      return {"当前：扩边", "首点落入目标面，勾绘要并入的区域"};
    case EditMode::cutSplitPoly:
      return {"当前：面分割", "勾绘面，右键或长按完成"};
    case EditMode::cutSplitLine:
      return {"当前：线分割", "勾绘线，右键或长按完成"};
    case EditMode::fillHoles:
      return {"当前：填洞", "点选有洞的面，或选中后点完成"};
    case EditMode::reshapeBoundary:
      return {"当前：重塑边界", "勾绘替换边界线，右键或长按完成"};
    case EditMode::bufferAssist:
      return {"当前：缓冲调整", "点击目标要素，输入米制距离；正数外扩，负数内缩"};
    case EditMode::bufferDrawLine:
      return {"当前：绘制线", "勾绘辅助线，右键或长按完成"};
    case EditMode::none:
    case EditMode::createPoint:
    case EditMode::createLine:
    case EditMode::createPolygon:
      break;
  }
  return {"当前：编辑模式", "选择左侧几何工具后开始操作"};
}

constexpr double kPanelMargin = 12;

}  // namespace

QString geometryModeTitle(EditMode mode) { return QString::fromUtf8(modeTexts(mode).title); }
QString geometryModeHint(EditMode mode) { return QString::fromUtf8(modeTexts(mode).hint); }

QString EditWorkbenchSummary::title() const { return QStringLiteral("正在编辑：") + layerName; }

QString EditWorkbenchSummary::dirtyLabel() const {
  return unsavedCount < 1 ? QStringLiteral("无未保存")
                          : QStringLiteral("未保存 ") + QString::number(unsavedCount);
}

QString EditWorkbenchSummary::selectionLabel() const {
  return selectedCount < 1 ? QStringLiteral("未选择")
                           : QStringLiteral("已选 ") + QString::number(selectedCount);
}

QString EditWorkbenchSummary::snapLabel() const {
  if (!snapEnabled) return QStringLiteral("捕捉 关");
  // llround takes halves away from zero, so a tolerance of 12.5 is shown as 13px.
  return QStringLiteral("捕捉 开 · ") + QString::number(std::llround(snapTolerancePx)) +
         QStringLiteral("px");
}

// ---- The card ----------------------------------------------------------------------------

QString EditSessionCardModel::statusText() const {
  QStringList parts;
  for (const EditCardStatusPart& p : status) parts << p.text;
  return parts.join(QStringLiteral(" · "));
}

EditSessionCardModel describeEditSessionCard(const EditWorkbenchSummary& s, bool canRedo,
                                             bool busy) {
  EditSessionCardModel m;
  m.title = s.title();
  QString mode = s.modeTitle();
  // The prefix is three UTF-16 units long, so "当前：擦除" becomes "擦除". If the prefix in modeTexts
  // changes, this test and the 3 must follow.
  if (mode.startsWith(QStringLiteral("当前："))) mode = mode.mid(3);
  m.status = {
      {mode, std::nullopt},
      {s.dirtyLabel(), QColor::fromRgba(s.unsavedCount > 0 ? kEditCardAmber : kEditCardGreen)},
      {s.selectionLabel(), std::nullopt},
      {s.snapLabel(), std::nullopt},
  };
  if (s.mode != EditMode::select) m.hint = s.modeHint();
  m.buttons = {
      {QStringLiteral("history"), QStringLiteral("历史"), QColor::fromRgba(kEditCardAmber),
       s.unsavedCount > 0 || canRedo},
      {QStringLiteral("apply"), QStringLiteral("应用"), QColor::fromRgba(kEditCardGreen), !busy},
      {QStringLiteral("exit"), QStringLiteral("退出"), QColor::fromRgba(kEditCardRed), !busy},
  };
  return m;
}

// ---- The geometry tools panel --------------------------------------------------------------

QSizeF geometryIconPanelSize() {
  // The header adds one row, and 13 tiles have 12 dividers between them: 13 × 34 + 12 = 454.
  // kGeometryPanelTools must equal the number of tiles geometryPanelTiles returns, or the height
  // will not fit them.
  const int rows = kGeometryPanelTools;
  return {kGeometryPanelTileWidth, (rows + 1) * kGeometryPanelTileHeight + rows};
}

QSizeF geometryCollapsedPanelSize() { return {kGeometryPanelTileWidth, kGeometryPanelTileHeight}; }

QPointF defaultGeometryPanelOffset() { return {16, 16}; }

// std::clamp requires an upper bound no lower than the lower one, which the max guarantees when
// the panel does not fit. In a 400 × 300 view the 36 × 454 panel gets maxX 352, but 300 − 454 − 12
// is negative, so maxY becomes 12 and the panel stays at the top margin.
QPointF clampGeometryPanelOffset(QPointF position, QSizeF panel, QSizeF view) {
  const double maxX = std::max(kPanelMargin, view.width() - panel.width() - kPanelMargin);
  const double maxY = std::max(kPanelMargin, view.height() - panel.height() - kPanelMargin);
  return {std::clamp(position.x(), kPanelMargin, maxX),
          std::clamp(position.y(), kPanelMargin, maxY)};
}

// The first clamp matters when the view has shrunk since the position was stored. With x 500 and a
// limit of 352, a delta of −10 gives 342 at once; adding first would give 490 and leave the panel
// at 352.
QPointF nextGeometryPanelDragOffset(QPointF position, QPointF delta, QSizeF panel, QSizeF view) {
  return clampGeometryPanelOffset(clampGeometryPanelOffset(position, panel, view) + delta, panel,
                                  view);
}

double geometryHintMaxWidth(double viewWidth) { return std::clamp(viewWidth - 32, 180.0, 560.0); }

QList<GeometryPanelTile> geometryPanelTiles(EditMode mode, bool busy, bool topologyRunning,
                                            int selectedCount) {
  // The tile of the current mode stays active even while busy disables it. In modes without a
  // tile, such as select or bufferDrawLine, no tile is active.
  const auto modeTile = [&](const char* tooltip, EditMode m) {
    return GeometryPanelTile{QString::fromUtf8(tooltip), GeometryPanelAction::mode, m, !busy,
                             mode == m};
  };
  return {
      modeTile("擦除", EditMode::cutHole),
      modeTile("收边", EditMode::cutShrink),
      modeTile("局部裁剪", EditMode::cutClip),
      modeTile("图层裁剪", EditMode::cutLayerClip),
      modeTile("扩边", EditMode::cutExpand),
      modeTile("面分割", EditMode::cutSplitPoly),
      modeTile("线分割", EditMode::cutSplitLine),
      {QStringLiteral("合并"), GeometryPanelAction::merge, EditMode::none,
       !busy && !topologyRunning && selectedCount >= 2, false},
      modeTile("填洞", EditMode::fillHoles),
      {QStringLiteral("洞/部件管理"), GeometryPanelAction::holePartManager, EditMode::none, !busy,
       false},
      modeTile("重塑边界", EditMode::reshapeBoundary),
      modeTile("缓冲调整", EditMode::bufferAssist),
  };
}

}  // namespace terrakit
