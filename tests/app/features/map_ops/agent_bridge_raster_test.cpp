// The assistant's raster operations on the real map: display settings, overviews, DEM products
// in the run's private folder with their result marks, contours and elevation colouring.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cmath>

#include "core/agent/result_layer_identity.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_worker.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;
using Answer = std::optional<Json>;

// Each test calls the bridge on a shown map view and keeps the event loop turning until the
// returned future finishes. Only then does it read the layer list, the progress fields and the
// toast, because the work behind most calls ends asynchronously.
class AgentBridgeRasterTest : public test::ShownMapViewFixture {
protected:
  // The base fixture comes down first and the count is polled after it, with events still being
  // processed, so workers have time to wind down. A worker that stays fails the test that started
  // it instead of disturbing a later one.
  void TearDown() override {
    test::ShownMapViewFixture::TearDown();
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }

  AgentBridgePart& bridge() { return state().agentBridge(); }

  // A small projected Float32 DEM: a ramp with a hill on it; `valid` false: every cell nodata.
  QString makeDem(const QString& name, bool valid = true) {
    // The name may carry a subfolder, as "dem/北山.tif" does, and that folder has to exist before
    // the raster is written. For a plain name the path is the temp folder itself, and mkpath
    // accepts one that is already there.
    QDir().mkpath(QFileInfo(dir.file(name)).absolutePath());
    const QString path = dir.file(name);
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(test::makeRaster(path, test::hillDemSpec(64, 48, 50, valid)));
    return path;
  }

  // Loads a file and returns the overlay of layer 0, so it relies on a new layer being placed at
  // the front. Null means a timeout or a failed load, and callers must assert on it. It does not
  // wait for the overlay's tiles.
  std::shared_ptr<RasterOverlay> load(const QString& path) {
    const QFuture<bool> f = state().raster()._loadRasterPath(path);
    // The order of the two conditions matters: result() blocks on an unfinished future, so it is
    // read only once the wait has succeeded.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs) || !f.result())
      return nullptr;
    return state().layers()[0]->overlay();
  }

  // Folds three outcomes into an empty answer: a timeout, a future that yields no value, and an
  // operation that answered none. Only the timeout is also recorded as a failure, so a test that
  // must tell the other two apart has to call resultOf itself.
  Answer await(const QFuture<Answer>& f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs));
    return f.isFinished() ? resultOf(f).value_or(Answer()) : Answer();
  }

  // Symbolic links are resolved here, so the path compared with it must be made canonical too, or
  // the same folder could look like two.
  QString privateTemp() const { return QDir(test::fakePathProvider().tempDir).canonicalPath(); }

  // Holds the input rasters only; products are expected in privateTemp(). As a member it is
  // destroyed after TearDown, so it outlasts the wait for the workers.
  test::TempDir dir;
};

TEST_F(AgentBridgeRasterTest, DisplaySettingsAreClampedRoundedAndReset) {
  const LRefPtr raster = addRaster(QStringLiteral("r"));
  const auto overlay = raster->overlay();

  // The last argument is the reset flag. Brightness 1.7 is cut to 1, the top of its range, while
  // contrast 1.23456 is accepted and shown with three decimals.
  Answer a = await(bridge().setRasterDisplay(QStringLiteral("r"), 1.7, 1.23456, true, false));
  ASSERT_TRUE(a);
  // Comparing the dumped text also fixes the key order, which is not alphabetical, so Json has to
  // keep the order of insertion.
  EXPECT_EQ(a->dump(), R"({"layer_id":"r","brightness":1.0,"contrast":1.235,"grayscale":true})");
  EXPECT_EQ(overlay->brightness, 1.0);
  EXPECT_EQ(overlay->contrast, 1.23456);  // kept as given; only the answer rounds
  EXPECT_TRUE(overlay->greyscale);

  // Only what is given changes.
  a = await(
      bridge().setRasterDisplay(QStringLiteral("r"), -3.0, std::nullopt, std::nullopt, false));
  // -3 stops at the lower limit -1. The two omitted values still appear in the answer, read from
  // what the first call stored.
  EXPECT_EQ((*a)["brightness"], -1.0);
  EXPECT_EQ((*a)["contrast"], 1.235);
  EXPECT_EQ((*a)["grayscale"], true);

  // A reset ignores the values it is given.
  a = await(bridge().setRasterDisplay(QStringLiteral("r"), 0.5, 1.5, true, true));
  // Brightness 0, contrast 1 and no greyscale are the neutral values, for which painting needs no
  // colour matrix.
  EXPECT_EQ((*a)["brightness"], 0.0);
  EXPECT_EQ((*a)["contrast"], 1.0);
  EXPECT_EQ((*a)["grayscale"], false);
  EXPECT_FALSE(rasterNeedsColorMatrix(*overlay));

  addVector(QStringLiteral("v"));
  // A vector layer and an unknown id get no answer at all, unlike a refusal, which is an answer
  // with a reason.
  for (const char* id : {"v", "nope"})
    EXPECT_FALSE(await(bridge().setRasterDisplay(QString::fromUtf8(id), 0.5, {}, {}, false))) << id;
}

