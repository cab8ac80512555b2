// Frame times of the CPU painter into a 1280 × 720 image, the way the map screen draws large
// layers (renderImage, in bands on all cores), and of the single-threaded paint() that print
// frames use:
//   - 200,000 polygons of 50 vertices (10 million vertices, with the loader's pyramid) at full
//     extent, at 1/4 of the extent (1/16 of its area) and at 1/16 of the extent;
//   - 1,000,000 points at full extent.
// The layers are built in memory the way the loader builds them. The time column is
// milliseconds per frame (wall clock).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "features/layers/layer_data.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "features/render/map_painters.h"
#include "features/viewport/map_view_transform.h"

using namespace terrakit;

namespace {

constexpr int kCols = 500, kRows = 400;  // 200,000 features
constexpr int kVerticesPerRing = 50;     // closed: the last repeats the first
constexpr int kPoints = 1'000'000;
const QSize kFrame(1280, 720);

// Features on a grid over south-east China, each a wobbly closed ring inside its cell.
std::shared_ptr<LayerData> polygonData() {
  // The grid spans 500 × 0.02 = 10 degrees of longitude (105 to 115) and 400 × 0.02 = 8 degrees of
  // latitude (22 to 30), the same range pointData() draws from, so both layers fill a similar
  // extent.
  const double lon0 = 105, lat0 = 22, cellDeg = 0.02;
  // The fixed seed gives the same rings on every run, so frame times stay comparable between runs.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> wobble(0.75, 1.0);
  Float32Array xy, boxes;
  // Both offset arrays start at 0 and gain one end offset per feature, so they hold one entry more
  // than there are features. After two polygons rvo is 0, 50, 100 (in vertices) and fro is 0, 1, 2
  // (in rings).
  Uint32Array counts, holes, fro{0}, rvo{0};
  xy.reserve(qsizetype(kCols) * kRows * kVerticesPerRing * 2);
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const double cx = lon0 + (c + 0.5) * cellDeg, cy = lat0 + (r + 0.5) * cellDeg;
      // The box starts inverted, beyond any coordinate of the layer, so the first vertex replaces
      // all four values.
      float b[4] = {1e9f, 1e9f, -1e9f, -1e9f};
      float firstX = 0, firstY = 0;
      for (int v = 0; v < kVerticesPerRing; ++v) {
        float x, y;
        // The closing vertex is copied, not computed: another wobble(rng) draw would give it a
        // different radius and leave the ring open.
        if (v == kVerticesPerRing - 1) {
          x = firstX, y = firstY;
        } else {
          // Dividing by 49, not 50, spreads the distinct vertices over the full turn; v = 49 would
          // land on the first angle again and is the copy above.
          const double a = 2 * M_PI * v / (kVerticesPerRing - 1);
          // The radius stays between 0.00675 and 0.009 degrees, below the half cell of 0.01, so
          // neighbouring rings never touch.
          const double rad = 0.45 * cellDeg * wobble(rng);
          const QPointF m = lngLatToMercator(cx + rad * std::cos(a), cy + rad * std::sin(a));
          x = float(m.x()), y = float(m.y());
          if (v == 0) firstX = x, firstY = y;
        }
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
  }
  auto data = std::make_shared<LayerData>(
      4326, kCols * kRows, QStringLiteral("Polygon"), QStringList{}, std::move(xy),
      std::move(counts), std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY},
      QList<AttrMap>{}, std::move(fro), std::move(rvo), std::move(boxes));
  // The pyramid is built here, during set-up, so no timed frame pays for it. The point layer gets
  // none.
  _buildLodPyramid(*data);
  return data;
}

