// Raster products of the map: their names and files, the hillshade, slope and aspect of a DEM
// opened as new top layers, and the toasts that say whether a product really became a layer.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include "core/mivo/mivo_error.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/layer_panel/layer_context_menu.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/unsaved_work.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_worker.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;

// The base name drops the folders, whether written with slashes or backslashes, and then only the
// last extension, so "D:\data\dem.2024.tif" gives "dem.2024". A name without a dot, such as
// "grid", stays whole.
TEST(RasterProductNames, FollowTheSourceFile) {
  struct Case {
    const char* path;
    const char* base;
  };
  const Case cases[] = {
      {"D:\\data\\dem.2024.tif", "dem.2024"},
      {"/data/dem.tif", "dem"},
      {"/data/grid", "grid"},
      {"C:/mixed\\dir/scene.v2.img", "scene.v2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapRasterPart::_rasterProductBase(QString::fromUtf8(c.path)),
              QString::fromUtf8(c.base))
        << c.path;

  // The file name is prefix, number and source base joined by underscores, followed by the
  // product's own extension. The source's ".tif" does not carry over, which is why the contour
  // file below ends in "_dem.gpkg". Passing the folder and number in lets the test compare a whole
  // path.
  EXPECT_EQ(MapRasterPart::_rasterProductFile(QStringLiteral("/run"), QStringLiteral("slope"),
                                              1234567, QStringLiteral("D:\\data\\dem.2024.tif"),
                                              QStringLiteral(".tif")),
            QStringLiteral("/run/slope_1234567_dem.2024.tif"));
  EXPECT_EQ(
      MapRasterPart::_rasterProductFile(QStringLiteral("/run"), QStringLiteral("contour"), 42,
                                        QStringLiteral("/d/dem.tif"), QStringLiteral(".gpkg")),
      QStringLiteral("/run/contour_42_dem.gpkg"));
  // The interval is written with just the decimals it needs: 10 has no decimal point, and 0.25
  // must keep both digits rather than be rounded to one.
  EXPECT_EQ(MapRasterPart::_contourLayerName(10, QStringLiteral("dem")),
            QStringLiteral("等高线 10m · dem"));
  EXPECT_EQ(MapRasterPart::_contourLayerName(2.5, QStringLiteral("dem")),
            QStringLiteral("等高线 2.5m · dem"));
  EXPECT_EQ(MapRasterPart::_contourLayerName(0.25, QStringLiteral("dem")),
            QStringLiteral("等高线 0.25m · dem"));
}

// Products go into the run's private temporary folder, never elsewhere.
TEST(RasterProductNames, LandInTheRunsTemporaryFolder) {
  // This is a reference to the shared provider, so clearing tempDir further down changes what the
  // product path code sees.
  test::FakePathProvider& paths = test::fakePathProvider();
  const QString path = MapRasterPart::_rasterProductPath(
      QStringLiteral("aspect"), QStringLiteral("/d/dem.tif"), QStringLiteral(".tif"));
  const QFileInfo info(path);
  // Both sides are made canonical because a temporary folder can be reached through a link or an
  // alternative spelling, and plain text comparison would then fail for the same folder.
  EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(paths.tempDir).canonicalPath());
  EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("aspect_")));
  EXPECT_TRUE(info.fileName().endsWith(QStringLiteral("_dem.tif")));
  bool ok = false;
  // In "aspect_<number>_dem.tif" the section at index 1 is the number. This works because the
  // prefix holds no underscore itself; the number is parsed as 64 bits.
  info.fileName().section(u'_', 1, 1).toLongLong(&ok);
  EXPECT_TRUE(ok) << info.fileName().toStdString();

  // Without such a folder there is no product path at all.
  const QString saved = paths.tempDir;
  paths.tempDir.clear();
  EXPECT_THROW(MapRasterPart::_rasterProductPath(
                   QStringLiteral("slope"), QStringLiteral("/d/dem.tif"), QStringLiteral(".tif")),
               Error);
  // The provider is shared, so the folder must be put back for later tests. EXPECT_THROW does not
  // leave the test when it fails, so this line is still reached in that case.
  paths.tempDir = saved;
}

