// The chat panel where no service is configured: the local map commands run without any network,
// and a request that needs a model says which address is missing, with the way to set it.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/agent/agent_fs_config.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/msg_api_config.h"
#include "features/agent_tools/agent_tools.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/models/conversation.h"
#include "support/fake_map_bridge.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFile>

namespace terrakit {
namespace {

// The panel is built in SetUp over one fake map with two layers, and the tests talk to it through
// exchange(). The map holds the state that the commands change, so the tests check it directly.
class AiChatOffline : public ::testing::Test, protected test::ChatPanelEnv {
protected:
  void SetUp() override {
    provideAgentTools();
    // With a service configured these tests would prove nothing, so the setup stops at once.
    // Googletest then skips the test body but still runs TearDown, where resetting an empty
    // pointer does no harm.
    ASSERT_FALSE(MsgApiConfig::instance().hasAiService());
    ASSERT_TRUE(MsgApiConfig::instance().baseUrl.isEmpty());
    map.addLayer("roads", QStringLiteral("道路"), "vector", "LineString");
    map.addLayer("parcels", QStringLiteral("小班"));
    // Going to the current layer needs an active layer with an extent, so parcels gets both; roads
    // is there to be hidden.
    map.layer("parcels")->boundsWgs84 = BoundsWgs84{117.0, 30.0, 117.1, 30.1};
    map.activeLayerId = QStringLiteral("parcels");
    map.viewport = ViewportInfo{100.0, 20.0, {99.0, 19.0, 101.0, 21.0}};
    AiChatPanelDeps deps = panelDeps();
    // The runner and the panel are given the same map, so a change made by a step is what the
    // tests see.
    deps.runnerHooks.mapStateProvider = [this]() -> AgentMapBridge* { return &map; };
    deps.mapProvider = [this]() -> AgentMapBridge* { return &map; };
    _state = std::make_unique<AiChatPanelState>(std::move(deps));
    _state->initState();
  }
  void TearDown() override {
    // The panel goes before the wait, so it cannot hand the stores new work afterwards.
    _state.reset();
    waitForStores();
    // The grants belong to a process-wide object and would outlast this test. The loop walks a
    // copy because removeDir changes the list, and it takes only roots under this test's folder.
    for (const PathGrant& g : QList<PathGrant>(AgentFsConfig::instance().grants()))
      if (g.root.startsWith(AgentFsConfig::normalizePath(data.path())))
        AgentFsConfig::instance().removeDir(g.root);
  }

  // Sends `text`, approves any card, and answers the reply.
  ChatMessage exchange(const QString& text) {
    _state->setInputText(text);
    _state->send();
    EXPECT_TRUE(test::waitFor([&] {
      // An answered card can stay pending until its caller takes the answer, so the isFinished
      // check keeps one card from being counted twice.
      if (_state->pendingApproval() && !_state->pendingApproval()->answer.future().isFinished()) {
        ++cards;
        _state->_resolveApproval(ApprovalDecision::allowOnce);
      }
      return !_state->isRunning() && !_state->messages().last().pending();
    }));
    return _state->messages().last();
  }

  test::TempDir data;
  test::FakeMapBridge map;
  int cards = 0;
  std::unique_ptr<AiChatPanelState> _state;
};

TEST_F(AiChatOffline, LocalCommandsRunWithoutAnyService) {
  struct Case {
    const char* text;
    const char* tool;
  };
  // A null tool leaves the step's name open; its success is still checked.
  for (const Case& c : {Case{"当前有几个图层？", "list_layers"}, Case{"隐藏道路", nullptr},
                        Case{"定位到当前图层", nullptr}}) {
    SCOPED_TRACE(c.text);
    const ChatMessage reply = exchange(QString::fromUtf8(c.text));
    EXPECT_FALSE(reply.content().contains(kLlmServiceAddressMissing))
        << reply.content().toStdString();
    ASSERT_FALSE(reply.tools().isEmpty()) << reply.content().toStdString();
    EXPECT_EQ(reply.tools().last().ok, true) << reply.tools().last().summary.toStdString();
    if (c.tool) {
      EXPECT_EQ(reply.tools().last().name, QString::fromUtf8(c.tool));
    }
  }
  EXPECT_TRUE(map.visibilityCalls.contains(QStringLiteral("roads=false")));
  EXPECT_FALSE(map.layer("roads")->visible);
}

TEST_F(AiChatOffline, OpeningTheSecondListedFileAsksHereAndNeverTheModel) {
  QStringList paths;
  for (const char* name : {"甲.geojson", "乙.geojson"}) {
    const QString path =
        data.write(QString::fromUtf8(name), R"({"type":"FeatureCollection","features":[]})");
    paths << path;
    LayerSummary entry;
    entry.id = QString::fromUtf8(name);
    entry.name = entry.id;
    entry.metadata = Json{{"sourcePath", toStd(path)}};
    // Keyed by canonical path, the same form in which openedPaths is compared below.
    map.openableFiles.insert(AgentFsConfig::canonicalPath(path), {entry});
  }
  // An earlier answer listed the two files (as a scan's step leaves them in the conversation).
  Json files = Json::array();
  // The index counts from 1, so 第2个 means index 2, which is paths[1], the file 乙.geojson.
  for (int i = 0; i < paths.size(); ++i)
    files.push_back(Json{{"index", i + 1}, {"path", toStd(paths[i])}});
  ToolTrace scan;
  scan.callId = QStringLiteral("c1");
  scan.name = QStringLiteral("scan_gis_files");
  scan.summary = QStringLiteral("找到 2 个文件。");
  scan.memory = fromStd(Json{
      {"type", "file_candidates"},
      {"source_tool", "scan_gis_files"},
      {"files", files}}.dump());
  scan.ok = true;
  _state->showConversation(
      Conversation(QStringLiteral("c1"), QStringLiteral("扫描"),
                   {ChatMessage(QStringLiteral("扫描数据文件夹"), ChatRole::user),
                    ChatMessage(QStringLiteral("找到 2 个文件。"), ChatRole::assistant, {}, false,
                                {}, std::nullopt, {scan})},
                   ProjectCodebook(), {}));

  const ChatMessage reply = exchange(QStringLiteral("打开第2个"));
  // Opening the file asked for approval once, and exchange() granted it.
  EXPECT_EQ(cards, 1);
  EXPECT_EQ(map.openedPaths, QStringList{AgentFsConfig::canonicalPath(paths[1])});
  EXPECT_FALSE(reply.content().contains(kLlmServiceAddressMissing))
      << reply.content().toStdString();
  ASSERT_EQ(reply.tools().size(), 1);
  EXPECT_EQ(reply.tools().front().name, QStringLiteral("open_file"));
  EXPECT_EQ(reply.tools().front().ok, true);
}

TEST_F(AiChatOffline, AFreeQuestionNamesTheMissingAddressWithTheSettingsLink) {
  const ChatMessage reply = exchange(QStringLiteral("杉木林的立地条件有哪些要求？"));
  EXPECT_TRUE(reply.content().contains(kLlmServiceAddressMissing)) << reply.content().toStdString();
  // The setting must be the target of a Markdown link, not just mentioned in the text.
  EXPECT_TRUE(reply.content().contains(QStringLiteral("](") + kServiceSettingsLink + ")"));
  EXPECT_FALSE(reply.content().contains(QStringLiteral("登录")));
}

}  // namespace
}  // namespace terrakit