std::shared_ptr<LayerData> pointData() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lon(105, 115), lat(22, 30);
  Float32Array xy, boxes;
  Uint32Array counts, holes, fro{0}, rvo{0};
  double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (int i = 0; i < kPoints; ++i) {
    const QPointF m = lngLatToMercator(lon(rng), lat(rng));
    const float x = float(m.x()), y = float(m.y());
    xy << x << y;
    // A point's box is degenerate: its minimum and maximum corners coincide.
    boxes << x << y << x << y;
    minX = std::min<double>(minX, x), minY = std::min<double>(minY, y);
    maxX = std::max<double>(maxX, x), maxY = std::max<double>(maxY, y);
    counts << 1;
    holes << 0;
    rvo << rvo.last() + 1;
    fro << fro.last() + 1;
  }
  return std::make_shared<LayerData>(
      4326, kPoints, QStringLiteral("Point"), QStringList{}, std::move(xy), std::move(counts),
      std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY}, QList<AttrMap>{},
      std::move(fro), std::move(rvo), std::move(boxes));
}

const std::shared_ptr<MapLayer>& polygons() {
  // Built on the first call and then shared by every benchmark that names this layer, so the
  // costly generation runs once.
  static const auto layer = std::make_shared<MapLayer>(
      QStringLiteral("1"), QStringLiteral("polygons"), QColor(37, 99, 235, 204), polygonData());
  return layer;
}

const std::shared_ptr<MapLayer>& points() {
  static const auto layer = std::make_shared<MapLayer>(
      QStringLiteral("2"), QStringLiteral("points"), QColor(220, 38, 38, 204), pointData());
  return layer;
}

// The painter that shows the layer's extent, zoomed in `zoom` times about its centre.
MapPainter painterFor(const std::shared_ptr<MapLayer>& layer, double zoom) {
  const auto& b = layer->data->bounds;
  const MercatorRect r{b[0], b[1], b[2], b[3]};
  // Scaling the fit by 4 leaves a quarter of the width and of the height in view, hence 1/16 of
  // the area.
  const double k = fitScaleForMercatorBounds(r, QSizeF(kFrame), 0) * zoom;
  return MapPainter({layer}, MapViewport{r.center(), k, 0, QSizeF(kFrame)}, true, 0);
}

// The layer comes as a function, not as a built object, because the benchmarks are registered
// before main() runs; passing polygons() itself would generate the data at that point.
void BM_RenderImage(benchmark::State& state, const std::shared_ptr<MapLayer>& (*layer)(),
                    double zoom) {
  const MapPainter painter = painterFor(layer(), zoom);
  for (auto _ : state) {
    // Each pass gets a new image, so its allocation and release count towards the frame time.
    QImage img = painter.renderImage(kFrame);
    benchmark::DoNotOptimize(img.constBits());
  }
}

void BM_PaintOneThread(benchmark::State& state, const std::shared_ptr<MapLayer>& (*layer)(),
                       double zoom) {
  const MapPainter painter = painterFor(layer(), zoom);
  QImage img(kFrame, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // The image is reused, so it must be cleared: the layer colours are translucent (alpha 204)
    // and would otherwise build up over earlier frames. The clearing is part of the measured time.
    img.fill(Qt::transparent);
    QPainter p(&img);
    painter.paint(p, QSizeF(kFrame));
  }
}

// Wall-clock time is needed because the bands run on several cores, and the calling thread's CPU
// time would miss the work of the others.
BENCHMARK_CAPTURE(BM_RenderImage, polygons_full_extent, polygons, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderImage, polygons_quarter_extent, polygons, 4.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderImage, polygons_sixteenth_extent, polygons, 16.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RenderImage, points_full_extent, points, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PaintOneThread, polygons_full_extent, polygons, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PaintOneThread, polygons_sixteenth_extent, polygons, 16.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PaintOneThread, points_full_extent, points, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin on construction;
  // offscreen lets the benchmark run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "building the layers ...\n");
  // These calls to polygons() build the layer before any timing starts, and the points() call
  // below does the same. Writing to stderr keeps the progress lines out of the result table on
  // stdout.
  std::fprintf(stderr, "polygons: %d features, %d vertices, %d levels of detail\n",
               polygons()->data->featureCount, polygons()->data->vertexCount(),
               int(polygons()->data->lods.size()));
  std::fprintf(stderr, "points: %d\n", points()->data->featureCount);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
