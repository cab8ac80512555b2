/*
 * Puts one question of the model to the user and turns the reply into a tool result. execute()
 * checks the question and the askUser callback, builds an AskUserRequest with the options cleaned
 * by _options(), and chains a continuation on the future the callback returns. That continuation
 * maps a typed or chosen answer to success, and a skipped, empty or cancelled one to the
 * kUnanswered failure.
 */
#include "features/agent_tools/ask_user_tool.h"

#include "core/agent/tool_registry.h"
#include "features/agent_tools/tool_args.h"

#include <memory>

namespace terrakit {

namespace ask_user_tool {

// The limit of four counts the options kept, not the items read, so skipped items take no place:
// ["a", " a ", "", "b", "c", "d", "e"] gives a, b, c, d.
QStringList _options(const Json& args) {
  QStringList out;
  const Json* list = jsonField(args, "options");
  if (!list || !list->is_array()) return out;
  for (const Json& item : *list) {
    const QString text =
        (item.is_string() ? fromStd(item.get<std::string>()) : fromStd(item.dump())).trimmed();
    // The comparison runs on the trimmed text, so two options that differ in outer spaces alone
    // count as one.
    if (text.isEmpty() || out.contains(text)) continue;
    out << text;
    if (out.size() == 4) break;
  }
  return out;
}

}  // namespace ask_user_tool

namespace {

using tool_args::ready;

// Sent to the model as the failure text, so it also steers the next step: do not ask again, but
// explain the need or go on with a stated default.
const QString kUnanswered = QStringLiteral(
    "用户未回答该问题。不要重复追问同一问题；可换个说法说明为什么需要这个信息，或按最合理的默认方"
    "案继续并说明假设。");

class AskUserTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("ask_user"); }
  QString description() const override {
    return QStringLiteral(
        "当缺少继续执行所需的关键信息（如目标图层、字段、筛选条件、输出方式），且无法从当前地图状"
        "态或对话上下文推断时，向用户提出一个澄清问题，可附带 2~4 "
        "个候选选项供用户点击选择。能推断就不要问；一次只问一个问题；用户未回答时不要重复追问。");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{
            {"question", tool_args::property("string", "要向用户提出的问题（业务语言，简短明确）")},
            {"options", Json{{"type", "array"},
                             {"items", {{"type", "string"}}},
                             {"description", "候选选项（2~4 个，简短；可省略表示自由回答）"}}},
            {"allow_custom",
             tool_args::property("boolean", "是否允许用户自由输入答案（默认 true）")}},
        {"question"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString question = tool_args::text(args, "question").trimmed();
    if (question.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("请提供要向用户提出的问题。")));
    // Without a callback there is no card to show, so the model is told to ask in its reply
    // instead.
    if (!context.askUser)
      return ready(ToolResult::failure(
          QStringLiteral("当前界面不支持弹出选项卡，请直接在回复中用文字向用户提问。")));
    AskUserRequest request;
    request.question = question;
    request.options = ask_user_tool::_options(args);
    // A question without options can always be answered freely.
    request.allowCustomAnswer =
        tool_args::strictBool(args, "allow_custom") != false || request.options.isEmpty();
    // The continuation takes the future itself, not its value, so it also runs when the card's
    // future was cancelled or failed. It captures the question by value because execute() has
    // returned by the time the answer comes.
    return context.askUser(request).then(
        QtFuture::Launch::Sync, [question](QFuture<std::optional<QString>> asked) {
          asked.waitForFinished();  // rethrows what the card's side threw
          // A card torn down without an answer counts as skipped.
          const std::optional<QString> answer =
              asked.isCanceled() || asked.resultCount() < 1 ? std::nullopt : asked.result();
          const QString text = answer ? answer->trimmed() : QString();
          // An answer of nothing but spaces is trimmed to empty and treated like no answer.
          if (text.isEmpty()) return ToolResult::failure(kUnanswered);
          return ToolResult::success(QStringLiteral("用户的回答：") + text,
                                     Json{{"question", toStd(question)}, {"answer", toStd(text)}});
        });
  }
};

}  // namespace

void provideAskUserTool() {
  const auto tool = std::make_shared<const AskUserTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
