// The layer help and the edit help: tabs, panes and diagrams.
#include "features/layer_dialogs/layer_help_dialog.h"
#include "screen/editing/edit_help_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace terrakit;

namespace {

// Checks the two tabbed help dialogs at three levels: the topic data, the dialog that shows a
// topic, and the functions that paint the diagrams. The dialog tests click tabs and compare the
// title, steps, note and diagram of the pane with what that topic should show. The diagram tests
// paint into an image of fixed size and sample single pixels, so their coordinates depend on that
// size. A last test opens both dialogs twice on one host widget to show that the chosen tab is not
// carried over.
QStringList tabTitles(const HelpTopicsDialog& d) {
  QStringList out;
  for (QPushButton* tab : d.tabs()) out << tab->text();
  return out;
}

// Reads the "chosen" property of the tab buttons rather than the dialog's own index, so a test can
// compare the two. Returns the first marked tab, or -1 when none is marked.
int chosenIndex(const HelpTopicsDialog& d) {
  for (int i = 0; i < d.tabs().size(); ++i)
    if (d.tabs()[i]->property("chosen").toBool()) return i;
  return -1;
}

// The sampled coordinates come from fractions of this 400 x 150 canvas, so another size would move
// each shape off its sample point. The white fill lets a test tell an untouched pixel from a
// painted one.
QImage paintDiagram(const std::function<void(QPainter&, QSizeF)>& paint) {
  QImage image(400, 150, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, image.size());
  return image;
}

// True when the pixel's colour is within `tolerance` of `expected` in every channel.
bool near(QRgb actual, QRgb expected, int tolerance = 24) {
  // Alpha is not compared. The limit is inclusive, so a tolerance of 0 asks for equal red, green
  // and blue.
  return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
         std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
         std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Opens the dialog with `open`, checks it starts on the first topic, moves to the last tab
// and closes it; returns the dialog's first-topic title.
template <typename D>
QString openChooseLastAndClose(QWidget* host, const std::function<QFuture<void>()>& open) {
  // The future stays pending while the dialog is open, and it is checked again after the close
  // click.
  QFuture<void> f = open();
  D* dialog = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = host->findChild<D*>()) != nullptr; },
                              test::kHangGuardMs));
  // An ASSERT macro cannot be used in a function that returns a value, so a missing dialog ends
  // the helper with an empty title, which then fails the caller's comparison.
  if (!dialog) return {};
  EXPECT_EQ(dialog->chosenTopic(), 0);
  EXPECT_EQ(chosenIndex(*dialog), 0);
  const QString first = dialog->paneTitle();
  dialog->tabs().last()->click();
  EXPECT_EQ(dialog->chosenTopic(), dialog->tabs().size() - 1);
  dialog->closeButton()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  // A finished future does not prove that the dialog object is gone. Without this second wait, the
  // next search on the same host could find the old dialog instead of the new one.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return host->findChild<D*>() == nullptr; }, test::kHangGuardMs));
  return first;
}

}  // namespace

TEST(LayerHelp, OpensOnViewingAndOutputHasNoDiagram) {
  LayerHelpDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("图层工具帮助"));
  EXPECT_EQ(dialog.content()->size(), QSize(720, 480));
  EXPECT_EQ(tabTitles(dialog),
            (QStringList{"查看", "矢量", "影像", "样式", "质检", "处理", "输出", "批量"}));
  EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("知道了"));

  EXPECT_EQ(dialog.chosenTopic(), 0);
  EXPECT_EQ(dialog.paneTitle(), QStringLiteral("查看"));
  EXPECT_EQ(dialog.blockTitles(), (QStringList{"适用场景", "怎么用", "注意"}));
  EXPECT_EQ(dialog.stepTexts().size(), 4);
  ASSERT_TRUE(dialog.diagramBox());
  EXPECT_EQ(dialog.diagramBox()->diagram(), int(LayerHelpDiagram::layerStack));
  EXPECT_EQ(dialog.diagramBox()->height(), 150);
  EXPECT_EQ(dialog.noteText(), QStringLiteral("查看类操作不会修改源数据。"));

  // Moves from a topic with a diagram to one without. The accessor must become null and no diagram
  // widget may remain under the pane, so the first topic's diagram must not linger.
  dialog.tabs()[6]->click();
  EXPECT_EQ(dialog.chosenTopic(), 6);
  EXPECT_EQ(chosenIndex(dialog), 6);
  EXPECT_EQ(dialog.paneTitle(), QStringLiteral("输出"));
  EXPECT_FALSE(dialog.diagramBox());
  EXPECT_FALSE(dialog.pane()->findChild<HelpDiagramBox*>());
  EXPECT_EQ(dialog.blockTitles(), (QStringList{"适用场景", "怎么用", "注意"}));
  EXPECT_EQ(dialog.stepTexts().size(), 4);
  EXPECT_EQ(dialog.noteText(), QStringLiteral("覆盖导出或移除图层前，注意确认提示中的目标对象。"));

  // The step counts per topic as the tabs list them.
  QList<int> counts;
  // Counts come from the topic data, not from the dialog, in tab order: index 0 has 4 steps and
  // index 6 has 4, matching the two panes read above.
  for (const LayerHelpTopic& t : layerHelpTopics()) counts << int(t.steps.size());
  EXPECT_EQ(counts, (QList<int>{4, 3, 3, 3, 3, 6, 4, 3}));
}

