#pragma once
// The chat-completion values exchanged with the AI service: messages, the images attached to a
// user message, and the tool calls the model asks for with the decoding of their arguments.
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace terrakit {

struct LlmImage {
  QByteArray bytes;  // the encoded image file
  QString mimeType;  // e.g. "image/png"
};

struct LlmToolArgumentsSuccess {
  Json arguments;  // always an object
};

struct LlmToolArgumentsFailure {
  QString message;       // why the arguments cannot be used, for the model
  bool tooDeep = false;  // valid JSON, but nested deeper than arguments may be
};

// The failure text of arguments nested too deep.
inline const QString kLlmArgumentsTooDeep = QStringLiteral("工具参数嵌套过深（超过 64 层）。");

using LlmToolArgumentsResult = std::variant<LlmToolArgumentsSuccess, LlmToolArgumentsFailure>;

struct LlmToolCall {
  QString id;
  QString name;
  QString arguments;  // the argument text exactly as the model streamed it

  // {"id", "type": "function", "function": {"name", "arguments"}}; arguments stay raw text.
  Json toJson() const;
  // The arguments as a JSON object. Text that fails as it stands is tried once more with its
  // lone backslashes doubled (Windows paths written without escaping).
  LlmToolArgumentsResult argumentsMap() const;
};

// Whether the JSON text's array and object nesting stays within `limit` (brackets inside
// strings do not count). A scan of the text, so no parser or copy recurses into it first.
bool jsonNestingWithin(const QString& text, int limit);

// Doubles every backslash that does not start a valid JSON escape, in one left-to-right pass.
QString repairLoneBackslashes(const QString& text);

struct LlmMessage {
  QString role;  // "system", "user", "assistant" or "tool"
  QString content;
  QList<LlmImage> images;
  QList<LlmToolCall> toolCalls;
  std::optional<QString> toolCallId;  // "tool" messages: the call answered
  std::optional<QString> name;        // "tool" messages: the tool's name

  static LlmMessage system(QString content);
  static LlmMessage user(QString content, QList<LlmImage> images = {});
  static LlmMessage assistant(QString content, QList<LlmToolCall> toolCalls = {});
  static LlmMessage tool(QString content, std::optional<QString> toolCallId,
                         std::optional<QString> name = std::nullopt);

  bool hasImages() const { return !images.isEmpty(); }

  // The request form, one of four shapes: a tool answer; a turn with tool calls (its images
  // are not sent); plain text; text plus images as content parts with Base64 data URLs.
  Json toJson() const;
};

}  // namespace terrakit
