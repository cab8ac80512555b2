#include "core/agent/agent_runner.h"

#include "core/agent/action_verifiers.h"
#include "core/agent/agent_local_routes.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_run_state.h"
#include "core/agent/context_compaction.h"
#include "core/agent/initial_messages.h"
#include "core/agent/intent/agent_command_shortcuts.h"
#include "core/agent/intent/removal_target_question.h"
#include "core/agent/system_prompt.h"
#include "core/agent/tool_call_processing.h"
#include "core/agent/tool_pack_router.h"
#include "core/async/future_awaits.h"
#include "core/async/parallel.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace terrakit {

namespace {

Q_LOGGING_CATEGORY(lcAgent, "terrakit.agent", QtInfoMsg)

// A conversation of more characters than this is cut to the model's window on a worker.
constexpr qint64 kPrepareInlineChars = 256 * 1024;

using detail::AgentRunnerCore;
using detail::AgentRunState;

const QString kRequestMalformedCalls =
    QStringLiteral("上一条操作参数不完整。请只修正参数格式并重新发起一次操作，不要解释。");
const QString kMalformedTwice =
    QStringLiteral("操作参数不完整，未执行任何操作。请换个更明确的说法后重试。");
const QString kCorrecting = QStringLiteral("正在修正不完整的操作参数");
// Arguments that are whole JSON but nested past the bound are not "incomplete".
const QString kRequestFlatterCalls = QStringLiteral(
    "上一条操作参数嵌套过深（超过 64 层）。请改用层级更浅的参数重新发起一次操作，不要解释。");
const QString kTooDeepTwice =
    QStringLiteral("操作参数嵌套过深（超过 64 层），未执行任何操作。请换个更简单的说法后重试。");
const QString kCorrectingDepth = QStringLiteral("正在修正嵌套过深的操作参数");
const QString kRetryLocally = QStringLiteral("正在改为直接执行地图操作");
const QString kAskForLayer = QStringLiteral("请明确要操作的图层。");

// What one attempt of a model call gathered.
struct RoundAnswer {
  QString text;
  std::optional<QList<LlmToolCall>> calls;
  bool protocolFailure = false;
  bool tooDeep = false;  // the failure is arguments nested past their bound
  bool cutByLength = false;
};

// How a failed model attempt is handled.
struct ModelFailure {
  enum class Kind { cancelled, transient, fatal } kind = Kind::fatal;
  QString text;  // the retry reason of a transient failure, the error line of a fatal one
};

QString transportErrorText(const LlmTransportError& e) {
  QString text;
  switch (e.kind()) {
    case LlmTransportError::Kind::socket:
      text = QStringLiteral("网络连接失败");
      break;
    case LlmTransportError::Kind::timeout:
      text = QStringLiteral("请求超时");
      break;
    case LlmTransportError::Kind::httpProtocol:
      text = QStringLiteral("HTTP 通信失败");
      break;
    case LlmTransportError::Kind::tlsHandshake:
      text = QStringLiteral("TLS 握手失败");
      break;
    case LlmTransportError::Kind::format:
      text = QStringLiteral("回复格式无效");
      break;
    case LlmTransportError::Kind::closed:
      text = QStringLiteral("AI 客户端已关闭");
      break;
  }
  // Only the client's own format texts are for the user; the platform's transport texts are
  // English and stay in the log.
  if (e.kind() != LlmTransportError::Kind::format) {
    qCInfo(lcAgent) << "model transport failure:" << e.what();
    return text;
  }
  const QString detail = QString::fromUtf8(e.what()).trimmed();
  return detail.isEmpty() ? text : text + QStringLiteral("（") + detail + QStringLiteral("）");
}

// The bytes of `text` in UTF-8, counted without encoding it (a cut answer is tens of MiB).
qint64 utf8Bytes(const QString& text) {
  qint64 bytes = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    if (c < 0x80) {
      bytes += 1;
    } else if (c < 0x800) {
      bytes += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

// How much text an answer cut at `limit` kept, in the unit the limit is given in: MiB to one
// decimal (never more than was kept) for a limit of whole MiB, else bytes.
QString keptAmount(const QString& text, qint64 limit) {
  constexpr qint64 kMiB = 1024 * 1024;
  const qint64 bytes = utf8Bytes(text);
  if (limit > 0 && limit % kMiB == 0) {
    return QString::number(double(bytes * 10 / kMiB) / 10, 'f', 1) + QStringLiteral(" MiB");
  }
  return QString::number(bytes) + QStringLiteral(" 字节");
}

// Throws AgentStreamAbandoned on; everything else is classified. `received` is the text the
// failed attempt delivered.
ModelFailure classify(std::exception_ptr error, const QString& received) {
  using Kind = ModelFailure::Kind;
  const QString callFailed = QStringLiteral("调用失败：");
  try {
    std::rethrow_exception(error);
  } catch (const AgentStreamAbandoned&) {
    throw;
  } catch (const AgentCancelledException&) {
    return {Kind::cancelled, {}};
  } catch (const LlmException& e) {
    const auto status = e.statusCode();
    const bool transient = e.retryable() || (status && (*status == 429 || *status >= 500));
    return {transient ? Kind::transient : Kind::fatal, e.message()};
  } catch (const LlmAnswerTooLong& e) {
    // The text read before the bound stays in the bubble; this says why it ends there.
    // The bound counts the bytes on the wire (escapes, tool calls); what stays is the text.
    return {Kind::fatal,
            QString::fromUtf8(e.what()).trimmed() +
                QStringLiteral(" 的长度上限，已在此截断：以上是截断前收到的内容（已保留 ") +
                keptAmount(received, e.limit()) + QStringLiteral("），其后的部分没有接收。")};
  } catch (const LlmTransportError& e) {
    switch (e.kind()) {
      case LlmTransportError::Kind::socket:
      case LlmTransportError::Kind::timeout:
      case LlmTransportError::Kind::httpProtocol:
      case LlmTransportError::Kind::tlsHandshake:
        return {Kind::transient, transportErrorText(e)};
      case LlmTransportError::Kind::format:
      case LlmTransportError::Kind::closed:
        break;
    }
    return {Kind::fatal, callFailed + transportErrorText(e)};
  } catch (const QString& text) {
    return {Kind::fatal, callFailed + text};
  } catch (const std::exception& e) {
    return {Kind::fatal, callFailed + QString::fromUtf8(e.what())};
  } catch (...) {
    return {Kind::fatal, callFailed + QStringLiteral("未知错误")};
  }
}

// One attempt of the round's model call; answers its failure, or null after a clean end.
Task<std::exception_ptr> streamAttempt(AgentRunState& run, RoundAnswer& answer) {
  AgentRunState* r = &run;
  RoundAnswer* a = &answer;
  SuspendUntil<std::exception_ptr> streaming([r, a](Resumer<std::exception_ptr> resume) {
    struct Attempt {
      AgentModelStream stream;
      AgentCancellationRegistration registration;
      bool over = false;
    };
    auto attempt = std::make_shared<Attempt>();
    // Ends the attempt once; the stream handle is let go so that nothing it holds keeps the
    // attempt alive.
    auto finish = [attempt, resume](std::exception_ptr e, bool cancelStream) {
      if (attempt->over) return;
      attempt->over = true;
      attempt->registration.dispose();
      AgentModelStream stream = std::move(attempt->stream);
      attempt->stream = {};
      if (cancelStream && stream.cancel) stream.cancel();
      resume(std::move(e));
    };
    try {
      const auto& factory = r->core->hooks.modelStream;
      if (!factory) throw std::logic_error("no model stream");
      attempt->stream = factory(r->messages, r->token, r->model, r->toolSpecs);
    } catch (...) {
      finish(std::current_exception(), false);
      return;
    }
    attempt->registration = r->token.addCancellationListener(
        [finish] { finish(std::make_exception_ptr(AgentCancelledException()), true); });
    if (attempt->over) return;
    const auto onChunk = [r, a, attempt, finish](const LlmChunk& chunk) {
      if (attempt->over) return;
      if (r->token.isCancellationRequested())
        return finish(std::make_exception_ptr(AgentCancelledException()), true);
      try {
        if (const auto* text = std::get_if<LlmTextDelta>(&chunk)) {
          a->text += text->content;
          r->send(std::make_shared<AgentTextDelta>(text->content));
        } else if (const auto* ready = std::get_if<LlmToolCallsReady>(&chunk)) {
          a->calls = ready->calls;
        } else if (const auto* broken = std::get_if<LlmToolCallProtocolFailure>(&chunk)) {
          a->protocolFailure = true;
          for (const LlmToolCallProtocolIssue& issue : broken->issues)
            if (issue.message == kLlmArgumentsTooDeep) a->tooDeep = true;
          qCInfo(lcAgent) << "tool call protocol failure:" << broken->message();
        } else if (const auto* end = std::get_if<LlmFinish>(&chunk)) {
          if (end->reason == QLatin1String("length")) a->cutByLength = true;
        }
      } catch (...) {
        finish(std::current_exception(), true);
      }
    };
    try {
      attempt->stream.listen(onChunk, [finish](std::exception_ptr e) { finish(e, false); });
    } catch (...) {
      finish(std::current_exception(), true);
    }
  });
  const std::exception_ptr failure = co_await streaming;
  co_return failure;
}

Task<void> emitOutcome(AgentEventSink sink, QStringList artifacts) {
  sink.send(AgentCancelling::instance());
  if (artifacts.isEmpty())
    sink.send(AgentCancelled::instance());
  else
    sink.send(std::make_shared<AgentPartiallyCompleted>(artifacts));
  co_return;
}

bool isRegistered(const AgentRunnerCore& core, const std::optional<AgentCommandShortcut>& s) {
  return s && core.registry.lookup(s->toolName);
}

std::optional<AgentCommandShortcut> resolveShortcut(const AgentRunnerCore& core,
                                                    const QString& text,
                                                    const MapSnapshot& snapshot,
                                                    const ConversationEntityMemory* memory) {
  const auto& resolve = core.hooks.routes.resolveAgentCommandShortcut;
  if (!resolve) return std::nullopt;
  return resolve(text, snapshot, memory);
}

class RunLoop {
public:
  explicit RunLoop(AgentRunState& run) : _run(run), _core(*run.core) {}

  // Routes 1 to 5; true when one of them handled the request.
  Task<bool> tryRoutes();
  Task<void> toolLoop();

private:
  AgentEventStream localShortcut(const AgentCommandShortcut& shortcut, AgentMapBridge* map,
                                 AgentLocalShortcutOptions options = {}) {
    const auto& run = _core.hooks.routes.runLocalShortcut;
    if (!run) return AgentEventStream();
    return run(shortcut, map, _run.session, _run.token, _run.artifacts, options);
  }
  // Forwards a local call's events; false when it ran nothing (no event at all), so that the run
  // goes on with its next route.
  Task<bool> runLocal(const AgentCommandShortcut& shortcut, AgentMapBridge* map,
                      AgentLocalShortcutOptions options = {},
                      std::function<void(const AgentEventPtr&)> observe = {}) {
    bool ran = false;
    Task<void> forwarding = _run.sink.forward(localShortcut(shortcut, map, std::move(options)),
                                              [&ran, &observe](const AgentEventPtr& e) {
                                                ran = true;
                                                if (observe) observe(e);
                                              });
    co_await std::move(forwarding);
    co_return ran;
  }
  const ConversationEntityMemory* memory() const {
    return _run.session ? &_run.session->entityMemory() : nullptr;
  }
  Task<bool> runTwoStepPlan();
  Task<void> runApprovedLocal(const AgentCommandShortcut& shortcut);
  Task<void> compact();
  Task<void> correction(bool& ended);

  AgentRunState& _run;
  const AgentRunnerCore& _core;
};

Task<bool> RunLoop::tryRoutes() {
  const AgentRouteHooks& routes = _core.hooks.routes;
  AgentMapBridge* map = _run.map;

  // A path with a further action after it takes no single local call, which would do its first
  // step only; the two-step plan does both, unless its second step picks from the list its first
  // is still to make.
  const bool severalActions = requestNamesSeveralActions(_run.userText);
  const bool picksFromNewList = requestPicksFromAListNotYetMade(_run.userText);

  // 1. The n-th file of an earlier answer; no other route is tried for such a request, and it
  // never reaches the model. A call that needs approval (a path outside the sandbox) asks for it
  // here, through the same card as the model's calls.
  if (routes.parseOpenCandidateIndex && !severalActions) {
    if (const auto index = routes.parseOpenCandidateIndex(_run.userText)) {
      std::optional<AgentCommandShortcut> shortcut;
      if (map && routes.resolveFileCandidateShortcut)
        shortcut = routes.resolveFileCandidateShortcut(_run.history, _run.userText);
      if (isRegistered(_core, shortcut)) {
        Task<bool> running = runLocal(*shortcut, map);
        if (co_await std::move(running)) co_return true;
        Task<void> approving = runApprovedLocal(*shortcut);
        co_await std::move(approving);
        co_return true;
      }
      _run.token.throwIfCancellationRequested();
      const QString message = routes.fileCandidateUnavailableMessage
                                  ? routes.fileCandidateUnavailableMessage(_run.history, *index)
                                  : QString();
      _run.send(std::make_shared<AgentTextDelta>(message));
      _run.send(AgentDone::instance());
      co_return true;
    }
  }
  if (!map) co_return false;

  // 2. A read-only command of exactly two steps ("D盘下有哪些shp，然后定位到道路"; but
  // "D盘下有哪些shp，然后打开第一个" opens a file of a list not yet made: the model's).
  if (!picksFromNewList) {
    Task<bool> plan = runTwoStepPlan();
    if (co_await std::move(plan)) co_return true;
  }

  // 3. One local shortcut.
  {
    const auto shortcut = resolveShortcut(_core, _run.userText, map->snapshot(), memory());
    if (isRegistered(_core, shortcut)) {
      AgentLocalShortcutOptions options;
      options.correctEntityMemory = AgentRunner::_containsCorrection(_run.userText);
      Task<bool> running = runLocal(*shortcut, map, options);
      if (co_await std::move(running)) co_return true;
    }
  }

  // 4. A layer removal that names no single layer is asked back, never carried out here.
  if (routes.removalTargetQuestion && _run.session) {
    if (const auto question = routes.removalTargetQuestion(_run.userText, map->snapshot(),
                                                           _run.session->entityMemory())) {
      _run.send(std::make_shared<AgentTextDelta>(*question + kAskForLayer));
      _run.send(AgentDone::instance());
      co_return true;
    }
  }

  // 4b. A place the runner's geocoder knows (the offline gazetteer first): the map flies there
  // without the model. A place no geocoder finds goes on to the model.
  if (const auto place =
          severalActions ? std::nullopt : placeToLocate(_run.userText, map->snapshot());
      place && _core.geocoder && _core.registry.lookup(QStringLiteral("locate_place"))) {
    _run.token.throwIfCancellationRequested();
    QFuture<QList<GeoPlace>> searching = _core.geocoder->search(*place, 1);
    auto race = detail::raceToken(searching, _run.token, 0, _core.clock());
    const auto finished = co_await race;
    _run.token.throwIfCancellationRequested();
    if (!resultOf(*finished).value_or(QList<GeoPlace>()).isEmpty()) {
      AgentCommandShortcut locate;
      locate.toolName = QStringLiteral("locate_place");
      locate.arguments = Json{{"place", place->toStdString()}};
      Task<bool> running = runLocal(locate, map);
      if (co_await std::move(running)) co_return true;
    }
  }

  // 5. A short classification call of the model that maps to a shortcut.
  if (routes.resolveLlmIntentShortcut && !severalActions &&
      AgentRunner::_looksLikeActionRequest(_run.userText)) {
    _run.token.throwIfCancellationRequested();
    QFuture<std::optional<AgentCommandShortcut>> pending;
    try {
      pending = routes.resolveLlmIntentShortcut(*map, _run.token, _run.model, _run.userText);
    } catch (...) {
      pending = QtFuture::makeReadyFuture(std::optional<AgentCommandShortcut>());
    }
    auto race = detail::raceToken(pending, _run.token, 0, _core.clock());
    const auto finished = co_await race;
    _run.token.throwIfCancellationRequested();
    const auto shortcut = resultOf(*finished).value_or(std::nullopt);
    if (isRegistered(_core, shortcut)) {
      Task<bool> running = runLocal(*shortcut, map);
      if (co_await std::move(running)) co_return true;
    }
  }
  co_return false;
}

Task<void> RunLoop::runApprovedLocal(const AgentCommandShortcut& shortcut) {
  // The model's pipeline runs the one call: preflight, the approval card, execution and the
  // checks after it. Its answer to the model is the summary shown to the user instead.
  _run.exposedNames = {shortcut.toolName};
  const LlmToolCall call{QStringLiteral("local_shortcut_0"), shortcut.toolName,
                         fromStd(shortcut.arguments.dump())};
  const qsizetype before = _run.messages.size();
  Task<bool> processing = detail::processToolCall(_run, call, shortcut.arguments);
  if (!co_await std::move(processing)) co_return;
  if (_run.messages.size() > before && _run.messages.last().role == QLatin1String("tool")) {
    try {
      const Json answer = Json::parse(_run.messages.last().content.toStdString());
      const auto summary = answer.find("summary");
      if (summary != answer.end() && summary->is_string()) {
        const QString text = fromStd(summary->get<std::string>()).trimmed();
        if (!text.isEmpty()) _run.send(std::make_shared<AgentTextDelta>(text));
      }
    } catch (const std::exception&) {
      // No summary to show; the step's own card tells the outcome.
    }
  }
  _run.send(AgentDone::instance());
}

Task<bool> RunLoop::runTwoStepPlan() {
  const AgentRouteHooks& routes = _core.hooks.routes;
  AgentMapBridge* map = _run.map;
  if (!routes.tryParseIntentPlan) co_return false;
  const auto plan = routes.tryParseIntentPlan(_run.userText);
  if (!plan || !plan->readOnly || plan->steps.size() != 2) co_return false;
  {
    const MapSnapshot snapshot = map->snapshot();
    for (const IntentPlanStep& step : plan->steps)
      if (!isRegistered(_core, resolveShortcut(_core, step.text, snapshot, memory())))
        co_return false;
  }
  for (int j = 0; j < 2; ++j) {
    const QString& step = plan->steps[j].text;
    // The first step may have changed the map and the remembered layers.
    const auto shortcut = resolveShortcut(_core, step, map->snapshot(), memory());
    // A step that no longer resolves hands the whole text on to the next route; the plan is
    // read-only, so running its first step again there does no harm.
    if (!isRegistered(_core, shortcut)) co_return false;
    AgentLocalShortcutOptions options;
    options.callId = QStringLiteral("local_shortcut_%1").arg(j);
    options.emitDone = false;
    options.correctEntityMemory = AgentRunner::_containsCorrection(step);
    std::optional<ToolExecutionStatus> lastStatus;
    Task<bool> running = runLocal(*shortcut, map, options, [&lastStatus](const AgentEventPtr& e) {
      if (auto f = dynamic_cast<const AgentToolFinished*>(e.get()))
        if (f->result) lastStatus = f->result->status;
    });
    // A step that ran nothing (it needs approval) hands the whole text on as well.
    if (!co_await std::move(running)) co_return false;
    const bool succeeded = !lastStatus || *lastStatus == ToolExecutionStatus::success;
    if (!succeeded || _run.token.isCancellationRequested()) co_return true;
  }
  _run.send(AgentDone::instance());
  co_return true;
}

Task<void> RunLoop::toolLoop() {
  // Preparation: the prompt, the initial messages and the tools offered, fixed for the run.
  const AgentContextHooks& context = _core.hooks.context;
  static const AgentSessionState kNoSession;
  const AgentSessionState& session = _run.session ? *_run.session : kNoSession;
  const QString prompt =
      context.buildSystemPrompt ? context.buildSystemPrompt(_run.map, session) : QString();
  if (context.prepareInitialMessages) {
    // Cutting a long conversation (an answer of tens of MB) to the window reads and hashes
    // what the session's memo does not know of it yet: that is done on a worker, so that the
    // window does not wait for it (nor for a worker still reading a finished answer).
    const std::shared_ptr<HistoryCutMemo> memo =
        _run.session ? _run.session->historyCut() : nullptr;
    qint64 historyChars = 0;
    for (const LlmMessage& m : _run.history) historyChars += m.content.size();
    if (historyChars > kPrepareInlineChars) {
      auto preparing = untilFinished(QtConcurrent::run(
          &workPool(), [prepare = context.prepareInitialMessages, history = _run.history, prompt,
                        memo] { return prepare(history, prompt, memo.get()); }));
      const QFuture<QList<LlmMessage>> prepared = co_await preparing;
      _run.messages = finishedValue(prepared);
      _run.token.throwIfCancellationRequested();
    } else {
      _run.messages = context.prepareInitialMessages(_run.history, prompt, memo.get());
    }
  } else {
    _run.messages = {LlmMessage::system(prompt)};
    _run.messages.append(_run.history);
  }
  {
    const MapSnapshot snapshot = _run.map ? _run.map->snapshot() : MapSnapshot{};
    QStringList remembered;
    for (const ConversationEntity& e : session.entityMemory().candidates()) remembered << e.name;
    QStringList registered;
    for (const AgentToolPtr& tool : _core.registry.tools()) registered << tool->name();
    const ToolPackRouter router;
    const QList<ToolPack> packs = router.select(_run.userText, snapshot, remembered);
    _run.exposedNames = router.selectToolNames(registered, packs, _run.userText);
    for (const QString& name : _run.exposedNames)
      if (const AgentToolPtr tool = _core.registry.lookup(name)) _run.toolSpecs << tool->toSpec();
  }

  for (;;) {
    if (_run.round >= AgentRunner::maxRounds) {
      _run.send(std::make_shared<AgentLimitReached>());
      _run.send(AgentDone::instance());
      co_return;
    }

    // The model call, retried after transient failures.
    RoundAnswer answer;
    for (int retries = 0;;) {
      _run.token.throwIfCancellationRequested();
      answer = RoundAnswer{};
      Task<std::exception_ptr> attempt = streamAttempt(_run, answer);
      const std::exception_ptr error = co_await std::move(attempt);
      if (!error) {
        _run.token.throwIfCancellationRequested();
        break;
      }
      const ModelFailure failure = classify(error, answer.text);
      if (failure.kind == ModelFailure::Kind::cancelled) throw AgentCancelledException();
      if (failure.kind == ModelFailure::Kind::transient &&
          retries < AgentRunner::maxTransientRetries) {
        ++retries;
        _run.send(std::make_shared<AgentStreamRetry>(retries, failure.text));
        auto wait =
            detail::waitOrCancelled(retries * AgentRunner::retryDelayMs, _run.token, _core.clock());
        const bool cancelled = co_await wait;
        if (cancelled) throw AgentCancelledException();
        continue;
      }
      _run.send(std::make_shared<AgentError>(failure.text));
      _run.send(AgentDone::instance());
      co_return;
    }

    bool malformed = answer.protocolFailure;
    bool tooDeep = answer.tooDeep;
    QList<Json> arguments;
    if (!malformed) {
      if (answer.cutByLength) _run.send(AgentNotice::truncatedReply());
      if (!answer.calls || answer.calls->isEmpty()) {
        // No call: the answer ends the run, unless the model only apologised for not acting on
        // a request that a local shortcut can carry out.
        const auto retry =
            AgentRunner::_resolveNoToolActionRetry(answer.text, _run.map, _run.history, _core);
        if (!retry) {
          _run.send(AgentDone::instance());
          co_return;
        }
        _run.send(std::make_shared<AgentStreamRetry>(1, kRetryLocally));
        Task<bool> running = runLocal(retry->shortcut, retry->map);
        // A retry that ran nothing (it needs approval) leaves the model's answer as it is.
        if (!co_await std::move(running)) _run.send(AgentDone::instance());
        co_return;
      }
      for (const LlmToolCall& call : *answer.calls) {
        if (!jsonNestingWithin(call.arguments, AgentRunner::maxArgumentNesting)) {
          malformed = tooDeep = true;
          break;
        }
        const LlmToolArgumentsResult parsed = call.argumentsMap();
        if (const auto* ok = std::get_if<LlmToolArgumentsSuccess>(&parsed)) {
          arguments.append(ok->arguments);
        } else {
          malformed = true;
          break;
        }
      }
    }
    if (malformed) {
      // One correction per run; the malformed answer itself is not kept.
      if (_run.corrections >= 1) {
        _run.send(std::make_shared<AgentError>(tooDeep ? kTooDeepTwice : kMalformedTwice));
        _run.send(AgentDone::instance());
        co_return;
      }
      _run.send(std::make_shared<AgentStreamRetry>(1, tooDeep ? kCorrectingDepth : kCorrecting));
      _run.messages.append(
          LlmMessage::user(tooDeep ? kRequestFlatterCalls : kRequestMalformedCalls));
      ++_run.corrections;
      ++_run.round;
      continue;
    }

    _run.messages.append(LlmMessage::assistant(answer.text, *answer.calls));
    for (qsizetype i = 0; i < answer.calls->size(); ++i) {
      Task<bool> processing = detail::processToolCall(_run, answer.calls->at(i), arguments[i]);
      const bool goOn = co_await std::move(processing);
      if (!goOn) co_return;
    }
    Task<void> compacting = compact();
    co_await std::move(compacting);
    ++_run.round;
  }
}

Task<void> RunLoop::compact() {
  const AgentContextHooks& context = _core.hooks.context;
  if (!_run.token.isCancellationRequested() && context.shouldCompact && context.compact &&
      context.shouldCompact(_run.model, _run.messages)) {
    static const AgentSessionState kNoSession;
    const QString reminder =
        context.buildStateReminder
            ? context.buildStateReminder(_run.map, _run.session ? *_run.session : kNoSession,
                                         *_run.artifacts)
            : QString();
    QFuture<std::optional<QList<LlmMessage>>> pending;
    try {
      pending = context.compact(_run.model, _run.messages, reminder, _run.token);
    } catch (...) {
      pending = QtFuture::makeReadyFuture(std::optional<QList<LlmMessage>>());
    }
    auto race = detail::raceToken(pending, _run.token, 0, _core.clock());
    const auto finished = co_await race;
    if (finished) {
      if (auto compacted = resultOf(*finished).value_or(std::nullopt)) {
        _run.messages = std::move(*compacted);
        co_return;
      }
    }
  }
  if (context.compactMessages) _run.messages = context.compactMessages(_run.messages);
}

Task<void> runSession(std::shared_ptr<const AgentRunnerCore> core, AgentEventSink sink,
                      QList<LlmMessage> history, AgentCancellationToken token, LlmModel model,
                      std::shared_ptr<AgentSessionState> session) {
  AgentRunState run(core, sink);
  run.session = std::move(session);
  run.token = std::move(token);
  run.model = std::move(model);
  run.history = std::move(history);
  bool cancelled = false;
  QString failure;
  try {
    run.token.throwIfCancellationRequested();
    const AgentMapStateProvider& provider = core->hooks.mapStateProvider;
    run.map = provider ? provider() : nullptr;
    run.userText = AgentRunner::_latestUserText(run.history);
    RunLoop loop(run);
    Task<bool> routing = loop.tryRoutes();
    if (!co_await std::move(routing)) {
      Task<void> looping = loop.toolLoop();
      co_await std::move(looping);
    }
  } catch (const AgentStreamAbandoned&) {
    throw;
  } catch (const AgentCancelledException&) {
    cancelled = true;
  } catch (const std::exception& e) {
    failure = QStringLiteral("调用失败：") + QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("调用失败：未知错误");
  }
  if (cancelled) {
    Task<void> outcome = emitOutcome(sink, *run.artifacts);
    co_await std::move(outcome);
  } else if (!failure.isEmpty()) {
    // A fault of the runner itself still ends the run visibly.
    qCWarning(lcAgent) << "assistant run failed:" << failure;
    sink.send(std::make_shared<AgentError>(failure));
    sink.send(AgentDone::instance());
  }
}

}  // namespace

AgentRunner::AgentRunner(ConfirmDestructive confirmDestructive, AskUser askUser,
                         RequireExportPermission requireExportPermission, LlmClient* llm,
                         ToolRegistry registry, AgentRunnerHooks hooks)
    : _core(std::make_shared<AgentRunnerCore>()) {
  _core->confirmDestructive = std::move(confirmDestructive);
  _core->askUser = std::move(askUser);
  _core->requireExportPermission = std::move(requireExportPermission);
  _core->llm = llm;
  _core->registry = std::move(registry);
  _core->hooks = std::move(hooks);
  _core->geocoder = CompositeGeocoder::standard();
  if (!_core->hooks.mapStateProvider)
    _core->hooks.mapStateProvider = AgentMapProvider::mapStateProvider();
  AgentRouteHooks& routes = _core->hooks.routes;
  if (!routes.tryParseIntentPlan) routes.tryParseIntentPlan = &IntentPlan::tryParse;
  if (!routes.resolveAgentCommandShortcut)
    routes.resolveAgentCommandShortcut = [](const QString& text, const MapSnapshot& snapshot,
                                            const ConversationEntityMemory* memory) {
      return resolveAgentCommandShortcut(text, snapshot, memory);
    };
  if (!routes.removalTargetQuestion) routes.removalTargetQuestion = &removalTargetQuestion;
  if (!routes.parseOpenCandidateIndex)
    routes.parseOpenCandidateIndex = &AgentRunner::_parseOpenCandidateIndex;
  if (!routes.resolveFileCandidateShortcut)
    routes.resolveFileCandidateShortcut = &AgentRunner::_resolveFileCandidateShortcut;
  if (!routes.fileCandidateUnavailableMessage)
    routes.fileCandidateUnavailableMessage = &AgentRunner::_fileCandidateUnavailableMessage;
  {
    // The core owns the hooks, so they hold it weakly; a run holds it for as long as it runs.
    std::weak_ptr<const AgentRunnerCore> weak = _core;
    if (!routes.runLocalShortcut)
      routes.runLocalShortcut =
          [weak](const AgentCommandShortcut& shortcut, AgentMapBridge* map,
                 std::shared_ptr<AgentSessionState> session, const AgentCancellationToken& token,
                 std::shared_ptr<QStringList> artifacts, const AgentLocalShortcutOptions& options) {
            const auto core = weak.lock();
            if (!core) return AgentEventStream();
            return detail::runLocalShortcut(core, shortcut, map, std::move(session), token,
                                            std::move(artifacts), options);
          };
    if (!routes.resolveLlmIntentShortcut)
      routes.resolveLlmIntentShortcut = [weak](AgentMapBridge& map,
                                               const AgentCancellationToken& token,
                                               const LlmModel& model, const QString& userText) {
        const auto core = weak.lock();
        if (!core) return QtFuture::makeReadyFuture(std::optional<AgentCommandShortcut>());
        return detail::resolveLlmIntentShortcut(core, map, token, model, userText);
      };
  }
  AgentVerifierHooks& verifiers = _core->hooks.verifiers;
  if (!verifiers.postEdit) {
    // The topology check's time limit runs on the runner's clock.
    AppClock* clock = _core->hooks.clock;
    verifiers.postEdit = [clock](AgentMapBridge& map, const QString& layerId,
                                 const MapSnapshot& snapshot) {
      return PostEditVerifier::verify(map, layerId, snapshot, clock);
    };
  }
  if (!verifiers.attributeDomain) verifiers.attributeDomain = &AttributeDomainVerifier::verify;
  AgentContextHooks& context = _core->hooks.context;
  if (!context.buildSystemPrompt) context.buildSystemPrompt = &_buildSystemPrompt;
  if (!context.prepareInitialMessages)
    context.prepareInitialMessages = [](const QList<LlmMessage>& history, const QString& prompt,
                                        HistoryCutMemo* memo) {
      return prepareInitialMessages(history, prompt, memo);
    };
  if (!context.buildStateReminder) context.buildStateReminder = &_buildStateReminder;
  if (!context.compactMessages)
    context.compactMessages = [](const QList<LlmMessage>& messages) {
      return compactMessages(messages);
    };
  if (!context.shouldCompact && !context.compact) {
    // The summary goes through the runner's own client; without one only the mechanical
    // compaction applies.
    QPointer<LlmClient> client = llm;
    AppClock* clock = _core->hooks.clock;
    context.shouldCompact = [client, clock](const LlmModel& model,
                                            const QList<LlmMessage>& messages) {
      return client && _compactorFor(client, model, clock).shouldCompact(messages);
    };
    context.compact = [client, clock](const LlmModel& model, const QList<LlmMessage>& messages,
                                      const QString& reminder,
                                      const AgentCancellationToken& token) {
      if (!client) return QtFuture::makeReadyFuture(std::optional<QList<LlmMessage>>());
      return _compactorFor(client, model, clock).compact(messages, reminder, token);
    };
  }
  if (!_core->hooks.modelStream) {
    QPointer<LlmClient> client = llm;
    _core->hooks.modelStream = [client](const QList<LlmMessage>& messages,
                                        const AgentCancellationToken& token, const LlmModel& model,
                                        const QList<LlmToolSpec>& tools) {
      if (!client)
        throw LlmTransportError(LlmTransportError::Kind::closed, "the AI client is gone");
      LlmChunkStream stream =
          client->streamCompletion(messages, token, model, std::nullopt, std::nullopt, tools);
      return AgentModelStream{
          [stream](LlmChunkStream::ChunkHandler onChunk, LlmChunkStream::EndHandler onEnd) mutable {
            stream.listen(std::move(onChunk), std::move(onEnd));
          },
          [stream]() mutable { stream.cancel(); }};
    };
  }
}

const ToolRegistry& AgentRunner::registry() const { return _core->registry; }

QFuture<bool> AgentRunner::locatesPlace(const QString& userText) const {
  AgentMapBridge* map = _core->hooks.mapStateProvider ? _core->hooks.mapStateProvider() : nullptr;
  if (!map || !_core->geocoder || !_core->registry.lookup(QStringLiteral("locate_place")))
    return QtFuture::makeReadyFuture(false);
  const std::optional<QString> place = placeToLocate(userText, map->snapshot());
  if (!place) return QtFuture::makeReadyFuture(false);
  return _core->geocoder->search(*place, 1).then(
      QtFuture::Launch::Sync, [](const QList<GeoPlace>& places) { return !places.isEmpty(); });
}

AgentEventStream AgentRunner::runForSession(QList<LlmMessage> history, AgentCancellationToken token,
                                            LlmModel model,
                                            std::shared_ptr<AgentSessionState> session) const {
  std::shared_ptr<const AgentRunnerCore> core = _core;
  return AgentEventStream([core, history = std::move(history), token = std::move(token),
                           model = std::move(model),
                           session = std::move(session)](AgentEventSink sink) {
    return runSession(core, sink, history, token, model, session);
  });
}

AgentEventStream AgentRunner::_cancellationOutcome(QStringList artifacts) {
  return AgentEventStream(
      [artifacts](AgentEventSink sink) { return emitOutcome(sink, artifacts); });
}

QString AgentRunner::_latestUserText(const QList<LlmMessage>& history) {
  for (auto it = history.crbegin(); it != history.crend(); ++it)
    if (it->role == QLatin1String("user")) return it->content;
  return {};
}

bool AgentRunner::_looksLikeActionRequest(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "显示|隐藏|打开|关闭|开启|加载|切换|移到|移动|定位|跳到|飞到|缩放|放大|导出|统计|删除|移除"));
  return re.match(text).hasMatch();
}

