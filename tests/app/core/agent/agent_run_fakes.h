/*
 * Lets a test drive an AgentRunner without a network, a real map or real tools, and compare a
 * whole run as a list of strings. ScriptedModel supplies the stream factory used for model calls
 * and keeps what each call was sent, while FakeTool and FakeMap answer from fields and callbacks
 * that the test sets. record() subscribes to a run's event stream, and describe() turns its events
 * into the lines that expectations compare. Model answers arrive on later turns of the Qt event
 * loop, so a test has to spin it with waitFor() or settle() before it looks at the record.
 */
#pragma once
// Test doubles of the assistant runner: a scripted model, configurable tools, a small map, and a
// listener that writes the events of a run as short lines.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_runner.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>

namespace terrakit::test {

// ---- the model ----

// One scripted answer: its chunks, then a clean end or the failure; `hang` never ends.
struct ModelAnswer {
  QList<LlmChunk> chunks;
  std::exception_ptr failure;
  bool hang = false;
};

inline LlmChunk textChunk(const QString& text) { return LlmTextDelta{text}; }
inline LlmChunk finishChunk(const QString& reason) { return LlmFinish{reason}; }
// Arguments travel as JSON text, so an empty object is sent as "{}". A test that needs broken or
// very deep JSON has to build LlmToolCall itself.
inline LlmToolCall toolCall(const QString& id, const QString& name, const Json& args) {
  return LlmToolCall{id, name, QString::fromStdString(args.dump())};
}
inline LlmChunk callsChunk(QList<LlmToolCall> calls) { return LlmToolCallsReady{calls}; }

inline ModelAnswer textAnswer(const QString& text) {
  return {{textChunk(text), finishChunk("stop")}, nullptr, false};
}
// Chunks go out as text, calls, finish reason. An empty text adds no chunk, so the run sees no
// blank delta.
inline ModelAnswer callsAnswer(QList<LlmToolCall> calls, const QString& text = {}) {
  ModelAnswer a;
  if (!text.isEmpty()) a.chunks << textChunk(text);
  a.chunks << callsChunk(std::move(calls)) << finishChunk("tool_calls");
  return a;
}
// No finish chunk is added: the chunks in `before` are delivered and then the failure ends the
// stream, like an answer that breaks off midway.
inline ModelAnswer failedAnswer(std::exception_ptr e, QList<LlmChunk> before = {}) {
  return {std::move(before), std::move(e), false};
}

// What one model call was sent.
struct ModelRequest {
  QList<LlmMessage> messages;
  QList<LlmToolSpec> tools;

  QStringList toolNames() const {
    QStringList out;
    for (const auto& t : tools) out << t.name;
    return out;
  }
};

// Answers the model calls in order from a script, each on a later turn of the event loop; the
// last answer repeats when the script runs out.
class ScriptedModel {
public:
  std::deque<ModelAnswer> script;
  QList<ModelRequest> requests;
  // Called with the request's index before its answer is taken, so that a test can script the
  // answer from what the model was sent (a listing's table name, say).
  std::function<void(int)> onRequest;

  // The factory captures this object by pointer, so the model has to outlive the runners built
  // from it. The script is read at call time and may be replaced between runs.
  AgentModelStreamFactory factory() {
    return [this](const QList<LlmMessage>& messages, const AgentCancellationToken&, const LlmModel&,
                  const QList<LlmToolSpec>& tools) {
      requests.append({messages, tools});
      if (onRequest) onRequest(int(requests.size()) - 1);
      // The front answer is copied, and popped only while another one follows it. With {A, B},
      // three calls get A, B, B. An empty script answers with a short text and a normal stop.
      ModelAnswer answer = script.empty() ? textAnswer("完成") : script.front();
      if (script.size() > 1) script.pop_front();
      auto cancelled = std::make_shared<bool>(false);
      return AgentModelStream{[answer, cancelled](LlmChunkStream::ChunkHandler onChunk,
                                                  LlmChunkStream::EndHandler onEnd) {
                                // The zero timer keeps chunks from arriving inside the call that
                                // starts the stream. Everything is captured by copy, so the
                                // callback does not depend on the stream object still existing.
                                QTimer::singleShot(0, QCoreApplication::instance(), [=] {
                                  for (const LlmChunk& c : answer.chunks) {
                                    // Checked before each chunk, because the handler of the
                                    // previous one may have cancelled the stream.
                                    if (*cancelled) return;
                                    onChunk(c);
                                  }
                                  // A cancelled or hanging answer leaves without calling onEnd.
                                  // Otherwise a null failure reports a clean end.
                                  if (*cancelled || answer.hang) return;
                                  onEnd(answer.failure);
                                });
                              },
                              [cancelled] { *cancelled = true; }};
    };
  }
};

// ---- tools ----

class FakeTool : public AgentTool {
public:
  FakeTool(QString name, Json parameters = Json{{"type", "object"}, {"properties", Json::object()}})
      : _name(std::move(name)), _parameters(std::move(parameters)) {}

  QString name() const override { return _name; }
  QString description() const override { return QStringLiteral("测试工具"); }
  Json parameters() const override { return _parameters; }
  bool destructive() const override { return isDestructive; }

  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override {
    // The interface's methods are const, so the counters are written through a const_cast. This is
    // valid as long as the tool object itself was not created const.
    ++const_cast<FakeTool*>(this)->preflights;
    if (onPreflight) return onPreflight(args, context);
    return QtFuture::makeReadyFuture(plainPreflight(args));
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    auto* self = const_cast<FakeTool*>(this);
    // Recorded before the callback runs, so the call is counted even if the callback's future
    // never completes.
    self->executed.append(args);
    if (onExecute) return onExecute(args, context);
    return QtFuture::makeReadyFuture(ToolResult::success(QStringLiteral("已完成")));
  }

