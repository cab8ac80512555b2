// "set_layer_label" and "clear_layer_label": what reaches the map's label call (style, colours,
// per-line styles) and that success is reported only when the layer shows the template.
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

class LabelTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    map.addLayer("v", "小班");
    map.addLayer("r", "影像", "raster");
  }
};

// Keeps the layer's template unchanged whatever is asked.
class StubbornMap : public FakeMapBridge {
public:
  QFuture<bool> setLayerLabel(const QString& id, const QString&, const QString&,
                              const std::optional<QList<quint32>>&,
                              const std::optional<QList<Json>>&) override {
    return QtFuture::makeReadyFuture(layer(id) != nullptr);
  }
  bool clearLayerLabel(const QString& id) override { return layer(id) != nullptr; }
};

TEST_F(LabelTools, EscapedAndRealLineBreaksBothVerify) {
  for (const char* tmpl : {R"({XBH}\n{MIANJI})", "{XBH}\n{MIANJI}", R"({A}\r\n{B}\t㎡)"}) {
    const ToolResult r = call("set_layer_label", Json{{"layer_id", "v"}, {"template", tmpl}});
    EXPECT_EQ(r.status, ToolExecutionStatus::success) << tmpl;
    EXPECT_EQ(r.summary, QStringLiteral("已开启图层标注（") + QString::fromUtf8(tmpl) +
                             QStringLiteral("）。"));
  }
  EXPECT_EQ(map.layer("v")->labelTemplate, QStringLiteral("{A}\n{B}\t㎡"));
}

