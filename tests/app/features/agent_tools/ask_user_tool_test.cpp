// ask_user: the request the chat panel's card receives (options cleaned and cut to four, the
// free answer always possible without options), the answer the model reads, and the texts for
// a question that went unanswered or could not be shown.
#include "features/agent_tools/ask_user_tool.h"
#include "tool_fixture.h"

#include <QPromise>

#include <memory>

using namespace terrakit;
using namespace terrakit::test;

namespace {

const QString kUnanswered = QStringLiteral(
    "用户未回答该问题。不要重复追问同一问题；可换个说法说明为什么需要这个信息，或按最合理的默认方"
    "案继续并说明假设。");

class AskUser : public ToolFixture {
protected:
  // The card answers `answer` at once and keeps what it was asked.
  void answerWith(std::optional<QString> answer) {
    context.askUser = [this, answer](const AskUserRequest& request) {
      asked.push_back(request);
      return QtFuture::makeReadyFuture(answer);
    };
  }
  std::vector<AskUserRequest> asked;
};

TEST_F(AskUser, OptionsAreTrimmedDeduplicatedAndCutToFour) {
  answerWith(QStringLiteral("  B  "));
  const ToolResult r = call("ask_user", Json{{"question", " 用哪个图层？ "},
                                             {"options", {" A ", "A", "", "B", "C", "D", "E"}},
                                             {"allow_custom", false}});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].question, QStringLiteral("用哪个图层？"));
  EXPECT_EQ(asked[0].options, (QStringList{"A", "B", "C", "D"}));
  EXPECT_FALSE(asked[0].allowCustomAnswer);
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("用户的回答：B"));
  EXPECT_EQ(r.data, (Json{{"question", "用哪个图层？"}, {"answer", "B"}}));
}

TEST_F(AskUser, AFreeAnswerIsAllowedUnlessOptionsStandInForIt) {
  struct Case {
    Json args;
    bool allowCustom;
  };
  const Case cases[] = {
      {Json{{"allow_custom", false}}, true},  // no options: the field is shown anyway
      {Json{{"allow_custom", false}, {"options", {" ", ""}}}, true},
      {Json{{"options", {"是", "否"}}}, true},
      {Json{{"allow_custom", true}, {"options", {"是"}}}, true},
      {Json{{"allow_custom", false}, {"options", {"是"}}}, false},
  };
  answerWith(QStringLiteral("是"));
  for (const Case& c : cases) {
    Json args = c.args;
    args["question"] = "继续吗？";
    asked.clear();
    EXPECT_EQ(call("ask_user", args).status, ToolExecutionStatus::success);
    ASSERT_EQ(asked.size(), 1u) << args.dump();
    EXPECT_EQ(asked[0].allowCustomAnswer, c.allowCustom) << args.dump();
  }
}

TEST_F(AskUser, SkippedBlankOrUnshownQuestions) {
  for (const std::optional<QString>& answer :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \t "))}) {
    answerWith(answer);
    const ToolResult r = call("ask_user", Json{{"question", "面积单位？"}});
    EXPECT_EQ(r.status, ToolExecutionStatus::failure);
    EXPECT_EQ(r.summary, kUnanswered);
  }
  // The run waits on the card until it is answered.
  auto pending = std::make_shared<QPromise<std::optional<QString>>>();
  context.askUser = [pending](const AskUserRequest&) {
    pending->start();
    return pending->future();
  };
  const QFuture<ToolResult> waiting =
      registry.dispatch("ask_user", Json{{"question", "面积单位？"}}, context);
  EXPECT_FALSE(waiting.isFinished());
  pending->addResult(std::optional<QString>(QStringLiteral("亩")));
  pending->finish();
  settle(waiting);
  EXPECT_EQ(waiting.result().summary, QStringLiteral("用户的回答：亩"));

  EXPECT_EQ(call("ask_user", Json{{"question", "  "}}).summary,
            QStringLiteral("请提供要向用户提出的问题。"));
  context.askUser = nullptr;
  EXPECT_EQ(call("ask_user", Json{{"question", "面积单位？"}}).summary,
            QStringLiteral("当前界面不支持弹出选项卡，请直接在回复中用文字向用户提问。"));
}

}  // namespace
