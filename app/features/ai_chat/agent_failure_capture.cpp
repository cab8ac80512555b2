/*
 * Judges the latest exchange of a conversation and turns a failed one into JSON for a record.
 * captureLatestAgentFailureScenario picks the two messages, drops requests that AgentRunner does
 * not take for an action, and looks at the tool traces before it looks at the wording of the
 * reply.
 */
#include "features/ai_chat/agent_failure_capture.h"

#include "core/agent/agent_runner.h"

namespace terrakit {

QString agentFailureScenarioKindName(AgentFailureScenarioKind kind) {
  return kind == AgentFailureScenarioKind::toolFailed ? QStringLiteral("toolFailed")
                                                      : QStringLiteral("noToolAction");
}

Json AgentFailureToolEvidence::toJson() const {
  Json out = Json::object();
  out["name"] = toStd(name);
  out["label"] = toStd(label);
  if (!summary.isEmpty()) out["summary"] = toStd(summary);
  if (!args.isEmpty()) out["args"] = toStd(args);
  if (blocked) out["blocked"] = true;
  return out;
}

Json AgentFailureScenario::toJson() const {
  Json out = Json::object();
  out["kind"] = toStd(agentFailureScenarioKindName(kind));
  out["user_text"] = toStd(userText);
  if (!assistantText.isEmpty()) out["assistant_text"] = toStd(assistantText);
  if (!failedTools.isEmpty()) {
    Json tools = Json::array();
    for (const AgentFailureToolEvidence& e : failedTools) tools.push_back(e.toJson());
    out["failed_tools"] = std::move(tools);
  }
  return out;
}

Json AgentFailureCaptureRecord::toJson() const {
  // The format ends at milliseconds; micros adds three digits padded with zeros. After .123, a
  // value of 7 gives .123007Z, and 0 leaves .123Z.
  QString at = capturedAt.at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (capturedAt.micros != 0)
    at += QStringLiteral("%1").arg(capturedAt.micros, 3, 10, QLatin1Char('0'));
  at += QLatin1Char('Z');
  Json out = Json::object();
  out["captured_at"] = toStd(at);
  if (!conversationId.isEmpty()) out["conversation_id"] = toStd(conversationId);
  if (!modelId.isEmpty()) out["model_id"] = toStd(modelId);
  out["scenario"] = scenario.toJson();
  return out;
}

std::optional<std::pair<ChatMessage, ChatMessage>> latestUserAssistantPair(
    const QList<ChatMessage>& messages) {
  // Walks back over user messages that have no reply yet. For user, reply, user the pair is the
  // first two; an empty list starts at -1 and gives nothing.
  qsizetype reply = messages.size() - 1;
  while (reply >= 0 && messages[reply].isUser()) --reply;
  if (reply < 0) return std::nullopt;
  // Replies in between are skipped, so after one request with two replies the request is paired
  // with the second.
  qsizetype request = reply - 1;
  while (request >= 0 && !messages[request].isUser()) --request;
  if (request < 0) return std::nullopt;
  return std::make_pair(messages[request], messages[reply]);
}

bool looksLikeNoToolFailure(const QString& text) {
  static const QStringList admissions = {
      QStringLiteral("没有实际执行"), QStringLiteral("不能确认已完成"),
      QStringLiteral("无法确认已完成"), QStringLiteral("操作未完成"), QStringLiteral("请重新发送")};
  for (const QString& a : admissions)
    if (text.contains(a)) return true;
  return false;
}

std::optional<AgentFailureScenario> captureLatestAgentFailureScenario(
    const QList<ChatMessage>& messages) {
  const auto pair = latestUserAssistantPair(messages);
  if (!pair) return std::nullopt;
  const auto& [request, reply] = *pair;
  if (!AgentRunner::_looksLikeActionRequest(request.content())) return std::nullopt;

  AgentFailureScenario scenario;
  scenario.userText = request.content().trimmed();
  scenario.assistantText = reply.content().trimmed();
  bool anyOk = false;
  for (const ToolTrace& t : reply.tools()) {
    if (t.ok == true) anyOk = true;
    // An unset ok is neither success nor failure; such a step is recorded only when it was
    // blocked.
    if (t.ok != false && !t.blocked) continue;
    scenario.failedTools.append(
        {t.name, t.label, t.summary.trimmed(), t.args.trimmed(), t.blocked});
  }
  // One failed or blocked step is enough, even when others succeeded.
  if (!scenario.failedTools.isEmpty()) {
    scenario.kind = AgentFailureScenarioKind::toolFailed;
    return scenario;
  }
  // A successful step outweighs the wording: a reply that contains an admission is not captured
  // when a tool did its work.
  if (!anyOk && looksLikeNoToolFailure(reply.content())) {
    scenario.kind = AgentFailureScenarioKind::noToolAction;
    return scenario;
  }
  return std::nullopt;
}

}  // namespace terrakit
