#include "core/agent/tool_call_processing.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_run_state.h"
#include "core/agent/context_budget.h"
#include "core/agent/tool_pack_router.h"
#include "core/error.h"

#include <QException>
#include <QThread>

#include <algorithm>
#include <deque>
#include <variant>
#include <vector>

namespace terrakit {

namespace {

const QString kTemporarilyEnabled = QStringLiteral(
    "该能力本轮未预先启用，现已临时启用。请先确认这一步确实是完成用户请求所必需的，再重新调用；"
    "若属于修改/删除/覆盖类操作，执行前仍会请用户确认。");
const QString kDeniedSummary = QStringLiteral("用户未确认该操作，已取消。");

QString compactJson(const Json& value) {
  return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Strings as they are, anything else as its JSON text.
QString textForm(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_null()) return {};
  return compactJson(value);
}

// The preflight's verdict, or the failure to report; a stop while it runs ends the run.
Task<std::variant<ToolPreflight, ToolResult>> runPreflight(detail::AgentRunState& run,
                                                           AgentToolPtr tool, Json rawArgs,
                                                           ToolContext context) {
  using Answer = std::variant<ToolPreflight, ToolResult>;
  run.token.throwIfCancellationRequested();
  QFuture<ToolPreflight> pending;
  try {
    pending = tool->preflight(rawArgs, context);
  } catch (...) {
    co_return Answer(preflightFailure(std::current_exception()));
  }
  auto race = detail::raceToken(pending, run.token, 0, run.core->clock());
  auto finished = co_await race;
  run.token.throwIfCancellationRequested();
  std::exception_ptr error;
  try {
    finished->waitForFinished();  // rethrows what the preflight threw
    if (finished->isCanceled() || finished->resultCount() < 1)
      throw std::runtime_error("预检未完成");
    co_return Answer(finished->result());
  } catch (...) {
    error = std::current_exception();
  }
  co_return Answer(preflightFailure(error));
}

// The user's decision on a call that needs approval; a missing or failing card denies.
Task<ApprovalDecision> askApproval(detail::AgentRunState& run, ToolPreflight preflight) {
  run.token.throwIfCancellationRequested();
  const auto& confirm = run.core->confirmDestructive;
  if (!confirm) co_return ApprovalDecision::deny;
  QFuture<ApprovalDecision> pending;
  try {
    pending = confirm(ToolApprovalRequest{std::move(preflight)});
  } catch (...) {
    co_return ApprovalDecision::deny;
  }
  auto race = detail::raceToken(pending, run.token, 0, run.core->clock());
  const auto finished = co_await race;
  run.token.throwIfCancellationRequested();
  co_return resultOf(*finished).value_or(ApprovalDecision::deny);
}

// The lines a running tool reports and the end of its dispatch, drained by the run in order.
struct ToolRunChannel {
  std::deque<QString> lines;
  std::optional<ToolResult> result;
  bool gaveUp = false;  // stopped, and the tool's own result did not come within the grace
  bool closed = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<AppTimer> grace;

