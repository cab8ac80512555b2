/*
 * Builds chat messages, turns them into request JSON, and decodes the argument text of the model's
 * tool calls. Decoding runs the text through a bounded parser as it stands and then, unless it was
 * nested too deep, once more with its backslashes repaired. Argument text that cannot be used
 * gives a failure value with a message, not an exception.
 */
#include "core/llm/llm_message.h"

#include "core/bounded_json.h"

namespace terrakit {

namespace {

const QString kEmptyArguments = QStringLiteral("工具参数为空。");
const QString kIncompleteArguments = QStringLiteral("工具参数不是完整的 JSON 对象。");

// The text decoded as JSON when it is an object; none for any other value or a decoding error.
// `tooDeep` tells a document nested past the bound from one that is not JSON.
std::optional<Json> decodeObject(const QString& text, bool* tooDeep = nullptr) {
  Json value;
  try {
    // The model writes these; bounded, so that an object with very many keys costs no more
    // than its size.
    value = parseBoundedJson(toStd(text));
  } catch (const JsonLimitError&) {
    // The exception alone is not taken as proof of deep nesting, so the text is scanned; a
    // document stopped by another limit leaves the flag false.
    if (tooDeep && !jsonNestingWithin(text, JsonLimits{}.maxDepth)) *tooDeep = true;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Valid JSON such as [1] or 42 is refused as well.
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

// With limit 2, [[1]] reaches depth 2 and passes, while the third opening bracket of [[[1]]]
// returns false at once. Closing brackets are not matched with their openers: this measures depth
// and does not validate the text.
bool jsonNestingWithin(const QString& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == u'\\')
        ++i;
      else if (c == u'"')
        inString = false;
    } else if (c == u'"') {
      inString = true;
    } else if (c == u'[' || c == u'{') {
      if (++depth > limit) return false;
    } else if (c == u']' || c == u'}') {
      --depth;
    }
  }
  return true;
}

Json LlmToolCall::toJson() const {
  Json function = Json::object();
  function["name"] = toStd(name);
  function["arguments"] = toStd(arguments);
  Json j = Json::object();
  j["id"] = toStd(id);
  j["type"] = "function";
  j["function"] = std::move(function);
  return j;
}

// In C:\data the backslash precedes a d, which starts no JSON escape, so the result is C:\\data. A
// backslash at the very end of the text is doubled too.
QString repairLoneBackslashes(const QString& text) {
  static const QString kEscapeFollowers = QStringLiteral("\\/\"bfnrtu");
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    out += c;
    if (c != u'\\') continue;
    // The following character is examined in its own turn, also when it is a backslash.
    const bool validEscape = i + 1 < text.size() && kEscapeFollowers.contains(text[i + 1]);
    if (!validEscape) out += u'\\';
  }
  return out;
}

LlmToolArgumentsResult LlmToolCall::argumentsMap() const {
  // Blank text gets its own message and is not read as an empty object.
  if (arguments.trimmed().isEmpty()) return LlmToolArgumentsFailure{kEmptyArguments};
  bool tooDeep = false;
  if (auto value = decodeObject(arguments, &tooDeep))
    return LlmToolArgumentsSuccess{std::move(*value)};
  // Answered before the repair, which only adds backslashes and so removes no nesting.
  if (tooDeep) return LlmToolArgumentsFailure{kLlmArgumentsTooDeep, true};
  // Only text that failed as it stands gets here, so arguments that already decode are never
  // altered.
  if (auto value = decodeObject(repairLoneBackslashes(arguments))) {
    return LlmToolArgumentsSuccess{std::move(*value)};
  }
  return LlmToolArgumentsFailure{kIncompleteArguments};
}

LlmMessage LlmMessage::system(QString content) {
  LlmMessage m;
  m.role = QStringLiteral("system");
  m.content = std::move(content);
  return m;
}

LlmMessage LlmMessage::user(QString content, QList<LlmImage> images) {
  LlmMessage m;
  m.role = QStringLiteral("user");
  m.content = std::move(content);
  m.images = std::move(images);
  return m;
}

LlmMessage LlmMessage::assistant(QString content, QList<LlmToolCall> toolCalls) {
  LlmMessage m;
  m.role = QStringLiteral("assistant");
  m.content = std::move(content);
  m.toolCalls = std::move(toolCalls);
  return m;
}

LlmMessage LlmMessage::tool(QString content, std::optional<QString> toolCallId,
                            std::optional<QString> name) {
  LlmMessage m;
  m.role = QStringLiteral("tool");
  m.content = std::move(content);
  m.toolCallId = std::move(toolCallId);
  m.name = std::move(name);
  return m;
}

Json LlmMessage::toJson() const {
  Json j = Json::object();
  if (role == u"tool") {
    j["role"] = "tool";
    // The key is written even without an id, as null, whereas an absent name is left out.
    j["tool_call_id"] = toolCallId ? Json(toStd(*toolCallId)) : Json(nullptr);
    if (name) j["name"] = toStd(*name);
    j["content"] = toStd(content);
    return j;
  }
  j["role"] = toStd(role);
  if (!toolCalls.isEmpty()) {
    // Written even when empty, so a turn made only of calls still has a content key.
    j["content"] = toStd(content);
    Json calls = Json::array();
    for (const LlmToolCall& call : toolCalls) calls.push_back(call.toJson());
    j["tool_calls"] = std::move(calls);
    return j;
  }
  if (images.isEmpty()) {
    j["content"] = toStd(content);
    return j;
  }
  Json parts = Json::array();
  // The text part comes first, even when empty, and the images follow in list order.
  parts.push_back(Json{{"type", "text"}, {"text", toStd(content)}});
  for (const LlmImage& image : images) {
    // For image/png the URL starts with data:image/png;base64, and carries the whole image, so the
    // request body grows by about a third more than the image's size.
    const QString url = QStringLiteral("data:") + image.mimeType + QStringLiteral(";base64,") +
                        QString::fromLatin1(image.bytes.toBase64());
    Json imageUrl = Json::object();
    imageUrl["url"] = toStd(url);
    Json part = Json::object();
    part["type"] = "image_url";
    part["image_url"] = std::move(imageUrl);
    parts.push_back(std::move(part));
  }
  j["content"] = std::move(parts);
  return j;
}

}  // namespace terrakit
