/*
 * Checks the guard that compares what a chat reply claims to have done with the tools that really
 * succeeded. guardUngroundedActionReply removes progress lines, looks at the user's request and
 * the reply's wording, and returns the reply, a summary of the finished steps or a fixed
 * correction. The first test covers these outcomes from end to end. The others take the helpers
 * one by one: blank handling, line stripping, the recognition of requests and claims, and the
 * summaries.
 */
#include "features/ai_chat/reply_grounding_guard.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

const QString kCorrection = QString::fromUtf16(kUngroundedActionCorrection);

struct GuardCase {
  // Printed when a case fails, since the cases carry no index.
  const char* name;
  QString user;
  QString reply;
  // Names of the tools that succeeded. This is the evidence a claim is measured against, so an
  // empty list means that nothing was done.
  QStringList tools;
  QStringList summaries;
  // JSON texts; those of type file_candidates can supply a file list in place of the summaries.
  QStringList memories;
  QString expected;
};

// The second file has no index, name or kind. Its name is taken from the end of the path, after a
// backslash too, and its number is 2. In the raw string the doubled backslash is JSON's own escape
// and stands for a single one.
const QString kFileMemory =
    QStringLiteral(R"({"type":"file_candidates","files":[)"
                   R"({"index":1,"path":" /data/roads.shp ","name":"roads.shp","kind":"矢量"},)"
                   R"({"path":"C:\\gis\\dem.tif"}]})");

TEST(ReplyGroundingGuard, DecidesWhatTheReplyShows) {
  // Shared by three cases that differ only in their tools, so the tool alone decides between the
  // reply and the correction.
  const QString hideRoads = QStringLiteral("隐藏道路图层");
  const QString hidden = QStringLiteral("已为您隐藏道路图层。");
  // In the case with four steps one of the five summaries is blank and is skipped. Of the four
  // left, three are listed and the last is counted, hence 其余 1 项.
  const GuardCase cases[] = {
      {"a state question is no action request",
       "当前打开了几个图层？",
       "已为您打开图层",
       {},
       {},
       {},
       "已为您打开图层"},
      {"an unbacked claim is corrected", hideRoads, hidden, {}, {}, {}, kCorrection},
      {"its own tool grounds a visibility claim",
       hideRoads,
       hidden,
       {"show_only_layer"},
       {},
       {},
       hidden},
      {"a view tool does not ground a visibility claim",
       hideRoads,
       hidden,
       {"zoom_to"},
       {},
       {},
       kCorrection},
      {"a self-denial after a successful step gives the summary",
       "打开 roads.shp",
       "我没有实际执行地图操作，请重新发送",
       {"open_file"},
       {"已打开图层 roads"},
       {},
       "已打开图层 roads"},
      {"a lone progress line gives the file list",
       "打开最近的数据",
       "正在执行操作…",
       {"scan_gis_files"},
       {"找到 2 个文件"},
       {kFileMemory},
       "最近打开记录：\n1. roads.shp（矢量）\n   /data/roads.shp\n2. dem.tif\n   C:\\gis\\dem.tif"},
      {"no text and four steps give a bullet list",
       "设置样式",
       "",
       {"set_layer_style", "zoom_to", "fit_all", "set_basemap"},
       {"改了颜色", " ", "缩放到图层", "显示全图", "换了底图"},
       {},
       "已完成以下操作：\n• 改了颜色\n• 缩放到图层\n• 显示全图\n• 其余 1 项操作也已完成。"},
      {"a generic claim is grounded by any tool",
       "统计面积",
       "已完成统计",
       {"query_attributes"},
       {},
       {},
       "已完成统计"},
      {"a generic claim without tools is corrected",
       "统计面积",
       "已完成统计",
       {},
       {},
       {},
       kCorrection},
      {"plain text passes whatever the tools did",
       "隐藏道路",
       "道路图层共有 12 条要素。",
       {},
       {},
       {},
       "道路图层共有 12 条要素。"},
      {"no action request keeps the text when nothing is left",
       "你好",
       "正在思考",
       {},
       {},
       {},
       "正在思考"},
      {"upper-case SHP is no layer word",
       "移除 roads",
       "已为您移除 ROADS.SHP",
       {"zoom_to"},
       {},
       {},
       "已为您移除 ROADS.SHP"},
      {"lower-case shp is a layer word",
       "移除 roads",
       "已为您移除 roads.shp",
       {"zoom_to"},
       {},
       {},
       kCorrection},
      {"a base-map claim needs a base-map tool",
       "切换底图",
       "已为您切换底图为影像",
       {"zoom_to"},
       {},
       {},
       kCorrection},
      {"a view claim needs a view tool",
       "定位到北京",
       "已将地图定位到北京",
       {"locate_place"},
       {},
       {},
       "已将地图定位到北京"},
      {"an opening claim needs an opening tool",
       "加载 a.geojson",
       "已加载 a.geojson 文件",
       {"set_active_layer"},
       {},
       {},
       kCorrection},
      {"a boundary follow-up counts as a request",
       "乡镇边界也要",
       "已为您完成",
       {},
       {},
       {},
       kCorrection},
      {"progress stripped from a grounded claim",
       "隐藏河流图层",
       "正在隐藏…\n已隐藏河流图层",
       {"set_layer_style"},
       {},
       {},
       "已隐藏河流图层"},
      {"a stripped progress line alone with nothing done is corrected",
       "隐藏河流图层",
       "正在隐藏图层",
       {},
       {},
       {},
       kCorrection},
  };
  // The two SHP cases differ only in letter case. Lower-case shp makes the reply a claim about a
  // layer, which zoom_to cannot back; in upper case it remains a generic claim, for which any
  // successful tool will do.
  for (const GuardCase& c : cases) {
    // The guard takes the reply and the tools before the user's text, unlike the order of the
    // fields in GuardCase.
    EXPECT_EQ(guardUngroundedActionReply(c.reply, c.tools, c.user, c.summaries, c.memories),
              c.expected)
        << c.name;
  }
}

