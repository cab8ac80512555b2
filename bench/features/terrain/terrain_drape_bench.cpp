// What the 3D view waits for when a near terrain tile gets its textures:
//   - Overlay: the vector overlay of a 1024-pixel tile over 1/64 of the shared generator's stand
//     grid (200,000 rings of 50 vertices over south-east China): the map's builder feeding the
//     features that meet the tile, the render engine preparing and drawing them, and the
//     read-back (`DrapeRenderer::renderTileOverlay`).
//   - OverlayFrame: one render and read-back of that overlay with its feed prepared.
//   - ImageryDisk: a 1024 x 1024 imagery window over 5 x 5 web tiles (256-pixel JPEGs) held in
//     the tile disk cache, by a new source (nothing in memory): disk reads, decoding and
//     painting.
//   - ImageryMemory: the same window again from the source's memory cache (painting only).
// Run with MIVOR_ALLOW_SOFTWARE=1 to time the overlay on a software rasteriser. Prints the
// medians at the end; the time column is milliseconds (wall clock).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <vector>

#include "core/engine/render_engine.h"
#include "features/basemaps/tile_disk_cache.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/terrain/drape_overlay_builder.h"
#include "features/terrain/drape_renderer.h"
#include "features/terrain/imagery_drape_source.h"
#include "polygon_layers.h"

using namespace terrakit;

namespace {

constexpr int kSide = 500, kRings = 200'000, kVerticesPerRing = 50;
constexpr double kPi = std::numbers::pi;

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  return std::make_shared<LayerData>(
      4326, kRings, QStringLiteral("Polygon"), QStringList{}, std::move(xy), std::move(counts),
      std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY}, QList<AttrMap>{},
      std::move(fro), std::move(rvo), std::move(boxes));
}

const std::shared_ptr<MapLayer>& stands() {
  static const auto layer = std::make_shared<MapLayer>(
      QStringLiteral("1"), QStringLiteral("stands"), QColor(37, 99, 235, 204), standData());
  return layer;
}

DrapeRenderer* renderer() {
  static std::unique_ptr<DrapeRenderer> r = DrapeRenderer::create();
  return r.get();
}

// The middle 1/8 x 1/8 of the layer's extent.
std::array<double, 4> tileBox() {
  const auto& b = stands()->data->bounds;
  const double w = (b[2] - b[0]) / 8, h = (b[3] - b[1]) / 8;
  const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
  return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

void BM_Overlay(benchmark::State& s) {
  DrapeRenderer* r = renderer();
  if (!r) return s.SkipWithError("no render engine with read-back");
  DrapeOverlayScene scene;
  scene.vectorLayers = {stands()};
  const auto box = tileBox();
  const DrapeOverlayBuilder builder = [&](RenderEngine& e, const std::array<double, 4>& b) {
    _buildDrapeOverlay(e, b, scene);
  };
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto overlay = r->renderTileOverlay(builder, 1024, box[0], box[1], box[2], box[3]);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!overlay) return s.SkipWithError("no overlay");
    samples()["overlay"].push_back(ms);
  }
}

// One render and read-back of the overlay's engine with everything prepared: the part of an
// overlay that the rasteriser alone takes.
void BM_OverlayFrame(benchmark::State& s) {
  DrapeRenderer* r = renderer();
  if (!r) return s.SkipWithError("no render engine with read-back");
  DrapeOverlayScene scene;
  scene.vectorLayers = {stands()};
  const auto box = tileBox();
  if (!r->renderTileOverlay(
          [&](RenderEngine& e, const std::array<double, 4>& b) { _buildDrapeOverlay(e, b, scene); },
          1024, box[0], box[1], box[2], box[3]))
    return s.SkipWithError("no overlay");
  RenderEngine& e = *r->engine();
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    const QByteArray frame = e.renderView();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (frame.isEmpty()) return s.SkipWithError("no frame");
    samples()["overlay frame"].push_back(ms);
  }
}

// A 256-pixel JPEG with the look of imagery: smooth fields and some texture.
QByteArray jpegTile(int seed) {
  QImage image(256, 256, QImage::Format_RGB32);
  for (int y = 0; y < 256; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < 256; ++x) {
      const int g = 90 + int(40 * std::sin((x + seed * 13) * 0.05) * std::cos(y * 0.07)) +
                    ((x * 7 + y * 13 + seed) % 17);
      line[x] = qRgb(g / 2, g, g / 3);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 85);
  return bytes;
}

struct ImageryFixture {
  QTemporaryDir dir;
  BaseMapSource base;
  std::array<double, 4> box{};
  static constexpr int kZoom = 12;

  ImageryFixture() {
    base.name = QStringLiteral("bench");
    base.url = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.jpg");  // never asked
    base.maxZoom = 18;
    // 4 tiles wide, offset by half a tile: 5 x 5 tiles cover it.
    const double f = 2 * kPi / double(1 << kZoom);
    const int tx = 3340, ty = 1700;
    const double minX = (tx + 0.5) * f - kPi, maxY = kPi - (ty + 0.5) * f;
    box = {minX, maxY - 4 * f, minX + 4 * f, maxY};
    TileDiskCache cache(base.url, dir.path());
    std::vector<QFuture<void>> writes;
    for (int y = ty; y <= ty + 4; ++y)
      for (int x = tx; x <= tx + 4; ++x)
        writes.push_back(cache.write(kZoom, x, y, jpegTile(x * 31 + y)));
    for (auto& w : writes) w.waitForFinished();
  }
};

ImageryFixture& imagery() {
  static ImageryFixture f;
  return f;
}

std::optional<ImageryWindow> wait(const QFuture<std::optional<ImageryWindow>>& f) {
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return f.resultCount() > 0 ? f.result() : std::nullopt;
}

void BM_ImageryDisk(benchmark::State& s) {
  ImageryFixture& fx = imagery();
  for (auto _ : s) {
    ImageryDrapeSource source(fx.base, nullptr, fx.dir.path());
    const auto t0 = std::chrono::steady_clock::now();
    const auto w = wait(source.readWindow(fx.box, 1024, 1024));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!w) return s.SkipWithError("no window");
    samples()["imagery disk"].push_back(ms);
  }
}

void BM_ImageryMemory(benchmark::State& s) {
  ImageryFixture& fx = imagery();
  ImageryDrapeSource source(fx.base, nullptr, fx.dir.path());
  if (!wait(source.readWindow(fx.box, 1024, 1024))) return s.SkipWithError("no window");
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto w = wait(source.readWindow(fx.box, 1024, 1024));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!w) return s.SkipWithError("no window");
    samples()["imagery memory"].push_back(ms);
  }
}

BENCHMARK(BM_Overlay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageryDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImageryMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "building the layer ...\n");
  std::fprintf(stderr, "stands: %d features\n", stands()->data->featureCount);
  if (DrapeRenderer* r = renderer())
    std::fprintf(stderr, "engine: software rasteriser %s\n",
                 r->engine()->isSoftware() ? "yes" : "no");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ndrape overlay 1024 median %.1f ms\n", median(samples()["overlay"]));
  std::printf("drape overlay 1024 median %.1f ms (render and read-back of the prepared feed)\n",
              median(samples()["overlay frame"]));
  std::printf("imagery window 1024 median %.1f ms (tiles from the disk cache)\n",
              median(samples()["imagery disk"]));
  std::printf("imagery window 1024 median %.1f ms (tiles in memory)\n",
              median(samples()["imagery memory"]));
  return 0;
}
