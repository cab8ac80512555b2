#pragma once
// One bubble of a conversation and the tool steps of an assistant reply, with their JSON form in
// the conversation file.
#include "core/json.h"
#include "core/llm/llm_tool_trace.h"
#include "features/ai_chat/models/local_timestamp.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace terrakit {

class AppClock;

enum class ChatRole { user, assistant };

QString chatRoleName(ChatRole role);

// One tool step of a reply; the run creates it when the tool starts and completes it when the
// tool ends.
struct ToolTrace {
  QString callId;
  QString name;
  QString label;
  QString args;            // the call's arguments as JSON text, shortened
  QString summary;         // the outcome shown in the trace card
  QString memory;          // machine-readable memory for later turns; empty for most steps
  std::optional<bool> ok;  // unknown while the step runs
  bool blocked = false;    // the user refused the step

  // "callId", "name", "label", "args", "summary", then "memory" when not empty, "ok" when known
  // and "blocked" only when true.
  Json toJson() const;
  // Throws ConversationFormatError when `json` is not an object.
  static ToolTrace fromJson(const Json& json);

  bool operator==(const ToolTrace&) const = default;
};

class ChatMessage {
public:
  ChatMessage(QString content, ChatRole role, QList<QByteArray> images = {}, bool pending = false,
              QList<LlmToolTraceEntry> serviceTraces = {},
              std::optional<LocalTimestamp> time = std::nullopt, QList<ToolTrace> tools = {});

  ChatRole role() const { return _role; }
  bool isUser() const { return _role == ChatRole::user; }
  const QString& content() const { return _content; }
  const LocalTimestamp& time() const { return _time; }
  bool pending() const { return _pending; }
  // The attached image files as their encoded bytes.
  const QList<QByteArray>& images() const { return _images; }
  const QList<ToolTrace>& tools() const { return _tools; }
  const QList<LlmToolTraceEntry>& serviceTraces() const { return _serviceTraces; }

  // A copy with the new pending flag and, where given, new content, steps and service traces;
  // role, time and images stay.
  ChatMessage copyWith(bool pending, std::optional<QString> content = std::nullopt,
                       std::optional<QList<ToolTrace>> tools = std::nullopt,
                       std::optional<QList<LlmToolTraceEntry>> serviceTraces = std::nullopt) const;

  // "role", "content", "time", "images" (Base64, always), then "tools" and "serviceTraces" when
  // not empty.
  Json toJson() const;
  // toJson as compact UTF-8 JSON text, made once per message and shared by its copies: a
  // conversation saved again encodes only the messages that are new or changed since.
  QByteArray encodedJson() const;
  // How many times a message was encoded for a file in this process (tests count them).
  static qint64 encodings();
  // Lenient where a default exists; throws ConversationFormatError where the file cannot be
  // trusted (see Conversation::fromJson). Never pending.
  static ChatMessage fromJson(const Json& json, AppClock* clock = nullptr);

private:
  struct Encoded;
  QByteArray encode() const;
  // toJson, with an empty content when `content` is true (the encoding writes it itself).
  Json toJsonWithout(bool content) const;
  ChatRole _role;
  QString _content;
  LocalTimestamp _time;
  bool _pending;
  QList<QByteArray> _images;
  QList<ToolTrace> _tools;
  QList<LlmToolTraceEntry> _serviceTraces;
  std::shared_ptr<Encoded> _encoded;
};

}  // namespace terrakit
