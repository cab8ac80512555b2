// The assistant's chat panel as drawn on the display: one short and one long message of each
// role, each bubble holding its whole text, drawn; an answer with a long code line and
// formulas; the zoom badge with its icons.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/deployment_settings.h"
#include "core/theme/app_workbench_theme.h"
#include "features/ai_chat/ai_chat_history_overlay.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/chat_formula.h"
#include "screens/screen_host.h"
#include "support/loopback_http_server.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using namespace terrakit;

namespace {

const QString kShortQuestion = QStringLiteral("选出面积最大的三个地块");
const QString kLongQuestion = QStringLiteral(
    "请扫描 /home/user/data/scan 文件夹，把里面的 Shapefile、GeoPackage 和 GeoTIFF "
    "都加载到地图上，按图层名排好顺序，再统计每个面图层的地块数量和总面积（单位亩），最后告诉我"
    "哪些文件读不了、为什么读不了，以及文件夹里的GIS文件");
const QString kShortAnswer = QStringLiteral("已选中面积最大的三个地块（编号 12、8、4）。");
const QString kLinkAnswer = QStringLiteral(
    "⚠️ 请先配置服务地址。 [前往设置](terrakit://settings/services)");

QString longAnswer() {
  QString text = QStringLiteral("扫描完成，结果如下：\n\n");
  for (int i = 1; i <= 6; ++i) {
    text += QStringLiteral(
                "%1. 图层 地块_%1：共 %2 个地块，总面积 %3 亩，坐标系 CGCS2000 / "
                "3-degree Gauss-Kruger CM 117E。\n")
                .arg(i)
                .arg(10 + i * 3)
                .arg(120.5 * i, 0, 'f', 1);
  }
  text += QStringLiteral("\n有两个文件读不了：一个缺少 .shx 索引文件，另一个是空的压缩包。");
  return text;
}

class ChatPanelScreen : public test::ScreenTest, protected test::ChatPanelEnv {
protected:
  void TearDown() override {
    delete panel;
    waitForStores();
    ScreenTest::TearDown();
  }

  // `serviceModels`: the models come from the configured AI service, not from the test.
  void makePanel(bool serviceModels = false) {
    auth.signIn("用户", "13800000000");
    AiChatPanelDeps deps = panelDeps();
    deps.pendingPrompt = &prompt;
    deps.registry = [this] { return registry; };
    deps.runnerHooks.clock = &clock;
    deps.runnerHooks.modelStream = scripted.factory();
    deps.runnerHooks.mapStateProvider = [] { return nullptr; };
    deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
    if (!serviceModels) deps.fetchModels = [this] { return serverModels.future(); };
    // Docked at the right of the window, at the workbench's default width.
    panel = new AiChatPanel(AiChatPanelArgs{}, stage, std::move(deps));
    panel->setGeometry(test::kScreenSize.width() - 360, 0, 360, test::kScreenSize.height());
  }

  void exchange(const QString& text) {
    panel->input()->setPlainText(text);
    panel->state().send();
    ASSERT_TRUE(test::waitFor([&] { return !panel->state().isRunning(); }));
  }

  test::ScriptedModel scripted;
  ToolRegistry registry;
  ValueNotifier<std::optional<QString>> prompt;
  Completer<QList<LlmModel>> serverModels;
  AiChatPanel* panel = nullptr;
};

}  // namespace

