#pragma once
// Carries out one assistant request: first the local routes that need no model (open a listed
// file, a two-step command, a local shortcut, a question back before an unclear removal, a short
// classification call), else the model's tool loop: the streamed answer round by round, with
// retries of transient failures and one correction of malformed calls, every tool call checked,
// approved, run and verified, until the model answers without a call or a limit is reached. Every
// step reaches the chat panel as an event of one stream whose end is the end of the run.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_command_shortcut.h"
#include "core/agent/agent_event_stream.h"
#include "core/agent/agent_map_provider.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/intent/intent_plan.h"
#include "core/agent/tool_approval.h"
#include "core/agent/tool_registry.h"
#include "core/llm/llm_client.h"
#include "core/llm/llm_message.h"
#include "core/llm/llm_model.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class AgentMapBridge;
class AppClock;
class ConversationEntityMemory;
struct MapSnapshot;

// How a local call is run without the model.
struct AgentLocalShortcutOptions {
  QString callId = QStringLiteral("local_shortcut_0");
  bool correctEntityMemory = false;
  bool emitDone = true;
};

// The local routes the runner tries before the model. The command readers (plan, shortcut,
// removal question) default to the local ones; any other unset hook answers none.
struct AgentRouteHooks {
  // The 1-based index when the text asks to open the n-th file of an earlier answer.
  std::function<std::optional<int>(const QString& userText)> parseOpenCandidateIndex;
  std::function<std::optional<AgentCommandShortcut>(const QList<LlmMessage>& history,
                                                    const QString& userText)>
      resolveFileCandidateShortcut;
  std::function<QString(const QList<LlmMessage>& history, int index)>
      fileCandidateUnavailableMessage;
  // Only read-only plans of two steps run as local steps.
  std::function<std::optional<IntentPlan>(const QString& userText)> tryParseIntentPlan;
  // The local shortcut of a text; `entityMemory` is null where the remembered layers must not be
  // used.
  std::function<std::optional<AgentCommandShortcut>(
      const QString& text, const MapSnapshot& snapshot, const ConversationEntityMemory* memory)>
      resolveAgentCommandShortcut;
  // The resolver's message when the text removes a layer without naming exactly one layer
  // ("请明确要操作的图层。" is added by the runner); none when the user need not be asked.
  std::function<std::optional<QString>(const QString& userText, const MapSnapshot& snapshot,
                                       const ConversationEntityMemory& memory)>
      removalTargetQuestion;
  // A shortcut from a short classification call of the model; never fails (errors give none).
  std::function<QFuture<std::optional<AgentCommandShortcut>>(
      AgentMapBridge& map, const AgentCancellationToken& token, const LlmModel& model,
      const QString& userText)>
      resolveLlmIntentShortcut;
  // Runs one local call as a tool call without the model, adding its artifacts to `artifacts`.
  std::function<AgentEventStream(
      const AgentCommandShortcut& shortcut, AgentMapBridge* map,
      std::shared_ptr<AgentSessionState> session, const AgentCancellationToken& token,
      std::shared_ptr<QStringList> artifacts, const AgentLocalShortcutOptions& options)>
      runLocalShortcut;
};

// The prompt, the initial messages and the compaction of the message list.
struct AgentContextHooks {
  std::function<QString(AgentMapBridge* map, const AgentSessionState& session)> buildSystemPrompt;
  std::function<QList<LlmMessage>(const QList<LlmMessage>& history, const QString& prompt)>
      prepareInitialMessages;
  std::function<QString(AgentMapBridge* map, const AgentSessionState& session,
                        const QStringList& artifacts)>
      buildStateReminder;
  // Mechanical compaction with its default limits.
  std::function<QList<LlmMessage>(const QList<LlmMessage>& messages)> compactMessages;
  // Summary compaction: whether it is due, and the compacted list (none: keep the list).
  std::function<bool(const LlmModel& model, const QList<LlmMessage>& messages)> shouldCompact;
  std::function<QFuture<std::optional<QList<LlmMessage>>>(
      const LlmModel& model, const QList<LlmMessage>& messages, const QString& stateReminder,
      const AgentCancellationToken& token)>
      compact;
};

