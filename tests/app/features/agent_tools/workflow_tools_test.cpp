// read_workflow: the guide the model reads, the keys its schema admits, the failure that lists
// the catalogue, and the catalogue line the system prompt carries once the tools are provided.
#include "core/agent/agent_session_state.h"
#include "core/agent/system_prompt.h"
#include "core/agent/workflow_skills.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

class ReadWorkflow : public ToolFixture {
protected:
  // The tool's own answer, past the registry's check of the arguments.
  ToolResult execute(const Json& args) {
    const QFuture<ToolResult> f = registry.lookup("read_workflow")->execute(args, context);
    settle(f);
    return f.result();
  }
};

TEST_F(ReadWorkflow, AGuideIsReadByItsKey) {
  const ToolResult r = call("read_workflow", Json{{"workflow", "net-area"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已读取「净面积计算」流程说明。"));
  EXPECT_EQ(r.data["workflow"], "net-area");
  EXPECT_EQ(r.data["label"], "净面积计算");
  EXPECT_EQ(fromStd(r.data["body"].get<std::string>()),
            WorkflowSkillStore::byKey("net-area")->body);
  // The tool itself trims the key.
  EXPECT_EQ(execute(Json{{"workflow", " annual-change-qc "}}).summary,
            QStringLiteral("已读取「年度变更质检」流程说明。"));
}

TEST_F(ReadWorkflow, TheSchemaAdmitsTheStoreKeysOnly) {
  const Json schema = registry.lookup("read_workflow")->parameters();
  EXPECT_EQ(schema["properties"]["workflow"]["enum"],
            Json::array({"annual-change-qc", "net-area"}));
  for (const char* key : {" net-area ", "NET-AREA", "other"})
    EXPECT_EQ(call("read_workflow", Json{{"workflow", key}}).status, ToolExecutionStatus::failure)
        << key;
}

TEST_F(ReadWorkflow, AnUnknownKeyListsTheCatalogue) {
  const QString catalogue = WorkflowSkillStore::catalogDigest();
  EXPECT_EQ(execute(Json{{"workflow", "NET-AREA"}}).summary,
            QStringLiteral("未找到流程「NET-AREA」。可用流程：") + catalogue);
  EXPECT_EQ(execute(Json::object()).summary,
            QStringLiteral("未找到流程「」。可用流程：") + catalogue);
}

TEST_F(ReadWorkflow, TheSystemPromptNamesTheGuides) {
  const AgentSessionState session(QStringLiteral("s"));
  EXPECT_TRUE(_buildSystemPrompt(nullptr, session)
                  .contains(QStringLiteral("关键环节：") + WorkflowSkillStore::catalogDigest() +
                            QStringLiteral("。")));
}

}  // namespace
