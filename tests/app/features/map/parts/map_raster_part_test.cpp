// Opening rasters on the map over GeoTIFFs written with GDAL: the layer appears from its
// preview, its tile source attaches afterwards (and a large raster without overviews gets
// them built), cancelling or failing adds nothing and leaves no reader behind, and the map
// canvas keeps one tile layer per raster key.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/map/map_layer_stack.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/elevation_layer.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_layer.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_worker.h"
#include "features/workbench/map_canvas.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;

// Loads real files through the part and looks at the overlay, the layer stack and the canvas. The
// helpers keep loading and tile attachment apart, because the tile source arrives after the load
// has ended.
class MapRasterPartTest : public test::ShownMapViewFixture {
protected:
  void TearDown() override {
    test::ShownMapViewFixture::TearDown();  // the map goes first, with its overlays' sources
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }

  MapRasterPart& raster() { return state().raster(); }

  // A GeoTIFF on the map's plane (100 m pixels); `sparse` leaves its blocks unwritten, so
  // large sizes cost nothing.
  QString makeTiff(const QString& name, int width, int height, bool sparse = true) {
    const QString path = dir.file(name);
    // The dense variant has three colour bands with real pixels; the sparse one has a single byte
    // band and no pixel writes.
    if (!sparse) {
      test::RasterSpec s;
      s.width = width;
      s.height = height;
      s.bands = 3;
      s.epsg = 3857;
      s.gt = std::array<double, 6>{11'000'000, 100, 0, 3'500'000, 0, -100};
      s.interp = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
      // Wrapped to the byte range: in a 300 pixel wide file column 299 gets 299 − 256 = 43.
      s.value = [](int band, int x, int) { return band == 1 ? double(x % 256) : 60.0; };
      EXPECT_TRUE(test::makeRaster(path, s));
      return path;
    }
    GDALAllRegister();
    // With SPARSE_OK blocks that were never written take no space. An 8192 × 8192 byte raster
    // would otherwise hold 67,108,864 bytes of pixels.
    const char* options[] = {"SPARSE_OK=TRUE", "TILED=YES", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.toUtf8().constData(), width,
                                 height, 1, GDT_Byte, const_cast<char**>(options));
    EXPECT_TRUE(ds);
    double gt[6] = {11'000'000, 100, 0, 3'500'000, 0, -100};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 3857);
    GDALSetSpatialRef(ds, srs);
    // The dataset keeps its own hold on the system, so this handle can go before the file is
    // closed.
    OSRDestroySpatialReference(srs);
    // Closing writes the header out; the path is not ready to be read before that.
    GDALClose(ds);
    return path;
  }

  // Loads and waits for the load to end.
  void load(const QString& path, std::optional<QString> name = std::nullopt,
            std::optional<Json> metadata = std::nullopt) {
    const QFuture<bool> f = raster()._loadRasterPath(path, name, metadata);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs));
  }
  // Null when there are no layers or when the uppermost one is not a raster.
  std::shared_ptr<RasterOverlay> top() {
    return state().layers().isEmpty() || !state().layers()[0]->isRaster()
               ? nullptr
               : state().layers()[0]->overlay();
  }
  bool waitForTiles(const std::shared_ptr<RasterOverlay>& overlay) {
    return QTest::qWaitFor([&] { return overlay->tiles != nullptr; }, kHangGuardMs);
  }
  // Builds the layer list for a given scale without moving the camera, so a test can compare zoom
  // levels directly.
  QList<MapStackItem> stackAt(double scale) {
    return buildMapLayers(state(), MapGpuOutput{}, false,
                          MapViewport{state().camera().focus(), scale, 0});
  }

  test::TempDir dir;
};

