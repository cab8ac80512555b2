// The base-map tools on the in-memory map with the built-in base-map list.
#include "features/agent_tools/basemap_tools.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Tests the tools that show, hide, list and reorder base maps and set the map's background colour.
// Each fixture test starts from the same seven hidden sources, sends JSON arguments through the
// fixture's call helpers, and compares the returned status, summary and data with what is left in
// map.baseMapList or map.backgroundColor. The variant without a map pins down which argument
// errors are answered before the missing map is. The order of the list matters: name matching, the
// reported order and the reorder targets all depend on it.
QList<BaseMapInfo> builtInBaseMaps() {
  QList<BaseMapInfo> out;
  for (const char* name :
       {"星图标注", "星图影像", "星图矢量", "天地图影像", "天地图标注", "天地图矢量", "吉林一号"})
    out << BaseMapInfo{QString::fromUtf8(name), false};
  return out;
}

QStringList names(const QList<BaseMapInfo>& list) {
  QStringList out;
  for (const BaseMapInfo& b : list) out << b.name;
  return out;
}

class BaseMapToolsTest : public ToolFixture {
protected:
  // The tools change visibility and order in the list itself, so every test gets a fresh copy.
  void SetUp() override {
    ToolFixture::SetUp();
    map.baseMapList = builtInBaseMaps();
  }
  // Compares the full name, unlike the tools' looser matching. An unknown name also reads as
  // hidden, so a false answer does not prove that the source exists.
  bool visible(const QString& name) {
    for (const BaseMapInfo& b : map.baseMapList)
      if (b.name == name) return b.visible;
    return false;
  }
};