// Each bubble, once scrolled wholly into view: its text laid out inside its widget, the
// widget inside the painted bubble, and the screen under the text not the bubble's colour
// alone (the text is drawn and can be read).
TEST_F(ChatPanelScreen, EveryBubbleShowsItsWholeText) {
  scripted.script = {test::textAnswer(kShortAnswer), test::textAnswer(longAnswer()),
                     test::textAnswer(kLinkAnswer)};
  makePanel();
  show();
  for (const QString& q : {kShortQuestion, kLongQuestion, QStringLiteral("为什么没有结果？")})
    exchange(q);
  test::settleLayouts();
  AiChatMessageList* list = panel->messageList();
  ASSERT_EQ(list->rowCount(), 6);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(list);

  QSet<int> checked;
  QScrollBar* bar = list->verticalScrollBar();
  int shot = 0;
  for (int y = 0;; y += std::max(1, list->viewport()->height() / 3)) {
    bar->setValue(std::min(y, bar->maximum()));
    test::settleLayouts();
    if (shot == 0 || bar->value() >= bar->maximum())
      test::saveScreenShot(QStringLiteral("chat-panel-%1").arg(++shot));
    // The rows in view follow one another: none is drawn over another.
    QList<QRect> rows;
    for (int i = 0; i < list->rowCount(); ++i) {
      if (AiChatBubble* b = list->bubbleAt(i)) rows << b->geometry();
    }
    for (int a = 0; a < rows.size(); ++a) {
      for (int b = a + 1; b < rows.size(); ++b)
        EXPECT_FALSE(rows[a].intersects(rows[b])) << "rows overlap at scroll " << bar->value();
    }
    for (int i = 0; i < list->rowCount(); ++i) {
      AiChatBubble* b = list->bubbleAt(i);
      if (!b || checked.contains(i)) continue;
      const QRect inView = QRect(b->mapTo(list->viewport(), QPoint(0, 0)), b->size());
      if (!list->viewport()->rect().contains(inView)) continue;
      checked.insert(i);
      AiChatBubbleText* t = b->text();
      ASSERT_NE(t, nullptr) << i;
      SCOPED_TRACE(
          QStringLiteral("bubble %1: %2").arg(i).arg(t->toPlainText().left(16)).toStdString());
      expectFits(b);
      EXPECT_TRUE(b->bubbleRect().contains(t->geometry()));
      const QSize doc = t->document()->size().toSize();
      EXPECT_LE(doc.height(), t->viewport()->height());
      const QRect textRect = QRect(QPoint(0, 0), doc).intersected(t->viewport()->rect());
      ASSERT_FALSE(textRect.isEmpty());
      const QColor fill = b->message().isUser() ? theme.primary : QColor(0xf6, 0xf7, 0xf9);
      EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(t->viewport(), textRect), fill))
          << "nothing but the bubble's colour where its text is";
    }
    if (bar->value() >= bar->maximum()) break;
  }
  EXPECT_EQ(checked.size(), 6);
  expectFits(panel);
}

// A long answer, once finished, leaves the list at its very end, its 重新生成 and 复制 row in
// view under the text: the row of quick prompts that comes back under the input as the answer
// ends shortens the list after the list has followed the answer down.
TEST_F(ChatPanelScreen, AFinishedLongAnswerLeavesTheListAtItsEnd) {
  QString answer;
  for (int i = 0; i < 4; ++i) answer += longAnswer() + QStringLiteral("\n\n");
  scripted.script = {test::textAnswer(answer), test::textAnswer(answer)};
  makePanel();
  show();
  AiChatMessageList* list = panel->messageList();
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    exchange(kLongQuestion);
    const int last = 2 * n - 1;
    const auto rowInView = [&] {
      AiChatBubble* b = list->bubbleAt(last);
      if (!b || !b->regenerateButton() || !b->copyButton()) return false;
      for (QWidget* w :
           {static_cast<QWidget*>(b->regenerateButton()), static_cast<QWidget*>(b->copyButton())}) {
        const QRect at(w->mapTo(list->viewport(), QPoint(0, 0)), w->size());
        if (!w->isVisible() || !list->viewport()->rect().contains(at)) return false;
      }
      return true;
    };
    ASSERT_TRUE(test::waitFor([&] {
      test::settleLayouts();
      return list->distanceToEnd() == 0 && rowInView();
    })) << list->distanceToEnd()
        << " px short of the end";
    test::settleLayouts();
    EXPECT_EQ(list->distanceToEnd(), 0);
    EXPECT_TRUE(list->verticalScrollBar()->maximum() > 0) << "the answer is longer than the view";
    test::saveScreenShot(QStringLiteral("chat-panel-long-answer-end-%1").arg(n));
    // The view grows shorter under a list at its end (as when the quick prompts come back
    // after the list has followed the answer down): the list stays at its end.
    panel->resize(panel->width(), panel->height() - 30);
    test::settleLayouts();
    EXPECT_EQ(list->distanceToEnd(), 0) << "the view shrank and left the end";
    EXPECT_TRUE(rowInView());
    panel->resize(panel->width(), panel->height() + 30);
    test::settleLayouts();
  }
}

