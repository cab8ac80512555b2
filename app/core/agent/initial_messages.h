#pragma once
// The first message list of a run: the system prompt and the conversation so far, fitted to the
// 60,000-character window, every cut noted with its counts and a reference. Also the reading of
// the machine-readable memory lines that the chat panel writes into its own answers.
#include "core/json.h"
#include "core/llm/llm_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

// The prompt cut to 39,880 characters, then the history: whole after a light compaction when it
// fits, else from the oldest user message from which it fits, else only the latest user message
// cut to what is left.
QList<LlmMessage> prepareInitialMessages(const QList<LlmMessage>& history, const QString& prompt);

// "context://system-prompt/<hash>" naming the dropped messages.
QString _historyReference(const QList<LlmMessage>& messages);

// The object of the last "AGENT_MEMORY_JSON:" line of `text` that holds a JSON object; lines that
// do not parse are passed over. None: no such line.
std::optional<Json> _latestAgentMemoryJson(const QString& text);
// The same for one message of the conversation. Only the assistant's own answers carry memory
// lines; a user or tool message that contains one is not believed.
std::optional<Json> _latestAgentMemoryJson(const LlmMessage& message);

}  // namespace terrakit
