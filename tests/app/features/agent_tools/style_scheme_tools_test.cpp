// Saving a layer's filter and class colours as a named scheme and putting it onto another
// layer, on the map view's own bridge: the filter tree, the missing fields, the colours each
// feature ends with, and a scheme made from a translated classification.
#include "features/agent_tools/style_scheme_tools.h"
#include "core/agent/style_scheme_store.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"

#include <QTemporaryDir>

using namespace terrakit;
using namespace terrakit::test;
using namespace terrakit::style_scheme_tools;

namespace {

class StyleSchemeTools : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    ASSERT_TRUE(dir.isValid());
    // The tools reach the store through this process-wide pointer. It refers to a member of the
    // fixture, so the tear-down clears it before the member is destroyed.
    StyleSchemeStore::setInstance(&store);
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    // Tools therefore act on the view's real bridge, and their effect can be read directly from
    // the layer objects.
    context.bridge = &state().agentBridge();
  }
  void TearDown() override {
    StyleSchemeStore::setInstance(nullptr);
    MapViewFixture::TearDown();
  }

  // One small box per record, along the parallel 30°N.
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QStringList& fields,
                                     const QList<AttrMap>& rows) {
    // Each box is 0.0005 degrees wide and starts 0.001 degrees after the last, so neighbours never
    // touch. Box i belongs to record i, and masks and colours are later compared in that same
    // order.
    std::vector<LngLatFeature> boxes;
    for (int i = 0; i < rows.size(); ++i)
      boxes.push_back({boxRing(117 + i * 0.001, 30, 117.0005 + i * 0.001, 30.0005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(boxes, QStringLiteral("Polygon")));
    // The field list is set apart from the records, so a layer can have a field, such as X in the
    // first test, for which no record holds a value.
    data->fieldNames = fields;
    data->attrs = rows;
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  ToolResult call(const QString& name, const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    settle(f);
    return f.result();
  }
  AgentBridgePart& bridge() { return state().agentBridge(); }
  // Writes straight to the store, past the saving tool. This allows schemes that the tool would
  // not produce, such as an empty one or one keyed by labels.
  void saveScheme(const StyleScheme& scheme) {
    QFuture<void> f = store.save(scheme);
    settle(f);
    f.waitForFinished();
  }

  // Must stay above the store, whose function asks this directory for its path, so that the
  // directory outlives the store.
  QTemporaryDir dir;
  StyleSchemeStore store{[this] { return dir.path(); }};
  ToolRegistry registry;
  ToolContext context;
};

// The numbers are kept as text, so a condition such as MJ > 5 has to compare them as numbers: 12,
// 8 and 20 pass and 3 does not, although "12" sorts before "5". The last row has an empty TZ and
// falls into the class (空).
QList<AttrMap> speciesRows() {
  return {{{"TZ", "杉木"}, {"MJ", "12"}},
          {{"TZ", "马尾松"}, {"MJ", "3"}},
          {{"TZ", "杉木"}, {"MJ", "8"}},
          {{"TZ", ""}, {"MJ", "20"}}};
}

TEST_F(StyleSchemeTools, SavesAndReappliesFilterAndColours) {
  auto source = addLayer("a", {"TZ", "MJ"}, speciesRows());
  auto target = addLayer("b", {"TZ", "MJ", "X"}, speciesRows());
  // The mask is handed over ready made together with the conditions it came from. The scheme
  // stores the conditions, which is why they can be evaluated again on another layer.
  ASSERT_TRUE(
      bridge().applyFilter("a", {true, false, true, true},
                           Json::array({Json{{"field", "MJ"}, {"op", ">"}, {"value", "5"}}})));
  // One colour per feature, in record order, with CC as the opacity byte in front of the legend's
  // six digits. The legend counts 2, 1 and 1 add up to the four features.
  ASSERT_TRUE(bridge().applyClassification(
      "a", {int(0xCCE6194B), int(0xCC3CB44B), int(0xCCE6194B), int(0xCC4363D8)}, "TZ",
      Json::parse(R"([{"label":"杉木","color":"#E6194B","count":2},)"
                  R"({"label":"马尾松","color":"#3CB44B","count":1},)"
                  R"j({"label":"(空)","color":"#4363D8","count":1}])j")));

  EXPECT_EQ(call("save_style_filter", Json{{"layer_id", "a"}, {"name", "  "}}).summary,
            QStringLiteral("请提供方案名称。"));
  // Has to come before the scheme is applied to this layer, since afterwards it would have
  // something to save.
  EXPECT_EQ(call("save_style_filter", Json{{"layer_id", "b"}, {"name", "x"}}).summary,
            QStringLiteral("该图层当前没有筛选或分类着色可保存。"));
  // The blanks around the name are removed on saving, but the lookup further down does not trim,
  // so the same name with a leading blank is not found.
  const ToolResult saved = call("save_style_filter", Json{{"layer_id", "a"}, {"name", " 树种 "}});
  EXPECT_EQ(saved.summary, QStringLiteral("已保存方案「树种」。"));
  EXPECT_EQ(saved.data, (Json{{"hasFilter", true}, {"hasClassify", true}}));

  const ToolResult applied = call("apply_style_filter", Json{{"name", "树种"}, {"layer_id", "b"}});
  EXPECT_EQ(applied.status, ToolExecutionStatus::success) << applied.summary.toStdString();
  // Three features pass the filter and three classes are coloured, the class for empty values
  // included.
  EXPECT_EQ(applied.summary, QStringLiteral("已套用方案「树种」：筛选(3 个)，配色(3 类)。"));
  EXPECT_EQ(*target->filterMask, (QList<bool>{true, false, true, true}));
  // Equal colours in every place show that the scheme found the same class for each record, not
  // merely that the legend was copied.
  EXPECT_EQ(*target->featureColors, *source->featureColors);
  EXPECT_EQ(target->classification->classes, source->classification->classes);

  // Exact names only; the list shows it.
  EXPECT_EQ(call("apply_style_filter", Json{{"name", " 树种"}, {"layer_id", "b"}}).summary,
            QStringLiteral("找不到名为「 树种」的方案。"));
  const ToolResult list = call("list_style_filters", Json::object());
  EXPECT_EQ(list.summary, QStringLiteral("共 1 个已保存方案。"));
  EXPECT_EQ(list.data["schemes"],
            Json::array({Json{{"name", "树种"}, {"hasFilter", true}, {"classifyField", "TZ"}}}));
}

TEST_F(StyleSchemeTools, ATranslatedClassificationColoursTheSameFeaturesAgain) {
  // classify_render names DLBM codes by the paired DLMC field and keeps each code in its legend.
  const QList<AttrMap> rows = {{{"DLBM", "0301"}, {"DLMC", "乔木林地"}},
                               {{"DLBM", "0103"}, {"DLMC", "旱地"}},
                               {{"DLBM", "0301"}, {"DLMC", "乔木林地"}},
                               {{"DLBM", "9999"}, {"DLMC", "x"}}};
  auto source = addLayer("a", {"DLBM", "DLMC"}, rows);
  auto copy = addLayer("b", {"DLBM", "DLMC"}, rows);
  // The last record has the code 9999, which the legend does not list, so it carries the grey
  // 9E9E9E. Applying the scheme must give it that grey again.
  ASSERT_TRUE(bridge().applyClassification(
      "a", {int(0xCCE6194B), int(0xCC3CB44B), int(0xCCE6194B), int(0xCC9E9E9E)}, "DLBM",
      Json::parse(R"([{"label":"乔木林地","code":"0301","color":"#E6194B","count":2},)"
                  R"({"label":"旱地","code":"0103","color":"#3CB44B","count":1}])")));
  // No filter was set on this layer, so the scheme holds the colours alone and the later summary
  // mentions no filter.
  ASSERT_EQ(call("save_style_filter", Json{{"layer_id", "a"}, {"name", "地类"}}).data,
            (Json{{"hasFilter", false}, {"hasClassify", true}}));

  const ToolResult applied = call("apply_style_filter", Json{{"name", "地类"}, {"layer_id", "b"}});
  EXPECT_EQ(applied.summary, QStringLiteral("已套用方案「地类」：配色(2 类)。"));
  // The field holds 0301 while the label says 乔木林地, so the colours can only agree if the saved
  // scheme still leads from the code to its class.
  EXPECT_EQ(*copy->featureColors, *source->featureColors);
  EXPECT_EQ(copy->classification->classes, source->classification->classes);
}

TEST_F(StyleSchemeTools, AnOlderSchemeKeyedByLabelsStillFindsItsFeatures) {
  auto layer =
      addLayer("b", {"DLBM", "DLMC"},
               {{{"DLBM", "0301"}, {"DLMC", "乔木林地"}}, {{"DLBM", "0103"}, {"DLMC", "旱地"}}});
  StyleScheme old;
  old.name = "旧";
  old.classifyField = "DLBM";
  // The keys are names, while DLBM holds 0301 and 0103, so no key equals a value of the
  // classifying field. The colours have to be found through the name belonging to each code.
  old.valueColors = StyleValueMap{{"乔木林地", "#E6194B"}, {"旱地", "#3CB44B"}};
  saveScheme(old);
  const ToolResult applied = call("apply_style_filter", Json{{"name", "旧"}, {"layer_id", "b"}});
  EXPECT_EQ(applied.status, ToolExecutionStatus::success);
  EXPECT_EQ(*layer->featureColors, (QList<int>{int(0xCCE6194B), int(0xCC3CB44B)}));
}

TEST_F(StyleSchemeTools, ApplyRefusesWhatTheLayerCannotTake) {
  auto layer = addLayer("b", {"TZ", "MJ"}, speciesRows());
  StyleScheme advanced;
  advanced.name = "高级";
  // One missing field sits in the top conditions and the other in a nested group. Both must appear
  // in the message, so the search for fields has to go down the whole tree.
  advanced.filter = QList<Json>{Json{
      {"advanced",
       {{"logic", "or"},
        {"conditions", Json::array({Json{{"field", "GRADE"}, {"op", "="}, {"value", "1"}}})},
        {"groups",
         Json::array(
             {Json{{"conditions",
                    Json::array({Json{{"field", "OWNER"}, {"op", "="}, {"value", "x"}}})}}})}}}}};
  saveScheme(advanced);
  EXPECT_EQ(call("apply_style_filter", Json{{"name", "高级"}, {"layer_id", "b"}}).summary,
            QStringLiteral("该图层缺少方案所需字段：GRADE, OWNER"));
  // The refusal comes before any change, so the layer still has no mask at all.
  EXPECT_FALSE(layer->filterMask);

  StyleScheme none;
  none.name = "无";
  // No record has an MJ above 100. That is a valid outcome and not an error: the layer gets a mask
  // of four false entries, which is different from having no mask.
  none.filter = QList<Json>{Json{{"field", "MJ"}, {"op", ">"}, {"value", "100"}}};
  saveScheme(none);
  EXPECT_EQ(call("apply_style_filter", Json{{"name", "无"}, {"layer_id", "b"}}).summary,
            QStringLiteral("已套用方案「无」：筛选(0 个)。"));
  EXPECT_EQ(*layer->filterMask, QList<bool>(4, false));

  StyleScheme classify;
  classify.name = "类";
  // The classifying field is checked as well as the filter's fields, and it has a message of its
  // own.
  classify.classifyField = "LZ";
  classify.valueColors = StyleValueMap{{"a", "#FF0000"}};
  saveScheme(classify);
  EXPECT_EQ(call("apply_style_filter", Json{{"name", "类"}, {"layer_id", "b"}}).summary,
            QStringLiteral("该图层没有分类字段「LZ」。"));
  StyleScheme empty;
  empty.name = "空";
  saveScheme(empty);
  EXPECT_EQ(call("apply_style_filter", Json{{"name", "空"}, {"layer_id", "b"}}).summary,
            QStringLiteral("方案「空」内容为空。"));
  // The scheme is empty and the layer is unknown, and the answer is about the layer, so the layer
  // is looked up before the scheme's content is judged.
  EXPECT_EQ(call("apply_style_filter", Json{{"name", "空"}, {"layer_id", "zz"}}).summary,
            QStringLiteral("找不到 id 为 \"zz\" 的矢量图层。"));
}

TEST_F(StyleSchemeTools, ColoursReadFromTheSavedTexts) {
  auto layer = addLayer("b", {"TZ", "MJ"}, speciesRows());
  StyleScheme s;
  s.name = "色";
  s.classifyField = "TZ";
  // Three forms of colour text. Six digits get the opacity CC, five digits cannot be read and give
  // the grey CC9E9E9E, and eight digits without the hash sign keep their own opacity, 80 here.
  s.valueColors = StyleValueMap{{"杉木", "#E6194B"}, {"马尾松", "#3CB44"}, {"(空)", "80112233"}};
  saveScheme(s);
  ASSERT_EQ(call("apply_style_filter", Json{{"name", "色"}, {"layer_id", "b"}}).status,
            ToolExecutionStatus::success);
  EXPECT_EQ(*layer->featureColors,
            (QList<int>{int(0xCCE6194B), int(0xCC9E9E9E), int(0xCCE6194B), int(0x80112233)}));
}

TEST_F(StyleSchemeTools, AppliesToEveryFeatureOfALayerOpenedWithoutItsRecords) {
  auto layer = addLayer("b", {"TZ", "MJ"}, speciesRows());
  // Called once the layer is complete, so the filter and colours cannot rely on records already
  // held in memory. The results below still need one entry for each of the four features.
  makeLazy(layer);
  StyleScheme s;
  s.name = "大图层";
  s.filter = QList<Json>{Json{{"field", "MJ"}, {"op", ">"}, {"value", "5"}}};
  s.classifyField = "TZ";
  // There is no entry for an empty TZ, so the fourth feature passes the filter with 20 but is
  // coloured grey.
  s.valueColors = StyleValueMap{{"杉木", "#E6194B"}, {"马尾松", "#3CB44B"}};
  saveScheme(s);
  const ToolResult applied =
      call("apply_style_filter", Json{{"name", "大图层"}, {"layer_id", "b"}});
  ASSERT_EQ(applied.status, ToolExecutionStatus::success) << applied.summary.toStdString();
  EXPECT_EQ(*layer->filterMask, (QList<bool>{true, false, true, true}));
  EXPECT_EQ(*layer->featureColors,
            (QList<int>{int(0xCCE6194B), int(0xCC3CB44B), int(0xCCE6194B), int(0xCC9E9E9E)}));
}

TEST(StyleSchemeQueryTree, ReadsSavedFiltersLeniently) {
  // Blanks around the text and lower case letters are accepted. Six digits are completed with CC,
  // while eight digits are taken as they stand.
  EXPECT_EQ(_hexToArgb(" #00ff00 "), 0xCC00FF00u);
  EXPECT_EQ(_hexToArgb("#80FF0000"), 0x80FF0000u);
  // A wrong length, a letter outside the hexadecimal digits, an empty text, a second hash sign and
  // a colour name all end in the same grey instead of an error.
  for (const char* bad : {"#12345", "#GG0000", "", "##00FF00", "red"})
    EXPECT_EQ(_hexToArgb(bad), 0xCC9E9E9Eu) << bad;

  // A tree nested deeper than 8 levels: the deepest group matches every row.
  Json node{{"conditions", Json::array({Json{{"field", "a"}, {"op", "="}, {"value", "never"}}})}};
  // Nine wrappers push the condition past the limit of eight. It asks for "never" while the row
  // holds "x", so a match can only mean that the condition was cut off.
  for (int i = 0; i < 9; ++i) node = Json{{"logic", "and"}, {"groups", Json::array({node})}};
  const _QueryNode deep = _QueryNode::fromSpec({Json{{"advanced", node}}});
  EXPECT_TRUE(deep.test(AttrMap{{"a", "x"}}));

  // "or" joins by OR, anything else by AND; incomplete conditions drop out, an empty field stays.
  const _QueryNode orNode = _QueryNode::_parseNode(
      Json{{"logic", "or"},
           {"conditions", Json::array({Json{{"field", "a"}, {"op", "="}, {"value", 1}},
                                       Json{{"field", "b"}, {"op", "="}},
                                       Json{{"field", ""}, {"op", "="}, {"value", ""}}})}});
  EXPECT_FALSE(orNode.isAnd);
  // Of the three conditions the one on b has no value and is dropped, which leaves two.
  EXPECT_EQ(orNode.conditions.size(), 2);
  EXPECT_TRUE(orNode.test(AttrMap{{"a", "1.0"}}));
  EXPECT_EQ(_QueryNode::_parseNode(Json{{"logic", "XOR"}}).isAnd, true);
  // The dropped condition contributes no field either, while the empty name is still reported.
  EXPECT_EQ(orNode.collectFields(), (QStringList{"a", ""}));
  // A plain list without the advanced key is joined by AND. With b at 3 both conditions hold; with
  // b at 1 the second fails and so does the whole row.
  const _QueryNode plain = _QueryNode::fromSpec({Json{{"field", "a"}, {"op", "="}, {"value", "1"}},
                                                 Json{{"field", "b"}, {"op", ">"}, {"value", 2}}});
  EXPECT_TRUE(plain.isAnd);
  EXPECT_TRUE(plain.test(AttrMap{{"a", "1"}, {"b", "3"}}));
  EXPECT_FALSE(plain.test(AttrMap{{"a", "1"}, {"b", "1"}}));
}

}  // namespace
