// Opening data sets through the path loader: dispatch by extension, sub-layer choice, names,
// palette, cancel, failures and the warning for sources without a coordinate system.
#include "features/layers/map_crs_picker.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/open/layer_picker_dialog.h"
#include "open_test_support.h"
#include "screen/open/map_opening.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace terrakit::test {
namespace {

using OpenPath = OpenFixture;

TEST_F(OpenPath, UnsupportedTypesSetTheErrorAndChangeNothingElse) {
  struct Case {
    QString path;
    QString error;
  } cases[] = {
      {"/data/data.txt", "不支持的文件类型: .txt"},
      {"/data/noext", "不支持的文件类型: ./data/noext"},
      {"/data/v1.2/file", "不支持的文件类型: .2/file"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(await(loadPath(state(), c.path))) << c.path.toStdString();
    EXPECT_EQ(state().errorText(), c.error);
    EXPECT_TRUE(state().layers().isEmpty());
    EXPECT_FALSE(state().loads().loading());
  }
}

TEST_F(OpenPath, UpperCaseShapefileExtensionOpensAsVector) {
  // GDAL names what it writes in lower case; the upper-case name comes from elsewhere.
  ASSERT_TRUE(writeSquares(dir.file("x.shp"), "ESRI Shapefile", {"x"}, 2).isEmpty());
  const QString path = dir.file("x.SHP");
  ASSERT_TRUE(QFile::rename(dir.file("x.shp"), path));
  ASSERT_TRUE(await(loadPath(state(), path))) << state().errorText().value_or("").toStdString();
  ASSERT_EQ(state().layers().size(), 1);
  const auto& layer = state().layers()[0]->layer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name, "x.SHP");
  EXPECT_EQ(layer->data->featureCount, 2);
  EXPECT_EQ(layer->sourcePath, path);
  EXPECT_FALSE(state().errorText());
}

TEST_F(OpenPath, OneLayerGeoPackageLoadsWithoutADialogNamedAfterTheFile) {
  const QString path = squares("one.gpkg", {"parcels"}, "GPKG", 3);
  const QFuture<bool> loaded = loadPath(state(), path);
  ASSERT_TRUE(finishes(loaded));
  EXPECT_TRUE(loaded.result());
  EXPECT_EQ(visibleDialog<LayerPickerDialog>(), nullptr);
  ASSERT_EQ(state().layers().size(), 1);
  const auto& ref = state().layers()[0];
  EXPECT_EQ(ref->name(), "one.gpkg");
  EXPECT_EQ(ref->layer()->layerIndex, 0);
  EXPECT_EQ(ref->layer()->data->featureCount, 3);
  EXPECT_EQ(state().layers().active(), ref);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{ref->id()});
  EXPECT_FALSE(state().loads().loading());
  EXPECT_TRUE(state().layers().pendingChanges() != 0);
  EXPECT_GE(view->state().render().statsPushes(), 1);
}

TEST_F(OpenPath, ThreeLayerGeoPackageAsksAndLoadsTheChosenLayersInOrder) {
  const QString path = squares("three.gpkg", {"roads", "rivers", "towns"});
  const QFuture<bool> loaded = loadPath(state(), path);
  LayerPickerDialog* dialog = waitForDialog<LayerPickerDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleLabel()->text(), "选择要加载的图层");
  ASSERT_EQ(dialog->rowBoxes().size(), 3);
  for (QCheckBox* box : dialog->rowBoxes()) EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(dialog->loadButton()->text(), "加载 (3)");
  EXPECT_TRUE(dialog->loadButton()->isEnabled());

  // Unticking every row leaves nothing to load.
  for (QCheckBox* box : dialog->rowBoxes()) box->click();
  EXPECT_EQ(dialog->loadButton()->text(), "加载 (0)");
  EXPECT_FALSE(dialog->loadButton()->isEnabled());
  for (QCheckBox* box : dialog->rowBoxes()) box->click();
  EXPECT_EQ(dialog->loadButton()->text(), "加载 (3)");

  dialog->loadButton()->click();
  ASSERT_TRUE(finishes(loaded));
  EXPECT_TRUE(loaded.result());
  // The last one loaded ends on top and selected.
  EXPECT_EQ(layerNamesTopFirst(),
            (QStringList{"three.gpkg \u203A towns", "three.gpkg \u203A rivers",
                         "three.gpkg \u203A roads"}));
  EXPECT_EQ(state().layers()[0]->layer()->layerIndex, 2);
  EXPECT_EQ(state().layers()[2]->layer()->layerIndex, 0);
  EXPECT_EQ(state().layers().active(), state().layers()[0]);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{state().layers()[0]->id()});
  // Three layers, three different ids.
  EXPECT_NE(state().layers()[0]->id(), state().layers()[1]->id());
  EXPECT_NE(state().layers()[1]->id(), state().layers()[2]->id());
}

