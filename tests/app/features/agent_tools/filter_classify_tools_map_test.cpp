// The filter, classification, colouring and export tools on the map view's own bridge: what they
// leave on the layer (mask and filter, per-feature colours and legend), the snapshot that
// confirms it, and the file that holds what the filter shows.
#include "core/platform/platform_services.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Resolves no field to a dictionary, so the class names these tests expect can come from nowhere
// but the layer's own DLMC column.
class NoDictStore : public ForestryDictStore {
public:
  std::optional<DictMeta> resolve(const QString&) override { return std::nullopt; }
};

// The save dialog answers the path a test sets.
class FakePicker : public FilePickerService {
public:
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return savePath;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }

  // Handed back as it stands by saveFile(). It stays empty until a test fills it, so a test that
  // exports has to set it before the call.
  std::optional<QString> savePath;
};

class FilterClassifyToolsOnTheMap : public MapViewFixture {
protected:
  // The base fixture runs first because state(), used below for the bridge and the layer list,
  // belongs to it. The tools are provided before the registry is built.
  void SetUp() override {
    MapViewFixture::SetUp();
    // The store and the picker are registered as plain pointers to members of this fixture.
    // TearDown() has to withdraw both before the members are destroyed.
    ForestryDictStore::setInstance(&dict);
    PlatformServices::instance().registerFilePicker(&picker);
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &state().agentBridge();
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("s1"));
    // Grants the export permission at once with a finished future, so export_filtered runs through
    // without a user to ask.
    context.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
    // Five boxes along 30°N: DLBM 031, 0101, 031, 031, 0101 with their DLMC names.
    std::vector<LngLatFeature> boxes;
    // Box i starts at 117 + i * 0.001 and is 0.0005 wide: box 0 ends at 117.0005 and box 1 starts
    // at 117.001, so neighbours never touch.
    for (int i = 0; i < 5; ++i)
      boxes.push_back({boxRing(117 + i * 0.001, 30, 117.0005 + i * 0.001, 30.0005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(boxes, QStringLiteral("Polygon")));
    data->fieldNames = {QStringLiteral("DLBM"), QStringLiteral("DLMC")};
    const QStringList codes{"031", "0101", "031", "031", "0101"};
    // Records are appended in the order of the boxes, so record i belongs to feature i. The name
    // follows from the code, which keeps each DLBM paired with a single DLMC.
    for (const QString& code : codes)
      data->attrs << AttrMap{{"DLBM", code}, {"DLMC", code == u"031" ? "乔木林地" : "水田"}};
    layer = std::make_shared<MapLayer>("L1", QStringLiteral("地类图斑"), QColor(Qt::red), data);
    // The map and the fixture share this one layer object, which lets the tests read what a tool
    // left behind straight from the member.
    state().layers().insertOnTop(LRef::vector(layer));
  }
  // Undoes the registrations while the picker and the store still exist, and only then takes down
  // the map view.
  void TearDown() override {
    PlatformServices::instance().forget(&picker);
    ForestryDictStore::setInstance(nullptr);
    MapViewFixture::TearDown();
  }

  // Goes through the registry by tool name, as opposed to calling a tool class directly, and lets
  // settle() bring the future to its end before the result is read.
  ToolResult call(const QString& name, const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    settle(f);
    return f.result();
  }

  NoDictStore dict;
  FakePicker picker;
  ToolRegistry registry;
  ToolContext context;
  std::shared_ptr<MapLayer> layer;
};

TEST_F(FilterClassifyToolsOnTheMap, ClassificationColoursReachTheFeaturesWithTheirLegend) {
  const ToolResult r = call("classify_render", Json{{"layer_id", "L1"}, {"field", "DLBM"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已按「DLBM」分类着色，共 2 类。"));
  // Alpha CC in front of the legend's RRGGBB. The layer keeps its colours as int, and these values
  // exceed the positive int range, hence the casts.
  const int forest = int(0xCCE6194B), paddy = int(0xCC3CB44B);
  ASSERT_TRUE(layer->featureColors);
  // Codes 031, 0101, 031, 031, 0101 turn into one colour per feature in the same order. The
  // assertion before it guards the dereference.
  EXPECT_EQ(*layer->featureColors, (QList<int>{forest, paddy, forest, forest, paddy}));
  ASSERT_TRUE(layer->classification);
  EXPECT_EQ(layer->classification->field, QStringLiteral("DLBM"));
  ASSERT_EQ(layer->classification->classes.size(), 2);
  EXPECT_EQ(layer->classification->classes[0].label, QStringLiteral("乔木林地"));
  EXPECT_EQ(layer->classification->classes[0].colorText, QStringLiteral("#E6194B"));
  // The label comes from DLMC while the raw DLBM value stays available as "code". The count of 2
  // stands for features 1 and 4.
  EXPECT_EQ(r.data["legend"][1],
            (Json{{"label", "水田"}, {"code", "0101"}, {"color", "#3CB44B"}, {"count", 2}}));

  // Feature colours replace the classification and add up over the layer's own colours.
  ASSERT_EQ(call("set_feature_colors",
                 Json{{"layer_id", "L1"},
                      {"assignments",
                       {Json{{"feature_indices", {1}}, {"color", "#FF0000"}, {"opacity", 0.5}}}}})
                .status,
            ToolExecutionStatus::success);
  EXPECT_FALSE(layer->classification);
  // Opacity 0.5 gives alpha 0x80, as 0.5 * 255 rounds to 128. Just feature 1 changes; the other
  // four keep the class colours even though the classification itself is gone.
  EXPECT_EQ(*layer->featureColors, (QList<int>{forest, int(0x80FF0000), forest, forest, paddy}));

  // No classification is left at this point, yet the tool still succeeds and removes the
  // per-feature colours.
  ASSERT_EQ(call("clear_classification", Json{{"layer_id", "L1"}}).status,
            ToolExecutionStatus::success);
  EXPECT_FALSE(layer->featureColors);
}

TEST_F(FilterClassifyToolsOnTheMap, FilterLeavesItsMaskAndConditionsOnTheLayer) {
  const ToolResult r =
      call("filter_features",
           Json{{"layer_id", "L1"},
                {"conditions", {Json{{"field", "DLBM"}, {"op", "="}, {"value", "31"}}}}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已筛选：显示 3 / 5 个要素。"));
  ASSERT_TRUE(layer->filterMask);
  // The condition says "31" and the records say "031", so the match is not a plain comparison of
  // text. Features 0, 2 and 3 pass.
  EXPECT_EQ(*layer->filterMask, (QList<bool>{true, false, true, true, false}));
  // The conditions are kept as they were given: the value stays "31" and does not become the
  // stored "031".
  EXPECT_EQ(layer->filterSpec,
            Json::array({Json{{"field", "DLBM"}, {"op", "="}, {"value", "31"}}}));

  // What the filter shows is what gets exported.
  QTemporaryDir dir;
  // Chosen without a suffix on purpose: the file is looked for below as forest.csv, so the tool
  // has to add the extension of the format.
  picker.savePath = dir.filePath("forest");
  const ToolResult exported = call("export_filtered", Json{{"layer_id", "L1"}, {"format", "csv"}});
  ASSERT_EQ(exported.status, ToolExecutionStatus::success) << exported.summary.toStdString();
  const QString path = dir.filePath("forest.csv");
  EXPECT_EQ(exported.summary, QStringLiteral("已导出 3 个要素到 ") + path + QStringLiteral("。"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString csv = QString::fromUtf8(file.readAll());
  // Each exported record carries the name once, so three hits mean three records. The absent paddy
  // name shows that features 1 and 4 were left out.
  EXPECT_EQ(csv.count(QStringLiteral("乔木林地")), 3);
  EXPECT_FALSE(csv.contains(QStringLiteral("水田")));

  const ToolResult cleared = call("clear_filter", Json{{"layer_id", "L1"}});
  EXPECT_EQ(cleared.status, ToolExecutionStatus::success) << cleared.summary.toStdString();
  EXPECT_FALSE(layer->filterMask);
}

// A big layer opens without its records: each tool reads them first and answers for every
// feature, not only for those whose records happened to be read.
TEST_F(FilterClassifyToolsOnTheMap, ToolsReadTheRecordsALayerOpenedWithout) {
  const Json paddy = Json::array({Json{{"field", "DLBM"}, {"op", "="}, {"value", "0101"}}});
  const int forestColor = int(0xCCE6194B), paddyColor = int(0xCC3CB44B);
  struct Case {
    const char* tool;
    Json args;
    // Called after the tool has succeeded. Some checks read the result, others ignore it and look
    // at the layer instead.
    std::function<void(const ToolResult&)> check;
  };
  const QList<Case> cases{
      {"query_attributes", Json{{"layer_id", "L1"}, {"conditions", paddy}},
       [](const ToolResult& r) {
         // Codes 0101 sit at features 1 and 4, so the second hit must carry index 4, its place in
         // the layer and not in the result.
         EXPECT_EQ(r.data["matched_count"], 2);
         EXPECT_EQ(r.data["features"][1]["index"], 4);
       }},
      {"summarize_field", Json{{"layer_id", "L1"}, {"field", "DLMC"}},
       [](const ToolResult& r) { EXPECT_EQ(r.data["nonNullCount"], 5); }},
      {"advanced_query",
       Json{{"layer_id", "L1"}, {"query", Json{{"logic", "AND"}, {"conditions", paddy}}}},
       [](const ToolResult& r) { EXPECT_EQ(r.data["total"], 2); }},
      {"filter_features", Json{{"layer_id", "L1"}, {"conditions", paddy}},
       [this](const ToolResult&) {
         // A failed ASSERT leaves just this lambda, so the loop still goes on to the remaining
         // tools.
         ASSERT_TRUE(layer->filterMask);
         EXPECT_EQ(*layer->filterMask, (QList<bool>{false, true, false, false, true}));
       }},
      {"classify_render", Json{{"layer_id", "L1"}, {"field", "DLBM"}},
       [&, this](const ToolResult&) {
         // Nothing in the loop clears the filter of the case before, and all five features are
         // still expected to get a colour.
         ASSERT_TRUE(layer->featureColors);
         EXPECT_EQ(*layer->featureColors,
                   (QList<int>{forestColor, paddyColor, forestColor, forestColor, paddyColor}));
       }},
  };
  // Turned lazy only after the cases are built. They hold arguments and lambdas, and the lambdas
  // look at the layer when they run.
  makeLazy(layer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // Dropped again before each tool, so that no tool profits from another's reading.
    layer->data->fetchedAttrs.clear();
    const ToolResult r = call(c.tool, c.args);
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
    c.check(r);
  }
}

}  // namespace
