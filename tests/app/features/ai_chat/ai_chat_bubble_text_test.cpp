// An answer's Markdown is read block by block, each block once: a streamed answer shows its
// finished blocks as the whole text shows them and the rest as it stands, a long answer is read
// over several turns of the event loop, and reading the same text again reads nothing.
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/chat_markdown_blocks.h"
#include "support/wait.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

QStringList lines(const QString& text) {
  QStringList out = text.split(QLatin1Char('\n'));
  out.removeAll(QString());
  return out;
}

// Where the finished blocks of a growing `text` end.
qsizetype finishedEnd(const QString& text) {
  ChatMarkdownCursor cursor;
  qsizetype at = 0;
  while (const auto b = nextChatMarkdownBlock(text, at, false, cursor)) at = b->end;
  return at;
}

void readAll(AiChatBubbleText& text) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return !text.reading(); }, test::kHangGuardMs));
}

TEST(AiChatBubbleText, AStreamedAnswerShowsItsFinishedBlocksAsTheWholeTextDoes) {
  const QString answer = QStringLiteral(
      "## 汇总结果\n\n已按乡镇汇总**乔木林地**面积。\n第二行没有空行\n\n| 乡镇 | 面积 |\n"
      "|---|---:|\n| 城关镇 | 3521.6 |\n| 东山乡 | 2210.4 |\n\n```sql\nSELECT 1;\n\nSELECT 2;\n"
      "```\n\n1. 第一项\n2. 第二项\n   续行\n3. 第三项\n\n最后一段还在写");
  AiChatBubbleText streamed;
  AiChatBubbleText whole;
  const QFont font = QApplication::font();
  for (qsizetype n = 1; n <= answer.size(); n += 3) {
    const QString text = answer.left(n);
    streamed.setMessageText(text, true, font, true);
    const qsizetype finished = finishedEnd(text);
    whole.setMessageText(text.left(finished), true, font, false);
    ASSERT_EQ(lines(streamed.toPlainText()), lines(whole.toPlainText()) + lines(text.mid(finished)))
        << n << "\n"
        << text.toStdString();
  }
  streamed.setMessageText(answer, true, font, false);
  whole.setMessageText(answer, true, font, false);
  EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
  EXPECT_EQ(streamed.document()->toMarkdown(), whole.document()->toMarkdown());
  // One list, numbered on from item to item.
  EXPECT_TRUE(whole.toPlainText().contains(QStringLiteral("第三项")));
  QTextBlock third = whole.document()->findBlock(whole.toPlainText().indexOf("第三项"));
  ASSERT_TRUE(third.textList());
  EXPECT_EQ(third.textList()->itemNumber(third), 2);

  // A text that is not the last one grown is read whole again.
  streamed.setMessageText(answer.left(40), true, font, true);
  streamed.setMessageText(QStringLiteral("另一个回答"), true, font, true);
  EXPECT_EQ(streamed.toPlainText(), QStringLiteral("另一个回答"));
}

QString tableAnswer(int rows) {
  QString t = QStringLiteral("仓库：\n\n| # | 仓库 | 星标 |\n|---:|---|---:|\n");
  for (int i = 1; i <= rows; ++i)
    t += QStringLiteral("| %1 | org/tool-%1 | %2 |\n").arg(i).arg(i * 37 % 9000);
  return t + QStringLiteral("\n共 %1 个。").arg(rows);
}

TEST(AiChatBubbleText, ALongAnswerIsReadOverSeveralTurnsEachBlockOnce) {
  const QString answer = tableAnswer(3000);
  const QFont font = QApplication::font();
  AiChatBubbleText whole;
  whole.setMessageText(answer, true, font, false);
  EXPECT_TRUE(whole.reading());  // the rest follows on later turns
  EXPECT_FALSE(whole.toPlainText().contains(QStringLiteral("共 3000 个。")));
  readAll(whole);
  EXPECT_TRUE(whole.toPlainText().contains(QStringLiteral("org/tool-3000")));
  EXPECT_TRUE(whole.toPlainText().endsWith(QStringLiteral("共 3000 个。")));
  const int reads = whole.markdownReads();
  EXPECT_LE(reads, 3000 / kChatMarkdownTableRows + 3);
  // The same text again (the list shows the finished answer anew): nothing is read.
  whole.setMessageText(answer, true, font, false);
  EXPECT_FALSE(whole.reading());
  EXPECT_EQ(whole.markdownReads(), reads);

  // Streamed in pieces, then finished: the same blocks, each read once.
  AiChatBubbleText streamed;
  for (qsizetype n = 0; n < answer.size(); n += 997) {
    streamed.setMessageText(answer.left(n), true, font, true);
    readAll(streamed);
  }
  streamed.setMessageText(answer, true, font, false);
  readAll(streamed);
  EXPECT_EQ(streamed.markdownReads(), reads);
  EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
}

TEST(AiChatBubbleText, CodeWrapsOnItsOwnGroundAndInlineCodeTakesTheCodeFont) {
  QString command;
  for (int i = 0; i < 12; ++i)
    command += QStringLiteral("ogr2ogr -f GPKG out%1.gpkg in.shp ").arg(i);
  AiChatBubbleText text;
  text.setMessageText(
      QStringLiteral("运行 `ogr2ogr` 命令：\n\n```bash\n") + command + QStringLiteral("\n```\n"),
      true, QApplication::font());
  const int width = 300;
  text.resize(width, 400);  // as the bubble places it
  text.heightFor(width);
  const QStringList code = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
  QTextBlock block = text.document()->firstBlock();
  bool inlineCode = false;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    if (it.fragment().text() == QStringLiteral("ogr2ogr"))
      inlineCode = it.fragment().charFormat().fontFamilies().toStringList() == code;
  }
  EXPECT_TRUE(inlineCode);
  block = block.next();
  ASSERT_TRUE(block.isValid());
  EXPECT_EQ(block.text(), command);
  EXPECT_NE(block.blockFormat().background().style(), Qt::NoBrush);
  EXPECT_EQ(block.charFormat().fontFamilies().toStringList(), code);
  // The long line is shown whole: wrapped inside the width, nothing cut at the edge.
  EXPECT_GT(block.layout()->lineCount(), 3);
  EXPECT_LE(text.document()->idealWidth(), width);
}

TEST(AiChatBubbleText, AnAnswerLongerThanABubbleShowsEndsWithANote) {
  QString answer;
  while (answer.size() <= kShownAnswerChars) answer += QStringLiteral("很长的一行输出。\n");
  AiChatBubbleText text;
  text.setMessageText(answer, true, QApplication::font(), false);
  readAll(text);
  const QString shown = text.toPlainText();
  EXPECT_LT(shown.size(), kShownAnswerChars + 200);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("“复制”可取得全文。）")));
}

}  // namespace
}  // namespace terrakit