TEST(RasterBuildState, TextsOfTheBar) {
  struct Case {
    qint64 elapsedMs;
    const char* elapsed;
  };
  // Milliseconds are cut down to whole seconds, not rounded, so 59'999 is still 59 seconds. Whole
  // minutes omit the seconds, an hour stays 60 minutes because there is no hour unit, and a
  // negative time counts as zero.
  const Case cases[] = {{0, "0秒"},         {59'999, "59秒"},      {60'000, "1分钟"},
                        {61'000, "1分1秒"}, {3'600'000, "60分钟"}, {-5, "0秒"}};
  for (const Case& c : cases)
    EXPECT_EQ(P2RasterBuildState(QStringLiteral("dem"), QStringLiteral("构建金字塔"), 0,
                                 c.elapsedMs, false)
                  .elapsedLabel(),
              QString::fromUtf8(c.elapsed))
        << c.elapsedMs;

  struct Percent {
    double progress;
    const char* label;
  };
  // Progress is already in percent. It is rounded to the nearest whole number (42.4 to 42, 42.6 to
  // 43) and held within 0 to 100. NaN needs its own row, since it compares false with both limits
  // and has no valid integer value; it reads as 0%.
  const Percent percents[] = {{0, "0%"},     {42.4, "42%"}, {42.6, "43%"},
                              {130, "100%"}, {-3, "0%"},    {std::nan(""), "0%"}};
  for (const Percent& p : percents)
    EXPECT_EQ(P2RasterBuildState(QString(), QString(), p.progress, 0, false).progressLabel(),
              QString::fromUtf8(p.label))
        << p.progress;

  EXPECT_EQ(
      P2RasterBuildState(QStringLiteral("dem"), QStringLiteral("生成等高线"), 5, 0, false).title(),
      QStringLiteral("正在为「dem」生成等高线"));
}

// Runs the raster part inside a shown map view on real DEM files. Operations return futures that
// finish through the event loop, so tests wait with finish() or qWaitFor() and then read the
// layers, the last toast, the error text and the build bar.
class MapRasterProductsTest : public test::ShownMapViewFixture {
protected:
  // The worker count is not tied to one fixture, so a worker left running would leak into the next
  // test. The wait happens here, before the members are destroyed, so the files in dir outlast the
  // workers that may be reading them.
  void TearDown() override {
    test::ShownMapViewFixture::TearDown();
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }

  MapRasterPart& raster() { return state().raster(); }

  // A small projected Float32 DEM: a ramp with a hill on it.
  QString makeDem(const QString& name) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a QString. The same holds for loadDem().
    const QString path = dir.file(name);
    EXPECT_TRUE(test::makeRaster(path, test::hillDemSpec(64, 48, 50)));
    return path;
  }

  // Returns the overlay of the top layer, which is where a newly loaded raster lands, or null when
  // the load times out or leaves no layer. Callers must check the result with ASSERT_TRUE before
  // using it.
  std::shared_ptr<RasterOverlay> loadDem(const QString& name) {
    const QFuture<bool> f = raster()._loadRasterPath(makeDem(name));
    // The wait keeps processing events, which a direct call of result() on an unfinished future
    // would not do: it would block this thread. The early return keeps result() from being reached
    // after a timeout.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs)) return nullptr;
    EXPECT_TRUE(f.result());
    return state().layers().isEmpty() ? nullptr : state().layers()[0]->overlay();
  }

  // True means only that the operation ended in time. Failures also end the future, so each test
  // has to read the outcome from the toast, the error text and the layers.
  bool finish(const QFuture<void>& f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs);
  }

  MapPanelsPart& panels() { return state().panels(); }

  // Stands for the user's own folder: source DEMs are written here, while products go to the path
  // provider's temporary folder.
  test::TempDir dir;
};

