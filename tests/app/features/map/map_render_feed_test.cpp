// The render part feeds the map's own layer list: vector entries bottom first, with the open
// edit session's covered features left to the edit overlay.
#include <gtest/gtest.h>

#include "app/core/engine/fake_render_library.h"
#include "core/engine/render_engine.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

class MapRenderFeed : public test::MapViewFixture {
protected:
  // A polygon layer of two unit-square features side by side.
  LRefPtr addSquares(const QString& id) {
    auto data = std::make_shared<LayerData>(
        3857, 2, QStringLiteral("Polygon"), QStringList{},
        Float32Array{0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 3, 0, 3, 1, 2, 0}, Uint32Array{4, 4},
        Uint32Array{0, 0}, std::array<double, 4>{0, 0, 3, 1}, QList<AttrMap>{},
        Uint32Array{0, 1, 2}, Uint32Array{0, 4, 8}, Float32Array{0, 0, 1, 1, 2, 0, 3, 1});
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
};

TEST_F(MapRenderFeed, FeedsVectorEntriesBottomFirstAndHidesCoveredFeatures) {
  test::FakeRenderLibrary fake("full");
  MapRenderPart& render = state().render();
  render._feedLayers(true);  // no engine yet: nothing happens
  render._renderEngine = RenderEngine::create(fake.library, 8, 8);
  ASSERT_TRUE(render._renderEngine);

  state().camera().setViewSize(QSizeF(200, 100));
  state().camera().jumpTo({.focus = QPointF(1.5, 0.5), .scale = 50});
  const LRefPtr lower = addSquares("lower");
  addRaster("r");
  const LRefPtr upper = addSquares("upper");
  auto session = std::make_shared<EditSession>(upper->layer());
  session->_coverSource(1);
  state().edit()._editSession = session;

  fake.reset();
  render._feedLayers(true);
  EXPECT_EQ(fake.last("mivor_engine_set_layer_order").value("ids"), "1,2");
  const QStringList adds = fake.callsOf("mivor_engine_add_polygons_to_layer");
  ASSERT_EQ(adds.size(), 2);
  EXPECT_TRUE(adds[0].contains(" layer=1 ") && adds[0].contains(" rings=2 "));
  EXPECT_TRUE(adds[1].contains(" layer=2 ") && adds[1].contains(" rings=1 ")) << "covered";
  ASSERT_TRUE(render._renderState.fedRect);
  EXPECT_EQ(*render._renderState.fedRect, render._viewRectMerc(1.5));
  EXPECT_TRUE(render._renderState.fedRectCoveredAll);

  // The view's disposal releases the engine.
  render.dispose();
  EXPECT_FALSE(render._renderEngine);
}

}  // namespace
}  // namespace terrakit
