#include "features/ai_chat/ai_chat_panel_state.h"

#include "core/agent/agent_events.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/auth/auth_controller.h"
#include "core/deployment_settings.h"
#include "core/error.h"
#include "core/llm/llm_client.h"
#include "core/llm/llm_config.h"
#include "core/msg_api/msg_api_config.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_tool_trace.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/conversation_store.h"
#include "features/ai_chat/reply_grounding_guard.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace terrakit {

namespace {

const QString kThinking = QStringLiteral("正在思考…");
const QString kStopping = QStringLiteral("正在停止…");
const QString kStoppedMarker = QStringLiteral("_（已停止）_");
const QString kNoReply = QStringLiteral("（未收到回复）");
const QString kNothingDone = QStringLiteral("操作未完成，请查看上方失败原因。");
const QString kTruncatedNote =
    QStringLiteral("回复达到单次长度上限被截断，可回复“继续”获取后续内容。");
const QString kLimitNote =
    QStringLiteral("已达单轮最大步骤数，任务可能未完成，可点击下方“继续执行”");

// Waits for a future to end, however it ends; the awaiting coroutine gets the finished future.
template <typename T>
SuspendUntil<QFuture<T>> finished(QFuture<T> future) {
  return suspendUntil<QFuture<T>>([future](Resumer<QFuture<T>> resume) {
    whenFinished(future, QCoreApplication::instance(),
                 [resume](const QFuture<T>& f) { resume(f); });
  });
}

// Waits for a future to end, or for `stop` to end first; the await yields true when it was
// stopped.
template <typename T>
SuspendUntil<bool> finishedUnlessStopped(QFuture<T> future, QFuture<void> stop) {
  return suspendUntil<bool>([future, stop](Resumer<bool> resume) {
    whenFinished(future, QCoreApplication::instance(),
                 [resume](const QFuture<T>&) { resume(false); });
    whenFinished(stop, QCoreApplication::instance(),
                 [resume](const QFuture<void>&) { resume(true); });
  });
}

// Rethrows the failure of a finished future.
template <typename T>
void rethrowFailure(const QFuture<T>& future) {
  QFuture<T> copy = future;
  copy.waitForFinished();  // already finished; throws its exception
}

// A conversation of more characters than this has its history made on a worker, and read ahead
// there once an answer is finished or the conversation is opened.
constexpr qint64 kHistoryInlineChars = 256 * 1024;

qint64 historyChars(const QList<ChatMessage>& messages) {
  qint64 total = 0;
  for (const ChatMessage& m : messages) total += m.content().size();
  return total;
}

bool sessionHasTokens(const AuthController* auth) {
  return auth && auth->session() && auth->session()->isValid();
}

}  // namespace

// The working state of one agent run; only the bubble keeps anything of it.
struct AiChatPanelState::AgentRun {
  explicit AgentRun(AppClock* clock) : refresh(clock) {}

  QString buffer;
  QStringList notes;
  QList<ToolTrace> traces;
  QStringList artifacts;
  int steps = 0;
  bool errored = false;
  bool partial = false;
  // Counts the changes of the text; the bubble is refreshed when it moved on.
  quint64 revision = 0;
  quint64 shownRevision = 0;
  int bubbleIndex = -1;
  Completer<void> done;
  AppTimer refresh;

  QString composed() const {
    if (notes.isEmpty()) return buffer;
    QStringList wrapped;
    for (const QString& note : notes) wrapped.append(QStringLiteral("_（") + note + "）_");
    const QString joined = wrapped.join(QLatin1Char('\n'));
    return buffer.isEmpty() ? joined : buffer + QStringLiteral("\n\n") + joined;
  }
};

LlmModel chooseUsableModel(const QList<LlmModel>& models, const LlmModel& current) {
  if (models.isEmpty()) return current;
  for (const LlmModel& m : models) {
    if (m.id == current.id) return m;
  }
  return models.first();
}

LlmModel chooseUsableModelById(const QList<LlmModel>& models, const std::optional<QString>& id,
                               const LlmModel& fallback) {
  if (id && !id->trimmed().isEmpty()) {
    for (const LlmModel& m : models) {
      if (m.id == *id) return m;
    }
  }
  return chooseUsableModel(models, fallback);
}

AiChatPanelState::AiChatPanelState(AiChatPanelDeps deps, QObject* parent)
    : QObject(parent),
      _deps(std::move(deps)),
      _clock(_deps.clock ? _deps.clock : AppClock::current()),
      _sessions(std::make_shared<ConversationSessions>(_deps.clock)),
      _selectedModel(LlmConfig::defaultModel()),
      _models(LlmConfig::builtInModels()),
      _mapContextTimer(_clock) {}

AiChatPanelState::~AiChatPanelState() {
  if (_mounted) dispose();
  *_alive = false;
}

void AiChatPanelState::initState() {
  if (_initialized) return;
  _initialized = true;
  _mounted = true;
  _running = false;
  _status.reset();
  _sessions->currentSession();

  AuthController* auth = _deps.auth;
  _llm = std::make_unique<LlmClient>(
      [auth]() -> std::optional<QString> {
        if (!auth || !auth->session()) return std::nullopt;
        return auth->session()->accessToken;
      },
      [auth]() -> QFuture<void> {
        if (!auth) return QtFuture::makeReadyFuture();
        return auth->signOut();
      },
      nullptr, _deps.llmLimits.value_or(LlmClientLimits{}));
  _registry = _deps.registry ? _deps.registry() : buildDefaultToolRegistry();
  const std::weak_ptr<bool> alive = _alive;
  _agent = std::make_unique<AgentRunner>(
      [this, alive](const ToolApprovalRequest& request) {
        if (alive.expired() || !*alive.lock()) {
          return QtFuture::makeReadyFuture(ApprovalDecision::deny);
        }
        return _confirmDestructive(request);
      },
      [this, alive](const AskUserRequest& question) {
        if (alive.expired() || !*alive.lock()) {
          return QtFuture::makeReadyFuture(std::optional<QString>());
        }
        return _handleAskUser(question);
      },
      _deps.requireExportPermission, _llm.get(), *_registry, _deps.runnerHooks);

  if (auth) {
    _connections.append(
        connect(auth, &AuthController::changed, this, [this] { _onAuthChanged(); }));
  }
  // Another AI service or format brings its own models.
  _connections.append(connect(&DeploymentSettings::instance(), &DeploymentSettings::changed, this,
                              [this] { _onAuthChanged(); }));
  _resetModels();
  launch(_loadServerModels());
  launch(_refreshHistory());
  if (_deps.pendingPrompt) {
    _connections.append(connect(_deps.pendingPrompt, &NotifierBase::changed, this,
                                [this] { _onExternalPrompt(); }));
  }
  _refreshMapContext(true);
  armMapContextTimer();

  AppPrefs* prefs = _deps.prefs ? _deps.prefs : &AppPrefs::instance();
  whenFinished(prefs->load(), this, [this, prefs, alive](const QFuture<void>&) {
    if (alive.expired() || !*alive.lock() || !_mounted) return;
    const std::optional<QString> id = prefs->getString(QStringLiteral("modelId"));
    const std::optional<double> scale = prefs->getDouble(QStringLiteral("contentScale"));
    _savedModelId = id;
    // A standard service is only ever asked for a model of its own list.
    const bool standard = !_deps.fetchModels && _llm && _llm->usesStandardService();
    if (id && !standard)
      _selectedModel = chooseUsableModelById(_models, id, LlmConfig::modelById(*id));
    else if (id && !_models.isEmpty())
      _selectedModel = chooseUsableModelById(_models, id, _selectedModel);
    if (scale) _contentScale = std::clamp(*scale, kMinContentScale, kMaxContentScale);
    notify();
  });
}

