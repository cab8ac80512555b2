/*
 * Checks how a conversation gets its title, how its local timestamps are written and parsed, and
 * how it goes to JSON and back. The writing tests compare key lists in order, so both the presence
 * and the position of a field count. Reading is lenient where a default exists, but an
 * unacceptable id, or a message, image or tool entry of the wrong type, makes fromJson throw
 * ConversationFormatError.
 */
#include "features/ai_chat/models/conversation.h"

#include <gtest/gtest.h>

#include <vector>

namespace terrakit {
namespace {

// Keeps the order in which the object iterates. The expected lists below are not alphabetical, so
// they match only while Json preserves insertion order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

ChatMessage user(const QString& text, QList<QByteArray> images = {}) {
  return ChatMessage(text, ChatRole::user, std::move(images));
}
ChatMessage assistant(const QString& text) { return ChatMessage(text, ChatRole::assistant); }

// The QDateTime is in local time and stops at milliseconds; micros holds the digits below that, so
// 123 ms with micros 4 prints as .123004.
LocalTimestamp at(int h, int m, int s, int ms, int micros = 0) {
  return {QDateTime(QDate(2026, 3, 4), QTime(h, m, s, ms)), micros};
}

TEST(ConversationTitle, DerivesFromTheFirstUserText) {
  // The limit counts QString's UTF-16 units, and this character takes one. 20 units pass
  // unchanged; of 21, the first 20 are kept and the ellipsis is added after them.
  const QString twenty(20, QChar(u'林'));
  struct Case {
    const char* what;
    QList<ChatMessage> messages;
    QString title;
  };
  const QList<Case> cases = {
      {"20 units kept", {user(twenty)}, twenty},
      {"21 units cut", {user(twenty + QStringLiteral("地"))}, twenty + QStringLiteral("…")},
      {"line feeds", {user(QStringLiteral("  打开\n图层  "))}, QStringLiteral("打开 图层")},
      {"first non-empty user text",
       {assistant(QStringLiteral("你好")), user(QString()), user(QStringLiteral("统计面积"))},
       QStringLiteral("统计面积")},
      {"only images", {user(QString(), {QByteArray("png")})}, QStringLiteral("[图片]")},
      {"nothing", {assistant(QStringLiteral("你好"))}, QStringLiteral("新对话")},
      {"no messages", {}, QStringLiteral("新对话")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Conversation::titleFromMessages(c.messages), c.title) << c.what;
}

TEST(ConversationTimestamp, WritesAndReadsLocalTimes) {
  EXPECT_EQ(at(9, 5, 0, 123).toString(), QStringLiteral("2026-03-04T09:05:00.123"));
  EXPECT_EQ(at(9, 5, 0, 123, 4).toString(), QStringLiteral("2026-03-04T09:05:00.123004"));
  for (const LocalTimestamp& t : {at(9, 5, 0, 123), at(23, 59, 59, 999, 999)})
    EXPECT_EQ(LocalTimestamp::parse(t.toString()), t);
  EXPECT_EQ(LocalTimestamp::parse(QStringLiteral("2026-03-04")), at(0, 0, 0, 0));
  EXPECT_EQ(LocalTimestamp::parse(QStringLiteral("2026-03-04 09:05:00")), at(9, 5, 0, 0));
  // A parsed time may be held in another zone, so texts with a zone are compared as instants:
  // 17:05 at +08:00 is 09:05 UTC.
  const QDateTime utc(QDate(2026, 3, 4), QTime(9, 5, 0, 123), Qt::UTC);
  EXPECT_EQ(
      LocalTimestamp::parse(QStringLiteral("2026-03-04T09:05:00.123Z"))->at.toMSecsSinceEpoch(),
      utc.toMSecsSinceEpoch());
  EXPECT_EQ(LocalTimestamp::parse(QStringLiteral("2026-03-04T17:05:00.123+08:00"))
                ->at.toMSecsSinceEpoch(),
            utc.toMSecsSinceEpoch());
  // Month 13 and hour 25 must fail to parse, not roll over into the next year or day.
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-03-04T25:00:00"})
    EXPECT_FALSE(LocalTimestamp::parse(QString::fromUtf8(bad))) << bad;
}

TEST(ConversationFile, WritesKeysInOrderAndOptionalOnesOnlyWhenSet) {
  ToolTrace step;
  step.callId = QStringLiteral("c1");
  step.name = QStringLiteral("zoom_to");
  step.label = QStringLiteral("定位地图");
  const ChatMessage reply(QStringLiteral("好"), ChatRole::assistant, {}, false, {}, at(9, 5, 0, 1),
                          {step});
  Conversation plain(QStringLiteral("abc"), QStringLiteral("t"), {reply}, {}, {}, at(9, 0, 0, 0),
                     at(9, 5, 0, 123, 7));
  const Json json = plain.toJson();
  EXPECT_EQ(keysOf(json),
            (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "messages"}));
  EXPECT_EQ(json["updatedAt"], "2026-03-04T09:05:00.123007");
  const Json& message = json["messages"][0];
  EXPECT_EQ(keysOf(message),
            (std::vector<std::string>{"role", "content", "time", "images", "tools"}));
  // Unlike the optional keys, images is written even when there are none, as an empty array.
  EXPECT_TRUE(message["images"].is_array() && message["images"].empty());
  EXPECT_EQ(keysOf(message["tools"][0]),
            (std::vector<std::string>{"callId", "name", "label", "args", "summary"}));

  // reply holds its own copy of step, so these changes do not reach it. ok is optional: false is a
  // set value and is written, whereas the unset one above was left out.
  step.memory = QStringLiteral("{}");
  step.ok = false;
  step.blocked = true;
  EXPECT_EQ(keysOf(step.toJson()),
            (std::vector<std::string>{"callId", "name", "label", "args", "summary", "memory", "ok",
                                      "blocked"}));

  const ProjectCodebook book(
      {{QStringLiteral("DLBM"), {{QStringLiteral("011"), QStringLiteral("水田")}}}}, {});
  // plain had an empty codebook and no checkpoints, so their keys were left out; here both are
  // filled and follow messages.
  Conversation full(QStringLiteral("abc"), QStringLiteral("t"), {reply}, book,
                    {Json{{"layerId", "l1"}}}, at(9, 0, 0, 0), at(9, 5, 0, 0));
  const Json fullJson = full.toJson();
  EXPECT_EQ(keysOf(fullJson),
            (std::vector<std::string>{"id", "title", "createdAt", "updatedAt", "messages",
                                      "codebook", "editCheckpoints"}));
  EXPECT_EQ(fullJson["codebook"], book.toJson());
}

TEST(ConversationFile, ReadsBackWhatItWrote) {
  ToolTrace step;
  step.callId = QStringLiteral("c1");
  step.name = QStringLiteral("scan_gis_files");
  step.memory = QStringLiteral("{\"type\":\"file_candidates\"}");
  step.ok = true;
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  const QByteArray image("\x89PNG\r\n\x1a\n\x00\x01", 10);
  const Conversation original(
      QStringLiteral("k3x9"), QStringLiteral("标题"),
      {ChatMessage(QStringLiteral("看图"), ChatRole::user, {image}, false, {}, at(9, 1, 0, 0, 5)),
       ChatMessage(QStringLiteral("好"), ChatRole::assistant, {}, false, {}, at(9, 2, 0, 0),
                   {step})},
      ProjectCodebook({{QStringLiteral("DLBM"), {{QStringLiteral("011"), QStringLiteral("水田")}}}},
                      {}),
      {}, at(9, 0, 0, 0), at(9, 3, 0, 0));
  const Conversation read = Conversation::fromJson(Json::parse(original.toJson().dump()));
  EXPECT_EQ(read.toJson(), original.toJson());
  EXPECT_EQ(read.messages()[0].images(), QList<QByteArray>{image});
  EXPECT_EQ(read.messages()[1].tools()[0].ok, std::optional<bool>(true));
  EXPECT_FALSE(read.messages()[0].pending());
}

TEST(ConversationFile, ReadsLenientlyWhereADefaultExists) {
  // An unknown role and a missing one both become assistant. Checkpoints of the wrong type are
  // dropped singly, so [1, {...}] leaves one, while a codebook that is an array reads as empty.
  const Conversation c = Conversation::fromJson(Json::parse(R"({"id":"a1","messages":[
      {"role":"system","content":"s"},{"content":"x"},{"role":"user"},
      {"role":"user","content":"u","serviceTraces":[1,"x"],"tools":[{"ok":"yes"}]}],
      "codebook":[1],"editCheckpoints":[1,{"layerId":"l"}]})"));
  EXPECT_EQ(c.title(), QStringLiteral("新对话"));
  ASSERT_EQ(c.messages().size(), 4);
  EXPECT_EQ(c.messages()[0].role(), ChatRole::assistant);
  EXPECT_EQ(c.messages()[1].role(), ChatRole::assistant);
  EXPECT_EQ(c.messages()[2].role(), ChatRole::user);
  EXPECT_EQ(c.messages()[2].content(), QString());
  EXPECT_TRUE(c.messages()[3].serviceTraces().isEmpty());
  EXPECT_FALSE(c.messages()[3].tools()[0].ok.has_value());
  EXPECT_TRUE(c.codebook().isEmpty());
  EXPECT_EQ(c.editCheckpoints().size(), 1);
  // A title that is present but empty is kept; the default is for a missing one.
  EXPECT_EQ(Conversation::fromJson(Json::parse(R"({"id":"a1","title":""})")).title(), QString());
}

TEST(ConversationFile, RefusesFilesThatCannotBeTrusted) {
  // The ids fail for being absent, a number or empty, or for path characters, capitals or a length
  // of 21. The later texts have a container or an entry of the wrong type, or image text that is
  // not Base64. One bad entry rejects the whole conversation.
  const char* files[] = {
      R"([])",
      R"({"title":"no id"})",
      R"({"id":7})",
      R"({"id":""})",
      R"({"id":"../../x"})",
      R"({"id":"ABC"})",
      R"({"id":"abcdefghijklmnopqrstu"})",
      R"({"id":"a1","messages":[1]})",
      R"({"id":"a1","messages":{"role":"user"}})",
      R"({"id":"a1","messages":[{"images":[1]}]})",
      R"({"id":"a1","messages":[{"images":["@@@"]}]})",
      R"({"id":"a1","messages":[{"tools":[1]}]})",
  };
  for (const char* text : files)
    EXPECT_THROW(Conversation::fromJson(Json::parse(text)), ConversationFormatError) << text;
}

}  // namespace
}  // namespace terrakit