  bool isDestructive = false;
  std::function<QFuture<ToolPreflight>(const Json&, const ToolContext&)> onPreflight;
  std::function<QFuture<ToolResult>(const Json&, const ToolContext&)> onExecute;
  QList<Json> executed;
  int preflights = 0;

private:
  QString _name;
  Json _parameters;
};

// ---- the map ----

class FakeMap : public AgentMapBridge {
public:
  MapSnapshot snapshot() override { return picture; }
  // A layer without an entry in `rows` gives nullopt, which differs from a known layer with an
  // empty list.
  std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) override {
    if (!rows.contains(layerId)) return std::nullopt;
    return rows.value(layerId);
  }
  // Fills only the snapshot; layerAttributes() still gives nullopt for this id until the test also
  // sets `rows`.
  void addLayer(const QString& id, const QString& name) {
    LayerSummary l;
    l.id = id;
    l.name = name;
    picture.layers.append(l);
  }

  // The topology check's answer when set; else the bridge's own (no such layer).
  QFuture<Json> detectTopology(const QString& layerId, const AgentTopologyParams& params,
                               AgentCancellationToken token) override {
    if (!topology) return AgentMapBridge::detectTopology(layerId, params, token);
    return QtFuture::makeReadyFuture(*topology);
  }

  MapSnapshot picture;
  QHash<QString, QList<AttrMap>> rows;
  std::optional<Json> topology;
};

// ---- events ----

inline QString describe(const AgentEventPtr& e) {
  const AgentEvent* p = e.get();
  if (dynamic_cast<const AgentDone*>(p)) return "Done";
  if (dynamic_cast<const AgentCancelling*>(p)) return "Cancelling";
  if (dynamic_cast<const AgentCancelled*>(p)) return "Cancelled";
  if (dynamic_cast<const AgentLimitReached*>(p)) return "LimitReached";
  if (auto x = dynamic_cast<const AgentPartiallyCompleted*>(p))
    return "Partial:" + x->artifacts.join(',');
  if (auto x = dynamic_cast<const AgentError*>(p)) return "Error:" + x->message;
  if (auto x = dynamic_cast<const AgentNotice*>(p)) return "Notice:" + x->message;
  if (auto x = dynamic_cast<const AgentStreamRetry*>(p))
    return QStringLiteral("Retry:%1:%2").arg(x->attempt).arg(x->reason);
  if (auto x = dynamic_cast<const AgentTextDelta*>(p)) return "Text:" + x->text;
  if (auto x = dynamic_cast<const AgentToolBlocked*>(p))
    return "Blocked:" + x->callId + ":" + x->name;
  if (auto x = dynamic_cast<const AgentToolStarted*>(p))
    return "Started:" + x->callId + ":" + x->name + ":" + QString::fromStdString(x->args.dump());
  if (auto x = dynamic_cast<const AgentToolProgress*>(p))
    return "Progress:" + x->name + ":" + x->line;
  if (auto x = dynamic_cast<const AgentToolFinished*>(p))
    return "Finished:" + x->callId + ":" + toolExecutionStatusName(x->result->status) + ":" +
           x->result->summary;
  // An event type not listed above still yields a line, so it breaks an exact comparison instead
  // of going unnoticed.
  return "?";
}

// Event lines that print readably when an expectation fails.
struct EventLines : QStringList {
  EventLines() = default;
  EventLines(const QStringList& lines) : QStringList(lines) {}
  // GoogleTest finds this friend through argument-dependent lookup on EventLines, which is why
  // lines() does not return a plain QStringList.
  friend void PrintTo(const EventLines& lines, std::ostream* os) {
    *os << "[\n";
    for (const QString& line : lines) *os << "  " << line.toStdString() << "\n";
    *os << "]";
  }
};

// Listens to a run and keeps its events.
struct RunRecord {
  QList<AgentEventPtr> events;
  // Set when the stream closes, which is not the same as an AgentDone event: a cancelled run
  // closes without a "Done" line.
  bool done = false;

  EventLines lines() const {
    QStringList out;
    for (const auto& e : events) out << describe(e);
    return out;
  }
  template <typename E>
  QList<std::shared_ptr<const E>> all() const {
    QList<std::shared_ptr<const E>> out;
    for (const auto& e : events)
      if (auto x = std::dynamic_pointer_cast<const E>(e)) out << x;
    return out;
  }
};

inline std::shared_ptr<RunRecord> record(AgentEventStream stream) {
  // Both callbacks share ownership of the record, so it stays valid for late events even if the
  // test lets go of it.
  auto r = std::make_shared<RunRecord>();
  stream.listen([r](const AgentEventPtr& e) { r->events.append(e); }, [r] { r->done = true; });
  return r;
}

// Returns false once the guard time is over, so a stuck run fails its test. The condition is
// evaluated repeatedly and may do work of its own, such as advancing a clock.
inline bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, test::kHangGuardMs);
}

// Lets queued work run without waiting for anything in particular.
inline void settle() {
  // A queued callback may queue another, so one pass is not enough; the fixed count also ends when
  // work keeps coming. Useful before checking that something did not happen.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace terrakit::test