  void wake() {
    if (auto h = std::exchange(waiter, {})) resumeLater(h);
  }
  void put(const QString& line) {
    if (closed) return;
    lines.push_back(line);
    wake();
  }
};

struct ChannelWait {
  std::shared_ptr<ToolRunChannel> channel;
  bool await_ready() const noexcept {
    return !channel->lines.empty() || channel->result || channel->gaveUp;
  }
  void await_suspend(std::coroutine_handle<> h) noexcept { channel->waiter = h; }
  void await_resume() const noexcept {}
};

// Runs the call, emitting its progress lines, and answers its result; throws
// AgentCancelledException when the run was stopped and the tool did not answer within the grace.
Task<ToolResult> execute(detail::AgentRunState& run, QString name, Json args, ToolContext context) {
  auto channel = std::make_shared<ToolRunChannel>();
  const AgentCancellationToken token = run.token;
  std::weak_ptr<ToolRunChannel> weak = channel;
  QObject* ui = QCoreApplication::instance();
  context.onProgress = [weak, token, ui](const QString& line) {
    if (token.isCancellationRequested()) return;
    if (QThread::currentThread() != ui->thread()) {
      QMetaObject::invokeMethod(
          ui,
          [weak, token, line] {
            if (token.isCancellationRequested()) return;
            if (auto c = weak.lock()) c->put(line);
          },
          Qt::QueuedConnection);
      return;
    }
    if (auto c = weak.lock()) c->put(line);
  };
  const QFuture<ToolResult> dispatched = run.core->registry.dispatch(name, args, context);
  whenFinished(dispatched, ui, [weak](QFuture<ToolResult> f) {
    auto c = weak.lock();
    if (!c || c->gaveUp) return;
    c->closed = true;
    c->result = resultOf(f).value_or(ToolResult::cancelled(AgentCancelledException::text()));
    c->wake();
  });
  AgentCancellationRegistration registration = token.addCancellationListener(
      [weak, clock = run.core->clock(), grace = run.core->hooks.cancelGraceMs] {
        auto c = weak.lock();
        if (!c || c->result) return;
        // The tool has the grace time to answer on its own; after it the run stops without it.
        c->grace = std::make_unique<AppTimer>(clock);
        c->grace->start(std::max<qint64>(grace, 0), [weak] {
          auto ch = weak.lock();
          if (!ch || ch->result) return;
          ch->gaveUp = true;
          ch->closed = true;
          ch->wake();
        });
      });
  // A named awaiter: GCC 12 mishandles the lifetime of a braced temporary in a co_await.
  ChannelWait next{channel};
  for (;;) {
    co_await next;
    while (!channel->lines.empty()) {
      const QString line = channel->lines.front();
      channel->lines.pop_front();
      run.send(std::make_shared<AgentToolProgress>(name, line));
    }
    if (channel->result) break;
    if (channel->gaveUp) {
      registration.dispose();
      throw AgentCancelledException();
    }
  }
  registration.dispose();
  co_return std::move(*channel->result);
}

// The check after a successful edit, or none (also when the run is stopped meanwhile).
Task<std::optional<Json>> verify(detail::AgentRunState& run, const QString& name, const Json& args,
                                 const std::optional<QString>& targetLayerId) {
  if (!run.map || run.token.isCancellationRequested()) co_return std::nullopt;
  const AgentVerifierHooks& hooks = run.core->hooks.verifiers;
  QString layerId = targetLayerId.value_or(QString());
  if (layerId.isEmpty()) {
    if (const Json* id = jsonField(args, "layer_id")) layerId = textForm(*id);
  }
  QFuture<std::optional<Json>> pending;
  try {
    if (geometryEditToolNames().contains(name) && hooks.postEdit) {
      pending = hooks.postEdit(*run.map, layerId, run.map->snapshot());
    } else if (attributeEditToolNames().contains(name) && hooks.attributeDomain) {
      QString field;
      if (const Json* f = jsonField(args, "field")) field = textForm(*f);
      pending = hooks.attributeDomain(*run.map, field, layerId);
    } else {
      co_return std::nullopt;
    }
  } catch (...) {
    co_return std::nullopt;
  }
  auto race = detail::raceToken(pending, run.token, 0, run.core->clock());
  const auto finished = co_await race;
  if (!finished) co_return std::nullopt;
  co_return resultOf(*finished).value_or(std::nullopt);
}

// The count of one kind of issue in a topology check (0 when absent).
int issueCount(const Json& check, const char* kind) {
  const Json* v = jsonField(check, kind);
  return v && v->is_number() ? int(v->get<double>()) : 0;
}

// What a geometry edit's check found, for the answer: the kinds of issue the edit added (more
// after than before), or those still on the layer when none is new. Empty for a clean check or
// one that was skipped.
QString postCheckSentence(const Json& after, const std::optional<Json>& before, Json& details) {
  const Json* ok = jsonField(after, "ok");
  if (!ok || !ok->is_boolean() || ok->get<bool>()) return {};
  if (const Json* field = jsonField(after, "field"); field && field->is_string()) {
    // An attribute edit's code check.
    return QStringLiteral("修改后检查：%1 个要素的 %2 字段值不在「%3」代码表内。")
        .arg(issueCount(after, "invalid_feature_count"))
        .arg(QString::fromStdString(field->get<std::string>()))
        .arg(QString::fromStdString(after.value("dict_label", std::string())));
  }
  struct Kind {
    const char* key;
    const char* label;
  };
  static const Kind kinds[] = {
      {"overlaps", "重叠"}, {"gaps", "缝隙"}, {"spikes", "突刺/细长条"}, {"kinks", "扭结"}};
  const bool compared = before && jsonField(*before, "ok") != nullptr;
  QStringList added, remaining;
  Json fresh = Json::object();
  for (const Kind& k : kinds) {
    const int now = issueCount(after, k.key);
    const int earlier = compared ? issueCount(*before, k.key) : 0;
    if (now <= 0) continue;
    if (compared && now > earlier) {
      added << QStringLiteral("%1 %2 处（修改前 %3 处）")
                   .arg(QString::fromUtf8(k.label))
                   .arg(now)
                   .arg(earlier);
      fresh[k.key] = now - earlier;
    } else {
      remaining << QStringLiteral("%1 %2 处").arg(QString::fromUtf8(k.label)).arg(now);
    }
  }
  if (compared) details["new_issues"] = std::move(fresh);
  if (!added.isEmpty())
    return QStringLiteral("编辑后检查发现本次修改新增问题：") + added.join(QStringLiteral("、")) +
           QStringLiteral("。如需处理，请先征得用户同意。");
  if (!remaining.isEmpty())
    return QStringLiteral("编辑后检查：图层仍有 ") + remaining.join(QStringLiteral("、")) +
           (compared ? QStringLiteral("（修改前已存在）。") : QStringLiteral("。"));
  return {};
}

void appendToolMessage(detail::AgentRunState& run, const LlmToolCall& call,
                       const QString& content) {
  run.messages.append(LlmMessage::tool(content, call.id, call.name));
}

// A call answered before it ran: only its finish event and its tool message.
void answerAtOnce(detail::AgentRunState& run, const LlmToolCall& call, const ToolResult& result) {
  const QString modelText = result.toModelJson(AgentRunner::maxToolResultChars);
  run.send(std::make_shared<AgentToolFinished>(call.id, std::make_shared<ToolResult>(result)));
  appendToolMessage(run, call, modelText);
}

}  // namespace

ToolResult preflightFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AgentCancelledException&) {
    throw;
  } catch (const ToolStateError& e) {
    return ToolResult::failure(e.message());
  } catch (const QUnhandledException& e) {
    // A plain exception thrown inside a worker arrives wrapped.
    if (e.exception()) return preflightFailure(e.exception());
    return ToolResult::failure(QStringLiteral("操作预检失败：") + errorText(error));
  } catch (...) {
    return ToolResult::failure(QStringLiteral("操作预检失败：") + errorText(error));
  }
}

