// How a raster is shown and told about: elevation colouring, the display dialog and its colour
// matrix, the information dialog, and the job bar along the bottom of the map.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <numbers>

#include "app/features/raster/raster_source_test_support.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/raster_build_bar.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_source_reads.h"
#include "features/raster/raster_worker.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;

// Rebuilds the matrix by hand and compares it entry by entry. It is 4 × 5 and stored row by row: a
// row holds the weights of red, green, blue and alpha, then a constant in 0–255 units, so entry
// row * 5 + 4 is that row's offset.
TEST(RasterColorMatrix, FollowsBrightnessContrastAndGreyscale) {
  struct Case {
    double brightness, contrast;
    bool greyscale;
  };
  // The third case multiplies the colours by 0, leaving the bare offset −255 + 127.5 = −127.5. In
  // the last one the two parts of the offset cancel, 127.5 − 127.5 = 0, so its greyscale weights
  // stand alone.
  const Case cases[] = {{0.2, 1.5, false}, {0.2, 1.5, true}, {-1, 0, false}, {0.5, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.brightness << " " << c.contrast << " " << c.greyscale);
    RasterOverlay r;
    r.brightness = c.brightness;
    r.contrast = c.contrast;
    r.greyscale = c.greyscale;
    // Contrast turns about mid-grey: 127.5 · c + (1 − c) · 127.5 is 127.5 again for any c, so
    // changing contrast alone leaves that level where it is. Brightness is a fraction of the full
    // 255 range.
    const double o = c.brightness * 255 + (1 - c.contrast) * 127.5;
    std::array<double, 20> expected{};
    for (int row = 0; row < 3; ++row) {
      // Greyscale gives the three colour rows the same luminance weights. They add up to 1, so a
      // grey pixel keeps its level before contrast is applied.
      if (c.greyscale) {
        expected[size_t(row * 5 + 0)] = 0.2126 * c.contrast;
        expected[size_t(row * 5 + 1)] = 0.7152 * c.contrast;
        expected[size_t(row * 5 + 2)] = 0.0722 * c.contrast;
      } else {
        // Without greyscale a channel feeds just itself: entries 0, 6 and 12 carry the contrast.
        expected[size_t(row * 5 + row)] = c.contrast;
      }
      expected[size_t(row * 5 + 4)] = o;
    }
    // Entry 18 is row 3, column 3: alpha passes through unchanged, with entry 19 left at 0, so the
    // adjustments never alter transparency.
    expected[18] = 1;
    const std::array<double, 20> m = MapRasterPart::_rasterColorMatrix(r);
    for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(m[i], expected[i], 1e-12) << i;
    EXPECT_TRUE(rasterNeedsColorMatrix(r));
  }
  // Contrast 1.5 and brightness 0.2: 0.2 · 255 + (1 − 1.5) · 127.5.
  RasterOverlay r;
  r.brightness = 0.2;
  r.contrast = 1.5;
  EXPECT_DOUBLE_EQ(MapRasterPart::_rasterColorMatrix(r)[4], -12.75);
  // A default overlay is neutral and must report that no matrix is needed, while each of the cases
  // above must report the opposite.
  EXPECT_FALSE(rasterNeedsColorMatrix(RasterOverlay()));
}

class MapRasterDisplayTest : public test::ShownMapViewFixture {
protected:
  // The base class tears the map down first, then the wait gives the raster workers time to end. A
  // worker still counted after the guard time fails the test that left it behind, instead of
  // disturbing the next one.
  void TearDown() override {
    test::ShownMapViewFixture::TearDown();
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }

  MapRasterPart& raster() { return state().raster(); }
  MapPanelsPart& panels() { return state().panels(); }

  // A small projected Float32 DEM, or a three-band RGB image of the same size.
  QString makeRaster(const QString& name, bool rgb) {
    const QString path = dir.file(name);
    test::RasterSpec s;
    s.width = 64;
    s.height = 48;
    s.epsg = 3857;
    // The origin is the top left corner and the negative row step makes rows run south. With 30 m
    // pixels the 64 × 48 grid covers 1920 × 1440 units of the plane.
    s.gt = std::array<double, 6>{11'000'000, 30, 0, 3'500'000, 0, -30};
    if (rgb) {
      s.bands = 3;
      s.interp = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
      // Red rises by 3 per column, from 0 to 63 · 3 = 189, so it fits a byte; the other two bands
      // are a flat 80.
      s.value = [](int band, int x, int) { return band == 1 ? double(x * 3) : 80.0; };
    } else {
      s.type = GDT_Float32;
      // A tilted plane: heights run from 500 at the top left to 500 + 3 · 63 + 2 · 47 = 783 at the
      // bottom right.
      s.value = [](int, int x, int y) { return 500.0 + 3.0 * x + 2.0 * y; };
    }
    EXPECT_TRUE(test::makeRaster(path, s));
    return path;
  }

