#pragma once
// The controller of the assistant conversation, without widgets: it turns a user message into
// exactly one run at a time (a route of its own when one takes the request, else the assistant
// runner), streams the reply into the pending bubble with its tool steps and a status line,
// guards the final reply, saves the conversation, and implements stop, regenerate and edit, the
// model list, sign-in changes, prompts pushed by the shell and the digest of the open map.
//
// The panel's widgets read the state through the accessors and rebuild on `changed`. Every wait
// is a coroutine that checks, once it resumes, that the state is still live; results that
// arrive after `dispose` (or a stop) are dropped.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_event_stream.h"
#include "core/agent/agent_map_provider.h"
#include "core/agent/agent_runner.h"
#include "core/agent/map_snapshot.h"
#include "core/agent/tool_approval.h"
#include "core/agent/tool_registry.h"
#include "core/app_clock.h"
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"
#include "core/json.h"
#include "core/llm/llm_client.h"
#include "core/llm/llm_message.h"
#include "core/llm/llm_model.h"
#include "core/value_notifier.h"
#include "features/ai_chat/conversation_sessions.h"
#include "features/ai_chat/models/chat_message.h"
#include "features/ai_chat/models/conversation.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class AgentFailureCaptureStore;
class AgentFsConfig;
class AiChatPanelState;
class AppPrefs;
class AuthController;
class ConversationStore;
struct ToolTraceAuthorization;

// The link in the bubble that names a missing service address: it opens the settings' service
// group.
inline const QString kServiceSettingsLink = QStringLiteral("terrakit:settings/services");

// A route that answers some requests instead of the assistant runner (the administrative region
// of the active layer, web search). `takes` decides on the user text; `run` finishes the bubble
// itself through the state's route helpers.
struct AiChatRoute {
  std::function<bool(const QString& userText)> takes;
  std::function<Task<void>(AiChatPanelState& state, QList<LlmMessage> history, int bubbleIndex,
                           QString userText)>
      run;
};

// What the panel is built on; empty members take the workbench's own.
struct AiChatPanelDeps {
  AuthController* auth = nullptr;
  // The shell's pushed prompt.
  ValueNotifier<std::optional<QString>>* pendingPrompt = nullptr;
  // The shell's sign-in check before an export.
  std::function<QFuture<bool>()> requireExportPermission;
  AppPrefs* prefs = nullptr;                         // null: AppPrefs::instance()
  AppClock* clock = nullptr;                         // null: the current clock
  ConversationStore* store = nullptr;                // null: ConversationStore::instance()
  AgentFailureCaptureStore* failureStore = nullptr;  // null: the process-wide store
  std::function<ToolRegistry()> registry;            // empty: buildDefaultToolRegistry
  AgentRunnerHooks runnerHooks;
  // The open map for the map-context digest; empty: the installed map provider.
  AgentMapStateProvider mapProvider;
  // The account service's model list; empty: the account controller's fetchModels.
  std::function<QFuture<QList<LlmModel>>()> fetchModels;
  // The AI client's limits (tests give a manual clock); empty: the client's own.
  std::optional<LlmClientLimits> llmLimits;
  // Replaces the runner's stream (tests of stream failures); empty: AgentRunner::runForSession.
  std::function<AgentEventStream(QList<LlmMessage>, AgentCancellationToken, LlmModel,
                                 std::shared_ptr<AgentSessionState>)>
      runStream;
  // Tests hold the reading ahead of a long conversation here: it runs on the reading's worker
  // before each message the reading takes up.
  std::function<void()> readAheadStep;
  // Tried in this order before the assistant runner; routes without `takes` take nothing.
  AiChatRoute layerAdminRoute;
  AiChatRoute webSearchRoute;
};

// The approval card in progress: the runner's request and the user's answer to it. The record
// stays until the waiting call has read the answer, so a card whose completer is completed only
// waits to go and ignores further clicks.
struct PendingApproval {
  ToolApprovalRequest request;
  Completer<ApprovalDecision> answer;
  quint64 serial = 0;  // tells one card from the next
};

// The question card in progress, the same way: the question and the answer (none: skipped).
struct PendingAsk {
  AskUserRequest request;
  Completer<std::optional<QString>> answer;
  quint64 serial = 0;
};

// Picks `id` from the list when it names a model there; else chooseUsableModel with `fallback`.
LlmModel chooseUsableModelById(const QList<LlmModel>& models, const std::optional<QString>& id,
                               const LlmModel& fallback);
// The list's model with the current model's id, else the list's first; the current model for an
// empty list.
LlmModel chooseUsableModel(const QList<LlmModel>& models, const LlmModel& current);