QString toolCallGuardKey(const QString& toolName, const Json& args) {
  return toolName + u'|' + _stableJson(args);
}

void _rememberLayerFromArgs(AgentSessionState& session, AgentMapBridge* map, const Json& args,
                            bool correction) {
  if (!map) return;
  const Json* raw = jsonField(args, "layer_id");
  if (!raw) return;
  const QString id = textForm(*raw).trimmed();
  if (id.isEmpty()) return;
  const MapSnapshot snapshot = map->snapshot();
  for (const LayerSummary& layer : snapshot.layers) {
    if (layer.id != id) continue;
    if (correction)
      session.entityMemory().correct(layer.id, layer.name);
    else
      session.entityMemory().remember(layer.id, layer.name);
    return;
  }
}

const QStringList& geometryEditToolNames() {
  static const QStringList names = {"geometry_cut", "merge_features", "merge_split",
                                    "fill_holes",   "move_feature",   "make_valid",
                                    "eliminate",    "simplify",       "manage_geometry_parts",
                                    "fix_topology"};
  return names;
}

const QStringList& attributeEditToolNames() {
  static const QStringList names = {"edit_attributes", "batch_assign_field", "field_calculator",
                                    "renumber_features"};
  return names;
}

namespace detail {

Task<bool> processToolCall(AgentRunState& run, LlmToolCall call, Json rawArgs) {
  const AgentRunnerCore& core = *run.core;
  const QString name = call.name;
  run.token.throwIfCancellationRequested();

  // Exposure. A registered tool the round did not offer is enabled for the next call, a few
  // times per run; the tools that write files or run commands only when the request asks so.
  if (!run.exposedNames.contains(name)) {
    const AgentToolPtr tool = core.registry.lookup(name);
    const bool enable = tool && run.temporaryEnables < AgentRunner::maxTemporaryToolEnables &&
                        ToolPackRouter::_allowsHighCapability(name, run.userText);
    if (!enable) {
      answerAtOnce(run, call, ToolResult::failure(QStringLiteral("未知工具：") + name));
      co_return true;
    }
    run.exposedNames.append(name);
    run.toolSpecs.append(tool->toSpec());
    ++run.temporaryEnables;
    answerAtOnce(run, call,
                 ToolResult::failure(kTemporarilyEnabled, Json{{"tool_enabled_for_retry", true}}));
    co_return true;
  }
  const AgentToolPtr tool = core.registry.lookup(name);
  if (!tool) {
    answerAtOnce(run, call, ToolResult::failure(QStringLiteral("未知工具：") + name));
    co_return true;
  }

  // Validation of the model's own arguments.
  const QStringList errors = core.registry.validateArguments(name, rawArgs);
  if (!errors.isEmpty()) {
    Json list = Json::array();
    for (const QString& e : errors) list.push_back(toStd(e));
    answerAtOnce(run, call,
                 ToolResult::failure(QStringLiteral("参数不符合要求：") + errors.join(u'；'),
                                     Json{{"validation_errors", std::move(list)}}));
    co_return true;
  }

  ToolContext preflightContext;
  preflightContext.bridge = run.map;
  preflightContext.geocoder = core.geocoder.get();
  preflightContext.requireExportPermission = core.requireExportPermission;
  preflightContext.session = run.session;
  preflightContext.cancellationToken = run.token;
  auto preflighting = runPreflight(run, tool, rawArgs, preflightContext);
  auto verdict = co_await std::move(preflighting);
  if (auto* failed = std::get_if<ToolResult>(&verdict)) {
    answerAtOnce(run, call, *failed);
    co_return true;
  }
  const ToolPreflight preflight = std::get<ToolPreflight>(std::move(verdict));
  // Every later step works on the preflight's normalised arguments.
  const Json args = preflight.args;

  // Loop guard: the same call (keys in any order) at most three times per run.
  const QString key = toolCallGuardKey(name, args);
  const int count = ++run.callCounts[key];
  if (count > AgentRunner::maxRepeatedCalls) {
    run.send(std::make_shared<AgentError>(
        QStringLiteral("检测到反复调用同一操作「%1」（已 %2 次），可能陷入循环，已停止。"
                       "请补充信息或换个说法后重试。")
            .arg(name)
            .arg(count)));
    run.send(AgentDone::instance());
    co_return false;
  }

  if (preflight.requiresApproval) {
    // An approval covers this call only, whatever the card answered.
    Task<ApprovalDecision> asking = askApproval(run, preflight);
    const ApprovalDecision decision = co_await std::move(asking);
    if (!approves(decision)) {
      run.send(std::make_shared<AgentToolBlocked>(call.id, name, args));
      appendToolMessage(run, call,
                        compactJson(Json{{"ok", false}, {"summary", toStd(kDeniedSummary)}}));
      co_return true;
    }
  }

  run.token.throwIfCancellationRequested();
  run.send(std::make_shared<AgentToolStarted>(call.id, name, args));
  run.token.throwIfCancellationRequested();

  std::optional<AgentEditCheckpoint> checkpoint;
  if (run.map) {
    try {
      checkpoint = AttributeCheckpointCapture::capture(args, *run.map, name);
    } catch (...) {
      checkpoint.reset();
    }
  }

  std::optional<QString> targetLayerId;
  if (preflight.target && preflight.target->id && !preflight.target->id->isEmpty())
    targetLayerId = preflight.target->id;
  // A geometry edit's check afterwards is compared with the layer before, so that the answer
  // names the issues the edit added rather than those that were there already.
  std::optional<Json> checkBefore;
  if (geometryEditToolNames().contains(name)) {
    Task<std::optional<Json>> checking = verify(run, name, args, targetLayerId);
    checkBefore = co_await std::move(checking);
    run.token.throwIfCancellationRequested();
  }

  ToolContext executionContext = preflightContext;
  executionContext.askUser = core.askUser;
  if (preflight.requiresApproval)
    executionContext.approvedPathGrants = preflight.requiredPathGrants;
  Task<ToolResult> executing = execute(run, name, args, executionContext);
  ToolResult result = co_await std::move(executing);

  if (result.status == ToolExecutionStatus::success) {
    if (run.session)
      _rememberLayerFromArgs(*run.session, run.map, args,
                             AgentRunner::_containsCorrection(run.userText));
    if (checkpoint && run.session && run.map &&
        AttributeCheckpointCapture::keep(*checkpoint, *run.map)) {
      run.session->checkpoints().push(std::move(*checkpoint));
      Json data = result.data.is_object() ? result.data : Json::object();
      data["undoable"] = true;
      result = ToolResult::success(result.summary, std::move(data), result.evidence,
                                   result.artifactRefs);
    }
    Task<std::optional<Json>> verifying = verify(run, name, args, targetLayerId);
    if (const auto check = co_await std::move(verifying)) {
      Json data = result.data.is_object() ? result.data : Json::object();
      Json reported = *check;
      if (checkBefore) reported["before"] = *checkBefore;
      // The summary is what the user reads of the step: a check that found faults is named in
      // it, never left behind a bare success.
      QString summary = result.summary;
      if (const QString found = postCheckSentence(*check, checkBefore, reported); !found.isEmpty())
        summary = summary.trimmed() + found;
      data["post_check"] = std::move(reported);
      result = ToolResult::success(summary, std::move(data), result.evidence, result.artifactRefs);
    }
  }

  const QString modelText = result.toModelJson(AgentRunner::maxToolResultChars);
  const auto finished = std::make_shared<const ToolResult>(result);
  run.send(std::make_shared<AgentToolFinished>(call.id, finished));
  if (result.status == ToolExecutionStatus::success ||
      result.status == ToolExecutionStatus::partial)
    run.artifacts->append(result.artifactRefs);
  run.token.throwIfCancellationRequested();
  appendToolMessage(run, call, modelText);
  co_return true;
}

}  // namespace detail

}  // namespace terrakit