TEST(LayerHelp, DiagramsDrawTheirShapes) {
  // layerStack: the top rectangle (i = 2) is amber-tinted, its outline dark grey.
  const QImage stack = paintDiagram(
      [](QPainter& p, QSizeF s) { paintLayerHelpDiagram(p, s, LayerHelpDiagram::layerStack); });
  // Inside rectangle 2 only: left 0.36 w = 144, top 0.2 h = 30 → (250, 40).
  EXPECT_TRUE(near(stack.pixel(250, 40), qRgb(0xF7, 0xE8, 0xCC)))
      << std::hex << stack.pixel(250, 40);
  // Zero tolerance: this point lies outside the drawn shapes and must still be the white of the
  // canvas.
  EXPECT_TRUE(near(stack.pixel(60, 60), qRgb(255, 255, 255), 0));

  // vectorTools: the blue line at 0.84 h.
  const QImage tools = paintDiagram(
      [](QPainter& p, QSizeF s) { paintLayerHelpDiagram(p, s, LayerHelpDiagram::vectorTools); });
  // 0.84 x 150 = 126 gives the row, and x = 200 is the middle of the canvas. The wider tolerance
  // leaves room for antialiased edges.
  EXPECT_TRUE(near(tools.pixel(200, 126), 0xFF0B61F4, 40)) << std::hex << tools.pixel(200, 126);

  // batch: the grey bars at (0.2 + 0.16 i) h from 0.4 w.
  const QImage batch = paintDiagram(
      [](QPainter& p, QSizeF s) { paintLayerHelpDiagram(p, s, LayerHelpDiagram::batch); });
  // For i = 0 the bar lies at 0.2 x 150 = 30 and starts at 0.4 x 400 = 160, so x = 250 is well
  // inside it.
  EXPECT_TRUE(near(batch.pixel(250, 30), 0xFF667085, 40)) << std::hex << batch.pixel(250, 30);

  const QImage none = paintDiagram(
      [](QPainter& p, QSizeF s) { paintLayerHelpDiagram(p, s, LayerHelpDiagram::none); });
  // With no diagram chosen the painter must leave the canvas alone; the centre pixel is compared
  // exactly, alpha included.
  EXPECT_EQ(none.pixel(200, 75), qRgb(255, 255, 255));
}

TEST(EditHelp, VertexNoteFollowsTheSelectionAndTwoTopicsHaveNoDiagram) {
  // The flag changes only the start of the vertex note. The ending, the steps and the diagram are
  // checked in both runs and must be the same.
  for (bool limited : {true, false}) {
    EditHelpDialog dialog(limited);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("编辑帮助"));
    EXPECT_EQ(tabTitles(dialog),
              (QStringList{"选择", "绘制", "顶点", "移动", "几何", "辅助", "保存"}));
    EXPECT_EQ(dialog.paneTitle(), QStringLiteral("选择"));
    EXPECT_FALSE(dialog.diagramBox());
    dialog.tabs()[2]->click();
    EXPECT_TRUE(dialog.noteText().startsWith(limited ? QStringLiteral("框选顶点：仅限已选面")
                                                     : QStringLiteral("框选顶点：全部可见面")));
    EXPECT_TRUE(dialog.noteText().endsWith(
        QStringLiteral("；先选中一个或多个面，可把框选限制在这些面内。")));
    EXPECT_EQ(dialog.stepTexts(),
              (QStringList{"点“顶点编辑”后，可点选或拖动当前要素的顶点。",
                           "按住 Shift 拖框可批量选择顶点。",
                           "选中顶点后点“删除”或按 Delete，可一次删除多个异常点。"}));
    ASSERT_TRUE(dialog.diagramBox());
    EXPECT_EQ(dialog.diagramBox()->diagram(), int(EditHelpDiagram::vertexBox));
    // The last topic has no diagram either, so going there from the vertex topic must clear the
    // box that was just checked.
    dialog.tabs()[6]->click();
    EXPECT_FALSE(dialog.diagramBox());
  }
  QList<int> counts;
  for (const EditHelpTopic& t : buildEditHelpTopics(false)) counts << int(t.steps.size());
  EXPECT_EQ(counts, (QList<int>{7, 4, 3, 3, 10, 5, 4}));
}

TEST(EditHelp, TopologyDiagramDrawsTheSharedEdgeInRed) {
  // The sample is the midpoint of the shared edge: x = (200 + 180) / 2 = 190 and y = (33 + 114) /
  // 2 = 73.5, read at row 73.
  const QImage image = paintDiagram(
      [](QPainter& p, QSizeF s) { paintEditHelpDiagram(p, s, EditHelpDiagram::topology); });
  // The shared edge runs from (200, 33) to (180, 114); its middle is (190, 73.5).
  EXPECT_TRUE(near(image.pixel(190, 73), 0xFFE05243, 40)) << std::hex << image.pixel(190, 73);
  // Inside the left (green) neighbour.
  EXPECT_TRUE(near(image.pixel(120, 70), qRgb(0xC7, 0xF0, 0xE3), 12))
      << std::hex << image.pixel(120, 70);
}

TEST(HelpDialogs, ReopeningStartsAtTheFirstTopic) {
  QWidget host;
  host.resize(900, 700);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, test::kHangGuardMs));
  // The second round reuses the host, after the first round left each dialog on its last tab. The
  // edit help also gets a different flag per round, which must not change its first topic.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(
        openChooseLastAndClose<LayerHelpDialog>(&host, [&] { return showLayerHelpDialog(&host); }),
        QStringLiteral("查看"));
    EXPECT_EQ(openChooseLastAndClose<EditHelpDialog>(
                  &host, [&] { return showEditHelpDialog(&host, round == 0); }),
              QStringLiteral("选择"));
  }
}