void AiChatPanelState::dispose() {
  if (!_mounted) return;
  _mounted = false;
  if (_cancel) _cancel->cancel();
  if (_subscription) _subscription->cancel();
  _subscription.reset();
  _mapContextTimer.stop();
  _stopReadingAhead();
  if (_activeRun) _activeRun->refresh.stop();
  for (const QMetaObject::Connection& c : _connections) disconnect(c);
  _connections.clear();
  // No card outlives the panel, and the coroutine of a run in progress ends without touching it.
  _resolveApproval(ApprovalDecision::deny);
  _resolveAsk(std::nullopt);
  *_alive = false;
  _endSwitch();
  if (_activeRun) _activeRun->done.complete();
  if (_runCompleter) _runCompleter->complete();
  if (_preparing) _preparing->complete();
  if (_modelsAnswered) _modelsAnswered->complete();
  if (_llm) _llm->close();
  // Every session this panel touched goes; a cancelled run still winding down keeps its own.
  _sessions->currentSession().clearEphemeralState();
  _sessions = std::make_shared<ConversationSessions>(_deps.clock);
}

void AiChatPanelState::launch(Task<void> task) {
  startDetached(std::move(task), [](std::exception_ptr error) {
    if (error) qWarning() << "chat panel step failed:" << errorText(error);
  });
}

// ---- operations ----

void AiChatPanelState::send() { launch(_send()); }
void AiChatPanelState::stop() { launch(_stop()); }
void AiChatPanelState::regenerate() { launch(_regenerate()); }
void AiChatPanelState::editMessage(int index) { _editMessage(index); }
void AiChatPanelState::onModelChanged(const LlmModel& model) { _onModelChanged(model); }

void AiChatPanelState::sendText(const QString& text) {
  if (_running || !_mounted) return;
  _continueOffered = false;
  _messages.append(ChatMessage(text, ChatRole::user, {}, false, {}, std::nullopt));
  notify();
  launch(_persist());
  launch(_run());
}

void AiChatPanelState::showConversation(const Conversation& conversation) {
  if (_running || !_mounted) return;
  _sessions->sessionForConversation(conversation);
  _sessions->setConversationId(conversation.id());
  _conversationTitle = conversation.title();
  _messages = conversation.messages();
  _pendingImages.clear();
  _continueOffered = false;
  notify();
  _scrollToBottom(true);
  _readHistoryAhead();
}

void AiChatPanelState::_readHistoryAhead() {
  _stopReadingAhead();
  if (historyChars(_messages) <= kHistoryInlineChars) return;
  // The next question then finds what cutting the conversation to the model's window needs of
  // its earlier messages already made. A question stops it: on one core the two would share
  // it, and the question goes on from what this read (nothing is read twice).
  const auto stop = std::make_shared<std::atomic<bool>>(false);
  _readAheadStop = stop;
  const auto goOn = [stop, step = _deps.readAheadStep] {
    if (step) step();
    return !*stop;
  };
  (void)QtConcurrent::run(
      &workPool(), [texts = _sessions->historyTexts(),
                    cut = _sessions->currentSession().historyCut(), messages = _messages, goOn] {
        if (const std::optional<QList<LlmMessage>> history = texts->buildAhead(messages, goOn))
          cut->learn(*history, goOn);
      });
}

void AiChatPanelState::_stopReadingAhead() {
  if (_readAheadStop) *_readAheadStop = true;
  _readAheadStop.reset();
}

void AiChatPanelState::setPendingImages(QList<QByteArray> images) {
  _pendingImages = std::move(images);
  notify();
}

Task<void> AiChatPanelState::_send() {
  if (_switching) {
    // The question goes into the conversation the user asked for, once it is shown.
    const std::shared_ptr<bool> alive = _alive;
    auto switching = finished(_switching->future());
    co_await switching;
    if (!*alive) co_return;
  }
  const QString text = _inputText.trimmed();
  const QList<QByteArray> images = _pendingImages;
  if ((text.isEmpty() && images.isEmpty()) || _running || !_mounted) co_return;
  _continueOffered = false;
  _messages.append(ChatMessage(text, ChatRole::user, images));
  _inputText.clear();
  _inputCursor = 0;
  _pendingImages.clear();
  notify();
  launch(_persist());
  Task<void> running = _run();
  co_await std::move(running);
}

