// Formulas in answers: where they are found, their source shown until a worker has drawn them,
// one drawing per formula, and the list measuring the answer again once the image is in.
#include "features/ai_chat/chat_formula.h"

#include "app/core/agent/agent_run_fakes.h"
#include "core/app_prefs.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/conversation_store.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QMutex>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace terrakit {
namespace {

TEST(ChatFormulas, AreFoundOutsideCodeOnly) {
  struct Case {
    const char* text;
    QStringList formulas;
  };
  const Case cases[] = {
      {"面积 $x^2$ 亩", {"x^2"}},
      {"$$\\frac{a}{b}$$ 与 $c$", {"\\frac{a}{b}", "c"}},
      {"行内 \\(a+b\\) 与块 \\[\n\\sum_i x_i\n\\]", {"a+b", "\\sum_i x_i"}},
      {"价格 $5 和 $6，不是公式", {}},
      {"代码 `$x$` 不算", {}},
      {"```\n$y$\n```\n之后 $z$", {"z"}},
      {"$ 空白 $", {}},
      {"没有公式", {}},
  };
  for (const Case& c : cases) {
    QStringList found;
    for (const ChatFormulaSpan& s : findChatFormulas(QString::fromUtf8(c.text))) found << s.formula;
    EXPECT_EQ(found, c.formulas) << c.text;
  }
  const QString text = QStringLiteral("甲 $x$ 乙");
  const ChatFormulaSpan span = findChatFormulas(text).first();
  EXPECT_EQ(text.mid(span.start, span.length), QStringLiteral("$x$"));
}

TEST(ChatFormulas, MimetexIsNeverAskedToReadFilesOrTheEnvironment) {
  for (const char* f :
       {"\\input{/etc/passwd}", "\\counter[log]{c}", "\\environment", "\\ input{x}"})
    EXPECT_TRUE(drawFormulaWithMimetex(QString::fromLatin1(f)).isNull()) << f;
}

TEST(ChatFormulas, MimetexDrawsAFormulaWhenInstalled) {
  if (QStandardPaths::findExecutable(QStringLiteral("mimetex")).isEmpty())
    GTEST_SKIP() << "mimetex is not installed";
  // The formula given is drawn, whatever this process's environment says: mimetex would read
  // its expression from QUERY_STRING.
  qputenv("QUERY_STRING", "x");
  const QImage image = drawFormulaWithMimetex(QStringLiteral("-x^2+\\frac{a}{b}+y+z"));
  qunsetenv("QUERY_STRING");
  EXPECT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 60);
}

// A drawer that waits for the test's word before each formula and records what it was given.
struct GatedDrawer {
  QSemaphore gate;
  QMutex mutex;
  QStringList asked;
  QList<int> sizes;
  bool fail = false;

  ChatFormulaCache::Drawer drawer() {
    return [this](const QString& formula, int size) {
      {
        QMutexLocker lock(&mutex);
        asked << formula;
        sizes << size;
      }
      gate.acquire();
      if (fail) return QImage();
      QImage image(120, 60, QImage::Format_ARGB32);
      image.fill(Qt::black);
      return image;
    };
  }
  int askedCount() {
    QMutexLocker lock(&mutex);
    return int(asked.size());
  }
};