TEST_F(AgentBridgeRasterTest, OverviewsAreBuiltBehindTheBarAndNoted) {
  addRaster(QStringLiteral("bare"));
  const Answer refused = await(bridge().buildRasterOverviews(QStringLiteral("bare")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->dump(), R"({"layer_id":"bare","built":false,"reason":"no_high_res_source"})");
  // The refusal comes before any progress is set, so no bar is left to clear.
  EXPECT_FALSE(state().raster()._rasterBuildProgress);

  const auto dem = load(makeDem(QStringLiteral("dem.tif")));
  ASSERT_TRUE(dem);
  // load() can return before the tiles are there, so they are awaited separately before the build
  // is asked for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  // The future is kept instead of awaited at once: label and name must already be set when the
  // call returns, and they are checked before the event loop runs again and the build can end.
  const QFuture<Answer> run = bridge().buildRasterOverviews(dem->id);
  EXPECT_EQ(state().raster()._rasterBuildLabel, QStringLiteral("构建金字塔"));
  EXPECT_EQ(state().raster()._rasterBuildName, dem->name);
  const Answer built = await(run);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)["built"], true);
  EXPECT_EQ((*built)["layer_id"], dem->id.toStdString());
  ASSERT_TRUE(dem->metadata);
  EXPECT_EQ((*dem->metadata)["overviewsBuilt"], true);
  // The snapshot shows the raster's own entries after its display values.
  const std::optional<LayerSummary> seen = layerSummaryById(bridge().snapshot(), dem->id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->metadata["overviewsBuilt"], true);
  EXPECT_EQ(seen->metadata["grayscale"], false);
  EXPECT_FALSE(state().raster()._rasterBuildProgress);
  EXPECT_FALSE(state().raster()._rasterBuildStart);
  EXPECT_EQ(state().panels().lastToast, QString());  // no toast of its own
}

// A build that cannot finish leaves no bar behind: the bar is cleared on every outcome.
TEST_F(AgentBridgeRasterTest, AFailedOverviewBuildClearsTheBar) {
  const auto dem = load(makeDem(QStringLiteral("gone.tif")));
  ASSERT_TRUE(dem);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  // Removing the file only after the load and the tiles are done places the failure in the build,
  // not in an earlier step.
  ASSERT_TRUE(QFile::remove(dem->path));
  const QFuture<Answer> run = bridge().buildRasterOverviews(dem->id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.isFinished(); }, kHangGuardMs));
  // The outer optional is empty when the future holds no value, the inner one when the operation
  // answered none. await() would merge the two.
  const std::optional<Answer> answer = resultOf(run);
  // Either the build reports it built nothing, or its error is passed on.
  if (answer && *answer) {
    EXPECT_EQ((**answer)["built"], false);
  }
  EXPECT_FALSE(state().raster()._rasterBuildProgress);
  EXPECT_FALSE(state().raster()._rasterBuildStart);
}

