/*
 * Estimates how much of the context window a message list takes and brings it down in two
 * independent ways. The in-place way rebuilds long older messages with their start and a note,
 * without asking a model. The summary way picks a split, sends the conversation to the model with
 * a closing instruction, and puts the answer between the first user message and the kept tail.
 * There the answer, a timer and the run's stop race over one shared pending state; the first to
 * finish fixes the outcome. An empty outcome means that no compacted list was made.
 */
#include "core/agent/context_compaction.h"

#include "core/agent/context_budget.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/llm/llm_client.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace terrakit {

namespace {

const QString kSystem = QStringLiteral("system");
const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");
const QString kTool = QStringLiteral("tool");

constexpr int kImageChars = 1500;
constexpr int kToolCallOverhead = 16;
// Held back from the limit for the note appended to a cut text, so a limit of 500 keeps 380
// characters and a limit of 1000 keeps 880.
constexpr int kCompactionNoteChars = 120;

const QStringList& summaryRequestLines() {
  static const QStringList lines = {
      QStringLiteral(
          "请把到目前为止的对话总结成一份任务摘要。这份摘要将交给一个后继助手继续工作；它只能看"
          "到用户的原始请求和这份摘要，看不到任何更早的对话与操作结果。摘要必须包含："),
      QStringLiteral("1. 用户的要求与目标；"),
      QStringLiteral("2. 已完成的操作及其结论（含关键数字）；"),
      QStringLiteral("3. 涉及的图层名、字段名、文件路径、筛选条件；"),
      QStringLiteral("4. 遇到的问题及处理方式；"),
      QStringLiteral("5. 尚未完成的事项与下一步计划。"),
      QStringLiteral("直接输出摘要正文，不要执行任何操作、不要输出多余的解释。"),
  };
  return lines;
}

// Compared with lower-cased text, so Latin entries must be written in lower case to match.
const QStringList& degeneratePrefixes() {
  static const QStringList prefixes = {
      QStringLiteral("抱歉"),  QStringLiteral("对不起"),   QStringLiteral("无法"),
      QStringLiteral("sorry"), QStringLiteral("i cannot"), QStringLiteral("i can't"),
  };
  return prefixes;
}

int triggerChars() {
  // 0.85 × 60,000 rounded down; the small epsilon keeps binary rounding from giving 50,999.
  return int(std::floor(ContextCompactor::triggerRatio * kAgentContextMaxChars + 1e-6));
}

using CompactResult = std::optional<QList<LlmMessage>>;

// The one pending summary request of a `compact` call: whichever comes first of the answer, the
// time limit and the run's stop decides, and the other two are then let go.
struct PendingSummary {
  Completer<CompactResult> result;
  // Separate from the run's own token, so a timeout can abort this request without stopping the
  // run.
  AgentCancellationController requestCancel;
  AgentCancellationRegistration runStop;
  // Tested before `clock` is used in `finish`, because the raw pointer does not show whether the
  // clock still exists.
  std::weak_ptr<void> clockAlive;
  AppClock* clock = nullptr;
  quint64 timerId = 0;
  bool timerArmed = false;

  // Later calls return at once, so the timer, the stop and the answer may each call this in
  // whatever order they come.
  void finish(CompactResult value) {
    if (result.isCompleted()) return;
    result.complete(std::move(value));
    runStop.dispose();
    if (timerArmed && !clockAlive.expired()) clock->cancel(timerId);
    timerArmed = false;
  }

  // Gives up on the answer and aborts the request behind it.
  void abandon() {
    // The outcome is settled before the request is aborted, so whatever the aborted request still
    // reports finds the result completed and is ignored.
    finish(std::nullopt);
    requestCancel.cancel();
  }
};

}  // namespace

// For example, an assistant message of 100 characters with one call (name 4, arguments 30) counts
// 100 + 4 + 30 + 16 = 150. The sum is kept in 64 bits and clamped at the end, so a huge
// conversation cannot wrap to a small or negative estimate.
int estimateContextChars(const QList<LlmMessage>& messages) {
  qint64 total = 0;
  for (const LlmMessage& m : messages) {
    total += m.content.size();
    for (const LlmToolCall& call : m.toolCalls)
      total += call.name.size() + call.arguments.size() + kToolCallOverhead;
    total += qint64(m.images.size()) * kImageChars;
  }
  return int(std::min<qint64>(total, std::numeric_limits<int>::max()));
}