TEST(ChatFormulas, ABubbleShowsTheSourceUntilTheImageIsDrawn) {
  GatedDrawer gated;
  auto cache = std::make_unique<ChatFormulaCache>(gated.drawer());
  AiChatBubbleText text;
  text.setFormulaCache(cache.get());
  text.setMessageText(QStringLiteral("面积 $x^2$ 与 $$y_1 * z_2$$ 亩"), true, QApplication::font());
  // The Markdown parser leaves the formula alone: no emphasis eats the stars and underscores.
  EXPECT_TRUE(text.toPlainText().contains(QStringLiteral("$x^2$")));
  EXPECT_TRUE(text.toPlainText().contains(QStringLiteral("$$y_1 * z_2$$")));
  EXPECT_EQ(text.formulaImageCount(), 0);

  gated.gate.release(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text.formulaImageCount() == 2; }, test::kHangGuardMs));
  EXPECT_FALSE(text.toPlainText().contains(QLatin1Char('$')));
  EXPECT_TRUE(text.toPlainText().startsWith(QStringLiteral("面积 ")));

  // Drawn once per formula: another bubble takes the images at once.
  AiChatBubbleText again;
  again.setFormulaCache(cache.get());
  again.setMessageText(QStringLiteral("$x^2$"), true, QApplication::font());
  EXPECT_EQ(again.formulaImageCount(), 1);
  QStringList asked = gated.asked;  // two workers: either may ask first
  asked.sort();
  EXPECT_EQ(asked, (QStringList{"x^2", "y_1 * z_2"}));
}

TEST(ChatFormulas, AFormulaThatCannotBeDrawnKeepsItsSource) {
  GatedDrawer gated;
  gated.fail = true;
  auto cache = std::make_unique<ChatFormulaCache>(gated.drawer());
  AiChatBubbleText text;
  text.setFormulaCache(cache.get());
  text.setMessageText(QStringLiteral("$\\bad{$"), true, QApplication::font());
  gated.gate.release();
  // Drawn in the size that goes with the text's.
  const int size =
      mimetexSizeForPixels(QFontInfo(QApplication::font()).pixelSize() * text.devicePixelRatioF());
  ASSERT_TRUE(QTest::qWaitFor([&] { return cache->known(QStringLiteral("\\bad{"), size); },
                              test::kHangGuardMs));
  test::settle();
  EXPECT_EQ(text.toPlainText(), QStringLiteral("$\\bad{$"));
  text.setMessageText(QStringLiteral("$\\bad{$"), true, QApplication::font());
  EXPECT_EQ(gated.askedCount(), 1);
  EXPECT_EQ(text.formulaImageCount(), 0);
}

TEST(ChatFormulas, ChineseShowsAsWrittenAndAnInlineFormulaStandsInItsLine) {
  GatedDrawer gated;
  auto cache = std::make_unique<ChatFormulaCache>(gated.drawer());
  AiChatBubbleText text;
  text.setFormulaCache(cache.get());
  const QString chinese = QStringLiteral("$$A_{亩} = \\frac{A_{m^2}}{666.67}$$");
  text.setMessageText(chinese + QStringLiteral("\n\n面积为 $x^2$ 平方米"), true,
                      QApplication::font());
  gated.gate.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text.formulaImageCount() == 1; }, test::kHangGuardMs));
  // mimetex draws no Chinese (it would draw boxes): never asked, the formula shows as written.
  EXPECT_EQ(gated.askedCount(), 1);
  EXPECT_EQ(gated.asked, QStringList{QStringLiteral("x^2")});
  EXPECT_TRUE(text.toPlainText().contains(chinese));
  // The inline formula stands in its sentence's line at the size it was drawn (120×60 here,
  // a fraction with limits): not squeezed to the text's height, the line grows to hold it.
  text.heightFor(400);
  const QTextBlock line = text.document()->lastBlock();
  EXPECT_TRUE(line.text().startsWith(QStringLiteral("面积为 ")));
  EXPECT_TRUE(line.text().endsWith(QStringLiteral(" 平方米")));
  ASSERT_EQ(line.layout()->lineCount(), 1);
  const double scale = QFontInfo(QApplication::font()).pixelSize() / 14.0;
  int images = 0;
  for (auto it = line.begin(); !it.atEnd(); ++it) {
    const QTextCharFormat format = it.fragment().charFormat();
    if (!format.isImageFormat()) continue;
    ++images;
    const double height = format.toImageFormat().height();
    EXPECT_GE(height, 60 * std::min(1.0, scale) - 0.5);
    EXPECT_GT(height, QFontMetrics(QApplication::font()).height());
    EXPECT_GE(line.layout()->lineAt(0).height(), height - 0.5) << "the line holds it";
  }
  EXPECT_EQ(images, 1);
}

