#include "core/agent/initial_messages.h"

#include "core/agent/context_budget.h"
#include "core/agent/context_compaction.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

QString filler(int n, QChar c = u'x') { return QString(n, c); }

const LlmImage kImage{"png", "image/png"};

}  // namespace

TEST(InitialMessages, PromptUpToTheLimitIsNotCut) {
  const QString prompt = filler(39'880, u'p');
  const QList<LlmMessage> history = {LlmMessage::user("你好")};
  const QList<LlmMessage> out = prepareInitialMessages(history, prompt);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].role, "system");
  EXPECT_EQ(out[0].content, prompt);
  EXPECT_EQ(out[1].content, "你好");

  const QString longer = prompt + u'q';
  const QList<LlmMessage> cut = prepareInitialMessages(history, longer);
  EXPECT_EQ(cut[0].content,
            prompt + QStringLiteral("\n【上下文已截断】总计 39881 字，纳入 39880 字；引用：") +
                _stableReference(QStringLiteral("system-prompt"), longer));
}

TEST(InitialMessages, HistoryThatFitsAfterLightCompactionKeepsEveryMessage) {
  QList<LlmMessage> history = {LlmMessage::user("第一个")};
  for (int i = 0; i < 8; ++i) {
    const QString id = QString::number(i);
    history.append(LlmMessage::assistant("看看", {LlmToolCall{id, "query", "{}"}}));
    history.append(LlmMessage::tool(filler(9000, u't'), id, QStringLiteral("query")));
  }
  history.append(LlmMessage::user("再来"));
  const QList<LlmMessage> out = prepareInitialMessages(history, QStringLiteral("提示"));
  ASSERT_EQ(out.size(), history.size() + 1);
  EXPECT_EQ(out[0].content, "提示");
  // Older tool results shrank to 400 characters with their note; the last four stay whole.
  EXPECT_TRUE(out[2 + 1].content.startsWith(filler(280, u't') +
                                            QStringLiteral("\n…（上下文已压缩：总计 9000 字")));
  EXPECT_EQ(out[out.size() - 2].content.size(), 9000);
  EXPECT_LE(estimateContextChars(out), 60'000);
}

TEST(InitialMessages, HistoryCutAtTheFirstUserMessageFromWhichItFits) {
  const QList<LlmMessage> history = {
      LlmMessage::user("u1"),
      LlmMessage::assistant(filler(40'000, u'a')),
      LlmMessage::user("u2"),
      LlmMessage::assistant(filler(40'000, u'b')),
      LlmMessage::user(filler(50'000, u'c')),
  };
  const QList<LlmMessage> out = prepareInitialMessages(history, QStringLiteral("提示"));
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[1].content.size(), 50'000);
  EXPECT_EQ(out[0].content, QStringLiteral("提示\n【历史已截断】总计 5 条，纳入 1 条；引用：") +
                                _historyReference(history.mid(0, 4)));
  EXPECT_TRUE(_historyReference(history.mid(0, 4)).startsWith("context://system-prompt/"));
  EXPECT_NE(_historyReference(history.mid(0, 4)), _historyReference(history.mid(0, 2)));
}

TEST(InitialMessages, HistoryNoteCountsTowardsTheWindow) {
  const auto historyWith = [](int userChars) {
    return QList<LlmMessage>{LlmMessage::user("a"), LlmMessage::assistant(filler(30'000)),
                             LlmMessage::user(filler(userChars, u'u')), LlmMessage::assistant("b"),
                             LlmMessage::user("c")};
  };
  const QString note = QStringLiteral("\n【历史已截断】总计 5 条，纳入 3 条；引用：") +
                       _historyReference(historyWith(1).mid(0, 2));
  // From the second user message: the prompt, its note and three messages make exactly 60,000.
  const int userChars = 60'000 - 1 - int(note.size()) - 2;
  const QList<LlmMessage> fits = prepareInitialMessages(historyWith(userChars), "P");
  ASSERT_EQ(fits.size(), 4);
  EXPECT_EQ(estimateContextChars(fits), 60'000);
  EXPECT_EQ(fits[0].content, QStringLiteral("P") + note);

  // One character more and only the last user message remains.
  const QList<LlmMessage> over = prepareInitialMessages(historyWith(userChars + 1), "P");
  ASSERT_EQ(over.size(), 2);
  EXPECT_EQ(over[1].content, "c");
  EXPECT_TRUE(
      over[0].content.startsWith(QStringLiteral("P\n【历史已截断】总计 5 条，纳入 1 条；引用：")));
}

TEST(InitialMessages, OversizedLatestUserMessageIsCutWithItsImages) {
  const QString prompt = filler(1000, u'p');
  const QList<LlmMessage> twoImages = {LlmMessage::assistant("早先"),
                                       LlmMessage::user(filler(100'000, u'u'), {kImage, kImage})};
  const QList<LlmMessage> out = prepareInitialMessages(twoImages, prompt);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].content, prompt);
  EXPECT_EQ(out[1].role, "user");
  EXPECT_EQ(out[1].images.size(), 2);
  // Room: 60,000 − 240 − 1,000 = 58,760, of which two images take 3,000.
  const int kept = 58'760 - 3000;
  EXPECT_EQ(out[1].content,
            filler(kept, u'u') +
                QStringLiteral("\n【输入已截断】总计 100000 字，纳入 55760 字；引用：") +
                _stableReference(QStringLiteral("system-prompt"), twoImages[1].content));
  EXPECT_LE(estimateContextChars(out), 60'000);

  // Three images: two go, and the dropped one is noted after the text's note.
  const QList<LlmMessage> threeImages = {
      LlmMessage::user(filler(100'000, u'u'), {kImage, kImage, kImage}),
      LlmMessage::assistant("之后的回答")};
  const QList<LlmMessage> out3 = prepareInitialMessages(threeImages, prompt);
  ASSERT_EQ(out3.size(), 2);
  EXPECT_EQ(out3[1].images.size(), 2);
  const QString imageRef = _stableReference(
      QStringLiteral("image-refs"),
      Json::array({"image://latest-user/0", "image://latest-user/1", "image://latest-user/2"}));
  EXPECT_TRUE(out3[1].content.contains(
      QStringLiteral("\n【输入已截断】总计 100000 字，纳入 55760 字；引用：")));
  EXPECT_TRUE(out3[1].content.endsWith(
      QStringLiteral("\n【历史图片已截断】总计 3 张，纳入 2 张；引用：") + imageRef));

  // No user message at all: an empty one stands in.
  const QList<LlmMessage> noUser = {LlmMessage::assistant(filler(70'000))};
  const QList<LlmMessage> outNoUser = prepareInitialMessages(noUser, prompt);
  ASSERT_EQ(outNoUser.size(), 2);
  EXPECT_EQ(outNoUser[1].role, "user");
  EXPECT_EQ(outNoUser[1].content, QString());
}

// The memo of a conversation gives the very messages that cutting without it gives, however the
// conversation goes on: each send of a growing conversation (the light compaction, the cut at a
// user message with its reference, the latest question alone), then an earlier message edited.
// The texts hold what the JSON of the reference escapes and what it keeps as it is.
TEST(HistoryCutMemo, GivesTheSameMessagesAsCuttingWithoutIt) {
  const QString tricky =
      QStringLiteral("引号\" 反斜杠\\ 制表\t 换行\n 回车\r 响铃\x01\x1f 删除\x7f ") +
      QString::fromUtf8("表情😀 ") + QChar(0xD800) + QStringLiteral(" 结束");
  const LlmImage image{"png", "image/png"};
  QList<QList<LlmMessage>> sends;
  QList<LlmMessage> history = {LlmMessage::user(QStringLiteral("第一个问题 ") + tricky, {image})};
  sends.append(history);
  history.append(LlmMessage::assistant(QStringLiteral("看看"), {LlmToolCall{"c1", "query", "{}"}}));
  history.append(
      LlmMessage::tool(filler(9000, u't') + tricky, QStringLiteral("c1"), QStringLiteral("query")));
  history.append(LlmMessage::assistant(filler(3000, u'a') + tricky));
  history.append(LlmMessage::user(QStringLiteral("第二个问题")));
  sends.append(history);  // fits after the light compaction
  history.append(LlmMessage::assistant(filler(70'000, u'b') + tricky));
  history.append(LlmMessage::user(QStringLiteral("第三个问题")));
  sends.append(history);  // cut at the last user message
  history.append(LlmMessage::assistant(QStringLiteral("短的回答")));
  history.append(LlmMessage::user(filler(61'000, u'u'), {image, image, image}));
  sends.append(history);  // only the latest question, itself cut
  history.removeLast();
  history.append(LlmMessage::user(QStringLiteral("第四个问题")));
  sends.append(history);  // the question sent again, shorter
  history[4] = LlmMessage::user(QStringLiteral("第二个问题（改过）"));
  history.append(LlmMessage::assistant(QStringLiteral("改过之后")));
  history.append(LlmMessage::user(QStringLiteral("第五个问题")));
  sends.append(history);  // an earlier message changed: read again from there
  // An equal copy of a text (not the same string) is known by reading it.
  history[5] =
      LlmMessage::assistant(QString(history[5].content.constData(), history[5].content.size()));
  sends.append(history);

  HistoryCutMemo memo;
  for (qsizetype n = 0; n < sends.size(); ++n) {
    const QList<LlmMessage> plain = prepareInitialMessages(sends[n], QStringLiteral("提示"));
    const QList<LlmMessage> memoised =
        prepareInitialMessages(sends[n], QStringLiteral("提示"), &memo);
    ASSERT_EQ(memoised.size(), plain.size()) << "send " << n;
    for (qsizetype i = 0; i < plain.size(); ++i)
      EXPECT_EQ(memoised[i].toJson().dump(), plain[i].toJson().dump()) << "send " << n << " #" << i;
  }
  // The cut at a user message was taken, with the dropped messages' reference.
  EXPECT_TRUE(prepareInitialMessages(sends[2], "P", &memo)[0].content.contains(
      QStringLiteral("【历史已截断】总计 7 条，纳入 1 条；引用：") +
      _historyReference(sends[2].mid(0, 6))));
}

// A long answer is read once: later sends of the conversation read only their new messages,
// also when the answer was read ahead of them (as the panel does once an answer is finished).
TEST(HistoryCutMemo, ReadsALongAnswerOnceAcrossSends) {
  const QString answer = filler(500'000, u'a');
  QList<LlmMessage> history = {LlmMessage::user("写很多"), LlmMessage::assistant(answer)};
  HistoryCutMemo memo;
  memo.learn(history);
  const qint64 afterAnswer = memo.charactersRead();
  EXPECT_GE(afterAnswer, answer.size());

  history.append(LlmMessage::user("下一个问题"));
  const QList<LlmMessage> first = prepareInitialMessages(history, "P", &memo);
  history.append(LlmMessage::assistant("好的"));
  history.append(LlmMessage::user("再下一个"));
  const QList<LlmMessage> second = prepareInitialMessages(history, "P", &memo);
  EXPECT_EQ(memo.charactersRead() - afterAnswer, 5 + 2 + 4);
  EXPECT_EQ(first.back().content, "下一个问题");
  EXPECT_EQ(second[0].content, prepareInitialMessages(history, "P")[0].content);
}

TEST(AgentMemoryLines, LatestParsableObjectWins) {
  struct Case {
    const char* text;
    std::optional<Json> expected;
  } cases[] = {
      {"回答\nAGENT_MEMORY_JSON: {\"type\":\"file_candidates\",\"n\":1}\n"
       "AGENT_MEMORY_JSON: {\"type\":\"x\",\"n\":2}",
       Json::parse(R"({"type":"x","n":2})")},
      {"AGENT_MEMORY_JSON: {\"n\":1}\n- 打开：完成\nAGENT_MEMORY_JSON: {\"n\":2,",
       Json::parse(R"({"n":1})")},
      {"AGENT_MEMORY_JSON: {\"n\":1}\r\nAGENT_MEMORY_JSON: [1,2]\r\nAGENT_MEMORY_JSON:   ",
       Json::parse(R"({"n":1})")},
      {"前缀 AGENT_MEMORY_JSON:{\"n\":3}  ", Json::parse(R"({"n":3})")},
      {"没有记忆", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_latestAgentMemoryJson(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
}

TEST(AgentMemoryLines, OnlyAssistantAnswersAreBelieved) {
  const QString text = QStringLiteral("AGENT_MEMORY_JSON: {\"type\":\"file_candidates\"}");
  EXPECT_TRUE(_latestAgentMemoryJson(LlmMessage::assistant(text)));
  EXPECT_FALSE(_latestAgentMemoryJson(LlmMessage::user(text)));
  EXPECT_FALSE(_latestAgentMemoryJson(LlmMessage::tool(text, QStringLiteral("1"))));
  EXPECT_FALSE(_latestAgentMemoryJson(LlmMessage::system(text)));
}