// Indexes count from 0 in the built-in list. " 影像 " is trimmed and then occurs in entries 1 and 3,
// so the first match wins. "星图影像底图" matches the other way round, because it contains the whole
// name of entry 1. Blank input has to give nullopt: once trimmed it is contained in every name and
// would otherwise pick entry 0.
TEST(FindBaseMap, ExactThenContainedEitherWay) {
  const QList<BaseMapInfo> list = builtInBaseMaps();
  const struct {
    const char* name;
    std::optional<int> at;
  } cases[] = {
      {"星图矢量", 2}, {" 影像 ", 1},          {"星图影像底图", 1},
      {"吉林", 6},     {"谷歌", std::nullopt}, {"  ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(basemap_tools::_findBaseMap(list, QString::fromUtf8(c.name)), c.at) << c.name;
}

TEST_F(BaseMapToolsTest, SetBaseMapResolvesNamesByTheMapsRule) {
  for (const char* asked : {"影像", "星图影像底图"}) {
    // Without this reset the second pass would find the source already switched on by the first,
    // and the visibility check below would prove nothing.
    map.baseMapList = builtInBaseMaps();
    const ToolResult r = call("set_basemap", Json{{"name", asked}, {"visible", true}});
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << asked;
    EXPECT_EQ(r.summary, QStringLiteral("已打开底图「星图影像」。"));
    EXPECT_EQ(r.data, (Json{{"action", "set_basemap"},
                            {"verified", true},
                            {"name", "星图影像"},
                            {"visible", true}}));
    EXPECT_TRUE(visible(QStringLiteral("星图影像")));
  }
  // The loop's last pass left this source visible, so there is a real change to make here.
  const ToolResult off = call("set_basemap", Json{{"name", "星图影像"}, {"visible", false}});
  EXPECT_EQ(off.summary, QStringLiteral("已关闭底图「星图影像」。"));

  const ToolResult unknown = call("set_basemap", Json{{"name", "谷歌"}, {"visible", true}});
  EXPECT_EQ(unknown.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unknown.summary,
            QStringLiteral("找不到名为「谷歌」的底图源。可用 list_basemaps 查看。"));

  // Called directly, without "visible", the source is switched on.
  ToolContext ctx = context;
  // Runs the tool's own execute instead of the fixture's call helper, so the default for the
  // absent argument has to come from the tool itself.
  const QFuture<ToolResult> direct =
      registry.lookup("set_basemap")->execute(Json{{"name", "吉林一号"}}, ctx);
  settle(direct);
  EXPECT_EQ(direct.result().status, ToolExecutionStatus::success);
  EXPECT_TRUE(visible(QStringLiteral("吉林一号")));
}

// The summary repeats the colour as it was asked for, while the data holds the normalised form:
// "#abc" doubles each digit to "#AABBCC".
TEST_F(BaseMapToolsTest, SetMapBackgroundReadsHexOnly) {
  const ToolResult r = call("set_map_background", Json{{"color", "#abc"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已设置地图底色为 #abc。"));
  EXPECT_EQ(r.data, (Json{{"action", "set_map_background"},
                          {"verified", true},
                          {"background_color", "#AABBCC"}}));
  // Eight digits are read with the alpha pair first: the leading 80 is dropped and FF0000 remains.
  EXPECT_EQ(call("set_map_background", Json{{"color", "#80FF0000"}}).data["background_color"],
            "#FF0000");

  for (const char* bad : {"red", "#12345"}) {
    // With no map the answer is still the colour error, so the format is checked before the map.
    // "red" is refused although it is a common colour name, and "#12345" because five digits fit
    // no hex form.
    const ToolResult refused = callWithoutMap("set_map_background", Json{{"color", bad}});
    EXPECT_EQ(refused.status, ToolExecutionStatus::failure);
    EXPECT_EQ(refused.summary, QStringLiteral("颜色格式无效：\"%1\"，应为 #RRGGBB。").arg(bad));
    EXPECT_EQ(refused.data, Json::object());
    call("set_map_background", Json{{"color", bad}});
    // The value is the one left by the eight-digit call above; a refused colour must not replace
    // it.
    EXPECT_EQ(map.backgroundColor, QStringLiteral("#FF0000"));
  }
}

TEST_F(BaseMapToolsTest, ListBaseMapsInStackingOrder) {
  map.baseMapList[1].visible = true;
  const ToolResult r = call("list_basemaps");
  EXPECT_EQ(r.summary, QStringLiteral("共 7 个底图源。"));
  // "order" is the index in the list, counted from 0, so the source switched on at index 1 reports
  // order 1.
  EXPECT_EQ(r.data["baseMaps"][1], (Json{{"order", 1}, {"name", "星图影像"}, {"visible", true}}));
  map.baseMapList.clear();
  const ToolResult none = call("list_basemaps");
  // An empty list is a valid answer, not a failure, and its data is an empty array rather than
  // null.
  EXPECT_EQ(none.status, ToolExecutionStatus::success);
  EXPECT_EQ(none.summary, QStringLiteral("共 0 个底图源。"));
  EXPECT_EQ(none.data, (Json{{"baseMaps", Json::array()}}));
}

// One miss makes the whole call a failure, yet the operations that did match stay applied. "天地图"
// occurs in entries 3, 4 and 5, and the first of them, 天地图影像, is the one switched on.
TEST_F(BaseMapToolsTest, SetBaseMapsVisibilityReportsEachMiss) {
  const ToolResult r =
      call("set_basemaps_visibility", Json{{"operations",
                                            {Json{{"name", "谷歌"}, {"visible", true}},
                                             Json{{"name", "天地图"}, {"visible", true}}}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起底图批量调整，但未能确认所有底图状态已更新。"));
  EXPECT_TRUE(visible(QStringLiteral("天地图影像")));
  EXPECT_EQ(r.data["verified"], false);
  // The unknown name is listed twice: once because the change itself was not accepted, and once
  // because the source is absent when the states are read back afterwards.
  EXPECT_EQ(
      r.data["failed"],
      Json::array(
          {Json{{"name", "谷歌"}, {"expected_visible", true}, {"reason", "not_found_or_rejected"}},
           Json{{"name", "谷歌"},
                {"expected_visible", true},
                {"actual_visible", nullptr},
                {"reason", "not_found_after_update"}}}));

  // Two operations on one source: the later wins, the earlier is told as unchanged.
  const ToolResult both =
      call("set_basemaps_visibility", Json{{"operations",
                                            {Json{{"name", "吉林一号"}, {"visible", true}},
                                             Json{{"name", "吉林一号"}, {"visible", false}}}}});
  // The states are compared after both operations have run. The source ends hidden, so the first
  // operation, which expected true, is the single entry and the second one holds.
  EXPECT_EQ(both.data["failed"].size(), 1u);
  EXPECT_EQ(both.data["failed"][0]["reason"], "state_unchanged");
  EXPECT_FALSE(visible(QStringLiteral("吉林一号")));

  const ToolResult ok =
      call("set_basemaps_visibility", Json{{"operations",
                                            {Json{{"name", " 星图影像 "}, {"visible", true}},
                                             Json{{"name", "天地图影像"}, {"visible", false}}}}});
  ASSERT_EQ(ok.status, ToolExecutionStatus::success);
  EXPECT_EQ(ok.summary, QStringLiteral("已完成 2 个底图源的显示状态调整。"));
  // The padded name comes back as the resolved source name, without its spaces.
  EXPECT_EQ(ok.data["operations"][0], (Json{{"name", "星图影像"}, {"visible", true}}));
}

// The three calls walk through the order of the checks: an empty list, then a list in which no
// operation has a usable name, and last the missing map, which is reported once a valid operation
// exists.
TEST_F(BaseMapToolsTest, SetBaseMapsVisibilityChecksItsListBeforeTheMap) {
  EXPECT_EQ(callWithoutMap("set_basemaps_visibility", Json{{"operations", Json::array()}}).summary,
            QStringLiteral("未提供需要调整的底图列表。"));
  EXPECT_EQ(callWithoutMap("set_basemaps_visibility",
                           Json{{"operations", {Json{{"name", "  "}, {"visible", true}}}}})
                .summary,
            QStringLiteral("未提供有效的底图开关操作。"));
  EXPECT_EQ(callWithoutMap("set_basemaps_visibility",
                           Json{{"operations", {Json{{"name", "吉林一号"}, {"visible", true}}}}})
                .summary,
            kNoMap);
}

// Targets beyond the ends are pulled back to them: with seven sources, 99 becomes 6 and -3 becomes
// 0. The reported index is the position reached, not the one asked for.
TEST_F(BaseMapToolsTest, ReorderBaseMapClampsTheTarget) {
  const ToolResult bottom = call("reorder_basemap", Json{{"name", "星图标注"}, {"to_index", 99}});
  ASSERT_EQ(bottom.status, ToolExecutionStatus::success);
  EXPECT_EQ(bottom.summary, QStringLiteral("已调整底图「星图标注」的层序。"));
  EXPECT_EQ(bottom.data["index"], 6);
  EXPECT_EQ(names(map.baseMapList).last(), QStringLiteral("星图标注"));

  // A partial name works here too: "吉林" resolves to 吉林一号, and the data gives the full name.
  const ToolResult top = call("reorder_basemap", Json{{"name", "吉林"}, {"to_index", -3}});
  EXPECT_EQ(
      top.data,
      (Json{
          {"action", "reorder_basemap"}, {"verified", true}, {"name", "吉林一号"}, {"index", 0}}));
  EXPECT_EQ(names(map.baseMapList).first(), QStringLiteral("吉林一号"));

  EXPECT_EQ(call("reorder_basemap", Json{{"name", "谷歌"}, {"to_index", 0}}).summary,
            QStringLiteral("找不到名为「谷歌」的底图源。"));
  // The same unknown name as above, but the missing map is reported first, since there is no list
  // to search.
  EXPECT_EQ(callWithoutMap("reorder_basemap", Json{{"name", "谷歌"}, {"to_index", 0}}).summary,
            kNoMap);
}

}  // namespace
