// The conversation's code lists: the JSON form, lenient reading, look-ups through the layer's own
// map and the global one, labels of a column's values, merging and counting.
#include "core/agent/project_codebook.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

using Codes = ProjectCodebook::CodeMap;

// Json::parse throws on malformed text, so a slip in a literal shows up as an exception, not as an
// empty book.
ProjectCodebook book(const char* json) { return ProjectCodebook::fromJson(Json::parse(json)); }

std::string dump(const ProjectCodebook& b) { return b.toJson().dump(); }

TEST(ProjectCodebook, EmptyFormWritesBothMembersAndReadsBackEmpty) {
  EXPECT_EQ(dump(ProjectCodebook()), R"({"fields":{},"layerFields":{}})");
  // Input of the wrong JSON kind reads as an empty book instead of failing, and so does an object
  // with neither member.
  for (const Json& nothing : {Json(), Json(3), Json::array(), Json("x"), Json::object()})
    EXPECT_TRUE(ProjectCodebook::fromJson(nothing).isEmpty()) << nothing.dump();
}

TEST(ProjectCodebook, JsonRoundTripKeepsOrderAndBothParts) {
  // 0111 stands before 0103, so a container that sorts its codes would fail the comparison below.
  const char* text = R"({"fields":{"DI_LEI":{"0111":"水田","0103":"旱地"},"SZ":{"1":"马尾松"}},)"
                     R"("layerFields":{"L1":{"DI_LEI":{"0111":"稻田"}}}})";
  const ProjectCodebook b = book(text);
  EXPECT_EQ(dump(b), Json::parse(text).dump());
  // Two codes in DI_LEI, one in SZ and one under L1 make 4: the total includes the layer entries.
  EXPECT_EQ(b.entryCount(), 4);
  EXPECT_EQ(b.layerEntryCount(), 1);
}

TEST(ProjectCodebook, ReadingDropsWhatIsNotATextPair) {
  // Names, codes and labels are trimmed, and a pair with an empty code, a blank label or null is
  // dropped. A layer needs a non-empty id and at least one column left: L2 loses its numeric label
  // and drops out with it, and L4 holds no object, which leaves L3.
  const ProjectCodebook b = book(R"({
    "fields": {
      "NUM": {"1": 5},
      " DI_LEI ": {" 0111 ": " 水田 ", "": "空", "0102": "  ", "0103": null},
      "  ": {"1": "x"},
      "LIST": [1, 2],
      "DI_LEI": {"0201": "果园"}
    },
    "layerFields": {"": {"A": {"1": "x"}}, "L2": {"A": {"1": 2}}, " L3 ": {"B": {"2": "y"}},
                    "L4": "nope"}
  })");
  // The numeric label goes, and with it its column; a later column of the same trimmed name
  // replaces the earlier one.
  EXPECT_EQ(b.fields().size(), 1);
  EXPECT_EQ(b.fields()[0].first, "DI_LEI");
  EXPECT_EQ(b.fields()[0].second, (Codes{{"0201", QStringLiteral("果园")}}));
  ASSERT_EQ(b.layerFields().size(), 1);
  EXPECT_EQ(b.layerFields()[0].first, "L3");

  const ProjectCodebook trimmed = book(R"({"fields":{" DI_LEI ":{" 0111 ":" 水田 "}}})");
  EXPECT_EQ(dump(trimmed), R"({"fields":{"DI_LEI":{"0111":"水田"}},"layerFields":{}})");
  EXPECT_TRUE(book(R"({"fields":{"NUM":{"1":5}},"layerFields":[]})").isEmpty());
}