QString _truncateForCompaction(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return text;
  // A limit under 120 keeps none of the text and leaves only the note.
  const int keep = std::max(maxChars - kCompactionNoteChars, 0);
  const AgentContextWindow window = AgentContextBudget{keep}.apply({.systemPrompt = text});
  return window.systemPrompt + QStringLiteral("\n…（上下文已压缩：总计 ") +
         QString::number(text.size()) + QStringLiteral(" 字，纳入 ") +
         QString::number(window.systemPrompt.size()) + QStringLiteral(" 字；引用：") +
         window.systemPromptTruncation->reference + QStringLiteral("）");
}

QList<LlmMessage> compactMessages(const QList<LlmMessage>& messages,
                                  CompactMessagesOptions options) {
  return compactMessages(messages, options, [&messages](qsizetype index, int maxChars) {
    return _truncateForCompaction(messages[index].content, maxChars);
  });
}

QList<LlmMessage> compactMessages(const QList<LlmMessage>& messages, CompactMessagesOptions options,
                                  const std::function<QString(qsizetype, int)>& shorten) {
  if (messages.size() <= options.keepRecent + 1 ||
      estimateContextChars(messages) <= kAgentContextMaxChars) {
    return messages;
  }
  QList<LlmMessage> out;
  out.reserve(messages.size());
  const qsizetype recentStart = messages.size() - options.keepRecent;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const LlmMessage& m = messages[i];
    // Tested first, so a system message or a recent one is never shortened, whatever its length.
    if (m.role == kSystem || i >= recentStart) {
      out.append(m);
    } else if (m.role == kTool && m.content.size() > options.toolChars) {
      // The call id and name are carried over so that the shortened result still answers its call.
      out.append(LlmMessage::tool(shorten(i, options.toolChars), m.toolCallId, m.name));
    } else if (m.role == kAssistant && m.content.size() > options.textChars) {
      // The tool calls stay whole, since later tool messages refer to them; their arguments still
      // count in the estimate.
      out.append(LlmMessage::assistant(shorten(i, options.textChars), m.toolCalls));
    } else {
      out.append(m);
    }
  }
  return out;
}

bool ContextCompactor::shouldCompact(const QList<LlmMessage>& messages) const {
  return messages.size() >= minMessages && estimateContextChars(messages) > triggerChars() &&
         _splitPlan(messages).has_value();
}

std::optional<std::pair<int, int>> ContextCompactor::_splitPlan(
    const QList<LlmMessage>& messages) const {
  int firstUser = -1;
  for (int i = 0; i < int(messages.size()); ++i) {
    if (messages[i].role == kUser) {
      firstUser = i;
      break;
    }
  }
  if (firstUser < 0) return std::nullopt;
  // A tail that began on a tool result would lose the call it answers.
  int tailStart = std::max(int(messages.size()) - keepRecentMessages, 0);
  while (tailStart > 0 && messages[tailStart].role == kTool) --tailStart;
  // The least accepted distance is 3: with the first user message at 1, a tail at 4 passes and the
  // summary replaces messages 2 and 3. A list of 12 with a tool result at 8 and its call at 7
  // gives (1, 7).
  if (tailStart - firstUser <= 2) return std::nullopt;
  return std::make_pair(firstUser, tailStart);
}

// The length is tested first, so a short answer fails whatever it says, while a long one fails
// only if it opens with a listed prefix.
bool ContextCompactor::isDegenerateSummary(const QString& text) const {
  const QString trimmed = text.trimmed();
  if (trimmed.size() < minSummaryChars) return true;
  const QString lower = trimmed.toLower();
  for (const QString& prefix : degeneratePrefixes())
    if (lower.startsWith(prefix)) return true;
  return false;
}