Task<void> AiChatPanelState::_run() {
  if (!_mounted) co_return;
  _running = true;
  // ■ acts on the run it was pressed for: this run starts with none pending.
  _stopRequested = false;
  const Completer<void> preparing;
  _preparing = preparing;
  _messages.append(ChatMessage(QString(), ChatRole::assistant, {}, true));
  notify();
  _scrollToBottom(true);
  emit inputFocusRequested();
  const std::shared_ptr<bool> alive = _alive;

  // A question asked while the service's model list is on its way waits for it: until then
  // there is no model to ask.
  while (!_stopRequested && modelsLoading() && _selectedModel.id.isEmpty()) {
    if (!_modelsAnswered) _modelsAnswered = Completer<void>();
    setStatus(kWaitingForModelsStatus);
    auto waiting = finishedUnlessStopped(_modelsAnswered->future(), preparing.future());
    co_await waiting;
    if (!*alive || !_mounted) co_return;
  }
  if (!_stopRequested && _status == kWaitingForModelsStatus) setStatus(std::nullopt);

  QString userText;
  for (auto it = _messages.crbegin(); it != _messages.crend(); ++it) {
    if (it->isUser()) {
      userText = it->content();
      break;
    }
  }
  // The question does what the reading ahead has not done yet, instead of sharing the machine
  // with it.
  _stopReadingAhead();
  QList<LlmMessage> history;
  if (_stopRequested) {
    // Nothing is sent: no history is needed.
  } else if (historyChars(_messages) <= kHistoryInlineChars) {
    history = buildHistory(_messages);
  } else {
    // Only the messages the conversation's memo has not seen are read, on a worker.
    const QFuture<QList<LlmMessage>> built =
        QtConcurrent::run(&workPool(), [texts = _sessions->historyTexts(), messages = _messages] {
          return texts->build(messages);
        });
    auto building = finishedUnlessStopped(built, preparing.future());
    const bool stopped = co_await building;
    if (!*alive || !_mounted) co_return;
    if (!stopped) {
      try {
        history = QFuture<QList<LlmMessage>>(built).result();
      } catch (...) {
        history = buildHistory(_messages);
      }
    }
  }
  int bubbleIndex = -1;
  for (int i = int(_messages.size()) - 1; i >= 0; --i) {
    if (_messages.at(i).pending()) {
      bubbleIndex = i;
      break;
    }
  }

  // A place the runner flies to by itself (the offline gazetteer or the configured geocoder
  // knows it) is no question for the service's web search.
  bool runnerLocates = false;
  if (!_stopRequested && _agent && _deps.webSearchRoute.takes &&
      _deps.webSearchRoute.takes(userText)) {
    const QFuture<bool> asked = _agent->locatesPlace(userText);
    auto asking = finishedUnlessStopped(asked, preparing.future());
    const bool stopped = co_await asking;
    if (!*alive || !_mounted) co_return;
    runnerLocates = !stopped && futureBool(asked);
  }
  _preparing.reset();
  // ■ pressed while the question was prepared: nothing reaches a route or the service.
  if (_stopRequested) {
    Task<void> ending = _endStoppedBeforeSending(bubbleIndex);
    co_await std::move(ending);
    co_return;
  }
  for (const AiChatRoute* route : {&_deps.layerAdminRoute, &_deps.webSearchRoute}) {
    if (runnerLocates && route == &_deps.webSearchRoute) continue;
    if (route->takes && route->run && route->takes(userText)) {
      Task<void> routed = route->run(*this, history, bubbleIndex, userText);
      co_await std::move(routed);
      co_return;
    }
  }
  Task<void> agent = _agentRun(history, bubbleIndex, userText);
  co_await std::move(agent);
}

Task<void> AiChatPanelState::_endStoppedBeforeSending(int bubbleIndex) {
  const std::shared_ptr<bool> alive = _alive;
  _running = false;
  _status.reset();
  _stopRequested = false;
  if (bubbleIndex >= 0 && bubbleIndex < _messages.size()) {
    const ChatMessage& bubble = _messages.at(bubbleIndex);
    const QString content = bubble.content().isEmpty()
                                ? kStoppedMarker
                                : bubble.content() + QStringLiteral("\n\n") + kStoppedMarker;
    _messages[bubbleIndex] = bubble.copyWith(false, content);
  }
  notify();
  _scrollToBottom(false);
  Task<void> saving = _persist();
  try {
    co_await std::move(saving);
  } catch (...) {
    // The earlier file stays; nothing is shown for a failed save.
    if (*alive) qWarning() << "conversation not saved";
  }
}

std::shared_ptr<AgentSessionState> AiChatPanelState::currentSessionHandle() {
  // Owns the session through its table, so the table outlives the run that uses it.
  return std::shared_ptr<AgentSessionState>(_sessions, &_sessions->currentSession());
}

QString AiChatPanelState::toolLabel(const QString& name) const { return toolStepLabel(name); }

Task<void> AiChatPanelState::_agentRun(QList<LlmMessage> history, int bubbleIndex,
                                       QString userText) {
  const std::shared_ptr<bool> alive = _alive;
  // This run is no route: a route left unfinished must not take its stop (■ would mark that
  // route's bubble and never reach the service).
  _routeBubbleIndex.reset();
  auto cancel = std::make_shared<AgentCancellationController>();
  _cancel = cancel;
  auto run = std::make_shared<AgentRun>(_clock);
  run->bubbleIndex = bubbleIndex;
  _activeRun = run;
  armBubbleRefresh(run);
  setStatus(kThinking);
  _runCompleter = run->done;

  AgentEventStream stream =
      _deps.runStream
          ? _deps.runStream(history, cancel->token(), _selectedModel, currentSessionHandle())
          : _agent->runForSession(history, cancel->token(), _selectedModel, currentSessionHandle());
  _subscription = stream;
  AgentRun* r = run.get();
  stream.listen(
      [this, alive, r](const AgentEventPtr& event) {
        if (*alive) handleEvent(*r, event);
      },
      [run] { run->done.complete(); },
      [this, alive, run](std::exception_ptr error) {
        if (*alive) onStreamError(*run, error);
        run->done.complete();
      });

  auto waiting = finished(run->done.future());
  co_await waiting;
  // Torn down meanwhile: the run never reaches its finishing steps.
  if (!*alive) co_return;

  if (_mounted && !run->errored && !_stopRequested) {
    QStringList names, summaries, memories;
    for (const ToolTrace& t : run->traces) {
      if (t.ok != true) continue;
      names.append(t.name);
      summaries.append(t.summary);
      memories.append(t.memory);
    }
    const QString text = run->composed();
    const bool inRange = bubbleIndex >= 0 && bubbleIndex < _messages.size();
    if (!text.isEmpty()) {
      // The check reads every line of the reply: a long one is read on a worker.
      auto checking =
          finished(QtConcurrent::run(&workPool(), [text, names, userText, summaries, memories] {
            return guardUngroundedActionReply(text, names, userText, summaries, memories);
          }));
      const QFuture<QString> checked = co_await checking;
      if (!*alive) co_return;
      QString shown = text;
      try {
        if (checked.resultCount() > 0) shown = checked.result();
      } catch (...) {
        // The reply as it came.
      }
      setBubble(*run, shown, false);
    } else if (inRange && _messages.at(bubbleIndex).content().isEmpty()) {
      QString fallback;
      if (run->traces.isEmpty()) {
        fallback = kNoReply;
      } else if (!names.isEmpty()) {
        fallback = _friendlySuccessfulToolSummary(summaries, memories);
      } else {
        fallback = kNothingDone;
      }
      setBubble(*run, fallback, false);
    }
  }

  // Finishing steps, whatever the run's outcome.
  run->refresh.stop();
  _subscription.reset();
  _runCompleter.reset();
  if (_cancel == cancel) _cancel.reset();
  if (_activeRun == run) _activeRun.reset();
  if (_mounted) {
    _running = false;
    _status.reset();
    if (bubbleIndex >= 0 && bubbleIndex < _messages.size()) {
      const ChatMessage& bubble = _messages.at(bubbleIndex);
      // (A run that ended with an error keeps the error's bubble.)
      if (_stopRequested && !run->errored) {
        const QString marker = formatAgentCancellationMarker(run->artifacts, run->partial);
        // The run ends here: its buffer is given up, so that the marker is appended in place
        // rather than to a copy of all of a long answer.
        QString content = run->composed();
        run->buffer = QString();
        if (content.isEmpty())
          content = marker;
        else
          content += QStringLiteral("\n\n") + marker;
        _messages[bubbleIndex] = bubble.copyWith(false, std::move(content), run->traces);
      } else if (bubble.pending()) {
        _messages[bubbleIndex] = bubble.copyWith(false, std::nullopt, run->traces);
      }
    }
    notify();
  }
  _resolveApproval(ApprovalDecision::deny);
  _resolveAsk(std::nullopt);
  _stopRequested = false;
  _scrollToBottom(false);
  _readHistoryAhead();
  Task<void> saving = _persist();
  try {
    co_await std::move(saving);
  } catch (...) {
    // The earlier file stays; nothing is shown for a failed save.
    if (*alive) qWarning() << "conversation not saved";
  }
  if (!*alive) co_return;
  launch(_captureFailureCandidate());
}

