#pragma once
// The chat panel's conversation identity and the assistant session of every conversation it has
// shown: which session a run uses, how a stored conversation's working state comes back, and the
// record a save writes.
#include "core/agent/agent_session_state.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/models/conversation.h"

#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace terrakit {

class AppClock;

// The current time in microseconds since the epoch in base 36 (0–9, a–z); later calls in the
// same process always give a larger number. No clock: the process-wide one.
QString generateConversationId(AppClock* clock = nullptr);

// A new session for the conversation's id with its stored codebook and edit checkpoints (the
// last five readable ones); approvals, registered tables and remembered layers start empty.
std::unique_ptr<AgentSessionState> restoreAgentSessionFromConversation(
    const Conversation& conversation, AppClock* clock = nullptr);

class ConversationSessions {
public:
  explicit ConversationSessions(AppClock* clock = nullptr) : _clock(clock) {}

  // The current conversation's id, made on first read.
  const QString& conversationId();
  // Switches to another conversation (opened from the history, or a new one when empty).
  void setConversationId(QString id);

  // The current conversation's session, created empty when there is none.
  AgentSessionState& currentSession();
  // The session kept from earlier in this panel's life, else one rebuilt from the stored record;
  // either way it is kept under the conversation's id.
  AgentSessionState& sessionForConversation(const Conversation& conversation);
  bool hasSession(const QString& id) const { return _sessions.count(id) != 0; }
  // The current conversation's history as the runner receives it, kept for its next questions.
  // Shared: a worker may still be reading a finished answer into it.
  std::shared_ptr<HistoryTextMemo> historyTexts();
  void remove(const QString& id);
  void clear();
  // Every kept session forgets its registered tables and undoable edits; the sessions stay.
  void clearEphemeralStates();

  // The record a save of the current conversation writes: the messages that are not pending,
  // the title (the given one, else derived from those messages), the session's codebook and
  // writable checkpoints. `createdAt` is the conversation's first one, kept across saves.
  // Nothing when no message is left to save.
  std::optional<Conversation> conversationForSave(const QList<ChatMessage>& messages,
                                                  const std::optional<QString>& title);

private:
  struct Entry {
    std::unique_ptr<AgentSessionState> session;
    std::optional<LocalTimestamp> createdAt;
    std::shared_ptr<HistoryTextMemo> historyTexts = std::make_shared<HistoryTextMemo>();
  };
  Entry& entryFor(const QString& id);

  AppClock* _clock;
  QString _conversationId;
  std::map<QString, Entry> _sessions;
};

}  // namespace terrakit
