#pragma once
// The panel's own routes, tried before the assistant runner: the administrative region of the
// active layer first, then web search.
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/enhanced_search.h"

namespace terrakit {

// Fills the route slots the caller left empty.
void installAiChatRoutes(AiChatPanelDeps& deps, const AiChatRouteServices& services = {});

}  // namespace terrakit
