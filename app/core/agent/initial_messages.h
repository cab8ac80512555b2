#pragma once
// The first message list of a run: the system prompt and the conversation so far, fitted to the
// 60,000-character window, every cut noted with its counts and a reference. Also the reading of
// the machine-readable memory lines that the chat panel writes into its own answers.
#include "core/agent/context_budget.h"
#include "core/json.h"
#include "core/llm/llm_message.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace terrakit {

class HistoryCutMemo;

// The prompt cut to 39,880 characters, then the history: whole after a light compaction when it
// fits, else from the oldest user message from which it fits, else only the latest user message
// cut to what is left. With a memo of the conversation, what it has read of earlier messages is
// not read again; the result is the same.
QList<LlmMessage> prepareInitialMessages(const QList<LlmMessage>& history, const QString& prompt,
                                         HistoryCutMemo* memo = nullptr);

// What cutting one conversation to the window has read of its messages, kept for its next runs:
// the hash of the dropped history up to each message and the shortened text of each long one.
// A message is known again when it is the same text (the very string, or an equal one) at the
// same place with the same tool calls; from the first one that differs on, all is read afresh.
// Calls from several threads wait for each other.
class HistoryCutMemo {
public:
  // Reads the messages of `history` that it does not know yet (a finished answer, before the
  // next question needs it). `goOn`, asked before each message it reads, stops it when false:
  // what it read by then is kept, so the one who goes on from there reads none of it again.
  void learn(const QList<LlmMessage>& history, const std::function<bool()>& goOn = {});
  // The characters of message text read in full so far (hashed, or compared with one seen).
  qint64 charactersRead() const;

private:
  friend QList<LlmMessage> prepareInitialMessages(const QList<LlmMessage>&, const QString&,
                                                  HistoryCutMemo*);
  struct Seen {
    LlmMessage message;     // holds its text, so that the same string is known by its address
    ReferenceHash through;  // the dropped-history hash up to and including this message
    int shortenedTo = -1;   // the limit `shortened` was made for; -1: not made
    QString shortened;
  };
  void learnLocked(const QList<LlmMessage>& history, const std::function<bool()>& goOn = {});
  QString shortenedLocked(qsizetype index, int maxChars);
  // `_historyReference` of the first `count` messages learnt.
  QString referenceLocked(qsizetype count) const;

  mutable std::mutex _mutex;
  std::vector<Seen> _seen;
  qint64 _charactersRead = 0;
};

// "context://system-prompt/<hash>" naming the dropped messages.
QString _historyReference(const QList<LlmMessage>& messages);

// The object of the last "AGENT_MEMORY_JSON:" line of `text` that holds a JSON object; lines that
// do not parse are passed over. None: no such line.
std::optional<Json> _latestAgentMemoryJson(const QString& text);
// The same for one message of the conversation. Only the assistant's own answers carry memory
// lines; a user or tool message that contains one is not believed.
std::optional<Json> _latestAgentMemoryJson(const LlmMessage& message);

}  // namespace terrakit
