/*
 * Completes `deps` with default routes, to be done before the panel state takes it by value.
 */
#include "features/ai_chat/ai_chat_routes.h"

#include "features/ai_chat/layer_admin_intent.h"

namespace terrakit {

void installAiChatRoutes(AiChatPanelDeps& deps, const AiChatRouteServices& services) {
  // `takes` alone decides: a slot with just `run` set is overwritten.
  if (!deps.layerAdminRoute.takes) deps.layerAdminRoute = makeLayerAdminRoute(services);
  if (!deps.webSearchRoute.takes) deps.webSearchRoute = makeWebSearchRoute(services);
}

}  // namespace terrakit