void AiChatPanelState::armBubbleRefresh(const std::shared_ptr<AgentRun>& run) {
  AgentRun* r = run.get();
  // The timer belongs to the run, so it stops with it.
  // The text streamed since the last turn is shown in one batch per refresh, and only the
  // bubble is refreshed: the rest of the panel does not change while an answer streams in.
  r->refresh.start(kBubbleRefreshMs, [this, r] {
    if (r->revision != r->shownRevision) {
      r->shownRevision = r->revision;
      // A bubble shows no more than the first kShownAnswerChars of an answer. While the answer
      // streams the message holds no more than that either, so that the growing buffer is not
      // shared with it: appending to a shared buffer would copy all of it at every refresh.
      QString text = r->composed();
      if (text.size() > kShownAnswerChars + 1) text = text.left(kShownAnswerChars + 1);
      // A bubble already finished (a failure, the end of the answer) keeps what it was given:
      // this refresh would put back the streamed start of it, pending again.
      if (_mounted && r->bubbleIndex >= 0 && r->bubbleIndex < _messages.size() &&
          _messages.at(r->bubbleIndex).pending()) {
        _messages[r->bubbleIndex] = _messages.at(r->bubbleIndex).copyWith(true, text, r->traces);
        emit bubbleUpdated(r->bubbleIndex);
        _scrollToBottom(false);
      }
    }
    if (_activeRun.get() == r && _mounted) {
      armBubbleRefresh(_activeRun);
    }
  });
}

void AiChatPanelState::refreshBubble(AgentRun& run) { setBubble(run, run.composed(), true); }

void AiChatPanelState::setBubble(AgentRun& run, const QString& text, bool pending) {
  if (!_mounted) return;
  if (run.bubbleIndex < 0 || run.bubbleIndex >= _messages.size()) return;
  // The bubble now shows all that came: the refresh has nothing left to show.
  run.shownRevision = run.revision;
  _messages[run.bubbleIndex] = _messages.at(run.bubbleIndex).copyWith(pending, text, run.traces);
  emit bubbleUpdated(run.bubbleIndex);
  notify();
  _scrollToBottom(false);
}

void AiChatPanelState::setStatus(const std::optional<QString>& text) {
  if (!_mounted) return;
  _status = text;
  notify();
}

void AiChatPanelState::onStreamError(AgentRun& run, std::exception_ptr error) {
  run.errored = true;
  setStatus(std::nullopt);
  setBubble(run, QStringLiteral("⚠️ 调用失败：") + errorText(error), false);
  if (_subscription) _subscription->cancel();
}

void AiChatPanelState::handleEvent(AgentRun& run, const AgentEventPtr& event) {
  const AgentEvent* e = event.get();
  const auto stepStatus = [&run](const QString& label) {
    return QStringLiteral("正在执行（第%1步）：").arg(run.steps) + label;
  };
  if (auto delta = dynamic_cast<const AgentTextDelta*>(e)) {
    run.buffer += delta->text;
    ++run.revision;
    if (_status) setStatus(std::nullopt);
  } else if (auto started = dynamic_cast<const AgentToolStarted*>(e)) {
    ++run.steps;
    ToolTrace trace;
    trace.callId = started->callId;
    trace.name = started->name;
    trace.label = toolLabel(started->name);
    trace.args = truncStepText(fromStd(started->args.dump()));
    run.traces.append(trace);
    setStatus(stepStatus(trace.label));
    refreshBubble(run);
  } else if (auto progress = dynamic_cast<const AgentToolProgress*>(e)) {
    setStatus(stepStatus(toolLabel(progress->name)) + QStringLiteral(" · ") + progress->line);
  } else if (auto done = dynamic_cast<const AgentToolFinished*>(e)) {
    for (ToolTrace& t : run.traces) {
      if (t.callId != done->callId) continue;
      const ToolResult& result = *done->result;
      t.ok = result.status == ToolExecutionStatus::success;
      t.summary = result.summary;
      t.memory = toolMemoryForHistory(t.name, result).value_or(QString());
    }
    setStatus(std::nullopt);
    refreshBubble(run);
  } else if (auto blocked = dynamic_cast<const AgentToolBlocked*>(e)) {
    applyBlockedToolTrace(run.traces, blocked->args, blocked->callId, toolLabel(blocked->name),
                          blocked->name);
    setStatus(std::nullopt);
    refreshBubble(run);
  } else if (auto retry = dynamic_cast<const AgentStreamRetry*>(e)) {
    run.buffer.clear();
    ++run.revision;
    setStatus(QStringLiteral("网络波动，正在自动重试（第%1次）…").arg(retry->attempt));
    refreshBubble(run);
  } else if (dynamic_cast<const AgentNotice*>(e)) {
    run.notes.append(kTruncatedNote);
    ++run.revision;
  } else if (dynamic_cast<const AgentLimitReached*>(e)) {
    if (_mounted) _continueOffered = true;
    run.notes.append(kLimitNote);
    ++run.revision;
    setStatus(std::nullopt);
  } else if (auto error = dynamic_cast<const AgentError*>(e)) {
    run.errored = true;
    setStatus(std::nullopt);
    QString text = run.composed();
    QString warning = QStringLiteral("⚠️ ") + error->message;
    if (error->message == kLlmServiceAddressMissing || error->message == kLlmModelMissing ||
        error->message == kLlmKeyRefused) {
      // The settings' own cause goes first: a value they refused (a control character in the
      // key), or why the service's model list could not be had.
      const QString cause = settingsCause(error->message);
      if (!cause.isEmpty())
        warning = QStringLiteral("⚠️ ") + cause + QStringLiteral("\n\n") + warning;
      warning += QStringLiteral(" [前往设置](") + kServiceSettingsLink + QLatin1Char(')');
    }
    if (text.isEmpty()) {
      text = warning;
    } else {
      // The run ends with this error: its buffer is given up, so that the warning is appended
      // in place rather than to a copy of all of a long answer (one cut at its cap).
      if (run.notes.isEmpty()) run.buffer = QString();
      text += QStringLiteral("\n\n");
      text += warning;
    }
    setBubble(run, text, false);
  } else if (dynamic_cast<const AgentCancelling*>(e)) {
    _stopRequested = true;
    setStatus(kStopping);
  } else if (dynamic_cast<const AgentCancelled*>(e)) {
    _stopRequested = true;
    setStatus(QStringLiteral("已停止"));
  } else if (auto partial = dynamic_cast<const AgentPartiallyCompleted*>(e)) {
    _stopRequested = true;
    run.partial = true;
    run.artifacts = partial->artifacts;
    setStatus(QStringLiteral("部分完成"));
  } else if (dynamic_cast<const AgentDone*>(e)) {
    if (!_stopRequested) setStatus(std::nullopt);
  }
}

