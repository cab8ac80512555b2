#pragma once
// What a chat panel under test stands on: a temporary folder with the preferences in it, a
// manual clock, a signed-out account, and the conversation and failure stores in that folder.
#include "app/features/account/fake_auth.h"
#include "core/app_clock.h"
#include "core/app_prefs.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/conversation_store.h"
#include "support/test_env.h"

namespace terrakit::test {

struct ChatPanelEnv {
  // The panel's dependencies on these; the test adds the rest.
  AiChatPanelDeps panelDeps() {
    AiChatPanelDeps deps;
    deps.auth = &auth;
    deps.prefs = &prefs;
    deps.clock = &clock;
    deps.store = &store;
    deps.failureStore = &failures;
    return deps;
  }
  // Once the panel is gone: until both stores have written what it handed them.
  void waitForStores() {
    store.waitForIdle();
    failures.waitForIdle();
  }

  test::TempDir dir;
  ManualClock clock;
  AppPrefs prefs{&clock, dir.path()};
  test::AuthParts authParts;
  test::FakeAuth auth{authParts.store};
  ConversationStore store{[d = dir.path()] { return d + "/conversations"; }, &clock};
  AgentFailureCaptureStore failures{[d = dir.path()] { return d + "/agent-failures"; }, &clock};
};

}  // namespace terrakit::test
