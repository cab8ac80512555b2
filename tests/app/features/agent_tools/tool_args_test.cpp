/*
 * Pins the small functions that the tools share for reading colours and JSON arguments and for
 * wording failures. Each is called directly with literal input, so no map, registry or tool is
 * involved.
 */
#include "features/agent_tools/tool_args.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

TEST(ToolColours, HexFormsAndNamesParse) {
  // Three digits are doubled, so "abc" becomes AABBCC with full alpha, while eight digits begin
  // with the alpha. Four or five digits, a second # and unlisted names give no colour. Names
  // ignore case and outer spaces, and 蓝 is 2563EB, not pure blue.
  const struct {
    const char* in;
    std::optional<quint32> out;
  } cases[] = {
      {"#abc", 0xFFAABBCC},     {"abc", 0xFFAABBCC},       {"#aabbcc", 0xFFAABBCC},
      {"AABBCC", 0xFFAABBCC},   {"#80aabbcc", 0x80AABBCC}, {" 红色 ", 0xFFFF0000},
      {"Gray", 0xFF808080},     {"GREY", 0xFF808080},      {"蓝", 0xFF2563EB},
      {"#aabbc", std::nullopt}, {"#gghhii", std::nullopt}, {"pink", std::nullopt},
      {"#abcd", std::nullopt},  {"", std::nullopt},        {"##abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_state_tools::_parseHexColor(QString::fromUtf8(c.in)), c.out) << c.in;
  }
}

TEST(ToolColours, BaseMapAndLabelFormsTakeNoNames) {
  EXPECT_EQ(basemap_tools::_parseHexColor(QStringLiteral(" #abc ")), 0xFFAABBCCu);
  EXPECT_EQ(basemap_tools::_parseHexColor(QStringLiteral("红色")), std::nullopt);
  EXPECT_EQ(label_tools::_parseHexArgb(QStringLiteral("80aabbcc")), 0x80AABBCCu);
  EXPECT_EQ(label_tools::_parseHexArgb(std::nullopt), std::nullopt);
  EXPECT_EQ(label_tools::_parseHexArgb(QStringLiteral("gray")), std::nullopt);

  // The alpha is dropped and leading zeros are kept: 0x800000AB gives #0000AB.
  EXPECT_EQ(basemap_tools::_rgbHexFromArgb(0x800000ABu), QStringLiteral("#0000AB"));
  EXPECT_EQ(basemap_tools::_rgbHexFromArgb(0xFFAABBCCu), QStringLiteral("#AABBCC"));
  EXPECT_TRUE(basemap_tools::_sameHex(QStringLiteral(" #aabbcc"), QStringLiteral("#AABBCC ")));
  EXPECT_FALSE(basemap_tools::_sameHex(QStringLiteral("#AABBCD"), QStringLiteral("#AABBCC")));
}

TEST(ToolArgs, ReadersTruncateSkipAndRefuseWrongTypes) {
  const Json args = Json::parse(
      R"({"id": "a", "n": -2.9, "big": 1e12, "flag": "true", "on": false,
          "idx": [1, 2.7, "3", null, -1.5, 1], "none": null})");
  EXPECT_EQ(tool_args::text(args, "id"), QStringLiteral("a"));
  EXPECT_EQ(tool_args::text(args, "missing"), QString());
  EXPECT_EQ(tool_args::optionalText(args, "none"), std::nullopt);
  EXPECT_THROW(tool_args::text(args, "n"), ToolArgumentError);
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. The 1e12 below is clamped to the
  // largest int, and the fallback serves a missing key, not a wrong type.
  EXPECT_EQ(tool_args::integer(args, "n", 7), -2);
  EXPECT_EQ(tool_args::integer(args, "missing", 7), 7);
  EXPECT_EQ(tool_args::integer(args, "big", 0), std::numeric_limits<int>::max());
  EXPECT_THROW(tool_args::integer(args, "id", 0), ToolArgumentError);
  // The string "true" is not taken for a boolean.
  EXPECT_EQ(tool_args::strictBool(args, "flag"), std::nullopt);
  EXPECT_EQ(tool_args::strictBool(args, "on"), false);
  // "3" and null are skipped, 2.7 and -1.5 are cut to 2 and -1, and the repeated 1 stays in its
  // place.
  EXPECT_EQ(tool_args::indexList(args, "idx"), (QList<int>{1, 2, -1, 1}));
}

TEST(ToolTexts, StandardFailureTexts) {
  EXPECT_EQ(tool_texts::layerNotFound("x"), QStringLiteral("找不到 id 为 \"x\" 的图层。"));
  EXPECT_EQ(tool_texts::vectorLayerNotFound("x"),
            QStringLiteral("找不到 id 为 \"x\" 的矢量图层。"));
  EXPECT_EQ(tool_texts::labelVectorLayerNotFound("x"), QStringLiteral("找不到矢量图层 \"x\"。"));
  EXPECT_EQ(tool_texts::fieldsMissing({"a", "b"}, {"x", "y"}),
            QStringLiteral("字段不存在：a, b。可用字段：x, y"));
  EXPECT_EQ(
      tool_texts::unverified(QStringLiteral("调整图层顺序操作"), QStringLiteral("地图状态已更新")),
      QStringLiteral("已发起调整图层顺序操作，但未能确认地图状态已更新。"));
}

}  // namespace