QString AiChatPanelState::settingsCause(const QString& failure) const {
  QStringList refused;
  for (const QString& line : DeploymentSettings::instance().warning().split(QLatin1Char('\n'))) {
    if (line.contains(QStringLiteral("控制字符"))) refused << line;
  }
  if (!refused.isEmpty()) return refused.join(QLatin1Char('\n'));
  if (failure == kLlmModelMissing && !_modelNotice.isEmpty() && _modelNotice != kNoAiServiceModel)
    return _modelNotice;
  return {};
}

Task<void> AiChatPanelState::_stop() {
  if (!_running) co_return;
  _stopRequested = true;
  _resolveApproval(ApprovalDecision::deny);
  _resolveAsk(std::nullopt);
  if (!_routeBubbleIndex) {
    // Still being prepared: the run ends before anything is sent.
    if (_preparing) _preparing->complete();
    if (_cancel) _cancel->cancel();
    if (_mounted) {
      _status = kStopping;
      _pendingApproval.reset();
      _pendingAsk.reset();
      notify();
    }
    co_return;
  }
  ++_runGeneration;
  const int index = *_routeBubbleIndex;
  _routeBubbleIndex.reset();
  if (_mounted) {
    _running = false;
    _status.reset();
    if (index >= 0 && index < _messages.size()) {
      const ChatMessage& old = _messages.at(index);
      const QString content = old.content().isEmpty()
                                  ? kStoppedMarker
                                  : old.content() + QStringLiteral("\n\n") + kStoppedMarker;
      _messages[index] = old.copyWith(false, content);
    }
    notify();
  }
  if (_runCompleter) _runCompleter->complete();
  _runCompleter.reset();
  _stopRequested = false;
  Task<void> saving = _persist();
  co_await std::move(saving);
}

Task<void> AiChatPanelState::_regenerate() {
  if (_running || !_mounted || _messages.isEmpty() || _messages.last().isUser()) co_return;
  _continueOffered = false;
  while (!_messages.isEmpty() && !_messages.last().isUser()) _messages.removeLast();
  notify();
  if (!_messages.isEmpty() && _messages.last().isUser()) {
    Task<void> running = _run();
    co_await std::move(running);
  }
}

void AiChatPanelState::_editMessage(int index) {
  if (_running || !_mounted || index < 0 || index >= _messages.size()) return;
  const ChatMessage message = _messages.at(index);
  if (!message.isUser()) return;
  _inputText = message.content();
  _inputCursor = int(_inputText.size());
  _continueOffered = false;
  _pendingImages = message.images();
  _messages.erase(_messages.begin() + index, _messages.end());
  notify();
  emit inputFocusRequested();
}

// ---- routes ----

void AiChatPanelState::beginRoute(int bubbleIndex) {
  _routeBubbleIndex = bubbleIndex;
  _runCompleter = Completer<void>();
}

Task<void> AiChatPanelState::finishRoute(int generation, QString text) {
  if (!routeIsCurrent(generation)) co_return;
  const std::shared_ptr<bool> alive = _alive;
  if (_routeBubbleIndex && *_routeBubbleIndex >= 0 && *_routeBubbleIndex < _messages.size()) {
    _messages[*_routeBubbleIndex] = _messages.at(*_routeBubbleIndex).copyWith(false, text);
  }
  _routeBubbleIndex.reset();
  _running = false;
  _status.reset();
  _stopRequested = false;
  if (_runCompleter) _runCompleter->complete();
  _runCompleter.reset();
  notify();
  _readHistoryAhead();
  Task<void> saving = _persist();
  co_await std::move(saving);
  if (!*alive) co_return;
  launch(_captureFailureCandidate());
}

void AiChatPanelState::setRouteStatus(int generation, std::optional<QString> text) {
  if (!routeIsCurrent(generation)) return;
  setStatus(text);
}

void AiChatPanelState::setRouteBubble(int generation, int bubbleIndex, const QString& text,
                                      bool pending, const QList<LlmToolTraceEntry>& serviceTraces) {
  if (!routeIsCurrent(generation) || _routeBubbleIndex != bubbleIndex || bubbleIndex < 0 ||
      bubbleIndex >= _messages.size())
    return;
  _messages[bubbleIndex] =
      _messages.at(bubbleIndex).copyWith(pending, text, std::nullopt, serviceTraces);
  notify();
  _scrollToBottom();
}

// ---- saving ----

Task<void> AiChatPanelState::_persist() {
  std::optional<Conversation> conversation =
      _sessions->conversationForSave(_messages, _conversationTitle);
  if (!conversation) co_return;
  ConversationStore& store = _deps.store ? *_deps.store : ConversationStore::instance();
  const std::shared_ptr<bool> alive = _alive;
  const Conversation record = *conversation;
  auto saving = finished(store.save(std::move(*conversation)));
  const QFuture<void> saved = co_await saving;
  rethrowFailure(saved);
  if (!*alive || !_mounted) co_return;
  // The history keeps the saved conversation first, as the folder now lists it.
  _history.removeIf([&](const Conversation& c) { return c.id() == record.id(); });
  _history.prepend(record);
  if (_showHistory) notify();
}

Task<void> AiChatPanelState::_captureFailureCandidate() {
  AgentFailureCaptureStore& store =
      _deps.failureStore ? *_deps.failureStore : AgentFailureCaptureStore::instance();
  try {
    auto capturing = finished(
        store.appendLatestIfAny(_messages, _sessions->conversationId(), _selectedModel.id));
    co_await capturing;
  } catch (...) {
  }
}

// ---- the conversation history ----

namespace {
const QString kStopFirst = QStringLiteral("请先停止当前回复");
}

void AiChatPanelState::openHistory() {
  _showHistory = true;
  ++_historyOpenings;
  _historyQuery.clear();
  notify();
  launch(_refreshHistory());
}

void AiChatPanelState::closeHistory() {
  if (!_showHistory) return;
  _showHistory = false;
  notify();
}

void AiChatPanelState::setHistoryQuery(const QString& text) {
  const QString query = text.trimmed();
  if (query == _historyQuery) return;
  _historyQuery = query;
  notify();
}

