// The raster, elevation and layer-management tools on the map view's own bridge: a small DEM and a
// photo written with GDAL, so hillshade, slope, aspect, contours and the elevation colouring really
// run, and vector, raster and tile entries renamed, copied and given new fields.
#include <gdal.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <cmath>

#include "core/agent/result_layer_identity.h"
#include "core/agent/tool_registry.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/agent_tools/agent_tools.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_worker.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "tools_on_map.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;

class ToolbarToolsOnMap : public test::ToolsOnTheMap<test::ShownMapViewFixture> {
protected:
  void TearDown() override {
    // The view goes first, then the test waits for the raster workers to end, so none runs on into
    // the next test. The temporary folder is a member and is deleted only after TearDown, so files
    // stay in place while workers finish.
    test::ShownMapViewFixture::TearDown();
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs))
        << rasterWorkerCount() << " raster workers still running";
  }

  // A 32 × 32 Float32 DEM in metres: a ramp with a hill on it.
  QString makeDem(const QString& name) {
    // The name may contain a folder, as in "dem/北山.tif", which has to exist before the raster is
    // written.
    QDir().mkpath(QFileInfo(dir.file(name)).absolutePath());
    // ASSERT can't be used in a function that returns a value. A failed write is reported here,
    // and the path is returned all the same.
    EXPECT_TRUE(test::makeRaster(dir.file(name), test::hillDemSpec(32, 32, 40)));
    return dir.file(name);
  }
  // A 32 × 32 three-band RGB photo without nodata.
  QString makePhoto(const QString& name) {
    test::RasterSpec s;
    s.width = 32;
    s.height = 32;
    s.bands = 3;
    s.epsg = 3857;
    // The upper left corner lies at (11,000,000, 3,500,000) in EPSG:3857 with pixels of 30 units.
    // The negative height makes rows run south, so 32 pixels cover 960 units each way.
    s.gt = std::array<double, 6>{11'000'000, 30, 0, 3'500'000, 0, -30};
    s.interp = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    // Gives each band its own gradient and keeps the values within 0 to 255: band 2 at x 31, y 31
    // is 120 + 93 + 155 = 368, which wraps to 112.
    s.value = [](int band, int x, int y) { return double((band * 60 + x * 3 + y * 5) % 256); };
    EXPECT_TRUE(test::makeRaster(dir.file(name), s));
    return dir.file(name);
  }
  std::shared_ptr<RasterOverlay> load(const QString& path) {
    const QFuture<bool> f = state().raster()._loadRasterPath(path);
    // The result is read only once the future has finished. A timeout or a failed load gives null,
    // which the tests assert on before they use the raster.
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs) || !f.result())
      return nullptr;
    // A newly loaded raster is taken to be the top entry, so this has to be read before anything
    // else is added.
    return state().layers()[0]->overlay();
  }

  std::shared_ptr<MapLayer> addParcels(const QString& id, const QString& name) {
    std::vector<test::LngLatFeature> fs;
    for (int i = 0; i < 3; ++i)
      fs.push_back({test::boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(fs));
    data->fieldNames = {"XBH", "MJ", "DL"};
    // One row per feature, in the same order. MJ gets 10, 20 and 30, so a test can tell the rows
    // apart after a field was renamed.
    for (int i = 0; i < 3; ++i) {
      data->attrs << AttrMap{{"XBH", QString::number(i + 1)},
                             {"MJ", QString::number(10 * (i + 1))},
                             {"DL", QStringLiteral("林地")}};
    }
    // The map and the caller share this layer, so a test sees through the returned pointer what a
    // tool did to the data.
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // Takes a new snapshot on each call, so it shows the state after the last tool. An unknown id
  // gives nullopt.
  std::optional<LayerSummary> summary(const QString& id) {
    return layerSummaryById(state().agentBridge().snapshot(), id);
  }

  test::TempDir dir;
};

TEST_F(ToolbarToolsOnMap, DemProductsDisplayAndColouringRunOnRealRasters) {
  // The file name matters: 北山 comes back in the names of the layers made from this DEM. The
  // pointer also stays usable when later products push the raster down the list.
  const auto dem = load(makeDem(QStringLiteral("dem/北山.tif")));
  ASSERT_TRUE(dem);
  const auto photo = load(makePhoto(QStringLiteral("photo.tif")));
  ASSERT_TRUE(photo);
  const Json demId{{"layer_id", dem->id.toStdString()}};

  // Display: the reset wins over the brightness it is given.
  ToolResult r =
      call("set_raster_display",
           Json{{"layer_id", dem->id.toStdString()}, {"brightness", 0.4}, {"contrast", 1.5}});
  ASSERT_EQ(r.summary, QStringLiteral("已调整影像显示效果。"));
  EXPECT_EQ(dem->contrast, 1.5);
  r = call("set_raster_display",
           Json{{"layer_id", dem->id.toStdString()}, {"reset", true}, {"brightness", 0.5}});
  EXPECT_EQ(r.summary, QStringLiteral("已调整影像显示效果。"));
  EXPECT_EQ(dem->brightness, 0.0);
  EXPECT_EQ(dem->contrast, 1.0);

  // Hillshade, then the same request again: switched to, nothing written.
  r = call("generate_hillshade", demId);
  ASSERT_EQ(r.summary, QStringLiteral("已生成山体阴影图层。"))
      << (state().errorText() ? state().errorText()->toStdString() : "") << r.data.dump();
  const QString shadeId = fromStd(r.data["new_layer_id"].get<std::string>());
  // The folder is taken from the reported path, so the test doesn't need to know where products
  // are kept. productCount lists it anew each time, which lets the counts before and after the
  // repeat be compared.
  const QDir products = QFileInfo(fromStd(r.data["path"].get<std::string>())).absoluteDir();
  const auto productCount = [&] { return products.entryList(QDir::Files).size(); };
  const qsizetype files = productCount();
  const qsizetype entries = state().layers().size();
  // Hillshading left its product in use, so the DEM is made active again. Otherwise the check that
  // the shade layer is active would hold even if the tool switched nothing.
  ASSERT_TRUE(state().agentBridge().setActiveLayer(dem->id));
  r = call("generate_hillshade", demId);
  EXPECT_EQ(r.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(r.data["reused"], true);
  EXPECT_EQ(r.data["layer"]["id"], shadeId.toStdString());
  EXPECT_EQ(productCount(), files);
  EXPECT_EQ(state().layers().size(), entries);
  EXPECT_EQ(state().layers().active()->id(), shadeId);

  // Slope and aspect are two products.
  Json slope = demId;
  slope["mode"] = "slope";
  r = call("terrain_analysis", slope);
  EXPECT_EQ(r.summary, QStringLiteral("已完成坡度分析并加入地图。"));
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("坡度 · 北山"));
  Json aspect = demId;
  aspect["mode"] = "aspect";
  r = call("terrain_analysis", aspect);
  EXPECT_EQ(r.summary, QStringLiteral("已完成坡向分析并加入地图。"));
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("坡向 · 北山"));
  // Both runs added a layer although tool and source were the same, so the mode is part of what
  // makes a result count as already there.
  EXPECT_EQ(state().layers().size(), entries + 2);

  // Contours every 2.5 m.
  Json contours = demId;
  contours["interval"] = 2.5;
  r = call("generate_contours", contours);
  EXPECT_EQ(r.summary, QStringLiteral("已按 2.5 米等高距生成等高线图层。"));
  // Contours arrive as a vector layer, unlike the raster products above, so layer() may be used
  // below only after this has been asserted.
  ASSERT_TRUE(state().layers()[0]->isVector());
  EXPECT_EQ(state().layers()[0]->name(), QStringLiteral("等高线 2.5m · 北山"));
  EXPECT_GT(state().layers()[0]->layer()->data->featureCount, 0);

  // Elevation colouring toggles without "enabled".
  r = call("set_elevation_coloring", demId);
  // The first call finds the colouring off and turns it on, and the identical second call turns it
  // off again.
  EXPECT_EQ(r.summary, QStringLiteral("已开启高程着色显示。"));
  EXPECT_TRUE(dem->elevationColoring);
  r = call("set_elevation_coloring", demId);
  EXPECT_EQ(r.summary, QStringLiteral("已关闭高程着色显示。"));
  EXPECT_FALSE(dem->elevationColoring);

  // Grey display of the photo alone: its other values stay.
  r = call("set_raster_display", Json{{"layer_id", photo->id.toStdString()}, {"grayscale", true}});
  EXPECT_EQ(r.summary, QStringLiteral("已调整影像显示效果。"));
  EXPECT_TRUE(photo->greyscale);
  EXPECT_EQ(photo->brightness, 0.0);
  EXPECT_EQ(photo->contrast, 1.0);
  // A DEM tool on an id of no raster.
  EXPECT_EQ(call("generate_hillshade", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("山体阴影生成失败：影像不存在或缺少源文件。"));
}

TEST_F(ToolbarToolsOnMap, PyramidsAreBuiltAndNotedOnTheRaster) {
  // This raster is put on the map without a file being loaded, so there is nothing to build a
  // pyramid from.
  addRaster(QStringLiteral("bare"));
  EXPECT_EQ(call("build_raster_overviews", Json{{"layer_id", "bare"}}).summary,
            QStringLiteral("该影像没有可用于构建金字塔的高清源，无法构建金字塔。"));

  const auto dem = load(makeDem(QStringLiteral("dem.tif")));
  ASSERT_TRUE(dem);
  // A finished load doesn't yet mean that the tile source is attached, so the test waits for it
  // before asking for the pyramid.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dem->tiles != nullptr; }, kHangGuardMs));
  const Json args{{"layer_id", dem->id.toStdString()}};
  const ToolResult built = call("build_raster_overviews", args);
  EXPECT_EQ(built.summary, QStringLiteral("影像金字塔已构建。")) << built.data.dump();
  const std::optional<LayerSummary> layer = summary(dem->id);
  ASSERT_TRUE(layer);
  // Read from a new snapshot, so the mark is on the map's own entry and not just in the tool's
  // answer.
  EXPECT_EQ(layer->metadata["overviewsBuilt"], true);
  // Asking again for a pyramid that exists is answered as a success, not as an error.
  EXPECT_EQ(call("build_raster_overviews", args).summary, QStringLiteral("影像金字塔已构建。"));
}

TEST_F(ToolbarToolsOnMap, LayersAreRenamedCopiedAndGivenNewFields) {
  const auto parcels = addParcels(QStringLiteral("a"), QStringLiteral("小班"));
  addParcels(QStringLiteral("b"), QStringLiteral("林班"));
  addParcels(QStringLiteral("c"), QStringLiteral("村界"));
  addRaster(QStringLiteral("r"));
  const LRefPtr tile = addTile(QStringLiteral("影像底图"));

  // Any kind of entry is renamed; each is found again by the check.
  for (const QString& id : {QStringLiteral("r"), tile->id()}) {
    const ToolResult r =
        call("rename_layer", Json{{"layer_id", id.toStdString()}, {"name", " 新名称 "}});
    EXPECT_EQ(r.summary, QStringLiteral("已重命名图层。")) << id.toStdString();
    EXPECT_EQ(summary(id)->name, QStringLiteral("新名称"));
  }

  // Numbers follow the order of the given ids, not the order on the map: c gets 5, a gets 6 and b
  // gets 7.
  ToolResult r = call("batch_rename_layers",
                      Json{{"layer_ids", {"c", "a", "b"}}, {"prefix", "地块"}, {"start_index", 5}});
  EXPECT_EQ(r.summary, QStringLiteral("已批量重命名图层。"));
  EXPECT_EQ(summary("c")->name, QStringLiteral("地块5"));
  EXPECT_EQ(summary("a")->name, QStringLiteral("地块6"));
  EXPECT_EQ(summary("b")->name, QStringLiteral("地块7"));

  // A copy, then the same copy again; after a field change of the source, a new one.
  const Json source{{"layer_id", "a"}};
  r = call("duplicate_layer", source);
  ASSERT_EQ(r.summary, QStringLiteral("已复制图层。")) << r.data.dump();
  // The copy is named after the source's present name, which the batch rename above has changed to
  // 地块6.
  EXPECT_EQ(r.data["name"], "地块6_副本");
  EXPECT_EQ(r.data["feature_count"], 3);
  const std::string firstCopy = r.data["layer_id"].get<std::string>();
  const qsizetype entries = state().layers().size();
  // The source hasn't changed since, so the first copy is found and switched to, and the number of
  // entries stays the same.
  r = call("duplicate_layer", source);
  EXPECT_EQ(r.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(r.data["layer"]["id"], firstCopy);
  EXPECT_EQ(state().layers().size(), entries);

  r = call("manage_fields",
           Json{{"layer_id", "a"}, {"op", "rename"}, {"field", "MJ"}, {"new_name", "面积"}});
  EXPECT_EQ(r.summary, QStringLiteral("已重命名字段。"));
  EXPECT_EQ(parcels->data->fieldNames, (QStringList{"XBH", "面积", "DL"}));
  // The rename has to move the values along with the field name: each row still holds 10, 20 or 30
  // under the new key, and the old key is gone.
  for (int i = 0; i < 3; ++i) {
    const AttrMap* row = parcels->data->attrsAt(i);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("面积"), QString::number(10 * (i + 1)));
    EXPECT_FALSE(row->contains("MJ"));
  }
  r = call("duplicate_layer", source);
  EXPECT_EQ(r.summary, QStringLiteral("已复制图层。"));
  // Renaming the field made the source differ from what the first copy was made of, so that copy
  // no longer counts as the same result.
  EXPECT_NE(r.data["layer_id"], firstCopy);

  // "r" exists but is a raster, and only vector layers can be copied.
  EXPECT_EQ(call("duplicate_layer", Json{{"layer_id", "r"}}).summary,
            QStringLiteral("复制失败：图层不存在或不是矢量图层。"));
  // XBH is already a field of this layer, so adding it again is refused.
  EXPECT_EQ(call("manage_fields", Json{{"layer_id", "a"}, {"op", "add"}, {"field", "XBH"}}).summary,
            QStringLiteral("字段操作失败：图层不存在、不是矢量图层，或字段条件不满足。"));

  // The layer of the open edit session is left alone.
  auto session = std::make_shared<EditSession>(parcels);
  session->beginAsync().waitForFinished();
  state().edit()._editSession = session;
  // LZ is a new name on a vector layer, so nothing but the open session stands in the way. The
  // unchanged field list below shows that the refusal came before any edit.
  EXPECT_EQ(call("manage_fields", Json{{"layer_id", "a"}, {"op", "add"}, {"field", "LZ"}}).summary,
            QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。"));
  EXPECT_EQ(parcels->data->fieldNames, (QStringList{"XBH", "面积", "DL"}));
  state().edit()._editSession.reset();
}

}  // namespace
}  // namespace terrakit
