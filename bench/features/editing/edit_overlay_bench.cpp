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

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
constexpr int kSide = 448;
constexpr double kStep = 0.001;  // degrees between cell origins

std::shared_ptr<MapLayer> makeLayer() {
  Float32Array xy, boxes;
  Float64Array src;
  Uint32Array counts, holes, fro{0}, rvo{0};
  double b[4] = {1e9, 1e9, -1e9, -1e9};
  for (int i = 0; i < kFeatures; ++i) {
    const double lng = 116 + (i % kSide) * kStep, lat = 40 + (i / kSide) * kStep;
    const double ll[4][2] = {{lng, lat},
                             {lng + kStep * 0.9, lat},
                             {lng + kStep * 0.9, lat + kStep * 0.9},
                             {lng, lat + kStep * 0.9}};
    float fb[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& p : ll) {
      const QPointF m = lngLatToMercator(p[0], p[1]);
      xy << float(m.x()) << float(m.y());
      src << p[0] << p[1];
      fb[0] = std::min(fb[0], float(m.x()));
      fb[1] = std::min(fb[1], float(m.y()));
      fb[2] = std::max(fb[2], float(m.x()));
      fb[3] = std::max(fb[3], float(m.y()));
    }
    for (int k = 0; k < 4; ++k) boxes << fb[k];
    b[0] = std::min(b[0], double(fb[0]));
    b[1] = std::min(b[1], double(fb[1]));
    b[2] = std::max(b[2], double(fb[2]));
    b[3] = std::max(b[3], double(fb[3]));
    counts << 4;
    holes << 0;
    rvo << rvo.last() + 4;
    fro << fro.last() + 1;
  }
  LayerDataOptions o;
  o.srcXY = src;
  auto data =
      std::make_shared<LayerData>(4326, kFeatures, QStringLiteral("Polygon"), QStringList{}, xy,
                                  counts, holes, std::array<double, 4>{b[0], b[1], b[2], b[3]},
                                  QList<AttrMap>{}, fro, rvo, boxes, std::move(o));
  return std::make_shared<MapLayer>("bench", "bench", QColor(30, 136, 229), data);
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
    EditOverlayPainter painter(session, {}, {}, {}, viewFocus(), viewScale(), layer()->color, true,
                               0.3);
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
