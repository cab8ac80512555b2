/*
 * Covers two ways of shrinking a conversation. compactMessages shortens old tool results and
 * assistant texts in place and asks nobody. ContextCompactor plans a split, asks for a summary of
 * the conversation and puts it between the first user message and the recent tail; a stop, a
 * timeout, a failed request or an unusable text gives an empty optional instead. Most of these
 * tests answer by hand through FakeSummarizer and move a ManualClock, so the time limit needs no
 * real waiting. The last ones use a real client against a loopback server.
 */
#include "core/agent/context_compaction.h"

#include "core/agent/context_budget.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

LlmToolCall call(const QString& id, const QString& name, const QString& args = "{}") {
  return LlmToolCall{id, name, args};
}

QString filler(int n, QChar c = u'x') { return QString(n, c); }

// Images are compared by number, not by content; the other parts by value.
bool sameMessage(const LlmMessage& a, const LlmMessage& b) {
  if (a.role != b.role || a.content != b.content || a.toolCallId != b.toolCallId ||
      a.name != b.name || a.images.size() != b.images.size() ||
      a.toolCalls.size() != b.toolCalls.size())
    return false;
  for (qsizetype i = 0; i < a.toolCalls.size(); ++i) {
    if (a.toolCalls[i].id != b.toolCalls[i].id || a.toolCalls[i].name != b.toolCalls[i].name ||
        a.toolCalls[i].arguments != b.toolCalls[i].arguments)
      return false;
  }
  return true;
}

// The size check leaves the helper on a mismatch, so the loop never indexes past the shorter list.
void expectSameList(const QList<LlmMessage>& a, const QList<LlmMessage>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (qsizetype i = 0; i < a.size(); ++i) EXPECT_TRUE(sameMessage(a[i], b[i])) << "message " << i;
}

// system, user, then (assistant with a call, its tool result) pairs, then a closing user turn.
QList<LlmMessage> conversation(int pairs, int toolChars, int assistantChars = 10) {
  // Gives 2 + 2 × pairs messages, ending with a tool result when there are pairs; a caller that
  // needs a last user turn appends it. The image adds 1,500 to the estimate.
  QList<LlmMessage> list{LlmMessage::system("系统"),
                         LlmMessage::user("第一个请求", {LlmImage{"png", "image/png"}})};
  for (int i = 0; i < pairs; ++i) {
    // The shared id ties a tool result to the call that asked for it.
    const QString id = QStringLiteral("c%1").arg(i);
    list.append(LlmMessage::assistant(filler(assistantChars, u'a'), {call(id, "query")}));
    list.append(LlmMessage::tool(filler(toolChars, u't'), id, QStringLiteral("query")));
  }
  return list;
}

}  // namespace