QList<Conversation> AiChatPanelState::filteredHistory() const {
  if (_historyQuery.isEmpty()) return _history;
  const QString query = _historyQuery.toLower();
  QList<Conversation> found;
  for (const Conversation& c : _history) {
    if (c.title().toLower().contains(query)) found.append(c);
  }
  return found;
}

void AiChatPanelState::newConversation() { launch(_newConversation()); }

void AiChatPanelState::loadConversation(const Conversation& conversation) {
  launch(_loadConversation(conversation));
}

void AiChatPanelState::renameConversation(const Conversation& conversation, TitlePrompt askTitle) {
  launch(_renameConversation(conversation, std::move(askTitle)));
}

void AiChatPanelState::deleteConversation(const Conversation& conversation, DeletePrompt confirm) {
  launch(_deleteConversation(conversation, std::move(confirm)));
}

void AiChatPanelState::closeSessions() {
  if (_running) stop();
  // A run winding down keeps the old table through its session handle.
  const std::optional<Conversation> shown =
      _sessions->conversationForSave(_messages, _conversationTitle);
  const QString id = _sessions->conversationId();
  _sessions->clearEphemeralStates();
  auto fresh = std::make_shared<ConversationSessions>(_deps.clock);
  fresh->setConversationId(id);
  if (shown) fresh->sessionForConversation(*shown);
  _sessions = std::move(fresh);
}

Task<void> AiChatPanelState::_refreshHistory() {
  const std::shared_ptr<bool> alive = _alive;
  ConversationStore& store = _deps.store ? *_deps.store : ConversationStore::instance();
  _historyLoading = true;
  // Reads run side by side on the pool: only the newest one's list is shown, so a read begun
  // before a save cannot put back a list without the saved conversation.
  const quint64 generation = ++_historyReads;
  if (_showHistory) notify();
  // Only what the list shows: a conversation's messages are read when it is opened.
  auto loading = finished(store.loadSummaries());
  const QFuture<QList<Conversation>> loaded = co_await loading;
  if (!*alive || !_mounted || generation != _historyReads) co_return;
  _historyLoading = false;
  std::optional<QList<Conversation>> list = resultOf(loaded);
  if (list) _history = std::move(*list);
  notify();
}

void AiChatPanelState::_dropHistoryMessages() {
  for (Conversation& c : _history) {
    if (c.messages().isEmpty()) continue;
    c = Conversation(c.id(), c.title(), {}, {}, {}, c.createdAt(), c.updatedAt());
  }
}

void AiChatPanelState::_beginSwitch() {
  if (!_switching) _switching = Completer<void>();
  _historyOpeningAtSwitch = _historyOpenings;
}

void AiChatPanelState::_endSwitch() {
  if (!_switching) return;
  const Completer<void> done = *_switching;
  _switching.reset();
  done.complete();
}

Task<bool> AiChatPanelState::_saveBeforeSwitch() {
  try {
    Task<void> saving = _persist();
    co_await std::move(saving);
  } catch (...) {
    co_return false;
  }
  co_return true;
}

void AiChatPanelState::_showSwitchedConversation() {
  _pendingImages.clear();
  _continueOffered = false;
  // (The history opened while the conversation before was being saved stays open.)
  if (_historyOpenings == _historyOpeningAtSwitch) _showHistory = false;
  notify();
}

Task<void> AiChatPanelState::_newConversation() {
  if (_running) {
    emit toastRequested(kStopFirst);
    co_return;
  }
  const std::shared_ptr<bool> alive = _alive;
  _beginSwitch();
  Task<bool> saving = _saveBeforeSwitch();
  const bool saved = co_await std::move(saving);
  if (!*alive) co_return;
  if (!saved || !_mounted) {
    _endSwitch();  // the panel stays on the current conversation
    co_return;
  }
  _sessions->setConversationId(generateConversationId(_clock));
  _sessions->currentSession();
  _messages.clear();
  _conversationTitle.reset();
  _dropHistoryMessages();
  _showSwitchedConversation();
  _endSwitch();
}

Task<void> AiChatPanelState::_loadConversation(Conversation conversation) {
  if (_running) {
    emit toastRequested(kStopFirst);
    co_return;
  }
  if (conversation.id() == _sessions->conversationId()) {
    cancelOpening();
    closeHistory();
    co_return;
  }
  const std::shared_ptr<bool> alive = _alive;
  // The row is marked and the busy line shown at once: saving the conversation being left and
  // reading a long one take seconds. A newer click or 取消 makes this opening give up, leaving
  // the switch to whoever took it over.
  if (_openingCancelled) *_openingCancelled = true;
  const auto cancelled = std::make_shared<std::atomic<bool>>(false);
  _openingCancelled = cancelled;
  const quint64 serial = ++_openingSerial;
  _openingId = conversation.id();
  _openingTitle = conversation.title();
  _openingStep = QStringLiteral("正在保存当前对话…");
  // The machine goes to the opening; the conversation left keeps what was read of it.
  _stopReadingAhead();
  _beginSwitch();
  notify();
  const auto givenUp = [this, alive, serial] { return !*alive || serial != _openingSerial; };
  const auto endOpening = [this] {
    _openingId.reset();
    _openingCancelled.reset();
    ++_openingSerial;
  };

  Task<bool> saving = _saveBeforeSwitch();
  const bool saved = co_await std::move(saving);
  if (givenUp()) co_return;
  if (!saved || !_mounted || _running) {
    endOpening();
    _endSwitch();
    notify();
    co_return;
  }
  _openingStep = QStringLiteral("正在读取对话…");
  notify();
  // The history lists conversations without their messages: the file is read now, on a worker.
  ConversationStore& store = _deps.store ? *_deps.store : ConversationStore::instance();
  auto reading = finished(store.load(conversation.id(), cancelled));
  const QFuture<Conversation> read = co_await reading;
  if (givenUp()) co_return;
  std::optional<Conversation> whole;
  try {
    QFuture<Conversation> done = read;
    done.waitForFinished();  // finished already; rethrows its failure
    if (done.resultCount() > 0) whole = done.result();
  } catch (...) {
    // A conversation that is only in memory (never written) opens as it is given.
    if (!conversation.messages().isEmpty()) whole = conversation;
  }
  endOpening();
  if (!_mounted || _running) {
    _endSwitch();
    notify();
    co_return;
  }
  if (!whole) {
    _endSwitch();
    notify();
    emit toastRequested(QStringLiteral("无法读取这个对话，文件可能已损坏。"));
    co_return;
  }
  _sessions->sessionForConversation(*whole);
  _sessions->setConversationId(whole->id());
  _conversationTitle = whole->title();
  _messages = whole->messages();
  _dropHistoryMessages();
  _showSwitchedConversation();
  _scrollToBottom(true);
  _readHistoryAhead();
  _endSwitch();
}

void AiChatPanelState::cancelOpening() {
  if (!_openingId) return;
  if (_openingCancelled) *_openingCancelled = true;
  _openingCancelled.reset();
  _openingId.reset();
  ++_openingSerial;
  // A question sent meanwhile goes into the conversation that stays.
  _endSwitch();
  notify();
}

