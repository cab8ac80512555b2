// What the tools rely on from the map bridge holds alike for the in-memory map the tool tests
// use and for the map view's own bridge; the layer tools run on the real one too.
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/tool_args.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

QStringList ids(AgentMapBridge& bridge) {
  QStringList out;
  for (const LayerSummary& l : bridge.snapshot().layers) out << l.id;
  return out;
}

// `bridge` holds the vector layers "a", "b", "c" from the top, then the raster "r".
void checkLayerContract(AgentMapBridge& bridge) {
  ASSERT_EQ(ids(bridge), (QStringList{"a", "b", "c", "r"}));
  // An unknown id changes nothing and answers false or none.
  EXPECT_FALSE(bridge.setActiveLayer("x"));
  EXPECT_FALSE(bridge.setLayerVisible("x", false));
  EXPECT_FALSE(bridge.removeLayer("x"));
  EXPECT_FALSE(bridge.reorderLayer("x", 0));
  EXPECT_FALSE(bridge.clearLayerLabel("x"));
  EXPECT_FALSE(bridge.clearLayerLabel("r"));
  EXPECT_EQ(bridge.featureCenter("x", 0), std::nullopt);
  EXPECT_EQ(bridge.featureCenter("r", 0), std::nullopt);
  EXPECT_EQ(ids(bridge), (QStringList{"a", "b", "c", "r"}));

  // The active layer is also the only one selected in the panel.
  EXPECT_TRUE(bridge.setActiveLayer("b"));
  MapSnapshot s = bridge.snapshot();
  EXPECT_EQ(s.activeLayerId, QStringLiteral("b"));
  EXPECT_EQ(s.selectedLayerIds, QStringList{"b"});

  EXPECT_TRUE(bridge.setLayerVisible("a", false));
  EXPECT_FALSE(bridge.snapshot().layers[0].visible);
  EXPECT_TRUE(bridge.setLayerVisible("a", true));

  // Indices are clamped to the list.
  EXPECT_TRUE(bridge.reorderLayer("a", 99));
  EXPECT_EQ(ids(bridge), (QStringList{"b", "c", "r", "a"}));
  EXPECT_TRUE(bridge.reorderLayer("a", -5));
  EXPECT_EQ(ids(bridge), (QStringList{"a", "b", "c", "r"}));

  // Feature centres exist for the features a layer has, and only for them.
  const LayerSummary first = bridge.snapshot().layers[0];
  EXPECT_TRUE(bridge.featureCenter("a", 0).has_value());
  EXPECT_EQ(bridge.featureCenter("a", first.featureCount), std::nullopt);
  EXPECT_EQ(bridge.featureCenter("a", -1), std::nullopt);

  // Markers: an id for each new one, found by it until removed.
  AgentNewMarker marker;
  marker.lng = 116.1;
  marker.lat = 39.1;
  marker.icon = QStringLiteral("pin");
  const QString m = bridge.addMarker(marker);
  EXPECT_FALSE(m.isEmpty());
  EXPECT_EQ(bridge.markers().size(), 1u);
  AgentMarkerChange change;
  change.label = QStringLiteral("样地");
  EXPECT_TRUE(bridge.updateMarker(m, change));
  EXPECT_FALSE(bridge.updateMarker("nope", {}));
  EXPECT_FALSE(bridge.removeMarker("nope"));
  EXPECT_EQ(bridge.clearMarkers(), 1);
  EXPECT_EQ(bridge.markers().size(), 0u);

  EXPECT_TRUE(bridge.removeLayer("b"));
  EXPECT_EQ(ids(bridge), (QStringList{"a", "c", "r"}));
  EXPECT_EQ(bridge.snapshot().activeLayerId, std::nullopt);
}

TEST(MapBridgeContract, FakeMap) {
  FakeMapBridge map;
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  map.addLayer("c", QStringLiteral("丙"));
  map.addLayer("r", QStringLiteral("影像"), "raster");
  checkLayerContract(map);
}

TEST(FakeMapBridgeView, LandsAfterTheConfiguredReadsOrNever) {
  for (const std::optional<int> reads :
       {std::optional<int>(0), std::optional<int>(2), std::optional<int>()}) {
    FakeMapBridge map;
    map.viewportReadsToLand = reads;
    map.addLayer("a", QStringLiteral("甲"));
    map.zoomToBounds({116, 39, 117, 40});
    int seen = 0;
    for (; seen < 5; ++seen)
      if (map.snapshot().viewport) break;
    if (reads) {
      EXPECT_EQ(seen, *reads);
      EXPECT_EQ(map.snapshot().viewport->boundsWgs84, (BoundsWgs84{116, 39, 117, 40}));
    } else {
      EXPECT_EQ(seen, 5);
    }
  }
  // Fitting takes the visible layers' bounds.
  FakeMapBridge map;
  map.addLayer("a", QStringLiteral("甲")).boundsWgs84 = BoundsWgs84{100, 20, 101, 21};
  map.addLayer("b", QStringLiteral("乙")).visible = false;
  map.fitWorkbenchLayers();
  EXPECT_EQ(map.snapshot().viewport->boundsWgs84, (BoundsWgs84{100, 20, 101, 21}));
}

class RealBridge : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    addRaster("r");
    addVector("c", 0.1, 0.1, 0.2, 0.2);
    addVector("b", 0.2, 0.2, 0.3, 0.3);
    addVector("a", 0.3, 0.3, 0.4, 0.4);
  }
  AgentMapBridge& bridge() { return state().agentBridge(); }
};

