/*
 * Holds a conversation with its title, messages and extras, and converts it to and from the JSON
 * form of its file. Writing has two ways that must agree: toJson builds one JSON value, while
 * encodedParts joins text pieces so that each message's cached encoding is reused. Reading checks
 * the id first, lets ChatMessage::fromJson read each message and hands the results to the
 * constructor.
 */
#include "features/ai_chat/models/conversation.h"

#include <QRegularExpression>

namespace terrakit {

namespace {

[[noreturn]] void unreadable() { throw ConversationFormatError(); }

}  // namespace

Conversation::Conversation(QString id, QString title, QList<ChatMessage> messages,
                           ProjectCodebook codebook, QList<Json> editCheckpoints,
                           std::optional<LocalTimestamp> createdAt,
                           std::optional<LocalTimestamp> updatedAt, AppClock* clock)
    : _id(std::move(id)),
      _title(std::move(title)),
      _messages(std::move(messages)),
      _codebook(std::move(codebook)),
      _editCheckpoints(std::move(editCheckpoints)) {
  // The clock is read once, and only when a time is missing, so a new conversation gets exactly
  // the same created and updated time.
  const LocalTimestamp now =
      (createdAt && updatedAt) ? LocalTimestamp{} : LocalTimestamp::now(clock);
  _createdAt = createdAt ? std::move(*createdAt) : now;
  _updatedAt = updatedAt ? std::move(*updatedAt) : now;
}

bool Conversation::isValidId(const QString& id) {
  static const QRegularExpression re(QStringLiteral("^[0-9a-z]{1,20}$"));
  return re.match(id).hasMatch();
}

QString Conversation::titleFromMessages(const QList<ChatMessage>& messages) {
  for (const ChatMessage& m : messages) {
    if (!m.isUser() || m.content().isEmpty()) continue;
    // Trimming comes first, so line feeds at the ends disappear and only inner ones become blanks.
    // A result of 20 units is returned whole; 21 units become 20 plus the ellipsis.
    const QString text = m.content().trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.size() <= kTitleLength) return text;
    return text.left(kTitleLength) + QStringLiteral("…");
  }
  for (const ChatMessage& m : messages)
    if (!m.images().isEmpty()) return QStringLiteral("[图片]");
  return kNewTitle;
}

// encodedParts writes the same members on its own, so a member added or moved here must change
// there too.
Json Conversation::toJson() const {
  Json out = Json::object();
  out["id"] = toStd(_id);
  out["title"] = toStd(_title);
  out["createdAt"] = toStd(_createdAt.toString());
  out["updatedAt"] = toStd(_updatedAt.toString());
  Json messages = Json::array();
  for (const ChatMessage& m : _messages) messages.push_back(m.toJson());
  out["messages"] = std::move(messages);
  if (!_codebook.isEmpty()) out["codebook"] = _codebook.toJson();
  if (!_editCheckpoints.isEmpty()) {
    Json checkpoints = Json::array();
    for (const Json& c : _editCheckpoints) checkpoints.push_back(c);
    out["editCheckpoints"] = std::move(checkpoints);
  }
  return out;
}

QList<QByteArray> Conversation::encodedParts() const {
  // The same bytes as toJson().dump(): the object's fields without its closing brace, the
  // messages, then the optional members without their opening brace.
  Json head = Json::object();
  head["id"] = toStd(_id);
  head["title"] = toStd(_title);
  head["createdAt"] = toStd(_createdAt.toString());
  head["updatedAt"] = toStd(_updatedAt.toString());
  std::string opening = head.dump();
  // Drops the closing brace so that the object stays open for the messages array.
  opening.pop_back();
  opening += ",\"messages\":[";
  QList<QByteArray> parts{QByteArray::fromStdString(opening)};
  // Enough for every case: n messages need n - 1 commas, one opening and one closing piece, so
  // three messages make 7 parts out of 8 reserved.
  parts.reserve(_messages.size() * 2 + 2);
  for (qsizetype i = 0; i < _messages.size(); ++i) {
    if (i > 0) parts.append(QByteArrayLiteral(","));
    parts.append(_messages[i].encodedJson());
  }
  Json rest = Json::object();
  if (!_codebook.isEmpty()) rest["codebook"] = _codebook.toJson();
  if (!_editCheckpoints.isEmpty()) {
    Json checkpoints = Json::array();
    for (const Json& c : _editCheckpoints) checkpoints.push_back(c);
    rest["editCheckpoints"] = std::move(checkpoints);
  }
  if (rest.empty()) {
    parts.append(QByteArrayLiteral("]}"));
  } else {
    // `{"codebook":{…}}` becomes `,"codebook":{…}}`: the comma replaces the opening brace, and the
    // last brace now closes the whole conversation. An empty `rest` must not come here, as it
    // would leave a comma with no member after it.
    std::string closing = rest.dump();
    closing[0] = ',';
    parts.append("]" + QByteArray::fromStdString(closing));
  }
  return parts;
}

Conversation Conversation::fromJson(const Json& json, AppClock* clock) {
  if (!json.is_object()) unreadable();
  const std::optional<QString> id = jsonText(json, "id");
  if (!id || !isValidId(*id)) unreadable();

  // Scalars of another kind fall back to their defaults; lists that cannot be read make the
  // file unreadable, so that nothing rewrites it without them.
  QString title = jsonText(json, "title").value_or(kNewTitle);
  auto stamp = [&](const char* key) {
    return LocalTimestamp::parseOrNow(jsonText(json, key).value_or(QString()), clock);
  };
  const LocalTimestamp createdAt = stamp("createdAt");
  const LocalTimestamp updatedAt = stamp("updatedAt");

  QList<ChatMessage> messages;
  if (const Json* list = jsonField(json, "messages"); list && !list->is_null()) {
    if (!list->is_array()) unreadable();
    messages.reserve(qsizetype(list->size()));
    // An exception from one message is passed on, so a conversation is read with all its messages
    // or not at all.
    for (const Json& item : *list) messages.append(ChatMessage::fromJson(item, clock));
  }

  const Json* codebook = jsonField(json, "codebook");
  ProjectCodebook book =
      codebook && codebook->is_object() ? ProjectCodebook::fromJson(*codebook) : ProjectCodebook();

  QList<Json> checkpoints;
  // Read more leniently than messages: a value that is not an array counts as no checkpoints, and
  // items that are not objects are left out.
  if (const Json* list = jsonField(json, "editCheckpoints"); list && list->is_array())
    for (const Json& item : *list)
      if (item.is_object()) checkpoints.append(item);

  // Both times are given, so the constructor does not read the clock and needs none passed on.
  return Conversation(*id, std::move(title), std::move(messages), std::move(book),
                      std::move(checkpoints), createdAt, updatedAt);
}

}  // namespace terrakit