TEST_F(OpenPath, PickingSomeSubLayersOrCancellingThePicker) {
  const QString path = squares("three.gpkg", {"roads", "rivers", "towns"});
  QFuture<bool> loaded = loadPath(state(), path);
  LayerPickerDialog* dialog = waitForDialog<LayerPickerDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->rowBoxes()[1]->click();
  EXPECT_EQ(dialog->loadButton()->text(), "加载 (2)");
  dialog->loadButton()->click();
  ASSERT_TRUE(finishes(loaded));
  EXPECT_EQ(layerNamesTopFirst(),
            (QStringList{"three.gpkg \u203A towns", "three.gpkg \u203A roads"}));

  loaded = loadPath(state(), path);
  dialog = waitForDialog<LayerPickerDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->cancelButton()->click();
  ASSERT_TRUE(finishes(loaded));
  EXPECT_FALSE(loaded.result());
  EXPECT_EQ(state().layers().size(), 2);
  EXPECT_FALSE(state().errorText());
}

TEST_F(OpenPath, CancelDuringALoadDropsItsResult) {
  const QString path = geojson("slow.geojson");
  const QFuture<bool> loaded = loadPath(state(), path);
  ASSERT_TRUE(state().loads().loading());
  EXPECT_EQ(state().loads().shownName(), "slow.geojson");
  EXPECT_TRUE(state().loads().shownCancelable());
  state()._cancelCurrentLoad();
  EXPECT_EQ(state().panels().lastToast, "已取消加载，正在收尾…");
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::info);
  EXPECT_TRUE(state().loads().shownCancelRequested());
  EXPECT_TRUE(state().loads().loading());  // until the worker's result arrives

  ASSERT_TRUE(finishes(loaded));
  EXPECT_FALSE(loaded.result());
  EXPECT_TRUE(state().layers().isEmpty());
  EXPECT_FALSE(state().loads().loading());
  EXPECT_FALSE(state().errorText());
  EXPECT_EQ(state().layers().layerSeq(), 0);
}

TEST_F(OpenPath, CancellingOneLoadLeavesALaterOverlappingLoadAlone) {
  const QString first = geojson("first.geojson");
  const QString second = geojson("second.geojson");
  const QFuture<bool> a = loadPath(state(), first);
  state()._cancelCurrentLoad();
  // A second load starting while the first still runs neither revives nor inherits its cancel.
  const QFuture<bool> b = loadPath(state(), second);
  EXPECT_FALSE(state().loads().shownCancelRequested());
  EXPECT_EQ(state().loads().shownName(), "second.geojson");
  ASSERT_TRUE(finishes(a));
  ASSERT_TRUE(finishes(b));
  EXPECT_FALSE(a.result());
  EXPECT_TRUE(b.result());
  EXPECT_EQ(layerNamesTopFirst(), QStringList{"second.geojson"});
  EXPECT_FALSE(state().loads().loading());
}