// Column names match without regard to case or outer blanks, so di_lei in the layer part and
// DI_LEI in the global part answer the same query. The layer map overrides code by code, not a
// whole column at a time.
TEST(ProjectCodebook, LookupGoesThroughTheLayerMapThenTheGlobalOne) {
  const ProjectCodebook b = book(R"({
    "fields": {"DI_LEI": {"0111": "水田", "2": "全局二"}, "PAD": {" 07 ": "带空格"}},
    "layerFields": {"LayerA": {"di_lei": {"0111": "稻田"}}}
  })");
  struct Case {
    const char* column;
    const char* code;
    std::optional<QString> layer;
    // nullopt stands for no label; reading drops blank labels, so an empty string is not expected
    // here.
    std::optional<QString> want;
  };
  const Case cases[] = {
      {"di_lei", "0111", std::nullopt, QStringLiteral("水田")},
      {" Di_Lei ", " 0111 ", std::nullopt, QStringLiteral("水田")},
      {"DI_LEI", "0111", QStringLiteral("LayerA"), QStringLiteral("稻田")},
      // The layer's column lacks code 2: the global map answers.
      {"DI_LEI", "2", QStringLiteral("LayerA"), QStringLiteral("全局二")},
      // Layer ids match exactly: another case misses the layer map.
      {"DI_LEI", "0111", QStringLiteral("layera"), QStringLiteral("水田")},
      {"DI_LEI", "0111", QStringLiteral("other"), QStringLiteral("水田")},
      // A stored key with blanks around it is found after the exact look-up fails.
      {"pad", "07", std::nullopt, QStringLiteral("带空格")},
      {"DI_LEI", "   ", std::nullopt, std::nullopt},
      {"DI_LEI", "9999", std::nullopt, std::nullopt},
      {"MISSING", "0111", QStringLiteral("LayerA"), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.lookup(c.column, c.code, c.layer), c.want) << c.column << " " << c.code;
  EXPECT_EQ(ProjectCodebook().lookup("DI_LEI", "0111"), std::nullopt);
}

TEST(ProjectCodebook, LabelsForFieldKeepOnlyValuesWithALabel) {
  const ProjectCodebook b = book(R"({"fields":{"DI_LEI":{"0111":"水田","0103":"旱地"}},
                                     "layerFields":{"L":{"DI_LEI":{"0103":"坡地"}}}})");
  using Labels = QList<QPair<QString, QString>>;
  // The blank value and the unknown 9999 are left out, not returned with an empty label.
  EXPECT_EQ(b.labelsForField("di_lei", {"0111", " ", "9999"}),
            (Labels{{"0111", QStringLiteral("水田")}}));
  // " 0103 " is trimmed, and its repeat and the empty value are skipped. The order follows the
  // values asked for. 0103 takes its label from the layer's map, while 0111 falls back to the
  // global one.
  EXPECT_EQ(b.labelsForField("DI_LEI", {" 0103 ", "0111", "0103", ""}, QStringLiteral("L")),
            (Labels{{"0103", QStringLiteral("坡地")}, {"0111", QStringLiteral("水田")}}));
  EXPECT_TRUE(b.labelsForField("OTHER", {"0111"}).isEmpty());
}

// DI_LEI keeps its spelling and position, takes X for 0111 from di_lei and gains 0201 at the end.
// Layer ids are joined without regard to case here, LAYERA into LayerA, although lookup compares
// them exactly. A layer known to the incoming book alone, such as B, is added as it stands.
TEST(ProjectCodebook, MergeOverridesCodesUnderTheFirstSpelling) {
  const ProjectCodebook base = book(R"({"fields":{"DI_LEI":{"0111":"Y","0103":"旱地"}},
                                        "layerFields":{"LayerA":{"SZ":{"1":"松"}}}})");
  const ProjectCodebook incoming = book(R"({"fields":{"di_lei":{"0111":"X","0201":"果园"}},
                                            "layerFields":{"LAYERA":{"sz":{"2":"杉"}},
                                                           "B":{"SZ":{"1":"柏"}}}})");
  const ProjectCodebook merged = base.merge(incoming);
  EXPECT_EQ(dump(merged),
            Json::parse(R"({"fields":{"DI_LEI":{"0111":"X","0103":"旱地","0201":"果园"}},
                            "layerFields":{"LayerA":{"SZ":{"1":"松","2":"杉"}},
                                           "B":{"SZ":{"1":"柏"}}}})")
                .dump());
  // The operands stay as they were.
  EXPECT_EQ(base.lookup("DI_LEI", "0111"), QStringLiteral("Y"));
  // An empty book changes nothing on either side, so a series of merges can start from a default
  // one.
  EXPECT_EQ(dump(base.merge(ProjectCodebook())), dump(base));
  EXPECT_EQ(dump(ProjectCodebook().merge(incoming)), dump(incoming));
}

TEST(ProjectCodebook, CountsGlobalAndPerLayerEntries) {
  const ProjectCodebook b = book(R"({"fields":{"A":{"1":"a","2":"b"}},
                                     "layerFields":{"L1":{"A":{"1":"x"},"B":{"2":"y"}},
                                                    "L2":{"A":{"3":"z"}}}})");
  // Two global codes, two under L1 and one under L2 give 5; the second count takes the three layer
  // entries alone.
  EXPECT_EQ(b.entryCount(), 5);
  EXPECT_EQ(b.layerEntryCount(), 3);
  EXPECT_FALSE(b.isEmpty());
}

}  // namespace