TEST_F(MapRasterProductsTest, SlopeAspectAndHillshadeOpenAsNewTopLayers) {
  const auto dem = loadDem(QStringLiteral("dem.2024.tif"));
  ASSERT_TRUE(dem);
  const QString temp = QDir(test::fakePathProvider().tempDir).canonicalPath();

  struct Case {
    const char* action;  // the layer context menu's id
    const char* prefix;  // of the product's file
    const char* name;    // of the new layer; empty: the file's name
    const char* toast;
  };
  // The products are named after "dem.2024", with the inner dot kept. Slope and aspect layers get
  // a readable name, whereas the hillshade layer shows its file name, number included.
  const Case cases[] = {
      {"terrain_slope", "slope_", "坡度 · dem.2024", "坡度分析完成"},
      {"terrain_aspect", "aspect_", "坡向 · dem.2024", "坡向分析完成"},
      {"hillshade", "hillshade_", "", "山体阴影已生成"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The DEM is looked up by id in each round because every product is put on top and pushes it
    // one place down; index 0 is the DEM only in the first round.
    const LRefPtr entry = state().layers().byId(dem->id);
    ASSERT_TRUE(entry);
    const qsizetype before = state().layers().size();
    // Cleared so that the toast checked below must come from this action and not from the load or
    // the previous round.
    panels().lastToast.clear();
    ASSERT_TRUE(finish(runLayerContextAction(state(), entry, QString::fromUtf8(c.action))));

    ASSERT_EQ(state().layers().size(), before + 1);
    const auto product = state().layers()[0]->overlay();
    ASSERT_TRUE(product);
    const QFileInfo file(product->path);
    EXPECT_EQ(QDir(file.absolutePath()).canonicalPath(), temp);
    EXPECT_TRUE(file.fileName().startsWith(QString::fromUtf8(c.prefix)));
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("_dem.2024.tif")));
    EXPECT_TRUE(file.exists());
    // The first character of an empty string is the terminator, which is false, so the hillshade
    // row falls through to the file name.
    EXPECT_EQ(product->name, *c.name ? QString::fromUtf8(c.name) : file.fileName());
    EXPECT_EQ(state().layers().active(), state().layers()[0]);
    EXPECT_EQ(panels().lastToast, QString::fromUtf8(c.toast));
    EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);
    EXPECT_FALSE(state().errorText());
    EXPECT_FALSE(state().loads().loading());

    // The product lives only in the run's temporary folder: closing would delete it, so the
    // unsaved-work question names it (the DEM, in the user's own folder, it does not).
    const UnsavedWorkState unsaved = bus.unsavedWork.value();
    EXPECT_TRUE(unsaved.hasUnsavedWork());
    // The layer count before the action equals the number of products after it, since the DEM is
    // counted in the first but not in the second. In the first round before is 1 (the DEM) and one
    // product is temporary; in the third it is 3 (DEM, slope, aspect) and three are.
    EXPECT_EQ(unsaved.temporaryLayerCount, int(before));
    EXPECT_TRUE(unsaved.temporaryLayerNames.contains(product->name));
    EXPECT_TRUE(unsaved.temporaryFiles.contains(product->path));
    EXPECT_FALSE(unsaved.temporaryFiles.contains(dem->path));
  }
}

