/*
 * Turns chat messages and their tool steps into JSON for the conversation file and back, and keeps
 * the encoded bytes so that saving again costs little. encodedJson fills a cache on first use
 * through encode, which splices a long content into a JSON frame built without it. Plain copies of
 * a message share that cache, while copyWith gives the changed copy a fresh one. Reading runs
 * through fromJson, which uses defaults for unusable scalars but throws for images and tool steps
 * it cannot read.
 */
#include "features/ai_chat/models/chat_message.h"

#include "features/ai_chat/models/conversation.h"

#include <QUtf8StringView>

#include <atomic>
#include <mutex>

namespace terrakit {

namespace {

[[noreturn]] void unreadable() { throw ConversationFormatError(); }

// The string under `key`, else `fallback`.
QString textOr(const Json& map, const char* key, const QString& fallback = {}) {
  const Json* v = jsonField(map, key);
  if (!v || !v->is_string()) return fallback;
  return fromStd(v->get<std::string>());
}

}  // namespace

// A message's file form once made; a message never changes, so neither does this.
struct ChatMessage::Encoded {
  // Guards `bytes`. Copies of a message point to the same Encoded, so they may meet here from
  // different threads.
  std::mutex mutex;
  std::optional<QByteArray> bytes;
};

namespace {

// Atomic because each message has its own mutex, which does not protect a counter common to all of
// them.
std::atomic<qint64> encodingCount{0};

// Appends valid UTF-8 as the inside of a JSON string, as the JSON writer's compact dump writes
// it: '"', '\\' and control characters escaped, everything else as it is. A long answer is
// written at the speed of a copy.
void appendJsonStringContent(QByteArray& out, const QByteArray& utf8) {
  static const char kHex[] = "0123456789abcdef";
  // Leaves room for the text plus a sixteenth for escapes: 16000 bytes reserve 16000 + 1000 + 16
  // more. Text with more escapes still fits, at the price of another allocation.
  out.reserve(out.size() + utf8.size() + utf8.size() / 16 + 16);
  const char* at = utf8.constData();
  const char* end = at + utf8.size();
  while (at < end) {
    // Finds the longest run that needs no escape and copies it in one go. The cast to quint8
    // matters where char is signed: bytes of Chinese text would be negative and look like control
    // characters.
    const char* plain = at;
    while (plain < end && quint8(*plain) >= 0x20 && *plain != '"' && *plain != '\\') ++plain;
    out.append(at, plain - at);
    if (plain == end) break;
    const auto byte = quint8(*plain);
    switch (byte) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    at = plain + 1;
  }
}

}  // namespace

QString chatRoleName(ChatRole role) {
  return role == ChatRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

Json ToolTrace::toJson() const {
  Json out = Json::object();
  out["callId"] = toStd(callId);
  out["name"] = toStd(name);
  out["label"] = toStd(label);
  out["args"] = toStd(args);
  out["summary"] = toStd(summary);
  if (!memory.isEmpty()) out["memory"] = toStd(memory);
  if (ok) out["ok"] = *ok;
  if (blocked) out["blocked"] = true;
  return out;
}

ToolTrace ToolTrace::fromJson(const Json& json) {
  if (!json.is_object()) unreadable();
  ToolTrace t;
  t.callId = textOr(json, "callId");
  t.name = textOr(json, "name");
  t.label = textOr(json, "label");
  t.args = textOr(json, "args");
  t.summary = textOr(json, "summary");
  t.memory = textOr(json, "memory");
  // A value that is not a boolean leaves `ok` unknown instead of turning it into false.
  if (const Json* ok = jsonField(json, "ok"); ok && ok->is_boolean()) t.ok = ok->get<bool>();
  if (const Json* b = jsonField(json, "blocked"); b && b->is_boolean()) t.blocked = b->get<bool>();
  return t;
}

ChatMessage::ChatMessage(QString content, ChatRole role, QList<QByteArray> images, bool pending,
                         QList<LlmToolTraceEntry> serviceTraces, std::optional<LocalTimestamp> time,
                         QList<ToolTrace> tools)
    : _role(role),
      _content(std::move(content)),
      _time(time ? std::move(*time) : LocalTimestamp::now()),
      _pending(pending),
      _images(std::move(images)),
      _tools(std::move(tools)),
      _serviceTraces(std::move(serviceTraces)),
      _encoded(std::make_shared<Encoded>()) {}

ChatMessage ChatMessage::copyWith(bool pending, std::optional<QString> content,
                                  std::optional<QList<ToolTrace>> tools,
                                  std::optional<QList<LlmToolTraceEntry>> serviceTraces) const {
  ChatMessage copy = *this;
  // The member-wise copy still shares the original's cache. Without a new one, the changed copy
  // could return the original's bytes, or store its own there for the original to return.
  copy._encoded = std::make_shared<Encoded>();
  copy._pending = pending;
  if (content) copy._content = std::move(*content);
  if (tools) copy._tools = std::move(*tools);
  if (serviceTraces) copy._serviceTraces = std::move(*serviceTraces);
  return copy;
}

Json ChatMessage::toJson() const { return toJsonWithout(false); }

Json ChatMessage::toJsonWithout(bool content) const {
  Json out = Json::object();
  out["role"] = toStd(chatRoleName(_role));
  out["content"] = content ? std::string() : toStd(_content);
  out["time"] = toStd(_time.toString());
  Json images = Json::array();
  for (const QByteArray& image : _images) images.push_back(image.toBase64().toStdString());
  out["images"] = std::move(images);
  if (!_tools.isEmpty()) {
    Json tools = Json::array();
    for (const ToolTrace& t : _tools) tools.push_back(t.toJson());
    out["tools"] = std::move(tools);
  }
  if (!_serviceTraces.isEmpty()) {
    Json traces = Json::array();
    for (const LlmToolTraceEntry& e : _serviceTraces) traces.push_back(e.toJson());
    out["serviceTraces"] = std::move(traces);
  }
  return out;
}

// The message's JSON text; its content (the long part) is escaped here rather than by the JSON
// writer, which checks every byte's UTF-8 as it goes.
QByteArray ChatMessage::encode() const {
  // Content of up to 2048 UTF-16 units takes the ordinary route at the end, as `content` stays
  // empty here.
  const QByteArray content = _content.size() > 2048 ? _content.toUtf8() : QByteArray();
  if (!content.isEmpty() && QUtf8StringView(content).isValidUtf8()) {
    Json json = toJsonWithout(true);
    const std::string empty = json.dump();
    // `{"role":"…","content":""…`: the content goes between the two quotes after its key.
    const std::string opening = "{\"role\":" + Json(json["role"]).dump() + ",\"content\":\"";
    // The splice relies on role and content being written first, so this is verified, and any
    // other layout falls back to the full dump. For a user message the opening is 26 characters
    // long, and index 26 of the frame is the quote that closes the empty content. The text goes in
    // before it, and the rest is copied from that quote on.
    if (empty.compare(0, opening.size(), opening) == 0 && empty.size() > opening.size() &&
        empty[opening.size()] == '"') {
      QByteArray out = QByteArray::fromStdString(opening);
      appendJsonStringContent(out, content);
      out.append(empty.data() + opening.size(), qsizetype(empty.size() - opening.size()));
      return out;
    }
  }
  return QByteArray::fromStdString(toJson().dump());
}

QByteArray ChatMessage::encodedJson() const {
  // The lock is held while encoding, so a second caller waits and gets the finished bytes. If
  // encode throws, `bytes` stays empty and the next call tries again.
  const std::lock_guard lock(_encoded->mutex);
  if (!_encoded->bytes) {
    ++encodingCount;
    _encoded->bytes = encode();
  }
  return *_encoded->bytes;
}

qint64 ChatMessage::encodings() { return encodingCount.load(); }

ChatMessage ChatMessage::fromJson(const Json& json, AppClock* clock) {
  if (!json.is_object()) unreadable();
  const Json* role = jsonField(json, "role");
  // A missing or unknown role is read as assistant.
  const bool user = role && role->is_string() && role->get<std::string>() == "user";

  QList<QByteArray> images;
  if (const Json* list = jsonField(json, "images"); list && !list->is_null()) {
    if (!list->is_array()) unreadable();
    for (const Json& item : *list) {
      if (!item.is_string()) unreadable();
      const QByteArray text = QByteArray::fromStdString(item.get<std::string>());
      // Without the abort option, Qt skips invalid characters and would return a damaged image as
      // if it were good.
      auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) unreadable();
      images.append(std::move(*decoded));
    }
  }

  QList<ToolTrace> tools;
  if (const Json* list = jsonField(json, "tools"); list && !list->is_null()) {
    if (!list->is_array()) unreadable();
    for (const Json& item : *list) tools.append(ToolTrace::fromJson(item));
  }

  QList<LlmToolTraceEntry> serviceTraces;
  if (const Json* list = jsonField(json, "serviceTraces"); list && list->is_array()) {
    // Entries that are not objects are skipped, but an object that fails to parse makes the
    // message unreadable. Its exception is turned into the ConversationFormatError that callers of
    // fromJson expect.
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      try {
        serviceTraces.append(LlmToolTraceEntry::fromJson(item));
      } catch (const std::exception&) {
        unreadable();
      }
    }
  }

  return ChatMessage(textOr(json, "content"), user ? ChatRole::user : ChatRole::assistant,
                     std::move(images), false, std::move(serviceTraces),
                     LocalTimestamp::parseOrNow(textOr(json, "time"), clock), std::move(tools));
}

}  // namespace terrakit
