// An answer is cut into blocks that are read once each: a block is handed out only when what
// follows cannot change it, and a text that arrives in pieces is cut where the whole text is.
#include "features/ai_chat/chat_markdown_blocks.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Writes a block as its kind and its text, so that one string comparison checks both. `text` must
// be the string the block was cut from, since the block's text is looked up in it.
QString described(const QString& text, const ChatMarkdownBlock& b) {
  using Kind = ChatMarkdownBlockKind;
  const char* kind = "";
  switch (b.kind) {
    case Kind::blank:
      kind = "blank";
      break;
    case Kind::paragraph:
      kind = "para";
      break;
    case Kind::longPiece:
      kind = "piece";
      break;
    case Kind::listItem:
      kind = "item";
      break;
    case Kind::table:
      // The run that carries the table's head is marked apart from the runs of rows that continue
      // it.
      kind = b.tableStarts ? "table+" : "table";
      break;
    case Kind::fenceOpen:
      kind = "open";
      break;
    case Kind::codeLine:
      kind = "code";
      break;
    case Kind::fenceClose:
      kind = "close";
      break;
    case Kind::formula:
      kind = "formula";
      break;
  }
  return QString::fromLatin1(kind) + QLatin1Char(':') + chatMarkdownBlockText(text, b).toString();
}

// The blocks handed out for `text` as it stands.
QStringList blocks(const QString& text, bool complete) {
  // The cursor belongs to one pass over one text and goes along with `at`: each call resumes where
  // the last block ended. No block means that the text is used up or that its rest has to wait for
  // more, and the caller sees which by comparing `at` with the size.
  ChatMarkdownCursor cursor;
  QStringList out;
  qsizetype at = 0;
  while (const auto b = nextChatMarkdownBlock(text, at, complete, cursor)) {
    out << described(text, *b);
    at = b->end;
  }
  return out;
}

// Both ends are included and each row ends with a line break: rows(1, 2) is two lines. Block texts
// come without their last line break, so the expectations take it off with chopped(1).
QString rows(int from, int to) {
  QString out;
  for (int i = from; i <= to; ++i) out += QStringLiteral("| %1 | 名称%1 |\n").arg(i);
  return out;
}

TEST(ChatMarkdownBlocks, EachBlockIsHandedOutOnceWhatFollowsCannotChangeIt) {
  const QString head = QStringLiteral("| # | 名称 |\n|---:|---|\n");
  struct Case {
    const char* name;
    QString text;
    bool complete;
    QStringList expected;
  };
  const QList<Case> cases = {
      {"lines without a blank line: each finished line, the last one waits",
       QStringLiteral("第一行\n第二行\n第三"),
       false,
       {"para:第一行", "para:第二行"}},
      {"the end of a complete text finishes its last line",
       QStringLiteral("第一行\n第三"),
       true,
       {"para:第一行", "para:第三"}},
      {"a list item takes its indented lines; the last item waits for the next line",
       QStringLiteral("1. 甲\n   - 子项\n2. 乙\n3. 丙\n"),
       false,
       {"item:1. 甲\n   - 子项", "item:2. 乙"}},
      {"a table: its head with its first rows, then rows; a blank line ends it",
       head + rows(1, 2) + QStringLiteral("\n后文\n"),
       false,
       {QStringLiteral("table+:") + head + rows(1, 2).chopped(1), "blank:", "para:后文"}},
      {"a long table in runs of rows",
       head + rows(1, 30) + QStringLiteral("完\n"),
       false,
       {QStringLiteral("table+:") + head + rows(1, 24).chopped(1),
        QStringLiteral("table:") + rows(25, 30).chopped(1), "para:完"}},
      {"a table's last rows wait for the line after them", head + rows(1, 2), false, {}},
      {"a line with a bar waits for the next line; without a delimiter it is text",
       QStringLiteral("甲 | 乙\n正文\n"),
       false,
       {"para:甲 | 乙", "para:正文"}},
      {"a code block line by line, blank lines inside it included",
       QStringLiteral("```sql\nSELECT 1;\n\n- 不是列表\n```\n"),
       false,
       {"open:```sql", "code:SELECT 1;", "code:", "code:- 不是列表", "close:```"}},
      {"a code block still open shows its finished lines",
       QStringLiteral("~~~\na\nb"),
       false,
       {"open:~~~", "code:a"}},
      {"a display formula over several lines is one block",
       QStringLiteral("$$\nA = \\frac{1}{2}\n$$\n后\n"),
       false,
       {"formula:$$\nA = \\frac{1}{2}\n$$", "para:后"}},
      {"a display formula not closed yet waits", QStringLiteral("$$\nA = 1\n"), false, {}},
      {"a line too long to read shows in pieces as it arrives",
       QString(kChatMarkdownLongLine + 10, QLatin1Char('x')),
       false,
       {QStringLiteral("piece:") + QString(kChatMarkdownLongLine, QLatin1Char('x'))}},
      {"its end is a piece once the line ends",
       QString(kChatMarkdownLongLine + 10, QLatin1Char('x')) + QStringLiteral("\n- 项\n"),
       true,
       {QStringLiteral("piece:") + QString(kChatMarkdownLongLine, QLatin1Char('x')),
        QStringLiteral("piece:") + QString(10, QLatin1Char('x')), "item:- 项"}},
  };
  // Blocks may contain line breaks themselves, so a sign that none of the texts uses marks where
  // one ends and the next begins.
  for (const Case& c : cases) {
    EXPECT_EQ(blocks(c.text, c.complete).join(u'¶').toStdString(),
              c.expected.join(u'¶').toStdString())
        << c.name;
  }
}