TEST_F(OpenPath, SourcesWithoutCoordinateSystemLoadWithAWarning) {
  const QString dxf = dir.file("plan.dxf");
  const QString error = writeDxfWithoutCrs(dxf);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  // A CSV of degrees with nothing to say so (numbers that cannot be degrees are asked about:
  // ProjectedNumbersWithoutACrsAreNotPlacedAsWgs84).
  const QString csv = dir.file("stands.csv");
  {
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "wkt,name\n\"POLYGON((116 30,116.01 30,116.01 30.01,"
        "116 30))\",a\n");
  }
  // A CSV without geometry is a table: nothing to place, nothing to warn about.
  const QString table = dir.file("codes.csv");
  {
    QFile f(table);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("code,name\n1,a\n");
  }
  const struct {
    QString path;
    QString toast;  // empty: none
  } cases[] = {
      {dxf, "DXF 未携带坐标系，几何可能无法正确定位到地图。如需正确叠加，请先为其指定源坐标系。"},
      {csv, "CSV 未携带坐标系，几何可能无法正确定位到地图。如需正确叠加，请先为其指定源坐标系。"},
      {table, ""},
      {geojson("a.geojson"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    state().panels().lastToast.clear();
    ASSERT_TRUE(await(loadPath(state(), c.path)));
    const auto& data = state().layers()[0]->layer()->data;
    if (c.toast.isEmpty()) {
      EXPECT_TRUE(state().panels().lastToast.isEmpty()) << state().panels().lastToast.toStdString();
      continue;
    }
    EXPECT_LT(data->epsg, 1);
    EXPECT_EQ(state().panels().lastToast, c.toast);
    EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  }
}

// A CSV of CGCS2000 3° zone 39 metres (the zone number in front of the easting) and no CRS:
// read as degrees it would land nowhere and measure 161,789,067,947 亩. The picker asks, offering
// the zone the eastings name; cancelled, nothing is added; chosen, the layer is read in it.
TEST_F(OpenPath, ProjectedNumbersWithoutACrsAreNotPlacedAsWgs84) {
  const QString csv = dir.file("xb.csv");
  {
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "wkt,编号\n\"POLYGON((39500000 3320000,39500100 3320000,39500100 3320200,"
        "39500000 3320200,39500000 3320000))\",XB-001\n");
  }
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    state().panels().lastToast.clear();
    const QFuture<bool> load = loadPath(state(), csv);
    auto* crsPicker = waitForDialog<CrsPickerDialog>();
    ASSERT_TRUE(crsPicker);
    EXPECT_EQ(crsPicker->windowTitle(), QStringLiteral("选择数据的坐标系"));
    ASSERT_FALSE(crsPicker->catalog().isEmpty());
    EXPECT_EQ(crsPicker->catalog().first().crs.epsg, 4527);  // the zone the eastings name
    EXPECT_TRUE(state().layers().isEmpty());                 // nothing placed meanwhile
    if (!choose) {
      crsPicker->reject();
      EXPECT_FALSE(await(load));
      EXPECT_TRUE(state().layers().isEmpty());
      EXPECT_EQ(state().panels().lastToast,
                QStringLiteral("xb.csv 未选择坐标系，未加载（坐标不是经纬度）。"));
      continue;
    }
    crsPicker->applyButton()->click();
    ASSERT_TRUE(await(load));
    ASSERT_EQ(state().layers().size(), 1);
    const auto& data = state().layers()[0]->layer()->data;
    EXPECT_EQ(data->epsg, 4527);
    ASSERT_GE(data->srcXY.size(), 2);
    EXPECT_NEAR(data->srcXY[0], 117.0, 0.01);
    EXPECT_NEAR(data->srcXY[1], 30.0, 0.1);
    // 100 m × 200 m = 20,000 m² = 30 亩, as the status bar shows it.
    state().render()._pushStats();
    const MapStats stats = bus.stats.value();
    ASSERT_TRUE(stats.vectorAreaM2);
    const double shown = stats.planarAreaM2.value_or(*stats.vectorAreaM2);
    EXPECT_NEAR(shown, 20000, 20000 * 0.005);
    EXPECT_TRUE(stats.crsLabel && stats.crsLabel->contains("CGCS2000"))
        << stats.crsLabel.value_or("").toStdString();
  }
}

// The same with the numbers in X and Y columns (points read through the CSV driver's column
// names): asked about too, and placed in the chosen system.
TEST_F(OpenPath, ProjectedXyColumnsWithoutACrsAreNotPlacedAsWgs84) {
  const QString csv = dir.file("points.csv");
  {
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x,y,编号\n39500000,3320000,P1\n39500100,3320200,P2\n");
  }
  const QFuture<bool> load = loadPath(state(), csv);
  auto* crsPicker = waitForDialog<CrsPickerDialog>();
  ASSERT_TRUE(crsPicker);
  EXPECT_TRUE(state().layers().isEmpty());
  ASSERT_FALSE(crsPicker->catalog().isEmpty());
  EXPECT_EQ(crsPicker->catalog().first().crs.epsg, 4527);
  crsPicker->applyButton()->click();
  ASSERT_TRUE(await(load));
  ASSERT_EQ(state().layers().size(), 1);
  const auto& data = state().layers()[0]->layer()->data;
  EXPECT_EQ(data->epsg, 4527);
  ASSERT_EQ(data->srcXY.size(), 4);
  EXPECT_NEAR(data->srcXY[0], 117.0, 0.01);
  EXPECT_NEAR(data->srcXY[1], 30.0, 0.1);
  EXPECT_LT(data->srcXY[0], data->srcXY[2]);  // the second point lies east and north
  EXPECT_LT(data->srcXY[1], data->srcXY[3]);
}

