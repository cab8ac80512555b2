/*
 * Runs a user command that maps to one tool call as a local shortcut, and finds such calls in two
 * ways: an ordinal into a file list kept in the conversation, or a short classification request to
 * the model. Both ways yield an AgentCommandShortcut or nothing. runLocalShortcut turns a shortcut
 * into an event stream whose body preflights the call, dispatches it, checks the effect against a
 * fresh map snapshot and reports. Ordinals are 1-based both in the listing shown and in the
 * lookup, so the two must change together. Cancellation is checked between the steps, and the
 * artifact list shared with the caller decides which ending is sent.
 */
#include "core/agent/agent_local_routes.h"

#include "core/agent/action_verifiers.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_run_state.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/file_candidates.h"
#include "core/agent/initial_messages.h"
#include "core/agent/intent/agent_command_shortcuts.h"
#include "core/agent/intent/llm_intent_router.h"
#include "core/agent/tool_call_processing.h"
#include "core/error.h"

#include <QException>
#include <QPromise>
#include <QRegularExpression>

namespace terrakit {

namespace {

using detail::AgentRunnerCore;

// Used as a prefix: the verifier's message is appended directly, with no separator.
const QString kNotConfirmed = QStringLiteral("已发起操作，但当前地图状态没有确认完成。");
// These two apply to the classification request alone; its answer is one small JSON value, and
// zero temperature keeps the sampling as steady as the model allows.
constexpr int kRouterMaxTokens = 400;
constexpr double kRouterTemperature = 0.0;

// The router's instructions, sent as they stand; the current layers and base maps follow.
const char kIntentRouterInstructions[] =
    R"(Normalize the user GIS map command into JSON only. Return unknown when confidence is low. Do not use Markdown.
Return one JSON object. Only when exactly two interpretations remain, return a JSON array containing at most two objects. Never return more than two candidates.
{
  "intent": "showOnlyLayer | hideOtherLayers | setLayersVisibility | zoomToLayer | scanFiles | countLayers | toggleBasemap | removeLayer | unknown",
  "target": {
    "type": "activeLayer | layerName | layerOrdinal | fileType | baseMap | layerRange | notFileType | notCategory",
    "value": "string or number",
    "visible": true,
    "start": 1,
    "count": 2
  },
  "confidence": 0.0,
  "requires_confirmation": false,
  "missing": []
}
)";

// Indent -1 puts the value on one line. The replace handler substitutes invalid UTF-8, where the
// default handler would throw on a badly encoded layer name.
QString compactJson(const Json& value) {
  return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The run's cancellation outcome, sent in place.
void sendOutcome(const AgentEventSink& sink, const QStringList& artifacts) {
  // The cancelling event goes first, then exactly one ending: plain cancelled while no artifact
  // was collected, partially completed with the list otherwise.
  sink.send(AgentCancelling::instance());
  if (artifacts.isEmpty())
    sink.send(AgentCancelled::instance());
  else
    sink.send(std::make_shared<AgentPartiallyCompleted>(artifacts));
}

// The file-candidate block of one memory object, or null.
const Json* candidateFiles(const Json& memory) {
  // The pointer returned points into `memory`, so it is valid only as long as that object lives
  // unchanged.
  const auto type = jsonText(memory, "type");
  if (!type || *type != QLatin1String("file_candidates")) return nullptr;
  const Json* files = jsonField(memory, "files");
  return files && files->is_array() ? files : nullptr;
}

// Entry n (1-based) of the block's files when the list has it and it is an object.
const Json* candidateEntry(const Json& memory, int n) {
  const Json* files = candidateFiles(memory);
  // The test n < 1 has to come before the cast, since a negative n would become a huge size_t.
  // With two files, n = 2 reads index 1 and n = 3 gives null.
  if (!files || n < 1 || files->size() < size_t(n)) return nullptr;
  const Json& entry = (*files)[size_t(n - 1)];
  return entry.is_object() ? &entry : nullptr;
}

// The files of a listing shown to the user, numbered by their place among the entries the
// conversation keeps, which is what 「打开第N个」 counts. The notes after the list are
// paragraphs of their own, never part of its last item.
QString numberedFiles(const Json& data) {
  // An empty list gives an empty string, which the caller takes as nothing to append. Numbers come
  // from lines.size() + 1 before the line is added, so the first entry is 1.
  const Json entries = fileCandidateEntries(data);
  if (entries.empty()) return {};
  QStringList lines;
  for (const Json& entry : entries)
    lines << QStringLiteral("%1. %2")
                 .arg(lines.size() + 1)
                 .arg(jsonText(entry, "path").value_or(QString()));
  QStringList paragraphs{lines.join(QLatin1Char('\n'))};
  const Json* files = jsonField(data, "files");
  // Compares the full listing, not the kept entries, with the cap, so the note appears only when
  // the listing holds more files than the cap.
  if (files->size() > size_t(kMaxFileCandidates))
    paragraphs << QStringLiteral("（只列出前 %1 个）").arg(kMaxFileCandidates);
  paragraphs << QStringLiteral("可以说「打开第N个」打开其中的文件。");
  return paragraphs.join(QStringLiteral("\n\n"));
}

// Only an explicit boolean false counts as missing; an entry with no "exists" field, or one of
// another type, is treated as present.
bool markedMissing(const Json& entry) {
  const Json* exists = jsonField(entry, "exists");
  return exists && exists->is_boolean() && !exists->get<bool>();
}

// Parameters are taken by value because the coroutine suspends at two waits and must own what it
// uses after them. `map` is a bare pointer that may be null; when set, it has to outlive the run.
Task<void> localShortcutBody(std::shared_ptr<const AgentRunnerCore> core, AgentEventSink sink,
                             AgentCommandShortcut shortcut, AgentMapBridge* map,
                             std::shared_ptr<AgentSessionState> session,
                             AgentCancellationToken token, std::shared_ptr<QStringList> artifacts,
                             AgentLocalShortcutOptions options) {
  if (token.isCancellationRequested()) {
    sendOutcome(sink, *artifacts);
    co_return;
  }
  // An unknown tool, destructive arguments or a call that needs the user's approval run nothing
  // here; the tool loop asks for the approval as for any call of the model.
  const AgentToolPtr tool = core->registry.lookup(shortcut.toolName);
  // This return sends no event at all, not even the done event, and neither does the approval case
  // below. An ending sent here would close a request that is still to be handled elsewhere.
  if (!tool || tool->destructiveFor(shortcut.arguments)) co_return;

  ToolContext context;
  context.bridge = map;
  context.geocoder = core->geocoder.get();
  context.requireExportPermission = core->requireExportPermission;
  context.session = session;
  context.cancellationToken = token;

  // At most one of these is set after the block: `preflight` when the check answered, `failed`
  // when it threw. A cancellation leaves the function from inside the block.
  std::optional<ToolPreflight> preflight;
  std::optional<ToolResult> failed;
  {
    QFuture<ToolPreflight> pending;
    std::exception_ptr error;
    // A preflight can fail in two ways, by throwing before it returns a future or through the
    // future itself. Both end up in `error`, so one conversion below serves them.
    try {
      pending = tool->preflight(shortcut.arguments, context);
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      // The grace time is 0 here, unlike for the dispatch below: the tool has not been started
      // yet, so a stop need not wait for the preflight.
      auto race = detail::raceToken(pending, token, 0, core->clock());
      auto finished = co_await race;
      if (!finished || token.isCancellationRequested()) {
        sendOutcome(sink, *artifacts);
        co_return;
      }
      try {
        finished->waitForFinished();  // rethrows what the preflight threw
        // A future can finish without a result, when cancelled for instance. Asking it for
        // result() would then be invalid, so that case is turned into an ordinary error.
        if (finished->isCanceled() || finished->resultCount() < 1)
          throw std::runtime_error("预检未完成");
        preflight = finished->result();
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      try {
        // A cancellation raised by the preflight comes out of the conversion as an exception and
        // is reported as the run's cancellation, not as a failed tool.
        failed = preflightFailure(error);
      } catch (const AgentCancelledException&) {
        sendOutcome(sink, *artifacts);
        co_return;
      }
    }
  }
  // A failed preflight reports a finished tool without a started event before it, because the tool
  // was never dispatched. Consumers must not rely on the two coming in pairs.
  if (failed) {
    sink.send(std::make_shared<AgentToolFinished>(
        options.callId, std::make_shared<const ToolResult>(std::move(*failed))));
    if (options.emitDone) sink.send(AgentDone::instance());
    co_return;
  }
  if (preflight->requiresApproval) co_return;

  // From here on the arguments are the ones the preflight returned, which may differ from the
  // shortcut's. The started event and the dispatch use the same copy, so what is shown is what
  // runs.
  const Json args = preflight->args;
  sink.send(std::make_shared<AgentToolStarted>(options.callId, shortcut.toolName, args));
  // Last check before the tool can have an effect; a stop that arrives by the time the started
  // event has been sent still prevents the dispatch.
  if (token.isCancellationRequested()) {
    sendOutcome(sink, *artifacts);
    co_return;
  }

  const QFuture<ToolResult> dispatched = core->registry.dispatch(shortcut.toolName, args, context);
  // A tool that does not answer a stop within the grace time is left behind.
  auto race = detail::raceToken(dispatched, token, core->hooks.cancelGraceMs, core->clock());
  const auto finished = co_await race;
  if (!finished) {
    sendOutcome(sink, *artifacts);
    co_return;
  }
  // A finished future that yields no result is reported as a cancelled tool result instead of
  // being read.
  ToolResult result =
      resultOf(*finished).value_or(ToolResult::cancelled(AgentCancelledException::text()));

  // The tool's own success is not enough for a recognised intent with target layers: the map is
  // read again and the expected state checked. Without a map the check runs on an empty snapshot.
  if (result.status == ToolExecutionStatus::success && shortcut.intent &&
      !shortcut.targetLayerIds.isEmpty()) {
    const MapSnapshot snapshot = map ? map->snapshot() : MapSnapshot{};
    const ActionVerificationResult check =
        ActionVerifier::verify(snapshot, *shortcut.intent, shortcut.targetLayerIds, result.data);
    if (!check.verified) {
      // Replacing the result also changes its status, so the steps below that require success
      // (entity memory, file listing, artifacts) are skipped. The tool's original summary survives
      // in the data.
      result = ToolResult::failure(kNotConfirmed + check.message,
                                   Json{{"verification_failed", true},
                                        {"verification_message", toStd(check.message)},
                                        {"tool_summary", toStd(result.summary)}});
    }
  }

  // Only a single target is remembered, since several would leave a later "it" ambiguous. The name
  // is read from a fresh snapshot, so a rename is picked up, and a layer that was just removed is
  // not found and leaves the memory as it was.
  if (result.status == ToolExecutionStatus::success && shortcut.targetLayerIds.size() == 1 &&
      session && map) {
    const QString& id = shortcut.targetLayerIds.front();
    for (const LayerSummary& layer : map->snapshot().layers) {
      if (layer.id != id) continue;
      if (options.correctEntityMemory)
        session->entityMemory().correct(layer.id, layer.name);
      else
        session->entityMemory().remember(layer.id, layer.name);
      break;
    }
  }

  QString summary = result.summary.trimmed();
  // A listing made here is shown whole, so that 「打开第N个」 refers to what the user saw.
  if (result.status == ToolExecutionStatus::success &&
      (shortcut.toolName == QLatin1String("scan_gis_files") ||
       shortcut.toolName == QLatin1String("list_recent_files"))) {
    if (const QString list = numberedFiles(result.data); !list.isEmpty())
      summary = summary.isEmpty() ? list : summary + QStringLiteral("\n\n") + list;
  }
  // A partial result keeps its artifacts too, as they exist although the work did not complete.
  const bool keepArtifacts = result.status == ToolExecutionStatus::success ||
                             result.status == ToolExecutionStatus::partial;
  const QStringList produced = result.artifactRefs;
  sink.send(std::make_shared<AgentToolFinished>(options.callId,
                                                std::make_shared<const ToolResult>(result)));
  // Must come before the cancellation check: a stop that arrives after the tool produced one file
  // then ends as partially completed with that file, not as plainly cancelled.
  if (keepArtifacts) artifacts->append(produced);
  if (token.isCancellationRequested()) {
    sendOutcome(sink, *artifacts);
    co_return;
  }
  if (!summary.isEmpty()) sink.send(std::make_shared<AgentTextDelta>(summary));
  if (options.emitDone) sink.send(AgentDone::instance());
}

}  // namespace

namespace detail {

// The list is shared so that the caller can read what was produced; a null one is replaced because
// the body dereferences it without a check. The lambda is not a coroutine itself: it hands copies
// to localShortcutBody, whose frame owns them for the whole run.
AgentEventStream runLocalShortcut(std::shared_ptr<const AgentRunnerCore> core,
                                  AgentCommandShortcut shortcut, AgentMapBridge* map,
                                  std::shared_ptr<AgentSessionState> session,
                                  AgentCancellationToken token,
                                  std::shared_ptr<QStringList> artifacts,
                                  AgentLocalShortcutOptions options) {
  if (!artifacts) artifacts = std::make_shared<QStringList>();
  return AgentEventStream([core = std::move(core), shortcut = std::move(shortcut), map,
                           session = std::move(session), token = std::move(token),
                           artifacts = std::move(artifacts),
                           options = std::move(options)](AgentEventSink sink) {
    return localShortcutBody(core, sink, shortcut, map, session, token, artifacts, options);
  });
}

// Turns the model's chunk stream into a future that gets exactly one result. Errors, cancellation
// and unclear answers all give an empty optional, so the caller has a single "no shortcut" case.
// The map is read once, before the request, and the reference is not kept.
QFuture<std::optional<AgentCommandShortcut>> resolveLlmIntentShortcut(
    std::shared_ptr<const AgentRunnerCore> core, AgentMapBridge& map,
    const AgentCancellationToken& token, const LlmModel& model, const QString& userText) {
  using Answer = std::optional<AgentCommandShortcut>;
  const MapSnapshot snapshot = map.snapshot();
  LlmClient* client = core->llm;
  // With neither layers nor base maps the prompt would have nothing to refer to, so no request is
  // made.
  if ((snapshot.layers.isEmpty() && snapshot.baseMaps.isEmpty()) || !client ||
      token.isCancellationRequested())
    return QtFuture::makeReadyFuture(Answer());

  // Shared by the stream handlers and the cancellation listener. `over` marks the end: whichever
  // of them comes first decides the answer, and later ones do nothing.
  struct Call {
    QPromise<Answer> promise;
    LlmChunkStream stream;
    AgentCancellationRegistration registration;
    QString buffer;
    bool over = false;
  };
  auto call = std::make_shared<Call>();
  call->promise.start();
  QFuture<Answer> future = call->promise.future();

  // The answer is only ever read once, on the stream's clean end.
  const auto decide = [core, snapshot](const QString& text) -> Answer {
    const QList<ParsedAgentIntent> intents = LlmIntentRouter::parseIntentCandidates(text);
    // The prompt allows two candidates when the command is ambiguous; choosing between them would
    // be a guess, so anything but exactly one gives no shortcut.
    if (intents.size() != 1) return std::nullopt;
    const ParsedAgentIntent& intent = intents.front();
    if (intent.destructive || intent.requiresConfirmation) return std::nullopt;
    auto shortcut = resolveAgentIntentShortcut(intent, snapshot);
    if (!shortcut) return std::nullopt;
    const AgentToolPtr tool = core->registry.lookup(shortcut->toolName);
    if (!tool || tool->destructiveFor(shortcut->arguments)) return std::nullopt;
    return shortcut;
  };
  // Ends the call once; the stream handle is let go so that its handlers release the call.
  const auto finish = [call](Answer answer, bool cancelStream) {
    if (call->over) return;
    // Set before the stream is cancelled, so that a handler called from within cancel() finds the
    // call ended and returns.
    call->over = true;
    call->registration.dispose();
    // Moved into a local first: the handle stays alive for cancel(), while the call no longer
    // holds the stream whose handlers hold the call. Without this the two would keep each other
    // alive.
    LlmChunkStream stream = std::move(call->stream);
    call->stream = LlmChunkStream();
    if (cancelStream) stream.cancel();
    call->promise.addResult(std::move(answer));
    call->promise.finish();
  };

  const QList<LlmMessage> messages = {
      LlmMessage::system(AgentRunner::_buildIntentRouterPrompt(snapshot)),
      LlmMessage::user(userText)};
  try {
    call->stream =
        client->streamCompletion(messages, token, model, kRouterMaxTokens, kRouterTemperature, {});
  } catch (...) {
    // The request threw before a stream was stored, so there is none to cancel.
    finish(std::nullopt, false);
    return future;
  }
  call->registration = token.addCancellationListener([finish] { finish(std::nullopt, true); });
  // If the call has already ended, its stream handle was let go and must not be listened to.
  if (call->over) return future;
  try {
    call->stream.listen(
        [call, token, finish](const LlmChunk& chunk) {
          if (call->over) return;
          if (token.isCancellationRequested()) return finish(std::nullopt, true);
          // Text arrives in pieces and is only collected here; half a JSON object cannot be
          // parsed. Other kinds of chunk are ignored.
          if (const auto* text = std::get_if<LlmTextDelta>(&chunk)) call->buffer += text->content;
        },
        [call, token, finish, decide](std::exception_ptr error) {
          if (call->over) return;
          // The stream has ended by itself at this point, so it needs no cancel. Text received
          // before an error is discarded, even if it would parse.
          if (error || token.isCancellationRequested()) return finish(std::nullopt, false);
          Answer answer;
          try {
            answer = decide(call->buffer);
          } catch (...) {
            answer.reset();
          }
          finish(std::move(answer), false);
        });
  } catch (...) {
    finish(std::nullopt, true);
  }
  return future;
}

}  // namespace detail

// Needs both an opening verb and an ordinal, in any order and anywhere in the text: 「打开第 3 个」
// gives 3, while 「第3个」 alone gives nothing. Zero passes through here and is refused by the
// callers' n < 1 tests.
std::optional<int> AgentRunner::_parseOpenCandidateIndex(const QString& text) {
  static const QRegularExpression verb(QStringLiteral("打开|加载|载入"));
  static const QRegularExpression ordinal(
      QStringLiteral("第\\s*([0-9一二两三四五六七八九十]+)\\s*个"));
  if (!verb.match(text).hasMatch()) return std::nullopt;
  const QRegularExpressionMatch m = ordinal.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return _parseOrdinalNumber(m.captured(1));
}

// Reads plain digits, or Chinese numerals up to 99. Mixed text such as 「1二」 matches the caller's
// pattern but is refused here.
std::optional<int> AgentRunner::_parseOrdinalNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  if (digits.match(t).hasMatch()) {
    bool ok = false;
    const int value = t.toInt(&ok);
    // A digit string too long for int fails the conversion and gives nothing instead of a wrapped
    // number.
    return ok ? std::optional<int>(value) : std::nullopt;
  }
  static const QHash<QString, int> table = {{QStringLiteral("一"), 1}, {QStringLiteral("二"), 2},
                                            {QStringLiteral("两"), 2}, {QStringLiteral("三"), 3},
                                            {QStringLiteral("四"), 4}, {QStringLiteral("五"), 5},
                                            {QStringLiteral("六"), 6}, {QStringLiteral("七"), 7},
                                            {QStringLiteral("八"), 8}, {QStringLiteral("九"), 9}};
  const QString ten = QStringLiteral("十");
  if (t == ten) return 10;
  const qsizetype at = t.indexOf(ten);
  // Without 十 the whole text must be one numeral from the table, so 「二三」 is refused and not read
  // as 23.
  if (at < 0) {
    const auto it = table.constFind(t);
    return it == table.constEnd() ? std::nullopt : std::optional<int>(*it);
  }
  const QString before = t.left(at);
  const QString after = t.mid(at + ten.size());
  // An absent part keeps its default: 「十二」 has nothing before 十 and gives 1 * 10 + 2 = 12, 「三十」
  // has nothing after it and gives 30, and 「二十三」 gives 23.
  int tens = 1;
  int ones = 0;
  if (!before.isEmpty()) {
    const auto it = table.constFind(before);
    if (it == table.constEnd()) return std::nullopt;
    tens = *it;
  }
  if (!after.isEmpty()) {
    const auto it = table.constFind(after);
    if (it == table.constEnd()) return std::nullopt;
    ones = *it;
  }
  return tens * 10 + ones;
}

std::optional<AgentCommandShortcut> AgentRunner::_resolveFileCandidateShortcut(
    const QList<LlmMessage>& messages, const QString& userText) {
  const auto n = _parseOpenCandidateIndex(userText);
  if (!n || *n < 1) return std::nullopt;
  const auto path = _fileCandidatePathAt(messages, *n);
  if (!path) return std::nullopt;
  // The remaining fields stay empty, so localShortcutBody neither verifies this call against the
  // map nor updates the entity memory after it.
  return AgentCommandShortcut{QStringLiteral("open_file"), Json{{"path", toStd(*path)}}, {}, {}};
}

std::optional<QString> AgentRunner::_fileCandidatePathAt(const QList<LlmMessage>& messages, int n) {
  if (n < 1) return std::nullopt;
  // Walks from the newest message to the oldest and returns the first usable path.
  for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
    // Only the assistant's own answers carry lists (a pasted block in a user message is not
    // believed).
    const auto memory = _latestAgentMemoryJson(*it);
    if (!memory) continue;
    if (auto path = _pathFromFileCandidateMemory(*memory, n)) return path;
  }
  return std::nullopt;
}