bool AgentRunner::_containsCorrection(const QString& text) {
  static const QRegularExpression re(QStringLiteral("不是.+[,，]?是"));
  return re.match(text).hasMatch();
}

bool AgentRunner::_looksLikeNoToolApology(const QString& text) {
  static const QStringList phrases = {"没有实际执行", "不能确认已完成", "无法确认已完成",
                                      "请重新发送", "重新发送这条指令"};
  for (const QString& p : phrases)
    if (text.contains(p)) return true;
  return false;
}

std::optional<AgentRunner::NoToolActionRetry> AgentRunner::_resolveNoToolActionRetry(
    const QString& replyText, AgentMapBridge* map, const QList<LlmMessage>& history) const {
  return _resolveNoToolActionRetry(replyText, map, history, *_core);
}

std::optional<AgentRunner::NoToolActionRetry> AgentRunner::_resolveNoToolActionRetry(
    const QString& replyText, AgentMapBridge* map, const QList<LlmMessage>& history,
    const detail::AgentRunnerCore& core) {
  const QString userText = _latestUserText(history);
  if (!_looksLikeActionRequest(userText) || !_looksLikeNoToolApology(replyText))
    return std::nullopt;
  AgentMapBridge* target = map;
  if (!target && core.hooks.mapStateProvider) target = core.hooks.mapStateProvider();
  if (!target) return std::nullopt;
  const auto shortcut = resolveShortcut(core, userText, target->snapshot(), nullptr);
  if (!shortcut) return std::nullopt;
  const AgentToolPtr tool = core.registry.lookup(shortcut->toolName);
  if (!tool || tool->destructiveFor(shortcut->arguments)) return std::nullopt;
  return NoToolActionRetry{target, *shortcut};
}

AgentEventStream AgentRunner::_runLocalShortcut(const AgentCommandShortcut& shortcut,
                                                AgentMapBridge* map,
                                                std::shared_ptr<AgentSessionState> session,
                                                const AgentCancellationToken& token,
                                                std::shared_ptr<QStringList> artifacts,
                                                const AgentLocalShortcutOptions& options) const {
  const auto& run = _core->hooks.routes.runLocalShortcut;
  if (!run) return AgentEventStream();
  return run(shortcut, map, std::move(session), token, std::move(artifacts), options);
}

}  // namespace terrakit