TEST(ReplyGroundingGuard, WhiteSpaceIsTheFullUnicodeBlankSet) {
  // The ideographic space and a no-break space squeeze away like ASCII blanks.
  EXPECT_EQ(_squeezeWhitespace(QStringLiteral("已\u3000为\u00A0您 \t隐\n藏")), "已为您隐藏");
  EXPECT_TRUE(_claimsCompletedAction(QStringLiteral("已\u3000为您打开")));
  EXPECT_TRUE(_isLingeringOperationLine(QStringLiteral("正在\u3000加载…")));
  // The line separator U+2028 and the byte order mark U+FEFF are trimmed as well.
  EXPECT_EQ(_trimWhitespace(QStringLiteral("\u3000\u2028 文本\u00A0\uFEFF")), "文本");
  // A full-width blank inside a state question does not make it a request.
  EXPECT_FALSE(_looksLikeMapActionRequest(QStringLiteral("当前\u3000打开了几个\u3000图层？")));
  // The blank-run cut takes blanks and tabs only: a line holding a full-width blank stays.
  EXPECT_EQ(_stripLingeringOperationWording(QStringLiteral("甲\n\u3000\n正在加载图层…\n\n乙")),
            "甲\n\u3000\n\n乙");
}

TEST(ReplyGroundingGuard, StripsProgressLinesAndBlankRuns) {
  // Removing a line brings the blank lines around it together, and such a run shrinks to one blank
  // line. The result is trimmed as a whole, so the first line loses its indent while later lines
  // keep theirs. If every line is progress, the text becomes empty.
  const struct {
    QString text;
    QString expected;
  } cases[] = {
      {"第一段\n\n正在加载图层…\n\n第二段", "第一段\n\n第二段"},
      {"第一段\n \n正在加载图层\n\t\n\n第二段", "第一段\n\n第二段"},
      {"  正在整理结果。\n结果如下", "结果如下"},
      {"正在思考\n正在处理！\n正在操作...", ""},
      {"  开头保留缩进\n   正文", "开头保留缩进\n   正文"},
      {"正在统计人口", "正在统计人口"},      // no action word after 正在
      {"我正在加载图层", "我正在加载图层"},  // must start with 正在
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_stripLingeringOperationWording(c.text), c.expected) << c.text.toStdString();
  }
}

