#include "core/agent/initial_messages.h"

#include "core/agent/context_budget.h"
#include "core/agent/context_compaction.h"
#include "core/bounded_json.h"

#include <QStringList>
#include <QUtf8StringView>

#include <algorithm>

namespace terrakit {

namespace {

constexpr int kPromptChars = 39'880;
constexpr int kLatestUserReserve = 240;
constexpr int kImageChars = 1500;
constexpr int kImageRefBudget = 10'000;
// The light compaction tried first.
constexpr CompactMessagesOptions kLightCompaction{
    .keepRecent = 4, .textChars = 800, .toolChars = 400};

const QString kUser = QStringLiteral("user");
const QString kMemoryMarker = QStringLiteral("AGENT_MEMORY_JSON:");

QString cutNote(const QString& opening, int total, int kept, const QString& unit,
                const QString& reference) {
  return QStringLiteral("\n") + opening + QString::number(total) + u' ' + unit +
         QStringLiteral("，纳入 ") + QString::number(kept) + u' ' + unit +
         QStringLiteral("；引用：") + reference;
}

// The latest user message, cut to the room the system text leaves: at most two images, its text
// to what remains after them, a note for each cut.
LlmMessage fittedLatestUser(const QList<LlmMessage>& history, const QString& systemText) {
  LlmMessage latest = LlmMessage::user(QString());
  for (qsizetype i = history.size() - 1; i >= 0; --i) {
    if (history[i].role == kUser) {
      latest = history[i];
      break;
    }
  }
  const int room = std::clamp(kAgentContextMaxChars - kLatestUserReserve - int(systemText.size()),
                              0, kAgentContextMaxChars);
  const int imageLimit = room >= 3500 ? 2 : room >= 2000 ? 1 : 0;
  const int imagesSent = std::min(imageLimit, int(latest.images.size()));

  const AgentContextWindow cut =
      AgentContextBudget{std::max(room - imagesSent * kImageChars, 0)}.apply(
          {.systemPrompt = latest.content});
  QString text = cut.systemPrompt;
  if (cut.systemPromptTruncation) {
    text += cutNote(QStringLiteral("【输入已截断】总计 "), cut.systemPromptTruncation->totalCount,
                    cut.systemPromptTruncation->includedCount, QStringLiteral("字"),
                    cut.systemPromptTruncation->reference);
  }
  if (imagesSent < latest.images.size()) {
    QStringList refs;
    for (qsizetype i = 0; i < latest.images.size(); ++i)
      refs.append(QStringLiteral("image://latest-user/") + QString::number(i));
    const AgentContextWindow imageCut =
        AgentContextBudget{.maxChars = kImageRefBudget, .maxImageRefs = imagesSent}.apply(
            {.imageRefs = refs});
    if (const auto& t = imageCut.imageRefs.truncation) {
      text += cutNote(QStringLiteral("【历史图片已截断】总计 "), t->totalCount, t->includedCount,
                      QStringLiteral("张"), t->reference);
    }
  }
  return LlmMessage::user(text, latest.images.mid(0, imagesSent));
}

// One message as the dropped-history reference lists it.
Json historyEntry(const LlmMessage& m) {
  Json calls = Json::array();
  for (const LlmToolCall& call : m.toolCalls) calls.push_back(toStd(call.id + u':' + call.name));
  Json entry = Json::object();
  entry["role"] = toStd(m.role);
  entry["text"] = toStd(m.content);
  entry["images"] = m.images.size();
  entry["tool_calls"] = std::move(calls);
  return entry;
}

std::string compactDump(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Adds UTF-8 bytes as they stand inside a JSON string with non-ASCII characters kept: what
// the reference hashes of the history's JSON text.
void addEscaped(ReferenceHash& hash, const std::string& utf8) {
  _addJsonStringContent(hash, utf8.data(), utf8.size());
}

// addEscaped of compactDump(historyEntry(m)), without writing the message's text out as JSON:
// its UTF-8 is hashed escaped twice in one pass (an answer of tens of MB is read once, fast).
void addEscapedEntry(ReferenceHash& hash, const LlmMessage& m) {
  const QByteArray text = m.content.toUtf8();
  if (QUtf8StringView(text).isValidUtf8()) {
    LlmMessage empty = m;
    empty.content.clear();
    const std::string entry = compactDump(historyEntry(empty));
    // `{"role":<role>,"text":""…`: the text stands between the two quotes after its key.
    const std::string opening = "{\"role\":" + compactDump(Json(toStd(m.role))) + ",\"text\":\"";
    if (entry.compare(0, opening.size(), opening) == 0 && entry.size() > opening.size() &&
        entry[opening.size()] == '"') {
      addEscaped(hash, opening);
      _addJsonStringContent(hash, text.constData(), std::size_t(text.size()), true);
      addEscaped(hash, entry.substr(opening.size()));
      return;
    }
  }
  addEscaped(hash, compactDump(historyEntry(m)));
}

bool sameToolCalls(const QList<LlmToolCall>& a, const QList<LlmToolCall>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].arguments != b[i].arguments)
      return false;
  return true;
}

// The same message. The very text string is known without reading it; another one is read
// (its characters are added to `read`).
bool sameMessage(const LlmMessage& a, const LlmMessage& b, qint64& read) {
  if (a.role != b.role || a.images.size() != b.images.size() || a.toolCallId != b.toolCallId ||
      a.name != b.name || !sameToolCalls(a.toolCalls, b.toolCalls) ||
      a.content.size() != b.content.size())
    return false;
  if (a.content.constData() == b.content.constData()) return true;
  read += a.content.size();
  return a.content == b.content;
}

bool isShortened(const LlmMessage& m, CompactMessagesOptions options) {
  return (m.role == QLatin1String("tool") && m.content.size() > options.toolChars) ||
         (m.role == QLatin1String("assistant") && m.content.size() > options.textChars);
}

}  // namespace

