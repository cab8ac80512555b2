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

// The local routes the runner tries before the model. Unset hooks default to the runner's own
// routes.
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
  // Runs one local call as a tool call without the model, adding its artifacts to `artifacts`;
  // a stream without any event ran nothing and the run goes on with its next route.
  std::function<AgentEventStream(
      const AgentCommandShortcut& shortcut, AgentMapBridge* map,
      std::shared_ptr<AgentSessionState> session, const AgentCancellationToken& token,
      std::shared_ptr<QStringList> artifacts, const AgentLocalShortcutOptions& options)>
      runLocalShortcut;
};

// The prompt, the initial messages and the compaction of the message list.
struct AgentContextHooks {
  std::function<QString(AgentMapBridge* map, const AgentSessionState& session)> buildSystemPrompt;
  // `memo` is the session's (none without a session).
  std::function<QList<LlmMessage>(const QList<LlmMessage>& history, const QString& prompt,
                                  HistoryCutMemo* memo)>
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
  using AskUser = AskUserCallback;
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

  // Whether a run would fly to the place the text asks for by itself: the text asks to go to a
  // place (not a layer), and the runner's geocoder (the offline gazetteer first) finds it.
  QFuture<bool> locatesPlace(const QString& userText) const;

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

  // Runs one local call as a tool call: preflight, start, dispatch, the check against a fresh
  // snapshot, the layer memory, finish, the tool's summary as the answer, done. A stream that
  // ends without any event ran nothing (the arguments are destructive, the call needs the
  // user's approval, or the tool is unknown): the run goes on with its next route.
  AgentEventStream _runLocalShortcut(const AgentCommandShortcut& shortcut, AgentMapBridge* map,
                                     std::shared_ptr<AgentSessionState> session,
                                     const AgentCancellationToken& token,
                                     std::shared_ptr<QStringList> artifacts,
                                     const AgentLocalShortcutOptions& options = {}) const;

  // Opening the n-th file of an earlier list ("打开第二个"): the 1-based index (0 included),
  // or none when the text is no such request.
  static std::optional<int> _parseOpenCandidateIndex(const QString& text);
  // Digits, or a Chinese number up to 九十九; none for anything else.
  static std::optional<int> _parseOrdinalNumber(const QString& text);
  // The open_file call of the n-th listed file; the lists are read from the assistant's own
  // answers only, newest first.
  static std::optional<AgentCommandShortcut> _resolveFileCandidateShortcut(
      const QList<LlmMessage>& messages, const QString& userText);
  static std::optional<QString> _fileCandidatePathAt(const QList<LlmMessage>& messages, int n);
  // The n-th path of one memory block of listed files.
  static std::optional<QString> _pathFromFileCandidateMemory(const Json& memory, int n);
  // Why the n-th file cannot be opened.
  static QString _fileCandidateUnavailableMessage(const QList<LlmMessage>& messages, int n);
  static bool _fileCandidateMarkedMissing(const QList<LlmMessage>& messages, int n);

  // The local call of one short classification call of the model (no tools, temperature 0,
  // 400 tokens); none on every failure, on a stop and for anything unclear or destructive.
  QFuture<std::optional<AgentCommandShortcut>> _resolveLlmIntentShortcut(
      AgentMapBridge& map, const AgentCancellationToken& token, const LlmModel& model,
      const QString& userText) const;
  static QString _buildIntentRouterPrompt(const MapSnapshot& snapshot);

private:
  std::shared_ptr<detail::AgentRunnerCore> _core;
};

}  // namespace terrakit
