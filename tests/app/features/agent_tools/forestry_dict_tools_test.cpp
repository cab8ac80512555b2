/*
 * Runs the four forestry dictionary tools by name and checks status, summary sentence and JSON
 * data of their results. The fixture installs a small dictionary store as the shared instance
 * before each test, and the tools' expected answers come from that store's contents. A test may
 * swap in its own store, as the one on the upper limit does, but must put the fixture's back
 * before its own goes out of scope. Summaries are compared as whole sentences, so a change of
 * wording or count breaks them.
 */
#include "app/features/attributes/forestry_dict_test_bundle.h"
#include "core/agent/system_prompt.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// The shared instance is a plain pointer to the `store` member, so it is valid only between SetUp
// and TearDown.
class ForestryDictTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    ForestryDictStore::setInstance(&store);
  }
  // Runs before the fixture and its `store` are destroyed, so the shared pointer is never left
  // pointing at a dead store.
  void TearDown() override { ForestryDictStore::setInstance(nullptr); }

  SmallDictStore store;
};

// Keeps the order of the items, so comparisons also check sorting. Each item must have a string
// `code`; an empty one is kept.
QStringList codesOf(const Json& items) {
  QStringList out;
  for (const Json& item : items) out << fromStd(item["code"].get<std::string>());
  return out;
}

TEST_F(ForestryDictTools, ListGivesAllTwentyEightWithoutAMap) {
  const ToolResult r = callWithoutMap("list_forestry_dicts");
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("共 28 个林业代码表字典。"));
  ASSERT_EQ(r.data["dicts"].size(), 28u);
  EXPECT_EQ(r.data["dicts"][9], ForestryDictStore::catalog()[9].toJson());
}