// A formula is drawn in the mimetex size that goes with its text's size and shown pixel for
// pixel (scaled down, its one-pixel strokes would be dropped); text beyond the largest size
// enlarges the largest drawing.
TEST(ChatFormulas, AFormulaIsDrawnAtItsTextsSizeAndShownPixelForPixel) {
  const std::pair<double, int> sizes[] = {{5, 0},  {7, 0},  {8, 1},  {13, 4},
                                          {14, 4}, {16, 5}, {22, 7}, {40, 7}};
  for (const auto& [pixels, size] : sizes) EXPECT_EQ(mimetexSizeForPixels(pixels), size) << pixels;

  for (const int pixels : {7, 13, 40}) {
    SCOPED_TRACE(pixels);
    GatedDrawer gated;
    auto cache = std::make_unique<ChatFormulaCache>(gated.drawer());
    AiChatBubbleText text;
    text.setFormulaCache(cache.get());
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    text.setMessageText(QStringLiteral("$$x+1$$"), true, font);
    gated.gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.formulaImageCount() == 1; }, test::kHangGuardMs));
    const double ratio = text.devicePixelRatioF();
    ASSERT_EQ(gated.sizes.size(), 1);
    EXPECT_EQ(gated.sizes[0], mimetexSizeForPixels(pixels * ratio));
    QTextImageFormat image;
    for (QTextBlock b = text.document()->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
          image = it.fragment().charFormat().toImageFormat();
      }
    }
    ASSERT_TRUE(image.isValid());
    // The drawer's image is 120×60 device pixels.
    const double enlarged = std::max(1.0, pixels * ratio / mimetexTextPixels(gated.sizes[0]));
    EXPECT_DOUBLE_EQ(image.width() * ratio, std::round(120 * enlarged));
    EXPECT_DOUBLE_EQ(image.height() * ratio, std::round(60 * enlarged));
    if (pixels < 40) {
      EXPECT_DOUBLE_EQ(image.width() * ratio, 120) << "not pixel for pixel";
    }
  }
}

TEST(ChatFormulas, TheListMeasuresAnAnswerAgainWhenItsFormulaArrives) {
  test::TempDir dir;
  ManualClock clock;
  AppPrefs prefs{&clock, dir.path()};
  ConversationStore store{[d = dir.path()] { return d + "/conversations"; }, &clock};
  GatedDrawer gated;
  ChatFormulaCache cache(gated.drawer());
  {
    AiChatPanelDeps deps;
    deps.prefs = &prefs;
    deps.clock = &clock;
    deps.store = &store;
    deps.registry = [] { return ToolRegistry(); };
    deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
    deps.runnerHooks.mapStateProvider = [] { return nullptr; };
    AiChatPanel panel(AiChatPanelArgs{}, nullptr, std::move(deps));
    panel.resize(420, 800);
    panel.show();
    AiChatMessageList& list = *panel.messageList();
    list.setFormulaCache(&cache);
    panel.state().showConversation(
        Conversation(QStringLiteral("formula1"), QStringLiteral("公式"),
                     {ChatMessage(QStringLiteral("公式？"), ChatRole::user),
                      ChatMessage(QStringLiteral("$$\\frac{a}{b}$$"), ChatRole::assistant)},
                     {}, {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.bubbleAt(1) != nullptr; }, test::kHangGuardMs));
    const int before = list.bubbleAt(1)->height();
    EXPECT_EQ(list.bubbleAt(1)->text()->formulaImageCount(), 0);

    gated.gate.release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list.bubbleAt(1) && list.bubbleAt(1)->height() >= before + 30; },
        test::kHangGuardMs));
    EXPECT_EQ(list.bubbleAt(1)->text()->formulaImageCount(), 1);
  }
  store.waitForIdle();
}

}  // namespace
}  // namespace terrakit
