/*
 * Checks when the latest exchange of a chat counts as a failed action, what the resulting record
 * looks like as JSON, and how a store appends it to a file. The first two tests work on values
 * built in memory: messages and tool traces go in, and a scenario or nothing comes out. The store
 * test runs the same judgement through a folder on disk, and waits for each returned future to
 * settle before it reads the result or the file.
 */
#include "features/ai_chat/agent_failure_capture.h"

#include "core/app_clock.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/chat_history.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

ChatMessage user(const QString& text) { return ChatMessage(text, ChatRole::user); }
ChatMessage reply(const QString& text, QList<ToolTrace> tools = {}) {
  return ChatMessage(text, ChatRole::assistant, {}, false, {}, std::nullopt, std::move(tools));
}
ToolTrace step(const QString& name, std::optional<bool> ok, const QString& summary = {}) {
  // The arguments are padded with blanks on purpose: the expected JSON below holds them trimmed.
  // An empty `ok` stands beside true and false as a third state, which must not count as a
  // failure.
  ToolTrace t;
  t.callId = name;
  t.name = name;
  t.label = toolStepLabel(name);
  t.args = QStringLiteral(" {\"layer\":\"a\"} ");
  t.summary = summary;
  t.ok = ok;
  return t;
}

TEST(AgentFailureCapture, JudgesTheLatestExchange) {
  const QString hide = QStringLiteral(" 隐藏图层a ");
  // The failed step is not enough by itself. This user text asks what a field means, whereas the
  // same failed zoom_to is captured in the store test, where the user asks to show layers.
  EXPECT_FALSE(captureLatestAgentFailureScenario(
      {user(QStringLiteral("这个字段是什么意思")), reply("x", {step("zoom_to", false)})}));
  EXPECT_FALSE(captureLatestAgentFailureScenario({user(hide)}));
  EXPECT_FALSE(captureLatestAgentFailureScenario({reply("x", {step("zoom_to", false)})}));
  // A reply that says the action was not completed does not outweigh a step that succeeded.
  EXPECT_FALSE(captureLatestAgentFailureScenario(
      {user(hide), reply(QStringLiteral("操作未完成"), {step("zoom_to", true)})}));
  EXPECT_FALSE(captureLatestAgentFailureScenario({user(hide), reply(QStringLiteral("好的"))}));

  // Of the three steps only the one with `ok` false is listed: the succeeded one and the one
  // without an outcome are left out.
  const auto failed = captureLatestAgentFailureScenario(
      {user(hide),
       reply(QStringLiteral(" 部分失败 "),
             {step("zoom_to", true), step("show_only_layer", false, QStringLiteral(" 找不到 ")),
              step("fit_all", std::nullopt)})});
  ASSERT_TRUE(failed);
  const Json json = failed->toJson();
  EXPECT_EQ(json,
            Json::parse(R"({"kind":"toolFailed","user_text":"隐藏图层a","assistant_text":"部分失败",
      "failed_tools":[{"name":"show_only_layer","label":"只显示图层","summary":"找不到",
      "args":"{\"layer\":\"a\"}"}]})"));

  QList<ToolTrace> refused;
  applyBlockedToolTrace(refused, Json::object(), "c1", toolStepLabel("remove_layer"),
                        "remove_layer");
  // The last question has no reply yet, so the judgement goes back to the exchange before it, the
  // one with the refused removal.
  const auto blocked = captureLatestAgentFailureScenario({user(QStringLiteral("删除图层a")),
                                                          reply(QStringLiteral("已取消"), refused),
                                                          user(QStringLiteral("还在吗"))});
  ASSERT_TRUE(blocked);
  const Json evidence = blocked->toJson()["failed_tools"][0];
  EXPECT_EQ(evidence["blocked"], true);
  EXPECT_EQ(evidence["summary"], "用户未确认，已取消");

  // No step was traced here, so the reply's own wording makes the case, and failed_tools is left
  // out instead of being written empty.
  const auto nothing = captureLatestAgentFailureScenario(
      {user(QStringLiteral("打开文件")),
       reply(QStringLiteral("我刚才没有实际执行这个操作，请重新发送。"))});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->kind, AgentFailureScenarioKind::noToolAction);
  EXPECT_EQ(nothing->toJson()["kind"], "noToolAction");
  EXPECT_FALSE(nothing->toJson().contains("failed_tools"));
}

TEST(AgentFailureCapture, RecordsTheCaptureTimeInUtc) {
  const qint64 ms = 1'767'225'600'123;  // 2026-01-01T00:00:00.123Z
  AgentFailureCaptureRecord record{{QDateTime::fromMSecsSinceEpoch(ms), 0}, {}, {}, {}};
  record.scenario.userText = "x";
  Json json = record.toJson();
  EXPECT_EQ(json["captured_at"], "2026-01-01T00:00:00.123Z");
  // The empty conversation and model ids are omitted, which leaves captured_at and scenario.
  EXPECT_EQ(json.size(), 2u);
  // The microseconds are kept apart from the QDateTime, which holds milliseconds only: .123 and 45
  // are written together as .123045.
  record.capturedAt.micros = 45;
  record.conversationId = "c1";
  record.modelId = "m";
  json = record.toJson();
  EXPECT_EQ(json["captured_at"], "2026-01-01T00:00:00.123045Z");
  EXPECT_EQ(json.begin().key(), "captured_at");
  EXPECT_EQ(json["conversation_id"], "c1");
  EXPECT_EQ(json["model_id"], "m");
  EXPECT_EQ(std::prev(json.end()).key(), "scenario");
}

TEST(AgentFailureCaptureStore, AppendsLinesAndRecreatesAMissingFolder) {
  test::TempDir tmp;
  ManualClock clock;
  const QString folder = tmp.file("agent-failures");
  AgentFailureCaptureStore store([&] { return folder; }, &clock);
  const QString file = QDir(folder).filePath(AgentFailureCaptureStore::kFileName);

  // An exchange without a failure must not even create the folder.
  auto none = store.appendLatestIfAny({user(QStringLiteral("你好")), reply("x")}, "c1", "m");
  test::settle(none);
  EXPECT_FALSE(none.result());
  EXPECT_FALSE(QFile::exists(folder));

  const QList<ChatMessage> failed{user(QStringLiteral("显示图层")),
                                  reply("x", {step("zoom_to", false)})};
  auto first = store.appendLatestIfAny(failed, "c1", "m");
  test::settle(first);
  ASSERT_TRUE(first.result());
  // Removing the folder takes the first record with it, so the single line read below proves that
  // the second append made both folder and file again.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  auto second = store.appendLatestIfAny(failed, "c2", QString());
  test::settle(second);
  ASSERT_TRUE(second.result());

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_EQ(lines.size(), 2);  // one record and the final line feed
  EXPECT_TRUE(lines[1].isEmpty());
  const Json record = Json::parse(lines[0].toStdString());
  EXPECT_EQ(record["conversation_id"], "c2");
  EXPECT_FALSE(record.contains("model_id"));
  EXPECT_TRUE(record["captured_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(record["scenario"]["kind"], "toolFailed");

  // A folder that cannot be made swallows the capture.
  QFile blocker(tmp.file("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A plain file stands where the parent folder would have to be, so the folder cannot be created.
  AgentFailureCaptureStore broken([&] { return tmp.file("file/sub"); }, &clock);
  auto lost = broken.appendLatestIfAny(failed, "c1", "m");
  test::settle(lost);
  EXPECT_FALSE(lost.result());
}

}  // namespace
}  // namespace terrakit