TEST_F(AgentBridgeRasterTest, DemProductsOpenInThePrivateFolderWithTheirMarks) {
  // The non-ASCII file name inside a subfolder has to survive the engine call, the product's file
  // name and the layer name.
  const auto dem = load(makeDem(QStringLiteral("dem/北山.tif")));
  ASSERT_TRUE(dem);

  const Answer slope = await(bridge().terrainDerivative(dem->id, QStringLiteral("slope")));
  ASSERT_TRUE(slope) << (state().errorText() ? state().errorText()->toStdString() : "");
  const auto product = state().layers()[0]->overlay();
  ASSERT_TRUE(product);
  EXPECT_EQ((*slope)["source_layer_id"], dem->id.toStdString());
  EXPECT_EQ((*slope)["new_layer_id"], product->id.toStdString());
  EXPECT_EQ((*slope)["mode"], "slope");
  EXPECT_EQ((*slope)["path"], product->path.toStdString());
  EXPECT_EQ(product->name, QStringLiteral("坡度 · 北山"));
  const QFileInfo file(product->path);
  EXPECT_EQ(QDir(file.absolutePath()).canonicalPath(), privateTemp());
  // Only the two ends of the file name are fixed: the mode in front and the source's base name
  // behind. What stands between them is left open.
  EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("slope_")));
  EXPECT_TRUE(file.fileName().endsWith(QStringLiteral("_北山.tif")));
  ASSERT_TRUE(product->metadata);
  EXPECT_EQ((*product->metadata)["agentOperation"], "terrain_derivative")
      << product->metadata->dump();
  // The fingerprint's value is not pinned; the snapshot merely has to pass on the one stored on
  // the overlay.
  EXPECT_EQ(layerSummaryById(bridge().snapshot(), product->id)->metadata["agentFingerprint"],
            (*product->metadata)["agentFingerprint"]);
  EXPECT_EQ(state().layers().active(), state().layers()[0]);
  EXPECT_FALSE(state().loads().loading());

  const Answer shade = await(bridge().generateHillshade(dem->id));
  ASSERT_TRUE(shade);
  const auto hillshade = state().layers()[0]->overlay();
  EXPECT_EQ((*shade)["new_layer_id"], hillshade->id.toStdString());
  // The hillshade layer is named after its file, extension included, whereas the slope layer got a
  // title built from mode and source name.
  EXPECT_EQ(hillshade->name, QFileInfo(hillshade->path).fileName());
  EXPECT_EQ((*hillshade->metadata)["agentOperation"], "generate_hillshade");
  EXPECT_EQ(state().panels().lastToast, QString());

  // A mode it does not know, and ids of no raster, start nothing.
  const qsizetype count = state().layers().size();
  EXPECT_FALSE(await(bridge().terrainDerivative(dem->id, QStringLiteral("curvature"))));
  EXPECT_FALSE(await(bridge().generateHillshade(QStringLiteral("nope"))));
  EXPECT_EQ(state().layers().size(), count);
}

TEST_F(AgentBridgeRasterTest, AFailedProductOrLoadAnswersNoneWithTheReasonShown) {
  const auto dem = load(makeDem(QStringLiteral("dem.tif")));
  ASSERT_TRUE(dem);
  const qsizetype count = state().layers().size();

  // A product the loader cannot open adds nothing: no new layer id is made up.
  const Answer unreadable = await(bridge()._runAgentRasterProduct(
      dem, QStringLiteral("slope"), QStringLiteral("坡度 · dem"), Json::object(),
      Json{{"source_layer_id", dem->id.toStdString()}}, [](const QString&, const QString& output) {
        QFile out(output);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a raster");
        return QtFuture::makeReadyFuture(output);
      }));
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(state().layers().size(), count);
  EXPECT_TRUE(state().errorText());

  // The engine failing: its text in the error panel.
  ASSERT_TRUE(QFile::remove(dem->path));
  EXPECT_FALSE(await(bridge().terrainDerivative(dem->id, QStringLiteral("aspect"))));
  // The first failure has already left an error text, so it is the prefix check below that shows
  // the engine's message took its place.
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->startsWith(QStringLiteral("地形分析失败 (code=")))
      << state().errorText()->toStdString();
  EXPECT_FALSE(state().loads().loading());
  EXPECT_EQ(state().layers().size(), count);
}

