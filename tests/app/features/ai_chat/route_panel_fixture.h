#pragma once
// A chat panel whose own routes (web search, the active layer's region) talk to a loopback AI
// service.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/app_prefs.h"
#include "core/llm/llm_client.h"
#include "core/llm/region_boundary_cache.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/ai_chat_routes.h"
#include "features/ai_chat/conversation_store.h"
#include "features/ai_chat/enhanced_search.h"
#include "features/ai_chat/layer_admin_intent.h"
#include "support/fake_map_bridge.h"
#include "support/loopback_http_server.h"
#include "support/msg_api_test_support.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace terrakit::test {

// The chat panel with its own routes on a client of a loopback service, a boundary cache in a
// temporary folder and an in-memory map (open when `mapOpen`).
class RoutePanelFixture : public ::testing::Test, protected ChatPanelEnv {
protected:
  RoutePanelFixture() {
    config.baseUrl = server.baseUrl();
    client = std::make_unique<LlmClient>([] { return std::optional<QString>("token-1"); },
                                         [this] {
                                           ++signOuts;
                                           return QtFuture::makeReadyFuture();
                                         },
                                         &config);
  }
  ~RoutePanelFixture() override {
    _state.reset();
    waitForStores();
  }

  AiChatPanelState& panel() {
    if (!_state) {
      AiChatPanelDeps deps = panelDeps();
      deps.registry = [] { return ToolRegistry(); };
      deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
      deps.fetchModels = [this] { return serverModels.future(); };
      AiChatRouteServices services;
      services.llm = client.get();
      services.cache = &cache;
      if (!realBoundaries) {
        services.applyTraces = [this](QList<LlmToolTraceEntry> traces,
                                      QString) -> Task<QStringList> {
          applied.append(traces);
          co_return QStringList();
        };
      }
      services.map = [this]() -> AgentMapBridge* { return mapOpen ? &map : nullptr; };
      installAiChatRoutes(deps, services);
      _state = std::make_unique<AiChatPanelState>(std::move(deps));
      _state->initState();
      test::settle();
    }
    return *_state;
  }

  void send(const QString& text) {
    panel().setInputText(text);
    panel().send();
  }
  void exchange(const QString& text) {
    send(text);
    ASSERT_TRUE(test::waitFor([&] { return !panel().isRunning(); }));
  }
  const ChatMessage& bubble() const { return _state->messages().last(); }

  test::LoopbackHttpServer server;
  MsgApiConfig config;
  std::unique_ptr<LlmClient> client;
  int signOuts = 0;
  RegionBoundaryCache cache{[d = dir.path()] { return d + "/boundaries"; }};
  Completer<QList<LlmModel>> serverModels;
  QList<QList<LlmToolTraceEntry>> applied;
  FakeMapBridge map;
  bool mapOpen = true;
  // Boundaries go onto `map`; otherwise the traces handed to the map are only recorded.
  bool realBoundaries = false;

private:
  std::unique_ptr<AiChatPanelState> _state;
};

}  // namespace terrakit::test
