/*
 * Supplies the content of the editing help: a list of topics with text, icon and diagram kind, and
 * the painter for those diagrams. The dialog turns the topics into panes for the shared help
 * dialog, passing the diagram kind as an int; the paint callback turns that int back into the enum
 * and draws it. The flag about vertex box selection changes one note and nothing else. Diagrams
 * are laid out in fractions of the given size, so they stretch with the pane.
 */
#include "screen/editing/edit_help_dialog.h"

#include "core/widgets/layer_action_icons.h"

#include <QPainter>
#include <QPolygonF>

namespace terrakit {

namespace {

// The leading FF is the alpha byte, so these colours are opaque; translucent fills go through
// withOpacity.
constexpr QRgb kGreen = 0xFF10B981;
constexpr QRgb kRed = 0xFFE05243;
constexpr QRgb kBlue = 0xFF0B63F6;
constexpr QRgb kOutline = 0xFF344054;

// Replaces the alpha of the colour rather than scaling it.
QColor withOpacity(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

// A white disc of radius 5 with a red ring.
void drawVertex(QPainter& p, QPointF at) {
  // The white brush and red pen stay set on the painter, so a caller that draws something else
  // afterwards must set its own. The ring is 2 wide and centred on radius 5, so it covers radius 4
  // to 6.
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor::fromRgba(kRed), 2));
  p.drawEllipse(at, 5, 5);
}

// The diagram travels as an int because the shared pane type does not know this enum; the dialog's
// paint callback casts it back.
QList<HelpPaneContent> paneContents(bool limited) {
  QList<HelpPaneContent> out;
  for (const EditHelpTopic& t : buildEditHelpTopics(limited))
    out << HelpPaneContent{t.title, t.icon, t.summary, t.steps, t.note, int(t.diagram)};
  return out;
}

}  // namespace

