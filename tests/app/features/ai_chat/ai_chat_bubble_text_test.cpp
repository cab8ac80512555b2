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

// The numbers drawn before the ordered items, in order ("1." …), nested ones included.
QStringList orderedNumbers(const QTextDocument* document) {
  QStringList numbers;
  for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
    QTextList* list = b.textList();
    if (list && list->format().style() == QTextListFormat::ListDecimal)
      numbers << list->itemText(b);
  }
  return numbers;
}

// Ordered lists number on after an item with a nested list, and after a bulleted list with
// one, whether the answer was read as it streamed in or whole (as when reopened).
TEST(AiChatBubbleText, OrderedListsNumberOnPastNestedItems) {
  const struct {
    const char* name;
    QString text;
    QStringList numbers;
  } cases[] = {
      {"plain",
       QStringLiteral("步骤：\n\n1. 甲\n2. 乙\n3. 丙\n4. 丁\n\n完成。"),
       {"1.", "2.", "3.", "4."}},
      {"after a bulleted list with a nested one",
       QStringLiteral("要点：\n\n- 点一\n- 点二\n  - 子项甲\n  - 子项乙\n- 点三\n\n1. 第一步\n"
                      "2. 第二步\n3. 第三步\n4. 第四步\n"),
       {"1.", "2.", "3.", "4."}},
      {"past an item with a nested list",
       QStringLiteral("1. 己一\n2. 己二\n   - 子项甲\n   - 子项乙\n3. 己三\n4. 己四"),
       {"1.", "2.", "3.", "4."}},
      {"with a nested ordered list",
       QStringLiteral("1. 庚一\n   1. 子一\n   2. 子二\n2. 庚二\n3. 庚三\n"),
       {"1.", "1.", "2.", "2.", "3."}},
  };
  const QFont font = QApplication::font();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AiChatBubbleText whole;
    whole.setMessageText(c.text, true, font, false);
    readAll(whole);
    EXPECT_EQ(orderedNumbers(whole.document()), c.numbers);
    for (const int piece : {1, 5, 17}) {
      AiChatBubbleText streamed;
      for (qsizetype n = piece; n < c.text.size(); n += piece)
        streamed.setMessageText(c.text.left(n), true, font, true);
      streamed.setMessageText(c.text, true, font, false);
      readAll(streamed);
      EXPECT_EQ(orderedNumbers(streamed.document()), c.numbers) << piece;
    }
  }
}

// A line of 6,000 characters is read in pieces but shown as one line: it wraps between its
// words only, whether it came at once or streamed in.
TEST(AiChatBubbleText, ALongLineWrapsOnlyBetweenItsWords) {
  QString line = QStringLiteral("说明：");
  for (int i = 0; line.size() < 6000; ++i) line += QStringLiteral("word%1 ").arg(i);
  line = line.trimmed();
  ASSERT_GT(line.size(), kChatMarkdownLongLine);
  const QString answer = QStringLiteral("开头。\n\n") + line + QStringLiteral("\n\n结束。");
  const QFont font = QApplication::font();
  const auto check = [&](AiChatBubbleText& text) {
    readAll(text);
    text.resize(300, 400);
    text.heightFor(300);
    QTextBlock block = text.document()->firstBlock();
    while (block.isValid() && !block.text().startsWith(QStringLiteral("说明：")))
      block = block.next();
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(block.text(), line) << "one block";
    EXPECT_EQ(block.next().text(), QStringLiteral("结束。"));
    const QTextLayout* layout = block.layout();
    ASSERT_GT(layout->lineCount(), 10);
    for (int i = 0; i + 1 < layout->lineCount(); ++i) {
      const QTextLine l = layout->lineAt(i);
      const qsizetype end = l.textStart() + l.textLength();
      EXPECT_TRUE(line.at(end - 1) == QLatin1Char(' ') || line.at(end) == QLatin1Char(' '))
          << "line " << i << " breaks inside a word at " << end;
    }
  };
  AiChatBubbleText whole;
  whole.setMessageText(answer, true, font, false);
  check(whole);
  AiChatBubbleText streamed;
  for (qsizetype n = 700; n < answer.size(); n += 700) {
    streamed.setMessageText(answer.left(n), true, font, true);
    readAll(streamed);
  }
  streamed.setMessageText(answer, true, font, false);
  check(streamed);
}

// A long answer's closing paragraph after the note that it is cut short reads as Markdown: the
// stop marker shows in italics, without its underscores.
TEST(AiChatBubbleText, TheEndOfACutAnswerReadsAsMarkdown) {
  QString answer;
  while (answer.size() <= kShownAnswerChars + 5000) answer += QStringLiteral("第 N 行，没有空行\n");
  answer += QStringLiteral("\n_（已停止）_");
  AiChatBubbleText text;
  text.setMessageText(answer, true, QApplication::font(), false);
  readAll(text);
  const QTextBlock last = text.document()->lastBlock();
  EXPECT_EQ(last.text(), QStringLiteral("（已停止）"));
  bool italic = false;
  for (auto it = last.begin(); !it.atEnd(); ++it) italic |= it.fragment().charFormat().fontItalic();
  EXPECT_TRUE(italic);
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
