/*
 * Runs short Chinese commands through the local router and compares the resulting intents, then
 * checks the text normalisation and self-correction steps directly. Parsing takes one command and
 * an optional memory of the last layer, and yields an intent or nothing. Splitting a command into
 * ordered steps is checked on its own, along with whether the resulting plan counts as read-only.
 */
#include "core/agent/intent/local_intent_router.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/intent/intent_plan.h"

#include "intent_fixtures.h"

#include <gtest/gtest.h>

using namespace terrakit;
using namespace terrakit::test;

namespace {

struct RouterCase {
  const char* text;
  const char* intent;  // describeIntent of the result
};

// Several rows fit more than one pattern and fix which reading wins. 只显示tif图层 hides the layers of
// other types instead of looking for a layer called tif, 只显示当前图层 keeps the active one, and in
// 其他图层都关闭，只看道路 the named layer beats the plain hide-others reading.
TEST(LocalIntentRouterTest, ReadsShortLayerAndBaseMapCommands) {
  // 缩放到河流图层范围 keeps 图层 in the name, which the resolver's name key drops later. 最近打开过哪些图层 contains
  // 打开 but is a question, so it must yield nothing.
  const QList<RouterCase> cases = {
      // One layer shown or hidden.
      {"隐藏道路图层", "hideLayer name:道路 0.9"},
      {"关掉 道路", "hideLayer name:道路 0.9"},
      {"显示河流", "showLayer name:河流 0.9"},
      {"打开第三个图层", "showLayer ordinal:3 0.9"},
      {"隐藏当前图层", "none"},
      {"关闭底图", "none"},
      // Negated commands are left alone.
      {"不要隐藏道路", "none"},
      {"别删除河流", "none"},
      // A correction at the end acts on the corrected name.
      {"隐藏道路，不是道路，是河流", "hideLayer name:河流 0.9"},
      // Batches of layers are hidden.
      {"关闭非tif图层", "setLayersVisibility batch:off:notType:.tif 0.93"},
      {"隐藏不是.SHP格式的图层", "setLayersVisibility batch:off:notType:.shp 0.93"},
      {"只显示tif图层", "setLayersVisibility batch:off:notType:.tif 0.93"},
      {"隐藏前三个图层", "setLayersVisibility batch:off:range:1+3 0.93"},
      {"关闭前十二个", "setLayersVisibility batch:off:range:1+12 0.93"},
      {"隐藏除影像以外的图层", "setLayersVisibility batch:off:notCategory:imagery 0.93"},
      {"关闭除了tiff之外的图层", "setLayersVisibility batch:off:notType:.tiff 0.93"},
      {"仅保留栅格图层", "setLayersVisibility batch:off:notCategory:imagery 0.93"},
      // Base maps.
      {"打开影像底图", "toggleBasemap basemap:影像:on 0.92"},
      {"切换到天地图矢量", "toggleBasemap basemap:天地图矢量:on 0.92"},
      {"取消标注底图", "toggleBasemap basemap:标注:off 0.92"},
      // The active layer.
      {"切换到第2个图层", "setActiveLayer ordinal:2 0.92"},
      {"选中第二个", "setActiveLayer ordinal:2 0.92"},
      {"把第3个图层设为当前", "setActiveLayer ordinal:3 0.92"},
      {"把道路设为当前", "setActiveLayer name:道路 0.9"},
      {"激活河流图层", "setActiveLayer name:河流 0.9"},
      {"切换到当前图层", "none"},
      // Removal is destructive (flags checked below).
      {"删除道路图层", "removeLayer name:道路 0.9"},
      {"移除第2个图层", "removeLayer ordinal:2 0.9"},
      // Show only one layer, or keep the active one.
      {"只显示当前图层", "hideOtherLayers active 0.9"},
      {"只显示道路", "showOnlyLayer name:道路 0.95"},
      {"显示河流这层就好", "showOnlyLayer name:河流 0.95"},
      {"水系单独显示", "showOnlyLayer name:水系 0.95"},
      {"河流这一层就行", "showOnlyLayer name:河流 0.95"},
      {"其他图层都关闭，只看道路", "showOnlyLayer name:道路 0.95"},
      {"其他图层都隐藏", "hideOtherLayers active 0.9"},
      {"关闭其他图层", "hideOtherLayers active 0.9"},
      // Zoom.
      {"定位到当前图层", "zoomToLayer active 0.9"},
      {"视图也要定位", "zoomToLayer active 0.9"},
      {"缩放到河流图层范围", "zoomToLayer name:河流图层 0.92"},
      {"飞到第1个", "zoomToLayer ordinal:1 0.92"},
      // Not a command of this router.
      {"", "none"},
      {"，。", "none"},
      {"统计面积", "none"},
      {"最近打开过哪些图层", "none"},
  };
  for (const RouterCase& c : cases)
    EXPECT_EQ(describeIntent(LocalIntentRouter::parse(c.text, nullptr)).toStdString(),
              std::string(c.intent))
        << c.text;
}

TEST(LocalIntentRouterTest, OnlyRemovalIsDestructiveAndNeedsConfirming) {
  const auto removal = LocalIntentRouter::parse(QStringLiteral("删除道路图层"), nullptr);
  // Fatal, because the lines below read through the result.
  ASSERT_TRUE(removal);
  EXPECT_TRUE(removal->destructive);
  EXPECT_TRUE(removal->requiresConfirmation);
  EXPECT_EQ(removal->reason, "用户要求移除图层");
  for (const char* text : {"隐藏道路", "只显示道路", "打开影像底图", "关闭非tif图层"}) {
    const auto intent = LocalIntentRouter::parse(text, nullptr);
    ASSERT_TRUE(intent) << text;
    EXPECT_FALSE(intent->destructive) << text;
    EXPECT_FALSE(intent->requiresConfirmation) << text;
  }
  EXPECT_EQ(LocalIntentRouter::parse(QStringLiteral("隐藏前3个图层"), nullptr)->reason,
            "用户要求隐藏前几个图层");
}

// 它 is replaced by the remembered name, not the id, so the target reads 水系 and L7 does not appear.
// 该图层 and 这个图层 become the active layer instead. A memory with nothing in it behaves like no
// memory.
TEST(LocalIntentRouterTest, ThisOrItMeansTheRememberedLayer) {
  ConversationEntityMemory memory;
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("隐藏它"), &memory)),
            "hideLayer name:它 0.9");
  memory.remember(QStringLiteral("L7"), QStringLiteral("水系"));
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("隐藏它"), &memory)),
            "hideLayer name:水系 0.9");
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("定位到该图层"), &memory)),
            "zoomToLayer active 0.9");
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("删除这个图层"), &memory)),
            "removeLayer active 0.9");
  // A name is read as written, even with a layer remembered.
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("隐藏道路"), &memory)),
            "hideLayer name:道路 0.9");
  // Without the memory the pronoun stays a name.
  EXPECT_EQ(describeIntent(LocalIntentRouter::parse(QStringLiteral("隐藏它"), nullptr)),
            "hideLayer name:它 0.9");
}