QList<EditHelpTopic> buildEditHelpTopics(bool vertexBoxLimitedToSelection) {
  namespace I = LayerActionIcons;
  // The flag picks the first half of the note and the second half is the same for both. With true
  // it reads "框选顶点：仅限已选面；先选中一个或多个面，可把框选限制在这些面内。"
  const QString vertexNote =
      (vertexBoxLimitedToSelection ? QStringLiteral("框选顶点：仅限已选面")
                                   : QStringLiteral("框选顶点：全部可见面")) +
      QStringLiteral("；先选中一个或多个面，可把框选限制在这些面内。");
  // Each entry gives title, icon, summary, steps, note and diagram, in that order, and
  // paneContents keeps the order of the entries. Two diagrams serve two topics each: finishSketch
  // for "绘制" and "几何", topology for "移动" and "辅助". A change to either drawing has to suit both
  // texts.
  return {
      {QStringLiteral("选择"),
       I::cursor(),
       QStringLiteral("先限定要编辑的对象，再进入绘制、顶点、移动或几何编辑。"),
       {QStringLiteral("点“选择”后，单击面、线或点即可选中要素。"),
        QStringLiteral("按住 Shift 单击可追加选择，按住 Shift 拖框可框选多个要素。"),
        QStringLiteral("触屏设备可打开“多选”开关，依次点选多个要素。"),
        QStringLiteral("选中的要素可复制，并粘贴为当前编辑图层的新要素。"),
        QStringLiteral("点“删除”或按 Delete 可删除选中的要素。"),
        QStringLiteral("合并时会显示参与合并的要素数量，并可选择属性规则：第一个要素、面积最大或"
                       "第一个非空值。"),
        QStringLiteral("选中面后，顶点框选只作用于这些面自己的顶点。")},
       QStringLiteral("复制只缓存当前编辑会话的要素；粘贴会生成一步可撤销的新要素。"),
       EditHelpDiagram::none},
      {QStringLiteral("绘制"),
       I::pencil(),
       QStringLiteral("在当前图层中新增点、线或面。"),
       {QStringLiteral("点、线、面图层分别显示对应的绘制按钮。"),
        QStringLiteral("绘制线和面时，每次单击添加一个顶点。"),
        QStringLiteral("添加第一个点后，可用“定长定角”按距离和角度添加下一个点。"),
        QStringLiteral("右键（桌面）或长按（触屏）结束绘制，也可点“完成”。")},
       QStringLiteral("右键或长按的位置会作为最后一个点；线至少 2 个点，面至少 3 个点。"),
       EditHelpDiagram::finishSketch},
      {QStringLiteral("顶点"),
       I::vertices(),
       QStringLiteral("修正边界、删除异常点、拖动顶点或批量框选顶点。"),
       {QStringLiteral("点“顶点编辑”后，可点选或拖动当前要素的顶点。"),
        QStringLiteral("按住 Shift 拖框可批量选择顶点。"),
        QStringLiteral("选中顶点后点“删除”或按 Delete，可一次删除多个异常点。")},
       vertexNote,
       EditHelpDiagram::vertexBox},
      {QStringLiteral("移动"),
       I::move(),
       QStringLiteral("整体平移要素，或在顶点模式下精修局部位置。"),
       {QStringLiteral("点“移动要素”后，拖动选中的要素整体平移。"),
        QStringLiteral("在顶点模式下拖动单个顶点，可修改局部边界。"),
        QStringLiteral("打开拓扑联动时，共享顶点会一起移动。")},
       QStringLiteral("移动前先选中对象，能减少误操作。"),
       EditHelpDiagram::topology},
      {QStringLiteral("几何"),
       I::scissors(),
       QStringLiteral("对面图层做擦除、收边、裁剪、扩边、分割、合并、填洞、洞/部件管理、重塑边界"
                      "和缓冲调整。"),
       {QStringLiteral("点“几何编辑”打开工具菜单。"),
        QStringLiteral("工具包括擦除、收边、裁剪、扩边、分割、合并、填洞、洞/部件管理、重塑边界和"
                       "缓冲调整。"),
        QStringLiteral("按提示绘制范围，操作作用于选中的面或绘制范围命中的面。"),
        QStringLiteral("合并至少需要 2 个相邻或相交的面；孤立的面会被提示，只合并能够合并的部分。"),
        QStringLiteral("填洞模式下点击面即填充其中的洞，也可先选中面再点“完成”。"),
        QStringLiteral("洞/部件管理列出选中面的部件和洞，可删除单个洞或拆分多部件要素。"),
        QStringLiteral("重塑边界：用绘制的线替换目标面的一段边界。"),
        QStringLiteral("面图层中可用画线工具绘制可点选的辅助线；缓冲调整作用于点击的面或线。"),
        QStringLiteral("缓冲距离单位为米，拐角默认斜接，线端默认平头，也可选择圆头或方头。"),
        QStringLiteral("打开拓扑联动时，负缓冲让出的条带会由相邻面沿共享边接管。")},
       QStringLiteral("几何编辑前建议先选中目标面，边界更可控。"),
       EditHelpDiagram::finishSketch},
      {QStringLiteral("辅助"),
       I::magnet(),
       QStringLiteral("用捕捉、沿边追踪、多选、拓扑联动和度量标注辅助精确编辑。"),
       {QStringLiteral("捕捉：新增或拖动的点会吸附到附近的顶点或边上。"),
        QStringLiteral("沿边追踪：绘制时沿已有边界自动添加点。"),
        QStringLiteral("多选：便于没有键盘的触屏设备选择多个要素。"),
        QStringLiteral("拓扑联动：编辑时保持共享边界一致。"),
        QStringLiteral("度量标注：显示边长和面积。")},
       QStringLiteral("辅助开关只改变交互方式，不会单独改动几何。"),
       EditHelpDiagram::topology},
      {QStringLiteral("保存"),
       I::save(),
       QStringLiteral("确认、撤回或放弃当前编辑会话。"),
       {QStringLiteral("编辑历史列出最近可撤销和可重做的步骤。"),
        QStringLiteral("撤销和重做只影响当前编辑会话。"),
        QStringLiteral("应用会把修改写入图层，但不会写回源文件。"),
        QStringLiteral("放弃会丢弃尚未应用的修改。")},
       QStringLiteral("需要写入文件时，请再使用导出或保存相关操作。"),
       EditHelpDiagram::none},
  };
}

