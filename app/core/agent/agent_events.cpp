/*
 * Builds the events that carry no varying data once, on first use, and shares that one immutable
 * object between all runs. Receivers can therefore tell such an event by its type, but not one
 * run's from another's.
 */
#include "core/agent/agent_events.h"

namespace terrakit {

std::shared_ptr<const AgentDone> AgentDone::instance() {
  static const auto done = std::make_shared<const AgentDone>();
  return done;
}

std::shared_ptr<const AgentCancelled> AgentCancelled::instance() {
  static const auto cancelled = std::make_shared<const AgentCancelled>();
  return cancelled;
}

std::shared_ptr<const AgentCancelling> AgentCancelling::instance() {
  static const auto cancelling = std::make_shared<const AgentCancelling>();
  return cancelling;
}

std::shared_ptr<const AgentNotice> AgentNotice::truncatedReply() {
  static const auto notice = std::make_shared<const AgentNotice>(
      QStringLiteral("回复达到单次长度上限被截断，可回复“继续”获取后续内容。"));
  return notice;
}

}  // namespace terrakit