TEST(ContextEstimate, CountsTextCallsAndImages) {
  const LlmImage image{"x", "image/png"};
  // An image counts 1,500 and a call counts its name, its arguments and 16 more. The first call
  // gives 3 + 7 + 16 = 26, the second 1 + 0 + 16 = 17. The name and call id of a tool result are
  // not counted, so the last case is 5 + 1.
  struct Case {
    QList<LlmMessage> messages;
    int chars;
  } cases[] = {
      {{}, 0},
      {{LlmMessage::user("图层图层")}, 4},
      {{LlmMessage::user("ab", {image, image})}, 2 + 3000},
      {{LlmMessage::assistant("ok", {call("1", "abc", "{\"a\":1}"), call("2", "d", "")})},
       2 + (3 + 7 + 16) + (1 + 0 + 16)},
      {{LlmMessage::tool("12345", "1", QStringLiteral("name")), LlmMessage::system("s")}, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(estimateContextChars(c.messages), c.chars);
}

TEST(ContextMechanical, TruncationNoteCarriesCountsAndReference) {
  const QString text = filler(700, u'工');
  EXPECT_EQ(_truncateForCompaction(text, 700), text);
  // 120 characters of the limit are set aside for the note, so a limit of 500 keeps 380.
  const QString cut = _truncateForCompaction(text, 500);
  // The reference is the hash of the uncut text, filed under system-prompt even though these texts
  // come from other roles.
  const QString expected =
      filler(380, u'工') + QStringLiteral("\n…（上下文已压缩：总计 700 字，纳入 380 字；引用：") +
      _stableReference(QStringLiteral("system-prompt"), text) + QStringLiteral("）");
  EXPECT_EQ(cut, expected);
  // Below the note's own size nothing of the text is kept.
  EXPECT_TRUE(_truncateForCompaction(filler(200), 100)
                  .startsWith(QStringLiteral("\n…（上下文已压缩：总计 200 字，纳入 0 字")));
}

TEST(ContextMechanical, ShortListsAndListsWithinTheWindowStayAsTheyAre) {
  // Seven messages, each far over the limits: no more than keepRecent + 1, so untouched.
  QList<LlmMessage> seven = conversation(2, 40'000);
  seven.append(LlmMessage::user("u"));
  ASSERT_EQ(seven.size(), 7);
  expectSameList(compactMessages(seven), seven);

  // Many messages, but within 60,000 characters.
  const QList<LlmMessage> small = conversation(10, 2000);
  // The 22 messages count 21,837: 10 × (10 + 2,000 + 23) for the pairs, 7 for the first two texts
  // and 1,500 for the image.
  ASSERT_LE(estimateContextChars(small), 60'000);
  expectSameList(compactMessages(small), small);
}

TEST(ContextMechanical, ShortensOnlyOldToolResultsAndAssistantTexts) {
  QList<LlmMessage> list = conversation(10, 700, 1200);
  // This message also lifts the list over 60,000. The ten pairs alone count 19,230 and would leave
  // it untouched.
  list[1].content = filler(70'000, u'u');  // a huge first user message stays whole
  list.append(LlmMessage::system(filler(2000, u's')));
  list.append(LlmMessage::user(filler(3000, u'v')));
  list.append(LlmMessage::assistant(filler(1200, u'a'), {call("z", "q")}));
  list.append(LlmMessage::tool(filler(700, u't'), QStringLiteral("z"), QStringLiteral("q")));
  ASSERT_GT(estimateContextChars(list), 60'000);

  const QList<LlmMessage> out = compactMessages(list);
  ASSERT_EQ(out.size(), list.size());
  // 6 is the default of keepRecent. The list has 26 messages, so 20 to 25 are protected and the
  // long texts in 2 to 19 are rewritten.
  const qsizetype recentStart = list.size() - 6;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const LlmMessage& before = list[i];
    const LlmMessage& after = out[i];
    // Both conditions must hold: the message is old and its role has a limit that it exceeds.
    // System and user messages have none.
    const bool rewritten =
        i < recentStart && ((before.role == "tool" && before.content.size() > 500) ||
                            (before.role == "assistant" && before.content.size() > 1000));
    if (!rewritten) {
      EXPECT_TRUE(sameMessage(before, after)) << i;
      continue;
    }
    EXPECT_EQ(after.role, before.role) << i;
    if (before.role == "tool") {
      EXPECT_EQ(after.content, _truncateForCompaction(before.content, 500));
      EXPECT_TRUE(after.content.startsWith(
          filler(380, u't') +
          QStringLiteral(
              "\n…（上下文已压缩：总计 700 字，纳入 380 字；引用：context://system-prompt/")));
      EXPECT_EQ(after.toolCallId, before.toolCallId);
      EXPECT_EQ(after.name, before.name);
    } else {
      EXPECT_EQ(after.content, _truncateForCompaction(before.content, 1000));
      // The calls must survive the shortening of the text, or the tool result that follows would
      // answer a call that is no longer there.
      ASSERT_EQ(after.toolCalls.size(), 1);
      EXPECT_EQ(after.toolCalls[0].id, before.toolCalls[0].id);
    }
  }
  // The input list itself is never changed.
  EXPECT_EQ(list[2].content.size(), 1200);
  // Named limits apply as given.
  const QList<LlmMessage> tight =
      compactMessages(list, {.keepRecent = 4, .textChars = 800, .toolChars = 400});
  // Message 3 is a tool result and message 2 an assistant text: 400 - 120 = 280 and 800 - 120 =
  // 680 characters stay.
  EXPECT_TRUE(tight[3].content.startsWith(filler(280, u't') + u'\n'));
  EXPECT_TRUE(tight[2].content.startsWith(filler(680, u'a') + u'\n'));
}

TEST(ContextCompactorPlan, SplitNeedsRoomAndNeverStartsTheTailOnAToolResult) {
  // Planning asks for no summary, so an empty function will do.
  const ContextCompactor compactor({});
  // The plan is the index of the first user message and the index where the tail starts. The tail
  // is the last four messages, moved back while it would begin with a tool result: with 11
  // messages it starts at 7, a tool result, and goes back to 6. In the fourth case it goes back
  // from 3 to 2, directly after the user message, so nothing is left to summarise.
  struct Case {
    QStringList roles;
    std::optional<std::pair<int, int>> plan;
  } cases[] = {
      {{"system", "assistant", "tool", "assistant", "tool", "assistant", "tool"}, std::nullopt},
      {{"system", "user", "assistant", "tool", "assistant", "tool", "user", "assistant"},
       std::make_pair(1, 4)},
      // The last four are tool results of one assistant turn: the tail starts at that turn.
      {{"system", "user", "assistant", "tool", "assistant", "tool", "assistant", "tool", "tool",
        "tool", "tool"},
       std::make_pair(1, 6)},
      {{"system", "user", "assistant", "tool", "tool", "user", "assistant"}, std::nullopt},
      {{"user", "assistant"}, std::nullopt},
  };
  for (const Case& c : cases) {
    QList<LlmMessage> list;
    for (const QString& role : c.roles) {
      LlmMessage m;
      m.role = role;
      list.append(m);
    }
    EXPECT_EQ(compactor._splitPlan(list), c.plan) << c.roles.join(",").toStdString();
  }
}

TEST(ContextCompactorPlan, ShouldCompactNeedsTwelveMessagesAndMoreThan51000) {
  const ContextCompactor compactor({});
  // 11 messages, however large: never.
  QList<LlmMessage> eleven = conversation(4, 30'000);
  eleven.append(LlmMessage::user("u"));
  ASSERT_EQ(eleven.size(), 11);
  EXPECT_FALSE(compactor.shouldCompact(eleven));

  QList<LlmMessage> twelve = conversation(5, 0);
  ASSERT_EQ(twelve.size(), 12);
  // The first tool result is still empty, so filling it with the difference brings the total to
  // exactly 51,000. One more character then crosses the limit, which is itself still allowed.
  const int base = estimateContextChars(twelve);
  twelve[3].content = filler(51'000 - base);  // exactly 51,000
  EXPECT_EQ(estimateContextChars(twelve), 51'000);
  EXPECT_FALSE(compactor.shouldCompact(twelve));
  twelve[3].content += u'x';
  EXPECT_TRUE(compactor.shouldCompact(twelve));
}

namespace {

// A summary request that the test answers by hand, remembering what it was asked and the token
// it was given.
struct FakeSummarizer {
  int calls = 0;
  QList<LlmMessage> lastRequest;
  AgentCancellationToken lastToken;
  Completer<QString> answer;
  bool aborted = false;

  // The function captures this, so the fake must outlive every compaction that uses it. Calling it
  // again replaces the remembered request, token and answer.
  ContextCompactor::Summarize fn() {
    return [this](const QList<LlmMessage>& request, const AgentCancellationToken& token) {
      ++calls;
      lastRequest = request;
      lastToken = token;
      answer = Completer<QString>();
      // Plays the part of a request that ends when its token is cancelled. The listener holds its
      // own copy of the completer, so a later call that replaces answer does not redirect it.
      token.addCancellationListener([this, a = answer] {
        aborted = true;
        a.fail(std::make_exception_ptr(std::runtime_error("aborted")));
      });
      return answer.future();
    };
  }
};

// Twelve messages, well over 51,000 characters, the last two a call and its result.
QList<LlmMessage> longRun() {
  // Counts 61,672 by the estimate: 5 × (10 + 12,000 + 23) for the pairs and 1,507 for the first
  // two messages.
  QList<LlmMessage> list = conversation(5, 12'000);
  return list;
}

std::optional<QList<LlmMessage>> waitFor(const QFuture<std::optional<QList<LlmMessage>>>& f) {
  // ASSERT needs a function that returns void, hence the inner lambda. After a timeout the test is
  // marked as failed, but the code here goes on to read the future.
  [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs)); }();
  // Folds two cases into one empty answer: a future without a usable result and a compaction that
  // gave nothing.
  return resultOf(f).value_or(std::nullopt);
}

const QString kSummaryHeader =
    QStringLiteral("【上下文摘要】以下是本次对话较早部分的压缩摘要，原始消息已省略：\n");

}  // namespace

TEST(ContextCompactorCompact, ReplacesTheMiddleByTheSummary) {
  ManualClock clock;
  FakeSummarizer fake;
  const ContextCompactor compactor(fake.fn(), &clock);
  const QList<LlmMessage> messages = longRun();
  ASSERT_TRUE(compactor.shouldCompact(messages));

  // The spaces around the state text must be gone in the message checked below.
  auto f = compactor.compact(messages, QStringLiteral("  当前图层 2 个\n活动图层：A  "));
  // No events were handled since the call, so the request is made inside compact() itself.
  ASSERT_EQ(fake.calls, 1);
  // The request: the whole conversation and the summary instruction.
  ASSERT_EQ(fake.lastRequest.size(), messages.size() + 1);
  EXPECT_EQ(fake.lastRequest.back().role, "user");
  EXPECT_TRUE(fake.lastRequest.back().content.startsWith(
      QStringLiteral("请把到目前为止的对话总结成一份任务摘要。")));
  EXPECT_TRUE(fake.lastRequest.back().content.endsWith(QStringLiteral(
      "\n5. "
      "尚未完成的事项与下一步计划。\n直接输出摘要正文，不要执行任何操作、不要输出多余的解释。")));

  const QString summary = filler(200, u'摘');
  // The blanks around the summary are trimmed too, before the header goes in front.
  fake.answer.complete(QStringLiteral("\n  ") + summary + QStringLiteral("  \n"));
  const auto out = waitFor(f);
  ASSERT_TRUE(out);
  // system, first user text (no image), the summary, then the tail from index 8.
  ASSERT_EQ(out->size(), 3 + (messages.size() - 8));
  EXPECT_TRUE(sameMessage((*out)[0], messages[0]));
  EXPECT_EQ((*out)[1].role, "user");
  EXPECT_EQ((*out)[1].content, messages[1].content);
  EXPECT_TRUE((*out)[1].images.isEmpty());
  EXPECT_EQ((*out)[2].role, "assistant");
  EXPECT_EQ((*out)[2].content, kSummaryHeader + summary +
                                   QStringLiteral("\n\n【当前状态】\n当前图层 2 个\n活动图层：A"));
  for (qsizetype i = 8; i < messages.size(); ++i)
    EXPECT_TRUE(sameMessage((*out)[3 + i - 8], messages[i]));
  EXPECT_EQ(clock.pendingCount(), 0);  // the time limit is let go
  EXPECT_FALSE(fake.aborted);
}

TEST(ContextCompactorCompact, SummaryTextsAcceptedCutOrRejected) {
  // The length is judged after trimming: 119 characters are too few even with six spaces around
  // them, and 120 are enough. The refusals are long enough to pass, so their opening words alone
  // reject them, in either letter case. Above 4,000 characters a text is cut and gets an ellipsis;
  // at exactly 4,000 it stays as it is.
  struct Case {
    QString answer;
    std::optional<QString> summary;  // none: rejected
  } cases[] = {
      {filler(119, u'总'), std::nullopt},
      {QStringLiteral("   ") + filler(119, u'总') + QStringLiteral("   "), std::nullopt},
      {filler(120, u'总'), filler(120, u'总')},
      {QStringLiteral("Sorry, ") + filler(200), std::nullopt},
      {QStringLiteral("SORRY ") + filler(200), std::nullopt},
      {QStringLiteral("抱歉，") + filler(200), std::nullopt},
      {QStringLiteral("I can't ") + filler(200), std::nullopt},
      {QStringLiteral("无法") + filler(200), std::nullopt},
      {filler(4001, u'长'), filler(4000, u'长') + QStringLiteral("…")},
      {filler(4000, u'长'), filler(4000, u'长')},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeSummarizer fake;
    const ContextCompactor compactor(fake.fn(), &clock);
    auto f = compactor.compact(longRun(), QString());
    fake.answer.complete(c.answer);
    const auto out = waitFor(f);
    ASSERT_EQ(out.has_value(), c.summary.has_value()) << c.answer.left(20).toStdString();
    if (out) {
      // The state passed in was empty, so no section for it follows the summary.
      EXPECT_EQ((*out)[2].content, kSummaryHeader + *c.summary);
    }
  }
}

TEST(ContextCompactorCompact, GivesUpAndAbortsAfterTwentySeconds) {
  ManualClock clock;
  FakeSummarizer fake;
  const ContextCompactor compactor(fake.fn(), &clock);
  auto f = compactor.compact(longRun(), QString());
  // One millisecond before the limit nothing may have happened; events are handled so that an
  // early end would show.
  clock.advance(19'999);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.isFinished());
  EXPECT_FALSE(fake.lastToken.isCancellationRequested());
  clock.advance(1);
  EXPECT_FALSE(waitFor(f));
  // No token was passed to compact(), yet the request's token is cancelled: the compactor gives
  // the request one that it can cancel itself when time runs out.
  EXPECT_TRUE(fake.lastToken.isCancellationRequested());
  EXPECT_TRUE(fake.aborted);
  // A late answer changes nothing.
  fake.answer.complete(filler(300));
  QCoreApplication::processEvents();
  // 300 characters would be accepted as a summary, so it is the earlier end that keeps the result
  // empty.
  EXPECT_FALSE(resultOf(f).value_or(std::nullopt));
}

TEST(ContextCompactorCompact, TheRunsStopAbortsTheRequest) {
  ManualClock clock;
  FakeSummarizer fake;
  const ContextCompactor compactor(fake.fn(), &clock);
  AgentCancellationController stop;
  auto f = compactor.compact(longRun(), QString(), stop.token());
  ASSERT_EQ(fake.calls, 1);
  // The caller's stop reaches the request through its token, long before the time limit.
  stop.cancel();
  EXPECT_FALSE(waitFor(f));
  EXPECT_TRUE(fake.aborted);
  // The time limit must be let go on this path as well, or its timer would still be waiting on the
  // clock.
  EXPECT_EQ(clock.pendingCount(), 0);

  // Already stopped: nothing is asked.
  FakeSummarizer idle;
  const ContextCompactor second(idle.fn(), &clock);
  EXPECT_FALSE(waitFor(second.compact(longRun(), QString(), stop.token())));
  EXPECT_EQ(idle.calls, 0);
}

TEST(ContextCompactorCompact, FailuresAndMissingSplitsGiveNothing) {
  ManualClock clock;
  FakeSummarizer fake;
  const ContextCompactor compactor(fake.fn(), &clock);
  auto failed = compactor.compact(longRun(), QString());
  fake.answer.fail(std::make_exception_ptr(std::runtime_error("HTTP 500")));
  EXPECT_FALSE(waitFor(failed));

  QList<LlmMessage> noUser = longRun();
  // Takes away the user message. The split has nowhere to begin, and the count of calls shows that
  // this is found before a summary is asked for.
  noUser.removeAt(1);
  EXPECT_FALSE(waitFor(compactor.compact(noUser, QString())));
  EXPECT_EQ(fake.calls, 1);

  // Throws instead of returning a future, so compact() has to turn the exception into an empty
  // result; otherwise it would escape to the caller.
  const ContextCompactor throwing(
      [](const QList<LlmMessage>&, const AgentCancellationToken&) -> QFuture<QString> {
        throw std::runtime_error("no client");
      },
      &clock);
  EXPECT_FALSE(waitFor(throwing.compact(longRun(), QString())));
  EXPECT_EQ(clock.pendingCount(), 0);
}

namespace {

// A compactor on a real client whose AI service is a loopback peer.
struct ServiceCompaction {
  test::LoopbackHttpServer server;
  ManualClock clock;
  MsgApiConfig config;
  LlmModel model{QStringLiteral("qwen-plus"), QStringLiteral("通义千问"), /*supportsVision=*/true};
  // Declared last and so destroyed first: the client holds pointers to the config and the clock
  // above.
  std::unique_ptr<LlmClient> client;

  ServiceCompaction() {
    config.baseUrl = server.baseUrl();
    LlmClientLimits limits;
    // The client's own limits and the compaction's run on the same manual clock, so an advance
    // moves both.
    limits.clock = &clock;
    client =
        std::make_unique<LlmClient>([] { return QStringLiteral("t"); }, nullptr, &config, limits);
  }
};

}  // namespace

TEST(ContextCompactorService, SummaryComesFromOneWholeAnswer) {
  ServiceCompaction s;
  // 150 characters, above the minimum of 120.
  const std::string summary(150, 's');
  s.server.route(
      "/ai/chat/completions",
      {200, "application/json",
       QByteArray::fromStdString(R"({"choices":[{"message":{"content":")" + summary + R"("}}]})")});
  const auto out = waitFor(_compactorFor(s.client.get(), s.model, &s.clock).compact(longRun(), {}));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[2].content, kSummaryHeader + QString::fromStdString(summary));
  // A single request is made, and its body names the model that was handed to the compactor.
  ASSERT_EQ(s.server.requests().size(), 1);
  EXPECT_TRUE(s.server.requests()[0].body.contains("qwen-plus"));
}

TEST(ContextCompactorService, AStalledSummaryIsAbortedAfterTwentySeconds) {
  ServiceCompaction s;
  s.server.route("/ai/chat/completions", {200, "application/json", {}, /*stall=*/true});
  // The compactor is a temporary that is gone after this statement, so the pending compaction has
  // to carry on without it.
  auto f = _compactorFor(s.client.get(), s.model, &s.clock).compact(longRun(), {});
  // The clock may move only after the request has reached the server; otherwise the limit could
  // end the compaction before there is a connection to close.
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.requests().size() == 1; }, test::kHangGuardMs));
  s.clock.advance(20'000);
  EXPECT_FALSE(waitFor(f));
  // The connection is closed by the client, not left to run to the 60 s answer limit.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return s.server.closedConnections() == 1; }, test::kHangGuardMs));
}
