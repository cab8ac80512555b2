/*
 * Supplies the texts and drawings for the layer tools' help and shows them in the general help
 * dialog. The topics are held in one static list, which paneContents converts into the pane form
 * that the base dialog takes. A topic's drawing travels through that dialog as a plain integer and
 * is cast back to the enum when the paint callback runs. The drawings are laid out in fractions of
 * the box they are given, while pen widths and circle radii are fixed.
 */
#include "features/layer_dialogs/layer_help_dialog.h"

#include "core/widgets/layer_action_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace terrakit {

namespace {

// Colours are written as 0xAARRGGBB, here all opaque; translucent fills are derived from them with
// withOpacity.
constexpr QRgb kBlue = 0xFF0B63F6;
constexpr QRgb kGreen = 0xFF10B981;
constexpr QRgb kAmber = 0xFFD98C00;
constexpr QRgb kRed = 0xFFE05243;
constexpr QRgb kOutline = 0xFF344054;
constexpr QRgb kGreyBar = 0xFF667085;

// Replaces the alpha rather than scaling it; `opacity` runs from 0 to 1.
QColor withOpacity(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

// The pane values are filled by position, so their order has to follow the fields of
// HelpPaneContent. Topics keep their list order, which is also the tab order.
QList<HelpPaneContent> paneContents() {
  QList<HelpPaneContent> out;
  for (const LayerHelpTopic& t : layerHelpTopics())
    out << HelpPaneContent{t.title, t.icon, t.summary, t.steps, t.note, int(t.diagram)};
  return out;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid and later calls build nothing. A new topic needs an entry here, and a new drawing
// also needs an enum value and a case in paintLayerHelpDiagram.
const QList<LayerHelpTopic>& layerHelpTopics() {
  namespace I = LayerActionIcons;
  static const QList<LayerHelpTopic> topics = {
      {QStringLiteral("查看"),
       I::eye(),
       QStringLiteral("快速查看选中图层、打开属性表，或调整显示透明度。"),
       {QStringLiteral("定位：将地图缩放到所选图层的范围。"),
        QStringLiteral("属性表：矢量图层可打开属性表，查看和筛选记录。"),
        QStringLiteral("透明度：拖动透明度滑块，便于对比上下图层。"),
        QStringLiteral("信息：影像和瓦片图层可查看范围、来源和参数等信息。")},
       QStringLiteral("查看类操作不会修改源数据。"),
       LayerHelpDiagram::layerStack},
      {QStringLiteral("矢量"),
       I::pencil(),
       QStringLiteral("对单个矢量图层进入编辑、查看属性，或做常用空间处理。"),
       {QStringLiteral("编辑：进入安全的编辑会话，修改先保存在会话中。"),
        QStringLiteral("处理前可先用属性表、样式或筛选确认目标数据。"),
        QStringLiteral("需要保存为文件时，先应用编辑，再使用导出。")},
       QStringLiteral("编辑会话中的应用不等于直接写回源文件。"),
       LayerHelpDiagram::vectorTools},
      {QStringLiteral("影像"),
       I::picture(),
       QStringLiteral("查看栅格影像或瓦片图层，并调整显示效果。"),
       {QStringLiteral("影像图层可进行显示增强、重建金字塔和生成山体阴影。"),
        QStringLiteral("瓦片图层可查看信息、置底和重命名。"),
        QStringLiteral("调整透明度，便于叠加底图或与矢量边界对比。")},
       QStringLiteral("影像增强和金字塔操作可能耗时，执行前确认目标图层。"),
       LayerHelpDiagram::rasterTiles},
      {QStringLiteral("样式"),
       I::paintRoller(),
       QStringLiteral("改变矢量图层的颜色、边线、标注和分类显示。"),
       {QStringLiteral("样式按钮可设置颜色、边线和标注。"),
        QStringLiteral("分类着色按字段显示数据的分布。"),
        QStringLiteral("清除着色可恢复为统一的显示样式。")},
       QStringLiteral("样式只影响显示，不改变要素几何和属性值。"),
       LayerHelpDiagram::vectorTools},
      {QStringLiteral("质检"),
       I::warningTriangle(),
       QStringLiteral("检查矢量面数据中的常见拓扑和形状问题。"),
       {QStringLiteral("缝隙和重叠检测用于检查相邻面之间的边界。"),
        QStringLiteral("突刺、细长条和扭结检测用于发现异常形状。"),
        QStringLiteral("先检测，查看结果后再决定是否修复。")},
       QStringLiteral("批量修复前建议先备份或另存。"),
       LayerHelpDiagram::vectorTools},
      {QStringLiteral("处理"),
       I::branchingNodes(),
       QStringLiteral("对矢量图层做筛选、字段和几何处理。"),
       {QStringLiteral("筛选：可组合多个字段条件并预览命中数量，地图和属性表只显示命中的要素。"),
        QStringLiteral(
            "字段计算器：可作用于全部、筛选后或已选要素，支持字段、模板、函数和历史记录，"
            "建议先预览再执行。"),
        QStringLiteral("字段管理：可搜索字段、拖动排序和批量删除；标注、分类和筛选会随字段的重命名"
                       "和删除同步更新。"),
        QStringLiteral("融合：合并相邻或相交的面；按字段融合时，值相同但互不相连的部分仍是各自的"
                       "结果。"),
        QStringLiteral("优化顶点：去除重复或近似共线的顶点，结果生成新图层。"),
        QStringLiteral("修复无效几何：检查自相交和环的问题，发现问题时生成结果图层。")},
       QStringLiteral("处理前确认目标图层和输出方式，避免结果理解偏差。"),
       LayerHelpDiagram::vectorTools},
      {QStringLiteral("输出"),
       I::trayDown(),
       QStringLiteral("把当前图层导出、复制、重命名或交给 AI 处理。"),
       {QStringLiteral("导出：将图层保存为文件。"),
        QStringLiteral("复制图层：处理前先保留一份副本。"),
        QStringLiteral("AI 处理：以当前图层为上下文，开始辅助处理。"),
        QStringLiteral("移除：只把图层移出当前工程，不删除源文件。")},
       QStringLiteral("覆盖导出或移除图层前，注意确认提示中的目标对象。"),
       LayerHelpDiagram::none},
      {QStringLiteral("批量"),
       I::layers(),
       QStringLiteral("对多个已选图层统一显隐、定位、透明度、颜色或输出。"),
       {QStringLiteral("选中多个同类图层时，显示更完整的批量操作。"),
        QStringLiteral("选中不同类型的图层时，只保留通用操作：显隐、透明度、定位和移除。"),
        QStringLiteral(
            "选中多个矢量图层时，可批量设置边线、合并、叠加分析、批量重命名和批量导出。")},
       QStringLiteral("批量移除和批量导出前，请确认选区是否就是目标图层。"),
       LayerHelpDiagram::batch},
  };
  return topics;
}

// Coordinates are fractions of `size`: in a box of 200 by 100, the point (0.32 w, 0.28 h) lies at
// (64, 28). A value without a case, like `none`, draws nothing.
void paintLayerHelpDiagram(QPainter& p, QSizeF size, LayerHelpDiagram diagram) {
  const double w = size.width(), h = size.height();
  // Each case sets its own pen and brush; the save and the restore at the end keep them from
  // leaking into what the caller paints next.
  p.save();
  switch (diagram) {
    case LayerHelpDiagram::none:
      break;
    case LayerHelpDiagram::layerStack: {
      const QColor fills[3] = {withOpacity(kBlue, 0.18), withOpacity(kGreen, 0.20),
                               withOpacity(kAmber, 0.20)};
      p.setPen(QPen(QColor::fromRgba(kOutline), 1.5));
      // Each card sits further right and higher than the one before and is painted over it. The
      // left edge goes 0.22, 0.29, 0.36 of the width and the top 0.52, 0.36, 0.20 of the height,
      // so the last card lies uppermost.
      for (int i = 0; i < 3; ++i) {
        p.setBrush(fills[i]);
        p.drawRoundedRect(QRectF((0.22 + 0.07 * i) * w, (0.52 - 0.16 * i) * h, 0.46 * w, 0.24 * h),
                          8, 8);
      }
      break;
    }
    case LayerHelpDiagram::vectorTools: {
      const QPolygonF polygon({QPointF(0.2 * w, 0.68 * h), QPointF(0.32 * w, 0.28 * h),
                               QPointF(0.62 * w, 0.2 * h), QPointF(0.78 * w, 0.58 * h),
                               QPointF(0.46 * w, 0.78 * h)});
      p.setBrush(withOpacity(kGreen, 0.22));
      p.setPen(QPen(QColor::fromRgba(kGreen), 2.5));
      p.drawPolygon(polygon);
      // The fill is switched off so that the two rings leave the polygon visible beneath them.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(kRed), 2));
      // The rings mark the second and fourth vertices of the polygon above. Their coordinates are
      // repeated here, so moving a vertex means moving its ring as well.
      p.drawEllipse(QPointF(0.32 * w, 0.28 * h), 6, 6);
      p.drawEllipse(QPointF(0.78 * w, 0.58 * h), 6, 6);
      p.setPen(QPen(QColor::fromRgba(HelpTopicsDialog::kAccent), 3));
      p.drawLine(QPointF(0.24 * w, 0.84 * h), QPointF(0.76 * w, 0.84 * h));
      break;
    }
    case LayerHelpDiagram::rasterTiles: {
      // The side comes from the height alone, which keeps the tiles square whatever the box's
      // proportions. At a height of 100 it is 24, and the two rows reach from 22 to 70.
      const double side = 0.24 * h;
      p.setBrush(withOpacity(kBlue, 0.18));
      p.setPen(QPen(QColor::fromRgba(kBlue), 1.5));
      for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 3; ++c)
          p.drawRect(QRectF(0.22 * w + c * side, 0.22 * h + row * side, side, side));
      // The disc has no outline, so the pen of the tiles must be cleared first.
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(kAmber, 0.28));
      p.drawEllipse(QPointF(0.72 * w, 0.24 * h), 16, 16);
      break;
    }
    case LayerHelpDiagram::batch: {
      // Four list rows, each a marker with a bar, centred at 0.20, 0.36, 0.52 and 0.68 of the
      // height. Marker and bar need different pens, so the pen is set twice in every round.
      for (int i = 0; i < 4; ++i) {
        const double y = (0.2 + 0.16 * i) * h;
        p.setBrush(QColor::fromRgba(HelpTopicsDialog::kChosenTabBackground));
        p.setPen(QPen(QColor::fromRgba(HelpTopicsDialog::kAccent), 2));
        p.drawEllipse(QPointF(0.28 * w, y), 10, 10);
        p.setPen(QPen(QColor::fromRgba(kGreyBar), 3));
        p.drawLine(QPointF(0.4 * w, y), QPointF(0.76 * w, y));
      }
      break;
    }
  }
  p.restore();
}

// The base dialog knows nothing of LayerHelpDiagram; the callback undoes the integer cast made in
// paneContents.
LayerHelpDialog::LayerHelpDialog(QWidget* parent)
    : HelpTopicsDialog(
          QStringLiteral("图层工具帮助"), paneContents(),
          [](QPainter& p, QSizeF size, int diagram) {
            paintLayerHelpDiagram(p, size, LayerHelpDiagram(diagram));
          },
          parent) {
  setObjectName(QStringLiteral("layerHelpDialog"));
}

// The returned future is the one from openHelpTopicsDialog and carries no value, since the help
// has no answer to give.
QFuture<void> showLayerHelpDialog(QWidget* context) {
  auto* dialog = new LayerHelpDialog(context);
  return openHelpTopicsDialog(dialog);
}

}  // namespace terrakit