TEST_F(LabelTools, StylesReachTheMapAsTheToolReadsThem) {
  // An unlisted preset is the map's business ("neon" reaches it and falls back there); an
  // absent one is "standard".
  call("set_layer_label", Json{{"layer_id", "v"}, {"template", "{XBH}"}});
  EXPECT_EQ(map.lastLabelStyleId, QStringLiteral("standard"));
  EXPECT_FALSE(map.lastLabelLineColors);
  EXPECT_FALSE(map.lastLabelLineMaps);

  // An unreadable first colour drops out, so the valid one styles the first line.
  call("set_layer_label", Json{{"layer_id", "v"},
                               {"template", "{XBH}"},
                               {"style", "imagery"},
                               {"colors", Json::array({"blue", "#F00", "80112233"})}});
  EXPECT_EQ(map.lastLabelStyleId, QStringLiteral("imagery"));
  EXPECT_EQ(map.lastLabelLineColors, (QList<quint32>{0xFFFF0000u, 0x80112233u}));

  // Line styles win over colours: sizes clamp to 8..48, an unreadable colour drops out, an empty
  // element keeps the preset's style for its line.
  const ToolResult r = call(
      "set_layer_label",
      Json{{"layer_id", "v"},
           {"template", "{A}\\n{B}\\n{C}"},
           {"colors", Json::array({"#00FF00"})},
           {"line_styles",
            Json::array({Json::object(), Json{{"size", 6}, {"color", "#0000ff"}, {"bold", true}},
                         Json{{"size", 60}, {"color", "red"}}})}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  ASSERT_TRUE(map.lastLabelLineMaps);
  EXPECT_EQ(
      *map.lastLabelLineMaps,
      (QList<Json>{Json::object(), Json{{"color", 0xFF0000FFu}, {"size", 8.0}, {"bold", true}},
                   Json{{"size", 48.0}}}));

  // An empty line-style list lets the colours apply.
  call("set_layer_label", Json{{"layer_id", "v"},
                               {"template", "{XBH}"},
                               {"colors", Json::array({"#00FF00"})},
                               {"line_styles", Json::array()}});
  EXPECT_FALSE(map.lastLabelLineMaps);
  EXPECT_EQ(map.lastLabelLineColors, (QList<quint32>{0xFF00FF00u}));
}

TEST_F(LabelTools, FailuresInTheirOrder) {
  struct Case {
    Json args;
    QString summary;
  };
  const Case cases[] = {
      {Json{{"layer_id", " "}, {"template", "{A}"}}, "未提供 layer_id。"},
      {Json{{"layer_id", "v"}, {"template", "  "}}, "未提供标注模板 template。"},
      {Json{{"layer_id", "r"}, {"template", "{A}"}}, "找不到矢量图层 \"r\"。"},
      {Json{{"layer_id", "x"}, {"template", "{A}"}}, "找不到矢量图层 \"x\"。"},
  };
  for (const Case& c : cases) {
    const ToolResult r = call("set_layer_label", c.args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure);
    EXPECT_EQ(r.summary, c.summary);
  }
  // Argument failures come before the map check.
  EXPECT_EQ(callWithoutMap("set_layer_label", Json{{"layer_id", "v"}, {"template", ""}}).summary,
            QStringLiteral("未提供标注模板 template。"));
  EXPECT_EQ(callWithoutMap("set_layer_label", Json{{"layer_id", "v"}, {"template", "{A}"}}).summary,
            kNoMap);
  EXPECT_EQ(call("clear_layer_label", Json{{"layer_id", "r"}}).summary,
            QStringLiteral("找不到矢量图层 \"r\"。"));
}

TEST_F(LabelTools, ClearingSucceedsOnAnUnlabelledLayer) {
  const ToolResult r = call("clear_layer_label", Json{{"layer_id", " v "}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已关闭图层标注。"));
  call("set_layer_label", Json{{"layer_id", "v"}, {"template", "{A}"}});
  EXPECT_EQ(call("clear_layer_label", Json{{"layer_id", "v"}}).status,
            ToolExecutionStatus::success);
  EXPECT_FALSE(map.layer("v")->labelTemplate);
}

TEST(LabelToolsUnverified, AMapThatKeepsItsTemplateIsReported) {
  provideAgentTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  StubbornMap map;
  map.addLayer("v", "小班").labelTemplate = QStringLiteral("{OLD}");
  ToolContext context;
  context.bridge = &map;
  const auto set =
      registry.dispatch("set_layer_label", Json{{"layer_id", "v"}, {"template", "{NEW}"}}, context);
  settle(set);
  EXPECT_EQ(set.result().summary, QStringLiteral("已发起开启标注操作，但未能确认图层标注已生效。"));
  EXPECT_EQ(
      set.result().data,
      (Json{{"layer_id", "v"}, {"expected_template", "{NEW}"}, {"actual_template", "{OLD}"}}));
  const auto clear = registry.dispatch("clear_layer_label", Json{{"layer_id", "v"}}, context);
  settle(clear);
  EXPECT_EQ(clear.result().summary,
            QStringLiteral("已发起关闭标注操作，但未能确认图层标注已关闭。"));
  EXPECT_EQ(clear.result().data, (Json{{"layer_id", "v"}, {"actual_template", "{OLD}"}}));
}

// On the map view's own bridge: the stored template has its escapes turned into line breaks, line
// sizes are clamped and an unlisted preset is the standard one.
class LabelToolsOnTheMap : public MapViewFixture {};

TEST_F(LabelToolsOnTheMap, TheLayerKeepsWhatTheToolAskedFor) {
  provideAgentTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  ToolContext context;
  context.bridge = &state().agentBridge();
  auto data = std::make_shared<LayerData>(
      packLngLatLayer({{boxRing(117, 30, 117.001, 30.001)}}, QStringLiteral("Polygon")));
  data->fieldNames = {"XBH", "MIANJI"};
  data->attrs = {AttrMap{{"XBH", "12"}, {"MIANJI", "3.5"}}};
  auto layer = std::make_shared<MapLayer>("v", "小班", QColor(Qt::red), data);
  state().layers().insertOnTop(LRef::vector(layer));

  const auto set = registry.dispatch(
      "set_layer_label",
      Json{{"layer_id", "v"},
           {"template", R"({XBH}\n{MIANJI})"},
           {"line_styles", Json::array({Json{{"size", 6}}, Json{{"size", 60}, {"bold", true}}})}},
      context);
  settle(set);
  EXPECT_EQ(set.result().status, ToolExecutionStatus::success)
      << set.result().summary.toStdString();
  ASSERT_TRUE(layer->labelConfig);
  EXPECT_EQ(layer->labelConfig->template_, QStringLiteral("{XBH}\n{MIANJI}"));
  ASSERT_TRUE(layer->labelConfig->style.lineStyles);
  EXPECT_EQ((*layer->labelConfig->style.lineStyles)[0].fontSize, 8.0);
  EXPECT_EQ((*layer->labelConfig->style.lineStyles)[1].fontSize, 48.0);

  // The registry refuses an unlisted preset; the map itself falls back to the standard one.
  const QFuture<bool> neon = state().agentBridge().setLayerLabel("v", "{XBH}", "neon", {}, {});
  settle(neon);
  EXPECT_EQ(layer->labelConfig->style.id, QStringLiteral("standard"));
}

}  // namespace
