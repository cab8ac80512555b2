#pragma once
// What a run asks the chat panel before a call that needs the user's approval, and the answer.
// An approval covers the one call it answers; nothing is remembered for later calls.
#include "core/agent/agent_tool.h"

namespace terrakit {

enum class ApprovalDecision { deny, allowOnce, allowForSession };

inline bool approves(ApprovalDecision decision) { return decision != ApprovalDecision::deny; }

// Everything the approval card shows: the summary, target lines and detail lines of the verdict.
struct ToolApprovalRequest {
  ToolPreflight preflight;
};

}  // namespace terrakit