void HistoryCutMemo::learn(const QList<LlmMessage>& history, const std::function<bool()>& goOn) {
  const std::lock_guard lock(_mutex);
  learnLocked(history, goOn);
}

qint64 HistoryCutMemo::charactersRead() const {
  const std::lock_guard lock(_mutex);
  return _charactersRead;
}

void HistoryCutMemo::learnLocked(const QList<LlmMessage>& history,
                                 const std::function<bool()>& goOn) {
  qsizetype known = 0;
  while (known < qsizetype(_seen.size()) && known < history.size() &&
         sameMessage(_seen[size_t(known)].message, history[known], _charactersRead))
    ++known;
  _seen.resize(size_t(known));
  for (qsizetype i = known; i < history.size(); ++i) {
    if (goOn && !goOn()) return;
    const LlmMessage& m = history[i];
    Seen seen{m, {}, -1, {}};
    if (i == 0) {
      seen.through.add("\"[", 2);
    } else {
      seen.through = _seen.back().through;
      seen.through.add(',');
    }
    addEscapedEntry(seen.through, m);
    _charactersRead += m.content.size();
    _seen.push_back(std::move(seen));
    // The light compaction shortens it whenever it is older than the last few messages.
    if (isShortened(m, kLightCompaction)) {
      shortenedLocked(i, m.role == QLatin1String("tool") ? kLightCompaction.toolChars
                                                         : kLightCompaction.textChars);
    }
  }
}

QString HistoryCutMemo::shortenedLocked(qsizetype index, int maxChars) {
  Seen& seen = _seen[size_t(index)];
  if (seen.shortenedTo != maxChars) {
    seen.shortened = _truncateForCompaction(seen.message.content, maxChars);
    seen.shortenedTo = maxChars;
    _charactersRead += seen.message.content.size();
  }
  return seen.shortened;
}

QString HistoryCutMemo::referenceLocked(qsizetype count) const {
  ReferenceHash hash;
  if (count == 0) {
    hash.add("\"[", 2);
  } else {
    hash = _seen[size_t(count - 1)].through;
  }
  hash.add("]\"", 2);
  return _referenceOf(QStringLiteral("system-prompt"), hash);
}

