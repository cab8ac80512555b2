// A streamed answer is read piece by piece (only its unfinished end again at each change); what
// it shows must be what reading the whole text at once shows.
#include "features/ai_chat/ai_chat_message_list.h"

#include <QApplication>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(AiChatBubbleText, AStreamedAnswerShowsWhatTheWholeTextShows) {
  const QString answer = QStringLiteral(
      "## 汇总结果\n\n已按乡镇汇总**乔木林地**面积。\n\n| 乡镇 | 面积 |\n|---|---:|\n"
      "| 城关镇 | 3521.6 |\n| 东山乡 | 2210.4 |\n\n```sql\nSELECT 1;\n\nSELECT 2;\n```\n\n"
      "- 第一项\n- 第二项\n\n最后一段还在写");
  AiChatBubbleText streamed;
  AiChatBubbleText whole;
  const QFont font = QApplication::font();
  // While it grows, the same text in the same order (the blank lines between pieces may
  // differ until it is finished; the finished answer is read whole).
  auto lines = [](const AiChatBubbleText& t) {
    QStringList out = t.toPlainText().split(QLatin1Char('\n'));
    out.removeAll(QString());
    return out;
  };
  for (qsizetype n = 1; n <= answer.size(); n += 3) {
    const QString text = answer.left(n);
    streamed.setMessageText(text, true, font, true);
    whole.setMessageText(text, true, font, false);
    ASSERT_EQ(lines(streamed), lines(whole)) << n << "\n" << text.toStdString();
  }
  streamed.setMessageText(answer, true, font, false);
  whole.setMessageText(answer, true, font, false);
  EXPECT_EQ(streamed.toPlainText(), whole.toPlainText());
  EXPECT_EQ(streamed.document()->toMarkdown(), whole.document()->toMarkdown());

  // A text that is not the last one grown is read whole again.
  streamed.setMessageText(answer.left(40), true, font, true);
  streamed.setMessageText(QStringLiteral("另一个回答"), true, font, true);
  EXPECT_EQ(streamed.toPlainText(), QStringLiteral("另一个回答"));
}

}  // namespace
}  // namespace terrakit
