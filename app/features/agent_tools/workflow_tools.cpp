/*
 * Lets the model read a stored workflow guide in full by its key. The keys offered in the
 * parameter schema, the lookup and the list shown for an unknown key all come from
 * WorkflowSkillStore, and the system prompt draws on the same catalogue, so what is offered and
 * what can be read stay in step.
 */
#include "features/agent_tools/workflow_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/system_prompt.h"
#include "core/agent/tool_registry.h"
#include "core/agent/workflow_skills.h"
#include "features/agent_tools/tool_args.h"

#include <memory>

namespace terrakit {

namespace {

class ReadWorkflowTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("read_workflow"); }
  QString description() const override {
    return QStringLiteral(
        "读取内置专项流程的完整工序说明。执行年度变更质检、净面积计算等专项任务前，先用本工具读"
        "取对应流程，按流程步骤执行，避免漏掉口径核对、坐标系核对等关键环节。流程是操作指引，步骤"
        "可按实际情况调整；破坏性操作仍需用户确认。");
  }
  Json parameters() const override {
    // Read from the store each time, so a new guide needs no change here.
    Json keys = Json::array();
    for (const WorkflowSkill& s : WorkflowSkillStore::all()) keys.push_back(toStd(s.key));
    return tool_args::schema(
        Json{{"workflow", Json{{"type", "string"},
                               {"enum", std::move(keys)},
                               {"description", "流程 key（如 annual-change-qc、net-area）"}}}},
        {"workflow"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)context;
    const Json* given = jsonField(args, "workflow");
    // A missing or null key becomes an empty string. Other non-text values are looked up by their
    // JSON form, so the number 12 is searched as "12"; reading them as std::string would throw.
    const QString key = !given || given->is_null() ? QString()
                        : given->is_string()       ? fromStd(given->get<std::string>())
                                                   : fromStd(given->dump());
    const std::optional<WorkflowSkill> skill = WorkflowSkillStore::byKey(key);
    if (!skill)
      return tool_args::ready(ToolResult::failure(QStringLiteral("未找到流程「") + key +
                                                  QStringLiteral("」。可用流程：") +
                                                  WorkflowSkillStore::catalogDigest()));
    return tool_args::ready(ToolResult::success(
        QStringLiteral("已读取「") + skill->label + QStringLiteral("」流程说明。"),
        Json{{"workflow", toStd(skill->key)},
             {"label", toStd(skill->label)},
             {"body", toStd(skill->body)}}));
  }
};

}  // namespace

void provideWorkflowTools() {
  const auto tool = std::make_shared<const ReadWorkflowTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
  // The system prompt lists the guides the tool can read.
  AgentPromptSources sources = AgentPromptSources::current();
  // Only this member of the current sources is replaced before the set is installed again, so the
  // others stay as they were. It is a function, not a finished text, so the digest is built when
  // it is asked for.
  sources.workflowSkillDigest = [] { return WorkflowSkillStore::catalogDigest(); };
  AgentPromptSources::install(std::move(sources));
}

}  // namespace terrakit