TEST_F(MapRasterPartTest, APreviewMakesTheLayerAndTilesFollow) {
  const QString path = makeTiff(QStringLiteral("scene.tif"), 300, 200, /*sparse=*/false);
  load(path, std::nullopt, Json{{"source", "test"}});
  const auto overlay = top();
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(state().errorText());
  EXPECT_FALSE(state().loads().loading());
  EXPECT_EQ(overlay->name, QStringLiteral("scene.tif"));
  EXPECT_EQ(overlay->path, path);
  EXPECT_EQ(overlay->image.size(), QSize(300, 200));
  ASSERT_EQ(overlay->mercBounds.size(), 4u);
  // Bounds run from minimum to maximum: x at index 0 must lie below x at index 2.
  EXPECT_LT(overlay->mercBounds[0], overlay->mercBounds[2]);
  EXPECT_EQ(overlay->metadata, (Json{{"source", "test"}}));
  EXPECT_EQ(state().layers().active(), state().layers()[0]);
  EXPECT_EQ(state().layers().selectedEntries(), QList<LRefPtr>{state().layers()[0]});

  ASSERT_TRUE(waitForTiles(overlay));
  EXPECT_EQ(overlay->tiles->width(), 300);
  const QList<MapStackItem> stack = stackAt(state().camera().scale());
  ASSERT_EQ(stack.size(), 2);
  EXPECT_EQ(stack[1].rasterContent, RasterContentKind::geotiffTiles);
  EXPECT_EQ(stack[1].key, QStringLiteral("tiff_") + overlay->id);
  // A small raster gets no overview build.
  EXPECT_FALSE(raster()._rasterBuildProgress);

  // The canvas draws it through a GeoTIFF layer of that key, which reads its tiles.
  MapCanvas* canvas = view->canvas();
  // repaint draws at once instead of queueing, so the layer for the new key exists on the next
  // line.
  canvas->repaint();
  auto* layer = qobject_cast<GeoTiffLayer*>(canvas->rasterLayer(stack[1].key));
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->source(), overlay->tiles);
  // Tiles are read in the background. Repainting on each poll lets the layer ask for what it needs
  // and pick up what has arrived.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        canvas->repaint();
        return !layer->cachedKeys().empty();
      },
      kHangGuardMs));

  // Elevation colouring with a DEM source swaps the layer for an elevation layer.
  overlay->elevationSource = ElevationSource::inMemory({});
  overlay->elevationColoring = true;
  canvas->repaint();
  EXPECT_FALSE(canvas->rasterLayer(stack[1].key));
  EXPECT_TRUE(
      qobject_cast<ElevationLayer*>(canvas->rasterLayer(QStringLiteral("elev_") + overlay->id)));
  // Removing it disposes both sources.
  const auto tiles = overlay->tiles;
  raster()._disposeRasterEntry(*overlay);
  EXPECT_TRUE(tiles->isDisposed());
  EXPECT_TRUE(overlay->elevationSource->isDisposed());
  EXPECT_TRUE(overlay->image.isNull());
}

TEST_F(MapRasterPartTest, ALargeRasterWithoutOverviewsGetsThemBuilt) {
  struct Seen {
    bool started = false;
    QString name, label;
  };
  Seen seen;
  // The build shows up as a passing state, so it is caught from the change signal; the first
  // report is kept and later ones are ignored.
  QObject::connect(&state(), &MapViewState::changed, [&] {
    if (raster()._rasterBuildProgress && !seen.started) {
      seen = {true, raster()._rasterBuildName, raster()._rasterBuildLabel};
      EXPECT_TRUE(raster()._rasterBuildStart);
    }
  });
  // 9000 × 100 is just 900,000 pixels, yet it gets overviews, while the 8192 square with over 67
  // million does not: the longer side decides, not the area.
  load(makeTiff(QStringLiteral("strip.tif"), 9000, 100), QStringLiteral("长条"));
  const auto overlay = top();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->name, QStringLiteral("长条"));
  ASSERT_TRUE(waitForTiles(overlay));
  // Both conditions are needed: progress is also empty before the build begins, so its absence
  // alone would end the wait too early.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.started && !raster()._rasterBuildProgress; },
                              kHangGuardMs));
  EXPECT_EQ(seen.name, QStringLiteral("长条"));
  EXPECT_EQ(seen.label, QStringLiteral("构建金字塔"));
  EXPECT_FALSE(raster()._rasterBuildFailedId);
  EXPECT_FALSE(raster()._rasterBuildStart);
  EXPECT_GE(overlay->tiles->overviewCount(), 1);
}