TEST_F(RealBridge, KeepsTheContract) { checkLayerContract(bridge()); }

TEST_F(RealBridge, LayerToolsVerifyTheirChanges) {
  provideAgentTools();
  const ToolRegistry registry = buildDefaultToolRegistry();
  ToolContext context;
  context.bridge = &bridge();
  const auto call = [&](const QString& name, const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    settle(f);
    return f.result();
  };
  const ToolResult only = call("show_only_layer", Json{{"layer_name", "图层b"}});
  ASSERT_EQ(only.status, ToolExecutionStatus::success) << only.summary.toStdString();
  EXPECT_EQ(only.data["hidden_layer_ids"], Json::array({"a", "c", "r"}));
  EXPECT_EQ(bridge().snapshot().activeLayerId, QStringLiteral("b"));

  const ToolResult shown =
      call("set_layers_visibility", Json{{"layer_ids", {"a", "r"}}, {"visible", true}});
  EXPECT_EQ(shown.data["verified"], true) << shown.summary.toStdString();
  EXPECT_EQ(call("reorder_layer", Json{{"layer_id", "r"}, {"to_index", 0}}).status,
            ToolExecutionStatus::success);
  EXPECT_EQ(call("set_active_layer", Json{{"layer_id", "r"}}).data["verified"], true);
  EXPECT_EQ(call("remove_layer", Json{{"layer_id", "c"}}).status, ToolExecutionStatus::success);
  EXPECT_EQ(call("list_layers", Json::object()).data["count"], 3);
}

}  // namespace

namespace {

// The map view on screen with its own camera animation, paced by the fixture's manual clock.
class RealShownBridge : public ShownMapViewFixture {
protected:
  void SetUp() override {
    ShownMapViewFixture::SetUp();
    addVector("b", 0.1, 0.1, 0.2, 0.2);
    addVector("a", 0.3, 0.3, 0.4, 0.4);
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &state().agentBridge();
  }
  // The call, with the clock moved one settle pause at a time; `waits` counts the pauses.
  ToolResult run(const QString& name, const Json& args, int* waits = nullptr) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    int steps = 0;
    const QDeadlineTimer guard(kHangGuardMs);
    while (!f.isFinished() && !guard.hasExpired()) {
      QCoreApplication::processEvents();
      if (f.isFinished()) break;
      clock.advance(map_state_tools::kSettleWaitMs);
      ++steps;
    }
    EXPECT_TRUE(f.isFinished());
    if (waits) *waits = steps;
    return f.result();
  }
  ToolRegistry registry;
  ToolContext context;
};

TEST_F(RealShownBridge, ZoomToWaitsForTheCameraAnimation) {
  // Start far from both layers, so that only the camera's arrival can match.
  state().setState([&] { state().camera().jumpTo({.focus = QPointF(2.0, 0.5), .scale = 4000}); });
  const MapSnapshot before = state().agentBridge().snapshot();
  const LayerSummary* b = map_state_tools::_layerById(before, "b");
  ASSERT_TRUE(b && b->boundsWgs84);
  const BoundsWgs84 box = *b->boundsWgs84;
  ASSERT_TRUE(
      map_state_tools::_zoomMismatch("b", Json::array({box[0], box[1], box[2], box[3]}), before));
  int waits = 0;
  const ToolResult r = run("zoom_to", Json{{"layer_id", "b"}}, &waits);
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.toModelJson().toStdString();
  EXPECT_EQ(r.data["verified"], true);
  EXPECT_FALSE(r.data.contains("fallback_used"));
  // The camera moves for 420 ms: the view is read again while it travels.
  EXPECT_GE(waits, 1);
  EXPECT_LE(waits, map_state_tools::kSettleWaits);

  const ToolResult all = run("fit_all", Json::object());
  EXPECT_EQ(all.status, ToolExecutionStatus::success) << all.toModelJson().toStdString();
}

TEST_F(RealShownBridge, StyleAndBaseMapToolsVerifyOnTheMap) {
  const ToolResult fill =
      run("set_layer_style", Json{{"layer_id", "a"}, {"color", "#00FF00"}, {"opacity", 0.5}});
  EXPECT_EQ(fill.status, ToolExecutionStatus::success) << fill.toModelJson().toStdString();
  const ToolResult solid =
      run("set_layer_style", Json{{"layer_id", "a"}, {"line_style", "dashed"}, {"line_width", 3}});
  EXPECT_EQ(solid.status, ToolExecutionStatus::success) << solid.toModelJson().toStdString();
  const ToolResult cleared =
      run("set_layer_style", Json{{"layer_id", "a"}, {"dash_pattern", Json::array()}});
  EXPECT_EQ(cleared.summary, QStringLiteral("已更新图层样式（线型=实线）。"));

  const ToolResult on = run("set_basemap", Json{{"name", "影像"}, {"visible", true}});
  ASSERT_EQ(on.status, ToolExecutionStatus::success) << on.toModelJson().toStdString();
  EXPECT_EQ(on.data["name"], "星图影像");
  const ToolResult moved = run("reorder_basemap", Json{{"name", "星图影像"}, {"to_index", 99}});
  EXPECT_EQ(moved.status, ToolExecutionStatus::success) << moved.toModelJson().toStdString();
  const ToolResult background = run("set_map_background", Json{{"color", "#abc"}});
  EXPECT_EQ(background.data["background_color"], "#AABBCC")
      << background.toModelJson().toStdString();
}

}  // namespace