  // Returns null when the load times out or answers false. A new raster lands at index 0, which is
  // why a second load in the same test still finds its own overlay there. Tiles may attach later,
  // so a caller that needs them waits for overlay->tiles itself.
  std::shared_ptr<RasterOverlay> load(const QString& path) {
    const QFuture<bool> f = raster()._loadRasterPath(path);
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs) || !f.result())
      return nullptr;
    return state().layers()[0]->overlay();
  }

  // Waits with the event loop running, so completions delivered to this thread can still arrive.
  // True means that the future ended, not that the operation succeeded; callers check the outcome
  // through the overlay and the toast.
  template <typename T>
  static bool finish(const QFuture<T>& f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs);
  }

  RasterBuildBar* bar() { return view->findChild<RasterBuildBar*>(); }

  test::TempDir dir;
};

TEST_F(MapRasterDisplayTest, ElevationColouringOpensTheSourceOnceAndToggles) {
  const auto dem = load(makeRaster(QStringLiteral("dem.tif"), false));
  ASSERT_TRUE(dem);
  QFuture<void> on = raster()._toggleElevationColoring(dem);
  // Checked before any events are processed, so the overlay has to be raised inside the call
  // itself.
  EXPECT_TRUE(state().loads().loading());  // the loading overlay while the source opens
  ASSERT_TRUE(finish(on));
  ASSERT_TRUE(dem->elevationSource);
  ASSERT_TRUE(dem->elevationSource->stats());
  EXPECT_TRUE(dem->elevationColoring);
  EXPECT_FALSE(state().loads().loading());
  EXPECT_EQ(panels().lastToast, QStringLiteral("高程着色已开启"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);

  // Off and on again: the same source, no reopening, no toast.
  const std::shared_ptr<ElevationSource> source = dem->elevationSource;
  // Emptied so that the check after the loop can tell a toast raised by the two toggles from the
  // one left by the first opening.
  panels().lastToast.clear();
  // Colouring is on at this point, so the first toggle turns it off and the second turns it on
  // again. With a source already attached the returned future must be finished at once, without a
  // turn of the event loop.
  for (bool expected : {false, true}) {
    const QFuture<void> f = raster()._toggleElevationColoring(dem);
    EXPECT_TRUE(f.isFinished());
    EXPECT_FALSE(state().loads().loading());
    EXPECT_EQ(dem->elevationColoring, expected);
    // Comparing the pointers shows that the source was kept, not replaced by an equal one.
    EXPECT_EQ(dem->elevationSource, source);
  }
  EXPECT_TRUE(panels().lastToast.isEmpty()) << panels().lastToast.toStdString();
}

// Two ways to end without a source: an image with no heights is a warning, a file that cannot be
// opened is an error with its text in the state. Either way the overlay's flag stays off and the
// loading overlay goes away.
TEST_F(MapRasterDisplayTest, ImagesAndUnreadableFilesAttachNothing) {
  const auto image = load(makeRaster(QStringLiteral("photo.tif"), true));
  ASSERT_TRUE(image);
  ASSERT_TRUE(finish(raster()._toggleElevationColoring(image)));
  EXPECT_EQ(panels().lastToast, QStringLiteral("该影像不含有效高程数据"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::warning);
  EXPECT_FALSE(image->elevationSource);
  EXPECT_FALSE(image->elevationColoring);
  EXPECT_FALSE(state().loads().loading());

  const auto dem = load(makeRaster(QStringLiteral("gone.tif"), false));
  ASSERT_TRUE(dem);
  // The preview is already in memory, so the layer stays on the map; opening the elevation source
  // has to go back to the path and fails there.
  ASSERT_TRUE(QFile::remove(dem->path));
  ASSERT_TRUE(finish(raster()._toggleElevationColoring(dem)));
  EXPECT_EQ(panels().lastToast, QStringLiteral("高程着色开启失败"));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  EXPECT_TRUE(state().errorText());
  EXPECT_FALSE(dem->elevationSource);
  EXPECT_FALSE(dem->elevationColoring);
  EXPECT_FALSE(state().loads().loading());
}

// A raster taken off the map while its source opens never gets it: nobody would dispose it.
TEST_F(MapRasterDisplayTest, ARasterRemovedWhileItsSourceOpensGetsNone) {
  const auto dem = load(makeRaster(QStringLiteral("dem.tif"), false));
  ASSERT_TRUE(dem);
  // The raster is removed without waiting in between, so the opening is still pending from the
  // test's point of view and its end must notice that the layer is gone.
  const QFuture<void> on = raster()._toggleElevationColoring(dem);
  // Removal takes the list entry, not the overlay, so the entry is looked up by id first.
  const LRefPtr entry = state().layers().byId(dem->id);
  ASSERT_TRUE(entry);
  panels()._removeItem(entry);
  ASSERT_TRUE(finish(on));
  // The test's own shared pointer keeps the overlay alive after removal, which lets its fields be
  // inspected here.
  EXPECT_FALSE(dem->elevationSource);
  EXPECT_FALSE(dem->elevationColoring);
  EXPECT_FALSE(state().loads().loading());
  // Waited for here as well as in TearDown: the abandoned source must close while the map is still
  // open, not just when the map goes.
  EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs));
}