Task<void> AiChatPanelState::_renameConversation(Conversation conversation, TitlePrompt askTitle) {
  const std::shared_ptr<bool> alive = _alive;
  auto asking = finished(askTitle());
  const QFuture<std::optional<QString>> asked = co_await asking;
  if (!*alive || !_mounted) co_return;
  const QString title = resultOf(asked).value_or(std::nullopt).value_or(QString()).trimmed();
  if (title.isEmpty()) co_return;
  ConversationStore& store = _deps.store ? *_deps.store : ConversationStore::instance();
  auto renaming = finished(store.rename(conversation.id(), title));
  co_await renaming;  // a missing or unreadable file changes nothing on disk
  if (!*alive || !_mounted) co_return;
  for (Conversation& c : _history) {
    if (c.id() == conversation.id()) c.setTitle(title);
  }
  if (conversation.id() == _sessions->conversationId()) _conversationTitle = title;
  notify();
}

Task<void> AiChatPanelState::_deleteConversation(Conversation conversation, DeletePrompt confirm) {
  const QString id = conversation.id();
  if (_running && id == _sessions->conversationId()) {
    emit toastRequested(kStopFirst);
    co_return;
  }
  const std::shared_ptr<bool> alive = _alive;
  auto asking = finished(confirm());
  const QFuture<bool> asked = co_await asking;
  if (!*alive || !_mounted || !resultOf(asked).value_or(false)) co_return;
  // The run may have started while the question was open.
  if (_running && id == _sessions->conversationId()) {
    emit toastRequested(kStopFirst);
    co_return;
  }
  ConversationStore& store = _deps.store ? *_deps.store : ConversationStore::instance();
  auto removing = finished(store.remove(id));
  const QFuture<void> removed = co_await removing;
  if (!*alive || !_mounted) co_return;
  try {
    rethrowFailure(removed);
  } catch (...) {
    emit toastRequested(QStringLiteral("删除失败：") + errorText(std::current_exception()));
    co_return;
  }
  if (_sessions->hasSession(id)) {
    _sessions->sessionForConversation(conversation).clearEphemeralState();
    _sessions->remove(id);
  }
  const bool current = id == _sessions->conversationId();
  if (current) {
    _sessions->setConversationId(generateConversationId(_clock));
    _sessions->currentSession();
  }
  _history.removeIf([&](const Conversation& c) { return c.id() == id; });
  if (current) {
    _messages.clear();
    _pendingImages.clear();
    _conversationTitle.reset();
    _continueOffered = false;
  }
  notify();
}

// ---- approval and question cards ----

namespace {

ApprovalDecision onlyOnce(ApprovalDecision decision) {
  return decision == ApprovalDecision::allowForSession ? ApprovalDecision::allowOnce : decision;
}

}  // namespace

QFuture<ApprovalDecision> AiChatPanelState::_confirmDestructive(
    const ToolApprovalRequest& request) {
  if (!_mounted) return QtFuture::makeReadyFuture(ApprovalDecision::deny);
  // The runner waits for each answer before it asks again; an older open card is refused.
  _resolveApproval(ApprovalDecision::deny);
  const Completer<ApprovalDecision> card;
  _pendingApproval = PendingApproval{request, card, ++_cardSerial};
  notify();
  _scrollToBottom(true);
  const Completer<ApprovalDecision> answer;
  const std::weak_ptr<bool> alive = _alive;
  whenFinished(card.future(), QCoreApplication::instance(),
               [this, alive, answer](const QFuture<ApprovalDecision>& decided) {
                 // A newer card is only made after this answer reached the runner, so an
                 // answered record here is this card's.
                 if (!alive.expired() && *alive.lock() && _mounted && _pendingApproval &&
                     _pendingApproval->answer.isCompleted()) {
                   _pendingApproval.reset();
                   notify();
                 }
                 answer.complete(onlyOnce(resultOf(decided).value_or(ApprovalDecision::deny)));
               });
  return answer.future();
}

QFuture<std::optional<QString>> AiChatPanelState::_handleAskUser(const AskUserRequest& request) {
  if (!_mounted) return QtFuture::makeReadyFuture(std::optional<QString>());
  _resolveAsk(std::nullopt);
  const Completer<std::optional<QString>> card;
  _pendingAsk = PendingAsk{request, card, ++_cardSerial};
  notify();
  _scrollToBottom(true);
  const Completer<std::optional<QString>> answer;
  const std::weak_ptr<bool> alive = _alive;
  whenFinished(card.future(), QCoreApplication::instance(),
               [this, alive, answer](const QFuture<std::optional<QString>>& answered) {
                 if (!alive.expired() && *alive.lock() && _mounted && _pendingAsk &&
                     _pendingAsk->answer.isCompleted()) {
                   _pendingAsk.reset();
                   notify();
                 }
                 answer.complete(resultOf(answered).value_or(std::nullopt));
               });
  return answer.future();
}

void AiChatPanelState::_resolveApproval(ApprovalDecision decision) {
  if (!_pendingApproval || _pendingApproval->answer.isCompleted()) return;
  _pendingApproval->answer.complete(onlyOnce(decision));
}

void AiChatPanelState::_resolveAsk(const std::optional<QString>& answer) {
  if (!_pendingAsk || _pendingAsk->answer.isCompleted()) return;
  _pendingAsk->answer.complete(answer);
}

// ---- step cards ----

QFuture<QList<RequiredPathGrant>> AiChatPanelState::_requiredPathGrants(const QString& tool,
                                                                        const Json& args) {
  const auto none = [] { return QtFuture::makeReadyFuture(QList<RequiredPathGrant>()); };
  if (!_mounted || !_registry) return none();
  const AgentToolPtr found = _registry->lookup(tool);
  if (!found || !_registry->validateArguments(tool, args).isEmpty()) return none();
  ToolContext context;
  const AgentMapStateProvider& provider =
      _deps.mapProvider ? _deps.mapProvider : AgentMapProvider::mapStateProvider();
  context.bridge = provider ? provider() : nullptr;
  context.requireExportPermission = _deps.requireExportPermission;
  context.session = currentSessionHandle();
  try {
    return found->preflight(args, context)
        .then(QtFuture::Launch::Sync,
              [](const ToolPreflight& verdict) { return verdict.requiredPathGrants; });
  } catch (...) {
    return none();
  }
}

std::shared_ptr<const ToolTraceAuthorization> AiChatPanelState::toolTraceAuthorization(
    AgentFsConfig* fs) {
  auto authorization = std::make_shared<ToolTraceAuthorization>();
  const std::weak_ptr<bool> alive = _alive;
  authorization->requiredGrants = [this, alive](const QString& tool, const Json& args) {
    if (alive.expired() || !*alive.lock())
      return QtFuture::makeReadyFuture(QList<RequiredPathGrant>());
    return _requiredPathGrants(tool, args);
  };
  authorization->sessionId = [this, alive]() -> QString {
    if (alive.expired() || !*alive.lock() || !_mounted) return {};
    return _sessions->currentSession().id();
  };
  authorization->fs = fs;
  return authorization;
}

