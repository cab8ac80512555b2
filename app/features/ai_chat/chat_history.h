#pragma once
// What the model and the user see of a conversation besides its bubbles: the history handed to
// the runner (each earlier reply with a short account of its tool steps and the memory lines of
// files it listed), the memory of a file-listing step, step labels, shortened argument texts, the
// trace of a refused step and the marker of a stopped reply.
#include "core/json.h"
#include "core/llm/llm_message.h"
#include "features/ai_chat/models/chat_message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace terrakit {

struct ToolResult;

// Starts a memory line of an assistant history text; nothing else may carry it.
inline const QString kAgentMemoryPrefix = QStringLiteral("AGENT_MEMORY_JSON: ");

// The messages that are not pending, in order: users with their images, assistants with the text
// of assistantHistoryTextForLlm and no images.
QList<LlmMessage> buildHistory(const QList<ChatMessage>& messages);

// buildHistory of one conversation, kept for its next questions: a message it has seen at the
// same place (the same text, steps and images) is not read again, and its history message is
// the one given before, with the very same text string, by which the cut of the conversation to
// the model's window knows it too. Calls from several threads wait for each other.
class HistoryTextMemo {
public:
  QList<LlmMessage> build(const QList<ChatMessage>& messages);
  // The same, read ahead of a question: `goOn`, asked before each message it reads, stops it
  // when false (what it made by then is kept); nothing then.
  std::optional<QList<LlmMessage>> buildAhead(const QList<ChatMessage>& messages,
                                              const std::function<bool()>& goOn);

private:
  struct Seen {
    ChatMessage message;  // holds its text and images, so that they are known by their address
    LlmMessage history;
  };
  std::mutex _mutex;
  std::vector<Seen> _seen;  // of the messages that are not pending, in order
};

// The image as the model receives it: PNG, JPEG and GIF as they are with their own type,
// anything else Qt can read as PNG. Nothing for bytes that are no image.
std::optional<LlmImage> historyImage(const QByteArray& bytes);

// The reply's content (without any line that holds the memory marker, which only the step lines
// may carry) and, when it has steps, an account of the first 15 of them with their memory lines.
QString assistantHistoryTextForLlm(const ChatMessage& message);

// A bubble shows at most this many characters of an answer (the message keeps all of it, and
// its copy button copies all of it): a longer one would hold the window and its memory.
inline constexpr qsizetype kShownAnswerChars = 512 * 1024;

// An assistant reply as its bubble shows it: without any line that holds the memory marker (a
// model may echo one from its history; it is the runner's, never the user's), and while it
// streams without a last line that is the marker's beginning.
QString shownAssistantText(const QString& content, bool streaming = false);

// The compact file-candidates memory of a successful "scan_gis_files" or "list_recent_files"
// result (its first 20 files with a path); nothing for anything else.
std::optional<QString> toolMemoryForHistory(const QString& toolName, const ToolResult& result);

// "_（已停止）_", or for a partial result the kept artifacts (trimmed, at most 500 characters,
// each once, the first 12).
QString formatAgentCancellationMarker(const QStringList& artifacts, bool partial);

// Marks the step of `callId` as refused, appending it first when the run has no such step.
void applyBlockedToolTrace(QList<ToolTrace>& traces, const Json& args, const QString& callId,
                           const QString& label, const QString& toolName);

// The Chinese label of a tool's step; "数据处理" for tools not in the table.
QString toolStepLabel(const QString& toolName);
// The number of tools with a label of their own.
int toolStepLabelCount();

// More than 300 UTF-16 units → the first 300 and "…".
QString truncStepText(const QString& text);

}  // namespace terrakit