QList<LlmMessage> prepareInitialMessages(const QList<LlmMessage>& history, const QString& prompt,
                                         HistoryCutMemo* memo) {
  std::unique_lock<std::mutex> lock;
  if (memo) {
    lock = std::unique_lock(memo->_mutex);
    memo->learnLocked(history);
  }
  const AgentContextWindow promptCut =
      AgentContextBudget{kPromptChars}.apply({.systemPrompt = prompt});
  QString systemText = promptCut.systemPrompt;
  if (const auto& t = promptCut.systemPromptTruncation) {
    systemText += cutNote(QStringLiteral("【上下文已截断】总计 "), t->totalCount, t->includedCount,
                          QStringLiteral("字"), t->reference);
  }

  QList<LlmMessage> whole{LlmMessage::system(systemText)};
  whole.append(history);
  // (The system message is never shortened: `whole`'s message i is the history's i − 1.)
  QList<LlmMessage> compacted =
      memo ? compactMessages(whole, kLightCompaction,
                             [memo](qsizetype i, int maxChars) {
                               return memo->shortenedLocked(i - 1, maxChars);
                             })
           : compactMessages(whole, kLightCompaction);
  if (estimateContextChars(compacted) <= kAgentContextMaxChars) return compacted;

  // Every reference has the same length, so a candidate is measured before its note is written
  // out, and the dropped messages are hashed only for the one that fits.
  const int referenceChars =
      int(_stableReference(QStringLiteral("system-prompt"), QString()).size());
  const auto historyNote = [&](qsizetype keptCount, const QString& reference) {
    return QStringLiteral("\n【历史已截断】总计 ") + QString::number(history.size()) +
           QStringLiteral(" 条，纳入 ") + QString::number(keptCount) +
           QStringLiteral(" 条；引用：") + reference;
  };
  // The estimate of history[start..] for every start, from the end.
  QList<qint64> suffixChars(history.size() + 1, 0);
  for (qsizetype i = history.size() - 1; i >= 0; --i)
    suffixChars[i] = suffixChars[i + 1] + estimateContextChars({history[i]});
  for (qsizetype start = 0; start < history.size(); ++start) {
    if (history[start].role != kUser) continue;
    const qsizetype keptCount = history.size() - start;
    const qint64 noteChars =
        start == 0 ? 0 : historyNote(keptCount, QString()).size() + referenceChars;
    if (systemText.size() + noteChars + suffixChars[start] > kAgentContextMaxChars) continue;
    QList<LlmMessage> candidate{LlmMessage::system(
        start == 0 ? systemText
                   : systemText +
                         historyNote(keptCount, memo ? memo->referenceLocked(start)
                                                     : _historyReference(history.mid(0, start))))};
    candidate.append(history.mid(start));
    return candidate;
  }

  return {LlmMessage::system(systemText), fittedLatestUser(history, systemText)};
}

QString _historyReference(const QList<LlmMessage>& messages) {
  Json list = Json::array();
  for (const LlmMessage& m : messages) list.push_back(historyEntry(m));
  // The reference of cutting that JSON text to nothing: the hash of the whole of it, as a JSON
  // string. The text stays UTF-8 on its way to the hash; a long history is large.
  const Json text(compactDump(list));
  return _stableReference(QStringLiteral("system-prompt"), text);
}

std::optional<Json> _latestAgentMemoryJson(const QString& text) {
  const QStringList lines = text.split(u'\n');
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const qsizetype at = lines[i].indexOf(kMemoryMarker);
    if (at < 0) continue;
    const QString rest = lines[i].mid(at + kMemoryMarker.size()).trimmed();
    if (rest.isEmpty()) continue;
    Json value;
    try {
      value = parseBoundedJson(toStd(rest));
    } catch (const std::exception&) {
      continue;
    }
    if (value.is_object()) return value;
  }
  return std::nullopt;
}

std::optional<Json> _latestAgentMemoryJson(const LlmMessage& message) {
  // Anyone can type or paste a memory line; only the panel's own answers are trusted to hold one.
  if (message.role != QStringLiteral("assistant")) return std::nullopt;
  return _latestAgentMemoryJson(message.content);
}

}  // namespace terrakit
