/*
 * Keeps one agent session per conversation id in a map and works on the entry of the current id.
 * The id is generated when first needed, and entries appear on demand, either empty through
 * `entryFor` or rebuilt from a stored record by `sessionForConversation`. `conversationForSave`
 * goes the other way and combines the given messages with the session's state into a record. The
 * map has no lock; only the id generator is built for concurrent calls.
 */
#include "features/ai_chat/conversation_sessions.h"

#include "core/app_clock.h"

#include <atomic>
#include <chrono>

namespace terrakit {

QString generateConversationId(AppClock* clock) {
  static std::atomic<qint64> last{0};
  if (!clock) clock = AppClock::current();
  // A substituted clock offers milliseconds, which are scaled up; with the system clock the time
  // is read directly in microseconds.
  qint64 micros = clock != AppClock::system()
                      ? clock->nowMs() * 1000
                      : std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  qint64 previous = last.load();
  do {
    // Keeps ids unique when the time stands still or runs back: with `last` at 5000, two calls
    // that both read 5000 get 5001 and 5002. A failed exchange reloads `previous`, so the test is
    // repeated against the newest value.
    if (micros <= previous) micros = previous + 1;
  } while (!last.compare_exchange_weak(previous, micros));
  return QString::number(micros, 36);
}

std::unique_ptr<AgentSessionState> restoreAgentSessionFromConversation(
    const Conversation& conversation, AppClock* clock) {
  auto session = std::make_unique<AgentSessionState>(conversation.id());
  session->setCodebook(conversation.codebook());
  Json checkpoints = Json::array();
  for (const Json& c : conversation.editCheckpoints()) checkpoints.push_back(c);
  session->checkpoints().restore(checkpoints, clock);
  return session;
}

const QString& ConversationSessions::conversationId() {
  if (_conversationId.isEmpty()) _conversationId = generateConversationId(_clock);
  return _conversationId;
}

// Only the id changes; the kept sessions stay, so going back to an earlier id finds its session
// again.
void ConversationSessions::setConversationId(QString id) { _conversationId = std::move(id); }

ConversationSessions::Entry& ConversationSessions::entryFor(const QString& id) {
  // `operator[]` inserts a missing entry. Map references survive later inserts, so a returned
  // session stays valid until `remove` or `clear` drops it.
  Entry& entry = _sessions[id];
  if (!entry.session) entry.session = std::make_unique<AgentSessionState>(id);
  return entry;
}

AgentSessionState& ConversationSessions::currentSession() {
  return *entryFor(conversationId()).session;
}

std::shared_ptr<HistoryTextMemo> ConversationSessions::historyTexts() {
  return entryFor(conversationId()).historyTexts;
}

AgentSessionState& ConversationSessions::sessionForConversation(const Conversation& conversation) {
  Entry& entry = _sessions[conversation.id()];
  if (!entry.session) entry.session = restoreAgentSessionFromConversation(conversation, _clock);
  // A creation time already known wins over the one in the record.
  if (!entry.createdAt) entry.createdAt = conversation.createdAt();
  return *entry.session;
}

void ConversationSessions::remove(const QString& id) { _sessions.erase(id); }

void ConversationSessions::clear() { _sessions.clear(); }

void ConversationSessions::clearEphemeralStates() {
  for (auto& [id, entry] : _sessions) {
    if (entry.session) entry.session->clearEphemeralState();
  }
}

std::optional<Conversation> ConversationSessions::conversationForSave(
    const QList<ChatMessage>& messages, const std::optional<QString>& title) {
  QList<ChatMessage> kept;
  for (const ChatMessage& m : messages)
    if (!m.pending()) kept.append(m);
  // Leaves before `entryFor`, so an empty save creates neither a session nor a creation time.
  if (kept.isEmpty()) return std::nullopt;

  Entry& entry = entryFor(conversationId());
  const AgentSessionState& session = *entry.session;
  QList<Json> checkpoints;
  for (const Json& c : session.checkpoints().toJson()) checkpoints.append(c);
  const LocalTimestamp now = LocalTimestamp::now(_clock);
  // Set by the first save and reused after: saves at 10:00 and 10:05 both carry 10:00 as creation
  // time, while the update time moves on to 10:05.
  if (!entry.createdAt) entry.createdAt = now;
  // The title is read before the messages are moved into the conversation: arguments are
  // evaluated in no set order, and the moved-from list would title every conversation "新对话".
  QString shownTitle = title ? *title : Conversation::titleFromMessages(kept);
  return Conversation(conversationId(), std::move(shownTitle), std::move(kept), session.codebook(),
                      std::move(checkpoints), *entry.createdAt, now);
}

}  // namespace terrakit