// ---- models and sign-in ----

Task<void> AiChatPanelState::_loadServerModels() {
  // A standard AI service lists its own models and needs no sign-in.
  const bool standard = !_deps.fetchModels && _llm && _llm->usesStandardService();
  if (!standard && !sessionHasTokens(_deps.auth)) co_return;
  const std::shared_ptr<bool> alive = _alive;
  QFuture<QList<LlmModel>> fetch;
  try {
    fetch = _deps.fetchModels ? _deps.fetchModels()
            : standard        ? _llm->fetchStandardModels()
                              : _deps.auth->fetchModels();
  } catch (...) {
    co_return;
  }
  // Until the list answers, the chip says it is waiting (the input takes text meanwhile).
  ++_modelLoads;
  if (_mounted) notify();
  auto waiting = finished(fetch);
  const QFuture<QList<LlmModel>> answered = co_await waiting;
  if (!*alive) co_return;
  --_modelLoads;
  // A question waiting for the list goes on once this answer has been taken, whatever it was.
  struct WakeWaiting {
    std::optional<Completer<void>> answered;
    ~WakeWaiting() {
      if (answered) answered->complete();
    }
  } wake{std::exchange(_modelsAnswered, std::nullopt)};
  if (!_mounted) co_return;
  std::optional<QList<LlmModel>> list;
  QString failure;
  try {
    QFuture<QList<LlmModel>> done = answered;
    done.waitForFinished();  // finished already; rethrows its failure
    if (!done.isCanceled() && done.resultCount() > 0) list = done.result();
  } catch (const Error& e) {
    failure = e.message();
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!list || list->isEmpty()) {
    // The maker's service keeps its built-in list; a standard service's failure is shown, since
    // nothing can be asked of it without a model.
    if (standard && _modelNotice != kNoAiServiceModel) {
      // A value the settings refused (a key with a control character is never sent) is the
      // cause, not what the service answered without it.
      const QString refused = settingsCause(QString());
      _modelNotice = QStringLiteral("无法获取 AI 服务的模型列表：") +
                     (!refused.isEmpty()  ? refused
                      : failure.isEmpty() ? QStringLiteral("服务没有列出任何模型。")
                                          : failure);
      notify();
    }
    co_return;
  }
  _models = *list;
  _serverModels = true;
  _modelNotice.clear();
  _selectedModel = chooseUsableModelById(_models, _savedModelId, _selectedModel);
  notify();
}

void AiChatPanelState::_onModelChanged(const LlmModel& model) {
  _selectedModel = model;
  _savedModelId = model.id;
  AppPrefs* prefs = _deps.prefs ? _deps.prefs : &AppPrefs::instance();
  prefs->set(QStringLiteral("modelId"), toStd(model.id));
  if (!model.supportsVision && !_pendingImages.isEmpty()) {
    _pendingImages.clear();
    notify();
    emit toastRequested(QStringLiteral("已切换到纯文本模型，已移除待发送图片"));
    return;
  }
  notify();
}

void AiChatPanelState::_onAuthChanged() {
  if (_mounted) _resetModels();
  if (sessionHasTokens(_deps.auth) || (_llm && _llm->usesStandardService())) {
    if (_mounted) notify();
    launch(_loadServerModels());
    return;
  }
  if (!_mounted) return;
  _models = LlmConfig::builtInModels();
  _serverModels = false;
  notify();
}

void AiChatPanelState::_resetModels() {
  _modelNotice.clear();
  if (!_deps.fetchModels && !MsgApiConfig::instance().current().hasAiService())
    _modelNotice = kNoAiServiceModel;
  const bool standard = !_deps.fetchModels && _llm && _llm->usesStandardService();
  if (!standard) {
    // Back from a standard service: the maker's list, and a model of it.
    if (_selectedModel.id.isEmpty()) {
      _models = LlmConfig::builtInModels();
      _serverModels = false;
      _selectedModel = chooseUsableModelById(_models, _savedModelId, LlmConfig::defaultModel());
    }
    return;
  }
  // Until the service lists its models there is none to ask for; the maker's names are never
  // sent to it.
  _models.clear();
  _serverModels = false;
  _selectedModel = LlmModel{};
  _selectedModel.label = QStringLiteral("未选择模型");
}

void AiChatPanelState::_onExternalPrompt() {
  if (!_deps.pendingPrompt || _running || !_mounted) return;
  const std::optional<QString>& prompt = _deps.pendingPrompt->value();
  if (!prompt || prompt->isEmpty()) return;
  _inputText = *prompt;
  _inputCursor = int(_inputText.size());
  emit inputFocusRequested();
  notify();
}

// ---- map context ----

void AiChatPanelState::armMapContextTimer() {
  _mapContextTimer.start(kMapContextRefreshMs, [this] {
    _refreshMapContext(false);
    if (_mounted) armMapContextTimer();
  });
}

void AiChatPanelState::_refreshMapContext(bool force) {
  const AgentMapStateProvider& provider =
      _deps.mapProvider ? _deps.mapProvider : AgentMapProvider::mapStateProvider();
  std::optional<MapSnapshot> snapshot;
  if (AgentMapBridge* map = provider ? provider() : nullptr) snapshot = map->snapshot();
  const QString digest = _mapContextDigest(snapshot);
  if (!force && digest == _mapDigest) return;
  _mapSnapshot = std::move(snapshot);
  _mapDigest = digest;
  if (_mounted) notify();
}

QString AiChatPanelState::_mapContextDigest(const std::optional<MapSnapshot>& snapshot) {
  if (!snapshot) return QStringLiteral("none");
  const QString activeId = snapshot->activeLayerId.value_or(QString());
  QString activeName;
  if (!snapshot->layers.isEmpty()) {
    activeName = snapshot->layers.first().name;
    for (const LayerSummary& layer : snapshot->layers) {
      if (layer.active || (snapshot->activeLayerId && layer.id == activeId)) {
        activeName = layer.name;
        break;
      }
    }
  }
  const auto selectedFlags = std::count_if(snapshot->layers.cbegin(), snapshot->layers.cend(),
                                           [](const LayerSummary& l) { return l.selected; });
  return QStringList{
      QString::number(snapshot->layers.size()),
      activeId,
      activeName,
      QString::number(selectedFlags),
      snapshot->selectedLayerIds.join(QLatin1Char(',')),
      snapshot->selection ? snapshot->selection->layerId : QString(),
      QString::number(snapshot->selection ? snapshot->selection->featureIndices.size() : 0),
  }
      .join(QLatin1Char('|'));
}

}  // namespace terrakit