// The model notice where no AI service is configured at all.
inline const QString kNoAiServiceModel = QStringLiteral("未配置 AI 服务");
// The model chip while a service's model list has not answered.
inline const QString kModelsWaiting = QStringLiteral("正在获取模型…");
inline const QString kModelsWaitingTip =
    QStringLiteral("正在向 AI 服务获取模型列表，可先输入问题。");
// The status of a question sent meanwhile: it waits for the list, then goes with its model.
inline const QString kWaitingForModelsStatus = QStringLiteral("正在获取模型列表，获取后发送…");

class AiChatPanelState : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kBubbleRefreshMs = 80;
  static constexpr qint64 kMapContextRefreshMs = 900;
  static constexpr double kMinContentScale = 0.6;
  static constexpr double kMaxContentScale = 3.0;

  explicit AiChatPanelState(AiChatPanelDeps deps = {}, QObject* parent = nullptr);
  ~AiChatPanelState() override;

  // Start-up: the session, the clients, listeners, the model list, the map context and the
  // stored preferences. Called once.
  void initState();
  // Tear-down: a run in progress is cancelled and never finishes; the client is closed and every
  // conversation's working state dropped. Later results are ignored.
  void dispose();
  bool isMounted() const { return _mounted; }

  // ---- the operations of the panel (each starts its coroutine) ----
  void send();
  void stop();
  void regenerate();
  void editMessage(int index);
  void onModelChanged(const LlmModel& model);
  // Appends `text` as a user message and runs (the "继续" button); nothing during a run.
  void sendText(const QString& text);
  // Shows a stored conversation: its session, id, title and messages, pending images and the
  // continue offer cleared, the list at its end. Nothing during a run.
  void showConversation(const Conversation& conversation);

  // ---- the conversation history ----
  // Opens the history overlay with an empty search and reloads the list.
  void openHistory();
  void closeHistory();
  // Keeps the trimmed text as the overlay's search.
  void setHistoryQuery(const QString& text);
  bool showHistory() const { return _showHistory; }
  const QString& historyQuery() const { return _historyQuery; }
  // The stored conversations as the history lists them: ids, titles and times (the current
  // one's messages at most).
  const QList<Conversation>& history() const { return _history; }
  // The list is being read from the store.
  bool historyLoading() const { return _historyLoading; }
  // The entries whose title contains the search, ignoring case; all of them without a search.
  QList<Conversation> filteredHistory() const;
  const QString& conversationId() { return _sessions->conversationId(); }
  void newConversation();
  void loadConversation(const Conversation& conversation);
  // The conversation being opened from the history, from the click until it is shown: its row
  // is marked and the history shows what is being done, with 取消. Nothing otherwise.
  const std::optional<QString>& openingId() const { return _openingId; }
  const QString& openingTitle() const { return _openingTitle; }
  // What the opening is doing now ("正在保存当前对话…", "正在读取对话…").
  const QString& openingStep() const { return _openingStep; }
  // 取消 of that line: the opening stops and the conversation shown stays.
  void cancelOpening();
  // `askTitle` gives the new title, nothing when cancelled.
  using TitlePrompt = std::function<QFuture<std::optional<QString>>()>;
  void renameConversation(const Conversation& conversation, TitlePrompt askTitle);
  // `confirm` gives true only when the user agreed.
  using DeletePrompt = std::function<QFuture<bool>()>;
  void deleteConversation(const Conversation& conversation, DeletePrompt confirm);
  // The panel is closed: a reply in progress stops and every conversation's approvals, registered
  // tables and undoable edits go. The conversation on screen keeps what its file holds (its
  // codebook and edit checkpoints), as if it were reopened from the history. Nothing is saved.
  void closeSessions();

  Task<void> _refreshHistory();
  Task<void> _newConversation();
  // Saves the current conversation before another is shown; false when that failed (the panel
  // then stays on it).
  Task<bool> _saveBeforeSwitch();
  // After another conversation became the current one: no pending pictures, no offer to
  // continue, the history closed.
  void _showSwitchedConversation();
  Task<void> _loadConversation(Conversation conversation);
  // The history keeps no conversation's messages once another is shown.
  void _dropHistoryMessages();
  void _beginSwitch();
  void _endSwitch();
  Task<void> _renameConversation(Conversation conversation, TitlePrompt askTitle);
  Task<void> _deleteConversation(Conversation conversation, DeletePrompt confirm);

  Task<void> _send();
  Task<void> _run();
  Task<void> _stop();
  Task<void> _regenerate();
  void _editMessage(int index);
  Task<void> _loadServerModels();
  void _onModelChanged(const LlmModel& model);
  void _onAuthChanged();
  // The models on offer before any list arrives: the maker's for the maker's service, none for
  // a standard one or where no AI service is configured.
  void _resetModels();
  void _onExternalPrompt();
  void _refreshMapContext(bool force = false);
  static QString _mapContextDigest(const std::optional<MapSnapshot>& snapshot);
  // Saves the current conversation; fails with the store's error.
  Task<void> _persist();
  Task<void> _captureFailureCandidate();

  // The runner's callbacks: the card is shown until it is answered, the run stops or ends, or
  // the panel goes; without the panel they answer deny / nothing at once. The approval never
  // answers allowForSession: every call that needs approval asks again.
  QFuture<ApprovalDecision> _confirmDestructive(const ToolApprovalRequest& request);
  QFuture<std::optional<QString>> _handleAskUser(const AskUserRequest& request);
  // Complete the open card (allowForSession is taken as allowOnce); nothing when there is none
  // or it was answered already. The card goes once its waiting callback has the answer.
  void _resolveApproval(ApprovalDecision decision);
  void _resolveAsk(const std::optional<QString>& answer);

  // The path grants that `tool`'s own verdict names for `args` on the open map and this
  // conversation; empty for an unknown tool, invalid arguments or a verdict that fails.
  QFuture<QList<RequiredPathGrant>> _requiredPathGrants(const QString& tool, const Json& args);
  // What the step cards need to grant a folder: the verdict above, this conversation, the
  // sandbox settings (`fs`, else the process-wide ones). Calls after the state is gone answer
  // nothing.
  std::shared_ptr<const ToolTraceAuthorization> toolTraceAuthorization(AgentFsConfig* fs = nullptr);

  // ---- what the widgets show ----
  const QList<ChatMessage>& messages() const { return _messages; }
  bool isRunning() const { return _running; }
  const std::optional<QString>& status() const { return _status; }
  bool continueOffered() const { return _continueOffered; }
  const QString& inputText() const { return _inputText; }
  void setInputText(const QString& text) { _inputText = text; }
  int inputCursor() const { return _inputCursor; }
  const QList<QByteArray>& pendingImages() const { return _pendingImages; }
  void setPendingImages(QList<QByteArray> images);
  const LlmModel& selectedModel() const { return _selectedModel; }
  const QList<LlmModel>& models() const { return _models; }
  bool usesServerModels() const { return _serverModels; }
  // Why the models offered are not a service's own list: no AI service is configured, or the
  // configured standard service's model list failed (with its failure). Empty otherwise.
  const QString& modelNotice() const { return _modelNotice; }
  // A service's model list has been asked for and has not answered yet.
  bool modelsLoading() const { return _modelLoads > 0; }
  const std::optional<QString>& savedModelId() const { return _savedModelId; }
  std::optional<double> contentScale() const { return _contentScale; }
  const std::optional<PendingApproval>& pendingApproval() const { return _pendingApproval; }
  const std::optional<PendingAsk>& pendingAsk() const { return _pendingAsk; }
  const std::optional<MapSnapshot>& mapSnapshot() const { return _mapSnapshot; }
  const QString& mapDigest() const { return _mapDigest; }
  ConversationSessions& sessions() { return *_sessions; }
  const std::optional<QString>& conversationTitle() const { return _conversationTitle; }
  LlmClient* llm() const { return _llm.get(); }

  // ---- for the routes ----
  // Expires when the state is destroyed; a route checks it after each wait before it touches
  // the state.
  std::weak_ptr<bool> liveness() const { return _alive; }
  int runGeneration() const { return _runGeneration; }
  std::optional<int> routeBubbleIndex() const { return _routeBubbleIndex; }
  // The route takes the bubble: the stop step ends it from now on.
  void beginRoute(int bubbleIndex);
  // Whether the route started at `generation` may still change the panel.
  bool routeIsCurrent(int generation) const { return _mounted && generation == _runGeneration; }
  // Ends the route's run with `text` in its bubble, saves and offers the failure capture;
  // nothing when the route was stopped meanwhile.
  Task<void> finishRoute(int generation, QString text);
  // While the route at `generation` owns `bubbleIndex`: the status line, and the bubble's
  // content, pending flag and service traces (its tool steps stay).
  void setRouteStatus(int generation, std::optional<QString> text);
  void setRouteBubble(int generation, int bubbleIndex, const QString& text, bool pending,
                      const QList<LlmToolTraceEntry>& serviceTraces);