TEST(LocalIntentRouterTest, NormalisingAndCorrecting) {
  // Quotes and spaces go, ，！ shrinks to one ASCII comma, and the closing 。 disappears.
  EXPECT_EQ(LocalIntentRouter::_normalize(QStringLiteral(" 隐藏  “道路”，！再说。")),
            QStringLiteral("隐藏道路,再说"));
  // Synonyms and Chinese numerals are unified here, so 关掉 and 关闭 reach the later patterns as one
  // verb.
  EXPECT_EQ(LocalIntentRouter::_normalize(QStringLiteral("关掉第三个图层")),
            QStringLiteral("关闭第3个图层"));
  // The input is already normalised, with ASCII commas. In the first row the denied 道路 is taken
  // off the end of 隐藏道路 and 河流 takes its place. When the denied name is not there, as with 铁路,
  // nothing is taken off and the new name is appended. Text that does not fit the pattern comes
  // back as it is.
  const QList<std::pair<QString, QString>> corrections = {
      {"隐藏道路,不是道路,是河流", "隐藏河流"},
      {"隐藏道路不是道路,是河流", "隐藏河流"},
      {"隐藏道路,不是铁路,是河流", "隐藏道路河流"},
      {"隐藏道路", "隐藏道路"},
      {"不是道路,是河流,也不是", "不是道路,是河流,也不是"},
  };
  for (const auto& [text, corrected] : corrections)
    EXPECT_EQ(LocalIntentRouter::_applySingleCorrection(text), corrected) << text.toStdString();
}

// A third part gives no plan at all rather than a plan cut to two steps, and an empty part does
// the same. A sentence with 除了 and 都 forms a plan of one step. Hiding and showing count as
// read-only, while one 删除 step makes the whole plan not read-only.
TEST(IntentPlanTest, SplitsFirstThenCommandsIntoTwoSteps) {
  struct Case {
    const char* text;
    QStringList steps;  // empty: no plan
    // Not compared when steps is empty, since there is no plan to read it from.
    bool readOnly;
  };
  const QList<Case> cases = {
      {"先隐藏道路再显示河流", {"隐藏道路", "显示河流"}, true},
      {"  先隐藏道路，再显示河流 ", {"隐藏道路", "显示河流"}, true},
      {"隐藏道路然后定位到河流", {"隐藏道路", "定位到河流"}, true},
      {"先删除道路再显示河流", {"删除道路", "显示河流"}, false},
      {"除了道路都隐藏", {"除了道路都隐藏"}, true},
      {"除了道路都删除", {"除了道路都删除"}, false},
      {"先隐藏道路再显示河流然后定位到水系", {}, false},
      {"先隐藏道路再显示河流，再定位到水系", {}, false},
      {"隐藏道路然后然后", {}, false},
      {"先再显示河流", {}, false},
      {"先隐藏A不是B再显示C不是D", {}, false},
      {"隐藏道路", {}, false},
      {"   ", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plan = IntentPlan::tryParse(c.text);
    ASSERT_EQ(plan.has_value(), !c.steps.isEmpty());
    if (!plan) continue;
    QStringList steps;
    for (const IntentPlanStep& step : plan->steps) steps << step.text;
    // Steps come out without 先, 再, 然后 or the comma between them, so a step reads like a command
    // typed alone.
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(plan->readOnly, c.readOnly);
  }
  // The verb stands between other characters, so the search must not expect it at the start.
  for (const char* word : {"删除", "移除", "修改", "编辑", "覆盖", "清空"})
    EXPECT_TRUE(IntentPlan::_hasWriteAction("先" + QString::fromUtf8(word) + "A")) << word;
  EXPECT_FALSE(IntentPlan::_hasWriteAction(QStringLiteral("隐藏道路再显示河流")));
}

}  // namespace
