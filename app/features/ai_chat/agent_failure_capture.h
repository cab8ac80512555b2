#pragma once
// Failure candidates of the assistant: after a run, a request for a map action whose reply shows
// a failed or refused step, or that admits nothing was done, becomes one record of a local log.
#include "core/json.h"
#include "features/ai_chat/models/chat_message.h"
#include "features/ai_chat/models/local_timestamp.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace terrakit {

enum class AgentFailureScenarioKind { toolFailed, noToolAction };

QString agentFailureScenarioKindName(AgentFailureScenarioKind kind);

struct AgentFailureToolEvidence {
  QString name;
  QString label;
  QString summary;  // trimmed, may be empty
  QString args;     // trimmed, may be empty
  bool blocked = false;

  // "name", "label", then "summary" and "args" when not empty, "blocked" only when true.
  Json toJson() const;
};

struct AgentFailureScenario {
  AgentFailureScenarioKind kind = AgentFailureScenarioKind::toolFailed;
  QString userText;                             // trimmed
  QString assistantText;                        // trimmed
  QList<AgentFailureToolEvidence> failedTools;  // empty for noToolAction

  // "kind", "user_text", then "assistant_text" and "failed_tools" when not empty.
  Json toJson() const;
};

struct AgentFailureCaptureRecord {
  LocalTimestamp capturedAt;
  AgentFailureScenario scenario;
  QString conversationId;
  QString modelId;

  // "captured_at" (UTC, ends with "Z"), "conversation_id" and "model_id" when not empty,
  // "scenario".
  Json toJson() const;
};

// The latest reply (the last message that is not the user's) and the user message before it.
std::optional<std::pair<ChatMessage, ChatMessage>> latestUserAssistantPair(
    const QList<ChatMessage>& messages);

// The reply admits that nothing was done (the correction and fallback texts of a run).
bool looksLikeNoToolFailure(const QString& text);

// The scenario of the latest exchange, or nothing when the request asked for no map action or
// nothing went wrong.
std::optional<AgentFailureScenario> captureLatestAgentFailureScenario(
    const QList<ChatMessage>& messages);

}  // namespace terrakit
