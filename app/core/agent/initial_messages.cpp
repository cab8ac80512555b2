#include "core/agent/initial_messages.h"

#include "core/agent/context_budget.h"
#include "core/agent/context_compaction.h"
#include "core/bounded_json.h"

#include <QStringList>

#include <algorithm>

namespace terrakit {

namespace {

constexpr int kPromptChars = 39'880;
constexpr int kLatestUserReserve = 240;
constexpr int kImageChars = 1500;
constexpr int kImageRefBudget = 10'000;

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

}  // namespace

QList<LlmMessage> prepareInitialMessages(const QList<LlmMessage>& history, const QString& prompt) {
  const AgentContextWindow promptCut =
      AgentContextBudget{kPromptChars}.apply({.systemPrompt = prompt});
  QString systemText = promptCut.systemPrompt;
  if (const auto& t = promptCut.systemPromptTruncation) {
    systemText += cutNote(QStringLiteral("【上下文已截断】总计 "), t->totalCount, t->includedCount,
                          QStringLiteral("字"), t->reference);
  }

  QList<LlmMessage> whole{LlmMessage::system(systemText)};
  whole.append(history);
  QList<LlmMessage> compacted =
      compactMessages(whole, {.keepRecent = 4, .textChars = 800, .toolChars = 400});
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
        start == 0
            ? systemText
            : systemText + historyNote(keptCount, _historyReference(history.mid(0, start))))};
    candidate.append(history.mid(start));
    return candidate;
  }

  return {LlmMessage::system(systemText), fittedLatestUser(history, systemText)};
}

QString _historyReference(const QList<LlmMessage>& messages) {
  Json list = Json::array();
  for (const LlmMessage& m : messages) {
    Json calls = Json::array();
    for (const LlmToolCall& call : m.toolCalls) calls.push_back(toStd(call.id + u':' + call.name));
    Json entry = Json::object();
    entry["role"] = toStd(m.role);
    entry["text"] = toStd(m.content);
    entry["images"] = m.images.size();
    entry["tool_calls"] = std::move(calls);
    list.push_back(std::move(entry));
  }
  // The reference of cutting that JSON text to nothing: the hash of the whole of it, as a JSON
  // string. The text stays UTF-8 on its way to the hash; a long history is large.
  const Json text(list.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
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
