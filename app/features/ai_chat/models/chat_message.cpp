#include "features/ai_chat/models/chat_message.h"

#include "features/ai_chat/models/conversation.h"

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
      _serviceTraces(std::move(serviceTraces)) {}

ChatMessage ChatMessage::copyWith(bool pending, std::optional<QString> content,
                                  std::optional<QList<ToolTrace>> tools,
                                  std::optional<QList<LlmToolTraceEntry>> serviceTraces) const {
  ChatMessage copy = *this;
  copy._pending = pending;
  if (content) copy._content = std::move(*content);
  if (tools) copy._tools = std::move(*tools);
  if (serviceTraces) copy._serviceTraces = std::move(*serviceTraces);
  return copy;
}

Json ChatMessage::toJson() const {
  Json out = Json::object();
  out["role"] = toStd(chatRoleName(_role));
  out["content"] = toStd(_content);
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

ChatMessage ChatMessage::fromJson(const Json& json, AppClock* clock) {
  if (!json.is_object()) unreadable();
  const Json* role = jsonField(json, "role");
  const bool user = role && role->is_string() && role->get<std::string>() == "user";

  QList<QByteArray> images;
  if (const Json* list = jsonField(json, "images"); list && !list->is_null()) {
    if (!list->is_array()) unreadable();
    for (const Json& item : *list) {
      if (!item.is_string()) unreadable();
      const QByteArray text = QByteArray::fromStdString(item.get<std::string>());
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