TEST_F(MapRasterPartTest, A8192SquareRasterIsNotBuilt) {
  bool started = false;
  // Latches any sign of a build, including one that would start and end before the checks below.
  QObject::connect(&state(), &MapViewState::changed,
                   [&] { started = started || raster()._rasterBuildProgress.has_value(); });
  // Exactly 8192 on both sides is the largest size tested that must stay without a build.
  load(makeTiff(QStringLiteral("square.tif"), 8192, 8192));
  const auto overlay = top();
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(waitForTiles(overlay));
  EXPECT_FALSE(started);
  EXPECT_EQ(overlay->tiles->overviewCount(), 0);
  EXPECT_FALSE(overlay->tiles->isBuildingOverviews());
}

TEST_F(MapRasterPartTest, CancelDuringThePreviewAddsNothingAndLeavesNoReader) {
  const QFuture<bool> f =
      raster()._loadRasterPath(makeTiff(QStringLiteral("c.tif"), 300, 200, false));
  // Cancelled before the event loop runs again, so the load cannot have put its layer on the map
  // yet.
  state()._cancelCurrentLoad();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs));
  EXPECT_FALSE(f.result());  // the loader answers that nothing was added
  EXPECT_TRUE(state().layers().isEmpty());
  EXPECT_FALSE(state().loads().loading());
  // Cancelling is the user's choice and not a failure, so no error text may appear.
  EXPECT_FALSE(state().errorText());
  EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs));
}

TEST_F(MapRasterPartTest, WithoutATileSourceThePreviewIsDrawnAtEveryZoom) {
  // The tile source cannot bind its engine; the preview still loads.
  raster()._rasterSourceOptions.engine = []() -> std::unique_ptr<RasterEngine> {
    throw MivoError(QStringLiteral("无法加载引擎"));
  };
  load(makeTiff(QStringLiteral("p.tif"), 300, 200, false));
  const auto overlay = top();
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->tiles);
  EXPECT_FALSE(state().errorText());
  // Its open ends with no source: the overlay stays as it is.
  const QFuture<void> attached = raster()._attachTiffTiles(
      overlay, overlay->name, QtFuture::makeReadyFuture(std::shared_ptr<GeoTiffSource>()));
  ASSERT_TRUE(attached.isFinished());
  // Nine decades of scale must give the same image item under the same key, with no zoom at which
  // the raster drops out.
  for (double scale : {1.0, 1e3, 1e5, 1e7, 1e9}) {
    const QList<MapStackItem> stack = stackAt(scale);
    ASSERT_EQ(stack.size(), 2);
    EXPECT_EQ(stack[1].rasterContent, RasterContentKind::cpuImage) << scale;
    EXPECT_EQ(stack[1].key, QStringLiteral("raster_") + overlay->id);
  }
  // Elevation colouring without a DEM source draws the preview too.
  overlay->elevationColoring = true;
  EXPECT_EQ(stackAt(1e5)[1].rasterContent, RasterContentKind::cpuImage);
}

TEST_F(MapRasterPartTest, AFailedPreviewShowsItsTextAndAddsNothing) {
  const QString path = dir.write(QStringLiteral("broken.tif"), "not a tiff");
  QString expected;
  // Asks the native loader for its own message, so the test does not depend on the wording.
  try {
    MivoNative::instance().loadRasterPreview(path);
  } catch (const Error& e) {
    expected = e.message();
  }
  // Stays empty if the loader accepted the file, in which case the comparison below would prove
  // nothing.
  ASSERT_FALSE(expected.isEmpty());
  load(path);
  EXPECT_TRUE(state().layers().isEmpty());
  EXPECT_FALSE(state().loads().loading());
  EXPECT_EQ(state().errorText(), expected);
}

// Both separators must split on whatever platform the test runs, so a backslash path yields its
// last part too.
TEST_F(MapRasterPartTest, NamesComeFromEitherKindOfPath) {
  EXPECT_EQ(MapViewState::_fileNameFromPath(QStringLiteral("/data/dem.tif")), "dem.tif");
  EXPECT_EQ(MapViewState::_fileNameFromPath(QStringLiteral("C:\\data\\dem.tif")), "dem.tif");
}

}  // namespace
}  // namespace terrakit
