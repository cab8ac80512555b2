/*
 * Supplies one shared active-layer target, created on the first call and reused afterwards.
 */
#include "core/agent/intent/agent_intent.h"

namespace terrakit {

std::shared_ptr<const ActiveLayerTargetRef> ActiveLayerTargetRef::instance() {
  static const auto active = std::make_shared<const ActiveLayerTargetRef>();
  return active;
}

}  // namespace terrakit
