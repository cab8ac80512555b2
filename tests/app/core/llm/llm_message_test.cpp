/*
 * Checks the exact JSON text a chat message turns into, and how the argument text of a tool call
 * is turned back into an object. Most messages are compared as dumped strings, so the order of
 * keys is pinned as well. Arguments go through argumentsMap(), which gives either the decoded
 * object or a failure with a message; text with stray backslashes is repaired before it is given
 * up.
 */
#include "core/llm/llm_message.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

std::string dumped(const LlmMessage& m) { return m.toJson().dump(); }

}  // namespace

TEST(LlmMessage, ToolAnswerAlwaysCarriesTheCallIdKey) {
  EXPECT_EQ(dumped(LlmMessage::tool("ok", std::nullopt)),
            R"({"role":"tool","tool_call_id":null,"content":"ok"})");
  EXPECT_EQ(dumped(LlmMessage::tool("ok", QString("c1"), QString("list_layers"))),
            R"({"role":"tool","tool_call_id":"c1","name":"list_layers","content":"ok"})");
}

TEST(LlmMessage, ToolCallsGoBesideEvenEmptyContentAndImagesAreNotSent) {
  LlmMessage m = LlmMessage::assistant("", {{"c1", "zoom_to", R"({"layer":"a"})"}});
  // Content stays a plain string here in spite of the image. In the user message of the next test,
  // images turn content into a list of parts.
  m.images = {{QByteArray("png"), "image/png"}};
  EXPECT_EQ(dumped(m), R"({"role":"assistant","content":"","tool_calls":[{"id":"c1",)"
                       R"("type":"function","function":{"name":"zoom_to",)"
                       R"("arguments":"{\"layer\":\"a\"}"}}]})");
}

TEST(LlmMessage, PlainTextAndImagesAsContentParts) {
  EXPECT_EQ(dumped(LlmMessage::system("规则")), R"({"role":"system","content":"规则"})");
  EXPECT_FALSE(LlmMessage::user("x").hasImages());

  // The explicit length takes in 0x89, "PNG", CR and LF. Six bytes make eight base64 characters
  // without padding, while the two bytes of "ab" need one "=", so both endings occur.
  const QByteArray first("\x89PNG\r\n", 6), second("ab");
  const LlmMessage m = LlmMessage::user("", {{first, "image/png"}, {second, "image/png"}});
  EXPECT_TRUE(m.hasImages());
  const Json j = m.toJson();
  EXPECT_EQ(j["role"], "user");
  const Json& parts = j["content"];
  ASSERT_EQ(parts.size(), 3u);
  // The text part comes first and is there even when the text is empty, so two images make three
  // parts.
  EXPECT_EQ(parts[0].dump(), R"({"type":"text","text":""})");
  EXPECT_EQ(parts[1]["type"], "image_url");
  EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64,iVBORw0K");
  EXPECT_EQ(parts[2]["image_url"]["url"], "data:image/png;base64,YWI=");
}

TEST(LlmToolCall, ArgumentsDecodeOrExplainWhyNot) {
  struct Case {
    const char* arguments;
    const char* expected;  // the decoded object's dump, or the failure text
    bool ok;
  };
  // Blank text has a message of its own. A list, a string and null are complete JSON but no
  // objects, and share one message with text that is cut off.
  const Case cases[] = {
      {"", "工具参数为空。", false},
      {" \n\t ", "工具参数为空。", false},
      {"[1,2]", "工具参数不是完整的 JSON 对象。", false},
      {R"({"a":1)", "工具参数不是完整的 JSON 对象。", false},
      {"\"text\"", "工具参数不是完整的 JSON 对象。", false},
      {"null", "工具参数不是完整的 JSON 对象。", false},
      {R"( {"b":2,"a":1} )", R"({"b":2,"a":1})", true},
      // Lone backslashes before letters that start no escape: doubled, then decoded.
      {R"({"path":"D:\data\x.shp"})", R"({"path":"D:\\data\\x.shp"})", true},
      // Valid escapes decode on the first attempt: a newline and a tab.
      {R"({"s":"a\nb\tc"})", R"({"s":"a\nb\tc"})", true},
      // A doubled backslash stays; the one after it is judged on its own.
      {R"({"p":"\\\q"})", R"({"p":"\\\\q"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const LlmToolArgumentsResult r =
        LlmToolCall{"c", "t", QString::fromUtf8(c.arguments)}.argumentsMap();
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<LlmToolArgumentsSuccess>(r));
      EXPECT_EQ(std::get<LlmToolArgumentsSuccess>(r).arguments.dump(), c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<LlmToolArgumentsFailure>(r));
      EXPECT_EQ(std::get<LlmToolArgumentsFailure>(r).message, QString::fromUtf8(c.expected));
    }
  }
}

TEST(LlmToolCall, ValidArgumentsNestedTooDeepAreSaidToBeTooDeep) {
  // Two levels give {"a":[[]]}: the object adds one level around the arrays.
  const auto nested = [](int levels) {
    return QString(levels, u'[').prepend(QStringLiteral("{\"a\":")) + QString(levels, u']') + u'}';
  };
  const LlmToolArgumentsResult deep = LlmToolCall{"c", "t", nested(100)}.argumentsMap();
  ASSERT_TRUE(std::holds_alternative<LlmToolArgumentsFailure>(deep));
  EXPECT_EQ(std::get<LlmToolArgumentsFailure>(deep).message, kLlmArgumentsTooDeep);
  EXPECT_TRUE(std::get<LlmToolArgumentsFailure>(deep).tooDeep);
  // Within the bound it decodes.
  EXPECT_TRUE(std::holds_alternative<LlmToolArgumentsSuccess>(
      LlmToolCall{"c", "t", nested(60)}.argumentsMap()));
}

TEST(LlmToolCall, RepairedWindowsPathComesOutWithSingleBackslashes) {
  const auto r = LlmToolCall{"c", "open_file", R"({"path":"D:\data\x.shp"})"}.argumentsMap();
  ASSERT_TRUE(std::holds_alternative<LlmToolArgumentsSuccess>(r));
  // Read as a value, the path has single backslashes; the table above shows them doubled because
  // dump() escapes them again.
  EXPECT_EQ(std::get<LlmToolArgumentsSuccess>(r).arguments["path"], R"(D:\data\x.shp)");
  const auto nl = LlmToolCall{"c", "t", R"({"s":"a\nb"})"}.argumentsMap();
  ASSERT_TRUE(std::holds_alternative<LlmToolArgumentsSuccess>(nl));
  EXPECT_EQ(std::get<LlmToolArgumentsSuccess>(nl).arguments["s"], "a\nb");
  EXPECT_EQ(repairLoneBackslashes(R"(\\d\u\")"), R"(\\\d\u\")");
  EXPECT_EQ(repairLoneBackslashes(R"(end\)"), R"(end\\)");
}
