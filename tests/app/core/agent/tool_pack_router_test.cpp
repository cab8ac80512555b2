/*
 * Checks how a request text becomes the list of tool names offered to the agent. `select` turns
 * the text, the map snapshot and the remembered layer names into an ordered list of packs;
 * `selectToolNames` then takes those packs and the same text and returns a capped list that
 * alternates between the packs. One const router serves the router tests. The last test covers the
 * text normaliser, whose case and width folding also shows in the keyword cases.
 */
#include "core/agent/tool_pack_router.h"
#include "core/agent/text_normalizer.h"
#include "core/agent/tool_registry.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace terrakit;

namespace {

using Packs = QList<ToolPack>;
using P = ToolPack;

// QSet iteration order is unspecified, so the names are sorted before being compared by position.
QStringList sorted(const QSet<QString>& names) {
  QStringList list(names.begin(), names.end());
  std::sort(list.begin(), list.end());
  return list;
}

MapSnapshot withLayer() {
  MapSnapshot snapshot;
  LayerSummary layer;
  layer.id = "1";
  layer.name = "小班";
  snapshot.layers = {layer};
  return snapshot;
}

const ToolPackRouter router;

// The text is used twice: `select` reads it for keywords, and `selectToolNames` reads it again to
// hold back tools whose own words are absent.
QStringList namesFor(const QString& text, const MapSnapshot& snapshot = {}) {
  return router.selectToolNames(ToolRegistry::builtInToolNames(), router.select(text, snapshot, {}),
                                text);
}

}  // namespace

TEST(ToolPackRouter, EveryRegisteredToolIsInExactlyOnePack) {
  for (const QString& name : ToolRegistry::builtInToolNames()) {
    // Sums booleans: 0 means no pack could offer the tool, 2 or more means several packs claim it.
    int packs = 0;
    for (ToolPack pack : ToolPackRouter::allPacks())
      packs += ToolPackRouter::packTools(pack).contains(name);
    EXPECT_EQ(packs, 1) << name.toStdString();
  }
}

TEST(ToolPackRouter, AnEmptyRequestOffersTheMapStateToolsAlphabetically) {
  const Packs packs = router.select("", {}, {});
  EXPECT_EQ(packs, Packs({P::mapState}));
  const QStringList want = {"ask_user",       "get_active_layer",
                            "get_layer_info", "get_selected_feature",
                            "get_viewport",   "list_layers"};
  EXPECT_EQ(router.selectToolNames(ToolRegistry::builtInToolNames(), packs, ""), want);
  // Names are trimmed; unknown ones are dropped.
  EXPECT_EQ(router.selectToolNames({" list_layers ", "no_such_tool", "ask_user"}, packs, ""),
            QStringList({"ask_user", "list_layers"}));
}

TEST(ToolPackRouter, ChosenPacksTakeTurnsUpToFortyEightNames) {
  const QString text = "把小班的颜色改成红色";
  const Packs packs = router.select(text, {}, {});
  ASSERT_EQ(packs, Packs({P::mapState, P::query, P::editing}));
  const QStringList names = router.selectToolNames(ToolRegistry::builtInToolNames(), packs, text);
  ASSERT_EQ(names.size(), 48);

  const QStringList query = sorted(ToolPackRouter::packTools(P::query));
  const QStringList editing = sorted(ToolPackRouter::packTools(P::editing));
  const QStringList mapState = sorted(ToolPackRouter::packTools(P::mapState));
  QStringList want;
  // Round r takes the r-th name of each list and skips a list that has run out. Map state goes
  // last in a round although it is the first pack. The loop needs at least 48 names across the
  // three packs to end.
  for (int round = 0; want.size() < 48; ++round)
    for (const QStringList* list : {&query, &editing, &mapState})
      if (round < list->size() && want.size() < 48) want << (*list)[round];
  EXPECT_EQ(names, want);
  // The six map state names thus land at indexes 2, 5, 8, 11, 14 and 17, well inside the cap.
  for (int round = 0; round < 6; ++round) EXPECT_EQ(names[round * 3 + 2], mapState[round]);
  EXPECT_EQ(names.mid(0, 2), QStringList({query[0], editing[0]}));
}