TEST_F(MapRasterDisplayTest, TheDisplayDialogAppliesAsItChangesAndResets) {
  const auto overlay = addRaster(QStringLiteral("r"))->overlay();
  QSignalSpy changed(&state(), &MapViewState::changed);
  // The call returns while the dialog is open and the future ends when it closes, so the test can
  // work the controls in between.
  QFuture<void> shown = raster()._runRasterEnhance(overlay);
  auto* dialog = test::waitForOpenDialog<QDialog>(QStringLiteral("raster_enhance_dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("显示增强 · 影像r"));
  auto* brightness = dialog->findChild<QSlider*>(QStringLiteral("raster_brightness"));
  auto* contrast = dialog->findChild<QSlider*>(QStringLiteral("raster_contrast"));
  auto* greyscale = dialog->findChild<QCheckBox*>(QStringLiteral("raster_greyscale"));
  auto* brightnessLabel = dialog->findChild<QLabel*>(QStringLiteral("raster_brightness_label"));
  auto* contrastLabel = dialog->findChild<QLabel*>(QStringLiteral("raster_contrast_label"));
  ASSERT_TRUE(brightness && contrast && greyscale && brightnessLabel && contrastLabel);
  EXPECT_EQ(brightnessLabel->text(), QStringLiteral("亮度 0"));
  EXPECT_EQ(contrastLabel->text(), QStringLiteral("对比度 1.00"));
  EXPECT_EQ(greyscale->text(), QStringLiteral("灰度显示"));
  // Buttons are matched by their visible text, so the wording is part of what this test fixes.
  const auto button = [&](const char* text) -> QPushButton* {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    return nullptr;
  };

  // Every change is in the raster, and on the map, at once.
  const qsizetype before = changed.size();
  // The slider's maximum stands for brightness 1, so a fifth of it is 0.2, which the label shows
  // as 20.
  brightness->setValue(brightness->maximum() / 5);  // 0.2
  // The maximum stands for contrast 2, so three quarters of it is 1.5. Multiplying before dividing
  // keeps the integer arithmetic from rounding early.
  contrast->setValue(contrast->maximum() * 3 / 4);  // 1.5
  greyscale->setChecked(true);
  EXPECT_DOUBLE_EQ(overlay->brightness, 0.2);
  EXPECT_DOUBLE_EQ(overlay->contrast, 1.5);
  EXPECT_TRUE(overlay->greyscale);
  EXPECT_EQ(brightnessLabel->text(), QStringLiteral("亮度 20"));
  EXPECT_EQ(contrastLabel->text(), QStringLiteral("对比度 1.50"));
  // At least one signal per control is required; more are accepted, since a change may notify more
  // than once.
  EXPECT_GE(changed.size(), before + 3);
  EXPECT_DOUBLE_EQ(MapRasterPart::_rasterColorMatrix(*overlay)[0], 0.2126 * 1.5);

  // 重置: neutral values, so the raster is drawn without a colour filter.
  button("重置")->click();
  EXPECT_EQ(overlay->brightness, 0);
  EXPECT_EQ(overlay->contrast, 1);
  EXPECT_FALSE(overlay->greyscale);
  EXPECT_FALSE(rasterNeedsColorMatrix(*overlay));
  // The controls must follow the reset too, otherwise the dialog would show values that the raster
  // no longer has.
  EXPECT_EQ(brightness->value(), 0);
  EXPECT_FALSE(greyscale->isChecked());
  EXPECT_EQ(brightnessLabel->text(), QStringLiteral("亮度 0"));
  EXPECT_EQ(contrastLabel->text(), QStringLiteral("对比度 1.00"));

  // 完成 keeps what was set; so does closing it any other way.
  brightness->setValue(-brightness->maximum() / 2);
  button("完成")->click();
  ASSERT_TRUE(finish(shown));
  EXPECT_DOUBLE_EQ(overlay->brightness, -0.5);
  // Reopening must start from the overlay's stored values, not from the defaults: −0.5 reads as
  // −50.
  shown = raster()._runRasterEnhance(overlay);
  dialog = test::waitForOpenDialog<QDialog>(QStringLiteral("raster_enhance_dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("raster_brightness_label"))->text(),
            QStringLiteral("亮度 -50"));
  dialog->findChild<QCheckBox*>(QStringLiteral("raster_greyscale"))->setChecked(true);
  // Rejecting undoes nothing, because the changes were written to the overlay as they were made.
  dialog->reject();
  ASSERT_TRUE(finish(shown));
  EXPECT_DOUBLE_EQ(overlay->brightness, -0.5);
  EXPECT_TRUE(overlay->greyscale);
}

TEST_F(MapRasterDisplayTest, TheInformationDialogListsTheRastersFacts) {
  // Flattens the open dialog into its title followed by "label=value" strings, then accepts it so
  // that the next call meets a fresh dialog. Without a dialog it returns a marker, which makes the
  // comparison fail with readable text.
  const auto rowsOfOpenDialog = [] {
    QStringList out;
    auto* dialog = test::waitForOpenDialog<QDialog>(QStringLiteral("rasterInfoDialog"));
    if (!dialog) return QStringList{QStringLiteral("<no dialog>")};
    out << dialog->findChild<QLabel*>(QStringLiteral("infoDialogTitle"))->text();
    for (QWidget* r : dialog->findChildren<QWidget*>(QStringLiteral("infoRow")))
      out << r->findChild<QLabel*>(QStringLiteral("infoRowLabel"))->text() + "=" +
                 r->findChild<QLabel*>(QStringLiteral("infoRowValue"))->text();
    dialog->accept();
    return out;
  };
  // 100°E … 101°E, 20°N … 21°N on the unit-sphere Mercator plane.
  const auto mercY = [](double lat) {
    // lat · π / 360 is half the latitude in radians. For 20° this is ln(tan(45° + 10°)) ≈ 0.356; x
    // is simply the longitude in radians.
    return std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
  };
  const double k = std::numbers::pi / 180;
  const auto bare = addRaster(QStringLiteral("r"), {100 * k, mercY(20), 101 * k, mercY(21)});
  raster()._showRasterInfo(bare->overlay());
  // This overlay has neither image nor tile source, so it reports a 0 × 0 preview and low
  // resolution, and its bounds must come back as the degrees put in.
  EXPECT_EQ(rowsOfOpenDialog(),
            (QStringList{"影像r", "类型=栅格影像", "高清瓦片=仅低清预览", "预览尺寸=0 × 0 px",
                         "经度范围=100.00000 ~ 101.00000", "纬度范围=20.00000 ~ 21.00000"}));

  const auto dem = load(makeRaster(QStringLiteral("dem.tif"), false));
  ASSERT_TRUE(dem);
  // The tile row depends on the source being attached, so the dialog is opened after that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  raster()._showRasterInfo(dem);
  const QStringList rows = rowsOfOpenDialog();
  EXPECT_EQ(rows.mid(0, 6),
            (QStringList{"dem.tif", "类型=栅格影像", "高清瓦片=已启用", "尺寸=64 × 48 像元",
                         "分辨率=30 m", "预览尺寸=64 × 48 px"}));

  // A 2000 × 2000 GeoTIFF of 10 m pixels in EPSG:4527: the file's size, pixel and system, not
  // the preview's.
  const QString big = dir.file(QStringLiteral("big.tif"));
  test::RasterSpec s;
  s.width = 2000;
  s.height = 2000;
  s.epsg = 4527;
  s.gt = std::array<double, 6>{39'500'000, 10, 0, 3'320'000, 0, -10};
  s.options = {"COMPRESS=DEFLATE", "TILED=YES"};
  ASSERT_TRUE(test::makeRaster(big, s));
  const auto image = load(big);
  ASSERT_TRUE(image);
  EXPECT_LT(image->image.width(), 2000);  // the preview is smaller
  raster()._showRasterInfo(image);
  const QStringList bigRows = rowsOfOpenDialog();
  // Single rows are looked up instead of the whole list: the tile source was not waited for here,
  // so its row could read either way.
  EXPECT_TRUE(bigRows.contains(QStringLiteral("尺寸=2000 × 2000 像元")))
      << bigRows.join('|').toStdString();
  EXPECT_TRUE(bigRows.contains(QStringLiteral("分辨率=10 m"))) << bigRows.join('|').toStdString();
  EXPECT_TRUE(bigRows.contains(QStringLiteral("坐标系=CGCS2000 / 3-degree Gauss-Kruger zone 39")))
      << bigRows.join('|').toStdString();
}

// Reads the facts straight from the JSON, without a map. Square pixels give one number and others
// give two, the sign of the row step is dropped, and a projected system that states no unit counts
// as metres.
TEST(RasterSourceGridFacts, SizeAndPixelInTheSourceSystem) {
  const Json projected = Json::parse(R"({"epsg":32650,"projected":true,"width":2000,
      "height":1500,"geotransform":[500000,10,0,4000000,0,-10]})");
  const RasterSourceGrid g = rasterSourceGridFromInfo(projected);
  EXPECT_EQ(g.sizeText(), QStringLiteral("2000 × 1500 像元"));
  EXPECT_EQ(g.resolutionText(), QStringLiteral("10 m"));
  const Json feet = Json::parse(R"({"epsg":2229,"projected":true,"width":4,"height":3,
      "linear_unit_m":0.3048006096,"geotransform":[0,10,0,0,0,-5]})");
  // 10 ft · 0.3048006096 = 3.048006096 m, shown with six significant digits as 3.04801; 5 ft gives
  // 1.524.
  EXPECT_EQ(rasterSourceGridFromInfo(feet).resolutionText(), QStringLiteral("3.04801 × 1.524 m"));
  const Json geographic = Json::parse(R"({"epsg":4326,"projected":false,"width":3600,
      "height":1800,"geotransform":[-180,0.1,0,90,0,-0.1]})");
  EXPECT_EQ(rasterSourceGridFromInfo(geographic).resolutionText(), QStringLiteral("0.1°"));
  const Json noSystem = Json::parse(R"({"width":4,"height":3,"geotransform":[0,1,0,0,0,-1]})");
  EXPECT_EQ(rasterSourceGridFromInfo(noSystem).sizeText(), QStringLiteral("4 × 3 像元"));
  // Without a system the unit is unknown, so the resolution is left empty while the size in pixels
  // still holds.
  EXPECT_TRUE(rasterSourceGridFromInfo(noSystem).resolutionText().isEmpty());
  EXPECT_FALSE(rasterSourceGridFromInfo(Json::parse(R"({"width":0})")).known());
}