signals:
  // Anything the panel shows changed (one state change).
  void changed();
  // The bubble at `index` got new content or steps while a run streams.
  void bubbleUpdated(int index);
  void scrollToBottomRequested(bool force);
  void inputFocusRequested();
  // An information toast.
  void toastRequested(const QString& text);

private:
  struct AgentRun;

  Task<void> _agentRun(QList<LlmMessage> history, int bubbleIndex, QString userText);
  // Ends a run stopped before anything was sent: its bubble says so and the conversation is
  // saved.
  Task<void> _endStoppedBeforeSending(int bubbleIndex);
  void handleEvent(AgentRun& run, const AgentEventPtr& event);
  void setBubble(AgentRun& run, const QString& text, bool pending = true);
  void setStatus(const std::optional<QString>& text);
  void refreshBubble(AgentRun& run);
  void armBubbleRefresh(const std::shared_ptr<AgentRun>& run);
  void armMapContextTimer();
  // What in the service settings caused `failure` (a missing model, a refused key): the
  // values they refused, else the model list's failure; empty when nothing is known.
  QString settingsCause(const QString& failure) const;
  void onStreamError(AgentRun& run, std::exception_ptr error);
  QString toolLabel(const QString& name) const;
  std::shared_ptr<AgentSessionState> currentSessionHandle();
  // Reads the finished messages of a long conversation into its memos on a worker, until a
  // question comes (_stopReadingAhead): the question goes on from what was read.
  void _readHistoryAhead();
  void _stopReadingAhead();
  // Starts a coroutine of this state; nothing runs after it once the state is gone.
  void launch(Task<void> task);
  void notify() { emit changed(); }
  void _scrollToBottom(bool force = false) { emit scrollToBottomRequested(force); }

  AiChatPanelDeps _deps;
  AppClock* _clock;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _mounted = false;
  bool _initialized = false;

  std::unique_ptr<LlmClient> _llm;
  std::optional<ToolRegistry> _registry;
  std::unique_ptr<AgentRunner> _agent;

  // Shared with the runs: a run's session handle keeps the sessions alive until the runner has
  // let go of it, even when the panel is closed while the run winds down.
  std::shared_ptr<ConversationSessions> _sessions;
  QList<ChatMessage> _messages;
  std::optional<QString> _conversationTitle;
  bool _showHistory = false;
  // Counts the openings of the history: a switch closes the history only when it is still the
  // one open when the switch began (opened later, it is the user's next step).
  quint64 _historyOpenings = 0;
  quint64 _historyOpeningAtSwitch = 0;
  QString _historyQuery;
  QList<Conversation> _history;
  bool _historyLoading = false;
  quint64 _historyReads = 0;
  // Set to stop the reading ahead in progress.
  std::shared_ptr<std::atomic<bool>> _readAheadStop;
  // The opening from the history in progress; a newer click or 取消 makes an older one give up.
  std::optional<QString> _openingId;
  QString _openingTitle;
  QString _openingStep;
  quint64 _openingSerial = 0;
  std::shared_ptr<std::atomic<bool>> _openingCancelled;
  // Completes once the conversation being switched to (new or from the history) is shown: a
  // question sent meanwhile waits for it, so that it goes into that conversation.
  std::optional<Completer<void>> _switching;

  QString _inputText;
  int _inputCursor = 0;
  QList<QByteArray> _pendingImages;
  LlmModel _selectedModel;
  QList<LlmModel> _models;
  bool _serverModels = false;
  QString _modelNotice;
  int _modelLoads = 0;  // model-list requests not answered yet
  // Completed when a model-list request has been answered (a question waits for it).
  std::optional<Completer<void>> _modelsAnswered;
  std::optional<QString> _savedModelId;
  std::optional<double> _contentScale;

  bool _running = false;
  std::optional<QString> _status;
  bool _continueOffered = false;
  bool _stopRequested = false;
  // Completed by ■ while the question is still being prepared (before any route or the runner
  // has it): the waits of the preparation end at once.
  std::optional<Completer<void>> _preparing;
  std::optional<AgentEventStream> _subscription;
  std::optional<Completer<void>> _runCompleter;
  std::shared_ptr<AgentCancellationController> _cancel;
  std::shared_ptr<AgentRun> _activeRun;
  int _runGeneration = 0;
  std::optional<int> _routeBubbleIndex;
  std::optional<PendingApproval> _pendingApproval;
  std::optional<PendingAsk> _pendingAsk;
  quint64 _cardSerial = 0;

  std::optional<MapSnapshot> _mapSnapshot;
  QString _mapDigest;
  AppTimer _mapContextTimer;

  QList<QMetaObject::Connection> _connections;
};

}  // namespace terrakit