TEST(ToolPackRouter, SelectsPacksByKeywordsAndKeepsTheFirstFour) {
  const MapSnapshot none;
  const MapSnapshot layers = withLayer();
  struct Case {
    const char* text;
    const MapSnapshot* snapshot;
    // The first text matches five packs besides map state, so the cap of four drops analysis and
    // file. The query text gains the dictionary pack when the map has a layer; the export text
    // does not, even with one.
    Packs want;
  } cases[] = {
      {"定位到小班，查询属性，修改名称，做缓冲分析再导出文件",
       &none,
       {P::mapState, P::navigation, P::query, P::editing}},
      {"查询小班面积", &layers, {P::mapState, P::query, P::analysis, P::dictionary}},
      {"查询小班面积", &none, {P::mapState, P::query, P::analysis}},
      {"导出文件", &layers, {P::mapState, P::file}},
      {"地类代码是什么", &none, {P::mapState, P::dictionary}},
      {"用OSM搜索附近的村庄", &none, {P::mapState, P::network}},
      {"截图复制到剪贴板", &none, {P::mapState, P::system}},
      {"ＺＯＯＭ", &none, {P::mapState, P::navigation}},
      {"打开 a.SHP", &none, {P::mapState, P::file}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(router.select(QString::fromUtf8(c.text), *c.snapshot, {}), c.want) << c.text;

  const QStringList names = namesFor("定位到小班，查询属性，修改名称，做缓冲分析再导出文件");
  EXPECT_FALSE(names.contains("export_layer"));
  EXPECT_FALSE(names.contains("buffer"));
}

TEST(ToolPackRouter, BareFollowUpAboutARememberedLayerLooksAtIt) {
  EXPECT_EQ(TextNormalizer::normalize("它呢？"), "它呢!");
  struct Case {
    const char* text;
    // One non-blank name is enough: {"", "小班"} counts as remembered, {" "} does not. The wording
    // matters too, since "它呢。" keeps its full stop and is not taken as a follow-up.
    QStringList remembered;
    Packs want;
  } cases[] = {
      {"它呢？", {"小班"}, {P::mapState, P::navigation, P::query}},
      {"这个怎么样", {"小班"}, {P::mapState, P::navigation, P::query}},
      {"该图层.", {"", "小班"}, {P::mapState, P::navigation, P::query}},
      {"它呢。", {"小班"}, {P::mapState}},
      {"它呢？", {}, {P::mapState}},
      {"它呢？", {" "}, {P::mapState}},
      {"它在哪", {"小班"}, {P::mapState}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(router.select(QString::fromUtf8(c.text), {}, c.remembered), c.want) << c.text;
  // The follow-up asks about the layer, so with layers on the map dictionaries come too.
  EXPECT_EQ(router.select("它呢？", withLayer(), {"小班"}),
            Packs({P::mapState, P::navigation, P::query, P::dictionary}));
}

TEST(ToolPackRouter, FileWritingAndCommandToolsNeedTheirOwnWords) {
  // The export words pick the file pack, but write_file waits for words such as 创建文件 and
  // manage_files for words such as 移动文件.
  QStringList names = namesFor("导出文件");
  EXPECT_TRUE(names.contains("export_layer"));
  EXPECT_FALSE(names.contains("write_file"));
  EXPECT_FALSE(names.contains("manage_files"));

  names = namesFor("导出文件，再创建文件");
  EXPECT_TRUE(names.contains("write_file"));
  EXPECT_FALSE(names.contains("manage_files"));

  EXPECT_TRUE(namesFor("打开文件然后移动文件").contains("manage_files"));

  const QString command = "在终端里运行命令";
  ASSERT_TRUE(router.select(command, {}, {}).contains(P::system));
  EXPECT_TRUE(ToolPackRouter::_allowsHighCapability("run_command", command));
  EXPECT_FALSE(ToolPackRouter::_allowsHighCapability("run_command", "截图"));
  EXPECT_TRUE(ToolPackRouter::_allowsHighCapability("capture_map", ""));
  names = namesFor(command);
  EXPECT_FALSE(names.contains("run_command"));  // no such registered tool
  EXPECT_TRUE(names.contains("clipboard"));
  // list_layers is the sixth and last map state name, so ending on it also shows that no other
  // chosen pack has names left for a seventh round.
  EXPECT_EQ(names.last(), "list_layers");  // system before map state in each round
}

TEST(TextNormalizer, CanonicalForms) {
  struct Case {
    const char* in;
    // Numerals become digits, so 十二个 gives 10 + 2 = 12. Mistypings such as 兔层 are replaced, a run
    // of question and exclamation marks shrinks to one "!", and "gis" is cut even inside a word.
    // The emoji case checks that a surrogate pair survives the folding.
    const char* out;
  } cases[] = {
      {"第十个", "第10个"},
      {"十二个", "12个"},
      {"第两个", "第2个"},
      {"三十二十个", "30个"},
      {"第十五", "第15"},
      {"二十三个", "23个"},
      {"第九十九", "第99"},
      {"Layer 3", "图层3"},
      {"register", "reter"},
      {"GIS 数据 gis", "数据"},
      {"ＺＯＯＭ", "zoom"},
      {"全\u3000角", "全角"},
      {"“小班”，道路；河流：湖泊、", "小班,道路;河流:湖泊,"},
      {"真的吗？！?", "真的吗!"},
      {"a．b", "a.b"},
      {"把兔层删出", "把图层删除"},
      {"定为到小班然后关掉图曾", "定位到小班然后关闭图层"},
      {"它呢。", "它呢。"},
      {"😀Ａ", "😀a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextNormalizer::normalize(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