TEST(ReplyGroundingGuard, RecognisesRequestsAndClaims) {
  EXPECT_TRUE(_looksLikeMapActionRequest(QStringLiteral("把道路图层隐藏")));
  // No verb is needed here: a region word with 范围 and 一起 counts as a request to show it.
  EXPECT_TRUE(_looksLikeMapActionRequest(QStringLiteral("行政区 范围 一起")));
  EXPECT_FALSE(_looksLikeMapActionRequest(QStringLiteral("有没有选中的要素？")));
  EXPECT_FALSE(_looksLikeMapActionRequest(QStringLiteral("介绍一下坐标系")));
  EXPECT_TRUE(_looksLikeActionSelfDenial(QStringLiteral("我 不能 确认已完成")));
  EXPECT_TRUE(_claimsCompletedAction(QStringLiteral("正在执行 缩放 操作")));
  // The comma separates 正在执行 from 操作, and the pattern does not reach across it.
  EXPECT_FALSE(_claimsCompletedAction(QStringLiteral("正在执行缩放，操作")));
  EXPECT_TRUE(_claimsCompletedAction(QStringLiteral("当前地图仅显示道路")));
  EXPECT_TRUE(_claimsBasemapChange(QStringLiteral("底图已启用")));
  EXPECT_TRUE(_claimsBasemapChange(QStringLiteral("底 图已启用")));
  EXPECT_TRUE(_hasSuccessfulActionTool({"list_layers", "generate_hillshade"}));
  // Listing layers and scanning for files only gather information, so they do not count as
  // actions. In the check above one action tool among others is enough.
  EXPECT_FALSE(_hasSuccessfulActionTool({"list_layers", "scan_gis_files"}));
  EXPECT_TRUE(_hasSuccessfulInformationTool({"list_recent_files"}));
  // Even the most general claim needs at least one successful tool.
  EXPECT_FALSE(_hasSuccessfulGroundingForReply(QStringLiteral("已完成"), {}));
  // The first claim kind that holds decides: a visibility claim that also names the view.
  EXPECT_FALSE(
      _hasSuccessfulGroundingForReply(QStringLiteral("已隐藏图层并缩放地图"), {"zoom_to"}));
}

TEST(ReplyGroundingGuard, FriendlySummaries) {
  EXPECT_EQ(_friendlySuccessfulToolSummary({}, {}), "操作已完成。");
  // Blank summaries, the full-width space included, count as none and lead to the same fixed
  // sentence.
  EXPECT_EQ(_friendlySuccessfulToolSummary({" ", "\u3000"}, {}), "操作已完成。");
  // A single summary is returned trimmed, without the heading and bullets that two or more get.
  EXPECT_EQ(_friendlySuccessfulToolSummary({" 已缩放 "}, {}), "已缩放");
  EXPECT_EQ(_friendlySuccessfulToolSummary({"甲", "乙"}, {}), "已完成以下操作：\n• 甲\n• 乙");
  // Memories that list no usable file fall through to the summaries; the numbering of a file
  // without an index counts the lines so far, the heading included.
  const QStringList memories{
      "不是 JSON",
      R"(["file_candidates"])",
      R"({"type":"other","files":[{"path":"/x"}]})",
      R"({"type":"file_candidates","files":[]})",
      R"({"type":"file_candidates","files":[{"path":"  "},7]})",
      R"({"type":"file_candidates","files":[{"path":"/a/b.gpkg","kind":" "},)"
      R"({"path":"/c/d.kml","index":9.0}]})",
  };
  // The blank kind leaves no brackets behind the name, and the index 9.0 is printed as 9.
  EXPECT_EQ(_friendlySuccessfulToolSummary({"甲"}, memories),
            "最近打开记录：\n1. b.gpkg\n   /a/b.gpkg\n9. d.kml\n   /c/d.kml");
  // No value, as opposed to an empty text, tells the caller to go on to the summaries.
  EXPECT_EQ(_friendlyFileCandidatesSummary(memories.mid(0, 5)), std::nullopt);
  QString many = R"({"type":"file_candidates","files":[)";
  // Twelve files go in, two more than the list shows.
  for (int i = 0; i < 12; ++i)
    many += QStringLiteral(R"(%1{"path":"/f%2"})").arg(i ? "," : "").arg(i);
  many += "]}";
  const std::optional<QString> listed = _friendlyFileCandidatesSummary({many});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->count('\n'), 20) << "ten files of two lines each after the heading";
  // Files count from f0, so the tenth is f9.
  EXPECT_TRUE(listed->endsWith("10. f9\n   /f9"));
}

}  // namespace
}  // namespace terrakit