// Feeds a growing prefix of one answer and expects the same blocks as from a single pass over the
// whole. A block handed out too early would show up as a different cut.
TEST(ChatMarkdownBlocks, AnAnswerArrivingInPiecesIsCutWhereTheWholeAnswerIs) {
  QString answer = QStringLiteral(
      "## 结果\n已汇总。\n没有空行的第二行\n\n- 甲\n  续行\n- 乙\n\n1. 一\n2. 二\n\n"
      "| # | 名称 |\n|---:|---|\n");
  // Thirty rows are more than one run holds, so the table is also cut in its middle while it
  // arrives.
  answer += rows(1, 30);
  answer += QStringLiteral("```python\nprint(1)\n\nprint(2)\n```\n$$\nx^2\n$$\n行内 $x$ 公式\n");
  // Two full pieces and 7 characters over, then a last line without a line break, which only the
  // closing pass can hand out.
  answer += QString(kChatMarkdownLongLine * 2 + 7, QLatin1Char('y')) + QStringLiteral("\n末行");
  for (const int step : {1, 7, 61}) {
    // One cursor serves all prefixes of a step size. That works because each prefix begins with
    // the one before it, so `at` and what the cursor holds stay valid as the text grows.
    ChatMarkdownCursor cursor;
    QStringList streamed;
    qsizetype at = 0;
    // Starts from the empty text and ends at the last multiple of `step` within the answer, so up
    // to step - 1 characters may not have been seen when the loop ends.
    for (qsizetype n = 0; n <= answer.size(); n += step) {
      const QString part = answer.left(n);
      while (const auto b = nextChatMarkdownBlock(part, at, false, cursor)) {
        streamed << described(part, *b);
        at = b->end;
      }
    }
    // Continues from the same place with the whole answer, now declared complete, which releases
    // the blocks that were still waiting.
    while (const auto b = nextChatMarkdownBlock(answer, at, true, cursor)) {
      streamed << described(answer, *b);
      at = b->end;
    }
    EXPECT_EQ(streamed.join(u'¶').toStdString(), blocks(answer, true).join(u'¶').toStdString())
        << "pieces of " << step;
    // Equal blocks alone would not show that both ways stopped short of the end.
    EXPECT_EQ(at, answer.size());
  }
}

}  // namespace
}  // namespace terrakit