TEST_F(MapRasterProductsTest, AFailingEngineShowsTheFailureAndAddsNothing) {
  const auto dem = loadDem(QStringLiteral("dem.tif"));
  ASSERT_TRUE(dem);
  ASSERT_TRUE(QFile::remove(dem->path));  // the engine can no longer read the source
  const qsizetype before = state().layers().size();

  // The operation's future ends normally from the caller's view; the failure shows in the short
  // toast and the longer error text, and the layer list must be left as it was.
  ASSERT_TRUE(finish(raster()._runTerrainDerivative(dem, QStringLiteral("slope"))));
  EXPECT_EQ(state().layers().size(), before);
  EXPECT_EQ(panels().lastToast, QStringLiteral("坡度分析失败"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  ASSERT_TRUE(state().errorText());
  // Only the start is compared, because the code and the text after it come from the failing
  // engine.
  EXPECT_TRUE(state().errorText()->startsWith(QStringLiteral("地形分析失败 (code=")))
      << state().errorText()->toStdString();
  // The loading state has to be released on the failure path as well, or the map would go on
  // showing work in progress.
  EXPECT_FALSE(state().loads().loading());

  // The error text of the slope run is still set at this point. The different prefix expected
  // below shows that the hillshade failure has replaced it.
  ASSERT_TRUE(finish(raster()._runGenerateHillshade(dem)));
  EXPECT_EQ(state().layers().size(), before);
  EXPECT_EQ(panels().lastToast, QStringLiteral("山体阴影生成失败"));
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->startsWith(QStringLiteral("山体阴影生成失败 (code=")))
      << state().errorText()->toStdString();
}

// A product the loader cannot open is no success: no success toast, the operation's error
// toast, and the loader's reason in the error panel.
TEST_F(MapRasterProductsTest, AnUnreadableProductIsNoSuccess) {
  const auto dem = loadDem(QStringLiteral("dem.tif"));
  ASSERT_TRUE(dem);
  const qsizetype before = state().layers().size();
  // A job receives the source path and the chosen output path and returns a future of the written
  // file. This one reports success but leaves plain text in the file, so the failure can arise
  // only when the product is loaded. Closing the file flushes the text before the loader opens it.
  const auto job = [&](const QString& input, const QString& output) {
    EXPECT_EQ(input, dem->path);
    QFile out(output);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("not a raster");
    out.close();
    return QtFuture::makeReadyFuture(output);
  };
  ASSERT_TRUE(finish(raster()._runRasterProduct(
      dem, QStringLiteral("slope"), QStringLiteral("坡度 · dem"), QStringLiteral("坡度分析完成"),
      QStringLiteral("坡度分析失败"), job)));
  EXPECT_EQ(state().layers().size(), before);
  EXPECT_EQ(panels().lastToast, QStringLiteral("坡度分析失败"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  EXPECT_TRUE(state().errorText());
  EXPECT_FALSE(state().loads().loading());

  // A job that fails with no reason of its own still ends in the failure toast.
  ASSERT_TRUE(finish(raster()._runRasterProduct(
      dem, QStringLiteral("aspect"), std::nullopt, QStringLiteral("坡向分析完成"),
      QStringLiteral("坡向分析失败"), [](const QString&, const QString&) {
        // An exceptional future reaches the error panel with its bare message, without the
        // "(code=" part that the engine failures above carry. The toast is the aspect one, so it
        // cannot be confused with the slope toast left from the first run.
        return QtFuture::makeExceptionalFuture<QString>(MivoError(QStringLiteral("引擎异常")));
      })));
  EXPECT_EQ(panels().lastToast, QStringLiteral("坡向分析失败"));
  EXPECT_EQ(state().errorText(), QStringLiteral("引擎异常"));
  EXPECT_EQ(state().layers().size(), before);
}

TEST_F(MapRasterProductsTest, RebuildingOverviewsReportsTheBuildsOutcome) {
  // Without a tile source there is nothing to build.
  const LRefPtr bare = addRaster(QStringLiteral("bare"));
  // The raster added by the fixture has no tile source, so the action ends with an explanation and
  // the build bar is not started.
  ASSERT_TRUE(finish(runLayerContextAction(state(), bare, QStringLiteral("raster_overviews"))));
  EXPECT_EQ(panels().lastToast, QStringLiteral("该影像无高清瓦片源，无需金字塔"));
  EXPECT_FALSE(raster()._rasterBuildProgress);

  const auto dem = loadDem(QStringLiteral("dem.tif"));
  ASSERT_TRUE(dem);
  // The tile source can arrive after the load future has finished. Without this wait the rebuild
  // could take the branch for rasters without tiles.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  // A second rebuild while the first runs joins it and reports the same outcome.
  const QFuture<void> first = raster()._runRebuildOverviews(dem);
  // These fields are read with no wait after the call, so the rebuild has to set them before it
  // returns. Progress is optional: 0.0 means a build has started, while an empty value means none
  // is running.
  EXPECT_EQ(raster()._rasterBuildProgress, 0.0);
  EXPECT_EQ(raster()._rasterBuildName, dem->name);
  EXPECT_EQ(raster()._rasterBuildLabel, QStringLiteral("构建金字塔"));
  EXPECT_TRUE(raster()._rasterBuildStart);
  EXPECT_FALSE(raster()._rasterBuildState().failed);
  const QFuture<void> second = raster()._runRebuildOverviews(dem);
  ASSERT_TRUE(finish(first));
  ASSERT_TRUE(finish(second));
  EXPECT_EQ(panels().lastToast, QStringLiteral("金字塔已就绪"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);
  // Success clears the failed id, the progress and the start time together, which takes the bar
  // back to idle.
  EXPECT_FALSE(raster()._rasterBuildFailedId);
  EXPECT_FALSE(raster()._rasterBuildProgress);
  EXPECT_FALSE(raster()._rasterBuildStart);
  // The count is read from the tile source that was already open, so the new overviews must be
  // visible there without loading the DEM again.
  EXPECT_GT(dem->tiles->overviewCount(), 0);

  // With overviews in place the answer comes at once.
  ASSERT_TRUE(finish(raster()._runRebuildOverviews(dem)));
  EXPECT_EQ(panels().lastToast, QStringLiteral("金字塔已就绪"));
}

TEST_F(MapRasterProductsTest, AFailedRebuildLeavesTheBarFailed) {
  const auto dem = loadDem(QStringLiteral("gone.tif"));
  ASSERT_TRUE(dem);
  // With tiles present the rebuild gets past the check for a missing source, and it is the deleted
  // file that makes it fail.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  ASSERT_TRUE(QFile::remove(dem->path));

  ASSERT_TRUE(finish(raster()._runRebuildOverviews(dem)));
  EXPECT_EQ(panels().lastToast, QStringLiteral("金字塔构建失败"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  // A failed rebuild empties the progress but remembers which layer failed. Together with the kept
  // name, label and start time this lets _rasterBuildState() still describe the bar, now marked as
  // failed.
  EXPECT_EQ(raster()._rasterBuildFailedId, dem->id);
  EXPECT_FALSE(raster()._rasterBuildProgress);
  EXPECT_TRUE(raster()._rasterBuildStart);  // the start time stays
  const P2RasterBuildState bar = raster()._rasterBuildState();
  EXPECT_TRUE(bar.failed);
  EXPECT_EQ(bar.name, dem->name);
  EXPECT_EQ(bar.label, QStringLiteral("构建金字塔"));
}

TEST_F(MapRasterProductsTest, ContoursOpenAsANamedVectorLayer) {
  const auto dem = loadDem(QStringLiteral("dem.tif"));
  ASSERT_TRUE(dem);
  const qsizetype before = state().layers().size();
  // The overlay supplies the name and the path supplies the data, as two separate arguments. The
  // bar's fields are the ones overview builds use, and they must be filled before the call
  // returns.
  const QFuture<std::optional<QString>> job =
      raster()._generateContourFromPath(dem, dem->path, 2.5);
  EXPECT_EQ(raster()._rasterBuildLabel, QStringLiteral("生成等高线"));
  EXPECT_EQ(raster()._rasterBuildName, dem->name);
  EXPECT_TRUE(raster()._rasterBuildProgress);
  ASSERT_TRUE(QTest::qWaitFor([&] { return job.isFinished(); }, kHangGuardMs));

  // The future yields the path of the written file, or an empty optional when the contours could
  // not be made.
  const std::optional<QString> output = job.result();
  ASSERT_TRUE(output);
  const QFileInfo file(*output);
  EXPECT_EQ(QDir(file.absolutePath()).canonicalPath(),
            QDir(test::fakePathProvider().tempDir).canonicalPath());
  EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("contour_")));
  EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("_dem.gpkg")));
  ASSERT_EQ(state().layers().size(), before + 1);
  ASSERT_TRUE(state().layers()[0]->isVector());
  // The layer name is built by _contourLayerName() from the interval and the DEM's base name, not
  // taken from the numbered file name.
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("等高线 2.5m · dem"));
  EXPECT_EQ(panels().lastToast, QStringLiteral("等高线已生成"));
  EXPECT_FALSE(raster()._rasterBuildProgress);
  EXPECT_FALSE(raster()._rasterBuildStart);
  EXPECT_FALSE(raster()._rasterBuildFailedId);  // a contour job never marks the bar failed
}

TEST_F(MapRasterProductsTest, FailedContoursClearTheBarAndShowTheReason) {
  const auto dem = loadDem(QStringLiteral("dem.tif"));
  ASSERT_TRUE(dem);
  const qsizetype before = state().layers().size();
  // The DEM itself is intact and only the path is missing, so a failure here shows that the
  // contours are read from the path argument rather than from the overlay.
  const QFuture<std::optional<QString>> job =
      raster()._generateContourFromPath(dem, dir.file(QStringLiteral("missing.tif")), 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return job.isFinished(); }, kHangGuardMs));
  EXPECT_FALSE(job.result());
  EXPECT_EQ(state().layers().size(), before);
  EXPECT_EQ(panels().lastToast, QStringLiteral("等高线生成失败"));
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->startsWith(QStringLiteral("等高线生成失败 (code=")))
      << state().errorText()->toStdString();
  // Unlike a failed overview rebuild, a failed contour job resets the bar completely: no start
  // time stays and no failed id is set. The reason is left to the toast and the error text.
  EXPECT_FALSE(raster()._rasterBuildProgress);
  EXPECT_FALSE(raster()._rasterBuildStart);
  EXPECT_FALSE(raster()._rasterBuildFailedId);
}