// A shapefile whose .shp was cut short: with no shape left it fails with the count of what
// could not be read; with some left it loads them and tells the rest.
TEST_F(OpenPath, ATruncatedShapefileTellsItsUnreadableFeatures) {
  const struct {
    const char* name;
    qint64 cutFromEnd;  // bytes taken off the .shp; -1 keeps only its 100-byte header
    bool loads;
    const char* told;
  } cases[] = {
      {"cut", -1, false, "3 个要素无法读取"},
      {"partly", 20, true, "1 个要素无法读取"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype before = state().layers().size();
    state().panels().lastToast.clear();
    const QString path = dir.file(QString::fromUtf8(c.name) + ".shp");
    ASSERT_TRUE(writeSquares(path, "ESRI Shapefile", {QString::fromUtf8(c.name)}, 3).isEmpty());
    QFile shp(path);
    ASSERT_TRUE(shp.resize(c.cutFromEnd < 0 ? 100 : shp.size() - c.cutFromEnd));
    EXPECT_EQ(await(loadPath(state(), path)), c.loads);
    EXPECT_FALSE(state().loads().loading());
    if (c.loads) {
      ASSERT_EQ(state().layers().size(), before + 1);
      const auto& data = state().layers()[0]->layer()->data;
      EXPECT_EQ(data->featureCount, 3);
      EXPECT_GT(data->vertexCount(), 0);  // the good shapes are there to draw
      EXPECT_FALSE(state().errorText());
      EXPECT_EQ(state().panels().lastToast, QString::fromUtf8(c.told));
      EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
    } else {
      EXPECT_EQ(state().layers().size(), before);
      EXPECT_EQ(state().errorText(), QString::fromUtf8(c.told));
    }
  }
}

TEST_F(OpenPath, NinthVectorLayerTakesTheFirstPaletteColourAgain) {
  const QString path = geojson("a.geojson");
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(await(loadPath(state(), path))) << i;
  ASSERT_EQ(state().layers().size(), 9);
  EXPECT_EQ(state().layers().layerSeq(), 9);
  const QColor ninth = state().layers()[0]->layer()->color;
  EXPECT_EQ(ninth.rgb() & 0xFFFFFF, 0x2E7D32u);
  EXPECT_NEAR(ninth.alphaF(), 0.8, 1.0 / 255);
  EXPECT_EQ(state().layers()[7]->layer()->color.rgb() & 0xFFFFFF, 0x1565C0u);  // the second
  EXPECT_EQ(state().layers()[1]->layer()->color.rgb() & 0xFFFFFF, 0x546E7Au);  // the eighth
}

TEST_F(OpenPath, AFailedLoadShowsTheEngineErrorAndRecordsNothing) {
  AppPrefs::instance().load().waitForFinished();
  RecentLayersStore::instance().clearFiles().waitForFinished();
  const QString path = dir.write("broken.geojson", "{ this is not json");
  EXPECT_FALSE(await(loadPath(state(), path)));
  EXPECT_TRUE(state().layers().isEmpty());
  ASSERT_TRUE(state().errorText());
  EXPECT_FALSE(state().errorText()->isEmpty());
  EXPECT_FALSE(state().loads().loading());
  EXPECT_TRUE(RecentLayersStore::instance().loadFiles().result().isEmpty());

  // The next load clears the banner.
  ASSERT_TRUE(await(loadPath(state(), geojson("good.geojson"))));
  EXPECT_FALSE(state().errorText());
}

TEST_F(OpenPath, RasterAndTileFilesGoToTheirLoaders) {
  // The raster loader reads the file's preview; one that is no raster fails with the
  // engine's own text and adds nothing.
  const QString tif = dir.write("dem.tif", "not a tiff");
  EXPECT_FALSE(await(loadPath(state(), tif)));
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->contains(tif)) << state().errorText()->toStdString();
  EXPECT_TRUE(state().layers().isEmpty());
  // An ESRI grid's .adf file stands for its folder.
  QDir(dir.path()).mkdir("grid");
  const QString adf = dir.write("grid/hdr.adf", "x");
  EXPECT_FALSE(await(loadPath(state(), adf)));
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->contains(QFileInfo(adf).absolutePath()))
      << state().errorText()->toStdString();
  // Any case of ".mbtiles" opens as a tile entry, also a file the reader cannot read (its
  // tiles simply draw nothing).
  const QString tiles = dir.write("world.MBTiles", "x");
  EXPECT_TRUE(await(loadPath(state(), tiles)));
  EXPECT_FALSE(state().errorText());
  ASSERT_FALSE(state().layers().isEmpty());
  EXPECT_TRUE(state().layers()[0]->isTile());
  EXPECT_EQ(state().layers()[0]->name(), "world.MBTiles");
}

}  // namespace
}  // namespace terrakit::test
