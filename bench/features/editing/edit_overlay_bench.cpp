// Painting the edit overlay over a large polygon layer: 200,000 squares of 4 vertices on a
// 448 × 448 grid of cells about 100 m wide near (116°E, 40°N), viewed in a 1280 × 800 canvas
// that shows about 1,000 of them.
//
// Cases: a few changed features and a selection (the usual session), and every source feature
// covered (after a whole-layer change), where culling by the packed boxes must keep the paint
// to the visible features. Counter: the features one paint draws.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <memory>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_overlay_painter.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "square_grid_layer.h"

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
constexpr int kSide = 448;
constexpr double kStep = 0.001;  // degrees between cell origins

std::shared_ptr<MapLayer> makeLayer() {
  return bench::squareGridLayer(kFeatures, kSide, kStep, QColor(30, 136, 229));
}

const std::shared_ptr<MapLayer>& layer() {
  static const std::shared_ptr<MapLayer> l = makeLayer();
  return l;
}

// The view: centred in the grid, about 40 × 25 cells across.
QPointF viewFocus() { return lngLatToMercator(116 + 224 * kStep, 40 + 223 * kStep); }
double viewScale() {
  return 1280 / (lngLatToMercator(116 + 40 * kStep, 40).x() - lngLatToMercator(116, 40).x());
}

void paintLoop(benchmark::State& state, EditSession& session) {
  QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
  int painted = 0;
  for (auto _ : state) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    const MapViewport view{viewFocus(), viewScale(), 0.3, QSizeF(img.size())};
    EditOverlayPainter painter(session, {}, {}, {}, view, layer()->color, true);
    painter.paint(p, QSizeF(img.size()));
    painted = painter.paintedFeatures();
  }
  state.counters["painted"] = painted;
}

void BM_OverlayUsualSession(benchmark::State& state) {
  EditSession session(layer());
  session.beginAsync();
  session.mode = EditMode::vertex;
  // 50 changed features spread over the layer, one of them selected in view.
  for (int k = 0; k < 50; ++k) {
    const int i = (k * 4001) % kFeatures;
    EditableFeature f = session.working[i];
    for (EditPoint& pt : f.rings[0]) pt.moveTo(pt.x() + 1e-7, pt.y());
    session.apply(std::make_unique<ReplaceFeaturesCmd>(QMap<int, QList<EditableFeature>>{{i, {f}}},
                                                       QStringLiteral("bench")));
  }
  session.selectOnly(223 * kSide + 224);
  paintLoop(state, session);
}
BENCHMARK(BM_OverlayUsualSession)->Unit(benchmark::kMillisecond);

void BM_OverlayEveryFeatureCovered(benchmark::State& state) {
  EditSession session(layer());
  session.beginAsync();
  session.mode = EditMode::select;
  for (int i = 0; i < kFeatures; ++i) session._coverSource(i);
  session.selectOnly(223 * kSide + 224);
  paintLoop(state, session);
}
BENCHMARK(BM_OverlayEveryFeatureCovered)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // fonts for the measurement labels
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