// A formula drawn as its text in a frame: what a drawing looks like, without mimetex.
QImage framedFormula(const QString& formula, int) {
  QFont font;
  font.setPixelSize(22);
  const QSize size = QFontMetrics(font).size(0, formula) + QSize(12, 16);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setPen(Qt::black);
  p.drawRect(image.rect().adjusted(0, 0, -1, -1));
  p.setFont(font);
  p.drawText(image.rect(), Qt::AlignCenter, formula);
  return image;
}

// An answer with a long line of code, inline code, a formula in a sentence and one with Chinese
// in it: the code line wraps on its own ground inside the bubble, the inline formula stands in
// its line at the text's height, the Chinese one shows as written. Then the zoom badge: a
// magnifier, the percentage and the turning-back arrow, all drawn.
TEST_F(ChatPanelScreen, CodeFormulasAndTheZoomBadge) {
  const QString code = QStringLiteral(
      "ogr2ogr -f GPKG 地块_合并.gpkg 地块.shp -t_srs EPSG:4490 -nlt PROMOTE_TO_MULTI "
      "-lco SPATIAL_INDEX=YES -progress");
  scripted.script = {
      test::textAnswer(QStringLiteral("用 `ogr2ogr` 转换：\n\n```bash\n") + code +
                       QStringLiteral("\n```\n\n换算为亩：面积 $A = s / 666.67$ 亩，即\n\n"
                                      "$$A_{亩} = \\frac{A_{m^2}}{666.67}$$\n\n以上。"))};
  ChatFormulaCache formulas(&framedFormula);
  makePanel();
  panel->messageList()->setFormulaCache(&formulas);
  show();
  exchange(QStringLiteral("怎么转换并换算面积？"));
  AiChatMessageList* list = panel->messageList();
  ASSERT_TRUE(test::waitFor([&] {
    test::settleLayouts();
    AiChatBubble* b = list->bubbleAt(1);
    return b && b->text() && b->text()->formulaImageCount() == 1 && !b->text()->reading();
  }));
  list->verticalScrollBar()->setValue(0);
  test::settleLayouts();
  AiChatBubble* b = list->bubbleAt(1);
  ASSERT_NE(b, nullptr);
  AiChatBubbleText* t = b->text();
  expectFits(b);
  EXPECT_TRUE(b->bubbleRect().contains(t->geometry()));
  EXPECT_LE(t->document()->size().height(), t->viewport()->height());
  EXPECT_LE(t->document()->idealWidth(), t->viewport()->width()) << "a line cut at the edge";
  test::saveScreenShot(QStringLiteral("chat-panel-code-formula"));

  // The code line: wrapped, on its own ground, drawn.
  QTextBlock block = t->document()->firstBlock();
  while (block.isValid() && block.text() != code) block = block.next();
  ASSERT_TRUE(block.isValid());
  EXPECT_GT(block.layout()->lineCount(), 1);
  const QColor ground = block.blockFormat().background().color();
  const QRect codeRect =
      t->document()->documentLayout()->blockBoundingRect(block).toAlignedRect().intersected(
          t->viewport()->rect());
  const QImage codeShot = test::grabFromScreen(t->viewport(), codeRect);
  EXPECT_TRUE(test::holdsMoreThan(codeShot, ground)) << "the code is drawn";
  int onGround = 0;
  for (int y = 0; y < codeShot.height(); ++y) {
    for (int x = 0; x < codeShot.width(); ++x) onGround += codeShot.pixelColor(x, y) == ground;
  }
  EXPECT_GT(onGround, codeShot.width() * codeShot.height() / 3) << "on the code block's ground";
  // The Chinese formula as written; the inline one in its sentence's line.
  EXPECT_TRUE(t->toPlainText().contains(QStringLiteral("$$A_{亩}")));
  block = t->document()->firstBlock();
  while (block.isValid() && !block.text().startsWith(QStringLiteral("换算为亩")))
    block = block.next();
  ASSERT_TRUE(block.isValid());
  EXPECT_TRUE(block.text().endsWith(QStringLiteral(" 亩，即")));
  EXPECT_LE(block.layout()->lineCount(), 2);

  // The badge at 120 %.
  emit list->contentScaleRequested(1.2);
  test::settleLayouts();
  QToolButton* badge = list->zoomBadge();
  ASSERT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), QStringLiteral("120%"));
  test::saveScreenShot(QStringLiteral("chat-panel-zoom-badge"));
  const QImage shot = test::grabFromScreen(badge);
  const QColor pill = shot.pixelColor(shot.width() / 2, 3);
  const int h = shot.height();
  // The magnifier at the left, the arrow at the right: each drawn on the pill.
  EXPECT_TRUE(test::holdsMoreThan(shot.copy(6, 4, 18, h - 8), pill)) << "no magnifier";
  EXPECT_TRUE(test::holdsMoreThan(shot.copy(shot.width() - 24, 4, 18, h - 8), pill)) << "no arrow";
  expectFits(badge);
}

