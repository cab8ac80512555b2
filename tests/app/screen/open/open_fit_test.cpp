// A data set opened before the map has its size (from the command line at start), or while
// the window changes size, is shown fitted to the view the user ends up with.
#include "app/features/open/open_test_support.h"
#include "screen/open/map_opening.h"

namespace terrakit::test {
namespace {

class OpenFit : public OpenFixture {
protected:
  // Whether the opened layer's box lies inside the view and fills most of its width or height.
  bool shownFitted() {
    const auto layer = state().layers().first()->layer();
    const std::array<double, 4>& b = layer->data->bounds;
    const MapCamera& camera = state().camera();
    const QSizeF size = camera.viewSize();
    const QPointF a = camera.mercatorToScreen(QPointF(b[0], b[1]));
    const QPointF c = camera.mercatorToScreen(QPointF(b[2], b[3]));
    const QRectF box = QRectF(a, c).normalized();
    const QRectF view(QPointF(0, 0), size);
    const bool inside = view.adjusted(-1, -1, 1, 1).contains(box);
    const bool fills = box.width() > 0.7 * size.width() || box.height() > 0.7 * size.height();
    return inside && fills;
  }
  void open(const QString& path) {
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, kHangGuardMs));
    ASSERT_TRUE(loaded.result());
  }
};

TEST_F(OpenFit, AnOpenBeforeTheLayoutIsFittedAtTheFirstLayout) {
  ASSERT_TRUE(state().camera().viewSize().isEmpty());
  const double worldScale = state().camera().scale();
  open(geojson(QStringLiteral("parcels.geojson")));
  EXPECT_EQ(state().camera().scale(), worldScale);  // nothing to fit to yet

  state().camera().setViewSize(QSizeF(1280, 720));
  clock.advance(2000);
  EXPECT_TRUE(shownFitted());
}

TEST_F(OpenFit, AWindowResizedWhileTheFitEasesInLandsFittedToItsNewSize) {
  state().camera().setViewSize(QSizeF(400, 300));
  open(geojson(QStringLiteral("parcels.geojson")));
  ASSERT_TRUE(state().camera().animating());
  clock.advance(100);
  state().camera().setViewSize(QSizeF(1600, 1000));
  clock.advance(2000);
  EXPECT_TRUE(shownFitted());
}

}  // namespace
}  // namespace terrakit::test
