// What the user waits for when exporting a big print page: the page drawn at the output's
// pixel size with 200,000 polygons of 50 vertices in its map frame, encoded as PNG, JPEG or a
// one-page PDF, and written to a file. Two sizes of the same shape (sides 1 : √2): A3
// landscape at 600 dpi (9921 × 7016) and A0 portrait at 300 dpi (9933 × 14043). Each run prints a
// line like
//   A0@300 png 9.8 s jpeg 8.1 s pdf 5.2 s peak 1.2 GB
// with the peak resident memory over the three exports. One iteration each: a run takes
// seconds and allocates the whole page.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "features/layers/layer_data.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "features/layout/print_layout_exporter.h"
#include "features/layout/print_layout_page_painter.h"
#include "features/layout/print_layout_pdf_exporter.h"
#include "features/render/map_painters.h"
#include "features/viewport/map_view_transform.h"
#include "polygon_layers.h"

using namespace terrakit;

namespace {

// The rings of bench::RingGrid, 500 × 400 of them, 49 distinct points plus the closing one.
std::shared_ptr<MapLayer> polygonLayer() {
  static const std::shared_ptr<MapLayer> layer = [] {
    const bench::RingGrid grid{500, 105, 22, 0.02, 0.008, 49};
    constexpr int kCount = 200'000;
    Float32Array xy, boxes;
    Uint32Array counts, holes, fro{0}, rvo{0};
    xy.reserve(qsizetype(kCount) * 50 * 2);
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < kCount; ++i) {
      float b[4] = {1e9f, 1e9f, -1e9f, -1e9f};
      const auto ring = grid.ring(i);
      for (const auto& [lng, lat] : ring) {
        const QPointF m = lngLatToMercator(lng, lat);
        const float x = float(m.x()), y = float(m.y());
        xy << x << y;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      }
      for (float f : b) boxes << f;
      minX = std::min<double>(minX, b[0]), minY = std::min<double>(minY, b[1]);
      maxX = std::max<double>(maxX, b[2]), maxY = std::max<double>(maxY, b[3]);
      counts << quint32(ring.size());
      holes << 0;
      rvo << rvo.last() + quint32(ring.size());
      fro << fro.last() + 1;
    }
    auto data = std::make_shared<LayerData>(
        4326, kCount, QStringLiteral("Polygon"), QStringList{}, std::move(xy), std::move(counts),
        std::move(holes), std::array<double, 4>{minX, minY, maxX, maxY}, QList<AttrMap>{},
        std::move(fro), std::move(rvo), std::move(boxes));
    _buildLodPyramid(*data);
    return std::make_shared<MapLayer>(QStringLiteral("1"), QStringLiteral("小班"),
                                      QColor(37, 99, 235, 204), data);
  }();
  return layer;
}

// An A3 page of the picture's orientation whose frame shows the whole layer.
PrintLayoutPage framingPage(QSize pixels) {
  const PrintLayoutSpec printSettings = PrintLayoutSpec().copyWith(
      {.pageSize = PrintPageSize::a3,
       .orientation = pixels.width() > pixels.height() ? PrintPageOrientation::landscape
                                                       : PrintPageOrientation::portrait});
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(printSettings);
  const PrintLayoutItem frame = *page.mapFrameItem();
  const auto& b = polygonLayer()->data->bounds;
  PrintMapFrameContext context;
  context.mapExtent = printLayoutExtentForBounds(
      PrintRect{b[0], b[1], b[2], b[3]}, frame.rectMm.width() / frame.rectMm.height(), 0.02);
  return page.copyWith({.mapFrameContext = context});
}

// The frame's map as the map view paints a print frame: the CPU painter with the extent's
// width across the frame's.
PrintMapFramePainter framePainter(const PrintLayoutPage& page) {
  const PrintRect e = page.mapFrameContext().mapExtent;
  return [e](QPainter& painter, QSizeF size) {
    const double scale = size.width() / std::abs(e.width());
    const MapViewport view{e.center(), scale, 0, size};
    // As the export draws a frame's vectors: in bands on every core, then laid in.
    const QImage vectors = MapPainter({polygonLayer()}, view, true, 0).renderImage(size.toSize());
    painter.drawImage(QRectF(QPointF(0, 0), size), vectors);
  };
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Draws, encodes and writes one page; seconds.
double exportOnce(QSize pixels, PrintExportFormat format, const QString& path) {
  QElapsedTimer timer;
  timer.start();
  const PrintLayoutPage page = framingPage(pixels);
  QByteArray bytes;
  {
    QImage image = renderPrintLayoutPage(page, pixels, framePainter(page));
    if (image.isNull()) return -1;
    if (format == PrintExportFormat::pdf) {
      bytes = PrintLayoutPdfExporter::buildSinglePagePdfNow(image, page.settings());
    } else {
      const QByteArray png = PrintLayoutExporter::encodePagePng(image);
      image = QImage();  // the page goes before the JPEG decodes it again
      const std::optional<QByteArray> encoded = PrintLayoutExporter::encodeImageBytes(png, format);
      if (!encoded) return -1;
      bytes = *encoded;
    }
  }
  if (!writeFile(path, bytes)) return -1;
  return timer.elapsed() / 1000.0;
}

void BM_ExportPage(benchmark::State& state, const char* label, QSize pixels) {
  polygonLayer();  // built outside the measurement
  QTemporaryDir dir;
  double seconds[3] = {0, 0, 0};
  const PrintExportFormat formats[3] = {PrintExportFormat::png, PrintExportFormat::jpeg,
                                        PrintExportFormat::pdf};
  bench::PeakRss peak;
  for (auto _ : state) {
    peak.start();
    for (int i = 0; i < 3; ++i) {
      seconds[i] =
          exportOnce(pixels, formats[i],
                     dir.filePath(QStringLiteral("page.") + printExportExtension(formats[i])));
    }
    peak.stop();
  }
  std::printf("%s png %.1f s jpeg %.1f s pdf %.1f s peak %.2f GB\n", label, seconds[0], seconds[1],
              seconds[2], peak.peakMiB() / 1024.0);
  state.counters["png_s"] = seconds[0];
  state.counters["jpeg_s"] = seconds[1];
  state.counters["pdf_s"] = seconds[2];
  state.counters["peak_MiB"] = peak.peakMiB();
}

BENCHMARK_CAPTURE(BM_ExportPage, a3_600dpi, "A3@600", QSize(9921, 7016))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportPage, a0_300dpi, "A0@300", QSize(9933, 14043))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