// The dark strokes of a picture of dark text on a light ground: the pixels at least halfway
// from the ground (the commonest colour) to the darkest pixel.
class Ink {
public:
  explicit Ink(const QImage& picture) : _w(picture.width()), _h(picture.height()) {
    QHash<QRgb, int> counts;
    int darkest = 255;
    for (int y = 0; y < _h; ++y) {
      for (int x = 0; x < _w; ++x) {
        ++counts[picture.pixel(x, y)];
        darkest = std::min(darkest, qGray(picture.pixel(x, y)));
      }
    }
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (!counts.contains(ground) || it.value() > counts.value(ground)) ground = it.key();
    }
    const int threshold = (qGray(ground) + darkest) / 2;
    _ink.resize(size_t(_w) * _h);
    for (int y = 0; y < _h; ++y) {
      for (int x = 0; x < _w; ++x)
        _ink[size_t(y) * _w + x] = qGray(picture.pixel(x, y)) < threshold;
    }
  }

  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < _w && y < _h && _ink[size_t(y) * _w + x];
  }
  int count() const { return int(std::count(_ink.begin(), _ink.end(), true)); }
  // The box around every stroke.
  QRect bounds() const {
    QRect box;
    for (int y = 0; y < _h; ++y) {
      for (int x = 0; x < _w; ++x) {
        if (at(x, y)) box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  }

  // The "+" signs: a vertical and a horizontal stroke crossing at their middles, each arm at
  // least two pixels, the corners between the arms clear (where the strokes of an "x" run).
  int pluses() const {
    QList<QPoint> hits;
    for (int y = 0; y < _h; ++y) {
      for (int x = 0; x < _w; ++x) {
        if (!at(x, y)) continue;
        const int l = arm(x, y, -1, 0), r = arm(x, y, 1, 0), u = arm(x, y, 0, -1),
                  d = arm(x, y, 0, 1);
        if (std::min({l, r, u, d}) < 2 || std::abs(l - r) > 1 || std::abs(u - d) > 1) continue;
        const int across = l + r + 1, down = u + d + 1;
        if (across > 2 * down || down > 2 * across) continue;
        if (at(x - 2, y - 2) || at(x + 2, y - 2) || at(x - 2, y + 2) || at(x + 2, y + 2)) continue;
        hits << QPoint(x, y);
      }
    }
    return clusters(hits);
  }

  // The "=" signs: two free strokes across (nothing touches them, ends included) of the same
  // run, one above the other, with one to six clear rows between them.
  int equals() const {
    struct Bar {
      int x0, x1, top, bottom;
    };
    QList<Bar> bars;
    for (int y = 0; y < _h; ++y) {
      for (int x0 = 0; x0 < _w; ++x0) {
        if (!at(x0, y) || at(x0 - 1, y)) continue;
        const int x1 = x0 + arm(x0, y, 1, 0);
        if (x1 - x0 < 3 || runAt(x0, x1, y - 1)) continue;  // short, or not the bar's top row
        int bottom = y;
        while (runAt(x0, x1, bottom + 1)) ++bottom;
        if (clearAcross(x0 - 1, x1 + 1, y - 1) && clearAcross(x0 - 1, x1 + 1, bottom + 1))
          bars.append({x0, x1, y, bottom});
      }
    }
    int signs = 0;
    QSet<int> paired;
    for (int a = 0; a < bars.size(); ++a) {
      for (int b = 0; b < bars.size() && !paired.contains(a); ++b) {
        const int gap = bars[b].top - bars[a].bottom - 1;
        if (paired.contains(b) || gap < 1 || gap > 6 || std::abs(bars[a].x0 - bars[b].x0) > 1 ||
            std::abs(bars[a].x1 - bars[b].x1) > 1)
          continue;
        bool clear = true;
        for (int y = bars[a].bottom + 1; y < bars[b].top && clear; ++y)
          clear = clearAcross(bars[a].x0, bars[a].x1, y);
        if (!clear) continue;
        paired << a << b;
        ++signs;
      }
    }
    return signs;
  }

private:
  // How many strokes follow (x, y) in the direction (dx, dy) without a break.
  int arm(int x, int y, int dx, int dy) const {
    int n = 0;
    while (at(x + (n + 1) * dx, y + (n + 1) * dy)) ++n;
    return n;
  }
  // Whether row y holds a stroke from x0 to x1 (each end within a pixel) and no more.
  bool runAt(int x0, int x1, int y) const {
    for (int s = x0 - 1; s <= x0 + 1; ++s) {
      if (at(s, y) && !at(s - 1, y) && std::abs(s + arm(s, y, 1, 0) - x1) <= 1) return true;
    }
    return false;
  }
  bool clearAcross(int x0, int x1, int y) const {
    for (int x = x0; x <= x1; ++x) {
      if (at(x, y)) return false;
    }
    return true;
  }
  // Hits within three pixels of one another are one sign.
  static int clusters(const QList<QPoint>& hits) {
    QList<QPoint> signs;
    for (const QPoint& p : hits) {
      const bool known = std::any_of(signs.cbegin(), signs.cend(), [&](const QPoint& q) {
        return std::abs(p.x() - q.x()) <= 3 && std::abs(p.y() - q.y()) <= 3;
      });
      if (!known) signs << p;
    }
    return int(signs.size());
  }

  int _w, _h;
  std::vector<bool> _ink;
};

// Formulas drawn by mimetex in answers, at the default text size and at the smallest the
// settings allow: every "+" and "=" of each formula stands in the bubble's picture, as in the
// program's own drawing at that size, and the drawing is whole (no stroke dropped, no limit
// cut off).
TEST_F(ChatPanelScreen, FormulasAreDrawnWithEveryStroke) {
  if (QStandardPaths::findExecutable(QStringLiteral("mimetex")).isEmpty())
    GTEST_FAIL() << "mimetex is not installed (scripts/install-deps.sh)";
  const QStringList formulas = {QStringLiteral("x^2 + y^2 = r^2"),
                                QStringLiteral("S=\\sum_{i=1}^{n}a_i^2+\\sqrt{b}"),
                                QStringLiteral("x_{i+1}")};
  scripted.script = {test::textAnswer(QStringLiteral("$$") + formulas[0] + QStringLiteral("$$")),
                     test::textAnswer(QStringLiteral("$$") + formulas[1] + QStringLiteral("$$")),
                     test::textAnswer(QStringLiteral("$") + formulas[2] + QStringLiteral("$"))};
  makePanel();
  show();
  for (const QString& q : {QStringLiteral("圆"), QStringLiteral("和"), QStringLiteral("下标")})
    exchange(q);
  AiChatMessageList* list = panel->messageList();

  const auto drawn = [&] {
    for (int i = 1; i < 6; i += 2) {
      AiChatBubble* b = list->bubbleAt(i);
      if (!b || !b->text() || b->text()->formulaImageCount() != 1) return false;
    }
    return true;
  };
  for (const double scale : {1.0, AiChatPanelState::kMinContentScale}) {
    SCOPED_TRACE(QStringLiteral("content scale %1").arg(scale).toStdString());
    emit list->contentScaleRequested(scale);
    ASSERT_TRUE(test::waitFor([&] {
      test::settleLayouts();
      return drawn();
    }));
    list->verticalScrollBar()->setValue(0);
    test::settleLayouts();
    test::saveScreenShot(QStringLiteral("chat-panel-formulas-%1").arg(int(scale * 100)));
    for (int f = 0; f < formulas.size(); ++f) {
      const QString& formula = formulas[f];
      SCOPED_TRACE(formula.toStdString());
      AiChatBubbleText* t = list->bubbleAt(2 * f + 1)->text();
      const int pixels = QFontInfo(t->document()->defaultFont()).pixelSize();
      if (scale < 1) {
        EXPECT_LE(pixels, 8) << "not the smallest text";
      }
      const int size = mimetexSizeForPixels(pixels * t->devicePixelRatioF());
      QImage own = drawFormulaWithMimetex(formula, size);
      ASSERT_FALSE(own.isNull());
      QImage onWhite(own.size(), QImage::Format_RGB32);
      onWhite.fill(Qt::white);
      QPainter(&onWhite).drawImage(0, 0, own);
      const Ink expected(onWhite);
      const Ink shown(test::grabFromScreen(t->viewport()));
      const int plusCount = int(formula.count(QLatin1Char('+')));
      const int equalCount = int(formula.count(QLatin1Char('=')));
      ASSERT_EQ(expected.pluses(), plusCount) << "the check misreads the program's own drawing";
      ASSERT_EQ(expected.equals(), equalCount) << "the check misreads the program's own drawing";
      EXPECT_EQ(shown.pluses(), plusCount) << "a \"+\" lost its stroke";
      EXPECT_EQ(shown.equals(), equalCount) << "a \"=\" lost its stroke";
      // Whole: as large as the program's drawing and as much ink.
      EXPECT_NEAR(shown.bounds().width(), expected.bounds().width(), 1);
      EXPECT_NEAR(shown.bounds().height(), expected.bounds().height(), 1);
      EXPECT_GE(shown.count(), expected.count() * 9 / 10);
    }
  }
}

// A display formula stands taller than its line: the line after it, in its paragraph or after a
// blank line, stands clear of its picture, with the space between paragraphs.
TEST_F(ChatPanelScreen, ADisplayFormulaStandsClearOfTheNextLine) {
  scripted.script = {test::textAnswer(
      QStringLiteral("面积换算：\n$$A = \\frac{s}{666.67}$$\n其中 s 为平方米面积。\n\n"
                     "$$x^2 + y^2 = r^2$$\n\n以上。"))};
  ChatFormulaCache formulas(&framedFormula);
  makePanel();
  panel->messageList()->setFormulaCache(&formulas);
  show();
  exchange(QStringLiteral("怎么换算面积？"));
  AiChatMessageList* list = panel->messageList();
  ASSERT_TRUE(test::waitFor([&] {
    test::settleLayouts();
    AiChatBubble* b = list->bubbleAt(1);
    return b && b->text() && b->text()->formulaImageCount() == 2 && !b->text()->reading();
  }));
  list->verticalScrollBar()->setValue(0);
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("chat-panel-display-formulas"));
  AiChatBubbleText* t = list->bubbleAt(1)->text();
  const double space = QFontMetricsF(t->document()->defaultFont()).height() / 4;
  int checked = 0;
  for (QTextBlock b = t->document()->firstBlock(); b.isValid() && b.next().isValid();
       b = b.next()) {
    if (!b.text().contains(QChar::ObjectReplacementCharacter)) continue;
    const QTextBlock next = b.next();
    SCOPED_TRACE(next.text().toStdString());
    const QTextLine last = b.layout()->lineAt(b.layout()->lineCount() - 1);
    const double bottom = b.layout()->position().y() + last.y() + last.height();
    const double top = next.layout()->position().y() + next.layout()->lineAt(0).y();
    EXPECT_GE(top - bottom, space) << "the next line stands against the formula";
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

// A standard AI service that refuses the key: the model chip says why, and its menu shows the
// whole reason inside its own edges, every line of it, above 前往设置.
TEST_F(ChatPanelScreen, TheModelChipsReasonStaysInsideItsMenu) {
  test::LoopbackHttpServer server;
  server.route("/v1/models", {401, "application/json", R"({"error":"no key"})", false});
  qputenv("TERRAKIT_AI_BASE_URL", (server.baseUrl() + "/v1").toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", "sk-test-0123456789abcdef");
  DeploymentSettings::instance().load();
  makePanel(true);
  show();
  QToolButton* chip = panel->modelSelector();
  // Past the notice shown while the list is asked for: the service's answer.
  ASSERT_TRUE(test::waitFor([&] {
    return chip->isVisible() && !chip->toolTip().isEmpty() && chip->toolTip() != kModelsWaitingTip;
  }));
  EXPECT_TRUE(chip->toolTip().contains(QStringLiteral("HTTP 401")))
      << chip->toolTip().toStdString();
  QMenu* menu = chip->menu();
  menu->popup(chip->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
  ASSERT_TRUE(test::waitFor([&] { return menu->isVisible(); }));
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("chat-panel-model-menu"));
  auto* reason = menu->findChild<QLabel*>(QStringLiteral("aiChatModelNotice"));
  ASSERT_NE(reason, nullptr);
  ASSERT_TRUE(reason->isVisible());
  // Inside the menu, tall enough for every wrapped line at the font it is drawn with, and no
  // line wider than the label: the text is laid out where it is shown.
  EXPECT_TRUE(menu->rect().contains(QRect(reason->mapTo(menu, QPoint(0, 0)), reason->size())))
      << "label at " << reason->geometry().x() << "," << reason->geometry().y() << " "
      << reason->width() << " wide in a menu " << menu->width() << " wide";
  EXPECT_GE(reason->height(), reason->heightForWidth(reason->width()));
  const QRect text = reason->contentsRect();
  const QFontMetrics fm(reason->font());
  const QRect needed =
      fm.boundingRect(QRect(0, 0, text.width(), 10000), Qt::TextWordWrap, reason->text());
  EXPECT_LE(needed.width(), text.width());
  EXPECT_LE(needed.height(), text.height() + 1) << "the last lines cut off";
  // Drawn: the menu's ground just right of the text holds nothing but the ground.
  const QImage shot = test::grabFromScreen(menu);
  EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(reason, text),
                                  shot.pixelColor(menu->width() - 2, menu->height() / 2)));
  expectFits(menu);
  menu->hide();
  for (const DeploymentSettingInfo& i : DeploymentSettings::catalogue()) qunsetenv(i.envName);
  QFile::remove(DeploymentSettings::instance().filePath());
  DeploymentSettings::instance().load();
}

// A conversation clicked in 历史对话 while its file is still being read: its row is marked and
// the busy line under the search shows what is being done, a moving bar and 取消, each laid
// out inside the sheet and drawn.
TEST_F(ChatPanelScreen, TheClickedConversationIsMarkedWithItsOpeningShown) {
  makePanel();
  for (const auto& [id, title] :
       {std::pair{"c1", "道路检查"}, std::pair{"c2", "乔木林地按乡镇汇总"}}) {
    const Conversation c(QString::fromUtf8(id), QString::fromUtf8(title),
                         {ChatMessage(QString::fromUtf8(title), ChatRole::user),
                          ChatMessage(QStringLiteral("好的"), ChatRole::assistant)},
                         {}, {});
    store.save(c).waitForFinished();
  }
  show();
  panel->state().openHistory();
  AiChatHistoryOverlay* overlay = panel->historyOverlay();
  ASSERT_TRUE(test::waitFor(
      [&] { return !panel->state().historyLoading() && overlay->rows().size() == 2; }));
  auto held = std::make_shared<QSemaphore>();
  auto reading = std::make_shared<std::atomic<bool>>(false);
  store.readStep = [held, reading] {
    *reading = true;
    held->acquire();
  };
  AiChatHistoryRow* clicked = nullptr;
  for (AiChatHistoryRow* row : overlay->rows())
    if (row->conversation().id() == QStringLiteral("c2")) clicked = row;
  ASSERT_NE(clicked, nullptr);
  QTest::mouseClick(clicked, Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return reading->load(); }));
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("chat-history-opening"));
  EXPECT_TRUE(clicked->isCurrent());
  ASSERT_TRUE(overlay->busyLine()->isVisible());
  expectFits(overlay->sheet());
  QLabel* text = overlay->busyText();
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "a line of it cut off";
  const QImage sheet = test::grabFromScreen(overlay->sheet());
  const QColor ground = sheet.pixelColor(sheet.width() - 3, sheet.height() - 3);
  EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(text), ground));
  EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(overlay->busyCancel()), ground));
  // The marked row is tinted: the row's ground is not the sheet's.
  const QImage row = test::grabFromScreen(clicked);
  EXPECT_NE(row.pixelColor(row.width() / 2, 2), ground);
  overlay->busyCancel()->click();
  held->release();
  store.readStep = {};
}