TEST(ContourDialogNote, OnlyForLargeRasters) {
  EXPECT_TRUE(MapRasterPart::_contourSizeNote(0).isEmpty());
  EXPECT_TRUE(MapRasterPart::_contourSizeNote(4096LL * 4096).isEmpty());
  // The limit is exclusive: 4096 x 4096 = 16,777,216 pixels gives no note, while one more column
  // gives 16,781,312. The note counts in units of 100 million, so that is 0.168, shown as 0.2. The
  // LL suffix makes the product 64 bits wide.
  EXPECT_EQ(
      MapRasterPart::_contourSizeNote(4097LL * 4096),
      QStringLiteral(
          "该影像较大（约 0.2 亿像素），生成可能需要较长时间，将自动降低采样精度以保证速度。"));
}

TEST_F(MapRasterProductsTest, TheContourDialogKeepsBadIntervalsAndCancels) {
  const LRefPtr entry = addRaster(QStringLiteral("r"));
  const auto overlay = entry->overlay();
  // A bad interval keeps the dialog open; 取消 gives none.
  QFuture<std::optional<double>> asked = raster()._promptContourInterval(overlay);
  // The prompt hands back a future at once, so the dialog has to be waited for and found by its
  // object name before anything can be clicked.
  auto* dialog = test::waitForOpenDialog<QDialog>(QStringLiteral("contour_interval_dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("生成等高线"));
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("contour_size_note")));
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("contour_interval"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), QStringLiteral("10"));
  // Buttons are found by their visible text. The lambda captures the dialog pointer by reference,
  // so after the pointer is reassigned below it searches the second dialog.
  const auto button = [&](const char* text) -> QPushButton* {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    return nullptr;
  };
  // Zero, a negative number, text and an empty field are each refused. The dialog must stay
  // visible and the future pending, so the user can correct the value.
  for (const char* bad : {"0", "-1", "abc", ""}) {
    field->setText(QString::fromUtf8(bad));
    button("生成")->click();
    EXPECT_TRUE(dialog->isVisible()) << bad;
    EXPECT_FALSE(asked.isFinished()) << bad;
  }
  button("取消")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, kHangGuardMs));
  EXPECT_FALSE(asked.result());

  // A valid interval closes it with that value.
  asked = raster()._promptContourInterval(overlay);
  dialog = test::waitForOpenDialog<QDialog>(QStringLiteral("contour_interval_dialog"));
  ASSERT_TRUE(dialog);
  // The second prompt opens its own dialog, so the field has to be looked up again; the old
  // pointer belongs to the cancelled one.
  field = dialog->findChild<QLineEdit*>(QStringLiteral("contour_interval"));
  // The blanks around the number must be ignored, so " 2.5 " counts as 2.5. That value is exact in
  // binary, which allows the plain equality check below.
  field->setText(QStringLiteral(" 2.5 "));
  button("生成")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, kHangGuardMs));
  EXPECT_EQ(asked.result(), 2.5);
}

}  // namespace
}  // namespace terrakit
