#pragma once
// One stored conversation and its file form: one compact JSON object per conversation.
#include "core/agent/project_codebook.h"
#include "core/error.h"
#include "core/json.h"
#include "features/ai_chat/models/chat_message.h"
#include "features/ai_chat/models/local_timestamp.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

class AppClock;

// A conversation file that cannot be read; the store skips it and leaves it where it is.
class ConversationFormatError : public ErrorOf<ConversationFormatError> {
public:
  explicit ConversationFormatError(QString message = QStringLiteral("对话文件格式不正确。"))
      : ErrorOf(std::move(message), ErrorKind::format) {}
};

class Conversation {
public:
  static inline const QString kNewTitle = QStringLiteral("新对话");
  static constexpr int kTitleLength = 20;

  Conversation(QString id, QString title, QList<ChatMessage> messages, ProjectCodebook codebook,
               QList<Json> editCheckpoints, std::optional<LocalTimestamp> createdAt = std::nullopt,
               std::optional<LocalTimestamp> updatedAt = std::nullopt, AppClock* clock = nullptr);

  // Ids name files: only 1–20 lower-case letters and digits, so no id reaches outside the
  // conversations folder.
  static bool isValidId(const QString& id);

  const QString& id() const { return _id; }
  const QString& title() const { return _title; }
  void setTitle(QString title) { _title = std::move(title); }
  const QList<ChatMessage>& messages() const { return _messages; }
  const ProjectCodebook& codebook() const { return _codebook; }
  const QList<Json>& editCheckpoints() const { return _editCheckpoints; }
  const LocalTimestamp& createdAt() const { return _createdAt; }
  const LocalTimestamp& updatedAt() const { return _updatedAt; }
  void setUpdatedAt(LocalTimestamp at) { _updatedAt = std::move(at); }

  // The first non-empty user text, trimmed, line feeds as blanks, cut to 20 UTF-16 units plus
  // "…"; without one "[图片]" when any message has an image, else "新对话".
  static QString titleFromMessages(const QList<ChatMessage>& messages);

  // "id", "title", "createdAt", "updatedAt", "messages", then "codebook" and "editCheckpoints"
  // when not empty.
  Json toJson() const;
  // toJson's compact UTF-8 text in pieces that follow each other: the fields, each message's
  // own encoding (made once per message, see ChatMessage::encodedJson) and the rest.
  QList<QByteArray> encodedParts() const;
  // Throws ConversationFormatError for a file that cannot be trusted: no valid id, or a value of
  // a wrong kind where no default is given.
  static Conversation fromJson(const Json& json, AppClock* clock = nullptr);

private:
  QString _id;
  QString _title;
  QList<ChatMessage> _messages;
  ProjectCodebook _codebook;
  QList<Json> _editCheckpoints;
  LocalTimestamp _createdAt;
  LocalTimestamp _updatedAt;
};

}  // namespace terrakit
