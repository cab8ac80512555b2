#pragma once
// Keeping a run's messages near the 60,000-character window. After each round of tool calls the
// run loop first tries the summary compaction (the model summarises the older conversation and
// the summary replaces it), and otherwise shortens old tool results and assistant texts in
// place. Nothing here drops a message without saying so, and nothing here fails.
#include "core/agent/agent_cancellation.h"
#include "core/llm/llm_message.h"
#include "core/llm/llm_model.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace terrakit {

class AppClock;
class LlmClient;

// The window every decision here is measured against.
inline constexpr int kAgentContextMaxChars = 60'000;

// Content lengths, plus name + arguments + 16 for each tool call and 1,500 for each image.
int estimateContextChars(const QList<LlmMessage>& messages);

struct CompactMessagesOptions {
  int keepRecent = 6;
  int textChars = 1000;
  int toolChars = 500;
};

// Within the window, or no more than keepRecent + 1 messages: the list unchanged. Otherwise
// every message older than the last `keepRecent` that is a long tool result or a long assistant
// text is shortened; system and user messages always pass through. One pass, even when the
// result is still over the window.
QList<LlmMessage> compactMessages(const QList<LlmMessage>& messages,
                                  CompactMessagesOptions options = {});
// The same, with the shortened text of message `index` given by `shorten(index, maxChars)`,
// which must equal `_truncateForCompaction(messages[index].content, maxChars)` (a kept copy of
// it, so that a long text is not read again).
QList<LlmMessage> compactMessages(
    const QList<LlmMessage>& messages, CompactMessagesOptions options,
    const std::function<QString(qsizetype index, int maxChars)>& shorten);

// The text cut to `maxChars` − 120 characters with a note of the cut and its reference, or
// unchanged when it is no longer than `maxChars`.
QString _truncateForCompaction(const QString& text, int maxChars);

// Summary compaction for one model. A value; built afresh for each round.
class ContextCompactor {
public:
  // One non-streamed request without tools. The token is cancelled when the compactor gives up
  // on the answer (time limit or the run's stop), which must abort the request.
  using Summarize = std::function<QFuture<QString>(const QList<LlmMessage>& request,
                                                   const AgentCancellationToken& token)>;

  // `clock` drives the time limit; nullptr: AppClock::current() at the time of `compact`.
  explicit ContextCompactor(Summarize summarize, AppClock* clock = nullptr)
      : _summarize(std::move(summarize)), _clock(clock) {}

  static constexpr double triggerRatio = 0.85;
  static constexpr int minMessages = 12;
  static constexpr int keepRecentMessages = 4;
  static constexpr int minSummaryChars = 120;
  static constexpr int maxSummaryChars = 4000;
  static constexpr int timeoutMs = 20'000;

  // At least 12 messages, more than 51,000 estimated characters, and a split to summarise.
  bool shouldCompact(const QList<LlmMessage>& messages) const;

  // The system message, the first user text (no images), the summary as an assistant message,
  // then the recent tail; or none when there is no split, the request fails or passes 20 s, the
  // summary is degenerate, or `token` is cancelled. The future completes on the UI thread and
  // never carries an exception. A request given up on is aborted.
  QFuture<std::optional<QList<LlmMessage>>> compact(const QList<LlmMessage>& messages,
                                                    const QString& stateReminder,
                                                    const AgentCancellationToken& token = {}) const;

  // Trimmed: shorter than 120 characters, or an apology or refusal at its start.
  bool isDegenerateSummary(const QString& text) const;

  // (index of the first user message, start of the kept tail), or none when fewer than three
  // messages lie between them. The tail never starts on a tool result.
  std::optional<std::pair<int, int>> _splitPlan(const QList<LlmMessage>& messages) const;

private:
  Summarize _summarize;
  AppClock* _clock;
};

// The compactor that summarises through `client`'s `complete` with `model`. The client must
// outlive the compactor's requests.
ContextCompactor _compactorFor(LlmClient* client, const LlmModel& model, AppClock* clock = nullptr);

}  // namespace terrakit
