// The filter, classification and colouring tools on the in-memory map: the mask and filter they
// hand the map, the classes, colours and legend they build, the colours they read, and the
// checks against a fresh snapshot that refuse to report a change the map does not show.
#include "features/agent_tools/filter_classify_tools.h"
#include "features/attributes/forestry_dict_store.h"
#include "filter_tool_map.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;
using filter_classify_tools::_argbToHex;
using filter_classify_tools::_classColor;

namespace {

// One built-in dictionary, for the column "SZ": code 110 is 红松.
class SpeciesDictStore : public ForestryDictStore {
public:
  // Trims and ignores case, so " sz " resolves as well. Any other field has no dictionary, and its
  // codes can get names only from elsewhere.
  std::optional<DictMeta> resolve(const QString& field) override {
    if (field.trimmed().toUpper() != u"SZ") return std::nullopt;
    return DictMeta{QStringLiteral("you-shi-shu-zhong")};
  }
  // Answers with a finished future. An unknown code is an empty optional and not an error, which
  // is the path that code 999 takes in the legend test.
  QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code) override {
    ++lookups;
    if (key == u"you-shi-shu-zhong" && code == u"110")
      return QtFuture::makeReadyFuture(std::optional<DictEntry>(DictEntry{code, "红松"}));
    return QtFuture::makeReadyFuture(std::optional<DictEntry>());
  }
  int lookups = 0;
};

// Makes one single-column record per value and keeps the order, so the position in the list is
// also the feature's index.
QList<AttrMap> rowsOf(const QString& field, const QStringList& values) {
  QList<AttrMap> rows;
  for (const QString& v : values) rows << AttrMap{{field, v}};
  return rows;
}

// Collects the labels in legend order, which makes the order of the classes part of the
// comparison. Each entry must hold a string under "label".
QStringList labelsOf(const Json& legend) {
  QStringList out;
  for (const Json& e : legend) out << fromStd(e["label"].get<std::string>());
  return out;
}

class FilterClassifyTools : public ToolFixture {
protected:
  // Points the tools at the in-memory map and installs the small dictionary. Both are members, so
  // the pointers hold for the length of a test.
  void SetUp() override {
    ToolFixture::SetUp();
    context.bridge = &fmap;
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("s1"));
    ForestryDictStore::setInstance(&dict);
    // 林班 1..6: 地类 乔木林 ×3, 灌木林 ×2, 草地 ×1; 面积 as text with blanks.
    const QStringList kinds{"乔木林", "灌木林", "乔木林", "草地", "乔木林", "灌木林"};
    // Padded text and a non-number are there for the numeric filter: against "> 10", the values
    // 12.5, 30 and 11 pass, while 3, abc and 8 do not.
    const QStringList areas{" 12.5 ", "3", "30", "abc", "8", "11"};
    QList<AttrMap> rows;
    for (int i = 0; i < kinds.size(); ++i)
      rows << AttrMap{{"地类", kinds[i]}, {"面积", areas[i]}, {"LB", QString::number(i + 1)}};
    fmap.addTable("L1", {"地类", "面积", "LB"}, rows);
  }
  // The store instance is global, so it is reset before the dictionary it points to goes away with
  // the fixture.
  void TearDown() override {
    ForestryDictStore::setInstance(nullptr);
    ToolFixture::TearDown();
  }

  // Stands in for the map. It records the last mask, filter, colours and legend it was given, and
  // its ignore flags make it accept a change without showing it.
  FilterToolMap fmap;
  SpeciesDictStore dict;
};

// ---- filter_features / clear_filter -----------------------------------------------------------

