#pragma once
// A map hub that is never shown, with small polygon layers, for the bridge's operations, and a
// record of the follow-ups one operation asked of the hub.
#include "features/layers/map_layer.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"
#include "support/wait.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace terrakit::test {

// What the hub was asked to do since the watch began.
struct FollowUps {
  int stateChanges = 0;
  int renders = 0;
  int statsPushes = 0;
  int labelPasses = 0;
  int drapes = 0;
  int styleVersions = 0;
  bool recentLayersPersist = false;
  bool fullRefeed = false;
  unsigned layerChanges = 0;
};

class BridgeFixture : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // Drape versions move only in 3D, where the camera also lands at once.
    state().terrain3D()._terrain3DOn = true;
  }

  // A hidden labelled layer at the bottom: every label pass the bridge asks for runs, and
  // nothing else places labels.
  void addHiddenLabelledLayer() {
    auto labelled = makeLayer(QStringLiteral("labelled"));
    labelled->visible = false;
    labelled->labelConfig = LabelConfig{};
    state().layers().append(LRef::vector(labelled));
  }

  AgentBridgePart& bridge() { return state().agentBridge(); }
  // The operations as the tools reach them.
  AgentMapBridge& tools() { return state().agentBridge(); }

  // `n` squares side by side from (116°E, 39°N), the record "n" = the index, in memory, on top.
  std::shared_ptr<MapLayer> addSquares(const QString& id, const QString& name, int n) {
    std::vector<LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(packLngLatLayer(features));
    data->fieldNames = {"n"};
    for (int i = 0; i < n; ++i) data->attrs << AttrMap{{"n", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // Starts a record of follow-ups: the recent-layers timer is stopped, the fed rectangle set
  // and the layer changes cleared, so that only this operation's requests show.
  void watch() {
    _spy = std::make_unique<QSignalSpy>(&state(), &MapViewState::changed);
    MapViewStateTestAccess::recentLayersPersistTimer(state()).stop();
    state().render()._renderState.fedRect = MercatorRect{-1, -1, 1, 1};
    state().layers().clearPendingChanges();
    _start.renders = state().render().renderRequests();
    _start.statsPushes = state().render().statsPushes();
    _start.labelPasses = state().labels().placements();
    _start.drapes = state().terrain3D()._drapeEpoch;
    _start.styleVersions = state().layers().styleRevision();
  }
  FollowUps seen() const {
    FollowUps f;
    f.stateChanges = _spy ? int(_spy->count()) : 0;
    f.renders = state().render().renderRequests() - _start.renders;
    f.statsPushes = state().render().statsPushes() - _start.statsPushes;
    f.labelPasses = state().labels().placements() - _start.labelPasses;
    f.drapes = state().terrain3D()._drapeEpoch - _start.drapes;
    f.styleVersions = state().layers().styleRevision() - _start.styleVersions;
    f.recentLayersPersist = MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive();
    f.fullRefeed = !state().render()._renderState.fedRect.has_value();
    f.layerChanges = state().layers().pendingChanges();
    return f;
  }

  template <typename T>
  T finish(const QFuture<T>& f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs));
    return f.result();
  }

  MapViewState& state() const { return view->state(); }

private:
  std::unique_ptr<QSignalSpy> _spy;
  FollowUps _start;
};

}  // namespace terrakit::test