// The checks after a successful edit; a check answers a JSON object to report, or none. Unset
// checks default to PostEditVerifier and AttributeDomainVerifier.
struct AgentVerifierHooks {
  std::function<QFuture<std::optional<Json>>(AgentMapBridge& map, const QString& layerId,
                                             const MapSnapshot& snapshot)>
      postEdit;
  std::function<QFuture<std::optional<Json>>(AgentMapBridge& map, const QString& field,
                                             const QString& layerId)>
      attributeDomain;
};

// One streamed model answer as the runner reads it.
struct AgentModelStream {
  std::function<void(LlmChunkStream::ChunkHandler, LlmChunkStream::EndHandler)> listen;
  std::function<void()> cancel;
};
using AgentModelStreamFactory = std::function<AgentModelStream(
    const QList<LlmMessage>& messages, const AgentCancellationToken& token, const LlmModel& model,
    const QList<LlmToolSpec>& tools)>;

// What the workbench leaves at its defaults and tests replace.
struct AgentRunnerHooks {
  // Empty: the installed map provider.
  AgentMapStateProvider mapStateProvider;
  // Empty: streamCompletion of the runner's client with its default temperature and length.
  AgentModelStreamFactory modelStream;
  AgentRouteHooks routes;
  AgentContextHooks context;
  AgentVerifierHooks verifiers;
  // Drives the retry waits and the grace time; null: the current clock.
  AppClock* clock = nullptr;
  // How long a stopped run still waits for a running tool's own result before it drops it.
  qint64 cancelGraceMs = 2000;
};

namespace detail {
struct AgentRunnerCore;
}

class AgentRunner {
public:
  using ConfirmDestructive = std::function<QFuture<ApprovalDecision>(const ToolApprovalRequest&)>;
  using AskUser = std::function<QFuture<Json>(const Json&)>;
  using RequireExportPermission = std::function<QFuture<bool>()>;

  static constexpr int maxRounds = 20;
  static constexpr int maxContextChars = 60000;
  static constexpr int maxToolResultChars = 12000;
  static constexpr int maxRepeatedCalls = 3;
  static constexpr int maxTransientRetries = 2;
  static constexpr int maxTemporaryToolEnables = 3;
  static constexpr qint64 retryDelayMs = 800;
  // Deepest array/object nesting of a call's arguments; deeper ones are malformed (the copies
  // and canonical forms of the arguments recurse per level).
  static constexpr int maxArgumentNesting = 64;

  AgentRunner(ConfirmDestructive confirmDestructive, AskUser askUser,
              RequireExportPermission requireExportPermission, LlmClient* llm,
              ToolRegistry registry, AgentRunnerHooks hooks = {});

  // One request; nothing runs before the stream is listened to.
  AgentEventStream runForSession(QList<LlmMessage> history, AgentCancellationToken token,
                                 LlmModel model, std::shared_ptr<AgentSessionState> session) const;

  const ToolRegistry& registry() const;

  // AgentCancelling, then AgentPartiallyCompleted with the artifacts, or AgentCancelled when
  // there are none.
  static AgentEventStream _cancellationOutcome(QStringList artifacts);
  static QString _latestUserText(const QList<LlmMessage>& history);
  static bool _looksLikeActionRequest(const QString& text);
  static bool _containsCorrection(const QString& text);
  static bool _looksLikeNoToolApology(const QString& text);

  struct NoToolActionRetry {
    AgentMapBridge* map = nullptr;
    AgentCommandShortcut shortcut;
  };
  // The local shortcut to run instead when the model only apologised for not acting on an
  // action request.
  std::optional<NoToolActionRetry> _resolveNoToolActionRetry(
      const QString& replyText, AgentMapBridge* map, const QList<LlmMessage>& history) const;
  static std::optional<NoToolActionRetry> _resolveNoToolActionRetry(
      const QString& replyText, AgentMapBridge* map, const QList<LlmMessage>& history,
      const detail::AgentRunnerCore& core);

  AgentEventStream _runLocalShortcut(const AgentCommandShortcut& shortcut, AgentMapBridge* map,
                                     std::shared_ptr<AgentSessionState> session,
                                     const AgentCancellationToken& token,
                                     std::shared_ptr<QStringList> artifacts,
                                     const AgentLocalShortcutOptions& options = {}) const;

private:
  std::shared_ptr<detail::AgentRunnerCore> _core;
};

}  // namespace terrakit