TEST_F(FilterClassifyTools, FilterHandsTheMaskAndItsConditionsToTheMapAndConfirmsTheCount) {
  const ToolResult r =
      call("filter_features", Json{{"layer_id", "L1"},
                                   {"conditions",
                                    {Json{{"field", "地类"}, {"op", "="}, {"value", "乔木林"}},
                                     Json{{"field", "面积"}, {"op", ">"}, {"value", "10"}}}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已筛选：显示 2 / 6 个要素。"));
  EXPECT_EQ(r.data, (Json{{"matched", 2}, {"total", 6}}));
  // Both conditions must hold. Area above 10 leaves features 0, 2 and 5, and feature 5 drops out
  // because its 地类 is 灌木林.
  EXPECT_EQ(fmap.lastMask, (QList<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(fmap.lastFilter, Json::array({Json{{"field", "地类"}, {"op", "="}, {"value", "乔木林"}},
                                          Json{{"field", "面积"}, {"op", ">"}, {"value", "10"}}}));
  // The count comes from the map's own layer, so the mask was not merely passed on but also took
  // effect there.
  EXPECT_EQ(fmap.layer("L1")->visibleFeatureCount, 2);
}

TEST_F(FilterClassifyTools, FilterRefusesWhatItCannotUse) {
  struct Case {
    const char* name;
    Json args;
    QString summary;
  };
  // In the last case 树种 appears in two conditions but is reported once, and 地类 is left out of the
  // complaint because the layer has it. The available fields follow in table order.
  const std::vector<Case> cases = {
      {"unknown layer",
       Json{{"layer_id", "nope"},
            {"conditions", {Json{{"field", "地类"}, {"op", "="}, {"value", "x"}}}}},
       QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。")},
      {"no usable condition",
       Json{{"layer_id", "L1"}, {"conditions", {Json{{"field", ""}, {"op", "="}, {"value", "x"}}}}},
       QStringLiteral("未提供有效的筛选条件。")},
      {"missing fields in order of first mention",
       Json{{"layer_id", "L1"},
            {"conditions",
             {Json{{"field", "树种"}, {"op", "="}, {"value", "x"}},
              Json{{"field", "地类"}, {"op", "="}, {"value", "x"}},
              Json{{"field", "郁闭度"}, {"op", ">"}, {"value", "0.5"}},
              Json{{"field", "树种"}, {"op", "!="}, {"value", "y"}}}}},
       QStringLiteral("字段不存在：树种, 郁闭度。可用字段：地类, 面积, LB")},
  };
  for (const Case& c : cases) {
    const ToolResult r = call("filter_features", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.name;
    EXPECT_EQ(r.summary, c.summary) << c.name;
    // An empty mask shows that the tool refused before it handed anything to the map. One filter
    // that got through would also fail the cases after it.
    EXPECT_TRUE(fmap.lastMask.isEmpty()) << c.name;
  }
}

TEST_F(FilterClassifyTools, FilterWithoutMatchesLeavesTheDisplayAlone) {
  // A value other than the full 6, so that a tool which reset the display on no match would be
  // noticed.
  fmap.layer("L1")->visibleFeatureCount = 4;  // an earlier filter
  const ToolResult r =
      call("filter_features",
           Json{{"layer_id", "L1"},
                {"conditions", {Json{{"field", "地类"}, {"op", "="}, {"value", "水田"}}}}});
  // Matching nothing counts as a success with its own message. It is not treated as a failed call,
  // and the earlier filter stays in place.
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("没有要素满足条件，未改变显示。"));
  EXPECT_EQ(r.data, (Json{{"matched", 0}, {"total", 6}}));
  EXPECT_TRUE(fmap.lastMask.isEmpty());
  EXPECT_EQ(fmap.layer("L1")->visibleFeatureCount, 4);
}

TEST_F(FilterClassifyTools, FilterThatTheMapDoesNotShowFailsUnlessEveryFeatureMatches) {
  // The map now swallows the mask, so the snapshot taken afterwards still reports 6 visible
  // features where the condition on 草地 calls for 1.
  fmap.ignoreFilter = true;
  const ToolResult r =
      call("filter_features",
           Json{{"layer_id", "L1"},
                {"conditions", {Json{{"field", "地类"}, {"op", "="}, {"value", "草地"}}}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起筛选操作，但未能确认地图显示已更新。"));
  EXPECT_EQ(r.data, (Json{{"layer_id", "L1"}, {"expected_visible", 1}, {"actual_visible", 6}}));

  // Every feature kept: nothing to compare.
  const ToolResult all =
      call("filter_features",
           Json{{"layer_id", "L1"},
                {"conditions", {Json{{"field", "LB"}, {"op", ">="}, {"value", "1"}}}}});
  // The flag is still set here. LB runs from 1 to 6, so all features match, and a map that shows 6
  // looks the same with or without the filter.
  EXPECT_EQ(all.status, ToolExecutionStatus::success);
  EXPECT_EQ(all.summary, QStringLiteral("已筛选：显示 6 / 6 个要素。"));
}

TEST_F(FilterClassifyTools, ClearFilterConfirmsEveryFeatureShowsAgain) {
  fmap.layer("L1")->visibleFeatureCount = 2;
  ToolResult r = call("clear_filter", Json{{"layer_id", "L1"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已清除筛选。"));
  EXPECT_EQ(r.data, Json::object());

  // Set again because the first call brought the count back to 6. With the flag on, the 2 survives
  // the call and is reported as the visible count.
  fmap.layer("L1")->visibleFeatureCount = 2;
  fmap.ignoreFilter = true;
  r = call("clear_filter", Json{{"layer_id", "L1"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起清除筛选操作，但未能确认地图已恢复全部显示。"));
  EXPECT_EQ(r.data, (Json{{"layer_id", "L1"}, {"visible", 2}, {"total", 6}}));

  r = call("clear_filter", Json{{"layer_id", "nope"}});
  EXPECT_EQ(r.summary, QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。"));
  // Without a bridge the tool has no map to ask and answers with the shared no-map message.
  EXPECT_EQ(callWithoutMap("clear_filter", Json{{"layer_id", "L1"}}).summary, kNoMap);
}

// ---- classify_render ----------------------------------------------------------------------------

TEST_F(FilterClassifyTools, ClassifyColoursEachClassFromThePaletteAndBuildsTheLegend) {
  const ToolResult r = call("classify_render", Json{{"layer_id", "L1"}, {"field", "地类"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已按「地类」分类着色，共 3 类。"));
  const Json legend = Json::array({Json{{"label", "乔木林"}, {"color", "#E6194B"}, {"count", 3}},
                                   Json{{"label", "灌木林"}, {"color", "#3CB44B"}, {"count", 2}},
                                   Json{{"label", "草地"}, {"color", "#4363D8"}, {"count", 1}}});
  // classCount equals the number of legend entries, and the result carries the same legend the map
  // received.
  EXPECT_EQ(r.data, (Json{{"field", "地类"}, {"classCount", 3}, {"legend", legend}}));
  EXPECT_EQ(fmap.lastLegend, legend);
  EXPECT_EQ(fmap.lastClassField, QStringLiteral("地类"));
  // Legend colours are written without alpha, while the colours sent to the map carry CC in front
  // of the same RRGGBB.
  const int a = int(0xCCE6194B), b = int(0xCC3CB44B), c = int(0xCC4363D8);
  // One colour per record in record order: the single 草地 at index 3 gets the third palette colour,
  // the two 灌木林 at 1 and 5 the second.
  EXPECT_EQ(fmap.lastColors, (QList<int>{a, b, a, c, a, b}));
}

TEST_F(FilterClassifyTools, ClassCountIsClampedAndTheRestBecomeOther) {
  // 20 distinct values, value i carried by 40 − i features.
  QStringList values;
  // Counts run from 40 down to 21, 610 features in all. No two values tie, so the order of the
  // classes is fixed: v0 first, v19 last. Equal values also lie side by side, which the index
  // check below relies on.
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 40 - i; ++k) values << QStringLiteral("v%1").arg(i);
  fmap.addTable("L2", {"V"}, rowsOf("V", values));
  struct Case {
    Json maxClasses;
    int classes;
  };
  // 40 is cut to the upper limit of 15, while 0 and -3 are raised to 1. Null stands for leaving
  // the argument out, which gives the default of 12, and 5 is taken as given.
  for (const Case& c : {Case{40, 15}, Case{0, 1}, Case{-3, 1}, Case{nullptr, 12}, Case{5, 5}}) {
    Json args{{"layer_id", "L2"}, {"field", "V"}};
    if (!c.maxClasses.is_null()) args["max_classes"] = c.maxClasses;
    const ToolResult r = call("classify_render", args);
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << c.maxClasses.dump();
    const Json& legend = r.data["legend"];
    // The extra entry is the collective class. It appears in each case here because 20 distinct
    // values exceed even the limit of 15.
    ASSERT_EQ(int(legend.size()), c.classes + 1) << c.maxClasses.dump();
    EXPECT_EQ(r.data["classCount"], c.classes + 1);
    // Sums the named classes so that the rest can be checked against the total. With 5 classes
    // that is 40 + 39 + 38 + 37 + 36 = 190, leaving 420 for 其他.
    int inClasses = 0;
    for (int j = 0; j < c.classes; ++j) {
      EXPECT_EQ(legend[j]["label"], toStd(QStringLiteral("v%1").arg(j)));
      EXPECT_EQ(legend[j]["color"], toStd(_argbToHex(_classColor(j))));
      inClasses += legend[j]["count"].get<int>();
    }
    EXPECT_EQ(
        legend.back(),
        (Json{{"label", "其他"}, {"color", "#9E9E9E"}, {"count", int(values.size()) - inClasses}}));
    // The features of the last class and of the first value beyond it.
    const int firstOther = values.indexOf(QStringLiteral("v%1").arg(c.classes));
    EXPECT_EQ(fmap.lastColors[firstOther], int(0xCC9E9E9E)) << c.maxClasses.dump();
    EXPECT_EQ(fmap.lastColors[0], int(0xCCE6194B));
  }
}

TEST_F(FilterClassifyTools, PaletteRepeatsAfterFifteenClassesWithAlphaCC) {
  EXPECT_EQ(_classColor(0), 0xCCE6194Bu);
  EXPECT_EQ(_classColor(14), 0xCCA9A9A9u);
  // Index 14 is the last palette entry, so 15 starts again at the first.
  EXPECT_EQ(_classColor(15), _classColor(0));
  // The alpha byte is dropped, and the second value shows that leading zeros are kept, so the text
  // has six digits.
  EXPECT_EQ(_argbToHex(0x80FFAA01), QStringLiteral("#FFAA01"));
  EXPECT_EQ(_argbToHex(0xCC000075), QStringLiteral("#000075"));
}

TEST_F(FilterClassifyTools, LegendLabelsTheEmptyValueAndNamesCodesFromCodebookAndDictionary) {
  QList<AttrMap> rows;
  for (const char* sz : {"110", "110", "", "999", "220"}) rows << AttrMap{{"SZ", sz}};
  rows << AttrMap{};  // a missing value counts as the empty one
  fmap.addTable("L3", {"SZ"}, rows);
  // The dictionary knows just code 110. The project codebook adds a name for 220, so each source
  // has to supply one label, and 999 is left without any.
  context.session->mergeCodebook(
      ProjectCodebook::fromJson(Json{{"fields", {{"SZ", {{"220", "杉木"}}}}}}));

  const ToolResult r = call("classify_render", Json{{"layer_id", "L3"}, {"field", "SZ"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  const Json& legend = r.data["legend"];
  ASSERT_EQ(legend.size(), 4u);
  EXPECT_EQ(legend[0],
            (Json{{"label", "红松"}, {"code", "110"}, {"color", "#E6194B"}, {"count", 2}}));
  // The count of 2 joins the record with empty text and the one without the field at all. The
  // placeholder label brings no "code" with it.
  EXPECT_EQ(legend[1], (Json{{"label", "(空)"}, {"color", "#3CB44B"}, {"count", 2}}));
  // Not in the dictionary: the code itself, no "code".
  EXPECT_EQ(legend[2], (Json{{"label", "999"}, {"color", "#4363D8"}, {"count", 1}}));
  // A name from the codebook is treated like one from the dictionary: the label is replaced and
  // the raw value moves to "code".
  EXPECT_EQ(legend[3],
            (Json{{"label", "杉木"}, {"code", "220"}, {"color", "#F58231"}, {"count", 1}}));
  EXPECT_FALSE(r.data.contains("label_warning"));
}

TEST_F(FilterClassifyTools, LandUseCodesTakeTheirPairedNamesOrWarn) {
  struct Case {
    const char* name;
    QStringList fields;
    QList<AttrMap> rows;
    QStringList labels;
    // Empty means that no warning is expected and that the names replace the codes.
    std::optional<QString> warning;
  };
  // A DLMC of one blank counts as empty in the second case. In the third, the column is found
  // despite its lower case, and code 031 comes with two names, one record each, of which the first
  // in record order is expected as the label.
  const std::vector<Case> cases = {
      {"no DLMC field",
       {"DLBM"},
       {AttrMap{{"DLBM", "031"}}, AttrMap{{"DLBM", "031"}}, AttrMap{{"DLBM", "0101"}}},
       {"031", "0101"},
       QStringLiteral("当前图层缺少 DLMC 地类名称字段，结果暂按 DLBM 代码显示")},
      {"empty DLMC names",
       {"DLBM", "DLMC"},
       {AttrMap{{"DLBM", "031"}, {"DLMC", " "}}, AttrMap{{"DLBM", "0101"}, {"DLMC", ""}}},
       {"031", "0101"},
       QStringLiteral("当前图层的 DLMC 地类名称为空或无法匹配，结果暂按 DLBM 代码显示")},
      {"paired names",
       {"DLBM", "dlmc"},
       {AttrMap{{"DLBM", "031"}, {"dlmc", "乔木林地"}}, AttrMap{{"DLBM", "031"}, {"dlmc", "x"}},
        AttrMap{{"DLBM", "0101"}, {"dlmc", "水田"}}},
       {"乔木林地", "水田"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a table of its own, with the case name as layer id, so the cases share no
    // records.
    fmap.addTable(c.name, c.fields, c.rows);
    const ToolResult r =
        call("classify_render", Json{{"layer_id", toStd(c.name)}, {"field", "DLBM"}});
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << c.name;
    EXPECT_EQ(labelsOf(r.data["legend"]), c.labels) << c.name;
    if (c.warning) {
      EXPECT_EQ(r.data["label_warning"], toStd(*c.warning)) << c.name;
      // The warning reaches both the data and the summary, where it follows the usual sentence and
      // gets its own full stop.
      EXPECT_EQ(r.summary, QStringLiteral("已按「DLBM」分类着色，共 2 类。") + *c.warning +
                               QStringLiteral("。"))
          << c.name;
    } else {
      EXPECT_FALSE(r.data.contains("label_warning")) << c.name;
      EXPECT_EQ(r.data["legend"][0]["code"], "031");
    }
  }
}

TEST_F(FilterClassifyTools, ClassifyRefusesAndChecksTheMap) {
  ToolResult r = call("classify_render", Json{{"layer_id", "L1"}, {"field", "树种"}});
  EXPECT_EQ(r.summary, QStringLiteral("字段不存在：\"树种\"。可用字段：地类, 面积, LB"));
  r = call("classify_render", Json{{"layer_id", "nope"}, {"field", "地类"}});
  EXPECT_EQ(r.summary, QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。"));
  // The field exists but there is not a single record, so there is no value from which to build a
  // class.
  fmap.addTable("E", {"V"}, {});
  r = call("classify_render", Json{{"layer_id", "E"}, {"field", "V"}});
  EXPECT_EQ(r.summary, QStringLiteral("该字段无可用取值。"));

  // The map holds more features than rows: the colours do not fit.
  fmap.layer("L1")->featureCount = 7;
  r = call("classify_render", Json{{"layer_id", "L1"}, {"field", "地类"}});
  EXPECT_EQ(r.summary, QStringLiteral("应用分类着色失败（图层不存在或要素数不匹配）。"));
  fmap.layer("L1")->featureCount = 6;

  fmap.ignoreClassification = true;
  // The earlier field gives the check something to find: the map ignores the new classification,
  // and LB is reported as the actual field next to the expected one.
  fmap.layer("L1")->classifiedBy = QStringLiteral("LB");
  r = call("classify_render", Json{{"layer_id", "L1"}, {"field", "地类"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起分类着色操作，但未能确认图层着色已更新。"));
  EXPECT_EQ(r.data, (Json{{"layer_id", "L1"}, {"expected_field", "地类"}, {"actual_field", "LB"}}));
}

TEST_F(FilterClassifyTools, ClearClassificationConfirmsTheFieldIsGone) {
  // Classifies first, so that there is a field to remove and its absence afterwards proves
  // something.
  ASSERT_EQ(call("classify_render", Json{{"layer_id", "L1"}, {"field", "地类"}}).status,
            ToolExecutionStatus::success);
  ToolResult r = call("clear_classification", Json{{"layer_id", "L1"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已清除分类着色。"));
  EXPECT_FALSE(fmap.layer("L1")->classifiedBy);

  // The first call removed the field, so it is put back by hand. With the flag set, the map keeps
  // it, and the tool must report the leftover field and not a success.
  fmap.layer("L1")->classifiedBy = QStringLiteral("地类");
  fmap.ignoreClassification = true;
  r = call("clear_classification", Json{{"layer_id", "L1"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起清除分类着色操作，但未能确认图层已恢复单色。"));
  EXPECT_EQ(r.data, (Json{{"layer_id", "L1"}, {"actual_field", "地类"}}));
  EXPECT_EQ(call("clear_classification", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("找不到 id 为 \"nope\" 的矢量图层。"));
}

// ---- set_feature_colors -------------------------------------------------------------------------

TEST(SetFeatureColorsParse, ReadsSixAndEightDigitsAndOpacity) {
  struct Case {
    const char* text;
    // An empty opacity leaves the alpha to the text. That differs from 1.0, which overrides
    // whatever alpha the text carries.
    std::optional<double> opacity;
    std::optional<quint32> argb;
  };
  // Opacity wins over the alpha digits: "#80FF0000" with 1.0 turns opaque. It is clamped to 0..1,
  // so 2.0 gives FF and -1.0 gives 00. Blanks, one "#" and "0x" in either case are stripped.
  // "+12345" has six characters but is refused, since a sign is not a hex digit.
  const std::vector<Case> cases = {
      {"#80FF0000", 1.0, 0xFFFF0000}, {"#FF0000", 0.5, 0x80FF0000},
      {"#FF0000", {}, 0xFFFF0000},    {"#80FF0000", {}, 0x80FF0000},
      {" 0x00ff00 ", {}, 0xFF00FF00}, {"#0X11223344", {}, 0x11223344},
      {"#FF0000", 2.0, 0xFFFF0000},   {"#FF0000", -1.0, 0x00FF0000},
      {"12345", {}, std::nullopt},    {"ZZZZZZ", {}, std::nullopt},
      {"#F00", {}, std::nullopt},     {"##FF0000", {}, std::nullopt},
      {"+12345", {}, std::nullopt},   {"", {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SetFeatureColorsTool::_parseArgb(QString::fromUtf8(c.text), c.opacity), c.argb)
        << c.text;
}

TEST_F(FilterClassifyTools, FeatureColoursApplyLaterGroupsLastAndAreConfirmed) {
  const ToolResult r =
      call("set_feature_colors",
           Json{{"layer_id", "L1"},
                {"assignments",
                 {Json{{"feature_indices", {1, 3, 2}}, {"color", "#80FF0000"}, {"opacity", 1}},
                  Json{{"feature_indices", {3, 99}}, {"color", "#00FF00"}, {"opacity", 0.5}}}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已给 3 个要素上色。"));
  // Applied counts distinct features: 1, 2 and 3. Index 3 is named twice and 99 lies outside the
  // layer. The colour count is 6 because the uncoloured features are listed too, with the layer's
  // own colour.
  EXPECT_EQ(r.data, (Json{{"layer_id", "L1"},
                          {"applied", 3},
                          {"verified", true},
                          {"style_mode", "feature_colors"},
                          {"feature_color_count", 6}}));
  const QList<quint32> shown = fmap.ownColors.value("L1");
  // The group's opacity of 1 replaces the alpha 80 in its text.
  EXPECT_EQ(shown[1], 0xFFFF0000u);
  EXPECT_EQ(shown[2], 0xFFFF0000u);
  // Feature 3 is in both groups and takes the later one, with alpha 80 from opacity 0.5.
  EXPECT_EQ(shown[3], 0x8000FF00u);
  EXPECT_EQ(shown[0], 0xFF3388FFu);

  // Colours add up; clearing the classification removes them.
  ASSERT_EQ(call("set_feature_colors",
                 Json{{"layer_id", "L1"},
                      {"assignments", {Json{{"feature_indices", {0}}, {"color", "112233"}}}}})
                .status,
            ToolExecutionStatus::success);
  EXPECT_EQ(fmap.ownColors.value("L1")[0], 0xFF112233u);
  // The second call named feature 0 alone, so the red from the first call must still be there.
  EXPECT_EQ(fmap.ownColors.value("L1")[1], 0xFFFF0000u);
  ASSERT_EQ(call("clear_classification", Json{{"layer_id", "L1"}}).status,
            ToolExecutionStatus::success);
  EXPECT_FALSE(fmap.ownColors.contains("L1"));
}

TEST_F(FilterClassifyTools, FeatureColoursReadGroupsLeniently) {
  // What the schema would stop: reals are cut, other entries and incomplete groups skipped.
  const Json args{{"layer_id", "L1"},
                  {"assignments",
                   {Json{{"feature_indices", {2.9, "x", -0.5}}, {"color", "#FF0000"}},
                    Json{{"color", "#0000FF"}}, Json{{"feature_indices", {4}}}, Json("x")}}};
  // Executes the tool directly, because a dispatch through the registry would check the arguments
  // against the schema first.
  const QFuture<ToolResult> f = SetFeatureColorsTool().execute(args, context);
  settle(f);
  ASSERT_EQ(f.result().status, ToolExecutionStatus::success) << f.result().summary.toStdString();
  // 2.9 is cut to 2 and -0.5 to 0, towards zero, which makes two valid indices. The text "x" is
  // skipped without failing the group.
  EXPECT_EQ(f.result().data["applied"], 2);
  const QList<quint32> shown = fmap.ownColors.value("L1");
  EXPECT_EQ(shown[0], 0xFFFF0000u);
  EXPECT_EQ(shown[2], 0xFFFF0000u);
  // Feature 4 was named in a group without a colour, so it keeps the layer's own one.
  EXPECT_EQ(shown[4], 0xFF3388FFu);
}

TEST_F(FilterClassifyTools, FeatureColoursRefuseUnusableInput) {
  struct Case {
    const char* name;
    Json assignments;
    QString summary;
  };
  // The colour is checked before the indices, so ZZZZZZ is reported although its indices are not
  // even a list. A list without numbers differs from one whose numbers miss the layer: 6 is one
  // past the last index, and 1e12 does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {"empty", Json::array(), QStringLiteral("assignments 为空或格式不正确。")},
      {"not a list", Json("x"), QStringLiteral("assignments 为空或格式不正确。")},
      {"five digits", Json::array({Json{{"feature_indices", {0}}, {"color", "12345"}}}),
       QStringLiteral("颜色格式无效：12345（用 #RRGGBB 或 #AARRGGBB）。")},
      {"not hex, even without indices",
       Json::array({Json{{"feature_indices", "0"}, {"color", "ZZZZZZ"}}}),
       QStringLiteral("颜色格式无效：ZZZZZZ（用 #RRGGBB 或 #AARRGGBB）。")},
      {"no index", Json::array({Json{{"feature_indices", {"a"}}, {"color", "#FF0000"}}}),
       QStringLiteral("没有有效的要素序号。")},
      {"out of range",
       Json::array({Json{{"feature_indices", {6, -1, 1e12}}, {"color", "#FF0000"}}}),
       QStringLiteral("上色失败：图层不存在或序号越界。")},
  };
  for (const Case& c : cases) {
    Json args{{"layer_id", "L1"}};
    args["assignments"] = c.assignments;
    // The schema check would stop some of these first; the tool's own checks are tested here.
    const QFuture<ToolResult> f = SetFeatureColorsTool().execute(args, context);
    settle(f);
    EXPECT_EQ(f.result().status, ToolExecutionStatus::failure) << c.name;
    EXPECT_EQ(f.result().summary, c.summary) << c.name;
  }
  // Checked once after the loop, as a colour from any of the cases would still be on the layer
  // here.
  EXPECT_FALSE(fmap.ownColors.contains("L1"));
}

TEST_F(FilterClassifyTools, FeatureColoursTheMapDoesNotShowFail) {
  fmap.ignoreFeatureColors = true;
  const ToolResult r =
      call("set_feature_colors",
           Json{{"layer_id", "L1"},
                {"assignments", {Json{{"feature_indices", {0, 1}}, {"color", "#FF0000"}}}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起要素上色操作，但未能确认地图样式状态已更新。"));
  // Only a lower bound is expected, since a layer may already hold colours from earlier calls.
  EXPECT_EQ(r.data["expected_colored_count_at_least"], 2);
  // The map kept its single-colour style, and this is what gives the ignored change away.
  EXPECT_EQ(r.data["actual_style_mode"], "single");
}

}  // namespace