TEST_F(AgentBridgeRasterTest, ContoursAnswerTheNewVectorLayer) {
  const auto dem = load(makeDem(QStringLiteral("dem.tif")));
  ASSERT_TRUE(dem);
  // NaN needs its own case: every ordered comparison with it is false, so a test such as interval
  // <= 0 would let it through.
  for (double interval : {0.0, -5.0, std::nan("")}) {
    EXPECT_FALSE(await(bridge().generateContour(dem->id, 0, interval))) << interval;
    EXPECT_FALSE(state().raster()._rasterBuildProgress);  // nothing started
  }
  const Answer contours = await(bridge().generateContour(dem->id, 0, 10));
  ASSERT_TRUE(contours);
  ASSERT_TRUE(state().layers()[0]->isVector());
  EXPECT_EQ((*contours)["new_layer_id"], state().layers()[0]->id().toStdString());
  EXPECT_EQ((*contours)["source_layer_id"], dem->id.toStdString());
  // Json treats 10 and 10.0 as equal, so the value check alone would not notice an integer. The
  // type is checked separately.
  EXPECT_TRUE((*contours)["interval"].is_number_float());
  EXPECT_EQ((*contours)["interval"], 10.0);
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("等高线 10m · dem"));
}

TEST_F(AgentBridgeRasterTest, ElevationColouringOpensTheHeightsOnceAndKeepsItsSettings) {
  const auto dem = load(makeDem(QStringLiteral("dem.tif")));
  ASSERT_TRUE(dem);
  // With no enabled value given the call toggles, so a raster without colouring is switched on
  // here, and the same omission below switches it off.
  Answer on = await(
      bridge().setElevationColoring(dem->id, std::nullopt, false, QStringLiteral("spectral")));
  ASSERT_TRUE(on);
  EXPECT_EQ(
      on->dump(),
      QStringLiteral(R"({"layer_id":"%1","enabled":true,"ramp":"spectral","hillshade":false})")
          .arg(dem->id)
          .toStdString());
  ASSERT_TRUE(dem->elevationSource);
  // Kept so that the later checks can compare identity: the same source object must still be
  // attached, not a freshly opened one.
  const auto source = dem->elevationSource;

  // Toggling off keeps ramp, hillshade and the open heights; on again reuses them.
  const Answer off =
      await(bridge().setElevationColoring(dem->id, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ((*off)["enabled"], false);
  EXPECT_EQ((*off)["ramp"], "spectral");
  EXPECT_EQ((*off)["hillshade"], false);
  EXPECT_EQ(dem->elevationSource, source);
  on = await(bridge().setElevationColoring(dem->id, true, std::nullopt, QStringLiteral(" ")));
  EXPECT_EQ((*on)["enabled"], true);
  EXPECT_EQ((*on)["ramp"], "spectral");  // a blank ramp changes nothing
  EXPECT_EQ(dem->elevationSource, source);

  // A raster with no valid height is refused and nothing is attached.
  const auto empty = load(makeDem(QStringLiteral("blank.tif"), /*valid=*/false));
  ASSERT_TRUE(empty);
  // Enabling is asked for outright, yet the answer says enabled false and gives the reason. This
  // is a refusal, not an empty answer.
  const Answer refused = await(bridge().setElevationColoring(empty->id, true, {}, {}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->dump(),
            QStringLiteral(R"({"layer_id":"%1","enabled":false,"reason":"no_valid_elevation"})")
                .arg(empty->id)
                .toStdString());
  EXPECT_FALSE(empty->elevationColoring);
  EXPECT_FALSE(empty->elevationSource);
}

}  // namespace
}  // namespace terrakit