// Positions are fractions of the size, while pen widths and vertex radii are fixed. At 200 by 100,
// the point (0.18, 0.28) lands at (36, 28), but a vertex disc still has radius 5. Save and restore
// give the caller its painter back with pen and brush unchanged.
void paintEditHelpDiagram(QPainter& p, QSizeF size, EditHelpDiagram diagram) {
  const double w = size.width(), h = size.height();
  p.save();
  switch (diagram) {
    case EditHelpDiagram::none:
      break;
    case EditHelpDiagram::vertexBox: {
      p.setBrush(withOpacity(kGreen, 0.22));
      p.setPen(QPen(QColor::fromRgba(kGreen), 2));
      p.drawPolygon(QPolygonF({QPointF(0.18 * w, 0.28 * h), QPointF(0.62 * w, 0.12 * h),
                               QPointF(0.7 * w, 0.58 * h), QPointF(0.34 * w, 0.78 * h)}));
      // Without this the selection box would be filled with the polygon's green.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(kRed), 2));
      // The box spans 0.24 to 0.54 across and 0.42 to 0.72 down. The three vertices below lie
      // inside it and the polygon's corners outside, so moving the box means checking both.
      p.drawRect(QRectF(0.24 * w, 0.42 * h, 0.3 * w, 0.3 * h));
      for (QPointF v :
           {QPointF(0.28 * w, 0.47 * h), QPointF(0.36 * w, 0.58 * h), QPointF(0.45 * w, 0.68 * h)})
        drawVertex(p, v);
      break;
    }
    case EditHelpDiagram::finishSketch: {
      const QPolygonF line({QPointF(0.2 * w, 0.7 * h), QPointF(0.38 * w, 0.38 * h),
                            QPointF(0.6 * w, 0.52 * h), QPointF(0.76 * w, 0.22 * h)});
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(kGreen), 3));
      p.drawPolyline(line);
      for (QPointF v : line) drawVertex(p, v);
      // drawVertex left a white brush behind, which would make the large ring a solid disc over
      // the last vertex.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(kRed), 2));
      // Marks the last point of the line, matching the "绘制" note that the place of the right click
      // or long press becomes the last point.
      p.drawEllipse(line.last(), 14, 14);
      break;
    }
    case EditHelpDiagram::topology: {
      // Both polygons use these same two points, so their common edge matches exactly. At 200 by
      // 100 it runs from (100, 22) to (90, 76).
      const QPointF shared0(0.5 * w, 0.22 * h), shared1(0.45 * w, 0.76 * h);
      p.setPen(QPen(QColor::fromRgba(kOutline), 2));
      p.setBrush(withOpacity(kGreen, 0.22));
      p.drawPolygon(
          QPolygonF({QPointF(0.18 * w, 0.2 * h), shared0, shared1, QPointF(0.16 * w, 0.62 * h)}));
      // The outline pen set for the first polygon still applies; just the fill changes.
      p.setBrush(withOpacity(kBlue, 0.18));
      p.drawPolygon(
          QPolygonF({shared0, QPointF(0.82 * w, 0.28 * h), QPointF(0.76 * w, 0.72 * h), shared1}));
      // Drawn last and wider than the outlines, so the red line covers the edge that both polygons
      // have drawn.
      p.setPen(QPen(QColor::fromRgba(kRed), 3));
      p.drawLine(shared0, shared1);
      break;
    }
  }
  p.restore();
}

// The base class is built before _limited, so the panes are made from the parameter and not from
// the member.
EditHelpDialog::EditHelpDialog(bool vertexBoxLimitedToSelection, QWidget* parent)
    : HelpTopicsDialog(
          QStringLiteral("编辑帮助"), paneContents(vertexBoxLimitedToSelection),
          [](QPainter& p, QSizeF size, int diagram) {
            // Reverses the cast in paneContents, so the value is one of the enum's own.
            paintEditHelpDiagram(p, size, EditHelpDiagram(diagram));
          },
          parent),
      _limited(vertexBoxLimitedToSelection) {
  setObjectName(QStringLiteral("editHelpDialog"));
}

// `context` becomes the dialog's parent, and the future comes straight from the shared opener.
QFuture<void> showEditHelpDialog(QWidget* context, bool vertexBoxLimitedToSelection) {
  return openHelpTopicsDialog(new EditHelpDialog(vertexBoxLimitedToSelection, context));
}

}  // namespace terrakit
