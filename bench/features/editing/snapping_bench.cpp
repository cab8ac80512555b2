// Snapping per pointer move on a large polygon layer: 200,000 wavy stands of 50 vertices (the
// loading benchmark's grid over south-east China), on the map twice: once as a visible
// reference layer and once as the layer of an open edit session.
//
// Printed before the Google Benchmark table, one line each:
//   snap median … ms           candidates for the pointer plus snapWithCandidates (a hover)
//   sketch-vertex median … ms  a sketch tap: _applySnap, then _appendEditSketchPoint, with the
//                              map view's state change (its widgets are not shown)
//   vertex-drag median … ms    one pointer move of a vertex drag (_updateEditDrag)
// Goal: at most 2 ms per pointer move at the median.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "features/editing/edit_session.h"
#include "features/editing/snapping.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_view.h"
#include "polygon_layers.h"
#include "screen/editing/map_edit_part.h"

namespace {

using namespace terrakit;

constexpr int kFeatures = 200000;
constexpr int kSide = 448;  // ceil(sqrt(200,000))
const bench::RingGrid kGrid{kSide, 110, 22, 0.01, 0.004, 49};
// About 175 px between stands: a stand is some 140 px across on screen.
constexpr double kScale = 1e6;

std::shared_ptr<LayerData> stands() {
  static std::shared_ptr<LayerData> data = [] {
    QList<EditableFeature> features;
    features.reserve(kFeatures);
    for (int i = 0; i < kFeatures; ++i) {
      EditRing ring;
      for (const auto& [lng, lat] : kGrid.ring(i)) ring << EditPoint::fromLngLat(lng, lat);
      features << EditableFeature(QStringLiteral("Polygon"), {ring}, {false},
                                  {{QStringLiteral("id"), QString::number(i)}});
    }
    return std::make_shared<LayerData>(
        packEditableFeatures(features, {QStringLiteral("id")}, QStringLiteral("Polygon"), 4326));
  }();
  return data;
}

// Pointer positions spread over the grid: on or near stand boundaries and inside stands.
std::vector<QPointF> pointerPositions(int n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> stand(0, kFeatures - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<QPointF> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    const int s = stand(rng);
    const auto ring = kGrid.ring(s);
    const double cx = kGrid.x0 + (s % kSide) * kGrid.step, cy = kGrid.y0 + (s / kSide) * kGrid.step;
    const auto& [x, y] = ring[size_t(unit(rng) * kGrid.points)];
    // From the centre (0) past the boundary (1) to 1.3 of the way out.
    const double t = 1.3 * unit(rng);
    out.push_back(lngLatToMercator(cx + t * (x - cx), cy + t * (y - cy)));
  }
  return out;
}

struct Map {
  Map() : view(bus.params()), map(view.state()) {
    map.render()._engineFactory = {};
    map.camera().setViewSize(QSizeF(1600, 1000));
    map.camera().jumpTo({.focus = lngLatToMercator(112, 24), .scale = kScale});
    auto reference = std::make_shared<MapLayer>("ref", "参考", Qt::blue, stands());
    auto edited = std::make_shared<MapLayer>("edit", "编辑", Qt::red, stands());
    map.layers().insertOnTop(LRef::vector(edited));
    map.layers().insertOnTop(LRef::vector(reference));
    auto session = std::make_shared<EditSession>(edited);
    session->beginAsync();
    session->mode = EditMode::createPolygon;
    map.edit()._editSession = session;
  }
  MapViewBus bus;
  MapView view;
  MapViewState& map;
};

template <typename Fn>
double medianMs(const std::vector<QPointF>& points, Fn&& fn) {
  std::vector<double> ms;
  ms.reserve(points.size());
  for (const QPointF& p : points) {
    const auto t0 = std::chrono::steady_clock::now();
    fn(p);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

void BM_Snap(benchmark::State& state) {
  Map m;
  const std::vector<QPointF> points = pointerPositions(4096);
  m.map.edit()._snapAt(points.front());  // builds the reference layer's index
  size_t i = 0, snapped = 0;
  for (auto _ : state) {
    const auto s = m.map.edit()._snapAt(points[i++ % points.size()]);
    snapped += s.has_value();
  }
  state.counters["snapped"] = double(snapped) / double(std::max<size_t>(i, 1));
}
BENCHMARK(BM_Snap)->Unit(benchmark::kMicrosecond);

// The reference layer alone, every feature box tested per move (no index): what the index saves.
void BM_SnapFullScan(benchmark::State& state) {
  const std::vector<QPointF> points = pointerPositions(4096);
  const QList<SnapLayerCandidates> layers{SnapLayerCandidates::packed(stands(), stands()->srcXY)};
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(snapWithCandidates(points[i++ % points.size()], layers, {}, kScale));
}
BENCHMARK(BM_SnapFullScan)->Unit(benchmark::kMillisecond);

void BM_ApplySnap(benchmark::State& state) {
  Map m;
  const std::vector<QPointF> points = pointerPositions(4096);
  m.map.edit()._applySnap(points.front());
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(m.map.edit()._applySnap(points[i++ % points.size()]));
}
BENCHMARK(BM_ApplySnap)->Unit(benchmark::kMicrosecond);

void printMedians() {
  Map m;
  MapEditPart& edit = m.map.edit();
  const std::vector<QPointF> points = pointerPositions(2000);
  const auto t0 = std::chrono::steady_clock::now();
  edit._snapAt(points.front());
  std::printf(
      "snap index build %.1f ms (once per layer data)\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  int snapped = 0;
  const double snap = medianMs(points, [&](QPointF p) { snapped += edit._snapAt(p).has_value(); });
  std::printf("snap median %.2f ms\n", snap);
  std::printf("  (%d of %d positions snapped)\n", snapped, int(points.size()));
  // A sketch tap: the snapped point joins the sketch. The sketch restarts every 50 points, as
  // a drawn polygon would, outside the timed part.
  std::vector<double> taps;
  taps.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (i % 50 == 0) edit._sketchPoints.clear();
    const auto t = std::chrono::steady_clock::now();
    edit._appendEditSketchPoint(edit._applySnap(points[i]));
    taps.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::nth_element(taps.begin(), taps.begin() + taps.size() / 2, taps.end());
  const double sketch = taps[taps.size() / 2];
  std::printf("sketch-vertex median %.2f ms\n", sketch);

  // A vertex drag: the view is centred on a stand, whose first corner is grabbed and then
  // moved about near it; each move snaps and moves the vertex (the map view's state change
  // included).
  EditSession& s = *edit._editSession;
  s.mode = EditMode::vertex;
  const int stand = kSide * (kSide / 2) + kSide / 2;
  const auto corner = kGrid.ring(stand).front();
  const QPointF centre = lngLatToMercator(kGrid.x0 + (stand % kSide) * kGrid.step,
                                          kGrid.y0 + (stand / kSide) * kGrid.step);
  m.map.camera().jumpTo({.focus = lngLatToMercator(corner.first, corner.second)});
  // Pressed 3 px inside the stand from its corner, so the press picks the stand.
  const QPointF inward = centre - m.map.camera().focus();
  const QPointF grab = m.map.camera().mercatorToScreen(
      m.map.camera().focus() + inward * (3 / (kScale * std::hypot(inward.x(), inward.y()))));
  if (!edit._tryBeginEditDrag(grab)) {
    std::printf("vertex-drag: no vertex under the pointer\n");
  } else {
    std::vector<double> moves;
    moves.reserve(2000);
    for (int i = 0; i < 2000; ++i) {
      const double a = i * 0.05;
      const QPointF to = grab + QPointF(40 * std::cos(a), 40 * std::sin(a));
      const auto t = std::chrono::steady_clock::now();
      edit._updateEditDrag(to);
      moves.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    edit._endEditDrag();
    std::nth_element(moves.begin(), moves.begin() + moves.size() / 2, moves.end());
    std::printf("vertex-drag median %.2f ms (%s)\n", moves[moves.size() / 2],
                s.undoHistoryLabels().value(0).toUtf8().constData());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::fprintf(stderr, "building the layer ...\n");
  stands();
  printMedians();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