TEST_F(ForestryDictTools, LookupTranslatesCountsMissesAndKeepsTheDictionarysSpelling) {
  // The third code is asked for as 111 but comes back as 0111, the way the dictionary writes it.
  // With 9999 unknown, that makes 2 hits out of 3 and the status "partial".
  const ToolResult r = callWithoutMap("lookup_forestry_code",
                                      Json{{"dict", "DI_LEI"}, {"codes", {"0111", "9999", "111"}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("「地类」翻译命中 2/3，未命中：9999。"));
  EXPECT_EQ(r.data["dictionary_translation_status"],
            (Json{{"status", "partial"}, {"translated_count", 2}, {"unknown_count", 1}}));
  EXPECT_EQ(r.data["dict"], "land-type");
  EXPECT_EQ(r.data["total_count"], 3);
  EXPECT_EQ(r.data["processed_count"], 3);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(r.data["results"][2].dump(),
            R"({"code":"0111","matched":true,"translation_status":"translated","name":"乔木林地",)"
            R"("note":"乔木","path":"林地 / 有林地"})");
  EXPECT_EQ(r.data["results"][1].dump(),
            R"({"code":"9999","name":"未知（代码：9999）","matched":false,)"
            R"("translation_status":"unknown"})");

  const ToolResult all =
      call("lookup_forestry_code", Json{{"dict", "di_lei"}, {"codes", {"0210", "111"}}});
  EXPECT_EQ(all.summary, QStringLiteral("「地类」翻译 2/2 个代码全部命中。"));
  EXPECT_EQ(all.data["dictionary_translation_status"]["status"], "complete");
  EXPECT_EQ(codesOf(all.data["results"]), (QStringList{"0210", "0111"}));

  // The blank code is dropped before counting: three values go in, yet the summary says 0 of 2.
  const ToolResult none =
      call("lookup_forestry_code", Json{{"dict", "land-type"}, {"codes", {"8", "", "9"}}});
  EXPECT_EQ(none.data["dictionary_translation_status"]["status"], "unknown");
  EXPECT_EQ(none.summary, QStringLiteral("「地类」翻译命中 0/2，未命中：8, 9。"));
}

TEST_F(ForestryDictTools, LookupFailures) {
  // The array is not empty, but its only code is blank, so nothing is left to translate and the
  // call fails.
  const ToolResult empty =
      call("lookup_forestry_code", Json{{"dict", "DI_LEI"}, {"codes", Json::array({""})}});
  EXPECT_EQ(empty.status, ToolExecutionStatus::failure);
  EXPECT_EQ(empty.summary, QStringLiteral("请提供至少一个代码值。"));
  const ToolResult unknown = call("lookup_forestry_code", Json{{"dict", "x"}, {"codes", {"1"}}});
  EXPECT_EQ(unknown.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unknown.summary, QStringLiteral("未找到代码表或字段「x」。请先查看可用代码表。"));
  EXPECT_EQ(unknown.data, Json::object());
}

TEST_F(ForestryDictTools, SearchLimitsAndTruncation) {
  struct Case {
    Json limit;  // null: absent
    const char* keyword;
    size_t returned;
    bool truncated;
    QString summary;
  };
  // The keyword 23 has 40 matches. An absent limit and 0 both give 30; 40 returns them all and is
  // not truncated, while 39 cuts one off, which sets `truncated` and puts a plus sign after the
  // count.
  const QList<Case> cases = {
      {nullptr, "23", 30, true, "「树种」中匹配「23」30+ 条。"},
      {0, "23", 30, true, "「树种」中匹配「23」30+ 条。"},
      {500, "23", 40, false, "「树种」中匹配「23」40 条。"},
      {40, "23", 40, false, "「树种」中匹配「23」40 条。"},
      {39, "23", 39, true, "「树种」中匹配「23」39+ 条。"},
      {2, "松1", 2, true, "「树种」中匹配「松1」2+ 条。"},
      {nullptr, "无此", 0, false, "「树种」中匹配「无此」0 条。"},
  };
  for (const Case& c : cases) {
    Json args{{"dict", "YOU_SHI_SZ"}, {"keyword", c.keyword}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const ToolResult r = call("search_forestry_dict", args);
    EXPECT_EQ(r.status, ToolExecutionStatus::success) << args.dump();
    EXPECT_EQ(r.summary, c.summary) << args.dump();
    EXPECT_EQ(r.data["matches"].size(), c.returned) << args.dump();
    EXPECT_EQ(r.data["truncated"], c.truncated) << args.dump();
  }
}

TEST_F(ForestryDictTools, SearchCapsAtOneHundred) {
  // Replaces one dictionary of the bundle with 150 entries that share a name, codes 100 to 249, so
  // that matches exceed the upper limit.
  SmallDictStore big([] {
    Json content = smallDictBundle();
    Json many = Json::array();
    for (int i = 0; i < 150; ++i)
      many.push_back({{"code", std::to_string(100 + i)}, {"name", "林"}});
    content["dict-tree-species.json"] = many;
    return content;
  }());
  ForestryDictStore::setInstance(&big);
  const ToolResult r = call("search_forestry_dict",
                            Json{{"dict", "tree-species"}, {"keyword", "林"}, {"limit", 500}});
  EXPECT_EQ(r.data["matches"].size(), 100u);
  EXPECT_EQ(r.summary, QStringLiteral("「树种」中匹配「林」100+ 条。"));
  // Without a keyword the default of 30 applies, and `total` still reports all 150 entries.
  const ToolResult listed = call("search_forestry_dict", Json{{"dict", "tree-species"}});
  EXPECT_EQ(listed.data["matches"].size(), 30u);
  EXPECT_EQ(listed.data["total"], 150);
  // `big` is destroyed when this body ends, before TearDown runs, so the shared pointer must leave
  // it here.
  ForestryDictStore::setInstance(&store);
}

TEST_F(ForestryDictTools, SearchWithoutKeywordListsTheFirstEntriesAndTheTotal) {
  // A keyword of spaces counts as none, which switches to listing from the start of the
  // dictionary. The first entry has an empty code and is listed like the others.
  const ToolResult r =
      call("search_forestry_dict", Json{{"dict", "land-type"}, {"keyword", "  "}, {"limit", 3}});
  EXPECT_EQ(r.summary, QStringLiteral("「地类」共 7 条，返回前 3 条。"));
  EXPECT_EQ(r.data["total"], 7);
  EXPECT_EQ(r.data["truncated"], true);
  EXPECT_EQ(codesOf(r.data["matches"]), (QStringList{"", "0110", "0111"}));
  const ToolResult whole = call("search_forestry_dict", Json{{"dict", "slope"}});
  EXPECT_EQ(whole.summary, QStringLiteral("「坡度」共 2 条，返回前 2 条。"));
  EXPECT_EQ(whole.data["truncated"], false);
  EXPECT_EQ(call("search_forestry_dict", Json{{"dict", "x"}}).summary,
            QStringLiteral("未找到代码表或字段「x」。请先查看可用代码表。"));
}

TEST_F(ForestryDictTools, FieldNamesByColumnOrByKeyword) {
  // Given both arguments, the field names win and the keyword is ignored, hence no `matches` in
  // the data. The blank name is not counted, so the result is 1 of 2.
  const ToolResult both =
      call("lookup_field_name", Json{{"fields", {"di_lei", "NOPE", ""}}, {"keyword", "坡度"}});
  EXPECT_EQ(both.summary, QStringLiteral("字段翻译命中 1/2，未命中：NOPE。"));
  EXPECT_EQ(both.data["results"].dump(),
            R"([{"matched":true,"field":"DI_LEI","name":"地类","type":"C","length":4},)"
            R"({"field":"NOPE","matched":false}])");
  EXPECT_FALSE(both.data.contains("matches"));

  const ToolResult all = call("lookup_field_name", Json{{"fields", {"PO_DU"}}});
  EXPECT_EQ(all.summary, QStringLiteral("字段翻译 1/1 全部命中。"));

  const ToolResult slope = call("lookup_field_name", Json{{"keyword", "坡度"}});
  EXPECT_EQ(slope.summary, QStringLiteral("按「坡度」反查到 20 个字段。"));
  EXPECT_EQ(slope.data["matches"].size(), 20u);

  // An empty list counts as no fields, and with no keyword either the call fails.
  const ToolResult neither = call("lookup_field_name", Json{{"fields", Json::array()}});
  EXPECT_EQ(neither.status, ToolExecutionStatus::failure);
  EXPECT_EQ(neither.summary, QStringLiteral("请提供要解释的字段名，或用于反查的中文关键词。"));
}

TEST_F(ForestryDictTools, ReadOnlyPreflightAndTheDigestInThePrompt) {
  for (const char* name : {"list_forestry_dicts", "lookup_forestry_code", "search_forestry_dict",
                           "lookup_field_name"}) {
    // None of these tools may be marked destructive, and their preflight must give the plain read
    // notice even for empty arguments.
    const AgentToolPtr tool = registry.lookup(QString::fromUtf8(name));
    ASSERT_TRUE(tool) << name;
    EXPECT_FALSE(tool->destructive()) << name;
    const QFuture<ToolPreflight> p = tool->preflight(Json::object(), context);
    settle(p);
    EXPECT_EQ(p.result().summary, QStringLiteral("将读取数据。")) << name;
  }
  EXPECT_EQ(AgentPromptSources::current().forestryDigest(), ForestryDictStore::catalogDigest());
}

}  // namespace