// Gives a path only for an entry that exists in the block, is not marked missing and has a
// non-blank string path; the result is trimmed.
std::optional<QString> AgentRunner::_pathFromFileCandidateMemory(const Json& memory, int n) {
  const Json* entry = candidateEntry(memory, n);
  if (!entry || markedMissing(*entry)) return std::nullopt;
  const Json* path = jsonField(*entry, "path");
  if (!path || !path->is_string()) return std::nullopt;
  const QString text = fromStd(path->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Tells a file that was listed but is marked missing apart from a number for which no such mark is
// found.
QString AgentRunner::_fileCandidateUnavailableMessage(const QList<LlmMessage>& messages, int n) {
  if (_fileCandidateMarkedMissing(messages, n))
    return QStringLiteral(
               "上一轮列表中的第 %1 个文件可能已不存在或不可访问。"
               "请重新扫描文件列表，或直接提供完整文件路径。")
        .arg(n);
  return QStringLiteral(
             "没有找到上一轮列表中的第 %1 个可打开文件。"
             "请先让我重新扫描，或直接提供完整文件路径。")
      .arg(n);
}

bool AgentRunner::_fileCandidateMarkedMissing(const QList<LlmMessage>& messages, int n) {
  for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
    const auto memory = _latestAgentMemoryJson(*it);
    if (!memory) continue;
    // The newest block that has an entry n decides, whatever older ones say. The pointer refers
    // into `memory`, which ends with this iteration, so it is used at once.
    if (const Json* entry = candidateEntry(*memory, n)) return markedMissing(*entry);
  }
  return false;
}

QFuture<std::optional<AgentCommandShortcut>> AgentRunner::_resolveLlmIntentShortcut(
    AgentMapBridge& map, const AgentCancellationToken& token, const LlmModel& model,
    const QString& userText) const {
  return detail::resolveLlmIntentShortcut(_core, map, token, model, userText);
}

// Names go through the JSON writer, which escapes quotes and line breaks, so a layer name cannot
// break out of its string. With no layers or base maps the section reads [].
QString AgentRunner::_buildIntentRouterPrompt(const MapSnapshot& snapshot) {
  Json layers = Json::array();
  for (const LayerSummary& layer : snapshot.layers)
    layers.push_back(Json{{"id", toStd(layer.id)},
                          {"name", toStd(layer.name)},
                          {"visible", layer.visible},
                          {"active", layer.active}});
  Json baseMaps = Json::array();
  for (const BaseMapInfo& baseMap : snapshot.baseMaps)
    baseMaps.push_back(Json{{"name", toStd(baseMap.name)}, {"visible", baseMap.visible}});
  return QString::fromUtf8(kIntentRouterInstructions) + QStringLiteral("\nCurrent layers JSON: ") +
         compactJson(layers) + QStringLiteral("\nCurrent basemaps JSON: ") + compactJson(baseMaps);
}

}  // namespace terrakit
