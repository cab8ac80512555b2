// The GPU feed of the map's vector layers into libmivo_render at 1280 × 720, next to the CPU
// painter's frame of the same view. The layer is the shared generator's stand grid: 200,000
// rings of 50 vertices (10 million vertices) over south-east China, packed the way the loader
// packs it (with its level-of-detail pyramid). Views: the layer's whole extent, 1/4 of it
// (1/16 of its area) and 1/16 of it, at rest.
//   - Feed: `_feedLayers` with a changed view and cold tile caches (the largest feed a frame
//     can ask for): culling, tiles, thinning and the engine's add calls.
//   - Prepared: the feed plus the engine's worker preparing it, with renders taking it over,
//     until nothing is pending.
//   - Frame: one `renderView` of the prepared layer (render and read-back).
//   - LoopFrame: one frame of a map view's render loop over the prepared layer, with nothing
//     to feed: the engine's view, render and read-back, the decode on the worker, the frame
//     shown and the status figures pushed (what the frame rate of the status bar measures).
//   - CpuPainter: the CPU painter's renderImage of the same view (bands on all cores).
// Run with MIVOR_ALLOW_SOFTWARE=1 to time the GPU path on a software rasteriser. The time
// column is milliseconds (wall clock).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <memory>
#include <thread>

#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/render/gpu_render_layers.h"
#include "features/render/map_painters.h"
#include "features/viewport/map_view_transform.h"
#include "features/workbench/map_view.h"
#include "polygon_layers.h"

using namespace terrakit;

namespace {

constexpr int kSide = 500, kRings = 200'000, kVerticesPerRing = 50;
const QSize kFrame(1280, 720);

std::shared_ptr<LayerData> standData() {
  const bench::RingGrid grid{kSide, 105, 22, 0.02, 0.008, kVerticesPerRing - 1};
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  xy.reserve(qsizetype(kRings) * kVerticesPerRing * 2);
  boxes.reserve(qsizetype(kRings) * 4);
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (int i = 0; i < kRings; ++i) {
    float b[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& [lon, lat] : grid.ring(i)) {
      const QPointF m = lngLatToMercator(lon, lat);
      const float x = float(m.x()), y = float(m.y());
      xy << x << y;
      b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
      b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
    }
    for (float f : b) boxes << f;
    minX = std::min<double>(minX, b[0]), minY = std::min<double>(minY, b[1]);
    maxX = std::max<double>(maxX, b[2]), maxY = std::max<double>(maxY, b[3]);
    counts << kVerticesPerRing;
    holes << 0;
    rvo << rvo.last() + kVerticesPerRing;
    fro << fro.last() + 1;
  }
  auto data = std::make_shared<LayerData>(
      4326, kRings, QStringLiteral("Polygon"), QStringList{}, std::move(xy), std::move(counts),
      std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY}, QList<AttrMap>{},
      std::move(fro), std::move(rvo), std::move(boxes));
  _buildLodPyramid(*data);
  return data;
}

const std::shared_ptr<MapLayer>& stands() {
  static const auto layer = std::make_shared<MapLayer>(
      QStringLiteral("1"), QStringLiteral("stands"), QColor(37, 99, 235, 204), standData());
  return layer;
}

GpuFeedView viewAt(double zoom) {
  const auto& b = stands()->data->bounds;
  const MercatorRect r{b[0], b[1], b[2], b[3]};
  return {{r.center(), fitScaleForMercatorBounds(r, QSizeF(kFrame), 0) * zoom, 0, QSizeF(kFrame)},
          false};
}

RenderEngine* engine() {
  static std::unique_ptr<RenderEngine> e = [] {
    try {
      return RenderEngine::create(kFrame.width(), kFrame.height());
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "render library: %s\n", ex.what());
      return std::unique_ptr<RenderEngine>();
    }
  }();
  return e.get();
}

// The engine's worker prepares large feeds; a render takes over what is ready.
// One feed state for every run, so that each feed refills the same engine layer buffer.
GpuRenderState& feedState() {
  static GpuRenderState state;
  return state;
}

void drain(RenderEngine& e) {
  while (e.feedPending()) {
    e.renderView();
    std::this_thread::yield();
  }
}

void feedOnce(RenderEngine& e, GpuRenderState& state, const GpuFeedView& v) {
  state.tileCaches.clear();
  _feedLayers(e, state, {stands()}, v, {}, true);
}