QFuture<CompactResult> ContextCompactor::compact(const QList<LlmMessage>& messages,
                                                 const QString& stateReminder,
                                                 const AgentCancellationToken& token) const {
  const auto plan = _splitPlan(messages);
  if (!plan || !_summarize || token.isCancellationRequested())
    return QtFuture::makeReadyFuture(CompactResult());
  const auto [firstUser, tailStart] = *plan;

  // The whole conversation is sent, tail included, with the instruction as the last user message.
  QList<LlmMessage> request = messages;
  request.append(LlmMessage::user(summaryRequestLines().join(u'\n')));

  // Everything the answer needs to build the result is copied in: the caller's list may be gone
  // by the time the model answers.
  QList<LlmMessage> head;
  // A split exists only when there is a user message, so the list is not empty here.
  if (messages.front().role == kSystem) head.append(messages.front());
  head.append(LlmMessage::user(messages[firstUser].content));
  const QList<LlmMessage> tail = messages.mid(tailStart);
  const QString reminder = stateReminder.trimmed();

  auto pending = std::make_shared<PendingSummary>();
  pending->clock = _clock ? _clock : AppClock::current();
  pending->clockAlive = pending->clock->lifetime();
  const QFuture<CompactResult> future = pending->result.future();

  // The stop listener and the timer hold the state weakly, so neither prolongs its life; the
  // watcher's handler below holds it strongly.
  std::weak_ptr<PendingSummary> weak = pending;
  pending->runStop = token.addCancellationListener([weak] {
    if (auto p = weak.lock()) p->abandon();
  });
  pending->timerId = pending->clock->schedule(timeoutMs, [weak] {
    if (auto p = weak.lock()) {
      // The timer has already fired, so `finish` must not cancel its id.
      p->timerArmed = false;
      p->abandon();
    }
  });
  pending->timerArmed = true;

  QFuture<QString> answer;
  try {
    answer = _summarize(request, pending->requestCancel.token());
  } catch (...) {
    // A throw from the call itself becomes an empty outcome, and the timer and stop listener are
    // released as on other paths.
    pending->finish(std::nullopt);
    return future;
  }

  // Copied because the handler may run after the caller's compactor is gone.
  const ContextCompactor self = *this;
  auto* watcher = new QFutureWatcher<QString>();
  // The watcher keeps the pending state alive until the request ends one way or another; the
  // request's end (also after an abort) is what lets it go.
  QObject::connect(
      watcher, &QFutureWatcherBase::finished, watcher,
      [watcher, pending, self, head, tail, reminder] {
        watcher->deleteLater();
        // An answer arriving after the time limit or a stop is dropped here.
        if (pending->result.isCompleted()) return;
        const std::optional<QString> text = resultOf(watcher->future());
        if (!text) {
          pending->finish(std::nullopt);
          return;
        }
        QString summary = text->trimmed();
        if (self.isDegenerateSummary(summary)) {
          pending->finish(std::nullopt);
          return;
        }
        // A longer summary becomes 4000 characters plus the ellipsis, 4001 in all.
        if (summary.size() > maxSummaryChars)
          summary = summary.left(maxSummaryChars) + QStringLiteral("…");
        QString body =
            QStringLiteral("【上下文摘要】以下是本次对话较早部分的压缩摘要，原始消息已省略：\n") +
            summary;
        if (!reminder.isEmpty()) body += QStringLiteral("\n\n【当前状态】\n") + reminder;
        QList<LlmMessage> out = head;
        out.append(LlmMessage::assistant(body));
        out.append(tail);
        pending->finish(std::move(out));
      });
  // Set after the handler is connected, so that an already finished answer is not missed.
  watcher->setFuture(answer);
  return future;
}

// The client is held through a guarded pointer, so one destroyed before the request starts yields
// a failed future, which `compact` turns into an empty outcome.
ContextCompactor _compactorFor(LlmClient* client, const LlmModel& model, AppClock* clock) {
  QPointer<LlmClient> guarded(client);
  return ContextCompactor(
      [guarded, model](const QList<LlmMessage>& request,
                       const AgentCancellationToken& token) -> QFuture<QString> {
        if (!guarded) {
          return QtFuture::makeExceptionalFuture<QString>(std::make_exception_ptr(
              LlmTransportError(LlmTransportError::Kind::closed, "the AI client is gone")));
        }
        return guarded->complete(request, model, token);
      },
      clock);
}

}  // namespace terrakit