// Writes the job's fields directly instead of running a build, so progress and time can be set
// exactly. The fields change inside setState, which is what makes the bar refresh.
TEST_F(MapRasterDisplayTest, TheBarShowsTheJobAndItsElapsedTime) {
  RasterBuildBar* b = bar();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->isVisible());
  state().setState([&] {
    raster()._rasterBuildName = QStringLiteral("dem");
    raster()._rasterBuildLabel = QStringLiteral("构建金字塔");
    raster()._rasterBuildProgress = 42.4;
    raster()._rasterBuildStart = clock.nowMs();
  });
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(b->titleText(), QStringLiteral("正在为「dem」构建金字塔…"));
  EXPECT_EQ(b->progressLabel()->text(), QStringLiteral("42%"));
  // The bar counts tenths of a percent: 42.4 % is 424, while the label rounds to 42%.
  EXPECT_EQ(b->progressBar()->value(), 424);
  EXPECT_TRUE(b->progressBar()->isVisible());
  EXPECT_FALSE(b->retryButton()->isVisible());

  struct Step {
    qint64 atMs;
    const char* elapsed;
  };
  const qint64 start = *raster()._rasterBuildStart;
  // Covers the change of format at one minute: seconds alone below it, a bare minute at exactly 60
  // s, both parts from 61 s.
  for (const Step& s : {Step{59'000, "59秒"}, Step{60'000, "1分钟"}, Step{61'000, "1分1秒"}}) {
    // Advances by the difference to the wanted moment, so the steps are 59 s, then 1 s and 1 s,
    // and do not add up.
    clock.advance(start + s.atMs - clock.nowMs());
    state().setState([&] { raster()._rasterBuildProgress = 50; });  // a progress report
    EXPECT_EQ(b->elapsedLabel()->text(), QString::fromUtf8(s.elapsed)) << s.atMs;
  }

  // The error panel lies over the bar.
  state().setState([&] { state().setErrorText(QStringLiteral("出错了")); });
  const QObjectList siblings = b->parentWidget()->children();
  auto* banner = b->parentWidget()->findChild<QWidget*>(QStringLiteral("mapErrorBanner"));
  ASSERT_TRUE(banner && banner->isVisible());
  // Among sibling widgets the later child is painted on top, so a higher index means that the
  // banner covers the bar.
  EXPECT_GT(siblings.indexOf(banner), siblings.indexOf(b));

  // The progress value alone decides here: the name, label and start time are still set when the
  // bar disappears.
  state().setState([&] { raster()._rasterBuildProgress.reset(); });
  EXPECT_FALSE(b->isVisible());
}

TEST_F(MapRasterDisplayTest, AFailedBuildOffersARetryThatStartsAgainFromZero) {
  // Builds fail; a retried one is held until the test has looked at the bar.
  auto script = std::make_shared<test::EngineScript>();
  script->buildStatus = 3;
  // Has to be in place before the raster is loaded, because the tile source takes its engine from
  // these options when it opens.
  raster()._rasterSourceOptions.engine = [script]() -> std::unique_ptr<RasterEngine> {
    return std::make_unique<test::RecordingEngine>(script);
  };
  // Opens the gate on any way out of the test. A failed ASSERT returns early, and a build still
  // held at the gate could otherwise keep its worker alive through TearDown.
  struct Release {
    test::Gate& gate;
    ~Release() { gate.release(); }
  } release{script->buildGate};
  const auto dem = load(makeRaster(QStringLiteral("dem.tif"), false));
  ASSERT_TRUE(dem);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  // The gate is not armed yet, so this first build runs straight into its scripted failure.
  ASSERT_TRUE(finish(raster()._runRebuildOverviews(dem)));
  RasterBuildBar* b = bar();
  ASSERT_TRUE(b && b->isVisible());
  EXPECT_EQ(b->titleText(), QStringLiteral("「dem.tif」构建金字塔失败"));
  EXPECT_EQ(b->progressLabel()->text(), QStringLiteral("可重试"));
  ASSERT_TRUE(b->retryButton()->isVisible());
  EXPECT_EQ(b->retryButton()->text(), QStringLiteral("重试"));
  EXPECT_FALSE(b->progressBar()->isVisible());

  // Armed just before the retry, so the second build stops at the gate and the bar can be examined
  // at 0 %.
  script->buildGate.arm();
  // 重试 clears the failure at once and shows the new build from 0 %.
  b->retryButton()->click();
  // No events are processed since the click, so the click handler itself must have cleared the
  // failure and set up the new job.
  EXPECT_FALSE(raster()._rasterBuildFailedId);
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(b->titleText(), QStringLiteral("正在为「dem.tif」构建金字塔…"));
  EXPECT_EQ(b->progressLabel()->text(), QStringLiteral("0%"));
  EXPECT_TRUE(b->progressBar()->isVisible());
  EXPECT_FALSE(b->retryButton()->isVisible());
  // The build fails again and the bar says so.
  script->buildGate.release();
  // A set failure id can come from the second build alone, since the retry had cleared the first
  // one.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return raster()._rasterBuildFailedId.has_value(); }, kHangGuardMs));
  EXPECT_EQ(panels().lastToast, QStringLiteral("金字塔构建失败"));
  EXPECT_EQ(b->progressLabel()->text(), QStringLiteral("可重试"));

  // A retry for a raster that has left the map only clears the failure.
  panels()._removeItem(state().layers().byId(dem->id));
  b->retryButton()->click();
  EXPECT_FALSE(raster()._rasterBuildFailedId);
  EXPECT_FALSE(raster()._rasterBuildProgress);
  EXPECT_FALSE(b->isVisible());
}

}  // namespace
}  // namespace terrakit