void setView(RenderEngine& e, const GpuFeedView& v) {
  e.setView(v.focus.x(), v.focus.y(), v.scale, v.bearing);
  e.setPixelRatio(1);
}

void BM_Feed(benchmark::State& s, double zoom) {
  RenderEngine* e = engine();
  if (!e) return s.SkipWithError("no render engine");
  GpuRenderState& state = feedState();
  const GpuFeedView v = viewAt(zoom);
  for (auto _ : s) {
    feedOnce(*e, state, v);
    s.PauseTiming();
    drain(*e);
    s.ResumeTiming();
  }
}

void BM_FeedPrepared(benchmark::State& s, double zoom) {
  RenderEngine* e = engine();
  if (!e) return s.SkipWithError("no render engine");
  GpuRenderState& state = feedState();
  const GpuFeedView v = viewAt(zoom);
  for (auto _ : s) {
    feedOnce(*e, state, v);
    drain(*e);
  }
}

void BM_Frame(benchmark::State& s, double zoom) {
  RenderEngine* e = engine();
  if (!e) return s.SkipWithError("no render engine");
  GpuRenderState& state = feedState();
  const GpuFeedView v = viewAt(zoom);
  feedOnce(*e, state, v);
  drain(*e);
  setView(*e, v);
  for (auto _ : s) {
    const QByteArray frame = e->renderView();
    if (frame.isNull()) return s.SkipWithError("renderView gave no frame");
    benchmark::DoNotOptimize(frame.constData());
  }
}

// Runs the render loop of `render` until it rests.
void runLoop(MapRenderPart& render) {
  render._scheduleGpu();
  while (render._loopRunning) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void BM_LoopFrame(benchmark::State& s, double zoom) {
  MapViewBus bus;
  MapView view(bus.params());
  MapViewState& map = view.state();
  MapRenderPart& render = map.render();
  render._engineFactory = [](int w, int h) { return RenderEngine::create(w, h); };
  render._devicePixelRatio = [] { return 1.0; };
  map.layers().insertOnTop(LRef::vector(stands()));
  const GpuFeedView v = viewAt(zoom);
  map.camera().setViewSize(QSizeF(kFrame));
  map.camera().jumpTo({.focus = v.focus, .scale = v.scale});
  // The first frames create the engine, feed the layer and wait until it is prepared.
  runLoop(render);
  while (render._renderEngine && render._renderEngine->feedPending()) runLoop(render);
  if (!render._renderEngine) return s.SkipWithError("the view switched to CPU painting");
  for (auto _ : s) runLoop(render);
  if (render._gpuImage.size() != kFrame) return s.SkipWithError("no frame of the view's size");
}

void BM_CpuPainter(benchmark::State& s, double zoom) {
  const GpuFeedView v = viewAt(zoom);
  const MapPainter painter({stands()}, v, true, 0);
  for (auto _ : s) {
    QImage img = painter.renderImage(kFrame);
    benchmark::DoNotOptimize(img.constBits());
  }
}

#define VIEWS(fn)                                                                           \
  BENCHMARK_CAPTURE(fn, full_extent, 1.0)->Unit(benchmark::kMillisecond)->UseRealTime();    \
  BENCHMARK_CAPTURE(fn, quarter_extent, 4.0)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(fn, sixteenth_extent, 16.0)->Unit(benchmark::kMillisecond)->UseRealTime();

VIEWS(BM_Feed)
VIEWS(BM_FeedPrepared)
VIEWS(BM_Frame)
VIEWS(BM_LoopFrame)
VIEWS(BM_CpuPainter)

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "building the layer ...\n");
  const LayerData& d = *stands()->data;
  std::fprintf(stderr, "stands: %d features, %d vertices, %d levels of detail\n", d.featureCount,
               d.vertexCount(), int(d.lods.size()));
  if (RenderEngine* e = engine())
    std::fprintf(stderr, "engine: software rasteriser %s\n", e->isSoftware() ? "yes" : "no");
  for (double zoom : {1.0, 4.0, 16.0}) {
    GpuRenderState& state = feedState();
    if (RenderEngine* e = engine()) {
      feedOnce(*e, state, viewAt(zoom));
      std::fprintf(stderr, "zoom %g: tile payloads built %d\n", zoom,
                   state.tileCaches.empty() ? 0 : state.tileCaches.begin()->second.builds());
      drain(*e);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
